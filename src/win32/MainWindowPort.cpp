/*
 * Lets any thread drive MainWindow. Work that touches controls or window state goes through
 * m_runner.RunOnGuiThread. Rows go straight into the window's ReportRows once a queued clear has
 * been awaited, and the list view is then told about them. Each name in kRichEditNames gets a
 * RichEditAdapter that turns GBK text into its first UTF-16 line and formats it, either over a
 * selection kept apart from the user's or by streaming generated RTF. Message boxes are tracked
 * through a CBT hook so that BeginShutdown, which the window's closing handler triggers, can
 * dismiss every open one.
 */
#include "win32/MainWindowPort.h"

#include "base/WindowDefinition.h"
#include "win32/MainWindow.h"
#include "win32/WinText.h"

#include <richedit.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kv::win32 {

namespace {

// The port whose message box the calling thread is opening.
thread_local MainWindowPort* t_openingPort = nullptr;

// Posts a click of the OK button, which dismisses the box as pressing OK would; posting does not
// wait for the box's thread, so this can run under m_messageMutex from any thread.
void CloseMessage(HWND box)
{
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
}

// Cuts at the first CR, LF, line separator or paragraph separator, so "ab\r\ncd" becomes "ab";
// text with none of them stays whole.
std::wstring FirstLine(std::wstring text)
{
    const std::size_t end = text.find_first_of(L"\r\n\u2028\u2029");
    if (end != std::wstring::npos)
        text.resize(end);
    return text;
}

// Rich-edit markup of `text` in which each run's characters take its colour and size and every other
// character the box's `plain` colour and size. Character positions count UTF-16 units, as the box does;
// a later run wins where runs overlap.
std::string RunsAsRtf(const std::wstring& text, std::span<const RichEditPort::FormatRun> runs,
                      const CHARFORMAT2W& plain)
{
    // colours holds each distinct run colour once, in order of first use, and its index plus one
    // is the colour-table entry; formatAt gives each UTF-16 unit the index of the last run
    // covering it, or -1.
    std::vector<std::uint32_t> colours;
    std::vector<int> formatAt(text.size(), -1);
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const auto& run = runs[r];
        if (std::find(colours.begin(), colours.end(), run.format.rgb) == colours.end())
            colours.push_back(run.format.rgb);
        // Clamping keeps odd runs in range: with 8 units, start 5 and length 10 cover 5 to 8, a
        // start of 12 becomes 8 and covers nothing, and a negative length covers nothing.
        const auto from = static_cast<std::size_t>(std::clamp(run.start, 0, static_cast<int>(text.size())));
        const auto to = std::min(text.size(), from + static_cast<std::size_t>(std::max(run.length, 0)));
        std::fill(formatAt.begin() + static_cast<std::ptrdiff_t>(from),
                  formatAt.begin() + static_cast<std::ptrdiff_t>(to), static_cast<int>(r));
    }
    std::string rtf = "{\\rtf1\\ansi\\uc1{\\colortbl;"; // entry 0 is the automatic colour
    for (const std::uint32_t rgb : colours)
        rtf += "\\red" + std::to_string((rgb >> 16) & 0xFF) + "\\green" + std::to_string((rgb >> 8) & 0xFF) + "\\blue"
               + std::to_string(rgb & 0xFF) + ";";
    rtf += "}";
    const bool plainAuto = (plain.dwEffects & CFE_AUTOCOLOR) != 0;
    // A plain colour that is not automatic goes in as the last table entry, just before the
    // table's closing brace: with two run colours it is entry 3.
    if (!plainAuto) {
        rtf.insert(rtf.size() - 1, "\\red" + std::to_string(GetRValue(plain.crTextColor)) + "\\green"
                                       + std::to_string(GetGValue(plain.crTextColor)) + "\\blue"
                                       + std::to_string(GetBValue(plain.crTextColor)) + ";");
    }
    const std::size_t plainColour = plainAuto ? 0 : colours.size() + 1;
    // -2 matches no formatAt value, so the first character always opens a \cf\fs group; empty text
    // gives only the header and closing brace.
    int current = -2;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (formatAt[i] != current) {
            current = formatAt[i];
            std::size_t colour = plainColour;
            // yHeight is in twips and \fs takes half points: 180 twips (9 pt) gives 18, as a run
            // of pointSize 9 gives 9 * 2 = 18.
            long halfPoints = plain.yHeight / 10;
            if (current >= 0) {
                const auto& format = runs[static_cast<std::size_t>(current)].format;
                colour =
                    static_cast<std::size_t>(std::find(colours.begin(), colours.end(), format.rgb) - colours.begin())
                    + 1;
                halfPoints = format.pointSize * 2L;
            }
            rtf += "\\cf" + std::to_string(colour) + "\\fs" + std::to_string(halfPoints) + " ";
        }
        const wchar_t c = text[i];
        // Backslash and braces are markup characters in RTF and must be escaped to appear as text.
        if (c == L'\\' || c == L'{' || c == L'}') {
            rtf += '\\';
            rtf += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            rtf += static_cast<char>(c);
        } else {
            rtf += "\\u" + std::to_string(static_cast<std::int16_t>(c)) + "?";
        }
    }
    return rtf + "}";
}

