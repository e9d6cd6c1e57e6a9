#pragma once

#include "Zedra/Export.h"

#include "Zedra/Data.h"
#include "Zedra/GeometricData.h"
#include "Zedra/InternedString.h"
#include "Zedra/Spline.h"
#include "Zedra/TransformationMatrix.h"
#include "Zedra/TypedDataTypes.h"

#include <Imath/ImathBox.h>
#include <Imath/ImathColor.h>
#include <Imath/ImathMatrix.h>
#include <Imath/ImathQuat.h>
#include <Imath/ImathVec.h>
#include <Imath/half.h>

#include <boost/date_time/posix_time/ptime.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace Zedra
{

template <typename T> class TypedData;
template <typename T> class GeometricTypedData;

namespace Detail
{

/// The type id and name of the data class holding a `T`, one specialisation per entry of the
/// lists in TypedDataTypes.h.
template <typename T> struct TypedDataTraits;

#define ZEDRA_TYPED_DATA_TRAITS(NAME, VALUE, CLASS)                                                          \
    template <> struct TypedDataTraits<VALUE>                                                                \
    {                                                                                                        \
        static constexpr TypeId typeId = NAME##TypeId;                                                       \
        static constexpr const char* typeName = #NAME;                                                       \
        static constexpr bool isGeometric = std::is_same_v<CLASS<VALUE>, GeometricTypedData<VALUE>>;         \
    };
ZEDRA_TYPED_DATA_TYPES(ZEDRA_TYPED_DATA_TRAITS)
#undef ZEDRA_TYPED_DATA_TRAITS

/// The element of a vector value, or the value itself.
template <typename T> struct ElementType
{
    using Type = T;
};
template <typename T> struct ElementType<std::vector<T>>
{
    using Type = T;
};

/// How a value splits into plain numeric components of one type, for raw access and storage.
/// Values that do not split (bool, texts, transformation matrices, splines, dates) have none.
template <typename T, typename Enable = void> struct ComponentTraits
{
    using BaseType = void;
    static constexpr std::size_t count = 0;
};
template <typename T>
struct ComponentTraits<T, std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>>>
{
    using BaseType = T;
    static constexpr std::size_t count = 1;
};
template <> struct ComponentTraits<half>
{
    using BaseType = half;
    static constexpr std::size_t count = 1;
};
template <typename T, std::size_t N> struct FixedComponents
{
    using BaseType = T;
    static constexpr std::size_t count = N;
};
template <typename T> struct ComponentTraits<Imath::Vec2<T>> : FixedComponents<T, 2>
{
};
template <typename T> struct ComponentTraits<Imath::Vec3<T>> : FixedComponents<T, 3>
{
};
template <typename T> struct ComponentTraits<Imath::Color3<T>> : FixedComponents<T, 3>
{
};
template <typename T> struct ComponentTraits<Imath::Color4<T>> : FixedComponents<T, 4>
{
};
template <typename T> struct ComponentTraits<Imath::Box<Imath::Vec2<T>>> : FixedComponents<T, 4>
{
};
template <typename T> struct ComponentTraits<Imath::Box<Imath::Vec3<T>>> : FixedComponents<T, 6>
{
};
template <typename T> struct ComponentTraits<Imath::Matrix33<T>> : FixedComponents<T, 9>
{
};
template <typename T> struct ComponentTraits<Imath::Matrix44<T>> : FixedComponents<T, 16>
{
};
/// The real part first, then the imaginary vector, as Imath lays it out.
template <typename T> struct ComponentTraits<Imath::Quat<T>> : FixedComponents<T, 4>
{
};

template <typename T> constexpr bool isVectorValue = !std::is_same_v<typename ElementType<T>::Type, T>;

template <typename T>
constexpr bool hasComponents = ComponentTraits<typename ElementType<T>::Type>::count != 0;

template <typename T> using BaseTypeOf = typename ComponentTraits<typename ElementType<T>::Type>::BaseType;

/// The value of newly made data: C++'s value-initialisation, except that Imath's vectors and
/// colours, whose default constructors leave them unset, are zero.
template <typename T> T defaultValue()
{
    if constexpr (std::is_class_v<T> && ComponentTraits<T>::count != 0 &&
                  (std::is_same_v<T, Imath::Vec2<BaseTypeOf<T>>> ||
                   std::is_same_v<T, Imath::Vec3<BaseTypeOf<T>>> ||
                   std::is_same_v<T, Imath::Color3<BaseTypeOf<T>>> ||
                   std::is_same_v<T, Imath::Color4<BaseTypeOf<T>>>))
    {
        T result;
        for (std::size_t i = 0; i < ComponentTraits<T>::count; ++i)
        {
            result[i] = BaseTypeOf<T>(0);
        }
        return result;
    }
    else
    {
        return T();
    }
}

} // namespace Detail

/// Resizes a vector, filling new elements with the default value of data (zero for Imath's
/// vectors and colours, which `std::vector::resize` would leave unset).
template <typename T> void resizeZeroFilled(std::vector<T>& values, std::size_t size)
{
    values.resize(size, Detail::defaultValue<T>());
}

/// Data holding one value of `T`: a number, a text, an Imath value, one of the foundation's value
/// types, or a `std::vector` of one of them. The 70 instances are listed in TypedDataTypes.h; use
/// their names (`FloatVectorData`, `V3fData`, ...). The six 2- and 3-vector element types are
/// held by `GeometricTypedData` instead, which adds an interpretation.
///
/// The value lives in a reference-counted buffer that copies share (copy-on-write): `copy()` and
/// `copyFrom` copy no payload, and `writable()` detaches first when the buffer is shared.
/// Detaching only reads the shared buffer, so one thread may detach while others read it.
///
/// Saved as the container "<TypeName>" (version 0) holding "value": a scalar entry for numbers
/// and texts (an unsigned char 0 or 1 for `BoolData`), an array of the components for Imath
/// values and for vectors of numeric elements, a bool array for `BoolVectorData`, a string or
/// interned-string array for text vectors, an ISO text for `DateTimeData`. A transformation
/// matrix is an array of 29 components: scalePivot, scale, shear, scalePivotTranslation,
/// rotatePivot, rotationOrientation (r, x, y, z), rotate (x, y, z, then its order),
/// rotatePivotTranslation, translate. A spline is "basis" (the 16 matrix entries), "step"
/// (unsigned) and "value", the points as x followed by the components of y, point after point.
template <typename T> class ZEDRA_API TypedData : public Data
{
public:
    using ValueType = T;
    /// The numeric component type, for values that split into components; void otherwise.
    using BaseType = Detail::BaseTypeOf<T>;

    ZEDRA_DECLARE_OBJECT_DESCRIPTION(TypedData, Detail::TypedDataTraits<T>::typeId,
                                     Detail::TypedDataTraits<T>::typeName, Data)

    template <typename U = T, std::enable_if_t<!Detail::TypedDataTraits<U>::isGeometric, int> = 0>
    TypedData() : m_buffer(defaultBuffer())
    {
    }
    template <typename U = T, std::enable_if_t<!Detail::TypedDataTraits<U>::isGeometric, int> = 0>
    explicit TypedData(const T& value) : m_buffer(new Buffer(value))
    {
    }
    template <typename U = T, std::enable_if_t<!Detail::TypedDataTraits<U>::isGeometric, int> = 0>
    explicit TypedData(T&& value) : m_buffer(new Buffer(std::move(value)))
    {
    }

    TypedData(const TypedData&) = delete;
    TypedData& operator=(const TypedData&) = delete;
    ~TypedData() override;

    const T& readable() const { return m_buffer->value; }
    const RefCounted* valueHolder() const override;

    /// The value for writing, made unshared first.
    ///
    /// As with other implicitly shared containers, the reference is valid only until this object
    /// is next copied (by `copy()`, `copyFrom` or anything that copies it): the copy shares the
    /// buffer again, so writes through an older reference would show in the copy too. Call
    /// `writable()` again after a copy rather than keeping the reference. It never copies the
    /// value when the buffer is not shared.
    T& writable()
    {
        // A former sharer may have let go on another thread: the acquiring test orders its
        // last reads of the value before our writes.
        if (m_buffer->isShared())
        {
            m_buffer = new Buffer(m_buffer->value);
        }
        return m_buffer->value;
    }

    /// Raw access to the numeric components of the value, element after element: for IO, hashing
    /// and conversions. Only for values that split into components.
    template <typename U = T, std::enable_if_t<Detail::hasComponents<U>, int> = 0>
    const BaseType* baseReadable() const
    {
        return reinterpret_cast<const BaseType*>(elements(readable()));
    }
    /// Valid, like `writable()`, only until the object is next copied.
    template <typename U = T, std::enable_if_t<Detail::hasComponents<U>, int> = 0> BaseType* baseWritable()
    {
        return reinterpret_cast<BaseType*>(elements(writable()));
    }
    /// The number of components that `baseReadable()` gives.
    template <typename U = T, std::enable_if_t<Detail::hasComponents<U>, int> = 0>
    std::size_t baseSize() const
    {
        return elementCount(readable()) *
               Detail::ComponentTraits<typename Detail::ElementType<T>::Type>::count;
    }

protected:
    /// The shared holder of the value.
    struct Buffer : public RefCounted
    {
        explicit Buffer(const T& v) : value(v) {}
        explicit Buffer(T&& v) : value(std::move(v)) {}
        T value;
    };
    using BufferPtr = boost::intrusive_ptr<Buffer>;

    /// For `GeometricTypedData`, the only class that may hold the geometric element types.
    struct GeometricConstruction
    {
    };
    explicit TypedData(GeometricConstruction) : m_buffer(defaultBuffer()) {}
    TypedData(GeometricConstruction, const T& value) : m_buffer(new Buffer(value)) {}
    TypedData(GeometricConstruction, T&& value) : m_buffer(new Buffer(std::move(value))) {}

    /// The base steps of `save`: opens this class's container, writes "value" and returns the
    /// container, so that a derived class can add its members beside it.
    IndexedIO* saveValue(SaveContext* context) const;
    /// The base steps of `load`: reads "value" from this class's container without storing it,
    /// so that a derived class can check its own members before anything changes.
    BufferPtr loadValue(const LoadContextPtr& context, ConstIndexedIOPtr& container);
    void setBuffer(BufferPtr buffer) { m_buffer = std::move(buffer); }

private:
    static constexpr unsigned int m_ioVersion = 0;

    /// The holder of the default value, shared by the objects made without a value until each is
    /// first written. Most such objects are made only to be loaded or copied into, which replaces
    /// the holder: sharing it spares them an allocation. One per thread, so that making objects on
    /// many threads does not bounce one count between them.
    static BufferPtr defaultBuffer();

    // Templates, so that explicit instantiation leaves them out for values without components.
    template <typename V> static auto* elements(V& value)
    {
        if constexpr (Detail::isVectorValue<std::remove_const_t<V>>)
        {
            return value.data();
        }
        else
        {
            return &value;
        }
    }
    template <typename V> static std::size_t elementCount(const V& value)
    {
        if constexpr (Detail::isVectorValue<V>)
        {
            return value.size();
        }
        else
        {
            return 1;
        }
    }

    BufferPtr m_buffer;
};

#define ZEDRA_DECLARE_TYPED_DATA_TypedData(NAME, VALUE)                                                      \
    using NAME = TypedData<VALUE>;                                                                           \
    ZEDRA_DECLARE_PTR(NAME)                                                                                  \
    extern template class ZEDRA_API TypedData<VALUE>;
#define ZEDRA_DECLARE_TYPED_DATA_GeometricTypedData(NAME, VALUE)
#define ZEDRA_DECLARE_TYPED_DATA(NAME, VALUE, CLASS) ZEDRA_DECLARE_TYPED_DATA_##CLASS(NAME, VALUE)
ZEDRA_TYPED_DATA_TYPES(ZEDRA_DECLARE_TYPED_DATA)
#undef ZEDRA_DECLARE_TYPED_DATA
#undef ZEDRA_DECLARE_TYPED_DATA_GeometricTypedData
#undef ZEDRA_DECLARE_TYPED_DATA_TypedData

} // namespace Zedra

// Every data type is reachable from this header, the geometric ones included.
#include "Zedra/GeometricTypedData.h"
