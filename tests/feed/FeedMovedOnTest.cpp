// A feed that moves on between the token and its body: the worker asks for the token again once the
// old body is gone (404, 410) or has failed three times in a row, and the new feed's rows arrive. A
// server that fails only once or twice keeps the token it gave.
#include "PayloadEncryptor.h"
#include "guisupport/WindowFixture.h"
#include "support/TestServers.h"

#include "DemoPayload.h"
#include "KickvaneConfig.h"
#include "feed/PayloadCipher.h"
#include "feed/UpdateWorker.h"

#include <QMessageBox>
#include <QPushButton>

#include <httplib.h>

namespace kv::gui::test {
namespace {

bool AnyMessageOpen()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(widget) && widget->isVisible())
            return true;
    return false;
}

// How the old feed's body is answered once the feed has moved on.
enum class OldBody { Gone404, Gone410, Fails503, NewFeedsBody, FailsTwiceThenComes };

// Serves feed A at the first /MAX and feed B from then on (or A all along for FailsTwiceThenComes).
class MovingFeed
{
public:
    explicit MovingFeed(OldBody oldBody)
        : m_oldBody(oldBody)
        , m_bodyA(EncryptPayload(MakeDemoPayload(4, 31), config::kFeedPassword))
        , m_bodyB(EncryptPayload(MakeDemoPayload(7, 32), config::kFeedPassword))
        , m_tokenA(feed::PayloadDigestText(m_bodyA))
        , m_tokenB(feed::PayloadDigestText(m_bodyB))
    {
        m_server.Get("/MAX", [this](const httplib::Request&, httplib::Response& response) {
            const bool moved = m_tokens++ > 0 && m_oldBody != OldBody::FailsTwiceThenComes;
            response.set_content(moved ? m_tokenB : m_tokenA, "text/plain");
        });
        m_server.Get(R"(/LIST=(.*))", [this](const httplib::Request& request, httplib::Response& response) {
            if (request.matches[1] == m_tokenB) {
                response.set_content(m_bodyB, "application/octet-stream");
                return;
            }
            switch (m_oldBody) {
            case OldBody::Gone404:
                response.status = 404;
                break;
            case OldBody::Gone410:
                response.status = 410;
                break;
            case OldBody::Fails503:
                response.status = 503;
                break;
            case OldBody::NewFeedsBody:
                response.set_content(m_bodyB, "application/octet-stream");
                break;
            case OldBody::FailsTwiceThenComes:
                if (++m_oldLists <= 2)
                    response.status = 503;
                else
                    response.set_content(m_bodyA, "application/octet-stream");
                break;
            }
        });
        m_running = std::make_unique<kv::test::RunningServer>(m_server);
    }

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_running->Port()); }

    const OldBody m_oldBody;
    const std::string m_bodyA, m_bodyB, m_tokenA, m_tokenB;
    std::atomic<int> m_tokens{0};
    std::atomic<int> m_oldLists{0};

private:
    httplib::Server m_server;
    std::unique_ptr<kv::test::RunningServer> m_running;
};

class FeedMovedOnTest : public WindowTest
{
protected:
    void TearDown() override
    {
        m_port->BeginShutdown();
        m_launcher.reset();
        WindowTest::TearDown();
    }

    std::unique_ptr<feed::UpdateLauncher> m_launcher;
};

TEST_F(FeedMovedOnTest, TheWorkerAsksForTheTokenAgainAndTheNewFeedsRowsArrive)
{
    struct Case
    {
        const char* what;
        OldBody oldBody;
        int rows;   // 4: feed A, 7: feed B
        int tokens; // /MAX requests
    } const cases[] = {
        {"the old body is gone: 404", OldBody::Gone404, 7, 2},
        {"the old body is gone: 410", OldBody::Gone410, 7, 2},
        {"the old body fails three times", OldBody::Fails503, 7, 2},
        {"the old address serves the new body, which never matches the old token", OldBody::NewFeedsBody, 7, 2},
        {"a server that fails twice keeps its token", OldBody::FailsTwiceThenComes, 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_state.LastFeedToken.clear();
        MovingFeed server(c.oldBody);
        feed::FeedEndpoints endpoints;
        endpoints.dataServer = server.Url();
        endpoints.analyticsHost = "127.0.0.1:" + std::to_string(kv::test::UnusedPort());
        m_launcher = std::make_unique<feed::UpdateLauncher>(m_state, *m_port, endpoints);
        m_window->setUpdatePressedHandler([this] { m_launcher->OnUpdatePressed(); });
        m_window->setUpdateHandler([this] { m_launcher->OnUpdateClicked(); });

        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(&m_window->updateButton(), Qt::LeftButton);
        ASSERT_TRUE(
            ProcessEventsUntil([this] { return !m_launcher->Running() && m_window->updateButton().isEnabled(); }));
        EXPECT_EQ(m_port->RowCount(), c.rows);
        EXPECT_EQ(server.m_tokens.load(), c.tokens);
        EXPECT_EQ(m_state.LastFeedToken, c.rows == 7 ? server.m_tokenB : server.m_tokenA);
        EXPECT_FALSE(AnyMessageOpen());
        // At most three pauses of a second each before the new token, with room for a loaded machine.
        EXPECT_LT(clock.elapsed(), 10000);
        m_launcher.reset();
    }
}

} // namespace
} // namespace kv::gui::test