// The EM_STREAMIN callback: the cookie points at a view of the markup not yet read, and each call
// hands over at most `wanted` bytes and drops them from the view. Returning 0 with 0 bytes given
// ends the stream.
DWORD CALLBACK ReadRtf(DWORD_PTR cookie, LPBYTE buffer, LONG wanted, LONG* given)
{
    auto& rest = *reinterpret_cast<std::string_view*>(cookie);
    const std::size_t n = std::min(rest.size(), static_cast<std::size_t>(std::max(wanted, 0L)));
    std::memcpy(buffer, rest.data(), n);
    rest.remove_prefix(n);
    *given = static_cast<LONG>(n);
    return 0;
}

} // namespace

// One per rich-edit name. Every change looks the box up again by name and does nothing once the
// window is gone.
class MainWindowPort::RichEditAdapter final : public RichEditPort
{
public:
    RichEditAdapter(GuiThreadRunner& runner, MainWindow& window, const char* name)
        : m_runner(runner)
        , m_window(window)
        , m_name(name)
    {
    }

    const char* name() const { return m_name; }

    void SetPlainText(std::string_view gbk) override
    {
        const std::wstring text = FirstLine(FromGbk(gbk));
        m_runner.RunOnGuiThread([&] {
            HWND edit = m_window.control(m_name);
            if (!edit)
                return;
            // Emptied, back to the default format, then the text as it is (never read as markup).
            SetWindowTextW(edit, L"");
            // The reset keeps an earlier text's formatting from carrying over, and EM_REPLACESEL
            // inserts the text literally, so braces or backslashes are never read as RTF.
            SetDefaultCharFormat(edit, SCF_ALL);
            SendMessageW(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
            SendMessageW(edit, EM_SETSEL, 0, 0);
            // Caret and format selection both go back to the start, so a later ApplyFormat without
            // Select covers no characters.
            m_selection = {0, 0};
        });
    }

    // The selection formats are applied to is kept apart from the one the user sees and makes.
    void Select(int start, int length) override
    {
        m_runner.RunOnGuiThread([&] {
            HWND edit = m_window.control(m_name);
            if (!edit)
                return;
            GETTEXTLENGTHEX query{GTL_NUMCHARS | GTL_PRECISE, 1200};
            const auto end =
                static_cast<int>(SendMessageW(edit, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&query), 0));
            // GTL_PRECISE with code page 1200 counts UTF-16 units. With 10 units, Select(4, -1)
            // keeps 4 to 10, Select(8, 5) keeps 8 to 10, and Select(12, 3) keeps the empty 10 to
            // 10.
            const int from = std::clamp(start, 0, end);
            const int to = std::clamp(length < 0 ? end : from + length, from, end);
            m_selection = {from, to};
        });
    }

