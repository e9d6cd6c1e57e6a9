/*
 * Answers point, uv, distance and mass queries on a triangle mesh. The constructor checks the
 * mesh, takes a bound per triangle and builds a tree over the bounds, with a second one over uv
 * bounds when there are uvs. A query finds a triangle and the barycentric weights of the hit and
 * writes them to a Result, which later blends primitive variables from them, so a query must come
 * before any look-up on that Result. Area, mass properties and averaged normals are worked out on
 * first use and then shared between threads.
 */
#include "ZedraScene/MeshPrimitiveEvaluator.h"

#include "Detail/MeshRayTree.h"
#include "Detail/TypedPrimVarResultImpl.h"
#include "Detail/VariableElements.h"

#include "Zedra/Exception.h"
#include "Zedra/GeometryAlgo.h"

#include <oneapi/tbb/parallel_invoke.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Imath;

namespace ZedraScene
{

const Zedra::RunTimeTyped::TypeDescription<MeshPrimitiveEvaluator> MeshPrimitiveEvaluator::g_typeDescription;

namespace
{

struct Registration
{
    Registration()
    {
        PrimitiveEvaluator::registerCreator(Zedra::TypeId(MeshPrimitiveTypeId),
                                            MeshPrimitiveEvaluator::create);
    }
};
// Constructed during static initialisation, which is what registers the creator for
// MeshPrimitiveTypeId; no other code refers to it.
const Registration g_registration;

// Any coordinate above this counts when choosing the feature a closest point lies on.
constexpr float g_featureThreshold = 1e-6f;

template <typename T> const std::vector<T>& vectorValuesOrThrow(const PrimitiveVariable& variable)
{
    // vectorValues gives null both for missing data and for data of another type, so both end in
    // the same exception.
    const std::vector<T>* values = Detail::vectorValues<T>(variable);
    if (!values)
    {
        throw Zedra::Exception(std::string("PrimitiveVariable does not contain ") +
                               Zedra::TypedData<std::vector<T>>::staticTypeName());
    }
    return *values;
}

template <typename T>
const T& elementOrThrow(const std::vector<T>& values, const PrimitiveVariable& variable, std::size_t position)
{
    return Detail::elementOrThrow(
        values, variable, position,
        "MeshPrimitiveEvaluator::Result : PrimitiveVariable has no value at the result's position");
}

/// The position, before indices, that corner `corner` of triangle `triangle` reads from a
/// variable of the given interpolation (Vertex, Varying or FaceVarying).
std::size_t cornerPosition(PrimitiveVariable::Interpolation interpolation, std::size_t triangle,
                           const V3i& ids, int corner)
{
    // For triangle 2 and corner 1, FaceVarying reads position 3 * 2 + 1 = 7, while Vertex and
    // Varying read the position given by the corner's vertex id.
    return interpolation == PrimitiveVariable::FaceVarying ? 3 * triangle + corner : std::size_t(ids[corner]);
}

/// The squared distance from `p` to the box, in double so that it neither overflows nor rounds
/// below a triangle's distance.
double boxDistanceSquared(const Box3f& box, const V3f& p)
{
    double result = 0.0;
    for (int i = 0; i < 3; ++i)
    {
        const double below = double(box.min[i]) - double(p[i]);
        const double above = double(p[i]) - double(box.max[i]);
        // At most one of the two differences is positive, and neither is when p lies within the
        // box on this axis. For a side from 1 to 3, p = 0 gives below = 1 and above = -3, so d =
        // 1; p = 2 gives -1 and -1, so d = 0.
        const double d = std::max(std::max(below, above), 0.0);
        result += d * d;
    }
    return result;
}

} // namespace

/// The best answer of a walk so far; the result is filled once, from it, at the end.
struct MeshPrimitiveEvaluator::Hit
{
    // The other fields mean something only once this is true.
    bool found = false;
    std::size_t triangle = 0;
    V3f barycentric;
};

/// The averaged normals of the edges, for pairs of vertex ids (i, j) with i <= j: those of vertex
/// i are `second` and `normal` over [start[i], start[i + 1]), by ascending j.
struct MeshPrimitiveEvaluator::EdgeNormals
{
    // Holds one entry more than there are vertices, so that start[i + 1] can be read for the last
    // vertex too.
    std::vector<std::size_t> start;
    std::vector<int> second;
    std::vector<V3f> normal;

