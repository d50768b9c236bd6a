// kickvane-feed's command line and its care with inputs and outputs: help and version for every
// command, usage mistakes refused on one line, inputs that are not a feed refused before anything is
// served or published, and a publish killed at random moments leaving the old feed or the new one.
#include "PayloadEncryptor.h"
#include "ToolRunner.h"
#include "support/TestFiles.h"

#include "DemoLogo.h"
#include "DemoPayload.h"
#include "KickvaneConfig.h"
#include "codec/GzipCodec.h"
#include "feed/PayloadCipher.h"
#include "text/TextScan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using kv::test::ReadFile;
using kv::test::WriteFile;
using namespace kv::test::tool;

// Joins the arguments with a trailing space after each one; it is used only to label failure
// messages with the command that was run.
std::string Joined(const std::vector<std::string>& args)
{
    std::string joined;
    for (const auto& arg : args)
        joined += arg + ' ';
    return joined;
}

class FeedToolSafetyTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // A folder for each test, named by process id and test name and emptied before use, so
        // nothing from another test or run can look like this test's output.
        m_folder = fs::path(testing::TempDir())
                   / ("kv-feedsafety-" + std::to_string(::getpid()) + "-"
                      + testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
    }
    void TearDown() override { fs::remove_all(m_folder); }

    // Every file under `dir` with its bytes.
    static std::map<std::string, std::string> Snapshot(const fs::path& dir)
    {
        // Keys are paths relative to dir, and each folder is recorded as "/". Comparing two
        // snapshots therefore also catches a folder that was added or removed, even when it is
        // empty.
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(dir))
            files[fs::relative(entry.path(), dir).string()] = entry.is_regular_file() ? ReadFile(entry.path()) : "/";
        return files;
    }

    fs::path m_folder;
};

TEST_F(FeedToolSafetyTest, HelpAndVersionForTheToolAndEveryCommand)
{
    // The empty command stands for the tool itself, so each of the five commands and the bare tool
    // are checked with both help spellings.
    for (const std::string command : {"", "build", "serve", "publish", "demo", "inspect"}) {
        for (const std::string flag : {"--help", "-h"}) {
            std::vector<std::string> args;
            if (!command.empty())
                args.push_back(command);
            args.push_back(flag);
            const Finished run = Tool(args);
            EXPECT_EQ(run.exitCode, 0) << Joined(args) << '\n' << run;
            EXPECT_TRUE(run.err.empty()) << Joined(args) << '\n' << run;
            // The usage line names the command after the tool name, for example "Usage:
            // kickvane-feed serve".
            EXPECT_NE(run.out.find("Usage: kickvane-feed" + (command.empty() ? "" : " " + command)), std::string::npos)
                << Joined(args) << '\n'
                << run;
        }
    }
    // Each command's help names its options; build's lists the table's columns.
    EXPECT_NE(Tool({"serve", "--help"}).out.find("--max-per-address"), std::string::npos);
    // The trailing asterisk marks a column in build's help text; the test only checks that
    // "home_team*" is listed.
    EXPECT_NE(Tool({"build", "--help"}).out.find("home_team*"), std::string::npos);

    const Finished version = Tool({"--version"});
    EXPECT_EQ(version.exitCode, 0) << version;
    // rfind with position 0 only matches at the start, so this checks that the version line begins
    // with the tool name.
    EXPECT_EQ(version.out.rfind("kickvane-feed ", 0), 0u) << version;
    EXPECT_EQ(Lines(version.out).size(), 1u) << version;
}

