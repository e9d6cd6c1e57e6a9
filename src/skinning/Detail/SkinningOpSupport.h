#pragma once

// What the skinning operators share: their "input" and "result" parameters, running one of them
// on an object in place, the check of the entry arrays before they are walked, and the steps of
// the weight operators (locks, point selection, the mesh), and the walk over the points' runs.

#include "ZedraScene/MeshPrimitive.h"
#include "ZedraScene/SmoothSkinningData.h"
#include "ZedraScene/TypedObjectParameter.h"

#include "Zedra/FrameListParameter.h"
#include "Zedra/ModifyOp.h"
#include "Zedra/TypedParameter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ZedraScene
{
namespace Detail
{

/// A skinning data parameter with a new, empty `SmoothSkinningData` as default.
SmoothSkinningDataParameterPtr skinningDataParameter(const std::string& name, const std::string& description);

/// The "input" parameter of every skinning data operator.
SmoothSkinningDataParameterPtr skinningInputParameter();
/// The "result" parameter of every skinning data operator.
SmoothSkinningDataParameterPtr skinningResultParameter();

/// "applyLocks", with the operator's own default.
Zedra::BoolParameterPtr applyLocksParameter(bool defaultValue);
/// "influenceLocks", empty by default.
Zedra::BoolVectorParameterPtr influenceLocksParameter();
/// "vertexIndices", empty by default (all points).
Zedra::FrameListParameterPtr vertexIndicesParameter();
/// "mesh", a new, empty mesh by default.
MeshPrimitiveParameterPtr meshParameter();

/// Runs `op` on `object` itself: the input is set to it, the copy switch turned off, and the
/// returned object dropped.
void runInPlace(Zedra::ModifyOp* op, Zedra::Object* object);

/// Brings `data` into the layout of one entry per influence, in influence order, in place, after
/// `checkEntries` has passed it under `opName`, so that a fault is reported by the caller's name.
void decompressInPlace(SmoothSkinningData* data, const char* opName);
/// Drops the entries of `data` whose weight is not above 0, in place.
void compressInPlace(SmoothSkinningData* data);

/// What `checkEntries` looks at besides the runs of the points.
enum EntryCheck : unsigned
{
    RunsOnly = 0,
    /// Every influence id of the entries names an influence.
    InfluenceIds = 1,
    /// The names and the poses have equal lengths.
    InfluencePoses = 2,
};

/// Throws `Zedra::Exception` beginning "<opName>: " unless the offsets and counts have equal
/// lengths, no count is negative, and every point's run of entries lies inside both entry arrays, and what
/// `checks` adds holds too. Operators that walk the entries call it before anything else, so that data that
/// would fail `validate` never gives a read out of range.
void checkEntries(const SmoothSkinningData* data, const char* opName, unsigned checks);

/// True when every point has one entry per influence, at `point * influences + influence`: what
/// decompression makes.
bool isDecompressed(const SmoothSkinningData* data);

/// The lock step of the weight operators. With `applyLocks` on, the list held by `locks` must
/// hold one lock per influence, else `Zedra::Exception` "<opName>: There must be exactly one lock
/// per influence" (unless `allowMismatch`); with it off, the held list itself is refilled with
/// one false per influence. Returns the held list.
const std::vector<bool>& applyLockStep(const char* opName, bool applyLocks, Zedra::BoolVectorParameter* locks,
                                       std::size_t influences, bool allowMismatch = false);

/// The points listed by `vertexIndices`, in order, repeats kept; all points when empty. An index
/// outside the points throws `Zedra::Exception` "<opName>: VertexId "<index>" is outside the
/// range of the SmoothSkinningData and mesh".
std::vector<std::int64_t> selectPoints(const char* opName, const Zedra::FrameListParameter* vertexIndices,
                                       std::size_t points);

/// The mesh held by `meshParameter` when it is a mesh with one vertex per point; otherwise
/// `Zedra::Exception` "<opName>: The given mesh is not valid" or "<opName>: The input
/// SmoothSkinningData and mesh have a different number of vertices".
const MeshPrimitive* checkMesh(const char* opName, const MeshPrimitiveParameter* meshParameter,
                               std::size_t points);

/// Calls `visit(begin, end)` with the range of entries of each point that has any, in point
/// order. The runs must have been checked (`checkEntries`) or made by this library.
template <typename Visit> void forEachPointRun(const SmoothSkinningData* data, Visit&& visit)
{
    const std::vector<int>& offsets = data->pointIndexOffsets()->readable();
    const std::vector<int>& counts = data->pointInfluenceCounts()->readable();
    for (std::size_t i = 0; i < offsets.size(); ++i)
    {
        if (counts[i] > 0)
        {
            const std::size_t begin = std::size_t(offsets[i]);
            visit(begin, begin + std::size_t(counts[i]));
        }
    }
}

} // namespace Detail
} // namespace ZedraScene
