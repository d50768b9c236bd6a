// The default team logo's pixels through Qt's GIF reader, and the GIF writer of tools/logo that made it
// read back by Qt (the blocks are read byte by byte in DefaultTeamLogoBytesTest.cpp).
#include "detail/DefaultTeamLogo.h"
#include "picture/GifWriter.h"
#include "support/OffscreenGui.h"

#include <QGuiApplication>
#include <QImage>

#include <gtest/gtest.h>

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

} // namespace
