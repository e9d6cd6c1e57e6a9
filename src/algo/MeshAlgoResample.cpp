/*
 * Converts a primitive variable from one interpolation to another, by averaging, by copying or by
 * repeating a constant. The entry point at the end picks a route from the source and target
 * interpolations and hands the values to a functor through a typed dispatch. The averaging
 * functors check the topology and the data length, then add up elements in an accumulator chosen
 * per type and divide by the number of contributions. Indexed variables keep their indices where
 * values are merely copied and are expanded where values are combined. The variable is assigned
 * only once its result is complete.
 */
#include "ZedraScene/Detail/MeshAlgoResample.h"
#include "ZedraScene/MeshAlgo.h"

#include "Detail/MeshTopologyChecks.h"
#include "Detail/PrimitiveAlgoUtils.h"

#include "Zedra/Exception.h"

#include <Imath/ImathVec.h>

#include <boost/format.hpp>

#include <cstdint>
#include <type_traits>
#include <vector>

using namespace Zedra;
using namespace ZedraScene;

namespace
{

/// How the mean of elements of type `E` is formed: `Sum` is the accumulator, `widen` turns an
/// element into one, and `mean` divides a sum by a count and converts back. Floating elements
/// (scalars, vectors, colours, matrices) sum in their own type.
template <typename E, typename Enable = void> struct Averaging
{
    using Base = typename Zedra::Detail::ComponentTraits<E>::BaseType;
    using Sum = E;
    // The single-value constructor sets every component of a vector, colour or matrix.
    static Sum zero() { return Sum(Base(0)); }
    static Sum widen(const E& e) { return e; }
    // For these types a count of zero is allowed and gives NaN, which unusedVertexValue relies on.
    static E mean(const Sum& sum, int count) { return sum / Base(count); }
};

/// A type wide enough to sum 2^32 values of the integer `T` without wrapping.
template <typename T>
using WideInteger =
    std::conditional_t<std::is_signed_v<T>, std::conditional_t<(sizeof(T) < 8), std::int64_t, __int128>,
                       std::conditional_t<(sizeof(T) < 8), std::uint64_t, unsigned __int128>>;

template <typename E> struct Averaging<E, std::enable_if_t<std::is_integral_v<E>>>
{
    using Sum = WideInteger<E>;
    static Sum zero() { return Sum(0); }
    // Widening before adding is what keeps small types from wrapping: the unsigned chars 200 and
    // 100 sum to 300 and average to 150.
    static Sum widen(const E& e) { return Sum(e); }
    // Integer division drops the fraction towards zero: 1 and 2 average to 1, -1 and -2 to -1. The
    // count must not be zero.
    static E mean(const Sum& sum, int count) { return E(sum / Sum(count)); }
};

template <> struct Averaging<Imath::half>
{
    using Sum = float;
    static Sum zero() { return 0.0f; }
    // Summing in float avoids the limit of half, 65504: two values of 40000 add up to 80000 and
    // still average to 40000.
    static Sum widen(const Imath::half& e) { return float(e); }
    static Imath::half mean(const Sum& sum, int count) { return Imath::half(sum / float(count)); }
};

template <> struct Averaging<Imath::V2i>
{
    using Sum = Imath::Vec2<std::int64_t>;
    // Components are summed in 64 bits: two of 2000000000 make 4000000000, too large for an int,
    // while their mean fits again.
    static Sum zero() { return Sum(std::int64_t(0)); }
    static Sum widen(const Imath::V2i& e) { return Sum(e.x, e.y); }
    static Imath::V2i mean(const Sum& sum, int count)
    {
        // Each component is truncated towards zero on its own, as for plain integers.
        return Imath::V2i(int(sum.x / count), int(sum.y / count));
    }
};

template <> struct Averaging<Imath::V3i>
{
    using Sum = Imath::Vec3<std::int64_t>;
    static Sum zero() { return Sum(std::int64_t(0)); }
    static Sum widen(const Imath::V3i& e) { return Sum(e.x, e.y, e.z); }
    static Imath::V3i mean(const Sum& sum, int count)
    {
        return Imath::V3i(int(sum.x / count), int(sum.y / count), int(sum.z / count));
    }
};

template <typename E> E zeroElement()
{
    // The explicit zero matters for matrices, whose default constructor in Imath gives the
    // identity.
    return E(typename Zedra::Detail::ComponentTraits<E>::BaseType(0));
}

/// The value a vertex that no face uses gets: zero for integers, where 0 / 0 would trap, and the
/// NaN of 0 / 0 for floating types.
template <typename E> E unusedVertexValue()
{
    using A = Averaging<E>;
    // Tests the component type rather than E, so that integer vectors take this branch too.
    if constexpr (std::is_integral_v<typename Zedra::Detail::ComponentTraits<E>::BaseType>)
    {
        return zeroElement<E>();
    }
    else
    {
        return A::mean(A::zero(), 0);
    }
}

using ZedraScene::Detail::refuse;

/// The mesh's topology, checked to be consistent, and the bound its vertex ids need.
struct CheckedTopology
{
    // The null test comes first because the calls after it read the mesh.
    CheckedTopology(const MeshPrimitive* mesh, const char* functor)
    {
        if (!mesh)
        {
            refuse(functor, boost::format("Mesh is null."));
        }
        ZedraScene::Detail::checkFaceSizes(mesh, functor);
        sizes = &mesh->verticesPerFace()->readable();
        ids = &mesh->vertexIds()->readable();
        idBound = ZedraScene::Detail::vertexIdBound(mesh, functor);
    }

