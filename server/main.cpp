// kickvane-feed: builds, serves, publishes, makes up and checks match feeds for Kickvane.

#include "DemoLogo.h"
#include "DemoPayload.h"
#include "FeedFiles.h"
#include "FeedFormat.h"
#include "FeedServer.h"
#include "FeedTool.h"
#include "KickvaneConfig.h"
#include "MatchTable.h"
#include "text/Gbk.h"

#include <CLI/CLI.hpp>
#include <httplib.h>

#include <csignal>
#include <cstdint>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

namespace {

namespace fs = std::filesystem;

constexpr int kExitInvalid = 1;
constexpr int kExitUsage = 2;
constexpr char kProgram[] = "kickvane-feed";

int Fail(const std::string& message, int exitCode)
{
    std::cerr << kProgram << ": " << message << '\n';
    return exitCode;
}

int Fail(const kv::server::ToolError& error)
{
    return Fail(error.message, error.exitCode);
}

// What the command line gives; each command reads its own part.
struct Arguments
{
    std::string payload;
    std::string logos;
    std::string out;
    std::string password = kv::config::kFeedPassword;
    bool json = false;

    // serve
    std::string host = "127.0.0.1";
    int port = 8686;
    std::optional<int> tlsPort;
    std::string cert;
    std::string key;
    int headerTimeout = 10;
    int idleTimeout = 30;
    int maxConnections = 10'000;
    int maxPerAddress = 128;
    int threads = 0;
    int grace = 600;

    // demo
    int matches = 40;
    std::uint32_t seed = 1;

    // inspect
    std::string baseUrl = kv::config::kDataServer;
    std::string body;
    std::string token;
    bool fields = false;

    // build
    std::string table;
    std::string pageViewId;
    std::string notice;
    std::string encoding = "auto";
    std::string format = "auto";
};

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int)
{
    g_stop = 1;
}

// A payload file that serve and publish may take: readable, and a payload.
std::optional<kv::server::ToolError> CheckPayloadFile(const std::string& file)
{
    std::string error;
    const auto payload = kv::server::ReadInputFile(file, error);
    if (!payload)
        return kv::server::ToolError{kExitUsage, error};
    if (const auto problem = kv::server::CheckPayload(*payload))
        return kv::server::ToolError{kExitInvalid, file + ": " + *problem};
    return std::nullopt;
}

