#include "ZedraScene/SmoothSkinningData.h"

#include "Zedra/Exception.h"

#include <algorithm>
#include <cstdint>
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
    for (std::size_t i = 0; i < offsets.size(); ++i)
    {
        // A point without entries may stand just past the last entry: compression leaves such
        // points wherever their entries were dropped, the last one included.
        const bool empty = i < counts.size() && counts[i] == 0;
        if (offsets[i] < 0 || offsets[i] > entries || (offsets[i] == entries && !empty))
        {
            throw Zedra::Exception(
                "SmoothSkinningData: pointIndexOffset[" + text(std::int64_t(i)) + "] with value '" +
                text(offsets[i]) +
                "' is not pointing to valid index in pointInfluenceWeights vector range [ 0, " +
                text(entries - 1) + " ]!");
        }
    }
    const std::vector<int>& ids = m_pointInfluenceIndices->readable();
    const std::int64_t influences = length(m_influenceNames.get());
    for (std::size_t i = 0; i < ids.size(); ++i)
    {
        if (ids[i] >= influences || ids[i] < 0)
        {
            throw Zedra::Exception("SmoothSkinningData: pointInfluenceIndices[" + text(std::int64_t(i)) +
                                   "] with value '" + text(ids[i]) +
                                   "' is not pointing to valid index in influenceNames vector range [ 0, " +
                                   text(influences - 1) + " ]!");
        }
    }
}

void SmoothSkinningData::validateCounts() const
{
    std::int64_t sum = 0;
    for (int count : m_pointInfluenceCounts->readable())
    {
        sum += count;
    }
    const std::int64_t entries = length(m_pointInfluenceIndices.get());
    if (sum != entries)
    {
        throw Zedra::Exception("SmoothSkinningData: Sum of all pointInfluenceCounts '" + text(sum) +
                               "' does not match size of pointInfluenceIndices and "
                               "pointInfluenceWeightsmatch number of pointInfluenceWeights '" +
                               text(entries) + "'!");
    }
}

void SmoothSkinningData::validateOffsets() const
{
    const std::vector<int>& offsets = m_pointIndexOffsets->readable();
    const std::vector<int>& counts = m_pointInfluenceCounts->readable();
    std::int64_t runningSum = 0;
    // validateSizes makes the lengths equal; the bound guards a direct call on data that fails it.
    const std::size_t points = std::min(offsets.size(), counts.size());
    for (std::size_t i = 0; i < points; ++i)
    {
        if (offsets[i] != runningSum)
        {
            throw Zedra::Exception("SmoothSkinningData: pointInfluenceOffsets[" + text(std::int64_t(i)) +
                                   "] is pointing to index '" + text(offsets[i]) +
                                   "', but sum of all pointInfluenceCounts up to this id is '" +
                                   text(runningSum) + "'!");
        }
        runningSum += counts[i];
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
