// gzip.dll as any Windows program sees it: loaded by name, its eight functions found by their plain
// names, its version resource read through the system, its contract (codec/GzipLibraryApi.h) checked
// through its own functions alone.
#include "codec/GzipLibraryApi.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// Loads the library once for the whole suite and keeps the handle and the eight function pointers
// in static members, so every test shares one loaded copy.
class GzipDll : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The bare name leaves the choice of file to the system's search order;
        // LoadedByNameFromTheProgramFolder checks which folder it came from.
        s_library = LoadLibraryW(L"gzip.dll");
        // On failure the pointers stay null, and SetUp then fails each test with its message.
        if (s_library == nullptr)
            return;
        const auto find = [](const char* name) { return GetProcAddress(s_library, name); };
        // Through a generic pointer, the usual way from GetProcAddress to a typed function.
        const auto as = [](FARPROC f, auto& typed) {
            // The target type is taken from the variable passed in, so each call fills a pointer
            // of its own declared type; a name that is not exported leaves it null.
            typed = reinterpret_cast<std::remove_reference_t<decltype(typed)>>(reinterpret_cast<void*>(f));
        };
        as(find("InitCompression"), s_initCompression);
        as(find("CreateCompression"), s_createCompression);
        as(find("Compress"), s_compress);
        as(find("DestroyCompression"), s_destroyCompression);
        as(find("InitDecompression"), s_initDecompression);
        as(find("CreateDecompression"), s_createDecompression);
        as(find("Decompress"), s_decompress);
        as(find("DestroyDecompression"), s_destroyDecompression);
    }
    static void TearDownTestSuite()
    {
        if (s_library != nullptr)
            FreeLibrary(s_library);
    }
    void SetUp() override
    {
        // Both asserts end a test early when the library or any of its eight exports is missing,
        // so no test calls a null pointer.
        ASSERT_NE(s_library, nullptr) << "LoadLibraryW(L\"gzip.dll\") failed";
        ASSERT_TRUE(s_initCompression && s_createCompression && s_compress && s_destroyCompression
                    && s_initDecompression && s_createDecompression && s_decompress && s_destroyDecompression);
    }

    // Pointer to the byte at offset `at` of `s`; no bounds are checked.
    static const unsigned char* In(const std::string& s, std::size_t at = 0)
    {
        return reinterpret_cast<const unsigned char*>(s.data()) + at;
    }

    // The whole of `data` through Compress, `piece` bytes and `capacity` bytes of room per call.
    static std::string Compress(const std::string& data, std::size_t piece, int capacity)
    {
        // Each stream gets the init call and a fresh context, destroyed at the end, so runs share
        // no state.
        s_initCompression();
        void* context = nullptr;
        EXPECT_EQ(s_createCompression(&context, kv::codec::kGzipFraming), 0);
        std::vector<unsigned char> out(static_cast<std::size_t>(capacity));
        std::string packed;
        std::size_t pos = 0;
        int rc = 0;
        // An answer of 0 means go on, and the loop stops at the first other value; the call cap
        // stops a library that keeps answering 0 from hanging the test.
        for (int calls = 0; rc == 0 && calls < 1000000; ++calls) {
            // Once all input is consumed, n is 0 and a null pointer is passed, which is how the
            // end of input is signalled.
            const std::size_t n = std::min(piece, data.size() - pos);
            // Starting at -1 lets a call that leaves an output untouched count as 0 through
            // std::max, so it neither moves pos nor appends bytes.
            int consumed = -1, produced = -1;
            rc = s_compress(context, n ? In(data, pos) : nullptr, static_cast<int>(n), out.data(), capacity, &consumed,
                            &produced, 3);
            packed.append(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(std::max(produced, 0)));
            pos += static_cast<std::size_t>(std::max(consumed, 0));
        }
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(pos, data.size());
        s_destroyCompression(context);
        return packed;
    }

    // Decompress over all of `packed`; the last return value in `rc`.
    static std::string Decompress(const std::string& packed, int capacity, int& rc)
    {
        s_initDecompression();
        void* context = nullptr;
        EXPECT_EQ(s_createDecompression(&context, kv::codec::kGzipFraming), 0);
        std::vector<unsigned char> out(static_cast<std::size_t>(capacity));
        std::string data;
        std::size_t pos = 0;
        rc = 0;
        for (int calls = 0; rc == 0 && calls < 1000000; ++calls) {
            int consumed = -1, produced = -1;
            // Every call is offered all unconsumed bytes, and null with length 0 once they are
            // used up, so a stream cut short must end in a negative answer.
            rc = s_decompress(context, pos < packed.size() ? In(packed, pos) : nullptr,
                              static_cast<int>(packed.size() - pos), out.data(), capacity, &consumed, &produced);
            if (rc < 0) {
                EXPECT_EQ(consumed, 0);
                EXPECT_EQ(produced, 0);
            }
            data.append(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(std::max(produced, 0)));
            pos += static_cast<std::size_t>(std::max(consumed, 0));
        }
        s_destroyDecompression(context);
        return data;
    }

    static inline HMODULE s_library = nullptr;
    static inline InitCompressionFn s_initCompression = nullptr;
    static inline CreateCompressionFn s_createCompression = nullptr;
    static inline CompressFn s_compress = nullptr;
    static inline DestroyCompressionFn s_destroyCompression = nullptr;
    static inline InitDecompressionFn s_initDecompression = nullptr;
    static inline CreateDecompressionFn s_createDecompression = nullptr;
    static inline DecompressFn s_decompress = nullptr;
    static inline DestroyDecompressionFn s_destroyDecompression = nullptr;
};

