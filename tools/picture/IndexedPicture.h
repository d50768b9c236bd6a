#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace kv::picture {

// A palette picture for the picture-file writers: one colour index per pixel, row by row from the top.
struct IndexedPicture
{
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
    std::array<std::array<std::uint8_t, 3>, 256> palette{};
    std::uint8_t transparentIndex = 0; // also the background colour index
};

} // namespace kv::picture
