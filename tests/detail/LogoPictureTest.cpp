/*
 * Tests that ReadPictureHeader takes the leading bytes of a PNG, JPEG or GIF file and reports its
 * format, width, height, whether it is decoded whole and how many frames it has, and that
 * FitsPictureBudget accepts or rejects that header. Small helpers write integers in a fixed byte
 * order, and format builders assemble just enough bytes for the header reader. Each table row
 * pairs such bytes with the expected header and budget verdict.
 */
#include "detail/LogoPicture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace kv {
namespace {

using namespace std::string_literals;

// Most significant byte first: 5600, which is 0x000015E0, becomes the bytes 00 00 15 E0.
std::string Big32(std::uint32_t value)
{
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

// Only the low 16 bits survive, high byte first, so 0x12345 gives 23 45.
std::string Big16(std::uint32_t value)
{
    return {static_cast<char>(value >> 8), static_cast<char>(value)};
}

// Low byte first, so 65535 gives FF FF and anything above 16 bits is dropped.
std::string Little16(std::uint32_t value)
{
    return {static_cast<char>(value), static_cast<char>(value >> 8)};
}

// Only the bytes the header reader looks at: the chunks and segments after them are not needed.
std::string PngHeader(std::uint32_t width, std::uint32_t height, bool interlaced)
{
    // Width and height go big-endian after the 13-byte chunk length and "IHDR". The byte after the
    // four fixed bytes is the interlace flag the cases toggle.
    return "\x89PNG\r\n\x1a\n"s + Big32(13) + "IHDR" + Big32(width) + Big32(height) + "\x08\x02\x00\x00"s
           + (interlaced ? "\x01"s : "\x00"s) + "crc!";
}

std::string JpegHeader(unsigned marker, std::uint32_t width, std::uint32_t height)
{
    const std::string app0 = "\xFF\xE0"s + Big16(16) + "JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"s;
    // The marker argument is the second byte of the segment after APP0. One builder thus makes the
    // 0xC0, 0xC1 and 0xC2 cases. Height is written before width.
    return "\xFF\xD8"s + app0 + "\xFF"s + static_cast<char>(marker) + Big16(17) + "\x08"s + Big16(height) + Big16(width)
           + "\x03\x01\x11\x00\x02\x11\x00\x03\x11\x00"s;
}

std::string GifFrame(std::uint32_t left, std::uint32_t top, std::uint32_t width, std::uint32_t height)
{
    // A fixed block, then byte 0x2C with left, top, width and height as little-endian 16-bit
    // values, then a fixed tail.
    return "\x21\xF9\x04\x04\x0A\x00\x00\x00"s + "\x2C"s + Little16(left) + Little16(top) + Little16(width)
           + Little16(height) + "\x00\x02\x02\x44\x01\x00"s;
}

std::string Gif(std::uint32_t width, std::uint32_t height, const std::string& frames)
{
    // The screen size follows "GIF89a", and the frames sit between fixed bytes and the closing
    // 0x3B.
    return "GIF89a"s + Little16(width) + Little16(height) + "\x80\x00\x00\xFF\x00\x00\x00\x00\xFF"s + frames + "\x3B";
}

TEST(LogoPicture, HeadersGiveTheAreaAndKindOfDecodingAndTheBudgetFollows)
{
    struct Case
    {
        const char* what;
        std::string bytes;
        PictureFormat format;
        std::uint32_t width, height;
        // Expected true for interlaced PNG, progressive JPEG and every GIF row in the table.
        bool decodedWhole;
        // Zero wherever the format comes back Unknown.
        std::uint32_t frames;
        bool fits;
    } const cases[] = {
        {"png 5600 x 5600", PngHeader(5600, 5600, false), PictureFormat::Png, 5600, 5600, false, 1, false},
        {"png 4096 x 4096", PngHeader(4096, 4096, false), PictureFormat::Png, 4096, 4096, false, 1, true},
        {"png 4097 x 4096", PngHeader(4097, 4096, false), PictureFormat::Png, 4097, 4096, false, 1, false},
        {"png 1 x 4294967295", PngHeader(1, 0xFFFFFFFF, false), PictureFormat::Png, 1, 0xFFFFFFFF, false, 1, false},
        {"interlaced png 1024 x 1024", PngHeader(1024, 1024, true), PictureFormat::Png, 1024, 1024, true, 1, true},
        {"interlaced png 1025 x 1024", PngHeader(1025, 1024, true), PictureFormat::Png, 1025, 1024, true, 1, false},
        {"png 0 x 10", PngHeader(0, 10, false), PictureFormat::Png, 0, 10, false, 1, false},
        {"png cut in its header", PngHeader(10, 10, false).substr(0, 20), PictureFormat::Unknown, 0, 0, false, 0,
         false},
        {"baseline jpeg 4096 x 4096", JpegHeader(0xC0, 4096, 4096), PictureFormat::Jpeg, 4096, 4096, false, 1, true},
        {"extended jpeg 5000 x 4000", JpegHeader(0xC1, 5000, 4000), PictureFormat::Jpeg, 5000, 4000, false, 1, false},
        {"progressive jpeg 1024 x 1024", JpegHeader(0xC2, 1024, 1024), PictureFormat::Jpeg, 1024, 1024, true, 1, true},
        {"progressive jpeg 2000 x 2000", JpegHeader(0xC2, 2000, 2000), PictureFormat::Jpeg, 2000, 2000, true, 1, false},
        {"jpeg with fill bytes and stray bytes before a marker",
         "\xFF\xD8\x00\x00\xFF\xFF\xFF"s + JpegHeader(0xC0, 64, 32).substr(3), PictureFormat::Jpeg, 64, 32, false, 1,
         true},
        {"jpeg whose scan comes before any frame", "\xFF\xD8\xFF\xDA\x00\x02"s + JpegHeader(0xC0, 8, 8).substr(2),
         PictureFormat::Unknown, 0, 0, false, 0, false},
        {"gif of two frames", Gif(100, 80, GifFrame(0, 0, 100, 80) + GifFrame(10, 10, 20, 20)), PictureFormat::Gif, 100,
         80, true, 2, true},
        {"gif frame beyond its 1 x 1 screen", Gif(1, 1, GifFrame(0, 0, 65535, 65535)), PictureFormat::Gif, 65535, 65535,
         true, 1, false},
        {"gif frame placed far off", Gif(10, 10, GifFrame(65535, 65535, 1, 1)), PictureFormat::Gif, 65536, 65536, true,
         1, false},
        {"gif of a 2000 x 2000 screen", Gif(2000, 2000, GifFrame(0, 0, 1, 1)), PictureFormat::Gif, 2000, 2000, true, 1,
         false},
        {"gif 1024 x 1024", Gif(1024, 1024, GifFrame(0, 0, 1024, 1024)), PictureFormat::Gif, 1024, 1024, true, 1, true},
        {"gif cut in a frame", Gif(16, 16, GifFrame(0, 0, 16, 16)).substr(0, 40), PictureFormat::Gif, 16, 16, true, 1,
         true},
        {"bmp", "BM\x36\x00\x00\x00"s, PictureFormat::Unknown, 0, 0, false, 0, false},
        {"empty", "", PictureFormat::Unknown, 0, 0, false, 0, false},
    };
    for (const Case& c : cases) {
        // All rows run in one test with EXPECT checks, so the trace names the failing row and
        // later rows still run.
        SCOPED_TRACE(c.what);
        const PictureHeader header = ReadPictureHeader(c.bytes);
        EXPECT_EQ(header.format, c.format);
        // For GIFs the area grows to cover each frame's far edge. A frame at 65535 with width 1
        // gives 65536 on a 10 x 10 screen.
        EXPECT_EQ(header.width, c.width);
        EXPECT_EQ(header.height, c.height);
        EXPECT_EQ(header.decodedWhole, c.decodedWhole);
        EXPECT_EQ(header.frames, c.frames);
        // Rows show the limit: 4096 x 4096 fits and 4097 x 4096 does not. When decodedWhole is
        // set, 1024 x 1024 fits and 1025 x 1024 does not. Zero sizes and Unknown never fit.
        EXPECT_EQ(FitsPictureBudget(header), c.fits);
    }
}

} // namespace
} // namespace kv
