#include "gui/ReportListModel.h"

#include "base/WindowDefinition.h"
#include "base/WindowPort.h"
#include "gui/GuiText.h"

#include <QThread>

namespace kv::gui {

namespace {

constexpr int kColumns = WindowPort::kColumnCount;
// Long enough to gather many rows into one insertion, short enough to look immediate.
constexpr int kAnnounceDelayMs = 15;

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

int ReportListModel::appendRow(ListRow row)
{
    int index = 0;
    {
        std::lock_guard lock(m_mutex);
        m_rows.push_back(std::move(row));
        index = static_cast<int>(m_rows.size()) - 1;
    }
    if (OnThreadOf(*this))
        announceCommittedRows();
    return index;
}

bool ReportListModel::claimAnnouncement()
{
    return !OnThreadOf(*this) && !m_announcementClaimed.exchange(true);
}

int ReportListModel::committedRowCount() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_rows.size());
}

std::string ReportListModel::cellText(int row, int column) const
{
    std::lock_guard lock(m_mutex);
    if (row < 0 || column < 0 || column >= kColumns || row >= static_cast<int>(m_rows.size()))
        return {};
    return m_rows[static_cast<std::size_t>(row)].Cell(column);
}

void ReportListModel::clearRows()
{
    Q_ASSERT(OnThreadOf(*this));
    beginResetModel();
    {
        std::lock_guard lock(m_mutex);
        std::deque<ListRow>().swap(m_rows);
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
        row = &m_rows[static_cast<std::size_t>(index.row())];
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
