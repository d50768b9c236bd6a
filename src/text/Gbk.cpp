/*
 * Converts between GBK bytes, UTF-8 and GB18030. Two tables are built once on first use: a decode
 * table indexed by lead and trail byte, and an encode table indexed by UTF-16 unit. Both are
 * filled in a single pass over the pairs that codepages::ForEachGbkPair reports. GbkToUtf8 walks
 * GBK characters and writes UTF-8 through AppendUtf8, and Utf8ToGbk reads code points through
 * DecodeUtf8. Utf8ToGb18030 first validates the whole input, then lets codepages::AppendGb18030
 * convert runs of text and fills in each character where it stops from kPrivateUseGb18030.
 */
#include "text/Gbk.h"

#include "text/CodePages.h"
#include "text/TextScan.h"

#include <array>
#include <cstdint>
#include <vector>

namespace kv::text {
namespace {

constexpr unsigned kFirstLead = 0x81;
constexpr unsigned kFirstTrail = 0x40;
// 191 trail values per lead, which is the width of one row of the decode table.
constexpr unsigned kTrailCount = 0xFF - kFirstTrail; // 0x40 .. 0xFE
// 126 lead values, so the decode table holds 126 × 191 = 24066 units.
constexpr unsigned kLeadCount = 0xFF - kFirstLead;   // 0x81 .. 0xFE
constexpr char32_t kReplacement = 0xFFFD;

// Every two-byte GBK code decoded once by the platform, and the way back built from the same table, so
// that a round trip of valid GBK always gives the same bytes.
struct GbkTables
{
    // One row per lead byte and one column per trail byte; 0 marks a pair that has no character.
    std::vector<char16_t> decode = std::vector<char16_t>(kLeadCount * kTrailCount, 0);
    // Indexed by UTF-16 unit, each entry is lead << 8 | trail. The value 0 means GBK has no code
    // for the unit, and no real entry can be 0 because every lead is at least 0x81.
    std::vector<std::uint16_t> encode = std::vector<std::uint16_t>(0x10000, 0);
};

GbkTables BuildTables()
{
    GbkTables tables;
    codepages::ForEachGbkPair([&tables](unsigned lead, unsigned trail, char16_t unit) {
        // Pairs outside the table's lead and trail ranges are dropped so that the index below
        // stays in bounds.
        if (lead < kFirstLead || lead >= kFirstLead + kLeadCount || trail < kFirstTrail
            || trail >= kFirstTrail + kTrailCount)
            return;
        // Such pairs keep 0 in the decode table and therefore come out as U+FFFD, like invalid
        // pairs; an ASCII unit also never gains a two-byte encoding this way.
        if (unit < 0x80 || (unit >= 0xD800 && unit <= 0xDFFF) || unit == kReplacement)
            return;
        // Example: lead 0xB0 and trail 0xA1 give 0x2F × 191 + 0x61 = 8977 + 97 = 9074.
        tables.decode[(lead - kFirstLead) * kTrailCount + (trail - kFirstTrail)] = unit;
        // When several pairs decode to the same unit, encoding gives back the first pair reported
        // for it.
        if (tables.encode[unit] == 0)
            tables.encode[unit] = static_cast<std::uint16_t>(lead << 8 | trail);
    });
    return tables;
}

const GbkTables& Tables()
{
    // Built on first use; the language guarantees this initialization runs once, even with
    // concurrent callers.
    static const GbkTables tables = BuildTables();
    return tables;
}

char16_t DecodePair(const GbkTables& tables, unsigned char lead, unsigned char trail)
{
    // A 0xFF on either side, or a byte below its range, falls outside the table; returning 0 tells
    // the caller the pair is invalid.
    if (lead < kFirstLead || lead == 0xFF || trail < kFirstTrail || trail == 0xFF)
        return 0;
    return tables.decode[(lead - kFirstLead) * kTrailCount + (trail - kFirstTrail)];
}

void AppendUtf8(std::string& out, char32_t cp)
{
    // Example: U+4E2D takes the three-byte branch and becomes E4 B8 AD.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes one UTF-8 sequence at `pos`; returns its length, or 0 when it is not well-formed.
std::size_t DecodeUtf8(std::string_view s, std::size_t pos, char32_t& cp)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(pos);
    std::size_t length;
    char32_t min;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        length = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        // A continuation byte (0x80 to 0xBF), or a byte of 0xF8 or above, cannot start a sequence.
        return 0;
    }
    // A sequence cut off by the end of the text is malformed.
    if (pos + length > s.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Rejects overlong forms, values past U+10FFFF and surrogates. For example, C0 80 builds 0,
    // which is below the two-byte minimum of 0x80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return length;
}

// Private-use code points that GB18030-2005 coded in two bytes. GB18030-2022 gave those codes to the
// standard characters the private-use ones stood in for, and a converter that follows 2022 (glibc
// 2.35 on) refuses these code points, although they are well-formed text. They keep their old codes,
// which such a converter reads back as the standard character.
constexpr struct
{
    char32_t codePoint;
    char bytes[2];
} kPrivateUseGb18030[] = {
    {0xE78D, {'\xA6', '\xD9'}}, {0xE78E, {'\xA6', '\xDA'}}, {0xE78F, {'\xA6', '\xDB'}}, {0xE790, {'\xA6', '\xDC'}},
    {0xE791, {'\xA6', '\xDD'}}, {0xE792, {'\xA6', '\xDE'}}, {0xE793, {'\xA6', '\xDF'}}, {0xE794, {'\xA6', '\xEC'}},
    {0xE795, {'\xA6', '\xED'}}, {0xE796, {'\xA6', '\xF3'}}, {0xE816, {'\xFE', '\x51'}}, {0xE817, {'\xFE', '\x52'}},
    {0xE818, {'\xFE', '\x53'}}, {0xE81E, {'\xFE', '\x59'}}, {0xE826, {'\xFE', '\x61'}}, {0xE82B, {'\xFE', '\x66'}},
    {0xE82C, {'\xFE', '\x67'}}, {0xE831, {'\xFE', '\x6C'}}, {0xE832, {'\xFE', '\x6D'}}, {0xE83B, {'\xFE', '\x76'}},
    {0xE843, {'\xFE', '\x7E'}}, {0xE854, {'\xFE', '\x90'}}, {0xE855, {'\xFE', '\x91'}}, {0xE864, {'\xFE', '\xA0'}},
};

// Linear search of the table. The result points at two bytes with no terminator, so the caller
// copies exactly two.
const char* PrivateUseGb18030(char32_t cp)
{
    for (const auto& entry : kPrivateUseGb18030) {
        if (entry.codePoint == cp)
            return entry.bytes;
    }
    return nullptr;
}

} // namespace

std::string GbkToUtf8(std::string_view gbk)
{
    const GbkTables& tables = Tables();
    std::string out;
    // Leaves room for two-byte characters growing to three UTF-8 bytes each, since every decoded
    // unit is below 0x10000.
    out.reserve(gbk.size() + gbk.size() / 2);
    for (std::size_t pos = 0; pos < gbk.size();) {
        const unsigned char lead = static_cast<unsigned char>(gbk[pos]);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++pos;
            continue;
        }
        // A byte of 0x80 or above is taken together with the next byte as one character, valid or
        // not. One bad pair therefore gives one U+FFFD and never shifts later characters, while a
        // lead byte at the very end has length 1.
        const std::size_t length = CharLength(gbk, pos);
        const char16_t unit =
            length == 2 ? DecodePair(tables, lead, static_cast<unsigned char>(gbk[pos + 1])) : char16_t{0};
        // A zero unit means the pair is invalid or unmapped.
        AppendUtf8(out, unit ? unit : kReplacement);
        pos += length;
    }
    return out;
}

