// kickvane-feed: serves, publishes, makes up and checks match feeds for Kickvane.

#include "DemoLogo.h"
#include "DemoPayload.h"
#include "FeedServer.h"
#include "FeedTool.h"
#include "KickvaneConfig.h"
#include "text/Gbk.h"

#include <httplib.h>

#include <csignal>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

namespace {

constexpr int kExitInvalid = 1;
constexpr int kExitUsage = 2;

const char kUsage[] = R"(usage:
  kickvane-feed serve --payload FILE [--logos DIR] [--port 8686] [--host 127.0.0.1]
                      [--tls-port 8687 --cert FILE --key FILE] [--password C]
                      [--header-timeout 10] [--idle-timeout 30] (seconds)
                      [--max-connections 10000] [--max-per-address 128] [--threads 0]
  kickvane-feed publish --payload FILE [--logos DIR] --out DIR [--password C]
  kickvane-feed demo --out DIR [--matches N] [--seed S]
  kickvane-feed inspect [BASE_URL] [--password C] [--json]
  kickvane-feed inspect --body FILE [--token T] [--password C] [--json]
Payload files are plain GBK text; the body is encrypted with the program's password unless
--password is given. serve closes a connection whose request header is not complete within the
header time-out, or that stays idle for the idle time-out; 0 for --max-per-address or --threads means
no limit and one thread per core.
)";

struct Arguments
{
    std::string command;
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;
    bool json = false;
};

std::optional<Arguments> Parse(int argc, char** argv)
{
    if (argc < 2)
        return std::nullopt;
    Arguments args;
    args.command = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--json") {
            args.json = true;
        } else if (arg.rfind("--", 0) == 0) {
            if (i + 1 >= argc) {
                std::cerr << "kickvane-feed: " << arg << " needs a value\n";
                return std::nullopt;
            }
            args.options[arg.substr(2)] = argv[++i];
        } else {
            args.positional.push_back(arg);
        }
    }
    return args;
}

std::string Option(const Arguments& args, const std::string& name, const std::string& fallback = {})
{
    const auto it = args.options.find(name);
    return it == args.options.end() ? fallback : it->second;
}

std::optional<int> Number(const Arguments& args, const std::string& name, int fallback)
{
    const std::string value = Option(args, name);
    if (value.empty())
        return fallback;
    try {
        std::size_t used = 0;
        const int n = std::stoi(value, &used);
        if (used == value.size() && n >= 0)
            return n;
    } catch (const std::exception&) {
    }
    std::cerr << "kickvane-feed: --" << name << " wants a number, not \"" << value << "\"\n";
    return std::nullopt;
}

std::string Password(const Arguments& args)
{
    return Option(args, "password", kv::config::kFeedPassword);
}

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int)
{
    g_stop = 1;
}

