// The built program run by a user (not root) while a process of root holds the library's
// lock, as a "sudo Tavrel" on the same library does while it saves: a book handed to the
// window over D-Bus is shown, and the window says its save waits. SIGTERM then ends the
// program within the quit's one deadline (TavrelAppProcess::quitBesideHeldLocksMs) with
// status 0, saying on standard error that the book was not added and why. The book keeps its
// folder, record and import mark, so that the next start, the lock given up, lists and
// stores it. With the settings' lock held too, the quit keeps the same deadline for both, and
// one desktop notification lists all it did not save, the settings with the library, in words
// a notification server that reads markup shows as written.
#include "LeftLocks.h"
#include "MissingService.h"
#include "OtherUser.h"
#include "PlimFileIO.h"
#include "PlimSingleInstance.h"
#include "ReadLibraryStore.h"
#include "RecordingNotificationServer.h"
#include "StudioSampleLibrary.h"
#include "TavrelAppProcess.h"

#include <QCoreApplication>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <fcntl.h>
#include <iostream>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// Makes `lock` held by this process (root) as QLockFile holds it: its lines and a flock, kept
// while the descriptor returned stays open (-1 when it could not be made).
int holdAsRoot(const QString& lock)
{
    const QByteArray program = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8();
    if (!LeftLocks::plantAsRoot(lock, LeftLocks::lines(QCoreApplication::applicationPid(), program), 0644))
        return -1;
    const int held = ::open(QFile::encodeName(lock).constData(), O_RDONLY | O_CLOEXEC);
    if (held >= 0 && ::flock(held, LOCK_EX | LOCK_NB) != 0) {
        ::close(held);
        return -1;
    }
    return held;
}

// How messages name this process as a lock's holder.
QString holderName()
{
    return QStringLiteral("process %1 (%2) of user root")
        .arg(QCoreApplication::applicationPid())
        .arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
}

// A library used before, so that a start writes nothing (no welcome list under the lock).
void writeUsedLibrary(const QString& library)
{
    ReadLibraryStore store(library);
    ASSERT_TRUE(store.saveFeeds({}) && store.saveItems({}));
    store.markBootstrapped();
}

// Hands the book at `epub` to the running program as a later launch does (Open on the
// application's bus name) and waits until it is listed and the window says that its save
// waits for the library's lock.
void handOverAndSeeItsSaveWait(TavrelAppProcess& app, PrivateSessionBus& bus, const QString& epub, const QString& title)
{
    const QString applicationId = QStringLiteral("com.korvahn.tavrel");
    QDBusInterface application(applicationId, PlimSingleInstance::objectPath(applicationId),
                               QStringLiteral("org.freedesktop.Application"), bus.connection());
    const QDBusMessage opened
        = application.call(QStringLiteral("Open"), QStringList { QUrl::fromLocalFile(epub).toString() }, QVariantMap());
    ASSERT_NE(opened.type(), QDBusMessage::ErrorMessage) << opened.errorMessage().toStdString();
    ASSERT_TRUE(TavrelAppProcess::waitFor([&] {
        return app.call(QStringLiteral("ItemTitles")).toStringList().contains(title);
    })) << app.process().readAll().toStdString();
    EXPECT_TRUE(TavrelAppProcess::waitFor([&] {
        const QString toast = app.call(QStringLiteral("ToastMessage")).toString();
        return toast.startsWith(QStringLiteral("The library cannot be saved yet")) && toast.contains(holderName());
    }, 60000));
}

