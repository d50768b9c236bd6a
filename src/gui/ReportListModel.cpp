#include "gui/ReportListModel.h"

#include "base/WindowDefinition.h"
#include "base/WindowPort.h"
#include "gui/GuiText.h"

#include <QThread>

#include <algorithm>
#include <utility>

namespace kv::gui {

namespace {

constexpr int kColumns = WindowPort::kColumnCount;
// Long enough to gather many rows into one insertion, short enough to look immediate.
constexpr int kAnnounceDelayMs = 15;
// Room for rows appended one at a time, taken a block at a time.
constexpr std::size_t kSingleRowBlock = 256;

bool OnThreadOf(const QObject& object)
{
    return QThread::currentThread() == object.thread();
}

} // namespace

ReportListModel::ReportListModel(QObject* parent)
    : QAbstractTableModel(parent)
{
    m_announceTimer.setSingleShot(true);
    m_announceTimer.setInterval(kAnnounceDelayMs);
    connect(&m_announceTimer, &QTimer::timeout, this, &ReportListModel::announceCommittedRows);
}

const ListRow& ReportListModel::Storage::at(int row) const
{
    const auto block = std::upper_bound(ends.begin(), ends.end(), row) - ends.begin();
    const int first = block == 0 ? 0 : ends[static_cast<std::size_t>(block) - 1];
    return blocks[static_cast<std::size_t>(block)][static_cast<std::size_t>(row - first)];
}

int ReportListModel::appendRow(ListRow row)
{
    int index = 0;
    {
        std::lock_guard lock(m_mutex);
        index = m_rows.count;
        // Rows one at a time fill a block within its capacity, so none of them moves.
        if (m_rows.blocks.empty() || m_rows.blocks.back().size() == m_rows.blocks.back().capacity()) {
            std::vector<ListRow> block;
            block.reserve(kSingleRowBlock);
            m_rows.ends.reserve(m_rows.ends.size() + 1);
            m_rows.blocks.push_back(std::move(block));
            m_rows.ends.push_back(index);
        }
        m_rows.blocks.back().push_back(std::move(row));
        m_rows.ends.back() = ++m_rows.count;
    }
    if (OnThreadOf(*this))
        announceCommittedRows();
    return index;
}

int ReportListModel::appendRows(std::vector<ListRow> rows)
{
    int first = 0;
    {
        std::lock_guard lock(m_mutex);
        first = m_rows.count;
        if (rows.empty())
            return first;
        m_rows.ends.reserve(m_rows.ends.size() + 1);
        m_rows.blocks.push_back(std::move(rows));
        m_rows.count += static_cast<int>(m_rows.blocks.back().size());
        m_rows.ends.push_back(m_rows.count);
    }
    if (OnThreadOf(*this))
        announceCommittedRows();
    return first;
}

bool ReportListModel::claimAnnouncement()
{
    return !OnThreadOf(*this) && !m_announcementClaimed.exchange(true);
}

int ReportListModel::committedRowCount() const
{
    std::lock_guard lock(m_mutex);
    return m_rows.count;
}

std::string ReportListModel::cellText(int row, int column) const
{
    std::lock_guard lock(m_mutex);
    if (row < 0 || column < 0 || column >= kColumns || row >= m_rows.count)
        return {};
    return m_rows.at(row).Cell(column);
}

void ReportListModel::clearRows()
{
    Q_ASSERT(OnThreadOf(*this));
    Storage old;
    beginResetModel();
    {
        std::lock_guard lock(m_mutex);
        std::swap(old, m_rows);
    }
    m_announcedRows = 0;
    endResetModel();
}

void ReportListModel::announceSoon()
{
    Q_ASSERT(OnThreadOf(*this));
    if (!m_announceTimer.isActive())
        m_announceTimer.start();
}

void ReportListModel::announceCommittedRows()
{
    Q_ASSERT(OnThreadOf(*this));
    // Cleared before the count is read: a row committed after this point is claimed anew.
    m_announcementClaimed.store(false);
    const int committed = committedRowCount();
    if (committed <= m_announcedRows)
        return;
    beginInsertRows({}, m_announcedRows, committed - 1);
    m_announcedRows = committed;
    endInsertRows();
}

int ReportListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_announcedRows;
}

int ReportListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

QVariant ReportListModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= m_announcedRows)
        return {};
    // A row never changes once appended, appending never moves a row, and only this thread removes
    // rows: the row can be read without the lock, which the worker appends under.
    const ListRow* row = nullptr;
    {
        std::lock_guard lock(m_mutex);
        row = &m_rows.at(index.row());
    }
    // Decoded straight from the stored bytes where it can: this runs for every visible cell on every paint.
    std::string scratch;
    return FromGbk(row->CellView(index.column(), scratch));
}

QVariant ReportListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumns)
        return {};
    if (role == Qt::DisplayRole)
        return QString::fromUtf8(ReportColumns()[static_cast<std::size_t>(section)].title);
    return {};
}

Qt::ItemFlags ReportListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

} // namespace kv::gui
