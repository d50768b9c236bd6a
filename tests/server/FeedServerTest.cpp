// The feed server in-process on loopback: token and body agree, logos come gzip-coded, names that
// would leave the logos folder are refused, a new payload file gives a new token once it is complete
// (and valid, when checked) while the old body stays for a while, page views are counted over TLS, a big
// body reaches clients that ask for it at once.
#include "FeedServerFixture.h"
#include "support/TestFiles.h"
#include "support/TestServers.h"

#include "DemoLogo.h"
#include "DemoPayload.h"
#include "FeedServer.h"
#include "KickvaneConfig.h"
#include "PayloadEncryptor.h"
#include "codec/GzipCodec.h"
#include "feed/PayloadCipher.h"
#include "text/TextScan.h"
#include "web/WebClient.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using kv::server::FeedServer;
using kv::server::FeedServerOptions;
using kv::test::ReadFile;
using kv::test::WriteFile;

class FeedServerTest : public kv::test::FeedServerFixture
{
protected:
    void SetUp() override
    {
        m_payload = kv::MakeDemoPayload(8, 5);
        MakeFolder("kv-feedserver-", m_payload);
        ASSERT_GT(kv::MakeDemoLogos(m_payload, m_folder / "logos"), 0);
    }

    FeedServerOptions Options()
    {
        FeedServerOptions options = FeedServerFixture::Options();
        options.logosDir = m_folder / "logos";
        return options;
    }

    httplib::Client Client() const
    {
        httplib::Client client("127.0.0.1", m_server->Port());
        client.set_connection_timeout(5);
        client.set_read_timeout(5);
        client.set_decompress(false); // the logo bytes exactly as sent
        client.set_url_encode(false); // paths exactly as written, "%2F" and ".." included
        return client;
    }

