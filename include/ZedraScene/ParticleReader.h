#pragma once

#include "ZedraScene/TypeIds.h"

#include "Zedra/Exception.h"
#include "Zedra/MessageHandler.h"
#include "Zedra/NumericParameter.h"
#include "Zedra/Reader.h"
#include "Zedra/TypedData.h"
#include "Zedra/TypedParameter.h"

#include <Imath/ImathRandom.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace ZedraScene
{

/// The base of the particle cache readers: a reader whose result is a `PointsPrimitive` built
/// from the attributes that a concrete reader delivers.
///
/// Parameters, in this order: "percentage" (the share of particles to read, 0 to 100),
/// "percentageSeed" (the seed of the selection), "attributes" (the names to read; empty for all),
/// "realType" (0 native, 1 float, 2 double) and "convertPrimVarNames" (whether the format's
/// position attribute becomes "P").
///
/// A concrete reader answers `numParticles`, `attributeNames`, `readAttribute` and
/// `positionPrimVarName`, and thins and converts its per-particle arrays with `filterAttr`.
class ParticleReader : public Zedra::Reader
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(ParticleReader, Zedra::Reader)

    ~ParticleReader() override;

    Zedra::FloatParameter* percentageParameter() { return m_percentageParameter.get(); }
    const Zedra::FloatParameter* percentageParameter() const { return m_percentageParameter.get(); }
    Zedra::IntParameter* percentageSeedParameter() { return m_percentageSeedParameter.get(); }
    const Zedra::IntParameter* percentageSeedParameter() const { return m_percentageSeedParameter.get(); }
    Zedra::StringVectorParameter* attributesParameter() { return m_attributesParameter.get(); }
    const Zedra::StringVectorParameter* attributesParameter() const { return m_attributesParameter.get(); }
    Zedra::IntParameter* realTypeParameter() { return m_realTypeParameter.get(); }
    const Zedra::IntParameter* realTypeParameter() const { return m_realTypeParameter.get(); }
    Zedra::BoolParameter* convertPrimVarNamesParameter() { return m_convertPrimVarNamesParameter.get(); }
    const Zedra::BoolParameter* convertPrimVarNamesParameter() const
    {
        return m_convertPrimVarNamesParameter.get();
    }

    float particlePercentage() const;
    int particlePercentageSeed() const;
    /// 0 native, 1 single precision, 2 double precision.
    int realType() const;
    bool convertPrimVarNames() const;

    /// The number of particles in the file.
    virtual size_t numParticles() = 0;
    /// Replaces `names` with the names of every attribute in the file, in the reader's order.
    virtual void attributeNames(std::vector<std::string>& names) = 0;
    /// The attribute with the percentage filter and the "realType" choice applied: vector data
    /// for per-particle attributes, single values otherwise; null when it cannot be read.
    virtual Zedra::DataPtr readAttribute(const std::string& name) = 0;
    /// The format's name of the position attribute.
    virtual std::string positionPrimVarName() = 0;

    /// The attributes to load: every attribute of the file when "attributes" is empty, otherwise
    /// the requested names that the file holds, in the order of the request (repetitions kept).
    void particleAttributes(std::vector<std::string>& names);

    /// A new points primitive: Vertex variables for vector attributes, Constant ones for single
    /// values. The first vector attribute sets the point count; a later one of another length is
    /// skipped with a warning. Data of neither kind throws `Zedra::InvalidArgumentException`.
    Zedra::ObjectPtr doOperation(const Zedra::CompoundObject* operands) override;

protected:
    explicit ParticleReader(const std::string& description);

    /// Thins `attribute` to `percentage` percent of its elements and converts them to `T`: by
    /// particle id when `idAttribute` is given (`IntVectorData` or `DoubleVectorData`), by index
    /// otherwise; ids of another type log a warning and disable the filter. When nothing is
    /// filtered and `T` is `F`, `attribute` itself comes back, so the caller hands over its own
    /// data rather than a read-only view of someone else's.
    template <typename T, typename F>
    boost::intrusive_ptr<T> filterAttr(F* attribute, float percentage, const Zedra::Data* idAttribute) const;

    /// The elements whose ids pass the selection, converted to `T`. Element i belongs to id i; a
    /// shorter id list throws `Zedra::InvalidArgumentException`.
    template <typename T, typename F, typename ID>
    boost::intrusive_ptr<T> filterAttr(const F* attribute, float percentage,
                                       const std::vector<ID>& ids) const;

private:
    template <typename T, typename F> static boost::intrusive_ptr<T> convertAll(F* attribute);
    static double selectionFraction(float percentage) { return static_cast<float>(percentage / 100.0f); }
    static int idSeedTerm(int id) { return id; }
    static int idSeedTerm(double id);

    Zedra::FloatParameterPtr m_percentageParameter;
    Zedra::IntParameterPtr m_percentageSeedParameter;
    Zedra::StringVectorParameterPtr m_attributesParameter;
    Zedra::IntParameterPtr m_realTypeParameter;
    Zedra::BoolParameterPtr m_convertPrimVarNamesParameter;

    static const Zedra::RunTimeTyped::TypeDescription<ParticleReader> g_typeDescription;
};