    // Both pointers borrow the mesh's own arrays, so the mesh must outlive this object and keep
    // its topology meanwhile.
    const std::vector<int>* sizes;
    const std::vector<int>* ids;
    // One more than the highest vertex id in use, and so the shortest array that the ids can
    // index.
    size_t idBound;
};

template <typename T> boost::intrusive_ptr<T> newResult(const T* data)
{
    return ZedraScene::Detail::newDataLike(data);
}

} // namespace

// Gives each face the plain mean of the values at its vertices: a quad whose vertices hold 1, 2,
// 3, 4 gets 2.5 in floats and 2 in ints.
template <typename T> Zedra::DataPtr ZedraScene::Detail::MeshVertexToUniform::operator()(const T* data)
{
    using E = typename T::ValueType::value_type;
    using A = Averaging<E>;
    static const char* const functor = "MeshVertexToUniform";
    const CheckedTopology topology(mesh, functor);
    const std::vector<E>& in = data->readable();
    // Longer data is accepted, since values past the highest id are simply not read.
    if (in.size() < topology.idBound)
    {
        refuse(functor, boost::format("Data has %1% values but the vertex ids need %2%.") % in.size() %
                            topology.idBound);
    }

    boost::intrusive_ptr<T> result = newResult(data);
    std::vector<E>& out = result->writable();
    out.reserve(topology.sizes->size());
    const int* ids = topology.ids->data();
    for (int n : *topology.sizes)
    {
        Canceller::check(canceller);
        if (n < 1)
        {
            // A face without corners still needs an entry, or the results of later faces would
            // shift. `ids` stays put, as such a face owns no ids.
            out.push_back(zeroElement<E>());
            continue;
        }
        // Seeding with the first corner is possible because n is at least 1 here.
        typename A::Sum sum = A::widen(in[ids[0]]);
        for (int i = 1; i < n; ++i)
        {
            sum += A::widen(in[ids[i]]);
        }
        out.push_back(A::mean(sum, n));
        ids += n;
    }
    return result;
}

