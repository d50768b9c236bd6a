/*
 * Drives the main window's port from worker threads and checks what the native controls then show
 * by reading them back through Win32 messages on the test thread. It covers list rows, caption and
 * control text, per-character rich-edit colours and fonts, decoded and stretched pictures,
 * animated GIF frames, and message boxes owned by a worker. Local helpers do the reading: one
 * selects a single character to read its format, one encodes solid test images through WIC, one
 * samples the bitmap a static shows, and one finds a thread's visible dialog and tallies its
 * children. Each test relies on the fixture pumping messages so that calls a worker queues for the
 * GUI thread actually run.
 */
#include "WindowFixture.h"

#include "detail/DefaultTeamLogo.h"
#include "detail/ResultString.h"

#include <ole2.h>
#include <richedit.h>
#include <wincodec.h>

#include <vector>

namespace kv::win32::test {

namespace {

// One character's format in a rich-edit box.
CHARFORMAT2W FormatAt(HWND edit, int position)
{
    // Selecting exactly one character makes EM_GETCHARFORMAT with SCF_SELECTION describe that
    // character alone. This moves the control's selection, so a test that checks the user's
    // selection reads it before calling here.
    CHARRANGE range{position, position + 1};
    SendMessageW(edit, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
    CHARFORMAT2W format{};
    // EM_GETCHARFORMAT reads cbSize to learn which structure layout it was given, so it must be
    // set before the call.
    format.cbSize = sizeof format;
    SendMessageW(edit, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
    return format;
}

// Sentinel returned by ColourAt for characters left at the control's automatic colour, so tests
// can tell "no colour applied" apart from any real colour such as black.
constexpr COLORREF kAuto = 0xFFFFFFFF;

COLORREF ColourAt(HWND edit, int position)
{
    const CHARFORMAT2W format = FormatAt(edit, position);
    // When CFE_AUTOCOLOR is set, crTextColor is not the colour the character shows, so the
    // sentinel is returned instead.
    return (format.dwEffects & CFE_AUTOCOLOR) ? kAuto : format.crTextColor;
}

// A solid picture of `width` x `height` in the given container format, encoded through WIC.
std::string EncodeSolid(const GUID& container, COLORREF colour, UINT width, UINT height)
{
    std::string bytes;
    IWICImagingFactory* factory = nullptr;
    // Without a factory nothing can be encoded, and the empty string comes back; the picture test
    // asserts its encodings are not empty.
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(&factory))))
        return bytes;
    IStream* stream = nullptr;
    IWICBitmapEncoder* encoder = nullptr;
    IWICBitmapFrameEncode* frame = nullptr;
    // A null HGLOBAL lets the stream allocate its own growable memory, and TRUE frees it when the
    // stream is released, so the bytes are copied out before the release below.
    CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    // The chain stops at the first failing step. Whatever was already created is still released at
    // the end, and bytes stays empty.
    if (stream && SUCCEEDED(factory->CreateEncoder(container, nullptr, &encoder))
        && SUCCEEDED(encoder->Initialize(stream, WICBitmapEncoderNoCache))
        && SUCCEEDED(encoder->CreateNewFrame(&frame, nullptr)) && SUCCEEDED(frame->Initialize(nullptr))
        && SUCCEEDED(frame->SetSize(width, height))) {
        // Pixels are written as 24-bit BGR, three bytes each, which is why the buffer below holds
        // width * height * 3 bytes filled in B, G, R order.
        WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
        frame->SetPixelFormat(&format);
        // For example, 20 x 10 pixels take 600 bytes, and the stride passed to WritePixels is 20 *
        // 3 = 60 with no row padding.
        std::vector<BYTE> pixels(static_cast<std::size_t>(width) * height * 3);
        for (std::size_t i = 0; i < pixels.size(); i += 3) {
            pixels[i] = GetBValue(colour);
            pixels[i + 1] = GetGValue(colour);
            pixels[i + 2] = GetRValue(colour);
        }
        // All rows are written in one call. The frame and then the encoder must be committed, in
        // that order, before the stream holds a complete file.
        if (SUCCEEDED(frame->WritePixels(height, width * 3, static_cast<UINT>(pixels.size()), pixels.data()))
            && SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit())) {
            HGLOBAL memory = nullptr;
            GetHGlobalFromStream(stream, &memory);
            STATSTG stat{};
            // The copy length comes from the stream's size rather than the global block, which may
            // be larger than what the encoder wrote.
            stream->Stat(&stat, STATFLAG_NONAME);
            if (const auto* data = static_cast<const char*>(GlobalLock(memory))) {
                bytes.assign(data, static_cast<std::size_t>(stat.cbSize.QuadPart));
                GlobalUnlock(memory);
            }
        }
    }
    // Released whether or not encoding succeeded; only the factory is known to be non-null here.
    if (frame)
        frame->Release();
    if (encoder)
        encoder->Release();
    if (stream)
        stream->Release();
    factory->Release();
    return bytes;
}

