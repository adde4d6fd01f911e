#include "PlimCreditsAccountStore.h"

#include "LoopbackHttpServer.h"
#include "PlimFeedbackService.h"
#include "PlimJSON.h"
#include "PlimLoopbackHTTP.h"
#include "PlimURLOpener.h"
#include "PlimWorkerPools.h"
#include "SuiteTestHelpers.h"
#include "TestEnvironment.h"

#include <QFile>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace {

using SuiteTestHelpers::waitUntil;

QString baseOf(const LoopbackHttpServer& server)
{
    QString base = server.url(QStringLiteral("/")).toString();
    base.chop(1);
    return base;
}

constexpr int longWait = 60000;

class CreditsStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = TestEnvironment::makeTempDirectory(QStringLiteral("store"));
        manager = std::make_shared<PlimCreditsAccountManager>(folder, std::nullopt, baseOf(gateway));
        store = std::make_unique<PlimCreditsAccountStore>(manager);
        gateway.route("/v1/me", LoopbackResponse::json(R"({"available_micros":5000000,"portal_url":"https://portal.test"})"));
        gateway.route("/v1/ai/models", LoopbackResponse::json(
                                           R"({"credit_unit_micros":1000,"aliases":[],"providers":[{"id":"p","name":"P","description":"d",)"
                                           R"("status":"ok","price_multiplier":1,"hold_usd":0,"models":[]}]})"));
        PlimURLOpener::setHandler([this](const QUrl& url) {
            const std::lock_guard lock(openedMutex);
            opened << url;
        });
        PlimCreditsAccountStore::setDeviceSignInTimeScale(0.001);
    }
    void TearDown() override
    {
        if (store) {
            store->cancelPendingSignIn();
        }
        PlimURLOpener::setHandler({});
        PlimCreditsAccountStore::setDeviceSignInTimeScale(1);
        // Let sign-in threads see their cancellation before the servers go.
        SuiteTestHelpers::spin(50);
    }

    void refreshAndWait()
    {
        bool done = false;
        store->refresh([&] { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }, longWait));
    }

    void signIn()
    {
        ASSERT_TRUE(manager->saveToken(QStringLiteral("tok")));
        refreshAndWait();
        ASSERT_TRUE(store->isSignedIn());
    }

    QList<QUrl> openedURLs()
    {
        const std::lock_guard lock(openedMutex);
        return opened;
    }

    LoopbackHttpServer gateway;
    QString folder;
    std::shared_ptr<PlimCreditsAccountManager> manager;
    std::unique_ptr<PlimCreditsAccountStore> store;
    std::mutex openedMutex;
    QList<QUrl> opened;
};

} // namespace

TEST_F(CreditsStoreTest, RefreshWithoutTokenSignsOut)
{
    int syncedSignals = 0;
    QObject::connect(store.get(), &PlimCreditsAccountStore::lastSyncedAtChanged, [&] { ++syncedSignals; });
    refreshAndWait();
    EXPECT_FALSE(store->isSignedIn());
    EXPECT_FALSE(store->profile());
    EXPECT_TRUE(store->lastSyncedAt());
    EXPECT_FALSE(store->lastError());
    EXPECT_EQ(syncedSignals, 1);
    EXPECT_EQ(gateway.requestCount(), 0);
    EXPECT_EQ(store->healthStatus(), PlimCreditsHealthStatus::disconnected);
}

TEST_F(CreditsStoreTest, RefreshLoadsProfileAndProviders)
{
    int signedInSignals = 0;
    int refreshingSignals = 0;
    QObject::connect(store.get(), &PlimCreditsAccountStore::isSignedInChanged, [&] { ++signedInSignals; });
    QObject::connect(store.get(), &PlimCreditsAccountStore::isRefreshingChanged, [&] { ++refreshingSignals; });
    signIn();
    EXPECT_EQ(store->profile()->availableMicros, 5'000'000);
    ASSERT_EQ(store->activeAIProviders().size(), 1);
    EXPECT_EQ(signedInSignals, 1);
    EXPECT_EQ(refreshingSignals, 2);
    EXPECT_FALSE(store->isRefreshing());
    EXPECT_EQ(store->property("isSignedIn").toBool(), true);
    EXPECT_EQ(store->healthStatus(), PlimCreditsHealthStatus::healthy);
}

