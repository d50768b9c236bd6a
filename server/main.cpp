// kickvane-feed: builds, serves, publishes, makes up and checks match feeds for Kickvane.

#include "DemoLogo.h"
#include "DemoPayload.h"
#include "ExampleTable.h"
#include "FeedFiles.h"
#include "FeedFormat.h"
#include "FeedServer.h"
#include "FeedTool.h"
#include "KickvaneConfig.h"
#include "MatchTable.h"
#include "text/Gbk.h"

#include <CLI/CLI.hpp>
#include <httplib.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/resource.h>

namespace {

namespace fs = std::filesystem;

// Exit statuses as the usage footer states them: 1 for a table, payload or feed that is not valid,
// 2 for wrong usage or a file, folder or port that cannot be used; 0 is success.
constexpr int kExitInvalid = 1;
constexpr int kExitUsage = 2;
constexpr char kProgram[] = "kickvane-feed";

// Prints the message to standard error after the program name and hands back the status, so a
// command can end with `return Fail(...)`.
int Fail(const std::string& message, int exitCode)
{
    std::cerr << kProgram << ": " << message << '\n';
    return exitCode;
}

// A ToolError already carries its status, so an unreadable file and a bad payload leave with
// different codes through the same call.
int Fail(const kv::server::ToolError& error)
{
    return Fail(error.message, error.exitCode);
}

// What the command line gives; each command reads its own part.
struct Arguments
{
    // Shared by several commands: payload for serve, publish and inspect, logos for build, serve
    // and publish, out for build, publish and demo.
    std::string payload;
    std::string logos;
    std::string out;
    // Defaults to the program's own password; the --password option refuses an empty value.
    std::string password = kv::config::kFeedPassword;
    bool json = false;

    // serve
    std::string host = "127.0.0.1";
    int port = 8686;
    // Empty unless --tls-port is given, and the parser lets that option through only together with
    // --cert and --key.
    std::optional<int> tlsPort;
    std::string cert;
    std::string key;
    int headerTimeout = 10;
    int idleTimeout = 30;
    int maxConnections = 10'000;
    int maxPerAddress = 128;
    // 0 leaves the count to the server; the option's help calls it one per core.
    int threads = 0;
    int grace = 600;

