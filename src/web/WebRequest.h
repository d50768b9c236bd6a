#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace kv {

// One HTTP request, every setting by name. A field left as it is asks for nothing: no cookie, proxy or
// referer header, redirects followed, certificates checked, no out-parameter, no limit.
struct WebRequest
{
    enum class Method { Get, Post };

    std::string url{};
    Method method = Method::Get;
    // The request body of a POST (any bytes); a GET sends none.
    std::string body{};
    // Request header lines "Name: value" separated by "\r\n", sent in this order; a line without ": "
    // is skipped, the value is everything after the first ": ". So is a line whose name is no HTTP
    // token (it would not go out as itself), and a value of blanks only goes out empty.
    // When empty, default Accept, User-Agent and Content-type lines are sent instead.
    std::string headerBlock{};
    // Each sent as its header ("Cookie", "Referer") when not empty.
    std::string cookies{};
    std::string referer{};
    // host:port of a proxy to go through, when not empty. No proxy is ever taken from the environment.
    std::string proxy{};
    bool followRedirects = true;
    bool ignoreCertErrors = false;
    // The request goes out on a new connection, closed after it. On a reused connection that turns out
    // dead before any answer, the transport sends the request again at once; on a fresh one a reset ends the
    // request as a failure, so that the caller's own pacing decides when it goes out again.
    bool freshConnection = false;
    // Connecting, and any stall once connected, time out after this. The whole exchange has no bound of
    // its own: once the answer's first byte has come, every span of this length must bring at least
    // 1 KiB a second, so that a slow but steady answer finishes and a trickle is given up (a test can
    // scale the rule down with a short time-out). Below 1: 3000.
    int timeoutMs = 0;
    // The body is converted from UTF-8 to GB18030 before it is returned; a body that is not UTF-8
    // comes back empty. onBodyChunk still sees the bytes as they arrive.
    bool decodeUtf8 = false;
    // Decimal text. When not empty, a body is read only if the response's "Content-Length: " header
    // declares from 1 up to this many bytes; otherwise the result is empty and cookiesOut is left alone.
    std::string maxBodyLength{};

    // Out-parameters, nullptr when not wanted. The status line ("HTTP/1.1 " + code + " OK\r\n") and the
    // response header lines (each ending in "\r\n"; "\r\n" alone when there are none) are written for
    // every request, failed ones included; cookiesOut receives the merged Set-Cookie values.
    std::string* statusLineOut = nullptr;
    std::string* responseHeadersOut = nullptr;
    std::string* cookiesOut = nullptr;

    // Watched during the request, besides the flag the client was made with: once it reads true the
    // request ends within about 50 ms as a failure. Must outlive the call.
    const std::atomic<bool>* cancel = nullptr;

    // A body longer than this many bytes ends the transfer as soon as it is seen (at once when its
    // Content-Length says so), and the request fails. 0: no limit.
    std::size_t maxBodyBytes = 0;
    // When set, each piece of the body is handed over as it arrives, in order, on the calling thread
    // (inside the transport's read loop: do not call back into this client). Returning false, or
    // throwing, ends the transfer and the request fails. Pieces handed over are not taken back when
    // the transfer fails later (reset, time-out, limit): the status line out tells, since a failed
    // request has no code in it. Bodies of redirects that are followed, and a body the
    // maxBodyLength gate refuses, are not handed over.
    std::function<bool(std::string_view chunk)> onBodyChunk{};
    // With onBodyChunk set, false stops the body being kept as well: the result is then empty.
    bool keepBody = true;
};

} // namespace kv
