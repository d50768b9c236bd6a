#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The wire format between the data server and the program: the feed token is the MD5 digest text of
// the encrypted body, and the body is the payload enciphered with single DES in ECB mode.
//
// Body layout after deciphering: a 32-bit little-endian signed length L, the L payload bytes, then
// 0 to 7 bytes of padding up to the next multiple of 8. The DES key comes from the password (its bytes
// XORed into 8 zero bytes, byte i into key byte i mod 8) with each key byte bit-reversed, since this
// format numbers key bits from the least significant end.
//
// Every function depends only on its arguments and may run on any thread.
namespace kv::feed {

inline constexpr int kPayloadCipherDes = 1;
// Bytes of the length field that starts a deciphered body.
inline constexpr std::size_t kPayloadLengthFieldSize = 4;

// 32 lowercase hex digits of the MD5 digest of `body` (the bytes as received, still encrypted); empty
// when the digest could not be taken.
std::string PayloadDigestText(std::string_view body);

// The digest as the token writes it: 32 lowercase hex digits.
std::string DigestHexText(const std::array<std::uint8_t, 16>& digest);

// The length field of a deciphered body, from its first four bytes.
std::int32_t PayloadLengthField(const std::uint8_t* head);

// The one body size that a length field allows: the field and the payload, padded to a multiple of 8
// with 0 to 7 bytes; 0 when the field is not positive. A body of any other size does not decrypt.
std::uint64_t PayloadBodySize(std::int32_t length);

// The payload bytes, or an empty text on every failure: a body length that is not a positive
// multiple of 8, a cipher number other than 1, or a length field outside 1..N-4 that leaves more
// than 7 bytes of padding (a wrong password usually ends here).
std::string DecryptPayload(std::string_view body, std::string_view password, int cipherNumber);

// The 8 DES key bytes, in standard DES bit order, that the format makes from `password`.
std::array<std::uint8_t, 8> PayloadDesKey(std::string_view password);

enum class DesDirection { Encipher, Decipher };

// Enciphers or deciphers every 8-byte block of `blocks` in place with the key made from `password`.
// Returns false, leaving `blocks` untouched, when its size is not a multiple of 8.
bool DesEcbBlocks(std::string& blocks, std::string_view password, DesDirection direction);

} // namespace kv::feed
