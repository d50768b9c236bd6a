#pragma once

#include <zlib.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// Picture files of any size for the picture tests, written a row at a time: a picture of 31 megapixels
// costs its file's bytes, never its pixels. Suites that use it link ZLIB::ZLIB.
namespace kv::test {

inline void AppendBig32(std::string& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

inline void AppendPngChunk(std::string& out, std::string_view type, std::string_view data)
{
    AppendBig32(out, static_cast<std::uint32_t>(data.size()));
    const std::string typed = std::string(type) + std::string(data);
    out += typed;
    AppendBig32(out, static_cast<std::uint32_t>(
                         ::crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

// An RGB PNG of one colour; interlaced (Adam7) when asked.
inline std::string SolidPng(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 3> rgb,
                            bool interlaced = false)
{
    z_stream z{};
    deflateInit(&z, 9);
    std::string packed;
    const auto deflateRows = [&](std::uint32_t rowWidth, std::uint32_t rows) {
        std::string row(1 + 3 * static_cast<std::size_t>(rowWidth), '\0');
        for (std::size_t i = 1; i < row.size(); i += 3) {
            row[i] = static_cast<char>(rgb[0]);
            row[i + 1] = static_cast<char>(rgb[1]);
            row[i + 2] = static_cast<char>(rgb[2]);
        }
        char out[65536];
        for (std::uint32_t y = 0; y < rows; ++y) {
            z.next_in = reinterpret_cast<Bytef*>(row.data());
            z.avail_in = static_cast<uInt>(row.size());
            while (z.avail_in > 0) {
                z.next_out = reinterpret_cast<Bytef*>(out);
                z.avail_out = sizeof out;
                deflate(&z, Z_NO_FLUSH);
                packed.append(out, sizeof out - z.avail_out);
            }
        }
    };
    if (!interlaced) {
        deflateRows(width, height);
    } else {
        // Adam7: (first column, first row, column step, row step) of each pass.
        constexpr std::uint32_t passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                                {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        for (const auto& pass : passes) {
            const std::uint32_t columns = width > pass[0] ? (width - pass[0] + pass[2] - 1) / pass[2] : 0;
            const std::uint32_t rows = height > pass[1] ? (height - pass[1] + pass[3] - 1) / pass[3] : 0;
            if (columns > 0 && rows > 0)
                deflateRows(columns, rows);
        }
    }
    char out[65536];
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        z.next_out = reinterpret_cast<Bytef*>(out);
        z.avail_out = sizeof out;
        rc = deflate(&z, Z_FINISH);
        packed.append(out, sizeof out - z.avail_out);
    }
    deflateEnd(&z);

    std::string header;
    AppendBig32(header, width);
    AppendBig32(header, height);
    header += std::string("\x08\x02\x00\x00", 4);
    header += static_cast<char>(interlaced ? 1 : 0);
    std::string png = "\x89PNG\r\n\x1a\n";
    AppendPngChunk(png, "IHDR", header);
    AppendPngChunk(png, "IDAT", packed);
    AppendPngChunk(png, "IEND", "");
    return png;
}

// A GIF whose screen is `screenWidth` x `screenHeight` and whose one frame is `frameWidth` x
// `frameHeight` (its pixels are not all there: only the header matters to who refuses it).
inline std::string GifOfSizes(std::uint16_t screenWidth, std::uint16_t screenHeight, std::uint16_t frameWidth,
                              std::uint16_t frameHeight)
{
    const auto little = [](std::uint16_t value) {
        return std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
    };
    using namespace std::string_literals;
    return "GIF89a"s + little(screenWidth) + little(screenHeight) + "\x80\x00\x00\xFF\x00\x00\x00\x00\xFF"s
           + "\x2C\x00\x00\x00\x00"s + little(frameWidth) + little(frameHeight) + "\x00\x02\x02\x44\x01\x00\x3B"s;
}

} // namespace kv::test
