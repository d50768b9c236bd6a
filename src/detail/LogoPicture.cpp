#include "detail/LogoPicture.h"

#include <algorithm>
#include <cstddef>

namespace kv {
namespace {

class Reader
{
public:
    explicit Reader(std::string_view bytes)
        : m_bytes(bytes)
    {
    }

    bool Has(std::size_t count) const { return m_bytes.size() - m_at >= count; }
    std::size_t At() const { return m_at; }
    void Skip(std::size_t count) { m_at += std::min(count, m_bytes.size() - m_at); }
    std::uint32_t Byte() { return Has(1) ? static_cast<unsigned char>(m_bytes[m_at++]) : 0; }
    std::uint32_t Little16()
    {
        const std::uint32_t low = Byte();
        return low | Byte() << 8;
    }
    std::uint32_t Big16()
    {
        const std::uint32_t high = Byte();
        return high << 8 | Byte();
    }
    std::uint32_t Big32()
    {
        const std::uint32_t high = Big16();
        return high << 16 | Big16();
    }
    bool Next(std::string_view expected)
    {
        if (m_bytes.substr(m_at, expected.size()) != expected)
            return false;
        m_at += expected.size();
        return true;
    }

private:
    std::string_view m_bytes;
    std::size_t m_at = 0;
};

// Sub-blocks up to the empty one; false when the data ends first.
bool SkipSubBlocks(Reader& in)
{
    while (in.Has(1)) {
        const std::uint32_t size = in.Byte();
        if (size == 0)
            return true;
        if (!in.Has(size))
            return false;
        in.Skip(size);
    }
    return false;
}

PictureHeader Gif(Reader& in)
{
    PictureHeader header;
    if (!in.Has(7))
        return header;
    header.width = in.Little16();
    header.height = in.Little16();
    const std::uint32_t flags = in.Byte();
    in.Skip(2);
    if (flags & 0x80)
        in.Skip(3u << ((flags & 7) + 1));
    header.format = PictureFormat::Gif;
    header.decodedWhole = true;
    // Every frame counts with the area it reaches, also one beyond the screen: a decoder may make room
    // for a frame as it is declared.
    while (in.Has(1) && header.frames < 65536) {
        const std::uint32_t block = in.Byte();
        if (block == 0x21) {
            in.Skip(1);
            if (!SkipSubBlocks(in))
                break;
        } else if (block == 0x2C) {
            if (!in.Has(9))
                break;
            const std::uint32_t left = in.Little16();
            const std::uint32_t top = in.Little16();
            const std::uint32_t width = in.Little16();
            const std::uint32_t height = in.Little16();
            const std::uint32_t frameFlags = in.Byte();
            header.width = std::max(header.width, left + width);
            header.height = std::max(header.height, top + height);
            ++header.frames;
            if (frameFlags & 0x80)
                in.Skip(3u << ((frameFlags & 7) + 1));
            in.Skip(1); // LZW code size
            if (!SkipSubBlocks(in))
                break;
        } else {
            break; // the trailer, or bytes that are no block
        }
    }
    return header;
}

PictureHeader Png(Reader& in)
{
    PictureHeader header;
    if (!in.Has(25) || in.Big32() != 13 || !in.Next("IHDR"))
        return header;
    header.width = in.Big32();
    header.height = in.Big32();
    in.Skip(4); // depth, colour type, compression, filter
    header.decodedWhole = in.Byte() != 0;
    header.format = PictureFormat::Png;
    header.frames = 1;
    return header;
}

PictureHeader Jpeg(Reader& in)
{
    PictureHeader header;
    while (in.Has(4)) {
        if (in.Byte() != 0xFF)
            continue; // stray bytes before a marker are passed over, as decoders do
        std::uint32_t marker = in.Byte();
        while (marker == 0xFF && in.Has(1)) // fill bytes
            marker = in.Byte();
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue; // no length
        if (marker == 0xD9 || marker == 0xDA || !in.Has(2))
            return header; // the end, or data before any frame header
        const std::uint32_t length = in.Big16();
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (!frame) {
            if (length < 2)
                return header;
            in.Skip(length - 2);
            continue;
        }
        if (!in.Has(5))
            return header;
        in.Skip(1); // precision
        header.height = in.Big16();
        header.width = in.Big16();
        // Only a sequential frame is decoded a few rows at a time; a progressive or lossless one is
        // held whole while its scans arrive.
        header.decodedWhole = marker != 0xC0 && marker != 0xC1 && marker != 0xC9;
        header.format = PictureFormat::Jpeg;
        header.frames = 1;
        return header;
    }
    return header;
}

} // namespace

PictureHeader ReadPictureHeader(std::string_view bytes)
{
    Reader in(bytes);
    if (in.Next("GIF87a") || in.Next("GIF89a"))
        return Gif(in);
    if (in.Next("\x89PNG\r\n\x1a\n"))
        return Png(in);
    if (in.Next("\xFF\xD8"))
        return Jpeg(in);
    return {};
}

bool FitsPictureBudget(const PictureHeader& header)
{
    if (header.format == PictureFormat::Unknown || header.width == 0 || header.height == 0)
        return false;
    return header.Pixels() <= (header.decodedWhole ? kMaxWholePicturePixels : kMaxPicturePixels);
}

} // namespace kv
