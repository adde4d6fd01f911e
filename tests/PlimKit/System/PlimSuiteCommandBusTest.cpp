// The suite command bus: command slots, listening, and every way of delivery, with real
// files, a real session bus (a second process posts) and stub tools.
#include "MissingService.h"
#include "PlimDate.h"
#include "PlimSuiteCommandBus.h"
#include "PlimText.h"
#include "PlimWorkerPools.h"
#include "SuiteTestHelpers.h"
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSet>
#include <QThreadPool>
#include <QThread>
#include <QTimer>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

using SuiteTestHelpers::waitUntil;

namespace {

#define REQUIRE_SESSION_BUS()                                                                                          \
    if (!TestEnvironment::hasSessionBus()) {                                                                           \
        SKIP_MISSING_SERVICE() << "no D-Bus session bus (run the suite through scripts/run-tests.sh)";                           \
    }

PlimSuiteCommandEnvelope command(PlimSuiteApp target, qint64 ageSeconds, std::optional<QString> payload = std::nullopt,
                                 PlimSuiteCommandKind kind = PlimSuiteCommandKind::tavrelSaveURL)
{
    return PlimSuiteCommandEnvelope(QUuid::createUuid(), PlimDate::nowUtcSeconds().addSecs(-ageSeconds), PlimSuiteApp::zindel,
                                    target, kind, std::nullopt, std::nullopt, std::move(payload));
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// No suite application is installed while one of these lives.
class NoInstalledApplications {
public:
    NoInstalledApplications()
        : m_old(qgetenv("XDG_DATA_DIRS"))
    {
        qputenv("XDG_DATA_DIRS", QFile::encodeName(TestEnvironment::makeTempDirectory(QStringLiteral("share"))));
    }
    ~NoInstalledApplications() { qputenv("XDG_DATA_DIRS", m_old); }
    static QString dataDir() { return qEnvironmentVariable("XDG_DATA_DIRS"); }

private:
    QByteArray m_old;
};

// Owns an application's bus name, so the application counts as running.
class RunningApplication {
public:
    explicit RunningApplication(PlimSuiteApp app)
        : m_app(app)
    {
        registered = QDBusConnection::sessionBus().registerService(app.bundleIdentifier());
    }
    ~RunningApplication() { QDBusConnection::sessionBus().unregisterService(m_app.bundleIdentifier()); }
    bool registered = false;

private:
    PlimSuiteApp m_app;
};

// Stands in for a running application's activation interface.
class FakeApplicationObject : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    int activations = 0;
public Q_SLOTS:
    void Activate(const QVariantMap&) { ++activations; }
};

QString activationPath(PlimSuiteApp app)
{
    return QLatin1Char('/') + app.bundleIdentifier().replace(QLatin1Char('.'), QLatin1Char('/'));
}

QStringList leftovers(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

// ---- child mode: another application sending a command -------------------------------

TEST(CommandBusChild, DISABLED_ExecuteHeadlessCommand)
{
    PlimSuiteCommandBus bus(qEnvironmentVariable("PLIM_TEST_COMMAND_BASE"));
    const auto result = bus.execute(PlimSuiteCommandKind::zindelTogglePause, PlimSuiteApp::kestrin, PlimSuiteApp::zindel,
                                    std::nullopt, QStringLiteral("focus"), QStringLiteral("from-child"));
    EXPECT_TRUE(result.succeeded) << qPrintable(result.stderrText);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.transport, PlimSuiteCommandTransport::liveDaemonSilentIPC());
    EXPECT_EQ(result.summary, QStringLiteral("Sent zindelTogglePause silently to running Zindel."));
    // Leave at once, as a small sending tool would: the ring must already be on the bus.
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

// ---- slots ---------------------------------------------------------------------------

TEST(PlimSuiteCommandBusTest, FoldersNamesAndPrivateSlot)
{
    const QString base = TestEnvironment::makeTempDirectory();
    PlimSuiteCommandBus bus(base);
    EXPECT_EQ(bus.commandsDirectory(), base + QStringLiteral("/Commands"));
    EXPECT_EQ(bus.commandFilePath(PlimSuiteApp::tavrel), base + QStringLiteral("/Commands/tavrel-cmd.json"));
    EXPECT_EQ(PlimSuiteCommandBus::notificationName(PlimSuiteApp::tavrel), QStringLiteral("com.korvahn.suite.command.tavrel"));
    EXPECT_EQ(PlimSuiteCommandBus::shared().commandsDirectory(),
              qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Korvahn/SuiteTelemetry/Commands"));
    EXPECT_FALSE(QFileInfo::exists(bus.commandsDirectory())); // creation touches nothing

    // Two commands to the same target leave one file with the later one.
    const auto first = command(PlimSuiteApp::tavrel, 0, QStringLiteral("https://a.example/"));
    const auto second = command(PlimSuiteApp::tavrel, 0, QStringLiteral("https://b.example/"));
    ASSERT_TRUE(bus.enqueue(first));
    ASSERT_TRUE(bus.enqueue(second));
    EXPECT_EQ(leftovers(bus.commandsDirectory()), QStringList { "tavrel-cmd.json" });
    EXPECT_EQ(bus.peekPendingCommand(PlimSuiteApp::tavrel, QDateTime::currentDateTimeUtc(), 25), second);
    EXPECT_EQ(SuiteTestHelpers::permissions(bus.commandsDirectory()), 0700);
    EXPECT_EQ(SuiteTestHelpers::permissions(bus.commandFilePath(PlimSuiteApp::tavrel)), 0600);

    // The default location makes the shared SuiteTelemetry folder private as well.
    ASSERT_TRUE(PlimSuiteCommandBus::shared().enqueue(command(PlimSuiteApp::oskel, 0)));
    EXPECT_EQ(SuiteTestHelpers::permissions(QFileInfo(PlimSuiteCommandBus::shared().commandsDirectory()).absolutePath()), 0700);
    EXPECT_TRUE(PlimSuiteCommandBus::shared().consumePendingCommand(PlimSuiteApp::oskel, QDateTime::currentDateTimeUtc(), 25));
}

TEST(PlimSuiteCommandBusTest, AgeWindowAddressAndConsumption)
{
    PlimSuiteCommandBus bus(TestEnvironment::makeTempDirectory());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString slot = bus.commandFilePath(PlimSuiteApp::tavrel);

    // 26 seconds old: refused; peeking leaves the file, consuming takes it away.
    ASSERT_TRUE(bus.enqueue(command(PlimSuiteApp::tavrel, 26)));
    EXPECT_FALSE(bus.peekPendingCommand(PlimSuiteApp::tavrel, now, 25));
    EXPECT_TRUE(QFileInfo::exists(slot));
    EXPECT_FALSE(bus.consumePendingCommand(PlimSuiteApp::tavrel, now, 25));
    EXPECT_FALSE(QFileInfo::exists(slot));

    // Dated 26 seconds in the future: refused too; 24 seconds either way: accepted.
    ASSERT_TRUE(bus.enqueue(command(PlimSuiteApp::tavrel, -26)));
    EXPECT_FALSE(bus.consumePendingCommand(PlimSuiteApp::tavrel, now, 25));
    for (const qint64 age : { 24, -24 }) {
        const auto sent = command(PlimSuiteApp::tavrel, age, QStringLiteral("https://example.org/"));
        ASSERT_TRUE(bus.enqueue(sent));
        EXPECT_EQ(bus.consumePendingCommand(PlimSuiteApp::tavrel, now, 25), sent);
        EXPECT_FALSE(QFileInfo::exists(slot));
    }

    // A file that is not an envelope, or an envelope for another application lying in this
    // slot, is removed by the first consuming read.
    writeFile(slot, "not a command");
    EXPECT_FALSE(bus.consumePendingCommand(PlimSuiteApp::tavrel, now, 25));
    EXPECT_FALSE(QFileInfo::exists(slot));
    writeFile(slot, *command(PlimSuiteApp::zindel, 0).encode());
    EXPECT_FALSE(bus.peekPendingCommand(PlimSuiteApp::tavrel, now, 25));
    EXPECT_FALSE(bus.consumePendingCommand(PlimSuiteApp::tavrel, now, 25));
    EXPECT_FALSE(QFileInfo::exists(slot));

    // No slot at all.
    EXPECT_FALSE(bus.consumePendingCommand(PlimSuiteApp::tavrel, now, 25));
    EXPECT_TRUE(leftovers(bus.commandsDirectory()).isEmpty());
}

TEST(PlimSuiteCommandBusTest, TakingACommandNeverLosesOneWrittenMeanwhile)
{
    // A sender writes commands one after another while the receiver keeps taking them. A
    // command may only vanish by being replaced in the slot by the next one; once the slot
    // has been taken (it is gone when the sender looks), the command it held, and any
    // written while the take runs, must reach the receiver. No command is ever taken twice
    // or out of order.
    PlimSuiteCommandBus bus(TestEnvironment::makeTempDirectory());
    const QString slot = bus.commandFilePath(PlimSuiteApp::tavrel);
    constexpr int commands = 600;
    std::atomic<bool> writing { true };
    std::vector<char> mustArrive(commands + 1, 0);
    mustArrive[commands] = 1; // the last one is never replaced
    std::thread writer([&] {
        for (int i = 1; i <= commands; ++i) {
            if (i > 1 && i % 10 == 0) {
                // Now and then wait until the receiver has taken the slot, so the next
                // command is written while that take is still going on.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (QFileInfo::exists(slot) && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::yield();
                }
            }
            if (i > 1 && !QFileInfo::exists(slot)) {
                mustArrive[i - 1] = 1; // taken (or being taken) before command i replaces it
            }
            if (!bus.enqueue(command(PlimSuiteApp::tavrel, 0, QString::number(i)))) {
                ADD_FAILURE() << "enqueue " << i;
            }
        }
        writing = false;
    });
    QList<int> taken;
    while (writing || QFileInfo::exists(slot)) {
        if (auto envelope = bus.consumePendingCommand(PlimSuiteApp::tavrel, QDateTime::currentDateTimeUtc(), 25)) {
            taken << envelope->payload->toInt();
        }
    }
    writer.join();
    ASSERT_FALSE(taken.isEmpty());
    EXPECT_EQ(taken.last(), commands);
    for (qsizetype i = 1; i < taken.size(); ++i) {
        EXPECT_LT(taken.at(i - 1), taken.at(i));
    }
    const QSet<int> received(taken.cbegin(), taken.cend());
    int required = 0;
    for (int i = 1; i <= commands; ++i) {
        if (mustArrive[i]) {
            ++required;
            EXPECT_TRUE(received.contains(i)) << "command " << i << " was taken from the slot but never delivered";
        }
    }
    EXPECT_GE(required, commands / 10);
    EXPECT_TRUE(leftovers(bus.commandsDirectory()).isEmpty()) << qPrintable(leftovers(bus.commandsDirectory()).join(','));
}

TEST(PlimSuiteCommandBusTest, OversizedSlotIsNotRead)
{
    PlimSuiteCommandBus bus(TestEnvironment::makeTempDirectory());
    QJsonObject object = command(PlimSuiteApp::tavrel, 0).toJson();
    object.insert(QStringLiteral("padding"), QString(PlimSuiteCommandBus::maxCommandFileBytes, QLatin1Char('x')));
    writeFile(bus.commandFilePath(PlimSuiteApp::tavrel), QJsonDocument(object).toJson());
    EXPECT_FALSE(bus.peekPendingCommand(PlimSuiteApp::tavrel, QDateTime::currentDateTimeUtc(), 25));
    EXPECT_FALSE(bus.consumePendingCommand(PlimSuiteApp::tavrel, QDateTime::currentDateTimeUtc(), 25));
}

// ---- listening -----------------------------------------------------------------------

TEST(PlimSuiteCommandBusTest, StartUpPickupDeliversARecentCommandOnTheMainThread)
{
    const QString base = TestEnvironment::makeTempDirectory();
    auto bus = std::make_unique<PlimSuiteCommandBus>(base);
    const auto recent = command(PlimSuiteApp::lissom, 10, QStringLiteral("recent"));
    ASSERT_TRUE(bus->enqueue(recent));
    QList<PlimSuiteCommandEnvelope> received;
    bool onMainThread = false;
    const auto observer = bus->startListening(PlimSuiteApp::lissom, [&](const PlimSuiteCommandEnvelope& envelope) {
        received << envelope;
        onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    });
    EXPECT_TRUE(received.isEmpty()); // not before the event loop runs
    ASSERT_TRUE(waitUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(received.first(), recent);
    EXPECT_TRUE(onMainThread);
    PlimSuiteCommandBus::removeObserver(observer);

    // 30 seconds old: dropped by the pickup, and gone.
    ASSERT_TRUE(bus->enqueue(command(PlimSuiteApp::lissom, 30)));
    const auto second = bus->startListening(PlimSuiteApp::lissom, [&](const PlimSuiteCommandEnvelope& envelope) { received << envelope; });
    // The pickup removes the slot and decides in one go on the main thread: once the slot
    // is gone, the handler has been called or never will be.
    ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(bus->commandFilePath(PlimSuiteApp::lissom)); }));
    EXPECT_EQ(received.size(), 1);
    PlimSuiteCommandBus::removeObserver(second);

