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

#include <cerrno>
#include <cstring>
#include <iostream>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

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

// Makes `app` run as the other user over a library used before, in that user's home with a
// folder for the settings; the library's folder, empty when it could not be made.
QString otherUsersUsedLibrary(TavrelAppProcess& app)
{
    const QString library = app.home() + QStringLiteral("/data/Korvahn/Tavrel");
    ReadLibraryStore store(library);
    const bool made = app.runAsOtherUser() && store.saveFeeds({}) && store.saveItems({})
        && QDir().mkpath(app.home() + QStringLiteral("/config/Korvahn"));
    store.markBootstrapped();
    return made && OtherUser::give(app.home()) ? library : QString();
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
    const int held = LeftLocks::holdAsThisProcess(lock);
    ASSERT_GE(held, 0);
    const QString holder = holderName();

    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForWindow()) << app.process().readAll().toStdString();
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
    const int libraryHeld = LeftLocks::holdAsThisProcess(library + QStringLiteral("/.library.lock"));
    ASSERT_GE(libraryHeld, 0);
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForWindow()) << app.process().readAll().toStdString();
    const int settingsHeld = LeftLocks::holdAsThisProcess(settings + QStringLiteral(".lock"));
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
    // the settings (the window's frame, in words: never a key nor the file), as standard
    // error does.
    const QString bookLine = QStringLiteral("The book \"%1\" was not added; it is kept and listed again at the next start.");
    const QString settingsLine
        = QStringLiteral("Another program holds Tavrel's settings file (%1), so these were not saved: the window's size and place")
              .arg(holderName());
    const QList<RecordingNotificationServer::Shown> shown = notifications.shown();
    ASSERT_EQ(shown.size(), 1) << output.toStdString();
    EXPECT_EQ(shown.first().summary, QStringLiteral("Tavrel could not save everything"));
    const QString body = shown.first().body;
    EXPECT_TRUE(body.startsWith(QStringLiteral("Tavrel quit without saving everything:\n"))) << body.toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral("The library could not be saved: ")) && body.contains(holderName()))
        << body.toStdString();
    EXPECT_TRUE(body.contains(bookLine.arg(QStringLiteral("Tips&amp;notes: &lt;canvas&gt; &amp; SVG — a café guide"))))
        << body.toStdString();
    EXPECT_TRUE(body.split(u'\n').contains(settingsLine)) << body.toStdString();
    EXPECT_FALSE(body.contains(QStringLiteral("com.korvahn.")) || body.contains(settings)) << body.toStdString();
    EXPECT_TRUE(output.contains(bookLine.arg(title))) << output.toStdString();
    EXPECT_TRUE(output.contains(settingsLine)) << output.toStdString();
}

