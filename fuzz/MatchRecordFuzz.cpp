// Payload lines to list rows (feed/MatchRecord.h): AppendMatchRows over the whole input, with a
// window that only keeps the rows it is given.
#include "FuzzCheck.h"

#include "app/WindowPort.h"
#include "feed/MatchRecord.h"
#include "text/TextScan.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The rows of the list; AppendMatchRows must not use anything else of the window.
class RowList final : public kv::WindowPort
{
public:
    std::vector<std::vector<std::string>> rows;

    int AppendRow(std::vector<std::string> cells) override
    {
        rows.push_back(std::move(cells));
        return static_cast<int>(rows.size()) - 1;
    }
    int RowCount() override { Unexpected(); }
    std::string CellText(int, int) override { Unexpected(); }
    void ClearRows() override { Unexpected(); }
    std::string Caption() override { Unexpected(); }
    void SetCaption(std::string_view) override { Unexpected(); }
    void FocusMainWindow() override { Unexpected(); }
    void ShowMessage(std::string_view, std::string_view) override { Unexpected(); }
    void SetUpdateButtonEnabled(bool) override { Unexpected(); }
    int CurrentRow() override { Unexpected(); }
    void SetControlText(std::string_view, std::string_view) override { Unexpected(); }
    void SetPicture(std::string_view, std::string_view) override { Unexpected(); }
    kv::RichEditPort* RichEdit(std::string_view) override { Unexpected(); }

private:
    [[noreturn]] static void Unexpected()
    {
        std::fprintf(stderr, "AppendMatchRows used the window beyond AppendRow\n");
        std::abort();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view payload(reinterpret_cast<const char*>(data), size);

    RowList window;
    int currentRow = -1;
    kv::AppendMatchRows(payload, window, currentRow);

    // One row per record line, in order, each the row ParseMatchRecord makes of that line.
    std::size_t row = 0;
    for (const std::string_view line : kv::text::Split(payload, "\r\n")) {
        const auto parsed = kv::ParseMatchRecord(line);
        KV_FUZZ_CHECK(parsed.has_value() == kv::IsMatchRecord(line));
        if (!parsed)
            continue;
        KV_FUZZ_CHECK(kv::text::Split(line, ",").size() == 64);
        KV_FUZZ_CHECK(parsed->cells.size() == static_cast<std::size_t>(kv::kMatchCellCount));
        KV_FUZZ_CHECK(row < window.rows.size());
        KV_FUZZ_CHECK(window.rows[row] == parsed->cells);
        ++row;
    }
    KV_FUZZ_CHECK(row == window.rows.size());
    KV_FUZZ_CHECK(currentRow == static_cast<int>(window.rows.size()) - 1);
    return 0;
}
