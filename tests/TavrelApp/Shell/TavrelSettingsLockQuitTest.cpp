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
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// The quit's report, once on standard error (`output`) and as the one notification shown:
// `header`, then `line` among its lines.
void expectReport(const QString& output, const RecordingNotificationServer& notifications, const QString& header, const QString& line)
{
    const qsizetype reportAt = output.indexOf(header);
    ASSERT_GE(reportAt, 0) << output.toStdString();
    EXPECT_TRUE(output.sliced(reportAt).split(u'\n').contains(line)) << output.toStdString();
    const QList<RecordingNotificationServer::Shown> shown = notifications.shown();
    ASSERT_EQ(shown.size(), 1) << output.toStdString();
    EXPECT_EQ(shown.first().body, header + QLatin1Char('\n') + line) << shown.first().body.toStdString();
}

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
        const QByteArray log = app.logMessages().toUtf8();
        if (c.left == Left::heldByARunningProcess) {
            struct stat after {};
            ASSERT_EQ(::lstat(QFile::encodeName(lock).constData(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino) << "the holder's lock stays";
            EXPECT_TRUE(copies.isEmpty()) << copies.join(u' ').toStdString();
            EXPECT_FALSE(PlimFileIO::readFile(settings).value_or(QByteArray()).contains("com.korvahn.tavrel.studioWindow=")) << "nothing was written under the holder";
            EXPECT_TRUE(log.contains(QStringLiteral("is held by process %1").arg(QCoreApplication::applicationPid()).toUtf8()))
                << log.toStdString();
            const QByteArray unsaved = QStringLiteral("%1 is held by process %2 (%3) of user root: settings changed while it was held were not saved: ")
                                           .arg(lock)
                                           .arg(QCoreApplication::applicationPid())
                                           .arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName())
                                           .toUtf8();
            // The settings' own line, with the keys and the lock's path, goes to the log: the
            // quit's report says it to the reader.
            EXPECT_FALSE(output.contains(unsaved)) << output.toStdString();
            EXPECT_FALSE(output.contains("com.korvahn.")) << output.toStdString();
            const qsizetype said = log.indexOf(unsaved);
            ASSERT_GE(said, 0) << log.toStdString();
            EXPECT_TRUE(log.sliced(said).split('\n').first().contains("com.korvahn.tavrel.studioWindow")) << log.toStdString();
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
// keeps the keys (and the settings' own line, which standard error does not get).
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
        expectReport(output, notifications, c.header, c.line);
        EXPECT_FALSE(output.contains(QStringLiteral("com.korvahn.")) || output.contains(settingsFolder)) << output.toStdString();
        const QString log = app.logMessages();
        EXPECT_TRUE(log.contains(QStringLiteral("Tavrel.conf): com.korvahn.preferredLanguage, com.korvahn.tavrel.studioWindow")))
            << log.toStdString();
    }
}

