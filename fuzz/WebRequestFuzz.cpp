// The request side of WebClient: a URL path, a header block, cookie, referer and proxy texts of any
// bytes, and a POST body, sent to a loopback server in this process that records what arrives. What
// goes on the wire must be the request asked for and nothing else: one request line whose target holds
// no blank or control byte, header lines that are exactly the block's usable lines (and Cookie,
// Referer) in order, a line that would break the request left out, never a line made up from the
// bytes of another, and the body as given.
//
// Input (FuzzedDataProvider): POST or GET, through the server as a proxy or not, then the path, the
// header block, the cookie text, the referer, the text after the proxy's address, and the body.
#include "FuzzCheck.h"
#include "FuzzLoopback.h"

#include "text/TextScan.h"
#include "web/WebClient.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Records each request (its head and a body of the length its Content-Length declares), answers it
// and closes.
class RecordingServer
{
public:
    RecordingServer()
    {
        m_listener = ListenOnLoopback(m_port);
        std::thread([this] { Serve(); }).detach();
    }

    int Port() const { return m_port; }

    std::vector<std::string> Take()
    {
        const std::lock_guard lock(m_mutex);
        return std::exchange(m_requests, {});
    }

private:
    void Serve()
    {
        for (;;) {
            const int connection = accept(m_listener, nullptr, nullptr);
            if (connection < 0)
                continue;
            std::string request = Read(connection);
            {
                const std::lock_guard lock(m_mutex);
                m_requests.push_back(std::move(request));
            }
            static const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
            send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
            shutdown(connection, SHUT_WR);
            close(connection);
        }
    }

    static std::string Read(int connection)
    {
        std::string request;
        char buffer[4096];
        std::size_t wanted = std::string::npos;
        for (;;) {
            const std::size_t headEnd = request.find("\r\n\r\n");
            if (headEnd != std::string::npos && wanted == std::string::npos) {
                const std::string_view head(request.data(), headEnd + 2);
                const std::string_view length = kv::text::Between(head, "\r\nContent-Length: ", "\r\n");
                // A length the block made up may be anything: only a small number is waited for.
                std::size_t declared = 0;
                for (const char c : length.substr(0, 6))
                    declared = c >= '0' && c <= '9' ? declared * 10 + static_cast<std::size_t>(c - '0') : declared;
                wanted = headEnd + 4 + declared;
            }
            if (wanted != std::string::npos && request.size() >= wanted)
                return request;
            pollfd readable{connection, POLLIN, 0};
            if (poll(&readable, 1, 200) <= 0)
                return request;
            const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0)
                return request;
            request.append(buffer, static_cast<std::size_t>(n));
        }
    }

    int m_listener = -1;
    int m_port = 0;
    std::mutex m_mutex;
    std::vector<std::string> m_requests;
};

RecordingServer& Server()
{
    static RecordingServer server;
    return server;
}

bool Breaks(std::string_view text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool SameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The header lines the client is asked to send, as (name, value), in order.
std::vector<std::pair<std::string, std::string>> Given(std::string_view block, std::string_view cookies,
                                                       std::string_view referer)
{
    std::vector<std::pair<std::string, std::string>> given;
    const auto add = [&](std::string_view name, std::string_view value) {
        // Only a name that is an HTTP token goes out as itself.
        const bool token = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c))
                   || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
        });
        if (token && !Breaks(value))
            given.emplace_back(name, value);
    };
    if (block.empty()) {
        add("Accept", "*/*");
        add("User-Agent", "Mozilla/5.0 (Windows NT 6.1; WOW64; Trident/7.0; rv:11.0) like Gecko");
        add("Content-type", "application/x-www-form-urlencoded");
    }
    kv::text::ForEachPiece(block, "\r\n", [&](std::string_view line) {
        if (kv::text::Find(line, ": ") != kv::text::npos)
            add(kv::text::LeftOf(line, ": "), kv::text::RightOf(line, ": "));
    });
    if (!cookies.empty())
        add("Cookie", cookies);
    if (!referer.empty())
        add("Referer", referer);
    return given;
}