TEST(TavrelQuitOtherUser, ALibraryLockOfAnotherUsersRunningProcessHoldsNoQuitAndLosesNoBook)
{
    if (const auto reason = OtherUser::unavailable())
        GTEST_SKIP() << reason->toStdString();
    PrivateSessionBus bus;
    if (!bus.start(true))
        SKIP_MISSING_SERVICE() << "dbus-daemon is not available (dbus-daemon)";
    TavrelAppProcess app(bus);
    ASSERT_TRUE(app.runAsOtherUser());
    const QString library = app.home() + QStringLiteral("/data/Korvahn/Tavrel");
    const QString books = library + QStringLiteral("/Books");
    const QString itemsFile = library + QStringLiteral("/library-items.json");
    const QString lock = library + QStringLiteral("/.library.lock");
    ASSERT_NO_FATAL_FAILURE(writeUsedLibrary(library));
    const QString folder = OtherUser::makeFolder();
    const QString epub = folder + QStringLiteral("/almanac.epub");
    ASSERT_TRUE(StudioSampleLibrary::writeSampleEPUB(epub));
    ASSERT_TRUE(OtherUser::give(folder) && OtherUser::give(app.home()));
    const QString title = QStringLiteral("The Lighthouse Keeper's Almanac");

    // Root holds the lock as QLockFile does: its lines and a flock, all along.
    const int held = holdAsRoot(lock);
    ASSERT_GE(held, 0);
    const QString holder = holderName();

    ASSERT_TRUE(app.start());
    ASSERT_TRUE(TavrelAppProcess::waitFor([&] {
        return app.call(QStringLiteral("IsLoaded")).toBool() && app.call(QStringLiteral("IsWindowVisible")).toBool();
    })) << app.process().readAll().toStdString();
    // The window says the save waits, and for whom.
    ASSERT_NO_FATAL_FAILURE(handOverAndSeeItsSaveWait(app, bus, epub, title));

    QElapsedTimer clock;
    clock.start();
    const std::optional<int> status = app.terminate(120000);
    const qint64 elapsed = clock.elapsed();
    std::cout << "[ measured ] quit while another user's process holds the library lock took " << elapsed << " ms"
              << std::endl;
    const QString output = QString::fromUtf8(app.process().readAll());
    EXPECT_EQ(status, std::optional<int>(0)) << output.toStdString();
    EXPECT_LT(elapsed, TavrelAppProcess::quitBesideHeldLocksMs);
    EXPECT_TRUE(output.contains(QStringLiteral("Tavrel quit without saving everything:"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("The library could not be saved: the library is locked by another program (")
                                + holder + QLatin1Char(')')))
        << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("The book \"%1\" was not added; it is kept and listed again at the next start.")
                                    .arg(title)))
        << output.toStdString();

    // Not stored, and kept whole: its folder with its record, and its mark.
    EXPECT_FALSE(PlimFileIO::readFile(itemsFile).value_or(QByteArray()).contains(title.toUtf8()));
    const QStringList folders = QDir(books).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(folders.size(), 1) << folders.join(u' ').toStdString();
    EXPECT_TRUE(QFileInfo::exists(books + QLatin1Char('/') + folders.first() + QStringLiteral("/.book-record.json")));
    EXPECT_TRUE(QFileInfo::exists(books + QStringLiteral("/.importing-") + folders.first()));

    // Root's process gives the lock up: the next start lists the book again and stores it.
    ::close(held);
    ASSERT_TRUE(QFile::remove(lock));
    ASSERT_TRUE(app.start());
    EXPECT_TRUE(TavrelAppProcess::waitFor([&] {
        return app.call(QStringLiteral("ItemTitles")).toStringList().contains(title)
            && PlimFileIO::readFile(itemsFile).value_or(QByteArray()).contains(title.toUtf8())
            && !QFileInfo::exists(books + QStringLiteral("/.importing-") + folders.first());
    })) << app.process().readAll().toStdString();
    EXPECT_TRUE(QFileInfo::exists(books + QLatin1Char('/') + folders.first()));
    const std::optional<int> second = app.terminate(120000);
    const QString secondOutput = QString::fromUtf8(app.process().readAll());
    EXPECT_EQ(second, std::optional<int>(0)) << secondOutput.toStdString();
    EXPECT_FALSE(secondOutput.contains(QStringLiteral("without saving"))) << secondOutput.toStdString();
}