    // demo
    int matches = 40;
    // Passed to MakeDemoPayload beside the match count; the same seed gives the same feed.
    std::uint32_t seed = 1;
    std::string exampleTable;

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

// Set by the signal handler and polled by Serve's loop; volatile sig_atomic_t is the type a
// handler may write.
volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int)
{
    g_stop = 1;
}

// A payload file that serve and publish may take: readable, and a payload.
std::optional<kv::server::ToolError> CheckPayloadFile(const std::string& file)
{
    // A file that cannot be read is a usage failure (status 2); one that reads but is no valid
    // payload is invalid input (status 1), its problem prefixed with the file name.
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
    // The payload is checked before anything listens, so a bad file ends the command without
    // opening a port.
    if (const auto bad = CheckPayloadFile(args.payload))
        return Fail(*bad);
    std::string error;
    if (!args.logos.empty() && !kv::server::CheckInputFolder(args.logos, error)) {
        // A feed without its logos still feeds every window: each logo is 404 until the folder is made.
        std::error_code fsError;
        // Only a path that does not exist at all is let through with a warning; one that exists
        // but fails the folder check, or whose existence cannot be told, ends the command with
        // status 2.
        if (fs::exists(args.logos, fsError) || fsError)
            return Fail(error, kExitUsage);
        std::cerr << kProgram << ": warning: " << args.logos
                  << ": no such folder; every logo is answered 404 until it exists\n";
    }

    kv::server::FeedServerOptions options;
    options.payloadFile = args.payload;
    options.logosDir = args.logos;
    options.password = args.password;
    options.host = args.host;
    options.port = args.port;
    // The server is told to check the payload as well, with the same check CheckPayloadFile made
    // above.
    options.checkPayload = true;
    options.grace = std::chrono::seconds(args.grace);
    kv::server::HttpLimits& limits = options.limits;
    limits.headerTimeout = std::chrono::seconds(args.headerTimeout);
    limits.idleTimeout = std::chrono::seconds(args.idleTimeout);
    // The parser's ranges keep these counts at zero or above, so the casts to unsigned keep their
    // values.
    limits.maxConnections = static_cast<unsigned>(args.maxConnections);
    limits.maxPerAddress = static_cast<unsigned>(args.maxPerAddress);
    limits.threads = static_cast<unsigned>(args.threads);
    if (args.tlsPort) {
        options.tlsPort = *args.tlsPort;
        options.certFile = args.cert;
        options.keyFile = args.key;
    }
    // One mutex shared by both callbacks, held in a shared_ptr since each lambda keeps a copy, so
    // lines from serving threads to stdout and stderr never interleave within a line; std::endl
    // flushes each one for whoever reads the output live.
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
    // Raises the soft descriptor limit to the hard one only when it is lower; if either call fails
    // the server runs with the limit it had.
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    // Before the start line: whoever waits for that line may signal at once.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGPIPE, SIG_IGN); // a client gone mid-answer is an error of that send, not of the server
    kv::server::FeedServer server(options);
    // A server that cannot start is treated as a port or file problem: status 2 with the server's
    // own error text.
    if (!server.Start())
        return Fail(server.ErrorText(), kExitUsage);
    // Prints server.Port(), not the option, so with --port 0 the line names the port the system
    // chose.
    std::cout << "serving " << args.payload << " on http://" << options.host << ':' << server.Port();
    if (server.TlsPort() > 0)
        std::cout << " and https://" << options.host << ':' << server.TlsPort();
    std::cout << ", token " << server.CurrentToken() << std::endl;

    // The main thread only waits: it wakes every 100 ms to see whether SIGINT or SIGTERM has set
    // g_stop, then stops the server and exits 0.
    while (g_stop == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.Stop();
    return 0;
}

int Publish(const Arguments& args)
{
    kv::server::Published published;
    // PublishFeed answers a ToolError with its own status on failure; the warnings it gathers are
    // printed but leave the exit status at 0.
    if (const auto failed = kv::server::PublishFeed(args.payload, args.logos, args.password, args.out, published))
        return Fail(*failed);
    for (const std::string& warning : published.warnings)
        std::cerr << kProgram << ": warning: " << warning << '\n';
    std::cout << "published token " << published.token << " and " << published.logos << " logos in " << args.out
              << '\n';
    return 0;
}

// The example table, for trying build on a machine without the source tree.
int WriteExampleTable(const std::string& file)
{
    std::string error;
    // The || stops at the first failure, and `error` holds the text of whichever step failed.
    if (!kv::server::MakeParentFolders(file, error)
        || !kv::server::ReplaceFile(file, kv::server::ExampleTable(), error))
        return Fail(error, kExitUsage);
    std::cout << "wrote " << file << " (the ten-match example table)\n";
    return 0;
}

int Demo(const Arguments& args)
{
    // --table is handled first and alone; the parser refuses it together with --out.
    if (!args.exampleTable.empty())
        return WriteExampleTable(args.exampleTable);
    if (args.out.empty())
        return Fail("demo needs --out DIR or --table FILE (see kickvane-feed demo --help)", kExitUsage);
    const fs::path out = args.out;
    const std::string payload = kv::MakeDemoPayload(args.matches, args.seed);
    std::error_code fsError;
    // create_directories takes an existing folder without complaint; only a real failure lands in
    // fsError.
    fs::create_directories(out, fsError);
    std::string error;
    if (fsError)
        return Fail(out.string() + ": cannot create: " + fsError.message(), kExitUsage);
    if (!kv::server::ReplaceFile(out / "payload.txt", payload, error))
        return Fail(error, kExitUsage);
    // MakeDemoLogos answers the count of logos written, or a negative value when the folder cannot
    // be written.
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
    // Connection and read each time out after 8 seconds, and both requests go through this one
    // client.
    httplib::Client client(baseUrl);
    client.set_connection_timeout(8);
    client.set_read_timeout(8);
    // Sent with both requests; the Host line names the configured data host whatever address
    // baseUrl gives.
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
    // The token is the body up to its first NUL byte (all of it when there is none) and must then
    // be exactly 32 bytes.
    token = max->body.substr(0, max->body.find('\0'));
    if (token.size() != 32) {
        std::cerr << kProgram << ": the token from /MAX is " << token.size() << " bytes, not 32\n";
        return false;
    }
    // The second request carries the token in its path, "/LIST=" followed by the 32 bytes.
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
    // --token applies only with --body; a fetched feed replaces it with the token /MAX answered.
    std::string token = args.token;
    std::string error;
    kv::server::FeedReport report;
    // A payload file is inspected as plain text, without token or password; a body, read from a
    // file or fetched, goes to InspectFeed with the token and password.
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

    // With --fields only the matches are printed, as a table build reads back; payload lines that
    // did not split into fields are warned of here only, and the rows and the two sections are
    // left out.
    if (args.fields) {
        for (const auto& left : report.unsplit)
            std::cerr << kProgram << ": warning: " << left << '\n';
        std::cout << (args.json ? kv::server::TableAsJson(report.records) : kv::server::TableAsCsv(report.records));
        return 0;
    }
    for (const auto& row : report.rows)
        std::cout << (args.json ? kv::server::RowAsJson(row) : kv::server::RowAsText(row)) << '\n';
    // The two sections are held in GBK, as the payload carries them, and are turned to UTF-8 for
    // the terminal.
    const std::string id = kv::text::GbkToUtf8(report.pageViewId);
    const std::string notice = kv::text::GbkToUtf8(report.notice);
    // With --json every row is one array per line and each section follows as its own one-line
    // object, so the output reads line by line as JSON.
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
    // The map orders by option name, so --notice is checked before --page-view-id; a value with a
    // character GBK cannot hold fails on that, otherwise its GBK form is checked by its section's
    // rule, and either failure is usage, status 2, before the table is opened.
    for (const auto& [option, value] : sections) {
        std::string why = kv::server::FirstWithoutGbkForm(*value);
        const std::string gbk = kv::text::Utf8ToGbk(*value);
        if (why.empty())
            why = option == "--notice" ? kv::server::CheckNotice(gbk) : kv::server::CheckPageViewId(gbk);
        if (!why.empty())
            return Fail(option + ": " + why, kExitUsage);
    }

    kv::server::TableOptions options;
    // The parser lets through only auto, utf-8, gbk and gb18030, and anything but utf-8 and auto
    // maps to Gbk, so gbk and gb18030 read alike.
    options.encoding = args.encoding == "utf-8"  ? kv::server::TableEncoding::Utf8
                       : args.encoding == "auto" ? kv::server::TableEncoding::Auto
                                                 : kv::server::TableEncoding::Gbk;
    options.format = args.format == "csv"    ? kv::server::TableFormat::Csv
                     : args.format == "json" ? kv::server::TableFormat::Json
                                             : kv::server::TableFormat::Auto;
    std::string error;
    if (!args.logos.empty()) {
        // Unlike serve, build needs the logo folder to exist: each logo the table names is checked
        // against it.
        if (!kv::server::CheckInputFolder(args.logos, error))
            return Fail(error, kExitUsage);
        options.logosDir = args.logos;
    }
    // The payload is made as the table is read: the page-view id line, the records, the notice line.
    const std::string idLine = "DATA3" + kv::text::Utf8ToGbk(args.pageViewId) + "DATA3\r\n";
    const std::string noticeLine = "DATA4" + kv::text::Utf8ToGbk(args.notice) + "DATA4\r\n";
    // The records get what the two section lines leave of the payload limit; min keeps the
    // subtraction from wrapping when the sections alone exceed it, leaving 0. With section lines
    // of 60 bytes, the records may take kMaxPayloadBytes less 60.
    options.maxRecordBytes =
        kv::server::kMaxPayloadBytes - std::min(kv::server::kMaxPayloadBytes, idLine.size() + noticeLine.size());
    std::string payload;
    // Room for the largest payload at once (untouched, it takes no memory): growing by copies would
    // hold two of them for a moment.
    payload.reserve(kv::server::kMaxPayloadBytes);
    // The id line goes in first, so ReadMatchTable appends each record after it as it reads.
    payload.append(idLine);
    std::vector<std::string> problems;
    const auto records = kv::server::ReadMatchTable(args.table, options, payload, problems);
    if (!records) {
        for (const std::string& problem : problems)
            std::cerr << kProgram << ": " << problem << '\n';
        // A table that cannot be read at all is a file problem; one with bad cells is invalid input.
        const bool unreadable = problems.size() == 1
                                && (problems[0].starts_with(args.table + ": cannot read")
                                    || problems[0].starts_with(args.table + ": is a folder"));
        // Only a single problem saying the table cannot be read or is a folder counts as a file
        // problem (status 2); any other set of problems is invalid input (status 1).
        return unreadable ? kExitUsage : kExitInvalid;
    }
    payload += noticeLine;
    // The whole payload then faces the same CheckPayload serve and publish use, before anything is
    // written, so a failed check leaves --out as it was.
    if (const auto problem = kv::server::CheckPayload(payload))
        return Fail(args.table + ": the payload made from it is not valid: " + *problem, kExitInvalid);
    if (!kv::server::MakeParentFolders(args.out, error) || !kv::server::ReplaceFile(args.out, payload, error))
        return Fail(error, kExitUsage);
    std::cout << "wrote " << args.out << " (" << *records << " matches)\n";
    return 0;
}

// Levenshtein distance (insertion, deletion and substitution each cost 1) kept in one row of
// b.size() + 1 cells: 'biuld' is 2 from 'build', since swapping two letters counts as two
// substitutions.
std::size_t EditDistance(const std::string& a, const std::string& b)
{
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // diagonal holds the previous row's value at j - 1, saved before row[j] is overwritten.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// "; did you mean 'build'?" for the nearest of `known` when it is near enough to be a slip, else empty.
std::string Nearest(const std::string& typed, const std::vector<std::string>& known)
{
    std::string best;
    std::size_t bestDistance = std::string::npos;
    for (const std::string& name : known) {
        const std::size_t distance = EditDistance(typed, name);
        // Strict <, so on a tie the name met first in `known` wins; with `known` empty,
        // bestDistance stays npos and nothing is suggested.
        if (distance < bestDistance) {
            best = name;
            bestDistance = distance;
        }
    }
    // At least 2 edits are allowed, or a third of the typed length: '--pasword' (9 characters) may
    // be 3 edits off, so '--password', 1 off, is offered.
    const std::size_t allowed = std::max<std::size_t>(2, typed.size() / 3);
    return bestDistance <= allowed ? "; did you mean '" + best + "'?" : std::string();
}

// The first word of the command line that names no command or option, quoted back with the nearest
// valid one: the parser's own message would speak of what is missing instead ("--out is required").
std::optional<std::string> UnknownWord(const CLI::App& app, int argc, char** argv)
{
    std::vector<std::string> commands;
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; }))
        commands.push_back(command->get_name());
    const CLI::App* command = &app;
    bool valueNext = false;
    // Walks argv as the parser would: the first bare word must be a command, later bare words are
    // its arguments, and each option is looked up in the chosen command and in the top level.
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // After -- every word is an argument, so nothing further is judged.
        if (word == "--")
            return std::nullopt;
        // This word is the value of the option before it, whatever it looks like.
        if (valueNext) {
            valueNext = false;
            continue;
        }
        // A lone '-' or a word not starting with '-' is a bare word.
        if (word.size() < 2 || word[0] != '-') {
            if (command != &app)
                continue; // an argument of the command
            if (std::find(commands.begin(), commands.end(), word) == commands.end())
                return "unknown command '" + word + "'" + Nearest(word, commands);
            command = app.get_subcommand(word);
            continue;
        }
        // --out=FILE is judged by --out alone.
        const std::string name = word.substr(0, word.find('='));
        std::vector<std::string> options;
        const CLI::Option* matched = nullptr;
        // Long names from both scopes become suggestions; short names can match but are never
        // suggested.
        for (const CLI::App* scope : {command, &app}) {
            for (const CLI::Option* option : scope->get_options()) {
                for (const std::string& lname : option->get_lnames()) {
                    options.push_back("--" + lname);
                    if (name == "--" + lname)
                        matched = option;
                }
                for (const std::string& sname : option->get_snames()) {
                    if (name == "-" + sname)
                        matched = option;
                }
            }
        }
        if (!matched) {
            const std::string where = command == &app ? std::string() : " of " + command->get_name();
            return "unknown option '" + name + "'" + where + Nearest(name, options);
        }
        // The next word is skipped as this option's value only when the option expects one and it
        // was not given after '='; a flag like --json takes none.
        valueNext = matched->get_items_expected_min() > 0 && word.find('=') == std::string::npos;
    }
    return std::nullopt;
}

