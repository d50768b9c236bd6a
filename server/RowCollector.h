#pragma once

#include "base/WindowPort.h"

#include <deque>
#include <string>

namespace kv {

// A window that has only its match list: every operation on the other controls does nothing.
class ListOnlyWindow : public WindowPort
{
public:
    std::string Caption() override { return {}; }
    void SetCaption(std::string_view) override {}
    void FocusMainWindow() override {}
    void ShowMessage(std::string_view, std::string_view) override {}
    void SetUpdateButtonEnabled(bool) override {}
    int CurrentRow() override { return -1; }
    void SetControlText(std::string_view, std::string_view) override {}
    void SetPicture(std::string_view, std::string_view) override {}
    void SetPictureIf(std::string_view, std::string_view, const std::function<bool()>&) override {}
    RichEditPort* RichEdit(std::string_view) override { return nullptr; }
};

// Keeps the rows appended to it, as the match list would receive them. For checking a feed without a
// window (kickvane-feed inspect) and for measuring the record parser.
class RowCollector final : public ListOnlyWindow
{
public:
    std::deque<ListRow> rows;

    int AppendRow(ListRow row) override
    {
        rows.push_back(std::move(row));
        return static_cast<int>(rows.size()) - 1;
    }
    int RowCount() override { return static_cast<int>(rows.size()); }
    std::string CellText(int row, int column) override
    {
        if (row < 0 || row >= RowCount())
            return {};
        return rows[static_cast<std::size_t>(row)].Cell(column);
    }
    void ClearRows() override { rows.clear(); }
};

} // namespace kv
