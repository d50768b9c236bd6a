/*
 * Turns an IndexedPicture into a baseline JPEG byte string. Each palette colour is converted to
 * YCbCr, and every 8x8 block of each component goes through a DCT, a flat quantiser and Huffman
 * coding. EncodeJpeg checks the size and pixel count before a fresh JpegWriter runs, because
 * Encode reads whole 8x8 blocks with no bounds checks. Encode writes the quantiser, frame, Huffman
 * and scan segments before any coded data. Between calls, PutBits keeps the partial byte in m_bits
 * and m_bitCount.
 */
#include "JpegWriter.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace kv::picture {
namespace {

void Put16Be(std::string& out, unsigned v)
{
    out += static_cast<char>((v >> 8) & 0xFF);
    out += static_cast<char>(v & 0xFF);
}

// Baseline JPEG, 4:4:4, one flat quantiser and home-made Huffman tables in which every DC category
// has a 4-bit code and every AC symbol an 8-bit code: bigger than the standard tables, much simpler.
class JpegWriter
{
public:
    std::string Encode(const IndexedPicture& pic)
    {
        m_out = std::string("\xFF\xD8", 2);
        // APP0 segment: JFIF version 1.1, no density unit, 1:1 density, no thumbnail.
        Segment(0xE0, std::string("JFIF\0\x01\x01\x00\x00\x01\x00\x01\x00\x00", 14));
        // Quantisation table 0 with 8-bit entries; since every entry is kQuant, the order of the
        // 64 values does not matter.
        Segment(0xDB, std::string(1, '\0') + std::string(64, static_cast<char>(kQuant)));
        std::string frame = "\x08";
        Put16Be(frame, static_cast<unsigned>(pic.height));
        Put16Be(frame, static_cast<unsigned>(pic.width));
        frame += '\x03';
        // Components 1 to 3, each sampled 1x1 (hence 4:4:4) and using quantisation table 0.
        for (char id = 1; id <= 3; ++id)
            frame += std::string{id, '\x11', '\0'};
        Segment(0xC0, frame);
        Segment(0xC4, HuffmanTables());
        std::string scan = "\x03";
        // Every component uses DC and AC Huffman table 0; the trailing bytes select the full
        // spectrum 0 to 63 with no successive approximation.
        for (char id = 1; id <= 3; ++id)
            scan += std::string{id, '\0'};
        scan += std::string("\x00\x3F\x00", 3);
        Segment(0xDA, scan);

        // DC values are coded as differences from the previous block of the same component,
        // starting from 0.
        std::array<int, 3> predictor{};
        for (int by = 0; by < pic.height; by += 8) {
            for (int bx = 0; bx < pic.width; bx += 8) {
                // Blocks are interleaved: the Y, Cb and Cr blocks of one 8x8 square come before
                // the next square, left to right, then down.
                for (int component = 0; component < 3; ++component) {
                    std::array<double, 64> block{};
                    for (int y = 0; y < 8; ++y) {
                        for (int x = 0; x < 8; ++x) {
                            const auto& c =
                                pic.palette[pic.pixels[static_cast<std::size_t>((by + y) * pic.width + bx + x)]];
                            block[static_cast<std::size_t>(y * 8 + x)] = Channel(c, component) - 128.0;
                        }
                    }
                    EncodeBlock(block, predictor[static_cast<std::size_t>(component)]);
                }
            }
        }
        // This runs only while a partial byte is pending, so an already aligned stream gets no
        // extra byte.
        while (m_bitCount != 0)
            PutBits(1, 1); // pad the last byte with ones
        m_out += "\xFF\xD9";
        return m_out;
    }

private:
    static constexpr int kQuant = 4;

    // Full-range conversion with Cb and Cr offset by 128; a grey colour (r = g = b) gives Cb = Cr
    // = 128, which becomes a flat zero block after the level shift.
    static double Channel(const std::array<std::uint8_t, 3>& c, int component)
    {
        const double r = c[0], g = c[1], b = c[2];
        if (component == 0)
            return 0.299 * r + 0.587 * g + 0.114 * b;
        if (component == 1)
            return -0.168736 * r - 0.331264 * g + 0.5 * b + 128;
        return 0.5 * r - 0.418688 * g - 0.081312 * b + 128;
    }

    // The position in this list is the 8-bit code: EOB (0x00) is code 0, ZRL (0xF0) is code 1,
    // then every run 0 to 15 with size 1 to 10, 162 symbols in all.
    static std::vector<std::uint8_t> AcSymbols()
    {
        std::vector<std::uint8_t> symbols{0x00, 0xF0};
        for (int run = 0; run < 16; ++run)
            for (int size = 1; size <= 10; ++size)
                symbols.push_back(static_cast<std::uint8_t>(run << 4 | size));
        return symbols;
    }

    // Each table is a class/id byte, 16 counts of codes per length, then the symbols; with
    // canonical assignment, 12 DC codes of length 4 make category c the 4-bit code c, which is
    // what EncodeBlock writes.
    static std::string HuffmanTables()
    {
        std::string t;
        t += '\x00'; // DC table 0: 12 codes of 4 bits
        for (int len = 1; len <= 16; ++len)
            t += static_cast<char>(len == 4 ? 12 : 0);
        for (char v = 0; v < 12; ++v)
            t += v;
        const auto ac = AcSymbols();
        t += '\x10'; // AC table 0: every symbol 8 bits
        for (int len = 1; len <= 16; ++len)
            t += static_cast<char>(len == 8 ? ac.size() : 0);
        for (const auto s : ac)
            t += static_cast<char>(s);
        return t;
    }

