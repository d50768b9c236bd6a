/*
 * Colours the result marks in a recent-results string. MarksOf picks the mark set and point size
 * for the kind. ShowResultString walks the GBK text one character at a time and records a
 * one-character format run for each mark, in the colour at that mark's index. The text and all
 * runs are handed to the box in one call.
 */
#include "detail/ResultString.h"

#include "base/WindowPort.h"
#include "text/TextScan.h"

#include <array>
#include <cstdint>
#include <vector>

namespace kv {
namespace {

struct MarkSet
{
    // Mark i takes kMarkColours[i]; kEvenOdd's empty third slot means green is never used for it.
    std::array<std::string_view, 3> marks; // GBK; an empty mark never matches
    int pointSize;
};

// "胜" "平" "负", "双" "单", "大" "小" "走" in GBK.
constexpr MarkSet kWinDrawLoss{{"\xCA\xA4", "\xC6\xBD", "\xB8\xBA"}, 9};
constexpr MarkSet kEvenOdd{{"\xCB\xAB", "\xB5\xA5", ""}, 9};
constexpr MarkSet kOverUnder{{"\xB4\xF3", "\xD0\xA1", "\xD7\xDF"}, 9};
constexpr MarkSet kHandicap{{"W", "D", "L"}, 11};

constexpr std::array<std::uint32_t, 3> kMarkColours{0xFF0000, 0x0000FF, 0x008000}; // red, blue, green

// ResultKind::Handicap, and any value outside the enum, fall through to kHandicap.
const MarkSet& MarksOf(ResultKind kind)
{
    switch (kind) {
    case ResultKind::WinDrawLoss:
        return kWinDrawLoss;
    case ResultKind::EvenOdd:
        return kEvenOdd;
    case ResultKind::OverUnder:
        return kOverUnder;
    case ResultKind::Handicap:
        break;
    }
    return kHandicap;
}

} // namespace

void ShowResultString(std::string_view text, RichEditPort& box, ResultKind kind, WindowPort& window)
{
    const MarkSet& set = MarksOf(kind);
    std::vector<RichEditPort::FormatRun> runs;
    CharFormat format;
    format.face = "宋体";
    format.pointSize = set.pointSize;
    // Runs are numbered by character, not byte: a two-byte mark followed by "W" sits at positions
    // 0 and 1.
    int position = 0;
    for (std::size_t at = 0; at < text.size(); ++position) {
        const std::string_view character = text.substr(at, text::CharLength(text, at));
        at += character.size();
        for (std::size_t mark = 0; mark < set.marks.size(); ++mark) {
            if (!set.marks[mark].empty() && character == set.marks[mark]) {
                // The format is reused across runs; only rgb changes, while face and size stay
                // fixed.
                format.rgb = kMarkColours[mark];
                runs.push_back({position, 1, format});
                break;
            }
        }
    }
    // Characters that match no mark get no run.
    box.SetFormattedText(text, runs);
    window.FocusMainWindow();
}

} // namespace kv
