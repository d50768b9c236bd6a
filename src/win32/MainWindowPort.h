#pragma once

#include "base/QueuedClear.h"
#include "base/WindowPort.h"
#include "win32/GuiThread.h"

#include <memory>
#include <mutex>
#include <vector>

#include <windows.h>

namespace kv::win32 {

class MainWindow;

// WindowPort over the native window. Construct it on the GUI thread after the window and destroy it
// before the window, once no other thread uses it.
//
// Rows are appended and read without waiting for the GUI thread (ReportRows keeps them under a lock;
// the list view is told of new rows through a posted call). Clearing the rows is queued to the GUI
// thread (QueuedClear): a later read or append of rows from the caller's thread waits for it. Every
// other operation is carried to the GUI thread and has taken effect when it returns.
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
    // The box belongs to the calling thread and has no owner window: a worker's box leaves the window
    // as it is. On the GUI thread it is opened from the message loop a moment later.
    void ShowMessage(std::string_view gbkText, std::string_view gbkTitle) override;
    void SetUpdateButtonEnabled(bool enabled) override;
    void ClearRows() override;
    int RowCount() override;
    int AppendRow(ListRow row) override;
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

    static LRESULT CALLBACK MessageHook(int code, WPARAM wParam, LPARAM lParam);
    void OpenMessage(const std::wstring& text, const std::wstring& title);
    void MessageOpened(HWND box);

    MainWindow& m_window;
    GuiThreadRunner m_runner;
    QueuedClear m_clear;
    std::vector<std::unique_ptr<RichEditAdapter>> m_richEdits;

    std::mutex m_messageMutex;
    std::vector<HWND> m_openMessages; // guarded by m_messageMutex
    bool m_messagesClosed = false;    // guarded by m_messageMutex
};

} // namespace kv::win32
