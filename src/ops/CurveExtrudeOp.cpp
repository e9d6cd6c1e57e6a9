/*
 * Turns curves into tube-shaped patch meshes by sweeping a circle along them, and returns one
 * patch per curve in a group. doOperation walks the curves with two running offsets, one into the
 * Vertex values and one into the Varying values, and hands both to buildPatchMesh. That method
 * first resamples the carried variables, then samples the curve's points and tangents, turns them
 * into reference frames and places a ring of points in each frame. The order matters: widths are
 * read back from the resampled variables, and the final "P" replaces whatever the transfer stored
 * under that name. Vertex data has its first and last rows doubled, Varying data does not.
 */
#include "ZedraScene/CurveExtrudeOp.h"

#include "ZedraScene/Group.h"

#include "Detail/CurvesVariableSupport.h"

#include "Zedra/CompoundParameter.h"
#include "Zedra/DespatchTypedData.h"
#include "Zedra/Exception.h"
#include "Zedra/MessageHandler.h"
#include "Zedra/QuatAlgo.h"
#include "Zedra/TypeTraits.h"

#include <Imath/ImathBox.h>
#include <Imath/ImathColor.h>
#include <Imath/ImathEuler.h>
#include <Imath/ImathFrame.h>
#include <Imath/ImathMatrixAlgo.h>
#include <Imath/ImathQuat.h>
#include <Imath/half.h>

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>
#include <vector>

using namespace Zedra;
using namespace ZedraScene;

const RunTimeTyped::TypeDescription<CurveExtrudeOp> CurveExtrudeOp::g_typeDescription;

