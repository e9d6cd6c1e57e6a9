// The weight operators on a 500 x 500 grid of quads (250k vertices) with 16 influences per vertex
// (4M decompressed entries): smoothing for 1 and 10 iterations, contrast and limiting, and the
// neighbour graph that smoothing builds on every call, built here the same way to show its share.

#include "ZedraScene/ContrastSmoothSkinningWeightsOp.h"
#include "ZedraScene/LimitSmoothSkinningInfluencesOp.h"
#include "ZedraScene/MeshPrimitive.h"
#include "ZedraScene/SmoothSkinningData.h"
#include "ZedraScene/SmoothSmoothSkinningWeightsOp.h"

#include <benchmark/benchmark.h>

#include <boost/graph/adjacency_list.hpp>

#include <random>

using namespace ZedraScene;

namespace
{

// Counts vertices along one side, so the grid has 500 * 500 = 250,000 vertices but 499 * 499 =
// 249,001 quads.
constexpr int g_side = 500;
constexpr int g_influences = 16;

// The input shared by the benchmarks, built once by fixture(). The random seed is fixed, so runs
// with the same standard library work on the same weights and their timings can be compared.
struct Fixture
{
    MeshPrimitivePtr mesh;
    SmoothSkinningDataPtr skinning;

    Fixture()
    {
        std::vector<int> verticesPerFace, vertexIds;
        for (int y = 0; y + 1 < g_side; ++y)
        {
            for (int x = 0; x + 1 < g_side; ++x)
            {
                // Vertices are numbered row by row, and the loops stop one short of the last
                // column and row so that v + 1 and v + g_side stay inside the grid.
                const int v = y * g_side + x;
                verticesPerFace.push_back(4);
                // Goes round the quad's border, so consecutive ids are joined by an edge: for v =
                // 0 the ids are 0, 1, 501, 500. neighbourGraph() relies on this order.
                vertexIds.insert(vertexIds.end(), {v, v + 1, v + g_side + 1, v + g_side});
            }
        }
        mesh =
            new MeshPrimitive(new Zedra::IntVectorData(verticesPerFace), new Zedra::IntVectorData(vertexIds));

        const std::size_t points = std::size_t(g_side) * g_side;
        std::mt19937 random(3);
        // The lower limit above zero keeps every sum positive, so the division below is always
        // defined.
        std::uniform_real_distribution<float> unit(0.01f, 1.0f);
        std::vector<int> offsets(points), counts(points, g_influences), ids(points * g_influences);
        std::vector<float> weights(points * g_influences);
        for (std::size_t i = 0; i < points; ++i)
        {
            // Every vertex has the same number of influences, so its run starts at a multiple of
            // 16: vertex 2 owns entries 32 to 47.
            offsets[i] = int(i * g_influences);
            float sum = 0.0f;
            for (int j = 0; j < g_influences; ++j)
            {
                ids[i * g_influences + j] = j;
                sum += weights[i * g_influences + j] = unit(random);
            }
            for (int j = 0; j < g_influences; ++j)
            {
                // Scales each vertex's weights to add up to 1, apart from rounding.
                weights[i * g_influences + j] /= sum;
            }
        }
        std::vector<std::string> names;
        for (int j = 0; j < g_influences; ++j)
        {
            names.push_back("joint" + std::to_string(j));
        }
        skinning = new SmoothSkinningData(new Zedra::StringVectorData(names),
                                          new Zedra::M44fVectorData(std::vector<Imath::M44f>(g_influences)),
                                          new Zedra::IntVectorData(offsets), new Zedra::IntVectorData(counts),
                                          new Zedra::IntVectorData(ids), new Zedra::FloatVectorData(weights));
    }
};

const Fixture& fixture()
{
    // Built on the first call and kept for later ones. When limitInfluences runs first, that call
    // comes from runOp() while the timer is paused, so the construction is not timed.
    static const Fixture f;
    return f;
}

/// Runs `op` in place on a fresh copy of the data for every iteration; the copy is not timed.
void runOp(benchmark::State& state, Zedra::ModifyOp* op)
{
    // With copying off, the operator changes the object it is given, so its time does not include
    // duplicating the input.
    op->copyParameter()->setTypedValue(false);
    for (auto _ : state)
    {
        state.PauseTiming();
        // Without a fresh copy, each iteration would work on the previous one's result, such as
        // weights already smoothed or limited.
        SmoothSkinningDataPtr data = fixture().skinning->copy();
        // Give the copy arrays of its own now, as a caller's data has, so that the operator does not
        // pay for unsharing them.
        data->pointIndexOffsets()->writable();
        data->pointInfluenceCounts()->writable();
        data->pointInfluenceIndices()->writable();
        data->pointInfluenceWeights()->writable();
        op->inputParameter()->setValue(data);
        state.ResumeTiming();
        op->operate();
    }
    // Counts 250,000 * 16 = 4,000,000 weights per iteration, whatever the operator does with them.
    // Smoothing with 10 iterations is therefore not credited with ten times the items.
    state.SetItemsProcessed(std::int64_t(state.iterations()) *
                            std::int64_t(fixture().skinning->pointInfluenceWeights()->readable().size()));
}

void smoothWeights(benchmark::State& state)
{
    SmoothSmoothSkinningWeightsOpPtr op = new SmoothSmoothSkinningWeightsOp;
    op->parameters()->setParameterValue("mesh", fixture().mesh);
    op->parameters()->setParameterValue("applyLocks", new Zedra::BoolData(false));
    op->parameters()->setParameterValue("iterations", new Zedra::IntData(int(state.range(0))));
    runOp(state, op.get());
    state.counters["iterations"] = double(state.range(0));
}
BENCHMARK(smoothWeights)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

void contrastWeights(benchmark::State& state)
{
    ContrastSmoothSkinningWeightsOpPtr op = new ContrastSmoothSkinningWeightsOp;
    op->parameters()->setParameterValue("mesh", fixture().mesh);
    op->parameters()->setParameterValue("applyLocks", new Zedra::BoolData(false));
    runOp(state, op.get());
}
BENCHMARK(contrastWeights)->Unit(benchmark::kMillisecond);

void limitInfluences(benchmark::State& state)
{
    LimitSmoothSkinningInfluencesOpPtr op = new LimitSmoothSkinningInfluencesOp;
    op->parameters()->setParameterValue("mode", new Zedra::IntData(int(state.range(0))));
    op->parameters()->setParameterValue("maxInfluences", new Zedra::IntData(4));
    // Sixteen weights adding up to 1 average 0.0625, so this threshold lies just below the mean
    // and splits the random weights instead of keeping or dropping nearly all of them. Both limits
    // are set in both runs; only the mode differs.
    op->parameters()->setParameterValue("minWeight", new Zedra::FloatData(0.05f));
    op->parameters()->setParameterValue("applyLocks", new Zedra::BoolData(false));
    runOp(state, op.get());
}
// WeightLimit, then MaxInfluences.
BENCHMARK(limitInfluences)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The neighbour graph as smoothing builds it, for its share of a call.
void neighbourGraph(benchmark::State& state)
{
    using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS>;
    const MeshPrimitive* mesh = fixture().mesh.get();
    const std::vector<int>& verticesPerFace = mesh->verticesPerFace()->readable();
    const std::vector<int>& vertexIds = mesh->vertexIds()->readable();
    for (auto _ : state)
    {
        // Created inside the timed loop, so allocating and freeing the graph count as well. With
        // vecS vertex storage, descriptors are plain indices, which is why the mesh's vertex ids
        // can be used directly.
        Graph graph(mesh->variableSize(PrimitiveVariable::Vertex));
        std::size_t offset = 0;
        for (int n : verticesPerFace)
        {
            for (int i = 0; i < n; ++i)
            {
                const Graph::vertex_descriptor u = Graph::vertex_descriptor(vertexIds[offset + i]);
                // The remainder closes the face: for n = 4 the last corner, i = 3, is joined to
                // corner 0.
                const Graph::vertex_descriptor v = Graph::vertex_descriptor(vertexIds[offset + (i + 1) % n]);
                // Neighbouring quads share an edge and vecS would store it twice, so it is looked
                // up first. The graph is undirected, so the edge is found whichever way round the
                // other face lists it. The 996,004 corners leave 2 * 500 * 499 = 499,000 edges.
                if (!boost::edge(u, v, graph).second)
                {
                    boost::add_edge(u, v, graph);
                }
            }
            offset += std::size_t(n);
        }
        benchmark::DoNotOptimize(boost::num_edges(graph));
    }
}
BENCHMARK(neighbourGraph)->Unit(benchmark::kMillisecond);

} // namespace
