// The built program run by a user (not root) while a process of root holds the library's
// lock, as a "sudo Tavrel" on the same library does while it saves: a book handed to the
// window over D-Bus is shown, and the window says its save waits. SIGTERM then ends the
// program within a few seconds with status 0 (it waited out the lock's minute and more),
// saying on standard error that the book was not added and why. The book keeps its folder,
// record and import mark, so that the next start, the lock given up, lists and stores it.
#include "LeftLocks.h"
#include "MissingService.h"
#include "OtherUser.h"
#include "PlimFileIO.h"
#include "PlimSingleInstance.h"
#include "ReadLibraryStore.h"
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

constexpr int generousExitMs = 20000; // it took 54 s, the library lock's minute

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
    // A library used before: a start writes nothing (no welcome list under the lock).
    {
        ReadLibraryStore store(library);
        ASSERT_TRUE(store.saveFeeds({}) && store.saveItems({}));
        store.markBootstrapped();
    }
    const QString folder = OtherUser::makeFolder();
    const QString epub = folder + QStringLiteral("/almanac.epub");
    ASSERT_TRUE(StudioSampleLibrary::writeSampleEPUB(epub));
    ASSERT_TRUE(OtherUser::give(folder) && OtherUser::give(app.home()));
    const QString title = QStringLiteral("The Lighthouse Keeper's Almanac");

    // Root holds the lock as QLockFile does: its lines and a flock, all along.
    const QByteArray program = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8();
    ASSERT_TRUE(LeftLocks::plantAsRoot(lock, LeftLocks::lines(QCoreApplication::applicationPid(), program), 0644));
    const int held = ::open(QFile::encodeName(lock).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const QString holder = QStringLiteral("process %1 (%2) of user root")
                               .arg(QCoreApplication::applicationPid())
                               .arg(QString::fromUtf8(program));

    ASSERT_TRUE(app.start());
    ASSERT_TRUE(TavrelAppProcess::waitFor([&] {
        return app.call(QStringLiteral("IsLoaded")).toBool() && app.call(QStringLiteral("IsWindowVisible")).toBool();
    })) << app.process().readAll().toStdString();
    // Handed over as a later launch hands it: Open on the application's bus name.
    const QString applicationId = QStringLiteral("com.korvahn.tavrel");
    QDBusInterface application(applicationId, PlimSingleInstance::objectPath(applicationId),
                               QStringLiteral("org.freedesktop.Application"), bus.connection());
    const QDBusMessage opened
        = application.call(QStringLiteral("Open"), QStringList { QUrl::fromLocalFile(epub).toString() }, QVariantMap());
    ASSERT_NE(opened.type(), QDBusMessage::ErrorMessage) << opened.errorMessage().toStdString();
    ASSERT_TRUE(TavrelAppProcess::waitFor([&] {
        return app.call(QStringLiteral("ItemTitles")).toStringList().contains(title);
    })) << app.process().readAll().toStdString();
    // The window says the save waits, and for whom.
    EXPECT_TRUE(TavrelAppProcess::waitFor([&] {
        const QString toast = app.call(QStringLiteral("ToastMessage")).toString();
        return toast.startsWith(QStringLiteral("The library cannot be saved yet")) && toast.contains(holder);
    }, 60000));

    QElapsedTimer clock;
    clock.start();
    const std::optional<int> status = app.terminate(120000);
    const qint64 elapsed = clock.elapsed();
    std::cout << "[ measured ] quit while another user's process holds the library lock took " << elapsed << " ms"
              << std::endl;
    const QString output = QString::fromUtf8(app.process().readAll());
    EXPECT_EQ(status, std::optional<int>(0)) << output.toStdString();
    EXPECT_LT(elapsed, generousExitMs);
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

} // namespace
