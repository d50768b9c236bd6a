#include "codec/CodecLibrary.h"

#include "KickvaneConfig.h"
#include "codec/CodecPlatform.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace kv::codec {
namespace {

std::atomic<FatalHandler> g_fatalHandler{nullptr};

[[noreturn]] void Fatal(const std::string& message)
{
    if (FatalHandler handler = g_fatalHandler.load())
        handler(message);
    std::fprintf(stderr, "kickvane: fatal error: %s\n", message.c_str());
    std::exit(1);
}

template <typename Fn>
bool Resolve(void* handle, const char* name, Fn& fn, std::string& error)
{
    fn = reinterpret_cast<Fn>(SharedLibrarySymbol(handle, name));
    if (!fn)
        error = std::string("the function ") + name + " is missing";
    return fn != nullptr;
}

} // namespace

bool LoadCodecLibraryFrom(const std::string& path, CodecFunctions& f, std::string& error)
{
    void* handle = OpenSharedLibrary(path, error);
    if (handle == nullptr)
        return false;
    const bool complete = Resolve(handle, "InitCompression", f.initCompression, error)
                          && Resolve(handle, "CreateCompression", f.createCompression, error)
                          && Resolve(handle, "Compress", f.compress, error)
                          && Resolve(handle, "DestroyCompression", f.destroyCompression, error)
                          && Resolve(handle, "InitDecompression", f.initDecompression, error)
                          && Resolve(handle, "CreateDecompression", f.createDecompression, error)
                          && Resolve(handle, "Decompress", f.decompress, error)
                          && Resolve(handle, "DestroyDecompression", f.destroyDecompression, error);
    if (!complete) {
        f = {};
        CloseSharedLibrary(handle);
    }
    return complete; // a complete library stays loaded for the life of the process
}

const CodecFunctions& LoadedCodecLibrary()
{
    static CodecFunctions functions;
    static std::once_flag once;
    std::call_once(once, [] {
        const std::filesystem::path candidates[] = {
            ProgramFolder() / kLibraryFileName,
            std::filesystem::path(config::kCodecInstallDir) / kLibraryFileName,
        };
        std::string reasons;
        for (const auto& candidate : candidates) {
            std::error_code ec;
            if (!std::filesystem::exists(candidate, ec))
                continue;
            std::string error;
            if (LoadCodecLibraryFrom(candidate.string(), functions, error))
                return;
            reasons += "; " + candidate.string() + ": " + error;
        }
        Fatal(std::string("the codec library ") + kLibraryFileName + " cannot be loaded (looked in "
              + candidates[0].parent_path().string() + " and " + candidates[1].parent_path().string() + ")" + reasons);
    });
    return functions;
}

FatalHandler SetFatalHandler(FatalHandler handler)
{
    return g_fatalHandler.exchange(handler);
}

} // namespace kv::codec
