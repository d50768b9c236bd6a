// The kickvane-feed executable run as the user runs it: demo, publish, inspect, serve, and a real
// nginx serving what publish wrote.
#include "PayloadEncryptor.h"
#include "ToolRunner.h"
#include "support/TestFiles.h"
#include "support/TestServers.h"

#include "DemoLogo.h"
#include "DemoPayload.h"
#include "KickvaneConfig.h"
#include "codec/GzipCodec.h"
#include "feed/MatchRecord.h"
#include "feed/PayloadCipher.h"
#include "text/Gbk.h"
#include "text/TextScan.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <httplib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using kv::test::ReadFile;
using kv::test::WriteFile;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kv::test::UnusedPort;
using namespace kv::test::tool;

// The path, fixed at build time, that StartNginx puts in an nginx include directive, so nginx runs
// with the configuration the package ships rather than one written for the test.
const std::string kNginxSnippet = KICKVANE_NGINX_SNIPPET;

// Cuts at every tab and keeps empty cells: "a\t\tb" gives {"a", "", "b"}, a line without a tab
// gives one cell, and an empty line gives one empty cell. A count of 35 therefore means exactly 34
// tabs in inspect's row.
std::vector<std::string> SplitTabs(const std::string& line)
{
    std::vector<std::string> cells;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        // With no tab left, the cell runs from start to the end of the line; otherwise it stops
        // just before the tab.
        cells.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return cells;
        // Steps past the tab, so a trailing tab yields a final empty cell on the next pass.
        start = tab + 1;
    }
}

// The rows the program's own parser makes from `payload`, as UTF-8 cells.
std::vector<std::vector<std::string>> ExpectedRows(std::string_view payload)
{
    // Rows split only at "\r\n", so a lone line feed inside a field stays in its record. Pieces
    // that ParseMatchRecord rejects add no row.
    std::vector<std::vector<std::string>> rows;
    kv::text::ForEachPiece(payload, "\r\n", [&](std::string_view line) {
        if (const auto row = kv::feed::ParseMatchRecord(line)) {
            std::vector<std::string> cells;
            for (const auto& cell : row->cells)
                cells.push_back(kv::text::GbkToUtf8(cell));
            rows.push_back(std::move(cells));
        }
    });
    return rows;
}

bool Accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// Tries nginx in each PATH directory in order, then three fixed daemon locations, and returns the
// first executable one. An empty string means none was found, which the nginx tests take as a
// reason to skip.
std::string FindNginx()
{
    std::vector<fs::path> candidates;
    if (const char* path = std::getenv("PATH")) {
        const std::string dirs = path;
        std::size_t start = 0;
        // The `<=` lets a trailing colon produce one last empty piece, which the empty check
        // drops: "/a::/b:" tries only /a/nginx and /b/nginx.
        while (start <= dirs.size()) {
            const std::size_t colon = dirs.find(':', start);
            const std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
            if (!dir.empty())
                candidates.push_back(fs::path(dir) / "nginx");
            if (colon == std::string::npos)
                break;
            start = colon + 1;
        }
    }
    // The usual places for a daemon, often not on an ordinary user's PATH.
    candidates.emplace_back("/usr/sbin/nginx");
    candidates.emplace_back("/usr/local/sbin/nginx");
    candidates.emplace_back("/usr/local/nginx/sbin/nginx");
    // PATH entries are checked first, so an nginx found there wins over the fixed locations.
    for (const auto& candidate : candidates)
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    return {};
}

