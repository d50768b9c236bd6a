#include "text/CodePages.h"

#include <windows.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace kv::text::codepages {
namespace {

constexpr UINT kGbk = 936;
constexpr UINT kGb18030 = 54936;

// Systems without code page 54936 (Wine among them) get GB18030 from the code page 936 table and the
// standard's rules; the result is the same as glibc's converter together with Gbk.cpp's private-use
// codes.

// Two-byte codes whose GB18030 character differs from code page 936's private-use stand-in. A8BC is
// the 2005 edition's swap with U+E7C7 and is applied after the four-byte codes are counted.
constexpr struct
{
    std::uint16_t code;
    char16_t unit;
} kGb18030Pairs[] = {
    {0xA2E3, 0x20AC}, {0xA8BF, 0x01F9}, {0xA989, 0x303E}, {0xA98A, 0x2FF0}, {0xA98B, 0x2FF1}, {0xA98C, 0x2FF2},
    {0xA98D, 0x2FF3}, {0xA98E, 0x2FF4}, {0xA98F, 0x2FF5}, {0xA990, 0x2FF6}, {0xA991, 0x2FF7}, {0xA992, 0x2FF8},
    {0xA993, 0x2FF9}, {0xA994, 0x2FFA}, {0xA995, 0x2FFB}, {0xFE50, 0x2E81}, {0xFE54, 0x2E84}, {0xFE55, 0x3473},
    {0xFE56, 0x3447}, {0xFE57, 0x2E88}, {0xFE58, 0x2E8B}, {0xFE5A, 0x359E}, {0xFE5B, 0x361A}, {0xFE5C, 0x360E},
    {0xFE5D, 0x2E8C}, {0xFE5E, 0x2E97}, {0xFE5F, 0x396E}, {0xFE60, 0x3918}, {0xFE62, 0x39CF}, {0xFE63, 0x39DF},
    {0xFE64, 0x3A73}, {0xFE65, 0x39D0}, {0xFE68, 0x3B4E}, {0xFE69, 0x3C6E}, {0xFE6A, 0x3CE0}, {0xFE6B, 0x2EA7},
    {0xFE6E, 0x2EAA}, {0xFE6F, 0x4056}, {0xFE70, 0x415F}, {0xFE71, 0x2EAE}, {0xFE72, 0x4337}, {0xFE73, 0x2EB3},
    {0xFE74, 0x2EB6}, {0xFE75, 0x2EB7}, {0xFE77, 0x43B1}, {0xFE78, 0x43AC}, {0xFE79, 0x2EBB}, {0xFE7A, 0x43DD},
    {0xFE7B, 0x44D6}, {0xFE7C, 0x4661}, {0xFE7D, 0x464C}, {0xFE80, 0x4723}, {0xFE81, 0x4729}, {0xFE82, 0x477C},
    {0xFE83, 0x478D}, {0xFE84, 0x2ECA}, {0xFE85, 0x4947}, {0xFE86, 0x497A}, {0xFE87, 0x497D}, {0xFE88, 0x4982},
    {0xFE89, 0x4983}, {0xFE8A, 0x4985}, {0xFE8B, 0x4986}, {0xFE8C, 0x499F}, {0xFE8D, 0x499B}, {0xFE8E, 0x49B7},
    {0xFE8F, 0x49B6}, {0xFE92, 0x4CA3}, {0xFE93, 0x4C9F}, {0xFE94, 0x4CA0}, {0xFE95, 0x4CA1}, {0xFE96, 0x4C77},
    {0xFE97, 0x4CA2}, {0xFE98, 0x4D13}, {0xFE99, 0x4D14}, {0xFE9A, 0x4D15}, {0xFE9B, 0x4D16}, {0xFE9C, 0x4D17},
    {0xFE9D, 0x4D18}, {0xFE9E, 0x4D19}, {0xFE9F, 0x4DAE},
};

// Characters that GB18030-2022 moved onto the two-byte codes of 24 private-use code points. Their
// four-byte codes stay counted, and the private-use code points keep the two-byte codes too.
constexpr struct
{
    char32_t codePoint;
    std::uint16_t code;
} kGb18030In2022[] = {
    {0xFE10, 0xA6D9},  {0xFE11, 0xA6DB},  {0xFE12, 0xA6DA},  {0xFE13, 0xA6DC},  {0xFE14, 0xA6DD},  {0xFE15, 0xA6DE},
    {0xFE16, 0xA6DF},  {0xFE17, 0xA6EC},  {0xFE18, 0xA6ED},  {0xFE19, 0xA6F3},  {0x9FB4, 0xFE59},  {0x9FB5, 0xFE61},
    {0x9FB6, 0xFE66},  {0x9FB7, 0xFE67},  {0x9FB8, 0xFE6D},  {0x9FB9, 0xFE7E},  {0x9FBA, 0xFE90},  {0x9FBB, 0xFEA0},
    {0x20087, 0xFE51}, {0x20089, 0xFE52}, {0x200CC, 0xFE53}, {0x215D7, 0xFE6C}, {0x2298F, 0xFE76}, {0x241FE, 0xFE91},
};

constexpr std::size_t kTwoByteCodes = 126 * 190; // lead 0x81..0xFE, trail 0x40..0x7E and 0x80..0xFE
constexpr std::uint32_t kNoCode = 0;

// The four bytes of a linear index counted from `first` (0x81 for the BMP, 0x90 for the other planes).
std::uint32_t FourByteCode(std::uint32_t first, std::uint32_t index)
{
    return (first + index / 12600) << 24 | (0x30 + index / 1260 % 10) << 16 | (0x81 + index / 10 % 126) << 8
           | (0x30 + index % 10);
}

// The GB18030 code of every BMP code point: below 0x10000 a two-byte code (or an ASCII byte), above it
// four bytes. Empty when the code page's table is not the whole two-byte set, since every four-byte
// code would then be off.
std::vector<std::uint32_t> BuildBmpCodes()
{
    std::vector<std::uint32_t> codes(0x10000, kNoCode);
    std::vector<std::uint16_t> unitOf(0x10000, 0);
    ForEachGbkPair([&unitOf](unsigned lead, unsigned trail, char16_t unit) { unitOf[lead << 8 | trail] = unit; });
    for (const auto& pair : kGb18030Pairs)
        unitOf[pair.code] = pair.unit;
    std::size_t pairs = 0;
    for (std::uint32_t code = 0x8140; code <= 0xFEFE; ++code) {
        const char16_t unit = unitOf[code];
        if (unit >= 0x80 && codes[unit] == kNoCode) {
            codes[unit] = code;
            ++pairs;
        }
    }
    if (pairs != kTwoByteCodes)
        return {};
    std::uint32_t index = 0;
    for (std::uint32_t cp = 0x80; cp < 0x10000; ++cp) {
        if ((cp < 0xD800 || cp > 0xDFFF) && codes[cp] == kNoCode)
            codes[cp] = FourByteCode(0x81, index++);
    }
    for (std::uint32_t cp = 0; cp < 0x80; ++cp)
        codes[cp] = cp;
    // GB18030-2005 gave A8BC to U+1E3F and U+1E3F's four-byte code to U+E7C7.
    codes[0xE7C7] = codes[0x1E3F];
    codes[0x1E3F] = 0xA8BC;
    for (const auto& moved : kGb18030In2022) {
        if (moved.codePoint < 0x10000)
            codes[moved.codePoint] = moved.code;
    }
    return codes;
}

void AppendCode(std::uint32_t code, std::string& out)
{
    if (code > 0xFFFFFF) {
        out += static_cast<char>(code >> 24);
        out += static_cast<char>(code >> 16);
    }
    if (code > 0xFF)
        out += static_cast<char>(code >> 8);
    out += static_cast<char>(code);
}

std::size_t AppendGb18030ByRule(std::string_view utf8, std::string& out)
{
    static const std::vector<std::uint32_t> bmpCodes = BuildBmpCodes();
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        // The input is well-formed, so the lead byte tells the length.
        const auto lead = static_cast<unsigned char>(utf8[pos]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (pos + length > utf8.size())
            break;
        char32_t cp = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        for (std::size_t i = 1; i < length; ++i)
            cp = cp << 6 | (static_cast<unsigned char>(utf8[pos + i]) & 0x3F);
        std::uint32_t code = kNoCode;
        if (cp < 0x80) {
            code = cp;
        } else if (cp < 0x10000) {
            if (bmpCodes.empty())
                break;
            code = bmpCodes[cp];
        } else {
            code = FourByteCode(0x90, cp - 0x10000);
            for (const auto& moved : kGb18030In2022) {
                if (moved.codePoint == cp)
                    code = moved.code;
            }
        }
        AppendCode(code, out);
        pos += length;
    }
    return pos;
}

} // namespace

