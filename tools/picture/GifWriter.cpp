#include "GifWriter.h"

#include <algorithm>
#include <unordered_map>

namespace kv::picture {
namespace {

constexpr int kMinCodeSize = 8;
constexpr unsigned kClearCode = 1u << kMinCodeSize;
constexpr unsigned kEndCode = kClearCode + 1;
constexpr int kMaxCodeWidth = 12;

// Packs codes of varying width into bytes, lowest bit first.
class BitWriter
{
public:
    explicit BitWriter(std::vector<std::uint8_t>& out)
        : m_out(out)
    {
    }

    void Put(unsigned code, int width)
    {
        m_bits |= code << m_count;
        m_count += width;
        while (m_count >= 8) {
            m_out.push_back(static_cast<std::uint8_t>(m_bits & 0xFF));
            m_bits >>= 8;
            m_count -= 8;
        }
    }

    void Flush()
    {
        if (m_count > 0)
            m_out.push_back(static_cast<std::uint8_t>(m_bits & 0xFF));
        m_bits = 0;
        m_count = 0;
    }

private:
    std::vector<std::uint8_t>& m_out;
    std::uint32_t m_bits = 0;
    int m_count = 0;
};

void PutByte(std::string& out, unsigned value)
{
    out += static_cast<char>(value & 0xFF);
}

void Put16(std::string& out, int value)
{
    PutByte(out, static_cast<unsigned>(value));
    PutByte(out, static_cast<unsigned>(value) >> 8);
}

// An interlaced frame stores every 8th row from 0, then every 8th from 4, every 4th from 2, every 2nd from 1.
std::vector<int> InterlacedRows(int height)
{
    std::vector<int> rows;
    for (const auto& [first, step] : {std::pair{0, 8}, std::pair{4, 8}, std::pair{2, 4}, std::pair{1, 2}})
        for (int row = first; row < height; row += step)
            rows.push_back(row);
    return rows;
}

} // namespace

std::vector<std::uint8_t> LzwEncode(const std::vector<std::uint8_t>& indices)
{
    std::vector<std::uint8_t> out;
    BitWriter bits(out);
    std::unordered_map<std::uint32_t, unsigned> table; // (prefix code << 8 | index) -> code
    int width = kMinCodeSize + 1;
    unsigned next = kEndCode + 1; // the code of the next table entry

    // A decoder adds its entries one code later than we do and widens once its next entry would not
    // fit; checking after every data code, before our own entry goes in, keeps the two widths in step.
    auto emit = [&](unsigned code) {
        bits.Put(code, width);
        if (next >= (1u << width) && width < kMaxCodeWidth)
            ++width;
    };

    bits.Put(kClearCode, width);
    if (!indices.empty()) {
        unsigned prefix = indices.front();
        for (std::size_t i = 1; i < indices.size(); ++i) {
            const std::uint32_t key = prefix << 8 | indices[i];
            if (const auto found = table.find(key); found != table.end()) {
                prefix = found->second;
                continue;
            }
            emit(prefix);
            table.emplace(key, next++);
            if (next == 1u << kMaxCodeWidth) {
                // The table is full: start a fresh one rather than go on with stale strings.
                bits.Put(kClearCode, width);
                table.clear();
                width = kMinCodeSize + 1;
                next = kEndCode + 1;
            }
            prefix = indices[i];
        }
        emit(prefix);
    }
    bits.Put(kEndCode, width);
    bits.Flush();
    return out;
}

std::string EncodeGif(const IndexedPicture& picture)
{
    const int w = picture.width;
    const int h = picture.height;
    if (w <= 0 || h <= 0 || w > 0xFFFF || h > 0xFFFF
        || picture.pixels.size() != static_cast<std::size_t>(w) * static_cast<std::size_t>(h))
        return {};

    std::vector<std::uint8_t> ordered;
    ordered.reserve(picture.pixels.size());
    for (const int row : InterlacedRows(h)) {
        const auto begin = picture.pixels.begin() + static_cast<std::ptrdiff_t>(row) * w;
        ordered.insert(ordered.end(), begin, begin + w);
    }

    std::string out = "GIF89a";
    // Logical screen: global colour table present, 8 bits per primary, 2^(7+1) = 256 entries.
    Put16(out, w);
    Put16(out, h);
    PutByte(out, 0xF7);
    PutByte(out, picture.transparentIndex); // background colour index
    PutByte(out, 0);                        // no aspect ratio
    for (const auto& colour : picture.palette)
        for (const std::uint8_t primary : colour)
            PutByte(out, primary);

    // Graphic control extension: no disposal method, no delay, transparent colour flag.
    for (const unsigned b : {0x21u, 0xF9u, 0x04u, 0x01u, 0x00u, 0x00u})
        PutByte(out, b);
    PutByte(out, picture.transparentIndex);
    PutByte(out, 0);

    // Image descriptor: the whole screen, interlaced, no local colour table.
    PutByte(out, 0x2C);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, w);
    Put16(out, h);
    PutByte(out, 0x40);

    PutByte(out, kMinCodeSize);
    const std::vector<std::uint8_t> data = LzwEncode(ordered);
    for (std::size_t at = 0; at < data.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, data.size() - at);
        PutByte(out, static_cast<unsigned>(n));
        out.append(reinterpret_cast<const char*>(data.data() + at), n);
    }
    PutByte(out, 0); // end of the image data
    PutByte(out, 0x3B);
    return out;
}

} // namespace kv::picture