namespace
{

// The last sample lies just short of the curve's end. The positions and the carried variables use
// two different fractions for it; both are kept so that results stay as they always were.
constexpr float g_lastPositionFraction = 0.9999999f;
constexpr float g_lastVariableFraction = 0.9999f;

/// Where sample k of resV lies: a segment of the curve and the fraction t within it.
struct Sample
{
    unsigned segment;
    float t;
};

// Spreads resV samples evenly over the whole curve and splits each position into a segment and a
// fraction. With 2 segments and resV = 5, k = 1 gives x = 0.5, so segment 0 and t = 0.5; k = 2
// gives x = 1, so segment 1 and t = 0; k = 4 gives segment 1 with lastFraction. The caller needs
// at least one segment, because numSegments - 1 is unsigned.
Sample sampleAlong(unsigned numSegments, unsigned k, unsigned resV, float lastFraction)
{
    // The last sample is handled first, which also keeps resV = 1 away from the division by resV -
    // 1.
    if (k == resV - 1)
    {
        return {numSegments - 1, lastFraction};
    }
    const float x = float(numSegments) * (float(k) / float(resV - 1));
    const unsigned s = unsigned(x);
    if (s >= numSegments)
    {
        // Only reachable when k / (resV - 1) rounds up to 1: stay on the last segment.
        return {numSegments - 1, 1.0f};
    }
    return {s, x - float(s)};
}

// A quaternion and its negation stand for the same rotation, so blendQuat can pick whichever sign
// gives the shorter way.
template <typename T> Imath::Quat<T> negated(const Imath::Quat<T>& q)
{
    return Imath::Quat<T>(-q.r, -q.v);
}

/// Unit quaternions a and b blended along the shorter arc; a zero quaternion counts as the identity.
template <typename T> Imath::Quat<T> blendQuat(Imath::Quat<T> a, Imath::Quat<T> b, T t)
{
    a.normalize();
    b.normalize();
    // Equal rotations have no arc between them, so they are returned without calling slerp.
    if (a.r == b.r && a.v == b.v)
    {
        return a;
    }
    // A negative dot product means the direct path is the long way round. For a = (1, 0, 0, 0) and
    // b = (-0.8, 0.6, 0, 0) the product is -0.8, so b becomes (0.8, -0.6, 0, 0), the same rotation
    // on a's side.
    if (a.r * b.r + (a.v ^ b.v) < T(0))
    {
        b = negated(b);
    }
    return Zedra::slerp(a, b, t);
}

// The factors of an affine matrix, held apart so that blendMatrix can interpolate each in its own
// way: the vectors linearly, the rotation along an arc.
template <typename T> struct MatrixParts
{
    Imath::Vec3<T> scale;
    Imath::Vec3<T> shear;
    Imath::Quat<T> rotation;
    Imath::Vec3<T> translation;
};

// Splits m into its factors. The extraction strips scale and shear from the local copy, leaving a
// pure rotation that reaches the quaternion by way of Euler angles. A matrix with a zero scale
// cannot be split and raises an exception.
template <typename T> MatrixParts<T> decompose(const Imath::Matrix44<T>& m)
{
    MatrixParts<T> parts;
    Imath::Matrix44<T> rotation = m;
    // Asked not to throw: Imath 3 would throw std::domain_error, and this library's kind is wanted.
    if (!Imath::extractAndRemoveScalingAndShear(rotation, parts.scale, parts.shear, false))
    {
        throw Zedra::Exception("Cannot remove zero scaling from matrix.");
    }
    Imath::Vec3<T> angles;
    Imath::extractEulerXYZ(rotation, angles);
    parts.rotation = Imath::Euler<T>(angles, Imath::Euler<T>::XYZ).toQuat();
    // Imath matrices act on row vectors, so the translation sits in the fourth row. The fourth
    // column is not read, and blendMatrix writes 0, 0, 0, 1 there.
    parts.translation = Imath::Vec3<T>(m[3][0], m[3][1], m[3][2]);
    return parts;
}

template <typename T>
Imath::Matrix44<T> blendMatrix(const Imath::Matrix44<T>& a, const Imath::Matrix44<T>& b, T t)
{
    // At either end the input matrix is returned bit for bit and nothing is decomposed. A matrix
    // with zero scale therefore passes at t = 0 but throws for a fraction between 0 and 1.
    if (t <= T(0))
    {
        return a;
    }
    if (t >= T(1))
    {
        return b;
    }
    const MatrixParts<T> pa = decompose(a);
    const MatrixParts<T> pb = decompose(b);
    const Imath::Vec3<T> s = pa.scale + (pb.scale - pa.scale) * t;
    const Imath::Vec3<T> h = pa.shear + (pb.shear - pa.shear) * t;
    const Imath::Vec3<T> tr = pa.translation + (pb.translation - pa.translation) * t;
    const Imath::Quat<T> q = blendQuat(pa.rotation, pb.rotation, t);

    // The rows of the rotation matrix for a unit quaternion, in row-vector convention. A quarter
    // turn about z has r = z = sqrt(0.5), which makes r0 = (0, 1, 0): the x axis goes to y.
    const T r = q.r, x = q.v.x, y = q.v.y, z = q.v.z;
    const Imath::Vec3<T> r0(T(1) - T(2) * (y * y + z * z), T(2) * (x * y + r * z), T(2) * (x * z - r * y));
    const Imath::Vec3<T> r1(T(2) * (x * y - r * z), T(1) - T(2) * (z * z + x * x), T(2) * (y * z + r * x));
    const Imath::Vec3<T> r2(T(2) * (x * z + r * y), T(2) * (y * z - r * x), T(1) - T(2) * (x * x + y * y));
    // Puts shear and scale back in the order the extraction took them off: shear adds earlier
    // rotation rows, then the row's own scale multiplies the sum. With no rotation, s = (2, 3, 1)
    // and h = (0.5, 0, 0), row0 is (2, 0, 0) and row1 is (1.5, 3, 0). Scaling before shearing
    // would give a different matrix.
    const Imath::Vec3<T> row0 = r0 * s.x;
    const Imath::Vec3<T> row1 = (r1 + r0 * h.x) * s.y;
    const Imath::Vec3<T> row2 = (r2 + r0 * h.y + r1 * h.z) * s.z;
    return Imath::Matrix44<T>(row0.x, row0.y, row0.z, T(0), row1.x, row1.y, row1.z, T(0), row2.x, row2.y,
                              row2.z, T(0), tr.x, tr.y, tr.z, T(1));
}

/// a + (b - a) t in the element's own arithmetic (scalars in double).
template <typename T> T blend(const T& a, const T& b, float t)
{
    if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double> || std::is_same_v<T, Imath::half>)
    {
        const double da = double(a);
        return T(da + (double(b) - da) * double(t));
    }
    else if constexpr (std::is_same_v<T, Imath::V2d> || std::is_same_v<T, Imath::V3d>)
    {
        return a + (b - a) * double(t);
    }
    else if constexpr (std::is_same_v<T, Imath::Box3f> || std::is_same_v<T, Imath::Box3d>)
    {
        // The two corners are blended separately, each through the vector branch for the box's own
        // precision.
        return T(blend(a.min, b.min, t), blend(a.max, b.max, t));
    }
    else if constexpr (std::is_same_v<T, Imath::Quatf> || std::is_same_v<T, Imath::Quatd>)
    {
        using Base = decltype(a.r);
        // The result is a unit quaternion even if the inputs were not, since blendQuat normalises
        // both first.
        return blendQuat(a, b, Base(t));
    }
    else if constexpr (std::is_same_v<T, Imath::M44f> || std::is_same_v<T, Imath::M44d>)
    {
        using Base = std::decay_t<decltype(a[0][0])>;
        return blendMatrix(a, b, Base(t));
    }
    else
    {
        // V2f, V3f, Color3f and Color4f, per component in single precision.
        return a + (b - a) * t;
    }
}

