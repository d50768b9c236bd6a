/*
 * Drives WebClient against local test servers and checks, byte for byte, what it sends and what it
 * hands back: the request line and header lines, status line, response headers, cookies and body.
 * It also checks how the client ends stalled, trickling, cancelled, oversized or refused
 * transfers. Most tests start a RawServer whose handler writes a fixed or path-chosen answer to
 * the socket and records each request it receives, so server.Requests().back() is the last request
 * as it arrived. Fetch fills every out-parameter with a sentinel first, so a test can tell which
 * outputs the client wrote and which it left alone. kWinHttp adjusts the expected texts where
 * WinHTTP rewrites a request or rejects a status line.
 */
#include "web/WebClient.h"

#include "support/TestServers.h"
#include "text/TextScan.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <httplib.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

using kv::WebClient;
using kv::test::RawServer;
using namespace std::chrono_literals;

namespace {

// The status line the tests expect when no exchange completes: the code between the two blanks is
// empty, which no received status line gives, so a failure can be told apart from any answer.
const std::string kFailedStatusLine = "HTTP/1.1  OK\r\n";
// A minimal complete answer; every passing request that uses it returns the body "ok".
const std::string kOkResponse = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
// Hang detection only: far above what any bounded request needs, even on a loaded machine.
constexpr auto kHangBound = 20s;

// The transport under the client: libcurl, or WinHTTP on Windows, which decides a few things itself
// (see HttpSessionWinHttp.cpp).
#ifdef _WIN32
constexpr bool kWinHttp = true;
#else
constexpr bool kWinHttp = false;
#endif

// A request head as it arrives: its header lines, then the empty line. WinHTTP adds "Connection:
// Keep-Alive" to a request that names no Connection header of its own.
std::string Head(const std::string& lines)
{
    // The first line has no CR LF before it, so both forms are checked: a block that starts with
    // "Connection: " and one that has such a line further down.
    const bool named = lines.starts_with("Connection: ") || kv::text::Find(lines, "\r\nConnection: ") != kv::text::npos;
    // For example, lines "Host: a\r\n" give "Host: a\r\nConnection: Keep-Alive\r\n\r\n" on WinHTTP
    // and "Host: a\r\n\r\n" with libcurl; a block naming Connection itself gets nothing added on
    // either.
    return lines + (kWinHttp && !named ? "Connection: Keep-Alive\r\n" : "") + "\r\n";
}

// Elapsed time on the steady clock, so a change of the wall clock during a test cannot shift the
// bounds checked with it.
std::chrono::steady_clock::duration Since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::steady_clock::now() - start;
}

// The path of a raw request line "GET /path HTTP/1.1".
std::string PathOf(const std::string& request)
{
    // The test servers compare the result with paths such as "/missing", so for "GET /missing
    // HTTP/1.1\r\n..." it must give "/missing", query included when there is one.
    return std::string(kv::text::LeftOf(kv::text::RightOf(request, " "), " HTTP/1.1\r\n"));
}

// Builds a 200 answer with chunked framing: the given header lines, one chunk of 'c' bytes per
// size, then the zero-size chunk that ends the body. Size lines are hexadecimal, so sizes 600 and
// 400 give "258\r\n" and "190\r\n", and the body is 1000 bytes.
std::string Chunked(const std::string& headers, std::initializer_list<std::size_t> chunkSizes)
{
    std::string response = "HTTP/1.1 200 OK\r\n" + headers + "Transfer-Encoding: chunked\r\n\r\n";
    for (const std::size_t size : chunkSizes) {
        // 32 bytes hold any size_t in hexadecimal, at most 16 digits, plus CR LF and the
        // terminating zero.
        char line[32];
        std::snprintf(line, sizeof line, "%zx\r\n", size);
        response += line + std::string(size, 'c') + "\r\n";
    }
    return response + "0\r\n\r\n";
}

// The out-parameters of one request. Each starts as a sentinel the client would never produce,
// "untouched" or "stale", so a test sees whether the client wrote it.
struct Results
{
    std::string body;
    std::string statusLine = "untouched";
    std::string headers = "untouched";
    // Stays "stale" only where the client leaves the cookie output alone, as when the length gate
    // closes before the body is read.
    std::string cookies = "stale";
};

// A GET as the program's callers make it, with every out-parameter taken.
Results Fetch(WebClient& client, const std::string& url, const std::string& headerBlock = "Host: test.local\r\n",
              int timeoutMs = 5000, const std::string& maxBodyLength = {})
{
    Results r;
    // The positional order used throughout: URL, cookies to send, proxy, cookie output, referer,
    // redirect mode, header block, headers output, status line output, certificate mode, time-out,
    // UTF-8 decoding, required body length. The time-out goes by pointer because the client may
    // write a changed value back; the local copy keeps the caller's argument as it was.
    r.body = client.Get(url, "", {}, &r.cookies, {}, 0, headerBlock, &r.headers, &r.statusLine, 0, &timeoutMs, 0,
                        maxBodyLength);
    return r;
}

// The three outputs the tests expect of a failed exchange, whether the host is unreachable, the
// server silent or too slow, the request cancelled, a body piece refused, the status code
// malformed or the certificate rejected. Cookies are left out because whether they change depends
// on the length gate.
void ExpectFailed(const Results& r)
{
    EXPECT_EQ(r.statusLine, kFailedStatusLine);
    EXPECT_EQ(r.headers, "\r\n");
    EXPECT_EQ(r.body, "");
}

