/*
 * Defines the 64 match-record fields, turns operator values into payload text and back, and checks
 * each piece the way the program reads it. MakePayload puts one RecordLine per record between the
 * page-view id line and the notice line. CheckPayload walks a payload line by line: it sends
 * section lines to CheckPageViewId or CheckNotice, and every other non-empty line through
 * SplitRecordLine and then CheckField for each field. The field checks share helpers that step
 * through GBK one character at a time with text::CharLength. Each check reports only the first
 * problem as text, and returns an empty string or nullopt when the input passes.
 */
#include "FeedFormat.h"

#include "FeedFiles.h"
#include "feed/FeedLimits.h"
#include "feed/MatchRecord.h"
#include "text/Gbk.h"
#include "text/TextScan.h"

#include <algorithm>
#include <cstdint>

namespace kv::server {

namespace {

// Each record wraps its home values in kHomeTag and its away values in kAwayTag, while kIdMarker
// and kNoticeMarker open and close the page-view id line and the notice line. No field value may
// hold any of these four.
constexpr std::string_view kHomeTag = "DATA1";
constexpr std::string_view kAwayTag = "DATA2";
constexpr std::string_view kIdMarker = "DATA3";
constexpr std::string_view kNoticeMarker = "DATA4";
// Marker scans in this order, so a value holding several of them is reported for the one listed
// first here.
constexpr std::string_view kMarkers[] = {kHomeTag, kAwayTag, kIdMarker, kNoticeMarker};
// FirstInvalidGbk looks for this sequence in GbkToUtf8's output to decide whether any byte failed
// to decode.
constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// The sides' 22 values share their names after "home_" or "away_".
constexpr std::array<FieldInfo, kFieldCount> MakeFields()
{
    // clang-format off
    return {{
        {"competition", "赛事", true, false, "1 赛事", "分组框1 (its caption)", "text"},
        {"home_team", "主队", true, false, "2 主队", "标签_主队名", "text"},
        {"away_team", "客队", true, false, "3 客队", "标签_客队名", "text"},
        {"kickoff", "开赛时间", true, false, "0 开赛时间", "标签_开赛时间", "text (date and time)"},
        {"home_recent_handicap_win", "赢盘 主", false, false, "6 赢盘 主(客) home", "标签4", "text (a rate: 45%)"},
        {"away_recent_handicap_win", "赢盘 客", false, false, "6 赢盘 主(客) away", "标签8", "text (a rate: 45%)"},
        {"home_recent_win", "胜 主", false, false, "5 胜   主(客) home", "标签3", "text (a rate: 45%)"},
        {"away_recent_win", "胜 客", false, false, "5 胜   主(客) away", "标签7", "text (a rate: 45%)"},
        {"home_recent_over", "大球 主", false, false, "7 大球 主(客) home", "标签5", "text (a rate: 45%)"},
        {"away_recent_over", "大球 客", false, false, "7 大球 主(客) away", "标签9", "text (a rate: 45%)"},
        {"home_recent_even", "双 主", false, false, "8 双   主(客) home", "标签6", "text (a rate: 45%)"},
        {"away_recent_even", "双 客", false, false, "8 双   主(客) away", "标签10", "text (a rate: 45%)"},
        {"home_results_wdl", "胜负 主", false, false, "9 胜负 主(客) home", "超级编辑框1", "20 characters of 胜 平 负 (win, draw, loss)"},
        {"away_results_wdl", "胜负 客", false, false, "9 胜负 主(客) away", "超级编辑框5", "20 characters of 胜 平 负 (win, draw, loss)"},
        {"home_results_odd_even", "单双 主", false, false, "10 单双 主(客) home", "超级编辑框2", "20 characters of 双 单 (even, odd)"},
        {"away_results_odd_even", "单双 客", false, false, "10 单双 主(客) away", "超级编辑框6", "20 characters of 双 单 (even, odd)"},
        {"home_results_over_under", "大小 主", false, false, "11 大小 主(客) home", "超级编辑框3", "20 characters of 大 小 走 (over, under, push)"},
        {"away_results_over_under", "大小 客", false, false, "11 大小 主(客) away", "超级编辑框7", "20 characters of 大 小 走 (over, under, push)"},
        {"home_results_handicap", "盘路 主", false, false, "12 盘路 主(客) home", "超级编辑框4", "20 letters of W D L (handicap win, draw, loss)"},
        {"away_results_handicap", "盘路 客", false, false, "12 盘路 主(客) away", "超级编辑框8", "20 letters of W D L (handicap win, draw, loss)"},
        {"home_logo", "主队队徽", false, true, "33 (hidden)", "图片框1", "file name in the logos folder (.png, .gif, .jpg), or empty"},
        {"home_wins", "胜 主", false, false, "13 胜 home", "标签11", "text (a number); the list shows home（away）"},
        {"home_draws", "平 主", false, false, "14 平 home", "标签12", "text (a number); the list shows home（away）"},
        {"home_losses", "负 主", false, false, "15 负 home", "标签13", "text (a number); the list shows home（away）"},
        {"home_win_rate", "胜率 主", false, false, "16 胜率 home", "标签14", "text (a number); the list shows home（away）"},
        {"home_fouls", "犯规 主", false, false, "17 犯规 home", "标签15", "text (a number); the list shows home（away）"},
        {"home_yellow_cards", "黄牌 主", false, false, "18 黄牌 home", "标签16", "text (a number); the list shows home（away）"},
        {"home_red_cards", "红牌 主", false, false, "19 红牌 home", "标签17", "text (a number); the list shows home（away）"},
        {"home_possession", "控球率 主", false, false, "20 控球率 home", "标签18", "text (a number); the list shows home（away）"},
        {"home_shots", "射门（射正） 主", false, false, "21 射门（射正） home", "标签19", "total（part）: 13（5）; the list shows home/away"},
        {"home_passes", "传球（成功） 主", false, false, "22 传球（成功） home", "标签20", "total（part）: 13（5）; the list shows home/away"},
        {"home_pass_accuracy", "传球成功率 主", false, false, "23 传球成功率 home", "标签21", "text (a number); the list shows home（away）"},
        {"home_dribbles", "过人次数 主", false, false, "24 过人次数 home", "标签22", "text (a number); the list shows home（away）"},
        {"home_corners", "角球 主", false, false, "25 角球 home", "标签23", "text (a number); the list shows home（away）"},
        {"home_offsides", "越位 主", false, false, "26 越位 home", "标签24", "text (a number); the list shows home（away）"},
        {"home_headers", "头球（成功） 主", false, false, "27 头球（成功） home", "标签25", "total（part）: 13（5）; the list shows home/away"},
        {"home_saves", "救球 主", false, false, "28 救球 home", "标签26", "text (a number); the list shows home（away）"},
        {"home_tackles", "铲球 主", false, false, "29 铲球 home", "标签27", "text (a number); the list shows home（away）"},
        {"home_shots_off_target", "射门不中 主", false, false, "30 射门不中 home", "标签28", "text (a number); the list shows home（away）"},
        {"home_shots_blocked", "射门被挡 主", false, false, "31 射门被挡 home", "标签29", "text (a number); the list shows home（away）"},
        {"home_throw_ins", "界外球 主", false, false, "32 界外球 home", "标签30", "text (a number); the list shows home（away）"},
        {"home_rating", "评分 主", false, false, "4 评分 主(客) home", "标签_评分a", "text (a rating: 7.32)"},
        {"away_logo", "客队队徽", false, true, "34 (hidden)", "图片框2", "file name in the logos folder (.png, .gif, .jpg), or empty"},
        {"away_wins", "胜 客", false, false, "13 胜 away", "标签11", "text (a number); the list shows home（away）"},
        {"away_draws", "平 客", false, false, "14 平 away", "标签12", "text (a number); the list shows home（away）"},
        {"away_losses", "负 客", false, false, "15 负 away", "标签13", "text (a number); the list shows home（away）"},
        {"away_win_rate", "胜率 客", false, false, "16 胜率 away", "标签14", "text (a number); the list shows home（away）"},
        {"away_fouls", "犯规 客", false, false, "17 犯规 away", "标签15", "text (a number); the list shows home（away）"},
        {"away_yellow_cards", "黄牌 客", false, false, "18 黄牌 away", "标签16", "text (a number); the list shows home（away）"},
        {"away_red_cards", "红牌 客", false, false, "19 红牌 away", "标签17", "text (a number); the list shows home（away）"},
        {"away_possession", "控球率 客", false, false, "20 控球率 away", "标签18", "text (a number); the list shows home（away）"},
        {"away_shots", "射门（射正） 客", false, false, "21 射门（射正） away", "标签19", "total（part）: 13（5）; the list shows home/away"},
        {"away_passes", "传球（成功） 客", false, false, "22 传球（成功） away", "标签20", "total（part）: 13（5）; the list shows home/away"},
        {"away_pass_accuracy", "传球成功率 客", false, false, "23 传球成功率 away", "标签21", "text (a number); the list shows home（away）"},
        {"away_dribbles", "过人次数 客", false, false, "24 过人次数 away", "标签22", "text (a number); the list shows home（away）"},
        {"away_corners", "角球 客", false, false, "25 角球 away", "标签23", "text (a number); the list shows home（away）"},
        {"away_offsides", "越位 客", false, false, "26 越位 away", "标签24", "text (a number); the list shows home（away）"},
        {"away_headers", "头球（成功） 客", false, false, "27 头球（成功） away", "标签25", "total（part）: 13（5）; the list shows home/away"},
        {"away_saves", "救球 客", false, false, "28 救球 away", "标签26", "text (a number); the list shows home（away）"},
        {"away_tackles", "铲球 客", false, false, "29 铲球 away", "标签27", "text (a number); the list shows home（away）"},
        {"away_shots_off_target", "射门不中 客", false, false, "30 射门不中 away", "标签28", "text (a number); the list shows home（away）"},
        {"away_shots_blocked", "射门被挡 客", false, false, "31 射门被挡 away", "标签29", "text (a number); the list shows home（away）"},
        {"away_throw_ins", "界外球 客", false, false, "32 界外球 away", "标签30", "text (a number); the list shows home（away）"},
        {"away_rating", "评分 客", false, false, "4 评分 主(客) away", "标签_评分b", "text (a rating: 7.32)"},
    }};
    // clang-format on
}

// Built at compile time in record order: indexes 0 to 19 are the head fields, 20 to 41 the home
// values and 42 to 63 the away values. RecordLine, SplitRecordLine and CheckPayload all rely on
// this order.
constexpr std::array<FieldInfo, kFieldCount> kFields = MakeFields();

// Pieces of `text` between commas, an empty last one included (unlike the program's split, which
// leaves it out): the inverse of joining with commas.
std::vector<std::string_view> CommaFields(std::string_view text)
{
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        // Example: "a,,b," gives "a", "", "b", "". An empty text gives one empty piece, never zero
        // pieces.
        const std::size_t comma = text::Find(text, ",", start);
        if (comma == text::npos) {
            fields.push_back(text.substr(start));
            return fields;
        }
        fields.push_back(text.substr(start, comma - start));
        // A comma at the very end leaves start equal to the size, so the next pass pushes the
        // empty last piece (substr at the size is allowed).
        start = comma + 1;
    }
}

// Two uppercase digits after "0x", high nibble first: 0x0A gives "0x0A", and 0xC3 gives "0xC3".
std::string Hex(unsigned char byte)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return std::string("0x") + kDigits[byte >> 4] + kDigits[byte & 0x0F];
}