// Works like the vertex version, except that the values already lie in face-vertex order, so a
// pointer steps through them without looking up ids.
template <typename T> Zedra::DataPtr ZedraScene::Detail::MeshFaceVaryingToUniform::operator()(const T* data)
{
    using E = typename T::ValueType::value_type;
    using A = Averaging<E>;
    static const char* const functor = "MeshFaceVaryingToUniform";
    const CheckedTopology topology(mesh, functor);
    const std::vector<E>& in = data->readable();
    // Tested against the number of face-vertices, because the faces together step over exactly
    // that many values.
    if (in.size() < topology.ids->size())
    {
        refuse(functor, boost::format("Data has %1% values but the faces have %2% face-vertices.") %
                            in.size() % topology.ids->size());
    }

    boost::intrusive_ptr<T> result = newResult(data);
    std::vector<E>& out = result->writable();
    out.reserve(topology.sizes->size());
    const E* values = in.data();
    for (int n : *topology.sizes)
    {
        Canceller::check(canceller);
        if (n < 1)
        {
            out.push_back(zeroElement<E>());
            continue;
        }
        typename A::Sum sum = A::widen(values[0]);
        for (int i = 1; i < n; ++i)
        {
            sum += A::widen(values[i]);
        }
        out.push_back(A::mean(sum, n));
        values += n;
    }
    return result;
}

namespace
{

/// The per-vertex means from the running sums and counts.
template <typename T, typename Sums, typename Poll>
boost::intrusive_ptr<T> vertexMeans(const T* data, const Sums& sums, const std::vector<int>& counts,
                                    Poll&& poll)
{
    using E = typename T::ValueType::value_type;
    using A = Averaging<E>;
    boost::intrusive_ptr<T> result = newResult(data);
    std::vector<E>& out = result->writable();
    out.reserve(sums.size());
    for (size_t v = 0; v < sums.size(); ++v)
    {
        poll();
        // The count is tested before dividing, so an integer mean never sees a zero divisor.
        out.push_back(counts[v] ? A::mean(sums[v], counts[v]) : unusedVertexValue<E>());
    }
    return result;
}

/// The vertex count, which every vertex id must lie below.
size_t checkedVertexCount(const MeshPrimitive* mesh, const CheckedTopology& topology, const char* functor)
{
    const size_t numVertices = mesh->variableSize(PrimitiveVariable::Vertex);
    // The sums and counts are sized by the vertex count and indexed by id, so this must pass
    // before any accumulation.
    if (topology.idBound > numVertices)
    {
        refuse(functor, boost::format("Vertex id %1% is outside the range of %2% vertices.") %
                            (topology.idBound - 1) % numVertices);
    }
    return numVertices;
}

} // namespace

// Scatters each face's value to its corners, then divides by the number of contributions. A vertex
// shared by faces holding 2 and 6 gets 4, whatever the size of the faces; a face that lists a
// vertex twice counts twice there.
template <typename T> Zedra::DataPtr ZedraScene::Detail::MeshUniformToVertex::operator()(const T* data)
{
    using E = typename T::ValueType::value_type;
    using A = Averaging<E>;
    static const char* const functor = "MeshUniformToVertex";
    const CheckedTopology topology(mesh, functor);
    const size_t numVertices = checkedVertexCount(mesh, topology, functor);
    const std::vector<E>& in = data->readable();
    if (in.size() < topology.sizes->size())
    {
        refuse(functor, boost::format("Data has %1% values but the mesh has %2% faces.") % in.size() %
                            topology.sizes->size());
    }

    std::vector<typename A::Sum> sums(numVertices, A::zero());
    std::vector<int> counts(numVertices, 0);
    const int* ids = topology.ids->data();
    for (size_t f = 0; f < topology.sizes->size(); ++f)
    {
        Canceller::check(canceller);
        const int n = (*topology.sizes)[f];
        for (int i = 0; i < n; ++i)
        {
            sums[ids[i]] += A::widen(in[f]);
            ++counts[ids[i]];
        }
        // Steps past this face's ids; a size below one moves nothing.
        ids += n > 0 ? n : 0;
    }
    // The faces have already been polled one by one, so the final pass is given a poll that does
    // nothing.
    return vertexMeans(data, sums, counts, [] {});
}

