/*
 * Offers operations on data whose concrete type is known only at run time: its size, its distinct
 * values, whether two objects share one value, and its geometric interpretation. Size and distinct
 * values go through despatchTypedData, which calls a functor with the typed data. The
 * interpretation functions instead switch on the type id, with cases generated from the list of
 * data types. The distinct values rest on a hash and an equality that must agree with each other.
 */
#include "Zedra/DataAlgo.h"

#include "Zedra/DespatchTypedData.h"
#include "Zedra/Exception.h"
#include "Zedra/TypeTraits.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <unordered_set>

namespace Zedra
{

std::size_t size(const Data* data)
{
    TypedDataSize functor;
    return despatchTypedData<TypedDataSize, TypeTraits::IsTypedData>(data, functor);
}

namespace
{

// The standard trait does not count half as floating point, so it is named here; without it, half
// values would miss the zero and NaN handling.
template <typename T>
constexpr bool isFloatingComponent = std::is_floating_point_v<T> || std::is_same_v<T, half>;

// Hashes agree with `sameComponent`: every zero hashes alike, since 0 == -0, and so does every NaN.
template <typename T> std::size_t hashComponent(T value)
{
    if constexpr (isFloatingComponent<T>)
    {
        const double d = double(value);
        // Another number may also hash to 0 or 1; that costs only an extra comparison, since
        // equality decides.
        return d == 0.0 ? 0 : std::isnan(d) ? 1 : std::hash<double>()(d);
    }
    else
    {
        return std::hash<T>()(value);
    }
}

template <typename E> std::size_t hashElement(const E& element)
{
    if constexpr (std::is_same_v<E, std::string>)
    {
        return std::hash<std::string>()(element);
    }
    else if constexpr (std::is_same_v<E, InternedString>)
    {
        return InternedString::Hash()(element);
    }
    else if constexpr (Detail::ComponentTraits<E>::count > 1)
    {
        using Component = typename Detail::ComponentTraits<E>::BaseType;
        const Component* components = reinterpret_cast<const Component*>(&element);
        std::size_t result = 0;
        // Multiplying before the xor makes the order of components count: component hashes 1 and 2
        // give 1000003 ^ 2 = 1000001, while 2 and 1 give 2000006 ^ 1 = 2000007.
        for (std::size_t i = 0; i < Detail::ComponentTraits<E>::count; ++i)
        {
            result = result * 1000003u ^ hashComponent(components[i]);
        }
        return result;
    }
    else
    {
        return hashComponent(element);
    }
}

// `==`, except that a NaN is the same as any other NaN, so that all NaNs count as one value.
template <typename T> bool sameComponent(T a, T b)
{
    if constexpr (isFloatingComponent<T>)
    {
        const double da = double(a), db = double(b);
        return da == db || (std::isnan(da) && std::isnan(db));
    }
    else
    {
        return a == b;
    }
}

// Must stay in step with hashElement: elements equal here have to hash alike, or the set would
// keep duplicates. Floating components are compared one by one because the element's own == would
// find a NaN unequal to itself.
template <typename E> bool sameElement(const E& a, const E& b)
{
    if constexpr (!std::is_class_v<E> || Detail::ComponentTraits<E>::count == 0)
    {
        return sameComponent(a, b);
    }
    else if constexpr (!isFloatingComponent<typename Detail::ComponentTraits<E>::BaseType>)
    {
        return a == b;
    }
    else
    {
        using Component = typename Detail::ComponentTraits<E>::BaseType;
        const Component* ca = reinterpret_cast<const Component*>(&a);
        const Component* cb = reinterpret_cast<const Component*>(&b);
        for (std::size_t i = 0; i < Detail::ComponentTraits<E>::count; ++i)
        {
            if (!sameComponent(ca[i], cb[i]))
            {
                return false;
            }
        }
        return true;
    }
}

struct UniqueValues
{
    using ReturnType = DataPtr;

