/*
 * Runs the registered Google Benchmark cases through a reporter that keeps each case's adjusted
 * real time by name while still printing the usual console output. It then divides pairs of those
 * times and prints each quotient against its goal. The ratio table reads only the map that
 * RunCollecting fills, so the benchmarks must finish first.
 */
#include "BenchRatios.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

namespace kvbench {
namespace {

class CollectingReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // Only plain iteration runs without an error are kept, so aggregate rows never land in the
        // map; a later run with the same name overwrites an earlier one.
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    Times times;
};

} // namespace

int RunCollecting(int argc, char** argv, Times& times)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    times = reporter.times;
    return 0;
}

void PrintRatio(const std::string& subject, const std::string& peer, double ratio, double goal)
{
    // A goal is met when the ratio is at or below it: 1.10x against 1.20x prints "met".
    std::printf("%-44s %-36s %7.2fx %5.2fx %s\n", subject.c_str(), peer.c_str(), ratio, goal,
                ratio <= goal ? "met" : "MISSED");
}

int RunWithRatios(int argc, char** argv, const std::vector<Ratio>& ratios)
{
    Times times;
    if (const int result = RunCollecting(argc, argv, times); result != 0)
        return result;
    std::printf("\n%-44s %-36s %8s %6s\n", "subject", "peer", "ratio", "goal");
    for (const Ratio& r : ratios) {
        const auto subject = times.find(r.subject);
        const auto peer = times.find(r.peer);
        // A name that never ran, failed or was filtered out, or a peer time of zero or less, drops
        // the row rather than dividing by it.
        if (subject == times.end() || peer == times.end() || peer->second <= 0)
            continue;
        PrintRatio(r.subject, r.peer, subject->second / peer->second, r.goal);
    }
    return 0;
}

} // namespace kvbench
