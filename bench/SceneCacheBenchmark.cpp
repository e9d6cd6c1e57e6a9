// Scene cache throughput against the machine's own limits, measured in the same run:
// - writing N animated meshes (static topology, "P" changing every frame) over T frames, against
//   raw write() of the same unique payload bytes;
// - reading every location at every frame from one thread and from all, and reading random
//   (location, time) pairs of which half fall between samples, against memcpy of the bytes the
//   caller receives. Figures: bytes_per_second is of the bytes delivered; "uniqueMB/s" of the
//   payload stored in the file.
// Cases: 100 meshes of 10k vertices and 1 mesh of 1M vertices, both over 48 frames. Set
// ZEDRA_SCENE_BENCH_FRAMES (for instance to 4) for a quick run.
#include "ZedraScene/MeshPrimitive.h"
#include "ZedraScene/SceneAlgo.h"
#include "ZedraScene/SceneCache.h"

#include "Zedra/ObjectPool.h"
#include "Zedra/TypedData.h"

#include <benchmark/benchmark.h>

#include <tbb/info.h>
#include <tbb/task_arena.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace ZedraScene;

namespace
{

int numFrames()
{
    const char* text = std::getenv("ZEDRA_SCENE_BENCH_FRAMES");
    const int frames = text ? std::atoi(text) : 48;
    return frames > 0 ? frames : 48;
}

std::string benchFile(int meshes, int vertices, const std::string& kind = "")
{
    return (std::filesystem::temp_directory_path() /
            ("zedra-scene-bench-" + std::to_string(meshes) + "x" + std::to_string(vertices) + kind + ".scc"))
        .string();
}

// A grid of about `vertices` vertices, moved per mesh so that no two meshes share a payload.
MeshPrimitivePtr gridMesh(int vertices, int mesh)
{
    const int side = std::max(2, int(std::sqrt(double(vertices))));
    MeshPrimitivePtr grid = MeshPrimitive::createPlane(Imath::Box2f(Imath::V2f(0), Imath::V2f(1)),
                                                       Imath::V2i(side - 1, side - 1));
    auto* p = Zedra::runTimeCast<Zedra::V3fVectorData>(grid->variables["P"].data.get());
    for (Imath::V3f& point : p->writable())
    {
        point.z = float(mesh);
    }
    return grid;
}

// The mesh at a frame: the same topology, "P" moved.
MeshPrimitivePtr atFrame(const MeshPrimitive& base, int frame)
{
    MeshPrimitivePtr mesh = base.copy();
    Zedra::V3fVectorDataPtr p = Zedra::runTimeCast<Zedra::V3fVectorData>(mesh->variables["P"].data->copy());
    for (Imath::V3f& point : p->writable())
    {
        point.x += 0.01f * float(frame);
    }
    mesh->variables["P"].data = p;
    return mesh;
}

std::size_t variableBytes(const PrimitiveVariable& variable);

// The bytes of a mesh's arrays: its topology and every variable.
std::size_t payloadBytes(const Zedra::Object* object)
{
    const auto* mesh = Zedra::runTimeCast<const MeshPrimitive>(object);
    std::size_t bytes =
        (mesh->verticesPerFace()->readable().size() + mesh->vertexIds()->readable().size()) * 4;
    for (const auto& [name, variable] : mesh->variables)
    {
        bytes += variableBytes(variable);
    }
    return bytes;
}

std::size_t variableBytes(const PrimitiveVariable& variable)
{
    std::size_t bytes = 0;
    if (const auto* v3f = Zedra::runTimeCast<const Zedra::V3fVectorData>(variable.data.get()))
    {
        bytes += v3f->readable().size() * sizeof(Imath::V3f);
    }
    else if (const auto* v2f = Zedra::runTimeCast<const Zedra::V2fVectorData>(variable.data.get()))
    {
        bytes += v2f->readable().size() * sizeof(Imath::V2f);
    }
    if (variable.indices)
    {
        bytes += variable.indices->readable().size() * sizeof(int);
    }
    return bytes;
}

// Writes the file and returns the unique payload bytes: every frame's "P" plus the rest once.
std::size_t writeFile(const std::string& fileName, int meshes, int vertices, benchmark::State* state)
{
    std::size_t unique = 0;
    std::vector<MeshPrimitivePtr> bases;
    for (int m = 0; m < meshes; ++m)
    {
        bases.push_back(gridMesh(vertices, m));
    }
    SceneCachePtr root = new SceneCache(fileName, Zedra::IndexedIO::Write);
    std::vector<SceneInterfacePtr> locations;
    for (int m = 0; m < meshes; ++m)
    {
        locations.push_back(root->createChild("mesh" + std::to_string(m)));
    }
    for (int frame = 0; frame < numFrames(); ++frame)
    {
        const double time = frame / 24.0;
        for (int m = 0; m < meshes; ++m)
        {
            if (state)
            {
                state->PauseTiming();
            }
            MeshPrimitivePtr mesh = atFrame(*bases[m], frame);
            const std::size_t pBytes = variableBytes(mesh->variables["P"]);
            unique += frame == 0 ? payloadBytes(mesh.get()) : pBytes;
            if (state)
            {
                state->ResumeTiming();
            }
            locations[m]->writeObject(mesh.get(), time);
            locations[m]->writeTransform(
                Zedra::ConstDataPtr(new Zedra::M44dData(Imath::M44d().setTranslation(Imath::V3d(frame))))
                    .get(),
                time);
        }
    }
    locations.clear();
    root->close();
    return unique;
}

void BM_SceneCacheWrite(benchmark::State& state)
{
    const int meshes = int(state.range(0)), vertices = int(state.range(1));
    const std::string fileName = benchFile(meshes, vertices, "-write");
    std::size_t unique = 0;
    for (auto _ : state)
    {
        unique = writeFile(fileName, meshes, vertices, &state);
    }
    state.SetBytesProcessed(std::int64_t(unique) * state.iterations());
    state.counters["fileMB"] = double(std::filesystem::file_size(fileName)) / 1e6;
    state.counters["payloadMB"] = double(unique) / 1e6;
    std::filesystem::remove(fileName);
}

void BM_RawWrite(benchmark::State& state)
{
    const int meshes = int(state.range(0)), vertices = int(state.range(1));
    // The same number of bytes as the scene's unique payload, in calls of one "P" sample.
    MeshPrimitivePtr mesh = gridMesh(vertices, 0);
    const std::size_t sample = variableBytes(mesh->variables["P"]);
    const std::size_t total =
        std::size_t(meshes) * (payloadBytes(mesh.get()) + std::size_t(numFrames() - 1) * sample);
    const std::vector<char> buffer(sample, 1);
    const std::string fileName = benchFile(meshes, vertices, "-raw");
    for (auto _ : state)
    {
        const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        for (std::size_t written = 0; written < total; written += sample)
        {
            if (::write(fd, buffer.data(), sample) != ssize_t(sample))
            {
                state.SkipWithError("write failed");
                break;
            }
        }
        ::close(fd);
    }
    state.SetBytesProcessed(std::int64_t(total) * state.iterations());
    std::filesystem::remove(fileName);
}

struct ReadFixture
{
    std::string fileName;
    std::size_t unique = 0;
    std::size_t delivered = 0;
};

const ReadFixture& fixture(int meshes, int vertices)
{
    static std::map<std::pair<int, int>, ReadFixture> fixtures;
    ReadFixture& result = fixtures[{meshes, vertices}];
    if (result.fileName.empty())
    {
        result.fileName = benchFile(meshes, vertices);
        result.unique = writeFile(result.fileName, meshes, vertices, nullptr);
        SceneCachePtr scene = new SceneCache(result.fileName, Zedra::IndexedIO::Read);
        SceneInterface::NameList names;
        scene->childNames(names);
        for (int frame = 0; frame < numFrames(); ++frame)
        {
            for (const auto& name : names)
            {
                result.delivered += payloadBytes(scene->child(name)->readObject(frame / 24.0).get());
            }
        }
    }
    return result;
}

void BM_SceneCacheReadAll(benchmark::State& state)
{
    const ReadFixture& data = fixture(int(state.range(0)), int(state.range(1)));
    const int threads = state.range(2) ? int(state.range(2)) : tbb::info::default_concurrency();
    tbb::task_arena arena(threads);
    for (auto _ : state)
    {
        // A new open with an empty pool: nothing read before is reused.
        Zedra::ObjectPool::defaultObjectPool()->clear();
        SceneCachePtr scene = new SceneCache(data.fileName, Zedra::IndexedIO::Read);
        arena.execute(
            [&]
            {
                benchmark::DoNotOptimize(SceneAlgo::parallelReadAll(
                    scene.get(), 0, numFrames() - 1, 24.0f,
                    SceneAlgo::Bounds | SceneAlgo::Transforms | SceneAlgo::Objects));
            });
    }
    state.SetBytesProcessed(std::int64_t(data.delivered) * state.iterations());
    state.counters["threads"] = threads;
    state.counters["uniqueMB/s"] = benchmark::Counter(double(data.unique) * double(state.iterations()) / 1e6,
                                                      benchmark::Counter::kIsRate);
}

void BM_SceneCacheRandomReads(benchmark::State& state)
{
    const ReadFixture& data = fixture(int(state.range(0)), int(state.range(1)));
    SceneCachePtr scene = new SceneCache(data.fileName, Zedra::IndexedIO::Read);
    SceneInterface::NameList names;
    scene->childNames(names);
    std::vector<ConstSceneInterfacePtr> locations;
    for (const auto& name : names)
    {
        locations.push_back(scene->child(name));
    }
    std::mt19937 random(1);
    std::size_t delivered = 0;
    for (auto _ : state)
    {
        const auto& location = locations[random() % locations.size()];
        const int frame = int(random() % unsigned(numFrames()));
        // Half the reads fall between two samples, so they blend.
        const double time = (frame + ((random() & 1) ? 0.5 : 0.0)) / 24.0;
        const Zedra::ConstObjectPtr object = location->readObject(time);
        delivered += payloadBytes(object.get());
        benchmark::DoNotOptimize(location->readTransformAsMatrix(time));
    }
    state.SetBytesProcessed(std::int64_t(delivered));
}

void BM_Memcpy(benchmark::State& state)
{
    const ReadFixture& data = fixture(int(state.range(0)), int(state.range(1)));
    // In pieces of one mesh sample, as the reads deliver them.
    const std::size_t piece = data.delivered / (std::size_t(state.range(0)) * numFrames());
    std::vector<char> source(piece, 1), target(piece);
    for (auto _ : state)
    {
        for (std::size_t copied = 0; copied < data.delivered; copied += piece)
        {
            std::memcpy(target.data(), source.data(), piece);
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(std::int64_t(data.delivered) * state.iterations());
}

void sizes(benchmark::internal::Benchmark* b)
{
    b->Args({100, 10000})->Args({1, 1000000})->Unit(benchmark::kMillisecond);
}

void readSizes(benchmark::internal::Benchmark* b)
{
    for (int threads : {1, 0})
    {
        b->Args({100, 10000, threads})->Args({1, 1000000, threads});
    }
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

} // namespace

BENCHMARK(BM_SceneCacheWrite)->Apply(sizes);
BENCHMARK(BM_RawWrite)->Apply(sizes);
BENCHMARK(BM_SceneCacheReadAll)->Apply(readSizes);
BENCHMARK(BM_SceneCacheRandomReads)->Args({100, 10000})->Args({1, 1000000});
BENCHMARK(BM_Memcpy)->Apply(sizes);
