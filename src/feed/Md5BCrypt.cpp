/*
 * Computes MD5 through the Windows CNG provider. The constructor opens the MD5 algorithm and
 * creates one hash object, Update feeds bytes to it, and Final reads the 16-byte digest. A single
 * ok flag records the first failure: after it, Update does nothing and Final returns nullopt. A
 * successful Final also clears the flag, so any later call yields nothing.
 */
#include "feed/Md5.h"

#include <windows.h>

#include <bcrypt.h>

#include <climits>

namespace kv::feed {

struct Md5::Impl
{
    Impl()
    {
        ok = BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0))
             && BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
    }
    ~Impl()
    {
        // Either handle stays null if opening or creating failed; only handles actually obtained
        // are released, the hash before its provider.
        if (hash != nullptr)
            BCryptDestroyHash(hash);
        if (algorithm != nullptr)
            BCryptCloseAlgorithmProvider(algorithm, 0);
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = false;
};

Md5::Md5()
    : m_impl(std::make_unique<Impl>())
{
}

Md5::~Md5() = default;

void Md5::Update(std::string_view bytes)
{
    // BCryptHashData takes a 32-bit length.
    while (m_impl->ok && !bytes.empty()) {
        // Each pass feeds at most ULONG_MAX bytes, so a longer view takes several passes, stopping
        // at the first failed call.
        const ULONG n = static_cast<ULONG>(bytes.size() < ULONG_MAX ? bytes.size() : ULONG_MAX);
        auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
        m_impl->ok = BCRYPT_SUCCESS(BCryptHashData(m_impl->hash, data, n, 0));
        bytes.remove_prefix(n);
    }
}

std::optional<Md5::Digest> Md5::Final()
{
    Digest digest{};
    if (!m_impl->ok || !BCRYPT_SUCCESS(BCryptFinishHash(m_impl->hash, digest.data(), digest.size(), 0)))
        return std::nullopt;
    m_impl->ok = false;
    return digest;
}

} // namespace kv::feed
