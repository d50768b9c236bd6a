/*
 * Draws a 64 by 64 shield for a logo name and encodes it as PNG, GIF or JPEG by the name's
 * extension. MakeDemoLogos also writes one such file per distinct logo name found in a feed
 * payload. A hash of the name picks the two fill colours and one of four band patterns, so the
 * same name always gives the same picture. MakeDemoLogos parses each payload line as a match
 * record and collects names from two of its cells into a sorted set. It passes each name to
 * MakeDemoLogo and skips a name whose extension gives no bytes.
 */
#include "DemoLogo.h"

#include "feed/MatchRecord.h"
#include "picture/GifWriter.h"
#include "picture/JpegWriter.h"
#include "picture/PngWriter.h"
#include "text/TextScan.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <set>
#include <system_error>

namespace kv {
namespace {

constexpr int kLogoSize = 64;

using Rgb = std::array<std::uint8_t, 3>;

// Takes the hash shifted right by `shift`, modulo twelve; shifts 0 and 8 pick the fill and the
// band colour.
Rgb Hue(std::uint32_t hash, int shift)
{
    static const Rgb kColours[] = {{200, 16, 46},   {0, 82, 155}, {255, 205, 0},  {0, 122, 51},
                                   {108, 29, 69},   {0, 0, 0},    {236, 110, 0},  {90, 180, 230},
                                   {128, 128, 128}, {20, 40, 90}, {150, 200, 40}, {180, 0, 120}};
    return kColours[(hash >> shift) % std::size(kColours)];
}

// Palette index 0 is the transparent (white) background.
picture::IndexedPicture DrawLogo(std::string_view name)
{
    // A 32-bit FNV-1a hash of the name's bytes; every choice below comes from it.
    std::uint32_t hash = 2166136261u;
    for (const char ch : name)
        hash = (hash ^ static_cast<std::uint8_t>(ch)) * 16777619u;

    picture::IndexedPicture pic;
    pic.width = kLogoSize;
    pic.height = kLogoSize;
    pic.palette[0] = {255, 255, 255};
    pic.palette[1] = {40, 40, 40};
    pic.palette[2] = Hue(hash, 0);
    Rgb second = Hue(hash, 8);
    // When both picks land on the same colour, the band is drawn white so the pattern stays
    // visible.
    if (second == pic.palette[2])
        second = {255, 255, 255};
    pic.palette[3] = second;
    pic.palette[4] = {250, 250, 250};
    // The bits from 16 up, modulo four, choose the band pattern in the switch below.
    const int pattern = static_cast<int>((hash >> 16) % 4);

    pic.pixels.assign(kLogoSize * kLogoSize, 0);
    const double centre = (kLogoSize - 1) / 2.0;
    // Gives half the shield's width at row y. It is none outside rows 6 to 60 and a flat 25 down
    // to row 35, then an ellipse narrowing to 0 at row 60. At row 48, t is 0.5 and the half width
    // is about 21.7.
    auto halfWidth = [](double y) {
        if (y < 6 || y > 60)
            return -1.0;
        if (y < 36)
            return 25.0;
        const double t = (y - 36) / 24.0;
        return 25.0 * std::sqrt(1 - t * t);
    };
    for (int y = 0; y < kLogoSize; ++y) {
        for (int x = 0; x < kLogoSize; ++x) {
            const double dx = x - centre;
            const double outer = halfWidth(y);
            std::uint8_t index = 0;
            if (std::abs(dx) <= outer) {
                // Gives a three-pixel outline: a pixel is filled only within the half width of the
                // row three below, minus three. Rows 6 to 8 and 58 to 60 have no such row, so they
                // are all outline.
                const double inner = halfWidth(y - 3) < 0 || halfWidth(y + 3) < 0 ? -1 : halfWidth(y + 3) - 3;
                if (std::abs(dx) > inner) {
                    index = 1;
                } else {
                    bool band = false;
                    switch (pattern) {
                    case 0:
                        band = std::abs(dx) < 7;
                        break;
                    case 1:
                        band = y > 22 && y < 34;
                        break;
                    case 2:
                        band = std::abs(dx + (y - 32)) < 7;
                        break;
                    default:
                        band = dx > 0;
                        break;
                    }
                    index = band ? 3 : 2;
                    // A disc of radius 6 around the centre column at row 24 takes the near-white
                    // index 4, over any band.
                    const double ex = dx, ey = y - 24.0;
                    if (ex * ex + ey * ey < 36)
                        index = 4;
                }
            }
            pic.pixels[static_cast<std::size_t>(y * kLogoSize + x)] = index;
        }
    }
    return pic;
}

bool EndsWith(std::string_view text, std::string_view tail)
{
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

} // namespace

std::string MakeDemoLogo(std::string_view name)
{
    // The extension match is case-sensitive, so "1.PNG" gives empty bytes and is not written.
    if (EndsWith(name, ".png"))
        return picture::EncodePng(DrawLogo(name));
    if (EndsWith(name, ".gif"))
        return picture::EncodeGif(DrawLogo(name));
    if (EndsWith(name, ".jpg") || EndsWith(name, ".jpeg"))
        return picture::EncodeJpeg(DrawLogo(name));
    return {};
}

int MakeDemoLogos(std::string_view payload, const std::filesystem::path& dir)
{
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error)
        return -1;
    // The set drops repeated names and orders them, so each file is written once.
    std::set<std::string> names;
    text::ForEachPiece(payload, "\r\n", [&names](std::string_view line) {
        if (auto row = feed::ParseMatchRecord(line)) {
            for (const int column : {33, 34}) {
                const std::string& name = row->cells[static_cast<std::size_t>(column)];
                // Only plain file names; a record cannot send a file elsewhere.
                if (!name.empty() && name.find('/') == std::string::npos && name.find("..") == std::string::npos)
                    names.insert(name);
            }
        }
    });
    int written = 0;
    for (const auto& name : names) {
        const std::string bytes = MakeDemoLogo(name);
        if (bytes.empty())
            continue;
        // Truncates an existing file. The first failed write returns -1, and the files already
        // written stay in place.
        std::ofstream file(dir / name, std::ios::binary | std::ios::trunc);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!file)
            return -1;
        ++written;
    }
    return written;
}

} // namespace kv