    // Keeps the first occurrence of each value in input order, so {3, 1, 3, 2} becomes {3, 1, 2}.
    // Of 0 and -0, the one met first stays.
    template <typename T> ReturnType operator()(const T* data) const
    {
        using Element = typename T::ValueType::value_type;
        const auto& values = data->readable();
        boost::intrusive_ptr<T> result = new T;
        if constexpr (TypeTraits::IsGeometricTypedData<T>::value)
        {
            result->setInterpretation(data->getInterpretation());
        }
        auto& unique = result->writable();
        // A std::vector<bool> has no bool elements to refer to, and two flags are enough for two
        // possible values.
        if constexpr (std::is_same_v<Element, bool>)
        {
            bool seen[2] = {false, false};
            for (const bool value : values)
            {
                if (!seen[value])
                {
                    seen[value] = true;
                    unique.push_back(value);
                }
            }
        }
        else
        {
            // The set holds indices into `values`, so no element is copied twice.
            const auto hash = [&values](std::size_t i) { return hashElement(values[i]); };
            const auto equal = [&values](std::size_t a, std::size_t b)
            { return sameElement(values[a], values[b]); };
            std::unordered_set<std::size_t, decltype(hash), decltype(equal)> seen(values.size(), hash, equal);
            for (std::size_t i = 0; i < values.size(); ++i)
            {
                // insert reports false when an equal element at a lower index is already in the
                // set.
                if (seen.insert(i).second)
                {
                    unique.push_back(values[i]);
                }
            }
        }
        return result;
    }
};

} // namespace

DataPtr uniqueValues(const Data* data)
{
    UniqueValues functor;
    return despatchTypedData<UniqueValues, TypeTraits::IsVectorTypedData>(data, functor);
}

// Only the geometric entries of the one list of data types reach the interpretation.
#define ZEDRA_GEOMETRIC_CASE_TypedData(NAME, STATEMENT)
// The CLASS column of the type list is pasted onto the macro name and so picks between this case
// and the empty one above. STATEMENT must leave the function, as no break follows it.
#define ZEDRA_GEOMETRIC_CASE_GeometricTypedData(NAME, STATEMENT)                                             \
    case NAME##TypeId:                                                                                       \
    {                                                                                                        \
        using GeometricType = NAME;                                                                          \
        STATEMENT;                                                                                           \
    }

// True for the same object, or for two objects with the same non-null value holder, type and
// interpretation. Contents are not compared, so equal numbers in separate holders do not count as
// shared.
bool sharesValue(const Data* a, const Data* b)
{
    if (!a || !b)
    {
        return false;
    }
    if (a == b)
    {
        return true;
    }
    const RefCounted* holder = a->valueHolder();
    return holder && holder == b->valueHolder() && a->typeId() == b->typeId() &&
           getGeometricInterpretation(a) == getGeometricInterpretation(b);
}

// Data that is not geometric reports None rather than failing; only null throws.
GeometricData::Interpretation getGeometricInterpretation(const Data* data)
{
    if (!data)
    {
        throw InvalidArgumentException("getGeometricInterpretation : Data is null.");
    }
    switch (data->typeId())
    {
#define ZEDRA_GET_CASE(NAME, VALUE, CLASS)                                                                   \
    ZEDRA_GEOMETRIC_CASE_##CLASS(NAME, return static_cast<const GeometricType*>(data)->getInterpretation())
        ZEDRA_TYPED_DATA_TYPES(ZEDRA_GET_CASE)
#undef ZEDRA_GET_CASE
    default:
        return GeometricData::None;
    }
}

// On data that is not geometric this does nothing, and the caller gets no sign that the
// interpretation was dropped.
void setGeometricInterpretation(Data* data, GeometricData::Interpretation interpretation)
{
    if (!data)
    {
        throw InvalidArgumentException("setGeometricInterpretation : Data is null.");
    }
    switch (data->typeId())
    {
#define ZEDRA_SET_CASE(NAME, VALUE, CLASS)                                                                   \
    ZEDRA_GEOMETRIC_CASE_##CLASS(NAME, static_cast<GeometricType*>(data)->setInterpretation(interpretation); \
                                 return )
        ZEDRA_TYPED_DATA_TYPES(ZEDRA_SET_CASE)
#undef ZEDRA_SET_CASE
    default:
        return;
    }
}

#undef ZEDRA_GEOMETRIC_CASE_GeometricTypedData
#undef ZEDRA_GEOMETRIC_CASE_TypedData

} // namespace Zedra