// The colour of the shown picture's middle pixel, and its size.
struct Shown
{
    // Stays false, with the other fields zero, when the static holds no bitmap.
    bool present = false;
    int width = 0;
    int height = 0;
    COLORREF middle = 0;
};

Shown ShownPicture(HWND box)
{
    Shown shown;
    // STM_GETIMAGE returns the bitmap currently set on the static, or null when it shows none.
    const auto bitmap = reinterpret_cast<HBITMAP>(SendMessageW(box, STM_GETIMAGE, IMAGE_BITMAP, 0));
    if (!bitmap)
        return shown;
    BITMAP info{};
    GetObjectW(bitmap, sizeof info, &info);
    shown.present = true;
    shown.width = info.bmWidth;
    shown.height = info.bmHeight;
    HDC dc = CreateCompatibleDC(nullptr);
    // GetPixel reads through a DC, so the bitmap is selected into a memory DC and the old object
    // is restored before the DC is deleted. For a 20 x 10 bitmap the sampled pixel is (10, 5).
    const HGDIOBJ old = SelectObject(dc, bitmap);
    shown.middle = GetPixel(dc, info.bmWidth / 2, info.bmHeight / 2);
    SelectObject(dc, old);
    DeleteDC(dc);
    return shown;
}

// What ReadMessageBox found: the thread's first visible dialog, its title, its non-empty static
// texts, its number of visible buttons, and whether an icon static actually holds an icon.
struct MessageBoxSeen
{
    HWND box = nullptr;
    std::wstring title;
    std::vector<std::wstring> texts;
    int buttons = 0;
    bool icon = false;
};