// The field table, as `fields` prints it and the README and the manual page carry it: one Markdown
// table row per field, the example taken from the first match of the example table.
std::string FieldTable()
{
    // The example table's lines end in CRLF; line(n) skips n of them and returns the next without
    // its ending.
    const std::string_view table = kv::server::ExampleTable();
    const auto line = [&](std::size_t n) {
        std::size_t start = 0;
        for (std::size_t i = 0; i < n; ++i)
            start = table.find("\r\n", start) + 2;
        return table.substr(start, table.find("\r\n", start) - start);
    };
    // Splits a row at every comma; used on the header row and on the first match.
    const auto cells = [](std::string_view row) {
        std::vector<std::string> out;
        for (std::size_t start = 0;;) {
            const std::size_t comma = row.find(',', start);
            out.emplace_back(row.substr(start, comma == std::string_view::npos ? row.npos : comma - start));
            if (comma == std::string_view::npos)
                return out;
            start = comma + 1;
        }
    };
    const std::vector<std::string> names = cells(line(0));
    const std::vector<std::string> first = cells(line(1));
    std::string out = "| Field | Required | List column | Detail control | Format | Example |\n"
                      "| --- | --- | --- | --- | --- | --- |\n";
    // One row per field in Fields() order; the example is the first match's cell under the column
    // of the same name, the last such column when names repeat, else '(empty)'.
    for (const auto& field : kv::server::Fields()) {
        std::string example;
        for (std::size_t i = 0; i < names.size() && i < first.size(); ++i)
            example = names[i] == field.name ? first[i] : example;
        out += std::string("| `") + field.name + "` | " + (field.required ? "yes" : "no") + " | " + field.list + " | "
               + field.control + " | " + field.format + " | " + (example.empty() ? "(empty)" : example) + " |\n";
    }
    return out;
}