// The constant seed gives the same bytes on every run.
std::string RandomBytes(std::size_t n)
{
    std::mt19937 gen(11);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(gen() & 0xFF);
    return s;
}

// Records of a fixed prefix and the number i * 7919 % 1000 (i = 1 gives 919, i = 2 gives 838),
// repeated and then cut to exactly n bytes.
std::string TextBytes(std::size_t n)
{
    std::string s;
    for (std::size_t i = 0; s.size() < n; ++i)
        s += "\xCA\xA4 " + std::to_string(i * 7919 % 1000) + ",";
    s.resize(n);
    return s;
}

// GetModuleFileNameW returns the characters written, or 0 on failure, which yields an empty
// folder; a null module means the program's own file.
std::wstring ModuleFolder(HMODULE module)
{
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    return std::filesystem::path(std::wstring(path, length)).parent_path().wstring();
}

TEST_F(GzipDll, LoadedByNameFromTheProgramFolder)
{
    EXPECT_EQ(ModuleFolder(s_library), ModuleFolder(nullptr));
}

TEST_F(GzipDll, VersionResourceNamesTheLibrary)
{
    wchar_t path[MAX_PATH] = {};
    ASSERT_NE(GetModuleFileNameW(s_library, path, MAX_PATH), 0u);
    DWORD ignored = 0;
    // This call only reports the buffer size that GetFileVersionInfoW needs; 0 means the file has
    // no version resource.
    const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    ASSERT_GT(size, 0u);
    std::vector<unsigned char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, info.data()));

    // One entry of the \VarFileInfo\Translation array; only the first entry builds the string
    // keys.
    struct Translation
    {
        WORD language;
        WORD codePage;
    }* translation = nullptr;
    UINT length = 0;
    ASSERT_TRUE(
        VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
    ASSERT_GE(length, sizeof *translation);
    const auto value = [&](const wchar_t* name) {
        wchar_t key[64];
        // Each word becomes four hex digits, e.g. language 0x1234 and code page 0xabcd give the
        // block name 1234abcd.
        swprintf(key, 64, L"\\StringFileInfo\\%04x%04x\\%ls", translation->language, translation->codePage, name);
        wchar_t* text = nullptr;
        UINT chars = 0;
        // A missing value comes back as an empty string, so the checks below report a mismatch
        // instead of reading a null pointer.
        if (!VerQueryValueW(info.data(), key, reinterpret_cast<void**>(&text), &chars) || text == nullptr)
            return std::wstring();
        return std::wstring(text);
    };
    EXPECT_EQ(value(L"FileDescription"), L"GZIP Compression DLL");
    EXPECT_EQ(value(L"OriginalFilename"), L"gzip.dll");

    VS_FIXEDFILEINFO* fixed = nullptr;
    // The root query "\" gives the fixed-size block, whose signature is always 0xFEEF04BD.
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
}