// Decodes one UTF-8 sequence at `pos`; its length, or 0 when it is not well-formed.
std::size_t Utf8Length(std::string_view s, std::size_t pos, char32_t& cp)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(pos);
    std::size_t length = 1;
    char32_t min = 0;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    // The lead byte fixes the length and the first payload bits. min is the smallest code point
    // that length may carry, so an overlong form such as C0 80 (which gives 0) is refused below.
    if ((b0 & 0xE0) == 0xC0)
        length = 2, cp = b0 & 0x1Fu, min = 0x80;
    else if ((b0 & 0xF0) == 0xE0)
        length = 3, cp = b0 & 0x0Fu, min = 0x800;
    else if ((b0 & 0xF8) == 0xF0)
        length = 4, cp = b0 & 0x07u, min = 0x10000;
    else
        return 0;
    // A sequence cut off by the end of the text counts as malformed, so nothing is read past the
    // end.
    if (pos + length > s.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (byte(pos + i) & 0x3Fu);
    }
    // Refuses overlong forms, values above U+10FFFF, and surrogates. For example, F4 90 80 80
    // builds 4, then 0x110, 0x4400 and 0x110000, so it is refused.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return length;
}

// Gives at least four uppercase digits, and more when needed: 0x41 gives "U+0041", and 0x1F600
// gives "U+1F600".
std::string CodePoint(char32_t cp)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string digits;
    for (char32_t rest = cp; rest != 0 || digits.size() < 4; rest >>= 4)
        digits.insert(digits.begin(), kDigits[rest & 0x0F]);
    return "U+" + digits;
}

