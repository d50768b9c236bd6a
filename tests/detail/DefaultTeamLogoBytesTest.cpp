// The default team logo's GIF blocks read byte by byte, and the GIF writer of tools/logo that made it:
// no image library, so these run everywhere.
#include "detail/DefaultTeamLogo.h"
#include "picture/GifWriter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <span>
#include <string>

using kv::DefaultTeamLogo;

namespace {

// What the blocks of a GIF file say, read without any image library.
struct GifLayout
{
    bool complete = false; // every block read up to and including the trailer
    std::size_t end = 0;   // offset just after the trailer
    std::string signature;
    int screenWidth = 0;
    int screenHeight = 0;
    bool globalTable = false;
    // Entry count, 2 << (low three bits of the packed byte): 7 gives 256.
    int globalTableSize = 0;
    int background = -1;
    // Count of image descriptors seen; left, top, width, height, interlaced and localTable
    // describe the last one.
    int descriptors = 0;
    int left = -1;
    int top = -1;
    int width = 0;
    int height = 0;
    bool interlaced = false;
    bool localTable = false;
    // Count of graphic control extensions seen; the two transparency fields come from the last
    // one.
    int controlExtensions = 0;
    bool transparentFlag = false;
    int transparentIndex = -1;
};

GifLayout ReadLayout(std::span<const unsigned char> b)
{
    GifLayout g;
    std::size_t at = 0;
    // Whether n more bytes remain from at; the subtraction cannot wrap, since every advance of at
    // is checked first and at never passes the end.
    auto has = [&](std::size_t n) { return n <= b.size() - at; };
    // Little-endian 16-bit value: bytes 0x5F 0x00 give 95.
    auto u16 = [&](std::size_t p) { return b[p] | b[p + 1] << 8; };
    // Skips length-prefixed sub-blocks up to the zero-length terminator; returns false when the
    // data ends first.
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

    // The 13-byte header holds six signature bytes, screen width and height, the packed byte, the
    // background index and one byte not read here.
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
        // This trailer byte is the only way complete becomes true.
        if (introducer == 0x3B) {
            g.complete = true;
            g.end = at;
            return g;
        }
        if (introducer == 0x21) {
            if (!has(1))
                return g;
            if (b[at++] == 0xF9) {
                // The control block's size byte must be 4; has(6) covers that byte, the four data
                // bytes and the terminator, which skipSubBlocks then passes over.
                if (!has(6) || b[at] != 4)
                    return g;
                ++g.controlExtensions;
                g.transparentFlag = (b[at + 1] & 1) != 0;
                // The index is the fourth data byte, after the packed byte and two delay bytes.
                g.transparentIndex = b[at + 4];
            }
            if (!skipSubBlocks())
                return g;
        } else if (introducer == 0x2C) {
            // Nine descriptor bytes plus the LZW minimum code size byte that follows them.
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
    // DEFAULT_TEAM_LOGO_FILE names the checked-in file; the embedded bytes must match it exactly.
    std::ifstream file(DEFAULT_TEAM_LOGO_FILE, std::ios::binary);
    ASSERT_TRUE(file) << DEFAULT_TEAM_LOGO_FILE;
    const std::string onDisk((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto bytes = DefaultTeamLogo();
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), onDisk);
}

TEST(GifWriter, RefusesAPictureWhosePixelsDoNotMatchItsSize)
{
    kv::picture::IndexedPicture p;
    p.width = 3;
    p.height = 3;
    // A 3 x 3 picture needs 9 pixels; with 8 the writer must return nothing, and likewise for a 0
    // x 0 picture.
    p.pixels.resize(8);
    EXPECT_TRUE(kv::picture::EncodeGif(p).empty());
    p.width = 0;
    p.height = 0;
    p.pixels.clear();
    EXPECT_TRUE(kv::picture::EncodeGif(p).empty());
}

} // namespace