BOOL CALLBACK FindDialog(HWND window, LPARAM found)
{
    // #32770 is the system dialog class that message boxes use. Returning FALSE stops the
    // enumeration at the first visible one.
    wchar_t name[16] = {};
    GetClassNameW(window, name, 16);
    if (lstrcmpW(name, L"#32770") == 0 && IsWindowVisible(window)) {
        *reinterpret_cast<HWND*>(found) = window;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK ReadDialogChild(HWND child, LPARAM seenPointer)
{
    auto& seen = *reinterpret_cast<MessageBoxSeen*>(seenPointer);
    // Hidden children are skipped, so only what the user can see is counted.
    if (!IsWindowVisible(child))
        return TRUE;
    const std::wstring kind = ClassOf(child);
    const LONG_PTR style = GetWindowLongPtrW(child, GWL_STYLE);
    // Buttons are counted by class. A static whose SS_TYPEMASK bits equal SS_ICON counts only if
    // STM_GETICON returns an icon. Any other static adds its text when that text is non-empty, so
    // a box with one message yields one entry.
    if (kind == L"Button")
        ++seen.buttons;
    else if (kind == L"Static" && (style & SS_TYPEMASK) == SS_ICON)
        seen.icon = seen.icon || SendMessageW(child, STM_GETICON, 0, 0) != 0;
    else if (kind == L"Static" && !TextOf(child).empty())
        seen.texts.push_back(TextOf(child));
    return TRUE;
}

MessageBoxSeen ReadMessageBox(DWORD thread)
{
    MessageBoxSeen seen;
    // FindDialog writes into seen.box. It stays null while the thread has no visible dialog yet,
    // which is the case callers poll until it changes.
    EnumThreadWindows(thread, &FindDialog, reinterpret_cast<LPARAM>(&seen.box));
    if (!seen.box)
        return seen;
    seen.title = TextOf(seen.box);
    EnumChildWindows(seen.box, &ReadDialogChild, reinterpret_cast<LPARAM>(&seen));
    return seen;
}

} // namespace

TEST_F(WindowTest, TenThousandRowsFromAWorkerAppearInTheList)
{
    constexpr int kRows = 10000;
    auto cell = [](int row, int column) {
        // Cells are GBK text. For example, row 4321, column 2 is 第4321场2 in GBK, and the list view
        // shows it converted to UTF-16.
        return Gbk("第") + std::to_string(row) + Gbk("场") + std::to_string(column);
    };
    // The port's row count and cell text are checked right after each AppendRow on the worker,
    // while the list view itself is only expected to reach kRows after pumping.
    RunOnWorker([&] {
        for (int i = 0; i < kRows; ++i) {
            std::vector<std::string> cells;
            for (int c = 0; c < 35; ++c)
                cells.push_back(cell(i, c));
            const int row = m_port->AppendRow(cells);
            ASSERT_EQ(row, i);
            ASSERT_EQ(m_port->RowCount(), i + 1) << "counted when AppendRow returns";
            ASSERT_EQ(m_port->CellText(row, 34), cell(i, 34));
        }
        // A row of kRows and a column of 35, each one past the last, read as empty text.
        EXPECT_EQ(m_port->CellText(kRows, 0), "");
        EXPECT_EQ(m_port->CellText(0, 35), "");
        m_port->SetControlText("标签31", std::to_string(kRows));
        m_port->SetCaption(Gbk("Kickvane (v0.01)_Tolvaro 专版→→→今日有雨"));
        EXPECT_EQ(m_port->Caption(), Gbk("Kickvane (v0.01)_Tolvaro 专版→→→今日有雨"));
        m_port->SetUpdateButtonEnabled(false);
    });
    // RunOnWorker pumped until the worker finished, so the label, caption and button state are
    // expected without any further wait, unlike the list count below.
    EXPECT_EQ(TextOf(Control("标签31")), L"10000");
    EXPECT_EQ(TextOf(m_window->hwnd()), L"Kickvane (v0.01)_Tolvaro 专版→→→今日有雨");
    EXPECT_FALSE(IsWindowEnabled(Control("按钮1")));
    ASSERT_TRUE(PumpUntil([&] { return ListCount(List()) == kRows; }));
    // Samples the first row, a middle row and two columns of the last row.
    for (const auto& [row, column] : {std::pair{0, 0}, std::pair{4321, 2}, std::pair{9999, 34}, std::pair{9999, 12}}) {
        SCOPED_TRACE(row);
        EXPECT_EQ(ListCell(List(), row, column), FromGbk(cell(row, column)));
    }

    // The clear waits for the window's thread, which is busy: the row appended next still comes after it.
    RunOnWorker(
        [&] {
            // Issued while the GUI thread sleeps for 50 ms. The port still reports the cleared
            // state at once, with the next row at index 0 and a count of 1, and after pumping the
            // list holds only that row.
            m_port->ClearRows();
            EXPECT_EQ(m_port->AppendRow({"after"}), 0);
            EXPECT_EQ(m_port->RowCount(), 1);
            m_port->SetUpdateButtonEnabled(true);
        },
        std::chrono::milliseconds(50));
    ASSERT_TRUE(PumpUntil([&] { return ListCount(List()) == 1; }));
    EXPECT_EQ(ListCell(List(), 0, 0), L"after");
    EXPECT_TRUE(IsWindowEnabled(Control("按钮1")));
}

TEST_F(WindowTest, ResultStringsAreColouredCharacterByCharacter)
{
    // Each case gives the box name, the UTF-8 text, the kind of result, the expected colour per
    // character (kAuto where none is applied), and the height in twips of the coloured characters.
    struct Case
    {
        const char* box;
        const char* text;
        ResultKind kind;
        std::vector<COLORREF> colours;
        LONG twips;
    };
    const COLORREF red = RGB(255, 0, 0);
    const COLORREF blue = RGB(0, 0, 255);
    const COLORREF green = RGB(0, 128, 0);
    // In 胜平负-胜, the dash is the one character left at the automatic colour and 180 twips. The
    // other characters take the case's twips, for example 220 for Handicap.
    const std::vector<Case> cases = {
        {"超级编辑框1", "胜平负-胜", ResultKind::WinDrawLoss, {red, blue, green, kAuto, red}, 180},
        {"超级编辑框6", "单双x双", ResultKind::EvenOdd, {blue, red, kAuto, red}, 180},
        {"超级编辑框4", "WDLw", ResultKind::Handicap, {red, blue, green, kAuto}, 220},
    };
    // All three strings are written from a worker through the port; the checks below read the
    // controls on the GUI thread.
    RunOnWorker([&] {
        for (const Case& c : cases)
            ShowResultString(Gbk(c.text), *m_port->RichEdit(c.box), c.kind, *m_port);
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        HWND edit = Control(c.box);
        EXPECT_EQ(TextOf(edit), Wide(c.text));
        for (std::size_t i = 0; i < c.colours.size(); ++i) {
            SCOPED_TRACE(i);
            const CHARFORMAT2W format = FormatAt(edit, static_cast<int>(i));
            EXPECT_EQ(ColourAt(edit, static_cast<int>(i)), c.colours[i]);
            EXPECT_EQ(std::wstring(format.szFaceName), L"宋体");
            // Uncoloured characters stay at 180 twips, 9 points, whatever the case's size.
            EXPECT_EQ(format.yHeight, c.colours[i] == kAuto ? 180 : c.twips);
            EXPECT_FALSE(format.dwEffects & (CFE_BOLD | CFE_ITALIC | CFE_UNDERLINE | CFE_STRIKEOUT));
        }
    }
    // A name with no rich-edit box behind it, including a label's name, yields null.
    EXPECT_EQ(m_port->RichEdit("超级编辑框9"), nullptr);
    EXPECT_EQ(m_port->RichEdit("标签1"), nullptr);
}

TEST_F(WindowTest, RichEditTakesPlainTextKeepsTypingAndTheUsersSelection)
{
    RichEditPort& box = *m_port->RichEdit("超级编辑框2");
    HWND edit = Control("超级编辑框2");
    // The box must not be read-only, or the typed character below would not appear.
    EXPECT_FALSE(SendMessageW(edit, EM_GETOPTIONS, 0, 0) & ECO_READONLY) << "the user may type";

    // Text that looks like RTF is shown literally, and only the part before the line break is
    // kept.
    box.SetPlainText(Gbk("{\\rtf1 大}\r\nsecond line"));
    EXPECT_EQ(TextOf(edit), L"{\\rtf1 大}") << "plain text, first line only";

    // Typed text stays until the next SetPlainText; formatting leaves the user's selection alone.
    SetFocus(edit);
    // With the caret at 0, the posted x is typed in front of the set text once pumped.
    SendMessageW(edit, EM_SETSEL, 0, 0);
    PostMessageW(edit, WM_CHAR, L'x', 0);
    Pump();
    EXPECT_EQ(TextOf(edit), L"x{\\rtf1 大}");
    // The user's selection of 2 to 4 is set before Select and ApplyFormat and is read back before
    // any FormatAt call, since FormatAt itself moves the selection.
    CHARRANGE user{2, 4};
    SendMessageW(edit, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&user));
    box.Select(8, 1);
    // Only the character selected by Select(8, 1) changes, while its neighbour at 7 stays
    // automatic.
    box.ApplyFormat({"宋体", 9, 0x0000FF});
    CHARRANGE after{};
    SendMessageW(edit, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&after));
    EXPECT_EQ(after.cpMin, 2);
    EXPECT_EQ(after.cpMax, 4);
    EXPECT_EQ(ColourAt(edit, 8), RGB(0, 0, 255));
    EXPECT_EQ(ColourAt(edit, 7), kAuto);

    // A new text starts from the default format again.
    box.SetPlainText(Gbk("大小"));
    EXPECT_EQ(TextOf(edit), L"大小");
    // The earlier colour does not carry over to the new text.
    EXPECT_EQ(ColourAt(edit, 0), kAuto);
    EXPECT_EQ(ColourAt(edit, 1), kAuto);
}

