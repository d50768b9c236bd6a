#include "base/AppState.h"
#include "codec/CodecLibrary.h"
#include "codec/CodecLibraryBlob.h"
#include "codec/CodecLibraryFile.h"
#include "detail/DetailPanel.h"
#include "detail/LogoFetcher.h"
#include "feed/UpdateWorker.h"
#include "win32/MainWindow.h"
#include "win32/MainWindowPort.h"
#include "win32/WinText.h"
#include "win32/WindowStart.h"

#include <windows.h>

#include <commctrl.h>
#include <objbase.h>

#include <cstdlib>
#include <memory>

namespace {

// The codec library cannot be loaded: the program cannot go on.
[[noreturn]] void ShowFatalError(const std::string& message)
{
    MessageBoxW(nullptr, kv::win32::Wide(message).c_str(), L"错误：", MB_OK | MB_ICONERROR | MB_TASKMODAL);
    std::exit(1);
}

// Relative paths (the codec library file) are taken from the program's own folder.
void EnterProgramFolder()
{
    const std::filesystem::path folder = kv::ProgramFolder();
    if (!folder.empty())
        SetCurrentDirectoryW(folder.c_str());
}

// Held while the program runs, so that the installer and the uninstaller see it is running and leave its
// files alone. One name in this session and one across sessions (another user's program in the same
// folder); the installer looks for both by these names.
class RunningMarker
{
public:
    RunningMarker()
        : m_local(CreateMutexW(nullptr, FALSE, L"Local\\Kickvane.Running"))
        , m_global(CreateMutexW(nullptr, FALSE, L"Global\\Kickvane.Running"))
    {
    }
    ~RunningMarker()
    {
        for (HANDLE mutex : {m_local, m_global})
            if (mutex)
                CloseHandle(mutex);
    }
    RunningMarker(const RunningMarker&) = delete;
    RunningMarker& operator=(const RunningMarker&) = delete;

private:
    HANDLE m_local;
    HANDLE m_global;
};

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    // Before anything loads a DLL by name: none may come from the current directory or PATH.
    kv::codec::LoadSystemLibrariesFromSystemFolderOnly();
    const RunningMarker running;
    // The GUI thread is a single-threaded apartment.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);
    EnterProgramFolder();
    kv::codec::SetFatalHandler(&ShowFatalError);

    kv::AppState state;
    state.SharedTextHelper = std::make_unique<kv::TextHelper>();
    kv::EnsureCodecLibraryFile(kv::EmbeddedCodecLibrary());

    {
        kv::win32::MainWindow window(
            [&state](kv::win32::MainWindow& created) { kv::win32::OnMainWindowCreated(state, created); });
        kv::win32::MainWindowPort port(window);
        // Declared after the port: a worker or a logo download still running is stopped before the
        // port goes.
        kv::feed::UpdateLauncher launcher(state, port);
        kv::LogoFetcher logos(port);
        window.setUpdatePressedHandler([&launcher] { launcher.OnUpdatePressed(); });
        window.setUpdateHandler([&launcher] { launcher.OnUpdateClicked(); });
        window.setDetailHandler([&port, &logos] { kv::FillDetailPanel(port, logos); });
        window.setDestroyedHandler([] { PostQuitMessage(0); });
        if (window.hwnd()) {
            window.showCentred();
            MSG message;
            while (GetMessageW(&message, nullptr, 0, 0) > 0) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        }
        // Closing the window began the shutdown already; this covers any other end of the loop.
        port.BeginShutdown();
        logos.Stop();
        launcher.Stop();
        window.setDestroyedHandler(nullptr);
    }

    kv::ShutdownCleanup(state);
    if (SUCCEEDED(com))
        CoUninitialize();
    return 0;
}
