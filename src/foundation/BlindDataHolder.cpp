#include "Zedra/BlindDataHolder.h"

#include "Zedra/Exception.h"

namespace Zedra
{

ZEDRA_DEFINE_OBJECT_TYPE_DESCRIPTION(BlindDataHolder)

namespace
{

const IndexedIO::EntryID g_blindDataEntry("blindData");

} // namespace

BlindDataHolder::BlindDataHolder() : m_data(new CompoundData) {}

BlindDataHolder::~BlindDataHolder() = default;

bool BlindDataHolder::isEqualTo(const Object* other) const
{
    if (!Object::isEqualTo(other))
    {
        return false;
    }
    return m_data->isEqualTo(static_cast<const BlindDataHolder*>(other)->m_data.get());
}

void BlindDataHolder::hash(MurmurHash& h) const
{
    Object::hash(h);
    if (!m_data->readable().empty())
    {
        m_data->hash(h);
    }
}

void BlindDataHolder::copyFrom(const Object* other, CopyContext* context)
{
    Object::copyFrom(other, context);
    m_data = context->copy<CompoundData>(static_cast<const BlindDataHolder*>(other)->m_data.get());
}

void BlindDataHolder::save(SaveContext* context) const
{
    Object::save(context);
    IndexedIO* container = context->container(staticTypeName(), 0);
    if (!m_data->readable().empty())
    {
        context->save(m_data.get(), container, g_blindDataEntry);
    }
}

void BlindDataHolder::load(LoadContextPtr context)
{
    Object::load(context);
    unsigned int ioVersion = 0;
    ConstIndexedIOPtr container = context->container(staticTypeName(), ioVersion, false);
    CompoundDataPtr data;
    if (container && container->containsEntry(g_blindDataEntry))
    {
        data = context->load<CompoundData>(container.get(), g_blindDataEntry);
        if (!data)
        {
            throw IOException("BlindDataHolder::load : \"blindData\" is not a CompoundData.");
        }
    }
    m_data = data ? data : CompoundDataPtr(new CompoundData);
}

void BlindDataHolder::memoryUsage(MemoryAccumulator& accumulator) const
{
    Object::memoryUsage(accumulator);
    accumulator.accumulate(m_data.get());
}

} // namespace Zedra
