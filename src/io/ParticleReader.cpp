/*
 * Turns a particle file into a PointsPrimitive, leaving the format itself to derived readers.
 * doOperation settles the names to load, asks the derived class for each attribute through
 * readAttribute, and stores single values as Constant and arrays as Vertex variables. The first
 * array decides the number of points, and later arrays must match it. The parameters for
 * percentage, seed and real type are only offered through accessors here; derived classes apply
 * them while reading.
 */
#include "ZedraScene/ParticleReader.h"

#include "ZedraScene/PointsPrimitive.h"

#include "Zedra/DespatchTypedData.h"
#include "Zedra/NullObject.h"
#include "Zedra/ObjectParameter.h"

#include <algorithm>

namespace ZedraScene
{

const Zedra::RunTimeTyped::TypeDescription<ParticleReader> ParticleReader::g_typeDescription;

// The result starts as a NullObject, though what the operation returns is a PointsPrimitive. The
// percentage is limited to 0 to 100, and realType is an int from 0 to 2 whose numbers derived
// readers compare directly.
ParticleReader::ParticleReader(const std::string& description)
    : Zedra::Reader(description,
                    new Zedra::ObjectParameter("result", "The loaded object.", new Zedra::NullObject,
                                               PointsPrimitive::staticTypeId())),
      m_percentageParameter(new Zedra::FloatParameter("percentage", "The percentage of particles to read.",
                                                      100.0f, 0.0f, 100.0f)),
      m_percentageSeedParameter(
          new Zedra::IntParameter("percentageSeed",
                                  "Used to control which particles are loaded when percentage is not 100. "
                                  "Different seeds give \t\tdifferent "
                                  "sets of particles.",
                                  0, std::numeric_limits<int>::lowest(), std::numeric_limits<int>::max())),
      m_attributesParameter(new Zedra::StringVectorParameter(
          "attributes", "A list of attributes to load. If the list is empty then all attributes are loaded.",
          std::vector<std::string>())),
      m_realTypeParameter(new Zedra::IntParameter("realType",
                                                  "The type of data to use to represent real values.", 1, 0,
                                                  2, {{"native", 0}, {"float", 1}, {"double", 2}}, true)),
      m_convertPrimVarNamesParameter(
          new Zedra::BoolParameter("convertPrimVarNames", "Convert the position primVar name to P.", true))
{
    parameters()->addParameter(m_percentageParameter);
    parameters()->addParameter(m_percentageSeedParameter);
    parameters()->addParameter(m_attributesParameter);
    parameters()->addParameter(m_realTypeParameter);
    parameters()->addParameter(m_convertPrimVarNamesParameter);
}

ParticleReader::~ParticleReader() = default;

float ParticleReader::particlePercentage() const
{
    return m_percentageParameter->getNumericValue();
}

int ParticleReader::particlePercentageSeed() const
{
    return m_percentageSeedParameter->getNumericValue();
}

int ParticleReader::realType() const
{
    return m_realTypeParameter->getNumericValue();
}

bool ParticleReader::convertPrimVarNames() const
{
    return m_convertPrimVarNamesParameter->getTypedValue();
}

// Drops the fraction and limits the value to the int range: 3.9 gives 3, -3.9 gives -3 and 1e12
// gives 2147483647. Ids that differ only in the fraction, or that lie beyond the same limit,
// therefore yield the same term.
int ParticleReader::idSeedTerm(double id)
{
    // The plain truncating cast is undefined outside the int range and for NaN.
    if (std::isnan(id))
    {
        return 0;
    }
    // Both int limits are exact as doubles, so the clamped value can be cast without overflow.
    const double clamped = std::clamp(id, static_cast<double>(std::numeric_limits<int>::lowest()),
                                      static_cast<double>(std::numeric_limits<int>::max()));
    return static_cast<int>(clamped);
}

// With a request list, the result keeps the order of the request, and names the file lacks are
// dropped without a message.
void ParticleReader::particleAttributes(std::vector<std::string>& names)
{
    std::vector<std::string> available;
    attributeNames(available);
    const auto* requested =
        static_cast<const Zedra::StringVectorData*>(m_attributesParameter->getValidatedValue());
    if (requested->readable().empty())
    {
        names = std::move(available);
        return;
    }
    names.clear();
    for (const std::string& name : requested->readable())
    {
        if (std::find(available.begin(), available.end(), name) != available.end())
        {
            names.push_back(name);
        }
    }
}

// Runs the whole load. Attributes that cannot be used are left out one by one instead of failing
// the operation, but exceptions from the derived reader pass through.
Zedra::ObjectPtr ParticleReader::doOperation(const Zedra::CompoundObject*)
{
    std::vector<std::string> names;
    particleAttributes(names);

    // The file's own count holds only if no array attribute is loaded; otherwise the first array
    // replaces it below.
    PointsPrimitivePtr result = new PointsPrimitive(numParticles());
    const std::string positionName = positionPrimVarName();
    const bool convertNames = convertPrimVarNames();
    bool haveVectorAttribute = false;
    for (const std::string& name : names)
    {
        Zedra::DataPtr data = readAttribute(name);
        // Null means that the derived reader has no data for this name, for instance because of an
        // unknown type.
        if (!data)
        {
            continue;
        }
        // Error handling is switched off for this test, since an array type is an expected answer
        // here and simply gives false.
        Zedra::Detail::TypedDataTest isSingleValue;
        const bool singleValue =
            Zedra::despatchTypedData<Zedra::Detail::TypedDataTest, Zedra::TypeTraits::IsSimpleTypedData,
                                     Zedra::DespatchTypedDataIgnoreError>(data.get(), isSingleValue);
        if (singleValue)
        {
            // Single values keep their name from the file, even if it is the position name.
            result->variables.insert({name, PrimitiveVariable(PrimitiveVariable::Constant, data)});
            continue;
        }
        Zedra::TypedDataSize sizeOf;
        const size_t size =
            Zedra::despatchTypedData<Zedra::TypedDataSize, Zedra::TypeTraits::IsVectorTypedData>(data.get(),
                                                                                                 sizeOf);
        if (!haveVectorAttribute)
        {
            // Percentage filtering can leave fewer elements than the file counts, so the size is
            // taken from the data. The order of names thus decides which attribute sets the
            // measure.
            result->setNumPoints(size);
            haveVectorAttribute = true;
        }
        // Any difference counts, so an array that is too long is ignored as well.
        if (size != result->getNumPoints())
        {
            Zedra::msg(
                Zedra::MessageHandler::Warning, "ParticleReader::doOperation",
                boost::format("Ignoring attribute \"%s\" due to insufficient elements (expected %d but found "
                              "%d).") %
                    name % result->getNumPoints() % size);
            continue;
        }
        const std::string variableName = convertNames && name == positionName ? std::string("P") : name;
        // insert leaves an existing entry alone, so if a file holds both "P" and the position
        // name, the one loaded first is kept.
        result->variables.insert({variableName, PrimitiveVariable(PrimitiveVariable::Vertex, data)});
    }
    return result;
}

} // namespace ZedraScene
