#include "ZedraScene/SmoothSkinningData.h"

#include "../primitives/Detail/ObjectParameterDefinition.h"

#include "Zedra/Exception.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>

namespace ZedraScene
{

ZEDRA_DEFINE_OBJECT_TYPE_DESCRIPTION(SmoothSkinningData)

namespace
{

const Zedra::IndexedIO::EntryID g_influenceNamesEntry("influenceNames");
const Zedra::IndexedIO::EntryID g_influencePoseEntry("influencePose");
const Zedra::IndexedIO::EntryID g_pointIndexOffsetsEntry("pointIndexOffsets");
const Zedra::IndexedIO::EntryID g_pointInfluenceCountsEntry("pointInfluenceCounts");
const Zedra::IndexedIO::EntryID g_pointInfluenceIndicesEntry("pointInfluenceIndices");
const Zedra::IndexedIO::EntryID g_pointInfluenceWeightsEntry("pointInfluenceWeights");

// Lengths and sums are taken in 64 bits, so that no count can overflow while being checked.
template <typename T> std::int64_t length(const T* data)
{
    return static_cast<std::int64_t>(data->readable().size());
}

std::string text(std::int64_t value)
{
    return std::to_string(value);
}

// Long arrays are searched in parallel: the deformer validates on every run, and a serial pass
// would hold back the parallel work that follows it.
constexpr std::size_t g_parallelGrain = 1 << 16;

/// The first index in [begin, end) at which `failed` holds, or end. Blocks are first tested whole,
/// without stopping early, so that the common case, no failure, runs as one tight loop.
template <typename F> std::size_t scanForFailure(std::size_t begin, std::size_t end, const F& failed)
{
    constexpr std::size_t block = 4096;
    for (std::size_t blockBegin = begin; blockBegin < end; blockBegin += block)
    {
        const std::size_t blockEnd = std::min(end, blockBegin + block);
        bool any = false;
        for (std::size_t i = blockBegin; i < blockEnd; ++i)
        {
            any |= failed(i);
        }
        if (any)
        {
            for (std::size_t i = blockBegin;; ++i)
            {
                if (failed(i))
                {
                    return i;
                }
            }
        }
    }
    return end;
}

/// The smallest index in [0, n) at which `failed` holds, or n: the first failure, as a walk in
/// order would find it, whatever the order in which the pieces are searched.
template <typename F> std::size_t firstFailure(std::size_t n, const F& failed)
{
    if (n < 2 * g_parallelGrain)
    {
        return scanForFailure(0, n, failed);
    }
    return tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, n, g_parallelGrain), n,
        [&failed](const tbb::blocked_range<std::size_t>& range, std::size_t found)
        {
            // Only failures before the earliest one found so far can matter.
            const std::size_t end = std::min(range.end(), found);
            const std::size_t failure = scanForFailure(std::min(range.begin(), end), end, failed);
            return failure < end ? failure : found;
        },
        [](std::size_t a, std::size_t b) { return std::min(a, b); });
}

/// The sum of `values` in 64 bits.
std::int64_t sum(const std::vector<int>& values)
{
    return tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, values.size(), g_parallelGrain), std::int64_t(0),
        [&values](const tbb::blocked_range<std::size_t>& range, std::int64_t partial)
        {
            for (std::size_t i = range.begin(); i < range.end(); ++i)
            {
                partial += values[i];
            }
            return partial;
        },
        std::plus<std::int64_t>());
}

template <typename T>
boost::intrusive_ptr<T> deepCopy(const boost::intrusive_ptr<const T>& source, const char* name)
{
    if (!source)
    {
        throw Zedra::InvalidArgumentException(std::string("SmoothSkinningData::SmoothSkinningData : ") +
                                              name + " is null.");
    }
    return source->copy();
}