    // Once the bus is gone its pickups do nothing.
    const auto fresh = command(PlimSuiteApp::lissom, 0);
    ASSERT_TRUE(bus->enqueue(fresh));
    const auto third = bus->startListening(PlimSuiteApp::lissom, [&](const PlimSuiteCommandEnvelope& envelope) { received << envelope; });
    bus.reset();
    // A bus on the same folder that starts listening afterwards has its start-up pickup
    // run after the gone bus's one (same delay, timers fire in order): it still finds the
    // command there.
    PlimSuiteCommandBus later(base);
    QList<PlimSuiteCommandEnvelope> laterReceived;
    const auto fourth = later.startListening(PlimSuiteApp::lissom, [&](const PlimSuiteCommandEnvelope& envelope) { laterReceived << envelope; });
    ASSERT_TRUE(waitUntil([&] { return laterReceived.size() == 1; }));
    EXPECT_EQ(laterReceived.first(), fresh);
    EXPECT_EQ(received.size(), 1);
    PlimSuiteCommandBus::removeObserver(third);
    PlimSuiteCommandBus::removeObserver(fourth);
}

TEST(PlimSuiteCommandBusTest, CommandFromAnotherProcessReachesTheListener)
{
    REQUIRE_SESSION_BUS();
    NoInstalledApplications isolation;
    const QString base = TestEnvironment::makeTempDirectory();
    PlimSuiteCommandBus bus(base);
    RunningApplication zindel(PlimSuiteApp::zindel);
    ASSERT_TRUE(zindel.registered);

    QList<PlimSuiteCommandEnvelope> received;
    const auto observer = bus.startListening(PlimSuiteApp::zindel, [&](const PlimSuiteCommandEnvelope& envelope) { received << envelope; });
    // Let the start-up pickup pass while the slot is empty: a timer of the same delay set
    // afterwards fires after it.
    bool pickupPassed = false;
    QTimer::singleShot(PlimSuiteCommandBus::startupPickupDelayMilliseconds, [&] { pickupPassed = true; });
    ASSERT_TRUE(waitUntil([&] { return pickupPassed; }));

    const auto child = SuiteTestHelpers::runSelf(QStringLiteral("CommandBusChild.DISABLED_ExecuteHeadlessCommand"),
                                                 { { QStringLiteral("PLIM_TEST_COMMAND_BASE"), base } });
    ASSERT_TRUE(child.finished) << child.output.constData();
    EXPECT_EQ(child.exitCode, 0) << child.output.constData();

    ASSERT_TRUE(waitUntil([&] { return received.size() == 1; }));
    const PlimSuiteCommandEnvelope& got = received.first();
    EXPECT_EQ(got.kind, PlimSuiteCommandKind::zindelTogglePause);
    EXPECT_EQ(got.sourceApp, PlimSuiteApp::kestrin);
    EXPECT_EQ(got.targetApp, PlimSuiteApp::zindel);
    EXPECT_EQ(got.targetName, QStringLiteral("focus"));
    EXPECT_EQ(got.payload, QStringLiteral("from-child"));
    EXPECT_FALSE(QFileInfo::exists(bus.commandFilePath(PlimSuiteApp::zindel)));
    PlimSuiteCommandBus::removeObserver(observer);
}

