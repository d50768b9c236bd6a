#include "DesReference.h"

// Low-level DES of OpenSSL, only as an independent reference for the key bit order.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include <cstring>

namespace feedtest {

bool HaveReferenceDes()
{
    return true;
}

void ReferenceDesEncipher(const unsigned char (&key)[8], std::string& blocks)
{
    DES_cblock cblock;
    std::memcpy(cblock, key, sizeof cblock);
    DES_key_schedule schedule;
    DES_set_key_unchecked(&cblock, &schedule);
    for (std::size_t at = 0; at + 8 <= blocks.size(); at += 8) {
        auto* block = reinterpret_cast<DES_cblock*>(blocks.data() + at);
        DES_ecb_encrypt(block, block, &schedule, DES_ENCRYPT);
    }
}

} // namespace feedtest