TEST_F(FeedToolSafetyTest, MisspeltOptionsStrayArgumentsAndNumbersOutOfRangeFailOnOneLine)
{
    // Covers a misspelt option, a stray argument, out-of-range or non-numeric values, an option
    // with no value, misspelt option names, two inputs where one is allowed, conflicting inputs,
    // an unknown encoding, and an unknown top-level option.
    const std::vector<std::vector<std::string>> mistakes = {
        {"serve", "--prot", "9000", "--payload", "p.txt"},
        {"serve", "--payload", "p.txt", "stray"},
        {"serve", "--payload", "p.txt", "--port", "65536"},
        {"serve", "--payload", "p.txt", "--port", "-1"},
        {"serve", "--payload", "p.txt", "--threads", "2000"},
        {"serve", "--payload", "p.txt", "--max-per-address", "1.5"},
        {"serve", "--payload", "p.txt", "--grace", "forever"},
        {"publish", "--payload", "p.txt", "--out"},
        {"publish", "--payload", "p.txt", "--out", "site", "--logo", "logos"},
        {"demo", "--out", "x", "--matches", "0"},
        {"demo", "--out", "x", "--seed", "4294967296"},
        {"inspect", "--token", std::string(32, 'a')},
        {"inspect", "--body", "b", "--payload", "p.txt"},
        {"inspect", "http://127.0.0.1:1", "--body", "b"},
        {"inspect", "--json", "--password", ""},
        {"build"},
        {"build", "t.csv"},
        {"build", "t.csv", "u.csv", "--out", "p.txt"},
        {"build", "t.csv", "--out", "p.txt", "--encoding", "latin-1"},
        {"--verbose"},
    };
    for (const auto& args : mistakes) {
        const Finished run = Tool(args);
        // A usage mistake exits with 2, prints nothing on stdout, and prints exactly one stderr
        // line that starts with the tool's name.
        EXPECT_EQ(run.exitCode, 2) << Joined(args) << '\n' << run;
        EXPECT_TRUE(run.out.empty()) << Joined(args) << '\n' << run;
        EXPECT_EQ(Lines(run.err).size(), 1u) << Joined(args) << '\n' << run;
        EXPECT_EQ(run.err.rfind("kickvane-feed: ", 0), 0u) << Joined(args) << '\n' << run;
    }
    // The refused publish had the relative output "site"; no such folder in the working directory
    // shows it created nothing before it failed.
    EXPECT_FALSE(fs::exists("site"));
}

// A word that names no command or option is quoted back, with the nearest valid one when it is a slip.
TEST_F(FeedToolSafetyTest, AnUnknownCommandOrOptionIsNamedWithTheNearestValidOne)
{
    const struct
    {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"bild", "t.csv", "--out", "p.txt"},
         "kickvane-feed: unknown command 'bild'; did you mean 'build'? (see kickvane-feed --help)"},
        {{"build", "t.csv", "--ouput", "p.txt"},
         "kickvane-feed: unknown option '--ouput' of build; did you mean '--out'? (see kickvane-feed build --help)"},
        {{"serve", "--payload", "p.txt", "--prot=9000"},
         "kickvane-feed: unknown option '--prot' of serve; did you mean '--port'? (see kickvane-feed serve --help)"},
        {{"inspect", "--jsno"},
         "kickvane-feed: unknown option '--jsno' of inspect; did you mean '--json'? (see kickvane-feed inspect "
         "--help)"},
        {{"frobnicate"}, "kickvane-feed: unknown command 'frobnicate' (see kickvane-feed --help)"},
        {{"--verbose"}, "kickvane-feed: unknown option '--verbose' (see kickvane-feed --help)"},
    };
    // Each message must match exactly, including the suggestion and the pointer to the right help
    // page. For "--prot=9000" only the option name is quoted, without its value.
    for (const auto& c : cases) {
        const Finished run = Tool(c.args);
        EXPECT_EQ(run.exitCode, 2) << Joined(c.args) << '\n' << run;
        EXPECT_EQ(run.err, c.message + "\n") << Joined(c.args);
        EXPECT_TRUE(run.out.empty()) << Joined(c.args) << '\n' << run;
    }
    // A value that looks like an option is still the option's value.
    const Finished notice = Tool({"build", (m_folder / "none.csv").string(), "--out", "p.txt", "--notice", "-x"});
    EXPECT_EQ(notice.err.find("unknown option"), std::string::npos) << notice;
}

