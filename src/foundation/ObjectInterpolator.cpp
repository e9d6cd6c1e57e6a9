#include "Zedra/ObjectInterpolator.h"

#include "Zedra/CompoundData.h"
#include "Zedra/CompoundObject.h"
#include "Zedra/QuatAlgo.h"
#include "Zedra/TypedData.h"

#include "Detail/NestedMembers.h"
#include "Detail/PublishedIndex.h"

#include <Imath/ImathMatrixAlgo.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

namespace Zedra
{

namespace
{

// --- Blending of single values ------------------------------------------------------------------

// Written so that x = 0 and x = 1 give the ends exactly.
template <typename T> T lerp(T a, T b, T x)
{
    return a * (T(1) - x) + b * x;
}

template <typename T> struct Blend;

template <> struct Blend<float>
{
    static float apply(float a, float b, double x) { return lerp(a, b, float(x)); }
};

template <> struct Blend<double>
{
    static double apply(double a, double b, double x) { return lerp(a, b, x); }
};

// Half has too little precision for the arithmetic itself.
template <> struct Blend<Imath::half>
{
    static Imath::half apply(Imath::half a, Imath::half b, double x)
    {
        return Imath::half(lerp(float(a), float(b), float(x)));
    }
};

// Vectors and colours, component by component.
template <typename T, std::size_t N> struct BlendComponents
{
    static T apply(const T& a, const T& b, double x)
    {
        T result;
        for (std::size_t i = 0; i < N; ++i)
        {
            result[i] = Blend<std::decay_t<decltype(a[0])>>::apply(a[i], b[i], x);
        }
        return result;
    }
};

template <typename T> struct Blend<Imath::Vec2<T>> : BlendComponents<Imath::Vec2<T>, 2>
{
};
template <typename T> struct Blend<Imath::Vec3<T>> : BlendComponents<Imath::Vec3<T>, 3>
{
};
template <typename T> struct Blend<Imath::Color3<T>> : BlendComponents<Imath::Color3<T>, 3>
{
};
template <typename T> struct Blend<Imath::Color4<T>> : BlendComponents<Imath::Color4<T>, 4>
{
};

// The stored corners, as they are: an empty box blends its numbers like any other.
template <typename V> struct Blend<Imath::Box<V>>
{
    static Imath::Box<V> apply(const Imath::Box<V>& a, const Imath::Box<V>& b, double x)
    {
        return Imath::Box<V>(Blend<V>::apply(a.min, b.min, x), Blend<V>::apply(a.max, b.max, x));
    }
};

template <typename M, int N> M blendElements(const M& a, const M& b, double x)
{
    M result;
    for (int i = 0; i < N; ++i)
    {
        for (int j = 0; j < N; ++j)
        {
            result[i][j] = Blend<std::decay_t<decltype(a[0][0])>>::apply(a[i][j], b[i][j], x);
        }
    }
    return result;
}

template <typename T> struct Blend<Imath::Matrix33<T>>
{
    static Imath::Matrix33<T> apply(const Imath::Matrix33<T>& a, const Imath::Matrix33<T>& b, double x)
    {
        return blendElements<Imath::Matrix33<T>, 3>(a, b, x);
    }
};

template <typename T> struct Blend<Imath::Quat<T>>
{
    static Imath::Quat<T> apply(const Imath::Quat<T>& a, const Imath::Quat<T>& b, double x)
    {
        return Zedra::slerp(a, b, T(x));
    }
};

using Detail::MatrixParts;

// False for matrices that have no such parts: singular ones and projective ones.
template <typename T> bool decompose(const Imath::Matrix44<T>& m, MatrixParts<T>& parts)
{
    if (m[0][3] != T(0) || m[1][3] != T(0) || m[2][3] != T(0) || m[3][3] != T(1))
    {
        return false;
    }
    Imath::Matrix44<T> rotation = m;
    if (!Imath::extractAndRemoveScalingAndShear(rotation, parts.scale, parts.shear, false))
    {
        return false;
    }
    parts.rotation = Imath::extractQuat(rotation).normalized();
    parts.translation = Imath::Vec3<T>(m[3][0], m[3][1], m[3][2]);
    return true;
}

template <typename T> Imath::Matrix44<T> compose(const MatrixParts<T>& parts)
{
    Imath::Matrix44<T> scale;
    scale.setScale(parts.scale);
    Imath::Matrix44<T> shear;
    shear.setShear(parts.shear);
    Imath::Matrix44<T> translation;
    translation.setTranslation(parts.translation);
    return scale * shear * parts.rotation.toMatrix44() * translation;
}

// `decompose`, remembering the last two matrices this thread decomposed. A decomposition costs
// far more than comparing sixteen numbers, and callers often blend one pair at many points (the
// bound propagation of scene caches takes ten steps between every two transform samples). The
// matrices are compared bit for bit, so a remembered result is exactly what decomposing again
// would give.
template <typename T> bool decomposeRemembered(const Imath::Matrix44<T>& m, MatrixParts<T>& parts)
{
    struct Remembered
    {
        Imath::Matrix44<T> matrix;
        MatrixParts<T> parts;
        bool decomposed = false;
        bool used = false;
    };
    thread_local Remembered remembered[2];
    thread_local unsigned next = 0;
    for (const Remembered& r : remembered)
    {
        if (r.used && std::memcmp(&r.matrix, &m, sizeof(m)) == 0)
        {
            parts = r.parts;
            return r.decomposed;
        }
    }
    Remembered& r = remembered[next];
    next ^= 1u;
    r.matrix = m;
    r.decomposed = decompose(m, r.parts);
    r.used = true;
    parts = r.parts;
    return r.decomposed;
}

// q and -q are the same rotation in a matrix; `b` takes the one nearer to `a`'s.
template <typename T> void takeNearerRotation(const MatrixParts<T>& a, MatrixParts<T>& b)
{
    if ((a.rotation ^ b.rotation) < T(0))
    {
        b.rotation = -b.rotation;
    }
}

template <typename T>
Imath::Matrix44<T> blendParts(const MatrixParts<T>& a, const MatrixParts<T>& b, double x)
{
    MatrixParts<T> result;
    result.scale = Blend<Imath::Vec3<T>>::apply(a.scale, b.scale, x);
    result.shear = Blend<Imath::Vec3<T>>::apply(a.shear, b.shear, x);
    result.rotation = Blend<Imath::Quat<T>>::apply(a.rotation, b.rotation, x);
    result.translation = Blend<Imath::Vec3<T>>::apply(a.translation, b.translation, x);
    return compose(result);
}

template <typename T> struct Blend<Imath::Matrix44<T>>
{
    static Imath::Matrix44<T> apply(const Imath::Matrix44<T>& a, const Imath::Matrix44<T>& b, double x)
    {
        MatrixParts<T> partsA, partsB;
        if (!decomposeRemembered(a, partsA) || !decomposeRemembered(b, partsB))
        {
            return blendElements<Imath::Matrix44<T>, 4>(a, b, x);
        }
        takeNearerRotation(partsA, partsB);
        return blendParts(partsA, partsB, x);
    }
};

template <typename T> struct Blend<TransformationMatrix<T>>
{
    static TransformationMatrix<T> apply(const TransformationMatrix<T>& a, const TransformationMatrix<T>& b,
                                         double x)
    {
        using V = Blend<Imath::Vec3<T>>;
        TransformationMatrix<T> result;
        result.scalePivot = V::apply(a.scalePivot, b.scalePivot, x);
        result.scale = V::apply(a.scale, b.scale, x);
        result.shear = V::apply(a.shear, b.shear, x);
        result.scalePivotTranslation = V::apply(a.scalePivotTranslation, b.scalePivotTranslation, x);
        result.rotatePivot = V::apply(a.rotatePivot, b.rotatePivot, x);
        result.rotationOrientation =
            Blend<Imath::Quat<T>>::apply(a.rotationOrientation, b.rotationOrientation, x);
        // Angles only blend in one rotation order: b's rotation is re-expressed in a's when they differ.
        const Imath::Euler<T> rotateB =
            b.rotate.order() == a.rotate.order() ? b.rotate : Imath::Euler<T>(b.rotate, a.rotate.order());
        result.rotate = Imath::Euler<T>(V::apply(a.rotate, rotateB, x), a.rotate.order());
        result.rotatePivotTranslation = V::apply(a.rotatePivotTranslation, b.rotatePivotTranslation, x);
        result.translate = V::apply(a.translate, b.translate, x);
        return result;
    }
};

// Values that blend as a lerp of each float or double component, laid out as their components
// and nothing else.
template <typename T> constexpr bool blendsComponentwise()
{
    using B = Detail::BaseTypeOf<T>;
    constexpr bool isComponentVector =
        std::is_same_v<T, B> || std::is_same_v<T, Imath::Vec2<B>> || std::is_same_v<T, Imath::Vec3<B>> ||
        std::is_same_v<T, Imath::Color3<B>> || std::is_same_v<T, Imath::Color4<B>>;
    return (std::is_same_v<B, float> || std::is_same_v<B, double>)&&isComponentVector &&
           sizeof(T) == sizeof(B) * Detail::ComponentTraits<T>::count;
}

template <typename T> struct Blend<std::vector<T>>
{
    // The caller has checked that the sizes agree.
    static std::vector<T> apply(const std::vector<T>& a, const std::vector<T>& b, double x)
    {
        // Made at its size and written by index; a push_back per element cannot be vectorised,
        // and blending positions is the bulk of reading between samples.
        std::vector<T> result(a.size());
        if constexpr (blendsComponentwise<T>())
        {
            // The same lerp of every component, over the components as one flat array.
            using B = Detail::BaseTypeOf<T>;
            constexpr std::size_t components = Detail::ComponentTraits<T>::count;
            const B* pa = reinterpret_cast<const B*>(a.data());
            const B* pb = reinterpret_cast<const B*>(b.data());
            B* out = reinterpret_cast<B*>(result.data());
            const B t = B(x);
            for (std::size_t i = 0, n = a.size() * components; i < n; ++i)
            {
                out[i] = lerp(pa[i], pb[i], t);
            }
        }
        else
        {
            for (std::size_t i = 0, n = a.size(); i < n; ++i)
            {
                result[i] = Blend<T>::apply(a[i], b[i], x);
            }
        }
        return result;
    }
};

// --- Interpolators of whole objects -------------------------------------------------------------

template <typename DataType> ObjectPtr interpolateTypedData(const Object* y0, const Object* y1, double x)
{
    using ValueType = typename DataType::ValueType;
    const DataType* data0 = runTimeCast<const DataType>(y0);
    const DataType* data1 = runTimeCast<const DataType>(y1);
    if (!data0 || !data1)
    {
        return nullptr;
    }
    const ValueType& value0 = data0->readable();
    const ValueType& value1 = data1->readable();
    if constexpr (Detail::isVectorValue<ValueType>)
    {
        if (value0.size() != value1.size())
        {
            return nullptr;
        }
    }
    boost::intrusive_ptr<DataType> result = new DataType(Blend<ValueType>::apply(value0, value1, x));
    if constexpr (Detail::TypedDataTraits<ValueType>::isGeometric)
    {
        result->setInterpretation(data0->getInterpretation());
    }
    return result;
}

const CompoundDataMap& membersOf(const CompoundData& compound)
{
    return compound.readable();
}
CompoundDataMap& membersOf(CompoundData& compound)
{
    return compound.writable();
}
const CompoundObject::ObjectMap& membersOf(const CompoundObject& compound)
{
    return compound.members();
}
CompoundObject::ObjectMap& membersOf(CompoundObject& compound)
{
    return compound.members();
}

// Every key of y0: blended where y1 has it too and the two blend, y0's value otherwise. y0's
// values are copied, not shared, since the caller may change the result but not y0; the copies
// cost no payload, and one copy context keeps members shared within y0 shared within the result.
template <typename Compound> ObjectPtr interpolateCompound(const Object* y0, const Object* y1, double x)
{
    // Members interpolate recursively, so nesting is bounded as in the containers' other walks.
    const Detail::NestingGuard guard("linearObjectInterpolation");
    const Compound* compound0 = runTimeCast<const Compound>(y0);
    const Compound* compound1 = runTimeCast<const Compound>(y1);
    if (!compound0 || !compound1)
    {
        return nullptr;
    }
    using Map = std::decay_t<decltype(membersOf(*compound0))>;
    using Member = typename Map::mapped_type::element_type;
    boost::intrusive_ptr<Compound> result = new Compound;
    Map& members = membersOf(*result);
    const Map& members1 = membersOf(*compound1);
    Object::CopyContext copies;
    for (const auto& [name, value0] : membersOf(*compound0))
    {
        boost::intrusive_ptr<Member> value;
        const auto it = members1.find(name);
        if (it != members1.end())
        {
            value = runTimeCast<Member>(linearObjectInterpolation(value0.get(), it->second.get(), x));
        }
        members.emplace(name, value ? std::move(value) : copies.copy<Member>(value0.get()));
    }
    return result;
}

// --- The registry -------------------------------------------------------------------------------

struct InterpolatorRecord
{
    TypeId typeId;
    ObjectInterpolator interpolator;
};

// Scene reads interpolate from every thread, so look-ups take no lock (see `PublishedIndex`);
// the mutex only orders registrations. A replaced record stays alive for readers still using it.
struct Registry
{
    std::mutex writeMutex;
    std::deque<InterpolatorRecord> records;
    Detail::PublishedIndex<TypeId, InterpolatorRecord, Detail::KeyMember<&InterpolatorRecord::typeId>> byType;

