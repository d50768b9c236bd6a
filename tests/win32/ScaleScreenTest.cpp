#include "ScaleCheck.h"
#include "WindowFixture.h"

#include <cstdlib>
#include <iostream>

namespace kv::win32::test {

namespace {

// wine-gui-run.sh runs this on a screen of KICKVANE_GUI_SCREEN pixels with Wine's resolution set to
// KICKVANE_GUI_DPI dots per inch.
TEST_F(WindowTest, FitsTheScreenAtItsResolution)
{
    const char* dpi = std::getenv("KICKVANE_GUI_DPI");
    const char* screen = std::getenv("KICKVANE_GUI_SCREEN");
    ASSERT_TRUE(dpi && screen) << "run through wine-gui-run.sh with a screen and a resolution";
    EXPECT_EQ(m_window->dpi(), std::atoi(dpi)) << "the resolution the run set";
    EXPECT_EQ(std::to_string(GetSystemMetrics(SM_CXSCREEN)) + "x" + std::to_string(GetSystemMetrics(SM_CYSCREEN)),
              screen);

    ExpectWindowAtItsScale(*m_window);

    RECT outer{};
    GetWindowRect(m_window->hwnd(), &outer);
    std::cout << "screen " << screen << ", dpi " << m_window->dpi() << ": scale " << m_window->scale() << ", window "
              << Describe(outer) << ", work area " << Describe(WorkAreaOf(m_window->hwnd())) << std::endl;
}

} // namespace

} // namespace kv::win32::test
