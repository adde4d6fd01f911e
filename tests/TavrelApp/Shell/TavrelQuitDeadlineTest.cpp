// The built program's quit ends within its deadline whatever the programs it talks to do:
// a keyring that owns the Secret Service's name but never answers (one waiting on an
// unlock prompt nobody answers looks like this), asked by the Settings window whether a
// key is saved or told to save one, and a session bus that does not answer (its daemon
// stopped). A key left unsaved is named in the quit's report, and a quit that leaves work
// behind still removes the settings' private copy. Each run ends by SIGTERM; the test reads
// the exit status, the time from the signal to the end and what the quit said.
#include "LeftLocks.h"
#include "MissingService.h"
#include "RecordingNotificationServer.h"
#include "SilentSecretService.h"
#include "StatusNotifierHost.h"
#include "TavrelAppProcess.h"
#include "VirtualDisplay.h"

#include <QDir>
#include <QElapsedTimer>
#include <QScopeGuard>

#include <iostream>
#include <memory>
#include <optional>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// The longest such a quit may take: the quit's deadline (3 s) and, as for a quit beside held
// locks, up to 2 s for the rest on a busy machine (TavrelAppProcess::quitBesideHeldLocksMs),
// with a second more to spare. Waiting for the keyring or the bus as they would be waited for
// otherwise held the quit 17-49 s (the keyring) and 25 s at least (the bus).
constexpr int quitBesideSilentPeersMs = TavrelAppProcess::quitBesideHeldLocksMs + 2000;

const QString reportHead = QStringLiteral("Tavrel quit without saving everything");

// The built program on a bus of its own whose keyring owns its name but never answers, with
// a desktop notification server that records what the quit shows.
struct SilentKeyringSession {
    PrivateSessionBus bus;
    std::unique_ptr<SilentSecretService> keyring;
    std::unique_ptr<RecordingNotificationServer> notifications;
    std::unique_ptr<TavrelAppProcess> app;

    // The bus and the program to start on it (its home made); false without dbus-daemon.
    bool prepare()
    {
        if (!bus.start())
            return false;
        keyring = std::make_unique<SilentSecretService>(bus.address());
        notifications = std::make_unique<RecordingNotificationServer>(bus.address());
        app = std::make_unique<TavrelAppProcess>(bus);
        return true;
    }
    // Starts the program and waits for its window: nothing once it shows, else what failed.
    std::optional<QString> launch()
    {
        if (!keyring->isRunning())
            return keyring->lastError();
        if (!notifications->isRunning())
            return notifications->lastError();
        if (!app->start() || !app->waitForWindow())
            return QStringLiteral("the program showed no window: ") + QString::fromUtf8(app->process().readAll());
        return std::nullopt;
    }
};

// The bus's daemon stopped for as long as it lives (as a bus that does not answer), then
// continued.
class StoppedBus {
public:
    explicit StoppedBus(qint64 pid) : m_pid(pid) { m_stopped = pid > 0 && ::kill(pid_t(pid), SIGSTOP) == 0; }
    ~StoppedBus()
    {
        if (m_stopped)
            ::kill(pid_t(m_pid), SIGCONT);
    }
    StoppedBus(const StoppedBus&) = delete;
    StoppedBus& operator=(const StoppedBus&) = delete;
    bool isStopped() const { return m_stopped; }

private:
    qint64 m_pid;
    bool m_stopped = false;
};

// SIGTERM to the program, and what its quit gave: the exit status, the time from the
// signal to the end (printed as measured) and what it said on its way out.
struct TimedQuit {
    std::optional<int> status;
    qint64 elapsed = 0;
    QString output;
};

TimedQuit quitAndTime(TavrelAppProcess& app, const char* what)
{
    QElapsedTimer clock;
    clock.start();
    TimedQuit quit;
    quit.status = app.terminate(90000);
    quit.elapsed = clock.elapsed();
    std::cout << "[ measured ] quit " << what << " took " << quit.elapsed << " ms" << std::endl;
    quit.output = QString::fromUtf8(app.process().readAll());
    return quit;
}