TEST_F(CreditsStoreTest, UnauthorizedAndServerErrors)
{
    signIn();
    gateway.route("/v1/me", LoopbackResponse::status(500, "down"));
    refreshAndWait();
    EXPECT_TRUE(store->isSignedIn());
    EXPECT_TRUE(store->profile());
    EXPECT_EQ(store->lastError(), QStringLiteral("HTTP 500: down"));

    gateway.route("/v1/me", LoopbackResponse::status(401));
    refreshAndWait();
    EXPECT_FALSE(store->isSignedIn());
    EXPECT_FALSE(store->profile());
    EXPECT_EQ(store->activeAIProviders().size(), 1) << "providers stay";
    EXPECT_TRUE(store->lastError());
}

TEST_F(CreditsStoreTest, OverlappingRefreshReturnsAtOnce)
{
    ASSERT_TRUE(manager->saveToken(QStringLiteral("tok")));
    gateway.route("/v1/me", LoopbackResponse::json(R"({"available_micros":1})").held());
    bool first = false;
    bool second = false;
    store->refresh([&] { first = true; });
    ASSERT_TRUE(gateway.waitForInFlight(1));
    store->refresh([&] { second = true; });
    EXPECT_TRUE(second);
    EXPECT_FALSE(first);
    EXPECT_TRUE(store->isRefreshing());
    gateway.releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return first; }, longWait));
    EXPECT_EQ(gateway.requestCount("/v1/me"), 1);
}

TEST_F(CreditsStoreTest, RefreshIfStale)
{
    signIn();
    gateway.clearRequests();
    bool done = false;
    store->refreshIfStale(300, [&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }, longWait));
    EXPECT_EQ(gateway.requestCount(), 0) << "fresh and the token is still there";

    done = false;
    store->refreshIfStale(0, [&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }, longWait));
    EXPECT_EQ(gateway.requestCount("/v1/me"), 1) << "older than the limit";

    manager->clearLocalToken();
    done = false;
    store->refreshIfStale(300, [&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }, longWait));
    EXPECT_FALSE(store->isSignedIn()) << "the token went away";
}

TEST_F(CreditsStoreTest, HealthStatus)
{
    const QString app = PlimFeedbackService::resolvedCurrentAppName(QStringLiteral("Korvahn"));
    const struct {
        QByteArray profile;
        PlimCreditsHealthStatus health;
    } cases[] = {
        { R"({"available_micros":0})", PlimCreditsHealthStatus::critical },
        { R"({"available_micros":10,"current_app_budget":{"app":"A","exceeded":true}})", PlimCreditsHealthStatus::critical },
        { R"({"available_micros":10,"budget_warnings":[{"kind":"k","severity":"CRITICAL","message":"m"}]})", PlimCreditsHealthStatus::critical },
        { R"({"available_micros":10,"current_app_budget":{"app":"A","daily_limit_credits":100,"spent_today_credits":80}})", PlimCreditsHealthStatus::warning },
        { R"({"available_micros":10,"current_app_budget":{"app":"A","daily_limit_credits":100,"spent_today_credits":79.9}})", PlimCreditsHealthStatus::healthy },
        { R"({"available_micros":10,"current_app_budget":{"app":"A","daily_limit_credits":0,"spent_today_credits":500}})", PlimCreditsHealthStatus::healthy },
        { R"({"available_micros":10,"current_app_budget":{"app":"A","monthly_ratio":0.8}})", PlimCreditsHealthStatus::warning },
        { R"({"available_micros":10,"current_app_budget":{"app":"A","near_limit":true}})", PlimCreditsHealthStatus::warning },
        { R"({"available_micros":10,"low_balance":true})", PlimCreditsHealthStatus::warning },
        { R"({"available_micros":10,"budget_warnings":[{"kind":"k","severity":"info","message":"m"}]})", PlimCreditsHealthStatus::warning },
        { R"({"available_micros":10})", PlimCreditsHealthStatus::healthy },
        { R"({"available_micros":10,"app_budgets":[{"app":")" + app.toUpper().toUtf8() + R"(","exceeded":true}]})", PlimCreditsHealthStatus::critical },
    };
    ASSERT_TRUE(manager->saveToken(QStringLiteral("tok")));
    for (const auto& c : cases) {
        gateway.route("/v1/me", LoopbackResponse::json(c.profile));
        refreshAndWait();
        EXPECT_EQ(store->healthStatus(), c.health) << c.profile.constData();
        EXPECT_EQ(store->hasWarningOrAlert(), c.health == PlimCreditsHealthStatus::warning || c.health == PlimCreditsHealthStatus::critical);
    }
    // The last profile's budget is found by the application's name, letter case ignored.
    ASSERT_TRUE(store->currentAppBudget());
    EXPECT_EQ(store->currentAppBudget()->app, app.toUpper());
}