    void ApplyFormat(const CharFormat& format) override
    {
        CHARFORMAT2W chars{};
        chars.cbSize = sizeof chars;
        // Bold, italic, underline, strikeout, protected and offset are all in the mask with
        // dwEffects 0, so each format clears them rather than leaving the old ones.
        chars.dwMask = CFM_FACE | CFM_SIZE | CFM_COLOR | CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_STRIKEOUT
                       | CFM_PROTECTED | CFM_OFFSET;
        chars.dwEffects = 0;
        chars.yHeight = format.pointSize * 20;
        chars.yOffset = 0;
        // The port's 0xRRGGBB value is rebuilt as a COLORREF; 0x102030 becomes RGB(0x10, 0x20,
        // 0x30).
        chars.crTextColor = RGB((format.rgb >> 16) & 0xFF, (format.rgb >> 8) & 0xFF, format.rgb & 0xFF);
        lstrcpynW(chars.szFaceName, Wide(format.face).c_str(), LF_FACESIZE);
        m_runner.RunOnGuiThread([&] {
            HWND edit = m_window.control(m_name);
            if (!edit)
                return;
            // With no format selection, the format goes to the box's current selection, as
            // SCF_SELECTION does with whatever the user has selected.
            if (m_selection.cpMin == m_selection.cpMax) {
                SendMessageW(edit, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&chars));
                return;
            }
            // The user's selection and scroll position come back afterwards.
            CHARRANGE own{};
            // The user's selection and scroll position are saved first, because moving the
            // selection to m_selection can scroll the box.
            SendMessageW(edit, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&own));
            POINT scroll{};
            SendMessageW(edit, EM_GETSCROLLPOS, 0, reinterpret_cast<LPARAM>(&scroll));
            SendMessageW(edit, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&m_selection));
            SendMessageW(edit, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&chars));
            SendMessageW(edit, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&own));
            SendMessageW(edit, EM_SETSCROLLPOS, 0, reinterpret_cast<LPARAM>(&scroll));
        });
    }

    void SetFormattedText(std::string_view gbk, std::span<const FormatRun> runs) override
    {
        const std::wstring text = FirstLine(FromGbk(gbk));
        m_runner.RunOnGuiThread([&] {
            HWND edit = m_window.control(m_name);
            if (!edit)
                return;
            // One stream of markup: the box lays its text out once, not again after every mark, which
            // made a double click hold the window for most of a second. It is drawn once, afterwards.
            SendMessageW(edit, WM_SETREDRAW, FALSE, 0);
            SetWindowTextW(edit, L"");
            SetDefaultCharFormat(edit, SCF_ALL);
            CHARFORMAT2W plain{};
            plain.cbSize = sizeof plain;
            // The default format is read after the reset, so plain characters get the box's own
            // colour and size.
            SendMessageW(edit, EM_GETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&plain));
            const std::string rtf = RunsAsRtf(text, runs, plain);
            std::string_view rest = rtf;
            EDITSTREAM stream{reinterpret_cast<DWORD_PTR>(&rest), 0, &ReadRtf};
            SendMessageW(edit, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&stream));
            // Faces are put right after streaming and before the caret is reset, because keepFaces
            // leaves the selection on the last run it formatted.
            keepFaces(edit, runs, plain);
            SendMessageW(edit, EM_SETSEL, 0, 0);
            m_selection = {0, 0};
            SendMessageW(edit, WM_SETREDRAW, TRUE, 0);
            InvalidateRect(edit, nullptr, TRUE);
        });
    }

private:
    // The markup names no face, and a box may read that as a face of its own: every character gets the
    // face it would have had, the box's or its run's.
    void keepFaces(HWND edit, std::span<const FormatRun> runs, const CHARFORMAT2W& plain)
    {
        // If the whole text reports one face (CFM_FACE stays in the mask only then), it is the
        // box's face, and no run asks for another, nothing changes.
        CHARRANGE all{0, -1};
        SendMessageW(edit, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&all));
        CHARFORMAT2W now{};
        now.cbSize = sizeof now;
        SendMessageW(edit, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&now));
        const bool allPlain = std::all_of(
            runs.begin(), runs.end(), [&](const FormatRun& run) { return Wide(run.format.face) == plain.szFaceName; });
        if (allPlain && (now.dwMask & CFM_FACE) && std::wcscmp(now.szFaceName, plain.szFaceName) == 0)
            return;
        CHARFORMAT2W face{};
        face.cbSize = sizeof face;
        face.dwMask = CFM_FACE;
        lstrcpynW(face.szFaceName, plain.szFaceName, LF_FACESIZE);
        // Every character first gets the box's face, then each run its own, in order, so a later
        // run wins where runs overlap, as it does in RunsAsRtf.
        SendMessageW(edit, EM_SETCHARFORMAT, SCF_ALL, reinterpret_cast<LPARAM>(&face));
        for (const FormatRun& run : runs) {
            lstrcpynW(face.szFaceName, Wide(run.format.face).c_str(), LF_FACESIZE);
            CHARRANGE range{run.start, run.start + run.length};
            SendMessageW(edit, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
            SendMessageW(edit, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&face));
        }
    }

    GuiThreadRunner& m_runner;
    MainWindow& m_window;
    const char* m_name;
    // Read and written only inside work run on the GUI thread.
    CHARRANGE m_selection{0, 0}; // GUI thread
};

