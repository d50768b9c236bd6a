/*
 * Implements the payload cipher. It derives the DES key from the password, hex-encodes the MD5
 * digest of a body, and deciphers a body whose first four plaintext bytes give the payload length.
 * DecryptPayload copies the body and deciphers every block in place. It then reads the length
 * field and checks it against the only body size that length permits before trimming the copy down
 * to the payload.
 */
#include "feed/PayloadCipher.h"

#include "feed/BitslicedDes.h"
#include "feed/Md5.h"

#include <array>
#include <cstdint>

namespace kv::feed {

namespace {

constexpr std::size_t kBlockSize = 8;

// Mirrors the bits by swapping nibbles, then bit pairs, then single bits: 0x01 becomes 0x80 and
// 0x06 becomes 0x60.
std::uint8_t ReverseBits(std::uint8_t b)
{
    b = static_cast<std::uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<std::uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    b = static_cast<std::uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
    return b;
}

} // namespace

std::array<std::uint8_t, 8> PayloadDesKey(std::string_view password)
{
    std::array<std::uint8_t, 8> key{};
    // A password longer than 8 bytes wraps around, so bytes 0 and 8 both fold into key byte 0.
    for (std::size_t i = 0; i < password.size(); ++i)
        key[i % key.size()] ^= static_cast<std::uint8_t>(password[i]);
    for (auto& b : key)
        b = ReverseBits(b);
    return key;
}

std::string DigestHexText(const std::array<std::uint8_t, 16>& digest)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * digest.size());
    for (const std::uint8_t b : digest) {
        text.push_back(kHex[b >> 4]);
        text.push_back(kHex[b & 0x0F]);
    }
    return text;
}

std::string PayloadDigestText(std::string_view body)
{
    Md5 md5;
    md5.Update(body);
    const auto digest = md5.Final();
    return digest ? DigestHexText(*digest) : std::string();
}

std::int32_t PayloadLengthField(const std::uint8_t* head)
{
    // Little-endian: bytes 01 02 00 00 give 0x0201, which is 513.
    return static_cast<std::int32_t>(std::uint32_t{head[0]} | std::uint32_t{head[1]} << 8 | std::uint32_t{head[2]} << 16
                                     | std::uint32_t{head[3]} << 24);
}

std::uint64_t PayloadBodySize(std::int32_t length)
{
    // L > 0, L <= N - 4 and N < L + 12 with N a multiple of 8 leave exactly this N.
    if (length <= 0)
        return 0;
    // Rounds the field plus payload up to whole blocks: length 5 gives (5 + 4 + 7) / 8 * 8 = 16,
    // length 12 also gives 16, and length 13 gives 24.
    return (static_cast<std::uint64_t>(length) + kPayloadLengthFieldSize + kBlockSize - 1) / kBlockSize * kBlockSize;
}

bool DesEcbBlocks(std::string& blocks, std::string_view password, DesDirection direction)
{
    if (blocks.size() % kBlockSize != 0)
        return false;
    const BitslicedDes des(password, direction);
    auto* bytes = reinterpret_cast<std::uint8_t*>(blocks.data());
    des.Run(bytes, bytes, blocks.size() / kBlockSize);
    return true;
}

std::string DecryptPayload(std::string_view body, std::string_view password, int cipherNumber)
{
    const std::size_t n = body.size();
    if (cipherNumber != kPayloadCipherDes || n == 0 || n % kBlockSize != 0)
        return {};

    std::string plain(body);
    // The result is ignored because n was already checked to be a multiple of 8.
    DesEcbBlocks(plain, password, DesDirection::Decipher);
    const std::int32_t length = PayloadLengthField(reinterpret_cast<const std::uint8_t*>(plain.data()));
    if (PayloadBodySize(length) != n)
        return {};
    // The payload moves to the front of the deciphered copy rather than into a copy of its own.
    plain.erase(0, kPayloadLengthFieldSize);
    // A body size equal to n implies length <= n - 4, so this only shortens the text, dropping the
    // 0 to 7 padding bytes.
    plain.resize(static_cast<std::size_t>(length));
    return plain;
}

} // namespace kv::feed
