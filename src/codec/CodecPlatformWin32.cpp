#include "codec/CodecPlatform.h"

#include "codec/CodecLibrary.h"
#include "codec/CodecLibraryFile.h"

#include <windows.h>

#include <string>
#include <string_view>
#include <system_error>

namespace kv::codec {
namespace {

std::string Utf8(std::wstring_view text)
{
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size, nullptr,
                            nullptr);
    return utf8;
}

// The system's words for `code` in the user's language, each insert ("%1 is not a valid Win32
// application") filled with `file`, and the number.
std::string SystemReason(DWORD code, const std::filesystem::path& file)
{
    // Every insert a message may name (%1 to %99) gets the file, so none reads past the arguments.
    const std::wstring& name = file.native();
    DWORD_PTR inserts[99];
    for (auto& insert : inserts)
        insert = reinterpret_cast<DWORD_PTR>(name.c_str());
    wchar_t* message = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, reinterpret_cast<va_list*>(inserts));
    std::wstring text = length != 0 && message != nullptr ? std::wstring(message, length) : std::wstring();
    LocalFree(message);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    return Utf8(text) + "（错误 " + std::to_string(code) + "）";
}

// Whether the system has LoadLibraryEx's LOAD_LIBRARY_SEARCH_* flags and SetDefaultDllDirectories:
// Windows 8 and later, and Windows 7 with KB2533623.
bool SearchFlagsSupported()
{
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    return kernel != nullptr && GetProcAddress(kernel, "AddDllDirectory") != nullptr;
}

bool WriteAll(HANDLE file, std::span<const unsigned char> bytes)
{
    while (!bytes.empty()) {
        const DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0)
            return false;
        bytes = bytes.subspan(written);
    }
    return true;
}

} // namespace

void* OpenSharedLibrary(const std::filesystem::path& path, std::string& error)
{
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(path, ec);
    if (ec) {
        error = SystemReason(static_cast<DWORD>(ec.value()), path);
        return nullptr;
    }
    // What the library needs comes from its own folder and System32, never from the current directory
    // or PATH.
    HMODULE module = nullptr;
    if (SearchFlagsSupported()) {
        module = LoadLibraryExW(full.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    } else {
        SetDllDirectoryW(L"");
        module = LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    if (module == nullptr)
        error = SystemReason(GetLastError(), full);
    return reinterpret_cast<void*>(module);
}

void* SharedLibrarySymbol(void* library, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseSharedLibrary(void* library)
{
    FreeLibrary(static_cast<HMODULE>(library));
}

std::filesystem::path ProgramFolder()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            return std::filesystem::path(path).parent_path();
        }
        if (path.size() >= 32768)
            return {};
        path.resize(path.size() * 2);
    }
}

bool FolderWritable(const std::filesystem::path& folder)
{
    // Windows has no cheap check that answers for every kind of permission; a file made and removed does.
    const std::filesystem::path probe = folder / (L".kickvane-probe-" + std::to_wstring(GetCurrentProcessId()));
    const HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

void CreateFileOnce(const std::filesystem::path& target, std::span<const unsigned char> bytes)
{
    if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES || GetLastError() != ERROR_FILE_NOT_FOUND)
        return;
    // Written under a name of its own first, then moved to the target name without replacing anything,
    // so that no reader ever sees a part of the file.
    const std::filesystem::path temp =
        target.parent_path() / (L"." + target.filename().wstring() + L"." + std::to_wstring(GetCurrentProcessId()));
    const HANDLE file =
        CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    bool ok = WriteAll(file, bytes);
    ok = CloseHandle(file) != 0 && ok;
    if (!ok || !MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH))
        DeleteFileW(temp.c_str());
}

void LoadSystemLibrariesFromSystemFolderOnly()
{
    // The current directory leaves the search in any case; where the system can, PATH and the
    // program's folder do too.
    SetDllDirectoryW(L"");
    if (!SearchFlagsSupported())
        return;
    using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
    const auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
    if (setDefault != nullptr)
        setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

} // namespace kv::codec

kv::CodecInstallLayout kv::BuiltCodecInstallLayout()
{
    return {};
}