TEST_F(WindowTest, PicturesAreDecodedAndStretchedToTheBox)
{
    // The default team logo, taken as raw GIF bytes.
    const std::string gif(reinterpret_cast<const char*>(DefaultTeamLogo().data()), DefaultTeamLogo().size());
    // The sizes differ from the box, 20 x 10 and 300 x 160, so a shown bitmap the size of the
    // client area shows the picture was stretched.
    const std::string png = EncodeSolid(GUID_ContainerFormatPng, RGB(200, 30, 40), 20, 10);
    const std::string jpeg = EncodeSolid(GUID_ContainerFormatJpeg, RGB(20, 40, 220), 300, 160);
    // Encodes correctly but is expected to be refused.
    const std::string bmp = EncodeSolid(GUID_ContainerFormatBmp, RGB(0, 255, 0), 8, 8);
    ASSERT_FALSE(png.empty());
    ASSERT_FALSE(jpeg.empty());
    ASSERT_FALSE(bmp.empty());
    struct Case
    {
        const char* what;
        const std::string& bytes;
        bool shown;
        COLORREF middle; // 0xFFFFFFFF: not checked
    };
    const std::string garbage = "GIF89a not really";
    const std::string empty;
    const Case cases[] = {
        {"gif", gif, true, 0xFFFFFFFF},         {"png", png, true, RGB(200, 30, 40)},
        {"jpeg", jpeg, true, RGB(20, 40, 220)}, {"bmp is not taken", bmp, false, 0},
        {"garbage", garbage, false, 0},         {"empty", empty, false, 0},
    };
    HWND box = Control("图片框2");
    // Recorded once so that each case can check the box was never resized.
    const RECT place = PlaceOf(box);
    RECT inside{};
    GetClientRect(box, &inside);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_port->SetPicture("图片框1", gif); // something to replace
        // Set from a worker, and the check runs after RunOnWorker has pumped the queued call.
        RunOnWorker([&] { m_port->SetPicture("图片框2", c.bytes); });
        const Shown shown = ShownPicture(box);
        EXPECT_EQ(shown.present, c.shown);
        EXPECT_EQ(m_window->hasPicture("图片框2"), c.shown);
        if (c.shown) {
            EXPECT_EQ(shown.width, inside.right) << "stretched to the box";
            EXPECT_EQ(shown.height, inside.bottom);
        }
        if (c.shown && c.middle != 0xFFFFFFFF) {
            // A tolerance of 8 per channel allows for lossy JPEG and for resampling during the
            // stretch.
            EXPECT_NEAR(GetRValue(shown.middle), GetRValue(c.middle), 8);
            EXPECT_NEAR(GetGValue(shown.middle), GetGValue(c.middle), 8);
            EXPECT_NEAR(GetBValue(shown.middle), GetBValue(c.middle), 8);
        }
        const RECT now = PlaceOf(box);
        EXPECT_TRUE(EqualRect(&now, &place)) << "the box keeps its size";
    }

    // Only while still wanted, asked on the GUI thread.
    bool asked = false;
    // The predicate runs before anything is replaced. Because it returns false, the box keeps the
    // GIF from the loop even though the new bytes are empty.
    m_port->SetPictureIf("图片框1", "", [&] {
        asked = true;
        return false;
    });
    EXPECT_TRUE(asked);
    EXPECT_TRUE(m_window->hasPicture("图片框1"));
}

