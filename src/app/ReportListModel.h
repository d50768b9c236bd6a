#pragma once

#include <QAbstractTableModel>
#include <QTimer>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

// The rows of 超级列表框1. Cells hold GBK bytes exactly as written and are decoded for display only
// when the view asks.
//
// Rows may be appended from any thread: they go straight into the storage under a lock, so a row is
// there (committedRowCount, cellText) as soon as appendRow returns. The view learns of rows appended
// off the GUI thread in batches, a short moment later, through begin/endInsertRows on the GUI thread;
// rowCount() is the number announced so far. Clearing happens on the GUI thread only.
class ReportListModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit ReportListModel(QObject* parent = nullptr);

    // Any thread. Missing cells are empty, extra ones are dropped. Returns the row's index.
    int appendRow(std::vector<std::string> cells);
    int committedRowCount() const;
    // Empty for a cell that does not exist.
    std::string cellText(int row, int column) const;

    // GUI thread.
    void clearRows();
    // Tells the view about every committed row it has not seen yet.
    void announceCommittedRows();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    // A row's cells packed one after another in one buffer: a few bytes of overhead per cell instead
    // of a string object each, so 10,000 rows cost little more than their text.
    struct Row
    {
        std::string bytes;
        std::array<std::uint32_t, 35> ends{}; // end offset of each cell in `bytes`

        std::string_view cell(std::size_t column) const;
    };

    void scheduleAnnouncement();

    mutable std::mutex m_mutex;
    std::vector<Row> m_rows;      // guarded by m_mutex
    int m_announcedRows = 0;      // GUI thread only
    std::atomic<bool> m_announcementScheduled{false};
    QTimer m_announceTimer;
};

} // namespace kv::app
