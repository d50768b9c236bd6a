#pragma once

#include <string>

namespace feedtest {

// DES from outside the program, as an independent reference: OpenSSL's on Linux
// (DesReferenceOpenSsl.cpp). Windows has none that runs everywhere (DesReferenceWin32.cpp): MinGW has
// no OpenSSL, and Wine's CNG has no single DES.
bool HaveReferenceDes();

// Enciphers whole 8-byte blocks in place with the standard DES key `key`, block by block (ECB).
void ReferenceDesEncipher(const unsigned char (&key)[8], std::string& blocks);

} // namespace feedtest
