/*
 * Start-up hooks: a newly created main window gets its control skin and has its caption saved as
 * GBK in the state, and the program's folder becomes current.
 */
#include "app/AppShell.h"

#include "app/AppState.h"
#include "app/ControlSkin.h"
#include "app/GuiText.h"
#include "app/MainWindow.h"

#include <QCoreApplication>
#include <QDir>

namespace kv::app {

void OnMainWindowCreated(AppState& state, MainWindow& window)
{
    SwitchControlSkinOn(window, kControlSkinScheme);
    state.SavedCaption = ToGbk(window.caption());
}

void EnterProgramFolder()
{
    QDir::setCurrent(QCoreApplication::applicationDirPath());
}

} // namespace kv::app