// Each test gets a fresh scratch folder under the test temp dir, named with the pid and the test
// name, so runs in other processes never share files. Helpers run demo and publish into it and
// start serve and nginx as Background processes. The fixture owns those processes and stops them
// in TearDown before the folder goes.
class FeedToolTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Every test runs the built tool, so a missing or non-executable binary fails here once
        // instead of in each command.
        ASSERT_EQ(::access(kTool.c_str(), X_OK), 0) << kTool;
        m_folder = fs::path(testing::TempDir())
                   / ("kv-feedtool-" + std::to_string(::getpid()) + "-"
                      + testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left by an earlier run of the same name that ended before its TearDown.
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
    }

    void TearDown() override
    {
        // Destroying each Background stops its process and kills its group before the files it
        // writes to are deleted.
        m_servers.clear();
        fs::remove_all(m_folder);
    }

    // demo, then publish; returns the published folder.
    fs::path DemoAndPublish(int matches, int seed)
    {
        // Demo output lands in m_folder/demo (payload.txt and logos), which tests reread or
        // overwrite later. EXPECT is used because gtest's ASSERT macros only work in functions
        // returning void.
        const fs::path demo = m_folder / "demo";
        const Finished made = Tool(
            {"demo", "--out", demo.string(), "--matches", std::to_string(matches), "--seed", std::to_string(seed)});
        EXPECT_EQ(made.exitCode, 0) << made;
        const fs::path site = m_folder / "site";
        const Finished published = Tool({"publish", "--payload", (demo / "payload.txt").string(), "--logos",
                                         (demo / "logos").string(), "--out", site.string()});
        EXPECT_EQ(published.exitCode, 0) << published;
        // Publish must also be silent on stderr; any warning there fails the test.
        EXPECT_TRUE(published.err.empty()) << published;
        return site;
    }

    // Starts `kickvane-feed serve` on a port of its own choosing; returns that port, or 0.
    int StartServe(const fs::path& payload, const fs::path& logos)
    {
        // serve writes both output streams to this log. The test later reads it both to find the
        // port and to count request lines.
        const fs::path log = m_folder / "serve.log";
        auto& server = m_servers.emplace_back(
            std::make_unique<Background>(std::vector<std::string>{kTool, "serve", "--payload", payload.string(),
                                                                  "--logos", logos.string(), "--port", "0"},
                                         log));
        const std::string marker = "on http://127.0.0.1:";
        const auto deadline = Clock::now() + kRunBound;
        // Stops waiting when serve exits or kRunBound passes. Either way a failure is recorded and
        // 0 returned, which callers check with ASSERT_GT.
        while (Clock::now() < deadline && server->Running()) {
            const std::string output = server->Output();
            const std::size_t at = output.find(marker);
            if (at != std::string::npos && output.find('\n', at) != std::string::npos)
                return std::atoi(output.c_str() + at + marker.size());
            std::this_thread::sleep_for(20ms);
        }
        ADD_FAILURE() << "serve did not come up:\n" << server->Output();
        return 0;
    }

    // Starts nginx with its root at `site` on a free loopback port, configured by the snippet the
    // package ships; returns the port, or 0 with a failure recorded.
    int StartNginx(const std::string& nginx, const fs::path& site)
    {
        // Configuration, pid file, logs and temp paths all live under this folder, so nginx writes
        // nothing outside the test's scratch space.
        const fs::path dir = m_folder / "nginx";
        fs::create_directories(dir / "temp");
        // Temp-path directives exist only for the modules built in; each default lies outside our folder.
        const Finished version = RunProgram({nginx, "-V"});
        const std::string built = version.out + version.err;
        // The client-body temp path is always set; the other four depend on the check below.
        std::string temps = "    client_body_temp_path " + (dir / "temp" / "body").string() + ";\n";
        for (const char* module : {"proxy", "fastcgi", "uwsgi", "scgi"})
            if (built.find(std::string("--without-http_") + module + "_module") == std::string::npos)
                temps += std::string("    ") + module + "_temp_path " + (dir / "temp" / module).string() + ";\n";

        // Up to three tries. The port from UnusedPort can be taken by another process before nginx
        // binds it. Only an "Address already in use" failure leads to another try; any other
        // failure is reported at once with the config.
        for (int attempt = 0; attempt < 3; ++attempt) {
            const int port = UnusedPort();
            std::string conf;
            // Started by root, nginx would hand its workers to an unprivileged user that may not read our files.
            if (::geteuid() == 0)
                conf += "user root;\n";
            // One worker and a server bound only to loopback, with its root at the published site.
            // The shipped snippet is included inside the server block, so its rules apply to the
            // published files.
            conf += "worker_processes 1;\n"
                    "pid "
                    + (dir / "nginx.pid").string()
                    + ";\n"
                      "error_log "
                    + (dir / "error.log").string()
                    + " warn;\n"
                      "events { worker_connections 64; }\n"
                      "http {\n"
                      "    access_log "
                    + (dir / "access.log").string() + ";\n" + temps
                    + "    server {\n"
                      "        listen 127.0.0.1:"
                    + std::to_string(port)
                    + ";\n"
                      "        root "
                    + site.string()
                    + ";\n"
                      "        include "
                    + kNginxSnippet
                    + ";\n"
                      "    }\n"
                      "}\n";
            // The config is rewritten on each try because it carries the port.
            WriteFile(dir / "nginx.conf", conf);
            // -p sets the prefix and -e the error log used before the config is read. -g "daemon
            // off;" keeps the master in the foreground, so Background tracks it and its worker
            // shares its process group.
            auto& server = m_servers.emplace_back(std::make_unique<Background>(
                std::vector<std::string>{nginx, "-p", dir.string() + "/", "-e", (dir / "error.log").string(), "-c",
                                         (dir / "nginx.conf").string(), "-g", "daemon off;"},
                dir / "output.log"));
            const auto deadline = Clock::now() + kRunBound;
            // Polls every 20 ms until the port accepts, nginx exits, or the bound passes.
            while (Clock::now() < deadline && server->Running() && !Accepts(port))
                std::this_thread::sleep_for(20ms);
            // Checked again because the loop also ends on exit or timeout.
            if (server->Running() && Accepts(port))
                return port;
            // Stopped before its output and error log are read, so a failed try leaves no process
            // running. Its Background stays in m_servers but no longer runs.
            server->Stop();
            const std::string why = server->Output() + ReadFile(dir / "error.log");
            if (why.find("Address already in use") == std::string::npos) {
                ADD_FAILURE() << "nginx did not come up:\n" << why << "\n--- nginx.conf\n" << conf;
                return 0;
            }
        }
        ADD_FAILURE() << "nginx found no free port";
        return 0;
    }

    // The per-test scratch folder built in SetUp and removed in TearDown.
    fs::path m_folder;
    // Background is not copyable, so each one sits behind a unique_ptr and keeps its address while
    // the vector grows. Tests reach the last one started through m_servers.back().
    std::vector<std::unique_ptr<Background>> m_servers;
};

