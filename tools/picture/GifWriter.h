#pragma once

#include "IndexedPicture.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kv::picture {

// A GIF89a file: a 256-entry global colour table, a graphic control extension that makes
// transparentIndex transparent, and one interlaced frame. Empty when the picture does not fit.
std::string EncodeGif(const IndexedPicture& picture);

// The LZW code stream for 8-bit colour indices, packed into bytes as GIF stores it (before it is cut
// into sub-blocks).
std::vector<std::uint8_t> LzwEncode(const std::vector<std::uint8_t>& indices);

} // namespace kv::picture