// A control character or line break among the ASCII bytes (a GBK trail byte is 0x40 or above, so
// every byte below 0x40 is a character of its own).
std::string ControlCharacter(std::string_view gbk)
{
    // Returns at the first hit, so "a\tb\n" reports the tab, not the line break. Stepping by whole
    // characters keeps a trail byte from being read as a character start.
    for (std::size_t pos = 0; pos < gbk.size(); pos += text::CharLength(gbk, pos)) {
        const auto c = static_cast<unsigned char>(gbk[pos]);
        if (c == '\r' || c == '\n')
            return "holds a line break, which would end the record";
        if (c < 0x20 || c == 0x7F)
            return "holds the control character " + Hex(c);
    }
    return {};
}

std::string Marker(std::string_view gbk)
{
    // Searches the whole value for each marker in list order, so "xDATA3yDATA1" is reported for
    // DATA1. DATA1 comes first in the list, even though it comes later in the text.
    for (const std::string_view marker : kMarkers) {
        if (text::Find(gbk, marker) != text::npos) {
            const bool tag = marker == kHomeTag || marker == kAwayTag;
            return "holds \"" + std::string(marker) + "\", " + (tag ? "a record tag" : "a section marker")
                   + " of the payload";
        }
    }
    return {};
}

std::string LogoProblem(std::string_view name)
{
    // A name that fails IsSafeLogoName is refused outright. A safe name is then refused at its
    // first space, ?, #, % or +, so "a b.png" is refused for the space.
    if (name == "." || !IsSafeLogoName(name))
        return "is not a plain file name (no folder, no \"..\")";
    for (const char c : name) {
        if (c == ' ' || c == '?' || c == '#' || c == '%' || c == '+')
            return "holds \"" + std::string(1, c) + "\", which the logo's address cannot carry as it is";
    }
    return {};
}

