/*
 * Reads a live main window back through Win32 and compares it with the control table scaled
 * through ScalePixels at the window's own scale, all inside the work area of the window's monitor.
 * Small rectangle helpers support the main check: one fetches that work area, one tests
 * containment, and one formats a rectangle for trace and failure messages.
 */
#pragma once

#include "base/WindowDefinition.h"
#include "base/WindowScale.h"
#include "detail/DefaultTeamLogo.h"
#include "win32/MainWindow.h"

#include <windows.h>

#include <commctrl.h>
#include <richedit.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace kv::win32::test {

inline RECT WorkAreaOf(HWND window)
{
    MONITORINFO info{};
    info.cbSize = sizeof info;
    // The nearest monitor gives a work area even for a window partly off screen. rcWork excludes
    // the taskbar.
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info);
    return info.rcWork;
}

inline bool Inside(const RECT& inner, const RECT& outer)
{
    // Shared edges count as inside.
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right
           && inner.bottom <= outer.bottom;
}

inline std::string Describe(const RECT& rect)
{
    std::ostringstream text;
    // A rectangle from (10, 20) to (110, 70) reads as 100x50 at (10, 20).
    text << rect.right - rect.left << "x" << rect.bottom - rect.top << " at (" << rect.left << ", " << rect.top << ")";
    return text.str();
}

// The window as the system shows it, read back through Win32: its client area and every control's
// rectangle are the table's times the window's scale, fonts, list columns, rich-edit text and decoded
// pictures follow the same scale, everything lies inside the work area of the window's monitor, and
// the scale is the monitor's own or else the largest at which the window fits.
inline void ExpectWindowAtItsScale(MainWindow& window)
{
    HWND hwnd = window.hwnd();
    ASSERT_NE(hwnd, nullptr);
    const int scale = window.scale();
    const RECT work = WorkAreaOf(hwnd);
    RECT outer{};
    GetWindowRect(hwnd, &outer);
    RECT client{};
    GetClientRect(hwnd, &client);
    SCOPED_TRACE("dpi " + std::to_string(window.dpi()) + ", scale " + std::to_string(scale) + ", window "
                 + Describe(outer) + ", work area " + Describe(work));

    EXPECT_EQ(client.right, ScalePixels(kClientWidth, scale));
    EXPECT_EQ(client.bottom, ScalePixels(kClientHeight, scale));
    EXPECT_TRUE(Inside(outer, work)) << "the whole window is inside the work area";
    // The frame is the outer size minus the client size; for example, an outer width of 1000 with
    // a client width of 984 gives 16.
    const int frameWidth = (outer.right - outer.left) - client.right;
    const int frameHeight = (outer.bottom - outer.top) - client.bottom;
    // A scale below the dpi means the window was shrunk. In that case, the next scale up must
    // overflow the work area in width or in height.
    if (scale < window.dpi()) {
        EXPECT_TRUE(ScalePixels(kClientWidth, scale + 1) + frameWidth > work.right - work.left
                    || ScalePixels(kClientHeight, scale + 1) + frameHeight > work.bottom - work.top)
            << "a larger scale would have fitted";
    } else {
        EXPECT_EQ(scale, window.dpi()) << "the monitor's own resolution when the window fits";
    }

    for (const ControlDef& def : MainWindowControls()) {
        SCOPED_TRACE(def.name);
        HWND control = window.control(def.name);
        ASSERT_NE(control, nullptr);
        RECT onScreen{};
        GetWindowRect(control, &onScreen);
        RECT place = onScreen;
        // Converts both corners from screen coordinates to the parent's client coordinates, so the
        // position compares with the table's x and y.
        MapWindowPoints(HWND_DESKTOP, GetParent(control), reinterpret_cast<POINT*>(&place), 2);
        EXPECT_EQ(place.left, ScalePixels(def.x, scale));
        EXPECT_EQ(place.top, ScalePixels(def.y, scale));
        EXPECT_EQ(place.right - place.left, ScalePixels(def.width, scale));
        EXPECT_EQ(place.bottom - place.top, ScalePixels(def.height, scale));
        EXPECT_TRUE(Inside(onScreen, work)) << Describe(onScreen);
        // A fontPixels of 0 means there is no font to check. A negative lfHeight denotes character
        // height rather than cell height.
        if (def.fontPixels > 0) {
            LOGFONTW font{};
            GetObjectW(reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)), sizeof font, &font);
            EXPECT_EQ(font.lfHeight, -ScalePixels(def.fontPixels, scale)) << "character height";
        }
        // The zoom ratio must equal scale / dpi. For example, with dpi 144 and scale 120, a zoom
        // of 5/6 satisfies 5 * 144 == 6 * 120.
        if (def.kind == ControlKind::RichEdit) {
            WPARAM numerator = 0;
            LPARAM denominator = 0;
            SendMessageW(control, EM_GETZOOM, reinterpret_cast<WPARAM>(&numerator),
                         reinterpret_cast<LPARAM>(&denominator));
            // At full scale the ratio is 1, which also holds for the 0/0 that EM_GETZOOM reports
            // when no zoom is set.
            if (scale == window.dpi()) {
                EXPECT_EQ(numerator, denominator) << "no zoom: " << numerator << "/" << denominator;
            } else {
                EXPECT_EQ(numerator * static_cast<WPARAM>(window.dpi()),
                          static_cast<WPARAM>(denominator) * static_cast<WPARAM>(scale))
                    << "zoom " << numerator << "/" << denominator;
            }
        }
    }

    HWND list = window.control(control::kMatchList);
    const auto columns = ReportColumns();
    for (std::size_t c = 0; c < columns.size(); ++c) {
        // Every report column's width is scaled in the same way as the controls.
        EXPECT_EQ(SendMessageW(list, LVM_GETCOLUMNWIDTH, c, 0), ScalePixels(columns[c].width, scale)) << "column " << c;
    }

    // A picture is decoded to fill its box at this scale.
    for (const char* name : {control::kHomeLogo, control::kAwayLogo}) {
        SCOPED_TRACE(name);
        HWND box = window.control(name);
        RECT inside{};
        GetClientRect(box, &inside);
        // The decode size is expected to match the box's client area before any picture is set.
        const SIZE size = window.pictureSize(name);
        EXPECT_EQ(size.cx, inside.right);
        EXPECT_EQ(size.cy, inside.bottom);
        const std::string gif(reinterpret_cast<const char*>(DefaultTeamLogo().data()), DefaultTeamLogo().size());
        // Setting the default logo must produce a bitmap exactly the size of the box's client area
        // at this scale.
        ASSERT_TRUE(window.setPicture(name, gif));
        BITMAP bitmap{};
        ASSERT_TRUE(GetObjectW(reinterpret_cast<HBITMAP>(SendMessageW(box, STM_GETIMAGE, IMAGE_BITMAP, 0)),
                               sizeof bitmap, &bitmap));
        EXPECT_EQ(bitmap.bmWidth, inside.right);
        EXPECT_EQ(bitmap.bmHeight, inside.bottom);
    }
}

} // namespace kv::win32::test
