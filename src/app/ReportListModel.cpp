/*
 * Keeps the rows of a Qt table model under a mutex, so any thread may append and read them, and
 * tells attached views about new rows only on the model's own thread. appendRow packs a row's
 * cells into one buffer with end offsets and stores it. On the model's thread the row is announced
 * at once. Elsewhere, a queued call starts a single-shot timer, and when it fires every row
 * committed so far is announced in one beginInsertRows. rowCount and data go by the announced
 * count, while committedRowCount and cellText see every stored row.
 */
#include "app/ReportListModel.h"

#include "app/GuiText.h"
#include "app/WindowDefinition.h"
#include "app/WindowPort.h"

#include <QThread>

#include <algorithm>
#include <limits>

namespace kv::app {

namespace {

// Must equal the size of Row::ends, which appendRow checks with a static_assert.
constexpr int kColumns = WindowPort::kColumnCount;
// Long enough to gather many rows into one insertion, short enough to look immediate.
constexpr int kAnnounceDelayMs = 15;
// The largest byte count a 32-bit end offset can hold; it caps both the reserve and each row's
// total.
constexpr std::size_t kMaxRowBytes = std::numeric_limits<std::uint32_t>::max();

// Compares the calling thread with the thread the object belongs to.
bool OnThreadOf(const QObject& object)
{
    return QThread::currentThread() == object.thread();
}

} // namespace

ReportListModel::ReportListModel(QObject* parent) : QAbstractTableModel(parent)
{
    m_announceTimer.setSingleShot(true);
    m_announceTimer.setInterval(kAnnounceDelayMs);
    connect(&m_announceTimer, &QTimer::timeout, this, &ReportListModel::announceCommittedRows);
}

std::string_view ReportListModel::Row::cell(std::size_t column) const
{
    // A cell runs from the previous cell's end (0 for column 0) to its own end; e.g. ends {3,3,7}
    // make column 1 empty and column 2 bytes 3 to 6.
    const std::size_t begin = column == 0 ? 0 : ends[column - 1];
    return std::string_view(bytes).substr(begin, ends[column] - begin);
}

int ReportListModel::appendRow(std::vector<std::string> cells)
{
    static_assert(std::tuple_size_v<decltype(Row::ends)> == kColumns);
    const std::size_t used = std::min(cells.size(), static_cast<std::size_t>(kColumns));
    std::size_t total = 0;
    for (std::size_t column = 0; column < used; ++column)
        total += cells[column].size();
    Row row;
    row.bytes.reserve(std::min(total, kMaxRowBytes));
    for (std::size_t column = 0; column < static_cast<std::size_t>(kColumns); ++column) {
        // Offsets are 32-bit: a cell that would reach past 4 GiB in its row is left empty.
        if (column < used && cells[column].size() <= kMaxRowBytes - row.bytes.size())
            row.bytes += cells[column];
        row.ends[column] = static_cast<std::uint32_t>(row.bytes.size());
    }
    int index = 0;
    {
        std::lock_guard lock(m_mutex);
        m_rows.push_back(std::move(row));
        index = static_cast<int>(m_rows.size()) - 1;
    }
    // beginInsertRows may only be called on the model's thread, so appends from other threads
    // defer the announcement.
    if (OnThreadOf(*this))
        announceCommittedRows();
    else
        scheduleAnnouncement();
    return index;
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
    return std::string(m_rows[static_cast<std::size_t>(row)].cell(static_cast<std::size_t>(column)));
}

void ReportListModel::clearRows()
{
    Q_ASSERT(OnThreadOf(*this));
    beginResetModel();
    {
        std::lock_guard lock(m_mutex);
        // Swapping with an empty vector also frees the storage.
        std::vector<Row>().swap(m_rows);
    }
    m_announcedRows = 0;
    endResetModel();
}

void ReportListModel::scheduleAnnouncement()
{
    // Only the first append after an announcement posts the timer start; later ones see true and
    // return until announceCommittedRows resets the flag.
    if (m_announcementScheduled.exchange(true))
        return;
    // The timer belongs to the GUI thread, so it is started there.
    QMetaObject::invokeMethod(
        this, [this] { m_announceTimer.start(); }, Qt::QueuedConnection);
}

void ReportListModel::announceCommittedRows()
{
    Q_ASSERT(OnThreadOf(*this));
    // Cleared before the count is read: a row committed after this point schedules a new round.
    m_announcementScheduled.store(false);
    const int committed = committedRowCount();
    // Nothing new, e.g. when the timer fires after a direct announcement on the model's thread
    // already covered these rows.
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
    // A stored row not yet announced is refused, because the view has not been told it exists.
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= m_announcedRows)
        return {};
    // Decoded straight from the stored bytes: this runs for every visible cell on every paint.
    std::lock_guard lock(m_mutex);
    return FromGbk(m_rows[static_cast<std::size_t>(index.row())].cell(static_cast<std::size_t>(index.column())));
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

} // namespace kv::app
