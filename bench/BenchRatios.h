#pragma once

#include <map>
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

// Real time per iteration of each benchmark run, by name.
using Times = std::map<std::string, double>;

// Runs the registered benchmarks and returns their times in `times`; non-zero on a usage error.
int RunCollecting(int argc, char** argv, Times& times);

// One line of the ratio table: `subject` against `peer`, with the goal and whether it was met.
void PrintRatio(const std::string& subject, const std::string& peer, double ratio, double goal);

} // namespace kvbench
