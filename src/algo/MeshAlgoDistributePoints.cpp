#include "ZedraScene/MeshAlgo.h"
#include "ZedraScene/MeshPrimitiveEvaluator.h"

#include "Zedra/Exception.h"
#include "Zedra/PointDistribution.h"

#include <Imath/ImathBox.h>
#include <Imath/ImathVec.h>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_reduce.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_group.h>

#include <boost/format.hpp>

#include <array>
#include <cmath>
#include <cstdint>
#include <exception>
#include <optional>
#include <vector>

using namespace Zedra;
using namespace ZedraScene;
using Imath::Box2f;
using Imath::V2f;
using Imath::V3f;

namespace
{

const char* const g_context = "MeshAlgo::distributePoints : ";

/// The tile of each combination of north, east and west edge colours: the first of the set's
/// list that has them, or null when none does. South is not part of the choice.
class TileChooser
{
public:
    explicit TileChooser(const PointDistribution& distribution) : m_permutation(distribution.permutation())
    {
        for (int combination = 0; combination < 8; ++combination)
        {
            const int north = combination & 1, east = (combination >> 1) & 1, west = (combination >> 2) & 1;
            m_tiles[combination] = nullptr;
            for (const PointDistribution::Tile& tile : distribution.tiles())
            {
                if (tile.north == north && tile.east == east && tile.west == west)
                {
                    m_tiles[combination] = &tile;
                    break;
                }
            }
        }
    }

    const PointDistribution::Tile* tile(std::int64_t x, std::int64_t y) const
    {
        const int north = (corner(x, y + 1) + corner(x + 1, y + 1)) & 1;
        const int east = (corner(x + 1, y + 1) + corner(x + 1, y)) & 1;
        const int west = (corner(x, y) + corner(x, y + 1)) & 1;
        return m_tiles[north | (east << 1) | (west << 2)];
    }

private:
    int corner(std::int64_t x, std::int64_t y) const
    {
        const auto low = [](std::int64_t v)
        { return static_cast<std::size_t>(static_cast<std::uint64_t>(v) & 255u); };
        return m_permutation[static_cast<std::size_t>(m_permutation[low(x)]) + low(y)];
    }

    const std::vector<int>& m_permutation;
    std::array<const PointDistribution::Tile*, 8> m_tiles;
};

/// The cell holding `x`: the integer nearest to x - 0.499999999986, in double precision, which
/// puts a value a hair below an integer into the cell below it.
std::int64_t cellOf(float x)
{
    return std::llround(static_cast<double>(x) - 0.499999999986);
}

/// Whether the cells of every value in [low, high] and the cell after them have 32-bit numbers,
/// which also keeps `cellOf` away from values it cannot round.
bool withinCellRange(float low, float high)
{
    return std::isfinite(low) && std::isfinite(high) && static_cast<double>(low) >= -2147483648.0 &&
           static_cast<double>(high) < 2147483647.0;
}

/// Takes the candidates of one face: those inside its uv triangle whose threshold the density mask
/// reaches at that place become points on the surface.
class Emitter
{
public:
    Emitter(const MeshPrimitiveEvaluator& evaluator, const PrimitiveVariable& densityMask,
            std::vector<V3f>& positions, unsigned face, const V2f& uv0, const V2f& uv1, const V2f& uv2,
            const Box2f& bound, const Canceller* canceller)
        : m_evaluator(evaluator), m_densityMask(densityMask), m_positions(positions), m_face(face),
          m_uv0(uv0), m_uv1(uv1), m_uv2(uv2), m_bound(bound), m_canceller(canceller), m_candidates(0),
          m_result(evaluator.createResult())
    {
    }

    /// The bound test is kept apart from the rest so that it inlines into the loops over the
    /// tiles' points, most of which fall outside a small face.
    void operator()(const V2f& p, float threshold)
    {
        if (m_bound.min.x <= p.x && p.x <= m_bound.max.x && m_bound.min.y <= p.y && p.y <= m_bound.max.y)
        {
            emitWithinBound(p, threshold);
        }
    }

private:
    [[gnu::noinline]] void emitWithinBound(const V2f& p, float threshold)
    {
        if (++m_candidates % 1000 == 0)
        {
            Canceller::check(m_canceller);
        }

        const V2f e1 = m_uv1 - m_uv0;
        const V2f e2 = m_uv2 - m_uv0;
        const V2f q = p - m_uv0;
        const float d11 = e1.dot(e1);
        const float d12 = e1.dot(e2);
        const float d22 = e2.dot(e2);
        const float d1 = e1.dot(q);
        const float d2 = e2.dot(q);
        const float r = 1.0f / (d11 * d22 - d12 * d12);
        // Written as what is kept, so that NaN coordinates of a degenerate triangle are rejected.
        const float v = (d11 * d2 - d12 * d1) * r;
        if (!(v >= 0.0f && v <= 1.0f))
        {
            return;
        }
        const float u = (d22 * d1 - d12 * d2) * r;
        if (!(u >= 0.0f && u + v <= 1.0f))
        {
            return;
        }

        m_evaluator.barycentricPosition(m_face, V3f(1.0f - v - u, u, v), m_result.get());
        if (m_result->floatPrimVar(m_densityMask) >= threshold)
        {
            m_positions.push_back(m_result->point());
        }
    }

