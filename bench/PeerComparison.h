#pragma once

// A benchmark main for programs that run the same work through the library and through a peer
// library: after the usual console report it prints, for every benchmark named "<work>/Zedra/..."
// with a twin "<work>/<Peer>/...", the ratio of the two real times (our time over the peer's, so
// below 1 means we are faster).

#include <benchmark/benchmark.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>
#include <tbb/task_arena.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace ZedraBench
{

class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
        {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
            {
                m_times[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        bool header = false;
        for (const auto& [name, ours] : m_times)
        {
            const std::size_t at = name.find("/Zedra");
            if (at == std::string::npos)
            {
                continue;
            }
            // The twin differs only in the segment after the work's name.
            const std::string prefix = name.substr(0, at + 1);
            const std::string suffix = name.substr(at + 6);
            for (const auto& [other, theirs] : m_times)
            {
                if (other == name || other.size() <= prefix.size() + suffix.size() ||
                    other.compare(0, prefix.size(), prefix) != 0 ||
                    other.compare(other.size() - suffix.size(), suffix.size(), suffix) != 0)
                {
                    continue;
                }
                const std::string peer =
                    other.substr(prefix.size(), other.size() - prefix.size() - suffix.size());
                if (peer.find('/') != std::string::npos)
                {
                    continue;
                }
                if (!header)
                {
                    std::printf("\nRatios (our time / peer time; below 1 we are faster):\n");
                    header = true;
                }
                std::printf("  %-50s vs %-12s %.3f\n", name.c_str(), peer.c_str(), ours / theirs);
            }
        }
    }

private:
    std::map<std::string, double> m_times;
};

/// Runs `query(i)` for i in [0, count) on the number of threads given by the benchmark's first
/// argument, summing what the queries return so that none is optimised away.
template <typename Query> void runQueries(benchmark::State& state, std::size_t count, const Query& query)
{
    tbb::task_arena arena(static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
        std::size_t checksum = 0;
        arena.execute(
            [&]
            {
                checksum = tbb::parallel_reduce(
                    tbb::blocked_range<std::size_t>(0, count, 256), std::size_t(0),
                    [&](const tbb::blocked_range<std::size_t>& range, std::size_t sum)
                    {
                        for (std::size_t i = range.begin(); i != range.end(); ++i)
                        {
                            sum += query(i);
                        }
                        return sum;
                    },
                    [](std::size_t a, std::size_t b) { return a + b; });
            });
        benchmark::DoNotOptimize(checksum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}

/// One thread and all of them, timed by the wall clock.
inline void oneAndAllThreads(benchmark::internal::Benchmark* b)
{
    b->Arg(1);
    const int all = tbb::this_task_arena::max_concurrency();
    if (all > 1)
    {
        b->Arg(all);
    }
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

} // namespace ZedraBench

#define ZEDRA_BENCHMARK_MAIN_WITH_RATIOS()                                                                   \
    int main(int argc, char** argv)                                                                          \
    {                                                                                                        \
        benchmark::Initialize(&argc, argv);                                                                  \
        if (benchmark::ReportUnrecognizedArguments(argc, argv))                                              \
        {                                                                                                    \
            return 1;                                                                                        \
        }                                                                                                    \
        ZedraBench::RatioReporter reporter;                                                                  \
        benchmark::RunSpecifiedBenchmarks(&reporter);                                                        \
        benchmark::Shutdown();                                                                               \
        return 0;                                                                                            \
    }