TEST_F(GzipDll, CompressWritesTheFixedHeaderAndDecompressGivesTheDataBack)
{
    const struct
    {
        const char* name;
        std::string data;
    } cases[] = {
        {"empty", ""},
        {"text", TextBytes(100000)},
        {"incompressible", RandomBytes(30000)},
    };
    // The explicit length keeps the embedded zero bytes in the string.
    const std::string header("\x1F\x8B\x08\x00\x00\x00\x00\x00\x04\x00", 10);
    for (const auto& c : cases) {
        // The cases are whole buffers, small pieces with 64 bytes of output room, and 16 bytes of
        // room, less than header and trailer together, so the stream is written across several
        // calls.
        for (const auto& [piece, capacity] : {std::pair<std::size_t, int>{8192, 8192}, {1000, 64}, {8192, 16}}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece) + ", room for "
                         + std::to_string(capacity));
            const std::string packed = Compress(c.data, piece, capacity);
            // Even empty input gives a ten-byte header and an eight-byte trailer, hence at least
            // 18 bytes.
            ASSERT_GE(packed.size(), 18u);
            EXPECT_EQ(packed.substr(0, 10), header);
            int rc = 0;
            EXPECT_EQ(Decompress(packed, capacity, rc), c.data);
            EXPECT_EQ(rc, 1);
        }
    }
}

TEST_F(GzipDll, CompletedStreamAnswersOneAndTakesNothing)
{
    // The bytes after the end of the stream must stay unconsumed.
    const std::string packed = Compress(TextBytes(5000), 8192, 8192) + "trailing bytes";
    s_initDecompression();
    void* context = nullptr;
    ASSERT_EQ(s_createDecompression(&context, kv::codec::kGzipFraming), 0);
    unsigned char out[8192];
    int consumed = 0, produced = 0, rc = 0;
    std::size_t pos = 0;
    while (rc == 0) {
        rc = s_decompress(context, In(packed, pos), static_cast<int>(packed.size() - pos), out, sizeof out, &consumed,
                          &produced);
        pos += static_cast<std::size_t>(consumed);
    }
    ASSERT_EQ(rc, 1);
    // Two more calls on the finished context, with the trailing bytes still offered, must each
    // answer 1 and touch nothing.
    for (int again = 0; again < 2; ++again) {
        consumed = -1, produced = -1;
        EXPECT_EQ(s_decompress(context, In(packed, pos), static_cast<int>(packed.size() - pos), out, sizeof out,
                               &consumed, &produced),
                  1);
        EXPECT_EQ(consumed, 0);
        EXPECT_EQ(produced, 0);
    }
    s_destroyDecompression(context);
}

TEST_F(GzipDll, BadDataIsNegativeWithNothingConsumedOrProduced)
{
    const std::string good = Compress(TextBytes(3000), 8192, 8192);
    std::string badCrc = good;
    // Flips one bit in the first byte of the eight-byte trailer, where the CRC-32 of the data is
    // stored.
    badCrc[badCrc.size() - 8] ^= 0x01;
    std::string badDeflate = good;
    // Overwrites the 20 bytes right after the ten-byte header, the start of the compressed data.
    std::fill(badDeflate.begin() + 10, badDeflate.begin() + 30, '\xFF');
    const struct
    {
        const char* name;
        std::string input;
    } cases[] = {
        {"not gzip", "\x89PNG\r\n\x1a\n and more"},
        {"method byte not deflate", std::string("\x1F\x8B\x07\x00\x00\x00\x00\x00\x00\x03", 10) + "xxxx"},
        {"bad deflate data", badDeflate},
        {"trailer does not match", badCrc},
        {"cut short", good.substr(0, good.size() / 2)},
        {"nothing at all", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int rc = 0;
        // The Decompress helper also checks that the failing call reported nothing consumed or
        // produced.
        Decompress(c.input, 8192, rc);
        EXPECT_LT(rc, 0);
    }
}

} // namespace