template <typename T>
boost::intrusive_ptr<T> loadMember(Zedra::Object::LoadContext* context, const Zedra::IndexedIO* container,
                                   const Zedra::IndexedIO::EntryID& name)
{
    boost::intrusive_ptr<T> member = context->load<T>(container, name);
    if (!member)
    {
        // The members are never null, so a missing or mistyped entry is corrupt data.
        throw Zedra::Exception("SmoothSkinningData::load : \"" + name.string() + "\" is missing or not a " +
                               T::staticTypeName() + ".");
    }
    // A stored reference can hand the same container to two members, or to another object of the
    // file; the operators edit members in place, so each member gets a container of its own (the
    // copy shares the payload until one side writes).
    return member->copy();
}

} // namespace

SmoothSkinningData::SmoothSkinningData()
    : m_influenceNames(new Zedra::StringVectorData), m_influencePose(new Zedra::M44fVectorData),
      m_pointIndexOffsets(new Zedra::IntVectorData), m_pointInfluenceCounts(new Zedra::IntVectorData),
      m_pointInfluenceIndices(new Zedra::IntVectorData), m_pointInfluenceWeights(new Zedra::FloatVectorData)
{
}

SmoothSkinningData::SmoothSkinningData(Zedra::ConstStringVectorDataPtr influenceNames,
                                       Zedra::ConstM44fVectorDataPtr influencePose,
                                       Zedra::ConstIntVectorDataPtr pointIndexOffsets,
                                       Zedra::ConstIntVectorDataPtr pointInfluenceCounts,
                                       Zedra::ConstIntVectorDataPtr pointInfluenceIndices,
                                       Zedra::ConstFloatVectorDataPtr pointInfluenceWeights)
    : m_influenceNames(deepCopy(influenceNames, "influenceNames")),
      m_influencePose(deepCopy(influencePose, "influencePose")),
      m_pointIndexOffsets(deepCopy(pointIndexOffsets, "pointIndexOffsets")),
      m_pointInfluenceCounts(deepCopy(pointInfluenceCounts, "pointInfluenceCounts")),
      m_pointInfluenceIndices(deepCopy(pointInfluenceIndices, "pointInfluenceIndices")),
      m_pointInfluenceWeights(deepCopy(pointInfluenceWeights, "pointInfluenceWeights"))
{
}

SmoothSkinningData::~SmoothSkinningData() = default;

void SmoothSkinningData::validate() const
{
    validateSizes();
    validateIds();
    validateCounts();
    validateOffsets();
}

void SmoothSkinningData::validateSizes() const
{
    const std::int64_t names = length(m_influenceNames.get());
    const std::int64_t poses = length(m_influencePose.get());
    if (names != poses)
    {
        throw Zedra::Exception("SmoothSkinningData: Number of influenceNames '" + text(names) +
                               "' does not match number of influencePose '" + text(poses) + "'!");
    }
    const std::int64_t offsets = length(m_pointIndexOffsets.get());
    const std::int64_t counts = length(m_pointInfluenceCounts.get());
    if (offsets != counts)
    {
        throw Zedra::Exception("SmoothSkinningData: Number of pointIndexOffsets '" + text(offsets) +
                               "' does not match number of pointInfluenceCounts '" + text(counts) + "'!");
    }
    const std::int64_t indices = length(m_pointInfluenceIndices.get());
    const std::int64_t weights = length(m_pointInfluenceWeights.get());
    if (indices != weights)
    {
        throw Zedra::Exception("SmoothSkinningData: Number of pointInfluenceIndices '" + text(indices) +
                               "' does not match number of pointInfluenceWeights '" + text(weights) + "'!");
    }
}