/// New vector data of the source's type and interpretation, reserved for `size` values.
template <typename D> boost::intrusive_ptr<D> newDataLike(const D* source, size_t size)
{
    boost::intrusive_ptr<D> result = new D;
    if constexpr (TypeTraits::IsGeometricTypedData<D>::value)
    {
        result->setInterpretation(source->getInterpretation());
    }
    // Only capacity is set aside; the vector stays empty, so callers must append rather than
    // assign by index.
    result->writable().reserve(size);
    return result;
}

/// The rows of one variable along a curve: sample k blends values `offset + s` and `offset + s + 1`
/// and fills resU values, twice over at both ends when `repeatEnds` is set (the layout of "P").
template <typename D>
DataPtr resampleAlongCurve(const D* data, const CurvesPrimitive* curves, unsigned curveIndex, unsigned offset,
                           const Imath::V2i& resolution, bool repeatEnds)
{
    const unsigned resU = unsigned(resolution.x);
    const unsigned resV = unsigned(resolution.y);
    const unsigned numSegments = curves->numSegments(curveIndex);
    const auto& values = data->readable();
    // The last sample lies on segment numSegments - 1 and also reads the value after it, so
    // numSegments + 1 values are needed from offset on. The sum is formed in size_t rather than in
    // unsigned.
    if (size_t(offset) + numSegments + 1 > values.size())
    {
        throw InvalidArgumentException(
            "CurveExtrudeOp: A primitive variable holds too few values for the curves.");
    }
    boost::intrusive_ptr<D> result = newDataLike(data, size_t(resU) * (size_t(resV) + (repeatEnds ? 2 : 0)));
    auto& out = result->writable();
    for (unsigned k = 0; k < resV; ++k)
    {
        const Sample sample = sampleAlong(numSegments, k, resV, g_lastVariableFraction);
        const auto value =
            blend(values[offset + sample.segment], values[offset + sample.segment + 1], sample.t);
        // With resV = 1 the single sample counts as an end once, so it is doubled, not tripled.
        const bool end = k == 0 || k == resV - 1;
        // The value is constant around the ring, so it is written once per point in U. For a
        // resolution of 6 x 30 this makes 6 x 32 = 192 values with repeated ends and 6 x 30 = 180
        // without.
        out.insert(out.end(), size_t(resU) * (repeatEnds && end ? 2 : 1), value);
    }
    return result;
}

/// Indexed variables are expanded, since the transfer reads the data by position.
ConstCurvesPrimitivePtr withExpandedIndices(const CurvesPrimitive* curves)
{
    return ZedraScene::Detail::expandIndexedVariables(
        curves, [](const std::string&, const PrimitiveVariable& variable)
        { return ZedraScene::Detail::isSampledInterpolation(variable.interpolation); });
}

/// Every carried variable must hold as many values as its interpolation needs, so that nothing is
/// read past the data.
void checkVariableSizes(const CurvesPrimitive* curves)
{
    for (const auto& [name, variable] : curves->variables)
    {
        if (ZedraScene::Detail::isSampledInterpolation(variable.interpolation) && variable.data)
        {
            ZedraScene::Detail::checkVariableSize(curves, name, variable, "CurveExtrudeOp");
        }
    }
}

} // namespace