TEST_F(WindowTest, AnAnimatedPicturePlays)
{
    // A 1 x 1 GIF of two frames, 100 ms each: red, then blue. Each frame's image data is one LZW code
    // for its colour between a clear code and the end code.
    using namespace std::string_literals;
    const std::string frameHead = "\x21\xF9\x04\x04\x0A\x00\x00\x00"s              // 100 ms, keep the frame
                                  "\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02"s; // at 0,0, 1 x 1
    const std::string gif = "GIF89a\x01\x00\x01\x00\x80\x00\x00"s                  // 1 x 1, two colours
                            "\xFF\x00\x00\x00\x00\xFF"s                            // red, blue
                            "\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"s         // for ever
                            + frameHead + "\x02\x44\x01\x00"s                      // colour 0
                            + frameHead + "\x02\x4C\x01\x00"s                      // colour 1
                            + "\x3B"s;
    m_port->SetPicture("图片框1", gif);
    HWND box = Control("图片框1");
    const COLORREF red = RGB(255, 0, 0);
    const COLORREF blue = RGB(0, 0, 255);
    // The first frame is shown as soon as SetPicture returns.
    EXPECT_EQ(ShownPicture(box).middle, red);
    // Each wait allows up to 3 s of pumping, well beyond the 100 ms frame delay.
    EXPECT_TRUE(PumpUntil([&] { return ShownPicture(box).middle == blue; }, 3000)) << "the second frame never came";
    EXPECT_TRUE(PumpUntil([&] { return ShownPicture(box).middle == red; }, 3000)) << "it did not start again";

    // A still picture stops it.
    m_port->SetPicture("图片框1", EncodeSolid(GUID_ContainerFormatPng, RGB(0, 200, 0), 4, 4));
    // Pumps for 400 ms, several frame delays, so a still-running animation would by now have drawn
    // over the still picture.
    PumpUntil([] { return false; }, 400);
    EXPECT_EQ(ShownPicture(box).middle, RGB(0, 200, 0));
}

