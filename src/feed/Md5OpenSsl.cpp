/*
 * Computes MD5 through OpenSSL's EVP interface; the unique_ptr's deleter frees the context. The ok
 * flag turns false on a failed allocation, initialisation or update, after which Final returns
 * nullopt. A successful Final also clears it.
 */
#include "feed/Md5.h"

#include <openssl/evp.h>

namespace kv::feed {

struct Md5::Impl
{
    struct ContextDeleter
    {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };

    std::unique_ptr<EVP_MD_CTX, ContextDeleter> ctx{EVP_MD_CTX_new()};
    bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) == 1;
};

Md5::Md5()
    : m_impl(std::make_unique<Impl>())
{
}

Md5::~Md5() = default;

void Md5::Update(std::string_view bytes)
{
    m_impl->ok = m_impl->ok && EVP_DigestUpdate(m_impl->ctx.get(), bytes.data(), bytes.size()) == 1;
}

std::optional<Md5::Digest> Md5::Final()
{
    Digest digest{};
    unsigned size = digest.size();
    // A digest reported with any length other than 16 counts as a failure.
    if (!m_impl->ok || EVP_DigestFinal_ex(m_impl->ctx.get(), digest.data(), &size) != 1 || size != digest.size())
        return std::nullopt;
    m_impl->ok = false;
    return digest;
}

} // namespace kv::feed
