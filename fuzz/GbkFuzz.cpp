// The conversions at the edges of the core (text/Gbk.h). GbkToUtf8 is compared character by character
// with the system's iconv; the round trips are checked where they are promised: valid GBK comes back
// byte for byte, and whatever Utf8ToGbk makes is valid GBK.
#include "FuzzCheck.h"

#include "text/Gbk.h"
#include "text/TextScan.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <iconv.h>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kInvalid = 0xFFFFFFFF;

// Strict UTF-8: one code point per call, or kInvalid for a byte that starts no well-formed sequence
// (then `length` is 1). The rules of RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF.
char32_t NextCodePoint(std::string_view s, std::size_t pos, std::size_t& length)
{
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
    length = 1;
    const unsigned char b0 = b(0);
    if (b0 < 0x80)
        return b0;
    std::size_t n;
    char32_t cp;
    if (b0 >= 0xC2 && b0 <= 0xDF)
        n = 2, cp = b0 & 0x1F;
    else if (b0 >= 0xE0 && b0 <= 0xEF)
        n = 3, cp = b0 & 0x0F;
    else if (b0 >= 0xF0 && b0 <= 0xF4)
        n = 4, cp = b0 & 0x07;
    else
        return kInvalid;
    if (pos + n > s.size())
        return kInvalid;
    for (std::size_t i = 1; i < n; ++i) {
        if ((b(i) & 0xC0) != 0x80)
            return kInvalid;
        cp = cp << 6 | (b(i) & 0x3F);
    }
    const char32_t min = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return kInvalid;
    length = n;
    return cp;
}

// Code points of a text that must be well-formed UTF-8.
std::vector<char32_t> CodePoints(std::string_view utf8)
{
    std::vector<char32_t> out;
    for (std::size_t pos = 0, length = 0; pos < utf8.size(); pos += length) {
        const char32_t cp = NextCodePoint(utf8, pos, length);
        KV_FUZZ_CHECK(cp != kInvalid);
        out.push_back(cp);
    }
    return out;
}

bool IsWellFormed(std::string_view utf8)
{
    for (std::size_t pos = 0, length = 0; pos < utf8.size(); pos += length) {
        if (NextCodePoint(utf8, pos, length) == kInvalid)
            return false;
    }
    return true;
}

// What iconv makes of one two-byte GBK character: its code point, or U+FFFD where the program counts
// the character as invalid (not convertible, or not one code point from U+0080 on).
char32_t IconvGbkPair(unsigned char lead, unsigned char trail)
{
    static const iconv_t cd = iconv_open("UTF-32LE", "GBK");
    KV_FUZZ_CHECK(cd != reinterpret_cast<iconv_t>(-1));
    char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
    unsigned char out[16] = {};
    char* inPtr = in;
    char* outPtr = reinterpret_cast<char*>(out);
    std::size_t inLeft = sizeof in, outLeft = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const std::size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    if (rc == static_cast<std::size_t>(-1) || inLeft != 0 || sizeof out - outLeft != 4)
        return kReplacement;
    const char32_t cp = char32_t{out[0]} | char32_t{out[1]} << 8 | char32_t{out[2]} << 16 | char32_t{out[3]} << 24;
    if (cp < 0x80 || cp > 0xFFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return kReplacement;
    return cp;
}

// GBK characters as the marker search walks them, and what each should become.
std::vector<char32_t> ExpectedFromGbk(std::string_view gbk)
{
    std::vector<char32_t> out;
    for (std::size_t pos = 0; pos < gbk.size(); pos += kv::text::CharLength(gbk, pos)) {
        const auto lead = static_cast<unsigned char>(gbk[pos]);
        if (lead < 0x80)
            out.push_back(lead);
        else if (kv::text::CharLength(gbk, pos) == 1)
            out.push_back(kReplacement);
        else
            out.push_back(IconvGbkPair(lead, static_cast<unsigned char>(gbk[pos + 1])));
    }
    return out;
}

bool HasReplacement(const std::vector<char32_t>& codePoints)
{
    for (const char32_t cp : codePoints) {
        if (cp == kReplacement)
            return true;
    }
    return false;
}

void CheckGbkInput(std::string_view gbk)
{
    const std::string utf8 = kv::text::GbkToUtf8(gbk);
    const std::vector<char32_t> expected = ExpectedFromGbk(gbk);
    KV_FUZZ_CHECK(CodePoints(utf8) == expected);
    // Valid GBK: every character converts; then the way back gives the same bytes.
    if (!HasReplacement(expected))
        KV_FUZZ_CHECK(kv::text::Utf8ToGbk(utf8) == gbk);
}

void CheckUtf8Input(std::string_view utf8)
{
    const std::string gbk = kv::text::Utf8ToGbk(utf8);
    const std::vector<char32_t> back = CodePoints(kv::text::GbkToUtf8(gbk));
    // Valid GBK, one character per code point or invalid byte: the same code point, or "?".
    KV_FUZZ_CHECK(!HasReplacement(back));
    std::size_t i = 0;
    for (std::size_t pos = 0, length = 0; pos < utf8.size(); pos += length, ++i) {
        const char32_t cp = NextCodePoint(utf8, pos, length);
        KV_FUZZ_CHECK(i < back.size());
        if (cp == kInvalid || cp == kReplacement)
            KV_FUZZ_CHECK(back[i] == U'?');
        else if (cp < 0x80)
            KV_FUZZ_CHECK(back[i] == cp);
        else
            KV_FUZZ_CHECK(back[i] == cp || back[i] == U'?');
    }
    KV_FUZZ_CHECK(i == back.size());
    KV_FUZZ_CHECK(kv::text::Utf8ToGbk(kv::text::GbkToUtf8(gbk)) == gbk);

    // GB18030 holds every code point: only input that is not well-formed gives nothing.
    const std::string gb18030 = kv::text::Utf8ToGb18030(utf8);
    KV_FUZZ_CHECK(gb18030.empty() == (utf8.empty() || !IsWellFormed(utf8)));
    KV_FUZZ_CHECK(gb18030.size() <= 2 * utf8.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    CheckGbkInput(input);
    CheckUtf8Input(input);
    return 0;
}
