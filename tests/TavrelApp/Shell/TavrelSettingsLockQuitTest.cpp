// The built program run by a user (not root) whose config folder holds a settings lock of
// root: the quit writes the window's frame under that lock, and QSettings waited for it
// without end, so the program never ended. Left by a process that has ended (before the
// start, or put there while the window shows), it is set aside and the frame written; held
// by a process that runs, it is kept, the log says so, the quit waits for it no longer than
// its deadline, says on standard error that the frame was not saved, and leaves no private
// copy of the settings.
// Each run ends by SIGTERM, and the test reads its exit status.
#include "LeftLocks.h"
#include "MissingService.h"
#include "OtherUser.h"
#include "PlimFileIO.h"
#include "RecordingNotificationServer.h"
#include "TavrelAppProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <iostream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

TEST(TavrelQuitOtherUser, ASettingsLockOfAnotherUserHoldsNoQuit)
{
    if (const auto reason = OtherUser::unavailable())
        GTEST_SKIP() << reason->toStdString();
    enum class Left { beforeTheStart, whileTheWindowShows, heldByARunningProcess };
    struct Case {
        const char* what;
        Left left;
        mode_t mode;
    };
    const QList<Case> cases {
        { "left by an ended process before the start (mode 600)", Left::beforeTheStart, 0600 },
        { "left by an ended process while the window shows (mode 000)", Left::whileTheWindowShows, 0000 },
        { "held by a running process (mode 644)", Left::heldByARunningProcess, 0644 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PrivateSessionBus bus;
        if (!bus.start(true))
            SKIP_MISSING_SERVICE() << "dbus-daemon is not available (dbus-daemon)";
        TavrelAppProcess app(bus);
        ASSERT_TRUE(app.runAsOtherUser());
        const QString settingsFolder = app.home() + QStringLiteral("/config/Korvahn");
        const QString settings = settingsFolder + QStringLiteral("/Tavrel.conf");
        const QString lock = settings + QStringLiteral(".lock");
        ASSERT_TRUE(QDir().mkpath(settingsFolder) && OtherUser::give(app.home()));

        const QByteArray endedLines = LeftLocks::lines(LeftLocks::pidOfAnEndedProcess(), "Tavrel");
        if (c.left == Left::beforeTheStart)
            ASSERT_TRUE(LeftLocks::plantAsRoot(lock, endedLines, c.mode));
        ASSERT_TRUE(app.start());
        ASSERT_TRUE(app.waitForWindow()) << app.process().readAll().toStdString();

        int held = -1;
        if (c.left == Left::whileTheWindowShows) {
            ASSERT_TRUE(LeftLocks::plantAsRoot(lock, endedLines, c.mode));
        } else if (c.left == Left::heldByARunningProcess) {
            // This process (root) holds it as QLockFile does: its lines and a flock.
            const QByteArray program = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8();
            ASSERT_TRUE(LeftLocks::plantAsRoot(lock, LeftLocks::lines(QCoreApplication::applicationPid(), program), c.mode));
            held = ::open(QFile::encodeName(lock).constData(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(held, 0);
            ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
        }
        struct stat before {};
        EXPECT_EQ(::lstat(QFile::encodeName(lock).constData(), &before), c.left == Left::beforeTheStart ? -1 : 0)
            << "a lock left before the start is set aside at the start";

        QElapsedTimer clock;
        clock.start();
        const std::optional<int> status = app.terminate(60000);
        const qint64 elapsed = clock.elapsed();
        std::cout << "[ measured ] quit over a settings lock " << c.what << " took " << elapsed << " ms" << std::endl;
        const QByteArray output = app.process().readAll();
        EXPECT_EQ(status, std::optional<int>(0)) << output.toStdString();
        EXPECT_LT(elapsed, TavrelAppProcess::quitBesideHeldLocksMs);

        const QStringList copies = QDir(settingsFolder).entryList({ QStringLiteral("Tavrel.conf.lock.corrupt-*") },
                                                                 QDir::AllEntries | QDir::System | QDir::Hidden);
        const QByteArray log = PlimFileIO::readFile(app.home() + QStringLiteral("/data/Korvahn/Tavrel/logs/tavrel.log")).value_or(QByteArray());
        if (c.left == Left::heldByARunningProcess) {
            struct stat after {};
            ASSERT_EQ(::lstat(QFile::encodeName(lock).constData(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino) << "the holder's lock stays";
            EXPECT_TRUE(copies.isEmpty()) << copies.join(u' ').toStdString();
            EXPECT_FALSE(PlimFileIO::readFile(settings).value_or(QByteArray()).contains("com.korvahn.tavrel.studioWindow")) << "nothing was written under the holder";
            EXPECT_TRUE(log.contains(QStringLiteral("is held by process %1").arg(QCoreApplication::applicationPid()).toUtf8()))
                << log.toStdString();
            const QByteArray unsaved = QStringLiteral("%1 is held by process %2 (%3) of user root: settings changed while it was held were not saved: ")
                                           .arg(lock)
                                           .arg(QCoreApplication::applicationPid())
                                           .arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName())
                                           .toUtf8();
            const qsizetype said = output.indexOf(unsaved);
            ASSERT_GE(said, 0) << output.toStdString();
            EXPECT_TRUE(output.sliced(said).split('\n').first().contains("com.korvahn.tavrel.studioWindow")) << output.toStdString();
            EXPECT_TRUE(log.contains("settings changed while it was held were not saved")) << "the quit says it in the log too: " << log.toStdString();
            const QStringList privateCopies = QDir(app.home() + QStringLiteral("/runtime"))
                                                  .entryList({ QStringLiteral("Korvahn-settings-*") }, QDir::AllEntries | QDir::Hidden);
            EXPECT_TRUE(privateCopies.isEmpty()) << privateCopies.join(u' ').toStdString();
            ::close(held);
        } else {
            EXPECT_EQ(copies.size(), 1) << copies.join(u' ').toStdString();
            EXPECT_TRUE(PlimFileIO::readFile(settings).value_or(QByteArray()).contains("com.korvahn.tavrel.studioWindow")) << "the frame was written at the quit";
        }
    }
}

// Held by another user's process from when the window shows, the settings file does not
// get the language chosen in the Settings window nor the window's frame. The quit's report,
// on standard error and in the desktop notification, names them as the Settings window
// does, in the language chosen, with the holder, never by their keys nor the file; the log
// keeps the keys (the settings' own line on standard error too).
TEST(TavrelQuitOtherUser, BesideAHeldSettingsFileTheQuitNamesTheUnsavedSettingsAsTheSettingsWindowDoes)
{
    if (const auto reason = OtherUser::unavailable())
        GTEST_SKIP() << reason->toStdString();
    const QString pid = QString::number(QCoreApplication::applicationPid());
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    struct Case {
        const char* language;
        QString header;
        QString line;
    };
    const QList<Case> cases {
        { "en", QStringLiteral("Tavrel quit without saving everything:"),
          QStringLiteral("Another program holds Tavrel's settings file (process %1 (%2) of user root), so these were not saved: "
                         "Interface Language, the window's size and place")
              .arg(pid, program) },
        { "tr", QStringLiteral("Tavrel her şeyi kaydetmeden kapandı:"),
          QStringLiteral("Tavrel'in ayar dosyasını başka bir program tutuyor (root kullanıcısının %1 numaralı %2 süreci); bu "
                         "yüzden şunlar kaydedilmedi: Arayüz Dili, pencerenin boyutu ve yeri")
              .arg(pid, program) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        PrivateSessionBus bus;
        if (!bus.start(true))
            SKIP_MISSING_SERVICE() << "dbus-daemon is not available (dbus-daemon)";
        RecordingNotificationServer notifications(bus.address());
        ASSERT_TRUE(notifications.isRunning()) << notifications.lastError().toStdString();
        TavrelAppProcess app(bus);
        ASSERT_TRUE(app.runAsOtherUser());
        const QString settingsFolder = app.home() + QStringLiteral("/config/Korvahn");
        ASSERT_TRUE(QDir().mkpath(settingsFolder) && OtherUser::give(app.home()));
        ASSERT_TRUE(app.start());
        ASSERT_TRUE(app.waitForWindow()) << app.process().readAll().toStdString();
        const int held = LeftLocks::holdAsThisProcess(settingsFolder + QStringLiteral("/Tavrel.conf.lock"));
        ASSERT_GE(held, 0);
        ASSERT_TRUE(app.call(QStringLiteral("SetSettingsControl"),
                             { QStringLiteral("languagePicker"), QString::fromLatin1(c.language) })
                        .toBool());
        ASSERT_TRUE(app.call(QStringLiteral("IsLoaded")).toBool()); // the choice is applied before the quit

        const std::optional<int> status = app.terminate(60000);
        const QString output = QString::fromUtf8(app.process().readAll());
        ::close(held);
        EXPECT_EQ(status, std::optional<int>(0)) << output.toStdString();
        const qsizetype reportAt = output.indexOf(c.header);
        ASSERT_GE(reportAt, 0) << output.toStdString();
        const QString report = output.sliced(reportAt);
        EXPECT_TRUE(report.split(u'\n').contains(c.line)) << report.toStdString();
        EXPECT_FALSE(report.contains(QStringLiteral("com.korvahn.")) || report.contains(settingsFolder)) << report.toStdString();
        const QList<RecordingNotificationServer::Shown> shown = notifications.shown();
        ASSERT_EQ(shown.size(), 1) << output.toStdString();
        EXPECT_EQ(shown.first().body, c.header + QLatin1Char('\n') + c.line) << shown.first().body.toStdString();
        const QString log = QString::fromUtf8(
            PlimFileIO::readFile(app.home() + QStringLiteral("/data/Korvahn/Tavrel/logs/tavrel.log")).value_or(QByteArray()));
        EXPECT_TRUE(log.contains(QStringLiteral("Tavrel.conf): com.korvahn.preferredLanguage, com.korvahn.tavrel.studioWindow")))
            << log.toStdString();
    }
}

} // namespace
