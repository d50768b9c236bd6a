#pragma once

#include <cstdint>
#include <string_view>

// What a logo file claims to be before any of it is decoded, and whether the window may decode it.
// Both windows read the header with this, so that a small file of a huge picture is refused alike.
namespace kv {

enum class PictureFormat { Unknown, Gif, Png, Jpeg };

struct PictureHeader
{
    PictureFormat format = PictureFormat::Unknown;
    // The largest area the picture's pixels may cover: a GIF's screen or any of its frames, whichever
    // reaches further. 0 when the header cannot be read.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The decoder holds every pixel at once: a GIF, an interlaced PNG or a JPEG that is not sequential.
    // A sequential PNG or JPEG can be scaled down row by row as it is read.
    bool decodedWhole = false;
    // The frames of a GIF, as far as its blocks can be walked; 1 for a PNG or JPEG.
    std::uint32_t frames = 0;

    std::uint64_t Pixels() const { return std::uint64_t{width} * height; }
};

// Pixels a picture may have: no team logo needs more. Scaled down as it is read, a picture of this
// size takes well under 1 MiB; decoded whole, one of kMaxWholePicturePixels takes 4 MiB.
inline constexpr std::uint64_t kMaxPicturePixels = 4096ull * 4096;
inline constexpr std::uint64_t kMaxWholePicturePixels = 1024ull * 1024;
// An animation longer than this is cut short; each frame is kept at the size of its box.
inline constexpr std::uint32_t kMaxPictureFrames = 100;

// Reads the header of a GIF, PNG or JPEG file (and, for a GIF, walks its blocks); Unknown for anything
// else or a header cut short.
PictureHeader ReadPictureHeader(std::string_view bytes);

// A known format, a size, and no more pixels than its kind of decoding allows.
bool FitsPictureBudget(const PictureHeader& header);

} // namespace kv
