#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Logos for the demo feed: one small picture per logo name.
namespace kv {

// The bytes of a small shield-shaped logo (64 x 64) for `name`; the format follows the extension
// (".png", ".gif", ".jpg" or ".jpeg"), the colours and pattern follow the name. Empty for another
// extension.
std::string MakeDemoLogo(std::string_view name);

// Writes MakeDemoLogo(name) into `dir` for every distinct logo name of the records in `payload`.
// Returns the number of files written, or -1 when the folder or a file cannot be written.
int MakeDemoLogos(std::string_view payload, const std::filesystem::path& dir);

} // namespace kv