// ---- delivery ------------------------------------------------------------------------

TEST(PlimSuiteCommandBusTest, InvalidProcessIDAndUnreachableHeadlessTarget)
{
    NoInstalledApplications isolation;
    PlimSuiteCommandBus bus(TestEnvironment::makeTempDirectory());

    auto result = bus.execute(PlimSuiteCommandKind::vanticFreezePID, PlimSuiteApp::tavrel, PlimSuiteApp::vantic, 1);
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.stderrText, QStringLiteral("Invalid target PID."));
    EXPECT_EQ(result.transport, PlimSuiteCommandTransport::unavailable());
    EXPECT_FALSE(QFileInfo::exists(bus.commandsDirectory()));
    EXPECT_FALSE(bus.send(PlimSuiteCommandKind::sornetInspectPID, PlimSuiteApp::tavrel, PlimSuiteApp::sornet, 0));

    // No route and not running: nothing is written.
    result = bus.execute(PlimSuiteCommandKind::lorvaneNextTrack, PlimSuiteApp::tavrel, PlimSuiteApp::lorvane);
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.exitCode, 127);
    EXPECT_EQ(result.stderrText, QStringLiteral("Lorvane CLI is unavailable and Lorvane is not running."));
    EXPECT_EQ(result.transport, PlimSuiteCommandTransport::unavailable());
    EXPECT_FALSE(QFileInfo::exists(bus.commandFilePath(PlimSuiteApp::lorvane)));
    EXPECT_FALSE(bus.send(PlimSuiteCommandKind::lorvaneNextTrack, PlimSuiteApp::tavrel, PlimSuiteApp::lorvane));

    // A window kind for an application that is not running, without launching.
    result = bus.execute(PlimSuiteCommandKind::kestrinOpenToday, PlimSuiteApp::tavrel, PlimSuiteApp::kestrin, std::nullopt,
                         std::nullopt, std::nullopt, false, true);
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.stderrText, QStringLiteral("Kestrin is not installed or unavailable."));
    EXPECT_FALSE(QFileInfo::exists(bus.commandFilePath(PlimSuiteApp::kestrin)));
    // Launching asked for, but not installed.
    result = bus.execute(PlimSuiteCommandKind::kestrinOpenToday, PlimSuiteApp::tavrel, PlimSuiteApp::kestrin, std::nullopt,
                         std::nullopt, std::nullopt, true, true);
    EXPECT_EQ(result.exitCode, 1);
}

