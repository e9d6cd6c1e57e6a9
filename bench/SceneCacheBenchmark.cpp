// The scene cache against its own store laid out by hand, in one run, on three workloads:
//   a: 100 meshes of 10k vertices over 48 frames, every mesh a child of the root;
//   b: 1 mesh of 1M vertices over 48 frames;
//   c: 20k locations in a tree of fanout 20, each a 100-vertex mesh with a transform, 10 frames.
// Every mesh keeps its face counts, face indices and "uv" and moves "P" every frame; every
// location's transform changes every frame.
//
// The hand layout is the least a reader of the store must do: one directory per location
// holding its counts, indices and uv once, and "samples/<f>/" holding P, the bound and the
// matrix of frame f. A read of (location, frame) reads the matrix, the bound, P, counts, indices
// and uv, each array into a fresh buffer. The scene cache is read through its public API
// (`SceneAlgo::parallelReadAll`, `readObject`...), each read of the whole file from a new open
// with an empty object pool.
//
// Rows: write until closed; read everything on 1 thread and on all (the hand layout split by
// (location, frame)); random (location, time) reads on 1 thread, half of them between two frames
// (which blend); file size. After the usual report the program prints, per row, the hand
// layout's time over ours (above 1 the scene cache is faster) and our file size over the hand
// layout's (below 1 ours is smaller), medians over repetitions.
//
// ZEDRA_SCENE_BENCH_SCALE (a fraction, default 1) scales the number of locations of a and c and
// the vertices of b; ZEDRA_SCENE_BENCH_FRAMES (default 48 for a and b, 10 for c) sets every
// workload's frames. ZEDRA_SCENE_BENCH_THREADS sets "all threads" (default: the machine's).
#include "FileBenchmarkSupport.h"

#include "ZedraScene/MeshPrimitive.h"
#include "ZedraScene/SceneAlgo.h"
#include "ZedraScene/SceneCache.h"

#include "Zedra/FileIndexedIO.h"
#include "Zedra/ObjectPool.h"
#include "Zedra/TypedData.h"

#include <benchmark/benchmark.h>

#include <tbb/blocked_range.h>
#include <tbb/info.h>
#include <tbb/parallel_reduce.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace ZedraScene;