// The settings folder full, or one its user may not write, or the settings file read-only
// in a folder that takes files, from when the window shows: the language chosen in the
// Settings window and the window's frame cannot be written. The quit's report, on standard
// error and in the desktop notification, names them as the Settings window does, in the
// language chosen, with why in the reader's words and the settings file to see to; no key
// goes to standard error, the log keeps them.
TEST(TavrelQuitOtherUser, ASettingsFolderThatCannotBeWrittenIsNamedInTheQuitsReport)
{
    if (const auto reason = OtherUser::unavailable())
        GTEST_SKIP() << reason->toStdString();
    enum class Blocked { readOnly, full, readOnlyFile };
    struct Case {
        const char* what;
        const char* language;
        Blocked blocked;
        QString header;
        QString line; // %1: the settings file
    };
    const QList<Case> cases {
        { "read-only, English", "en", Blocked::readOnly, QStringLiteral("Tavrel quit without saving everything:"),
          QStringLiteral("Tavrel's settings file %1 could not be written because the settings folder cannot be written, so these were "
                         "not saved: Interface Language, the window's size and place") },
        { "read-only, Turkish", "tr", Blocked::readOnly, QStringLiteral("Tavrel her şeyi kaydetmeden kapandı:"),
          QStringLiteral("Tavrel'in ayar dosyası %1 ayar klasörüne yazılamadığı için yazılamadı; bu yüzden şunlar kaydedilmedi: Arayüz "
                         "Dili, pencerenin boyutu ve yeri") },
        { "full, English", "en", Blocked::full, QStringLiteral("Tavrel quit without saving everything:"),
          QStringLiteral("Tavrel's settings file %1 could not be written because the disk is full, so these were not saved: Interface "
                         "Language, the window's size and place") },
        { "full, Turkish", "tr", Blocked::full, QStringLiteral("Tavrel her şeyi kaydetmeden kapandı:"),
          QStringLiteral("Tavrel'in ayar dosyası %1 disk dolu olduğu için yazılamadı; bu yüzden şunlar kaydedilmedi: Arayüz Dili, "
                         "pencerenin boyutu ve yeri") },
        { "the file read-only, English", "en", Blocked::readOnlyFile, QStringLiteral("Tavrel quit without saving everything:"),
          QStringLiteral("Tavrel's settings file %1 cannot be replaced because it is read-only or locked by the system, so these "
                         "were not saved: Interface Language, the window's size and place") },
        { "the file read-only, Turkish", "tr", Blocked::readOnlyFile, QStringLiteral("Tavrel her şeyi kaydetmeden kapandı:"),
          QStringLiteral("Tavrel'in ayar dosyası %1 salt okunur ya da sistem tarafından kilitli olduğu için değiştirilemiyor; bu "
                         "yüzden şunlar kaydedilmedi: Arayüz Dili, pencerenin boyutu ve yeri") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PrivateSessionBus bus;
        if (!bus.start(true))
            SKIP_MISSING_SERVICE() << "dbus-daemon is not available (dbus-daemon)";
        RecordingNotificationServer notifications(bus.address());
        ASSERT_TRUE(notifications.isRunning()) << notifications.lastError().toStdString();
        TavrelAppProcess app(bus);
        ASSERT_TRUE(app.runAsOtherUser());
        const QString settingsFolder = app.home() + QStringLiteral("/config/Korvahn");
        const QString settings = settingsFolder + QStringLiteral("/Tavrel.conf");
        ASSERT_TRUE(QDir().mkpath(settingsFolder));
        // A settings file there from the start (an empty one is one), made read-only later.
        if (c.blocked == Blocked::readOnlyFile)
            ASSERT_TRUE(PlimFileIO::writeFileAtomically(settings, QByteArray()));
        ASSERT_TRUE(OtherUser::give(app.home()));
        const QByteArray folder = QFile::encodeName(settingsFolder);
        // A small tmpfs of the other user's on the settings folder, filled once the window shows.
        struct Unmount {
            QByteArray folder;
            ~Unmount()
            {
                if (!folder.isEmpty())
                    ::umount2(folder.constData(), MNT_DETACH);
            }
        } unmount;
        if (c.blocked == Blocked::full) {
            const QByteArray options = QByteArrayLiteral("size=256k,nr_inodes=64,mode=0700,uid=") + QByteArray::number(OtherUser::uid)
                + ",gid=" + QByteArray::number(OtherUser::gid);
            if (::mount("tmpfs", folder.constData(), "tmpfs", 0, options.constData()) != 0) {
                std::cout << "not checked: " << c.what << " (no tmpfs can be mounted here)" << std::endl;
                continue;
            }
            unmount.folder = folder;
        }
        ASSERT_TRUE(app.start());
        ASSERT_TRUE(app.waitForWindow()) << app.process().readAll().toStdString();
        if (c.blocked == Blocked::readOnly) {
            ASSERT_EQ(::chmod(folder.constData(), 0555), 0);
        } else if (c.blocked == Blocked::readOnlyFile) {
            ASSERT_EQ(::chmod(QFile::encodeName(settings).constData(), 0444), 0);
        } else {
            const int filler = ::open(folder + "/filler", O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
            const QByteArray block(4096, 'x');
            while (filler >= 0 && ::write(filler, block.constData(), size_t(block.size())) > 0) {
            }
            ::close(filler);
            for (int number = 0;; ++number) {
                const int file = ::open(folder + "/inode-" + QByteArray::number(number), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
                if (file < 0)
                    break;
                ::close(file);
            }
        }
        ASSERT_TRUE(app.call(QStringLiteral("SetSettingsControl"),
                             { QStringLiteral("languagePicker"), QString::fromLatin1(c.language) })
                        .toBool());
        ASSERT_TRUE(app.call(QStringLiteral("IsLoaded")).toBool()); // the choice is applied before the quit

        const std::optional<int> status = app.terminate(60000);
        const QString output = QString::fromUtf8(app.process().readAll());
        EXPECT_EQ(status, std::optional<int>(0)) << output.toStdString();
        expectReport(output, notifications, c.header, c.line.arg(settings));
        EXPECT_FALSE(output.contains(QStringLiteral("com.korvahn."))) << output.toStdString();
        const QString log = app.logMessages();
        EXPECT_TRUE(log.contains(QStringLiteral("Settings not saved at the quit (%1): com.korvahn.preferredLanguage, com.korvahn.tavrel.studioWindow").arg(settings)))
            << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("%1 could not be written (").arg(settings))) << log.toStdString();
        if (c.blocked == Blocked::readOnlyFile)
            EXPECT_TRUE(log.contains(QStringLiteral("%1 could not be written (the file cannot be replaced, it is read-only or locked by the system: ")
                                         .arg(settings)))
                << log.toStdString();
        ::chmod(folder.constData(), 0700);
    }
}

// The settings folder made read-only while the window shows, the language chosen in the
// Settings window cannot be written; made writable again, with nothing else written, the
// program writes it on its own (the folder tells it), says so once in the log, and its quit
// has nothing left to report.
TEST(TavrelQuitOtherUser, APreferenceKeptWhileTheSettingsFolderWasReadOnlyIsWrittenOnceItIsWritable)
{
    if (const auto reason = OtherUser::unavailable())
        GTEST_SKIP() << reason->toStdString();
    PrivateSessionBus bus;
    if (!bus.start(true))
        SKIP_MISSING_SERVICE() << "dbus-daemon is not available (dbus-daemon)";
    TavrelAppProcess app(bus);
    ASSERT_TRUE(app.runAsOtherUser());
    const QString settingsFolder = app.home() + QStringLiteral("/config/Korvahn");
    const QString settings = settingsFolder + QStringLiteral("/Tavrel.conf");
    ASSERT_TRUE(QDir().mkpath(settingsFolder) && OtherUser::give(app.home()));
    const QByteArray folder = QFile::encodeName(settingsFolder);
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForWindow()) << app.process().readAll().toStdString();
    ASSERT_EQ(::chmod(folder.constData(), 0555), 0);
    ASSERT_TRUE(app.call(QStringLiteral("SetSettingsControl"), { QStringLiteral("languagePicker"), QStringLiteral("tr") }).toBool());
    ASSERT_TRUE(app.call(QStringLiteral("IsLoaded")).toBool()); // the choice is applied
    const auto written = [&] { return PlimFileIO::readFile(settings).value_or(QByteArray()).contains("com.korvahn.preferredLanguage=tr"); };
    EXPECT_FALSE(written()) << "the folder takes no write";
    EXPECT_TRUE(app.logMessages().contains(QStringLiteral("%1 could not be written (").arg(settings))) << app.logMessages().toStdString();

    ASSERT_EQ(::chmod(folder.constData(), 0755), 0);
    QElapsedTimer waited;
    waited.start();
    TavrelAppProcess::waitFor(written);
    // The log line follows the write.
    TavrelAppProcess::waitFor([&] { return app.logMessages().contains(QStringLiteral("%1 is written again: ").arg(settings)); }, 30000);
    std::cout << "[ measured ] the kept preference was written " << waited.elapsed() << " ms after the folder was writable" << std::endl;
    EXPECT_TRUE(written()) << "written with no other write of the program";
    EXPECT_EQ(app.logMessages().count(QStringLiteral("%1 is written again: ").arg(settings)), 1) << app.logMessages().toStdString();

    const std::optional<int> status = app.terminate(60000);
    const QString output = QString::fromUtf8(app.process().readAll());
    EXPECT_EQ(status, std::optional<int>(0)) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("Tavrel quit without saving everything"))) << output.toStdString();
    EXPECT_TRUE(PlimFileIO::readFile(settings).value_or(QByteArray()).contains("com.korvahn.preferredLanguage=tr"));
}

} // namespace
