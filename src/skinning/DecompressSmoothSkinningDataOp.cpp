/*
 * Expands skinning data into a full table with one entry per influence for each point, in
 * influence order, filling the gaps with weight 0. Data already in that layout is returned
 * unchanged. Otherwise the table is built in new arrays from the old runs, and the arrays are
 * exchanged once the old ones have been read.
 */
#include "ZedraScene/DecompressSmoothSkinningDataOp.h"

#include "Detail/SkinningOpSupport.h"

#include "Zedra/Exception.h"

#include <boost/format.hpp>

#include <cstdint>
#include <limits>

namespace ZedraScene
{

const Zedra::RunTimeTyped::TypeDescription<DecompressSmoothSkinningDataOp>
    DecompressSmoothSkinningDataOp::g_typeDescription;

DecompressSmoothSkinningDataOp::DecompressSmoothSkinningDataOp()
    : Zedra::ModifyOp("The DecompressSmoothSkinningDataOp decompresses SmoothSkinningData by adding 0 value "
                      "weights for all missing influences",
                      Detail::skinningResultParameter(), Detail::skinningInputParameter())
{
}

DecompressSmoothSkinningDataOp::~DecompressSmoothSkinningDataOp() = default;

void DecompressSmoothSkinningDataOp::modify(Zedra::Object* object, const Zedra::CompoundObject*)
{
    SmoothSkinningData* data = static_cast<SmoothSkinningData*>(object);
    // Checking the runs is enough here, since ids that name no influence are skipped in the copy
    // loop below.
    Detail::checkEntries(data, staticTypeName(), Detail::RunsOnly);
    // Only data in the layout already is left alone: data that merely holds as many entries would
    // keep entries that do not name their position's influence.
    if (Detail::isDecompressed(data))
    {
        return;
    }

    const int influences = int(data->influenceNames()->readable().size());
    const std::vector<int>& offsets = data->pointIndexOffsets()->readable();
    const std::vector<int>& counts = data->pointInfluenceCounts()->readable();
    const std::vector<int>& ids = data->pointInfluenceIndices()->readable();
    const std::vector<float>& weights = data->pointInfluenceWeights()->readable();

    const std::size_t points = offsets.size();
    // Offsets are 32-bit: a layout they cannot address is refused rather than wrapped.
    if (std::uint64_t(points) * std::uint64_t(influences) > std::uint64_t(std::numeric_limits<int>::max()))
    {
        throw Zedra::Exception(boost::str(
            boost::format(
                "%s: %d points with %d influences each are more entries than the offsets can address") %
            staticTypeName() % points % influences));
    }
    std::vector<int> newOffsets(points);
    std::vector<int> newCounts(points, influences);
    std::vector<int> newIds(points * std::size_t(influences));
    // Weights start at 0, so influences a point does not mention need no further step.
    std::vector<float> newWeights(points * std::size_t(influences), 0.0f);
    for (std::size_t i = 0; i < points; ++i)
    {
        // Row i starts at i times the number of influences. With 3 influences, point 1 starts at
        // 3, and its entries (2, 0.7) and (0, 0.3) give the weights 0.3, 0, 0.7 at positions 3 to
        // 5.
        const std::size_t base = i * std::size_t(influences);
        newOffsets[i] = int(base);
        for (int j = 0; j < influences; ++j)
        {
            newIds[base + j] = j;
        }
        // Walking the entries backwards lets the first entry of an influence win in one pass.
        for (int k = counts[i] - 1; k >= 0; --k)
        {
            const std::size_t entry = std::size_t(offsets[i]) + std::size_t(k);
            if (ids[entry] >= 0 && ids[entry] < influences)
            {
                newWeights[base + std::size_t(ids[entry])] = weights[entry];
            }
        }
    }

    data->pointIndexOffsets()->writable().swap(newOffsets);
    data->pointInfluenceCounts()->writable().swap(newCounts);
    data->pointInfluenceIndices()->writable().swap(newIds);
    data->pointInfluenceWeights()->writable().swap(newWeights);
}

} // namespace ZedraScene