// The same seed must give byte-identical output across runs, equal to the in-process
// MakeDemoPayload and MakeDemoLogo. A different seed must change the payload.
TEST_F(FeedToolTest, DemoWritesTheSameFeedForTheSameSeed)
{
    const Finished first = Tool({"demo", "--out", (m_folder / "a").string(), "--matches", "7", "--seed", "4"});
    ASSERT_EQ(first.exitCode, 0) << first;
    const Finished second = Tool({"demo", "--out", (m_folder / "b").string(), "--matches", "7", "--seed", "4"});
    ASSERT_EQ(second.exitCode, 0) << second;

    const std::string payload = ReadFile(m_folder / "a" / "payload.txt");
    EXPECT_EQ(payload, kv::MakeDemoPayload(7, 4));
    EXPECT_EQ(ReadFile(m_folder / "b" / "payload.txt"), payload);
    // A demo run with 7 matches yields exactly 7 rows that the program's own parser accepts.
    EXPECT_EQ(ExpectedRows(payload).size(), 7u);

    int logos = 0;
    // Each logo is checked by file name against the in-process generator and against run b's copy.
    // Demo's stdout must report the same count as "N logos".
    for (const auto& entry : fs::directory_iterator(m_folder / "a" / "logos")) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(ReadFile(entry.path()), kv::MakeDemoLogo(name)) << name;
        EXPECT_EQ(ReadFile(m_folder / "b" / "logos" / name), ReadFile(entry.path())) << name;
        ++logos;
    }
    EXPECT_GT(logos, 1);
    EXPECT_NE(first.out.find(std::to_string(logos) + " logos"), std::string::npos) << first;

    const Finished other = Tool({"demo", "--out", (m_folder / "c").string(), "--matches", "7", "--seed", "5"});
    ASSERT_EQ(other.exitCode, 0) << other;
    EXPECT_NE(ReadFile(m_folder / "c" / "payload.txt"), payload);
}

// Publish must write MAX holding a 32-character token, and LIST=<token> whose digest text equals
// that token. The body must decrypt with the configured password to the demo payload. Each logo is
// stored gzip-coded under Image/team/images.
TEST_F(FeedToolTest, PublishWritesTheServersAnswersAsFiles)
{
    const fs::path site = DemoAndPublish(5, 2);
    const std::string token = ReadFile(site / "MAX");
    ASSERT_EQ(token.size(), 32u);
    const std::string body = ReadFile(site / ("LIST=" + token));
    EXPECT_EQ(kv::feed::PayloadDigestText(body), token);
    EXPECT_EQ(kv::feed::DecryptPayload(body, kv::config::kFeedPassword, kv::feed::kPayloadCipherDes),
              ReadFile(m_folder / "demo" / "payload.txt"));

    const kv::GzipCodec codec;
    int logos = 0;
    for (const auto& entry : fs::directory_iterator(m_folder / "demo" / "logos")) {
        const std::string name = entry.path().filename().string();
        const std::string packed = ReadFile(site / "Image" / "team" / "images" / name);
        // "\x1f\x8b" are the gzip magic bytes, so each stored logo is a gzip stream before it is
        // decompressed for comparison.
        EXPECT_EQ(packed.substr(0, 2), "\x1f\x8b") << name;
        EXPECT_EQ(codec.Decompress(packed), ReadFile(entry.path())) << name;
        ++logos;
    }
    EXPECT_GT(logos, 1);
    // No extra files: the image folder holds exactly as many entries as the demo wrote logos.
    EXPECT_EQ(std::distance(fs::directory_iterator(site / "Image" / "team" / "images"), fs::directory_iterator()),
              logos);

    // Publishing again over a changed payload replaces the answers.
    WriteFile(m_folder / "demo" / "payload.txt", kv::MakeDemoPayload(2, 8));
    // Run without --logos here. The new payload changes the body, so the token must change and the
    // new LIST file's digest must match it.
    const Finished again =
        Tool({"publish", "--payload", (m_folder / "demo" / "payload.txt").string(), "--out", site.string()});
    ASSERT_EQ(again.exitCode, 0) << again;
    const std::string next = ReadFile(site / "MAX");
    EXPECT_NE(next, token);
    EXPECT_EQ(kv::feed::PayloadDigestText(ReadFile(site / ("LIST=" + next))), next);

    // A missing payload file exits with 2, the code the usage test expects for mistakes, and the
    // message names the file.
    const Finished missing = Tool({"publish", "--payload", (m_folder / "none.txt").string(), "--out", site.string()});
    EXPECT_EQ(missing.exitCode, 2) << missing;
    EXPECT_NE(missing.err.find("none.txt"), std::string::npos) << missing;
}