void SmoothSkinningData::validateIds() const
{
    const std::vector<int>& offsets = m_pointIndexOffsets->readable();
    const std::vector<int>& counts = m_pointInfluenceCounts->readable();
    const std::int64_t entries = length(m_pointInfluenceIndices.get());
    // A point without entries may stand just past the last entry: compression leaves such points
    // wherever their entries were dropped, the last one included. Past the counts (a direct call on
    // data that fails validateSizes) a point counts as having entries.
    const std::size_t withCounts = std::min(offsets.size(), counts.size());
    const auto badOffsetAt = [&](std::size_t i, bool empty)
    {
        const std::int64_t offset = offsets[i];
        return (offset < 0) | (offset > entries) | ((offset == entries) & !empty);
    };
    std::size_t badOffset =
        firstFailure(withCounts, [&](std::size_t i) { return badOffsetAt(i, counts[i] == 0); });
    if (badOffset == withCounts)
    {
        badOffset =
            scanForFailure(withCounts, offsets.size(), [&](std::size_t i) { return badOffsetAt(i, false); });
    }
    if (badOffset < offsets.size())
    {
        throw Zedra::Exception(
            "SmoothSkinningData: pointIndexOffset[" + text(std::int64_t(badOffset)) + "] with value '" +
            text(offsets[badOffset]) +
            "' is not pointing to valid index in pointInfluenceWeights vector range [ 0, " +
            text(entries - 1) + " ]!");
    }
    const std::vector<int>& ids = m_pointInfluenceIndices->readable();
    const std::int64_t influences = length(m_influenceNames.get());
    const std::size_t badId =
        firstFailure(ids.size(), [&](std::size_t i) { return (ids[i] >= influences) | (ids[i] < 0); });
    if (badId < ids.size())
    {
        throw Zedra::Exception("SmoothSkinningData: pointInfluenceIndices[" + text(std::int64_t(badId)) +
                               "] with value '" + text(ids[badId]) +
                               "' is not pointing to valid index in influenceNames vector range [ 0, " +
                               text(influences - 1) + " ]!");
    }
}

void SmoothSkinningData::validateCounts() const
{
    const std::int64_t total = sum(m_pointInfluenceCounts->readable());
    const std::int64_t entries = length(m_pointInfluenceIndices.get());
    if (total != entries)
    {
        throw Zedra::Exception("SmoothSkinningData: Sum of all pointInfluenceCounts '" + text(total) +
                               "' does not match size of pointInfluenceIndices and "
                               "pointInfluenceWeightsmatch number of pointInfluenceWeights '" +
                               text(entries) + "'!");
    }
}

void SmoothSkinningData::validateOffsets() const
{
    const std::vector<int>& offsets = m_pointIndexOffsets->readable();
    const std::vector<int>& counts = m_pointInfluenceCounts->readable();
    // validateSizes makes the lengths equal; the bound guards a direct call on data that fails it.
    const std::size_t points = std::min(offsets.size(), counts.size());
    // Up to the first point whose offset is not the running sum of the counts before it, every
    // offset is that sum, so the sum there is the previous offset plus the previous count.
    const auto runningSum = [&](std::size_t i)
    { return i == 0 ? std::int64_t(0) : std::int64_t(offsets[i - 1]) + counts[i - 1]; };
    const std::size_t bad = firstFailure(points, [&](std::size_t i) { return offsets[i] != runningSum(i); });
    if (bad < points)
    {
        throw Zedra::Exception("SmoothSkinningData: pointInfluenceOffsets[" + text(std::int64_t(bad)) +
                               "] is pointing to index '" + text(offsets[bad]) +
                               "', but sum of all pointInfluenceCounts up to this id is '" +
                               text(runningSum(bad)) + "'!");
    }
}

bool SmoothSkinningData::isEqualTo(const Zedra::Object* other) const
{
    if (!Zedra::Data::isEqualTo(other))
    {
        return false;
    }
    const SmoothSkinningData* o = static_cast<const SmoothSkinningData*>(other);
    return m_influenceNames->isEqualTo(o->m_influenceNames.get()) &&
           m_influencePose->isEqualTo(o->m_influencePose.get()) &&
           m_pointIndexOffsets->isEqualTo(o->m_pointIndexOffsets.get()) &&
           m_pointInfluenceCounts->isEqualTo(o->m_pointInfluenceCounts.get()) &&
           m_pointInfluenceIndices->isEqualTo(o->m_pointInfluenceIndices.get()) &&
           m_pointInfluenceWeights->isEqualTo(o->m_pointInfluenceWeights.get());
}

