// The codec library file writer on Windows: names match whatever their case, an entry keeps its
// attributes and its sharing, wide paths work, and the file written is the real library, whole.
#include "codec/CodecLibraryBlob.h"
#include "codec/CodecLibraryFile.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes. A missing or unreadable file gives an empty string, because
// the stream then yields no characters.
std::string Read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Lists the names directly inside folder, in the iterator's order. Every comparison here is
// against a one-entry vector, so the order never matters.
std::vector<std::wstring> Entries(const fs::path& folder)
{
    std::vector<std::wstring> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().wstring());
    return names;
}

class CodecLibraryFileWin32Test : public testing::Test
{
protected:
    void SetUp() override
    {
        std::random_device random;
        // A random suffix keeps runs apart from one another and from leftovers of earlier runs in
        // the shared temp folder.
        m_folder = fs::temp_directory_path() / ("kickvane-codec-" + std::to_string(random()));
        fs::create_directories(m_folder);
    }
    void TearDown() override
    {
        // Cleanup errors are swallowed, so an entry that cannot be removed does not turn a
        // finished test into a failure.
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }

    fs::path m_folder;
};

TEST_F(CodecLibraryFileWin32Test, MissingLibraryIsWrittenWholeAndLoads)
{
    // The built library gives the reference bytes. The size check keeps the test from passing by
    // comparing two empty strings when the build path cannot be read.
    const std::string built = Read(CODEC_LIBRARY_PATH);
    ASSERT_GT(built.size(), 4096u);
    const struct
    {
        const char* name;
        const wchar_t* folder;
    } cases[] = {{"ASCII folder name", L"plain"}, {"Chinese folder name", L"\u6BD4\u8D5B \u7EDF\u8BA1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = m_folder / c.folder;
        fs::create_directory(folder);
        kv::EnsureCodecLibraryFile(kv::EmbeddedCodecLibrary(), folder);
        // Exactly one entry must remain, so the writer may leave no temporary or partial file
        // beside gzip.dll.
        EXPECT_EQ(Entries(folder), std::vector<std::wstring>{L"gzip.dll"});
        EXPECT_TRUE(Read(folder / "gzip.dll") == built);
        // Because the library is loaded by full path, LOAD_WITH_ALTERED_SEARCH_PATH starts the
        // search for its own dependencies in its folder.
        HMODULE library = LoadLibraryExW((folder / "gzip.dll").c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        ASSERT_NE(library, nullptr) << GetLastError();
        // Loading alone is not enough: all eight exports must resolve, or the written bytes are
        // not a usable codec library.
        for (const char* function : {"InitCompression", "CreateCompression", "Compress", "DestroyCompression",
                                     "InitDecompression", "CreateDecompression", "Decompress", "DestroyDecompression"})
            EXPECT_NE(GetProcAddress(library, function), nullptr) << function;
        FreeLibrary(library);
    }
}

TEST_F(CodecLibraryFileWin32Test, ExistingEntryStaysWhateverItsCaseAttributesOrSharing)
{
    // In each case an entry of the library's name already exists, in some letter case and with
    // some attributes or sharing. The writer must leave it exactly as it is.
    const struct
    {
        const char* name;
        const wchar_t* entry;
        bool directory;
        DWORD attributes;
        bool heldWithoutSharing;
    } cases[] = {
        {"directory named in capitals", L"GZIP.DLL", true, 0, false},
        {"empty file in mixed case", L"Gzip.Dll", false, FILE_ATTRIBUTE_NORMAL, false},
        {"read-only empty file", L"gzip.dll", false, FILE_ATTRIBUTE_READONLY, false},
        {"hidden system file", L"gzip.dll", false, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, false},
        {"empty file open elsewhere without sharing", L"gzip.dll", false, FILE_ATTRIBUTE_NORMAL, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path entry = m_folder / c.entry;
        // This stays INVALID_HANDLE_VALUE unless the case keeps the file open across the call, so
        // the close after the checks knows whether there is a handle to close.
        HANDLE held = INVALID_HANDLE_VALUE;
        if (c.directory) {
            ASSERT_TRUE(CreateDirectoryW(entry.c_str(), nullptr));
        } else {
            // With a share mode of 0 the handle stays open through the call, and any other open of
            // the file fails until it is closed. CREATE_NEW fails if an earlier case left the
            // entry behind.
            held = CreateFileW(entry.c_str(), GENERIC_READ | GENERIC_WRITE,
                               c.heldWithoutSharing ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, CREATE_NEW, c.attributes, nullptr);
            ASSERT_NE(held, INVALID_HANDLE_VALUE);
            if (!c.heldWithoutSharing) {
                CloseHandle(held);
                held = INVALID_HANDLE_VALUE;
            }
        }
        // Attributes are read before the call, not taken from c.attributes, so the comparison
        // covers every bit the entry really has.
        WIN32_FILE_ATTRIBUTE_DATA before{}, after{};
        ASSERT_TRUE(GetFileAttributesExW(entry.c_str(), GetFileExInfoStandard, &before));

        kv::EnsureCodecLibraryFile(kv::EmbeddedCodecLibrary(), m_folder);

        ASSERT_TRUE(GetFileAttributesExW(entry.c_str(), GetFileExInfoStandard, &after));
        EXPECT_EQ(after.dwFileAttributes, before.dwFileAttributes);
        // An entry that was empty must still be empty, so nothing was written into it.
        EXPECT_EQ(after.nFileSizeLow, 0u);
        // The listing keeps the entry's own case, and no second entry appears beside it.
        EXPECT_EQ(Entries(m_folder), std::vector<std::wstring>{c.entry});
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);
        // The read-only bit must be cleared first, or fs::remove fails and the next case's
        // CREATE_NEW fails too.
        SetFileAttributesW(entry.c_str(), FILE_ATTRIBUTE_NORMAL);
        fs::remove(entry);
    }
}

} // namespace