// Inspect prints one tab-separated line of 35 cells per record, then a "page-view id:" line and a
// "notice:" line. With --json each line is its own JSON document.
TEST_F(FeedToolTest, InspectPrintsOneRowPerRecordThenTheIdAndTheNotice)
{
    const fs::path site = DemoAndPublish(9, 6);
    const std::string payload = ReadFile(m_folder / "demo" / "payload.txt");
    const auto expected = ExpectedRows(payload);
    ASSERT_EQ(expected.size(), 9u);
    const std::string token = ReadFile(site / "MAX");
    const std::string body = (site / ("LIST=" + token)).string();
    // The id and the notice are the texts between paired DATA3 and DATA4 markers in the payload,
    // converted from GBK.
    const std::string id = kv::text::GbkToUtf8(kv::text::Between(payload, "DATA3", "DATA3"));
    const std::string notice = kv::text::GbkToUtf8(kv::text::Between(payload, "DATA4", "DATA4"));
    ASSERT_FALSE(notice.empty());

    const Finished text = Tool({"inspect", "--body", body, "--token", token});
    ASSERT_EQ(text.exitCode, 0) << text;
    EXPECT_TRUE(text.err.empty()) << text;
    const auto lines = Lines(text.out);
    // 9 records plus the id and notice lines gives 11 lines.
    ASSERT_EQ(lines.size(), expected.size() + 2) << text;
    for (std::size_t row = 0; row < expected.size(); ++row) {
        const auto cells = SplitTabs(lines[row]);
        ASSERT_EQ(cells.size(), 35u) << lines[row];
        EXPECT_EQ(cells, expected[row]) << "row " << row;
    }
    EXPECT_EQ(lines[expected.size()], "page-view id: " + id);
    EXPECT_EQ(lines[expected.size() + 1], "notice: " + notice);

    // Without a token only the digest check is skipped.
    EXPECT_EQ(Tool({"inspect", "--body", body}).out, text.out);

    // In JSON mode record lines must be arrays of 35 strings equal to the UTF-8 cells. The last
    // two lines are objects carrying pageViewId and notice.
    const Finished json = Tool({"inspect", "--body", body, "--token", token, "--json"});
    ASSERT_EQ(json.exitCode, 0) << json;
    const auto jsonLines = Lines(json.out);
    ASSERT_EQ(jsonLines.size(), expected.size() + 2) << json;
    for (std::size_t row = 0; row < jsonLines.size(); ++row) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(jsonLines[row]), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << jsonLines[row];
        if (row < expected.size()) {
            ASSERT_TRUE(document.isArray()) << jsonLines[row];
            const QJsonArray array = document.array();
            ASSERT_EQ(array.size(), 35) << jsonLines[row];
            for (int cell = 0; cell < 35; ++cell) {
                ASSERT_TRUE(array[cell].isString());
                EXPECT_EQ(array[cell].toString().toStdString(), expected[row][static_cast<std::size_t>(cell)])
                    << "row " << row << " cell " << cell;
            }
        } else {
            ASSERT_TRUE(document.isObject()) << jsonLines[row];
        }
    }
    const QJsonObject idLine = QJsonDocument::fromJson(QByteArray::fromStdString(jsonLines[expected.size()])).object();
    EXPECT_EQ(idLine.value(QStringLiteral("pageViewId")).toString().toStdString(), id);
    const QJsonObject noticeLine =
        QJsonDocument::fromJson(QByteArray::fromStdString(jsonLines[expected.size() + 1])).object();
    EXPECT_EQ(noticeLine.value(QStringLiteral("notice")).toString().toStdString(), notice);
}