    const MeshPrimitiveEvaluator& m_evaluator;
    const PrimitiveVariable& m_densityMask;
    std::vector<V3f>& m_positions;
    unsigned m_face;
    V2f m_uv0, m_uv1, m_uv2;
    Box2f m_bound;
    const Canceller* m_canceller;
    int m_candidates;
    PrimitiveEvaluator::ResultPtr m_result;
};

/// What every body reads and none changes.
struct Shared
{
    const MeshPrimitiveEvaluator& evaluator;
    const std::vector<int>& vertexIds;
    PrimitiveVariable::IndexedView<V2f> uvs;
    bool faceVaryingUVs;
    const std::vector<float>& faceAreas;
    const std::vector<float>& textureAreas;
    float density;
    const PrimitiveVariable& densityMask;
    V2f offset;
    const Canceller* canceller;
    const PointDistribution& distribution;
    TileChooser tiles;
};

/// The body of the reduction over the faces. Each body gathers the points of a run of faces; the
/// left body of a join always holds the lower faces, so the points come out in face order.
class Generator
{
public:
    explicit Generator(const Shared& shared) : m_shared(shared) {}
    Generator(const Generator& other, tbb::split) : m_shared(other.m_shared) {}

    void operator()(const tbb::blocked_range<std::size_t>& faces)
    {
        Canceller::check(m_shared.canceller);
        for (std::size_t face = faces.begin(); face != faces.end(); ++face)
        {
            distributeOverFace(face);
        }
    }

    /// Never throws: oneTBB does not finish a reduction whose join throws. A cancellation
    /// skips the work, since the caller's thread polls again once the reduction is over; any
    /// other failure is kept for that thread to rethrow.
    void join(Generator& right) noexcept
    {
        if (!m_error)
        {
            m_error = right.m_error;
        }
        if (m_error || cancelled())
        {
            return;
        }
        try
        {
            m_positions.insert(m_positions.end(), right.m_positions.begin(), right.m_positions.end());
        }
        catch (...)
        {
            m_error = std::current_exception();
        }
    }

    /// Rethrows a failure of a join, then polls the canceller.
    void checkJoins() const
    {
        if (m_error)
        {
            std::rethrow_exception(m_error);
        }
        Canceller::check(m_shared.canceller);
    }

    std::vector<V3f>& positions() { return m_positions; }

private:
    void distributeOverFace(std::size_t face)
    {
        const Shared& s = m_shared;
        // Points per unit of uv area.
        const float k = s.faceAreas[face] * s.density / s.textureAreas[face];
        // Below one point per unit area no cell emits anything. A face with no uv area and some
        // surface area would need infinitely many points: it gets none.
        if (!(k >= 1.0f) || !std::isfinite(k))
        {
            return;
        }

        V2f uv[3];
        for (std::size_t c = 0; c < 3; ++c)
        {
            const std::size_t faceVertex = 3 * face + c;
            uv[c] = s.uvs[s.faceVaryingUVs ? faceVertex : static_cast<std::size_t>(s.vertexIds[faceVertex])] +
                    s.offset;
        }
        Box2f bound(uv[0]);
        bound.extendBy(uv[1]);
        bound.extendBy(uv[2]);
        if (!withinCellRange(bound.min.x, bound.max.x) || !withinCellRange(bound.min.y, bound.max.y))
        {
            return;
        }

        Emitter emitter(s.evaluator, s.densityMask, m_positions, static_cast<unsigned>(face), uv[0], uv[1],
                        uv[2], bound, s.canceller);
        const float step = 1.0f / k;
        const std::int64_t xEnd = cellOf(bound.max.x), yEnd = cellOf(bound.max.y);
        for (std::int64_t tx = cellOf(bound.min.x); tx <= xEnd; ++tx)
        {
            for (std::int64_t ty = cellOf(bound.min.y); ty <= yEnd; ++ty)
            {
                const PointDistribution::Tile* tile = s.tiles.tile(tx, ty);
                if (!tile)
                {
                    continue;
                }
                const V2f origin(static_cast<float>(tx), static_cast<float>(ty));
                // Compared before the conversion, so that a huge k converts nothing out of range.
                const std::size_t pointCount = tile->points.size();
                const std::size_t n = k < static_cast<float>(pointCount)
                                          ? static_cast<std::size_t>(static_cast<std::uint64_t>(k))
                                          : pointCount;
                for (std::size_t j = 0; j < n; ++j)
                {
                    emitter(origin + tile->points[j], static_cast<float>(j) * step);
                }
                s.distribution.recurseTile(*tile, origin, 0, bound, emitter, k);
            }
        }
    }