TEST_F(CreditsStoreTest, BudgetsUseTheAppNameAndRefresh)
{
    signIn();
    gateway.route("/v1/app-budgets", LoopbackResponse::json("{}"));
    gateway.clearRequests();
    std::optional<bool> saved;
    store->saveAppBudget(QStringLiteral("   "), 10, std::nullopt, std::nullopt, [&](bool ok) { saved = ok; });
    EXPECT_TRUE(store->isSavingBudget());
    std::optional<bool> overlapping;
    store->saveAppBudget(QStringLiteral("X"), 1, 1, 1, [&](bool ok) { overlapping = ok; });
    EXPECT_EQ(overlapping, false);
    ASSERT_TRUE(waitUntil([&] { return saved.has_value(); }, longWait));
    EXPECT_TRUE(*saved);
    EXPECT_FALSE(store->isSavingBudget());
    EXPECT_EQ(gateway.requestCount("/v1/app-budgets"), 1);
    EXPECT_EQ(PlimJSON::parseObject(gateway.requests().first().body)->value(QStringLiteral("app")).toString(), store->currentAppName());
    EXPECT_EQ(gateway.requestCount("/v1/me"), 1) << "a save refreshes";

    gateway.setDefaultHandler([](const LoopbackRequest&) { return LoopbackResponse::status(403, "forbidden"); });
    std::optional<bool> removed;
    store->deleteAppBudget(std::nullopt, [&](bool ok) { removed = ok; });
    ASSERT_TRUE(waitUntil([&] { return removed.has_value(); }, longWait));
    EXPECT_FALSE(*removed);
    EXPECT_EQ(store->lastError(), QStringLiteral("HTTP 403: forbidden"));
}

TEST_F(CreditsStoreTest, ManualToken)
{
    for (const char* bad : { "  \n ", "abc def", "abc\r\nX-Injected: 1" }) {
        std::optional<bool> result;
        store->saveManualToken(QString::fromLatin1(bad), [&](bool ok) { result = ok; });
        EXPECT_EQ(result, false) << bad;
        EXPECT_EQ(store->lastError(), QStringLiteral("Please paste a valid Korvahn token.")) << bad;
    }
    EXPECT_FALSE(manager->savedToken());
    EXPECT_EQ(gateway.requestCount(), 0);

    std::optional<bool> result;
    store->saveManualToken(QStringLiteral("  pasted-token \n"), [&](bool ok) { result = ok; });
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, longWait));
    EXPECT_TRUE(*result);
    EXPECT_EQ(manager->savedToken(), QStringLiteral("pasted-token"));
    EXPECT_EQ(gateway.lastRequest()->header("Authorization").left(7), "Bearer ");
}