void ForEachGbkPair(const std::function<void(unsigned lead, unsigned trail, char16_t unit)>& visit)
{
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
        for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
            const char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            wchar_t out[4] = {};
            const int n = MultiByteToWideChar(kGbk, MB_ERR_INVALID_CHARS, in, 2, out, 4);
            // Code page 936 maps an unassigned code to its default character instead of failing.
            if (n != 1 || out[0] == 0x30FB || out[0] == L'?')
                continue;
            visit(lead, trail, static_cast<char16_t>(out[0]));
        }
    }
}

std::size_t AppendGb18030(std::string_view utf8, std::string& out)
{
    static const bool systemHasGb18030 = IsValidCodePage(kGb18030) != 0;
    if (!systemHasGb18030)
        return AppendGb18030ByRule(utf8, out);
    if (utf8.empty() || utf8.size() > INT_MAX / 2)
        return 0;
    const int inLength = static_cast<int>(utf8.size());
    const int wideLength = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), inLength, nullptr, 0);
    if (wideLength <= 0)
        return 0;
    std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), inLength, wide.data(), wideLength);
    const int outLength = WideCharToMultiByte(kGb18030, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
    if (outLength <= 0)
        return 0;
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(outLength));
    WideCharToMultiByte(kGb18030, 0, wide.data(), wideLength, out.data() + start, outLength, nullptr, nullptr);
    return utf8.size();
}

} // namespace kv::text::codepages