ZEDRA_DECLARE_PTR(ParticleReader)

// --- The percentage filter ------------------------------------------------------------------------

template <typename T, typename F> boost::intrusive_ptr<T> ParticleReader::convertAll(F* attribute)
{
    if constexpr (std::is_same_v<T, F>)
    {
        return attribute;
    }
    else
    {
        using Element = typename T::ValueType::value_type;
        const auto& source = attribute->readable();
        boost::intrusive_ptr<T> result = new T;
        auto& values = result->writable();
        values.reserve(source.size());
        for (const auto& value : source)
        {
            values.push_back(Element(value));
        }
        return result;
    }
}

template <typename T, typename F>
boost::intrusive_ptr<T> ParticleReader::filterAttr(F* attribute, float percentage,
                                                   const Zedra::Data* idAttribute) const
{
    if (percentage < 100.0f)
    {
        if (!idAttribute)
        {
            // One generator for the whole array: arrays of one length get the same selection.
            using Element = typename T::ValueType::value_type;
            const double fraction = selectionFraction(percentage);
            Imath::Rand48 generator(static_cast<unsigned long>(static_cast<long>(particlePercentageSeed())));
            boost::intrusive_ptr<T> result = new T;
            auto& values = result->writable();
            for (const auto& value : attribute->readable())
            {
                if (generator.nextf() <= fraction)
                {
                    values.push_back(Element(value));
                }
            }
            return result;
        }
        if (idAttribute->typeId() == Zedra::DoubleVectorData::staticTypeId())
        {
            return filterAttr<T>(attribute, percentage,
                                 static_cast<const Zedra::DoubleVectorData*>(idAttribute)->readable());
        }
        if (idAttribute->typeId() == Zedra::IntVectorData::staticTypeId())
        {
            return filterAttr<T>(attribute, percentage,
                                 static_cast<const Zedra::IntVectorData*>(idAttribute)->readable());
        }
        Zedra::msg(Zedra::MessageHandler::Warning, "ParticleReader::filterAttr",
                   boost::format("Unrecognized id data type in file \"%s\"! Disabling filtering.") %
                       fileName());
    }
    return convertAll<T>(attribute);
}

template <typename T, typename F, typename ID>
boost::intrusive_ptr<T> ParticleReader::filterAttr(const F* attribute, float percentage,
                                                   const std::vector<ID>& ids) const
{
    using Element = typename T::ValueType::value_type;
    const auto& source = attribute->readable();
    if (ids.size() < source.size())
    {
        throw Zedra::InvalidArgumentException(
            boost::str(boost::format("ParticleReader::filterAttr : %d ids for an attribute of %d elements.") %
                       ids.size() % source.size()));
    }
    const double fraction = selectionFraction(percentage);
    const std::uint32_t seed = static_cast<std::uint32_t>(particlePercentageSeed());
    boost::intrusive_ptr<T> result = new T;
    auto& values = result->writable();
    for (size_t i = 0; i < source.size(); ++i)
    {
        // A fresh generator per element: a particle's fate depends only on its id and the seed.
        const std::int32_t elementSeed =
            static_cast<std::int32_t>(seed + static_cast<std::uint32_t>(idSeedTerm(ids[i])));
        Imath::Rand48 generator(static_cast<unsigned long>(static_cast<long>(elementSeed)));
        if (generator.nextf() <= fraction)
        {
            values.push_back(Element(source[i]));
        }
    }
    return result;
}

} // namespace ZedraScene
