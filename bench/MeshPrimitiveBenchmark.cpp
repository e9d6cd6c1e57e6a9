/*
 * Times construction, copying, hashing, saving and loading of one large quad mesh. The arrays and
 * the mesh with its added normals are each built once in function-local statics and handed out as
 * const, so the benchmarks share them. buildMesh starts from the bare arrays, while the others
 * work on the finished mesh; loadMesh first saves it into a memory store that its loop then reads.
 * Each benchmark ends by reporting the vertex count.
 */
#include "ZedraScene/MeshPrimitive.h"

#include "Zedra/MemoryIndexedIO.h"

#include <benchmark/benchmark.h>

using namespace Zedra;
using namespace ZedraScene;

namespace
{

// A 1000 x 1000 grid of points: 1M vertices, about 1M quads.
constexpr int gridSize = 1000;

// The three arrays start out allocated but empty, so gridArrays can fill them through writable()
// at once.
struct Arrays
{
    IntVectorDataPtr verticesPerFace = new IntVectorData;
    IntVectorDataPtr vertexIds = new IntVectorData;
    V3fVectorDataPtr p = new V3fVectorData;
};

const Arrays& gridArrays()
{
    static const Arrays arrays = []
    {
        Arrays a;
        std::vector<Imath::V3f>& p = a.p->writable();
        for (int y = 0; y < gridSize; ++y)
        {
            for (int x = 0; x < gridSize; ++x)
            {
                p.push_back(Imath::V3f(float(x), float(y), 0.0f));
            }
        }
        std::vector<int>& ids = a.vertexIds->writable();
        for (int y = 0; y + 1 < gridSize; ++y)
        {
            for (int x = 0; x + 1 < gridSize; ++x)
            {
                // Both loops stop one short of the last point, giving 999 * 999 = 998,001 quads.
                // For x = 0, y = 1 the ids are 1000, 1001, 2001, 2000.
                const int i = y * gridSize + x;
                ids.insert(ids.end(), {i, i + 1, i + gridSize + 1, i + gridSize});
            }
        }
        // Deriving the face count from the ids keeps the sum of the face sizes equal to the number
        // of ids, which the topology needs to be valid.
        a.verticesPerFace->writable().assign(ids.size() / 4, 4);
        return a;
    }();
    return arrays;
}

const MeshPrimitive* gridMesh()
{
    // The static holds the reference that keeps the returned raw pointer valid.
    static const ConstMeshPrimitivePtr mesh = []
    {
        const Arrays& a = gridArrays();
        MeshPrimitivePtr m = new MeshPrimitive(a.verticesPerFace, a.vertexIds, "linear", a.p);
        m->variables["N"] = PrimitiveVariable(
            PrimitiveVariable::Vertex,
            new V3fVectorData(std::vector<Imath::V3f>(a.p->readable().size(), Imath::V3f(0, 0, 1)),
                              GeometricData::Normal));
        return m;
    }();
    return mesh.get();
}

void setCounters(benchmark::State& state)
{
    // A plain value, not a rate. It is called after the timed loop, so building the mesh here on
    // first use costs the measurement nothing.
    state.counters["vertices"] = double(gridMesh()->variableSize(PrimitiveVariable::Vertex));
}

// Validates the topology in one pass; the arrays themselves are shared, not copied.
void buildMesh(benchmark::State& state)
{
    const Arrays& a = gridArrays();
    for (auto _ : state)
    {
        MeshPrimitivePtr mesh = new MeshPrimitive(a.verticesPerFace, a.vertexIds, "linear", a.p);
        benchmark::DoNotOptimize(mesh.get());
    }
    setCounters(state);
}
BENCHMARK(buildMesh)->Unit(benchmark::kMillisecond);

// Copy-on-write: a copy costs a few allocations, far less than one pass over the 40 MB of arrays.
void copyMesh(benchmark::State& state)
{
    const MeshPrimitive* mesh = gridMesh();
    for (auto _ : state)
    {
        MeshPrimitivePtr copy = mesh->copy();
        benchmark::DoNotOptimize(copy.get());
    }
    setCounters(state);
}
BENCHMARK(copyMesh)->Unit(benchmark::kMicrosecond);

void hashMesh(benchmark::State& state)
{
    const MeshPrimitive* mesh = gridMesh();
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(mesh->hash());
    }
    setCounters(state);
}
BENCHMARK(hashMesh)->Unit(benchmark::kMillisecond);

void saveMesh(benchmark::State& state)
{
    const MeshPrimitive* mesh = gridMesh();
    for (auto _ : state)
    {
        // A fresh store for each pass, so "mesh" is always written into an empty one. Creating and
        // freeing the store is part of the measured time.
        MemoryIndexedIOPtr store = new MemoryIndexedIO();
        mesh->save(store.get(), "mesh");
        benchmark::DoNotOptimize(store.get());
    }
    setCounters(state);
}
BENCHMARK(saveMesh)->Unit(benchmark::kMillisecond);

void loadMesh(benchmark::State& state)
{
    MemoryIndexedIOPtr store = new MemoryIndexedIO();
    // Saved once before the loop, so only reading is timed.
    gridMesh()->save(store.get(), "mesh");
    for (auto _ : state)
    {
        ObjectPtr loaded = Object::load(store, "mesh");
        benchmark::DoNotOptimize(loaded.get());
    }
    setCounters(state);
}
BENCHMARK(loadMesh)->Unit(benchmark::kMillisecond);

} // namespace