TEST(PlimSuiteCommandBusTest, HeadlessCommandToARunningTargetIsWrittenAndRung)
{
    REQUIRE_SESSION_BUS();
    NoInstalledApplications isolation;
    PlimSuiteCommandBus bus(TestEnvironment::makeTempDirectory());
    RunningApplication gessin(PlimSuiteApp::gessin);
    ASSERT_TRUE(gessin.registered);
    int rings = 0;
    const auto ringing = PlimDistributedCenter::defaultCenter().addObserver(
        PlimSuiteCommandBus::notificationName(PlimSuiteApp::gessin), [&](auto&&, auto&&) { ++rings; });

    const auto result = bus.execute(PlimSuiteCommandKind::gessinUnmuteAll, PlimSuiteApp::tavrel, PlimSuiteApp::gessin);
    EXPECT_TRUE(result.succeeded);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.transport, PlimSuiteCommandTransport::liveDaemonSilentIPC());
    const auto pending = bus.peekPendingCommand(PlimSuiteApp::gessin, QDateTime::currentDateTimeUtc(), 25);
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->kind, PlimSuiteCommandKind::gessinUnmuteAll);
    EXPECT_TRUE(waitUntil([&] { return rings == 1; }));

    EXPECT_TRUE(bus.send(PlimSuiteCommandKind::gessinMuteAllActive, PlimSuiteApp::tavrel, PlimSuiteApp::gessin));
    EXPECT_TRUE(waitUntil([&] { return rings == 2; }));
    PlimDistributedCenter::defaultCenter().removeObserver(ringing);

    // A folder that cannot be written: outcome C.
    PlimSuiteCommandBus blocked(TestEnvironment::makeTempDirectory());
    writeFile(blocked.commandsDirectory(), "a file where the folder should be");
    const auto failed = blocked.execute(PlimSuiteCommandKind::gessinUnmuteAll, PlimSuiteApp::tavrel, PlimSuiteApp::gessin);
    EXPECT_FALSE(failed.succeeded);
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.stderrText, QStringLiteral("Failed to enqueue silent IPC command."));
    EXPECT_EQ(failed.transport, PlimSuiteCommandTransport::liveDaemonSilentIPC());
}