TEST_F(FeedToolTest, CellsWithTabsAndLineBreaksStayInTheirRow)
{
    // A record whose first field carries a tab, a lone line feed, a backslash and a quote: still one
    // record (lines end only at "\r\n"), still 35 cells on one output line.
    std::string payload = kv::MakeDemoPayload(2, 3);
    // Holds the first record's offset plus one, so 0 can mean no record was found. The insert
    // below therefore lands two bytes into that record.
    std::size_t record = 0;
    kv::text::ForEachPiece(payload, "\r\n", [&](std::string_view line) {
        // Only the first line that IsMatchRecord accepts is taken; later ones leave record
        // unchanged.
        if (record == 0 && kv::feed::IsMatchRecord(line))
            record = static_cast<std::size_t>(line.data() - payload.data()) + 1;
    });
    ASSERT_GT(record, 0u);
    payload.insert(record + 1, "\t\n\\\"");
    const auto expected = ExpectedRows(payload);
    ASSERT_EQ(expected.size(), 2u);
    // The encrypted body is written directly, without publish or a token, so inspect does no
    // digest check.
    WriteFile(m_folder / "body", kv::EncryptPayload(payload, kv::config::kFeedPassword));

    const Finished text = Tool({"inspect", "--body", (m_folder / "body").string()});
    ASSERT_EQ(text.exitCode, 0) << text;
    const auto lines = Lines(text.out);
    // Two records plus the id and notice lines gives 4 lines. This shows the inserted line feed
    // did not split the row.
    ASSERT_EQ(lines.size(), 4u) << text;
    const auto cells = SplitTabs(lines[0]);
    ASSERT_EQ(cells.size(), 35u) << lines[0];
    bool escaped = false;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        std::string raw = expected[0][i];
        // Backslashes are doubled first, so the ones added for tab and line feed are not doubled
        // again. Each search resumes two bytes on, past what it wrote: "a\tb" becomes "a\\tb". The
        // quote is left as it is.
        for (const auto& [from, to] : {std::pair{"\\", "\\\\"}, {"\t", "\\t"}, {"\n", "\\n"}}) {
            for (std::size_t at = raw.find(from); at != std::string::npos; at = raw.find(from, at + 2))
                raw.replace(at, 1, to);
        }
        EXPECT_EQ(cells[i], raw) << "cell " << i;
        escaped = escaped || raw != expected[0][i];
    }
    // At least one cell had to change under the escaping, showing the odd characters were carried
    // into a cell rather than dropped.
    EXPECT_TRUE(escaped) << "the odd characters reached a cell";

    // JSON does its own escaping, so its strings must equal the unescaped UTF-8 cells.
    const Finished json = Tool({"inspect", "--body", (m_folder / "body").string(), "--json"});
    ASSERT_EQ(json.exitCode, 0) << json;
    const auto jsonLines = Lines(json.out);
    ASSERT_EQ(jsonLines.size(), 4u) << json;
    const QJsonArray array = QJsonDocument::fromJson(QByteArray::fromStdString(jsonLines[0])).array();
    ASSERT_EQ(array.size(), 35) << jsonLines[0];
    for (int i = 0; i < 35; ++i)
        EXPECT_EQ(array[i].toString().toStdString(), expected[0][static_cast<std::size_t>(i)]) << "cell " << i;
}

