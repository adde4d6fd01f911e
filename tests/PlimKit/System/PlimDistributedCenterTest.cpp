// The D-Bus notification layer, for real: notifications travel through the session bus of
// the test command, from a second process (this program re-run in a child mode) to this one.
#include "MissingService.h"
#include "PlimDistributedCenter.h"
#include "PlimSuiteApp.h"
#include "PlimSuiteCLIBridge.h"
#include "PlimSuiteCommandBus.h"
#include "SuiteTestHelpers.h"
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

using SuiteTestHelpers::runSelf;
using SuiteTestHelpers::waitUntil;

namespace {

#define REQUIRE_SESSION_BUS()                                                                                          \
    if (!TestEnvironment::hasSessionBus()) {                                                                           \
        SKIP_MISSING_SERVICE() << "no D-Bus session bus (run the suite through scripts/run-tests.sh)";                           \
    }

struct Received {
    QString name;
    std::optional<QString> object;
    bool onMainThread = false;
};

PlimDistributedCenter& center()
{
    return PlimDistributedCenter::defaultCenter();
}

PlimDistributedCenter::Handler recorder(QList<Received>& sink)
{
    return [&sink](const QString& name, const std::optional<QString>& object) {
        sink.append({ name, object, QThread::currentThread() == QCoreApplication::instance()->thread() });
    };
}

// A unique notification name per test, so tests never see each other's signals.
QString uniqueName(const char* tag)
{
    static std::atomic<int> counter { 0 };
    return QStringLiteral("com.korvahn.test.%1.%2.%3").arg(QLatin1String(tag)).arg(QCoreApplication::applicationPid()).arg(counter++);
}

} // namespace

// ---- child modes: run only inside a child started by the tests below -------------------

TEST(DistributedCenterChild, DISABLED_PostDataChanged)
{
    // Posts an application's data-changed notice the way the command-line tool does (post,
    // flush, exit at once) and reports through its exit status whether posting worked.
    // Without a bus nothing else breaks: observers can still be added and removed.
    const auto observer = center().addObserver(QStringLiteral("com.korvahn.test.child"), [](auto&&, auto&&) {});
    EXPECT_TRUE(observer.isValid());
    center().removeObserver(observer);

    const auto app = PlimSuiteApp::fromRawValue(qEnvironmentVariable("PLIM_TEST_APP")).value_or(PlimSuiteApp::tavrel);
    const bool posted = PlimSuiteCLIBridge::postDataChanged(app);
    const bool expected = qEnvironmentVariable("PLIM_TEST_EXPECT_POSTED") == QLatin1String("1");
    // Leave at once, without any clean-up that could still push queued messages out: only
    // the flush inside postDataChanged may have delivered the notice.
    std::_Exit(posted == expected && !HasFailure() ? 0 : 3);
}

TEST(DistributedCenterChild, DISABLED_PostNamedNotification)
{
    const QString name = qEnvironmentVariable("PLIM_TEST_NOTIFICATION");
    const QString object = qEnvironmentVariable("PLIM_TEST_OBJECT");
    ASSERT_FALSE(name.isEmpty());
    EXPECT_TRUE(center().postAndFlush(name, object.isEmpty() ? std::nullopt : std::optional<QString>(object)));
}

// ---- two processes ---------------------------------------------------------------------

TEST(PlimDistributedCenterTest, DataChangedFromAnotherProcessReachesTheApplicationOnTheMainThread)
{
    REQUIRE_SESSION_BUS();
    // Other test programs share this bus (the command-line tool posts the reading
    // application's notice), so this test speaks for an application nobody else uses.
    const PlimSuiteApp app = PlimSuiteApp::marlo;
    int calls = 0;
    bool onMainThread = false;
    const auto observer = PlimSuiteCommandBus::shared().observeDataChanged(app, [&] {
        ++calls;
        onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    });
    // Another application's notice must not reach the reading application.
    QList<Received> other;
    const auto otherObserver = center().addObserver(PlimSuiteCLIBridge::dataChangedNotificationName(PlimSuiteApp::zindel),
                                                    recorder(other));

    const auto child = runSelf(QStringLiteral("DistributedCenterChild.DISABLED_PostDataChanged"),
                               { { QStringLiteral("PLIM_TEST_EXPECT_POSTED"), QStringLiteral("1") },
                                 { QStringLiteral("PLIM_TEST_APP"), app.rawValue() } });
    ASSERT_TRUE(child.finished) << child.output.constData();
    EXPECT_EQ(child.exitCode, 0) << child.output.constData();

    // The child exited right after posting; its flush made sure the signal was on the bus.
    EXPECT_TRUE(waitUntil([&] { return calls == 1; }));
    EXPECT_TRUE(onMainThread);
    ASSERT_TRUE(SuiteTestHelpers::waitForBusRoundTrip()) << "everything the child posted has been delivered";
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(other.isEmpty());

    PlimSuiteCommandBus::removeObserver(observer);
    center().removeObserver(otherObserver);
}

