// The default team logo: its GIF blocks read byte by byte, its pixels through Qt's GIF reader, and
// the GIF writer of tools/logo that made it.
#include "detail/DefaultTeamLogo.h"
#include "picture/GifWriter.h"
#include "support/OffscreenGui.h"

#include <QGuiApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>

using kv::DefaultTeamLogo;

namespace {

// Qt finds its image readers through the application object.
using kv::test::EnsureGuiApplication;

QImage Decode(std::span<const unsigned char> bytes)
{
    EnsureGuiApplication();
    return QImage::fromData(bytes.data(), static_cast<int>(bytes.size()), "GIF");
}

// What the blocks of a GIF file say, read without any image library.
struct GifLayout
{
    bool complete = false; // every block read up to and including the trailer
    std::size_t end = 0;   // offset just after the trailer
    std::string signature;
    int screenWidth = 0;
    int screenHeight = 0;
    bool globalTable = false;
    int globalTableSize = 0;
    int background = -1;
    int descriptors = 0;
    int left = -1;
    int top = -1;
    int width = 0;
    int height = 0;
    bool interlaced = false;
    bool localTable = false;
    int controlExtensions = 0;
    bool transparentFlag = false;
    int transparentIndex = -1;
};

GifLayout ReadLayout(std::span<const unsigned char> b)
{
    GifLayout g;
    std::size_t at = 0;
    auto has = [&](std::size_t n) { return n <= b.size() - at; };
    auto u16 = [&](std::size_t p) { return b[p] | b[p + 1] << 8; };
    auto skipSubBlocks = [&] {
        while (has(1)) {
            const std::size_t n = b[at++];
            if (n == 0)
                return true;
            if (!has(n))
                return false;
            at += n;
        }
        return false;
    };

    if (!has(13))
        return g;
    g.signature.assign(b.begin(), b.begin() + 6);
    g.screenWidth = u16(6);
    g.screenHeight = u16(8);
    g.globalTable = (b[10] & 0x80) != 0;
    g.globalTableSize = 2 << (b[10] & 7);
    g.background = b[11];
    at = 13;
    if (g.globalTable) {
        if (!has(3 * static_cast<std::size_t>(g.globalTableSize)))
            return g;
        at += 3 * static_cast<std::size_t>(g.globalTableSize);
    }
    while (has(1)) {
        const unsigned char introducer = b[at++];
        if (introducer == 0x3B) {
            g.complete = true;
            g.end = at;
            return g;
        }
        if (introducer == 0x21) {
            if (!has(1))
                return g;
            if (b[at++] == 0xF9) {
                if (!has(6) || b[at] != 4)
                    return g;
                ++g.controlExtensions;
                g.transparentFlag = (b[at + 1] & 1) != 0;
                g.transparentIndex = b[at + 4];
            }
            if (!skipSubBlocks())
                return g;
        } else if (introducer == 0x2C) {
            if (!has(10))
                return g;
            ++g.descriptors;
            g.left = u16(at);
            g.top = u16(at + 2);
            g.width = u16(at + 4);
            g.height = u16(at + 6);
            const unsigned char packed = b[at + 8];
            g.interlaced = (packed & 0x40) != 0;
            g.localTable = (packed & 0x80) != 0;
            at += 9;
            if (g.localTable) {
                const std::size_t size = 3 * (2u << (packed & 7));
                if (!has(size))
                    return g;
                at += size;
            }
            ++at; // LZW minimum code size
            if (!skipSubBlocks())
                return g;
        } else {
            return g;
        }
    }
    return g;
}

TEST(DefaultTeamLogo, IsOneInterlacedFrameWithIndex235Transparent)
{
    const auto bytes = DefaultTeamLogo();
    ASSERT_FALSE(bytes.empty());
    const GifLayout g = ReadLayout(bytes);
    ASSERT_TRUE(g.complete) << "blocks up to the trailer";
    EXPECT_EQ(g.end, bytes.size()) << "nothing after the trailer";
    EXPECT_EQ(bytes.back(), 0x3B);
    EXPECT_EQ(g.signature, "GIF89a");
    EXPECT_EQ(g.screenWidth, 95);
    EXPECT_EQ(g.screenHeight, 95);
    EXPECT_TRUE(g.globalTable);
    EXPECT_EQ(g.globalTableSize, 256);
    EXPECT_EQ(g.background, 235);
    EXPECT_EQ(g.descriptors, 1);
    EXPECT_EQ(g.left, 0);
    EXPECT_EQ(g.top, 0);
    EXPECT_EQ(g.width, 95);
    EXPECT_EQ(g.height, 95);
    EXPECT_TRUE(g.interlaced);
    EXPECT_FALSE(g.localTable);
    EXPECT_EQ(g.controlExtensions, 1);
    EXPECT_TRUE(g.transparentFlag);
    EXPECT_EQ(g.transparentIndex, 235);
}

TEST(DefaultTeamLogo, EqualsTheCheckedInFile)
{
    std::ifstream file(DEFAULT_TEAM_LOGO_FILE, std::ios::binary);
    ASSERT_TRUE(file) << DEFAULT_TEAM_LOGO_FILE;
    const std::string onDisk((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto bytes = DefaultTeamLogo();
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), onDisk);
}

TEST(DefaultTeamLogo, ShowsAGreyHatchedShieldOnATransparentGround)
{
    const QImage image = Decode(DefaultTeamLogo());
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(95, 95));
    EXPECT_TRUE(image.hasAlphaChannel());
    for (const QPoint corner : {QPoint(0, 0), QPoint(94, 0), QPoint(0, 94), QPoint(94, 94)})
        EXPECT_EQ(qAlpha(image.pixel(corner)), 0) << corner.x() << "," << corner.y();