// Picks the curve's own value out of a Uniform variable. As a patch covers exactly one curve, the
// caller stores the single value as a Constant.
struct CurveExtrudeOp::UniformFn
{
    using ReturnType = DataPtr;

    template <typename D> ReturnType operator()(const D* data) const
    {
        using Element = typename D::ValueType::value_type;
        const auto& values = data->readable();
        if (curveIndex >= values.size())
        {
            throw InvalidArgumentException(
                "CurveExtrudeOp: A primitive variable holds too few values for the curves.");
        }
        // Geometric data keeps its interpretation on the way to a single value; other data has
        // none to keep.
        if constexpr (TypeTraits::IsGeometricTypedData<D>::value)
        {
            return new GeometricTypedData<Element>(values[curveIndex], data->getInterpretation());
        }
        else
        {
            return new TypedData<Element>(values[curveIndex]);
        }
    }

    const CurvesPrimitive* curves;
    unsigned curveIndex;
};

// Resamples a Vertex variable with repeated ends, giving (resV + 2) x resU values that line up one
// to one with the patch's "P".
struct CurveExtrudeOp::VertexFn
{
    using ReturnType = DataPtr;

    template <typename D> ReturnType operator()(const D* data) const
    {
        return resampleAlongCurve(data, curves, curveIndex, vertexOffset, resolution, true);
    }

    const CurvesPrimitive* curves;
    unsigned curveIndex;
    unsigned vertexOffset;
    // Held by reference, so the functor must not outlive the caller's resolution.
    const Imath::V2i& resolution;
};

// Resamples Varying and FaceVarying variables without repeated ends. A Catmull-Rom patch with resV
// + 2 rows has resV - 1 segments along V, and so resV rows of segment corners, one for each
// sample.
struct CurveExtrudeOp::VaryingFn
{
    using ReturnType = DataPtr;

    template <typename D> ReturnType operator()(const D* data) const
    {
        return resampleAlongCurve(data, curves.get(), curveIndex, varyingOffset, resolution, false);
    }

    ConstCurvesPrimitivePtr curves;
    unsigned curveIndex;
    unsigned varyingOffset;
    const Imath::V2i& resolution;
};

CurveExtrudeOp::CurveExtrudeOp()
    : Op("The CurveExtrudeOp creates a group of PatchMesh geometries by lofting a circle along each given "
         "CurvesPrimitive.",
         new GroupParameter("result", "Resulting group of patch meshes.", new Group()))
{
    m_curvesParameter = new CurvesPrimitiveParameter("curves", "The curves to convert into patch meshes.",
                                                     new CurvesPrimitive());
    // The default of 6 x 30 gives each patch 6 x (30 + 2) = 192 points.
    m_resolutionParameter = new V2iParameter("resolution",
                                             "The resolution in U and V for each generated PatchMesh. U goes "
                                             "around the curve, V goes along the curve.",
                                             Imath::V2i(6, 30));
    parameters()->addParameter(m_curvesParameter);
    parameters()->addParameter(m_resolutionParameter);
}

CurveExtrudeOp::~CurveExtrudeOp() = default;

CurvesPrimitiveParameter* CurveExtrudeOp::curvesParameter()
{
    return m_curvesParameter.get();
}

const CurvesPrimitiveParameter* CurveExtrudeOp::curvesParameter() const
{
    return m_curvesParameter.get();
}

// Works from the parameter's value, not from the operands passed in. An input without curves
// yields an empty group.
ObjectPtr CurveExtrudeOp::doOperation(const CompoundObject*)
{
    const CurvesPrimitive* input = runTimeCast<const CurvesPrimitive>(m_curvesParameter->getValue());
    if (!input)
    {
        throw InvalidArgumentException("CurveExtrudeOp: The \"curves\" parameter holds no CurvesPrimitive.");
    }
    // Expanded once here rather than once per curve.
    const ConstCurvesPrimitivePtr curves = withExpandedIndices(input);

    GroupPtr group = new Group();
    const size_t numCurves = curves->numCurves();
    // Start of the current curve's values in the Vertex and Varying arrays. Two Catmull-Rom curves
    // of 4 and 5 vertices have 1 and 2 segments, so they hold 2 and 3 Varying values, and the
    // second curve starts at vertex 4 but at Varying value 2.
    unsigned vertexOffset = 0;
    unsigned varyingOffset = 0;
    for (unsigned i = 0; i < numCurves; ++i)
    {
        const size_t vertexSize = curves->variableSize(PrimitiveVariable::Vertex, i);
        group->addChild(buildPatchMesh(curves.get(), i, vertexOffset, varyingOffset));
        const size_t varyingSize = curves->variableSize(PrimitiveVariable::Varying, i);
        // Advanced after the patch is built, so that buildPatchMesh sees where this curve starts
        // and not where it ends.
        vertexOffset += unsigned(vertexSize);
        varyingOffset += unsigned(varyingSize);
    }
    return group;
}

