// Changes of the reader's that travel to a server (a budget saved or removed on the credits
// gateway, feedback sent) against a server on this computer that takes the request and holds
// its answer: while it waits they are named as writes, so a quit that cannot wait for them
// says they may not have been saved; once answered, they are not. A quit that stops every
// call so that its workers end names them too.
#include "LoopbackHttpServer.h"
#include "PlimCreditsAccountStore.h"
#include "PlimFeedbackServicePort.h"
#include "PlimHTTPClient.h"
#include "PlimText.h"
#include "PlimWorkerPools.h"
#include "SuiteTestHelpers.h"
#include "TestEnvironment.h"

#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

QString baseOf(const LoopbackHttpServer& server)
{
    QString base = server.url(QStringLiteral("/")).toString();
    base.chop(1);
    return base;
}

// A signed-in account over a gateway on this computer, and the changes that reach a server.
class ServerWrites {
public:
    ServerWrites()
        : folder(TestEnvironment::makeTempDirectory(QStringLiteral("account")))
        , manager(std::make_shared<PlimCreditsAccountManager>(folder, std::nullopt, baseOf(server)))
        , store(manager)
        , otherStore(manager)
    {
        tokenSaved = manager->saveToken(QStringLiteral("tok"));
        server.route("/v1/me", LoopbackResponse::json(R"({"available_micros":5000000})"));
    }

    struct Case {
        const char* name;
        QByteArray path; // the request that is held
        std::function<void(std::function<void()> done)> ask;
        QString sentence;
    };

    QList<Case> cases()
    {
        return {
            { "a budget saved", "/v1/app-budgets",
              [this](std::function<void()> done) {
                  store.saveAppBudget(QStringLiteral("Tavrel"), 40, 400, std::nullopt, [done](bool) { done(); });
              },
              plimText(QStringLiteral("The budget change may not have been saved on the server: the server did not answer in time."),
                       QStringLiteral("Bütçe değişikliği sunucuya kaydedilmemiş olabilir: sunucu zamanında yanıt vermedi.")) },
            { "a budget removed", "/v1/app-budgets/Tavrel",
              [this](std::function<void()> done) {
                  otherStore.deleteAppBudget(QStringLiteral("Tavrel"), [done](bool) { done(); });
              },
              plimText(QStringLiteral("The budget removal may not have been saved on the server: the server did not answer in time."),
                       QStringLiteral("Bütçenin kaldırılması sunucuya kaydedilmemiş olabilir: sunucu zamanında yanıt vermedi.")) },
            { "feedback sent", "/api/v1/feedback",
              [this](std::function<void()> done) {
                  PlimFeedbackPort::Submission submission;
                  submission.appName = QStringLiteral("Tavrel");
                  submission.version = PlimAppVersion(QStringLiteral("1.4.0"), QStringLiteral("57"));
                  submission.kind = PlimFeedbackPort::Kind::bug;
                  submission.email = QStringLiteral("reader@example.org");
                  submission.subject = QStringLiteral("Blank images");
                  submission.message = QStringLiteral("Images of one feed stay blank.");
                  submission.language = PlimLanguage::en;
                  submission.baseURL = baseOf(server);
                  PlimFeedbackServicePort().submit(submission, [done](const PlimFeedbackPort::Result&) { done(); });
              },
              plimText(QStringLiteral("The feedback being sent may not have been sent: the server did not answer in time."),
                       QStringLiteral("Gönderilen geri bildirim gönderilmemiş olabilir: sunucu zamanında yanıt vermedi.")) },
        };
    }

    // Routes the case's request to an answer held until released.
    void holdAnswerOf(const Case& c)
    {
        server.route(c.path, LoopbackResponse::json(R"({"reference_code":"FB-1"})").held());
    }

    LoopbackHttpServer server;
    QString folder;
    std::shared_ptr<PlimCreditsAccountManager> manager;
    // A store runs one budget change at a time: the removal goes through a store of its own.
    PlimCreditsAccountStore store;
    PlimCreditsAccountStore otherStore;
    bool tokenSaved = false;
};

} // namespace

TEST(PlimServerWritesAtQuit, AChangeWaitingOnTheServerIsNamedUntilItIsAnswered)
{
    ServerWrites writes;
    ASSERT_TRUE(writes.tokenSaved);
    for (const ServerWrites::Case& c : writes.cases()) {
        SCOPED_TRACE(c.name);
        writes.server.holdAgain();
        writes.holdAnswerOf(c);
        writes.server.clearRequests();
        bool done = false;
        c.ask([&] { done = true; });
        ASSERT_TRUE(writes.server.waitForInFlight(1)) << "the request did not reach the server";

        const PlimWorkerPools::Unfinished waiting = PlimWorkerPools::waitForAll(QDeadlineTimer(300));
        EXPECT_TRUE(waiting.leftBehind);
        EXPECT_EQ(waiting.writes, QStringList { c.sentence });

        writes.server.releaseHeld();
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 60000));
        const PlimWorkerPools::Unfinished answered = PlimWorkerPools::waitForAll(QDeadlineTimer(60000));
        EXPECT_FALSE(answered.leftBehind);
        EXPECT_TRUE(answered.writes.isEmpty()) << answered.writes.join(QLatin1Char('\n')).toStdString();
    }
}

// Run by the test below in a process of its own: stopping every call is for good.
TEST(PlimServerWritesAtQuitChild, DISABLED_ChangesTheQuitStops)
{
    ServerWrites writes;
    ASSERT_TRUE(writes.tokenSaved);
    const QList<ServerWrites::Case> cases = writes.cases();
    int finished = 0;
    QStringList sentences;
    for (const ServerWrites::Case& c : cases) {
        writes.holdAnswerOf(c);
        c.ask([&] { ++finished; });
        sentences << c.sentence;
    }
    ASSERT_TRUE(writes.server.waitForInFlight(int(cases.size())));
    PlimHTTPClient::cancelAllCalls();
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished == cases.size(); }, 60000));

    // Nothing is left running, yet every change is named.
    const PlimWorkerPools::Unfinished quit = PlimWorkerPools::waitForAll(QDeadlineTimer(60000));
    EXPECT_FALSE(quit.leftBehind);
    QStringList named = quit.writes;
    named.sort();
    sentences.sort();
    EXPECT_EQ(named, sentences);
    writes.server.releaseHeld();
}

TEST(PlimServerWritesAtQuit, AChangeTheQuitStopsOnItsWayIsNamed)
{
    const auto child = SuiteTestHelpers::runSelf(QStringLiteral("PlimServerWritesAtQuitChild.DISABLED_ChangesTheQuitStops"), {});
    ASSERT_TRUE(child.finished) << child.output.constData();
    EXPECT_EQ(child.exitCode, 0) << child.output.constData();
    EXPECT_TRUE(child.output.contains("[  PASSED  ] 1 test")) << child.output.constData();
}
