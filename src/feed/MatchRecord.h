#pragma once

#include "base/ListRow.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Match records: the payload lines that become rows of 超级列表框1, and the 35 cells of each row.
//
// A record line splits at "," into exactly 64 pieces. Its cells come from three parts cut out of it:
// the head (the 20 fields before the first "DATA1"), the home sub-record (between the first two
// "DATA1") and the away sub-record (between the first two "DATA2"). Cell texts are field texts byte for
// byte plus fixed decorations; nothing is trimmed or validated.
namespace kv {
class WindowPort;
}

namespace kv::feed {

inline constexpr int kMatchCellCount = ListRow::kColumnCount;

struct MatchRow
{
    // Always kMatchCellCount cells, in column order; cells a short record cannot fill stay empty.
    std::vector<std::string> cells;
};

// True for a line that holds a comma and splits at "," into exactly 64 pieces.
bool IsMatchRecord(std::string_view line);

// The row made from one payload line, or nullopt when the line is not a record.
std::optional<MatchRow> ParseMatchRecord(std::string_view line);

// Rows handed to the window in one AppendRows call at most: more than any feed has.
inline constexpr std::size_t kMatchRowBatch = 65536;

// Appends one row per record line of `payload` (lines are split at "\r\n"), in payload order, through
// AppendRows, all of a feed in one call (kMatchRowBatch at most); the rows share the payload instead of
// copying their cells. `currentRow` receives the index of the last row appended. Neither clears the
// list nor touches another control. Linear in the size of the payload. Once `stop` reads true it
// returns before the next line, without the rows of the batch it was making.
void AppendMatchRows(const std::shared_ptr<const std::string>& payload, WindowPort& window, int& currentRow,
                     const std::atomic<bool>* stop = nullptr);

} // namespace kv::feed
