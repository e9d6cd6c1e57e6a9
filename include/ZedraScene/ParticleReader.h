#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/TypeIds.h"

#include "Zedra/Exception.h"
#include "Zedra/MessageHandler.h"
#include "Zedra/NumericParameter.h"
#include "Zedra/Reader.h"
#include "Zedra/TypedData.h"
#include "Zedra/TypedParameter.h"

#include <Imath/ImathRandom.h>

#include <algorithm>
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
class ZEDRASCENE_API ParticleReader : public Zedra::Reader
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
    ///
    /// Every attribute of a file is filtered with the same ids, so the selection they give is
    /// kept for as long as the same id data, seed and percentage come back: the id data must not
    /// change while the reader uses them.
    template <typename T, typename F>
    boost::intrusive_ptr<T> filterAttr(F* attribute, float percentage, const Zedra::Data* idAttribute) const;

    /// The elements whose ids pass the selection, converted to `T`. Element i belongs to id i; a
    /// shorter id list throws `Zedra::InvalidArgumentException`.
    template <typename T, typename F, typename ID>
    boost::intrusive_ptr<T> filterAttr(const F* attribute, float percentage,
                                       const std::vector<ID>& ids) const;

private:
    using Selection = std::vector<unsigned char>;

    template <typename T, typename F> static boost::intrusive_ptr<T> convertAll(F* attribute);
    /// The elements of `attribute` whose entries in `selected` are set, converted to `T`.
    template <typename T, typename F>
    static boost::intrusive_ptr<T> selectElements(const F* attribute, const Selection& selected);
    /// Which of the particles `ids` pass: for each, a generator seeded with the seed plus the id
    /// (wrapping) draws a value of at most the fraction.
    template <typename ID> Selection idSelection(const std::vector<ID>& ids, float percentage) const;
    static double selectionFraction(float percentage) { return static_cast<float>(percentage / 100.0f); }
    static int idSeedTerm(int id) { return id; }
    static int idSeedTerm(double id);

    Zedra::FloatParameterPtr m_percentageParameter;
    Zedra::IntParameterPtr m_percentageSeedParameter;
    Zedra::StringVectorParameterPtr m_attributesParameter;
    Zedra::IntParameterPtr m_realTypeParameter;
    Zedra::BoolParameterPtr m_convertPrimVarNamesParameter;

    /// The last selection by id data, with what it was made from.
    mutable Zedra::ConstDataPtr m_selectionIds;
    mutable int m_selectionSeed = 0;
    mutable float m_selectionPercentage = 0.0f;
    mutable Selection m_selection;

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
        values.resize(source.size());
        for (size_t i = 0; i < source.size(); ++i)
        {
            values[i] = Element(source[i]);
        }
        return result;
    }
}

template <typename T, typename F>
boost::intrusive_ptr<T> ParticleReader::selectElements(const F* attribute, const Selection& selected)
{
    using Element = typename T::ValueType::value_type;
    const auto& source = attribute->readable();
    if (selected.size() < source.size())
    {
        throw Zedra::InvalidArgumentException(
            boost::str(boost::format("ParticleReader::filterAttr : %d ids for an attribute of %d elements.") %
                       selected.size() % source.size()));
    }
    boost::intrusive_ptr<T> result = new T;
    auto& values = result->writable();
    // Branch-free: every element is written and the end moves on only past selected ones, as
    // selections at random defeat branch prediction. One spare slot takes the last write.
    const size_t kept =
        size_t(std::count(selected.begin(), selected.begin() + std::ptrdiff_t(source.size()), 1));
    values.resize(kept + 1);
    size_t end = 0;
    for (size_t i = 0; i < source.size(); ++i)
    {
        values[end] = Element(source[i]);
        end += selected[i];
    }
    values.resize(kept);
    return result;
}

template <typename ID>
ParticleReader::Selection ParticleReader::idSelection(const std::vector<ID>& ids, float percentage) const
{
    const double fraction = selectionFraction(percentage);
    const std::uint32_t seed = static_cast<std::uint32_t>(particlePercentageSeed());
    Selection selected(ids.size());
    for (size_t i = 0; i < ids.size(); ++i)
    {
        // A fresh generator per particle: its fate depends only on its id and the seed.
        const std::int32_t particleSeed =
            static_cast<std::int32_t>(seed + static_cast<std::uint32_t>(idSeedTerm(ids[i])));
        Imath::Rand48 generator(static_cast<unsigned long>(static_cast<long>(particleSeed)));
        selected[i] = generator.nextf() <= fraction;
    }
    return selected;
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
            const double fraction = selectionFraction(percentage);
            Imath::Rand48 generator(static_cast<unsigned long>(static_cast<long>(particlePercentageSeed())));
            Selection selected(attribute->readable().size());
            for (auto& slot : selected)
            {
                slot = generator.nextf() <= fraction;
            }
            return selectElements<T>(attribute, selected);
        }
        const bool doubleIds = idAttribute->typeId() == Zedra::DoubleVectorData::staticTypeId();
        if (doubleIds || idAttribute->typeId() == Zedra::IntVectorData::staticTypeId())
        {
            if (m_selectionIds != idAttribute || m_selectionSeed != particlePercentageSeed() ||
                m_selectionPercentage != percentage)
            {
                m_selection =
                    doubleIds
                        ? idSelection(static_cast<const Zedra::DoubleVectorData*>(idAttribute)->readable(),
                                      percentage)
                        : idSelection(static_cast<const Zedra::IntVectorData*>(idAttribute)->readable(),
                                      percentage);
                m_selectionIds = idAttribute;
                m_selectionSeed = particlePercentageSeed();
                m_selectionPercentage = percentage;
            }
            return selectElements<T>(attribute, m_selection);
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
    return selectElements<T>(attribute, idSelection(ids, percentage));
}

} // namespace ZedraScene