TEST_F(CreditsStoreTest, LiveBalance)
{
    store->applyLiveBillingBalance(std::nullopt, std::nullopt);
    store->applyLiveBillingBalance(std::nan(""), INFINITY);
    EXPECT_FALSE(store->isSignedIn());
    EXPECT_FALSE(store->profile());

    store->applyLiveBillingBalance(1.5, std::nullopt);
    ASSERT_TRUE(store->profile());
    EXPECT_TRUE(store->isSignedIn());
    EXPECT_EQ(store->profile()->availableMicros, 1'500'000);
    EXPECT_EQ(store->profile()->balanceMicros, 1'500'000);
    EXPECT_TRUE(store->profile()->lowBalance);
    EXPECT_EQ(store->profile()->creditUnitMicros, 1000);
    EXPECT_EQ(store->healthStatus(), PlimCreditsHealthStatus::warning);

    store->applyLiveBillingBalance(-2, std::nullopt);
    EXPECT_EQ(store->profile()->availableMicros, 0);
    EXPECT_EQ(store->healthStatus(), PlimCreditsHealthStatus::critical);

    PlimCreditsAccountStore fresh(manager);
    fresh.applyLiveBillingBalance(std::nullopt, 2500);
    EXPECT_EQ(fresh.profile()->availableMicros, 2'500'000);
    EXPECT_FALSE(fresh.profile()->lowBalance);
    PlimCreditsAccountStore huge(manager);
    huge.applyLiveBillingBalance(1e300, std::nullopt);
    EXPECT_EQ(huge.profile()->availableMicros, std::numeric_limits<qint64>::max());

    // From a worker thread the balance is posted to the main thread.
    QThread* worker = QThread::create([this] { store->applyLiveBillingBalance(7, std::nullopt); });
    worker->start();
    worker->wait();
    delete worker;
    ASSERT_TRUE(waitUntil([&] { return store->profile()->availableMicros == 7'000'000; }, longWait));
}

TEST_F(CreditsStoreTest, PortalPagesAndOpenableAddresses)
{
    store->openTopUpPage(PlimLanguage::tr);
    EXPECT_EQ(openedURLs().last().toString(), QString::fromLatin1(PlimCreditsAccountManager::defaultPortalURL) + QStringLiteral("/kredi"));
    signIn();
    store->openBudgetsPage(PlimLanguage::en);
    EXPECT_EQ(openedURLs().last().toString(), QStringLiteral("https://portal.test/en/usage"));

    for (const char* portal : { "http://evil.test", "file:///etc", "", "javascript:alert(1)" }) {
        gateway.route("/v1/me", LoopbackResponse::json(QByteArray(R"({"available_micros":1,"portal_url":")") + portal + "\"}"));
        refreshAndWait();
        EXPECT_EQ(store->portalBase(), QString::fromLatin1(PlimCreditsAccountManager::defaultPortalURL)) << portal;
    }
}

TEST_F(CreditsStoreTest, DevicePollIntervals)
{
    EXPECT_EQ(PlimCreditsAccountStore::initialDevicePollInterval(1), 3);
    EXPECT_EQ(PlimCreditsAccountStore::initialDevicePollInterval(std::numeric_limits<qint64>::max()), 3600);
    qint64 interval = 3;
    QList<qint64> steps;
    for (int i = 0; i < 3; ++i) {
        interval = PlimCreditsAccountStore::slowedDevicePollInterval(interval);
        steps << interval;
    }
    EXPECT_EQ(steps, (QList<qint64> { 6, 9, 12 }));
    EXPECT_EQ(PlimCreditsAccountStore::slowedDevicePollInterval(18), 20);
    EXPECT_EQ(PlimCreditsAccountStore::slowedDevicePollInterval(20), 20);
    EXPECT_EQ(PlimCreditsAccountStore::deviceSignInLifetime(10), 60);
    EXPECT_EQ(PlimCreditsAccountStore::deviceSignInLifetime(-5), 60);
}

