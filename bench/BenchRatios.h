#pragma once

#include <string>
#include <vector>

namespace kvbench {

// One goal: the time of `subject` divided by the time of `peer` should stay at or below `goal`.
struct Ratio
{
    std::string subject;
    std::string peer;
    double goal;
};

// Runs the registered benchmarks, then prints each ratio with its goal. Exits non-zero only on a
// usage error: a missed goal is reported, not enforced, since timings vary from machine to machine.
int RunWithRatios(int argc, char** argv, const std::vector<Ratio>& ratios);

} // namespace kvbench