// Each case sends one GET and compares the whole request as received, so any extra, missing,
// reordered or altered header line fails it. The Host line from the URL comes first when the block
// has none; a block with its own Host line sends that one instead, as in the third case.
TEST(WebClient, SendsExactlyTheHeaderLinesInOrder)
{
    RawServer server(RawServer::Answer(kOkResponse));
    // The Host line the client derives from the URL, port included, for blocks that name no Host.
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n";
    // Sent in this order only when the header block is empty; a non-empty block without these
    // lines gets none of them, as the fourth case shows.
    const std::string defaults = "Accept: */*\r\n"
                                 "User-Agent: Mozilla/5.0 (Windows NT 6.1; WOW64; Trident/7.0; rv:11.0) like Gecko\r\n"
                                 "Content-type: application/x-www-form-urlencoded\r\n";
    // Worked example from the fifth case: "NoBlank:x", the empty line and "plain" have no ": " and
    // are dropped, while "X-Value: a: b" splits at its first ": " into the name X-Value and the
    // value "a: b".
    struct Case
    {
        const char* what;
        // cookies and referer become Cookie and Referer lines after the block's own lines. A CR or
        // LF inside either, or inside a block line, keeps that line from being sent at all, which
        // is why the sixth case expects only X-B.
        std::string headerBlock, cookies, referer, expectedHeaders;
    } const cases[] = {
        {"empty block: the three defaults", "", "", "", host + defaults},
        {"empty block with cookie and referer", "", "a=1; b=2", "http://r.local/x",
         host + defaults + "Cookie: a=1; b=2\r\nReferer: http://r.local/x\r\n"},
        {"data server block, its own Host",
         "Host: data.kickvane.local\r\nConnection: keep-alive\r\nUser-Agent: AppleWebKit\r\nAccept: */*\r\n"
         "Accept-Language: zh-CN,zh;q=0.9\r\n",
         "", "",
         "Host: data.kickvane.local\r\nConnection: keep-alive\r\nUser-Agent: AppleWebKit\r\nAccept: */*\r\n"
         "Accept-Language: zh-CN,zh;q=0.9\r\n"},
        {"block without Accept or User-Agent gets none", "X-One: 1\r\nX-Two: 2", "k=v", "http://r.local/",
         host + "X-One: 1\r\nX-Two: 2\r\nCookie: k=v\r\nReferer: http://r.local/\r\n"},
        // WinHTTP drops the blanks at the start of a value.
        {"lines without \": \" skipped, values untrimmed and cut at the first \": \"",
         "NoBlank:x\r\n\r\nplain\r\nX-Value: a: b\r\nX-Pad:  two\r\n", "", "",
         host + "X-Value: a: b\r\n" + (kWinHttp ? "X-Pad: two\r\n" : "X-Pad:  two\r\n")},
        {"lines that would break the request are not sent", "X-A: 1\nX-Injected: 1\r\nX-B: 2\r\n", "a=1\r\nX-Evil: 1",
         "r\rx", host + "X-B: 2\r\n"},
        // "Host:evil" would be read as a Host line, " Folded" as more of the line before.
        {"names that are no tokens are not sent, blank values go out empty",
         "Host:evil: x\r\n Folded: y\r\nHost; z: 1\r\nX\xB2\xE2: 2\r\nX-Blank:   \r\nX-C: 3\r\n", "", "",
         host + (kWinHttp ? "X-Blank: \r\n" : "X-Blank:\r\n") + "X-C: 3\r\n"},
    };
    // One client for all: nothing of one request carries over to the next.
    WebClient client;
    for (const auto& c : cases) {
        // A fresh time-out variable per call, since the client may write back to it.
        int timeoutMs = 5000;
        EXPECT_EQ(client.Get(server.Url("/h"), c.cookies, {}, nullptr, c.referer, 0, c.headerBlock, nullptr, nullptr, 0,
                             &timeoutMs),
                  "ok")
            << c.what;
        // ASSERT rather than EXPECT: calling back() on an empty list would be undefined, so the
        // case stops here instead.
        ASSERT_FALSE(server.Requests().empty());
        EXPECT_EQ(server.Requests().back(), "GET /h HTTP/1.1\r\n" + Head(c.expectedHeaders)) << c.what;
    }
}

// The body follows the header lines unchanged, with a Content-Length line the client adds after
// the block's lines. A non-empty block gets no Content-type added.
TEST(WebClient, PostSendsTheBodyAsGiven)
{
    RawServer server(RawServer::Answer(kOkResponse));
    WebClient client;
    const std::string block = "Host: post.local\r\nUser-Agent: K\r\n";

    // Post takes the body text second; then come cookies, proxy, cookie output, referer, redirect
    // mode and header block in the same order as Get.
    EXPECT_EQ(client.Post(server.Url("/p"), "a=1&b=2", {}, {}, nullptr, {}, 0, block), "ok");
    EXPECT_EQ(server.Requests().back(),
              "POST /p HTTP/1.1\r\n" + Head("Host: post.local\r\nUser-Agent: K\r\nContent-Length: 7\r\n") + "a=1&b=2");

    // Bytes, when supplied, win over the text: also zero bytes and an empty buffer.
    const std::string bytes("\x00\x01\xFF\r\n", 5);
    // Content-Length 5 and the five raw bytes, the zero byte included, show the byte argument was
    // sent and the text "ignored" was not.
    EXPECT_EQ(client.Post(server.Url("/p"), "ignored", {}, {}, nullptr, {}, 0, block, nullptr, nullptr, bytes), "ok");
    EXPECT_EQ(server.Requests().back(),
              "POST /p HTTP/1.1\r\n" + Head("Host: post.local\r\nUser-Agent: K\r\nContent-Length: 5\r\n") + bytes);
    // An empty byte string still counts as supplied: the text is dropped, Content-Length is 0 and
    // nothing follows the blank line.
    EXPECT_EQ(client.Post(server.Url("/p"), "ignored", {}, {}, nullptr, {}, 0, block, nullptr, nullptr, ""), "ok");
    EXPECT_EQ(server.Requests().back(),
              "POST /p HTTP/1.1\r\n" + Head("Host: post.local\r\nUser-Agent: K\r\nContent-Length: 0\r\n"));

    // A large body goes out at once: no "Expect: 100-continue".
    const std::string large(5000, 'z');
    // The expected request has no Expect line and carries all 5000 bytes straight after the
    // headers; the raw server never sends an interim 100 answer, so a client waiting for one would
    // stall here.
    EXPECT_EQ(client.Post(server.Url("/p"), large, {}, {}, nullptr, {}, 0, block), "ok");
    EXPECT_EQ(server.Requests().back(),
              "POST /p HTTP/1.1\r\n" + Head("Host: post.local\r\nUser-Agent: K\r\nContent-Length: 5000\r\n") + large);

    // The empty block's defaults include the Content-type of a form.
    std::string status;
    // Cookies "c=1" are the third argument and the status output the tenth; with an empty block
    // the request carries the three defaults, then Cookie, then Content-Length.
    EXPECT_EQ(client.Post(server.Url("/p"), "x", "c=1", {}, nullptr, {}, 0, {}, nullptr, &status), "ok");
    EXPECT_EQ(status, "HTTP/1.1 200 OK\r\n");
    EXPECT_EQ(server.Requests().back(),
              "POST /p HTTP/1.1\r\n"
                  + Head("Host: 127.0.0.1:" + std::to_string(server.Port())
                         + "\r\nAccept: */*\r\n"
                           "User-Agent: Mozilla/5.0 (Windows NT 6.1; WOW64; Trident/7.0; rv:11.0) like Gecko\r\n"
                           "Content-type: application/x-www-form-urlencoded\r\nCookie: c=1\r\nContent-Length: 1\r\n")
                  + "x");
}