// The quick start's pieces on an empty folder: the example table comes from the tool, build makes the
// folder of its payload, and publish without the logos folder publishes the feed and says so once.
TEST_F(FeedToolSafetyTest, TheQuickStartNeedsNothingButTheTool)
{
    const fs::path table = m_folder / "matches.csv";
    // demo --table writes the example table, and it must match the shipped example file byte for
    // byte.
    const Finished example = Tool({"demo", "--table", table.string()});
    ASSERT_EQ(example.exitCode, 0) << example;
    EXPECT_EQ(ReadFile(table), ReadFile(fs::path(KICKVANE_EXAMPLES_DIR) / "matches.csv"));

    // Neither feed nor feed/new exists yet, so build has to create the payload's folders itself.
    const fs::path payload = m_folder / "feed" / "new" / "payload.txt";
    const Finished built = Tool({"build", table.string(), "--out", payload.string()});
    ASSERT_EQ(built.exitCode, 0) << built;
    EXPECT_TRUE(fs::is_regular_file(payload));

    // The logos folder is never created, yet publish exits 0, warns on exactly one stderr line,
    // and still writes MAX.
    const Finished published = Tool({"publish", "--payload", payload.string(), "--logos",
                                     (m_folder / "feed" / "logos").string(), "--out", (m_folder / "site").string()});
    ASSERT_EQ(published.exitCode, 0) << published;
    ASSERT_EQ(Lines(published.err).size(), 1u) << published;
    EXPECT_NE(published.err.find((m_folder / "feed" / "logos").string() + ": no such folder"), std::string::npos)
        << published;
    EXPECT_TRUE(fs::is_regular_file(m_folder / "site" / "MAX"));
}

// A write that fails names the folder the operator gave, not the tool's staging files in it.
TEST_F(FeedToolSafetyTest, AWriteErrorNamesTheTargetFolder)
{
    // A demo payload of 400 matches, large enough that its body goes past the file-size limit set
    // below.
    WriteFile(m_folder / "payload.txt", kv::MakeDemoPayload(400, 2));
    const fs::path site = m_folder / "site";
    // Files may grow to 1 KiB only: the body cannot be written (EFBIG, its signal ignored).
    const Finished run = RunProgram({"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\" \"$@\"", kTool, "publish",
                                     "--payload", (m_folder / "payload.txt").string(), "--out", site.string()});
    EXPECT_EQ(run.exitCode, 2) << run;
    // The error must name site/LIST=… in the output folder, must not show the staging path, and
    // MAX must not be written.
    EXPECT_EQ(run.err.rfind("kickvane-feed: " + site.string() + "/LIST=", 0), 0u) << run;
    EXPECT_EQ(run.err.find(".publish-"), std::string::npos) << run;
    EXPECT_FALSE(fs::exists(site / "MAX"));
}

// The field table is written once, in the code: the README and the manual page carry what `fields`
// prints, between their markers.
TEST_F(FeedToolSafetyTest, TheReadmeAndTheManualCarryTheFieldTableTheToolPrints)
{
    const Finished fields = Tool({"fields"});
    ASSERT_EQ(fields.exitCode, 0) << fields;
    EXPECT_EQ(Lines(fields.out).size(), 2u + 64u) << fields;
    // Returns the text after the line holding the open marker, up to where the close marker
    // starts, or "no markers" if either marker is missing.
    const auto between = [](const std::string& text, const std::string& open, const std::string& close) {
        const std::size_t start = text.find(open);
        const std::size_t end = text.find(close, start);
        if (start == std::string::npos || end == std::string::npos)
            return std::string("no markers");
        const std::size_t first = text.find('\n', start + open.size()) + 1;
        return text.substr(first, end - first);
    };
    const std::string readme = between(ReadFile(KICKVANE_README), "<!-- fields", "<!-- /fields -->");
    // The README block has one blank line on each side of the printed table, while the manual
    // block holds the output exactly.
    EXPECT_EQ(readme, "\n" + fields.out + "\n") << "README.md: run kickvane-feed fields";
    const std::string manual = between(ReadFile(KICKVANE_FEED_MANUAL), ".\\\" fields\n.nf", ".fi\n.\\\" /fields");
    EXPECT_EQ(manual, fields.out) << "kickvane-feed.1: run kickvane-feed fields";
    for (const std::string& document : {ReadFile(KICKVANE_README), ReadFile(KICKVANE_FEED_MANUAL)}) {
        EXPECT_NE(document.find("67,108,852 bytes"), std::string::npos) << "the payload limit";
        EXPECT_NE(document.find("gb18030"), std::string::npos) << "the encodings";
    }
}