TEST(TavrelQuitDeadline, AQuitEndsWithinItsDeadlineWhileTheKeyringNeverAnswersWhetherAKeyIsSaved)
{
    SilentKeyringSession session;
    if (!session.prepare())
        SKIP_MISSING_SERVICE() << "dbus-daemon is not available (dbus-daemon)";
    const std::optional<QString> failed = session.launch();
    ASSERT_FALSE(failed) << failed->toStdString();
    // Opening Settings (a control set to what it is) makes its AI card ask the keyring
    // whether a key is saved, on a worker; the keyring takes the call and never answers.
    ASSERT_TRUE(session.app->call(QStringLiteral("SetSettingsControl"),
                                  { QStringLiteral("startInMenuBarOnlyToggle"), QStringLiteral("false") })
                    .toBool());
    ASSERT_TRUE(TavrelAppProcess::waitFor([&] { return session.keyring->callsReceived() > 0; }, 60000));

    const TimedQuit quit = quitAndTime(*session.app, "while the keyring never answers");
    EXPECT_EQ(quit.status, std::optional<int>(0)) << quit.output.toStdString();
    EXPECT_LT(quit.elapsed, quitBesideSilentPeersMs) << quit.output.toStdString();
    // A presence check writes nothing: nothing is said unsaved.
    EXPECT_FALSE(quit.output.contains(reportHead)) << quit.output.toStdString();
}

// A key saved while the keyring never answers is a write the quit cannot wait for: the
// program still ends within its deadline, and its report (on standard error and in the one
// notification) says, in the interface language, that the key may not have been saved.
TEST(TavrelQuitDeadline, AKeyTheKeyringNeverSavesIsNamedInTheQuitsReport)
{
    struct Case {
        const char* language;
        QString header;
        QString line;
    };
    const QList<Case> cases {
        { "en", QStringLiteral("Tavrel quit without saving everything:"),
          QStringLiteral("The API key being saved to the keyring may not have been saved: the keyring did not answer in time.") },
        { "tr", QStringLiteral("Tavrel her şeyi kaydetmeden kapandı:"),
          QStringLiteral("Anahtarlığa kaydedilen API anahtarı kaydedilmemiş olabilir: anahtarlık zamanında yanıt vermedi.") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        SilentKeyringSession session;
        if (!session.prepare())
            SKIP_MISSING_SERVICE() << "dbus-daemon is not available (dbus-daemon)";
        const std::optional<QString> failed = session.launch();
        ASSERT_FALSE(failed) << failed->toStdString();
        const auto set = [&](const QString& control, const QString& value) {
            return session.app->call(QStringLiteral("SetSettingsControl"), { control, value }).toBool();
        };
        ASSERT_TRUE(set(QStringLiteral("languagePicker"), QString::fromLatin1(c.language)));
        // The provider that takes a key of the reader's, and a key typed and saved.
        ASSERT_TRUE(set(QStringLiteral("providerTile_openAI"), QStringLiteral("click")));
        ASSERT_TRUE(set(QStringLiteral("apiKeyField"), QStringLiteral("sk-quit-test-0123456789")));
        const int asked = session.keyring->callsReceived();
        ASSERT_TRUE(set(QStringLiteral("apiKeySave"), QStringLiteral("click")));
        ASSERT_TRUE(TavrelAppProcess::waitFor([&] { return session.keyring->callsReceived() > asked; }, 60000));

        const TimedQuit quit = quitAndTime(*session.app, "while the keyring never saves a key");
        EXPECT_EQ(quit.status, std::optional<int>(0)) << quit.output.toStdString();
        EXPECT_LT(quit.elapsed, quitBesideSilentPeersMs) << quit.output.toStdString();
        const qsizetype reportAt = quit.output.indexOf(c.header);
        ASSERT_GE(reportAt, 0) << quit.output.toStdString();
        EXPECT_TRUE(quit.output.sliced(reportAt).split(u'\n').contains(c.line)) << quit.output.toStdString();
        EXPECT_FALSE(quit.output.contains(QStringLiteral("sk-quit-test"))) << "the key is never shown";
        const QList<RecordingNotificationServer::Shown> shown = session.notifications->shown();
        ASSERT_EQ(shown.size(), 1) << quit.output.toStdString();
        const QStringList body = shown.first().body.split(u'\n');
        EXPECT_EQ(body.first(), c.header) << shown.first().body.toStdString();
        EXPECT_TRUE(body.contains(c.line)) << shown.first().body.toStdString();
    }
}

// A quit that leaves work behind (a keyring that never answers whether a key is saved) ends
// without the program's static clean-up, yet removes the settings' private copy (made
// while another program holds the settings' lock) before it ends, as an ordinary end does.
TEST(TavrelQuitDeadline, AQuitThatLeavesWorkBehindRemovesTheSettingsPrivateCopy)
{
    SilentKeyringSession session;
    if (!session.prepare())
        SKIP_MISSING_SERVICE() << "dbus-daemon is not available (dbus-daemon)";
    const std::optional<QString> failed = session.launch();
    ASSERT_FALSE(failed) << failed->toStdString();
    TavrelAppProcess& app = *session.app;
    const QString settingsFolder = app.home() + QStringLiteral("/config/Korvahn");
    ASSERT_TRUE(QDir().mkpath(settingsFolder));
    const int held = LeftLocks::holdAsThisProcess(settingsFolder + QStringLiteral("/Tavrel.conf.lock"));
    ASSERT_GE(held, 0);
    const auto closeHeld = qScopeGuard([held] { ::close(held); });
    const auto privateCopies = [&] {
        return QDir(app.home() + QStringLiteral("/runtime"))
            .entryList({ QStringLiteral("Korvahn-settings-*") }, QDir::AllEntries | QDir::Hidden);
    };
    // A preference changed under the held lock goes to a private copy; opening Settings has
    // its AI card ask the keyring whether a key is saved, which it never answers.
    ASSERT_TRUE(app.call(QStringLiteral("SetSettingsControl"), { QStringLiteral("languagePicker"), QStringLiteral("tr") }).toBool());
    ASSERT_TRUE(TavrelAppProcess::waitFor([&] { return !privateCopies().isEmpty(); }, 60000));
    ASSERT_TRUE(TavrelAppProcess::waitFor([&] { return session.keyring->callsReceived() > 0; }, 60000));

    const TimedQuit quit = quitAndTime(app, "leaving work behind beside a held settings lock");
    EXPECT_EQ(quit.status, std::optional<int>(0)) << quit.output.toStdString();
    EXPECT_LT(quit.elapsed, quitBesideSilentPeersMs) << quit.output.toStdString();
    EXPECT_TRUE(app.logMessages().contains(QStringLiteral("Left behind at the quit's deadline: "))) << app.logMessages().toStdString();
    EXPECT_TRUE(privateCopies().isEmpty()) << privateCopies().join(u' ').toStdString();
}

TEST(TavrelQuitDeadline, AQuitEndsWithinItsDeadlineWhileTheSessionBusDoesNotAnswer)
{
    PrivateSessionBus bus;
    if (!bus.start())
        SKIP_MISSING_SERVICE() << "dbus-daemon is not available (dbus-daemon)";
    TavrelAppProcess app(bus);
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForWindow()) << app.process().readAll().toStdString();
    const StoppedBus stopped(bus.processId());
    ASSERT_TRUE(stopped.isStopped());

    const TimedQuit quit = quitAndTime(app, "while the session bus does not answer");
    EXPECT_EQ(quit.status, std::optional<int>(0)) << quit.output.toStdString();
    EXPECT_LT(quit.elapsed, quitBesideSilentPeersMs) << quit.output.toStdString();
}