// Averages all the face-vertex values that fall on the same vertex.
template <typename T> Zedra::DataPtr ZedraScene::Detail::MeshFaceVaryingToVertex::operator()(const T* data)
{
    using E = typename T::ValueType::value_type;
    using A = Averaging<E>;
    static const char* const functor = "MeshFaceVaryingToVertex";
    const CheckedTopology topology(mesh, functor);
    const size_t numVertices = checkedVertexCount(mesh, topology, functor);
    const std::vector<E>& in = data->readable();
    // Only an excess is refused, as it would read past the ids. With fewer values, the remaining
    // face-vertices contribute nothing, and a vertex met only there is treated as unused.
    if (in.size() > topology.ids->size())
    {
        refuse(functor, boost::format("Data has %1% values but the faces have only %2% face-vertices.") %
                            in.size() % topology.ids->size());
    }

    int step = 0;
    // The counter is captured by reference and the same poll serves both loops, so counting
    // carries on from one to the other. It runs from 0 to 1000, which makes every 1001st call a
    // real check.
    const auto poll = [&step, this]
    {
        if (step == 1000)
        {
            Canceller::check(canceller);
            step = 0;
        }
        else
        {
            ++step;
        }
    };
    std::vector<typename A::Sum> sums(numVertices, A::zero());
    std::vector<int> counts(numVertices, 0);
    const std::vector<int>& ids = *topology.ids;
    for (size_t i = 0; i < in.size(); ++i)
    {
        poll();
        sums[ids[i]] += A::widen(in[i]);
        ++counts[ids[i]];
    }
    return vertexMeans(data, sums, counts, poll);
}

// The functors are instantiated here for the types the despatch hands them.
#define ZEDRA_RESAMPLE_TYPES(X)                                                                              \
    X(FloatVectorData)                                                                                       \
    X(DoubleVectorData)                                                                                      \
    X(HalfVectorData)                                                                                        \
    X(CharVectorData)                                                                                        \
    X(UCharVectorData)                                                                                       \
    X(ShortVectorData)                                                                                       \
    X(UShortVectorData)                                                                                      \
    X(IntVectorData)                                                                                         \
    X(UIntVectorData)                                                                                        \
    X(Int64VectorData)                                                                                       \
    X(UInt64VectorData)                                                                                      \
    X(V2fVectorData)                                                                                         \
    X(V2dVectorData)                                                                                         \
    X(V2iVectorData)                                                                                         \
    X(V3fVectorData)                                                                                         \
    X(V3dVectorData)                                                                                         \
    X(V3iVectorData)                                                                                         \
    X(Color3fVectorData)                                                                                     \
    X(Color4fVectorData)                                                                                     \
    X(M33fVectorData)                                                                                        \
    X(M33dVectorData)                                                                                        \
    X(M44fVectorData)                                                                                        \
    X(M44dVectorData)

// The operators are defined in this source file, so code elsewhere can link only to the types
// instantiated here. The assertion ties the list to the trait that convertWith filters by; a type
// newly admitted by that trait has to be added to the list as well.
#define ZEDRA_INSTANTIATE_RESAMPLE(TYPE)                                                                     \
    static_assert(ZedraScene::Detail::IsArithmeticVectorTypedData<TYPE>::value);                             \
    template Zedra::DataPtr ZedraScene::Detail::MeshVertexToUniform::operator()(const TYPE*);                \
    template Zedra::DataPtr ZedraScene::Detail::MeshFaceVaryingToUniform::operator()(const TYPE*);           \
    template Zedra::DataPtr ZedraScene::Detail::MeshUniformToVertex::operator()(const TYPE*);                \
    template Zedra::DataPtr ZedraScene::Detail::MeshFaceVaryingToVertex::operator()(const TYPE*);
ZEDRA_RESAMPLE_TYPES(ZEDRA_INSTANTIATE_RESAMPLE)
#undef ZEDRA_INSTANTIATE_RESAMPLE
#undef ZEDRA_RESAMPLE_TYPES