// Every byte of the query value that could end the request line, split it or start a header line
// is percent-escaped, so the server receives exactly one request.
TEST(WebClient, UnsafeUrlBytesAreEscapedIntoOneIntactRequest)
{
    RawServer server(RawServer::Answer(kOkResponse));
    WebClient client;
    // The value mixes blanks, CR LF, quotes, angle brackets, backslash, caret, backtick, braces,
    // bar, DEL, two high bytes, an existing escape and a zero byte; the zero byte is appended
    // separately because a string literal would end at it.
    const std::string id = std::string("a b\r\nX-Evil: 1\"<>\\^`{|}\x7F\xD6\xD0%41") + std::string(1, '\0') + "z";
    const Results r = Fetch(client, server.Url("/go1?id=" + id + "&pvFlag=1"));
    EXPECT_EQ(r.body, "ok");
    ASSERT_EQ(server.Requests().size(), 1u);
    // The expected line shows the rule: each such byte becomes '%' and two upper-case hex digits,
    // the already-escaped %41 passes as it is, and ':', '?', '=' and '&' stay literal, so the
    // query keeps its two parameters.
    EXPECT_EQ(server.Requests()[0], "GET /go1?id=a%20b%0D%0AX-Evil:%201%22%3C%3E%5C%5E%60%7B%7C%7D%7F%D6%D0%41%00z"
                                    "&pvFlag=1 HTTP/1.1\r\n"
                                        + Head("Host: test.local\r\n"));
}

TEST(WebClient, StatusLineAndResponseHeaders)
{
    // One handler for all paths: the path chosen by the test picks the raw answer, so each case
    // exercises a different shape of response.
    RawServer server([](int socket, const std::string& request, const std::atomic<bool>&) {
        if (PathOf(request) == "/missing")
            kv::test::SendAll(socket, "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\nX-Note: a: b\r\n\r\nnope");
        else if (PathOf(request) == "/bare")
            kv::test::SendAll(socket, "HTTP/1.1 200 OK\r\n\r\n");
        else if (PathOf(request) == "/gbk")
            kv::test::SendAll(socket, "HTTP/1.1 200 OK\r\nSet-Cookie: team=\xD6\xD0\xCE\xC4\x80\x9F\xA1\xFF\r\n"
                                      "Content-Length: 2\r\n\r\nok");
        else
            kv::test::SendAll(socket, "HTTP/1.1 200 Fine\nContent-Length: 5\nX-A: 1\n\nhello");
    });
    WebClient client;

    // The answer for this path uses bare LF line ends and the reason "Fine"; the client still
    // reports "HTTP/1.1 200 OK\r\n", so only the code is taken from the server's status line.
    const Results found = Fetch(client, server.Url("/found"));
    EXPECT_EQ(found.statusLine, "HTTP/1.1 200 OK\r\n");
    EXPECT_EQ(found.headers, "Content-Length: 5\r\nX-A: 1\r\n"); // bare LF lines come back as CR LF lines
    EXPECT_EQ(found.body, "hello");

    const Results missing = Fetch(client, server.Url("/missing"));
    // A 404 keeps its code but also gets the reason "OK"; a non-2xx answer is a completed
    // exchange, and its body is returned.
    EXPECT_EQ(missing.statusLine, "HTTP/1.1 404 OK\r\n");
    EXPECT_EQ(missing.headers, "Content-Length: 4\r\nX-Note: a: b\r\n");
    EXPECT_EQ(missing.body, "nope");

    const Results bare = Fetch(client, server.Url("/bare"));
    EXPECT_EQ(bare.statusLine, "HTTP/1.1 200 OK\r\n");
    // No header lines give headers of just CR LF, the same text a failed exchange gives; only the
    // status line tells the two apart.
    EXPECT_EQ(bare.headers, "\r\n");

    // Header bytes come back as they were sent, GBK cookies included.
    const Results gbk = Fetch(client, server.Url("/gbk"));
    EXPECT_EQ(gbk.headers, "Set-Cookie: team=\xD6\xD0\xCE\xC4\x80\x9F\xA1\xFF\r\nContent-Length: 2\r\n");
    // The cookie output holds the cookie value without the "Set-Cookie: " name, byte for byte,
    // high bytes included.
    EXPECT_EQ(gbk.cookies, "team=\xD6\xD0\xCE\xC4\x80\x9F\xA1\xFF");
}

// Found by fuzzing: libcurl takes the code of an "HTTP/2" status line as any integer, and the status
// line came back as "HTTP/1.1 -1 OK" (an overflowing code) or "HTTP/1.1 99999 OK". Each line comes with
// and without a reason phrase; Wine's WinHTTP takes no status line without one.
TEST(WebClient, StatusCodeOtherThanThreeDigitsIsAFailedExchange)
{
    // Only a three-digit code gives a completed exchange; each line is tried with and without a
    // reason phrase.
    const struct
    {
        const char* name;
        std::string statusLine;
        std::string expected; // status line out; empty: the failure texts
    } cases[] = {
        {"three digits", "HTTP/2 200", "HTTP/1.1 200 OK\r\n"},
        {"negative", "HTTP/2 -5", ""},
        {"overflowing", "HTTP/2 99999999999999999999", ""},
        {"five digits", "HTTP/2 99999", ""},
        {"two digits", "HTTP/2 50", ""},
    };
    for (const auto& c : cases) {
        // Each literal is copied into a std::string, so reason.empty() works and c.name + reason
        // concatenates into the trace text.
        for (const std::string reason : {"", " OK"}) {
            SCOPED_TRACE(c.name + reason);
            RawServer server(RawServer::Answer(c.statusLine + reason + "\r\nContent-Length: 2\r\n\r\nok"));
            WebClient client;
            const Results r = Fetch(client, server.Url("/"));
            // A status line without a reason fails on WinHTTP even with code 200, so that
            // combination expects the failure texts too.
            if (c.expected.empty() || (kWinHttp && reason.empty())) {
                ExpectFailed(r);
            } else {
                EXPECT_EQ(r.statusLine, c.expected);
                EXPECT_EQ(r.body, "ok");
            }
        }
    }
}