int Serve(const Arguments& args)
{
    if (const auto bad = CheckPayloadFile(args.payload))
        return Fail(*bad);
    std::string error;
    if (!args.logos.empty() && !kv::server::CheckInputFolder(args.logos, error))
        return Fail(error, kExitUsage);

    kv::server::FeedServerOptions options;
    options.payloadFile = args.payload;
    options.logosDir = args.logos;
    options.password = args.password;
    options.host = args.host;
    options.port = args.port;
    options.checkPayload = true;
    options.grace = std::chrono::seconds(args.grace);
    kv::server::HttpLimits& limits = options.limits;
    limits.headerTimeout = std::chrono::seconds(args.headerTimeout);
    limits.idleTimeout = std::chrono::seconds(args.idleTimeout);
    limits.maxConnections = static_cast<unsigned>(args.maxConnections);
    limits.maxPerAddress = static_cast<unsigned>(args.maxPerAddress);
    limits.threads = static_cast<unsigned>(args.threads);
    if (args.tlsPort) {
        options.tlsPort = *args.tlsPort;
        options.certFile = args.cert;
        options.keyFile = args.key;
    }
    auto logMutex = std::make_shared<std::mutex>();
    options.log = [logMutex](const std::string& line) {
        const std::lock_guard lock(*logMutex);
        std::cout << line << std::endl;
    };
    options.warn = [logMutex](const std::string& line) {
        const std::lock_guard lock(*logMutex);
        std::cerr << kProgram << ": " << line << std::endl;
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
    if (!server.Start())
        return Fail(server.ErrorText(), kExitUsage);
    std::cout << "serving " << args.payload << " on http://" << options.host << ':' << server.Port();
    if (server.TlsPort() > 0)
        std::cout << " and https://" << options.host << ':' << server.TlsPort();
    std::cout << ", token " << server.CurrentToken() << std::endl;

    while (g_stop == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.Stop();
    return 0;
}

int Publish(const Arguments& args)
{
    kv::server::Published published;
    if (const auto failed = kv::server::PublishFeed(args.payload, args.logos, args.password, args.out, published))
        return Fail(*failed);
    for (const std::string& warning : published.warnings)
        std::cerr << kProgram << ": warning: " << warning << '\n';
    std::cout << "published token " << published.token << " and " << published.logos << " logos in " << args.out
              << '\n';
    return 0;
}

int Demo(const Arguments& args)
{
    const fs::path out = args.out;
    const std::string payload = kv::MakeDemoPayload(args.matches, args.seed);
    std::error_code fsError;
    fs::create_directories(out, fsError);
    std::string error;
    if (fsError)
        return Fail(out.string() + ": cannot create: " + fsError.message(), kExitUsage);
    if (!kv::server::ReplaceFile(out / "payload.txt", payload, error))
        return Fail(error, kExitUsage);
    const int logos = kv::MakeDemoLogos(payload, out / "logos");
    if (logos < 0)
        return Fail((out / "logos").string() + ": cannot write", kExitUsage);
    std::cout << "wrote " << (out / "payload.txt").string() << " (" << args.matches << " matches) and " << logos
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
        std::cerr << kProgram << ": no token from " << baseUrl << "/MAX"
                  << (max ? " (status " + std::to_string(max->status) + ")"
                          : " (" + httplib::to_string(max.error()) + ")")
                  << '\n';
        return false;
    }
    token = max->body.substr(0, max->body.find('\0'));
    if (token.size() != 32) {
        std::cerr << kProgram << ": the token from /MAX is " << token.size() << " bytes, not 32\n";
        return false;
    }
    const auto list = client.Get("/LIST=" + token, headers);
    if (!list || list->status != 200) {
        std::cerr << kProgram << ": no body from " << baseUrl << "/LIST=" << token << '\n';
        return false;
    }
    body = list->body;
    return true;
}

int Inspect(const Arguments& args)
{
    std::string token = args.token;
    std::string error;
    kv::server::FeedReport report;
    if (!args.payload.empty()) {
        const auto payload = kv::server::ReadInputFile(args.payload, error);
        if (!payload)
            return Fail(error, kExitUsage);
        report = kv::server::InspectPayload(*payload);
        if (!report.valid)
            return Fail(args.payload + ": " + report.reason, kExitInvalid);
    } else {
        std::string body;
        if (!args.body.empty()) {
            const auto bytes = kv::server::ReadInputFile(args.body, error);
            if (!bytes)
                return Fail(error, kExitUsage);
            body = *bytes;
        } else if (!Fetch(args.baseUrl, token, body)) {
            return kExitInvalid;
        }
        report = kv::server::InspectFeed(body, token, args.password);
        if (!report.valid)
            return Fail("invalid feed: " + report.reason, kExitInvalid);
    }
    for (const auto& warning : report.warnings)
        std::cerr << kProgram << ": warning: " << warning << '\n';

    if (args.fields) {
        for (const auto& left : report.unsplit)
            std::cerr << kProgram << ": warning: " << left << '\n';
        std::cout << (args.json ? kv::server::TableAsJson(report.records) : kv::server::TableAsCsv(report.records));
        return 0;
    }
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

int Build(const Arguments& args)
{
    // The two sections first: they come from the command line, in UTF-8.
    const std::map<std::string, const std::string*> sections = {{"--page-view-id", &args.pageViewId},
                                                                {"--notice", &args.notice}};
    for (const auto& [option, value] : sections) {
        std::string why = kv::server::FirstWithoutGbkForm(*value);
        const std::string gbk = kv::text::Utf8ToGbk(*value);
        if (why.empty())
            why = option == "--notice" ? kv::server::CheckNotice(gbk) : kv::server::CheckPageViewId(gbk);
        if (!why.empty())
            return Fail(option + ": " + why, kExitUsage);
    }

    kv::server::TableOptions options;
    options.encoding = args.encoding == "utf-8"  ? kv::server::TableEncoding::Utf8
                       : args.encoding == "auto" ? kv::server::TableEncoding::Auto
                                                 : kv::server::TableEncoding::Gbk;
    options.format = args.format == "csv"    ? kv::server::TableFormat::Csv
                     : args.format == "json" ? kv::server::TableFormat::Json
                                             : kv::server::TableFormat::Auto;
    std::string error;
    if (!args.logos.empty()) {
        if (!kv::server::CheckInputFolder(args.logos, error))
            return Fail(error, kExitUsage);
        options.logosDir = args.logos;
    }
    std::vector<std::string> problems;
    const auto records = kv::server::ReadMatchTable(args.table, options, problems);
    if (!records) {
        for (const std::string& problem : problems)
            std::cerr << kProgram << ": " << problem << '\n';
        // A table that cannot be read at all is a file problem; one with bad cells is invalid input.
        std::string unreadable;
        return kv::server::ReadInputFile(args.table, unreadable) ? kExitInvalid : kExitUsage;
    }
    const std::string payload =
        kv::server::MakePayload(kv::text::Utf8ToGbk(args.pageViewId), *records, kv::text::Utf8ToGbk(args.notice));
    if (const auto problem = kv::server::CheckPayload(payload))
        return Fail(args.table + ": the payload made from it is not valid: " + *problem, kExitInvalid);
    if (!kv::server::ReplaceFile(args.out, payload, error))
        return Fail(error, kExitUsage);
    std::cout << "wrote " << args.out << " (" << records->size() << " matches)\n";
    return 0;
}

std::string FieldList()
{
    std::string list = "Columns (all of them, in any order; * must not be empty):\n";
    std::string line = " ";
    for (const auto& field : kv::server::Fields()) {
        const std::string item = std::string(" ") + field.name + (field.required ? "*" : "");
        if (line.size() + item.size() > 100) {
            list += line + "\n";
            line = " ";
        }
        line += item;
    }
    return list + line + "\n";
}

} // namespace

int main(int argc, char** argv)
{
    Arguments args;
    CLI::App app("Builds, serves, publishes, makes up and checks match feeds for the Kickvane program.", kProgram);
    app.set_version_flag("--version", std::string(kProgram) + " " + KICKVANE_VERSION);
    app.require_subcommand(1);
    app.footer("Exit status: 0 success, 1 input that is not a valid table, payload or feed, 2 wrong usage or a\n"
               "file, folder or port that cannot be used. See kickvane-feed(1).");

    const auto password = [&args](CLI::App* command) {
        command->add_option("--password", args.password, "The feed password (default: the program's own)")
            ->check([](const std::string& value) {
                return value.empty() ? std::string("must not be empty") : std::string();
            });
    };
    const auto payloadIn = [&args](CLI::App* command, const char* what) {
        return command->add_option("--payload", args.payload, what)->type_name("FILE");
    };

    CLI::App* build = app.add_subcommand(
        "build", "Makes a payload file from a match table: CSV (UTF-8, with or without a byte order mark, or GBK) "
                 "or JSON (an array of objects).");
    build->add_option("table", args.table, "The match table")->required()->type_name("TABLE");
    build->add_option("--out", args.out, "The payload file to write (replaced whole)")->required()->type_name("FILE");
    build->add_option("--page-view-id", args.pageViewId, "The page-view id for the analytics host")->type_name("ID");
    build->add_option("--notice", args.notice, "The notice the window caption shows")->type_name("TEXT");
    build->add_option("--logos", args.logos, "Check that each logo named is a file in this folder")->type_name("DIR");
    build
        ->add_option("--encoding", args.encoding,
                     "The table's encoding (auto: by its byte order mark, else UTF-8 "
                     "when it reads as UTF-8, else GBK)")
        ->check(CLI::IsMember({"auto", "utf-8", "gbk", "gb18030"}))
        ->capture_default_str();
    build->add_option("--format", args.format, "The table's format (auto: JSON for a .json name, else CSV)")
        ->check(CLI::IsMember({"auto", "csv", "json"}))
        ->capture_default_str();
    build->footer(FieldList());

    CLI::App* serve = app.add_subcommand("serve", "Serves a payload file as the data server, image host and "
                                                  "analytics host, until SIGINT or SIGTERM.");
    payloadIn(serve, "The payload file (taken again whenever it changes, once complete and valid)")->required();
    serve->add_option("--logos", args.logos, "The folder of team logos")->type_name("DIR");
    serve->add_option("--host", args.host, "The address to listen on")->capture_default_str();
    serve->add_option("--port", args.port, "The port (0: any free one)")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
    CLI::Option* cert = serve->add_option("--cert", args.cert, "The TLS certificate (PEM)")->type_name("FILE");
    CLI::Option* key = serve->add_option("--key", args.key, "The TLS key (PEM)")->type_name("FILE");
    serve->add_option("--tls-port", args.tlsPort, "Also answer over HTTPS on this port")
        ->check(CLI::Range(0, 65535))
        ->needs(cert)
        ->needs(key);
    password(serve);
    serve->add_option("--header-timeout", args.headerTimeout, "Seconds for a whole request header")
        ->check(CLI::Range(1, 3600))
        ->capture_default_str();
    serve->add_option("--idle-timeout", args.idleTimeout, "Seconds a connection may stay idle")
        ->check(CLI::Range(1, 86400))
        ->capture_default_str();
    serve->add_option("--max-connections", args.maxConnections, "Connections in all")
        ->check(CLI::Range(1, 1'000'000))
        ->capture_default_str();
    serve->add_option("--max-per-address", args.maxPerAddress, "Connections from one address (0: no limit)")
        ->check(CLI::Range(0, 1'000'000))
        ->capture_default_str();
    serve->add_option("--threads", args.threads, "Serving threads (0: one per core)")
        ->check(CLI::Range(0, 1024))
        ->capture_default_str();
    serve->add_option("--grace", args.grace, "Seconds the bodies of replaced versions are still served")
        ->check(CLI::Range(0, 86400))
        ->capture_default_str();

    CLI::App* publish = app.add_subcommand(
        "publish", "Writes the server's answers as static files for any web server: logos and body first, the "
                   "token last.");
    payloadIn(publish, "The payload file")->required();
    publish->add_option("--logos", args.logos, "The folder of team logos")->type_name("DIR");
    publish->add_option("--out", args.out, "The folder to publish into")->required()->type_name("DIR");
    password(publish);

    CLI::App* demo = app.add_subcommand("demo", "Makes up a feed: DIR/payload.txt and DIR/logos.");
    demo->add_option("--out", args.out, "The folder to write into")->required()->type_name("DIR");
    demo->add_option("--matches", args.matches, "How many matches")
        ->check(CLI::Range(1, 100'000))
        ->capture_default_str();
    demo->add_option("--seed", args.seed, "The same seed gives the same feed")->capture_default_str();

    CLI::App* inspect = app.add_subcommand(
        "inspect", "Prints the rows the match list would show for a feed: fetched as the program does, from a body "
                   "file, or from a payload file.");
    CLI::Option* base = inspect->add_option("base-url", args.baseUrl, "The data server (default: the program's own)")
                            ->type_name("BASE_URL");
    CLI::Option* body = inspect->add_option("--body", args.body, "An encrypted body file")->type_name("FILE");
    CLI::Option* payload = payloadIn(inspect, "A payload file, checked as serve and publish check it");
    inspect->add_option("--token", args.token, "The token to check the body against")->type_name("T")->needs(body);
    password(inspect);
    inspect->add_flag("--json", args.json, "Rows as JSON arrays of strings");
    inspect->add_flag("--fields", args.fields,
                      "The matches as a table build reads: CSV with a header row, or with --json a JSON array");
    body->excludes(base)->excludes(payload);
    payload->excludes(base);

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& success) {
        return app.exit(success); // --help, --version
    } catch (const CLI::ParseError& error) {
        std::string what = error.what();
        for (char& c : what)
            c = c == '\n' ? ' ' : c;
        std::string command;
        for (const CLI::App* used : app.get_subcommands())
            command = std::string(" ") + used->get_name();
        return Fail(what + " (see " + kProgram + command + " --help)", kExitUsage);
    }

    if (build->parsed())
        return Build(args);
    if (serve->parsed())
        return Serve(args);
    if (publish->parsed())
        return Publish(args);
    if (demo->parsed())
        return Demo(args);
    return Inspect(args);
}