    void add(TypeId typeId, ObjectInterpolator interpolator)
    {
        std::lock_guard lock(writeMutex);
        records.push_back(InterpolatorRecord{typeId, std::move(interpolator)});
        byType.insert(&records.back());
    }
};

template <typename... DataTypes> void addTypedDataInterpolators(Registry& r)
{
    (r.add(DataTypes::staticTypeId(), &interpolateTypedData<DataTypes>), ...);
}

// Made on first use, so that other libraries' static initialisers can register in any order.
Registry& registry()
{
    static Registry* const instance = []
    {
        auto* r = new Registry;
        addTypedDataInterpolators<FloatData, DoubleData, HalfData, V2fData, V2dData, V3fData, V3dData,
                                  Color3fData, Color4fData, Box2fData, Box2dData, Box3fData, Box3dData,
                                  M33fData, M33dData, M44fData, M44dData, QuatfData, QuatdData,
                                  TransformationMatrixfData, TransformationMatrixdData>(*r);
        addTypedDataInterpolators<
            FloatVectorData, DoubleVectorData, HalfVectorData, V2fVectorData, V2dVectorData, V3fVectorData,
            V3dVectorData, Color3fVectorData, Color4fVectorData, Box3fVectorData, Box3dVectorData,
            M33fVectorData, M33dVectorData, M44fVectorData, M44dVectorData, QuatfVectorData, QuatdVectorData>(
            *r);
        r->add(CompoundData::staticTypeId(), &interpolateCompound<CompoundData>);
        r->add(CompoundObject::staticTypeId(), &interpolateCompound<CompoundObject>);
        return r;
    }();
    return *instance;
}

// The interpolator of the type or of its nearest registered ancestor; null when there is none.
const ObjectInterpolator* findInterpolator(TypeId typeId)
{
    const Registry& r = registry();
    // The bound only guards against a corrupt base chain; real chains are a few steps long.
    for (int depth = 0; typeId != InvalidTypeId && depth < 1000; ++depth)
    {
        if (const InterpolatorRecord* record = r.byType.find(typeId))
        {
            return &record->interpolator;
        }
        typeId = RunTimeTyped::registeredBaseTypeId(typeId);
    }
    return nullptr;
}

} // namespace

ObjectPtr linearObjectInterpolation(const Object* y0, const Object* y1, double x)
{
    if (!y0 || !y1 || y0->typeId() != y1->typeId())
    {
        return nullptr;
    }
    // Records are never freed, so the function can be called through the pointer; copying the
    // std::function would allocate on every interpolation.
    const ObjectInterpolator* interpolator = findInterpolator(y0->typeId());
    return interpolator && *interpolator ? (*interpolator)(y0, y1, x) : nullptr;
}

void registerInterpolator(TypeId typeId, ObjectInterpolator interpolator)
{
    registry().add(typeId, std::move(interpolator));
}

Detail::MatrixBlend::MatrixBlend(const Imath::M44d& y0, const Imath::M44d& y1) : m_y0(y0), m_y1(y1)
{
    // As `Blend<Imath::M44d>` takes them apart, once for every factor.
    m_decomposed = decompose(y0, m_parts[0]) && decompose(y1, m_parts[1]);
    if (m_decomposed)
    {
        takeNearerRotation(m_parts[0], m_parts[1]);
    }
}

Imath::M44d Detail::MatrixBlend::operator()(double x) const
{
    return m_decomposed ? blendParts(m_parts[0], m_parts[1], x)
                        : blendElements<Imath::M44d, 4>(m_y0, m_y1, x);
}

} // namespace Zedra