// The same with the program's tray item shown in a desktop's tray (an X server and a tray
// host on the program's bus): the item is given back to the bus at the quit.
TEST(TavrelQuitDeadline, AQuitWithATrayItemEndsWithinItsDeadlineWhileTheSessionBusDoesNotAnswer)
{
    VirtualDisplay display;
    PrivateSessionBus bus;
    if (const auto missing = startDisplayAndBus(display, bus))
        SKIP_MISSING_SERVICE() << *missing;
    // The tray host takes its name on the session bus it is given: the program's.
    const QByteArray ownBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    StatusNotifierHost host;
    qputenv("DBUS_SESSION_BUS_ADDRESS", ownBus);
    ASSERT_TRUE(host.isRunning()) << host.lastError().toStdString();
    TavrelAppProcess app(bus, display.display());
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForWindow()) << app.process().readAll().toStdString();
    const QString output = QString::fromUtf8(app.process().readAll());
    if (output.contains(QStringLiteral("Could not load the Qt platform plugin \"xcb\"")))
        SKIP_MISSING_SERVICE() << "Qt's X11 platform plugin is missing (qt6-qpa-plugins)";
    ASSERT_FALSE(host.waitForItem().isEmpty()) << output.toStdString();
    const StoppedBus stopped(bus.processId());
    ASSERT_TRUE(stopped.isStopped());

    const TimedQuit quit = quitAndTime(app, "with a tray item while the session bus does not answer");
    EXPECT_EQ(quit.status, std::optional<int>(0)) << quit.output.toStdString();
    EXPECT_LT(quit.elapsed, quitBesideSilentPeersMs) << quit.output.toStdString();
}

} // namespace