std::string FieldList()
{
    std::string list = "Columns (all of them, in any order; * must not be empty; kickvane-feed fields tells what "
                       "each one feeds):\n";
    // Each item brings its own leading space, so wrapped lines start with two spaces; a line is
    // broken before an item that would take it past 100 characters.
    std::string line = " ";
    for (const auto& field : kv::server::Fields()) {
        // A required field is marked with *, as the list's first line explains.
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
    // Every option writes into this one Arguments, and the command that ran reads its part after
    // parsing.
    Arguments args;
    CLI::App app("Builds, serves, publishes, makes up and checks match feeds for the Kickvane program.", kProgram);
    app.set_version_flag("--version", std::string(kProgram) + " " + KICKVANE_VERSION);
    // Exactly one command must be given, which the dispatch at the end relies on.
    app.require_subcommand(1);
    app.footer("Exit status: 0 success, 1 input that is not a valid table, payload or feed, 2 wrong usage or a\n"
               "file, folder or port that cannot be used. See kickvane-feed(1).");

    // Adds --password to a command; the check answers a non-empty text to refuse a value, so an
    // empty password is rejected.
    const auto password = [&args](CLI::App* command) {
        command->add_option("--password", args.password, "The feed password (default: the program's own)")
            ->check([](const std::string& value) {
                return value.empty() ? std::string("must not be empty") : std::string();
            });
    };
    // Returns the option so each command can make it required or set what it excludes.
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
    // gb18030 is accepted as another name and maps to Gbk with gbk.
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

    app.add_subcommand("fields", "Prints every field of a match table: the list column and the detail control "
                                 "it feeds, its format, whether it is required, and an example.");

    CLI::App* serve = app.add_subcommand("serve", "Serves a payload file as the data server, image host and "
                                                  "analytics host, until SIGINT or SIGTERM.");
    // Required here, while for inspect --payload is one of three sources.
    payloadIn(serve, "The payload file (taken again whenever it changes, once complete and valid)")->required();
    serve->add_option("--logos", args.logos, "The folder of team logos")->type_name("DIR");
    serve->add_option("--host", args.host, "The address to listen on")->capture_default_str();
    serve->add_option("--port", args.port, "The port (0: any free one)")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
    CLI::Option* cert = serve->add_option("--cert", args.cert, "The TLS certificate (PEM)")->type_name("FILE");
    CLI::Option* key = serve->add_option("--key", args.key, "The TLS key (PEM)")->type_name("FILE");
    // --tls-port is accepted only with both --cert and --key.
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

    CLI::App* demo = app.add_subcommand(
        "demo", "Makes up a feed: DIR/payload.txt and DIR/logos; or writes the ten-match example table.");
    CLI::Option* demoOut = demo->add_option("--out", args.out, "The folder to write into")->type_name("DIR");
    // --table and --out exclude each other; Demo fails when neither is given.
    demo->add_option("--table", args.exampleTable, "Write the example table (UTF-8 CSV) to this file instead")
        ->type_name("FILE")
        ->excludes(demoOut);
    demo->add_option("--matches", args.matches, "How many matches")
        ->check(CLI::Range(1, 100'000))
        ->capture_default_str();
    demo->add_option("--seed", args.seed, "The same seed gives the same feed")->capture_default_str();

    CLI::App* inspect = app.add_subcommand(
        "inspect", "Prints the rows the match list would show for a feed: fetched as the program does, from a body "
                   "file, or from a payload file.");
    // A positional argument, so `inspect URL` fetches from that data server.
    CLI::Option* base = inspect->add_option("base-url", args.baseUrl, "The data server (default: the program's own)")
                            ->type_name("BASE_URL");
    CLI::Option* body = inspect->add_option("--body", args.body, "An encrypted body file")->type_name("FILE");
    CLI::Option* payload = payloadIn(inspect, "A payload file, checked as serve and publish check it");
    inspect->add_option("--token", args.token, "The token to check the body against")->type_name("T")->needs(body);
    password(inspect);
    inspect->add_flag("--json", args.json, "Rows as JSON arrays of strings");
    inspect->add_flag("--fields", args.fields,
                      "The matches as a table build reads: CSV with a header row, or with --json a JSON array");
    // The three sources exclude one another pairwise and --token needs --body, so inspect reads at
    // most one source and takes a token only for a body.
    body->excludes(base)->excludes(payload);
    payload->excludes(base);

    // Checked before parsing, so a misspelt word is reported with a suggestion rather than as
    // whatever the parser finds missing.
    if (const auto unknown = UnknownWord(app, argc, argv)) {
        std::string command;
        // The first argument that names a command picks which help to point to.
        for (int i = 1; i < argc && command.empty(); ++i) {
            for (const CLI::App* known : std::as_const(app).get_subcommands([](const CLI::App*) { return true; }))
                command = known->get_name() == argv[i] ? std::string(" ") + argv[i] : command;
        }
        return Fail(*unknown + " (see " + kProgram + command + " --help)", kExitUsage);
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& success) {
        return app.exit(success); // --help, --version
    } catch (const CLI::ParseError& error) {
        std::string what = error.what();
        // The parser's message can span lines; it is flattened to fit the one-line form Fail
        // prints.
        for (char& c : what)
            c = c == '\n' ? ' ' : c;
        std::string command;
        // Names the command that was parsed, so the hint points to its own help.
        for (const CLI::App* used : app.get_subcommands())
            command = std::string(" ") + used->get_name();
        return Fail(what + " (see " + kProgram + command + " --help)", kExitUsage);
    }

    // fields takes no options and prints the Markdown table at once.
    if (app.got_subcommand("fields")) {
        std::cout << FieldTable();
        return 0;
    }
    if (build->parsed())
        return Build(args);
    if (serve->parsed())
        return Serve(args);
    if (publish->parsed())
        return Publish(args);
    if (demo->parsed())
        return Demo(args);
    // With exactly one command required, inspect is the only one not matched above.
    return Inspect(args);
}
