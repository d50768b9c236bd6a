#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kv {

// Cuts pieces out of GBK texts by the markers around them, with the program's one marker search
// (text/TextScan.h). Holds no state, so one instance may serve several threads at once; copies are
// independent and behave the same. Every result is a new text owned by the caller.
class TextHelper
{
public:
    // Text between the first startMarker and the next endMarker after it; empty when either is absent.
    std::string Between(std::string_view text, std::string_view startMarker, std::string_view endMarker) const;
    // Every such piece in order, each search continuing after the end marker just used. Replaces the
    // content of `pieces` and returns how many there are.
    int AllBetween(std::string_view text, std::string_view startMarker, std::string_view endMarker,
                   std::vector<std::string>& pieces) const;
    // Text before the first marker; empty when it is absent.
    std::string LeftOf(std::string_view text, std::string_view marker) const;
    // Text after the first marker; empty when it is absent.
    std::string RightOf(std::string_view text, std::string_view marker) const;

    // kind 1: digits, 2: lowercase letters, 3: a letter then letters or digits,
    // 4: length / 2 GB2312 characters; any other kind gives the empty text.
    // Shares one process-wide generator, reseeded at every call.
    std::string RandomText(int length, int kind) const;
    // A uniform real number in [0, 1) as decimal text.
    std::string ScriptRandom() const;
};

} // namespace kv
