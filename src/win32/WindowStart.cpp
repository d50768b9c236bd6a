/*
 * Runs once the main window exists: turns the control skin on and stores the window's caption, as
 * GBK, in the shared state.
 */
#include "win32/WindowStart.h"

#include "base/AppState.h"
#include "win32/MainWindow.h"
#include "win32/WinText.h"

namespace kv::win32 {

void OnMainWindowCreated(AppState& state, MainWindow& window)
{
    window.switchSkinOn(kControlSkinScheme);
    state.SavedCaption = ToGbk(window.caption());
}

} // namespace kv::win32
