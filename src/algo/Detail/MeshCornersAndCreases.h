#pragma once

// The corners and creases of a mesh carried over to a mesh made of some of its faces, shared by
// face deletion and segmentation so that both keep exactly the same ones.

#include "ZedraScene/MeshPrimitive.h"

#include "Zedra/Canceller.h"
#include "Zedra/TypedData.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace ZedraScene
{
namespace Detail
{

/// Sets on `result` the corners of `mesh` whose vertex survives, renumbered by `newVertex(id)`
/// (-1 for a vertex that does not survive). Nothing is set when `mesh` has no corners.
template <typename NewVertex>
void keepCorners(MeshPrimitive* result, const MeshPrimitive* mesh, NewVertex newVertex,
                 const Zedra::Canceller* canceller)
{
    const std::vector<int>& ids = mesh->cornerIds()->readable();
    if (ids.empty())
    {
        return;
    }
    const std::vector<float>& sharpnesses = mesh->cornerSharpnesses()->readable();
    Zedra::IntVectorDataPtr newIds = new Zedra::IntVectorData;
    Zedra::FloatVectorDataPtr newSharpnesses = new Zedra::FloatVectorData;
    for (size_t i = 0; i < ids.size(); ++i)
    {
        if (i % 1000 == 0)
        {
            Zedra::Canceller::check(canceller);
        }
        const int id = newVertex(ids[i]);
        if (id != -1)
        {
            newIds->writable().push_back(id);
            newSharpnesses->writable().push_back(sharpnesses[i]);
        }
    }
    result->setCorners(newIds.get(), newSharpnesses.get());
}

/// Sets on `result` the creases of `mesh` that keep at least two surviving vertices, with only
/// those, renumbered by `newVertex(id)` (-1 for a vertex that does not survive). Nothing is set
/// when `mesh` has no creases.
template <typename NewVertex>
void keepCreases(MeshPrimitive* result, const MeshPrimitive* mesh, NewVertex newVertex,
                 const Zedra::Canceller* canceller)
{
    const std::vector<int>& lengths = mesh->creaseLengths()->readable();
    if (lengths.empty())
    {
        return;
    }
    const std::vector<int>& ids = mesh->creaseIds()->readable();
    const std::vector<float>& sharpnesses = mesh->creaseSharpnesses()->readable();
    Zedra::IntVectorDataPtr newLengths = new Zedra::IntVectorData;
    Zedra::IntVectorDataPtr newIds = new Zedra::IntVectorData;
    Zedra::FloatVectorDataPtr newSharpnesses = new Zedra::FloatVectorData;
    std::vector<int>& keptIds = newIds->writable();
    size_t offset = 0;
    for (size_t c = 0; c < lengths.size(); ++c)
    {
        if (c % 1000 == 0)
        {
            Zedra::Canceller::check(canceller);
        }
        const int length = lengths[c];
        const size_t start = keptIds.size();
        for (int j = 0; j < length; ++j)
        {
            const int id = newVertex(ids[offset + size_t(j)]);
            if (id != -1)
            {
                keptIds.push_back(id);
            }
        }
        const size_t kept = keptIds.size() - start;
        if (kept >= 2)
        {
            newLengths->writable().push_back(int(kept));
            newSharpnesses->writable().push_back(sharpnesses[c]);
        }
        else
        {
            keptIds.resize(start);
        }
        offset += size_t(std::max(length, 0));
    }
    result->setCreases(newLengths.get(), newIds.get(), newSharpnesses.get());
}

} // namespace Detail
} // namespace ZedraScene
