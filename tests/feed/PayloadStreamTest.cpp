// The streamed, parallel decoder against the plain one: PayloadDigestText and DecryptPayload on the whole
// body are the reference for every body, however it is cut into pieces.
#include "feed/PayloadStream.h"
#include "PayloadEncryptor.h"
#include "feed/BitslicedDes.h"
#include "feed/PayloadCipher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace kv;

namespace {

constexpr std::size_t kMaxBody = 64u << 20;
constexpr const char* kPassword = "K";

std::string RandomBytes(std::size_t size, std::mt19937& rng)
{
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(rng());
    return bytes;
}

// A body whose deciphered length field is `length`, `size` bytes long.
std::string BodyWithLengthField(std::int32_t length, std::size_t size, std::mt19937& rng)
{
    std::string plain = RandomBytes(size, rng);
    const auto raw = static_cast<std::uint32_t>(length);
    for (std::size_t i = 0; i < 4 && i < size; ++i)
        plain[i] = static_cast<char>(raw >> (8 * i));
    feed::DesEcbBlocks(plain, kPassword, feed::DesDirection::Encipher);
    return plain;
}

enum class Cut {
    Whole,
    ByteByByte,
    RandomPieces,
};

std::string Stream(std::string_view body, std::string_view token, Cut cut, unsigned helpers, std::mt19937& rng)
{
    feed::PayloadStream stream(kPassword, kMaxBody, nullptr, helpers);
    std::size_t at = 0;
    while (at < body.size()) {
        std::size_t n = body.size() - at;
        if (cut == Cut::ByteByByte)
            n = 1;
        else if (cut == Cut::RandomPieces)
            n = std::min<std::size_t>(n, 1 + rng() % (rng() % 2 == 0 ? 20 : 100000));
        if (!stream.Append(body.substr(at, n)))
            break; // refused early: the body can no longer be accepted
        at += n;
    }
    return stream.Finish(token);
}

TEST(PayloadStream, BitslicedDesMatchesTheReferenceCipher)
{
    std::mt19937 rng(11);
    const std::string passwords[] = {kPassword, "", "a password longer than eight bytes", "\xFF"};
    const std::size_t counts[] = {1, 7, 63, 64, 65, 127, 128, 129, 255, 256, 257, 511, 512, 513, 1025, 3000};
    for (const auto direction : {feed::DesDirection::Encipher, feed::DesDirection::Decipher}) {
        for (const std::string& password : passwords) {
            const feed::BitslicedDes des(password, direction);
            for (const std::size_t blocks : counts) {
                const std::string in = RandomBytes(8 * blocks, rng);
                std::string expected = in;
                feed::DesEcbBlocks(expected, password, direction);
                for (const unsigned bits : {128u, 256u, 512u}) {
                    std::string out = in; // in place, as the stream runs it
                    auto* bytes = reinterpret_cast<std::uint8_t*>(out.data());
                    if (!des.RunWidth(bits, bytes, bytes, blocks)) {
                        EXPECT_NE(bits, 128u) << "the baseline width is always there";
                        continue;
                    }
                    EXPECT_EQ(out, expected) << bits << " bits, " << blocks << " blocks";
                }
            }
        }
    }
}

// Every body length up to a few blocks past the helpers' share, and long bodies across several shares,
// valid or not, in one piece, one byte at a time and in random pieces.
TEST(PayloadStream, GivesTheBytesOfThePlainDecoderForEveryBody)
{
    std::mt19937 rng(5);
    std::vector<std::string> bodies;
    for (std::size_t length = 1; length <= 300; ++length)
        bodies.push_back(EncryptPayload(RandomBytes(length, rng), kPassword));
    for (const std::size_t length : {65524u, 65532u, 65533u, 65536u, 3 * 65536u + 1, (1u << 20) + 3})
        bodies.push_back(EncryptPayload(RandomBytes(length, rng), kPassword));
    for (std::size_t size = 8; size <= 64; size += 8) {
        const auto n = static_cast<std::int32_t>(size);
        for (const std::int32_t length : {INT32_MIN, -1, 0, 1, n - 12, n - 11, n - 5, n - 4, n - 3, INT32_MAX})
            bodies.push_back(BodyWithLengthField(length, size, rng));
    }
    for (std::size_t size = 0; size <= 40; ++size)
        bodies.push_back(RandomBytes(size, rng));
    bodies.push_back(EncryptPayload("Kickvane", "J"));
    // A payload with a zero byte: cutting it is the caller's business, the decoder keeps it.
    bodies.push_back(EncryptPayload(std::string("ab\0cd", 5), kPassword));

    int accepted = 0;
    for (const std::string& body : bodies) {
        const std::string token = feed::PayloadDigestText(body);
        const std::string expected = feed::DecryptPayload(body, kPassword, feed::kPayloadCipherDes);
        accepted += !expected.empty();
        for (const Cut cut : {Cut::Whole, Cut::ByteByByte, Cut::RandomPieces}) {
            const unsigned helpers = 1 + static_cast<unsigned>(body.size() % 3);
            EXPECT_EQ(Stream(body, token, cut, helpers, rng), expected)
                << "body of " << body.size() << " bytes, cut " << static_cast<int>(cut);
        }
        // The digest is compared first: the same bytes under another token are refused.
        std::string wrong = token;
        wrong[0] = wrong[0] == '0' ? '1' : '0';
        EXPECT_EQ(Stream(body, wrong, Cut::RandomPieces, 2, rng), "") << body.size();
    }
    EXPECT_GT(accepted, 300) << "the table holds valid bodies";
}

TEST(PayloadStream, RefusesAtOnceWhatCanNoLongerBeAccepted)
{
    std::mt19937 rng(3);
    {
        // The length field asks for more than the caller takes.
        feed::PayloadStream stream(kPassword, 1024, nullptr, 1);
        EXPECT_FALSE(stream.Append(EncryptPayload(std::string(1021, 'x'), kPassword).substr(0, 8)));
        EXPECT_EQ(stream.Finish("whatever"), "");
    }
    {
        // More bytes than the length field allows.
        std::string body = EncryptPayload("abc", kPassword) + RandomBytes(8, rng);
        feed::PayloadStream stream(kPassword, kMaxBody, nullptr, 1);
        EXPECT_TRUE(stream.Append(body.substr(0, 8)));
        EXPECT_FALSE(stream.Append(body.substr(8)));
        EXPECT_EQ(stream.Finish(feed::PayloadDigestText(body)), "");
    }
    {
        // A length field of zero.
        feed::PayloadStream stream(kPassword, kMaxBody, nullptr, 1);
        EXPECT_FALSE(stream.Append(BodyWithLengthField(0, 8, rng)));
    }
}

TEST(PayloadStream, GivesUpOnceStopped)
{
    std::mt19937 rng(9);
    const std::string body = EncryptPayload(RandomBytes(8u << 20, rng), kPassword);
    std::atomic<bool> stop{false};
    feed::PayloadStream stream(kPassword, kMaxBody, &stop, 2);
    const std::size_t half = body.size() / 2;
    for (std::size_t at = 0; at < half; at += 16384)
        ASSERT_TRUE(stream.Append(std::string_view(body).substr(at, std::min<std::size_t>(16384, half - at))));
    stop = true;
    EXPECT_FALSE(stream.Append(std::string_view(body).substr(half)));
    EXPECT_EQ(stream.Finish(feed::PayloadDigestText(body)), "");
}

} // namespace