TEST_F(FeedToolSafetyTest, InputsThatAreNotAFeedAreRefusedAndNothingIsPublishedOrServed)
{
    // A good feed published first: whatever is refused later must leave it as it is.
    const fs::path demo = m_folder / "demo";
    ASSERT_EQ(Tool({"demo", "--out", demo.string(), "--matches", "6"}).exitCode, 0);
    const fs::path site = m_folder / "site";
    const Finished published = Tool({"publish", "--payload", (demo / "payload.txt").string(), "--logos",
                                     (demo / "logos").string(), "--out", site.string()});
    ASSERT_EQ(published.exitCode, 0) << published;
    const auto before = Snapshot(site);

    // 100 KiB of bytes from a fixed seed, so every run feeds the same noise.
    std::string random(100 * 1024, '\0');
    std::mt19937 generator(7);
    for (char& c : random)
        c = static_cast<char>(generator());
    std::string lineFeeds = kv::MakeDemoPayload(3, 1);
    // Each erase removes the '\r' of a "\r\n"; the next search starts where that '\n' now sits, so
    // every line ends with a bare '\n'.
    for (std::size_t at = lineFeeds.find("\r\n"); at != std::string::npos; at = lineFeeds.find("\r\n", at))
        lineFeeds.erase(at, 1);
    std::string shortRecord = kv::MakeDemoPayload(3, 1);
    // Removes the last comma before the first "DATA1" found from offset 10, which joins two head
    // fields of the record into one.
    shortRecord.erase(shortRecord.rfind(',', shortRecord.find("DATA1", 10)), 1); // two head fields become one
    fs::create_directories(m_folder / "a-folder");
    fs::create_directories(m_folder / "unreadable");

    struct Case
    {
        const char* name;
        std::string bytes; // unused for the folder and the missing file
        int exitCode;
        std::string reason;
    };
    // Two error codes are expected: 2 for a path that is not a readable file, and 1 for a file
    // whose contents are not a feed. Each reason is checked as the start of the message.
    const Case cases[] = {
        {"a-folder", "", 2, "is a folder, not a file"},
        {"missing.txt", "", 2, "cannot read: No such file or directory"},
        {"random.bin", random, 1, "line 1: "},
        {"utf8.txt", "曼城,阿森纳,英超\r\n", 1, "line 1: "},
        {"empty.txt", "", 1, "it is empty"},
        {"line-feeds.txt", lineFeeds, 1, "line 1: a line break that is not \"\\r\\n\""},
        {"short-record.txt", shortRecord, 1, "line 2: not a match record: 19 head fields before \"DATA1\", not 20"},
        {"no-records.txt", "DATA3DATA3\r\nDATA4今晚有雨DATA4\r\n", 1, "it holds no match records"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = m_folder / c.name;
        // The folder and the missing file are used as they are; every other case is written out
        // first.
        if (c.name != std::string("a-folder") && c.name != std::string("missing.txt"))
            WriteFile(file, c.bytes);
        const std::string expected = "kickvane-feed: " + file.string() + ": " + c.reason;
        // The same bad input goes to publish, serve and inspect, and all three must refuse it with
        // the same one-line message and nothing on stdout.
        const std::vector<std::vector<std::string>> runs = {
            {"publish", "--payload", file.string(), "--logos", (demo / "logos").string(), "--out", site.string()},
            {"serve", "--payload", file.string(), "--port", "0"},
            {"inspect", "--payload", file.string()},
        };
        for (const auto& args : runs) {
            const Finished run = Tool(args);
            EXPECT_EQ(run.exitCode, c.exitCode) << Joined(args) << '\n' << run;
            EXPECT_EQ(run.err.substr(0, expected.size()), expected) << Joined(args) << '\n' << run;
            EXPECT_EQ(Lines(run.err).size(), 1u) << run;
            EXPECT_TRUE(run.out.empty()) << Joined(args) << '\n' << run;
        }
        // After each refused input the published site must be unchanged, byte for byte and folder
        // for folder.
        EXPECT_EQ(Snapshot(site), before);
    }

    // The other inputs: a logos "folder" that is a file, a body that is a folder. A logos folder not
    // made yet is no mistake: the feed is published and served without logos, and that is said once.
    const fs::path logosFile = m_folder / "logos-file";
    WriteFile(logosFile, "not a folder");
    // A logos path that is a plain file is a usage error (exit 2) for both publish and serve, and
    // the site stays as it was.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"publish", "--payload", (demo / "payload.txt").string(), "--logos", logosFile.string(), "--out",
              site.string()},
             {"serve", "--payload", (demo / "payload.txt").string(), "--logos", logosFile.string(), "--port", "0"}}) {
        const Finished notAFolder = Tool(args);
        EXPECT_EQ(notAFolder.exitCode, 2) << notAFolder;
        EXPECT_EQ(notAFolder.err, "kickvane-feed: " + logosFile.string() + ": is not a folder\n") << notAFolder;
    }
    EXPECT_EQ(Snapshot(site), before);
    const fs::path missing = m_folder / "missing_dir";
    // A logos folder that does not exist is not an error: publish exits 0 into a separate site and
    // warns once.
    const Finished noLogos = Tool({"publish", "--payload", (demo / "payload.txt").string(), "--logos", missing.string(),
                                   "--out", (m_folder / "site-without-logos").string()});
    EXPECT_EQ(noLogos.exitCode, 0) << noLogos;
    EXPECT_EQ(Lines(noLogos.err).size(), 1u) << noLogos;
    EXPECT_NE(noLogos.err.find(missing.string() + ": no such folder"), std::string::npos) << noLogos;
    {
        Background serveNoLogos(
            {kTool, "serve", "--payload", (demo / "payload.txt").string(), "--logos", missing.string(), "--port", "0"},
            m_folder / "serve.log");
        const auto deadline = Clock::now() + kRunBound;
        // Polls every 10 ms until "serving " appears, the process exits, or kRunBound passes; the
        // warning about the logos folder is then looked for in the same output.
        while (serveNoLogos.Output().find("serving ") == std::string::npos && serveNoLogos.Running()
               && Clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        const std::string output = serveNoLogos.Output();
        EXPECT_NE(output.find("serving "), std::string::npos) << output;
        EXPECT_NE(output.find("kickvane-feed: warning: " + missing.string()
                              + ": no such folder; every logo is answered 404 until it exists\n"),
                  std::string::npos)
            << output;
        EXPECT_EQ(serveNoLogos.Stop(), 0);
    }
    const Finished bodyFolder = Tool({"inspect", "--body", (m_folder / "a-folder").string()});
    EXPECT_EQ(bodyFolder.exitCode, 2) << bodyFolder;
    EXPECT_EQ(bodyFolder.err, "kickvane-feed: " + (m_folder / "a-folder").string() + ": is a folder, not a file\n");
}

