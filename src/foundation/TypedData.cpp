/*
 * Implements data objects that hold one value in a shared buffer, from single numbers to vectors,
 * matrices, splines and dates. Function templates hash, write, read and measure a value, branching
 * on its kind at compile time, and the class methods add the buffer handling around them. Copies
 * share the buffer, saving names it to the store as the owner of the value, and loading may reuse
 * one already made from the same stored payload. `GeometricTypedData` adds an interpretation to
 * all of this. Templates are defined here, so the macros at the end must instantiate and register
 * each type.
 */
#include "Zedra/TypedData.h"

#include "Zedra/Exception.h"

#include "Detail/SharedPayloads.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/format.hpp>

#include <cmath>

namespace Zedra
{

namespace
{

using Detail::SharedPayloads;

// Selects the matrix branches below. The general case is false and the specialisation turns it
// true for a matrix of any base type.
template <typename T> struct IsTransformationMatrix : std::false_type
{
};
template <typename T> struct IsTransformationMatrix<TransformationMatrix<T>> : std::true_type
{
};

template <typename T> struct IsSpline : std::false_type
{
};
template <typename X, typename Y> struct IsSpline<Spline<X, Y>> : std::true_type
{
};

// Single values go through this too, and the code below relies on getting the value's own type
// back for them.
template <typename T> using Element = typename Detail::ElementType<T>::Type;

template <typename T>
constexpr bool isText = std::is_same_v<T, std::string> || std::is_same_v<T, InternedString>;

/// Whether a value always equals itself, so that a shared buffer can be taken as equal without
/// looking. Floating-point values may hold NaN, which never does.
template <typename T> constexpr bool equalsItself()
{
    using E = Element<T>;
    // For types with numeric components the base type decides: a vector of integer points
    // qualifies, a vector of float points does not. Types that reach neither answer, such as
    // splines, give false, which costs only a full comparison.
    if constexpr (Detail::ComponentTraits<E>::count != 0)
    {
        return std::is_integral_v<typename Detail::ComponentTraits<E>::BaseType>;
    }
    else
    {
        return std::is_same_v<E, bool> || isText<E>;
    }
}

const IndexedIO::EntryID g_valueEntry("value");
const IndexedIO::EntryID g_interpretationEntry("interpretation");
const IndexedIO::EntryID g_basisEntry("basis");
const IndexedIO::EntryID g_stepEntry("step");

// Marked as never returning, so callers can treat the code after a failed check as unreachable.
[[noreturn]] void throwLoadError(const char* typeName, const std::string& problem)
{
    throw IOException(boost::str(boost::format("%s::load : %s") % typeName % problem));
}

/// The entry `name`, checked to be an array of `type`.
IndexedIO::Entry arrayEntry(const IndexedIO* container, const IndexedIO::EntryID& name,
                            IndexedIO::DataType type, const char* typeName)
{
    // The kind of entry is tested first, so that array and type are asked only of a value entry.
    const IndexedIO::Entry entry = container->entryInfo(name);
    if (entry.entryType() != IndexedIO::ValueEntry || !entry.isArray() || entry.dataType() != type)
    {
        throwLoadError(
            typeName,
            boost::str(boost::format("Entry \"%s\" is not an array of the expected type.") % name.string()));
    }
    return entry;
}

/// Reads an array of exactly `count` components into `destination`.
template <typename B>
void readComponents(const IndexedIO* container, const IndexedIO::EntryID& name, B* destination,
                    std::size_t count, const char* typeName)
{
    try
    {
        container->readArray(name, destination, count);
    }
    catch (const IOException&)
    {
        // The entry is looked at only when the read fails, to tell an entry of the wrong kind
        // from a failure of the store.
        const IndexedIO::Entry entry = arrayEntry(container, name, IndexedIO::dataTypeOf<B>(), typeName);
        // A wrong kind or type has already thrown in `arrayEntry`. What remains is a wrong length,
        // reported here, or a failure of the store, which is passed on as it came.
        if (entry.arrayLength() != count)
        {
            throwLoadError(typeName, boost::str(boost::format("Entry \"%s\" holds %d components, not %d.") %
                                                name.string() % entry.arrayLength() % count));
        }
        throw;
    }
}

// Transformation matrices, as the 29 components listed in TypedData.h.

constexpr std::size_t transformationComponents = 29;

// The order here is the stored format and must match `transformationFromComponents`. Five vectors
// make 15, the orientation brings 19, the angles 22, the order 23 and the two translations 29.
template <typename T> void transformationToComponents(const TransformationMatrix<T>& m, T* c)
{
    // Captures the pointer by reference, so each call moves the same position that the two single
    // writes also advance.
    auto put = [&c](const Imath::Vec3<T>& v)
    {
        *c++ = v.x;
        *c++ = v.y;
        *c++ = v.z;
    };
    put(m.scalePivot);
    put(m.scale);
    put(m.shear);
    put(m.scalePivotTranslation);
    put(m.rotatePivot);
    *c++ = m.rotationOrientation.r;
    put(m.rotationOrientation.v);
    // This writes only the three angles, so the rotation order has to follow as a number of its
    // own.
    put(m.rotate);
    *c++ = T(m.rotate.order());
    put(m.rotatePivotTranslation);
    put(m.translate);
}

template <typename T> TransformationMatrix<T> transformationFromComponents(const T* c, const char* typeName)
{
    TransformationMatrix<T> m;
    // Reads through the same moving pointer as the single values, so no step can be left out or
    // swapped without shifting all that follow.
    auto get = [&c](Imath::Vec3<T>& v)
    {
        v.x = *c++;
        v.y = *c++;
        v.z = *c++;
    };
    get(m.scalePivot);
    get(m.scale);
    get(m.shear);
    get(m.scalePivotTranslation);
    get(m.rotatePivot);
    m.rotationOrientation.r = *c++;
    get(m.rotationOrientation.v);
    // The angles come before the order in the array, so they wait here until the order has been
    // checked.
    Imath::Vec3<T> angles;
    get(angles);
    const T order = *c++;
    // Written as a negated range test so that NaN fails too. The range comes first because
    // converting an out-of-range number to `int` is undefined; then 0.5 fails on its fraction, and
    // `legal` judges the whole numbers that are left.
    if (!(order >= 0 && order <= T(0xffff)) || std::floor(order) != order ||
        !Imath::Euler<T>::legal(typename Imath::Euler<T>::Order(int(order))))
    {
        throwLoadError(typeName, "The stored rotation order is not a valid Euler order.");
    }
    m.rotate.setOrder(typename Imath::Euler<T>::Order(int(order)));
    m.rotate.x = angles.x;
    m.rotate.y = angles.y;
    m.rotate.z = angles.z;
    get(m.rotatePivotTranslation);
    get(m.translate);
    return m;
}

// Splines: the basis matrix, the step, then each point's x and the components of its y.

template <typename S> using SplineBase = typename S::XType;

// A point takes one more than this for its x: 2 components when y is a single float, 4 when y is a
// three-component colour.
template <typename S>
constexpr std::size_t splineYComponents = Detail::ComponentTraits<typename S::YType>::count;

// Appends without clearing, so that `hashValue` can put the basis and step in front.
template <typename S> void appendSplinePoints(const S& spline, std::vector<SplineBase<S>>& components)
{
    using Y = typename S::YType;
    static_assert(std::is_same_v<typename Detail::ComponentTraits<Y>::BaseType, SplineBase<S>>,
                  "spline points are stored as one component type");
    // Room for x and y of every point on top of what is there: 4 points with a three-component y
    // add 16.
    components.reserve(components.size() + spline.points.size() * (1 + splineYComponents<S>));
    for (const auto& [x, y] : spline.points)
    {
        components.push_back(x);
        // Views y as a plain run of components, which needs a y type that is nothing but its
        // components laid side by side.
        const SplineBase<S>* yComponents = reinterpret_cast<const SplineBase<S>*>(&y);
        components.insert(components.end(), yComponents, yComponents + splineYComponents<S>);
    }
}

// Date and time, as ISO text ("20240131T101500.250000"), the special values by their names.

std::string dateTimeToText(const boost::posix_time::ptime& time)
{
    return boost::posix_time::to_iso_string(time);
}

boost::posix_time::ptime dateTimeFromText(const std::string& text, const char* typeName)
{
    using namespace boost::posix_time;
    // These are the names `to_iso_string` gives the special values. They must be matched before
    // parsing, because a special result from the parser counts as an error below.
    if (text == "not-a-date-time")
    {
        return ptime(boost::date_time::not_a_date_time);
    }
    if (text == "+infinity")
    {
        return ptime(boost::date_time::pos_infin);
    }
    if (text == "-infinity")
    {
        return ptime(boost::date_time::neg_infin);
    }
    ptime result;
    try
    {
        result = from_iso_string(text);
    }
    catch (const std::exception&)
    {
        // A parser exception becomes a special value, so one check reports both text that throws
        // and text that parses to no real time.
        result = ptime(boost::date_time::not_a_date_time);
    }
    if (result.is_special())
    {
        throwLoadError(typeName, boost::str(boost::format("\"%s\" is not a date and time.") % text));
    }
    return result;
}

// The value protocol, one function per operation, branching on the kind of value.

template <typename T> void hashValue(MurmurHash& h, const T& value)
{
    if constexpr (IsTransformationMatrix<T>::value)
    {
        // Hashes the same 29 components that are stored, so the hash does not depend on how the
        // matrix lies in memory.
        typename T::BaseType components[transformationComponents];
        transformationToComponents(value, components);
        h.append(components, transformationComponents);
    }
    else if constexpr (IsSpline<T>::value)
    {
        // The 16 basis numbers and the step come before the points, so splines with equal points
        // but another basis feed different data to the hash. Four points with a float y give 16 +
        // 1 + 8 = 25 numbers.
        std::vector<SplineBase<T>> components(value.basis.matrix.getValue(),
                                              value.basis.matrix.getValue() + 16);
        components.push_back(SplineBase<T>(value.basis.step));
        appendSplinePoints(value, components);
        h.append(components);
    }
    else if constexpr (std::is_same_v<T, boost::posix_time::ptime>)
    {
        h.append(dateTimeToText(value));
    }
    else
    {
        h.append(value);
    }
}

// `owner` holds `value`, copy-on-write: a store may recognise a vector it has written before by it.
template <typename T>
void writeValueEntries(IndexedIO* container, const T& value, const RefCounted* owner = nullptr)
{
    using E = Element<T>;
    const IndexedIO::EntryID& key = g_valueEntry;
    if constexpr (std::is_same_v<T, bool>)
    {
        // Stored as a byte of 0 or 1; the reader refuses other numbers.
        container->writeValue(key, static_cast<unsigned char>(value ? 1 : 0));
    }
    else if constexpr (Detail::isVectorValue<T> && (std::is_same_v<E, bool> || isText<E>))
    {
        // `std::vector<bool>` has no array of `bool` to point at and strings have no components,
        // so the container gets the vector itself.
        container->writeArray(key, value);
    }
    else if constexpr (Detail::hasComponents<T>)
    {
        using B = Detail::BaseTypeOf<T>;
        // Components of one element, so a vector of 5 three-component points is written as 15
        // numbers.
        constexpr std::size_t count = Detail::ComponentTraits<E>::count;
        if constexpr (Detail::isVectorValue<T>)
        {
            if (owner)
            {
                container->writeSharedArray(key, reinterpret_cast<const B*>(value.data()),
                                            value.size() * count, *owner);
            }
            else
            {
                container->writeArray(key, reinterpret_cast<const B*>(value.data()), value.size() * count);
            }
        }
        else if constexpr (count == 1)
        {
            // A single number is stored as a value, not as an array of one, and must be read back
            // the same way.
            container->writeValue(key, value);
        }
        else
        {
            container->writeArray(key, reinterpret_cast<const B*>(&value), count);
        }
    }
    else if constexpr (isText<T>)
    {
        container->writeValue(key, value);
    }
    else if constexpr (IsTransformationMatrix<T>::value)
    {
        typename T::BaseType components[transformationComponents];
        transformationToComponents(value, components);
        container->writeArray(key, components, transformationComponents);
    }
    else if constexpr (IsSpline<T>::value)
    {
        // A spline takes three entries: basis, step, and the points under the usual value key.
        // Point values are written flat, so the reader needs the type to know where each point
        // ends.
        container->writeArray(g_basisEntry, value.basis.matrix.getValue(), 16);
        container->writeValue(g_stepEntry, value.basis.step);
        std::vector<SplineBase<T>> components;
        appendSplinePoints(value, components);
        container->writeArray(key, components);
    }
    else
    {
        // The last branch is for dates alone. A value type that no branch handles stops the build
        // here instead of being stored wrongly.
        static_assert(std::is_same_v<T, boost::posix_time::ptime>);
        container->writeValue(key, dateTimeToText(value));
    }
}

/// `identity`, when given, is the value entry's, and stands in for a look-up of its kind, type and
/// length.
template <typename T>
void readValueEntries(const IndexedIO* container, T& value, const char* typeName,
                      const IndexedIO::PayloadIdentity* identity = nullptr)
{
    using E = Element<T>;
    const IndexedIO::EntryID& key = g_valueEntry;
    if constexpr (std::is_same_v<T, bool>)
    {
        unsigned char stored = 0;
        container->readValue(key, stored);
        if (stored > 1)
        {
            throwLoadError(typeName, "The stored value is neither 0 nor 1.");
        }
        value = stored == 1;
    }
    else if constexpr (Detail::isVectorValue<T> && (std::is_same_v<E, bool> || isText<E>))
    {
        container->readArray(key, value);
    }
    else if constexpr (Detail::hasComponents<T>)
    {
        using B = Detail::BaseTypeOf<T>;
        constexpr std::size_t count = Detail::ComponentTraits<E>::count;
        if constexpr (Detail::isVectorValue<T>)
        {
            std::uint64_t length = 0;
            // The identity's count is used only when its data type fits. Otherwise `arrayEntry`
            // does the look-up and reports an entry of another type.
            if (identity && identity->dataType == IndexedIO::dataTypeOf<B>())
            {
                // An identity is only given for an array entry.
                length = identity->count;
            }
            else
            {
                length = arrayEntry(container, key, IndexedIO::dataTypeOf<B>(), typeName).arrayLength();
            }
            // Only whole elements are accepted: with 3 components each, 6 numbers make two
            // elements and 7 are refused. Zero passes and gives an empty vector.
            if (length % count)
            {
                throwLoadError(typeName,
                               boost::str(boost::format("The stored value has %d components, which is not a "
                                                        "multiple of %d.") %
                                          length % count));
            }
            // Grown as the pieces come, so that each element is written once, while in cache.
            Detail::VectorArraySink<E, B> sink(value, std::size_t(length), count);
            container->readArray<B>(key, sink, std::size_t(length));
        }
        else if constexpr (count == 1)
        {
            container->readValue(key, value);
        }
        else
        {
            // A fixed-size value needs exactly `count` components, so a longer or shorter array is
            // an error.
            readComponents(container, key, reinterpret_cast<B*>(&value), count, typeName);
        }
    }
    else if constexpr (isText<T>)
    {
        container->readValue(key, value);
    }
    else if constexpr (IsTransformationMatrix<T>::value)
    {
        typename T::BaseType components[transformationComponents];
        readComponents(container, key, components, transformationComponents, typeName);
        value = transformationFromComponents(components, typeName);
    }
    else if constexpr (IsSpline<T>::value)
    {
        using B = SplineBase<T>;
        constexpr std::size_t pointComponents = 1 + splineYComponents<T>;
        // Basis and step go straight into `value` before the points are checked, so a failure
        // leaves it half read. Callers pass a fresh value and drop it when this throws.
        readComponents(container, g_basisEntry, value.basis.matrix.getValue(), 16, typeName);
        container->readValue(g_stepEntry, value.basis.step);
        const IndexedIO::Entry entry = arrayEntry(container, key, IndexedIO::dataTypeOf<B>(), typeName);
        // With a three-component y each point takes 4 numbers, so 8 make two points and 10 are
        // refused.
        if (entry.arrayLength() % pointComponents)
        {
            throwLoadError(typeName,
                           boost::str(boost::format("The stored points have %d components, which is not a "
                                                    "multiple of %d.") %
                                      entry.arrayLength() % pointComponents));
        }
        std::vector<B> components;
        container->readArray(key, components);
        value.points.clear();
        // The sum stays on the left because a subtraction from an empty array's size would wrap
        // round.
        for (std::size_t i = 0; i + pointComponents <= components.size(); i += pointComponents)
        {
            typename T::YType y;
            // The x sits at `i` and y follows it: for a three-component y, that is `i + 1` to `i +
            // 3`.
            std::copy(&components[i + 1], &components[i + 1] + splineYComponents<T>,
                      reinterpret_cast<B*>(&y));
            value.points.emplace(components[i], y);
        }
    }
    else
    {
        static_assert(std::is_same_v<T, boost::posix_time::ptime>);
        std::string text;
        container->readValue(key, text);
        value = dateTimeFromText(text, typeName);
    }
}

/// Bytes held by the value beyond its own size.
template <typename T> std::size_t dynamicBytes(const T& value)
{
    using E = Element<T>;
    if constexpr (std::is_same_v<T, std::vector<bool>>)
    {
        // Packed as bits and rounded up to whole bytes, so a capacity of 10 counts as 2.
        return (value.capacity() + 7) / 8;
    }
    else if constexpr (Detail::isVectorValue<T>)
    {
        // Capacity rather than size, because reserved room is held too. Characters of
        // `std::string` elements are added below; the text of interned strings is not counted.
        std::size_t bytes = value.capacity() * sizeof(E);
        if constexpr (std::is_same_v<E, std::string>)
        {
            for (const std::string& s : value)
            {
                bytes += s.size();
            }
        }
        return bytes;
    }
    else if constexpr (std::is_same_v<T, std::string>)
    {
        return value.size();
    }
    else if constexpr (IsSpline<T>::value)
    {
        return value.points.size() * sizeof(typename T::Point);
    }
    else
    {
        return 0;
    }
}

} // namespace

// TypedData

template <typename T> TypedData<T>::~TypedData() = default;

template <typename T> typename TypedData<T>::BufferPtr TypedData<T>::defaultBuffer()
{
    return sharedPerThread<Buffer>([] { return new Buffer(Detail::defaultValue<T>()); });
}

template <typename T> bool TypedData<T>::isEqualTo(const Object* other) const
{
    if (!Data::isEqualTo(other))
    {
        return false;
    }
    const TypedData* typedOther = static_cast<const TypedData*>(other);
    // Two data often share a buffer after a copy, and this skips comparing its contents. Float
    // values must take the long way, since a vector holding NaN is unequal even to itself.
    if constexpr (equalsItself<T>())
    {
        if (typedOther->m_buffer == m_buffer)
        {
            return true;
        }
    }
    return readable() == typedOther->readable();
}

// Returns a plain pointer that takes no reference, so it is good only while something else keeps
// the buffer. It is the same object that `saveValue` names as owner.
template <typename T> const RefCounted* TypedData<T>::valueHolder() const
{
    return m_buffer.get();
}

template <typename T> void TypedData<T>::hash(MurmurHash& h) const
{
    Data::hash(h);
    hashValue(h, readable());
}

template <typename T> void TypedData<T>::copyFrom(const Object* other, CopyContext* context)
{
    Data::copyFrom(other, context);
    // Copies the pointer, not the value, so the cost does not grow with the data. The buffer is
    // shared from here on and must be separated before either side writes to it.
    m_buffer = static_cast<const TypedData*>(other)->m_buffer;
}

template <typename T> void TypedData<T>::save(SaveContext* context) const
{
    saveValue(context);
}

// Returns the container so that a derived class can add its own entries beside the value.
template <typename T> IndexedIO* TypedData<T>::saveValue(SaveContext* context) const
{
    Data::save(context);
    IndexedIO* container = context->container(staticTypeName(), m_ioVersion);
    writeValueEntries(container, readable(), m_buffer.get());
    return container;
}

template <typename T> void TypedData<T>::load(LoadContextPtr context)
{
    ConstIndexedIOPtr container;
    // Assigned only after `loadValue` has returned, so a failed read leaves the old value in
    // place.
    m_buffer = loadValue(context, container);
}

template <typename T>
typename TypedData<T>::BufferPtr TypedData<T>::loadValue(const LoadContextPtr& context,
                                                         ConstIndexedIOPtr& container)
{
    // The new buffer is returned rather than stored, and the container is handed back through the
    // argument. A derived class can then read and check its own entries before it changes any
    // member of its own.
    Data::load(context);
    unsigned int ioVersion = 0;
    container = context->container(staticTypeName(), ioVersion);
    // Data of a later version than this class writes is refused; equal and earlier versions go on.
    if (ioVersion > m_ioVersion)
    {
        throwLoadError(staticTypeName(), boost::str(boost::format("Unsupported version %d.") % ioVersion));
    }
    // Numeric arrays only: they are the bulk of what stores hold, and the only values loaded
    // straight from one payload.
    if constexpr (Detail::isVectorValue<T> && Detail::hasComponents<T>)
    {
        // The type is part of the key because one payload can be read in several ways: six floats
        // may be six numbers or two three-component points, and those need different buffers.
        SharedPayloads::Key key{{}, staticTypeId()};
        if (container->payloadIdentity(g_valueEntry, key.payload))
        {
            T value = Detail::defaultValue<T>();
            // A stored numeric array is as large as its values, so one that would not be kept is
            // not looked for either.
            if (!SharedPayloads::keeps(key.payload.size))
            {
                // Too small or too large to be kept, so it is read into a buffer of its own and
                // neither look-up nor insertion is paid for.
                readValueEntries(container.get(), value, staticTypeName(), &key.payload);
                return new Buffer(std::move(value));
            }
            SharedPayloads& shared = SharedPayloads::instance();
            if (SharedPayloads::BufferPtr found = shared.find(key))
            {
                // The cast holds because the key includes this class's type id, so a buffer found
                // under it was inserted by the same class.
                return BufferPtr(static_cast<Buffer*>(found.get()));
            }
            readValueEntries(container.get(), value, staticTypeName(), &key.payload);
            // Measured before the value is moved into the buffer, as the moved-from vector no
            // longer tells its size.
            const std::size_t bytes = dynamicBytes(value);
            // The buffer that `insert` returns is used, not the one passed in, so that the data
            // holds whichever buffer the shared store settled on.
            const SharedPayloads::BufferPtr kept = shared.insert(key, new Buffer(std::move(value)), bytes);
            return BufferPtr(static_cast<Buffer*>(kept.get()));
        }
    }
    // The plain path, for values that are not numeric arrays and for arrays whose container gives
    // no payload identity.
    T value = Detail::defaultValue<T>();
    readValueEntries(container.get(), value, staticTypeName());
    return new Buffer(std::move(value));
}

template <typename T> void TypedData<T>::memoryUsage(MemoryAccumulator& accumulator) const
{
    Data::memoryUsage(accumulator);
    accumulator.accumulate(sizeof(TypedData));
    // By address, so that a buffer shared by several data counts once.
    accumulator.accumulate(m_buffer.get(), sizeof(Buffer) + dynamicBytes(readable()));
}

// GeometricTypedData

template <typename T> GeometricTypedData<T>::~GeometricTypedData() = default;

template <typename T> bool GeometricTypedData<T>::isEqualTo(const Object* other) const
{
    // Values that match but are interpreted differently, such as a point and a normal, are not
    // equal. The base test runs first and guards the cast.
    return TypedData<T>::isEqualTo(other) &&
           static_cast<const GeometricTypedData*>(other)->m_interpretation == m_interpretation;
}

template <typename T> void GeometricTypedData<T>::hash(MurmurHash& h) const
{
    TypedData<T>::hash(h);
    // Equality looks at the interpretation, so the hash includes it as well, as a plain unsigned
    // number.
    h.append(static_cast<unsigned int>(m_interpretation));
}

template <typename T> void GeometricTypedData<T>::copyFrom(const Object* other, Object::CopyContext* context)
{
    TypedData<T>::copyFrom(other, context);
    m_interpretation = static_cast<const GeometricTypedData*>(other)->m_interpretation;
}

template <typename T> void GeometricTypedData<T>::save(Object::SaveContext* context) const
{
    // Calls `saveValue` rather than the base `save` because the interpretation must go into the
    // same container as the value.
    IndexedIO* container = this->saveValue(context);
    container->writeValue(g_interpretationEntry, static_cast<unsigned int>(m_interpretation));
}

template <typename T> void GeometricTypedData<T>::load(Object::LoadContextPtr context)
{
    ConstIndexedIOPtr container;
    // Held aside until the interpretation has been read and checked, so that value and
    // interpretation change together or not at all.
    typename TypedData<T>::BufferPtr buffer = this->loadValue(context, container);
    unsigned int interpretation = 0;
    container->readValue(g_interpretationEntry, interpretation);
    // Relies on `UV` being the highest interpretation. One added after it would be refused here
    // until this bound is moved.
    if (interpretation > GeometricData::UV)
    {
        throwLoadError(this->staticTypeName(),
                       boost::str(boost::format("Unknown interpretation %d.") % interpretation));
    }
    this->setBuffer(std::move(buffer));
    m_interpretation = Interpretation(interpretation);
}

template <typename T> void GeometricTypedData<T>::memoryUsage(Object::MemoryAccumulator& accumulator) const
{
    TypedData<T>::memoryUsage(accumulator);
    // The base has already counted its own size, so only the difference is added: sizes of 40 and
    // 32 would add 8.
    accumulator.accumulate(sizeof(GeometricTypedData) - sizeof(TypedData<T>));
}

// The 70 instances, and their registration as run-time and object types.

#define ZEDRA_INSTANTIATE_TypedData(VALUE) template class TypedData<VALUE>;
// The base class needs its own line, because instantiating a derived class explicitly does not
// instantiate all the members of its base.
#define ZEDRA_INSTANTIATE_GeometricTypedData(VALUE)                                                          \
    template class TypedData<VALUE>;                                                                         \
    template class GeometricTypedData<VALUE>;
// Pastes the class name from the type list onto the macro name, so each entry of the list picks
// one of the two forms above.
#define ZEDRA_INSTANTIATE(NAME, VALUE, CLASS) ZEDRA_INSTANTIATE_##CLASS(VALUE)
ZEDRA_TYPED_DATA_TYPES(ZEDRA_INSTANTIATE)
#undef ZEDRA_INSTANTIATE
#undef ZEDRA_INSTANTIATE_GeometricTypedData
#undef ZEDRA_INSTANTIATE_TypedData

namespace
{
// Each entry defines a constant whose construction at start-up registers the type. The pasted name
// keeps the constants apart, so every NAME in the list must be unique.
#define ZEDRA_REGISTER(NAME, VALUE, CLASS) const Object::TypeDescription<NAME> g_##NAME##Description;
ZEDRA_TYPED_DATA_TYPES(ZEDRA_REGISTER)
#undef ZEDRA_REGISTER
} // namespace

} // namespace Zedra
