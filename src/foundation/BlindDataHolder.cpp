/*
 * Gives an object an optional compound of extra data that is allocated only when a caller first
 * asks for write access. Comparison, hashing and saving treat a missing compound and an empty one
 * alike, so merely calling the non-const accessor does not change what the object equals, how it
 * hashes or whether an entry is written. Copying and loading replace what was held before, with
 * null when the source has none.
 */
#include "Zedra/BlindDataHolder.h"

#include "Zedra/Exception.h"

namespace Zedra
{

ZEDRA_DEFINE_OBJECT_TYPE_DESCRIPTION(BlindDataHolder)

namespace
{

const IndexedIO::EntryID g_blindDataEntry("blindData");

// What a holder without blind data shows: one empty compound for all, never written.
const CompoundData* noBlindData()
{
    static const CompoundDataPtr none = new CompoundData;
    return none.get();
}

} // namespace

BlindDataHolder::BlindDataHolder() = default;

BlindDataHolder::~BlindDataHolder() = default;

CompoundData* BlindDataHolder::blindData()
{
    if (!m_data)
    {
        m_data = new CompoundData;
    }
    return m_data.get();
}

// Allocates nothing, so data created later through the other overload is not seen through a
// pointer obtained here while there was none.
const CompoundData* BlindDataHolder::blindData() const
{
    return m_data ? m_data.get() : noBlindData();
}

bool BlindDataHolder::isEqualTo(const Object* other) const
{
    if (!Object::isEqualTo(other))
    {
        return false;
    }
    return blindData()->isEqualTo(static_cast<const BlindDataHolder*>(other)->blindData());
}

void BlindDataHolder::hash(MurmurHash& h) const
{
    Object::hash(h);
    // An empty compound adds nothing, because isEqualTo counts it as equal to a null one and equal
    // objects must hash alike.
    if (m_data && !m_data->readable().empty())
    {
        m_data->hash(h);
    }
}

void BlindDataHolder::copyFrom(const Object* other, CopyContext* context)
{
    Object::copyFrom(other, context);
    const CompoundData* data = static_cast<const BlindDataHolder*>(other)->m_data.get();
    m_data = data ? context->copy<CompoundData>(data) : nullptr;
}

void BlindDataHolder::save(SaveContext* context) const
{
    Object::save(context);
    IndexedIO* container = context->container(staticTypeName(), 0);
    if (m_data && !m_data->readable().empty())
    {
        context->save(m_data.get(), container, g_blindDataEntry);
    }
}

void BlindDataHolder::load(LoadContextPtr context)
{
    Object::load(context);
    unsigned int ioVersion = 0;
    ConstIndexedIOPtr container = context->container(staticTypeName(), ioVersion, false);
    // Loading into a local leaves m_data untouched if the entry is refused.
    CompoundDataPtr data;
    if (container && container->containsEntry(g_blindDataEntry))
    {
        data = context->load<CompoundData>(container.get(), g_blindDataEntry);
        if (!data)
        {
            throw IOException("BlindDataHolder::load : \"blindData\" is not a CompoundData.");
        }
    }
    m_data = data;
}

void BlindDataHolder::memoryUsage(MemoryAccumulator& accumulator) const
{
    Object::memoryUsage(accumulator);
    accumulator.accumulate(blindData());
}

} // namespace Zedra