// The fifth argument to Fetch, "1000", is a required Content-Length given as text: only a header
// spelled "Content-Length: 1000" lets the body through. A different length, zero, chunked framing
// and the lower-case name all leave the body empty, although the status line and headers still
// arrive.
TEST(WebClient, LengthGate)
{
    const std::string body1000(1000, 'b');
    RawServer server([&](int socket, const std::string& request, const std::atomic<bool>&) {
        const std::string path = PathOf(request);
        const std::string cookie = "Set-Cookie: s=1\r\n";
        if (path == "/1000")
            kv::test::SendAll(socket, "HTTP/1.1 200 OK\r\n" + cookie + "Content-Length: 1000\r\n\r\n" + body1000);
        else if (path == "/1001")
            kv::test::SendAll(socket, "HTTP/1.1 200 OK\r\n" + cookie + "Content-Length: 1001\r\n\r\n" + body1000 + "b");
        else if (path == "/0")
            kv::test::SendAll(socket, "HTTP/1.1 200 OK\r\n" + cookie + "Content-Length: 0\r\n\r\n");
        else if (path == "/lower")
            kv::test::SendAll(socket, "HTTP/1.1 200 OK\r\n" + cookie + "content-length: 1000\r\n\r\n" + body1000);
        else
            kv::test::SendAll(socket, Chunked(cookie, {600, 400}));
    });
    WebClient client;
    struct Case
    {
        std::string path;
        bool passes;
    } const cases[] = {{"/1000", true}, {"/1001", false}, {"/0", false}, {"/chunked", false}, {"/lower", false}};
    for (const auto& c : cases) {
        // Same block and time-out as Fetch's defaults, so only the length argument differs from
        // the unlimited fetches below.
        const Results r = Fetch(client, server.Url(c.path), "Host: test.local\r\n", 5000, "1000");
        EXPECT_EQ(r.statusLine, "HTTP/1.1 200 OK\r\n") << c.path;
        // Headers are reported even when the gate closes, which is how the Set-Cookie line can be
        // seen while the cookie output stays unset.
        EXPECT_NE(kv::text::Find(r.headers, "Set-Cookie: s=1\r\n"), kv::text::npos) << c.path;
        EXPECT_EQ(r.body, c.passes ? body1000 : "") << c.path;
        EXPECT_EQ(r.cookies, c.passes ? "s=1" : "stale") << c.path; // not touched when the gate closes
    }
    // Without a limit every one of them is read.
    EXPECT_EQ(Fetch(client, server.Url("/chunked")).body, std::string(1000, 'c'));
    EXPECT_EQ(Fetch(client, server.Url("/1001")).body.size(), 1001u);
}

// Two Set-Cookie lines, a=1 first and b=2 later, give "b=2; a=1; path=/": the later header's value
// is placed first, and an attribute such as path stays with its entry.
TEST(WebClient, CollectsCookiesLastHeaderFirst)
{
    RawServer server([](int socket, const std::string& request, const std::atomic<bool>&) {
        if (PathOf(request) == "/none")
            kv::test::SendAll(socket, kOkResponse);
        else
            kv::test::SendAll(socket, "HTTP/1.1 200 OK\r\nSet-Cookie: a=1; path=/\r\nX-Between: 1\r\n"
                                      "Set-Cookie: b=2\r\nContent-Length: 2\r\n\r\nok");
    });
    WebClient client;
    EXPECT_EQ(Fetch(client, server.Url("/two")).cookies, "b=2; a=1; path=/");
    // A response with no Set-Cookie line writes an empty text over the "stale" sentinel rather
    // than leaving it.
    EXPECT_EQ(Fetch(client, server.Url("/none")).cookies, "");
}

TEST(WebClient, BodyComesBackAsSentWhateverItsEncoding)
{
    // Bytes that start like gzip data but are not a valid stream: a transport that decoded the
    // body would return something else or fail, so getting them back unchanged shows no decoding
    // happened despite the Accept-Encoding line.
    const std::string gzipLike("\x1F\x8B\x08\x00garbage", 11);
    RawServer server(
        RawServer::Answer("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 11\r\n\r\n" + gzipLike));
    WebClient client;
    EXPECT_EQ(Fetch(client, server.Url("/logo.png"), "Host: img.local\r\nAccept-Encoding: gzip, deflate\r\n").body,
              gzipLike);
}

// Only the value 1 converts the body from UTF-8 into the bytes of chineseGb; 0 and 2 return the
// bytes as sent. With 1, a body that is not valid UTF-8 comes back empty; with 0 it passes
// unchanged.
TEST(WebClient, DecodesUtf8OnlyWhenAskedWithOne)
{
    const std::string chineseUtf8 = "\xE4\xB8\xAD\xE6\x96\x87";
    const std::string chineseGb = "\xD6\xD0\xCE\xC4";
    const std::string invalid = "\xFF\xFE"
                                "ab";
    RawServer server([&](int socket, const std::string& request, const std::atomic<bool>&) {
        const std::string body = PathOf(request) == "/bad" ? invalid : chineseUtf8;
        kv::test::SendAll(socket,
                          "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    });
    WebClient client;
    // decodeUtf8 is the twelfth argument; the ones before it are the defaults of a plain GET.
    const auto get = [&](const std::string& path, int decodeUtf8) {
        int timeoutMs = 5000;
        return client.Get(server.Url(path), "", {}, nullptr, {}, 0, "Host: t\r\n", nullptr, nullptr, 0, &timeoutMs,
                          decodeUtf8);
    };
    EXPECT_EQ(get("/good", 1), chineseGb);
    EXPECT_EQ(get("/good", 0), chineseUtf8);
    EXPECT_EQ(get("/good", 2), chineseUtf8);
    EXPECT_EQ(get("/bad", 1), "");
    EXPECT_EQ(get("/bad", 0), invalid);
}

// Status lines and redirects from a real server (cpp-httplib) and from a raw server giving the same answers.
// The Windows build has only the raw one: cpp-httplib is a library of the Linux build.
enum class PageServer { Httplib, Raw };

const char* NameOf(PageServer server)
{
    return server == PageServer::Httplib ? "Httplib" : "Raw";
}

// gtest finds this overload for the parameter type and prints "Httplib" or "Raw" in failure
// messages instead of the enum's raw bytes.
void PrintTo(PageServer server, std::ostream* out)
{
    *out << NameOf(server);
}

// SetUp starts one of two servers answering the same five paths and records its port; Url builds
// addresses on that port, so each TEST_P runs once against each server.
class WebClientHttp : public ::testing::TestWithParam<PageServer>
{
protected:
    void SetUp() override
    {
        // The raw server needs no library, so it runs on every platform; returning here skips the
        // httplib routes.
        if (GetParam() == PageServer::Raw) {
            m_raw = std::make_unique<RawServer>(&RawPage);
            m_port = m_raw->Port();
            return;
        }
#ifdef _WIN32
        GTEST_SKIP() << "cpp-httplib is a library of the Linux build only; the raw server gives its answers";
#else
        // Routes are registered before RunningServer starts the server below, so every request a
        // test makes finds its handler.
        m_server.Get("/from", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/to"); });
        m_server.Get("/to", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("X-Final", "1");
            res.set_content("arrived", "text/plain");
        });
        m_server.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
        m_server.Get("/ftp",
                     [](const httplib::Request&, httplib::Response& res) { res.set_redirect("ftp://127.0.0.1/file"); });
        m_server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("no such page", "text/plain");
        });
        m_running = std::make_unique<kv::test::RunningServer>(m_server);
        m_port = m_running->Port();
#endif
    }
    // Only the server SetUp started is running; resetting an empty pointer does nothing, so both
    // resets are unconditional.
    void TearDown() override
    {
#ifndef _WIN32
        m_running.reset();
#endif
        m_raw.reset();
    }

    std::string Url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }

    // The httplib server's pages, written out.
    static void RawPage(int socket, const std::string& request, const std::atomic<bool>&)
    {
        // Mirrors the httplib routes where the client's results depend on them: the three 302
        // redirects, the 200 with X-Final and a 7-byte body, and any other path as the 404 with
        // its 12-byte body.
        const std::string path = PathOf(request);
        const auto redirect = [socket](const std::string& to) {
            // Content-Length 0 tells the client the redirect has no body, so it need not wait for
            // the connection to close before following Location.
            kv::test::SendAll(socket, "HTTP/1.1 302 Found\r\nLocation: " + to + "\r\nContent-Length: 0\r\n\r\n");
        };
        if (path == "/from")
            redirect("/to");
        else if (path == "/loop")
            redirect("/loop");
        else if (path == "/ftp")
            redirect("ftp://127.0.0.1/file");
        else if (path == "/to")
            kv::test::SendAll(socket, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-Final: 1\r\n"
                                      "Content-Length: 7\r\n\r\narrived");
        else
            kv::test::SendAll(socket, "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 12\r\n\r\n"
                                      "no such page");
    }

#ifndef _WIN32
    httplib::Server m_server;
    std::unique_ptr<kv::test::RunningServer> m_running;
#endif
    std::unique_ptr<RawServer> m_raw;
    // Set by SetUp before any test body runs; it stays 0 only when SetUp skipped the test.
    int m_port = 0;
};