int Serve(const Arguments& args)
{
    kv::server::FeedServerOptions options;
    options.payloadFile = Option(args, "payload");
    options.logosDir = Option(args, "logos");
    options.password = Password(args);
    options.host = Option(args, "host", "127.0.0.1");
    const auto port = Number(args, "port", 8686);
    if (options.payloadFile.empty() || !port) {
        std::cerr << kUsage;
        return kExitUsage;
    }
    options.port = *port;
    kv::server::HttpLimits& limits = options.limits;
    const auto headerTimeout = Number(args, "header-timeout", 10);
    const auto idleTimeout = Number(args, "idle-timeout", 30);
    const auto maxConnections = Number(args, "max-connections", static_cast<int>(limits.maxConnections));
    const auto maxPerAddress = Number(args, "max-per-address", static_cast<int>(limits.maxPerAddress));
    const auto threads = Number(args, "threads", 0);
    if (!headerTimeout || !idleTimeout || !maxConnections || !maxPerAddress || !threads || *headerTimeout == 0
        || *idleTimeout == 0 || *maxConnections == 0) {
        std::cerr << "kickvane-feed: the time-outs and --max-connections want a number above 0\n";
        return kExitUsage;
    }
    limits.headerTimeout = std::chrono::seconds(*headerTimeout);
    limits.idleTimeout = std::chrono::seconds(*idleTimeout);
    limits.maxConnections = static_cast<unsigned>(*maxConnections);
    limits.maxPerAddress = static_cast<unsigned>(*maxPerAddress);
    limits.threads = static_cast<unsigned>(*threads);
    if (args.options.count("tls-port") != 0) {
        const auto tlsPort = Number(args, "tls-port", 8687);
        options.certFile = Option(args, "cert");
        options.keyFile = Option(args, "key");
        if (!tlsPort || options.certFile.empty() || options.keyFile.empty()) {
            std::cerr << "kickvane-feed: --tls-port needs --cert and --key\n";
            return kExitUsage;
        }
        options.tlsPort = *tlsPort;
    }
    auto logMutex = std::make_shared<std::mutex>();
    options.log = [logMutex](const std::string& line) {
        const std::lock_guard lock(*logMutex);
        std::cout << line << std::endl;
    };

    // Every connection takes a descriptor: allow as many as the system lets this process have.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    // Before the start line: whoever waits for that line may signal at once.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGPIPE, SIG_IGN); // a client gone mid-answer is an error of that send, not of the server
    kv::server::FeedServer server(options);
    if (!server.Start()) {
        std::cerr << "kickvane-feed: " << server.ErrorText() << '\n';
        return kExitUsage;
    }
    const std::string token = server.CurrentToken();
    std::cout << "serving " << options.payloadFile.string() << " on http://" << options.host << ':' << server.Port();
    if (server.TlsPort() > 0)
        std::cout << " and https://" << options.host << ':' << server.TlsPort();
    std::cout << ", token " << (token.empty() ? std::string("(payload unreadable)") : token) << std::endl;

    while (g_stop == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.Stop();
    return 0;
}

int Publish(const Arguments& args)
{
    const std::string payload = Option(args, "payload");
    const std::string out = Option(args, "out");
    if (payload.empty() || out.empty()) {
        std::cerr << kUsage;
        return kExitUsage;
    }
    std::string error;
    if (!kv::server::PublishFeed(payload, Option(args, "logos"), Password(args), out, error)) {
        std::cerr << "kickvane-feed: " << error << '\n';
        return kExitUsage;
    }
    return 0;
}

int Demo(const Arguments& args)
{
    const std::filesystem::path out = Option(args, "out");
    const auto matches = Number(args, "matches", 40);
    const auto seed = Number(args, "seed", 1);
    if (out.empty() || !matches || !seed) {
        std::cerr << kUsage;
        return kExitUsage;
    }
    const std::string payload = kv::MakeDemoPayload(*matches, static_cast<unsigned>(*seed));
    std::error_code error;
    std::filesystem::create_directories(out, error);
    std::ofstream file(out / "payload.txt", std::ios::binary | std::ios::trunc);
    file.write(payload.data(), static_cast<std::streamsize>(payload.size()));
    file.close();
    const int logos = file ? kv::MakeDemoLogos(payload, out / "logos") : -1;
    if (logos < 0) {
        std::cerr << "kickvane-feed: cannot write into " << out.string() << '\n';
        return kExitUsage;
    }
    std::cout << "wrote " << (out / "payload.txt").string() << " (" << *matches << " matches) and " << logos
              << " logos\n";
    return 0;
}

// The same two requests the program makes, with its header lines.
bool Fetch(const std::string& baseUrl, std::string& token, std::string& body)
{
    httplib::Client client(baseUrl);
    client.set_connection_timeout(8);
    client.set_read_timeout(8);
    const httplib::Headers headers = {{"Host", kv::config::kDataHostHeader},
                                      {"Connection", "keep-alive"},
                                      {"User-Agent", "AppleWebKit"},
                                      {"Accept", "*/*"},
                                      {"Accept-Language", "zh-CN,zh;q=0.9"}};
    const auto max = client.Get("/MAX", headers);
    if (!max || max->status != 200) {
        std::cerr << "kickvane-feed: no token from " << baseUrl << "/MAX"
                  << (max ? " (status " + std::to_string(max->status) + ")"
                          : " (" + httplib::to_string(max.error()) + ")")
                  << '\n';
        return false;
    }
    token = max->body.substr(0, max->body.find('\0'));
    if (token.size() != 32) {
        std::cerr << "kickvane-feed: the token from /MAX is " << token.size() << " bytes, not 32\n";
        return false;
    }
    const auto list = client.Get("/LIST=" + token, headers);
    if (!list || list->status != 200) {
        std::cerr << "kickvane-feed: no body from " << baseUrl << "/LIST=" << token << '\n';
        return false;
    }
    body = list->body;
    return true;
}

int Inspect(const Arguments& args)
{
    std::string token = Option(args, "token");
    std::string body;
    const std::string bodyFile = Option(args, "body");
    if (!bodyFile.empty()) {
        std::ifstream file(bodyFile, std::ios::binary);
        if (!file) {
            std::cerr << "kickvane-feed: cannot read " << bodyFile << '\n';
            return kExitUsage;
        }
        body.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    } else {
        const std::string base = args.positional.empty() ? std::string(kv::config::kDataServer) : args.positional[0];
        if (!Fetch(base, token, body))
            return kExitInvalid;
    }

    const auto report = kv::server::InspectFeed(body, token, Password(args));
    if (!report.valid) {
        std::cerr << "kickvane-feed: invalid feed: " << report.reason << '\n';
        return kExitInvalid;
    }
    for (const auto& warning : report.warnings)
        std::cerr << "kickvane-feed: warning: " << warning << '\n';
    for (const auto& row : report.rows)
        std::cout << (args.json ? kv::server::RowAsJson(row) : kv::server::RowAsText(row)) << '\n';
    const std::string id = kv::text::GbkToUtf8(report.pageViewId);
    const std::string notice = kv::text::GbkToUtf8(report.notice);
    if (args.json) {
        std::cout << "{\"pageViewId\":" << kv::server::JsonString(id) << "}\n";
        std::cout << "{\"notice\":" << kv::server::JsonString(notice) << "}\n";
    } else {
        std::cout << "page-view id: " << id << '\n' << "notice: " << notice << '\n';
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const auto args = Parse(argc, argv);
    if (!args) {
        std::cerr << kUsage;
        return kExitUsage;
    }
    if (args->command == "serve")
        return Serve(*args);
    if (args->command == "publish")
        return Publish(*args);
    if (args->command == "demo")
        return Demo(*args);
    if (args->command == "inspect")
        return Inspect(*args);
    std::cerr << kUsage;
    return kExitUsage;
}
