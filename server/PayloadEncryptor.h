#pragma once

#include <string>
#include <string_view>

namespace kv {

// The body the data server sends for `payload`: the inverse of DecryptPayload with cipher 1 (the
// length field, the payload, zero padding to a whole block, enciphered). Empty for an empty payload
// or one longer than a 32-bit length can state, since no body could carry them.
std::string EncryptPayload(std::string_view payload, std::string_view password);

} // namespace kv