std::string Utf8ToGbk(std::string_view utf8)
{
    const GbkTables& tables = Tables();
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();) {
        char32_t cp = 0;
        const std::size_t length = DecodeUtf8(utf8, pos, cp);
        // Moving on by one byte means each byte that starts no well-formed sequence gives its own
        // '?', and decoding resumes at the next byte.
        if (length == 0) {
            out += '?';
            ++pos;
            continue;
        }
        pos += length;
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x10000 && tables.encode[cp] != 0) {
            out += static_cast<char>(tables.encode[cp] >> 8);
            out += static_cast<char>(tables.encode[cp] & 0xFF);
        } else {
            out += '?';
        }
    }
    return out;
}

std::string Utf8ToGb18030(std::string_view utf8)
{
    // The whole input is checked before anything is converted, so malformed UTF-8 gives the empty
    // text rather than a partial result.
    for (std::size_t pos = 0; pos < utf8.size();) {
        char32_t cp = 0;
        const std::size_t length = DecodeUtf8(utf8, pos, cp);
        if (length == 0)
            return {};
        pos += length;
    }
    std::string out;
    out.reserve(utf8.size() + utf8.size() / 2);
    for (std::size_t pos = 0; pos < utf8.size();) {
        // The position advances by the count AppendGb18030 returns. If it stops short, pos is left
        // at a character it did not convert.
        pos += codepages::AppendGb18030(utf8.substr(pos), out);
        if (pos == utf8.size())
            break;
        // A character the converter has no code for.
        char32_t cp = 0;
        // The first pass proved the text well-formed, so length is nonzero here.
        const std::size_t length = DecodeUtf8(utf8, pos, cp);
        const char* code = PrivateUseGb18030(cp);
        // A single unconverted character that is missing from the table makes the whole result
        // empty.
        if (code == nullptr)
            return {};
        out.append(code, 2);
        pos += length;
    }
    return out;
}

} // namespace kv::text
