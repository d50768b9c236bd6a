#pragma once

#include <filesystem>
#include <span>

namespace kv {

inline constexpr char kCodecLibraryFileName[] = "gzip.dll";

// Writes `bytes` to "gzip.dll" in `folder` (the current directory when empty) unless an entry of that
// name already exists there, whatever it is: a file of any size, a directory, a link. Failures are
// silent. The file appears complete or not at all, and an entry that appears meanwhile is never
// replaced. Empty bytes write nothing: an empty file would block the real one forever.
void EnsureCodecLibraryFile(std::span<const unsigned char> bytes, const std::filesystem::path& folder = {});

} // namespace kv
