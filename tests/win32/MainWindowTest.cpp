/*
 * Google Test checks of the main window on the WindowTest fixture, comparing the live Win32 window
 * with the control table from MainWindowControls and the column table from ReportColumns. The
 * anonymous-namespace helpers read values back from real handles: class names, styles, fonts,
 * label colours, the system DPI, child counts and accessibility names. Tests change the window by
 * sending messages, which run at once, or by posting them and then calling Pump so the message
 * loop handles them like real input before the checks. Row data, the current row and control
 * contents go through m_port.
 */
#include "ScaleCheck.h"
#include "WindowFixture.h"

#include "base/WindowDefinition.h"
#include "detail/DefaultTeamLogo.h"
#include "detail/DetailPanel.h"
#include "detail/LogoFetcher.h"

#include <ole2.h>
#include <oleacc.h>
#include <richedit.h>

#include <map>
#include <vector>

namespace kv::win32::test {

namespace {

// Maps a control kind to the window class it must be created with; the caller compares
// case-insensitively, and a kind outside the switch yields an empty name that never matches.
const wchar_t* ClassFor(ControlKind kind)
{
    switch (kind) {
    case ControlKind::GroupBox:
    case ControlKind::PushButton:
        return L"Button";
    case ControlKind::Label:
    case ControlKind::PictureBox:
        return L"Static";
    case ControlKind::ReportList:
        return L"SysListView32";
    case ControlKind::RichEdit:
        // The rich edit class registered by Msftedit.dll.
        return L"RICHEDIT50W";
    }
    return L"";
}

LONG_PTR Style(HWND window)
{
    return GetWindowLongPtrW(window, GWL_STYLE);
}

// Asks the control for its font with WM_GETFONT and copies its LOGFONTW; with no font set the
// handle is null, GetObjectW fails and the zeroed structure comes back.
LOGFONTW FontOf(HWND control)
{
    LOGFONTW font{};
    const auto handle = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
    GetObjectW(handle, sizeof font, &font);
    return font;
}

// The text colour the window gives a label, read back through the message it answers.
COLORREF LabelColour(HWND window, HWND label)
{
    // A memory DC stands in for the label's paint DC so the window's WM_CTLCOLORSTATIC handler can
    // be run outside painting.
    HDC dc = CreateCompatibleDC(nullptr);
    // Sentinel colour: if the handler sets no text colour, this value is read back and the
    // comparison with the table's colour fails.
    SetTextColor(dc, RGB(1, 2, 3));
    // The brush the handler returns is ignored; only its effect on the DC's text colour is
    // measured.
    SendMessageW(window, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(label));
    const COLORREF colour = GetTextColor(dc);
    DeleteDC(dc);
    return colour;
}

// Turns a 0xRRGGBB value into a COLORREF, which keeps red in the low byte: 0x336699 becomes
// RGB(0x33, 0x66, 0x99), stored as 0x996633.
COLORREF ColourOf(std::uint32_t rgb)
{
    return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// Vertical pixels per inch of the screen DC, the resolution the stock GUI font is made for.
int SystemDpi()
{
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi;
}

// EnumChildWindows callback: LPARAM carries a pointer to the counter, and returning TRUE keeps the
// enumeration going.
BOOL CALLBACK CountChild(HWND, LPARAM count)
{
    ++*reinterpret_cast<int*>(count);
    return TRUE;
}

// Reads the MSAA name of the control's client object; a failure or a role other than graphic
// yields a string that cannot equal the expected name, so the failed EXPECT_EQ prints the reason.
std::wstring AccessibleName(HWND control)
{
    IAccessible* accessible = nullptr;
    // OBJID_CLIENT is a negative LONG, hence the cast to the DWORD the call takes.
    const HRESULT found = AccessibleObjectFromWindow(control, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                                     reinterpret_cast<void**>(&accessible));
    if (FAILED(found) || !accessible)
        return L"(none " + std::to_wstring(static_cast<unsigned long>(found)) + L")";
    VARIANT self;
    VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR name = nullptr;
    std::wstring result = L"(no name)";
    if (SUCCEEDED(accessible->get_accName(self, &name)) && name)
        result.assign(name, SysStringLen(name));
    // SysFreeString accepts null, so this runs whether or not a name came back.
    SysFreeString(name);
    VARIANT role;
    VariantInit(&role);
    // Only a VT_I4 role other than ROLE_SYSTEM_GRAPHIC marks the result; a role of any other
    // variant type adds nothing.
    if (SUCCEEDED(accessible->get_accRole(self, &role)) && role.vt == VT_I4 && role.lVal != ROLE_SYSTEM_GRAPHIC)
        result += L" (not a graphic)";
    accessible->Release();
    return result;
}

} // namespace

// For each table entry: class, parent, scaled position and size, visibility, caption text, font
// and style bits, then a count showing the window has no extra children.
TEST_F(WindowTest, EveryControlSitsWhereTheDefinitionPutsIt)
{
    const auto defs = MainWindowControls();
    for (const ControlDef& def : defs) {
        SCOPED_TRACE(def.name);
        HWND control = Control(def.name);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(lstrcmpiW(ClassOf(control).c_str(), ClassFor(def.kind)), 0) << Utf8(ClassOf(control));
        // A non-null container names the group box the control must sit in; otherwise its parent
        // is the main window.
        EXPECT_EQ(GetParent(control), def.container ? Control(def.container) : m_window->hwnd());
        const RECT place = PlaceOf(control);
        // The table holds unscaled coordinates; every one goes through m_window->scaled before
        // comparing.
        EXPECT_EQ(place.left, m_window->scaled(def.x));
        EXPECT_EQ(place.top, m_window->scaled(def.y));
        EXPECT_EQ(place.right - place.left, m_window->scaled(def.width));
        EXPECT_EQ(place.bottom - place.top, m_window->scaled(def.height));
        EXPECT_TRUE(IsWindowVisible(control));

        // Only these kinds take their text from the table; list, picture and rich edit contents
        // are not checked here.
        if (def.kind == ControlKind::GroupBox || def.kind == ControlKind::Label
            || def.kind == ControlKind::PushButton) {
            EXPECT_EQ(TextOf(control), Wide(def.text));
        }
        // A positive fontPixels is an explicit height, checked as a negative lfHeight, which asks
        // for character height rather than cell height; kGuiFont picks the stock font, and any
        // other value leaves the font unchecked.
        if (def.fontPixels > 0) {
            const LOGFONTW font = FontOf(control);
            EXPECT_EQ(font.lfHeight, -m_window->scaled(def.fontPixels)) << "character height";
            EXPECT_EQ(font.lfWeight, def.bold ? FW_BOLD : FW_NORMAL);
            EXPECT_FALSE(font.lfItalic);
        } else if (def.fontPixels == kGuiFont) {
            // The system's GUI font, made for its resolution, at the window's scale.
            const auto stock = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
            const auto font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
            // At the system resolution the stock handle itself is expected; otherwise a scaled
            // copy with the same face, e.g. a stock height of -12 at 96 becomes MulDiv(-12, 144,
            // 96) = -18 at a scale of 144.
            if (m_window->scale() == SystemDpi()) {
                EXPECT_EQ(font, stock);
            } else {
                LOGFONTW system{};
                GetObjectW(stock, sizeof system, &system);
                EXPECT_EQ(FontOf(control).lfHeight, MulDiv(system.lfHeight, m_window->scale(), SystemDpi()));
                EXPECT_EQ(std::wstring(FontOf(control).lfFaceName), std::wstring(system.lfFaceName));
            }
        }

        const LONG_PTR style = Style(control);
        switch (def.kind) {
        case ControlKind::GroupBox:
            EXPECT_EQ(style & BS_TYPEMASK, BS_GROUPBOX);
            // BS_CENTER is BS_LEFT | BS_RIGHT, so masking with it yields BS_CENTER for centred
            // captions and BS_LEFT for left ones.
            EXPECT_EQ(style & BS_CENTER, def.align == CaptionAlign::Centre ? BS_CENTER : BS_LEFT);
            break;
        case ControlKind::Label:
            // SS_TYPEMASK covers the alignment too: centred labels are SS_CENTER, all others
            // SS_LEFTNOWORDWRAP, which never wraps.
            EXPECT_EQ(style & SS_TYPEMASK, def.align == CaptionAlign::Centre ? SS_CENTER : SS_LEFTNOWORDWRAP);
            EXPECT_TRUE(style & SS_NOPREFIX) << "& is shown as it is";
            EXPECT_TRUE(style & SS_CENTERIMAGE) << "one line, vertically centred";
            EXPECT_EQ(LabelColour(m_window->hwnd(), control), ColourOf(def.rgb));
            break;
        case ControlKind::PushButton:
            EXPECT_EQ(style & BS_TYPEMASK, BS_PUSHBUTTON) << "not the default button";
            EXPECT_TRUE(style & BS_MULTILINE);
            EXPECT_TRUE(style & WS_TABSTOP);
            break;
        case ControlKind::PictureBox:
            EXPECT_EQ(style & SS_TYPEMASK, SS_BITMAP);
            EXPECT_TRUE(style & WS_BORDER) << "one-pixel border";
            break;
        case ControlKind::RichEdit:
            // Each of the four bits must be clear: single-line, editable, borderless, and the
            // selection hidden without focus.
            EXPECT_FALSE(style & (WS_BORDER | ES_MULTILINE | ES_READONLY | ES_NOHIDESEL));
            EXPECT_TRUE(style & WS_TABSTOP);
            EXPECT_FALSE(GetWindowLongPtrW(control, GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
            break;
        case ControlKind::ReportList:
            break;
        }
    }

    // Nothing beyond the definition (the list's header is the list's own).
    int children = 0;
    // EnumChildWindows visits every descendant, children of group boxes included, and also the
    // list's header, hence one more than the table's size.
    EnumChildWindows(m_window->hwnd(), &CountChild, reinterpret_cast<LPARAM>(&children));
    EXPECT_EQ(children, static_cast<int>(defs.size()) + 1);
}

TEST_F(WindowTest, WindowIsFixedCentredAndCaptioned)
{
    HWND window = m_window->hwnd();
    EXPECT_EQ(TextOf(window), L"Kickvane (v0.01)_Tolvaro 专版");
    const LONG_PTR style = Style(window);
    EXPECT_TRUE(style & WS_CAPTION);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_TRUE(style & WS_MINIMIZEBOX);
    EXPECT_FALSE(style & WS_MAXIMIZEBOX);
    EXPECT_FALSE(style & WS_THICKFRAME) << "not resizable";
    EXPECT_FALSE(GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_EQ(GetMenu(window), nullptr);

    RECT client{};
    GetClientRect(window, &client);
    // A client rectangle's left and top are zero, so right and bottom are its width and height.
    EXPECT_EQ(client.right, m_window->scaled(kClientWidth));
    EXPECT_EQ(client.bottom, m_window->scaled(kClientHeight));

    RECT area{};
    // The work area leaves out the taskbar; centring is measured against it, allowing one pixel
    // when the leftover space is odd, e.g. 919 pixels split 459 and 460.
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    RECT frame{};
    GetWindowRect(window, &frame);
    EXPECT_NEAR(frame.left - area.left, area.right - frame.right, 1) << "centred across";
    EXPECT_NEAR(frame.top - area.top, area.bottom - frame.bottom, 1) << "centred down";

    // Every top-level control lies inside the client area.
    for (const ControlDef& def : MainWindowControls()) {
        // Controls with a container sit inside that group box rather than the main window, so only
        // top-level ones are checked against the client area.
        if (def.container)
            continue;
        const RECT place = PlaceOf(Control(def.name));
        EXPECT_TRUE(place.left >= 0 && place.top >= 0 && place.right <= client.right && place.bottom <= client.bottom)
            << def.name;
    }
}

// As when the window moves to a monitor of another resolution, or the resolution changes: the system
// suggests the rectangle at the new resolution, and the window follows its table at the scale that fits
// there, its client size fixed by the table.
TEST_F(WindowTest, FollowsANewResolution)
{
    HWND window = m_window->hwnd();
    ExpectWindowAtItsScale(*m_window);
    // Each step scales the current window rectangle by the new DPI over the current one, e.g. 400
    // pixels wide at 96 becomes MulDiv(400, 144, 96) = 600 at 144; the last step returns to 96.
    for (const int dpi : {144, 120, 192, 96}) {
        SCOPED_TRACE(dpi);
        RECT now{};
        GetWindowRect(window, &now);
        RECT suggested{now.left, now.top, now.left + MulDiv(now.right - now.left, dpi, m_window->dpi()),
                       now.top + MulDiv(now.bottom - now.top, dpi, m_window->dpi())};
        // WM_DPICHANGED carries the new x and y DPI in wParam's two words and the suggested
        // rectangle in lParam; sending it runs the handler before the checks.
        SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
        EXPECT_EQ(m_window->dpi(), dpi);
        ExpectWindowAtItsScale(*m_window);
    }
}

TEST_F(WindowTest, InitialStateIsEmpty)
{
    EXPECT_EQ(ListCount(List()), 0);
    EXPECT_EQ(m_port->RowCount(), 0);
    EXPECT_EQ(m_port->CurrentRow(), -1);
    EXPECT_EQ(TextOf(Control("标签31")), L"0");
    for (const char* name : {"图片框1", "图片框2"})
        EXPECT_FALSE(m_window->hasPicture(name)) << name;
    for (const char* name : kRichEditNames)
        EXPECT_EQ(TextOf(Control(name)), L"") << name;
    EXPECT_TRUE(IsWindowEnabled(Control("按钮1")));
    // The saved caption is kept as GBK bytes, so it is compared with the GBK form of the window
    // caption.
    EXPECT_EQ(m_state.SavedCaption, Gbk("Kickvane (v0.01)_Tolvaro 专版"));
    EXPECT_EQ(m_window->skinScheme(), 3);
}

TEST_F(WindowTest, ListIsAVirtualReportWithTheThirtyFiveColumns)
{
    HWND list = List();
    const LONG_PTR style = Style(list);
    EXPECT_EQ(style & LVS_TYPEMASK, LVS_REPORT);
    // An owner-data list keeps only a row count and asks the window for each cell's text, so
    // ListCell reads through the window's callback.
    EXPECT_TRUE(style & LVS_OWNERDATA);
    EXPECT_TRUE(style & LVS_SINGLESEL);
    EXPECT_FALSE(style & LVS_SHOWSELALWAYS) << "selection shown only with the focus";
    EXPECT_FALSE(style & LVS_EDITLABELS);
    EXPECT_FALSE(style & (LVS_NOSORTHEADER | LVS_NOCOLUMNHEADER)) << "header items are buttons";
    EXPECT_FALSE(style & WS_BORDER);
    EXPECT_FALSE(GetWindowLongPtrW(list, GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
    const auto extended = static_cast<DWORD>(SendMessageW(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
    EXPECT_TRUE(extended & LVS_EX_FULLROWSELECT);
    EXPECT_TRUE(extended & LVS_EX_GRIDLINES);
    EXPECT_FALSE(extended & (LVS_EX_HEADERDRAGDROP | LVS_EX_CHECKBOXES | LVS_EX_TRACKSELECT | LVS_EX_ONECLICKACTIVATE));
    EXPECT_EQ(SendMessageW(list, LVM_GETBKCOLOR, 0, 0), RGB(255, 255, 255));
    EXPECT_EQ(SendMessageW(list, LVM_GETTEXTBKCOLOR, 0, 0), RGB(255, 255, 255));
    EXPECT_EQ(SendMessageW(list, LVM_GETTEXTCOLOR, 0, 0), RGB(0, 0, 0));
    const auto header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
    ASSERT_NE(header, nullptr);
    EXPECT_TRUE(IsWindowVisible(header));

    const auto columns = ReportColumns();
    // Stops the test before the column loop if the header does not report exactly 35 items.
    ASSERT_EQ(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0), 35);
    for (int c = 0; c < 35; ++c) {
        SCOPED_TRACE(c);
        wchar_t title[64] = {};
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
        column.pszText = title;
        // LVM_GETCOLUMNW copies at most 64 characters, terminator included, into title.
        column.cchTextMax = 64;
        ASSERT_TRUE(SendMessageW(list, LVM_GETCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&column)));
        EXPECT_EQ(std::wstring(title), Wide(columns[static_cast<std::size_t>(c)].title));
        EXPECT_EQ(column.cx, m_window->scaled(columns[static_cast<std::size_t>(c)].width));
        EXPECT_EQ(column.fmt & LVCFMT_JUSTIFYMASK, LVCFMT_LEFT);
    }
    EXPECT_EQ(ListCell(list, 0, 0), L"") << "no rows yet";

    // The unseen columns still carry their text.
    std::vector<std::string> cells(35);
    cells[0] = Gbk("周六 19:30");
    cells[33] = "home.gif";
    cells[34] = "away.gif";
    // The first appended row gets index 0.
    EXPECT_EQ(m_port->AppendRow(cells), 0);
    EXPECT_EQ(ListCount(list), 1) << "appended on the GUI thread: shown at once";
    EXPECT_EQ(ListCell(list, 0, 0), L"周六 19:30");
    EXPECT_EQ(ListCell(list, 0, 33), L"home.gif");
    EXPECT_EQ(ListCell(list, 0, 34), L"away.gif");
    EXPECT_EQ(m_port->CellText(0, 34), "away.gif");
}

TEST_F(WindowTest, HeaderClickNeitherSortsNorSelects)
{
    // Rows are appended in the order b, c, a, so any sort by the first column would reorder them.
    for (const char* name : {"b", "c", "a"})
        m_port->AppendRow({name});
    HWND list = List();
    LVITEMW select{};
    select.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    select.state = LVIS_SELECTED | LVIS_FOCUSED;
    // Selecting index 1, the row "c", makes it the port's current row.
    SendMessageW(list, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&select));
    ASSERT_EQ(m_port->CurrentRow(), 1);

    const auto header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
    // A point near the left of the header, inside the first column's item; the messages are posted
    // so the header handles them as mouse input.
    const LPARAM at = MAKELPARAM(20, 5);
    PostMessageW(header, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(header, WM_LBUTTONUP, 0, at);
    Pump();
    EXPECT_EQ(m_port->CurrentRow(), 1);
    EXPECT_EQ(ListCell(list, 0, 0), L"b");
    EXPECT_EQ(ListCell(list, 2, 0), L"a");
}

TEST_F(WindowTest, EnterAndDoubleClickOpenTheRowAndTheButtonUpdates)
{
    std::string updates; // 'p' for a press, 'c' for a click
    int details = 0;
    // The press handler runs before the click handler, so one BM_CLICK records "pc".
    m_window->setUpdatePressedHandler([&] { updates += 'p'; });
    m_window->setUpdateHandler([&] { updates += 'c'; });
    m_window->setDetailHandler([&] { ++details; });
    SendMessageW(Control("按钮1"), BM_CLICK, 0, 0);
    EXPECT_EQ(updates, "pc");

    for (const char* name : {"first", "second", "third"})
        m_port->AppendRow({name});
    HWND list = List();
    SetFocus(list);
    LVITEMW focus{};
    focus.stateMask = LVIS_FOCUSED;
    focus.state = LVIS_FOCUSED;
    // Only the focus moves to row 2, not the selection, so the current row stays -1 until Enter.
    SendMessageW(list, LVM_SETITEMSTATE, 2, reinterpret_cast<LPARAM>(&focus));
    ASSERT_EQ(m_port->CurrentRow(), -1);
    PostMessageW(list, WM_KEYDOWN, VK_RETURN, 0);
    Pump();
    EXPECT_EQ(details, 1);
    EXPECT_EQ(m_port->CurrentRow(), 2) << "Enter selects the focused row first";
    EXPECT_EQ(GetFocus(), list) << "Enter does not move the focus";

    RECT row{};
    // LVM_GETITEMRECT reads the rectangle part wanted from left on input.
    row.left = LVIR_BOUNDS;
    SendMessageW(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row));
    SendMessageW(list, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(row.left + 10, (row.top + row.bottom) / 2));
    SendMessageW(list, WM_LBUTTONUP, 0, MAKELPARAM(row.left + 10, (row.top + row.bottom) / 2));
    Pump();
    EXPECT_EQ(details, 2);
    // Opening a row leaves the update handlers untouched: the string is still the one from the
    // button click.
    EXPECT_EQ(updates, "pc");
}

// The program's own handling of Enter and of a double click (the detail panel, the coloured result
// strings, the default logos) leaves the focus where the key or the click put it: on the list.
TEST_F(WindowTest, OpeningARowInTheDetailPanelLeavesTheFocusOnTheList)
{
    // Port 1 on the loopback address; with no logo names in the rows the fetcher has nothing to
    // download.
    LogoFetcher logos(*m_port, "127.0.0.1:1"); // rows without logo names: nothing is downloaded
    m_window->setDetailHandler([&] { FillDetailPanel(*m_port, logos); });
    // The first row fills ten cells; the second only two, so the panel must cope with short rows.
    m_port->AppendRow({"19:30", "first", "home", "away", "7(6)", "", "", "", "", Gbk("胜平负(负平胜)")});
    m_port->AppendRow({"20:00", "second"});
    HWND list = List();
    SetFocus(list);
    LVITEMW focus{};
    focus.stateMask = LVIS_FOCUSED;
    focus.state = LVIS_FOCUSED;
    SendMessageW(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&focus));
    PostMessageW(list, WM_KEYDOWN, VK_RETURN, 0);
    Pump();
    EXPECT_EQ(TextOf(Control("分组框1")), L"first");
    EXPECT_EQ(GetFocus(), list) << "Enter moved the focus";
    PostMessageW(list, WM_KEYDOWN, VK_DOWN, 0);
    Pump();
    EXPECT_EQ(m_port->CurrentRow(), 1) << "the keys go on choosing rows";

    RECT row{};
    row.left = LVIR_BOUNDS;
    SendMessageW(list, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&row));
    const LPARAM at = MAKELPARAM(row.left + 10, (row.top + row.bottom) / 2);
    // The full sequence the system sends for a real double click: down, up, double click, up.
    SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(list, WM_LBUTTONUP, 0, at);
    SendMessageW(list, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
    SendMessageW(list, WM_LBUTTONUP, 0, at);
    Pump();
    EXPECT_EQ(TextOf(Control("分组框1")), L"second");
    EXPECT_EQ(GetFocus(), list) << "the double click moved the focus";

    // Waits for the fetcher to go idle before it is destroyed at the end of the scope, and clears
    // the handler so the window no longer calls a lambda holding it.
    ASSERT_TRUE(PumpUntil([&] { return logos.Idle(); }));
    m_window->setDetailHandler(nullptr);
}

TEST_F(WindowTest, TabCyclesTheTenTabStopsAndEnterStays)
{
    HWND button = Control("按钮1");
    SetFocus(button);
    ASSERT_EQ(GetFocus(), button);
    // The expected order from the button: the list, each rich edit in kRichEditNames order, then
    // back to the button.
    std::vector<HWND> expected = {List()};
    for (const char* name : kRichEditNames)
        expected.push_back(Control(name));
    expected.push_back(button);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        HWND next = expected[i];
        HWND before = GetFocus();
        // Enter is pressed first at each stop to show it leaves the focus in place; then Tab moves
        // it.
        PostMessageW(before, WM_KEYDOWN, VK_RETURN, 0);
        Pump();
        EXPECT_EQ(GetFocus(), before) << "Enter moved the focus";
        PostMessageW(before, WM_KEYDOWN, VK_TAB, 0);
        Pump();
        EXPECT_EQ(GetFocus(), next);
    }
    for (const char* name : kRichEditNames)
        EXPECT_EQ(TextOf(Control(name)), L"") << "Enter or Tab typed into " << name;

    // Backwards, and the disabled button is passed over.
    EnableWindow(button, FALSE);
    SetFocus(List());
    PostMessageW(List(), WM_KEYDOWN, VK_TAB, 0);
    Pump();
    EXPECT_EQ(GetFocus(), Control("超级编辑框1"));
    SetFocus(Control("超级编辑框8"));
    PostMessageW(GetFocus(), WM_KEYDOWN, VK_TAB, 0);
    Pump();
    EXPECT_EQ(GetFocus(), List());
}

TEST_F(WindowTest, EscapeClosesTheWindowFromAnyControl)
{
    for (const char* name : {"超级列表框1", "超级编辑框3", "按钮1", ""}) {
        SCOPED_TRACE(name);
        // Each pass closes the window, so every pass after the first builds a fresh window and
        // port and shows it centred.
        if (!m_window->hwnd()) {
            // The port is dropped before the window it was built on is replaced.
            m_port.reset();
            m_window = std::make_unique<MainWindow>();
            m_port = std::make_unique<MainWindowPort>(*m_window);
            m_window->showCentred();
            Pump();
        }
        bool destroyed = false;
        m_window->setDestroyedHandler([&] { destroyed = true; });
        // The empty name sends Esc to the main window itself.
        HWND target = *name ? Control(name) : m_window->hwnd();
        SetFocus(target);
        PostMessageW(target, WM_KEYDOWN, VK_ESCAPE, 0);
        Pump();
        EXPECT_TRUE(destroyed);
        EXPECT_EQ(m_window->hwnd(), nullptr);
    }
}

TEST_F(WindowTest, EscapeFromTheKeyboardClosesTheWindowWhileAnUpdateRuns)
{
    // The focused button is disabled by the update: the keys go on elsewhere, Esc included.
    bool destroyed = false;
    m_window->setDestroyedHandler([&] { destroyed = true; });
    SetFocus(Control("按钮1"));
    ASSERT_EQ(GetFocus(), Control("按钮1"));
    // RunOnWorker disables the button from another thread; the focus leaves the disabled button
    // and must land on the list.
    RunOnWorker([&] { m_port->SetUpdateButtonEnabled(false); });
    EXPECT_EQ(GetFocus(), List());
    // With no focused control the key goes to the active window; SendInput injects a real key down
    // and up through the system input queue rather than posted messages.
    SetFocus(nullptr);
    INPUT keys[2] = {};
    for (INPUT& key : keys) {
        key.type = INPUT_KEYBOARD;
        key.ki.wVk = VK_ESCAPE;
    }
    keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
    ASSERT_EQ(SendInput(2, keys, sizeof(INPUT)), 2u);
    // Waits for the destroyed handler, within the 5000 limit given to PumpUntil.
    EXPECT_TRUE(PumpUntil([&] { return destroyed; }, 5000));
}

TEST_F(WindowTest, SkinDrawsGroupFramesAndCaptionsInTheirColours)
{
    // Forces an immediate, full repaint of the window and all its children before pixels are read.
    RedrawWindow(m_window->hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Pump();
    {
        SCOPED_TRACE("frame of 分组框39");
        HWND box = Control("分组框39");
        RECT area{};
        GetClientRect(box, &area);
        HDC dc = GetDC(box);
        // Halfway down the left edge of the client area, where the frame line is drawn.
        EXPECT_EQ(GetPixel(dc, 0, area.bottom / 2), RGB(191, 185, 191));
        ReleaseDC(box, dc);
    }
    for (const auto& [name, colour] : {std::pair{"分组框5", RGB(96, 96, 96)}, std::pair{"分组框3", RGB(128, 128, 128)},
                                       std::pair{"分组框17", RGB(0, 0, 0)}}) {
        SCOPED_TRACE(name);
        // Glyph edges are antialiased: the darkest pixel of the caption strip is the caption's own colour.
        HWND box = Control(name);
        RECT area{};
        GetClientRect(box, &area);
        HDC dc = GetDC(box);
        // Starts above the largest possible sum, 765 for white, so the first pixel read always
        // replaces it.
        int darkest = 255 * 3;
        COLORREF found = RGB(255, 255, 255);
        // The top 12 rows of the box's client area form the caption strip that is scanned.
        for (int y = 0; y < 12; ++y) {
            for (int x = 0; x < area.right; x += 1) {
                const COLORREF pixel = GetPixel(dc, x, y);
                const int grey = GetRValue(pixel) + GetGValue(pixel) + GetBValue(pixel);
                if (grey < darkest) {
                    darkest = grey;
                    found = pixel;
                }
            }
        }
        ReleaseDC(box, dc);
        // Allows 24 per channel, since even the darkest antialiased pixel can stray from the
        // caption colour.
        EXPECT_NEAR(GetRValue(found), GetRValue(colour), 24) << "caption not drawn in the group box's colour";
        EXPECT_NEAR(GetGValue(found), GetGValue(colour), 24);
        EXPECT_NEAR(GetBValue(found), GetBValue(colour), 24);
    }
}

TEST_F(WindowTest, PictureBoxesTellWhatTheyShow)
{
    HWND home = Control("图片框1");
    HWND away = Control("图片框2");
    EXPECT_EQ(AccessibleName(home), L"无主队队徽");
    EXPECT_EQ(AccessibleName(away), L"无客队队徽");

    // The default logo bytes are copied into a std::string to serve as picture data.
    const std::string gif(reinterpret_cast<const char*>(DefaultTeamLogo().data()), DefaultTeamLogo().size());
    m_port->SetPicture("图片框1", gif);
    EXPECT_EQ(AccessibleName(home), L"主队队徽");
    m_port->SetControlText("标签_主队名", Gbk("川崎前锋"));
    m_port->SetControlText("标签_客队名", Gbk("广岛三箭"));
    m_port->SetPicture("图片框2", gif);
    // The home name now includes the team name set after its picture was loaded, so it follows the
    // current label text.
    EXPECT_EQ(AccessibleName(home), L"主队队徽：川崎前锋");
    EXPECT_EQ(AccessibleName(away), L"客队队徽：广岛三箭");
    // Empty data clears the home picture and brings back its no-logo name; the away box is
    // unaffected.
    m_port->SetPicture("图片框1", "");
    EXPECT_EQ(AccessibleName(home), L"无主队队徽");
    EXPECT_EQ(AccessibleName(away), L"客队队徽：广岛三箭");
}

} // namespace kv::win32::test
