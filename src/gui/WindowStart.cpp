/*
 * Runs once the main window exists: it skins the controls, saves the initial caption as GBK, and
 * loads the picture decoders on this thread.
 */
#include "gui/WindowStart.h"

#include "base/AppState.h"
#include "gui/ControlSkin.h"
#include "gui/GuiText.h"
#include "gui/MainWindow.h"
#include "gui/Picture.h"

namespace kv::gui {

void OnMainWindowCreated(AppState& state, MainWindow& window)
{
    SwitchControlSkinOn(window, kControlSkinScheme);
    state.SavedCaption = ToGbk(window.caption());
    LoadPictureDecoders();
}

} // namespace kv::gui
