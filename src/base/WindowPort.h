#pragma once

#include "base/ListRow.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What the feed and detail code need of the main window, without knowing any widget.
// Texts are GBK bytes. Controls are named by their object names (UTF-8), e.g. "标签31".
//
// Thread contract: every operation may be called from any thread. A call has taken effect when it
// returns (a row appended is there and its index valid; the row count counts it). No widget is ever
// touched off the GUI thread: the implementation carries the work over.
namespace kv {

// Character format for a selection of a rich-edit box. Baseline offset 0 and bold, italic,
// underline, strike-out and protected off are part of every format.
struct CharFormat
{
    std::string face; // UTF-8 face name, e.g. "宋体"
    int pointSize = 9;
    std::uint32_t rgb = 0; // 0xRRGGBB
};

class RichEditPort
{
public:
    virtual ~RichEditPort() = default;
    // Replaces the whole content with a plain text.
    virtual void SetPlainText(std::string_view gbk) = 0;
    // Selects `length` characters from character position `start` (0-based; a GBK double-byte
    // character is one position).
    virtual void Select(int start, int length) = 0;
    virtual void ApplyFormat(const CharFormat& format) = 0;

    // `length` characters from character position `start` and their format.
    struct FormatRun
    {
        int start = 0;
        int length = 0;
        CharFormat format;
    };
    // SetPlainText, then Select and ApplyFormat for each run in turn. A box that lays its text out
    // again after every change may do it all in one change.
    virtual void SetFormattedText(std::string_view gbk, std::span<const FormatRun> runs)
    {
        SetPlainText(gbk);
        for (const FormatRun& run : runs) {
            Select(run.start, run.length);
            ApplyFormat(run.format);
        }
    }
};

class WindowPort
{
public:
    static constexpr int kColumnCount = ListRow::kColumnCount;

    virtual ~WindowPort() = default;

    // Main window.
    virtual std::string Caption() = 0;
    virtual void SetCaption(std::string_view gbk) = 0;
    virtual void FocusMainWindow() = 0;
    // Runs `work` on the GUI thread a moment later and returns at once, from any thread; dropped once
    // the window is closing. A window without a thread of its own runs it at once.
    virtual void Post(std::function<void()> work) { work(); }
    // Shows a message box with one OK button and no icon. Off the GUI thread it returns when the user
    // has closed it (or the window closes); on the GUI thread it returns at once.
    virtual void ShowMessage(std::string_view gbkText, std::string_view gbkTitle) = 0;

    // 按钮1.
    virtual void SetUpdateButtonEnabled(bool enabled) = 0;

    // 超级列表框1.
    // Removes every row. A window may do it a moment later, but always before the caller's next row
    // operation and any later call that reaches the window.
    virtual void ClearRows() = 0;
    virtual int RowCount() = 0;
    // Appends one row with its cells in one operation and returns its index, counted from 0.
    virtual int AppendRow(ListRow row) = 0;
    // Appends the rows in order, as AppendRow would one by one, and returns the index of the first (the
    // row count when there are none). A window overrides it to take a whole list in one step.
    virtual int AppendRows(std::vector<ListRow> rows)
    {
        int first = -1;
        for (ListRow& row : rows) {
            const int index = AppendRow(std::move(row));
            if (first < 0)
                first = index;
        }
        return first < 0 ? RowCount() : first;
    }
    // The first selected row, or -1 when none is selected.
    virtual int CurrentRow() = 0;
    // The bytes last written to the cell; empty for a cell that does not exist.
    virtual std::string CellText(int row, int column) = 0;

    // Caption of a label or group box, e.g. "标签_主队名" or "分组框1".
    virtual void SetControlText(std::string_view objectName, std::string_view gbk) = 0;
    // Picture of "图片框1" or "图片框2" from the bytes of an image file; empty bytes clear it.
    virtual void SetPicture(std::string_view objectName, std::string_view imageBytes) = 0;
    // As SetPicture, but only when `stillWanted()` holds. It is asked on the GUI thread right before
    // the picture is set, so nothing the GUI thread does can come between the answer and the picture.
    virtual void SetPictureIf(std::string_view objectName, std::string_view imageBytes,
                              const std::function<bool()>& stillWanted) = 0;
    // "超级编辑框1" to "超级编辑框8"; nullptr for another name. Lives as long as the window.
    virtual RichEditPort* RichEdit(std::string_view objectName) = 0;
};

} // namespace kv