TEST_F(CreditsStoreTest, DeviceSignInEndToEnd)
{
    gateway.route("/v1/device/code", LoopbackResponse::json(
                                         R"({"device_code":"dc-1","user_code":"ABCD","verification_uri":"https://portal.test/device",)"
                                         R"("verification_uri_complete":"http://evil.test/device?c=ABCD","expires_in":600,"interval":1})"));
    std::atomic<int> polls { 0 };
    gateway.route("/v1/device/token", [&](const LoopbackRequest&) {
        const int n = ++polls;
        if (n == 1) {
            return LoopbackResponse::status(400, R"({"error":"authorization_pending"})");
        }
        if (n == 2) {
            return LoopbackResponse::status(400, R"({"error":"slow_down"})");
        }
        return LoopbackResponse::json(R"({"access_token":"device-token"})");
    });
    bool sawPending = false;
    QObject::connect(store.get(), &PlimCreditsAccountStore::pendingDeviceSignInChanged, [&] {
        if (store->pendingDeviceSignIn()) {
            sawPending = store->pendingDeviceSignIn()->userCode == QLatin1String("ABCD");
        }
    });
    int ended = 0;
    QObject::connect(store.get(), &PlimCreditsAccountStore::signInEnded, [&] { ++ended; });

    store->startDeviceSignIn();
    EXPECT_TRUE(store->isSigningIn());
    ASSERT_TRUE(waitUntil([&] { return ended == 1; }, longWait));
    EXPECT_TRUE(sawPending);
    EXPECT_EQ(polls.load(), 3);
    EXPECT_FALSE(store->isSigningIn());
    EXPECT_FALSE(store->pendingDeviceSignIn());
    EXPECT_TRUE(store->isSignedIn());
    EXPECT_FALSE(store->lastError());
    EXPECT_EQ(manager->savedToken(), QStringLiteral("device-token"));
    // The insecure complete address was not opened; the https one was.
    ASSERT_EQ(openedURLs().size(), 1);
    EXPECT_EQ(openedURLs().first().toString(), QStringLiteral("https://portal.test/device"));
}

TEST_F(CreditsStoreTest, DeviceSignInFinalAnswers)
{
    gateway.route("/v1/device/code", LoopbackResponse::json(
                                         R"({"device_code":"d","user_code":"U","verification_uri":"x","verification_uri_complete":"y","expires_in":1,"interval":1})"));
    const struct {
        QByteArray answer;
        QString text;
    } cases[] = {
        { R"({"error":"access_denied"})", QStringLiteral("Device connection was denied.") },
        { R"({"error":"expired_token"})", QStringLiteral("Device approval code expired.") },
        { R"({"error":"weird"})", QStringLiteral("HTTP 400: {\"error\":\"weird\"}") },
    };
    for (const auto& c : cases) {
        gateway.route("/v1/device/token", LoopbackResponse::status(400, c.answer));
        int ended = 0;
        const auto connection = QObject::connect(store.get(), &PlimCreditsAccountStore::signInEnded, [&] { ++ended; });
        store->startDeviceSignIn();
        ASSERT_TRUE(waitUntil([&] { return ended == 1; }, longWait)) << c.answer.constData();
        QObject::disconnect(connection);
        EXPECT_EQ(store->lastError(), c.text);
        EXPECT_FALSE(store->isSignedIn());
        EXPECT_TRUE(openedURLs().isEmpty()) << "neither address is a secure URL";
    }
}

TEST_F(CreditsStoreTest, SignOutCancelsAPendingDeviceSignIn)
{
    signIn();
    gateway.route("/v1/device/code", LoopbackResponse::json(
                                         R"({"device_code":"d","user_code":"U","verification_uri":"x","verification_uri_complete":"y","expires_in":600,"interval":1})"));
    gateway.route("/v1/device/token", LoopbackResponse::status(400, R"({"error":"authorization_pending"})"));
    gateway.route("/v1/logout", LoopbackResponse::status(500));
    store->startDeviceSignIn();
    ASSERT_TRUE(waitUntil([&] { return store->pendingDeviceSignIn().has_value(); }, longWait));
    bool done = false;
    store->signOut([&] { done = true; });
    EXPECT_FALSE(store->isSigningIn());
    EXPECT_FALSE(store->pendingDeviceSignIn());
    ASSERT_TRUE(waitUntil([&] { return done; }, longWait));
    EXPECT_FALSE(store->isSignedIn());
    EXPECT_FALSE(store->profile());
    EXPECT_FALSE(store->lastError());
    EXPECT_FALSE(manager->savedToken());
    EXPECT_EQ(gateway.requestCount("/v1/logout"), 1);
    const int pollsAfter = gateway.requestCount("/v1/device/token");
    SuiteTestHelpers::spin(100);
    EXPECT_LE(gateway.requestCount("/v1/device/token"), pollsAfter + 1) << "the poll loop stopped";
}

// A sign-out removes the saved token at once, before the gateway answers its logout (here it
// holds the answer): a quit meanwhile, whatever it cuts, leaves no token saved and nothing
// unsaid. The gateway is still told, with the token the store held.
TEST_F(CreditsStoreTest, SignOutRemovesTheSavedTokenBeforeTheGatewayAnswers)
{
    signIn();
    gateway.route("/v1/logout", LoopbackResponse::json("{}").held());
    bool done = false;
    store->signOut([&] { done = true; });
    EXPECT_FALSE(manager->savedToken()) << "the token waits for the gateway's answer";
    QFile file(folder + QStringLiteral("/account.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("tok")) << "the token is still in the file";
    file.close();

    ASSERT_TRUE(gateway.waitForInFlight(1)) << "the gateway was not told";
    const PlimWorkerPools::Unfinished quit = PlimWorkerPools::waitForAll(QDeadlineTimer(300));
    EXPECT_TRUE(quit.writes.isEmpty()) << quit.writes.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(manager->savedToken());
    const auto logout = gateway.lastRequest();
    ASSERT_TRUE(logout);
    EXPECT_EQ(logout->path, QByteArray("/v1/logout"));
    EXPECT_EQ(logout->header("Authorization"), QByteArray("Bearer tok"));

    gateway.releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return done; }, longWait));
    EXPECT_FALSE(store->isSignedIn());
    EXPECT_FALSE(manager->savedToken());
}

// The account shows signed out (no profile, so no balance on the credits pill) as soon as
// the reader signs out, not when the gateway answers the logout; a refresh that read the
// token before and answers after shows nothing of the account it signed in with.
TEST_F(CreditsStoreTest, SignOutShowsTheAccountSignedOutBeforeTheGatewayAnswers)
{
    signIn();
    gateway.route("/v1/me", LoopbackResponse::json(R"({"available_micros":5000000})").held());
    gateway.route("/v1/logout", LoopbackResponse::json("{}").held());
    bool refreshed = false;
    store->refresh([&] { refreshed = true; });
    ASSERT_TRUE(gateway.waitForInFlight(1)) << "the refresh did not ask the gateway";
    int signedInSignals = 0;
    QObject::connect(store.get(), &PlimCreditsAccountStore::isSignedInChanged, [&] { ++signedInSignals; });

    bool done = false;
    store->signOut([&] { done = true; });
    EXPECT_FALSE(store->isSignedIn());
    EXPECT_FALSE(store->profile());
    EXPECT_TRUE(store->activeAIProviders().isEmpty());
    EXPECT_EQ(store->healthStatus(), PlimCreditsHealthStatus::disconnected);
    EXPECT_EQ(signedInSignals, 1);

    ASSERT_TRUE(gateway.waitForInFlight(2)) << "the gateway was not told";
    gateway.releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return done && refreshed; }, longWait));
    EXPECT_FALSE(store->isSignedIn());
    EXPECT_FALSE(store->profile());
    EXPECT_EQ(signedInSignals, 1);
    EXPECT_FALSE(manager->savedToken());
}

