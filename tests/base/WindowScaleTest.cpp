/*
 * Checks two things. ScalePixels scales a pixel count from 96 to the given scale, rounding to the
 * nearest with halves going away from zero. FittingScale picks the largest scale, up to the wanted
 * one, at which the client area plus its frame fits the work area.
 */
#include "base/WindowScale.h"

#include "base/WindowDefinition.h"

#include <gtest/gtest.h>

namespace {

using kv::FittingScale;
using kv::ScalePixels;
using kv::WindowFits;
using kv::WindowRoom;

TEST(WindowScale, PixelsRoundToTheNearest)
{
    struct Case
    {
        int pixels;
        int scale;
        int expected;
    };
    // For example, 1229 at 120 is 1536.25 and gives 1536, and 1 at 144 is 1.5 and gives 2.
    // Likewise -1 at 144 gives -2, so halves round away from zero.
    constexpr Case kCases[] = {
        {1229, 96, 1229}, {1229, 120, 1536}, {656, 120, 820}, {656, 144, 984},
        {12, 120, 15},    {14, 144, 21},     {1, 144, 2}, // 1.5
        {5, 120, 6},                                      // 6.25
        {35, 105, 38},                                    // 38.28
        {3, 112, 4},                                      // 3.5
        {-3, 120, -4},                                    // -3.75
        {-1, 144, -2},                                    // -1.5
        {0, 168, 0},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(ScalePixels(c.pixels, c.scale), c.expected) << c.pixels << " at " << c.scale;
}

// Work areas of common screens with a taskbar at the bottom (40 px at 100 %, 48 at 125 %, 72 at 150 %,
// 84 at 175 %), and the fixed frame at each scaling.
TEST(WindowScale, LargestScaleThatFitsTheWorkArea)
{
    struct Case
    {
        const char* screen;
        int wanted;
        WindowRoom room;
        int expected;
    };
    // Traced for 1366x768 at 125%: at 99 the height is 656*99/96 = 676.5, rounded to 677, and 677
    // + 38 = 715 fits in 720. At 100 it is 683 + 38 = 721, one pixel too many.
    constexpr Case kCases[] = {
        {"1366x768 100%", 96, {1366, 728, 8, 31}, 96},
        {"1366x768 125%", 120, {1366, 720, 10, 38}, 99},
        {"1366x768 150%", 144, {1366, 696, 12, 45}, 95},
        {"1366x768 175%", 168, {1366, 684, 14, 52}, 92},
        {"1366x768 125% no taskbar", 120, {1366, 768, 10, 38}, 105},
        {"1600x900 125%", 120, {1600, 852, 10, 38}, 119},
        {"1600x900 150%", 144, {1600, 828, 12, 45}, 114},
        {"1600x900 175%", 168, {1600, 816, 14, 52}, 111},
        {"1920x1080 100%", 96, {1920, 1040, 8, 31}, 96},
        {"1920x1080 125%", 120, {1920, 1032, 10, 38}, 120},
        {"1920x1080 150%", 144, {1920, 1008, 12, 45}, 140},
        {"1920x1080 175%", 168, {1920, 996, 14, 52}, 138},
        {"3840x2160 200%", 192, {3840, 2080, 16, 60}, 192},
        {"exactly the client area in its frame", 120, {1536 + 10, 820 + 38, 10, 38}, 120},
        {"one pixel short", 120, {1536 + 10, 820 + 37, 10, 38}, 119},
        {"800x600", 96, {800, 560, 8, 31}, 61},
        {"too small for any", 96, {400, 300, 8, 31}, kv::kSmallestScale},
        {"no scale asked for", 0, {1920, 1040, 8, 31}, kv::kSmallestScale},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.screen);
        const int scale = FittingScale(c.wanted, c.room);
        EXPECT_EQ(scale, c.expected);
        // The smallest scale is returned even when it does not fit, as in the too-small case, so
        // fitting is checked only above it.
        if (scale > kv::kSmallestScale) {
            EXPECT_TRUE(WindowFits(scale, c.room));
            EXPECT_LE(ScalePixels(kv::kClientWidth, scale) + c.room.frameWidth, c.room.width);
            EXPECT_LE(ScalePixels(kv::kClientHeight, scale) + c.room.frameHeight, c.room.height);
        }
        // Only a scale that was cut below the wanted one must be the largest that fits.
        if (scale < c.wanted && scale > kv::kSmallestScale) {
            EXPECT_FALSE(WindowFits(scale + 1, c.room)) << "a larger scale would fit";
        }
    }
}

} // namespace
