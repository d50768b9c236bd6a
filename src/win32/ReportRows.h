#pragma once

#include "base/ListRow.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace kv::win32 {

// The rows of 超级列表框1, owned by the window: the list view is a virtual one and asks for a cell's
// text only when it draws it. Cells hold GBK bytes exactly as written.
//
// Rows may be appended from any thread: they go straight into the storage under a lock, so a row is
// there (Count, Cell) as soon as Append returns, without a round trip to the GUI thread per row. The
// list view learns the new count on the GUI thread; whoever appends off it claims the announcement
// and has the window announce the rows there. Clearing happens on the GUI thread only.
class ReportRows
{
public:
    // Any thread. Returns the row's index.
    int Append(ListRow row);
    // Any thread. The rows in order, in one step; returns the index of the first (the count when there
    // are none).
    int Append(std::vector<ListRow> rows);
    // After Append off the GUI thread: true for the first row since the last announcement, and the
    // caller then has the rows announced on the GUI thread.
    bool ClaimAnnouncement();
    // GUI thread, right before the list view is given Count().
    void ReleaseAnnouncement();
    int Count() const;
    // Empty for a cell that does not exist.
    std::string Cell(int row, int column) const;

    void Clear();

private:
    mutable std::mutex m_mutex;
    std::vector<ListRow> m_rows; // guarded by m_mutex
    std::atomic<bool> m_announcementClaimed{false};
};

} // namespace kv::win32
