#pragma once

namespace kv {
struct AppState;
}

namespace kv::win32 {

class MainWindow;

inline constexpr int kControlSkinScheme = 3;

// The main window's "created" event: switches the control skin on and keeps the caption as defined
// in SavedCaption.
void OnMainWindowCreated(AppState& state, MainWindow& window);

} // namespace kv::win32
