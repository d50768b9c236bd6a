#pragma once

#include <openssl/evp.h>

#include <array>
#include <string>
#include <string_view>

// OpenSSL's single-core DES-ECB and MD5: the peers the feed's own cipher and digest are measured against.
namespace kvbench {

// The body's blocks deciphered with the program's password into `out` (as long as the body); false when
// OpenSSL offers no DES (its legacy provider is missing).
bool OpenSslDesEcbDecrypt(std::string_view body, std::string& out);

bool OpenSslMd5(std::string_view body, std::array<unsigned char, EVP_MAX_MD_SIZE>& digest);

// OpenSSL's digest of `body` as the program writes it (32 lowercase hex digits), empty on failure.
std::string OpenSslDigestText(std::string_view body);

} // namespace kvbench
