/*
 * Lays out the body as a little-endian length field, the payload and zero padding to whole 8-byte
 * blocks, then enciphers it in place with the password.
 */
#include "PayloadEncryptor.h"

#include "feed/PayloadCipher.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace kv {

std::string EncryptPayload(std::string_view payload, std::string_view password)
{
    constexpr std::size_t kBlockSize = 8;
    const std::size_t l = payload.size();
    if (l == 0 || l > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) - 2 * kBlockSize)
        return {};
    // Rounds field plus payload up to whole blocks: 13 bytes give n = 16, the last three left
    // zero.
    const std::size_t n = (feed::kPayloadLengthFieldSize + l + kBlockSize - 1) / kBlockSize * kBlockSize;
    std::string body(n, '\0');
    const auto raw = static_cast<std::uint32_t>(l);
    for (std::size_t i = 0; i < feed::kPayloadLengthFieldSize; ++i)
        body[i] = static_cast<char>(raw >> (8 * i));
    std::memcpy(body.data() + feed::kPayloadLengthFieldSize, payload.data(), l);
    feed::DesEcbBlocks(body, password, feed::DesDirection::Encipher);
    return body;
}

} // namespace kv
