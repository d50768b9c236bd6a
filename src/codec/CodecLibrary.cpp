/*
 * Finds and loads the codec library, resolves its eight entry points, and turns each failed look
 * into Chinese text for the user. LoadedCodecLibrary runs once per process: it tries the program's
 * folder, then the install library folder, passing the same function table to Load for each, and
 * stops at the first complete library. If none loads, CodecLibraryFailureMessage joins one line
 * per attempt from AttemptLine with advice keyed on the first attempt. Fatal then hands that
 * message to the atomic handler before printing it and exiting.
 */
#include "codec/CodecLibrary.h"

#include "codec/CodecLibraryFile.h"
#include "codec/CodecPlatform.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

namespace kv::codec {
namespace {

// Atomic so that SetFatalHandler on one thread and Fatal on another do not race; null leaves only
// the standard-error default.
std::atomic<FatalHandler> g_fatalHandler{nullptr};

[[noreturn]] void Fatal(const std::string& message)
{
    // If a handler returns anyway, the message is still printed and the process exits, so Fatal
    // never returns.
    if (FatalHandler handler = g_fatalHandler.load())
        handler(message);
    std::fprintf(stderr, "kickvane: %s\n", message.c_str());
    std::exit(1);
}

template <typename Fn>
bool Resolve(void* handle, const char* name, Fn& fn, std::string& missing)
{
    // On a miss the symbol's name becomes the attempt's reason, which AttemptLine then shows as
    // the missing function.
    fn = reinterpret_cast<Fn>(SharedLibrarySymbol(handle, name));
    if (!fn)
        missing = name;
    return fn != nullptr;
}

// A path as the system writes it (backslashes on Windows), in UTF-8: never through the narrow code
// page, which cannot hold every name.
std::string Shown(const std::filesystem::path& path)
{
    const std::u8string text = std::filesystem::path(path).make_preferred().u8string();
    return {text.begin(), text.end()};
}

CodecLibraryAttempt Load(const std::filesystem::path& path, CodecFunctions& f)
{
    std::error_code ec;
    const std::filesystem::path file = std::filesystem::absolute(path, ec);
    // Unloadable is the default outcome, kept when OpenSharedLibrary fails and fills reason with
    // the system's words; if absolute fails, the given path is reported as it is.
    CodecLibraryAttempt attempt{ec ? path : file, CodecLibraryAttempt::Outcome::Unloadable, {}};
    // Status errors other than not-found fall through to the load, whose failure then explains
    // them.
    const auto status = std::filesystem::status(attempt.file, ec);
    if (status.type() == std::filesystem::file_type::not_found) {
        attempt.outcome = CodecLibraryAttempt::Outcome::Missing;
        return attempt;
    }
    if (status.type() == std::filesystem::file_type::directory) {
        attempt.outcome = CodecLibraryAttempt::Outcome::Folder;
        return attempt;
    }
    void* handle = OpenSharedLibrary(attempt.file, attempt.reason);
    if (handle == nullptr)
        return attempt;
    attempt.outcome = CodecLibraryAttempt::Outcome::Loaded;
    // The && chain stops at the first missing function, so reason names exactly one.
    const bool complete = Resolve(handle, "InitCompression", f.initCompression, attempt.reason)
                          && Resolve(handle, "CreateCompression", f.createCompression, attempt.reason)
                          && Resolve(handle, "Compress", f.compress, attempt.reason)
                          && Resolve(handle, "DestroyCompression", f.destroyCompression, attempt.reason)
                          && Resolve(handle, "InitDecompression", f.initDecompression, attempt.reason)
                          && Resolve(handle, "CreateDecompression", f.createDecompression, attempt.reason)
                          && Resolve(handle, "Decompress", f.decompress, attempt.reason)
                          && Resolve(handle, "DestroyDecompression", f.destroyDecompression, attempt.reason);
    if (!complete) {
        // Clearing the table matters because LoadedCodecLibrary reuses it for the next candidate:
        // no pointers into the closed library remain.
        f = {};
        CloseSharedLibrary(handle);
        attempt.outcome = CodecLibraryAttempt::Outcome::FunctionMissing;
        return attempt;
    }
    return attempt; // a complete library stays loaded for the life of the process
}

bool Loaded(const CodecLibraryAttempt& attempt)
{
    return attempt.outcome == CodecLibraryAttempt::Outcome::Loaded;
}

std::string AttemptLine(const CodecLibraryAttempt& attempt)
{
    const std::string file = Shown(attempt.file);
    switch (attempt.outcome) {
    case CodecLibraryAttempt::Outcome::Loaded:
        return file + " 已加载。";
    case CodecLibraryAttempt::Outcome::Missing:
        return "文件 " + file + " 不存在。";
    case CodecLibraryAttempt::Outcome::Folder:
        return file + " 是一个文件夹，不是编解码库。";
    case CodecLibraryAttempt::Outcome::Unloadable:
        return "无法加载 " + file + "：" + attempt.reason;
    case CodecLibraryAttempt::Outcome::FunctionMissing:
        return file + " 中缺少函数 " + attempt.reason + "，它不是 Kickvane 的编解码库。";
    }
    return file;
}

std::string Advice(const CodecLibraryAttempt& own)
{
    switch (own.outcome) {
    case CodecLibraryAttempt::Outcome::Missing:
        return "Kickvane 启动时会把 gzip.dll 写进自己所在的文件夹 " + Shown(own.file.parent_path())
               + "，但没能写入（这个文件夹可能是只读的）。请重新安装 Kickvane，或者把 Kickvane "
                 "移到一个您可以写入的文件夹（例如“文档”里的文件夹）后再启动。";
    case CodecLibraryAttempt::Outcome::Folder:
        return "请删除这个名为 gzip.dll 的文件夹或给它改名，然后重新启动 Kickvane（Kickvane 会重新写出 "
               "gzip.dll）；也可以重新安装 Kickvane。";
    case CodecLibraryAttempt::Outcome::Loaded:
    case CodecLibraryAttempt::Outcome::Unloadable:
    case CodecLibraryAttempt::Outcome::FunctionMissing:
        break;
    }
    return "这个 gzip.dll 已损坏或不是 Kickvane 的文件。请删除它，然后重新启动 Kickvane（Kickvane 会重新写出"
           "它）；也可以重新安装 Kickvane。";
}

} // namespace

bool LoadCodecLibraryFrom(const std::filesystem::path& path, CodecFunctions& f, std::string& error)
{
    const CodecLibraryAttempt attempt = Load(path, f);
    if (Loaded(attempt))
        return true;
    error = AttemptLine(attempt);
    return false;
}

std::string CodecLibraryFailureMessage(const std::vector<CodecLibraryAttempt>& attempts)
{
    std::string message = "Kickvane 无法加载编解码库 gzip.dll，不能继续运行，程序将退出。\n\n";
    for (const auto& attempt : attempts)
        message += AttemptLine(attempt) + "\n";
    // No candidates at all: ProgramFolder was empty and the build has no install library folder.
    if (attempts.empty())
        return message + "Kickvane 找不到自己所在的文件夹。请重新安装 Kickvane。";
    // The advice follows the first attempt, which is the program folder's own copy when that
    // folder is known.
    return message + "\n" + Advice(attempts.front());
}

const CodecFunctions& LoadedCodecLibrary()
{
    static CodecFunctions functions;
    static std::once_flag once;
    // call_once makes concurrent first callers wait for the one load; later calls return the same
    // table.
    std::call_once(once, [] {
        // Full paths only: a name alone would let the system search folders others can write.
        std::vector<std::filesystem::path> candidates;
        if (const auto folder = ProgramFolder(); !folder.empty())
            candidates.push_back(folder / kLibraryFileName);
        if (const auto installed = BuiltCodecInstallLayout().libraryDir; !installed.empty())
            candidates.push_back(installed / kLibraryFileName);
        std::vector<CodecLibraryAttempt> attempts;
        for (const auto& candidate : candidates) {
            attempts.push_back(Load(candidate, functions));
            if (Loaded(attempts.back()))
                return;
        }
        // Fatal never returns, so the table returned below is always complete.
        Fatal(CodecLibraryFailureMessage(attempts));
    });
    return functions;
}

FatalHandler SetFatalHandler(FatalHandler handler)
{
    // Returns the previous handler so that a caller can put it back.
    return g_fatalHandler.exchange(handler);
}

} // namespace kv::codec
