#pragma once

#include <string>

// A made-up but realistic match feed, for the feed tool, the tests and the benchmarks.
namespace kv {

// A GBK payload of `matches` record lines (Chinese competitions and teams, kick-off times, rates,
// recent-twenty result strings, season statistics, ratings and logo names; a few logo names empty),
// a page-view id line "DATA3"..."DATA3" first and a notice line "DATA4"..."DATA4" last, joined by
// "\r\n". The same arguments always give the same bytes.
std::string MakeDemoPayload(int matches, unsigned seed);

} // namespace kv