// Only spaces: ASCII ones and the ideographic space (GBK A1 A1).
bool IsBlank(std::string_view gbk)
{
    // An empty text counts as blank. A lone 0xA1 at the end is not blank, because substr gives a
    // single byte there and the pair comparison fails.
    for (std::size_t pos = 0; pos < gbk.size();) {
        if (gbk[pos] == ' ')
            ++pos;
        else if (gbk.substr(pos, 2) == "\xA1\xA1")
            pos += 2;
        else
            return false;
    }
    return true;
}

} // namespace

// Hands out the compile-time table. Its indexes match those that FieldIndex returns and that
// RecordFields uses.
const std::array<FieldInfo, kFieldCount>& Fields()
{
    return kFields;
}

// Linear search with an exact, case-sensitive match. For example, "home_logo" gives 20 and
// "away_logo" gives 42.
std::optional<std::size_t> FieldIndex(std::string_view name)
{
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        if (name == kFields[i].name)
            return i;
    }
    return std::nullopt;
}

std::string RecordLine(const RecordFields& fields)
{
    std::string line;
    // Head fields are joined by commas with no comma after the twentieth, so the opening DATA1
    // follows that field directly.
    for (std::size_t i = 0; i < kHeadFieldCount; ++i) {
        if (i != 0)
            line += ',';
        line += fields[i];
    }
    // The away block starts right after the home block's closing tag, so a line reads
    // "...,DATA1v20,...,DATA1DATA2v42,...,DATA2".
    for (const std::string_view tag : {kHomeTag, kAwayTag}) {
        const std::size_t first = tag == kHomeTag ? kHeadFieldCount : kHeadFieldCount + kSideValueCount;
        line += tag;
        // Every side value is followed by a comma, the last one included. SplitRecordLine requires
        // that final comma.
        for (std::size_t i = 0; i < kSideValueCount; ++i)
            line.append(fields[first + i]).append(",");
        line += tag;
    }
    return line;
}