// The name generator makes the instances read as Servers/WebClientHttp.StatusLines/Httplib and
// Servers/WebClientHttp.StatusLines/Raw.
INSTANTIATE_TEST_SUITE_P(Servers, WebClientHttp, ::testing::Values(PageServer::Httplib, PageServer::Raw),
                         [](const ::testing::TestParamInfo<PageServer>& server) { return NameOf(server.param); });

TEST_P(WebClientHttp, StatusLines)
{
    WebClient client;
    const Results to = Fetch(client, Url("/to"));
    EXPECT_EQ(to.statusLine, "HTTP/1.1 200 OK\r\n");
    EXPECT_EQ(to.body, "arrived");
    EXPECT_NE(kv::text::Find(to.headers, "X-Final: 1\r\n"), kv::text::npos);
    EXPECT_NE(kv::text::Find(to.headers, "Content-Length: 7\r\n"), kv::text::npos);
    // Whatever extra headers httplib adds, the header text ends with CR LF, since every header
    // line carries its own.
    EXPECT_EQ(to.headers.substr(to.headers.size() - 2), "\r\n");

    const Results missing = Fetch(client, Url("/missing"));
    // The reason is again "OK" whatever the server's 404 line says, so the two servers give the
    // same status line.
    EXPECT_EQ(missing.statusLine, "HTTP/1.1 404 OK\r\n");
    EXPECT_EQ(missing.body, "no such page");
}

TEST_P(WebClientHttp, Redirects)
{
    WebClient client;
    // The redirect mode is the sixth argument: 0 and 2 both follow the redirect to "/to"; only 1,
    // tried below, returns the 302 itself.
    for (const int noRedirect : {0, 2}) {
        Results r;
        r.body = client.Get(Url("/from"), "", {}, nullptr, {}, noRedirect, "Host: t\r\n", &r.headers, &r.statusLine);
        EXPECT_EQ(r.statusLine, "HTTP/1.1 200 OK\r\n") << noRedirect;
        EXPECT_EQ(r.body, "arrived") << noRedirect;
        // Only the last response's headers.
        EXPECT_NE(kv::text::Find(r.headers, "X-Final: 1\r\n"), kv::text::npos) << noRedirect;
        // Location appears only in the 302's headers, so its absence shows those headers were
        // dropped when the redirect was followed.
        EXPECT_EQ(kv::text::Find(r.headers, "Location: "), kv::text::npos) << noRedirect;
    }

    Results r;
    r.body = client.Get(Url("/from"), "", {}, nullptr, {}, 1, "Host: t\r\n", &r.headers, &r.statusLine);
    // With mode 1 the 302 is the final answer, reported as "HTTP/1.1 302 OK\r\n" with its Location
    // line among the headers.
    EXPECT_EQ(r.statusLine, "HTTP/1.1 302 OK\r\n");
    EXPECT_NE(kv::text::Find(r.headers, "Location: /to\r\n"), kv::text::npos);

    // Endless redirects and other schemes end as failures.
    ExpectFailed(Fetch(client, Url("/loop")));
    // The ftp Location is not followed: the exchange fails instead of returning the redirect.
    ExpectFailed(Fetch(client, Url("/ftp")));
}

