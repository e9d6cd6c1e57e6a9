/*
 * Answers queries about a set of curves: the point at a parameter v along one curve, the length of
 * a stretch of it, and the curve point closest to a position. Construction copies the curves,
 * checks "P" and records where the data of each curve begins, and the queries read these from then
 * on. Result::init turns a curve and a v into element indices and weights, which primVar applies
 * to a variable. closestPoint first needs a tree over straight pieces of the curves, built once
 * under a lock. Surface, volume and ray queries throw.
 */
#include "ZedraScene/CurvesPrimitiveEvaluator.h"

#include "Detail/CurveSegments.h"
#include "Detail/TypedPrimVarResultImpl.h"
#include "Detail/VariableElements.h"

#include "Zedra/Exception.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Imath;

namespace ZedraScene
{

const Zedra::RunTimeTyped::TypeDescription<CurvesPrimitiveEvaluator>
    CurvesPrimitiveEvaluator::g_typeDescription;

namespace
{

struct Registration
{
    Registration()
    {
        PrimitiveEvaluator::registerCreator(Zedra::TypeId(CurvesPrimitiveTypeId),
                                            CurvesPrimitiveEvaluator::create);
    }
};
// Its constructor runs during static initialisation, which is what makes create known for curves
// before anyone asks for an evaluator.
const Registration g_registration;

template <typename T>
const T& elementOrThrow(const std::vector<T>& values, const PrimitiveVariable& variable, std::size_t position)
{
    return Detail::elementOrThrow(
        values, variable, position,
        "CurvesPrimitiveEvaluator::Result : PrimitiveVariable has no value at the result's position");
}

// Turns a count of pieces into a v within [0, 1]. Equal arguments give exactly 1, so the last
// piece of a curve ends at its end. The denominator must not be 0.
float clampedQuotient(unsigned numerator, unsigned denominator)
{
    const float q = float(numerator) / float(denominator);
    return q < 0.0f ? 0.0f : std::min(1.0f, q);
}

} // namespace

CurvesPrimitiveEvaluator::CurvesPrimitiveEvaluator(ConstCurvesPrimitivePtr curves)
    : m_verticesPerCurve(nullptr), m_pValues(nullptr), m_treeBuilt(false)
{
    if (!curves)
    {
        throw Zedra::InvalidArgumentException("No curves given to CurvesPrimitiveEvaluator");
    }
    // Result::init divides by the step to count the segments of a cubic curve, so a step of 0 has
    // to be refused here.
    if (curves->basis().step < 1)
    {
        throw Zedra::InvalidArgumentException("CurvesPrimitiveEvaluator : basis step must be at least 1");
    }
    // Works on a copy, so that later edits to the caller's primitive do not disturb the offsets
    // and pointers taken below. Those pointers lead into data held by m_curves and m_p, which
    // therefore must not be replaced afterwards.
    m_curves = curves->copy();
    m_verticesPerCurve = &m_curves->verticesPerCurve()->readable();
    const std::size_t numCurves = m_verticesPerCurve->size();
    m_vertexDataOffsets.reserve(numCurves);
    m_varyingDataOffsets.reserve(numCurves);
    int vertexOffset = 0;
    int varyingOffset = 0;
    for (std::size_t c = 0; c < numCurves; ++c)
    {
        // Each offset is the sum of the sizes of the curves before it: curves of 4 and 7 vertices
        // start at vertices 0 and 4. Varying data has its own offsets because its count per curve
        // can differ from the vertex count.
        m_vertexDataOffsets.push_back(vertexOffset);
        vertexOffset += (*m_verticesPerCurve)[c];
        m_varyingDataOffsets.push_back(varyingOffset);
        varyingOffset += int(m_curves->variableSize(PrimitiveVariable::Varying, unsigned(c)));
    }

    const auto it = m_curves->variables.find("P");
    if (it == m_curves->variables.end())
    {
        throw Zedra::InvalidArgumentException("No PrimitiveVariable named P on CurvesPrimitive.");
    }
    m_p = it->second;
    // Positions are read by vertex index, when measuring and when building the search tree.
    m_pValues = Detail::vectorValues<V3f>(m_p);
    // The linear length and the tree index the positions directly with vertex offsets, which works
    // only without indices and with one value per vertex. Varying positions must match both sizes,
    // since they are then read through either kind of index.
    if (!m_pValues || m_p.indices ||
        (m_p.interpolation != PrimitiveVariable::Vertex && m_p.interpolation != PrimitiveVariable::Varying) ||
        m_pValues->size() != m_curves->variableSize(PrimitiveVariable::Vertex) ||
        (m_p.interpolation == PrimitiveVariable::Varying &&
         m_pValues->size() != m_curves->variableSize(PrimitiveVariable::Varying)))
    {
        throw Zedra::InvalidArgumentException("CurvesPrimitiveEvaluator : \"P\" must be unindexed Vertex or "
                                              "Varying V3f data with one value per vertex");
    }
}

CurvesPrimitiveEvaluator::~CurvesPrimitiveEvaluator() = default;

// Gives null for a primitive that is not a CurvesPrimitive.
PrimitiveEvaluatorPtr CurvesPrimitiveEvaluator::create(const ConstPrimitivePtr& primitive)
{
    ConstCurvesPrimitivePtr curves = Zedra::runTimeCast<const CurvesPrimitive>(primitive);
    return curves ? new CurvesPrimitiveEvaluator(curves) : nullptr;
}

bool CurvesPrimitiveEvaluator::linear() const
{
    return m_curves->basis() == Zedra::CubicBasisf::linear();
}

// The result takes its own copy of "P" and fixes its variant of the segment code here, so it suits
// evaluators whose curves have the same basis kind and periodicity. One result can serve many
// queries, each replacing the last.
PrimitiveEvaluator::ResultPtr CurvesPrimitiveEvaluator::createResult() const
{
    return new Result(m_p, linear(), m_curves->periodic());
}

ConstPrimitivePtr CurvesPrimitiveEvaluator::primitive() const
{
    return m_curves;
}

// The query methods use static_cast on the result they are given, so a result from elsewhere has
// to pass this check first.
void CurvesPrimitiveEvaluator::validateResult(PrimitiveEvaluator::Result* result) const
{
    if (!dynamic_cast<Result*>(result))
    {
        throw Zedra::InvalidArgumentException("CurvesPrimitiveEvaluator: Invalid result type");
    }
}

// Leaves the result untouched when it returns false, which it does for a curve index past the end
// or a v outside [0, 1].
bool CurvesPrimitiveEvaluator::pointAtV(unsigned curveIndex, float v,
                                        PrimitiveEvaluator::Result* result) const
{
    if (curveIndex >= m_verticesPerCurve->size() || v < 0.0f || v > 1.0f)
    {
        return false;
    }
    Result* curvesResult = static_cast<Result*>(result);
    curvesResult->evaluate(curveIndex, v, this);
    return true;
}

// Looks at the first curve only and ignores uv[0]; use pointAtV to reach the others.
bool CurvesPrimitiveEvaluator::pointAtUV(const V2f& uv, PrimitiveEvaluator::Result* result) const
{
    return pointAtV(0, uv[1], result);
}

// Adds up the chords between samples + 1 evenly spaced points, so a bent stretch comes out
// slightly short and more samples bring it closer. The result is scratch space and is left at
// vEnd.
float CurvesPrimitiveEvaluator::integrateCurve(unsigned curveIndex, float vStart, float vEnd, int samples,
                                               Result& result) const
{
    if (samples < 1 || curveIndex >= m_verticesPerCurve->size())
    {
        return 0.0f;
    }
    result.evaluate(curveIndex, vStart, this);
    V3f previous = result.point();
    const float step = (vEnd - vStart) / float(samples);
    float length = 0.0f;
    for (int i = 1; i <= samples; ++i)
    {
        // Computed from i each time rather than by adding the step repeatedly, which would pile up
        // rounding errors.
        result.evaluate(curveIndex, float(i) * step + vStart, this);
        const V3f p = result.point();
        length += (p - previous).length();
        previous = p;
    }
    return length;
}

float CurvesPrimitiveEvaluator::curveLength(unsigned curveIndex, float vStart, float vEnd) const
{
    // Written so that bounds that are not numbers fail too.
    if (curveIndex >= m_verticesPerCurve->size() || !(vStart >= 0.0f && vStart < vEnd && vEnd <= 1.0f))
    {
        return 0.0f;
    }
    const unsigned numSegments = m_curves->numSegments(curveIndex);
    const float segments = float(numSegments);
    // From here on positions are measured in segments. With 4 segments, v from 0.3 to 0.8 becomes
    // a = 1.2 and b = 3.2, which gives s = 1 and e = 4: part of segment 1, all of segment 2 and
    // part of segment 3.
    const float a = vStart * segments;
    const float b = vEnd * segments;
    // Rounding may bring the two ends into one place; they always lie in [0, segments].
    const unsigned s = std::min(unsigned(std::floor(a)), numSegments - 1);
    // At least one past s, so that two ends rounded to the same whole number still name one
    // segment, whose share b - a is then 0. The outer min keeps e from passing the last segment.
    const unsigned e = std::min(std::max(unsigned(std::ceil(b)), s + 1), numSegments);

    if (linear())
    {
        const std::vector<V3f>& q = *m_pValues;
        const unsigned n = unsigned((*m_verticesPerCurve)[curveIndex]);
        const unsigned o = unsigned(m_vertexDataOffsets[curveIndex]);
        // The end of the closing segment of a periodic curve is vertex n, which wraps to the first
        // vertex. Start vertices need no such care because they stay below n.
        const auto end = [&](unsigned i) -> const V3f& { return q[i == n ? o : o + i]; };
        if (e == s + 1)
        {
            return (end(e) - q[o + s]).length() * (b - a);
        }
        // The partial first segment counts by the share that lies after a: 2 - 1.2 = 0.8 of
        // segment 1 in the example above. The last one counts by the share before b, 3.2 - 3 = 0.2
        // of segment 3.
        const float first = (float(s + 1) - a) * (q[o + s + 1] - q[o + s]).length();
        const float last = (b - float(e - 1)) * (end(e) - q[o + e - 1]).length();
        float length = last + first;
        // Whole segments between the two partial ones; the loop is empty when e is s + 2. Its
        // highest vertex is e - 1, so it needs no wrapping.
        for (unsigned k = s + 1; k + 1 < e; ++k)
        {
            length += (q[o + k + 1] - q[o + k]).length();
        }
        return length;
    }

    // Cubic pieces have no simple length formula, so each segment touched is measured with 10
    // chords. Splitting at segment ends keeps a chord from cutting across the joint between two
    // segments.
    Result result(m_p, false, m_curves->periodic());
    if (e == s + 1)
    {
        return integrateCurve(curveIndex, vStart, vEnd, 10, result);
    }
    float length = integrateCurve(curveIndex, vStart, float(s + 1) / segments, 10, result);
    for (unsigned k = s + 1; k + 1 < e; ++k)
    {
        length += integrateCurve(curveIndex, float(k) / segments, float(k + 1) / segments, 10, result);
    }
    length += integrateCurve(curveIndex, (float(e) - 1.0f) / segments, vEnd, 10, result);
    return length;
}

// Box and line go in together, so that both have the same index. closestPoint relies on this to
// get from a box in the tree back to its line.
void CurvesPrimitiveEvaluator::addPiece(const V3f& start, const V3f& end, unsigned curve, float startV,
                                        float endV) const
{
    Box3f box;
    box.extendBy(start);
    box.extendBy(end);
    m_treeBoxes.push_back(box);
    m_treeLines.push_back(Line{start, end, curve, startV, endV});
}

// Builds the tree on first use, for any number of threads at once. The acquire load pairs with the
// release store at the end, so a thread that sees the flag set also sees the finished boxes, lines
// and tree.
void CurvesPrimitiveEvaluator::buildTree() const
{
    if (m_treeBuilt.load(std::memory_order_acquire))
    {
        return;
    }
    std::lock_guard<std::mutex> lock(m_treeMutex);
    // Another thread may have finished the tree while this one waited for the lock. The lock
    // already orders the two, so a relaxed load is enough.
    if (m_treeBuilt.load(std::memory_order_relaxed))
    {
        return;
    }
    const bool isLinear = linear();
    const bool periodic = m_curves->periodic();
    const PrimitiveEvaluator::ResultPtr result = createResult();
    const std::vector<V3f>& p = *m_pValues;
    for (unsigned c = 0; c < m_verticesPerCurve->size(); ++c)
    {
        const unsigned numSegments = m_curves->numSegments(c);
        if (isLinear)
        {
            const unsigned n = unsigned((*m_verticesPerCurve)[c]);
            const unsigned o = unsigned(m_vertexDataOffsets[c]);
            const unsigned segments = periodic ? n : n - 1;
            for (unsigned k = 1; k <= segments; ++k)
            {
                // Linear curves are represented exactly, one piece per segment. A periodic curve
                // of 3 vertices gives the pieces 0-1, 1-2 and 2-0, the last through k % n, with v
                // running from 0 to 1/3, 2/3 and 1.
                addPiece(p[o + (k - 1) % n], p[o + k % n], c, clampedQuotient(k - 1, segments),
                         clampedQuotient(k, segments));
            }
        }
        else
        {
            // Cubic curves are approximated by 20 samples per segment spread over the whole curve.
            // One segment gives 20 points at v = j / 19 and so 19 pieces; with more segments the
            // samples need not fall on the joints.
            const unsigned m = 20 * numSegments;
            V3f previous;
            float previousV = 0.0f;
            for (unsigned j = 0; j < m; ++j)
            {
                const float v = clampedQuotient(j, m - 1);
                pointAtV(c, v, result.get());
                const V3f point = result->point();
                if (j > 0)
                {
                    addPiece(previous, point, c, previousV, v);
                }
                previous = point;
                previousV = v;
            }
        }
    }
    // The tree refers to the boxes by iterator, so it can be made only after the last box is
    // added, and m_treeBoxes must not grow or move afterwards.
    m_tree = Tree(m_treeBoxes.begin(), m_treeBoxes.end(), 4);
    m_treeBuilt.store(true, std::memory_order_release);
}

bool CurvesPrimitiveEvaluator::closestPoint(const V3f& p, PrimitiveEvaluator::Result* result) const
{
    if (m_verticesPerCurve->empty())
    {
        return false;
    }
    buildTree();
    unsigned curve = 0;
    // No piece has a negative v, so this value still standing after the walk means that nothing
    // was found.
    float v = -1.0f;
    float best = std::numeric_limits<float>::max();
    // Squared distance from p to the box, 0 inside it. Clamping gives the nearest point per axis:
    // for a box from 2 to 5, p at 1 goes to 2, at 7 to 5, and at 3 stays. It must be squared like
    // the piece distances it is compared with.
    const auto boxDistance = [&p](const Box3f& box)
    {
        V3f clamped;
        for (int i = 0; i < 3; ++i)
        {
            clamped[i] = box.min[i] > p[i] ? box.min[i] : std::min(box.max[i], p[i]);
        }
        return (clamped - p).length2();
    };
    // Equally near boxes are entered high child first, which decides between equally near pieces.
    m_tree.nearestFirstWalk<Tree::Ties::HighFirst>(
        best, boxDistance,
        [&](const Tree::Node& leaf, float& closest)
        {
            for (auto it = leaf.permFirst(); it != leaf.permLast(); ++it)
            {
                const Line& line = m_treeLines[*it - m_treeBoxes.cbegin()];
                const V3f d = line.end - line.start;
                const float l = d.dot(d);
                float u = 0.0f;
                V3f point = line.start;
                // A piece whose ends coincide has no direction to project on and would divide by
                // 0; it counts as its start point with u = 0.
                if (l != 0.0f)
                {
                    // Projects p on the line through the piece. From x = 0 to x = 4 with p at x =
                    // 3, d.dot(d) is 16 and the projection 12, so u = 0.75. Values outside [0, 1]
                    // are pulled back to an end.
                    u = d.dot(p - line.start) / l;
                    if (u < 0.0f)
                    {
                        u = 0.0f;
                    }
                    else if (u > 1.0f)
                    {
                        u = 1.0f;
                        point = line.end;
                    }
                    else
                    {
                        point = line.start * (1.0f - u) + line.end * u;
                    }
                }
                const float distance = (point - p).length2();
                // Strictly nearer, so among equally near pieces the first one visited stays. The
                // order of the walk is therefore part of the outcome.
                if (closest > distance)
                {
                    closest = distance;
                    curve = line.curveIndex;
                    // Carries u over to the v range of the piece: u = 0.5 on a piece from 0.5 to
                    // 0.75 gives 0.625.
                    v = u * line.endV + (1.0f - u) * line.startV;
                }
            }
        });
    if (!(v >= 0.0f))
    {
        return false;
    }
    Result* curvesResult = static_cast<Result*>(result);
    // Evaluates the curve itself at the v found, so the result lies on the curve and not on the
    // straight piece. For cubic curves it is near the closest point but not exactly it.
    curvesResult->evaluate(curve, v, this);
    return true;
}

float CurvesPrimitiveEvaluator::surfaceArea() const
{
    throw Zedra::NotImplementedException(
        "virtual float ZedraScene::CurvesPrimitiveEvaluator::surfaceArea() const");
}

float CurvesPrimitiveEvaluator::volume() const
{
    throw Zedra::NotImplementedException(
        "virtual float ZedraScene::CurvesPrimitiveEvaluator::volume() const");
}

V3f CurvesPrimitiveEvaluator::centerOfGravity() const
{
    throw Zedra::NotImplementedException(
        "virtual Imath_2_4::V3f ZedraScene::CurvesPrimitiveEvaluator::centerOfGravity() const");
}

bool CurvesPrimitiveEvaluator::intersectionPoint(const V3f&, const V3f&, PrimitiveEvaluator::Result*,
                                                 float) const
{
    throw Zedra::NotImplementedException(
        "virtual bool ZedraScene::CurvesPrimitiveEvaluator::intersectionPoint(const V3f&, const V3f&, "
        "ZedraScene::PrimitiveEvaluator::Result*, float) const");
}

int CurvesPrimitiveEvaluator::intersectionPoints(const V3f&, const V3f&, ResultVector&, float) const
{
    throw Zedra::NotImplementedException(
        "virtual int ZedraScene::CurvesPrimitiveEvaluator::intersectionPoints(const V3f&, const V3f&, "
        "std::vector<boost::intrusive_ptr<ZedraScene::PrimitiveEvaluator::Result> >&, float) const");
}

// Chooses among four variants once, so that evaluating a point need not test basis kind and
// periodicity again. Indices and weights start at 0 and mean nothing until the first evaluation.
CurvesPrimitiveEvaluator::Result::Result(PrimitiveVariable p, bool linear, bool periodic)
    : m_curveIndex(0), m_v(0.0f), m_segmentV(0.0f), m_coefficients{0, 0, 0, 0},
      m_derivativeCoefficients{0, 0, 0, 0}, m_vertexDataIndices{0, 0, 0, 0}, m_varyingDataIndices{0, 0},
      m_p(std::move(p)), m_linear(linear)
{
    if (linear)
    {
        m_init = periodic ? &Result::initVariant<true, true> : &Result::initVariant<true, false>;
    }
    else
    {
        m_init = periodic ? &Result::initVariant<false, true> : &Result::initVariant<false, false>;
    }
}

CurvesPrimitiveEvaluator::Result::~Result() = default;

// Finds the segment that holds v, the parameter t within it, and the elements and weights to blend
// there. The curve index and v are not checked here, so callers must pass valid ones; a cubic
// curve that is not periodic needs at least 4 vertices.
template <bool linear, bool periodic>
void CurvesPrimitiveEvaluator::Result::init(unsigned curveIndex, float v,
                                            const CurvesPrimitiveEvaluator* evaluator)
{
    m_curveIndex = curveIndex;
    m_v = v;
    const unsigned n = unsigned((*evaluator->m_verticesPerCurve)[curveIndex]);
    const Zedra::CubicBasisf& basis = evaluator->m_curves->basis();
    const unsigned k = basis.step;
    const unsigned o = unsigned(evaluator->m_vertexDataOffsets[curveIndex]);

    if constexpr (linear)
    {
        const unsigned numSegments = periodic ? n : n - 1;
        const float x = v * float(numSegments);
        // With 5 vertices there are 4 segments, so v = 0.625 gives x = 2.5, s = 2 and t = 0.5. At
        // v = 1 the clamp keeps s at 3 and t becomes 1, which is the end of the last segment.
        const unsigned s = Detail::curveSegmentIndex(x, numSegments);
        const float t = x - float(s);
        m_segmentV = t;
        m_vertexDataIndices[0] = o + s * k;
        m_vertexDataIndices[1] = periodic ? o + (s * k + 1) % n : o + s * k + 1;
        m_varyingDataIndices[0] = m_vertexDataIndices[0];
        m_varyingDataIndices[1] = m_vertexDataIndices[1];
        m_coefficients[0] = 1.0f - t;
        m_coefficients[1] = t;
        // Derivatives of 1 - t and t, the same all along a segment.
        m_derivativeCoefficients[0] = -1.0f;
        m_derivativeCoefficients[1] = 1.0f;
    }
    else
    {
        const unsigned w = unsigned(evaluator->m_varyingDataOffsets[curveIndex]);
        // Each segment uses 4 vertices and starts k after the one before: 7 vertices with a step
        // of 3 give 2 segments, starting at vertices 0 and 3. A periodic curve of 6 vertices also
        // has 2, the second using 3, 4, 5 and 0.
        const unsigned numSegments = periodic ? n / k : (n - 4) / k + 1;
        const float x = v * float(numSegments);
        const unsigned s = Detail::curveSegmentIndex(x, numSegments);
        const float t = x - float(s);
        m_segmentV = t;
        m_vertexDataIndices[0] = o + s * k;
        for (unsigned j = 1; j < 4; ++j)
        {
            m_vertexDataIndices[j] = periodic ? o + (s * k + j) % n : o + s * k + j;
        }
        // Varying values sit at the ends of segments, not at vertices. A periodic curve has no
        // extra value for its end, so its last segment wraps to the first value.
        m_varyingDataIndices[0] = w + s;
        m_varyingDataIndices[1] = periodic ? w + (s + 1) % numSegments : w + s + 1;

        const Imath::M44f& m = basis.matrix;
        const float t2 = t * t;
        const float t3 = t * t2;
        // The derivatives of t3 and t2 by t, 3t² and 2t: at t = 0.5 they are 0.75 and 1. The
        // constant row of the basis drops out.
        const float a = float(3.0 * double(t) * double(t));
        const float b = t + t;
        for (int i = 0; i < 4; ++i)
        {
            m_coefficients[i] = Detail::cubicCoefficient(m, i, t, t2, t3);
            m_derivativeCoefficients[i] = (m[0][i] * a + m[1][i] * b) + m[2][i];
        }
    }
}

// Evaluates any variable at the place set by the last evaluation. The caller's weights select
// position or derivative for Vertex data. Throws if the interpolation is out of range or the data
// is not an array of T.
template <typename T, typename Blend>
T CurvesPrimitiveEvaluator::Result::primVar(const PrimitiveVariable& variable, const float* weights) const
{
    // A constant may be a single value or array data. Without a single value, control goes on to
    // the array and takes its element 0.
    if (variable.interpolation == PrimitiveVariable::Constant)
    {
        if (const T* value = Detail::singleValue<T>(variable))
        {
            return *value;
        }
    }
    else if (variable.interpolation < PrimitiveVariable::Constant ||
             variable.interpolation > PrimitiveVariable::FaceVarying)
    {
        throw Zedra::InvalidArgumentException("PrimitiveVariable has invalid interpolation");
    }
    const std::vector<T>* values = Detail::vectorValues<T>(variable);
    if (!values)
    {
        throw Zedra::InvalidArgumentException(
            std::string("CurvesPrimitiveEvaluator::Result : PrimitiveVariable "
                        "does not contain ") +
            Zedra::TypedData<std::vector<T>>::staticTypeName());
    }
    // Elements are converted to Blend before weighting, and fromBlend turns only the finished sum
    // into T.
    const auto element = [&](std::size_t position)
    { return Blend(elementOrThrow(*values, variable, position)); };
    switch (variable.interpolation)
    {
    case PrimitiveVariable::Constant:
        return elementOrThrow(*values, variable, 0);
    case PrimitiveVariable::Uniform:
        return elementOrThrow(*values, variable, m_curveIndex);
    case PrimitiveVariable::Vertex:
        // The linear variant of init sets just two vertex indices, so the other two must not be
        // read for it.
        if (m_linear)
        {
            return Detail::fromBlend<T>(Blend(element(m_vertexDataIndices[0]) * weights[0] +
                                              element(m_vertexDataIndices[1]) * weights[1]));
        }
        return Detail::fromBlend<T>(Blend(
            ((element(m_vertexDataIndices[0]) * weights[0] + element(m_vertexDataIndices[1]) * weights[1]) +
             element(m_vertexDataIndices[2]) * weights[2]) +
            element(m_vertexDataIndices[3]) * weights[3]));
    // Takes in Varying and also FaceVarying, both of which passed the range check above. The blend
    // is linear in t even on cubic curves.
    default:
        return Detail::fromBlend<T>(Blend(element(m_varyingDataIndices[0]) * (1.0f - m_segmentV) +
                                          element(m_varyingDataIndices[1]) * m_segmentV));
    }
}

V3f CurvesPrimitiveEvaluator::Result::point() const
{
    return primVar<V3f>(m_p, m_coefficients);
}

// For Vertex positions this is the derivative by the parameter within the segment, not by v. The
// derivative by v is larger by the number of segments.
V3f CurvesPrimitiveEvaluator::Result::vTangent() const
{
    return primVar<V3f>(m_p, m_derivativeCoefficients);
}

// The first coordinate is 0 for every curve, so the curve index cannot be recovered from the pair.
V2f CurvesPrimitiveEvaluator::Result::uv() const
{
    return V2f(0.0f, m_v);
}

V3f CurvesPrimitiveEvaluator::Result::normal() const
{
    throw Zedra::NotImplementedException(
        "virtual Imath_2_4::V3f ZedraScene::CurvesPrimitiveEvaluator::Result::normal() const");
}

V3f CurvesPrimitiveEvaluator::Result::uTangent() const
{
    throw Zedra::NotImplementedException(
        "virtual Imath_2_4::V3f ZedraScene::CurvesPrimitiveEvaluator::Result::uTangent() const");
}

// Strings cannot be blended, so interpolations that would need it are refused. The reference leads
// into the variable's own data and is good only as long as that data lives unchanged.
const std::string& CurvesPrimitiveEvaluator::Result::stringValue(const PrimitiveVariable& variable) const
{
    if (variable.interpolation != PrimitiveVariable::Constant &&
        variable.interpolation != PrimitiveVariable::Uniform)
    {
        throw Zedra::InvalidArgumentException(
            "Can only evaluate string PrimitiveVariables with Constant or Uniform interpolation.");
    }
    if (variable.interpolation == PrimitiveVariable::Constant)
    {
        if (const std::string* value = Detail::singleValue<std::string>(variable))
        {
            return *value;
        }
    }
    const std::vector<std::string>* values = Detail::vectorValues<std::string>(variable);
    if (!values)
    {
        throw Zedra::InvalidArgumentException(
            "CurvesPrimitiveEvaluator::Result : PrimitiveVariable does not contain StringVectorData");
    }
    return elementOrThrow(*values, variable,
                          variable.interpolation == PrimitiveVariable::Uniform ? m_curveIndex : 0);
}

// Instantiated here because the body of primVar, a member template, is visible only in this file.
template class Detail::TypedPrimVarResult<CurvesPrimitiveEvaluator::Result>;

} // namespace ZedraScene