// A token the reader pastes is saved on a worker: while it waits there (every worker held by
// calls that do not answer) a quit that cannot wait names it; once written it is no more.
TEST_F(CreditsStoreTest, APastedTokenWaitingForAWorkerIsNamedAtTheQuit)
{
    QThreadPool* pool = PlimWorkerPools::blockingIO();
    QSemaphore release;
    const int busy = pool->maxThreadCount();
    for (int i = 0; i < busy; ++i)
        pool->start([&release] { release.acquire(); });
    store->saveManualToken(QStringLiteral("pasted-token-1"), {});
    const PlimWorkerPools::Unfinished quit = PlimWorkerPools::waitForAll(QDeadlineTimer(200));
    release.release(busy);
    EXPECT_TRUE(quit.leftBehind);
    EXPECT_TRUE(quit.writes.contains(QStringLiteral("The account token being saved may not have been saved: Tavrel quit before it "
                                                    "was written.")))
        << quit.writes.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(quit.writes.join(QLatin1Char('\n')).contains(QStringLiteral("pasted-token-1")));

    ASSERT_TRUE(pool->waitForDone(longWait));
    EXPECT_EQ(manager->savedToken(), std::optional<QString>(QStringLiteral("pasted-token-1")));
    EXPECT_TRUE(PlimWorkerPools::waitForAll(QDeadlineTimer(200)).writes.isEmpty());
}

