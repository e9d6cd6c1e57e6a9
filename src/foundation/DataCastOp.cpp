/*
 * Implements an operation that converts typed data to another data type, refusing values the
 * target cannot represent in range. doOperation reads the source and the target type id, then
 * dispatches twice: first on the source class, then, inside CastFunctor, on the target id. That
 * leads to cast with both classes known at compile time, where the element families decide whether
 * a conversion exists. Elements are then broken down to scalars, and convertScalar does the range
 * checks. Failures travel up as two small local exception types, which doOperation turns into
 * messages naming both types.
 */
#include "Zedra/DataCastOp.h"

#include "Zedra/DataDispatch.h"
#include "Zedra/Exception.h"
#include "Zedra/NullObject.h"

#include <boost/format.hpp>

#include <cmath>
#include <limits>
#include <type_traits>

namespace Zedra
{

namespace
{

const RunTimeTyped::TypeDescription<DataCastOp> g_typeDescription;

// Thrown by the element conversions, turned into an `Exception` naming the types.
struct OutOfRange
{
};

// Thrown when no conversion exists between the two types.
struct Mismatch
{
};

// Carries a type as an ordinary argument, void included, so that a generic lambda can recover it
// with decltype.
template <typename T> struct Tag
{
    using Type = T;
};

/// Calls `functor` with a `Tag` of the data class of `id`, or a `Tag<void>` for ids that are not
/// typed data.
template <typename Functor> auto dispatchTypeId(TypeId id, Functor&& functor)
{
    // The deduced return type must be the same in every case, which is why the lambda in
    // CastFunctor states DataPtr explicitly.
    switch (id)
    {
#define ZEDRA_TYPE_ID_CASE(NAME, VALUE, CLASS)                                                               \
    case NAME##TypeId:                                                                                       \
        return functor(Tag<NAME>());
        ZEDRA_TYPED_DATA_TYPES(ZEDRA_TYPE_ID_CASE)
#undef ZEDRA_TYPE_ID_CASE
    default:
        return functor(Tag<void>());
    }
}

// Element types that convert into each other share a family.
enum Family
{
    NoFamily,
    ScalarFamily,
    V2Family,
    V3Family,
    Color4Family,
    M33Family,
    M44Family,
    Box2Family,
    Box3Family,
};

// Element types not listed below stay in NoFamily, which castable refuses even when source and
// target are the same type.
template <typename T> struct FamilyOf : std::integral_constant<Family, NoFamily>
{
};
#define ZEDRA_FAMILY(TYPE, FAMILY)                                                                           \
    template <> struct FamilyOf<TYPE> : std::integral_constant<Family, FAMILY>                               \
    {                                                                                                        \
    };
ZEDRA_FAMILY(bool, ScalarFamily)
ZEDRA_FAMILY(char, ScalarFamily)
ZEDRA_FAMILY(unsigned char, ScalarFamily)
ZEDRA_FAMILY(short, ScalarFamily)
ZEDRA_FAMILY(unsigned short, ScalarFamily)
ZEDRA_FAMILY(int, ScalarFamily)
ZEDRA_FAMILY(unsigned int, ScalarFamily)
ZEDRA_FAMILY(std::int64_t, ScalarFamily)
ZEDRA_FAMILY(std::uint64_t, ScalarFamily)
ZEDRA_FAMILY(half, ScalarFamily)
ZEDRA_FAMILY(float, ScalarFamily)
ZEDRA_FAMILY(double, ScalarFamily)
ZEDRA_FAMILY(Imath::V2i, V2Family)
ZEDRA_FAMILY(Imath::V2f, V2Family)
ZEDRA_FAMILY(Imath::V2d, V2Family)
ZEDRA_FAMILY(Imath::V3i, V3Family)
ZEDRA_FAMILY(Imath::V3f, V3Family)
ZEDRA_FAMILY(Imath::V3d, V3Family)
ZEDRA_FAMILY(Imath::Color3f, V3Family)
ZEDRA_FAMILY(Imath::Color4f, Color4Family)
ZEDRA_FAMILY(Imath::M33f, M33Family)
ZEDRA_FAMILY(Imath::M33d, M33Family)
ZEDRA_FAMILY(Imath::M44f, M44Family)
ZEDRA_FAMILY(Imath::M44d, M44Family)
ZEDRA_FAMILY(Imath::Box2i, Box2Family)
ZEDRA_FAMILY(Imath::Box2f, Box2Family)
ZEDRA_FAMILY(Imath::Box2d, Box2Family)
ZEDRA_FAMILY(Imath::Box3f, Box3Family)
ZEDRA_FAMILY(Imath::Box3d, Box3Family)
#undef ZEDRA_FAMILY

template <typename T> constexpr bool isVector = false;
template <typename T> constexpr bool isVector<std::vector<T>> = true;

// Both sides must be vectors or both single values, with elements of one family. A vector of int
// converts to a vector of float but not to a single float; V3f and Color3f convert either way, as
// both are in V3Family.
template <typename S, typename T>
constexpr bool castable =
    isVector<S> == isVector<T>&& FamilyOf<typename Detail::ElementType<S>::Type>::value !=
    NoFamily&& FamilyOf<typename Detail::ElementType<S>::Type>::value ==
    FamilyOf<typename Detail::ElementType<T>::Type>::value;

// The order of the branches matters: a half source is widened to float first, so the later
// branches see only built-in source types, and bool is settled before the numeric range checks.
template <typename T, typename S> T convertScalar(S value)
{
    if constexpr (std::is_same_v<S, half>)
    {
        return convertScalar<T>(static_cast<float>(value));
    }
    else if constexpr (std::is_same_v<T, bool>)
    {
        return value != S(0);
    }
    else if constexpr (std::is_same_v<S, bool>)
    {
        return T(value ? 1 : 0);
    }
    else if constexpr (std::is_same_v<T, half>)
    {
        // A finite number beyond the largest half would silently become infinite.
        const float single = convertScalar<float>(value);
        // The step through float has already refused what float cannot hold. Here 70000 is
        // refused, as the largest half is 65504, while infinity and NaN pass.
        if (std::isfinite(single) && std::abs(single) > float(std::numeric_limits<half>::max()))
        {
            throw OutOfRange();
        }
        return half(single);
    }
    else if constexpr (std::is_floating_point_v<T>)
    {
        if constexpr (std::is_floating_point_v<S> && sizeof(S) > sizeof(T))
        {
            // Narrowing a finite number beyond the target's range is undefined; infinities and NaN
            // carry over.
            if (std::isfinite(value) && std::abs(value) > static_cast<S>(std::numeric_limits<T>::max()))
            {
                throw OutOfRange();
            }
        }
        // Integers also arrive here and may be rounded: 16777217 becomes 16777216 as a float.
        return static_cast<T>(value);
    }
    else if constexpr (std::is_floating_point_v<S>)
    {
        // Converting a value whose integer part does not fit is undefined, so it is refused.
        const long double truncated = std::trunc(static_cast<long double>(value));
        // Truncating first lets 255.9 become 255 as an unsigned char, while 256.0 is refused. The
        // test is a negated range so that NaN, which fails both comparisons, is refused too.
        if (!(truncated >= static_cast<long double>(std::numeric_limits<T>::lowest()) &&
              truncated <= static_cast<long double>(std::numeric_limits<T>::max())))
        {
            throw OutOfRange();
        }
        return static_cast<T>(value);
    }
    else
    {
        // Integer to integer: refuse what would wrap.
        if constexpr (std::is_signed_v<S>)
        {
            // Negative values are settled entirely in this block, so the unsigned comparison below
            // sees only zero or more. Converting -40000 to short is refused, since the lowest
            // short is -32768.
            if (value < 0)
            {
                if constexpr (std::is_unsigned_v<T>)
                {
                    throw OutOfRange();
                }
                else if (static_cast<std::int64_t>(value) <
                         static_cast<std::int64_t>(std::numeric_limits<T>::lowest()))
                {
                    throw OutOfRange();
                }
                return static_cast<T>(value);
            }
        }
        // Widening both sides to 64 unsigned bits avoids a mixed-sign comparison: 300 to unsigned
        // char is refused, 255 passes.
        if (static_cast<std::uint64_t>(value) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        {
            throw OutOfRange();
        }
        return static_cast<T>(value);
    }
}

// Expects S and T to share a family, which cast has checked; only the source's family is looked up
// here.
template <typename S, typename T> void convertElement(const S& source, T& target)
{
    constexpr Family family = FamilyOf<S>::value;
    if constexpr (family == ScalarFamily)
    {
        target = convertScalar<T>(source);
    }
    else if constexpr (family == V2Family || family == V3Family || family == Color4Family)
    {
        using Component = std::remove_reference_t<decltype(target[0])>;
        for (unsigned i = 0; i < T::dimensions(); ++i)
        {
            target[i] = convertScalar<Component>(source[i]);
        }
    }
    else if constexpr (family == M33Family || family == M44Family)
    {
        using Component = std::remove_reference_t<decltype(target[0][0])>;
        for (unsigned i = 0; i < T::dimensions(); ++i)
        {
            for (unsigned j = 0; j < T::dimensions(); ++j)
            {
                target[i][j] = convertScalar<Component>(source[i][j]);
            }
        }
    }
    else
    {
        // An empty box keeps no meaningful corners; it stays empty.
        if (source.isEmpty())
        {
            target.makeEmpty();
        }
        else
        {
            convertElement(source.min, target.min);
            convertElement(source.max, target.max);
        }
    }
}

template <typename SourceData, typename TargetData> DataPtr cast(const SourceData* source)
{
    using S = typename SourceData::ValueType;
    using T = typename TargetData::ValueType;
    if constexpr (castable<S, T>)
    {
        boost::intrusive_ptr<TargetData> result = new TargetData;
        const S& in = source->readable();
        T& out = result->writable();
        if constexpr (isVector<S>)
        {
            out.resize(in.size());
            for (size_t i = 0; i < in.size(); ++i)
            {
                typename T::value_type element;
                // The cast turns the proxy that a std::vector<bool> yields into a real bool. The
                // local element is needed because out[i] of such a vector cannot bind to a bool
                // reference.
                convertElement(static_cast<typename S::value_type>(in[i]), element);
                out[i] = element;
            }
        }
        else
        {
            convertElement(in, out);
        }
        // Unless both sides carry an interpretation nothing is copied, and the result keeps the
        // one it was built with.
        if constexpr (Detail::TypedDataTraits<S>::isGeometric && Detail::TypedDataTraits<T>::isGeometric)
        {
            result->setInterpretation(source->getInterpretation());
        }
        return result;
    }
    else
    {
        throw Mismatch();
    }
}

// Does the second half of the dispatch: SourceData is fixed by the call, and the target class is
// found from targetType at run time.
struct CastFunctor
{
    TypeId targetType;

    template <typename SourceData> DataPtr operator()(const SourceData* source) const
    {
        return dispatchTypeId(targetType,
                              [source](auto tag) -> DataPtr
                              {
                                  using TargetData = typename decltype(tag)::Type;
                                  if constexpr (std::is_void_v<TargetData>)
                                  {
                                      throw Mismatch();
                                  }
                                  else
                                  {
                                      return cast<SourceData, TargetData>(source);
                                  }
                              });
    }
    // Overload resolution prefers this non-template for a plain Data pointer, so such data is
    // refused instead of reaching cast.
    DataPtr operator()(const Data*) const { throw Mismatch(); }
};

// Falls back to the number when the id has no name, so the message still shows which type was
// asked for.
std::string targetTypeName(int id)
{
    const char* name = RunTimeTyped::typeNameFromTypeId(TypeId(id));
    return name && *name ? std::string(name) : std::to_string(id);
}

} // namespace

DataCastOp::DataCastOp()
    : Op("Converts data to another data type, element by element.",
         new ObjectParameter("result", "The converted data.", NullObject::defaultNullObject(), DataTypeId)),
      m_objectParameter(
          new ObjectParameter("object", "The data to convert.", NullObject::defaultNullObject(), DataTypeId)),
      m_targetTypeParameter(
          new IntParameter("targetType", "The type id of the data to convert to.", InvalidTypeId))
{
    // Both parameters are also kept as members, because doOperation looks up its operands by their
    // internedName.
    parameters()->addParameter(m_objectParameter);
    parameters()->addParameter(m_targetTypeParameter);
}

DataCastOp::~DataCastOp() = default;

ObjectPtr DataCastOp::doOperation(const CompoundObject* operands)
{
    if (!operands)
    {
        throw InvalidArgumentException("DataCastOp::doOperation : Operands are null.");
    }
    const Data* source = operands->member<Data>(m_objectParameter->internedName(), true);
    const int target = operands->member<IntData>(m_targetTypeParameter->internedName(), true)->readable();
    // Checks the source against the typed list before dispatch, so other data ends in the same
    // message as an impossible pairing.
    const bool known = dispatchTypeId(source->typeId(),
                                      [](auto tag) { return !std::is_void_v<typename decltype(tag)::Type>; });
    // Mismatch and OutOfRange are local to this file, so both are turned into Exception before
    // they can reach a caller.
    try
    {
        if (!known)
        {
            throw Mismatch();
        }
        return dispatch(source, CastFunctor{TypeId(target)});
    }
    catch (const Mismatch&)
    {
        throw Exception(boost::str(boost::format("DataCastOp : cannot convert %s to %s.") %
                                   source->typeName() % targetTypeName(target)));
    }
    catch (const OutOfRange&)
    {
        throw Exception(boost::str(
            boost::format(
                "DataCastOp : cannot convert %s to %s: a value lies outside the range of the target type.") %
            source->typeName() % targetTypeName(target)));
    }
}

} // namespace Zedra
