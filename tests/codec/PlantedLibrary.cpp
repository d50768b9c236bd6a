// A gzip.dll that someone else put where the program must never look for its own: loading it leaves
// the file "<its path>.loaded" behind. It exports the eight functions, as a real attack's copy would.
#include "codec/GzipLibraryApi.h"

#include <windows.h>

#include <string>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        std::wstring path(32768, L'\0');
        path.resize(GetModuleFileNameW(instance, path.data(), static_cast<DWORD>(path.size())));
        const HANDLE marker =
            CreateFileW((path + L".loaded").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (marker != INVALID_HANDLE_VALUE)
            CloseHandle(marker);
    }
    return TRUE;
}

extern "C" {
__declspec(dllexport) int InitCompression()
{
    return 0;
}
__declspec(dllexport) int CreateCompression(void**, int)
{
    return -1;
}
__declspec(dllexport) int Compress(void*, const unsigned char*, int, unsigned char*, int, int*, int*, int)
{
    return -1;
}
__declspec(dllexport) int DestroyCompression(void*)
{
    return 0;
}
__declspec(dllexport) int InitDecompression()
{
    return 0;
}
__declspec(dllexport) int CreateDecompression(void**, int)
{
    return -1;
}
__declspec(dllexport) int Decompress(void*, const unsigned char*, int, unsigned char*, int, int*, int*)
{
    return -1;
}
__declspec(dllexport) int DestroyDecompression(void*)
{
    return 0;
}
}