TEST(PlimSuiteCommandBusTest, RoutedHeadlessCommandRunsTheToolEvenWhenTheTargetRuns)
{
    NoInstalledApplications isolation;
    PlimSuiteCommandBus bus(TestEnvironment::makeTempDirectory());
    std::optional<RunningApplication> halvex;
    if (TestEnvironment::hasSessionBus()) {
        halvex.emplace(PlimSuiteApp::halvex);
    } else if (MissingService::runningInCI()) {
        ADD_FAILURE() << "no D-Bus session bus: the target cannot run" << MissingService::ciHint;
    }
    const QString tools = TestEnvironment::makeTempDirectory(QStringLiteral("tools"));
    SuiteTestHelpers::writeScript(tools + QStringLiteral("/halvex-cli"), "echo '{\"summary\":\"Answered.\"}'\nexit 0\n");
    const auto ask = [&] {
        return bus.execute(PlimSuiteCommandKind::halvexAskPrompt, PlimSuiteApp::tavrel, PlimSuiteApp::halvex, std::nullopt,
                           std::nullopt, QStringLiteral("Why?"), false, false, { tools }, 10);
    };
    const auto result = ask();
    EXPECT_TRUE(result.succeeded);
    EXPECT_EQ(result.transport, PlimSuiteCommandTransport::cli(QStringLiteral("halvex-cli")));
    EXPECT_EQ(result.summary, QStringLiteral("Answered."));
    EXPECT_FALSE(QFileInfo::exists(bus.commandFilePath(PlimSuiteApp::halvex)));

    // A failing tool's result comes back unchanged.
    SuiteTestHelpers::writeScript(tools + QStringLiteral("/halvex-cli"), "echo 'No model configured' >&2\nexit 4\n");
    const auto failed = ask();
    EXPECT_FALSE(failed.succeeded);
    EXPECT_EQ(failed.exitCode, 4);
    EXPECT_EQ(failed.summary, QStringLiteral("No model configured"));

    // Through executeAsync on the thread pool.
    auto future = bus.executeAsync(PlimSuiteCommandKind::halvexAskPrompt, PlimSuiteApp::tavrel, PlimSuiteApp::halvex,
                                   std::nullopt, std::nullopt, QStringLiteral("Why?"), false, false, { tools }, 10);
    EXPECT_EQ(future.result().exitCode, 4);
}