MainWindowPort::MainWindowPort(MainWindow& window)
    : m_window(window)
{
    // Each adapter keeps the name pointer, and RichEdit compares against it.
    for (const char* name : kRichEditNames)
        m_richEdits.push_back(std::make_unique<RichEditAdapter>(m_runner, window, name));
    // Closing the window starts shutdown, so message boxes of this port close along with the
    // window.
    window.setClosingHandler([this] { BeginShutdown(); });
}

MainWindowPort::~MainWindowPort()
{
    // The handler is dropped first, so the window no longer calls into a port being destroyed.
    m_window.setClosingHandler(nullptr);
    BeginShutdown();
}

void MainWindowPort::BeginShutdown()
{
    // Shutdown can run twice, once on closing and once in the destructor; the second pass only
    // posts the close to tracked boxes again.
    m_runner.BeginShutdown(); // also releases a caller waiting on the GUI thread
    std::lock_guard lock(m_messageMutex);
    // The flag is set under the same lock MessageOpened takes, so a box is either in the list when
    // this loop runs or sees the flag and closes itself.
    m_messagesClosed = true;
    for (HWND box : m_openMessages)
        CloseMessage(box);
}

// A message box of this port is about to be shown on the calling thread.
LRESULT CALLBACK MainWindowPort::MessageHook(int code, WPARAM wParam, LPARAM lParam)
{
    // Message boxes have the dialog class "#32770". Only the first such activation is recorded,
    // and t_openingPort is cleared so later dialogs on this thread are not.
    if (code == HCBT_ACTIVATE && t_openingPort) {
        auto* box = reinterpret_cast<HWND>(wParam);
        wchar_t className[16] = {};
        GetClassNameW(box, className, 16);
        if (lstrcmpW(className, L"#32770") == 0) {
            t_openingPort->MessageOpened(box);
            t_openingPort = nullptr;
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

void MainWindowPort::MessageOpened(HWND box)
{
    std::lock_guard lock(m_messageMutex);
    // CloseMessage posts, so the box is dismissed once its modal loop runs.
    if (m_messagesClosed)
        CloseMessage(box); // shutdown came first: the box goes at once
    else
        m_openMessages.push_back(box);
}

void MainWindowPort::OpenMessage(const std::wstring& text, const std::wstring& title)
{
    {
        std::lock_guard lock(m_messageMutex);
        if (m_messagesClosed)
            return;
    }
    t_openingPort = this;
    // The hook is thread-local. If it cannot be set, the box is never tracked and shutdown cannot
    // close it.
    HHOOK hook = SetWindowsHookExW(WH_CBT, &MessageHook, nullptr, GetCurrentThreadId());
    // Blocks in the box's modal loop until it is dismissed.
    MessageBoxW(nullptr, text.c_str(), title.c_str(), MB_OK | MB_SETFOREGROUND);
    if (hook)
        UnhookWindowsHookEx(hook);
    t_openingPort = nullptr;
    std::lock_guard lock(m_messageMutex);
    // Boxes that have since been destroyed are pruned, so the list holds only ones still open.
    m_openMessages.erase(
        std::remove_if(m_openMessages.begin(), m_openMessages.end(), [](HWND box) { return !IsWindow(box); }),
        m_openMessages.end());
}

std::string MainWindowPort::Caption()
{
    std::string caption;
    m_runner.RunOnGuiThread([&] { caption = ToGbk(m_window.caption()); });
    return caption;
}

void MainWindowPort::SetCaption(std::string_view gbk)
{
    const std::wstring caption = FromGbk(gbk);
    m_runner.RunOnGuiThread([&] { m_window.setCaption(caption); });
}

void MainWindowPort::FocusMainWindow()
{
    m_runner.RunOnGuiThread([&] { m_window.focusMainWindow(); });
}

void MainWindowPort::Post(std::function<void()> work)
{
    m_runner.Post(std::move(work));
}

void MainWindowPort::ShowMessage(std::string_view gbkText, std::string_view gbkTitle)
{
    std::wstring text = FromGbk(gbkText);
    std::wstring title = FromGbk(gbkTitle);
    // On the GUI thread the box is posted, not opened, so this call returns without entering a
    // modal loop.
    if (m_runner.OnGuiThread()) {
        m_runner.Post([this, text = std::move(text), title = std::move(title)] { OpenMessage(text, title); });
        return;
    }
    OpenMessage(text, title);
}

void MainWindowPort::SetUpdateButtonEnabled(bool enabled)
{
    m_runner.RunOnGuiThread([&] { m_window.setUpdateButtonEnabled(enabled); });
}

void MainWindowPort::ClearRows()
{
    // Queued, not run here; row reads and appends first call m_clear.Await, so they wait on a
    // clear queued before them.
    m_clear.Queue(m_runner, [window = &m_window] { window->clearRows(); });
}

int MainWindowPort::RowCount()
{
    m_clear.Await(m_runner);
    return m_window.rows().Count();
}

int MainWindowPort::AppendRow(ListRow row)
{
    m_clear.Await(m_runner);
    const int index = m_window.rows().Append(std::move(row));
    // On the GUI thread the list is told at once. Elsewhere, an announcement is posted only when
    // ClaimAnnouncement returns true, so a burst of appends need not post one each.
    if (m_runner.OnGuiThread())
        m_window.announceRows();
    else if (m_window.rows().ClaimAnnouncement())
        m_runner.Post([&window = m_window] { window.announceRows(); });
    return index;
}

int MainWindowPort::AppendRows(std::vector<ListRow> rows)
{
    m_clear.Await(m_runner);
    // The rows are added in one call; the index of the first one is returned.
    const int first = m_window.rows().Append(std::move(rows));
    if (m_runner.OnGuiThread())
        m_window.announceRows();
    else if (m_window.rows().ClaimAnnouncement())
        m_runner.Post([&window = m_window] { window.announceRows(); });
    return first;
}

int MainWindowPort::CurrentRow()
{
    int row = -1;
    m_runner.RunOnGuiThread([&] { row = m_window.currentRow(); });
    return row;
}

std::string MainWindowPort::CellText(int row, int column)
{
    m_clear.Await(m_runner);
    return m_window.rows().Cell(row, column);
}

void MainWindowPort::SetControlText(std::string_view objectName, std::string_view gbk)
{
    const std::wstring text = FromGbk(gbk);
    m_runner.RunOnGuiThread([&] { m_window.setControlCaption(objectName, text); });
}

void MainWindowPort::SetPicture(std::string_view objectName, std::string_view imageBytes)
{
    SetPictureIf(objectName, imageBytes, [] { return true; });
}

void MainWindowPort::SetPictureIf(std::string_view objectName, std::string_view imageBytes,
                                  const std::function<bool()>& stillWanted)
{
    // Decoded here, on the caller's thread: a large picture never holds up the window's own.
    SIZE size{};
    // The box's size is read on the GUI thread, so the picture is decoded at the size the box will
    // show.
    m_runner.RunOnGuiThread([&] { size = m_window.pictureSize(objectName); });
    Picture picture = DecodePicture(imageBytes, size.cx, size.cy, GetSysColor(COLOR_BTNFACE));
    bool taken = false;
    m_runner.RunOnGuiThread([&] {
        // Whether to show it is decided on the GUI thread after decoding, so a window destroyed
        // meanwhile, or a stillWanted that returns false, drops the picture.
        if (m_window.hwnd() && stillWanted()) {
            m_window.showPicture(objectName, std::move(picture));
            taken = true;
        }
    });
    // A picture the box did not take is released here.
    if (!taken)
        picture.Release();
}

RichEditPort* MainWindowPort::RichEdit(std::string_view objectName)
{
    // Only rich-edit names are found; any other name gives nullptr.
    for (const auto& edit : m_richEdits) {
        if (objectName == edit->name())
            return edit.get();
    }
    return nullptr;
}

} // namespace kv::win32
