#include "feed/PayloadCipher.h"

#include <nettle/des.h>
#include <nettle/md5.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

namespace kv {

namespace {

constexpr std::size_t kBlockSize = DES_BLOCK_SIZE;
constexpr std::size_t kLengthFieldSize = kPayloadLengthFieldSize;

const std::uint8_t* Bytes(std::string_view text)
{
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

std::uint8_t* Bytes(std::string& text)
{
    return reinterpret_cast<std::uint8_t*>(text.data());
}

std::uint8_t ReverseBits(std::uint8_t b)
{
    b = static_cast<std::uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<std::uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    b = static_cast<std::uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
    return b;
}

void Wipe(void* data, std::size_t size)
{
    explicit_bzero(data, size);
}

// Holds the DES subkeys for one call and wipes them, and the key they came from, when it goes.
class PayloadKey
{
public:
    explicit PayloadKey(std::string_view password)
    {
        std::array<std::uint8_t, DES_KEY_SIZE> key = PayloadDesKey(password);
        // Parity bits are ignored here. The result only flags weak keys (an all-zero key from a
        // password whose bytes cancel out, say); the subkeys are set up all the same, and the
        // format has no say in which keys are allowed.
        static_cast<void>(des_set_key(&m_ctx, key.data()));
        Wipe(key.data(), key.size());
    }
    ~PayloadKey() { Wipe(&m_ctx, sizeof m_ctx); }
    PayloadKey(const PayloadKey&) = delete;
    PayloadKey& operator=(const PayloadKey&) = delete;

    void Run(std::string& blocks, DesDirection direction) const
    {
        if (direction == DesDirection::Encipher)
            des_encrypt(&m_ctx, blocks.size(), Bytes(blocks), Bytes(blocks));
        else
            des_decrypt(&m_ctx, blocks.size(), Bytes(blocks), Bytes(blocks));
    }

private:
    des_ctx m_ctx{};
};

} // namespace

std::array<std::uint8_t, 8> PayloadDesKey(std::string_view password)
{
    std::array<std::uint8_t, 8> key{};
    for (std::size_t i = 0; i < password.size(); ++i)
        key[i % key.size()] ^= static_cast<std::uint8_t>(password[i]);
    for (auto& b : key)
        b = ReverseBits(b);
    return key;
}

std::string PayloadDigestText(std::string_view body)
{
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, body.size(), Bytes(body));
    std::array<std::uint8_t, MD5_DIGEST_SIZE> digest{};
    md5_digest(&ctx, digest.size(), digest.data());

    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * digest.size());
    for (const std::uint8_t b : digest) {
        text.push_back(kHex[b >> 4]);
        text.push_back(kHex[b & 0x0F]);
    }
    return text;
}

bool DesEcbBlocks(std::string& blocks, std::string_view password, DesDirection direction)
{
    if (blocks.size() % kBlockSize != 0)
        return false;
    const PayloadKey key(password);
    key.Run(blocks, direction);
    return true;
}

std::string DecryptPayload(std::string_view body, std::string_view password, int cipherNumber)
{
    const std::size_t n = body.size();
    if (cipherNumber != kPayloadCipherDes || n == 0 || n % kBlockSize != 0)
        return {};

    std::string plain(body);
    DesEcbBlocks(plain, password, DesDirection::Decipher);

    const auto* p = Bytes(plain);
    const std::uint32_t raw =
        std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
    const auto length = static_cast<std::int32_t>(raw);
    // Accept only 0 to 7 bytes of padding: L > 0, L <= N - 4, N < L + 12.
    if (length <= 0)
        return {};
    const auto l = static_cast<std::size_t>(length);
    if (l > n - kLengthFieldSize || n >= l + kLengthFieldSize + kBlockSize)
        return {};
    // The payload moves to the front of the deciphered copy rather than into a copy of its own.
    plain.erase(0, kLengthFieldSize);
    plain.resize(l);
    return plain;
}

} // namespace kv
