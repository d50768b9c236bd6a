#include "feed/PayloadCipher.h"
#include "DesReference.h"
#include "PayloadEncryptor.h"

#include "KickvaneConfig.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using namespace kv;

namespace {

std::string FromHex(std::string_view hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return bytes;
}

std::string ToHex(std::string_view bytes)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        hex += kHex[b >> 4];
        hex += kHex[b & 0x0F];
    }
    return hex;
}

// A password whose key is exactly the standard DES key `key`: every byte bit-reversed, so the
// cipher's own reversal turns it back.
std::string PasswordForStandardKey(std::string_view key)
{
    std::string password;
    for (const char c : key) {
        const auto b = static_cast<unsigned char>(c);
        unsigned reversed = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (b & (1u << bit))
                reversed |= 0x80u >> bit;
        password += static_cast<char>(reversed);
    }
    return password;
}

// The body the server would send for a plaintext whose length field is `length`.
std::string BodyWithLengthField(std::int32_t length, std::size_t size, std::string_view password)
{
    std::string plain(size, 'x');
    const auto raw = static_cast<std::uint32_t>(length);
    for (int i = 0; i < 4; ++i)
        plain[static_cast<std::size_t>(i)] = static_cast<char>(raw >> (8 * i));
    EXPECT_TRUE(feed::DesEcbBlocks(plain, password, feed::DesDirection::Encipher));
    return plain;
}