TEST_F(FeedToolTest, InspectRefusesBadBodiesWithAReason)
{
    const std::string payload = kv::MakeDemoPayload(3, 1);
    const std::string good = kv::EncryptPayload(payload, kv::config::kFeedPassword);
    const std::string token = kv::feed::PayloadDigestText(good);
    // Same hex, other case: the test expects this to be rejected too, so the token comparison is
    // case-sensitive.
    std::string upper = token;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // 16 is a multiple of 8, so this body passes the length check and fails only on its length
    // field.
    std::string lengthField = kv::EncryptPayload(std::string(20, 'x'), kv::config::kFeedPassword);
    lengthField.resize(16); // 20 payload bytes claimed, 12 left

    struct Case
    {
        const char* what;
        std::string body;
        std::vector<std::string> options;
        std::string reason;
    };
    // Each bad body must exit 1 with empty stdout, and stderr must carry "invalid feed: " plus the
    // case's reason. 12 bytes and 0 bytes fail the multiple-of-8 check, as does one byte cut from
    // a valid body.
    const Case cases[] = {
        {"digest differs", good, {"--token", std::string(32, 'a')}, "differs from the token " + std::string(32, 'a')},
        {"token in upper case", good, {"--token", upper}, "differs from the token"},
        {"cut by one byte", good.substr(0, good.size() - 1), {}, "is not a positive multiple of 8"},
        {"twelve bytes", good.substr(0, 12), {}, "body length 12 is not a positive multiple of 8"},
        {"empty", "", {}, "body length 0 is not a positive multiple of 8"},
        {"another password", good, {"--password", "Q"}, "is the password right?"},
        {"length field too large", lengthField, {}, "the length field 20 is out of range for a body of 16 bytes"},
    };
    for (const Case& c : cases) {
        WriteFile(m_folder / "body", c.body);
        std::vector<std::string> args = {"inspect", "--body", (m_folder / "body").string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Finished run = Tool(args);
        EXPECT_EQ(run.exitCode, 1) << c.what << '\n' << run;
        EXPECT_TRUE(run.out.empty()) << c.what << '\n' << run;
        EXPECT_NE(run.err.find("invalid feed: "), std::string::npos) << c.what << '\n' << run;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << c.what << '\n' << run;
    }

    // Valid, but the program would cut the text at a zero byte: said on stderr, rows as the program sees them.
    WriteFile(m_folder / "body",
              kv::EncryptPayload(payload + std::string(1, '\0') + "DATA4late noticeDATA4", kv::config::kFeedPassword));
    // A zero byte right after the payload gives a warning at offset payload.size(), but exit 0.
    // Output is 3 rows plus id and notice, and the text after the zero never appears.
    const Finished zero = Tool({"inspect", "--body", (m_folder / "body").string()});
    EXPECT_EQ(zero.exitCode, 0) << zero;
    EXPECT_NE(zero.err.find("warning: the payload holds a zero byte at offset " + std::to_string(payload.size())),
              std::string::npos)
        << zero;
    EXPECT_EQ(Lines(zero.out).size(), 3u + 2u) << zero;
    EXPECT_EQ(zero.out.find("late notice"), std::string::npos) << zero;

    // A body file that cannot be read exits 2, unlike a readable but invalid body, which exits 1.
    const Finished unreadable = Tool({"inspect", "--body", (m_folder / "no-such-body").string()});
    EXPECT_EQ(unreadable.exitCode, 2) << unreadable;
    EXPECT_NE(unreadable.err.find("cannot read"), std::string::npos) << unreadable;

    // Nothing listens on a port fresh from UnusedPort, so fetching /MAX fails and inspect exits 1
    // naming that URL.
    const int closed = UnusedPort();
    const Finished nobody = Tool({"inspect", "http://127.0.0.1:" + std::to_string(closed)});
    EXPECT_EQ(nobody.exitCode, 1) << nobody;
    EXPECT_NE(nobody.err.find("no token from http://127.0.0.1:" + std::to_string(closed) + "/MAX"), std::string::npos)
        << nobody;
}

TEST_F(FeedToolTest, UsageMistakesExitWithTwo)
{
    // Each argument list must exit 2 with something on stderr and nothing on stdout. The last one
    // names a cert and key that do not exist.
    const std::vector<std::vector<std::string>> mistakes = {
        {},
        {"frobnicate"},
        {"serve"},
        {"serve", "--payload", "p.txt", "--port", "eighty"},
        {"serve", "--payload", "p.txt", "--tls-port", "0"},
        {"serve", "--payload", "p.txt", "--header-timeout", "0"},
        {"serve", "--payload", "p.txt", "--max-connections", "many"},
        {"publish", "--payload", "p.txt"},
        {"demo"},
        {"demo", "--out", "x", "--matches", "-3"},
        {"inspect", "--body"},
        {"serve", "--payload", "p.txt", "--port", "0", "--tls-port", "0", "--cert", "no-cert.pem", "--key",
         "no-key.pem"},
    };
    for (const auto& args : mistakes) {
        const Finished run = Tool(args);
        // The arguments joined with spaces label any failure with the case that caused it.
        std::string joined;
        for (const auto& arg : args)
            joined += arg + ' ';
        EXPECT_EQ(run.exitCode, 2) << joined << '\n' << run;
        EXPECT_FALSE(run.err.empty()) << joined;
        EXPECT_TRUE(run.out.empty()) << joined << '\n' << run;
    }
}

// Inspect over HTTP from serve must match inspect on the published body file, in both text and
// JSON form, and serve must log each request.
TEST_F(FeedToolTest, InspectOverHttpAgreesWithTheBodyOnDisk)
{
    const fs::path site = DemoAndPublish(6, 7);
    const std::string token = ReadFile(site / "MAX");
    const Finished offline = Tool({"inspect", "--body", (site / ("LIST=" + token)).string(), "--token", token});
    ASSERT_EQ(offline.exitCode, 0) << offline;

    const int port = StartServe(m_folder / "demo" / "payload.txt", m_folder / "demo" / "logos");
    ASSERT_GT(port, 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    const Finished online = Tool({"inspect", base});
    ASSERT_EQ(online.exitCode, 0) << online;
    EXPECT_EQ(online.out, offline.out);
    const Finished json = Tool({"inspect", base, "--json"});
    EXPECT_EQ(json.out, Tool({"inspect", "--body", (site / ("LIST=" + token)).string(), "--json"}).out);

    // serve announced the token and logged each request on a line of its own (written once the
    // response is out, so it may trail the client a little).
    Background& server = *m_servers.back();
    // Counts the log lines that contain part anywhere.
    const auto count = [](const std::string& log, const std::string& part) {
        const auto lines = Lines(log);
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(part) != std::string::npos; });
    };
    const std::string listLine =
        " GET /LIST=" + token + " 200 " + std::to_string(ReadFile(site / ("LIST=" + token)).size());
    // Waits up to 20 s for four GET lines: two HTTP inspect runs, each fetching /MAX and then
    // LIST=<token>. That gives two /MAX lines of 32 bytes and two LIST lines of the body's size.
    std::string log = server.Output();
    for (const auto deadline = Clock::now() + 20s; Clock::now() < deadline && count(log, " GET ") < 4;
         log = server.Output())
        std::this_thread::sleep_for(10ms);
    EXPECT_NE(log.find("token " + token), std::string::npos) << log;
    EXPECT_EQ(count(log, " GET "), 4) << log;
    EXPECT_EQ(count(log, "http 127.0.0.1 GET /MAX 200 32"), 2) << log;
    EXPECT_EQ(count(log, listLine), 2) << log;

    // A second server cannot take the port while the first one serves it.
    const Finished second =
        Tool({"serve", "--payload", (m_folder / "demo" / "payload.txt").string(), "--port", std::to_string(port)});
    // A second serve on the busy port exits 2 with "cannot listen" and the port.
    EXPECT_EQ(second.exitCode, 2) << second;
    EXPECT_NE(second.err.find("cannot listen on 127.0.0.1:" + std::to_string(port)), std::string::npos) << second;

    // A new payload file: the next inspect sees the new rows without a restart.
    WriteFile(m_folder / "demo" / "payload.txt", kv::MakeDemoPayload(2, 1));
    // serve rereads the payload file per request, so the 2-record payload shows up as 2 rows plus
    // id and notice.
    const Finished changed = Tool({"inspect", base});
    ASSERT_EQ(changed.exitCode, 0) << changed;
    EXPECT_EQ(Lines(changed.out).size(), 2u + 2u) << changed;

    // Stop sends SIGTERM and returns the exit code; -1 would mean serve had to be killed.
    EXPECT_EQ(server.Stop(), 0) << "SIGTERM ends serve cleanly\n" << server.Output();
}