void Fail(const char* what, const std::string& request)
{
    std::fprintf(stderr, "%s in the request:\n", what);
    for (const char c : request)
        std::fprintf(stderr, c >= 0x20 && c < 0x7F ? "%c" : "\\x%02x", static_cast<unsigned char>(c));
    std::fprintf(stderr, "\n");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Server();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const bool post = input.ConsumeBool();
    const bool proxied = input.ConsumeBool();
    const std::string path = input.ConsumeRandomLengthString(64);
    const std::string block = input.ConsumeRandomLengthString(256);
    const std::string cookies = input.ConsumeRandomLengthString(64);
    const std::string referer = input.ConsumeRandomLengthString(64);
    const std::string proxyTail = input.ConsumeRandomLengthString(16);
    const std::string body = input.ConsumeRemainingBytesAsString();

    RecordingServer& server = Server();
    const std::string address = "127.0.0.1:" + std::to_string(server.Port());
    // Each request's target starts with a number of its own: one that arrives after its client gave up
    // is told apart from the next.
    static unsigned serial = 0;
    const std::string start = "/" + std::to_string(++serial) + "/";
    kv::WebRequest request;
    request.url = "http://" + address + start + path;
    request.method = post ? kv::WebRequest::Method::Post : kv::WebRequest::Method::Get;
    request.body = body;
    request.headerBlock = block;
    request.cookies = cookies;
    request.referer = referer;
    request.proxy = proxied ? address + proxyTail : "";
    request.followRedirects = false;
    request.freshConnection = true;
    request.timeoutMs = 300;
    kv::WebClient client;
    const std::string answer = client.Send(request);
    std::vector<std::string> arrived = server.Take();
    std::erase_if(arrived, [&](const std::string& wire) {
        return kv::text::Find(kv::text::LeftOf(wire, "\r\n"), start) == kv::text::npos;
    });
    KV_FUZZ_CHECK(arrived.size() <= 1);
    if (arrived.empty())
        return 0; // a proxy text or URL the client could not use: nothing went out
    const std::string& wire = arrived.front();

    const std::size_t headEnd = wire.find("\r\n\r\n");
    KV_FUZZ_CHECK(headEnd != std::string::npos);
    const std::string_view head(wire.data(), headEnd + 2);
    // The wire is bytes: its lines end at every CR LF, also one after a byte from 0x80.
    std::vector<std::string_view> lines;
    for (std::size_t at = 0; at < head.size();) {
        const std::size_t end = head.find("\r\n", at);
        lines.push_back(head.substr(at, end - at));
        at = end + 2;
    }
    for (const std::string_view line : lines) {
        if (Breaks(line)) {
            Fail("a broken line", wire);
            KV_FUZZ_CHECK(!Breaks(line));
        }
    }

    // The request line: the method, a target of visible bytes only, the version.
    KV_FUZZ_CHECK(!lines.empty());
    const std::string_view requestLine = lines.front();
    const std::string method = post ? "POST " : "GET ";
    KV_FUZZ_CHECK(requestLine.starts_with(method) && requestLine.ends_with(" HTTP/1.1"));
    const std::string_view target = requestLine.substr(method.size(), requestLine.size() - method.size() - 9);
    KV_FUZZ_CHECK(std::all_of(target.begin(), target.end(), [](char c) { return c > 0x20 && c < 0x7F; }));
    KV_FUZZ_CHECK(target.starts_with((proxied ? "http://" + address : "") + start));

    // The header lines: each a line asked for, or the client's own Host and Content-Length, in the
    // order asked for.
    const auto given = Given(block, cookies, referer);
    const bool ownHost =
        std::none_of(given.begin(), given.end(), [](const auto& pair) { return SameName(pair.first, "Host"); });
    std::size_t next = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (ownHost && line == "Host: " + address)
            continue;
        // libcurl writes a Host line of its own, first, with the value given.
        if (std::any_of(given.begin(), given.end(), [&](const auto& pair) {
                const bool blank = pair.second.find_first_not_of(" \t") == std::string::npos;
                return SameName(pair.first, "Host") && line == (blank ? "Host:" : "Host: " + pair.second);
            }))
            continue;
        if (post && line.starts_with("Content-Length: "))
            continue;
        std::size_t match = next;
        while (match < given.size()) {
            const auto& [name, value] = given[match];
            // A value of blanks only goes out empty.
            const bool blank = value.find_first_not_of(" \t") == std::string::npos;
            if ((!blank && line == name + ": " + value) || (blank && line == name + ":"))
                break;
            ++match;
        }
        if (match == given.size()) {
            for (const auto& [name, value] : given)
                std::fprintf(stderr, "asked for [%s] [%s]\n", name.c_str(), value.c_str());
            Fail("a line not asked for", wire);
            KV_FUZZ_CHECK(match < given.size());
        }
        next = match + 1;
    }

    if (post && wire.find("\r\nContent-Length: ") < headEnd)
        KV_FUZZ_CHECK(std::string_view(wire).substr(headEnd + 4) == body);
    KV_FUZZ_CHECK(answer == "ok" || answer.empty());
    return 0;
}
