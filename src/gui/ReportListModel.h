#pragma once

#include "base/ListRow.h"

#include <QAbstractTableModel>
#include <QTimer>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace kv::gui {

// The rows of 超级列表框1. Cells hold GBK bytes exactly as written and are decoded for display only
// when the view asks, outside the lock.
//
// Rows may be appended from any thread: they go straight into the storage under a lock, so a row is
// there (committedRowCount, cellText) as soon as appendRow returns. Unlike every other window
// operation, an append does not wait for the GUI thread: a round trip per row would make filling a
// long list many times slower than the parsing that makes the rows. So the view learns of rows
// appended off the GUI thread in batches, a short moment later, through begin/endInsertRows on the
// GUI thread; rowCount() is the number announced so far. Whoever appends off the GUI thread brings
// the announcement over (MainWindowPort, through GuiThreadRunner). Clearing happens on the GUI
// thread only.
//
// Rows are kept in blocks that never move once made: a whole feed appended with appendRows is one
// block, taken over as it is.
class ReportListModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit ReportListModel(QObject* parent = nullptr);

    // Any thread. Returns the row's index. On the GUI thread the view is told at once.
    int appendRow(ListRow row);
    // As appendRow for each row, in one step; returns the index of the first (the row count when there
    // are none).
    int appendRows(std::vector<ListRow> rows);
    // After appendRow off the GUI thread: true for the first row the view has not been told of since
    // it was last told, and the caller then has announceSoon() run on the GUI thread.
    bool claimAnnouncement();
    int committedRowCount() const;
    // Empty for a cell that does not exist.
    std::string cellText(int row, int column) const;

    // GUI thread.
    void clearRows();
    // Tells the view about every committed row it has not seen yet, at once or after a short delay
    // that gathers the rows of a quick run of appends into one insertion.
    void announceCommittedRows();
    void announceSoon();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    // Rows in blocks: a block is only ever appended to within its capacity, so no row moves once it is
    // in, and a full list never needs room for two copies of its rows.
    struct Storage
    {
        std::vector<std::vector<ListRow>> blocks;
        std::vector<int> ends; // the row count up to and including each block
        int count = 0;

        const ListRow& at(int row) const;
    };

    int take(std::vector<ListRow>&& rows);

    mutable std::mutex m_mutex;
    Storage m_rows;          // guarded by m_mutex
    int m_announcedRows = 0; // GUI thread only
    std::atomic<bool> m_announcementClaimed{false};
    QTimer m_announceTimer; // GUI thread only
};

} // namespace kv::gui