// Nginx serving the published folder must give the same inspect output and the same raw responses
// as serve. A changed body under an unchanged token must be reported as invalid.
TEST_F(FeedToolTest, NginxServingThePublishedFolderGivesTheSameFeedAsServe)
{
    const std::string nginx = FindNginx();
    // Without an nginx binary the test is skipped, not failed.
    if (nginx.empty())
        GTEST_SKIP() << "nginx is not installed (scripts/install-deps.sh installs it)";

    const fs::path site = DemoAndPublish(11, 12);
    const int servePort = StartServe(m_folder / "demo" / "payload.txt", m_folder / "demo" / "logos");
    ASSERT_GT(servePort, 0);
    const int nginxPort = StartNginx(nginx, site);
    ASSERT_GT(nginxPort, 0);

    const Finished fromServe = Tool({"inspect", "http://127.0.0.1:" + std::to_string(servePort)});
    ASSERT_EQ(fromServe.exitCode, 0) << fromServe;
    const Finished fromNginx = Tool({"inspect", "http://127.0.0.1:" + std::to_string(nginxPort)});
    ASSERT_EQ(fromNginx.exitCode, 0) << fromNginx;
    EXPECT_EQ(Lines(fromNginx.out).size(), 11u + 2u);
    EXPECT_EQ(fromNginx.out, fromServe.out);
    EXPECT_EQ(fromNginx.err, fromServe.err);
    EXPECT_EQ(Tool({"inspect", "http://127.0.0.1:" + std::to_string(nginxPort), "--json"}).out,
              Tool({"inspect", "http://127.0.0.1:" + std::to_string(servePort), "--json"}).out);

    // Byte for byte the same answers, logos included (both gzip-coded the same way).
    httplib::Client serve("127.0.0.1", servePort);
    httplib::Client web("127.0.0.1", nginxPort);
    // Automatic decompression is off, so gzip-coded logos are compared as the bytes sent.
    for (auto* client : {&serve, &web}) {
        client->set_connection_timeout(5);
        client->set_read_timeout(5);
        client->set_decompress(false);
    }
    const std::string token = ReadFile(site / "MAX");
    std::vector<std::string> paths = {"/MAX", "/LIST=" + token};
    for (const auto& entry : fs::directory_iterator(m_folder / "demo" / "logos"))
        paths.push_back("/Image/team/images/" + entry.path().filename().string());
    for (const auto& path : paths) {
        const auto a = serve.Get(path.c_str());
        const auto b = web.Get(path.c_str());
        ASSERT_TRUE(a && b) << path;
        EXPECT_EQ(a->status, 200) << path;
        EXPECT_EQ(b->status, 200) << path;
        EXPECT_EQ(b->body, a->body) << path;
        EXPECT_EQ(b->get_header_value("Content-Encoding"), a->get_header_value("Content-Encoding")) << path;
    }
    // A token with no LIST file behind it gets 404 from nginx.
    const auto stale = web.Get(("/LIST=" + std::string(32, '0')).c_str());
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->status, 404);

    // A body that no longer matches its token (a half-finished upload, say) is called invalid.
    std::string body = ReadFile(site / ("LIST=" + token));
    // Flipping the low bit of the middle byte keeps the length. The reported failure is then the
    // digest mismatch against the token nginx still serves.
    body[body.size() / 2] = static_cast<char>(body[body.size() / 2] ^ 0x01);
    WriteFile(site / ("LIST=" + token), body);
    const Finished tampered = Tool({"inspect", "http://127.0.0.1:" + std::to_string(nginxPort)});
    EXPECT_EQ(tampered.exitCode, 1) << tampered;
    EXPECT_NE(tampered.err.find("invalid feed: the body's digest " + kv::feed::PayloadDigestText(body)
                                + " differs from the token " + token),
              std::string::npos)
        << tampered;
    EXPECT_TRUE(tampered.out.empty()) << tampered;
}

} // namespace