    // The log once it holds `count` lines (a line is written after its response has gone out, so it
    // may trail the client a little); lines of requests on different connections come in any order.
    std::multiset<std::string> Log(std::size_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            {
                const std::lock_guard lock(m_logMutex);
                if (m_log.size() >= count || std::chrono::steady_clock::now() > deadline) {
                    std::multiset<std::string> lines;
                    for (const std::string& line : m_log) // "yyyy-mm-dd hh:mm:ss " comes first
                        lines.insert(line.size() > 20 ? line.substr(20) : line);
                    return lines;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::string m_payload;
};

TEST_F(FeedServerTest, TokenIsTheDigestOfTheBodyAndTheBodyDecryptsToThePayload)
{
    StartServer(Options());
    httplib::Client client = Client();
    const auto max = client.Get("/MAX");
    ASSERT_TRUE(max);
    ASSERT_EQ(max->status, 200);
    const std::string token = max->body;
    ASSERT_EQ(token.size(), 32u);
    EXPECT_EQ(token, m_server->CurrentToken());

    const auto list = client.Get(("/LIST=" + token).c_str());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->status, 200);
    EXPECT_EQ(kv::feed::PayloadDigestText(list->body), token);
    EXPECT_EQ(list->body.size() % 8, 0u);
    EXPECT_EQ(kv::feed::DecryptPayload(list->body, kv::config::kFeedPassword, kv::feed::kPayloadCipherDes), m_payload);
    EXPECT_TRUE(kv::feed::DecryptPayload(list->body, "Q", kv::feed::kPayloadCipherDes).empty()) << "another password";

    // The same answers through the program's own client, as the update worker asks.
    kv::WebClient web;
    const std::string base = "http://127.0.0.1:" + std::to_string(m_server->Port());
    EXPECT_EQ(web.Get(base + "/MAX"), token);
    EXPECT_EQ(web.Get(base + "/LIST=" + token), list->body);

    // One log line per request: scheme, client, method, target, status and body size.
    const std::string maxLine = "http 127.0.0.1 GET /MAX 200 32";
    const std::string listLine = "http 127.0.0.1 GET /LIST=" + token + " 200 " + std::to_string(list->body.size());
    EXPECT_EQ(Log(4), (std::multiset<std::string>{maxLine, maxLine, listLine, listLine}));
}

namespace {

std::size_t OpenDescriptors()
{
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

} // namespace

// A big body is sent from a file of its own, in pieces, to every client at once; each request sends
// it over a descriptor of its own, closed when its answer is done.
TEST_F(FeedServerTest, ABigBodyComesWholeToClientsThatAskAtOnceAndHeadGivesOnlyItsSize)
{
    m_payload = kv::MakeDemoPayload(1000, 6);
    WriteFile(m_folder / "payload.txt", m_payload);
    StartServer(Options());
    const std::string token = m_server->CurrentToken();
    ASSERT_EQ(token.size(), 32u);
    const std::string target = "/LIST=" + token;
    const std::size_t descriptorsBefore = OpenDescriptors();

    constexpr int kClients = 6;
    std::vector<std::string> bodies(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] {
            httplib::Client client = Client();
            for (int request = 0; request < 2; ++request) { // the second on the kept-alive connection
                const auto list = client.Get(target.c_str());
                bodies[i] += list && list->status == 200 ? list->body : std::string("failed");
            }
        });
    }
    for (std::thread& client : clients)
        client.join();
    const std::string body = kv::EncryptPayload(m_payload, kv::config::kFeedPassword);
    ASSERT_GT(body.size(), 500'000u);
    for (int i = 0; i < kClients; ++i)
        EXPECT_TRUE(bodies[i] == body + body) << "client " << i << " got " << bodies[i].size() << " bytes";

    const auto head = Client().Head(target.c_str());
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(head->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");
    EXPECT_TRUE(head->body.empty());

    // The server closes its side of the connections just after the clients do.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (OpenDescriptors() > descriptorsBefore && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
}

TEST_F(FeedServerTest, ListWithAnyOtherTokenIsNotFound)
{
    StartServer(Options());
    httplib::Client client = Client();
    const std::string token = m_server->CurrentToken();
    ASSERT_EQ(token.size(), 32u);
    std::string upper = token;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_NE(upper, token) << "a digest with no letter in it";

    const std::string wrong[] = {
        "",                   // nothing after "="
        std::string(32, '0'), // well-formed, not the token
        upper,                // the token in upper case
        token.substr(0, 31),  // one digit short
        token + "0",          // one digit more
        token + "%00",        // a zero byte after it
    };
    for (const std::string& candidate : wrong) {
        const auto result = client.Get(("/LIST=" + candidate).c_str());
        ASSERT_TRUE(result) << candidate;
        EXPECT_EQ(result->status, 404) << candidate;
        EXPECT_TRUE(result->body.empty()) << candidate;
    }
    const auto right = client.Get(("/LIST=" + token).c_str());
    ASSERT_TRUE(right);
    EXPECT_EQ(right->status, 200);
}

TEST_F(FeedServerTest, LogosComeGzipCodedAndUnpackToTheFileBytes)
{
    StartServer(Options());
    httplib::Client client = Client();
    kv::WebClient web;
    const kv::GzipCodec codec;
    int served = 0;
    for (const auto& entry : fs::directory_iterator(m_folder / "logos")) {
        const std::string name = entry.path().filename().string();
        const std::string bytes = ReadFile(entry.path());
        ASSERT_FALSE(bytes.empty()) << name;

        const auto result = client.Get(("/Image/team/images/" + name).c_str());
        ASSERT_TRUE(result) << name;
        ASSERT_EQ(result->status, 200) << name;
        EXPECT_EQ(result->get_header_value("Content-Encoding"), "gzip") << name;
        ASSERT_GE(result->body.size(), 18u) << name;
        EXPECT_EQ(result->body.substr(0, 2), "\x1f\x8b") << "gzip magic for " << name;
        EXPECT_EQ(codec.Decompress(result->body), bytes) << name;

        // The program's client does not undo the coding: the detail panel unpacks it itself.
        const std::string body =
            web.Get("http://127.0.0.1:" + std::to_string(m_server->Port()) + "/Image/team/images/" + name);
        EXPECT_EQ(body, result->body) << name;
        ++served;
    }
    EXPECT_GT(served, 1);

    const auto missing = client.Get("/Image/team/images/no-such-team.png");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

TEST_F(FeedServerTest, WithoutALogosFolderEveryLogoIsNotFound)
{
    FeedServerOptions options = Options();
    options.logosDir.clear();
    StartServer(options);
    const auto name = fs::directory_iterator(m_folder / "logos")->path().filename().string();
    const auto result = Client().Get(("/Image/team/images/" + name).c_str());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 404);
}

TEST_F(FeedServerTest, LogoNamesThatLeaveTheFolderAreRefused)
{
    // Files a careless join would reach: one beside the logos folder and one inside a sub-folder.
    WriteFile(m_folder / "secret.png", "outside the logos folder");
    fs::create_directories(m_folder / "logos" / "sub");
    WriteFile(m_folder / "logos" / "sub" / "inner.png", "in a sub-folder");
    StartServer(Options());
    httplib::Client client = Client();

    const char* const unsafe[] = {
        "", // the folder itself
        "..",
        "../secret.png",
        "..%2Fsecret.png",
        "%2E%2E%2Fsecret.png",
        "..%5Csecret.png",
        "sub/inner.png",
        "sub%2Finner.png",
        "%2Fetc%2Fpasswd",
        "inner.png%00.png",
    };
    for (const char* name : unsafe) {
        const auto result = client.Get((std::string("/Image/team/images/") + name).c_str());
        ASSERT_TRUE(result) << name;
        EXPECT_TRUE(result->status == 400 || result->status == 404) << name << ": " << result->status;
        EXPECT_TRUE(result->body.empty()) << name;
    }

    // The folder, itself or a sub-folder, is no logo either.
    for (const char* name : {".", "%2E", "sub", "sub/", "./"}) {
        const auto result = client.Get((std::string("/Image/team/images/") + name).c_str());
        ASSERT_TRUE(result) << name;
        EXPECT_EQ(result->status, 404) << name;
    }

    for (const char* name : unsafe) {
        const std::string decoded = httplib::detail::decode_url(name, false);
        EXPECT_FALSE(kv::server::IsSafeLogoName(decoded)) << name;
    }
    for (const char* name : {"a.png", "team 7.gif", "x.y.jpg", "\xB1\xB1\xBE\xA9.png"})
        EXPECT_TRUE(kv::server::IsSafeLogoName(name)) << name;
}

TEST_F(FeedServerTest, ANewPayloadFileGivesANewTokenAndTheOldBodyStaysForTheGracePeriod)
{
    StartServer(Options());
    httplib::Client client = Client();
    const std::string first = client.Get("/MAX")->body;
    ASSERT_EQ(first.size(), 32u);
    EXPECT_EQ(client.Get("/MAX")->body, first) << "an unchanged file keeps its token";

    const std::string next = kv::MakeDemoPayload(3, 9);
    WriteFile(m_folder / "payload.txt", next);
    const std::string second = client.Get("/MAX")->body;
    ASSERT_EQ(second.size(), 32u);
    EXPECT_NE(second, first);
    const auto list = client.Get(("/LIST=" + second).c_str());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->status, 200);
    EXPECT_EQ(kv::feed::PayloadDigestText(list->body), second);
    EXPECT_EQ(kv::feed::DecryptPayload(list->body, kv::config::kFeedPassword, kv::feed::kPayloadCipherDes), next);
    // A window that read the first token before the change still gets its body.
    const auto old = client.Get(("/LIST=" + first).c_str());
    ASSERT_TRUE(old);
    EXPECT_EQ(old->status, 200);
    EXPECT_EQ(kv::feed::DecryptPayload(old->body, kv::config::kFeedPassword, kv::feed::kPayloadCipherDes), m_payload);

    // A file gone, or emptied, is no new version: the last one taken is still served.
    fs::remove(m_folder / "payload.txt");
    EXPECT_EQ(client.Get("/MAX")->body, second);
    EXPECT_EQ(client.Get(("/LIST=" + second).c_str())->status, 200);
    EXPECT_EQ(m_server->CurrentToken(), second);
    WriteFile(m_folder / "payload.txt", "");
    EXPECT_EQ(client.Get("/MAX")->body, second) << "an empty file is no payload";
    WriteFile(m_folder / "payload.txt", next);
    EXPECT_EQ(client.Get("/MAX")->body, second) << "same bytes, same token";
}

TEST_F(FeedServerTest, ReplacedBodiesGoOnceTheGracePeriodIsOver)
{
    FeedServerOptions options = Options();
    options.grace = std::chrono::seconds(0);
    StartServer(options);
    httplib::Client client = Client();
    const std::string first = m_server->CurrentToken();
    WriteFile(m_folder / "payload.txt", kv::MakeDemoPayload(3, 9));
    const std::string second = client.Get("/MAX")->body;
    ASSERT_NE(second, first);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(client.Get(("/LIST=" + first).c_str())->status, 404);
    EXPECT_EQ(client.Get(("/LIST=" + second).c_str())->status, 200);

    // At most graceVersions replaced bodies are kept, the newest ones.
    options.grace = std::chrono::seconds(600);
    options.graceVersions = 2;
    StartServer(options);
    httplib::Client again = Client();
    std::vector<std::string> tokens = {again.Get("/MAX")->body};
    for (unsigned seed = 20; seed < 23; ++seed) {
        WriteFile(m_folder / "payload.txt", kv::MakeDemoPayload(2, seed));
        tokens.push_back(again.Get("/MAX")->body);
    }
    ASSERT_EQ(std::set<std::string>(tokens.begin(), tokens.end()).size(), 4u);
    EXPECT_EQ(again.Get(("/LIST=" + tokens[0]).c_str())->status, 404);
    for (std::size_t i = 1; i < tokens.size(); ++i)
        EXPECT_EQ(again.Get(("/LIST=" + tokens[i]).c_str())->status, 200) << i;
}

// A writer that overwrites the file in place and pauses with it open after a valid first half: never
// served half, told by inotify's close event, or, where no such event comes (a network file system;
// here the server watches no events), by the read lease the kernel refuses while a writer has the file
// open. The settle time is short, so that a server going by quiet time alone would take the half.
TEST_F(FeedServerTest, AFileOverwrittenInPlaceIsTakenOnlyOnceItsWriterClosesIt)
{
    for (const bool writerEvents : {true, false}) {
        SCOPED_TRACE(writerEvents ? "inotify events" : "no inotify events");
        WriteFile(m_folder / "payload.txt", m_payload);
        FeedServerOptions options = Options();
        options.writerEvents = writerEvents;
        options.settle = std::chrono::milliseconds(100);
        StartServer(options);
        httplib::Client client = Client();
        const std::string first = client.Get("/MAX")->body;

        // Half of a new payload, cut at a line break: on its own it would read as a smaller feed.
        const std::string next = kv::MakeDemoPayload(40, 13);
        const std::size_t half = next.find("\r\n", next.size() / 2) + 2;
        std::ofstream writer(m_folder / "payload.txt", std::ios::binary | std::ios::trunc);
        writer.write(next.data(), static_cast<std::streamsize>(half));
        writer.flush();
        // The paused writer: well past the settle time, the half is never served.
        const auto pauseEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        while (std::chrono::steady_clock::now() < pauseEnd) {
            ASSERT_EQ(client.Get("/MAX")->body, first) << "a file still being written";
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(client.Get(("/LIST=" + first).c_str())->status, 200);

        writer.write(next.data() + half, static_cast<std::streamsize>(next.size() - half));
        writer.close();
        const std::string second = client.Get("/MAX")->body;
        EXPECT_EQ(second, kv::feed::PayloadDigestText(kv::EncryptPayload(next, kv::config::kFeedPassword)));
        m_server.reset();
    }
}

TEST_F(FeedServerTest, WithCheckingOnlyAValidPayloadIsTakenAndAnInvalidOneIsSaidOnce)
{
    std::vector<std::string> warnings;
    std::mutex warned;
    FeedServerOptions options = Options();
    options.checkPayload = true;
    options.warn = [&](const std::string& line) {
        const std::lock_guard lock(warned);
        warnings.push_back(line);
    };
    StartServer(options);
    httplib::Client client = Client();
    const std::string first = client.Get("/MAX")->body;

    // Garbage, then a UTF-8 text: neither is taken.
    std::string garbage(4096, '\0');
    for (std::size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<char>((i * 7919 + 13) % 251);
    WriteFile(m_folder / "payload.txt", garbage);
    EXPECT_EQ(client.Get("/MAX")->body, first);
    EXPECT_EQ(client.Get("/MAX")->body, first);
    WriteFile(m_folder / "payload.txt", "曼城,阿森纳\r\n");
    EXPECT_EQ(client.Get("/MAX")->body, first);
    {
        const std::lock_guard lock(warned);
        ASSERT_EQ(warnings.size(), 2u) << "one line for each version not taken";
        for (const std::string& line : warnings) {
            EXPECT_NE(line.find((m_folder / "payload.txt").string() + ": line 1: "), std::string::npos) << line;
            EXPECT_NE(line.find("still serving token " + first), std::string::npos) << line;
        }
    }
    const std::string next = kv::MakeDemoPayload(3, 4);
    WriteFile(m_folder / "payload.txt", next);
    EXPECT_EQ(client.Get("/MAX")->body,
              kv::feed::PayloadDigestText(kv::EncryptPayload(next, kv::config::kFeedPassword)));

    // A server that has no valid payload to begin with does not start.
    WriteFile(m_folder / "payload.txt", garbage);
    FeedServer refused(options);
    EXPECT_FALSE(refused.Start());
    EXPECT_NE(refused.ErrorText().find((m_folder / "payload.txt").string() + ": line 1: "), std::string::npos)
        << refused.ErrorText();
    EXPECT_EQ(refused.Port(), -1);
}

TEST_F(FeedServerTest, PageViewsAreCountedOverTlsAndPlainHttp)
{
    const auto certificate = kv::test::MakeSelfSignedCertificate("IP:127.0.0.1");
    ASSERT_TRUE(certificate);
    FeedServerOptions options = Options();
    options.tlsPort = 0;
    options.certFile = certificate->pemPath;
    options.keyFile = kv::test::WriteKeyFile(certificate->key.get(), (m_folder / "key.pem").string());
    StartServer(options);
    ASSERT_GT(m_server->TlsPort(), 0);
    ASSERT_NE(m_server->TlsPort(), m_server->Port());
    EXPECT_EQ(m_server->PageViewCount(), 0);

    kv::WebClient web;
    web.SetCaFile(certificate->pemPath);
    std::string status;
    const std::string https = "https://127.0.0.1:" + std::to_string(m_server->TlsPort());
    web.Send({.url = https + "/go1?id=abc123&pvFlag=1",
              .headerBlock = "Host: 127.0.0.1\r\nX-Probe: one\r\n",
              .statusLineOut = &status});
    EXPECT_EQ(status.substr(0, 12), "HTTP/1.1 200") << status;
    web.Get(https + "/go1?id=&pvFlag=1");
    web.Get("http://127.0.0.1:" + std::to_string(m_server->Port()) + "/go1?id=plain&pvFlag=1");

    ASSERT_EQ(m_server->PageViewCount(), 3);
    const auto views = m_server->PageViews();
    EXPECT_EQ(views[0].target, "/go1?id=abc123&pvFlag=1");
    EXPECT_TRUE(views[0].tls);
    const std::pair<std::string, std::string> probe{"X-Probe", "one"};
    EXPECT_NE(std::find(views[0].headers.begin(), views[0].headers.end(), probe), views[0].headers.end());
    EXPECT_EQ(views[1].target, "/go1?id=&pvFlag=1");
    EXPECT_TRUE(views[1].tls);
    EXPECT_EQ(views[2].target, "/go1?id=plain&pvFlag=1");
    EXPECT_FALSE(views[2].tls);

    // The feed itself is on the TLS port too; only the log line tells the two apart.
    EXPECT_EQ(web.Get(https + "/MAX"), m_server->CurrentToken());
    EXPECT_EQ(Log(4), (std::multiset<std::string>{"https 127.0.0.1 GET /go1?id=abc123&pvFlag=1 200 0",
                                                  "https 127.0.0.1 GET /go1?id=&pvFlag=1 200 0",
                                                  "http 127.0.0.1 GET /go1?id=plain&pvFlag=1 200 0",
                                                  "https 127.0.0.1 GET /MAX 200 32"}));
}

TEST_F(FeedServerTest, StartFailsWithAReasonAndStopIsSafeToRepeat)
{
    StartServer(Options());
    const int taken = m_server->Port();

    FeedServerOptions samePort = Options();
    samePort.port = taken;
    FeedServer second(samePort);
    EXPECT_FALSE(second.Start());
    EXPECT_NE(second.ErrorText().find(std::to_string(taken)), std::string::npos) << second.ErrorText();
    EXPECT_EQ(second.Port(), -1);

    FeedServerOptions badCertificate = Options();
    badCertificate.tlsPort = 0;
    badCertificate.certFile = m_folder / "missing-cert.pem";
    badCertificate.keyFile = m_folder / "missing-key.pem";
    FeedServer third(badCertificate);
    EXPECT_FALSE(third.Start());
    EXPECT_NE(third.ErrorText().find("missing-cert.pem"), std::string::npos) << third.ErrorText();
    EXPECT_EQ(third.Port(), -1) << "the plain port is given back as well";

    m_server->Stop();
    m_server->Stop();
    EXPECT_EQ(m_server->Port(), -1);
    ASSERT_TRUE(m_server->Start()) << "a stopped server starts again";
    EXPECT_EQ(Client().Get("/MAX")->body.size(), 32u);
}

} // namespace
