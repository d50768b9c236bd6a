// The codec library file driven through its eight C functions, loaded by the program's own loader
// (dlopen on Linux, LoadLibraryEx on Windows).
#include "CodecTestData.h"
#include "codec/CodecLibrary.h"

#include <gtest/gtest.h>

#include <vector>

using namespace codectest;

namespace {

// The module loaded by the program's own loader; the members are its eight functions.
class GzipLibrary : public ::testing::Test, protected kv::codec::CodecFunctions
{
protected:
    // Each test loads the library afresh from CODEC_LIBRARY_PATH into the inherited CodecFunctions
    // members, and fails with the loader's error text.
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(kv::codec::LoadCodecLibraryFrom(CODEC_LIBRARY_PATH, *this, error)) << error;
    }

    // Byte pointer into s at offset at, with no bounds check.
    static const unsigned char* In(std::string_view s, std::size_t at = 0)
    {
        return reinterpret_cast<const unsigned char*>(s.data()) + at;
    }

    // Compresses with pieces of `piece` bytes and an output buffer of `capacity`, checking on the way
    // that every call that consumes input also produces output.
    std::string CompressInPieces(std::string_view data, std::size_t piece, int capacity)
    {
        initCompression();
        void* ctx = nullptr;
        createCompression(&ctx, 3);
        std::vector<unsigned char> out(static_cast<std::size_t>(capacity));
        std::string result;
        std::size_t pos = 0;
        int rc = 0;
        // The loop runs while compress answers 0, capped at a million calls; once the input is
        // used up, n is 0 and null is passed, which ends the stream.
        for (int calls = 0; rc == 0 && calls < 1000000; ++calls) {
            const std::size_t n = std::min(piece, data.size() - pos);
            int consumed = -1, produced = -1;
            rc = compress(ctx, n ? In(data, pos) : nullptr, static_cast<int>(n), out.data(), capacity, &consumed,
                          &produced, 3);
            // Each call that takes input must give some output; a call may still produce output
            // while consuming nothing.
            EXPECT_FALSE(consumed > 0 && produced == 0) << "consumed without output at " << pos;
            result.append(reinterpret_cast<char*>(out.data()), static_cast<std::size_t>(produced));
            pos += static_cast<std::size_t>(consumed);
        }
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(pos, data.size());
        destroyCompression(ctx);
        return result;
    }
};

TEST_F(GzipLibrary, CompressWritesTheFixedHeaderAndAStreamZlibReads)
{
    for (const std::string& data : {std::string(), TextBytes(100000), RandomBytes(30000)}) {
        for (const auto& [piece, capacity] : {std::pair<std::size_t, int>{8192, 8192}, {1000, 64}, {8192, 16}}) {
            const std::string packed = CompressInPieces(data, piece, capacity);
            ASSERT_GE(packed.size(), 18u);
            EXPECT_EQ(packed.substr(0, 10), std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00\x04\x00", 10));
            // Every output is checked by zlib, not by the library's own Decompress.
            EXPECT_EQ(ZlibGunzip(packed), data) << data.size() << " bytes, pieces of " << piece;
        }
    }
}

TEST_F(GzipLibrary, DecompressContract)
{
    const std::string content = TextBytes(50000);
    // The input comes from zlib, so Decompress is checked against a stream the library did not
    // write.
    const std::string packed = ZlibGzip(content);
    initDecompression();
    void* ctx = nullptr;
    ASSERT_EQ(createDecompression(&ctx, 3), 0);
    std::vector<unsigned char> out(8192);
    std::string result;
    std::size_t pos = 0;
    int consumed = 0, produced = 0;
    int rc = 0;
    // Each call is offered all remaining bytes until a non-zero answer, and whatever it writes
    // into the 8192 bytes of room is collected.
    while (rc == 0) {
        rc = decompress(ctx, In(packed, pos), static_cast<int>(packed.size() - pos), out.data(), 8192, &consumed,
                        &produced);
        result.append(reinterpret_cast<char*>(out.data()), static_cast<std::size_t>(produced));
        pos += static_cast<std::size_t>(consumed);
    }
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(result, content);
    // Complete: whatever comes now is ignored.
    EXPECT_EQ(decompress(ctx, In("garbage"), 7, out.data(), 8192, &consumed, &produced), 1);
    EXPECT_EQ(consumed, 0);
    EXPECT_EQ(produced, 0);
    destroyDecompression(ctx);
}

TEST_F(GzipLibrary, DecompressFailuresReportNothingConsumedOrProduced)
{
    std::string badCrc = ZlibGzip(TextBytes(100));
    // Offset size - 8 is the first byte of the trailer's CRC-32.
    badCrc[badCrc.size() - 8] ^= 0x01;
    const struct
    {
        const char* name;
        std::string input;
    } cases[] = {
        {"not gzip", kPngStart},
        {"deflate method byte wrong", std::string("\x1F\x8B\x07\x00\x00\x00\x00\x00\x00\x03", 10) + "xxxx"},
        {"trailer does not match", badCrc},
        {"no input before the stream is complete", std::string()},
    };
    // Each case gets its own initialised context; the loop stops at the first non-zero answer,
    // whose consumed and produced must both be 0.
    for (const auto& c : cases) {
        initDecompression();
        void* ctx = nullptr;
        createDecompression(&ctx, 3);
        std::vector<unsigned char> out(8192);
        int rc = 0, consumed = -1, produced = -1;
        std::size_t pos = 0;
        while (rc == 0) {
            // Empty input is passed as null with length 0 on every call, so the library must
            // answer negative rather than 0 forever.
            rc = decompress(ctx, c.input.empty() ? nullptr : In(c.input, pos), static_cast<int>(c.input.size() - pos),
                            out.data(), 8192, &consumed, &produced);
            pos += static_cast<std::size_t>(consumed);
        }
        EXPECT_LT(rc, 0) << c.name;
        EXPECT_EQ(consumed, 0) << c.name;
        EXPECT_EQ(produced, 0) << c.name;
        destroyDecompression(ctx);
    }
}

TEST_F(GzipLibrary, RejectsBadArguments)
{
    // Each call breaks one rule: no place to store a context, a null context, null input with
    // length 5, or input with zero output room; each must answer negative.
    int consumed = 0, produced = 0;
    unsigned char out[16];
    EXPECT_LT(createCompression(nullptr, 3), 0);
    EXPECT_LT(compress(nullptr, nullptr, 0, out, 16, &consumed, &produced, 3), 0);
    EXPECT_LT(decompress(nullptr, nullptr, 0, out, 16, &consumed, &produced), 0);
    void* ctx = nullptr;
    createDecompression(&ctx, 3);
    EXPECT_LT(decompress(ctx, nullptr, 5, out, 16, &consumed, &produced), 0);
    EXPECT_LT(decompress(ctx, out, 5, out, 0, &consumed, &produced), 0);
    destroyDecompression(ctx);
}

} // namespace