// A Location is resolved against the URL that answered with it, dot segments removed and blanks
// escaped, as browsers do.
TEST(WebClient, RedirectLocationsResolveAgainstTheRequest)
{
    // The handler runs on the server's thread while the test changes the Location between cases,
    // so both sides take this mutex.
    std::mutex mutex;
    std::string location;
    RawServer server([&](int socket, const std::string& request, const std::atomic<bool>&) {
        const std::string path = PathOf(request);
        std::lock_guard lock(mutex);
        // Only "/dir/sub/page?x=1" redirects; every other path answers 200 with its own path as
        // the body, so the body shows where the redirect led.
        if (path == "/dir/sub/page?x=1")
            kv::test::SendAll(socket, "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n");
        else
            kv::test::SendAll(socket,
                              "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(path.size()) + "\r\n\r\n" + path);
    });
    const std::string origin = "http://127.0.0.1:" + std::to_string(server.Port());
    const struct
    {
        // Worked cases: "../to" from /dir/sub/page climbs from /dir/sub/ to /dir/to, "?y=2" keeps
        // the path and replaces only the query, and the fragment "#part" is never sent to the
        // server.
        std::string location, reached;
    } cases[] = {
        {"to", "/dir/sub/to"},
        {"../to", "/dir/to"},
        {"./to?y=2", "/dir/sub/to?y=2"},
        {"?y=2", "/dir/sub/page?y=2"},
        {"/a/b/../../to#part", "/to"},
        {"//127.0.0.1:" + std::to_string(server.Port()) + "/to", "/to"},
        {origin + "/a/./to", "/a/to"},
        {"  /padded  ", "/padded"},
        {"/with space", "/with%20space"},
    };
    WebClient client;
    for (const auto& c : cases) {
        {
            std::lock_guard lock(mutex);
            location = c.location;
        }
        EXPECT_EQ(Fetch(client, server.Url("/dir/sub/page?x=1")).body, c.reached) << c.location;
    }
}

// 301, 302 and 303 go on as a GET without the body; 307 and 308 send the POST again.
TEST(WebClient, OnlyRedirects307And308KeepThePost)
{
    // Paths name the status code: "/307" answers "HTTP/1.1 307 Moved" with Location /done, and
    // /done answers "ok".
    RawServer server([](int socket, const std::string& request, const std::atomic<bool>&) {
        const std::string path = PathOf(request);
        if (path == "/done")
            kv::test::SendAll(socket, kOkResponse);
        else
            kv::test::SendAll(socket,
                              "HTTP/1.1 " + path.substr(1) + " Moved\r\nLocation: /done\r\nContent-Length: 0\r\n\r\n");
    });
    WebClient client;
    for (const auto& [code, keepsPost] : {std::pair{"301", false}, std::pair{"302", false}, std::pair{"303", false},
                                          std::pair{"307", true}, std::pair{"308", true}}) {
        EXPECT_EQ(client.Post(server.Url(std::string("/") + code), "abc", {}, {}, nullptr, {}, 0, "Host: t\r\n"), "ok")
            << code;
        // The last request received is the one to /done; its method is its first word, and a kept
        // POST ends with the three body bytes after the blank line.
        const std::string last = server.Requests().back();
        EXPECT_EQ(last.substr(0, last.find(' ')), keepsPost ? "POST" : "GET") << code;
        EXPECT_EQ(last.ends_with("\r\n\r\nabc"), keepsPost) << code;
    }
}

TEST(WebClient, CertificateChecks)
{
#ifdef _WIN32
    GTEST_SKIP() << "no TLS server in the Windows tests: OpenSSL is a library of the Linux build only";
#else
    // One certificate names the loopback address the URL uses and one names another host, so a
    // trusted certificate can still fail the name check.
    const auto forLoopback = kv::test::MakeSelfSignedCertificate("IP:127.0.0.1");
    const auto forOtherName = kv::test::MakeSelfSignedCertificate("DNS:elsewhere.example");
    for (const auto* certificate : {forLoopback.get(), forOtherName.get()}) {
        httplib::SSLServer server(certificate->cert.get(), certificate->key.get());
        server.Get("/secret",
                   [](const httplib::Request&, httplib::Response& res) { res.set_content("tls ok", "text/plain"); });
        kv::test::RunningServer running(server);
        const std::string url = "https://127.0.0.1:" + std::to_string(running.Port()) + "/secret";
        // The certificate mode is the tenth argument; the server, its port and the URL are shared
        // by both clients.
        const auto get = [&](WebClient& client, int ignoreCertErrors) {
            Results r;
            int timeoutMs = 5000;
            r.body = client.Get(url, "", {}, nullptr, {}, 0, "Host: t\r\n", &r.headers, &r.statusLine, ignoreCertErrors,
                                &timeoutMs);
            return r;
        };
        const bool nameMatches = certificate == forLoopback.get();

        WebClient systemTrust;
        // With only the system trust store neither self-signed certificate is accepted: modes 0
        // and 2 both fail, and only 1 lets the page through.
        ExpectFailed(get(systemTrust, 0));
        ExpectFailed(get(systemTrust, 2));
        EXPECT_EQ(get(systemTrust, 1).body, "tls ok");

        // Trusting the certificate itself: verification is on and checks the name too.
        WebClient testTrust;
        // Trusts the test certificate's PEM file instead of the system store.
        testTrust.SetCaFile(certificate->pemPath);
        const Results trusted = get(testTrust, 0);
        EXPECT_EQ(trusted.body, nameMatches ? "tls ok" : "");
        EXPECT_EQ(trusted.statusLine, nameMatches ? "HTTP/1.1 200 OK\r\n" : kFailedStatusLine);
        // Mode 1 reaches the page here too, even for the certificate whose name does not match.
        EXPECT_EQ(get(testTrust, 1).body, "tls ok");
    }
#endif
}

TEST(WebClient, NamedProxyReceivesTheRequest)
{
    RawServer proxy(RawServer::Answer("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nproxied"));
    WebClient client;
    int timeoutMs = 5000;
    // The proxy is the third argument as host:port; the request goes to it with the full URL in
    // the request line, so the .invalid host never needs to resolve.
    const std::string body = client.Get("http://example.invalid/p?q=1", "", "127.0.0.1:" + std::to_string(proxy.Port()),
                                        nullptr, {}, 0, "Host: example.invalid\r\n", nullptr, nullptr, 0, &timeoutMs);
    EXPECT_EQ(body, "proxied");
    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_EQ(proxy.Requests()[0], "GET http://example.invalid/p?q=1 HTTP/1.1\r\n" + Head("Host: example.invalid\r\n"));
}

TEST(WebClient, UnreachableHostGivesTheFailureTexts)
{
    // No server runs on this port, so the connection fails before any answer.
    const std::string url = "http://127.0.0.1:" + std::to_string(kv::test::UnusedPort()) + "/MAX";
    WebClient client;
    const Results r = Fetch(client, url);
    ExpectFailed(r);
    EXPECT_EQ(r.cookies, ""); // collected from no headers

    // With a length limit the gate closes first and the cookies stay as they were.
    const Results limited = Fetch(client, url, "Host: t\r\n", 5000, "1000");
    ExpectFailed(limited);
    EXPECT_EQ(limited.cookies, "stale");

    // A time-out below 1 becomes 3000, in the caller's variable too.
    for (const auto& [given, used] : {std::pair{0, 3000}, std::pair{-5, 3000}, std::pair{5000, 5000}}) {
        int timeoutMs = given;
        // The body is ignored: only the time-out written back to the variable is checked.
        client.Get(url, "", {}, nullptr, {}, 0, "Host: t\r\n", nullptr, nullptr, 0, &timeoutMs);
        EXPECT_EQ(timeoutMs, used) << given;
    }
}

TEST(WebClient, SilentServerIsLeftAfterTheTimeout)
{
    // The handler never writes and only waits until the server stops, so the client receives no
    // byte and must give up by its 500 ms time-out.
    RawServer server([](int, const std::string&, const std::atomic<bool>& stopping) {
        while (!stopping)
            std::this_thread::sleep_for(10ms);
    });
    WebClient client;
    const auto start = std::chrono::steady_clock::now();
    ExpectFailed(Fetch(client, server.Url("/MAX"), "Host: t\r\n", 500));
    // The bound only tells a time-out from a hang; the exact time taken is not checked.
    EXPECT_LT(Since(start), kHangBound);
}

// Sends `head`, then `body` in pieces of `piece` bytes, one every `interval`, unless the client leaves.
RawServer::Handler Paced(std::string head, std::string body, std::size_t piece, std::chrono::milliseconds interval)
{
    // The lambda captures copies of head and body, so the handler owns them after Paced returns.
    // An empty head sends nothing first, so the pause before the first piece also delays the first
    // byte of the answer.
    return [=](int socket, const std::string&, const std::atomic<bool>& stopping) {
        if (!kv::test::SendAll(socket, head))
            return;
        // The sleep comes before each piece and stopping is checked between pieces, so the handler
        // ends within one interval once the server stops.
        for (std::size_t at = 0; at < body.size() && !stopping; at += piece) {
            std::this_thread::sleep_for(interval);
            // substr clips at the end, so the last piece may be shorter than piece bytes.
            if (!kv::test::SendAll(socket, body.substr(at, piece)))
                return;
        }
    };
}

// The rule scaled down with a 500 ms time-out: once the answer has begun, every 500 ms must bring 512
// bytes (1 KiB/s), and no 500 ms may pass without a byte.
constexpr int kPacedTimeoutMs = 500;

TEST(WebClient, TricklingServerIsLeftWithinItsBound)
{
    // One byte a second stalls longer than the time-out, head or body. Thirty bytes every 100 ms never
    // stall, but bring too little: the pace ends them, however the body is framed, long before their
    // 100,000 bytes would be through.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
    const std::string body(100000, 't');
    std::string smallChunks = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Each chunk holds 50 bytes, written "32" in hexadecimal, so the 100,000 bytes make 2000
    // chunks.
    for (std::size_t at = 0; at < body.size(); at += 50)
        smallChunks += "32\r\n" + body.substr(at, 50) + "\r\n";
    smallChunks += "0\r\n\r\n";
    struct Case
    {
        const char* what;
        RawServer::Handler handler;
    } const cases[] = {
        {"one byte a second from the first", Paced("", head + body, 1, 1000ms)},
        {"one byte a second in the body", Paced(head, body, 1, 1000ms)},
        {"300 bytes a second in the body", Paced(head, body, 30, 100ms)},
        {"300 bytes a second from the first", Paced("", head + body, 30, 100ms)},
        {"300 bytes a second from the first, in chunks of 50", Paced("", smallChunks, 30, 100ms)},
        {"300 bytes a second from the first, to the close",
         Paced("", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body, 30, 100ms)},
    };
    // Worked numbers: 30 bytes every 100 ms is 150 bytes per 500 ms window, below the 512 a window
    // needs, so the pace rule ends the transfer a window after the answer begins. One byte a
    // second leaves 1000 ms gaps, twice the time-out.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawServer server(c.handler);
        WebClient client;
        const auto start = std::chrono::steady_clock::now();
        ExpectFailed(Fetch(client, server.Url("/LIST=x"), "Host: t\r\n", kPacedTimeoutMs));
        // Its bound: a time-out to the first byte, a window of pace, the 50 ms the transport takes to
        // notice; the margin is for a loaded machine.
        EXPECT_LT(Since(start), 5s);
    }
}