namespace
{

const char* const g_resample = "MeshAlgo::resamplePrimitiveVariable";

[[noreturn]] void refuseResample(const boost::format& message)
{
    refuse(g_resample, message);
}

/// Promotion toward FaceVarying of the 23 arithmetic types, refusing data that does not fit the
/// mesh under the temporary name the promotion has always reported.
struct MeshAnythingToFaceVarying
{
    using ReturnType = DataPtr;

    template <typename T> ReturnType operator()(const T* data)
    {
        // Tested inside the operator, hence only once the dispatch has settled on a type.
        if (!mesh->isPrimitiveVariableValid(*variable))
        {
            throw Exception("Primitive variable \"tmpPrimVar\" is not valid.");
        }
        ZedraScene::Detail::checkTopology(mesh, mesh->variableSize(PrimitiveVariable::Vertex), g_resample);
        // For an indexed variable, `data` holds the indices rather than the values; they are
        // promoted in the same way.
        return ZedraScene::Detail::promoteToFaceVarying(mesh, interpolation, data);
    }

    // The members are filled by position in a braced list, so their order must match the one used
    // in resamplePrimitiveVariable.
    const MeshPrimitive* mesh;
    const PrimitiveVariable* variable;
    // The interpolation the data comes from, not the one it is going to.
    PrimitiveVariable::Interpolation interpolation;
};

// Takes temporaries: inside, the functor has a name and is passed on as an lvalue, and the
// reference is stripped so that the dispatch gets the plain functor type.
template <typename Functor> DataPtr convertWith(Functor&& functor, const Data* source)
{
    return despatchTypedData<std::remove_reference_t<Functor>,
                             ZedraScene::Detail::IsArithmeticVectorTypedData,
                             Zedra::Detail::DespatchTypedDataExceptionError>(source, functor);
}

/// `n` copies of a single value of one of the six types a constant broadcasts from, keeping its
/// interpretation; null for any other data.
DataPtr broadcast(const Data* value, size_t n)
{
    // The type id is what makes each cast below valid. A count of zero yields an empty array, not
    // null, so null stands for an unsupported type alone.
    switch (value->typeId())
    {
    case FloatDataTypeId:
        return new FloatVectorData(std::vector<float>(n, static_cast<const FloatData*>(value)->readable()));
    case IntDataTypeId:
        return new IntVectorData(std::vector<int>(n, static_cast<const IntData*>(value)->readable()));
    case StringDataTypeId:
        return new StringVectorData(
            std::vector<std::string>(n, static_cast<const StringData*>(value)->readable()));
    case V2fDataTypeId:
    {
        const V2fData* v = static_cast<const V2fData*>(value);
        // The vector types take the interpretation along as a constructor argument, which would
        // otherwise be lost in the new object.
        return new V2fVectorData(std::vector<Imath::V2f>(n, v->readable()), v->getInterpretation());
    }
    case V3fDataTypeId:
    {
        const V3fData* v = static_cast<const V3fData*>(value);
        return new V3fVectorData(std::vector<Imath::V3f>(n, v->readable()), v->getInterpretation());
    }
    case Color3fDataTypeId:
        return new Color3fVectorData(
            std::vector<Imath::Color3f>(n, static_cast<const Color3fData*>(value)->readable()));
    default:
        return nullptr;
    }
}

} // namespace

