/*
 * Builds the program's main window, sizes it to fit its monitor and creates its child controls
 * from the definition table, keeping each as a Control that pairs a definition with its handle.
 * WindowProc finds the MainWindow through the pointer it stored at WM_NCCREATE and passes messages
 * to handle and notify. Group boxes, tab stops and picture boxes are subclassed with the same
 * object as data, so their messages reach these methods as well. fitToMonitor sets the shared
 * m_scale from m_dpi and the work area, and placeControls applies it again to positions, fonts,
 * columns and rich-edit zoom whenever it changes. Each logo holds a decoded picture, animated by
 * its own timer, and a spoken description kept in step with the team label beside it. Callers
 * attach handlers that are called on a click, a first press, a detail request, closing and
 * destruction.
 */
#include "win32/MainWindow.h"

#include "base/ControlNames.h"
#include "base/WindowScale.h"
#include "win32/Accessibility.h"
#include "win32/Picture.h"
#include "win32/WinText.h"

#include <commctrl.h>
#include <richedit.h>

#include <algorithm>
#include <mutex>

namespace kv::win32 {

namespace {

constexpr wchar_t kWindowClass[] = L"KickvaneMainWindow";
// The same style is used to create the window and, in FrameAround, to measure its frame, so the
// predicted frame matches the real one. With no sizing border and no maximize box, only
// fitToMonitor sets the size.
constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
// A control's id is kFirstControlId plus the number of controls created before it, so the third
// control created gets 102. Definitions that are skipped use up no id.
constexpr int kFirstControlId = 100;
// Logo i uses timer kFirstFrameTimer + i, so the two logos use timers 1 and 2, and WM_TIMER maps a
// timer back to its logo by subtracting the first one.
constexpr UINT_PTR kFirstFrameTimer = 1; // one per logo box

// The colours of one skin: the top and bottom of the button's gradient, the button's border (also
// used for a disabled button's frame), and the group box frame.
struct SkinScheme
{
    COLORREF buttonTop;
    COLORREF buttonBottom;
    COLORREF buttonBorder;
    COLORREF groupFrame;
};

// 1 blue, 2 olive, 3 silver.
constexpr SkinScheme kSkinSchemes[] = {
    {RGB(0xf4, 0xf8, 0xfd), RGB(0xcf, 0xdc, 0xec), RGB(0x8e, 0xa6, 0xc4), RGB(0xa0, 0xb4, 0xcc)},
    {RGB(0xf7, 0xf9, 0xf1), RGB(0xd7, 0xdf, 0xc2), RGB(0x9a, 0xa6, 0x7e), RGB(0xae, 0xb8, 0x96)},
    {RGB(0xfb, 0xfb, 0xfc), RGB(0xd9, 0xd8, 0xe0), RGB(0xa0, 0x9f, 0xae), RGB(191, 185, 191)},
};

// Any number outside 1 to 3, for example 0 or 7, falls back to scheme 3, the last entry.
const SkinScheme& Scheme(int scheme)
{
    return kSkinSchemes[(scheme >= 1 && scheme <= 3 ? scheme : 3) - 1];
}

// Unpacks 0xRRGGBB into COLORREF's own byte order. For example, 0x123456 becomes red 0x12, green
// 0x34 and blue 0x56.
COLORREF ToColorRef(std::uint32_t rgb)
{
    return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

COLORREF TextColour(const ControlDef& def)
{
    // A definition marked kSystemColour follows the system's window-text colour, so it changes
    // along with the theme.
    return def.rgb == kSystemColour ? GetSysColor(COLOR_WINDOWTEXT) : ToColorRef(def.rgb);
}

HBRUSH FaceBrush()
{
    // This brush belongs to the system; it is handed out from paint and colour messages and is
    // never deleted.
    return GetSysColorBrush(COLOR_BTNFACE);
}

LPCWSTR ResourceId(WORD id)
{
    // Puts an integer resource id into the low word of a pointer, the form the Load* functions
    // accept in place of a name.
    return reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(id));
}

std::wstring WindowText(HWND window)
{
    // The length can be larger than the text actually copied, so the buffer gets one extra place
    // for the terminator and is then cut back to what was copied. A failed copy leaves an empty
    // string.
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int copied = GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(std::max(copied, 0)));
    return text;
}

std::wstring FirstLine(std::wstring text)
{
    // Cuts the text at the first CR, LF, line separator or paragraph separator. For example,
    // "ab\r\ncd" becomes "ab"; text with no break is returned whole.
    const std::size_t end = text.find_first_of(L"\r\n\u2028\u2029");
    if (end != std::wstring::npos)
        text.resize(end);
    return text;
}

// The face the system uses for its messages stands in where the definition names none.
const std::wstring& SystemFace()
{
    // Queried once, on first use; a function-local static is initialised only once, even across
    // threads.
    static const std::wstring face = [] {
        NONCLIENTMETRICSW metrics{};
        metrics.cbSize = sizeof metrics;
        if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
            return std::wstring(metrics.lfMessageFont.lfFaceName);
        return std::wstring(L"MS Shell Dlg 2");
    }();
    return face;
}

void RegisterWindowClass(WNDPROC proc)
{
    // Each MainWindow constructor calls this, but the class is registered only once per process,
    // with the procedure from the first call.
    static std::once_flag once;
    std::call_once(once, [proc] {
        const HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = proc;
        windowClass.hInstance = instance;
        // The program's icon when it has one (resource 1), the system's default otherwise.
        windowClass.hIcon = static_cast<HICON>(LoadImageW(instance, ResourceId(1), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
        if (!windowClass.hIcon)
            windowClass.hIcon = LoadIconW(nullptr, ResourceId(32512)); // IDI_APPLICATION
        // The small icon is loaded at the system's small-icon size. Unlike the large icon, it has
        // no fallback when resource 1 is missing.
        windowClass.hIconSm = static_cast<HICON>(LoadImageW(
            instance, ResourceId(1), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
        windowClass.hCursor = LoadCursorW(nullptr, ResourceId(32512)); // IDC_ARROW
        // COLOR_BTNFACE + 1 is the system-colour form a window class accepts as its background
        // brush.
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
        windowClass.lpszClassName = kWindowClass;
        RegisterClassExW(&windowClass);
    });
}

void LoadRichEditLibrary()
{
    static std::once_flag once;
    // Loading this library registers MSFTEDIT_CLASS. It has to happen before buildControls creates
    // the rich-edit boxes.
    std::call_once(once, [] { LoadLibraryW(L"Msftedit.dll"); }); // stays loaded: its class is in use
}

CHARFORMAT2W DefaultCharFormat()
{
    // The bold, italic, underline, strikeout and protected bits are in the mask but not in
    // dwEffects, so applying this format clears them. yHeight is in twips, so 10 points gives 200.
    CHARFORMAT2W format{};
    format.cbSize = sizeof format;
    format.dwMask = CFM_FACE | CFM_SIZE | CFM_COLOR | CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_STRIKEOUT
                    | CFM_PROTECTED | CFM_OFFSET;
    format.dwEffects = CFE_AUTOCOLOR;
    format.yHeight = kRichEditPoints * 20;
    format.yOffset = 0;
    lstrcpynW(format.szFaceName, kRichEditFace, LF_FACESIZE);
    return format;
}

DWORD LabelAlignment(CaptionAlign align)
{
    // Left, and any value not listed, maps to left alignment without word wrap.
    switch (align) {
    case CaptionAlign::Centre:
        return SS_CENTER;
    case CaptionAlign::Right:
        return SS_RIGHT;
    default:
        return SS_LEFTNOWORDWRAP;
    }
}

DWORD GroupAlignment(CaptionAlign align)
{
    switch (align) {
    case CaptionAlign::Centre:
        return BS_CENTER;
    case CaptionAlign::Right:
        return BS_RIGHT;
    default:
        return BS_LEFT;
    }
}

bool KeyDown(int key)
{
    // The high bit of GetKeyState is set while the key is down, as of the message now being
    // handled.
    return (GetKeyState(key) & 0x8000) != 0;
}

// Functions of Windows 10 for the resolution of each monitor, looked up at run time: the program also
// runs on Windows 7 and 8, where the system's one resolution holds for every monitor.
struct DpiFunctions
{
    // Each pointer stays null where user32 does not export the function. Callers test for null
    // before each call.
    BOOL(WINAPI* setProcessAwareness)(DPI_AWARENESS_CONTEXT) = nullptr;
    UINT(WINAPI* dpiForWindow)(HWND) = nullptr;
    BOOL(WINAPI* adjustForDpi)(RECT*, DWORD, BOOL, DWORD, UINT) = nullptr;
};

// GetProcAddress returns null for a missing export, so LookUp leaves the pointer null in that
// case.
template <typename Function>
void LookUp(HMODULE module, const char* name, Function& function)
{
    // Through a generic function pointer, the usual way from GetProcAddress to a typed one.
    function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
const auto kPerMonitorAwareV2 = reinterpret_cast<DPI_AWARENESS_CONTEXT>(static_cast<INT_PTR>(-4));

const DpiFunctions& Dpi()
{
    // The three exports are looked up once, on the first call, and shared by every caller after
    // that.
    static const DpiFunctions functions = [] {
        DpiFunctions found;
        if (HMODULE user32 = GetModuleHandleW(L"user32.dll")) {
            LookUp(user32, "SetProcessDpiAwarenessContext", found.setProcessAwareness);
            LookUp(user32, "GetDpiForWindow", found.dpiForWindow);
            LookUp(user32, "AdjustWindowRectExForDpi", found.adjustForDpi);
        }
        return found;
    }();
    return functions;
}

// Aware of each monitor's resolution where the system knows it (Windows 10 1703 and later), of the
// system's before, as the manifest asks; also for a program whose manifest the system did not read.
// Where the manifest was read this changes nothing: a process's awareness is set once.
void BecomeDpiAware()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (Dpi().setProcessAwareness)
            Dpi().setProcessAwareness(kPerMonitorAwareV2);
        else
            SetProcessDPIAware();
    });
}

int SystemDpi()
{
    // Falls back to kDefinitionScale when the screen DC cannot be had or reports no resolution.
    int dpi = kDefinitionScale;
    if (HDC screen = GetDC(nullptr)) {
        dpi = GetDeviceCaps(screen, LOGPIXELSY);
        ReleaseDC(nullptr, screen);
    }
    return dpi > 0 ? dpi : kDefinitionScale;
}

int WindowDpi(HWND window)
{
    // Uses GetDpiForWindow where it exists. A result of 0, or no such function, falls back to the
    // system-wide resolution.
    const UINT dpi = Dpi().dpiForWindow ? Dpi().dpiForWindow(window) : 0;
    return dpi > 0 ? static_cast<int>(dpi) : SystemDpi();
}

// The outer rectangle of a window with that client rectangle: the system's frame at that resolution.
RECT FrameAround(RECT client, int dpi)
{
    // Falls back to AdjustWindowRectEx, which measures at the system's resolution, when the
    // per-resolution function is missing or fails. Given an empty client rectangle at 0,0, the
    // result extends into negative left and top, so right minus left is the full frame width.
    if (!Dpi().adjustForDpi || !Dpi().adjustForDpi(&client, kWindowStyle, FALSE, 0, static_cast<UINT>(dpi)))
        AdjustWindowRectEx(&client, kWindowStyle, FALSE, 0);
    return client;
}

RECT WorkArea(HMONITOR monitor)
{
    MONITORINFO info{};
    info.cbSize = sizeof info;
    // rcWork leaves out the taskbar. With no monitor, or a failed query, the primary monitor's
    // work area is used instead.
    if (monitor && GetMonitorInfoW(monitor, &info))
        return info.rcWork;
    RECT area{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    return area;
}

WindowRoom RoomOn(HMONITOR monitor, int dpi)
{
    const RECT area = WorkArea(monitor);
    const RECT frame = FrameAround(RECT{0, 0, 0, 0}, dpi);
    // Passes FittingScale the work area's width and height, then the frame's width and height,
    // measured around an empty client area at this resolution.
    return {area.right - area.left, area.bottom - area.top, frame.right - frame.left, frame.bottom - frame.top};
}

// Where a window of that size starts so that it lies inside the area, its top left corner first.
LONG KeptInside(LONG start, LONG size, LONG areaStart, LONG areaEnd)
{
    // Clamps the start so the far edge stays inside. For example, start 1800, size 400 and area 0
    // to 1920 give min(1800, 1520) = 1520. When the window is larger than the area, areaEnd − size
    // falls below areaStart and max picks areaStart, so the top-left corner stays on screen.
    return std::max(areaStart, std::min(start, areaEnd - size));
}

} // namespace

void SetDefaultCharFormat(HWND edit, WPARAM scope)
{
    // The scope is an EM_SETCHARFORMAT selector such as SCF_DEFAULT or SCF_ALL.
    CHARFORMAT2W format = DefaultCharFormat();
    SendMessageW(edit, EM_SETCHARFORMAT, scope, reinterpret_cast<LPARAM>(&format));
}

MainWindow::MainWindow(const std::function<void(MainWindow&)>& onCreated)
{
    // Resolution awareness has to be set before the first window exists. The class and the
    // rich-edit library have to be ready before CreateWindowExW and buildControls use them.
    BecomeDpiAware();
    RegisterWindowClass(&WindowProc);
    LoadRichEditLibrary();
    const std::wstring caption = Wide(kMainWindowCaption);
    // Sized once the monitor it is on, and so the scale, is known.
    CreateWindowExW(0, kWindowClass, caption.c_str(), kWindowStyle, CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, nullptr,
                    nullptr, GetModuleHandleW(nullptr), this);
    // m_hwnd is set inside CreateWindowExW, at WM_NCCREATE. If creation failed it is still null:
    // no controls are built and onCreated is not called.
    if (!m_hwnd)
        return;
    // Read after creation, because a window's own resolution is known only once the window is on a
    // monitor.
    m_dpi = WindowDpi(m_hwnd);
    RECT start{};
    GetWindowRect(m_hwnd, &start);
    // The window starts at size 0 where CW_USEDEFAULT placed it. fitToMonitor gives it its size
    // and keeps that corner inside the work area.
    fitToMonitor(MonitorFromWindow(m_hwnd, MONITOR_DEFAULTTOPRIMARY), POINT{start.left, start.top});
    buildControls();
    if (onCreated)
        onCreated(*this);
}

MainWindow::~MainWindow()
{
    // Cleared first so that DestroyWindow's WM_NCDESTROY and any WM_CLOSE do not call back into an
    // object that is being destroyed.
    m_closingHandler = nullptr;
    m_destroyedHandler = nullptr;
    if (m_hwnd)
        DestroyWindow(m_hwnd);
    // Pictures and fonts are freed only after the window, and with it every control that shows
    // them, has been destroyed.
    for (Logo& logo : m_logos)
        logo.picture.Release();
    for (HFONT font : m_fonts)
        DeleteObject(font);
}

int MainWindow::scaled(int pixels) const
{
    return ScalePixels(pixels, m_scale);
}

void MainWindow::fitToMonitor(HMONITOR monitor, POINT topLeft)
{
    const RECT area = WorkArea(monitor);
    WindowRoom room = RoomOn(monitor, m_dpi);
    // The client area is the table's; the frame is whatever the system draws around it, which is
    // measured once the window has its size, and the size is set again where it was not as expected.
    for (int attempt = 0; attempt < 2; ++attempt) {
        m_scale = FittingScale(m_dpi, room);
        const LONG width = scaled(kClientWidth) + room.frameWidth;
        const LONG height = scaled(kClientHeight) + room.frameHeight;
        SetWindowPos(m_hwnd, nullptr, KeptInside(topLeft.x, width, area.left, area.right),
                     KeptInside(topLeft.y, height, area.top, area.bottom), width, height,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        RECT outer{};
        RECT client{};
        GetWindowRect(m_hwnd, &outer);
        GetClientRect(m_hwnd, &client);
        // The client rectangle always starts at 0,0, so its right and bottom are its width and
        // height.
        const int frameWidth = (outer.right - outer.left) - client.right;
        const int frameHeight = (outer.bottom - outer.top) - client.bottom;
        if (frameWidth == room.frameWidth && frameHeight == room.frameHeight)
            return;
        room.frameWidth = frameWidth;
        room.frameHeight = frameHeight;
    }
}

// Every control, font, list column and rich-edit box at the window's scale, after a change of scale.
void MainWindow::placeControls()
{
    // The old fonts stay alive until every control has been given its new one, because a control
    // may still be drawing with an old font. They are deleted at the end.
    std::vector<HFONT> oldFonts = std::move(m_fonts);
    // A moved-from vector is only guaranteed to be valid, not empty; clear makes it empty before
    // the new fonts are added.
    m_fonts.clear();
    for (const Control& c : m_controls) {
        const ControlDef& def = *c.def;
        SetWindowPos(c.hwnd, nullptr, scaled(def.x), scaled(def.y), scaled(def.width), scaled(def.height),
                     SWP_NOZORDER | SWP_NOACTIVATE);
        if (HFONT font = fontFor(def))
            SendMessageW(c.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
        if (def.kind == ControlKind::RichEdit)
            zoomRichEdit(c.hwnd);
    }
    if (m_list) {
        const auto columns = ReportColumns();
        for (std::size_t i = 0; i < columns.size(); ++i)
            SendMessageW(m_list, LVM_SETCOLUMNWIDTH, i, MAKELPARAM(scaled(columns[i].width), 0));
    }
    for (HFONT font : oldFonts)
        DeleteObject(font);
    RedrawWindow(m_hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

// The rich-edit boxes size their text in points at the monitor's resolution; where the window is
// smaller than that, so is their text.
void MainWindow::zoomRichEdit(HWND edit) const
{
    // The zoom is the ratio m_scale to m_dpi, and 0,0 turns zoom off. For example, scale 96 on a
    // 144-dpi monitor shows the text at two-thirds size.
    if (m_scale == m_dpi)
        SendMessageW(edit, EM_SETZOOM, 0, 0);
    else
        SendMessageW(edit, EM_SETZOOM, static_cast<WPARAM>(m_scale), static_cast<LPARAM>(m_dpi));
}

HFONT MainWindow::fontFor(const ControlDef& def)
{
    // kNoFont leaves the control with whatever font it already has. Fonts created here go into
    // m_fonts, which placeControls and the destructor delete; the stock font is never added.
    if (def.fontPixels == kNoFont)
        return nullptr;
    LOGFONTW font{};
    if (def.fontPixels == kGuiFont) {
        // The system's font is made for its resolution.
        const auto stock = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
        const int systemDpi = SystemDpi();
        if (m_scale == systemDpi || !GetObjectW(stock, sizeof font, &font))
            return stock;
        // MulDiv rounds to the nearest value. For example, a height of −11 at 96 dpi becomes
        // −11·120/96 = −13.75, rounded to −14, at scale 120.
        font.lfHeight = MulDiv(font.lfHeight, m_scale, systemDpi);
        HFONT handle = CreateFontIndirectW(&font);
        if (handle)
            m_fonts.push_back(handle);
        // If creation fails, the unscaled stock font is used so the control still gets a font.
        return handle ? handle : stock;
    }
    font.lfHeight = -scaled(def.fontPixels); // character height, not cell height
    font.lfWeight = def.bold ? FW_BOLD : FW_NORMAL;
    font.lfCharSet = DEFAULT_CHARSET;
    font.lfQuality = DEFAULT_QUALITY;
    lstrcpynW(font.lfFaceName, SystemFace().c_str(), LF_FACESIZE);
    HFONT handle = CreateFontIndirectW(&font);
    if (handle)
        m_fonts.push_back(handle);
    return handle;
}

HWND MainWindow::createControl(const ControlDef& def, HWND container)
{
    const std::wstring text = Wide(def.text);
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    // Counted before this control is added, so the id matches the index it will have in
    // m_controls.
    const auto id = reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstControlId + m_controls.size()));
    const int x = scaled(def.x);
    const int y = scaled(def.y);
    const int w = scaled(def.width);
    const int h = scaled(def.height);
    auto create = [&](const wchar_t* windowClass, DWORD style, DWORD exStyle = 0) {
        return CreateWindowExW(exStyle, windowClass, text.c_str(), WS_CHILD | WS_VISIBLE | style, x, y, w, h, container,
                               id, instance, nullptr);
    };
    switch (def.kind) {
    case ControlKind::GroupBox: {
        // A container: Tab is handled by the window itself, and what the children send goes on to it.
        HWND box = create(WC_BUTTONW, BS_GROUPBOX | GroupAlignment(def.align) | WS_CLIPCHILDREN, WS_EX_CONTROLPARENT);
        // The subclass data is this object; ContainerProc casts it back to reach the window and
        // the skin.
        SetWindowSubclass(box, &ContainerProc, 0, reinterpret_cast<DWORD_PTR>(this));
        return box;
    }
    case ControlKind::Label:
        return create(WC_STATICW, LabelAlignment(def.align) | SS_CENTERIMAGE | SS_NOPREFIX);
    case ControlKind::PushButton:
        return create(WC_BUTTONW, BS_PUSHBUTTON | BS_MULTILINE | BS_CENTER | BS_VCENTER | WS_TABSTOP);
    case ControlKind::ReportList: {
        // Without LVS_SHOWSELALWAYS the selection shows only while the list has the focus; without
        // LVS_NOSORTHEADER the header items are buttons, and nothing answers their clicks.
        HWND list = create(WC_LISTVIEWW, LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL | WS_TABSTOP);
        const DWORD extended = LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES | LVS_EX_DOUBLEBUFFER;
        SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, extended, extended);
        SendMessageW(list, LVM_SETBKCOLOR, 0, RGB(255, 255, 255));
        SendMessageW(list, LVM_SETTEXTBKCOLOR, 0, RGB(255, 255, 255));
        SendMessageW(list, LVM_SETTEXTCOLOR, 0, TextColour(def));
        const auto columns = ReportColumns();
        for (std::size_t i = 0; i < columns.size(); ++i) {
            std::wstring title = Wide(columns[i].title);
            LVCOLUMNW column{};
            column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
            // The unseen columns cannot be dragged open.
            column.fmt = LVCFMT_LEFT | (columns[i].width == 0 ? LVCFMT_FIXED_WIDTH : 0);
            column.cx = scaled(columns[i].width);
            column.pszText = title.data();
            column.iSubItem = static_cast<int>(i);
            SendMessageW(list, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
        }
        return list;
    }
    case ControlKind::RichEdit: {
        HWND edit = create(MSFTEDIT_CLASS, ES_AUTOHSCROLL | WS_TABSTOP);
        SendMessageW(edit, EM_EXLIMITTEXT, 0, 0x7FFFFFFE);
        // An event mask of 0 means the box sends none of its optional notifications to its parent.
        SendMessageW(edit, EM_SETEVENTMASK, 0, 0);
        // SCF_DEFAULT sets the format for text typed later, and SCF_ALL sets it for any text
        // already in the box.
        SetDefaultCharFormat(edit, SCF_DEFAULT);
        SetDefaultCharFormat(edit, SCF_ALL);
        zoomRichEdit(edit);
        return edit;
    }
    case ControlKind::PictureBox: {
        // SS_REALSIZECONTROL: the box keeps its size whatever the picture's.
        HWND box = create(WC_STATICW, SS_BITMAP | SS_REALSIZECONTROL | WS_BORDER);
        // PictureProc answers accessibility queries for the box with its logo's description.
        SetWindowSubclass(box, &PictureProc, 0, reinterpret_cast<DWORD_PTR>(this));
        return box;
    }
    }
    return nullptr;
}

void MainWindow::buildControls()
{
    const auto defs = MainWindowControls();
    m_controls.reserve(defs.size());
    for (const ControlDef& def : defs) {
        HWND container = m_hwnd;
        // A control whose named container is not found is skipped, so every container must come
        // before its children in the table. Controls that fail to create are skipped too.
        if (def.container) {
            const Control* parent = find(def.container);
            container = parent ? parent->hwnd : nullptr;
        }
        if (!container)
            continue;
        HWND hwnd = createControl(def, container);
        if (!hwnd)
            continue;
        if (HFONT font = fontFor(def))
            SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        m_controls.push_back({&def, hwnd});
    }
    // Each is null if the table has no such control. Messages and methods compare against these
    // handles before treating a window as the list or the button.
    m_list = control(control::kMatchList);
    m_button = control(control::kUpdateButton);

    // Tab order: the button, the list, then the recent-results boxes home and away.
    m_tabStops = {m_button, m_list};
    for (const char* name : kRichEditNames)
        m_tabStops.push_back(control(name));
    for (HWND stop : m_tabStops)
        SetWindowSubclass(stop, &TabStopProc, 0, reinterpret_cast<DWORD_PTR>(this));
    // The control that WM_ACTIVATE gives the focus back to when the window is first activated.
    m_lastFocus = m_button;

    // The third field is the word for the side that describeLogo puts into the description. The
    // description starts empty, so the first describeLogo always stores a new one.
    m_logos = {Logo{control::kHomeLogo, control::kHomeTeam, L"主队", {}, 0, {}},
               Logo{control::kAwayLogo, control::kAwayTeam, L"客队", {}, 0, {}}};
    for (Logo& logo : m_logos)
        describeLogo(logo);
}

const MainWindow::Control* MainWindow::find(HWND hwnd) const
{
    // A linear search that returns the first control with that handle, or null.
    for (const Control& c : m_controls) {
        if (c.hwnd == hwnd)
            return &c;
    }
    return nullptr;
}

const MainWindow::Control* MainWindow::find(std::string_view name) const
{
    for (const Control& c : m_controls) {
        if (name == c.def->name)
            return &c;
    }
    return nullptr;
}

HWND MainWindow::control(std::string_view name) const
{
    // Null before the window exists and after WM_NCDESTROY, even though m_controls still holds the
    // old handles.
    if (!m_hwnd)
        return nullptr;
    const Control* c = find(name);
    return c ? c->hwnd : nullptr;
}

std::wstring MainWindow::caption() const
{
    return m_hwnd ? WindowText(m_hwnd) : std::wstring();
}

void MainWindow::setCaption(const std::wstring& caption)
{
    if (m_hwnd)
        SetWindowTextW(m_hwnd, caption.c_str());
}

bool MainWindow::setControlCaption(std::string_view name, const std::wstring& text)
{
    const Control* c = m_hwnd ? find(name) : nullptr;
    // Only labels and group boxes accept a caption here; any other kind, or an unknown name,
    // returns false.
    if (!c || (c->def->kind != ControlKind::Label && c->def->kind != ControlKind::GroupBox))
        return false;
    SetWindowTextW(c->hwnd, text.c_str());
    // Renaming a team label changes the description of the logo that names it.
    for (Logo& logo : m_logos) {
        if (name == logo.teamLabel)
            describeLogo(logo);
    }
    return true;
}

int MainWindow::currentRow() const
{
    if (!m_list)
        return -1;
    // Searching from −1 returns the first selected row. With single selection that is the only
    // one, and −1 means none is selected.
    return static_cast<int>(SendMessageW(m_list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

void MainWindow::announceRows()
{
    m_rows.ReleaseAnnouncement();
    if (m_hwnd && m_list)
        SendMessageW(m_list, LVM_SETITEMCOUNT, static_cast<WPARAM>(m_rows.Count()),
                     LVSICF_NOINVALIDATEALL | LVSICF_NOSCROLL);
}

void MainWindow::clearRows()
{
    m_rows.Clear();
    if (m_hwnd && m_list)
        SendMessageW(m_list, LVM_SETITEMCOUNT, 0, 0);
}

void MainWindow::setUpdateButtonEnabled(bool enabled)
{
    if (!m_hwnd || !m_button)
        return;
    // A disabled control takes no keys: the focus moves on to the next tab stop, as a click would.
    if (!enabled && GetFocus() == m_button)
        moveFocus(m_button, false);
    EnableWindow(m_button, enabled ? TRUE : FALSE);
}

MainWindow::Logo* MainWindow::logoOf(HWND box)
{
    for (Logo& logo : m_logos) {
        // A logo is matched by its box's current handle, so once the window is gone nothing
        // matches.
        if (control(logo.box) == box)
            return &logo;
    }
    return nullptr;
}

SIZE MainWindow::pictureSize(std::string_view name) const
{
    HWND box = control(name);
    RECT inside{};
    // The client size of the box, which the picture is decoded to fit. A missing box gives a size
    // of 0 by 0.
    if (!box || !GetClientRect(box, &inside))
        return {};
    return {inside.right, inside.bottom};
}

bool MainWindow::setPicture(std::string_view name, std::string_view imageBytes)
{
    const SIZE size = pictureSize(name);
    // The button-face colour is passed to the decoder along with the box's size.
    return showPicture(name, DecodePicture(imageBytes, size.cx, size.cy, GetSysColor(COLOR_BTNFACE)));
}

bool MainWindow::showPicture(std::string_view name, Picture picture)
{
    // showPicture takes the picture: if there is no logo box to show it in, it is released here
    // and false is returned.
    HWND box = control(name);
    Logo* logo = box ? logoOf(box) : nullptr;
    if (!logo) {
        picture.Release();
        return false;
    }
    const auto index = static_cast<std::size_t>(logo - m_logos.data());
    // The timer is stopped first so no tick can advance a frame of the picture being replaced.
    KillTimer(m_hwnd, kFirstFrameTimer + index);
    // The box is given the new bitmap before the old picture is released, because until then the
    // box may still be drawing the old one.
    SendMessageW(box, STM_SETIMAGE, IMAGE_BITMAP,
                 reinterpret_cast<LPARAM>(picture.Empty() ? nullptr : picture.frames[0]));
    logo->picture.Release();
    logo->picture = std::move(picture);
    logo->shownFrame = 0;
    if (logo->picture.frames.size() > 1)
        SetTimer(m_hwnd, kFirstFrameTimer + index, logo->picture.delaysMs[0], nullptr);
    InvalidateRect(box, nullptr, TRUE);
    describeLogo(*logo);
    return true;
}

void MainWindow::showNextFrame(std::size_t index)
{
    Logo& logo = m_logos[index];
    HWND box = control(logo.box);
    // Stops the animation when the box is gone or the picture no longer has several frames.
    if (!box || logo.picture.frames.size() < 2) {
        KillTimer(m_hwnd, kFirstFrameTimer + index);
        return;
    }
    // Wraps around: with three frames, 0, 1, 2, 0 and so on. The timer is reset each time with the
    // delay of the frame now shown.
    logo.shownFrame = (logo.shownFrame + 1) % logo.picture.frames.size();
    SendMessageW(box, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(logo.picture.frames[logo.shownFrame]));
    SetTimer(m_hwnd, kFirstFrameTimer + index, logo.picture.delaysMs[logo.shownFrame], nullptr);
}

bool MainWindow::hasPicture(std::string_view name) const
{
    HWND box = control(name);
    // True when the box currently holds a bitmap, whichever picture it came from.
    return box && SendMessageW(box, STM_GETIMAGE, IMAGE_BITMAP, 0) != 0;
}

std::wstring MainWindow::pictureDescription(std::string_view name) const
{
    for (const Logo& logo : m_logos) {
        if (name == logo.box)
            return logo.description;
    }
    return {};
}

// Whose logo it is after the team name beside it, or that there is none.
void MainWindow::describeLogo(Logo& logo)
{
    // Picks one of three forms: no picture, a picture with no team name, or a picture with the
    // name. Only a changed description is stored and announced.
    HWND team = control(logo.teamLabel);
    const std::wstring name = team ? WindowText(team) : std::wstring();
    std::wstring description;
    if (logo.picture.Empty())
        description = std::wstring(L"无") + logo.side + L"队徽";
    else if (name.empty())
        description = std::wstring(logo.side) + L"队徽";
    else
        description = std::wstring(logo.side) + L"队徽：" + name;
    if (description == logo.description)
        return;
    logo.description = std::move(description);
    if (HWND box = control(logo.box))
        AnnounceNameChange(box);
}

void MainWindow::focusMainWindow()
{
    if (!m_hwnd)
        return;
    SetForegroundWindow(m_hwnd);
    // The list keeps the focus Enter or a double click left there, so the keys go on choosing rows.
    if (GetFocus() != m_list)
        SetFocus(m_hwnd);
}

void MainWindow::switchSkinOn(int scheme)
{
    // Clamped in the same way as Scheme, so any value outside 1 to 3 becomes 3.
    m_skinScheme = scheme >= 1 && scheme <= 3 ? scheme : 3;
    if (m_hwnd)
        RedrawWindow(m_hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void MainWindow::setUpdateHandler(std::function<void()> handler)
{
    m_updateHandler = std::move(handler);
}

void MainWindow::setUpdatePressedHandler(std::function<void()> handler)
{
    m_updatePressedHandler = std::move(handler);
}

void MainWindow::setDetailHandler(std::function<void()> handler)
{
    m_detailHandler = std::move(handler);
}

void MainWindow::setClosingHandler(std::function<void()> handler)
{
    m_closingHandler = std::move(handler);
}

void MainWindow::setDestroyedHandler(std::function<void()> handler)
{
    m_destroyedHandler = std::move(handler);
}

void MainWindow::showCentred()
{
    if (!m_hwnd)
        return;
    // Centres the window in the nearest monitor's work area and keeps it inside. For example, an
    // area of 0 to 1920 and a width of 600 give left = (1920 − 600) / 2 = 660.
    const RECT area = WorkArea(MonitorFromWindow(m_hwnd, MONITOR_DEFAULTTONEAREST));
    RECT frame{};
    GetWindowRect(m_hwnd, &frame);
    const LONG width = frame.right - frame.left;
    const LONG height = frame.bottom - frame.top;
    SetWindowPos(m_hwnd, nullptr,
                 KeptInside(area.left + (area.right - area.left - width) / 2, width, area.left, area.right),
                 KeptInside(area.top + (area.bottom - area.top - height) / 2, height, area.top, area.bottom), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER);
    ShowWindow(m_hwnd, SW_SHOW);
    UpdateWindow(m_hwnd);
}

void MainWindow::close()
{
    // Posted rather than sent, so the window closes after the current message returns, and through
    // WM_CLOSE in handle so the closing handler runs.
    if (m_hwnd)
        PostMessageW(m_hwnd, WM_CLOSE, 0, 0);
}

void MainWindow::moveFocus(HWND from, bool backwards)
{
    const auto count = static_cast<int>(m_tabStops.size());
    const auto at = std::find(m_tabStops.begin(), m_tabStops.end(), from);
    // A window that is not a tab stop, such as null, starts just outside the order: forward lands
    // first on index 0 and backward on the last stop.
    int index = at == m_tabStops.end() ? (backwards ? 0 : count - 1) : static_cast<int>(at - m_tabStops.begin());
    for (int step = 0; step < count; ++step) {
        // Going back adds count − 1 so the index never goes negative. For example, with 4 stops,
        // backward from 1 gives (1 + 3) % 4 = 0.
        index = (index + (backwards ? count - 1 : 1)) % count;
        HWND next = m_tabStops[static_cast<std::size_t>(index)];
        // Hidden or disabled stops are passed over. If none is usable after count steps, the focus
        // stays where it is.
        if (IsWindowVisible(next) && IsWindowEnabled(next)) {
            SetFocus(next);
            return;
        }
    }
}

// Enter on the list opens the row with the keyboard focus, selecting it first as a click would.
void MainWindow::openFocusedRow()
{
    // The row with the keyboard focus can differ from the selected one, for example after moving
    // with Ctrl and the arrow keys.
    const auto focused = static_cast<int>(SendMessageW(m_list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
    if (focused < 0)
        return;
    if (!(SendMessageW(m_list, LVM_GETITEMSTATE, static_cast<WPARAM>(focused), LVIS_SELECTED) & LVIS_SELECTED)) {
        LVITEMW item{};
        item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        item.state = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageW(m_list, LVM_SETITEMSTATE, static_cast<WPARAM>(focused), reinterpret_cast<LPARAM>(&item));
    }
    if (m_detailHandler)
        m_detailHandler();
}

// The boxes hold plain text: what is pasted keeps no format and no line after its first.
void MainWindow::pastePlainText(HWND edit)
{
    // When another window holds the clipboard, nothing is pasted.
    if (!OpenClipboard(edit))
        return;
    std::wstring text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
            text = chars;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    // With no text on the clipboard the selection is replaced by nothing, which deletes it. TRUE
    // makes the replacement undoable.
    text = FirstLine(std::move(text));
    SendMessageW(edit, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(text.c_str()));
}

void MainWindow::paintGroupBox(HWND box)
{
    const Control* c = find(box);
    PAINTSTRUCT paint;
    // The whole client area is filled first, so nothing of the stock group box shows through.
    HDC dc = BeginPaint(box, &paint);
    RECT area{};
    GetClientRect(box, &area);
    FillRect(dc, &area, FaceBrush());

    const auto font = reinterpret_cast<HFONT>(SendMessageW(box, WM_GETFONT, 0, 0));
    // Draws with the font given by WM_SETFONT, or the stock font if the box has none.
    const HGDIOBJ oldFont = SelectObject(dc, font ? font : GetStockObject(DEFAULT_GUI_FONT));
    const std::wstring text = WindowText(box);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SIZE extent{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);

    // A one-pixel rounded frame from the middle of the caption line down.
    HPEN pen = CreatePen(PS_SOLID, 1, Scheme(m_skinScheme).groupFrame);
    const HGDIOBJ oldPen = SelectObject(dc, pen);
    const HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    // The frame's top edge lies at half the caption's height, so the caption sits across it.
    RoundRect(dc, 0, metrics.tmHeight / 2, area.right, area.bottom, 8, 8);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(pen);

    if (!text.empty()) {
        const int padded = extent.cx + 4;
        const CaptionAlign align = c ? c->def->align : CaptionAlign::Left;
        // For example, with right alignment, a width of 200 and a caption 50 pixels wide, the
        // padded width is 54 and left = 200 − 8 − 54 = 138.
        const int left = align == CaptionAlign::Centre  ? (area.right - padded) / 2
                         : align == CaptionAlign::Right ? area.right - 8 - padded
                                                        : 8;
        RECT strip{left, 0, left + padded, metrics.tmHeight};
        // Clears the frame line behind the caption before the text is drawn.
        FillRect(dc, &strip, FaceBrush());
        RECT caption{left + 2, 0, left + 2 + extent.cx, metrics.tmHeight};
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, c ? TextColour(*c->def) : GetSysColor(COLOR_WINDOWTEXT));
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &caption, DT_SINGLELINE | DT_NOPREFIX | DT_LEFT);
    }
    SelectObject(dc, oldFont);
    EndPaint(box, &paint);
}

// The skinned push button: a rounded frame over a vertical gradient, the caption centred and wrapped.
LRESULT MainWindow::paintButton(const NMCUSTOMDRAW& draw)
{
    // Everything is drawn at the pre-paint stage, and CDRF_SKIPDEFAULT keeps the button from
    // drawing itself over it.
    if (draw.dwDrawStage != CDDS_PREPAINT)
        return CDRF_DODEFAULT;
    const SkinScheme& scheme = Scheme(m_skinScheme);
    HDC dc = draw.hdc;
    const RECT area = draw.rc;
    FillRect(dc, &area, FaceBrush());
    const bool pressed = (draw.uItemState & CDIS_SELECTED) != 0;
    const bool hot = (draw.uItemState & CDIS_HOT) != 0;
    const bool disabled = (draw.uItemState & CDIS_DISABLED) != 0;
    // Pressed reverses the gradient, and hot lightens its top to white.
    const COLORREF top = pressed ? scheme.buttonBottom : hot ? RGB(255, 255, 255) : scheme.buttonTop;
    const COLORREF bottom = pressed ? scheme.buttonTop : hot ? scheme.buttonTop : scheme.buttonBottom;
    const int height = std::max<int>(area.bottom - area.top, 1);
    for (int y = area.top; y < area.bottom; ++y) {
        const int t = y - area.top;
        // Each row blends top into bottom by t/height, truncating. For example, 0xF4 to 0xCF over
        // 20 rows gives 244 − 18 = 226 at row 10.
        auto mix = [&](BYTE a, BYTE b) { return static_cast<BYTE>(a + (b - a) * t / height); };
        RECT line{area.left, y, area.right, y + 1};
        HBRUSH brush =
            CreateSolidBrush(RGB(mix(GetRValue(top), GetRValue(bottom)), mix(GetGValue(top), GetGValue(bottom)),
                                 mix(GetBValue(top), GetBValue(bottom))));
        FillRect(dc, &line, brush);
        DeleteObject(brush);
    }
    HPEN pen = CreatePen(PS_SOLID, 1, disabled ? scheme.groupFrame : scheme.buttonBorder);
    const HGDIOBJ oldPen = SelectObject(dc, pen);
    const HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    RoundRect(dc, area.left, area.top, area.right, area.bottom, 6, 6);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(pen);

    const std::wstring text = WindowText(draw.hdr.hwndFrom);
    RECT box{area.left + 3, area.top + 3, area.right - 3, area.bottom - 3};
    RECT measured = box;
    // DT_CALCRECT only measures the wrapped text; its height is then used to centre the text
    // vertically. For example, a 30-pixel box with 16 pixels of text moves down by 7.
    DrawTextW(dc, text.c_str(), -1, &measured, DT_CENTER | DT_WORDBREAK | DT_NOPREFIX | DT_CALCRECT);
    const int textHeight = measured.bottom - measured.top;
    box.top += std::max<int>(0, (box.bottom - box.top - textHeight) / 2);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(disabled ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
    DrawTextW(dc, text.c_str(), -1, &box, DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
    // The focus rectangle is drawn only when the button has the focus and keyboard cues are not
    // hidden.
    if ((draw.uItemState & CDIS_FOCUS) && !(SendMessageW(draw.hdr.hwndFrom, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS)) {
        RECT focus{area.left + 3, area.top + 3, area.right - 3, area.bottom - 3};
        DrawFocusRect(dc, &focus);
    }
    return CDRF_SKIPDEFAULT;
}

LRESULT MainWindow::notify(const NMHDR& header, LPARAM lParam)
{
    if (header.hwndFrom == m_list) {
        switch (header.code) {
        case LVN_GETDISPINFOW: {
            auto& info = *reinterpret_cast<NMLVDISPINFOW*>(lParam);
            if ((info.item.mask & LVIF_TEXT) && info.item.pszText && info.item.cchTextMax > 0) {
                // The cell's text passes through FromGbk, and lstrcpynW cuts it to the list's
                // buffer, terminator included.
                const std::wstring text = FromGbk(m_rows.Cell(info.item.iItem, info.item.iSubItem));
                lstrcpynW(info.item.pszText, text.c_str(), info.item.cchTextMax);
            }
            return 0;
        }
        case NM_DBLCLK:
            // Anywhere in the list, on a row or not.
            if (m_detailHandler)
                m_detailHandler();
            return 0;
        default:
            return 0;
        }
    }
    // Header notifications come from the list's header, not from m_list, so they arrive here.
    // Returning TRUE for a hidden column refuses both the drag and the double-click resize.
    switch (header.code) {
    case HDN_BEGINTRACKW:
    case HDN_BEGINTRACKA:
    case HDN_DIVIDERDBLCLICKW:
    case HDN_DIVIDERDBLCLICKA: {
        // The unseen columns keep their width of 0.
        const auto& item = *reinterpret_cast<const NMHEADERW*>(lParam);
        const auto columns = ReportColumns();
        const bool hidden = item.iItem >= 0 && static_cast<std::size_t>(item.iItem) < columns.size()
                            && columns[static_cast<std::size_t>(item.iItem)].width == 0;
        return hidden ? TRUE : FALSE;
    }
    case NM_CUSTOMDRAW:
        // With scheme 0 the button draws itself in the stock way.
        if (header.hwndFrom == m_button && m_skinScheme != 0)
            return paintButton(*reinterpret_cast<const NMCUSTOMDRAW*>(lParam));
        return CDRF_DODEFAULT;
    default:
        return 0;
    }
}

LRESULT CALLBACK MainWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // WM_NCCREATE is the first message that carries the create parameter. Anything that arrives
    // before it finds no object and goes to DefWindowProcW.
    if (message == WM_NCCREATE) {
        auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        self->m_hwnd = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self)
        return DefWindowProcW(window, message, wParam, lParam);
    // WM_NCDESTROY is the window's last message. The handles are cleared so later calls on the
    // object see no window.
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        self->m_hwnd = nullptr;
        self->m_list = nullptr;
        self->m_button = nullptr;
        if (self->m_destroyedHandler)
            self->m_destroyedHandler();
        return DefWindowProcW(window, message, wParam, lParam);
    }
    return self->handle(message, wParam, lParam);
}

LRESULT MainWindow::handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
        // Only the button's click is handled; any other command goes to DefWindowProcW.
        if (reinterpret_cast<HWND>(lParam) == m_button && HIWORD(wParam) == BN_CLICKED) {
            if (m_updateHandler)
                m_updateHandler();
            return 0;
        }
        break;
    case WM_NOTIFY:
        return notify(*reinterpret_cast<const NMHDR*>(lParam), lParam);
    case WM_CTLCOLORSTATIC: {
        auto dc = reinterpret_cast<HDC>(wParam);
        const Control* c = find(reinterpret_cast<HWND>(lParam));
        // Static controls, group boxes forwarded by ContainerProc among them, get the button-face
        // background. Only labels take their definition's text colour.
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
        if (c && c->def->kind == ControlKind::Label)
            SetTextColor(dc, TextColour(*c->def));
        return reinterpret_cast<LRESULT>(FaceBrush());
    }
    case WM_SYSKEYDOWN: // keys of an active window without a focused control
    case WM_KEYDOWN:
        if (wParam == VK_ESCAPE) {
            close();
            return 0;
        }
        // Tab counts only as WM_KEYDOWN, so Alt+Tab, which arrives as WM_SYSKEYDOWN, is left to
        // the system.
        if (wParam == VK_TAB && message == WM_KEYDOWN) {
            moveFocus(nullptr, KeyDown(VK_SHIFT));
            return 0;
        }
        break;
    case WM_ACTIVATE:
        // The focus is remembered when the window is deactivated and given back when it is
        // activated. Returning 0 keeps DefWindowProcW from moving the focus to the window itself.
        if (LOWORD(wParam) == WA_INACTIVE) {
            HWND focus = GetFocus();
            if (focus && IsChild(m_hwnd, focus))
                m_lastFocus = focus;
        } else if (m_lastFocus && IsWindow(m_lastFocus) && IsWindowEnabled(m_lastFocus)) {
            SetFocus(m_lastFocus);
            return 0;
        }
        break;
    case WM_TIMER:
        if (wParam >= kFirstFrameTimer && wParam < kFirstFrameTimer + m_logos.size()) {
            showNextFrame(wParam - kFirstFrameTimer);
            return 0;
        }
        break;
    case WM_DPICHANGED: {
        // Moved to a monitor of another resolution, or the resolution changed: the system's rectangle
        // for the window there gives the monitor and the place; the size follows the table.
        const RECT& suggested = *reinterpret_cast<const RECT*>(lParam);
        // The high word is the new vertical resolution. 0 keeps the old value.
        m_dpi = HIWORD(wParam) > 0 ? HIWORD(wParam) : m_dpi;
        fitToMonitor(MonitorFromRect(&suggested, MONITOR_DEFAULTTONEAREST), POINT{suggested.left, suggested.top});
        placeControls();
        return 0;
    }
    case WM_DISPLAYCHANGE:
    case WM_SETTINGCHANGE: {
        // Another screen size or work area (a taskbar moved or grown): the window fits it again.
        if (message == WM_SETTINGCHANGE && wParam != SPI_SETWORKAREA)
            break;
        // The controls are placed again only when the refit changed the scale.
        const int scale = m_scale;
        RECT frame{};
        GetWindowRect(m_hwnd, &frame);
        fitToMonitor(MonitorFromWindow(m_hwnd, MONITOR_DEFAULTTONEAREST), POINT{frame.left, frame.top});
        if (scale != m_scale)
            placeControls();
        break;
    }
    case WM_CLOSE:
        // m_closing makes the closing handler run only once, even if WM_CLOSE arrives again. The
        // window is destroyed either way.
        if (!m_closing) {
            m_closing = true;
            if (m_closingHandler)
                m_closingHandler();
        }
        DestroyWindow(m_hwnd);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(m_hwnd, message, wParam, lParam);
}

LRESULT CALLBACK MainWindow::ContainerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                           DWORD_PTR selfPointer)
{
    auto* self = reinterpret_cast<MainWindow*>(selfPointer);
    // Controls inside a group box report to the box as their parent, so these messages go on to
    // the main window, where handle and notify expect them.
    switch (message) {
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLOREDIT:
    case WM_DRAWITEM:
        if (self->m_hwnd)
            return SendMessageW(self->m_hwnd, message, wParam, lParam);
        break;
    case WM_ERASEBKGND:
        if (self->m_skinScheme != 0)
            return 1; // WM_PAINT fills it all
        break;
    case WM_PAINT:
        if (self->m_skinScheme != 0) {
            self->paintGroupBox(window);
            return 0;
        }
        break;
    case WM_SETTEXT:
    case WM_UPDATEUISTATE:
    case WM_ENABLE: {
        // The stock group box may draw itself right away; the skinned one draws over it again.
        const LRESULT result = DefSubclassProc(window, message, wParam, lParam);
        if (self->m_skinScheme != 0)
            InvalidateRect(window, nullptr, TRUE);
        return result;
    }
    case WM_NCDESTROY:
        RemoveWindowSubclass(window, &ContainerProc, 0);
        break;
    default:
        break;
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

// pastePlainText, openFocusedRow and moveFocus are reached through this procedure for each tab
// stop.
LRESULT CALLBACK MainWindow::TabStopProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                         DWORD_PTR selfPointer)
{
    auto* self = reinterpret_cast<MainWindow*>(selfPointer);
    // Every tab stop other than the list and the button is one of the rich-edit boxes.
    const bool richEdit = window != self->m_list && window != self->m_button;
    const bool firstPress = message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK
                            || (message == WM_KEYDOWN && wParam == VK_SPACE && (lParam & (1 << 30)) == 0);
    if (window == self->m_button && firstPress && IsWindowEnabled(window) && self->m_updatePressedHandler)
        self->m_updatePressedHandler();
    switch (message) {
    case WM_KEYDOWN:
        switch (wParam) {
        case VK_TAB:
            self->moveFocus(window, KeyDown(VK_SHIFT));
            return 0;
        case VK_ESCAPE:
            self->close();
            return 0;
        case VK_RETURN:
            if (window == self->m_list)
                self->openFocusedRow();
            // Returning 0 for every tab stop keeps Enter from adding a line to a rich edit or
            // pressing the button.
            return 0; // one line only, and the focus stays
        case 'V':
            if (richEdit && KeyDown(VK_CONTROL)) {
                self->pastePlainText(window);
                return 0;
            }
            break;
        case VK_INSERT:
            if (richEdit && KeyDown(VK_SHIFT)) {
                self->pastePlainText(window);
                return 0;
            }
            break;
        default:
            break;
        }
        break;
    case WM_CHAR:
        if (wParam == L'\t' || wParam == L'\r' || wParam == L'\n' || wParam == 0x1B || wParam == 0x16)
            return 0; // handled as keys above
        break;
    case WM_PASTE:
        if (richEdit) {
            self->pastePlainText(window);
            return 0;
        }
        break;
    case WM_SETFOCUS:
        // Recorded on every focus change, so WM_ACTIVATE can give the focus back to this control.
        self->m_lastFocus = window;
        break;
    case WM_NCDESTROY:
        // The subclass has to be removed before the window is gone; comctl32 requires this at
        // WM_NCDESTROY.
        RemoveWindowSubclass(window, &TabStopProc, 0);
        break;
    default:
        break;
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

LRESULT CALLBACK MainWindow::PictureProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                         DWORD_PTR selfPointer)
{
    auto* self = reinterpret_cast<MainWindow*>(selfPointer);
    if (message == WM_GETOBJECT) {
        if (const Logo* logo = self->logoOf(window)) {
            // If DescribedGraphicObject returns 0, the query falls through to the default
            // handling.
            if (const LRESULT object = DescribedGraphicObject(window, wParam, lParam, logo->description))
                return object;
        }
    } else if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(window, &PictureProc, 0);
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

} // namespace kv::win32