TEST(PlimSuiteCommandBusTest, SendStartsTheToolWithoutWaiting)
{
    NoInstalledApplications isolation;
    PlimSuiteCommandBus bus(TestEnvironment::makeTempDirectory());
    const QString marker = TestEnvironment::makeTempDirectory() + QStringLiteral("/ran");
    const QString tool = TestEnvironment::homeDirectory() + QStringLiteral("/.local/bin/tavrel-cli");
    // The tool holds on until the test lets it go (a minute at most), then writes its
    // arguments: a send that waited for it would come back only after the marker is written.
    const QString go = marker + QStringLiteral(".go");
    SuiteTestHelpers::writeScript(tool, "i=0\nwhile [ ! -e '" + QFile::encodeName(go) + "' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n"
                                        "echo \"$@\" > '" + QFile::encodeName(marker) + "'\n");
    EXPECT_TRUE(bus.send(PlimSuiteCommandKind::tavrelSaveURL, PlimSuiteApp::zindel, PlimSuiteApp::tavrel, std::nullopt,
                         std::nullopt, QStringLiteral("https://example.org/")));
    EXPECT_FALSE(QFileInfo::exists(marker)) << "send waited for the tool";
    QFile(go).open(QIODevice::WriteOnly);
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(marker).size() > 0; }, 60000));
    QFile file(marker);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().trimmed(), QByteArray("save --json -- https://example.org/"));
    QFile::remove(tool);
}

