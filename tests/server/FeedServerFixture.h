#pragma once

#include "FeedServer.h"
#include "KickvaneConfig.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

namespace kv::test {

// The feed server in-process on a free port, serving a payload file in a folder of the test's own,
// with its request log kept. Both the server's routes and its connection handling use it.
class FeedServerFixture : public testing::Test
{
protected:
    // Makes the folder afresh and writes `payload` into it as the payload file.
    void MakeFolder(const std::string& prefix, const std::string& payload)
    {
        m_folder = std::filesystem::path(testing::TempDir())
                   / (prefix + std::to_string(::getpid()) + "-"
                      + testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_folder);
        std::filesystem::create_directories(m_folder);
        WriteFile(m_folder / "payload.txt", payload);
    }

    void TearDown() override
    {
        m_server.reset();
        std::filesystem::remove_all(m_folder);
    }

    server::FeedServerOptions Options()
    {
        server::FeedServerOptions options;
        options.payloadFile = m_folder / "payload.txt";
        options.password = config::kFeedPassword;
        options.port = 0;
        options.log = [this](const std::string& line) {
            const std::lock_guard lock(m_logMutex);
            m_log.push_back(line);
        };
        return options;
    }

    void StartServer(server::FeedServerOptions options)
    {
        m_server = std::make_unique<server::FeedServer>(std::move(options));
        ASSERT_TRUE(m_server->Start()) << m_server->ErrorText();
        ASSERT_GT(m_server->Port(), 0);
    }

    std::filesystem::path m_folder;
    std::unique_ptr<server::FeedServer> m_server;
    std::mutex m_logMutex;
    std::vector<std::string> m_log;
};

} // namespace kv::test
