/*
 * Writes an IndexedPicture as a PNG. It expands each index to its palette RGB plus an alpha byte,
 * compresses all scanlines at once with zlib, and wraps the stream in IHDR, IDAT and IEND chunks.
 */
#include "PngWriter.h"

#include <zlib.h>

#include <cstdint>

namespace kv::picture {
namespace {

void Put16Be(std::string& out, unsigned v)
{
    out += static_cast<char>((v >> 8) & 0xFF);
    out += static_cast<char>(v & 0xFF);
}

void Put32Be(std::string& out, std::uint32_t v)
{
    Put16Be(out, v >> 16);
    Put16Be(out, v & 0xFFFF);
}

// The length covers only the data, while the CRC is taken over the type and data together.
void PngChunk(std::string& out, const char* type, const std::string& data)
{
    Put32Be(out, static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    const auto crc = crc32(0L, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    Put32Be(out, static_cast<std::uint32_t>(crc));
}

} // namespace

std::string EncodePng(const IndexedPicture& pic)
{
    if (pic.width <= 0 || pic.height <= 0
        || pic.pixels.size() != static_cast<std::size_t>(pic.width) * static_cast<std::size_t>(pic.height))
        return {};
    std::string raw;
    for (int y = 0; y < pic.height; ++y) {
        // Each scanline starts with its filter type byte; 0 leaves the pixel bytes unchanged.
        raw += '\0'; // filter: none
        for (int x = 0; x < pic.width; ++x) {
            const std::uint8_t i = pic.pixels[static_cast<std::size_t>(y * pic.width + x)];
            const auto& c = pic.palette[i];
            raw.append(reinterpret_cast<const char*>(c.data()), c.size());
            raw += static_cast<char>(i == pic.transparentIndex ? 0 : 255);
        }
    }
    // compressBound gives the largest possible zlib output, and compress2 shrinks size to the
    // bytes it actually wrote; a failure returns an empty string, as a size mismatch does.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                  static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION)
        != Z_OK)
        return {};
    packed.resize(size);

    std::string out = "\x89PNG\r\n\x1A\n";
    std::string header;
    Put32Be(header, static_cast<std::uint32_t>(pic.width));
    Put32Be(header, static_cast<std::uint32_t>(pic.height));
    header += '\x08'; // bit depth
    header += '\x06'; // RGBA
    // Colour type 6 at depth 8 means four bytes per pixel; the three zero bytes select deflate,
    // adaptive filtering and no interlace.
    header += std::string(3, '\0');
    PngChunk(out, "IHDR", header);
    PngChunk(out, "IDAT", packed);
    PngChunk(out, "IEND", {});
    return out;
}

} // namespace kv::picture