TEST_F(FeedToolSafetyTest, PublishKilledAtRandomMomentsLeavesTheOldFeedOrTheNewOneWhole)
{
    // Feed A with its logos, feed B with logos of the same names drawn differently, and new ones.
    const fs::path a = m_folder / "a";
    const fs::path b = m_folder / "b";
    // Two 60-match demo feeds with different seeds, so their payloads, and the tokens made from
    // them, differ.
    ASSERT_EQ(Tool({"demo", "--out", a.string(), "--matches", "60", "--seed", "1"}).exitCode, 0);
    ASSERT_EQ(Tool({"demo", "--out", b.string(), "--matches", "60", "--seed", "2"}).exitCode, 0);
    std::map<std::string, std::string> logosOfB;
    // B's logos keep the same file names as A's but get new contents, so a logo left over from A
    // can be told apart from B's.
    for (const auto& entry : fs::directory_iterator(b / "logos")) {
        const std::string name = entry.path().filename().string();
        logosOfB[name] = kv::MakeDemoLogo("b" + name);
        WriteFile(entry.path(), logosOfB[name]);
    }
    std::set<std::string> logosOfA;
    for (const auto& entry : fs::directory_iterator(a / "logos"))
        logosOfA.insert(entry.path().filename().string());
    // The token expected in MAX is the digest text of the payload encrypted with the feed
    // password.
    const auto tokenOf = [](const fs::path& feed) {
        return kv::feed::PayloadDigestText(
            kv::EncryptPayload(ReadFile(feed / "payload.txt"), kv::config::kFeedPassword));
    };
    const std::string tokenA = tokenOf(a);
    const std::string tokenB = tokenOf(b);
    const fs::path site = m_folder / "site";
    const auto publish = [&](const fs::path& feed) {
        return std::vector<std::string>{
            kTool,   "publish",    "--payload", (feed / "payload.txt").string(), "--logos", (feed / "logos").string(),
            "--out", site.string()};
    };

    // How long a whole publish of B over A takes.
    std::chrono::nanoseconds longest{0};
    // Takes the longest of three full publishes of B over A, so the random kill times below cover
    // a whole publish.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(RunProgram(publish(a)).exitCode, 0);
        const auto start = Clock::now();
        ASSERT_EQ(RunProgram(publish(b)).exitCode, 0);
        longest = std::max(longest, Clock::now() - start);
    }

    const kv::GzipCodec codec;
    std::mt19937 generator(20261212);
    int killed = 0;
    std::map<std::string, int> outcomes;
    // Each attempt restores feed A, starts publishing B, and kills it with SIGKILL after a random
    // delay between 0 and the longest publish time measured above.
    for (int attempt = 0; attempt < 40; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        ASSERT_EQ(RunProgram(publish(a)).exitCode, 0);
        const auto delay =
            std::chrono::nanoseconds(std::uniform_int_distribution<std::int64_t>(0, longest.count())(generator));
        std::vector<std::string> args = publish(b);
        std::vector<char*> argv = Argv(args);
        const pid_t pid = ::fork();
        // In the child, stdout and stderr go to /dev/null; if execve fails, the child exits with
        // 127.
        if (pid == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            ::execve(argv[0], argv.data(), environ);
            ::_exit(127);
        }
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(delay);
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Only children that died from the signal are counted; the others finished their publish
        // before the kill came.
        killed += WIFSIGNALED(status) ? 1 : 0;

        // The folder serves one feed whole: its token, its body, every logo it names.
        const std::string token = ReadFile(site / "MAX");
        // MAX must always name feed A or feed B in full, never a mix of the two and never nothing.
        ASSERT_TRUE(token == tokenA || token == tokenB) << token;
        const bool isB = token == tokenB;
        ++outcomes[isB ? "new" : "old"];
        const std::string body = ReadFile(site / ("LIST=" + token));
        // The body stored under the token's name must have that digest and must decrypt back to
        // that feed's payload.
        EXPECT_EQ(kv::feed::PayloadDigestText(body), token);
        EXPECT_EQ(kv::feed::DecryptPayload(body, kv::config::kFeedPassword, kv::feed::kPayloadCipherDes),
                  ReadFile((isB ? b : a) / "payload.txt"));
        const fs::path images = site / "Image" / "team" / "images";
        // For B, each logo must decompress to B's new bytes. For A, only the presence of its logo
        // names is checked, because their contents are not kept.
        if (isB) {
            for (const auto& [name, bytes] : logosOfB)
                EXPECT_EQ(codec.Decompress(ReadFile(images / name)), bytes) << name;
        } else {
            for (const std::string& name : logosOfA)
                EXPECT_TRUE(fs::is_regular_file(images / name)) << name;
        }
        // Nothing half-written where a web server serves it: only in the hidden staging folder.
        for (const auto& entry : fs::directory_iterator(site)) {
            const std::string name = entry.path().filename().string();
            // The top level may hold only MAX, Image, LIST= bodies, and .publish- staging folders.
            EXPECT_TRUE(name == "MAX" || name == "Image" || name.rfind("LIST=", 0) == 0
                        || name.rfind(".publish-", 0) == 0)
                << name;
        }
        for (const auto& entry : fs::directory_iterator(images)) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(logosOfA.count(name) != 0 || logosOfB.count(name) != 0) << name;
        }
    }
    // If no run was killed, nothing about interrupted publishes was tested, so the test fails. The
    // count of old and new outcomes is printed for information.
    EXPECT_GT(killed, 0) << "every publish ended before its kill";
    std::cout << "outcomes: old " << outcomes["old"] << ", new " << outcomes["new"] << ", killed " << killed << '\n';

    // The next publish cleans up whatever the killed ones left.
    ASSERT_EQ(RunProgram(publish(b)).exitCode, 0);
    // After one full publish, no .publish- staging folder is left in the site, and MAX names B.
    for (const auto& entry : fs::directory_iterator(site))
        EXPECT_NE(entry.path().filename().string().rfind(".publish-", 0), 0u) << entry.path();
    EXPECT_EQ(ReadFile(site / "MAX"), tokenB);
}