    // Above and below the ribbon with the words, across the shield's middle.
    for (const int y : {35, 75}) {
        std::set<int> greys;
        for (int x = 32; x <= 63; ++x) {
            const QRgb pixel = image.pixel(x, y);
            ASSERT_EQ(qAlpha(pixel), 255) << x << "," << y;
            ASSERT_TRUE(qRed(pixel) == qGreen(pixel) && qGreen(pixel) == qBlue(pixel)) << x << "," << y;
            EXPECT_GT(qRed(pixel), 40) << x << "," << y;
            EXPECT_LT(qRed(pixel), 240) << x << "," << y;
            greys.insert(qRed(pixel));
        }
        EXPECT_GE(greys.size(), 2u) << "hatching in row " << y;
    }
}

// The writer against Qt's reader: every index must come back as its own colour. The single-row
// pictures end at every point of the first two code-width steps; the noise fills the code table
// several times over.
TEST(GifWriter, PicturesReadBackIndexForIndex)
{
    using kv::picture::IndexedPicture;
    std::mt19937 random(20240611);
    auto picture = [](int width, int height) {
        IndexedPicture p;
        p.width = width;
        p.height = height;
        p.transparentIndex = 235;
        for (int i = 0; i < 256; ++i)
            p.palette[static_cast<std::size_t>(i)] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i ^ 0x5A),
                                                      static_cast<std::uint8_t>(255 - i)};
        p.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        return p;
    };
    auto noise = [&](IndexedPicture& p) {
        for (auto& pixel : p.pixels)
            pixel = static_cast<std::uint8_t>(random() & 0xFF);
    };

    struct Case
    {
        std::string name;
        IndexedPicture picture;
    };
    std::vector<Case> cases;
    for (int width = 1; width <= 1200; ++width) {
        cases.push_back({"noise row of " + std::to_string(width), picture(width, 1)});
        noise(cases.back().picture);
    }
    cases.push_back({"noise 200x200", picture(200, 200)});
    noise(cases.back().picture);
    cases.push_back({"one colour 300x300", picture(300, 300)});
    cases.push_back({"bands 97x13", picture(97, 13)});
    for (std::size_t i = 0; i < cases.back().picture.pixels.size(); ++i)
        cases.back().picture.pixels[i] = static_cast<std::uint8_t>(i / 97 * 20 + i % 3);
    cases.push_back({"all transparent 5x9", picture(5, 9)});
    std::fill(cases.back().picture.pixels.begin(), cases.back().picture.pixels.end(), 235);

    for (const Case& c : cases) {
        const IndexedPicture& p = c.picture;
        const std::string gif = kv::picture::EncodeGif(p);
        const QImage image = Decode({reinterpret_cast<const unsigned char*>(gif.data()), gif.size()});
        ASSERT_EQ(image.size(), QSize(p.width, p.height)) << c.name;
        int wrong = 0;
        for (int y = 0; y < p.height; ++y) {
            for (int x = 0; x < p.width; ++x) {
                const std::uint8_t index = p.pixels[static_cast<std::size_t>(y * p.width + x)];
                const auto& colour = p.palette[index];
                const QRgb got = image.pixel(x, y);
                const bool same =
                    index == p.transparentIndex ? qAlpha(got) == 0 : got == qRgb(colour[0], colour[1], colour[2]);
                wrong += same ? 0 : 1;
            }
        }
        EXPECT_EQ(wrong, 0) << c.name;
    }
}

TEST(GifWriter, RefusesAPictureWhosePixelsDoNotMatchItsSize)
{
    kv::picture::IndexedPicture p;
    p.width = 3;
    p.height = 3;
    p.pixels.resize(8);
    EXPECT_TRUE(kv::picture::EncodeGif(p).empty());
    p.width = 0;
    p.height = 0;
    p.pixels.clear();
    EXPECT_TRUE(kv::picture::EncodeGif(p).empty());
}

} // namespace