// However long it takes: a body that keeps coming at a steady pace is read to its end, also after a
// late start and a pause shorter than the time-out. (The old bound on the whole exchange, four
// time-outs, would have ended each of these after 2 s.)
TEST(WebClient, SteadySlowBodyIsReadWhateverItTakes)
{
    // Decimal numbers separated by commas until at least 48,000 bytes, so any missing, repeated or
    // reordered piece changes the text compared below.
    const std::string body = [] {
        std::string text;
        for (int i = 0; text.size() < 48000; ++i)
            text += std::to_string(i) + ",";
        return text;
    }();
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    // firstWait delays the whole answer, head included, before anything is sent.
    const auto afterPause = [&](std::chrono::milliseconds firstWait, std::chrono::milliseconds midPause) {
        return [=](int socket, const std::string&, const std::atomic<bool>& stopping) {
            std::this_thread::sleep_for(firstWait);
            if (!kv::test::SendAll(socket, head))
                return;
            for (std::size_t at = 0; at < body.size() && !stopping; at += 1000) {
                std::this_thread::sleep_for(at == body.size() / 2 ? midPause : 50ms);
                if (!kv::test::SendAll(socket, body.substr(at, 1000)))
                    return;
            }
        };
    };
    struct Case
    {
        const char* what;
        RawServer::Handler handler;
    } const cases[] = {
        // 20 KiB/s, twenty times the pace it needs, for 2.4 s.
        {"1000 bytes every 50 ms", afterPause(0ms, 50ms)},
        {"after 300 ms of thought and a pause of 300 ms", afterPause(300ms, 300ms)},
        {"chunked, 2000 bytes every 100 ms", Paced(
                                                 "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                                                 [&] {
                                                     // Paced later cuts this framed text into 2000-byte
                                                     // slices regardless of chunk boundaries, so size
                                                     // lines and chunk data arrive split across sends.
                                                     std::string chunks;
                                                     for (std::size_t at = 0; at < body.size(); at += 2000) {
                                                         const std::string piece = body.substr(at, 2000);
                                                         char size[16];
                                                         std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
                                                         chunks += size + piece + "\r\n";
                                                     }
                                                     return chunks + "0\r\n\r\n";
                                                 }(),
                                                 2000, 100ms)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawServer server(c.handler);
        WebClient client;
        const auto start = std::chrono::steady_clock::now();
        const Results r = Fetch(client, server.Url("/LIST=x"), "Host: t\r\n", kPacedTimeoutMs);
        EXPECT_EQ(r.statusLine, "HTTP/1.1 200 OK\r\n");
        EXPECT_EQ(r.body, body);
        // The read must take longer than four time-outs, 2 s, so a pass shows the time-out bounds
        // gaps and pace only, not the whole exchange.
        EXPECT_GT(Since(start), 4 * std::chrono::milliseconds(kPacedTimeoutMs));
    }
}

TEST(WebClient, CancelFlagEndsARequestInFlight)
{
    RawServer server([](int, const std::string&, const std::atomic<bool>& stopping) {
        while (!stopping)
            std::this_thread::sleep_for(10ms);
    });
    std::atomic<bool> cancel{false};
    // The client is given the flag's address; setting the flag from another thread ends the
    // request in flight.
    WebClient client(&cancel);
    std::thread canceller([&] {
        std::this_thread::sleep_for(200ms);
        cancel = true;
    });
    const auto start = std::chrono::steady_clock::now();
    // The time-out alone would hold the request for a minute.
    const Results r = Fetch(client, server.Url("/MAX"), "Host: t\r\n", 60000);
    const auto took = Since(start);
    // Joined before the checks, so the thread has finished writing the flag before any later use
    // of the client.
    canceller.join();
    ExpectFailed(r);
    EXPECT_LT(took, kHangBound);

    // Already set: the next request fails at once.
    ExpectFailed(Fetch(client, server.Url("/MAX"), "Host: t\r\n", 60000));
}