    const V3f* find(int a, int b) const
    {
        // The pair is put in ascending order first, so find(5, 2) and find(2, 5) both search the
        // range of vertex 2 for 5. The position found in `second` is also the position in
        // `normal`. Both ids must be vertices of the mesh; a pair that shares no edge gives null.
        const int i = std::min(a, b);
        const int j = std::max(a, b);
        const auto first = second.begin() + start[i];
        const auto last = second.begin() + start[i + 1];
        const auto it = std::lower_bound(first, last, j);
        return it != last && *it == j ? &normal[it - second.begin()] : nullptr;
    }
};

MeshPrimitiveEvaluator::MeshPrimitiveEvaluator(ConstMeshPrimitivePtr mesh)
    : m_positions(nullptr), m_vertexIds(nullptr), m_volume(0.0f), m_centerOfGravity(0.0f),
      m_surfaceArea(0.0f), m_haveAverageNormals(false)
{
    // create passes on the outcome of a cast, so a null pointer can arrive here.
    if (!mesh)
    {
        throw Zedra::InvalidArgumentException("No mesh given to MeshPrimitiveEvaluator");
    }
    if (!mesh->arePrimitiveVariablesValid())
    {
        throw Zedra::InvalidArgumentException(
            "Mesh with invalid primitive variables given to MeshPrimitiveEvaluator");
    }
    m_mesh = mesh->copy();

    const auto pIt = m_mesh->variables.find("P");
    if (pIt == m_mesh->variables.end())
    {
        throw Zedra::InvalidArgumentException("Mesh given to MeshPrimitiveEvaluator has no \"P\"");
    }
    m_positionsData = Zedra::runTimeCast<const Zedra::V3fVectorData>(pIt->second.data);
    if (!m_positionsData)
    {
        throw Zedra::InvalidArgumentException(
            "Mesh given to MeshPrimitiveEvaluator has no \"P\" primvar of type V3fVectorData");
    }
    // Positions are read by vertex id: only unindexed per-vertex data has one value per id.
    if (pIt->second.indices || (pIt->second.interpolation != PrimitiveVariable::Vertex &&
                                pIt->second.interpolation != PrimitiveVariable::Varying))
    {
        throw Zedra::InvalidArgumentException(
            "MeshPrimitiveEvaluator : \"P\" must be unindexed Vertex or Varying data");
    }
    // Both are plain pointers into data held by m_positionsData and m_mesh. Replacing either of
    // those members later would leave them dangling.
    m_positions = &m_positionsData->readable();
    m_vertexIds = &m_mesh->vertexIds()->readable();

    const auto uvIt = m_mesh->variables.find("uv");
    if (uvIt != m_mesh->variables.end())
    {
        m_uv = uvIt->second;
    }
    // An interpolation of Invalid stands for a mesh without uvs, here and in fill.
    const bool haveUV = m_uv.interpolation != PrimitiveVariable::Invalid;
    // Checked here even for a mesh without faces, so that a "uv" the look-ups cannot read is
    // always refused.
    if (haveUV && !(m_uv.interpolation == PrimitiveVariable::Constant && Detail::singleValue<V2f>(m_uv)))
    {
        // Called for its exception alone; the reference it returns is dropped.
        vectorValuesOrThrow<V2f>(m_uv);
    }

    const std::vector<int>& verticesPerFace = m_mesh->verticesPerFace()->readable();
    const std::size_t numFaces = verticesPerFace.size();
    m_triangleBounds.reserve(numFaces);
    if (haveUV)
    {
        m_uvBounds.reserve(numFaces);
    }
    const std::vector<V3f>& p = *m_positions;
    for (std::size_t t = 0; t < numFaces; ++t)
    {
        // Must come before the ids of face t are read: they start at 3 * t only if each face
        // before it has three vertices.
        if (verticesPerFace[t] != 3)
        {
            throw Zedra::InvalidArgumentException("Non-triangular mesh given to MeshPrimitiveEvaluator");
        }
        const V3i ids = triangleVertexIds(t);
        for (int k = 0; k < 3; ++k)
        {
            // The conversion to an unsigned type turns a negative id into a huge one (-1 becomes
            // the largest size_t), so one comparison refuses ids that are too low as well as too
            // high.
            if (std::size_t(ids[k]) >= p.size())
            {
                throw Zedra::InvalidArgumentException(
                    "MeshPrimitiveEvaluator : vertex id outside the values of \"P\"");
            }
        }
        Box3f box(p[ids[0]]);
        box.extendBy(p[ids[1]]);
        box.extendBy(p[ids[2]]);
        // Entry t belongs to triangle t. The tree is built from iterators into this vector, and
        // closestPoint subtracts begin() from them to get the triangle back, so the vector must
        // not grow, shrink or be reordered after construction.
        m_triangleBounds.push_back(box);
        if (haveUV)
        {
            V2f uvs[3];
            // Each corner is looked up with a range check, so a uv index outside the data makes
            // construction fail here instead of a later query.
            triangleUVs(t, ids, uvs);
            Box2f uvBox(uvs[0]);
            uvBox.extendBy(uvs[1]);
            uvBox.extendBy(uvs[2]);
            m_uvBounds.push_back(uvBox);
        }
    }

    // The two trees are independent: built side by side, since their construction is most of
    // the evaluator's.
    tbb::parallel_invoke(
        [&] { m_tree = std::make_unique<BoundTree>(m_triangleBounds.begin(), m_triangleBounds.end(), 4); },
        [&]
        {
            // Without uvs m_uvTree stays null, which uvBound relies on.
            if (haveUV)
            {
                m_uvTree = std::make_unique<UVBoundTree>(m_uvBounds.begin(), m_uvBounds.end(), 4);
            }
        });
}

// Defined in this file because EdgeNormals is complete only here, and destroying m_edgeNormals
// needs the complete type.
MeshPrimitiveEvaluator::~MeshPrimitiveEvaluator() = default;

PrimitiveEvaluatorPtr MeshPrimitiveEvaluator::create(const ConstPrimitivePtr& primitive)
{
    // If the cast yields null, the constructor throws.
    return new MeshPrimitiveEvaluator(Zedra::runTimeCast<const MeshPrimitive>(primitive));
}

PrimitiveEvaluator::ResultPtr MeshPrimitiveEvaluator::createResult() const
{
    return new Result();
}

ConstPrimitivePtr MeshPrimitiveEvaluator::primitive() const
{
    return m_mesh;
}

ConstMeshPrimitivePtr MeshPrimitiveEvaluator::mesh() const
{
    return m_mesh;
}

// The queries use static_cast on the result they are given and do not check it, so a result of
// unknown origin has to pass through here first. A null pointer is refused too, since dynamic_cast
// of null is null.
void MeshPrimitiveEvaluator::validateResult(PrimitiveEvaluator::Result* result) const
{
    if (!dynamic_cast<Result*>(result))
    {
        throw Zedra::InvalidArgumentException(
            "MeshPrimitiveEvaluator: Invalid PrimitiveEvaulator result type");
    }
}

V3i MeshPrimitiveEvaluator::triangleVertexIds(std::size_t triangle) const
{
    // The constructor accepts only faces of three vertices, so the ids of triangle 4 sit at 12, 13
    // and 14. There is no range check: `triangle` must be below the number of faces.
    const int* ids = m_vertexIds->data() + 3 * triangle;
    return V3i(ids[0], ids[1], ids[2]);
}

void MeshPrimitiveEvaluator::fill(Result* result, std::size_t triangle, const V3f& barycentric,
                                  const V3f& point) const
{
    const V3i ids = triangleVertexIds(triangle);
    result->m_triangleIndex = static_cast<unsigned>(triangle);
    result->m_vertexIds = ids;
    result->m_barycentric = barycentric;
    if (m_uv.interpolation != PrimitiveVariable::Invalid)
    {
        // Has to follow the three assignments above, because the look-up reads the triangle index,
        // the vertex ids and the weights from the result itself. Without uvs m_uv keeps the value
        // it had.
        result->m_uv = result->vec2PrimVar(m_uv);
    }
    result->m_point = point;
    const std::vector<V3f>& p = *m_positions;
    // The normal of the flat triangle, its direction set by the order of the corners; a normal
    // variable on the mesh plays no part.
    result->m_normal = Zedra::triangleNormal(p[ids[0]], p[ids[1]], p[ids[2]]);
}

void MeshPrimitiveEvaluator::triangleUVs(std::size_t triangle, const V3i& ids, V2f uvs[3]) const
{
    if (m_uv.interpolation == PrimitiveVariable::Constant)
    {
        // Constant data may be a single value or a vector. A single value gives the three corners
        // the same uv, a triangle of zero area that pointAtUVWalk passes over.
        if (const V2f* value = Detail::singleValue<V2f>(m_uv))
        {
            uvs[0] = uvs[1] = uvs[2] = *value;
            return;
        }
    }
    const std::vector<V2f>& values = vectorValuesOrThrow<V2f>(m_uv);
    for (int k = 0; k < 3; ++k)
    {
        // Constant data held in a vector stays at position 0 for each corner, and Uniform data
        // gives the corners of a triangle one shared value.
        std::size_t position = 0;
        switch (m_uv.interpolation)
        {
        case PrimitiveVariable::Constant:
            break;
        case PrimitiveVariable::Uniform:
            position = triangle;
            break;
        default:
            position = cornerPosition(m_uv.interpolation, triangle, ids, k);
            break;
        }
        // Indices, if the variable has them, are applied inside this call, so `position` must be
        // the one before indices.
        uvs[k] = elementOrThrow(values, m_uv, position);
    }
}

bool MeshPrimitiveEvaluator::closestPoint(const V3f& p, PrimitiveEvaluator::Result* result) const
{
    // With no triangles the tree is not walked and the result is left untouched.
    if (m_triangleBounds.empty())
    {
        return false;
    }
    // Distances are compared in double: squared in float they overflow for points beyond 1.8e19.
    double best = std::numeric_limits<double>::infinity();
    Hit hit;
    const std::vector<V3f>& positions = *m_positions;
    m_tree->nearestFirstWalk(
        best, [&p](const Box3f& box) { return boxDistanceSquared(box, p); },
        [&](const BoundTree::Node& leaf, double& closest)
        {
            for (auto it = leaf.permFirst(); it != leaf.permLast(); ++it)
            {
                // The leaf holds iterators into m_triangleBounds, and the offset of one is its
                // triangle's index.
                const std::size_t t = *it - m_triangleBounds.begin();
                const int* ids = m_vertexIds->data() + 3 * t;
                V3f barycentric;
                const double d2 = Zedra::Detail::triangleClosestBarycentricWide(
                    positions[ids[0]], positions[ids[1]], positions[ids[2]], p, barycentric);
                // The strict comparison keeps the first triangle visited among equally near ones,
                // so on a shared edge or vertex the order of the walk decides which is reported. A
                // distance that is not a number is never taken.
                if (d2 < closest)
                {
                    closest = d2;
                    hit.found = true;
                    hit.triangle = t;
                    hit.barycentric = barycentric;
                }
            }
        });
    // Reached when no distance was below infinity, as when the distances are not numbers.
    if (!hit.found)
    {
        return false;
    }
    const V3i ids = triangleVertexIds(hit.triangle);
    // From the first corner, so that the point keeps its digits far from the origin.
    const V3d p0(positions[ids[0]]);
    // The weight of the first corner is implied by the other two. On one axis, corners at 10, 12
    // and 10 with y = 0.25 give 10 + 2 * 0.25 = 10.5, whatever z is.
    const V3d point = p0 + (V3d(positions[ids[1]]) - p0) * double(hit.barycentric.y) +
                      (V3d(positions[ids[2]]) - p0) * double(hit.barycentric.z);
    fill(static_cast<Result*>(result), hit.triangle, hit.barycentric,
         V3f(float(point.x), float(point.y), float(point.z)));
    return true;
}

bool MeshPrimitiveEvaluator::barycentricPosition(unsigned triangleIndex, const V3f& barycentric,
                                                 PrimitiveEvaluator::Result* result) const
{
    // The index comes from the caller, so it is checked before triangleVertexIds, which does not
    // check it.
    if (triangleIndex >= m_triangleBounds.size())
    {
        return false;
    }
    const std::vector<V3f>& p = *m_positions;
    const V3i ids = triangleVertexIds(triangleIndex);
    // The weights are used as given: neither their range nor their sum is tested, so later
    // look-ups on the result blend with exactly these numbers.
    fill(static_cast<Result*>(result), triangleIndex, barycentric,
         Zedra::trianglePoint(p[ids[0]], p[ids[1]], p[ids[2]], barycentric));
    return true;
}

bool MeshPrimitiveEvaluator::pointAtUV(const V2f& uv, PrimitiveEvaluator::Result* result) const
{
    // The bounds are empty both for a mesh without uvs and for one without faces, so either case
    // throws, whereas a uv that no triangle covers returns false.
    if (m_uvBounds.empty())
    {
        throw Zedra::Exception("No uvs available for pointAtUV");
    }
    return pointAtUVWalk(UVBoundTree::rootIndex(), uv, static_cast<Result*>(result));
}

bool MeshPrimitiveEvaluator::pointAtUVWalk(UVBoundTree::NodeIndex index, const V2f& uv, Result* result) const
{
    const UVBoundTree::Node& node = m_uvTree->node(index);
    const Box2f& box = node.bound();
    // The borders count as inside, so a uv on the edge of a triangle still reaches it. A uv that
    // is not a number fails all four comparisons and passes, to be turned away by the weight tests
    // below.
    if (uv.x < box.min.x || uv.x > box.max.x || uv.y < box.min.y || uv.y > box.max.y)
    {
        return false;
    }
    if (node.isBranch())
    {
        // The second child is searched only if the first finds nothing. Where uv triangles
        // overlap, the first one met in this order is the answer.
        return pointAtUVWalk(UVBoundTree::lowChildIndex(index), uv, result) ||
               pointAtUVWalk(UVBoundTree::highChildIndex(index), uv, result);
    }
    for (auto it = node.permFirst(); it != node.permLast(); ++it)
    {
        const std::size_t t = *it - m_uvBounds.begin();
        const V3i ids = triangleVertexIds(t);
        V2f uvs[3];
        triangleUVs(t, ids, uvs);
        // Solves w = b * e1 + c * e2 through dot products. With uvs (0, 0), (2, 0), (0, 2) and uv
        // (0.5, 1): d11 = 4, d12 = 0, d22 = 4 and the denominator is 16, so c = 4 * 2 / 16 = 0.5,
        // b = 1 * 4 / 16 = 0.25, and the first corner gets the remaining 0.25.
        const V2f e1 = uvs[1] - uvs[0];
        const V2f e2 = uvs[2] - uvs[0];
        const V2f w = uv - uvs[0];
        const float d11 = e1.dot(e1);
        const float d12 = e1.dot(e2);
        const float d22 = e2.dot(e2);
        const float denominator = d22 * d11 - d12 * d12;
        // A uv triangle of zero area holds no uv; its weights would not be numbers.
        if (denominator == 0.0f)
        {
            continue;
        }
        const float inv = 1.0f / denominator;
        const float c = (d11 * e2.dot(w) - d12 * e1.dot(w)) * inv;
        // Written as a negated range test so that a weight that is not a number is rejected as
        // well; `c < 0 || c > 1` would let it through.
        if (!(c >= 0.0f && c <= 1.0f))
        {
            continue;
        }
        const float b = (e1.dot(w) * d22 - e2.dot(w) * d12) * inv;
        // With c already in [0, 1], these two conditions also keep b at or below 1 and the first
        // corner's weight from going negative.
        if (!(b >= 0.0f && b + c <= 1.0f))
        {
            continue;
        }
        const V3f barycentric((1.0f - c) - b, b, c);
        const std::vector<V3f>& p = *m_positions;
        // The result is filled by hand and not through fill, which would replace the uv asked for
        // with one blended back from rounded weights.
        result->m_uv = uv;
        result->m_triangleIndex = static_cast<unsigned>(t);
        result->m_vertexIds = ids;
        result->m_barycentric = barycentric;
        result->m_point = Zedra::trianglePoint(p[ids[0]], p[ids[1]], p[ids[2]], barycentric);
        result->m_normal = Zedra::triangleNormal(p[ids[0]], p[ids[1]], p[ids[2]]);
        return true;
    }
    // No triangle of this leaf holds the uv; the caller goes on to the sibling node, if one is
    // left.
    return false;
}

float MeshPrimitiveEvaluator::surfaceArea() const
{
    // Threads that arrive together wait for a single computation, and later calls only read the
    // stored value.
    std::call_once(m_surfaceAreaOnce,
                   [this]
                   {
                       // Summed in double: in float the sum of millions of small areas falls short.
                       const std::vector<V3f>& p = *m_positions;
                       double area = 0.0;
                       for (std::size_t t = 0; t < m_triangleBounds.size(); ++t)
                       {
                           const V3i ids = triangleVertexIds(t);
                           // The cross product is as long as the parallelogram's area, hence the
                           // half: legs of 3 and 4 at a right angle give 12, so 6. A degenerate
                           // triangle adds 0.
                           area += 0.5f * (p[ids[1]] - p[ids[0]]).cross(p[ids[2]] - p[ids[0]]).length();
                       }
                       m_surfaceArea = static_cast<float>(area);
                   });
    return m_surfaceArea;
}

void MeshPrimitiveEvaluator::calculateMassProperties() const
{
    // One pass yields both the volume and the centre, so volume and centerOfGravity share this
    // flag and the order in which they are called does not matter.
    std::call_once(m_massPropertiesOnce,
                   [this]
                   {
                       // The divergence theorem over the triangles: V = sum nx s1(x) / 6 and, per axis w,
                       // W = sum nw s2(w) / 24, with n = (B - A) x (C - A), s1 the sum of the corners'
                       // coordinates and s2 that of their pairwise products. Far from the origin those terms
                       // are huge and cancel, so everything is worked in double about a local origin o,
                       // near the mesh, and moved back exactly: with w = w' + o, s1 = s1' + 3o and
                       // s2 = s2' + 4o s1' + 6o^2, which keeps the result of an open mesh too.
                       const std::vector<V3f>& p = *m_positions;
                       // The middle of the root bound. A mesh without faces has no bound to use,
                       // so it takes zero.
                       const V3d origin = m_triangleBounds.empty()
                                              ? V3d(0.0)
                                              : (V3d(m_tree->node(BoundTree::rootIndex()).bound().min) +
                                                 V3d(m_tree->node(BoundTree::rootIndex()).bound().max)) *
                                                    0.5;
                       V3d sumN(0.0), sumNS1(0.0), sumNS2(0.0);
                       for (std::size_t t = 0; t < m_triangleBounds.size(); ++t)
                       {
                           const V3i ids = triangleVertexIds(t);
                           const V3d a = V3d(p[ids[0]]) - origin;
                           const V3d b = V3d(p[ids[1]]) - origin;
                           const V3d c = V3d(p[ids[2]]) - origin;
                           // Not normalised: its length is twice the area, which the divisors 6
                           // and 24 allow for. Its sign follows the winding, so turning all
                           // triangles round negates the volume, but leaves the centre alone, as
                           // numerator and denominator both change sign.
                           const V3d n = (b - a).cross(c - a);
                           for (int w = 0; w < 3; ++w)
                           {
                               const double s1 = a[w] + b[w] + c[w];
                               // The three squares plus the three mixed products, with s1 used
                               // again. For 1, 2, 3: (1 + 2 * 3) + 3 * 6 = 25, which equals 1 + 4
                               // + 9 + 2 + 3 + 6.
                               const double s2 = (a[w] * a[w] + b[w] * (a[w] + b[w])) + c[w] * s1;
                               sumN[w] += n[w];
                               sumNS1[w] += n[w] * s1;
                               sumNS2[w] += n[w] * s2;
                           }
                       }
                       // Six times the volume. Over a closed mesh sumN cancels to zero apart from
                       // rounding, so the second term matters for open meshes.
                       const double v = sumNS1.x + 3.0 * origin.x * sumN.x;
                       V3d moment;
                       for (int w = 0; w < 3; ++w)
                       {
                           const double o = origin[w];
                           moment[w] = sumNS2[w] + 4.0 * o * sumNS1[w] + 6.0 * o * o * sumN[w];
                       }
                       // For the tetrahedron with corners at the origin and at 1 along each axis,
                       // wound outwards, v is 1 and each moment is 1: the volume is 1/6 and each
                       // coordinate of the centre is 1 / 4 = 0.25.
                       m_volume = static_cast<float>(v / 6.0);
                       // W / 24 over V / 6, divided once in double; a mesh of no volume gives no finite
                       // centre.
                       m_centerOfGravity = V3f(static_cast<float>(moment.x / (4.0 * v)),
                                               static_cast<float>(moment.y / (4.0 * v)),
                                               static_cast<float>(moment.z / (4.0 * v)));
                   });
}

float MeshPrimitiveEvaluator::volume() const
{
    calculateMassProperties();
    return m_volume;
}

V3f MeshPrimitiveEvaluator::centerOfGravity() const
{
    calculateMassProperties();
    return m_centerOfGravity;
}

Box2f MeshPrimitiveEvaluator::uvBound() const
{
    // The root's bound covers each triangle's uvs. Without a uv tree the answer is a default
    // Box2f, which is empty.
    return m_uvTree ? m_uvTree->node(UVBoundTree::rootIndex()).bound() : Box2f();
}

void MeshPrimitiveEvaluator::calculateAverageNormals() const
{
    // Pairs with the release store at the end: a thread that reads true here also sees the
    // finished tables, and so skips the lock.
    if (m_haveAverageNormals.load(std::memory_order_acquire))
    {
        return;
    }
    std::lock_guard<std::mutex> lock(m_normalsMutex);
    // Another thread may have built the tables while this one waited. The mutex already orders the
    // memory, so a relaxed load is enough.
    if (m_haveAverageNormals.load(std::memory_order_relaxed))
    {
        return;
    }

    const std::vector<V3f>& p = *m_positions;
    const std::size_t numTriangles = m_triangleBounds.size();

    // Angle-weighted vertex normals. Visiting the triangles in order adds each vertex's
    // contributions in ascending triangle order; a vertex repeated within a triangle counts once,
    // in the last corner it holds.
    Zedra::V3fVectorDataPtr vertexNormalsData =
        new Zedra::V3fVectorData(std::vector<V3f>(p.size(), V3f(0.0f)));
    std::vector<V3f>& vertexNormals = vertexNormalsData->writable();
    for (std::size_t t = 0; t < numTriangles; ++t)
    {
        const V3i ids = triangleVertexIds(t);
        V3f face = (p[ids[1]] - p[ids[0]]).cross(p[ids[2]] - p[ids[0]]);
        const float length = face.length();
        // A triangle without area keeps a zero vector and so adds nothing to its vertices.
        if (length != 0.0f)
        {
            face /= length;
        }
        for (int corner = 0; corner < 3; ++corner)
        {
            const int v = ids[corner];
            // For ids (7, 7, 3), corner 0 finds that 7 is also the second id, gets role 1 and is
            // skipped; corner 1 has role 1 and is counted.
            const int role = v == ids[2] ? 2 : (v == ids[1] ? 1 : 0);
            if (role != corner)
            {
                continue;
            }
            const V3f& origin = p[v];
            const V3f toA = (p[ids[(role + 1) % 3]] - origin).normalized();
            const V3f toB = (p[ids[(role + 2) % 3]] - origin).normalized();
            // Rounding can take the dot product of unit vectors just outside [-1, 1].
            const float angle = std::acos(std::min(1.0f, std::max(-1.0f, toA.dot(toB))));
            // Weighting by the angle at the vertex makes the sum independent of how a flat region
            // is cut up: two triangles with 45 degrees each add as much as one with 90.
            vertexNormals[v] += face * angle;
        }
    }
    for (V3f& n : vertexNormals)
    {
        // A vertex that no triangle uses has a zero sum, and Imath's normalize leaves a zero
        // vector as it is.
        n.normalize();
    }

    // Edge normals. Each triangle adds itself under its six ordered pairs of ids; the lists of
    // (i, j) and (j, i) are always equal, so only pairs with i <= j are kept, grouped by i by a
    // counting pass (which keeps the order they were added in) and sorted by j within each group.
    struct Entry
    {
        int second;
        unsigned triangle;
    };
    std::vector<std::size_t> start(p.size() + 1, 0);
    // Shared by the counting and the filling pass, which must visit exactly the same pairs or the
    // ranges in `start` would not fit the entries.
    const auto forEachPair = [&](const auto& visit)
    {
        for (std::size_t t = 0; t < numTriangles; ++t)
        {
            const V3i ids = triangleVertexIds(t);
            const int pairs[6][2] = {{ids[0], ids[1]}, {ids[0], ids[2]}, {ids[1], ids[2]},
                                     {ids[1], ids[0]}, {ids[2], ids[0]}, {ids[2], ids[1]}};
            for (const auto& pair : pairs)
            {
                // A pair of equal ids passes in both its orders, so a triangle with ids (7, 7, 3)
                // visits (7, 7) twice and (3, 7) twice.
                if (pair[0] <= pair[1])
                {
                    visit(pair[0], pair[1], static_cast<unsigned>(t));
                }
            }
        }
    };
    // Counted one place further on, so that the running sum turns each slot into the start of its
    // group. Counts of 2, 0 and 3 give start = 0, 2, 2, 5, the last being the total.
    forEachPair([&](int i, int, unsigned) { ++start[i + 1]; });
    for (std::size_t i = 1; i < start.size(); ++i)
    {
        start[i] += start[i - 1];
    }
    std::vector<Entry> entries(start.back());
    // The next free slot of each group. It is a copy because `start` is still needed intact below.
    std::vector<std::size_t> next(start.begin(), start.end() - 1);
    forEachPair([&](int i, int j, unsigned t) { entries[next[i]++] = Entry{j, t}; });

    const auto bySecond = [](const Entry& a, const Entry& b) { return a.second < b.second; };
    auto edgeNormals = std::make_unique<EdgeNormals>();
    edgeNormals->start.reserve(start.size());
    // Each pair that is accepted uses exactly two entries, so half their number is enough.
    edgeNormals->second.reserve(entries.size() / 2);
    edgeNormals->normal.reserve(entries.size() / 2);
    for (std::size_t i = 0; i + 1 < start.size(); ++i)
    {
        // Pushed for vertices without pairs too, so that find can index by vertex id; such a
        // vertex gets an empty range.
        edgeNormals->start.push_back(edgeNormals->second.size());
        const auto first = entries.begin() + start[i];
        const auto last = entries.begin() + start[i + 1];
        // Stable, so the entries of one pair stay in ascending triangle order and group[0] is the
        // lower triangle.
        std::stable_sort(first, last, bySecond);
        for (auto group = first; group != last;)
        {
            auto groupEnd = group + 1;
            while (groupEnd != last && groupEnd->second == group->second)
            {
                ++groupEnd;
            }
            // A closed manifold surface has exactly two triangles at each edge; with more or fewer
            // there is no clear inside for signedDistance to report.
            if (groupEnd - group > 2)
            {
                throw Zedra::Exception("Non-manifold mesh given to MeshPrimitiveImplicitSurfaceFunction");
            }
            if (groupEnd - group == 1)
            {
                throw Zedra::Exception("Mesh given to MeshPrimitiveImplicitSurfaceFunction is not closed");
            }
            const V3i a = triangleVertexIds(group[0].triangle);
            const V3i b = triangleVertexIds(group[1].triangle);
            // The mean is not brought back to unit length: normals (1, 0, 0) and (0, 1, 0) give
            // (0.5, 0.5, 0). signedDistance uses it to choose a side and not to measure.
            const V3f normal = (Zedra::triangleNormal(p[a[0]], p[a[1]], p[a[2]]) +
                                Zedra::triangleNormal(p[b[0]], p[b[1]], p[b[2]])) *
                               0.5f;
            edgeNormals->second.push_back(group->second);
            edgeNormals->normal.push_back(normal);
            group = groupEnd;
        }
    }
    // Closes the range of the last vertex.
    edgeNormals->start.push_back(edgeNormals->second.size());

    // The members are set only after the whole mesh has been accepted. If an exception left this
    // function earlier, the flag is still false and the next call starts over. The store has to
    // come last, since other threads read the tables without the lock once they see it.
    m_vertexNormals = vertexNormalsData;
    m_edgeNormals = std::move(edgeNormals);
    m_haveAverageNormals.store(true, std::memory_order_release);
}

bool MeshPrimitiveEvaluator::signedDistance(const V3f& p, float& distance,
                                            PrimitiveEvaluator::Result* result) const
{
    distance = 0.0f;
    // Done before the search, so a mesh that is open or non-manifold throws before the result is
    // changed.
    calculateAverageNormals();
    if (!closestPoint(p, result))
    {
        return false;
    }
    const Result* meshResult = static_cast<const Result*>(result);
    const V3f& b = meshResult->m_barycentric;
    const V3i& ids = meshResult->m_vertexIds;
    // The number of weights above the threshold names the feature: three for the face, two for an
    // edge, one for a vertex. Weights (0.5, 0.5, 0) mean the edge between the first two ids. On an
    // edge or vertex the normal of a single face can put p on the wrong side, which the averaged
    // normals avoid.
    const bool b0 = b[0] > g_featureThreshold;
    const bool b1 = b[1] > g_featureThreshold;
    const bool b2 = b[2] > g_featureThreshold;

    const auto edgeNormal = [&](int i, int j)
    {
        // Every edge of a triangle has an entry once the tables are built.
        const V3f* n = m_edgeNormals->find(i, j);
        return n ? *n : meshResult->m_normal;
    };
    const std::vector<V3f>& vertexNormals = m_vertexNormals->readable();
    V3f n;
    if (b0 && b1 && b2)
    {
        n = meshResult->m_normal;
    }
    else if (b0 && b1)
    {
        n = edgeNormal(ids[0], ids[1]);
    }
    else if (b0 && b2)
    {
        n = edgeNormal(ids[0], ids[2]);
    }
    else if (b1 && b2)
    {
        n = edgeNormal(ids[1], ids[2]);
    }
    else
    {
        n = vertexNormals[b0 ? ids[0] : (b1 ? ids[1] : ids[2])];
    }
    const V3f& c = meshResult->m_point;
    // The height of p over the plane through the closest point, at right angles to n. Only its
    // sign is of use, because n may be shorter than 1.
    const float s = n.dot(p) - n.dot(c);
    const float d = (c - p).length();
    // Negative is inside. For n = (0, 0, 1) and closest point (0, 0, 0), p = (0, 0, 2) gives 2 and
    // p = (0, 0, -2) gives -2. A height below epsilon, zero included, takes the negative sign.
    distance = s < std::numeric_limits<float>::epsilon() ? -d : d;
    return true;
}

MeshPrimitiveEvaluator::Result::Result()
    : m_vertexIds(0), m_barycentric(0.0f), m_point(0.0f), m_normal(0.0f), m_uv(0.0f), m_triangleIndex(0)
{
}

MeshPrimitiveEvaluator::Result::~Result() = default;

V3f MeshPrimitiveEvaluator::Result::point() const
{
    return m_point;
}

V3f MeshPrimitiveEvaluator::Result::normal() const
{
    return m_normal;
}

V2f MeshPrimitiveEvaluator::Result::uv() const
{
    // After pointAtUV this is the uv that was asked for; after the other queries it is blended
    // from the corners.
    return m_uv;
}

// Tangents are not provided: this and vTangent throw whatever the result holds.
V3f MeshPrimitiveEvaluator::Result::uTangent() const
{
    throw Zedra::NotImplementedException(
        "virtual Imath_2_4::V3f ZedraScene::MeshPrimitiveEvaluator::Result::uTangent() const");
}

V3f MeshPrimitiveEvaluator::Result::vTangent() const
{
    throw Zedra::NotImplementedException(
        "virtual Imath_2_4::V3f ZedraScene::MeshPrimitiveEvaluator::Result::vTangent() const");
}

// T is the type stored in the variable and returned, Blend the one the weighted sum is worked in.
// The position comes from the triangle index, vertex ids and weights left by the last query.
template <typename T, typename Blend>
T MeshPrimitiveEvaluator::Result::getPrimVar(const PrimitiveVariable& variable) const
{
    if (variable.interpolation == PrimitiveVariable::Constant)
    {
        if (const T* value = Detail::singleValue<T>(variable))
        {
            return *value;
        }
    }
    // Checked before the interpolation is looked at, so data of the wrong type throws for each
    // kind of it.
    const std::vector<T>& values = vectorValuesOrThrow<T>(variable);
    switch (variable.interpolation)
    {
    case PrimitiveVariable::Constant:
        return elementOrThrow(values, variable, 0);
    case PrimitiveVariable::Uniform:
        return elementOrThrow(values, variable, m_triangleIndex);
    case PrimitiveVariable::Vertex:
    case PrimitiveVariable::Varying:
    case PrimitiveVariable::FaceVarying:
    {
        Blend x[3];
        for (int k = 0; k < 3; ++k)
        {
            x[k] = Blend(elementOrThrow(
                values, variable, cornerPosition(variable.interpolation, m_triangleIndex, m_vertexIds, k)));
        }
        // The ints 3, 4 and 8 with weights 0.5, 0.25 and 0.25 give 1.5 + 1 + 2 = 4.5 in float, and
        // fromBlend returns 4.
        const Blend sum = (x[0] * m_barycentric[0] + x[1] * m_barycentric[1]) + x[2] * m_barycentric[2];
        return Detail::fromBlend<T>(sum);
    }
    default:
        // An interpolation that is none of the above gives zero and no exception.
        return T(Blend(0));
    }
}

// The template's body is in this file, so code elsewhere can link only to the types instantiated
// here. int and half name float as their blend type.
template float MeshPrimitiveEvaluator::Result::getPrimVar<float>(const PrimitiveVariable&) const;
template int MeshPrimitiveEvaluator::Result::getPrimVar<int, float>(const PrimitiveVariable&) const;
template V2f MeshPrimitiveEvaluator::Result::getPrimVar<V2f>(const PrimitiveVariable&) const;
template V3f MeshPrimitiveEvaluator::Result::getPrimVar<V3f>(const PrimitiveVariable&) const;
template Color3f MeshPrimitiveEvaluator::Result::getPrimVar<Color3f>(const PrimitiveVariable&) const;
template half MeshPrimitiveEvaluator::Result::getPrimVar<half, float>(const PrimitiveVariable&) const;

// Strings cannot be blended, so neither the weights nor the interpolation are consulted: the
// single value is returned, or else the first of a vector. The reference points into the
// variable's data and is good only while that data lives.
const std::string& MeshPrimitiveEvaluator::Result::stringValue(const PrimitiveVariable& variable) const
{
    if (const std::string* value = Detail::singleValue<std::string>(variable))
    {
        return *value;
    }
    const std::vector<std::string>* values = Detail::vectorValues<std::string>(variable);
    if (!values || values->empty())
    {
        throw Zedra::InvalidArgumentException("Could not retrieve primvar data for MeshPrimitiveEvaluator");
    }
    return values->front();
}

// Generates the typed accessors from the included Impl header for this result class.
template class Detail::TypedPrimVarResult<MeshPrimitiveEvaluator::Result>;

} // namespace ZedraScene
