// Type look-ups, copies and loads from one thread and from every hardware thread. Each case runs
// on 1 and on all threads; the figure of merit is a thread's throughput on all threads against
// one thread's, read from the CPU column (each thread's own CPU time per operation, immune to
// other load on the machine) and from the Time column (wall time per operation over all threads).

#include "ZedraScene/CurvesPrimitive.h"
#include "ZedraScene/MeshPrimitive.h"

#include "Zedra/CompoundObject.h"
#include "Zedra/FileIndexedIO.h"
#include "Zedra/TypedDataTypes.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

using namespace ZedraScene;

namespace
{

int allThreads()
{
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

void bothThreadCounts(benchmark::internal::Benchmark* b)
{
    b->Threads(1)->Threads(allThreads())->UseRealTime()->Unit(benchmark::kNanosecond);
}

Zedra::CompoundObjectPtr smallCompound()
{
    Zedra::CompoundObjectPtr c = new Zedra::CompoundObject;
    c->members()["count"] = new Zedra::IntData(3);
    c->members()["name"] = new Zedra::StringData("probe");
    c->members()["position"] = new Zedra::V3fData(Imath::V3f(1, 2, 3));
    c->members()["weights"] = new Zedra::FloatVectorData(std::vector<float>{0.25f, 0.5f, 0.25f});
    return c;
}

// A 4x4-face plane: small enough that the per-object costs (creation, casts, reference counts)
// dominate over copying payload.
MeshPrimitivePtr smallMesh()
{
    return MeshPrimitive::createPlane(Imath::Box2f(Imath::V2f(0), Imath::V2f(1)), Imath::V2i(4));
}

const Zedra::Object* meshAsObject()
{
    static const MeshPrimitivePtr mesh = smallMesh();
    return mesh.get();
}

void failingCast(benchmark::State& state)
{
    const Zedra::Object* object = meshAsObject();
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(Zedra::runTimeCast<const CurvesPrimitive>(object));
    }
}
BENCHMARK(failingCast)->Apply(bothThreadCounts);

void matchingCast(benchmark::State& state)
{
    const Zedra::Object* object = meshAsObject();
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(Zedra::runTimeCast<const Primitive>(object));
    }
}
BENCHMARK(matchingCast)->Apply(bothThreadCounts);

// The registered-ancestry form, which callers holding only ids use.
void inheritsFromById(benchmark::State& state)
{
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(Zedra::RunTimeTyped::inheritsFrom(MeshPrimitive::staticTypeId(),
                                                                   CurvesPrimitive::staticTypeId()));
    }
}
BENCHMARK(inheritsFromById)->Apply(bothThreadCounts);

// Every thread copies one shared source, as threads copying a cached object do: each copy counts
// references on the source's shared payloads, so these lines are contended by design.
void copySmallCompound(benchmark::State& state)
{
    static const Zedra::CompoundObjectPtr compound = smallCompound();
    for (auto _ : state)
    {
        Zedra::CompoundObjectPtr copy = compound->copy();
        benchmark::DoNotOptimize(copy.get());
    }
}
BENCHMARK(copySmallCompound)->Apply(bothThreadCounts);

void copyMesh(benchmark::State& state)
{
    static const MeshPrimitivePtr mesh = smallMesh();
    for (auto _ : state)
    {
        MeshPrimitivePtr copy = mesh->copy();
        benchmark::DoNotOptimize(copy.get());
    }
}
BENCHMARK(copyMesh)->Apply(bothThreadCounts);

// Every thread copies a source of its own: what the copy itself costs, creation through the
// type registry included, without shared payloads.
void copyOwnSmallCompound(benchmark::State& state)
{
    const Zedra::CompoundObjectPtr compound = smallCompound();
    for (auto _ : state)
    {
        Zedra::CompoundObjectPtr copy = compound->copy();
        benchmark::DoNotOptimize(copy.get());
    }
}
BENCHMARK(copyOwnSmallCompound)->Apply(bothThreadCounts);

void copyOwnMesh(benchmark::State& state)
{
    const MeshPrimitivePtr mesh = smallMesh();
    for (auto _ : state)
    {
        MeshPrimitivePtr copy = mesh->copy();
        benchmark::DoNotOptimize(copy.get());
    }
}
BENCHMARK(copyOwnMesh)->Apply(bothThreadCounts);

// One store holding a small compound and a small mesh, written once and read by every thread
// through one handle, as a scene reader shares its file. The path is removed once it is open.
Zedra::ConstIndexedIOPtr sharedStore()
{
    static const Zedra::ConstIndexedIOPtr store = []
    {
        const std::string path = (std::filesystem::temp_directory_path() /
                                  ("zedra-threading-" + std::to_string(std::random_device()()) + ".zio"))
                                     .string();
        {
            Zedra::IndexedIOPtr io =
                Zedra::FileIndexedIO::create(path, Zedra::IndexedIO::rootPath, Zedra::IndexedIO::Write);
            smallCompound()->save(io, "compound");
            smallMesh()->save(io, "mesh");
        }
        Zedra::ConstIndexedIOPtr io =
            Zedra::FileIndexedIO::create(path, Zedra::IndexedIO::rootPath, Zedra::IndexedIO::Read);
        std::filesystem::remove(path);
        return io;
    }();
    return store;
}

void loadObject(benchmark::State& state, const char* entry)
{
    const Zedra::ConstIndexedIOPtr io = sharedStore();
    for (auto _ : state)
    {
        Zedra::ObjectPtr loaded = Zedra::Object::load(io, entry);
        benchmark::DoNotOptimize(loaded.get());
    }
}
BENCHMARK_CAPTURE(loadObject, smallCompound, "compound")->Apply(bothThreadCounts);
BENCHMARK_CAPTURE(loadObject, smallMesh, "mesh")->Apply(bothThreadCounts);

} // namespace
