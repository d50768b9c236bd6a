#pragma once

#include <string_view>

namespace kv {

class RichEditPort;
class WindowPort;

// Which recent-results string a box shows, and so which marks are coloured.
enum class ResultKind {
    WinDrawLoss = 1, // 胜 平 负
    EvenOdd = 2,     // 双 单
    OverUnder = 3,   // 大 小 走
    Handicap = 4,    // W D L
};

// Writes `text` (GBK) into `box` and colours each result mark where it stands: the first mark of the
// kind red, the second blue, the third green, in "宋体" 9 points (11 for ResultKind::Handicap). The
// string is walked character by character, so a stray single-byte character never shifts the later
// marks, and only single-byte characters can be W, D or L. Then the main window takes the focus.
void ShowResultString(std::string_view text, RichEditPort& box, ResultKind kind, WindowPort& window);

} // namespace kv
