#pragma once

#include "base/WindowDefinition.h"
#include "win32/Picture.h"
#include "win32/ReportRows.h"

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

#include <commctrl.h>

namespace kv::win32 {

// The program's one window with native controls, built from its definition (base/WindowDefinition.h):
// every control is a child of its container (the window's client area or a group box) at the place
// and size of the definition, and can be found by its defined name. GUI thread only; other threads go
// through MainWindowPort.
//
// Closing the window (close box, system menu, Esc) destroys it; the object stays, and so do the rows.
class MainWindow
{
public:
    // `onCreated` runs once, when the window and all its controls exist and before it is shown.
    explicit MainWindow(const std::function<void(MainWindow&)>& onCreated = {});
    ~MainWindow();

    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // nullptr once the window has been destroyed.
    HWND hwnd() const { return m_hwnd; }
    // The control of that name (UTF-8); nullptr for another name or once the window is gone.
    HWND control(std::string_view name) const;
    ReportRows& rows() { return m_rows; }
    // The resolution of the window's monitor, in dots per inch.
    int dpi() const { return m_dpi; }
    // The scale the window is shown at (base/WindowScale.h): the monitor's resolution, or the largest
    // scale at which the window fits the monitor's work area.
    int scale() const { return m_scale; }
    // Pixels of the definition at the window's scale.
    int scaled(int pixels) const;

    std::wstring caption() const;
    void setCaption(const std::wstring& caption);
    // Caption of a label or group box; false for another name.
    bool setControlCaption(std::string_view name, const std::wstring& text);
    // First selected row of the list, or -1.
    int currentRow() const;
    // Tells the list view how many rows there are now.
    void announceRows();
    void clearRows();
    void setUpdateButtonEnabled(bool enabled);
    // Picture of a picture box from the bytes of an image file; empty or unreadable bytes leave it
    // empty. False for another name.
    bool setPicture(std::string_view name, std::string_view imageBytes);
    // The size a picture of that box is decoded to (DecodePicture); 0 x 0 for another name.
    SIZE pictureSize(std::string_view name) const;
    // A picture already decoded, maybe on another thread; the box takes it over (an empty one clears it).
    bool showPicture(std::string_view name, Picture picture);
    bool hasPicture(std::string_view name) const;
    // What assistive technology is told a picture box shows.
    std::wstring pictureDescription(std::string_view name) const;
    void focusMainWindow();

    // The flat control skin with colour scheme 1 to 3: rounded group-box frames with their captions
    // in their colours, gradient push buttons.
    void switchSkinOn(int scheme);
    int skinScheme() const { return m_skinScheme; }

    // Click of 按钮1 and double click in 超级列表框1 (Enter on a row too); nothing happens without a
    // handler.
    void setUpdateHandler(std::function<void()> handler);
    void setDetailHandler(std::function<void()> handler);
    // 按钮1 going down (mouse or space bar), before the click it may become.
    void setUpdatePressedHandler(std::function<void()> handler);
    // Runs when the window starts closing, before it is destroyed.
    void setClosingHandler(std::function<void()> handler);
    // Runs once the window has been destroyed.
    void setDestroyedHandler(std::function<void()> handler);

    // Shows the window with its outer frame centred on the work area of its monitor.
    void showCentred();
    // As the close box does.
    void close();

private:
    struct Control
    {
        const ControlDef* def = nullptr;
        HWND hwnd = nullptr;
    };
    // A logo box and the label with its team's name.
    struct Logo
    {
        const char* box = nullptr;
        const char* teamLabel = nullptr;
        const wchar_t* side = nullptr;
        Picture picture; // an animated one plays on a timer of the window
        std::size_t shownFrame = 0;
        std::wstring description;
    };

    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK ContainerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                          DWORD_PTR self);
    static LRESULT CALLBACK TabStopProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                        DWORD_PTR self);
    static LRESULT CALLBACK PictureProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                        DWORD_PTR self);

    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT notify(const NMHDR& header, LPARAM lParam);
    void buildControls();
    // Moves the window to `topLeft` (kept inside the monitor's work area) at the scale that fits there,
    // and every control, font and picture box with it.
    void fitToMonitor(HMONITOR monitor, POINT topLeft);
    void placeControls();
    void zoomRichEdit(HWND edit) const;
    HWND createControl(const ControlDef& def, HWND container);
    HFONT fontFor(const ControlDef& def);
    const Control* find(HWND hwnd) const;
    const Control* find(std::string_view name) const;
    void paintGroupBox(HWND box);
    LRESULT paintButton(const NMCUSTOMDRAW& draw);
    void moveFocus(HWND from, bool backwards);
    void openFocusedRow();
    void pastePlainText(HWND edit);
    void describeLogo(Logo& logo);
    Logo* logoOf(HWND box);
    void showNextFrame(std::size_t logo);

    HWND m_hwnd = nullptr;
    int m_dpi = 96;
    int m_scale = 96;
    std::vector<Control> m_controls;
    std::vector<HFONT> m_fonts; // owned
    HWND m_list = nullptr;
    HWND m_button = nullptr;
    std::vector<HWND> m_tabStops;
    HWND m_lastFocus = nullptr;
    std::array<Logo, 2> m_logos;
    ReportRows m_rows;
    int m_skinScheme = 0;
    bool m_closing = false;
    std::function<void()> m_updateHandler;
    std::function<void()> m_updatePressedHandler;
    std::function<void()> m_detailHandler;
    std::function<void()> m_closingHandler;
    std::function<void()> m_destroyedHandler;
};

// The face of the rich-edit boxes and its size.
inline constexpr wchar_t kRichEditFace[] = L"宋体";
inline constexpr int kRichEditPoints = 9;

// The character format every rich-edit box starts with, and which replacing its text restores.
void SetDefaultCharFormat(HWND edit, WPARAM scope);

} // namespace kv::win32