// A request's body limit, exactly at it and one over, whatever frames the body: the one over fails
// as a whole, also when its pieces were being handed over.
TEST(WebClient, BodyLimitPassesExactlyTheLimit)
{
    RawServer server([](int socket, const std::string& request, const std::atomic<bool>&) {
        const std::string path = PathOf(request);
        // Paths end in the size, so "/chunked1001" serves chunks of 500 and 501 bytes.
        const std::size_t size = path.ends_with("1001") ? 1001 : 1000;
        if (path.starts_with("/length"))
            kv::test::SendAll(socket, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n"
                                          + std::string(size, 'l'));
        else if (path.starts_with("/chunked"))
            kv::test::SendAll(socket, Chunked({}, {500, size - 500}));
        else
            kv::test::SendAll(socket, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(size, 'c'));
    });
    WebClient client;
    for (const std::string framing : {"/length", "/chunked", "/close"}) {
        for (const bool inPieces : {false, true}) {
            for (const std::size_t size : {1000u, 1001u}) {
                SCOPED_TRACE(framing + std::to_string(size) + (inPieces ? " in pieces" : ""));
                Results r;
                std::size_t handedOver = 0;
                // maxBodyBytes is a number, unlike the length gate's text: it caps the body read
                // whatever its framing, rather than requiring one exact Content-Length line.
                kv::WebRequest request{.url = server.Url(framing + std::to_string(size)),
                                       .headerBlock = "Host: t\r\n",
                                       .statusLineOut = &r.statusLine,
                                       .responseHeadersOut = &r.headers,
                                       .maxBodyBytes = 1000};
                // With a consumer and keepBody false, the body goes only to the callback and Send
                // returns an empty body.
                if (inPieces) {
                    request.onBodyChunk = [&handedOver](std::string_view piece) {
                        handedOver += piece.size();
                        return true;
                    };
                    request.keepBody = false;
                }
                r.body = client.Send(request);
                if (size == 1001) {
                    ExpectFailed(r);
                    // Pieces may already have been handed over before the byte past the limit
                    // arrives, but never more than the limit.
                    EXPECT_LE(handedOver, 1000u);
                } else {
                    EXPECT_EQ(r.statusLine, "HTTP/1.1 200 OK\r\n");
                    // Kept bodies come back whole; handed-over bodies leave the returned body
                    // empty and arrive entirely through the callback.
                    EXPECT_EQ(r.body.size(), inPieces ? 0u : 1000u);
                    EXPECT_EQ(handedOver, inPieces ? 1000u : 0u);
                }
            }
        }
    }
}

TEST(WebClient, BodyPiecesArriveInOrderAndCanEndTheTransfer)
{
    std::string sent;
    // Larger than the biggest piece either transport reads at once (WinHTTP: 1 MiB).
    for (int i = 0; sent.size() < 2500000; ++i)
        sent += std::to_string(i) + ",";
    // One fixed answer; the body is long enough that each transport hands it to the consumer in
    // several pieces.
    RawServer server(
        RawServer::Answer("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(sent.size()) + "\r\n\r\n" + sent));
    WebClient client;
    struct Case
    {
        const char* what;
        bool keepBody;
        int refuseAfter; // pieces accepted before one is refused; -1: none refused
        bool throws;
    } const cases[] = {
        {"kept as well", true, -1, false},
        {"only handed over", false, -1, false},
        {"refused", true, 1, false},
        {"throwing", true, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Results r;
        std::string pieces;
        int count = 0;
        kv::WebRequest request{.url = server.Url("/LIST=x"),
                               .headerBlock = "Host: t\r\n",
                               .statusLineOut = &r.statusLine,
                               .responseHeadersOut = &r.headers,
                               .onBodyChunk =
                                   [&](std::string_view piece) {
                                       // The exception must not escape Send: the test expects the
                                       // failure texts in place of a thrown error.
                                       if (c.throws)
                                           throw std::runtime_error("consumer failed");
                                       // Refuses the piece whose index equals refuseAfter: with 1
                                       // the first piece is taken and the second refused; with -1
                                       // the comparison never holds.
                                       if (count++ == c.refuseAfter)
                                           return false;
                                       pieces.append(piece);
                                       return true;
                                   },
                               .keepBody = c.keepBody};
        r.body = client.Send(request);
        if (c.refuseAfter >= 0 || c.throws) {
            ExpectFailed(r);
            // A refused or throwing consumer ends the transfer before the whole body reaches it.
            EXPECT_LT(pieces.size(), sent.size());
            continue;
        }
        EXPECT_EQ(r.statusLine, "HTTP/1.1 200 OK\r\n");
        EXPECT_GT(count, 1) << "a body this size comes in several pieces";
        EXPECT_EQ(pieces, sent);
        // With keepBody the returned body holds the same bytes the callback received.
        EXPECT_EQ(r.body, c.keepBody ? sent : "");
    }
}

// On a reused connection that dies before any answer libcurl sends the request again at once; a request
// on a fresh connection goes out once per call, so that only the caller decides when to repeat it.
TEST(WebClient, AFreshConnectionRequestIsNotSentAgainAfterAReset)
{
    // Atomic because the handler counts on server threads while the test resets and reads the
    // count.
    std::atomic<int> requests{0};
    // /MAX is answered and its connection kept open for a while: a request that follows on it is reset.
    // /LIST= as the first request of a connection is reset at once.
    RawServer server([&](int socket, const std::string& request, const std::atomic<bool>& stopping) {
        ++requests;
        // Any request other than /MAX, or a /MAX whose answer could not be sent, is counted and
        // reset without an answer.
        if (PathOf(request) != "/MAX" || !kv::test::SendAll(socket, kOkResponse)) {
            kv::test::ResetWhenClosed(socket);
            return;
        }
        // Up to 50 waits of 20 ms, about a second, for a second request on the same connection;
        // one that arrives is counted and reset before any answer.
        for (int slice = 0; slice < 50 && !stopping; ++slice) {
            if (kv::test::WaitReadable(socket, 20)) {
                if (!kv::test::ReceiveSome(socket).empty()) {
                    ++requests;
                    kv::test::ResetWhenClosed(socket);
                }
                return;
            }
        }
    });
    for (const bool fresh : {false, true}) {
        SCOPED_TRACE(fresh ? "fresh connection" : "reused connection");
        requests = 0;
        WebClient client;
        // Leaves a connection open that the client may reuse for the next request.
        EXPECT_EQ(Fetch(client, server.Url("/MAX")).body, "ok");
        Results r;
        // freshConnection true makes the /LIST= request open a new connection, where it is the
        // first request and is reset at once.
        r.body = client.Send({.url = server.Url("/LIST=x"),
                              .headerBlock = "Host: t\r\n",
                              .freshConnection = fresh,
                              .statusLineOut = &r.statusLine,
                              .responseHeadersOut = &r.headers});
        ExpectFailed(r);
        std::this_thread::sleep_for(100ms); // a request sent again would have arrived by now
        // Reused: /MAX, /LIST= on the kept connection, then /LIST= sent again on a new connection
        // and reset there, for 3. Fresh: /MAX and one /LIST=, for 2.
        EXPECT_EQ(requests, fresh ? 2 : 3);
    }
}

} // namespace