TEST_F(FeedToolSafetyTest, ServeKeepsItsFeedWhenThePayloadFileTurnsInvalid)
{
    const fs::path demo = m_folder / "demo";
    ASSERT_EQ(Tool({"demo", "--out", demo.string(), "--matches", "4"}).exitCode, 0);
    const fs::path payload = demo / "payload.txt";
    Background server({kTool, "serve", "--payload", payload.string(), "--port", "0"}, m_folder / "serve.log");
    const std::string marker = "on http://127.0.0.1:";
    std::string output;
    const auto deadline = Clock::now() + kRunBound;
    // Waits for ", token " so that the port number before it in the output is complete.
    while (Clock::now() < deadline && server.Running()
           && (output = server.Output()).find(", token ") == std::string::npos)
        std::this_thread::sleep_for(20ms);
    ASSERT_NE(output.find(marker), std::string::npos) << output;
    const std::string base =
        "http://127.0.0.1:" + std::to_string(std::atoi(output.c_str() + output.find(marker) + marker.size()));
    const std::string before = Tool({"inspect", base}).out;
    ASSERT_FALSE(before.empty());

    // Overwrites the served payload with a file that is not a feed while the server is running.
    WriteFile(payload, "not a feed at all\r\n");
    const Finished after = Tool({"inspect", base});
    EXPECT_EQ(after.exitCode, 0) << after;
    // The server keeps answering with the feed it loaded, so inspect prints the same output as
    // before.
    EXPECT_EQ(after.out, before);
    // Waits up to 20 s for the server to log that it is still serving its token; the log must also
    // give the reason the new file was refused.
    for (const auto until = Clock::now() + 20s;
         Clock::now() < until && server.Output().find("still serving token") == std::string::npos;)
        std::this_thread::sleep_for(20ms);
    EXPECT_NE(server.Output().find("kickvane-feed: " + payload.string() + ": line 1: not a match record"),
              std::string::npos)
        << server.Output();
    EXPECT_EQ(server.Stop(), 0);
}

} // namespace
