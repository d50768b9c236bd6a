#include "app/AppShell.h"
#include "app/AppState.h"
#include "app/CodecLibraryFile.h"
#include "app/MainWindow.h"
#include "app/MainWindowPort.h"
#include "web/codec/CodecLibraryBlob.h"

#include <QApplication>

#include <memory>

int main(int argc, char* argv[])
{
    // The program takes nothing from its command line, so Qt gets none of it either.
    int qtArgc = 1;
    char* qtArgv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    QApplication application(qtArgc, qtArgv);
    kv::app::EnterProgramFolder();

    kv::AppState state;
    state.SharedTextHelper = std::make_unique<kv::TextHelper>();
    kv::EnsureCodecLibraryFile(kv::EmbeddedCodecLibrary());

    {
        kv::app::MainWindow window([&state](kv::app::MainWindow& created) {
            kv::app::OnMainWindowCreated(state, created);
        });
        kv::app::MainWindowPort port(window);
        window.showCentred();
        QApplication::exec();
        // Closing the window began the shutdown already; this covers any other end of the loop.
        port.BeginShutdown();
    }

    kv::ShutdownCleanup(state);
    return 0;
}