// Another program's tool runs on the kit's blocking pool, never on Qt's global one (which the
// application's destructor waits for without a bound): while the tool holds on, a quit's
// wait leaves it behind by its deadline and names a command that changes something, not one
// that only answers.
TEST(PlimSuiteCommandBusTest, AToolStillRunningAtTheQuitIsLeftBehindAndNamedWhenItChangesSomething)
{
    NoInstalledApplications isolation;
    PlimSuiteCommandBus bus(TestEnvironment::makeTempDirectory());
    const QString tools = TestEnvironment::makeTempDirectory(QStringLiteral("tools"));
    const QString go = TestEnvironment::makeTempDirectory() + QStringLiteral("/go");
    const QByteArray holdOn = "i=0\nwhile [ ! -e '" + QFile::encodeName(go)
        + "' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\necho '{\"summary\":\"Done.\"}'\n";
    SuiteTestHelpers::writeScript(tools + QStringLiteral("/halvex-cli"), holdOn);
    const QString tavrelTool = TestEnvironment::homeDirectory() + QStringLiteral("/.local/bin/tavrel-cli");
    SuiteTestHelpers::writeScript(tavrelTool, holdOn);
    const auto sentence = [](const QString& app) {
        return plimText(QStringLiteral("The command sent to %1 may not have been carried out: %1 did not finish it in time.").arg(app),
                        QStringLiteral("%1 uygulamasına gönderilen komut yerine getirilmemiş olabilir: %1 onu zamanında bitirmedi.").arg(app));
    };
    struct Case {
        const char* name;
        std::function<void()> ask;
        QStringList named;
    };
    const QList<Case> cases {
        { "a link saved through send()",
          [&] {
              EXPECT_TRUE(bus.send(PlimSuiteCommandKind::tavrelSaveURL, PlimSuiteApp::zindel, PlimSuiteApp::tavrel,
                                   std::nullopt, std::nullopt, QStringLiteral("https://example.org/")));
          },
          { sentence(PlimSuiteApp(PlimSuiteApp::tavrel).rawValue()) } },
        { "a folder indexed through executeAsync()",
          [&] {
              (void)bus.executeAsync(PlimSuiteCommandKind::halvexIndexFolder, PlimSuiteApp::tavrel, PlimSuiteApp::halvex,
                                     std::nullopt, std::nullopt, QStringLiteral("/tmp"), false, false, { tools }, 60);
          },
          { sentence(PlimSuiteApp(PlimSuiteApp::halvex).rawValue()) } },
        { "a question asked through executeAsync()",
          [&] {
              (void)bus.executeAsync(PlimSuiteCommandKind::halvexAskPrompt, PlimSuiteApp::tavrel, PlimSuiteApp::halvex,
                                     std::nullopt, std::nullopt, QStringLiteral("Why?"), false, false, { tools }, 60);
          },
          {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(go);
        c.ask();
        EXPECT_EQ(PlimWorkerPools::blockingIO()->activeThreadCount(), 1);
        EXPECT_EQ(QThreadPool::globalInstance()->activeThreadCount(), 0);
        const PlimWorkerPools::Unfinished quit = PlimWorkerPools::waitForAll(QDeadlineTimer(300));
        EXPECT_TRUE(quit.leftBehind);
        EXPECT_EQ(quit.writes, c.named);

        QFile(go).open(QIODevice::WriteOnly);
        const PlimWorkerPools::Unfinished after = PlimWorkerPools::waitForAll(QDeadlineTimer(60000));
        EXPECT_FALSE(after.leftBehind);
        EXPECT_TRUE(after.writes.isEmpty());
    }
    QFile::remove(tavrelTool);
}

// Commands to a program that never answers take no more than their share of the blocking
// pool, however many are asked for: the others wait their turn off the pool, a call of
// another kind asked meanwhile runs at once, a quit's wait names every command that changes
// something (running or waiting), and each command runs once the program answers.
TEST(PlimSuiteCommandBusTest, CommandsToAProgramThatNeverAnswersTakeOnlyTheirShareOfTheBlockingPool)
{
    NoInstalledApplications isolation;
    PlimSuiteCommandBus bus(TestEnvironment::makeTempDirectory());
    const QString tools = TestEnvironment::makeTempDirectory(QStringLiteral("tools"));
    const QString folder = TestEnvironment::makeTempDirectory();
    const QString go = folder + QStringLiteral("/go");
    const QString started = folder + QStringLiteral("/started");
    SuiteTestHelpers::writeScript(tools + QStringLiteral("/halvex-cli"),
                                  "echo x >> '" + QFile::encodeName(started) + "'\ni=0\nwhile [ ! -e '" + QFile::encodeName(go)
                                      + "' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n"
                                        "echo '{\"summary\":\"Done.\"}'\n");
    const auto toolsStarted = [&] {
        QFile file(started);
        return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) : 0;
    };
    QThreadPool* pool = PlimWorkerPools::blockingIO();
    const int share = PlimSuiteCommandBus::commandsAtOnce();
    EXPECT_GE(share, 1);
    EXPECT_LT(share, pool->maxThreadCount());

    // As many commands as the pool has threads: without a share they would hold them all.
    const int commands = pool->maxThreadCount();
    QList<QFuture<PlimSuiteCommandResult>> futures;
    for (int i = 0; i < commands; ++i) {
        futures << bus.executeAsync(PlimSuiteCommandKind::halvexIndexFolder, PlimSuiteApp::tavrel, PlimSuiteApp::halvex,
                                    std::nullopt, std::nullopt, QStringLiteral("/tmp"), false, false, { tools }, 120);
    }
    EXPECT_TRUE(waitUntil([&] { return toolsStarted() == share; }, 60000)) << toolsStarted();

    std::atomic<bool> ran = false;
    pool->start([&ran] { ran = true; });
    EXPECT_TRUE(waitUntil([&] { return ran.load(); }, 20000)) << "a call waited behind the commands";
    EXPECT_EQ(toolsStarted(), share);

    const PlimWorkerPools::Unfinished quit = PlimWorkerPools::waitForAll(QDeadlineTimer(300));
    EXPECT_TRUE(quit.leftBehind);
    EXPECT_EQ(quit.writes.size(), commands);

    QFile(go).open(QIODevice::WriteOnly);
    for (QFuture<PlimSuiteCommandResult>& future : futures) {
        EXPECT_EQ(future.result().summary, QStringLiteral("Done."));
    }
    EXPECT_EQ(toolsStarted(), commands);
    const PlimWorkerPools::Unfinished after = PlimWorkerPools::waitForAll(QDeadlineTimer(60000));
    EXPECT_FALSE(after.leftBehind);
    EXPECT_TRUE(after.writes.isEmpty());
    EXPECT_TRUE(ran.load());
}

TEST(PlimSuiteCommandBusTest, WindowCommandsToARunningTargetBringItForwardOnlyWhenAsked)
{
    REQUIRE_SESSION_BUS();
    NoInstalledApplications isolation;
    PlimSuiteCommandBus bus(TestEnvironment::makeTempDirectory());
    const PlimSuiteApp app = PlimSuiteApp::sornet;
    RunningApplication sornet(app);
    ASSERT_TRUE(sornet.registered);
    FakeApplicationObject fake;
    ASSERT_TRUE(QDBusConnection::sessionBus().registerObject(activationPath(app), &fake, QDBusConnection::ExportAllSlots));

    // openUI with bringToFront: written, rung and activated.
    auto result = bus.execute(PlimSuiteCommandKind::sornetOpenPorts, PlimSuiteApp::tavrel, app, std::nullopt, std::nullopt,
                              std::nullopt, false, true);
    EXPECT_TRUE(result.succeeded);
    EXPECT_EQ(result.transport, PlimSuiteCommandTransport::liveDaemonSilentIPC());
    EXPECT_EQ(result.summary, QStringLiteral("Dispatched sornetOpenPorts to Sornet."));
    EXPECT_TRUE(bus.peekPendingCommand(app, QDateTime::currentDateTimeUtc(), 25));
    EXPECT_TRUE(waitUntil([&] { return fake.activations == 1; }));

    // overlayOrMiniUI with the same flags: not activated.
    result = bus.execute(PlimSuiteCommandKind::sornetToggleQuickHUD, PlimSuiteApp::tavrel, app, std::nullopt, std::nullopt,
                         std::nullopt, true, true);
    EXPECT_TRUE(result.succeeded);
    // An activation would go out on this process's bus connection before the round trip.
    ASSERT_TRUE(SuiteTestHelpers::waitForBusRoundTrip());
    EXPECT_EQ(fake.activations, 1);
    EXPECT_EQ(bus.peekPendingCommand(app, QDateTime::currentDateTimeUtc(), 25)->kind, PlimSuiteCommandKind::sornetToggleQuickHUD);

    QDBusConnection::sessionBus().unregisterObject(activationPath(app));
}

TEST(PlimSuiteCommandBusTest, WindowCommandStartsAnInstalledTargetWithoutRinging)
{
    NoInstalledApplications isolation;
    PlimSuiteCommandBus bus(TestEnvironment::makeTempDirectory());
    const PlimSuiteApp app = PlimSuiteApp::fendra;
    const QString folder = TestEnvironment::makeTempDirectory();
    const QString marker = folder + QStringLiteral("/started");
    SuiteTestHelpers::writeScript(folder + QStringLiteral("/Fendra"), "touch '" + QFile::encodeName(marker) + "'\n");
    writeFile(NoInstalledApplications::dataDir() + QStringLiteral("/applications/com.korvahn.fendra.desktop"),
              "[Desktop Entry]\nType=Application\nExec=" + QFile::encodeName(folder) + "/Fendra\n");
    int rings = 0;
    const auto ringing = PlimDistributedCenter::defaultCenter().addObserver(PlimSuiteCommandBus::notificationName(app),
                                                                            [&](auto&&, auto&&) { ++rings; });

    const auto result = bus.execute(PlimSuiteCommandKind::fendraOpenMemoryDisk, PlimSuiteApp::tavrel, app, std::nullopt,
                                    std::nullopt, std::nullopt, true, true);
    EXPECT_TRUE(result.succeeded);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.transport, PlimSuiteCommandTransport::guiLaunch());
    EXPECT_EQ(bus.peekPendingCommand(app, QDateTime::currentDateTimeUtc(), 25)->kind, PlimSuiteCommandKind::fendraOpenMemoryDisk);
    EXPECT_TRUE(waitUntil([&] { return QFileInfo::exists(marker); }));
    // A ring would go out on this process's bus connection before the round trip.
    ASSERT_TRUE(SuiteTestHelpers::waitForBusRoundTrip());
    EXPECT_EQ(rings, 0);
    PlimDistributedCenter::defaultCenter().removeObserver(ringing);
}

#include "PlimSuiteCommandBusTest.moc"
