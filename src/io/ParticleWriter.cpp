/*
 * Common ground for particle writers: it accepts only PointsPrimitive objects and decides which of
 * their variables can be written. Derived writers call particleObject for the checked primitive
 * and particleAttributes for the names. The names are filtered twice, first by whether the data
 * fit the point count and then by the user's list.
 */
#include "ZedraScene/ParticleWriter.h"

#include "Zedra/DespatchTypedData.h"
#include "Zedra/MessageHandler.h"

#include <boost/format.hpp>

#include <algorithm>

namespace ZedraScene
{

const Zedra::RunTimeTyped::TypeDescription<ParticleWriter> ParticleWriter::g_typeDescription;

ParticleWriter::ParticleWriter(const std::string& description)
    : Zedra::Writer(description, PointsPrimitive::staticTypeId()),
      m_attributesParameter(new Zedra::StringVectorParameter(
          "attributes",
          "A list of attributes to write. If the list is empty then all attributes are written.",
          std::vector<std::string>()))
{
    parameters()->addParameter(m_attributesParameter);
}

ParticleWriter::~ParticleWriter() = default;

// A null object gives false; the file name plays no part in the answer.
bool ParticleWriter::canWrite(Zedra::ConstObjectPtr object, const std::string&)
{
    return object && object->isInstanceOf(PointsPrimitive::staticTypeId());
}

// Throws for a missing object or one of another type, so the result is not null. It is a plain
// pointer, which callers needing it for longer put into a ConstObjectPtr.
const PointsPrimitive* ParticleWriter::particleObject() const
{
    const PointsPrimitive* points = Zedra::runTimeCast<const PointsPrimitive>(object());
    if (!points)
    {
        throw Zedra::InvalidArgumentException(
            "ParticleWriter::particleObject : The object is not a PointsPrimitive.");
    }
    return points;
}

size_t ParticleWriter::particleCount() const
{
    return particleObject()->getNumPoints();
}

// Fills `names` with variables that are single values or arrays of exactly one element per point.
// The test goes by the data and not by the variable's interpolation.
void ParticleWriter::particleAttributes(std::vector<std::string>& names) const
{
    const Zedra::ConstObjectPtr held = particleObject();
    const PointsPrimitive* points = static_cast<const PointsPrimitive*>(held.get());
    const size_t n = points->getNumPoints();

    std::vector<std::string> candidates;
    for (const auto& [name, variable] : points->variables)
    {
        Zedra::Detail::TypedDataTest isSingleValue;
        const bool singleValue =
            Zedra::despatchTypedData<Zedra::Detail::TypedDataTest, Zedra::TypeTraits::IsSimpleTypedData,
                                     Zedra::DespatchTypedDataIgnoreError>(variable.data.get(), isSingleValue);
        if (!singleValue)
        {
            Zedra::TypedDataSize sizeOf;
            const size_t size =
                Zedra::despatchTypedData<Zedra::TypedDataSize, Zedra::TypeTraits::IsVectorTypedData>(
                    variable.data.get(), sizeOf);
            // With 100 points, an array of 99 or 101 elements is left out with a warning, while a
            // single value never reaches this test.
            if (size != n)
            {
                Zedra::msg(
                    Zedra::MessageHandler::Warning, "ParticleWriter::particleAttributes",
                    boost::format("Ignoring attribute \"%s\" due to insufficient elements (expected %d but "
                                  "found %d).") %
                        name % n % size);
                continue;
            }
        }
        candidates.push_back(name);
    }

    // Applied after the size test, so a requested attribute of the wrong size draws two warnings:
    // one for its size and one for not being available.
    const std::vector<std::string>& requested = m_attributesParameter->getTypedValue();
    if (requested.empty())
    {
        names = std::move(candidates);
        return;
    }
    // From here on the order is that of the request, not that of the primitive's variables.
    names.clear();
    for (const std::string& name : requested)
    {
        if (std::find(candidates.begin(), candidates.end(), name) != candidates.end())
        {
            names.push_back(name);
        }
        else
        {
            Zedra::msg(Zedra::MessageHandler::Warning, "ParticleWriter::particleAttributes",
                       boost::format("Attribute \"%s\" requested via parameters but is not available.") %
                           name);
        }
    }
}

} // namespace ZedraScene