std::optional<RecordFields> SplitRecordLine(std::string_view line, std::string& why)
{
    // The first DATA1 ends the head fields. Because CheckField keeps tags out of values, the next
    // DATA1 in a valid line is the closing one.
    const std::size_t homeStart = text::Find(line, kHomeTag);
    if (homeStart == text::npos) {
        why = "no \"DATA1\" after the head fields";
        return std::nullopt;
    }
    const std::size_t homeEnd = text::Find(line, kHomeTag, homeStart + kHomeTag.size());
    if (homeEnd == text::npos) {
        why = "no \"DATA1\" closing the home values";
        return std::nullopt;
    }
    const std::size_t awayStart = homeEnd + kHomeTag.size();
    // substr clamps at the line's end, so a line that stops right after the closing DATA1 fails
    // this comparison instead of throwing.
    if (line.substr(awayStart, kAwayTag.size()) != kAwayTag) {
        why = "the away values do not begin with \"DATA2\" right after the home values' closing \"DATA1\"";
        return std::nullopt;
    }
    const std::size_t awayEnd = text::Find(line, kAwayTag, awayStart + kAwayTag.size());
    // The next DATA2 must fill the last five bytes, so "...,DATA2x" is refused as trailing text.
    if (awayEnd == text::npos || awayEnd + kAwayTag.size() != line.size()) {
        why = awayEnd == text::npos ? "no \"DATA2\" closing the away values"
                                    : "text after the away values' closing \"DATA2\"";
        return std::nullopt;
    }

    RecordFields fields;
    // CommaFields keeps empty pieces, so 19 commas give 20 head fields even when the last one is
    // empty.
    const auto head = CommaFields(line.substr(0, homeStart));
    if (head.size() != kHeadFieldCount) {
        why = std::to_string(head.size()) + " head fields before \"DATA1\", not " + std::to_string(kHeadFieldCount);
        return std::nullopt;
    }
    for (std::size_t i = 0; i < kHeadFieldCount; ++i)
        fields[i] = std::string(head[i]);

    // Both sides are read the same way. Each entry gives the text between that side's tags, the
    // index where its values start, and the word used in messages.
    const struct
    {
        std::string_view text;
        std::size_t first;
        const char* side;
    } sides[] = {
        {line.substr(homeStart + kHomeTag.size(), homeEnd - homeStart - kHomeTag.size()), kHeadFieldCount, "home"},
        {line.substr(awayStart + kAwayTag.size(), awayEnd - awayStart - kAwayTag.size()),
         kHeadFieldCount + kSideValueCount, "away"},
    };
    for (const auto& side : sides) {
        // Strips the one trailing comma that RecordLine writes and then splits, so 22 values need
        // 21 inner commas. An empty side fails here before any splitting.
        if (side.text.empty() || side.text.back() != ',') {
            why = std::string("the ") + side.side + " values do not end in a comma";
            return std::nullopt;
        }
        const auto values = CommaFields(side.text.substr(0, side.text.size() - 1));
        if (values.size() != kSideValueCount) {
            why = std::to_string(values.size()) + " " + side.side + " values, not " + std::to_string(kSideValueCount);
            return std::nullopt;
        }
        for (std::size_t i = 0; i < kSideValueCount; ++i)
            fields[side.first + i] = std::string(values[i]);
    }
    return fields;
}

std::string FirstInvalidGbk(std::string_view gbk)
{
    // Fast path: text that is all ASCII, or whose whole conversion shows no replacement character,
    // is accepted without a per-character pass.
    const bool ascii = std::all_of(gbk.begin(), gbk.end(), [](char c) { return (c & 0x80) == 0; });
    if (ascii || text::GbkToUtf8(gbk).find(kReplacementUtf8) == std::string::npos)
        return {};
    // Otherwise each non-ASCII character is converted on its own to find the one that decodes to
    // the replacement. The offset in the message is one-based, so a character starting at index 2
    // is reported "at byte 3".
    for (std::size_t pos = 0; pos < gbk.size(); pos += text::CharLength(gbk, pos)) {
        const std::size_t length = text::CharLength(gbk, pos);
        if (static_cast<unsigned char>(gbk[pos]) < 0x80)
            continue;
        if (text::GbkToUtf8(gbk.substr(pos, length)) == kReplacementUtf8) {
            std::string bytes = Hex(static_cast<unsigned char>(gbk[pos]));
            // A two-byte character reports both of its bytes, for example "0x81 0x20".
            if (length == 2)
                bytes += " " + Hex(static_cast<unsigned char>(gbk[pos + 1]));
            return "bytes " + bytes + " at byte " + std::to_string(pos + 1) + " are not a GBK character";
        }
    }
    return {};
}

