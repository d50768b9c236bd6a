#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The match record as an operator sees it: 64 named fields (20 head fields, then 22 values for each
// team), the payload text made from them, and the checks that a payload reads the way the program
// reads it. All texts here are GBK unless a name says UTF-8.
namespace kv::server {

inline constexpr std::size_t kHeadFieldCount = 20;
inline constexpr std::size_t kSideValueCount = 22;
inline constexpr std::size_t kFieldCount = kHeadFieldCount + 2 * kSideValueCount;

// The largest payload the program takes (67,108,852 bytes): its body, encrypted with its length
// field and padding, must stay within the program's bound on a body.
inline constexpr std::size_t kMaxPayloadBytes = (64u << 20) - 12;

struct FieldInfo
{
    const char* name;    // the column name in a table, the key in JSON
    const char* title;   // UTF-8: what the window calls it
    bool required;       // must not be empty
    bool logo;           // a file name on the image host
    const char* list;    // UTF-8: the match list's column it feeds (number, title, side)
    const char* control; // UTF-8: the detail panel's control that shows it after a double click
    const char* format;  // UTF-8: what the window expects in it
};

// In record order: head fields 0 to 19, home values 0 to 21, away values 0 to 21.
const std::array<FieldInfo, kFieldCount>& Fields();

// The index of the field called `name`, or nullopt.
std::optional<std::size_t> FieldIndex(std::string_view name);

using RecordFields = std::array<std::string, kFieldCount>;

// One record line (no line break) from its fields, which must be valid (CheckField).
std::string RecordLine(const RecordFields& fields);

// The fields of a record line written the way RecordLine writes it; nullopt with the reason in `why`
// for any other line.
std::optional<RecordFields> SplitRecordLine(std::string_view line, std::string& why);

// Why `value` (GBK) cannot be the field `field`, or empty when it can: it must be valid GBK, hold no
// comma, no record tag or section marker, no line break or other control character; a required
// field must not be empty; a logo must be a plain file name the image host can be asked for.
// `knownGbk`: the caller has checked already that the value is valid GBK.
std::string CheckField(std::size_t field, std::string_view value, bool knownGbk = false);

// Why `text` (GBK) cannot be the page-view id (which goes into the analytics URL as it is) or the
// notice (which goes into the window caption); empty when it can.
std::string CheckPageViewId(std::string_view text);
std::string CheckNotice(std::string_view text);

// The payload text: the page-view id line, one line per record, the notice line, each ending in
// "\r\n".
std::string MakePayload(std::string_view pageViewId, const std::vector<RecordFields>& records, std::string_view notice);

// What a payload holds once checked.
struct PayloadSummary
{
    std::size_t records = 0;
    std::string pageViewId; // GBK
    std::string notice;     // GBK
};

// Checks a payload as `serve`, `publish` and `inspect --payload` take it: GBK text without a zero
// byte, lines ending in "\r\n", every line a record as RecordLine writes it, a section line
// ("DATA3"...DATA3", "DATA4"..."DATA4", each at most once) or empty, and at least one record. Returns
// the first problem ("line 7: ..."), or nullopt with `summary` filled.
std::optional<std::string> CheckPayload(std::string_view payload, PayloadSummary* summary = nullptr);

// The first character of `gbk` that is not valid GBK, as "byte 0x.. at byte offset N", or empty.
std::string FirstInvalidGbk(std::string_view gbk);

// The first byte of `bytes` that does not begin or continue a well-formed UTF-8 character, as
// "byte 0x.. at byte N", or empty.
std::string FirstInvalidUtf8(std::string_view bytes);

// True when `bytes` is well-formed UTF-8 throughout.
bool IsUtf8(std::string_view bytes);

// Characters of UTF-8 text that have no GBK form: the first one as `"X" (U+XXXX)`, or empty. Text
// that is not well-formed UTF-8 is reported as such.
std::string FirstWithoutGbkForm(std::string_view utf8);

} // namespace kv::server
