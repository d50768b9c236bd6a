#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace kv::feed {

// MD5 over a text given in pieces, from the platform: OpenSSL on Linux (Md5OpenSsl.cpp), CNG on
// Windows (Md5BCrypt.cpp).
class Md5
{
public:
    using Digest = std::array<std::uint8_t, 16>;

    Md5();
    ~Md5();
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;

    void Update(std::string_view bytes);
    // The digest of everything given; nullopt when the platform could not take it. Call once.
    std::optional<Digest> Final();

private:
    struct Impl;

    std::unique_ptr<Impl> m_impl;
};

} // namespace kv::feed
