// WebClient's handling of a response (web/WebClient.h): status line, header lines, Set-Cookie
// collection and the Content-Length gate, end to end. A loopback server in this process answers every
// connection with the input bytes as they are and closes; WebClient::Get takes every out-parameter.
//
// Input: one byte of settings (the maxBodyLength text, UTF-8 decoding, a body limit, the body handed
// over piece by piece with or without keeping it), then the response bytes. Redirects are not
// followed, so nothing leaves the loopback server. With neither a limit nor pieces the request goes
// through WebClient::Get, otherwise through WebClient::Send.
#include "FuzzCheck.h"
#include "FuzzLoopback.h"

#include "text/Gbk.h"
#include "text/TextScan.h"
#include "web/WebClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

namespace {

constexpr std::string_view kMaxBodyLengths[] = {
    "", "0", "1", "16", "4096", "-5", "9223372036854775807", "99999999999999999999999",
};
constexpr std::size_t kBodyLimit = 64;
constexpr std::string_view kUntouched = "untouched"; // no merged cookie text can be this: it has no "="

// Accepts connections for the life of the process; each gets the current response, then the server
// closes it.
class ResponseServer
{
public:
    ResponseServer()
    {
        m_listener = ListenOnLoopback(m_port);
        std::thread([this] { Serve(); }).detach();
    }

    int Port() const { return m_port; }

    void SetResponse(std::string_view response)
    {
        const std::lock_guard lock(m_mutex);
        m_response.assign(response);
    }

private:
    void Serve()
    {
        for (;;) {
            const int connection = accept(m_listener, nullptr, nullptr);
            if (connection < 0)
                continue;
            ReadRequest(connection);
            std::string response;
            {
                const std::lock_guard lock(m_mutex);
                response = m_response;
            }
            for (std::size_t sent = 0; sent < response.size();) {
                const ssize_t n = send(connection, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += static_cast<std::size_t>(n);
            }
            shutdown(connection, SHUT_WR);
            close(connection);
        }
    }

    // The request head, up to its empty line; a GET has no body.
    static void ReadRequest(int connection)
    {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            pollfd readable{connection, POLLIN, 0};
            if (poll(&readable, 1, 1000) <= 0)
                return;
            const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            request.append(buffer, static_cast<std::size_t>(n));
        }
    }

    int m_listener = -1;
    int m_port = 0;
    std::mutex m_mutex;
    std::string m_response;
};

ResponseServer& Server()
{
    static ResponseServer server;
    return server;
}

// The decimal value of a text as the gate reads it: blanks, a sign, digits; saturating. Worked out
// with from_chars rather than the client's own loop, so that the two can disagree.
std::int64_t DecimalValue(std::string_view text)
{
    text.remove_prefix(std::min(text.find_first_not_of(" \t"), text.size()));
    const bool negative = text.starts_with('-');
    if (negative || text.starts_with('+'))
        text.remove_prefix(1);
    constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::uint64_t value = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc::result_out_of_range)
        value = kMax;
    const auto magnitude = static_cast<std::int64_t>(std::min(value, kMax));
    return negative ? -magnitude : magnitude;
}

bool IsDigits(std::string_view text)
{
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Server();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t settings = data[0];
    const std::string_view response(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string_view maxBodyLength = kMaxBodyLengths[settings % std::size(kMaxBodyLengths)];
    const int decodeUtf8 = (settings >> 3) & 1;
    const bool bodyLimit = (settings >> 4) & 1;
    const bool inPieces = (settings >> 5) & 1;
    const bool keepBody = !((settings >> 6) & 1);

    ResponseServer& server = Server();
    server.SetResponse(response);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/fuzz";

    kv::WebClient client;
    std::string cookies(kUntouched), headers, statusLine;
    int timeoutMs = 200;
    std::string pieces;
    std::string body;
    if (!bodyLimit && !inPieces) {
        body = client.Get(url, {}, {}, &cookies, {}, 1, "Accept: */*", &headers, &statusLine, 0, &timeoutMs, decodeUtf8,
                          maxBodyLength);
    } else {
        kv::WebRequest request;
        request.url = url;
        request.headerBlock = "Accept: */*";
        request.followRedirects = false;
        request.timeoutMs = timeoutMs;
        request.decodeUtf8 = decodeUtf8 == 1;
        request.maxBodyLength = maxBodyLength;
        request.statusLineOut = &statusLine;
        request.responseHeadersOut = &headers;
        request.cookiesOut = &cookies;
        request.maxBodyBytes = bodyLimit ? kBodyLimit : 0;
        if (inPieces) {
            request.onBodyChunk = [&pieces](std::string_view piece) {
                KV_FUZZ_CHECK(!piece.empty());
                pieces.append(piece);
                return true;
            };
            request.keepBody = keepBody;
        }
        body = client.Send(request);
    }

    KV_FUZZ_CHECK(timeoutMs == 200);
    // "HTTP/1.1 <code> OK\r\n", the code three digits, or empty when the exchange failed.
    KV_FUZZ_CHECK(statusLine.starts_with("HTTP/1.1 ") && statusLine.ends_with(" OK\r\n"));
    const std::string_view code = std::string_view(statusLine).substr(9, statusLine.size() - 9 - 5);
    KV_FUZZ_CHECK(code.empty() || (code.size() == 3 && IsDigits(code) && code[0] != '0'));
    KV_FUZZ_CHECK(headers.ends_with("\r\n"));
    if (code.empty()) {
        KV_FUZZ_CHECK(headers == "\r\n");
        KV_FUZZ_CHECK(body.empty());
    }
    KV_FUZZ_CHECK(body.size() <= 2 * response.size());
    if (bodyLimit) {
        KV_FUZZ_CHECK(body.size() <= 2 * kBodyLimit);
        KV_FUZZ_CHECK(pieces.size() <= kBodyLimit);
    }
    // The pieces are the body as it arrived: what a completed exchange keeps, before any conversion.
    if (inPieces && !keepBody)
        KV_FUZZ_CHECK(body.empty());
    if (inPieces && keepBody && !code.empty())
        KV_FUZZ_CHECK(body == (decodeUtf8 == 1 ? kv::text::Utf8ToGb18030(pieces) : pieces));

    // The gate: without a declared length from 1 up to the limit there is no body and no cookie text.
    bool gatePassed = true;
    if (!maxBodyLength.empty()) {
        const std::int64_t declared = DecimalValue(kv::text::Between(headers, "Content-Length: ", "\r\n"));
        gatePassed = declared != 0 && declared <= DecimalValue(maxBodyLength);
    }
    if (!gatePassed)
        KV_FUZZ_CHECK(body.empty() && cookies == kUntouched);
    else
        KV_FUZZ_CHECK(cookies != kUntouched);
    return 0;
}