TEST(PlimDistributedCenterTest, ObjectTextTravelsWithTheNotification)
{
    REQUIRE_SESSION_BUS();
    const QString name = uniqueName("object");
    QList<Received> received;
    const auto observer = center().addObserver(name, recorder(received));

    auto child = runSelf(QStringLiteral("DistributedCenterChild.DISABLED_PostNamedNotification"),
                         { { QStringLiteral("PLIM_TEST_NOTIFICATION"), name }, { QStringLiteral("PLIM_TEST_OBJECT"), QStringLiteral("studio") } });
    ASSERT_EQ(child.exitCode, 0) << child.output.constData();
    child = runSelf(QStringLiteral("DistributedCenterChild.DISABLED_PostNamedNotification"),
                    { { QStringLiteral("PLIM_TEST_NOTIFICATION"), name }, { QStringLiteral("PLIM_TEST_OBJECT"), QString() } });
    ASSERT_EQ(child.exitCode, 0) << child.output.constData();

    ASSERT_TRUE(waitUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received.at(0).name, name);
    EXPECT_EQ(received.at(0).object, QStringLiteral("studio"));
    EXPECT_EQ(received.at(1).object, std::nullopt);
    center().removeObserver(observer);
}

TEST(PlimDistributedCenterTest, WithoutASessionBusPostingFailsAndNothingElseBreaks)
{
    // The child gets an address where no bus listens.
    const auto child = runSelf(QStringLiteral("DistributedCenterChild.DISABLED_PostDataChanged"),
                               { { QStringLiteral("PLIM_TEST_EXPECT_POSTED"), QStringLiteral("0") },
                                 { QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                                   QStringLiteral("unix:path=") + TestEnvironment::makeTempDirectory() + QStringLiteral("/no-bus") } });
    ASSERT_TRUE(child.finished) << child.output.constData();
    EXPECT_EQ(child.exitCode, 0) << child.output.constData();
}

// ---- one process -----------------------------------------------------------------------

TEST(PlimDistributedCenterTest, HandlersRunOnTheMainThreadWhateverThreadPostedOrRegistered)
{
    REQUIRE_SESSION_BUS();
    const QString name = uniqueName("threads");
    QList<Received> received;
    PlimDistributedObserver observer;
    std::thread registering([&] { observer = center().addObserver(name, recorder(received)); });
    registering.join();

    bool posted = false;
    std::thread posting([&] { posted = center().postAndFlush(name, QStringLiteral("mini")); });
    posting.join();
    EXPECT_TRUE(posted);

    ASSERT_TRUE(waitUntil([&] { return received.size() == 1; }));
    EXPECT_TRUE(received.first().onMainThread);
    EXPECT_EQ(received.first().object, QStringLiteral("mini"));
    center().removeObserver(observer);
}

TEST(PlimDistributedCenterTest, ObserversSeeOnlyTheirNameAndStopWhenRemoved)
{
    REQUIRE_SESSION_BUS();
    const QString first = uniqueName("first");
    const QString second = uniqueName("second");
    QList<Received> onFirst;
    QList<Received> onFirstAgain;
    const auto a = center().addObserver(first, recorder(onFirst));
    const auto b = center().addObserver(first, recorder(onFirstAgain));

    ASSERT_TRUE(center().postAndFlush(second));
    ASSERT_TRUE(center().postAndFlush(first));
    ASSERT_TRUE(waitUntil([&] { return onFirst.size() == 1 && onFirstAgain.size() == 1; }));

    // A notification already on its way when the observer is removed is dropped too.
    ASSERT_TRUE(center().postAndFlush(first));
    center().removeObserver(a);
    center().removeObserver(a); // removing twice is harmless
    ASSERT_TRUE(waitUntil([&] { return onFirstAgain.size() == 2; }));
    ASSERT_TRUE(SuiteTestHelpers::waitForBusRoundTrip());
    EXPECT_EQ(onFirst.size(), 1);
    EXPECT_EQ(onFirstAgain.size(), 2);
    for (const Received& r : onFirst + onFirstAgain) {
        EXPECT_EQ(r.name, first);
    }
    center().removeObserver(b);
    center().removeObserver(PlimDistributedObserver()); // an empty token is ignored
}

TEST(PlimDistributedCenterTest, NameOwnershipIsAskedOfTheBus)
{
    REQUIRE_SESSION_BUS();
    const QString name = QStringLiteral("com.korvahn.testowner%1").arg(QCoreApplication::applicationPid());
    EXPECT_FALSE(center().isNameOwned(name));
    ASSERT_TRUE(QDBusConnection::sessionBus().registerService(name));
    EXPECT_TRUE(center().isNameOwned(name));
    QDBusConnection::sessionBus().unregisterService(name);
    EXPECT_FALSE(center().isNameOwned(name));
    EXPECT_FALSE(center().isNameOwned(QString()));
}
