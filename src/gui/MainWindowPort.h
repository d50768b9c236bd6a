#pragma once

#include "base/QueuedClear.h"
#include "base/WindowPort.h"
#include "gui/GuiThread.h"

#include <QMetaObject>
#include <QPointer>

#include <memory>
#include <vector>

class QMessageBox;

namespace kv::gui {

class MainWindow;
class ReportListModel;

// WindowPort over the real window. Construct it on the GUI thread after the window and destroy it
// before the window, once no other thread uses it.
//
// Rows are appended and read without waiting for the GUI thread (ReportListModel keeps them under a
// lock; the view is told of new rows through a posted call, which comes before any later call from the
// same thread). Clearing the rows is queued to the GUI thread (QueuedClear): a later read or append of
// rows from the caller's thread waits for it. Every other operation is carried to the GUI thread and
// has taken effect when it returns.
// From the moment the window starts closing (or BeginShutdown is called) calls from other threads
// that have not started no longer wait for the GUI thread: they return at once and do nothing, and
// an open message box is closed. A worker can then be told to stop and be joined.
class MainWindowPort final : public WindowPort
{
public:
    explicit MainWindowPort(MainWindow& window);
    ~MainWindowPort() override;

    MainWindowPort(const MainWindowPort&) = delete;
    MainWindowPort& operator=(const MainWindowPort&) = delete;

    // Any thread; idempotent.
    void BeginShutdown();

    std::string Caption() override;
    void SetCaption(std::string_view gbk) override;
    void FocusMainWindow() override;
    void Post(std::function<void()> work) override;
    void ShowMessage(std::string_view gbkText, std::string_view gbkTitle) override;
    void SetUpdateButtonEnabled(bool enabled) override;
    void ClearRows() override;
    int RowCount() override;
    int AppendRow(ListRow row) override;
    // The rows in one step; the view is told of them at once, without the short wait that gathers rows
    // appended one by one.
    int AppendRows(std::vector<ListRow> rows) override;
    int CurrentRow() override;
    std::string CellText(int row, int column) override;
    void SetControlText(std::string_view objectName, std::string_view gbk) override;
    void SetPicture(std::string_view objectName, std::string_view imageBytes) override;
    void SetPictureIf(std::string_view objectName, std::string_view imageBytes,
                      const std::function<bool()>& stillWanted) override;
    RichEditPort* RichEdit(std::string_view objectName) override;

private:
    class RichEditAdapter;

    void CloseOpenMessages();

    QPointer<MainWindow> m_window;
    ReportListModel& m_model;
    GuiThreadRunner m_runner;
    QueuedClear m_clear;
    std::vector<std::unique_ptr<RichEditAdapter>> m_richEdits;
    std::vector<QPointer<QMessageBox>> m_openMessages; // GUI thread
    QMetaObject::Connection m_closing;
};

} // namespace kv::gui