// Replaces `variable` with its counterpart at the requested interpolation. Constant sources are
// finished early by broadcasting; the rest choose an input, convert it and then decide whether
// indices survive.
void MeshAlgo::resamplePrimitiveVariable(const MeshPrimitive* mesh, PrimitiveVariable& variable,
                                         PrimitiveVariable::Interpolation interpolation,
                                         const Canceller* canceller)
{
    using I = PrimitiveVariable;
    const I::Interpolation source = variable.interpolation;
    const I::Interpolation target = interpolation;
    // Comes before the null test, so asking for the interpolation a variable already has succeeds
    // even without a mesh.
    if (source == target)
    {
        return;
    }
    if (!mesh)
    {
        refuseResample(boost::format("Mesh is null."));
    }
    // The comparisons rely on FaceVarying being the last usable enumerator; larger values are
    // refused.
    if (source == I::Invalid || target == I::Invalid || source > I::FaceVarying || target > I::FaceVarying)
    {
        refuseResample(boost::format("Cannot resample from interpolation %1% to %2%.") % int(source) %
                       int(target));
    }
    // The route to FaceVarying reports a misfit under the temporary name, after the type test.
    const bool promoting = target == I::FaceVarying && source != I::Constant;
    if (!promoting && !mesh->isPrimitiveVariableValid(variable))
    {
        refuseResample(boost::format("The primitive variable is not valid on the mesh."));
    }

    // The result is built aside and stored in one step at the end, so that every failure leaves
    // the variable as it was.
    if (source == I::Constant)
    {
        // Broadcasting reads the data as one single value, so indices have no meaning on this
        // route.
        if (variable.indices)
        {
            refuseResample(boost::format("Cannot broadcast an indexed Constant variable."));
        }
        // One copy per element the mesh has at the target interpolation.
        DataPtr array = broadcast(variable.data.get(), mesh->variableSize(target));
        if (!array)
        {
            refuseResample(boost::format("Cannot broadcast Constant data of type \"%1%\".") %
                           variable.data->typeName());
        }
        variable = I(target, array);
        return;
    }

    // True where values are passed on without being combined, so it is enough to convert the
    // indices. Varying to Vertex is not included: it relabels the values but drops any indices by
    // expanding them first.
    const bool copying = (source == I::Vertex && target == I::Varying) || target == I::FaceVarying;
    ConstDataPtr input;
    if (!variable.indices)
    {
        input = variable.data;
    }
    else if (copying)
    {
        // Converting indices is valid only when copying. With data red, blue, the mean of indices
        // 0 and 1 would truncate to 0 and select red instead of a blend.
        input = variable.indices;
    }
    else
    {
        Canceller::check(canceller);
        input = variable.expandedData();
    }

    DataPtr result;
    if (target == I::Constant)
    {
        // A null result is taken to mean that there was nothing to average.
        result = dispatch(input.get(), ZedraScene::Detail::AverageValueFromVector());
        if (!result)
        {
            refuseResample(boost::format("Cannot average an empty variable to Constant."));
        }
    }
    else if (target == I::Uniform)
    {
        // Constant sources have returned and Uniform equals the target, so the sources left here
        // are FaceVarying, Vertex and Varying. The last two share a functor because both hold one
        // value per vertex.
        if (source == I::FaceVarying)
        {
            result = convertWith(ZedraScene::Detail::MeshFaceVaryingToUniform(mesh, canceller), input.get());
        }
        else
        {
            result = convertWith(ZedraScene::Detail::MeshVertexToUniform(mesh, canceller), input.get());
        }
    }
    else if (target == I::Vertex || target == I::Varying)
    {
        if (source == I::Uniform)
        {
            result = convertWith(ZedraScene::Detail::MeshUniformToVertex(mesh, canceller), input.get());
        }
        else if (source == I::FaceVarying)
        {
            result = convertWith(ZedraScene::Detail::MeshFaceVaryingToVertex(mesh, canceller), input.get());
        }
        else
        {
            // Vertex and Varying have one size on a mesh: the same object, relabelled.
            result = const_cast<Data*>(input.get());
        }
    }
    else
    {
        // Passes the source interpolation, which tells the promotion how the input is laid out.
        result = convertWith(MeshAnythingToFaceVarying{mesh, &variable, source}, input.get());
    }

    if (variable.indices && copying)
    {
        // The result holds the converted indices, which still point into the original data; that
        // data is kept as it is.
        variable = I(target, variable.data, runTimeCast<IntVectorData>(result));
    }
    else
    {
        // Here the result already holds one value per element, so the new variable has no indices.
        variable = I(target, result);
    }
}
