#include "win32/ReportRows.h"

#include <iterator>
#include <utility>

namespace kv::win32 {

int ReportRows::Append(ListRow row)
{
    std::lock_guard lock(m_mutex);
    m_rows.push_back(std::move(row));
    return static_cast<int>(m_rows.size()) - 1;
}

int ReportRows::Append(std::vector<ListRow> rows)
{
    std::lock_guard lock(m_mutex);
    const int first = static_cast<int>(m_rows.size());
    if (m_rows.empty())
        m_rows = std::move(rows); // a whole feed is taken over as it is
    else
        m_rows.insert(m_rows.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    return first;
}

bool ReportRows::ClaimAnnouncement()
{
    return !m_announcementClaimed.exchange(true);
}

void ReportRows::ReleaseAnnouncement()
{
    // Released before the count is read: a row appended after the read claims a new announcement.
    m_announcementClaimed.store(false);
}

int ReportRows::Count() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_rows.size());
}

std::string ReportRows::Cell(int row, int column) const
{
    std::lock_guard lock(m_mutex);
    if (row < 0 || row >= static_cast<int>(m_rows.size()))
        return {};
    std::string scratch;
    const std::string_view cell = m_rows[static_cast<std::size_t>(row)].CellView(column, scratch);
    return std::string(cell);
}

void ReportRows::Clear()
{
    std::lock_guard lock(m_mutex);
    m_rows.clear();
    m_rows.shrink_to_fit();
}

} // namespace kv::win32