void SmoothSkinningData::hash(Zedra::MurmurHash& h) const
{
    Zedra::Data::hash(h);
    m_influenceNames->hash(h);
    m_influencePose->hash(h);
    m_pointIndexOffsets->hash(h);
    m_pointInfluenceCounts->hash(h);
    m_pointInfluenceIndices->hash(h);
    m_pointInfluenceWeights->hash(h);
}

void SmoothSkinningData::copyFrom(const Zedra::Object* other, Zedra::Object::CopyContext* context)
{
    Zedra::Data::copyFrom(other, context);
    // Deep copies of their own rather than the context's, so that no two objects share a member.
    const SmoothSkinningData* o = static_cast<const SmoothSkinningData*>(other);
    m_influenceNames = o->m_influenceNames->copy();
    m_influencePose = o->m_influencePose->copy();
    m_pointIndexOffsets = o->m_pointIndexOffsets->copy();
    m_pointInfluenceCounts = o->m_pointInfluenceCounts->copy();
    m_pointInfluenceIndices = o->m_pointInfluenceIndices->copy();
    m_pointInfluenceWeights = o->m_pointInfluenceWeights->copy();
}

void SmoothSkinningData::save(Zedra::Object::SaveContext* context) const
{
    Zedra::Data::save(context);
    Zedra::IndexedIO* container = context->container(staticTypeName(), m_ioVersion);
    context->save(m_influenceNames.get(), container, g_influenceNamesEntry);
    context->save(m_influencePose.get(), container, g_influencePoseEntry);
    context->save(m_pointIndexOffsets.get(), container, g_pointIndexOffsetsEntry);
    context->save(m_pointInfluenceCounts.get(), container, g_pointInfluenceCountsEntry);
    context->save(m_pointInfluenceIndices.get(), container, g_pointInfluenceIndicesEntry);
    context->save(m_pointInfluenceWeights.get(), container, g_pointInfluenceWeightsEntry);
}

void SmoothSkinningData::load(Zedra::Object::LoadContextPtr context)
{
    Zedra::Data::load(context);
    unsigned int ioVersion = m_ioVersion;
    Zedra::ConstIndexedIOPtr io = context->container(staticTypeName(), ioVersion);
    const Zedra::IndexedIO* container = io.get();
    // Everything is read before anything is replaced, so a failed load changes nothing.
    Zedra::StringVectorDataPtr names =
        loadMember<Zedra::StringVectorData>(context.get(), container, g_influenceNamesEntry);
    Zedra::M44fVectorDataPtr pose =
        loadMember<Zedra::M44fVectorData>(context.get(), container, g_influencePoseEntry);
    Zedra::IntVectorDataPtr offsets =
        loadMember<Zedra::IntVectorData>(context.get(), container, g_pointIndexOffsetsEntry);
    Zedra::IntVectorDataPtr counts =
        loadMember<Zedra::IntVectorData>(context.get(), container, g_pointInfluenceCountsEntry);
    Zedra::IntVectorDataPtr indices =
        loadMember<Zedra::IntVectorData>(context.get(), container, g_pointInfluenceIndicesEntry);
    Zedra::FloatVectorDataPtr weights =
        loadMember<Zedra::FloatVectorData>(context.get(), container, g_pointInfluenceWeightsEntry);
    m_influenceNames = names;
    m_influencePose = pose;
    m_pointIndexOffsets = offsets;
    m_pointInfluenceCounts = counts;
    m_pointInfluenceIndices = indices;
    m_pointInfluenceWeights = weights;
}

void SmoothSkinningData::memoryUsage(Zedra::Object::MemoryAccumulator& accumulator) const
{
    Zedra::Data::memoryUsage(accumulator);
    accumulator.accumulate(m_influenceNames.get());
    accumulator.accumulate(m_influencePose.get());
    accumulator.accumulate(m_pointIndexOffsets.get());
    accumulator.accumulate(m_pointInfluenceCounts.get());
    accumulator.accumulate(m_pointInfluenceIndices.get());
    accumulator.accumulate(m_pointInfluenceWeights.get());
}

} // namespace ZedraScene

ZEDRASCENE_DEFINE_OBJECT_PARAMETER(SmoothSkinningData)
