#pragma once

#include <fstream>
#include <string>
#include <string_view>

// This process's memory as the kernel counts it, for tests and benchmarks that bound it.
namespace kv::test {

// A line "Name:   123 kB" of /proc/self/status ("VmRSS", "VmHWM", "RssFile"), in bytes; -1 when it
// cannot be read.
inline long long ProcessStatusBytes(std::string_view name)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':')
            return std::stoll(line.substr(name.size() + 1)) * 1024;
    }
    return -1;
}

// Starts the peak resident size (VmHWM) over from the present resident size; false where the kernel
// does not allow it.
inline bool ResetPeakResidentSize()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

} // namespace kv::test
