#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// A made-up but realistic match feed, for the feed tool, the tests and the benchmarks.
namespace kv {

// A GBK payload of `matches` record lines (Chinese competitions and teams, kick-off times, rates,
// recent-twenty result strings, season statistics, ratings and logo names; a few logo names empty),
// a page-view id line "DATA3"..."DATA3" first and a notice line "DATA4"..."DATA4" last, joined by
// "\r\n". The same arguments always give the same bytes.
std::string MakeDemoPayload(int matches, unsigned seed);

// The bytes of a small shield-shaped logo (64 x 64) for `name`; the format follows the extension
// (".png", ".gif", ".jpg" or ".jpeg"), the colours and pattern follow the name. Empty for another
// extension.
std::string MakeDemoLogo(std::string_view name);

// Writes MakeDemoLogo(name) into `dir` for every distinct logo name of the records in `payload`.
// Returns the number of files written, or -1 when the folder or a file cannot be written.
int MakeDemoLogos(std::string_view payload, const std::filesystem::path& dir);

} // namespace kv