// Test suite of RFC 1321, appendix A.5.
TEST(PayloadCipher, DigestTextMatchesRfc1321Suite)
{
    const struct
    {
        const char* message;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(feed::PayloadDigestText(c.message), c.digest) << '"' << c.message << '"';
    // Every byte value counts, the zero byte included.
    EXPECT_NE(feed::PayloadDigestText(std::string("a\0", 2)), feed::PayloadDigestText("a"));
}

// DES known answers: the ECB example of FIPS 81 (appendix B, table B1) and rows of the variable
// plaintext and variable key tests of NBS Special Publication 500-20. The 0101010101010101 key is one
// of the four weak keys: the cipher must still use it.
TEST(PayloadCipher, DesCoreMatchesStandardVectors)
{
    const struct
    {
        const char* source;
        const char* key;
        const char* plain;
        const char* cipher;
    } cases[] = {
        {"FIPS 81 B1", "0123456789abcdef", "4e6f77206973207468652074696d6520666f7220616c6c20",
         "3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53"},
        {"SP 500-20 variable plaintext 1", "0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},
        {"SP 500-20 variable plaintext 2", "0101010101010101", "4000000000000000", "dd7f121ca5015619"},
        {"SP 500-20 variable key 1", "8001010101010101", "0000000000000000", "95a8d72813daa94d"},
    };
    for (const auto& c : cases) {
        const std::string password = PasswordForStandardKey(FromHex(c.key));
        std::string blocks = FromHex(c.plain);
        ASSERT_TRUE(feed::DesEcbBlocks(blocks, password, feed::DesDirection::Encipher));
        EXPECT_EQ(ToHex(blocks), c.cipher) << c.source;
        ASSERT_TRUE(feed::DesEcbBlocks(blocks, password, feed::DesDirection::Decipher));
        EXPECT_EQ(ToHex(blocks), c.plain) << c.source;
    }
    std::string odd = "1234567";
    EXPECT_FALSE(feed::DesEcbBlocks(odd, "K", feed::DesDirection::Encipher));
    EXPECT_EQ(odd, "1234567");
}

// Key bytes are XORed from the password and taken least significant bit first. The first vector was
// computed once with `openssl enc -des-ecb -K d200000000000000 -nopad` ("K" is 0x4B, reversed 0xD2).
TEST(PayloadCipher, KeyBitOrderMatchesKnownAnswers)
{
    EXPECT_EQ(ToHex(EncryptPayload("Kickvane", "K")), "b2ed98a071b6959575c7b93e0d857283");
    EXPECT_EQ(feed::DecryptPayload(FromHex("b2ed98a071b6959575c7b93e0d857283"), "K", 1), "Kickvane");

    // The next test's answers for its fixed passwords, computed once with OpenSSL, so
    // that they are checked where no reference DES is at hand.
    const struct
    {
        std::string password;
        const char* body;
    } knownAnswers[] = {
        {"K", "3f279f84098cd9c9356ef8edaad2cbb18c5eb5c36e5a1d08"},
        {"", "6ae7262e870c5635ec04b47523d256eb79b305d1ce555221"},
        {"AA", "42a67bb8204c5065dd05b578fe6a84b0e24aa1d4ebd1e64d"},
        {"\x01", "03394492a4c69afeffa55c3c158c2201dd306b209027a005"},
        {"\xFF", "766b7264b5df772337306ce6a2046680cbe20696dbb2cb82"},
        {"password longer than eight", "d6b64ea694a90f1b0b3b6c1383309b7229ca8e8d71ac8d01"},
        {"\xD6\xD0\xCE\xC4", "53d5437bfce2e636b29385f730214265ecfe615deb677634"},
    };
    for (const auto& answer : knownAnswers) {
        EXPECT_EQ(ToHex(EncryptPayload("match payload", answer.password)), answer.body) << ToHex(answer.password);
        EXPECT_EQ(feed::DecryptPayload(FromHex(answer.body), answer.password, 1), "match payload")
            << ToHex(answer.password);
    }
}

TEST(PayloadCipher, KeyBitOrderMatchesIndependentReference)
{
    if (!feedtest::HaveReferenceDes())
        GTEST_SKIP() << "no DES from outside the program here; the known answers above stand in for it";
    // A reference DES with a key built here bit by bit, for the compiled password and the awkward ones:
    // empty and cancelling passwords (an all-zero, weak key) and one that wraps past eight bytes.
    const std::string passwords[] = {
        kv::config::kFeedPassword, "K", "", "AA", "\x01", "\xFF", "password longer than eight", "\xD6\xD0\xCE\xC4"};
    const std::string plain = std::string("\x0d\x00\x00\x00", 4) + "match payload" + std::string(7, '\0');
    for (const auto& password : passwords) {
        unsigned char key[8] = {};
        for (std::size_t i = 0; i < password.size(); ++i)
            key[i % 8] ^= static_cast<unsigned char>(password[i]);
        for (auto& b : key) {
            unsigned char reversed = 0;
            for (int bit = 0; bit < 8; ++bit)
                reversed = static_cast<unsigned char>(reversed << 1 | ((b >> bit) & 1));
            b = reversed;
        }
        std::string expected = plain;
        feedtest::ReferenceDesEncipher(key, expected);
        EXPECT_EQ(ToHex(EncryptPayload("match payload", password)), ToHex(expected)) << ToHex(password);
        EXPECT_EQ(feed::DecryptPayload(expected, password, 1), "match payload") << ToHex(password);
    }
}

TEST(PayloadCipher, RoundTripPadsToTheSmallestMultipleOfEight)
{
    for (std::size_t length = 1; length <= 20; ++length) {
        const std::string payload(length, static_cast<char>('a' + length));
        const std::string body = EncryptPayload(payload, kv::config::kFeedPassword);
        EXPECT_EQ(body.size(), (4 + length + 7) / 8 * 8) << length;
        EXPECT_EQ(feed::DecryptPayload(body, kv::config::kFeedPassword, feed::kPayloadCipherDes), payload) << length;
        std::string plain = body;
        feed::DesEcbBlocks(plain, kv::config::kFeedPassword, feed::DesDirection::Decipher);
        EXPECT_EQ(plain.substr(4 + length), std::string(body.size() - 4 - length, '\0')) << "zero padding";
    }
    EXPECT_EQ(EncryptPayload("", "K"), "") << "a body of L = 0 would never decrypt";
}

TEST(PayloadCipher, DecryptRefusesBadBodies)
{
    const std::string password = "K";
    const struct
    {
        const char* name;
        std::string body;
        int cipherNumber;
        std::string expected;
    } cases[] = {
        {"8 bytes, L = 1", BodyWithLengthField(1, 8, password), 1, "x"},
        {"8 bytes, L = 4", BodyWithLengthField(4, 8, password), 1, "xxxx"},
        {"8 bytes, L = 5 runs past the end", BodyWithLengthField(5, 8, password), 1, ""},
        {"16 bytes, L = 4 would leave 8 bytes of padding", BodyWithLengthField(4, 16, password), 1, ""},
        {"16 bytes, L = 5 leaves 7 bytes of padding", BodyWithLengthField(5, 16, password), 1, "xxxxx"},
        {"16 bytes, L = 12 fills it", BodyWithLengthField(12, 16, password), 1, "xxxxxxxxxxxx"},
        {"16 bytes, L = 13", BodyWithLengthField(13, 16, password), 1, ""},
        {"L = 0", BodyWithLengthField(0, 8, password), 1, ""},
        {"L negative", BodyWithLengthField(-1, 8, password), 1, ""},
        {"L = INT32_MIN", BodyWithLengthField(INT32_MIN, 8, password), 1, ""},
        {"12 bytes", std::string(12, 'x'), 1, ""},
        {"0 bytes", "", 1, ""},
        {"cipher number 0", BodyWithLengthField(4, 8, password), 0, ""},
        {"cipher number 2", BodyWithLengthField(4, 8, password), 2, ""},
        {"another password", EncryptPayload("Kickvane", "J"), 1, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(feed::DecryptPayload(c.body, password, c.cipherNumber), c.expected) << c.name;
}

} // namespace
