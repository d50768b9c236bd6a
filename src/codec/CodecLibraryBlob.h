#pragma once

#include <span>

namespace kv {

// The bytes of the codec library file "gzip.dll" as built with this program.
std::span<const unsigned char> EmbeddedCodecLibrary();

} // namespace kv
