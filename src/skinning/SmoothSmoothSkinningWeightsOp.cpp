/*
 * Moves each selected point's influence weights towards the average of the points it shares a mesh
 * edge with, as many times as the iteration count asks. The work runs on decompressed data, where
 * every point has one entry per influence, and on a graph of mesh edges built once up front. Each
 * iteration computes the new weights into a scratch array, writes the unlocked ones back and then
 * normalises in place, so the next iteration starts from normalised weights. The data is
 * compressed again after the last iteration.
 */
#include "ZedraScene/SmoothSmoothSkinningWeightsOp.h"

#include "ZedraScene/NormalizeSmoothSkinningWeightsOp.h"

#include "Detail/SkinningOpSupport.h"

#include "Zedra/Exception.h"

#include <boost/graph/adjacency_list.hpp>

#include <limits>

namespace ZedraScene
{

const Zedra::RunTimeTyped::TypeDescription<SmoothSmoothSkinningWeightsOp>
    SmoothSmoothSkinningWeightsOp::g_typeDescription;

namespace
{

using NeighbourGraph = boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS>;

/// One vertex per point and one edge per mesh edge, each vertex's neighbours in the order their
/// edges were first met: the order in which their weights are summed.
NeighbourGraph neighbourGraph(const MeshPrimitive* mesh, std::size_t points, const char* opName)
{
    const std::vector<int>& verticesPerFace = mesh->verticesPerFace()->readable();
    const std::vector<int>& vertexIds = mesh->vertexIds()->readable();
    // A topology stored unchecked could hold anything; the walk below reads only what this allows.
    std::size_t total = 0;
    for (int n : verticesPerFace)
    {
        // A face of fewer than three vertices adds more than the whole id list, so a negative
        // count is never cast to an unsigned size. Testing after each addition stops at the first
        // excess: faces {4, 4} with 6 ids reach 8 at the second face and throw. Ids left over
        // after the last face are accepted and not walked.
        total += n < 3 ? vertexIds.size() + 1 : std::size_t(n);
        if (n < 3 || total > vertexIds.size())
        {
            throw Zedra::Exception(std::string(opName) + ": The given mesh is not valid");
        }
    }
    for (int id : vertexIds)
    {
        // Ids become graph vertices here and indices into the point offsets in modify, so each
        // must name an existing point.
        if (id < 0 || std::size_t(id) >= points)
        {
            throw Zedra::Exception(std::string(opName) + ": The given mesh is not valid");
        }
    }

    NeighbourGraph graph(points);
    const auto connect = [&graph](int u, int v)
    {
        // Faces that share an edge both bring it here, often in opposite directions. The graph
        // would store it twice, and that neighbour would then count double in the average.
        if (!boost::edge(NeighbourGraph::vertex_descriptor(u), NeighbourGraph::vertex_descriptor(v), graph)
                 .second)
        {
            boost::add_edge(NeighbourGraph::vertex_descriptor(u), NeighbourGraph::vertex_descriptor(v),
                            graph);
        }
    };
    std::size_t offset = 0;
    for (int n : verticesPerFace)
    {
        // A face 0, 1, 2, 3 gives the edges 0-1, 1-2 and 2-3 here; the call after the loop closes
        // the ring with 3-0.
        for (int i = 0; i < n - 1; ++i)
        {
            connect(vertexIds[offset + std::size_t(i)], vertexIds[offset + std::size_t(i) + 1]);
        }
        connect(vertexIds[offset + std::size_t(n) - 1], vertexIds[offset]);
        offset += std::size_t(n);
    }
    return graph;
}

} // namespace

// With the default ratio and iteration count, one pass moves each weight halfway to its
// neighbours' average. A ratio of 0 keeps the weight and 1 replaces it by the average.
SmoothSmoothSkinningWeightsOp::SmoothSmoothSkinningWeightsOp()
    : Zedra::ModifyOp(
          "The SmoothSmoothSkinningWeightsOp smooths the weights of SmoothSkinningData using the average "
          "weights from connected vertices",
          Detail::skinningResultParameter(), Detail::skinningInputParameter()),
      m_meshParameter(Detail::meshParameter()), m_vertexIndicesParameter(Detail::vertexIndicesParameter()),
      m_smoothingRatioParameter(new Zedra::FloatParameter(
          "smoothingRatio",
          "Controls the level of smoothing. Higher values give greater weight to neighbour vertices", 0.5f,
          0.0f, 1.0f)),
      m_iterationsParameter(
          new Zedra::IntParameter("iterations", "The number of iterations to perform the smoothing operation",
                                  1, 1, std::numeric_limits<int>::max())),
      m_applyLocksParameter(Detail::applyLocksParameter(true)),
      m_influenceLocksParameter(Detail::influenceLocksParameter())
{
    parameters()->addParameter(m_meshParameter);
    parameters()->addParameter(m_vertexIndicesParameter);
    parameters()->addParameter(m_smoothingRatioParameter);
    parameters()->addParameter(m_iterationsParameter);
    parameters()->addParameter(m_applyLocksParameter);
    parameters()->addParameter(m_influenceLocksParameter);
}

SmoothSmoothSkinningWeightsOp::~SmoothSmoothSkinningWeightsOp() = default;

void SmoothSmoothSkinningWeightsOp::modify(Zedra::Object* object, const Zedra::CompoundObject*)
{
    SmoothSkinningData* data = static_cast<SmoothSkinningData*>(object);
    // Must come before the offsets, counts and array sizes are read, since all of them have to
    // describe the full layout.
    Detail::decompressInPlace(data, staticTypeName());
    const std::size_t points = data->pointIndexOffsets()->readable().size();
    const MeshPrimitive* mesh = Detail::checkMesh(staticTypeName(), m_meshParameter.get(), points);
    // A copy: the inner normalisation rewrites the same held list.
    const std::vector<bool> locks =
        Detail::applyLockStep(staticTypeName(), m_applyLocksParameter->getTypedValue(),
                              m_influenceLocksParameter.get(), data->influenceNames()->readable().size());
    const std::vector<std::int64_t> selected =
        Detail::selectPoints(staticTypeName(), m_vertexIndicesParameter.get(), points);
    const NeighbourGraph graph = neighbourGraph(mesh, points, staticTypeName());

    // These references stay in use through all iterations, so the inner normalisation may change
    // weights but must leave offsets, counts and ids as they are.
    const std::vector<int>& offsets = data->pointIndexOffsets()->readable();
    const std::vector<int>& counts = data->pointInfluenceCounts()->readable();
    const std::vector<int>& ids = data->pointInfluenceIndices()->readable();
    // Sized like the weights, so the same offsets address both arrays.
    std::vector<float> scratch(data->pointInfluenceWeights()->readable().size(), 0.0f);
    std::vector<float> sums(data->influenceNames()->readable().size());
    const double ratio = m_smoothingRatioParameter->getNumericValue();
    const int iterations = m_iterationsParameter->getNumericValue();

    NormalizeSmoothSkinningWeightsOpPtr normalize = new NormalizeSmoothSkinningWeightsOp;
    // The loop ignores any result of the normaliser and goes on reading the same data, so the
    // normaliser has to edit it directly rather than a copy.
    normalize->copyParameter()->setTypedValue(false);
    normalize->parameters()->setParameterValue("applyLocks", m_applyLocksParameter->getValue());
    normalize->parameters()->setParameterValue("influenceLocks", m_influenceLocksParameter->getValue());

    for (int iteration = 0; iteration < iterations; ++iteration)
    {
        // Fetched again in each iteration, so that no reference to the weights is held across the
        // normalisation.
        std::vector<float>& weights = data->pointInfluenceWeights()->writable();
        for (std::int64_t point : selected)
        {
            const std::size_t p = std::size_t(point);
            // A negative count is treated as empty; cast directly, it would become a huge size.
            const std::size_t count = std::size_t(std::max(counts[p], 0));
            if (!count)
            {
                continue;
            }
            // Reads come from the weights and writes go to scratch, so the order of the selected
            // points has no effect and a point listed twice gets the same result.
            const float* own = weights.data() + offsets[p];
            float* smoothed = scratch.data() + offsets[p];
            const auto neighbours = boost::adjacent_vertices(NeighbourGraph::vertex_descriptor(p), graph);
            const auto degree = boost::out_degree(NeighbourGraph::vertex_descriptor(p), graph);
            // Without this branch the average would divide by zero; without its copy, the
            // write-back would store whatever scratch held before.
            if (degree == 0)
            {
                // No neighbours, no average: the weights stay as they are.
                std::copy(own, own + count, smoothed);
                continue;
            }
            // Every point holds one entry per influence, so entry j of a neighbour is influence j.
            std::fill(sums.begin(), sums.begin() + std::ptrdiff_t(count), 0.0f);
            for (auto q = neighbours.first; q != neighbours.second; ++q)
            {
                // A neighbour contributes whether or not it is selected itself.
                const float* theirs = weights.data() + offsets[*q];
                for (std::size_t j = 0; j < count; ++j)
                {
                    sums[j] += theirs[j];
                }
            }
            const float n = float(degree);
            for (std::size_t j = 0; j < count; ++j)
            {
                const float average = sums[j] / n;
                // With an own weight of 0.2, neighbours at 0.6 and 1.0 and a ratio of 0.5, the
                // average is 0.8 and the result 0.2 + 0.6 * 0.5 = 0.5.
                smoothed[j] = float(double(own[j]) + double(average - own[j]) * ratio);
            }
        }
        // Starts only when every selected point is computed; writing back earlier would let later
        // points average weights already smoothed in this iteration.
        for (std::int64_t point : selected)
        {
            const std::size_t p = std::size_t(point);
            for (std::size_t e = std::size_t(offsets[p]);
                 e < std::size_t(offsets[p]) + std::size_t(std::max(counts[p], 0)); ++e)
            {
                if (!locks[std::size_t(ids[e])])
                {
                    weights[e] = scratch[e];
                }
            }
        }
        // Skipping locked entries can change a point's total: with 0.6 locked and 0.4 smoothed to
        // 0.2, it drops to 0.8.
        Detail::runInPlace(normalize.get(), data);
    }

    Detail::compressInPlace(data);
}

} // namespace ZedraScene