PatchMeshPrimitivePtr CurveExtrudeOp::buildPatchMesh(const CurvesPrimitive* input, unsigned curveIndex,
                                                     unsigned vertexOffset, unsigned varyingOffset) const
{
    // The patch is open along V and has doubled end rows, which does not describe a closed curve.
    if (input->periodic())
    {
        throw InvalidArgumentException("CurveExtrudeOp: Cannot convert periodic curves");
    }
    // doOperation passes curves that are already expanded; this covers an input that still carries
    // indices.
    const ConstCurvesPrimitivePtr curves = withExpandedIndices(input);

    const auto pIt = curves->variables.find("P");
    if (pIt == curves->variables.end())
    {
        throw InvalidArgumentException("CurveExtrudeOp: Input curve has no 'P' primvar");
    }
    const V3fVectorData* pData = runTimeCast<const V3fVectorData>(pIt->second.data.get());
    if (!pData)
    {
        throw InvalidArgumentException(
            "CurveExtrudeOp: Input curve has no 'P' primvar of type V3fVectorData");
    }

    // The width comes from "width" if that is a usable float variable, otherwise from
    // "constantwidth", otherwise it is 1. A malformed variable causes a warning and falls back to
    // the next choice instead of stopping the operation.
    float constantWidth = 1.0f;
    const auto constantWidthIt = curves->variables.find("constantwidth");
    if (constantWidthIt != curves->variables.end())
    {
        const FloatData* data = runTimeCast<const FloatData>(constantWidthIt->second.data.get());
        if (constantWidthIt->second.interpolation == PrimitiveVariable::Constant && data)
        {
            constantWidth = data->readable();
        }
        else
        {
            msg(MessageHandler::Warning, "CurveExtrudeOp", "Ignoring malformed primvar 'constantwidth'");
        }
    }
    // Two flags rather than one, because the resampled values are laid out differently for the two
    // interpolations and are indexed differently below.
    bool varyingWidth = false;
    bool vertexWidth = false;
    const auto widthIt = curves->variables.find("width");
    if (widthIt != curves->variables.end())
    {
        const bool floats = runTimeCast<const FloatVectorData>(widthIt->second.data.get()) != nullptr;
        varyingWidth = floats && widthIt->second.interpolation == PrimitiveVariable::Varying;
        vertexWidth = floats && widthIt->second.interpolation == PrimitiveVariable::Vertex;
        if (!varyingWidth && !vertexWidth)
        {
            msg(MessageHandler::Warning, "CurveExtrudeOp", "Ignoring malformed primvar 'width'");
        }
    }

    const Imath::V2i resolution = m_resolutionParameter->getTypedValue();
    // Must precede the conversions to unsigned, where -1 would turn into 4294967295.
    if (resolution.x < 0 || resolution.y < 0)
    {
        throw InvalidArgumentException("CurveExtrudeOp: Resolution components must not be negative.");
    }
    const unsigned resU = unsigned(resolution.x);
    const unsigned resV = unsigned(resolution.y);

    // A Catmull-Rom segment runs between its two middle points. Doubling the end rows (P0, P0, P1,
    // P2) makes the surface start at the first ring and finish at the last one. U is periodic, so
    // the ring closes without repeating its first point.
    PatchMeshPrimitivePtr patch = new PatchMeshPrimitive(resU, resV + 2, CubicBasisf::catmullRom(),
                                                         CubicBasisf::catmullRom(), true, false);

    // Sizes are checked before the functors below index into the data.
    checkVariableSizes(curves.get());
    for (const auto& [name, variable] : curves->variables)
    {
        DataPtr data;
        switch (variable.interpolation)
        {
        case PrimitiveVariable::Constant:
            // Constant values do not depend on the curve or the sampling, so they are copied
            // whole, together with their indices.
            patch->variables[name] = PrimitiveVariable(PrimitiveVariable::Constant,
                                                       variable.data ? variable.data->copy() : nullptr,
                                                       variable.indices ? variable.indices->copy() : nullptr);
            continue;
        case PrimitiveVariable::Uniform:
        {
            UniformFn fn{curves.get(), curveIndex};
            data = despatchTypedData<UniformFn, TypeTraits::IsVectorTypedData>(variable.data.get(), fn);
            // Stored here under a changed interpolation, so the case skips the shared assignment
            // after the switch.
            patch->variables[name] = PrimitiveVariable(PrimitiveVariable::Constant, data);
            continue;
        }
        case PrimitiveVariable::Vertex:
        {
            VertexFn fn{curves.get(), curveIndex, vertexOffset, resolution};
            data = despatchTypedData<VertexFn, TypeTraits::IsStrictlyInterpolableVectorTypedData>(
                variable.data.get(), fn);
            break;
        }
        case PrimitiveVariable::Varying:
        case PrimitiveVariable::FaceVarying:
        {
            // FaceVarying takes the same path as Varying and keeps its own interpolation in the
            // assignment after the switch.
            VaryingFn fn{curves, curveIndex, varyingOffset, resolution};
            data = despatchTypedData<VaryingFn, TypeTraits::IsStrictlyInterpolableVectorTypedData>(
                variable.data.get(), fn);
            break;
        }
        default:
            continue;
        }
        patch->variables[name] = PrimitiveVariable(variable.interpolation, data);
    }

    // The widths are read from what the transfer made: resU values per sample.
    const FloatVectorData* widths = nullptr;
    if (varyingWidth || vertexWidth)
    {
        // Has to follow the transfer loop, which is what fills patch->variables. The functors
        // return the type they were given, so the data is still a float vector.
        widths = runTimeCast<const FloatVectorData>(patch->variables["width"].data.get());
    }

    // Sample the curve: positions and unit tangents.
    const std::vector<Imath::V3f>& p = pData->readable();
    const unsigned numVertices = unsigned(curves->variableSize(PrimitiveVariable::Vertex, curveIndex));
    const unsigned numSegments = curves->numSegments(curveIndex);
    if (size_t(vertexOffset) + numVertices > p.size())
    {
        throw InvalidArgumentException("CurveExtrudeOp: Input curve's 'P' primvar holds too few values.");
    }
    const CubicBasisf& basis = curves->basis();
    std::vector<Imath::V3f> points(resV);
    std::vector<Imath::V3f> tangents(resV);
    for (unsigned k = 0; k < resV; ++k)
    {
        const Sample sample = sampleAlong(numSegments, k, resV, g_lastPositionFraction);
        const float t = sample.t;
        const float t2 = t * t;
        const float t3 = t2 * t;
        Imath::V3f position(0.0f);
        Imath::V3f tangent(0.0f);
        for (int j = 0; j < 4; ++j)
        {
            // Segments start basis.step vertices apart, and the index is clamped to the curve's
            // last vertex so that it cannot run into the next curve. With step 1 and 2 vertices, j
            // = 2 and j = 3 both fall back to vertex 1.
            const unsigned vertex = std::min(sample.segment * basis.step + unsigned(j), numVertices - 1);
            const Imath::V3f& control = p[vertexOffset + vertex];
            // Each matrix row belongs to a power of t, from the cube down to the constant, and
            // each column to a control point. The weight w is that cubic polynomial and d is its
            // derivative with respect to t.
            const float w = basis.matrix[0][j] * t3 + basis.matrix[1][j] * t2 + basis.matrix[2][j] * t +
                            basis.matrix[3][j];
            const float d =
                3.0f * t2 * basis.matrix[0][j] + 2.0f * t * basis.matrix[1][j] + basis.matrix[2][j];
            // The first term is stored, not added to zero, since adding to positive zero would
            // lose the sign of a negative zero.
            position = j == 0 ? control * w : position + control * w;
            tangent = j == 0 ? control * d : tangent + control * d;
        }
        points[k] = position;
        // Imath leaves a zero vector at zero when normalising, so coinciding control points do not
        // produce NaN here.
        tangents[k] = tangent.normalized();
    }

    std::vector<Imath::M44f> frames;
    buildReferenceFrames(points, tangents, frames);

    V3fVectorDataPtr ringPoints = new V3fVectorData;
    std::vector<Imath::V3f>& ring = ringPoints->writable();
    ring.reserve(size_t(resU) * (size_t(resV) + 2));
    for (unsigned k = 0; k < resV; ++k)
    {
        // Both layouts hold resU equal values per sample, so reading the first is enough. Vertex
        // data has its first row doubled, which moves sample k to row k + 1: with resU = 6 and k =
        // 2 the Varying index is 12 and the Vertex index 18.
        float width = constantWidth;
        if (widths && varyingWidth)
        {
            width = widths->readable()[size_t(k) * resU];
        }
        else if (widths && vertexWidth)
        {
            width = widths->readable()[(size_t(k) + 1) * resU];
        }
        const float radius = 0.5f * width;
        // Writes the end rings twice, matching the resV + 2 rows given to the patch and the layout
        // made by VertexFn.
        const int copies = k == 0 || k == resV - 1 ? 2 : 1;
        for (int copy = 0; copy < copies; ++copy)
        {
            for (unsigned u = 0; u < resU; ++u)
            {
                // Starts at minus pi and turns in the negative direction, stopping one step short
                // of a full circle because U is periodic. With resU = 4, u = 0 lands on local -y
                // and u = 1 on +z. The arithmetic stays in double and is rounded to float once.
                const float angle =
                    float((double(float(u)) * -6.283185307179586) / double(float(resU)) - 3.141592653589793);
                // Imath's frames put the curve's direction on the local x axis, so a ring with x =
                // 0 stands across the curve.
                const Imath::V3f local(0.0f, radius * std::cos(angle), radius * std::sin(angle));
                Imath::V3f world;
                frames[k].multVecMatrix(local, world);
                ring.push_back(world);
            }
        }
    }
    // Comes last on purpose of order: the transfer loop has also handled the curve's own "P", and
    // this replaces that entry with the rings.
    patch->variables["P"] = PrimitiveVariable(PrimitiveVariable::Vertex, ringPoints);
    return patch;
}