TEST_F(CreditsStoreTest, BrowserSignInThroughTheStore)
{
    LoopbackHttpServer portal;
    portal.route("/baglan", [](const LoopbackRequest& request) {
        const QUrlQuery query(QString::fromUtf8(request.query));
        return LoopbackResponse::redirect((query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded)
                                           + QStringLiteral("/?code=c1&state=") + query.queryItemValue(QStringLiteral("state")))
                                              .toUtf8());
    });
    gateway.route("/v1/connect/token", LoopbackResponse::json(R"({"access_token":"browser-tok"})"));
    gateway.route("/v1/me", LoopbackResponse::json(QByteArray(R"({"available_micros":9,"portal_url":")") + baseOf(portal).toUtf8() + "\"}"));
    // The profile (portal address on this computer) comes from an earlier session.
    ASSERT_TRUE(manager->saveToken(QStringLiteral("old")));
    refreshAndWait();
    manager->clearLocalToken();

    std::atomic<int> browserStatus { 0 };
    std::unique_ptr<QThread> browser;
    PlimURLOpener::setHandler([&](const QUrl& url) {
        browser.reset(QThread::create([url, &browserStatus] {
            const auto answer = PlimHTTPClient::shared().get(url);
            browserStatus = answer ? answer->statusCode : -1;
        }));
        browser->start();
    });
    int ended = 0;
    QObject::connect(store.get(), &PlimCreditsAccountStore::signInEnded, [&] { ++ended; });
    store->startOneClickSignIn();
    ASSERT_TRUE(waitUntil([&] { return ended == 1 && browserStatus != 0; }, longWait));
    browser->wait();
    EXPECT_EQ(browserStatus.load(), 200);
    EXPECT_TRUE(store->isSignedIn());
    EXPECT_FALSE(store->isSigningIn());
    EXPECT_FALSE(store->lastError());
    EXPECT_EQ(manager->savedToken(), QStringLiteral("browser-tok"));
}

TEST_F(CreditsStoreTest, CancelledBrowserSignInLeavesNoError)
{
    PlimURLOpener::setHandler([](const QUrl&) {});
    store->startOneClickSignIn();
    EXPECT_TRUE(store->isSigningIn());
    store->cancelPendingSignIn();
    EXPECT_FALSE(store->isSigningIn());
    SuiteTestHelpers::spin(200);
    EXPECT_FALSE(store->isSigningIn());
    EXPECT_FALSE(store->lastError());

    // A newer sign-in is not disturbed by the end of the older one.
    store->startOneClickSignIn();
    store->startOneClickSignIn();
    SuiteTestHelpers::spin(200);
    EXPECT_TRUE(store->isSigningIn());
    EXPECT_FALSE(store->lastError());
}
