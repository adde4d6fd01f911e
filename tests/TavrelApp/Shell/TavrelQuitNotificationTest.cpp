// The built program run by a user (not root) whose settings lock a process of root holds: its
// quit waits for the lock until the quit's deadline, then says what it could not save on
// standard error and in a desktop notification. The desktop's notification server may fail
// it (never answer, answer after 10 s, answer with values of the wrong types, leave the bus
// when called): the notification then holds the quit only a short moment beyond the
// deadline, and standard error and the log have what was not saved all the same. A server that answers
// shows the report as standard error has it, and so does one that answers too late.
// Each run ends by SIGTERM, and the test reads its exit status.
#include "LeftLocks.h"
#include "MissingService.h"
#include "OtherUser.h"
#include "PlimFileIO.h"
#include "RecordingNotificationServer.h"
#include "TavrelAppProcess.h"

#include <QDir>
#include <QElapsedTimer>

#include <algorithm>
#include <iostream>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// The longest a quit beside a held lock may take, from SIGTERM to the program's end, whatever
// the notification server does: the quit's deadline (3 s), the notification's last moment
// beyond it (PlimQuitDeadline::lastReportFloor, 0.3 s) and 1.7 s for the rest on a busy
// machine (ending the workers, closing the windows, the process's end; TavrelAppProcess puts
// all that after the deadline at up to 2 s on one core shared by four such tests). A
// notification that waited as long as it would otherwise (0.5 s for the server's capabilities,
// 2 s for its answer) held such a quit 5.5 s at the least.
constexpr int quitBesideAFailingDesktopMs = 5000;

const QString reportHead = QStringLiteral("Tavrel quit without saving everything:\n");

TEST(TavrelQuitNotification, ANotificationServerThatFailsHoldsAQuitBesideAHeldLockOnlyAMomentBeyondItsDeadline)
{
    if (const auto reason = OtherUser::unavailable())
        GTEST_SKIP() << reason->toStdString();
    using Answers = RecordingNotificationServer::Answers;
    struct Case {
        Answers answers;
        bool shown; // the server is sent the report
    };
    const QList<Case> cases {
        { Answers::never, true },
        { Answers::late, true },
        { Answers::withWrongTypes, true },
        { Answers::byLeavingTheBus, false },
        { Answers::promptly, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(RecordingNotificationServer::toString(c.answers));
        PrivateSessionBus bus;
        if (!bus.start(true))
            SKIP_MISSING_SERVICE() << "dbus-daemon is not available (dbus-daemon)";
        RecordingNotificationServer server(bus.address(), { QStringLiteral("body") }, c.answers);
        ASSERT_TRUE(server.isRunning()) << server.lastError().toStdString();
        TavrelAppProcess app(bus);
        ASSERT_TRUE(app.runAsOtherUser());
        const QString settingsFolder = app.home() + QStringLiteral("/config/Korvahn");
        const QString settings = settingsFolder + QStringLiteral("/Tavrel.conf");
        ASSERT_TRUE(QDir().mkpath(settingsFolder) && OtherUser::give(app.home()));
        ASSERT_TRUE(app.start());
        ASSERT_TRUE(TavrelAppProcess::waitFor([&] {
            return app.call(QStringLiteral("IsLoaded")).toBool() && app.call(QStringLiteral("IsWindowVisible")).toBool();
        })) << app.process().readAll().toStdString();
        // Held from when the window shows, so the window's frame is not saved at the quit.
        const int held = LeftLocks::holdAsThisProcess(settings + QStringLiteral(".lock"));
        ASSERT_GE(held, 0);

        QElapsedTimer clock;
        clock.start();
        const std::optional<int> status = app.terminate(60000);
        const qint64 elapsed = clock.elapsed();
        ::close(held);
        std::cout << "[ measured ] quit beside a held settings lock with a notification server that "
                  << RecordingNotificationServer::toString(c.answers) << " took " << elapsed << " ms" << std::endl;
        const QString output = QString::fromUtf8(app.process().readAll());
        EXPECT_EQ(status, std::optional<int>(0)) << output.toStdString();
        EXPECT_LT(elapsed, quitBesideAFailingDesktopMs);

        // Standard error has the report whole: its head, then the settings' line naming the
        // window's frame among what was not saved.
        const qsizetype head = output.indexOf(reportHead);
        ASSERT_GE(head, 0) << output.toStdString();
        const QString report = output.sliced(head);
        const QString settingsLine = report.section(u'\n', 1).section(u'\n', 0, 0);
        EXPECT_TRUE(settingsLine.contains(QStringLiteral("Tavrel's settings file"))
                    && settingsLine.contains(QStringLiteral("the window's size and place")))
            << output.toStdString();
        // The log has the settings' own line on what was not saved, naming the lock and the key.
        const QList<QByteArray> log = PlimFileIO::readFile(app.home() + QStringLiteral("/data/Korvahn/Tavrel/logs/tavrel.log"))
                                          .value_or(QByteArray())
                                          .split('\n');
        EXPECT_TRUE(std::any_of(log.cbegin(), log.cend(), [&](const QByteArray& line) {
            return line.contains(QString(settings + QStringLiteral(".lock")).replace(u'/', QStringLiteral("\\/")).toUtf8())
                && line.contains("com.korvahn.tavrel.studioWindow");
        })) << log.join('\n').toStdString();

        // A server that is sent the report shows it as standard error has it, also one that
        // answers late or not at all (it reads the call all the same).
        if (c.shown) {
            ASSERT_TRUE(TavrelAppProcess::waitFor([&] { return !server.shown().isEmpty(); }, 10000)) << output.toStdString();
            const QList<RecordingNotificationServer::Shown> shown = server.shown();
            ASSERT_EQ(shown.size(), 1);
            EXPECT_TRUE(shown.first().body.startsWith(reportHead)) << shown.first().body.toStdString();
            EXPECT_TRUE(report.startsWith(shown.first().body)) << shown.first().body.toStdString() << "\n---\n"
                                                               << output.toStdString();
        } else {
            EXPECT_TRUE(server.shown().isEmpty());
        }
    }
}

} // namespace
