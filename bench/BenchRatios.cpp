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
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

} // namespace

int RunWithRatios(int argc, char** argv, const std::vector<Ratio>& ratios)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-44s %-36s %8s %6s\n", "subject", "peer", "ratio", "goal");
    for (const Ratio& r : ratios) {
        const auto subject = reporter.times.find(r.subject);
        const auto peer = reporter.times.find(r.peer);
        if (subject == reporter.times.end() || peer == reporter.times.end() || peer->second <= 0)
            continue;
        const double ratio = subject->second / peer->second;
        std::printf("%-44s %-36s %7.2fx %5.2fx %s\n", r.subject.c_str(), r.peer.c_str(), ratio, r.goal,
                    ratio <= r.goal ? "met" : "MISSED");
    }
    benchmark::Shutdown();
    return 0;
}

} // namespace kvbench
