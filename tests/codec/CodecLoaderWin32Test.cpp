// The codec library loader on Windows, seen from a program of its own (the probe) as a user meets it:
// from folders of any name, never taking a gzip.dll from anywhere but the program's own folder, and
// stopping with a message the user can act on.
#include "CodecTestPlatform.h"
#include "codec/CodecLibrary.h"
#include "codec/CodecLibraryBlob.h"
#include "codec/CodecLibraryFile.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string Utf8(const fs::path& path)
{
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

std::string Read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class CodecLoaderWin32Test : public testing::Test
{
protected:
    void SetUp() override
    {
        std::random_device random;
        m_root = fs::temp_directory_path() / ("kickvane-loader-" + std::to_string(random()));
        fs::create_directories(m_root);
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    // Runs a copy of the probe from `folder`; its output in `output`, its exit code returned.
    static int RunProbeFrom(const fs::path& folder, std::string& output)
    {
        const fs::path probe = folder / L"kickvane-probe.exe";
        fs::copy_file(CODEC_PROBE_PATH, probe, fs::copy_options::overwrite_existing);
        return codectest::RunProgram(probe, output);
    }

    fs::path m_root;
};

TEST_F(CodecLoaderWin32Test, LoadsFromAFolderOfAnyName)
{
    const struct
    {
        const char* name;
        fs::path folder;
    } cases[] = {
        {"ASCII", L"plain"},
        {"Chinese user's desktop, with a space", L"Users\\\u5F20\u4E09\\\u684C\u9762\\\u8DB3\u7403 \u7EDF\u8BA1"},
        {"accented Latin", L"Jos\u00E9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = m_root / c.folder;
        fs::create_directories(folder);
        fs::copy_file(CODEC_LIBRARY_PATH, folder / L"gzip.dll");
        std::string output;
        EXPECT_EQ(RunProbeFrom(folder, output), 0) << output;
        EXPECT_EQ(output, "ok\n");
    }
}

TEST_F(CodecLoaderWin32Test, FolderLongerThanMaxPathWhereTheSystemAllowsIt)
{
    // Windows starts no program from such a folder unless long paths are switched on, but the library
    // is written and loaded there by wide calls all the same.
    const fs::path folder = m_root / std::wstring(120, L'a') / std::wstring(120, L'\u6BD4');
    ASSERT_GT(folder.native().size(), 260u);
    fs::create_directories(folder);
    kv::EnsureCodecLibraryFile(kv::EmbeddedCodecLibrary(), folder);
    EXPECT_EQ(Read(folder / L"gzip.dll"), Read(CODEC_LIBRARY_PATH));
    kv::codec::CodecFunctions functions;
    std::string error;
    EXPECT_TRUE(kv::codec::LoadCodecLibraryFrom(folder / L"gzip.dll", functions, error)) << error;
    EXPECT_NE(functions.decompress, nullptr);
}

TEST_F(CodecLoaderWin32Test, PlantedLibraryIsNeverLoadedWhateverTheOwnCopy)
{
    // The old fallback (the Linux install folder taken on the current drive) and the current directory.
    const fs::path oldFallback = L"C:\\usr\\local\\lib\\kickvane";
    const bool oldFallbackExisted = fs::exists(oldFallback);
    fs::create_directories(oldFallback);
    const fs::path current = m_root / L"current";
    fs::create_directories(current);
    const fs::path planted[] = {oldFallback / L"gzip.dll", current / L"gzip.dll"};
    for (const auto& file : planted)
        fs::copy_file(PLANTED_LIBRARY_PATH, file, fs::copy_options::overwrite_existing);
    wchar_t before[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, before);
    ASSERT_TRUE(SetCurrentDirectoryW(current.c_str())); // the probe starts there

    const std::string library = Read(CODEC_LIBRARY_PATH);
    const fs::path folder = m_root / L"\u8DB3\u7403 \u7EDF\u8BA1";
    const fs::path own = folder / L"gzip.dll";
    const struct
    {
        const char* name;
        std::string bytes; // of the program's own copy
        bool missing;
        bool aFolder;
        const char* expected; // in the message
    } cases[] = {
        {"own copy whole", library, false, false, nullptr},
        {"own copy missing", "", true, false, "\xE4\xB8\x8D\xE5\xAD\x98\xE5\x9C\xA8"}, // 不存在
        {"own copy empty", "", false, false, "\xEF\xBC\x88\xE9\x94\x99\xE8\xAF\xAF "}, // （错误
        {"own copy cut short", library.substr(0, library.size() / 3), false, false,
         "\xEF\xBC\x88\xE9\x94\x99\xE8\xAF\xAF "},
        {"a folder named gzip.dll", "", false, true,
         "\xE6\x98\xAF\xE4\xB8\x80\xE4\xB8\xAA\xE6\x96\x87\xE4\xBB\xB6\xE5\xA4\xB9"}, // 是一个文件夹
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& file : planted)
            fs::remove(file.native() + L".loaded");
        fs::remove_all(folder);
        fs::create_directories(folder);
        if (c.aFolder)
            fs::create_directory(own);
        else if (!c.missing)
            std::ofstream(own, std::ios::binary) << c.bytes;

        std::string output;
        const int exitCode = RunProbeFrom(folder, output);
        for (const auto& file : planted)
            EXPECT_FALSE(fs::exists(file.native() + L".loaded")) << Utf8(file) << " was loaded";
        if (c.expected == nullptr) {
            EXPECT_EQ(exitCode, 0);
            EXPECT_EQ(output, "ok\n");
            continue;
        }
        EXPECT_EQ(exitCode, 1);
        // The Chinese message names the file in the folder as Windows writes it, says what is wrong with
        // the system's reason filled in, and nothing else.
        EXPECT_NE(output.find("\xE6\x97\xA0\xE6\xB3\x95\xE5\x8A\xA0\xE8\xBD\xBD\xE7\xBC\x96\xE8\xA7\xA3\xE7\xA0\x81"
                              "\xE5\xBA\x93 gzip.dll"), // 无法加载编解码库
                  std::string::npos)
            << output;
        EXPECT_NE(output.find(Utf8(own)), std::string::npos) << output;
        EXPECT_NE(output.find(c.expected), std::string::npos) << output;
        EXPECT_EQ(output.find("%1"), std::string::npos) << output;
        EXPECT_EQ(output.find("usr"), std::string::npos) << output;
        EXPECT_NE(output.find("\xE9\x87\x8D\xE6\x96\xB0\xE5\xAE\x89\xE8\xA3\x85"), std::string::npos)
            << output; // 重新安装
    }

    SetCurrentDirectoryW(before);
    for (const auto& file : planted)
        fs::remove(file);
    if (!oldFallbackExisted)
        fs::remove_all(L"C:\\usr");
}

TEST_F(CodecLoaderWin32Test, DllsLoadedByNameComeFromSystem32Only)
{
    // A DLL of a name no other test loads, in the current directory.
    fs::copy_file(CODEC_LIBRARY_PATH, m_root / L"kickvane-planted.dll");
    wchar_t before[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, before);
    ASSERT_TRUE(SetCurrentDirectoryW(m_root.c_str()));
    const HMODULE searched = LoadLibraryW(L"kickvane-planted.dll");
    EXPECT_NE(searched, nullptr) << "the system's usual search finds it";
    FreeLibrary(searched);

    kv::codec::LoadSystemLibrariesFromSystemFolderOnly();
    EXPECT_EQ(LoadLibraryW(L"kickvane-planted.dll"), nullptr);
    const HMODULE system = LoadLibraryW(L"version.dll");
    EXPECT_NE(system, nullptr);
    FreeLibrary(system);
    SetCurrentDirectoryW(before);
}

TEST_F(CodecLoaderWin32Test, LoadsOnlyByFullPathFromTheProgramFolder)
{
    // A name alone or a relative path is no search: it is taken from the current directory or refused.
    kv::codec::CodecFunctions functions;
    std::string error;
    wchar_t before[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, before);
    ASSERT_TRUE(SetCurrentDirectoryW(m_root.c_str()));
    EXPECT_FALSE(kv::codec::LoadCodecLibraryFrom("gzip.dll", functions, error));
    EXPECT_NE(error.find(Utf8(m_root / L"gzip.dll")), std::string::npos) << error;
    fs::copy_file(CODEC_LIBRARY_PATH, m_root / L"gzip.dll");
    EXPECT_TRUE(kv::codec::LoadCodecLibraryFrom("gzip.dll", functions, error)) << error;
    SetCurrentDirectoryW(before);
}

} // namespace