// Builds one matrix per sample that carries the local origin to the point and local x to the
// curve's direction. Each inner frame is the previous one turned by the angle between neighbouring
// tangents, which keeps the tube from twisting. The tangents are not const because Imath's
// nextFrame takes them by mutable reference.
void CurveExtrudeOp::buildReferenceFrames(const std::vector<Imath::V3f>& points,
                                          std::vector<Imath::V3f>& tangents,
                                          std::vector<Imath::M44f>& frames) const
{
    const size_t m = points.size();
    // This is also where a V resolution below 2 ends up being refused, since buildPatchMesh passes
    // one point per sample.
    if (m < 2 || tangents.size() != m)
    {
        throw InvalidArgumentException("CurveExtrudeOp::buildReferenceFrames : At least two points and one "
                                       "tangent per point are needed.");
    }
    // Imath's first frame normalises p[1] - p[0] inside a noexcept function: refuse first.
    if (points[1] - points[0] == Imath::V3f(0.0f))
    {
        throw Zedra::Exception("Cannot normalize null vector.");
    }
    frames.resize(m);
    // With two samples there is no third point: the frame falls back to a coordinate axis.
    frames[0] = Imath::firstFrame(points[0], points[1], m > 2 ? points[2] : points[0]);
    // Stops before the last sample, which lastFrame handles. With two samples the loop does not
    // run and the last frame follows directly from the first.
    for (size_t j = 1; j + 1 < m; ++j)
    {
        frames[j] = Imath::nextFrame(frames[j - 1], points[j - 1], points[j], tangents[j - 1], tangents[j]);
    }
    // Imath's lastFrame only moves the previous frame to the final point, so the last ring has the
    // same orientation as the one before it.
    frames[m - 1] = Imath::lastFrame(frames[m - 2], points[m - 2], points[m - 1]);
}