// Preferences set in the Settings window while another user's process holds the library:
// the quit names those kept with the library that it could not save as the window names
// them, in the interface language, with the holder, and keeps their stored names for the
// log. The language is kept in the settings file, which is free: chosen alone, or with a
// preference of the library set and set back, nothing is said to be unsaved.
TEST(TavrelQuitOtherUser, BesideAHeldLibraryTheQuitNamesTheUnsavedPreferencesAsTheSettingsWindowDoes)
{
    if (const auto reason = OtherUser::unavailable())
        GTEST_SKIP() << reason->toStdString();
    struct Case {
        const char* what;
        QList<std::pair<QString, QString>> controls; // set in this order
        QString header;                             // the report's first line; empty: no report
        QString line;                               // the preferences' line begins so
        QString names;                              // and names them so
        QString notNamed;                           // a preference saved, not named
    };
    const QString language = QStringLiteral("languagePicker");
    const QString tray = QStringLiteral("startInMenuBarOnlyToggle");
    const QList<Case> cases {
        { "the language alone", { { language, QStringLiteral("tr") } }, {}, {}, {}, {} },
        { "start in the tray set and set back, and the language",
          { { tray, QStringLiteral("true") }, { tray, QStringLiteral("false") }, { language, QStringLiteral("tr") } },
          {}, {}, {}, {} },
        { "start in the tray, in English", { { language, QStringLiteral("en") }, { tray, QStringLiteral("true") } },
          QStringLiteral("Tavrel quit without saving everything:"),
          QStringLiteral("Preferences not saved, because the library is locked by another program ("),
          QStringLiteral(": Start in System Tray Only"), QStringLiteral("Interface Language") },
        { "start in the tray, in Turkish", { { language, QStringLiteral("tr") }, { tray, QStringLiteral("true") } },
          QStringLiteral("Tavrel her şeyi kaydetmeden kapandı:"),
          QStringLiteral("Tercihler kaydedilemedi, çünkü kütüphane başka bir program tarafından kilitlenmiş ("),
          QStringLiteral(": Yalnızca Sistem Tepsisinde Başlat"), QStringLiteral("Arayüz Dili") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PrivateSessionBus bus;
        if (!bus.start(true))
            SKIP_MISSING_SERVICE() << "dbus-daemon is not available (dbus-daemon)";
        TavrelAppProcess app(bus);
        const QString library = otherUsersUsedLibrary(app);
        ASSERT_FALSE(library.isEmpty());
        const int held = LeftLocks::holdAsThisProcess(library + QStringLiteral("/.library.lock"));
        ASSERT_GE(held, 0);
        ASSERT_TRUE(app.start());
        ASSERT_TRUE(app.waitForWindow()) << app.process().readAll().toStdString();
        for (const auto& [control, value] : c.controls)
            ASSERT_TRUE(app.call(QStringLiteral("SetSettingsControl"), { control, value }).toBool()) << control.toStdString();
        // A round trip: the choices are applied before the quit.
        ASSERT_TRUE(app.call(QStringLiteral("IsLoaded")).toBool());

        const std::optional<int> status = app.terminate(120000);
        const QString output = QString::fromUtf8(app.process().readAll());
        ::close(held);
        EXPECT_EQ(status, std::optional<int>(0)) << output.toStdString();
        if (c.header.isEmpty()) {
            EXPECT_FALSE(output.contains(QStringLiteral("without saving")) || output.contains(QStringLiteral("kaydetmeden")))
                << output.toStdString();
            continue;
        }
        const qsizetype reportAt = output.indexOf(c.header);
        ASSERT_GE(reportAt, 0) << output.toStdString();
        const QString report = output.sliced(reportAt);
        const qsizetype lineAt = report.indexOf(c.line);
        ASSERT_GE(lineAt, 0) << report.toStdString();
        const QString line = report.sliced(lineAt).section(u'\n', 0, 0);
        EXPECT_TRUE(line.contains(QString::number(QCoreApplication::applicationPid()))) << "the holder: " << line.toStdString();
        EXPECT_TRUE(line.endsWith(c.names)) << line.toStdString();
        EXPECT_FALSE(report.contains(c.notNamed)) << report.toStdString();
        EXPECT_FALSE(report.contains(QStringLiteral("startInMenuBarOnly"))) << report.toStdString();
        const QString log = QString::fromUtf8(
            PlimFileIO::readFile(library + QStringLiteral("/logs/tavrel.log")).value_or(QByteArray()));
        EXPECT_TRUE(log.contains(QStringLiteral("settings.json): startInMenuBarOnly"))) << log.toStdString();
    }
}

// The library folder belongs to root and the program runs as another user, so that it can
// read the library but write nothing in it: a preference of the library set in the Settings
// window is said unsaved at the quit with the reason in words, in the interface language,
// the folder named once as where to act and the preference listed apart. The lock file's
// path and the system's reason go to the log, never to standard error.
TEST(TavrelQuitOtherUser, BesideAReadOnlyLibraryFolderTheQuitSaysSoInWords)
{
    if (const auto reason = OtherUser::unavailable())
        GTEST_SKIP() << reason->toStdString();
    struct Case {
        const char* what;
        QString language;
        QString header;
        QString line; // %1: the library folder
    };
    const QList<Case> cases {
        { "in English", QStringLiteral("en"), QStringLiteral("Tavrel quit without saving everything:"),
          QStringLiteral("Preferences not saved, because the library folder cannot be written (%1): Start in System Tray Only") },
        { "in Turkish", QStringLiteral("tr"), QStringLiteral("Tavrel her şeyi kaydetmeden kapandı:"),
          QStringLiteral("Tercihler kaydedilemedi, çünkü kütüphane klasörüne yazılamıyor (%1): Yalnızca Sistem Tepsisinde Başlat") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PrivateSessionBus bus;
        if (!bus.start(true))
            SKIP_MISSING_SERVICE() << "dbus-daemon is not available (dbus-daemon)";
        TavrelAppProcess app(bus);
        const QString library = otherUsersUsedLibrary(app);
        ASSERT_FALSE(library.isEmpty());
        // Everything the user's, the log's folder too, but the library folder itself: root's,
        // which others only read.
        ASSERT_TRUE(QDir().mkpath(library + QStringLiteral("/logs")) && OtherUser::give(library + QStringLiteral("/logs")));
        ASSERT_EQ(::lchown(QFile::encodeName(library).constData(), 0, 0), 0);
        ASSERT_TRUE(QFile::setPermissions(library, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                       | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                                                       | QFileDevice::ReadOther | QFileDevice::ExeOther));
        ASSERT_TRUE(app.start());
        ASSERT_TRUE(app.waitForWindow()) << app.process().readAll().toStdString();
        ASSERT_TRUE(app.call(QStringLiteral("SetSettingsControl"), { QStringLiteral("languagePicker"), c.language }).toBool());
        ASSERT_TRUE(app.call(QStringLiteral("SetSettingsControl"), { QStringLiteral("startInMenuBarOnlyToggle"), QStringLiteral("true") })
                        .toBool());
        ASSERT_TRUE(app.call(QStringLiteral("IsLoaded")).toBool());

        const std::optional<int> status = app.terminate(120000);
        const QString output = QString::fromUtf8(app.process().readAll());
        EXPECT_EQ(status, std::optional<int>(0)) << output.toStdString();
        const qsizetype reportAt = output.indexOf(c.header);
        ASSERT_GE(reportAt, 0) << output.toStdString();
        const QString report = output.sliced(reportAt);
        EXPECT_TRUE(report.split(u'\n').contains(c.line.arg(library))) << report.toStdString();
        EXPECT_EQ(output.count(library), 1) << output.toStdString();
        for (const QString& internal : { QStringLiteral(".library.lock"), QString::fromLocal8Bit(std::strerror(EACCES)),
                                         QStringLiteral("startInMenuBarOnly") })
            EXPECT_FALSE(output.contains(internal)) << internal.toStdString() << " in " << output.toStdString();
        const QString log = QString::fromUtf8(PlimFileIO::readFile(library + QStringLiteral("/logs/tavrel.log")).value_or(QByteArray()));
        EXPECT_TRUE(log.contains(QStringLiteral(".library.lock: ") + QString::fromLocal8Bit(std::strerror(EACCES))))
            << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("startInMenuBarOnly"))) << log.toStdString();
    }
}

} // namespace
