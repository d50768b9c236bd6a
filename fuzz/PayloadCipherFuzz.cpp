// The feed body decoder (feed/PayloadCipher.h, and the streamed one of feed/PayloadStream.h against it).
// The input is used three ways: as an encrypted body from the server, as the deciphered blocks of one
// (so the length field is the fuzzer's to choose), and as a payload that must come back through
// EncryptPayload and DecryptPayload.
#include "FuzzCheck.h"
#include "PayloadEncryptor.h"

#include "feed/PayloadCipher.h"
#include "feed/PayloadStream.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kPasswords[] = {"K", "a password longer than eight bytes"};

// The body layout, read directly: length field L, L payload bytes, 0 to 7 bytes of padding.
std::string ExpectedPayload(std::string_view plain)
{
    if (plain.size() < 8 || plain.size() % 8 != 0)
        return {};
    std::uint32_t raw = 0;
    for (int i = 3; i >= 0; --i)
        raw = raw << 8 | static_cast<unsigned char>(plain[static_cast<std::size_t>(i)]);
    const auto length = static_cast<std::int32_t>(raw);
    if (length <= 0)
        return {};
    const auto l = static_cast<std::size_t>(length);
    if (4 + l > plain.size() || plain.size() - (4 + l) > 7)
        return {};
    return std::string(plain.substr(4, l));
}

// The body through the streamed decoder, in pieces whose sizes come from the body's own bytes, against
// the plain digest and decryption: the same payload under the body's token, nothing under another.
void CheckStream(std::string_view body)
{
    const std::string token = kv::feed::PayloadDigestText(body);
    const auto stream = [&](std::string_view tokenGiven) {
        kv::feed::PayloadStream decoder(kPasswords[0], std::size_t{64} << 20, nullptr, 1);
        for (std::size_t at = 0, i = 0; at < body.size(); ++i) {
            const std::size_t piece = 1 + static_cast<unsigned char>(body[i % body.size()]) % 23;
            if (!decoder.Append(body.substr(at, piece)))
                break;
            at += piece;
        }
        return decoder.Finish(tokenGiven);
    };
    KV_FUZZ_CHECK(stream(token) == kv::feed::DecryptPayload(body, kPasswords[0], kv::feed::kPayloadCipherDes));
    std::string other = token;
    other[31] = other[31] == '0' ? '1' : '0';
    KV_FUZZ_CHECK(stream(other).empty());
}

bool IsDigestText(const std::string& text)
{
    if (text.size() != 32)
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // As received: whatever comes out is bounded by the body and its padding rule.
    const std::string payload = kv::feed::DecryptPayload(input, kPasswords[0], kv::feed::kPayloadCipherDes);
    if (!payload.empty()) {
        KV_FUZZ_CHECK(size % 8 == 0 && payload.size() + 4 <= size && size - (payload.size() + 4) <= 7);
        KV_FUZZ_CHECK(kv::feed::DecryptPayload(kv::EncryptPayload(payload, kPasswords[0]), kPasswords[0],
                                               kv::feed::kPayloadCipherDes)
                      == payload);
    }
    KV_FUZZ_CHECK(kv::feed::DecryptPayload(input, kPasswords[0], 0).empty());
    KV_FUZZ_CHECK(kv::feed::DecryptPayload(input, kPasswords[0], 2).empty());
    KV_FUZZ_CHECK(IsDigestText(kv::feed::PayloadDigestText(input)));
    CheckStream(input);

    for (const std::string_view password : kPasswords) {
        // As deciphered blocks, padded with zero bytes to whole blocks.
        std::string plain(input);
        plain.resize((plain.size() + 7) / 8 * 8);
        std::string body = plain;
        KV_FUZZ_CHECK(kv::feed::DesEcbBlocks(body, password, kv::feed::DesDirection::Encipher));
        KV_FUZZ_CHECK(kv::feed::DecryptPayload(body, password, kv::feed::kPayloadCipherDes) == ExpectedPayload(plain));
        KV_FUZZ_CHECK(kv::feed::DesEcbBlocks(body, password, kv::feed::DesDirection::Decipher) && body == plain);

        // As a payload.
        const std::string encrypted = kv::EncryptPayload(input, password);
        KV_FUZZ_CHECK(encrypted.empty() == input.empty());
        KV_FUZZ_CHECK(encrypted.size() % 8 == 0);
        KV_FUZZ_CHECK(kv::feed::DecryptPayload(encrypted, password, kv::feed::kPayloadCipherDes) == input);
        if (password == kPasswords[0]) {
            CheckStream(encrypted);
            CheckStream(body);
        }
    }
    return 0;
}