    void Segment(int marker, const std::string& data)
    {
        m_out += '\xFF';
        m_out += static_cast<char>(marker);
        // The length counts its own two bytes plus the data, but not the marker.
        Put16Be(m_out, static_cast<unsigned>(data.size() + 2));
        m_out += data;
    }

    // Writes the low count bits of value, most significant first; a finished 0xFF byte is followed
    // by a zero byte so a decoder does not take it for a marker.
    void PutBits(std::uint32_t value, int count)
    {
        for (int i = count - 1; i >= 0; --i) {
            m_bits = static_cast<std::uint8_t>(m_bits << 1 | ((value >> i) & 1));
            if (++m_bitCount == 8) {
                m_out += static_cast<char>(m_bits);
                if (m_bits == 0xFF)
                    m_out += '\0';
                m_bits = 0;
                m_bitCount = 0;
            }
        }
    }

    // The number of bits in |v|: 0 for 0, 3 for 5 or -5.
    static int Category(int v)
    {
        int magnitude = v < 0 ? -v : v;
        int bits = 0;
        while (magnitude != 0) {
            ++bits;
            magnitude >>= 1;
        }
        return bits;
    }

    void PutValue(int v, int category)
    {
        if (category == 0)
            return;
        // Negative values are stored as v + 2^category - 1, so the leading bit shows the sign: -3
        // in category 2 becomes 00, while 3 stays 11.
        const int coded = v < 0 ? v + (1 << category) - 1 : v;
        PutBits(static_cast<std::uint32_t>(coded), category);
    }

    void PutAc(int run, int category)
    {
        // The index of the symbol in AcSymbols is its 8-bit code.
        const auto symbols = AcSymbols();
        const auto symbol = static_cast<std::uint8_t>(run << 4 | category);
        for (std::size_t i = 0; i < symbols.size(); ++i) {
            if (symbols[i] == symbol) {
                PutBits(static_cast<std::uint32_t>(i), 8);
                return;
            }
        }
    }

    void EncodeBlock(const std::array<double, 64>& block, int& predictor)
    {
        // Zigzag order, diagonal by diagonal with s = row + column: even diagonals run upward from
        // the bottom left, odd ones downward, giving 0, 1, 8, 16, 9, 2 and so on.
        std::array<int, 64> zigzag{};
        std::size_t k = 0;
        for (int s = 0; s < 15; ++s) {
            const int low = s < 8 ? 0 : s - 7;
            const int high = s < 8 ? s : 7;
            for (int i = 0; i <= high - low; ++i) {
                const int row = s % 2 == 0 ? high - i : low + i;
                zigzag[k++] = row * 8 + (s - row);
            }
        }

        // Direct 2D DCT-II of the level-shifted block, scaled by cu*cv/4, then divided by kQuant
        // and rounded, stored at row v and column u.
        std::array<int, 64> coefficients{};
        for (int v = 0; v < 8; ++v) {
            for (int u = 0; u < 8; ++u) {
                double sum = 0;
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x)
                        sum += block[static_cast<std::size_t>(y * 8 + x)]
                               * std::cos((2 * x + 1) * u * std::numbers::pi / 16)
                               * std::cos((2 * y + 1) * v * std::numbers::pi / 16);
                const double cu = u == 0 ? std::numbers::sqrt2 / 2 : 1.0;
                const double cv = v == 0 ? std::numbers::sqrt2 / 2 : 1.0;
                coefficients[static_cast<std::size_t>(v * 8 + u)] =
                    static_cast<int>(std::lround(0.25 * cu * cv * sum / kQuant));
            }
        }

        // The DC difference is written as its 4-bit category code and then its value bits.
        const int dc = coefficients[0];
        const int diff = dc - predictor;
        predictor = dc;
        const int dcCategory = Category(diff);
        PutBits(static_cast<std::uint32_t>(dcCategory), 4);
        PutValue(diff, dcCategory);

        // AC coefficients in zigzag order: zeros are counted, and a run longer than 15 is first
        // cut into ZRL symbols of 16 zeros each.
        int run = 0;
        for (std::size_t i = 1; i < 64; ++i) {
            const int c = coefficients[static_cast<std::size_t>(zigzag[i])];
            if (c == 0) {
                ++run;
                continue;
            }
            while (run > 15) {
                PutAc(15, 0);
                run -= 16;
            }
            const int category = Category(c);
            PutAc(run, category);
            PutValue(c, category);
            run = 0;
        }
        // End-of-block is written only when trailing zeros remain; if coefficient 63 is nonzero,
        // the block ends without one.
        if (run > 0)
            PutAc(0, 0);
    }

    std::string m_out;
    std::uint8_t m_bits = 0;
    int m_bitCount = 0;
};

} // namespace

std::string EncodeJpeg(const IndexedPicture& picture)
{
    if (picture.width <= 0 || picture.height <= 0 || picture.width % 8 != 0 || picture.height % 8 != 0
        || picture.pixels.size() != static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height))
        return {};
    return JpegWriter().Encode(picture);
}

} // namespace kv::picture