std::string FirstInvalidUtf8(std::string_view bytes)
{
    for (std::size_t pos = 0; pos < bytes.size();) {
        char32_t cp = 0;
        const std::size_t length = Utf8Length(bytes, pos, cp);
        if (length == 0)
            return "byte " + Hex(static_cast<unsigned char>(bytes[pos])) + " at byte " + std::to_string(pos + 1);
        pos += length;
    }
    return {};
}

// The same walk as FirstInvalidUtf8 without building a message. Empty text counts as UTF-8.
bool IsUtf8(std::string_view bytes)
{
    for (std::size_t pos = 0; pos < bytes.size();) {
        char32_t cp = 0;
        const std::size_t length = Utf8Length(bytes, pos, cp);
        if (length == 0)
            return false;
        pos += length;
    }
    return true;
}

std::string FirstWithoutGbkForm(std::string_view utf8)
{
    // Fast path: when converting to GBK and back gives the text unchanged, every character has a
    // GBK form.
    if (text::GbkToUtf8(text::Utf8ToGbk(utf8)) == utf8)
        return {};
    for (std::size_t pos = 0; pos < utf8.size();) {
        char32_t cp = 0;
        const std::size_t length = Utf8Length(utf8, pos, cp);
        // Malformed UTF-8 is reported by its offending byte before any GBK question is asked about
        // it.
        if (length == 0)
            return "byte " + Hex(static_cast<unsigned char>(utf8[pos])) + " at byte " + std::to_string(pos + 1)
                   + " is not UTF-8";
        const std::string_view character = utf8.substr(pos, length);
        // ASCII characters are skipped. Each other character is round-tripped on its own, and the
        // first one that comes back changed is named with CodePoint.
        if (cp >= 0x80 && text::GbkToUtf8(text::Utf8ToGbk(character)) != character)
            return "\"" + std::string(character) + "\" (" + CodePoint(cp) + ") has no GBK form";
        pos += length;
    }
    return {};
}

std::string CheckField(std::size_t field, std::string_view value, bool knownGbk)
{
    // at() throws std::out_of_range for an index of kFieldCount or more.
    const FieldInfo& info = kFields.at(field);
    // The encoding check comes first so that the later scans step through real GBK characters.
    // knownGbk skips it when the caller has already run FirstInvalidGbk.
    if (std::string invalid = knownGbk ? std::string() : FirstInvalidGbk(value); !invalid.empty())
        return invalid;
    // An empty optional field passes at once, so no later rule, the logo rule included, applies to
    // it.
    if (value.empty())
        return info.required ? "is empty; every match needs it" : std::string{};
    // Blankness matters only for required fields. An optional field made only of spaces goes on to
    // the other checks.
    if (info.required && IsBlank(value))
        return "is blank (spaces only); every match needs it";
    if (std::string control = ControlCharacter(value); !control.empty())
        return control;
    // Commas separate values inside a record, so one here would shift every later field.
    if (text::Find(value, ",") != text::npos)
        return "holds a comma, which would split the record";
    if (std::string marker = Marker(value); !marker.empty())
        return marker;
    // A logo is checked as a file name last, after the rules it shares with the other fields.
    if (info.logo)
        return LogoProblem(value);
    return {};
}

std::string CheckPageViewId(std::string_view text)
{
    // Only letters, digits and "-_.~" pass, so any GBK byte of 0x80 or above fails. Empty text
    // passes because the loop has nothing to refuse.
    for (const char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
                           || c == '_' || c == '.' || c == '~';
        if (!plain)
            return "may hold only letters, digits and \"-_.~\": it goes into the analytics address as it is";
    }
    return {};
}

std::string CheckNotice(std::string_view text)
{
    if (std::string invalid = FirstInvalidGbk(text); !invalid.empty())
        return invalid;
    if (std::string control = ControlCharacter(text); !control.empty())
        return control;
    if (std::string marker = Marker(text); !marker.empty())
        return marker;
    // Wraps the notice in its markers and asks the record reader whether that line would pass as a
    // match record. If it would, the notice is refused.
    if (feed::IsMatchRecord(std::string(kNoticeMarker).append(text).append(kNoticeMarker)))
        return "has as many commas as a record and would be read as one";
    return {};
}

