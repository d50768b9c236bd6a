/*
 * Provides OpenSSL-based peers for the feed decoder: DES-ECB decryption under the key derived from
 * the configured feed password, MD5 of a body, and that digest as lowercase hex. The DES cipher is
 * fetched once per process and reused, while each decryption builds and frees its own context.
 * OpenSslDigestText goes through OpenSslMd5, so both return the same digest.
 */
#include "OpenSslPeers.h"

#include "KickvaneConfig.h"

#include <openssl/provider.h>

#include <cstddef>
#include <memory>

namespace kvbench {
namespace {

// The DES key the payload format makes from a password: bytes XORed in, each byte bit-reversed.
std::array<unsigned char, 8> FormatKey(std::string_view password)
{
    // The key starts zeroed, and password bytes past the eighth wrap round: the ninth byte is
    // XORed into key[0].
    std::array<unsigned char, 8> key{};
    for (std::size_t i = 0; i < password.size(); ++i)
        key[i % key.size()] ^= static_cast<unsigned char>(password[i]);
    for (auto& b : key) {
        unsigned char r = 0;
        // Reverses the bit order of each byte: 0x01 becomes 0x80 and 0x03 becomes 0xC0.
        for (int bit = 0; bit < 8; ++bit)
            r = static_cast<unsigned char>(r | ((b >> bit) & 1) << (7 - bit));
        b = r;
    }
    return key;
}

struct CipherFree
{
    // One overload per handle type lets a single deleter serve both kinds of unique_ptr.
    void operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// DES lives in OpenSSL 3's legacy provider; loading it by hand means loading the default one too.
EVP_CIPHER* DesEcb()
{
    // Static, so the providers are loaded and the cipher fetched only on first use; if the fetch
    // fails the pointer is null, and OpenSslDesEcbDecrypt returns false.
    static const std::unique_ptr<EVP_CIPHER, CipherFree> cipher = [] {
        OSSL_PROVIDER_load(nullptr, "legacy");
        OSSL_PROVIDER_load(nullptr, "default");
        return std::unique_ptr<EVP_CIPHER, CipherFree>(EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr));
    }();
    return cipher.get();
}

} // namespace

bool OpenSslDesEcbDecrypt(std::string_view body, std::string& out)
{
    if (DesEcb() == nullptr)
        return false;
    const auto key = FormatKey(kv::config::kFeedPassword);
    const std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
    int written = 0;
    int last = 0;
    auto* to = reinterpret_cast<unsigned char*>(out.data());
    // Padding is off, so the body must be whole 8-byte blocks and `out` must already hold at least
    // body.size() bytes. The final check requires that every input byte was written out.
    return ctx && EVP_DecryptInit_ex2(ctx.get(), DesEcb(), key.data(), nullptr, nullptr) == 1
           && EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1
           && EVP_DecryptUpdate(ctx.get(), to, &written, reinterpret_cast<const unsigned char*>(body.data()),
                                static_cast<int>(body.size()))
                  == 1
           && EVP_DecryptFinal_ex(ctx.get(), to + written, &last) == 1
           && static_cast<std::size_t>(written + last) == body.size();
}

bool OpenSslMd5(std::string_view body, std::array<unsigned char, EVP_MAX_MD_SIZE>& digest)
{
    unsigned int size = 0;
    // Only the first 16 bytes of the EVP_MAX_MD_SIZE array are used; the size check confirms an
    // MD5-length result.
    return EVP_Digest(body.data(), body.size(), digest.data(), &size, EVP_md5(), nullptr) == 1 && size == 16;
}

std::string OpenSslDigestText(std::string_view body)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    // A failed digest yields an empty string.
    if (!OpenSslMd5(body, digest))
        return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = 0; i < 16; ++i) {
        // High nibble first, so byte 0xA3 becomes "a3"; 16 bytes give 32 characters.
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0F];
    }
    return hex;
}

} // namespace kvbench
