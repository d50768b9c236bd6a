#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kv::logo {

// A palette picture for EncodeGif: one colour index per pixel, row by row from the top.
struct IndexedPicture
{
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
    std::array<std::array<std::uint8_t, 3>, 256> palette{};
    std::uint8_t transparentIndex = 0; // also the background colour index
};

// A GIF89a file: a 256-entry global colour table, a graphic control extension that makes
// transparentIndex transparent, and one interlaced frame. Empty when the picture does not fit.
std::string EncodeGif(const IndexedPicture& picture);

// The LZW code stream for 8-bit colour indices, packed into bytes as GIF stores it (before it is cut
// into sub-blocks).
std::vector<std::uint8_t> LzwEncode(const std::vector<std::uint8_t>& indices);

} // namespace kv::logo