TEST(TavrelQuitOtherUser, BesideHeldSettingsAndLibraryTheQuitKeepsOneDeadlineAndTellsTheDesktopAllItDidNotSave)
{
    if (const auto reason = OtherUser::unavailable())
        GTEST_SKIP() << reason->toStdString();
    PrivateSessionBus bus;
    if (!bus.start(true))
        SKIP_MISSING_SERVICE() << "dbus-daemon is not available (dbus-daemon)";
    // The desktop's notification server reads bodies as markup.
    RecordingNotificationServer notifications(bus.address(), { QStringLiteral("body"), QStringLiteral("body-markup") });
    ASSERT_TRUE(notifications.isRunning()) << notifications.lastError().toStdString();
    TavrelAppProcess app(bus);
    ASSERT_TRUE(app.runAsOtherUser());
    const QString library = app.home() + QStringLiteral("/data/Korvahn/Tavrel");
    const QString settingsFolder = app.home() + QStringLiteral("/config/Korvahn");
    const QString settings = settingsFolder + QStringLiteral("/Tavrel.conf");
    ASSERT_NO_FATAL_FAILURE(writeUsedLibrary(library));
    ASSERT_TRUE(QDir().mkpath(settingsFolder));
    const QString folder = OtherUser::makeFolder();
    const QString epub = folder + QStringLiteral("/guide.epub");
    const QString title = QStringLiteral("Tips&notes: <canvas> & SVG — a café guide");
    ASSERT_TRUE(StudioSampleLibrary::writeSampleEPUB(epub, 2, title));
    ASSERT_TRUE(OtherUser::give(folder) && OtherUser::give(app.home()));

    // Root's process holds the library all along, and the settings from when the window shows.
    const int libraryHeld = holdAsRoot(library + QStringLiteral("/.library.lock"));
    ASSERT_GE(libraryHeld, 0);
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(TavrelAppProcess::waitFor([&] {
        return app.call(QStringLiteral("IsLoaded")).toBool() && app.call(QStringLiteral("IsWindowVisible")).toBool();
    })) << app.process().readAll().toStdString();
    const int settingsHeld = holdAsRoot(settings + QStringLiteral(".lock"));
    ASSERT_GE(settingsHeld, 0);
    ASSERT_NO_FATAL_FAILURE(handOverAndSeeItsSaveWait(app, bus, epub, title));

    QElapsedTimer clock;
    clock.start();
    const std::optional<int> status = app.terminate(120000);
    const qint64 elapsed = clock.elapsed();
    std::cout << "[ measured ] quit while another user's process holds the settings and the library took " << elapsed
              << " ms" << std::endl;
    const QString output = QString::fromUtf8(app.process().readAll());
    ::close(settingsHeld);
    ::close(libraryHeld);
    EXPECT_EQ(status, std::optional<int>(0)) << output.toStdString();
    EXPECT_LT(elapsed, TavrelAppProcess::quitBesideHeldLocksMs);

    // One notification lists it all: the library's lines, the book's title as written, and
    // the settings (the window's frame among them), as standard error does.
    const QString bookLine = QStringLiteral("The book \"%1\" was not added; it is kept and listed again at the next start.");
    const QString settingsLine = QStringLiteral("The settings could not be saved to %1: it is locked by another program (%2). Not saved: ")
                                     .arg(settings, holderName());
    const QList<RecordingNotificationServer::Shown> shown = notifications.shown();
    ASSERT_EQ(shown.size(), 1) << output.toStdString();
    EXPECT_EQ(shown.first().summary, QStringLiteral("Tavrel could not save everything"));
    const QString body = shown.first().body;
    EXPECT_TRUE(body.startsWith(QStringLiteral("Tavrel quit without saving everything:\n"))) << body.toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral("The library could not be saved: ")) && body.contains(holderName()))
        << body.toStdString();
    EXPECT_TRUE(body.contains(bookLine.arg(QStringLiteral("Tips&amp;notes: &lt;canvas&gt; &amp; SVG — a café guide"))))
        << body.toStdString();
    const qsizetype settingsAt = body.indexOf(settingsLine);
    ASSERT_GE(settingsAt, 0) << body.toStdString();
    EXPECT_TRUE(body.sliced(settingsAt).section(u'\n', 0, 0).contains(QStringLiteral("com.korvahn.tavrel.studioWindow")))
        << body.toStdString();
    EXPECT_TRUE(output.contains(bookLine.arg(title))) << output.toStdString();
    EXPECT_TRUE(output.contains(settingsLine)) << output.toStdString();
}

} // namespace