namespace
{

double envNumber(const char* name, double fallback)
{
    const char* text = std::getenv(name);
    const double value = text ? std::atof(text) : 0.0;
    return value > 0 ? value : fallback;
}

int allThreads()
{
    return int(envNumber("ZEDRA_SCENE_BENCH_THREADS", tbb::info::default_concurrency()));
}

struct Workload
{
    std::string name;
    int locations;
    int vertices;
    int frames;
    // Children per location; the root holds the first `fanout` locations.
    int fanout;
};

std::vector<Workload> workloads()
{
    const double scale = envNumber("ZEDRA_SCENE_BENCH_SCALE", 1.0);
    const int frames = int(envNumber("ZEDRA_SCENE_BENCH_FRAMES", 0));
    auto scaled = [&](int n) { return std::max(1, int(std::lround(n * scale))); };
    const int a = scaled(100);
    return {{"a", a, 10000, frames ? frames : 48, a},
            {"b", 1, std::max(4, scaled(1000000)), frames ? frames : 48, 1},
            {"c", scaled(20000), 100, frames ? frames : 10, 20}};
}

const ZedraBench::ScratchDirectory& scratch()
{
    static const ZedraBench::ScratchDirectory directory("zedra-scene-bench");
    return directory;
}

std::string filePath(const Workload& w, const std::string& kind)
{
    return scratch().directory + "/" + w.name + "-" + kind;
}

// Locations are numbered breadth first: the parent of location i is i / fanout - 1 (-1 the root).
int parentOf(const Workload& w, int i)
{
    return i / w.fanout - 1;
}

std::string locationName(int i)
{
    return "l" + std::to_string(i);
}

double frameTime(int frame)
{
    // As `SceneAlgo` computes frame times.
    return double(float(frame) / 24.0f);
}

const Zedra::InternedString g_counts("counts"), g_indices("indices"), g_uv("uv"), g_samples("samples"),
    g_p("P"), g_bound("bound"), g_matrix("matrix");

Zedra::InternedString frameName(int frame)
{
    return Zedra::InternedString::numberString(frame);
}

// What every location keeps from frame to frame: a grid's face counts, face indices and uv, and
// its points at rest. Each location is a mesh of its own: its points are moved, its faces start at
// another corner and its uv are scaled, so that no two locations share a payload but their face
// counts.
struct Base
{
    Zedra::IntVectorDataPtr counts;
    std::vector<Zedra::IntVectorDataPtr> indices;
    std::vector<Zedra::V2fVectorDataPtr> uv;
    std::vector<std::vector<Imath::V3f>> rest;
};

Base makeBase(const Workload& w)
{
    Base base;
    const int side = std::max(2, int(std::lround(std::sqrt(double(w.vertices)))));
    base.counts = new Zedra::IntVectorData(std::vector<int>(std::size_t(side - 1) * (side - 1), 4));
    base.indices.resize(w.locations);
    base.uv.resize(w.locations);
    base.rest.resize(w.locations);
    for (int l = 0; l < w.locations; ++l)
    {
        std::vector<int> indices;
        indices.reserve(std::size_t(side - 1) * (side - 1) * 4);
        for (int i = 0; i + 1 < side; ++i)
        {
            for (int j = 0; j + 1 < side; ++j)
            {
                const int corners[4] = {i * side + j, i * side + j + 1, (i + 1) * side + j + 1,
                                        (i + 1) * side + j};
                for (int c = 0; c < 4; ++c)
                {
                    indices.push_back(corners[(c + l) % 4]);
                }
            }
        }
        base.indices[l] = new Zedra::IntVectorData(std::move(indices));
        std::vector<Imath::V2f> uv;
        std::vector<Imath::V3f> points;
        const float scale = 1.0f + 0.001f * float(l);
        for (int i = 0; i < side; ++i)
        {
            for (int j = 0; j < side; ++j)
            {
                uv.emplace_back(scale * float(j) / float(side - 1), scale * float(i) / float(side - 1));
                points.emplace_back(float(j), float(i), float(l));
            }
        }
        base.uv[l] = new Zedra::V2fVectorData(std::move(uv), Zedra::GeometricData::UV);
        base.rest[l] = std::move(points);
    }
    return base;
}

Zedra::V3fVectorDataPtr pointsAt(const Base& base, int location, int frame)
{
    Zedra::V3fVectorDataPtr p = new Zedra::V3fVectorData(base.rest[location], Zedra::GeometricData::Point);
    const float dx = 0.01f * float(frame);
    for (Imath::V3f& point : p->writable())
    {
        point.x += dx + 0.001f * point.y * float(frame);
    }
    return p;
}

Imath::M44d matrixAt(int location, int frame)
{
    return Imath::M44d().setTranslation(Imath::V3d(frame, location % 7, 0.5 * frame));
}

// The meshes of one frame, made untimed.
std::vector<MeshPrimitivePtr> frameMeshes(const Workload& w, const Base& base, int frame)
{
    std::vector<MeshPrimitivePtr> meshes(w.locations);
    for (int l = 0; l < w.locations; ++l)
    {
        meshes[l] = new MeshPrimitive(base.counts, base.indices[l], "linear", pointsAt(base, l, frame));
        meshes[l]->variables["uv"] = PrimitiveVariable(PrimitiveVariable::Vertex, base.uv[l]);
    }
    return meshes;
}

void pause(benchmark::State* state)
{
    if (state)
    {
        state->PauseTiming();
    }
}

void resume(benchmark::State* state)
{
    if (state)
    {
        state->ResumeTiming();
    }
}

void writeScene(const Workload& w, const Base& base, const std::string& path, benchmark::State* state)
{
    SceneCachePtr root = new SceneCache(path, Zedra::IndexedIO::Write);
    std::vector<SceneInterfacePtr> locations(w.locations);
    for (int l = 0; l < w.locations; ++l)
    {
        const int parent = parentOf(w, l);
        locations[l] =
            (parent < 0 ? SceneInterfacePtr(root) : locations[parent])->createChild(locationName(l));
    }
    for (int frame = 0; frame < w.frames; ++frame)
    {
        pause(state);
        const std::vector<MeshPrimitivePtr> meshes = frameMeshes(w, base, frame);
        resume(state);
        const double time = frameTime(frame);
        for (int l = 0; l < w.locations; ++l)
        {
            locations[l]->writeObject(meshes[l].get(), time);
            const Zedra::M44dDataPtr matrix = new Zedra::M44dData(matrixAt(l, frame));
            locations[l]->writeTransform(matrix.get(), time);
        }
    }
    locations.clear();
    root->close();
}

Imath::Box3d boundOf(const std::vector<Imath::V3f>& points)
{
    Imath::Box3d box;
    for (const Imath::V3f& p : points)
    {
        box.extendBy(Imath::V3d(p));
    }
    return box;
}

void writeHand(const Workload& w, const Base& base, const std::string& path, benchmark::State* state)
{
    Zedra::IndexedIOPtr store =
        Zedra::FileIndexedIO::create(path, Zedra::IndexedIO::rootPath, Zedra::IndexedIO::Write);
    std::vector<Zedra::IndexedIOPtr> locations(w.locations), samples(w.locations);
    for (int l = 0; l < w.locations; ++l)
    {
        const int parent = parentOf(w, l);
        locations[l] = (parent < 0 ? store : locations[parent])->makeChild(locationName(l));
        samples[l] = locations[l]->makeChild(g_samples);
    }
    for (int frame = 0; frame < w.frames; ++frame)
    {
        pause(state);
        const std::vector<MeshPrimitivePtr> meshes = frameMeshes(w, base, frame);
        resume(state);
        for (int l = 0; l < w.locations; ++l)
        {
            if (frame == 0)
            {
                locations[l]->writeArray(g_counts, base.counts->readable());
                locations[l]->writeArray(g_indices, base.indices[l]->readable());
                const std::vector<Imath::V2f>& uv = base.uv[l]->readable();
                locations[l]->writeArray(g_uv, &uv[0].x, uv.size() * 2);
            }
            const Zedra::IndexedIOPtr sample = samples[l]->makeChild(frameName(frame));
            const auto& p =
                Zedra::runTimeCast<const Zedra::V3fVectorData>(meshes[l]->variables["P"].data.get())
                    ->readable();
            sample->writeArray(g_p, &p[0].x, p.size() * 3);
            const Imath::Box3d box = boundOf(p);
            const double bound[6] = {box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z};
            sample->writeArray(g_bound, bound, 6);
            const Imath::M44d matrix = matrixAt(l, frame);
            sample->writeArray(g_matrix, matrix.getValue(), 16);
        }
    }
    locations.clear();
    samples.clear();
    store->flush();
    store = nullptr;
}

struct Files
{
    std::string scene;
    std::string hand;
};

const Files& files(const Workload& w)
{
    static std::map<std::string, Files> made;
    Files& result = made[w.name];
    if (result.scene.empty())
    {
        const Base base = makeBase(w);
        result.scene = filePath(w, "read.scc");
        result.hand = filePath(w, "read.fio");
        writeScene(w, base, result.scene, nullptr);
        writeHand(w, base, result.hand, nullptr);
    }
    return result;
}

void writeBenchmark(benchmark::State& state, const Workload& w, bool scene)
{
    const Base base = makeBase(w);
    const std::string path = filePath(w, scene ? "write.scc" : "write.fio");
    for (auto _ : state)
    {
        if (scene)
        {
            writeScene(w, base, path, &state);
        }
        else
        {
            writeHand(w, base, path, &state);
        }
    }
    state.counters["fileMB"] = double(std::filesystem::file_size(path)) / 1e6;
    std::filesystem::remove(path);
}

// One read of the hand layout: (location, frame) from an open location directory.
std::size_t readHandSample(const Zedra::IndexedIO* location, const Zedra::IndexedIO* samples, int frame)
{
    const Zedra::ConstIndexedIOPtr sample = samples->openChild(frameName(frame));
    std::vector<double> matrix, bound;
    std::vector<float> p, uv;
    std::vector<int> counts, indices;
    sample->readArray(g_matrix, matrix);
    sample->readArray(g_bound, bound);
    sample->readArray(g_p, p);
    location->readArray(g_counts, counts);
    location->readArray(g_indices, indices);
    location->readArray(g_uv, uv);
    benchmark::DoNotOptimize(matrix.data());
    benchmark::DoNotOptimize(bound.data());
    return p.size() + counts.size() + indices.size() + uv.size() + matrix.size() + bound.size();
}

// A read of the hand layout halfway between two frames: both samples' matrix, bound and P, blended
// into fresh buffers.
std::size_t readHandBetween(const Zedra::IndexedIO* location, const Zedra::IndexedIO* samples, int frame)
{
    const Zedra::ConstIndexedIOPtr s0 = samples->openChild(frameName(frame));
    const Zedra::ConstIndexedIOPtr s1 = samples->openChild(frameName(frame + 1));
    std::vector<double> matrix0, matrix1, bound0, bound1;
    std::vector<float> p0, p1, uv;
    std::vector<int> counts, indices;
    s0->readArray(g_matrix, matrix0);
    s1->readArray(g_matrix, matrix1);
    s0->readArray(g_bound, bound0);
    s1->readArray(g_bound, bound1);
    s0->readArray(g_p, p0);
    s1->readArray(g_p, p1);
    location->readArray(g_counts, counts);
    location->readArray(g_indices, indices);
    location->readArray(g_uv, uv);
    std::vector<float> p(p0.size());
    for (std::size_t i = 0; i < p.size(); ++i)
    {
        p[i] = 0.5f * (p0[i] + p1[i]);
    }
    std::vector<double> matrix(16), bound(6);
    for (int i = 0; i < 16; ++i)
    {
        matrix[i] = 0.5 * (matrix0[i] + matrix1[i]);
    }
    for (int i = 0; i < 3; ++i)
    {
        bound[i] = std::min(bound0[i], bound1[i]);
        bound[i + 3] = std::max(bound0[i + 3], bound1[i + 3]);
    }
    benchmark::DoNotOptimize(p.data());
    benchmark::DoNotOptimize(matrix.data());
    benchmark::DoNotOptimize(bound.data());
    return p.size() + counts.size() + indices.size() + uv.size();
}

struct HandStore
{
    Zedra::IndexedIOPtr store;
    std::vector<Zedra::ConstIndexedIOPtr> locations, samples;
};

HandStore openHand(const Workload& w, const std::string& path)
{
    HandStore hand;
    hand.store = Zedra::FileIndexedIO::create(path, Zedra::IndexedIO::rootPath, Zedra::IndexedIO::Read);
    hand.locations.resize(w.locations);
    hand.samples.resize(w.locations);
    for (int l = 0; l < w.locations; ++l)
    {
        const int parent = parentOf(w, l);
        const Zedra::IndexedIO* directory = parent < 0 ? hand.store.get() : hand.locations[parent].get();
        hand.locations[l] = directory->openChild(locationName(l));
        hand.samples[l] = hand.locations[l]->openChild(g_samples);
    }
    return hand;
}

void readAllBenchmark(benchmark::State& state, const Workload& w, bool scene, int threads)
{
    const Files& f = files(w);
    tbb::task_arena arena(threads);
    for (auto _ : state)
    {
        if (scene)
        {
            // A new open with an empty pool: nothing read before is reused.
            state.PauseTiming();
            Zedra::ObjectPool::defaultObjectPool()->clear();
            state.ResumeTiming();
            SceneCachePtr root = new SceneCache(f.scene, Zedra::IndexedIO::Read);
            arena.execute(
                [&]
                {
                    benchmark::DoNotOptimize(SceneAlgo::parallelReadAll(
                        root.get(), 0, w.frames - 1, 24.0f,
                        SceneAlgo::Bounds | SceneAlgo::Transforms | SceneAlgo::Objects));
                });
        }
        else
        {
            const HandStore hand = openHand(w, f.hand);
            const std::size_t pairs = std::size_t(w.locations) * std::size_t(w.frames);
            arena.execute(
                [&]
                {
                    benchmark::DoNotOptimize(tbb::parallel_reduce(
                        tbb::blocked_range<std::size_t>(0, pairs), std::size_t(0),
                        [&](const tbb::blocked_range<std::size_t>& range, std::size_t sum)
                        {
                            for (std::size_t k = range.begin(); k != range.end(); ++k)
                            {
                                const std::size_t l = k / std::size_t(w.frames);
                                sum += readHandSample(hand.locations[l].get(), hand.samples[l].get(),
                                                      int(k % std::size_t(w.frames)));
                            }
                            return sum;
                        },
                        [](std::size_t a, std::size_t b) { return a + b; }));
                });
        }
    }
    state.counters["threads"] = threads;
}

// The same random (location, frame, between) triples for both sides.
struct RandomRead
{
    int location;
    int frame;
    bool between;
};

std::vector<RandomRead> randomReads(const Workload& w)
{
    const std::size_t pairs = std::size_t(w.locations) * std::size_t(w.frames);
    const std::size_t count = std::clamp<std::size_t>(pairs / 4, 48, 5000);
    std::mt19937 random(1);
    std::vector<RandomRead> reads(count);
    for (RandomRead& read : reads)
    {
        read.location = int(random() % unsigned(w.locations));
        read.between = w.frames > 1 && (random() & 1);
        read.frame = int(random() % unsigned(read.between ? w.frames - 1 : w.frames));
    }
    return reads;
}

void randomReadBenchmark(benchmark::State& state, const Workload& w, bool scene)
{
    const Files& f = files(w);
    const std::vector<RandomRead> reads = randomReads(w);
    for (auto _ : state)
    {
        // Opened untimed, with an empty pool, so that only the reads count.
        state.PauseTiming();
        Zedra::ObjectPool::defaultObjectPool()->clear();
        SceneCachePtr root;
        std::vector<ConstSceneInterfacePtr> locations(w.locations);
        HandStore hand;
        if (scene)
        {
            root = new SceneCache(f.scene, Zedra::IndexedIO::Read);
            for (int l = 0; l < w.locations; ++l)
            {
                const int parent = parentOf(w, l);
                locations[l] = (parent < 0 ? ConstSceneInterfacePtr(root) : locations[parent])
                                   ->child(locationName(l), SceneInterface::ThrowIfMissing);
            }
        }
        else
        {
            hand = openHand(w, f.hand);
        }
        state.ResumeTiming();
        std::size_t sum = 0;
        for (const RandomRead& read : reads)
        {
            if (scene)
            {
                const double time = read.between ? 0.5 * (frameTime(read.frame) + frameTime(read.frame + 1))
                                                 : frameTime(read.frame);
                const SceneInterface* location = locations[read.location].get();
                benchmark::DoNotOptimize(location->readBound(time));
                benchmark::DoNotOptimize(location->readTransformAsMatrix(time));
                sum += std::size_t(location->readObject(time).get() != nullptr);
            }
            else if (read.between)
            {
                sum += readHandBetween(hand.locations[read.location].get(), hand.samples[read.location].get(),
                                       read.frame);
            }
            else
            {
                sum += readHandSample(hand.locations[read.location].get(), hand.samples[read.location].get(),
                                      read.frame);
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(std::int64_t(reads.size()) * state.iterations());
}

// Prints, per row, the hand layout's median time over ours and our file size over the hand
// layout's.
class HandRatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
        {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
            {
                continue;
            }
            const std::string name = run.run_name.function_name;
            m_real[name].push_back(run.GetAdjustedRealTime());
            m_cpu[name].push_back(run.GetAdjustedCPUTime());
            const auto size = run.counters.find("fileMB");
            if (size != run.counters.end())
            {
                m_size[name] = size->second.value;
            }
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nHand layout time / our time (above 1 we are faster), medians; CPU times in ms:\n");
        for (const auto& [name, times] : m_real)
        {
            const std::size_t at = name.rfind("/Zedra");
            if (at == std::string::npos || at + 6 != name.size())
            {
                continue;
            }
            const std::string row = name.substr(0, at);
            const auto hand = m_real.find(row + "/Hand");
            if (hand == m_real.end())
            {
                continue;
            }
            std::printf("  %-22s %6.3f   (ours %10.2f ms real %10.2f cpu, hand %10.2f ms real %10.2f cpu)\n",
                        row.c_str(), median(hand->second) / median(times), median(times), median(m_cpu[name]),
                        median(hand->second), median(m_cpu[row + "/Hand"]));
            const auto ourSize = m_size.find(name);
            const auto handSize = m_size.find(row + "/Hand");
            if (ourSize != m_size.end() && handSize != m_size.end())
            {
                std::printf("  %-22s %6.3f   (ours %.1f MB, hand %.1f MB; our size / hand size)\n",
                            (row.substr(0, row.find('/')) + "/size").c_str(),
                            ourSize->second / handSize->second, ourSize->second, handSize->second);
            }
        }
    }

private:
    static double median(std::vector<double> values)
    {
        std::sort(values.begin(), values.end());
        const std::size_t n = values.size();
        return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
    }

    std::map<std::string, std::vector<double>> m_real, m_cpu;
    std::map<std::string, double> m_size;
};

void registerBenchmarks()
{
    const int threads = allThreads();
    for (const Workload& w : workloads())
    {
        for (bool scene : {true, false})
        {
            const std::string side = scene ? "/Zedra" : "/Hand";
            benchmark::RegisterBenchmark((w.name + "/write" + side).c_str(),
                                         [=](benchmark::State& s) { writeBenchmark(s, w, scene); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
        for (int t : {1, threads})
        {
            for (bool scene : {true, false})
            {
                const std::string side = scene ? "/Zedra" : "/Hand";
                benchmark::RegisterBenchmark(
                    (w.name + "/read-" + std::to_string(t) + "-threads" + side).c_str(),
                    [=](benchmark::State& s) { readAllBenchmark(s, w, scene, t); })
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            }
            if (threads == 1)
            {
                break;
            }
        }
        for (bool scene : {true, false})
        {
            const std::string side = scene ? "/Zedra" : "/Hand";
            benchmark::RegisterBenchmark((w.name + "/random" + side).c_str(),
                                         [=](benchmark::State& s) { randomReadBenchmark(s, w, scene); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
    {
        return 1;
    }
    registerBenchmarks();
    HandRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