TEST_F(WindowTest, MessageBoxOfAWorkerWaitsUntilItIsClosed)
{
    std::atomic<bool> returned{false};
    std::atomic<DWORD> thread{0};
    // ShowMessage blocks this worker until its box is closed.
    std::thread worker([&] {
        thread = GetCurrentThreadId();
        m_port->ShowMessage(Gbk("当前已是最新数据！"), Gbk("信息："));
        returned = true;
    });
    MessageBoxSeen seen;
    const bool opened = PumpUntil([&] {
        // Polls until the worker thread owns a visible dialog. Until the thread id is stored, an
        // empty result keeps the poll going.
        seen = thread ? ReadMessageBox(thread) : MessageBoxSeen{};
        return seen.box != nullptr;
    });
    // BeginShutdown releases the blocked worker, so the join below cannot hang on a failed test.
    if (!opened)
        m_port->BeginShutdown();
    ASSERT_TRUE(opened) << "no message box";
    EXPECT_EQ(seen.title, L"信息：");
    EXPECT_EQ(seen.texts, std::vector<std::wstring>{L"当前已是最新数据！"});
    EXPECT_EQ(seen.buttons, 1) << "OK only";
    EXPECT_FALSE(seen.icon);
    // An unowned box on the worker's thread leaves the main window enabled.
    EXPECT_EQ(GetWindow(seen.box, GW_OWNER), nullptr) << "the worker's own box";
    EXPECT_TRUE(IsWindowEnabled(m_window->hwnd()));
    // Gives the worker time to return early, which it must not do while the box is open.
    Sleep(100);
    EXPECT_FALSE(returned.load()) << "returned while the box is open";

    // BM_CLICK on the OK button closes the box, which releases ShowMessage.
    SendMessageW(GetDlgItem(seen.box, IDOK), BM_CLICK, 0, 0);
    EXPECT_TRUE(PumpUntil([&] { return returned.load(); }));
    if (!returned)
        m_port->BeginShutdown();
    worker.join();
}

TEST_F(WindowTest, ClosingTheWindowReleasesAWaitingWorker)
{
    // One worker waits on its message box, another on a GUI thread that is busy.
    std::atomic<DWORD> thread{0};
    std::atomic<int> returned{0};
    std::thread boxWorker([&] {
        thread = GetCurrentThreadId();
        m_port->ShowMessage(Gbk("当前已是最新数据！"), Gbk("信息："));
        ++returned;
    });
    // The second worker starts only once the first one's box is visible.
    ASSERT_TRUE(PumpUntil([&] { return thread && ReadMessageBox(thread).box != nullptr; }));
    std::thread callWorker([&] {
        m_port->SetControlText("标签31", "1");
        ++returned;
    });
    Sleep(200); // the call is queued and the GUI thread does not run it

    // After WM_CLOSE returns, hwnd() reads null, and both blocked workers are expected to be
    // released: the joins return and the counter reaches 2.
    SendMessageW(m_window->hwnd(), WM_CLOSE, 0, 0);
    EXPECT_EQ(m_window->hwnd(), nullptr);
    callWorker.join();
    boxWorker.join();
    EXPECT_EQ(returned.load(), 2);

    // After shutdown nothing waits, and nothing opens.
    m_port->ShowMessage("x", "y");
    m_port->SetCaption("z");
    EXPECT_EQ(m_port->Caption(), "");
    EXPECT_EQ(m_port->CurrentRow(), -1);
}

} // namespace kv::win32::test