std::string MakePayload(std::string_view pageViewId, const std::vector<RecordFields>& records, std::string_view notice)
{
    // Builds the text without checking anything. An empty records vector still gives the two
    // section lines, which CheckPayload then refuses for holding no records.
    std::string payload;
    payload.append(kIdMarker).append(pageViewId).append(kIdMarker).append("\r\n");
    for (const RecordFields& record : records)
        payload.append(RecordLine(record)).append("\r\n");
    payload.append(kNoticeMarker).append(notice).append(kNoticeMarker).append("\r\n");
    return payload;
}

std::optional<std::string> CheckPayload(std::string_view payload, PayloadSummary* summary)
{
    if (payload.empty())
        return "it is empty";
    // The build breaks if this bound and feed's body limit stop being exactly 12 bytes apart.
    static_assert(kMaxPayloadBytes == feed::kMaxPayloadBodyBytes - 12);
    if (payload.size() > kMaxPayloadBytes)
        return "it is " + std::to_string(payload.size()) + " bytes; the program takes at most "
               + std::to_string(kMaxPayloadBytes);

    PayloadSummary found;
    bool idSeen = false;
    bool noticeSeen = false;
    std::size_t number = 0;
    std::optional<std::string> problem;
    // Stores the problem behind the current one-based line number and returns false, so checkLine
    // can return fail(...) directly.
    const auto fail = [&](const std::string& why) {
        problem = "line " + std::to_string(number) + ": " + why;
        return false;
    };
    const auto checkLine = [&](std::string_view line) {
        // A zero byte is refused before anything else, since the program stops reading the text
        // there.
        if (const std::size_t zero = line.find('\0'); zero != std::string_view::npos)
            return fail("a zero byte at byte " + std::to_string(zero + 1) + " (the program cuts the text there)");
        if (std::string invalid = FirstInvalidGbk(line); !invalid.empty())
            return fail(invalid);
        // Lines are already cut at "\r\n", so any \r or \n left inside is a lone break.
        if (line.find_first_of("\r\n") != std::string_view::npos)
            return fail("a line break that is not \"\\r\\n\" (the program splits lines at \"\\r\\n\" only)");
        // Empty lines are allowed anywhere, between records included.
        if (line.empty())
            return true;
        // A line that starts with DATA3 or DATA4 is always taken as a section, never as a record.
        // "DATA3" alone is 5 bytes, fewer than the 10 the test needs, so it fails.
        for (const std::string_view marker : {kIdMarker, kNoticeMarker}) {
            if (line.substr(0, marker.size()) != marker)
                continue;
            const bool isId = marker == kIdMarker;
            bool& seen = isId ? idSeen : noticeSeen;
            const std::string name = isId ? "page-view id" : "notice";
            if (seen)
                return fail("a second " + name + " section");
            if (line.size() < 2 * marker.size() || line.substr(line.size() - marker.size()) != marker)
                return fail("the " + name + " section does not end in \"" + std::string(marker)
                            + "\" on the same line");
            seen = true;
            // The text between the markers: for "DATA3abcDATA3" this is "abc".
            const std::string_view inner = line.substr(marker.size(), line.size() - 2 * marker.size());
            const std::string why = isId ? CheckPageViewId(inner) : CheckNotice(inner);
            if (!why.empty())
                return fail("the " + name + " " + why);
            (isId ? found.pageViewId : found.notice) = std::string(inner);
            return true;
        }
        std::string why;
        const auto fields = SplitRecordLine(line, why);
        if (!fields)
            return fail("not a match record: " + why);
        // Fields are checked in record order, and the first failure is reported by its column
        // name.
        for (std::size_t i = 0; i < kFieldCount; ++i) {
            if (std::string bad = CheckField(i, (*fields)[i]); !bad.empty())
                return fail("field " + std::string(kFields[i].name) + " " + bad);
        }
        ++found.records;
        return true;
    };

    std::size_t start = 0;
    // A last line without "\r\n" is still checked. A payload that ends in "\r\n" adds no empty
    // last line, because the loop stops once start reaches the size.
    while (start < payload.size()) {
        ++number;
        const std::size_t end = text::Find(payload, "\r\n", start);
        const std::string_view line = payload.substr(start, end == text::npos ? std::string_view::npos : end - start);
        if (!checkLine(line))
            return problem;
        start = end == text::npos ? payload.size() : end + 2;
    }
    // Section lines alone are not enough. summary is written only on success, so a failing call
    // leaves it untouched.
    if (found.records == 0)
        return "it holds no match records";
    if (summary)
        *summary = std::move(found);
    return std::nullopt;
}

} // namespace kv::server