// Serve and nginx with the shipped snippet must send the same status, content type, encoding and
// Cache-Control per path. A conditional request for /MAX must still return the current token after
// republishing.
TEST_F(FeedToolTest, NginxWithTheShippedSnippetSendsTheCacheHeadersServeSends)
{
    const std::string nginx = FindNginx();
    if (nginx.empty())
        GTEST_SKIP() << "nginx is not installed (scripts/install-deps.sh installs it)";

    const fs::path site = DemoAndPublish(10, 1);
    const int servePort = StartServe(m_folder / "demo" / "payload.txt", m_folder / "demo" / "logos");
    ASSERT_GT(servePort, 0);
    const int nginxPort = StartNginx(nginx, site);
    ASSERT_GT(nginxPort, 0);
    const std::string token = ReadFile(site / "MAX");

    // One expected response. An empty encoding or cache-control means the header must be absent,
    // since httplib returns an empty string for a missing header.
    struct Case
    {
        std::string path;
        int status;
        std::string type; // not checked for an error
        std::string encoding;
        std::string cacheControl; // none for an error: a cache must not keep it for ever
    };
    // A LIST body never changes under its token, so caches may keep it.
    const std::string kept = "public, max-age=31536000, immutable"; // for ever
    std::vector<Case> cases = {
        {"/MAX", 200, "text/plain", "", "no-cache"},
        {"/LIST=" + token, 200, "application/octet-stream", "", kept},
        {"/LIST=" + std::string(32, '0'), 404, "", "", ""},
        {"/LIST=" + token + ".partial", 404, "", "", ""},
    };
    // The first logo found for each extension, in directory order. An extension with no logo adds
    // no case.
    const std::pair<const char*, const char*> imageTypes[] = {
        {".png", "image/png"}, {".gif", "image/gif"}, {".jpg", "image/jpeg"}};
    for (const auto& [extension, type] : imageTypes) {
        for (const auto& entry : fs::directory_iterator(m_folder / "demo" / "logos")) {
            if (entry.path().extension() == extension) {
                cases.push_back({"/Image/team/images/" + entry.path().filename().string(), 200, type, "gzip",
                                 "public, max-age=86400"});
                break;
            }
        }
    }
    // Four fixed cases plus at least two image kinds.
    ASSERT_GE(cases.size(), 6u) << "the demo logos have too few kinds";

    // Both servers face the same cases. SCOPED_TRACE labels each failure with the server it came
    // from.
    for (const int port : {servePort, nginxPort}) {
        SCOPED_TRACE(port == servePort ? "serve" : "nginx");
        httplib::Client client("127.0.0.1", port);
        client.set_connection_timeout(5);
        client.set_read_timeout(5);
        client.set_decompress(false);
        for (const Case& c : cases) {
            const auto result = client.Get(c.path.c_str());
            ASSERT_TRUE(result) << c.path;
            EXPECT_EQ(result->status, c.status) << c.path;
            // An empty type skips the check, as for the 404 cases.
            if (!c.type.empty()) {
                EXPECT_EQ(result->get_header_value("Content-Type"), c.type) << c.path;
            }
            EXPECT_EQ(result->get_header_value("Content-Encoding"), c.encoding) << c.path;
            EXPECT_EQ(result->get_header_value("Cache-Control"), c.cacheControl) << c.path;
        }
    }

    // A cache asking again for /MAX gets the current token whole, even for a feed published again
    // within the same second (the token file has the same size each time). The old body stays, for
    // clients that had the old token.
    httplib::Client web("127.0.0.1", nginxPort);
    // Decompression is left on here; only /MAX and a LIST body are fetched.
    web.set_connection_timeout(5);
    web.set_read_timeout(5);
    const auto first = web.Get("/MAX");
    ASSERT_TRUE(first);
    // No ETag is sent. A conditional request then rests on Last-Modified alone, and it must still
    // yield 200 with the full token rather than 304.
    EXPECT_TRUE(first->get_header_value("ETag").empty());
    const httplib::Headers again = {{"If-Modified-Since", first->get_header_value("Last-Modified")}};
    const auto unchanged = web.Get("/MAX", again);
    ASSERT_TRUE(unchanged);
    EXPECT_EQ(unchanged->status, 200);
    EXPECT_EQ(unchanged->body, token);

    // Republishing may fall within the same second as the first publish. Sending the old
    // Last-Modified must still return the new token.
    WriteFile(m_folder / "demo" / "payload.txt", kv::MakeDemoPayload(4, 2));
    const Finished republished =
        Tool({"publish", "--payload", (m_folder / "demo" / "payload.txt").string(), "--out", site.string()});
    ASSERT_EQ(republished.exitCode, 0) << republished;
    const auto changed = web.Get("/MAX", again);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->status, 200);
    EXPECT_NE(changed->body, token);
    EXPECT_EQ(changed->body, ReadFile(site / "MAX"));
    // The old LIST body is still served after republishing.
    const auto old = web.Get(("/LIST=" + token).c_str());
    ASSERT_TRUE(old);
    EXPECT_EQ(old->status, 200);
}