    bool cancelled() const { return m_shared.canceller && m_shared.canceller->cancelled(); }

    const Shared& m_shared;
    std::vector<V3f> m_positions;
    std::exception_ptr m_error;
};

} // namespace

PointsPrimitivePtr MeshAlgo::distributePoints(const MeshPrimitive* mesh, float density, const V2f& offset,
                                              const std::string& densityMask, const std::string& uvSet,
                                              const std::string& position, const Canceller* canceller)
{
    if (density < 0.0f)
    {
        throw InvalidArgumentException(std::string(g_context) +
                                       "The density of the distribution cannot be negative.");
    }
    if (!std::isfinite(density))
    {
        throw InvalidArgumentException(std::string(g_context) +
                                       "The density of the distribution must be finite.");
    }
    if (!mesh)
    {
        throw InvalidArgumentException(std::string(g_context) + "The input mesh is not valid");
    }
    if (!mesh->variableData<V3fVectorData>(position))
    {
        throw InvalidArgumentException(
            boost::str(boost::format("%sMeshPrimitive has no suitable \"%s\" primitive variable.") %
                       g_context % position));
    }

    MeshPrimitivePtr triangulated = MeshAlgo::triangulate(mesh, canceller);
    if (!triangulated || !triangulated->arePrimitiveVariablesValid())
    {
        throw InvalidArgumentException(std::string(g_context) + "The input mesh could not be triangulated");
    }

    // The areas stay here rather than in variables of the copy, so that no variable of the
    // caller's is replaced by them.
    const ConstFloatVectorDataPtr faceAreas = static_cast<const FloatVectorData*>(
        MeshAlgo::calculateFaceArea(triangulated.get(), position, canceller).data.get());
    ConstFloatVectorDataPtr textureAreas;
    if (triangulated->variables.count(uvSet))
    {
        textureAreas = static_cast<const FloatVectorData*>(
            MeshAlgo::calculateFaceTextureArea(triangulated.get(), uvSet, position, canceller).data.get());
    }
    if (!triangulated->variables.count(densityMask))
    {
        triangulated->variables[densityMask] =
            PrimitiveVariable(PrimitiveVariable::Constant, new FloatData(1.0f));
    }

    const MeshPrimitiveEvaluatorPtr evaluator = new MeshPrimitiveEvaluator(triangulated);
    const MeshPrimitive* evaluatorMesh = evaluator->mesh().get();

    bool faceVaryingUVs = true;
    std::optional<PrimitiveVariable::IndexedView<V2f>> uvs =
        evaluatorMesh->variableIndexedView<V2fVectorData>(uvSet, PrimitiveVariable::FaceVarying, false);
    if (!uvs)
    {
        faceVaryingUVs = false;
        uvs = evaluatorMesh->variableIndexedView<V2fVectorData>(uvSet, PrimitiveVariable::Vertex, false);
    }
    if (!uvs)
    {
        throw InvalidArgumentException(
            boost::str(boost::format("%sMeshPrimitive has no uv primitive variable named \"%s\" of type "
                                     "FaceVarying or Vertex.") %
                       g_context % uvSet));
    }

    std::vector<V3f> positions;
    const std::size_t numFaces = evaluatorMesh->numFaces();
    if (numFaces)
    {
        const Shared shared{*evaluator,
                            evaluatorMesh->vertexIds()->readable(),
                            *uvs,
                            faceVaryingUVs,
                            faceAreas->readable(),
                            textureAreas->readable(),
                            density,
                            evaluatorMesh->variables.find(densityMask)->second,
                            offset,
                            canceller,
                            PointDistribution::defaultInstance(),
                            TileChooser(PointDistribution::defaultInstance())};
        Generator generator(shared);
        // Bound to any enclosing task group: when that is cancelled the reduction stops early, and
        // its partial result must not be taken for the whole.
        tbb::task_group_context context;
        tbb::parallel_reduce(tbb::blocked_range<std::size_t>(0, numFaces, 1), generator,
                             tbb::auto_partitioner(), context);
        if (context.is_group_execution_cancelled())
        {
            throw Cancelled();
        }
        generator.checkJoins();
        positions = std::move(generator.positions());
    }

    Canceller::check(canceller);
    V3fVectorDataPtr points = new V3fVectorData(std::move(positions));
    Canceller::check(canceller);
    return new PointsPrimitive(points);
}
