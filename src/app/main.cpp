#include "base/AppState.h"
#include "codec/CodecLibrary.h"
#include "codec/CodecLibraryBlob.h"
#include "codec/CodecLibraryFile.h"
#include "detail/DetailPanel.h"
#include "detail/LogoFetcher.h"
#include "feed/UpdateWorker.h"
#include "gui/MainWindow.h"
#include "gui/MainWindowPort.h"
#include "gui/WindowStart.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// The codec library is loaded on the GUI thread (before the first logo download); without it the
// program cannot go on.
[[noreturn]] void ShowFatalError(const std::string& message)
{
    std::fprintf(stderr, "kickvane: %s\n", message.c_str());
    QMessageBox box(QMessageBox::Critical, QStringLiteral("错误："), QString::fromStdString(message),
                    QMessageBox::NoButton);
    box.setTextFormat(Qt::PlainText);
    box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    box.exec();
    std::exit(1);
}

// Relative paths (the codec library file) are taken from the program's own folder.
void EnterProgramFolder()
{
    QDir::setCurrent(QCoreApplication::applicationDirPath());
}

QIcon ProgramIcon()
{
    QIcon icon;
    for (const int size : {16, 32, 48, 128})
        icon.addFile(QStringLiteral(":/icons/%1x%1/apps/kickvane.png").arg(size));
    return icon;
}

} // namespace

int main(int argc, char* argv[])
{
    // The program takes nothing from its command line, so Qt gets none of it either.
    int qtArgc = 1;
    char* qtArgv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    QApplication application(qtArgc, qtArgv);
    QGuiApplication::setDesktopFileName(QStringLiteral("kickvane"));
    QApplication::setWindowIcon(ProgramIcon());
    EnterProgramFolder();
    kv::codec::SetFatalHandler(&ShowFatalError);

    kv::AppState state;
    state.SharedTextHelper = std::make_unique<kv::TextHelper>();
    kv::EnsureCodecLibraryFile(kv::EmbeddedCodecLibrary());

    {
        kv::gui::MainWindow window(
            [&state](kv::gui::MainWindow& created) { kv::gui::OnMainWindowCreated(state, created); });
        kv::gui::MainWindowPort port(window);
        // Declared after the port: a worker or a logo download still running is stopped before the
        // port goes.
        kv::feed::UpdateLauncher launcher(state, port);
        kv::LogoFetcher logos(port);
        window.setUpdatePressedHandler([&launcher] { launcher.OnUpdatePressed(); });
        window.setUpdateHandler([&launcher] { launcher.OnUpdateClicked(); });
        window.setDetailHandler([&port, &logos] { kv::FillDetailPanel(port, logos); });
        window.showCentred();
        QApplication::exec();
        // Closing the window began the shutdown already; this covers any other end of the loop.
        port.BeginShutdown();
        logos.Stop();
        launcher.Stop();
    }

    kv::ShutdownCleanup(state);
    return 0;
}
