#include "BookImportMarks.h"
#include "EBookImportFolder.h"
#include "FakeStudioServices.h"
#include "OtherUser.h"
#include "PlimFileIO.h"
#include "PlimTextUtils.h"
#include "QtTestPrinters.h"
#include "ReadStudioViewModel.h"
#include "ReadStudioViewModelTestFixture.h"
#include "ReadStudioViewModelThreads.h"
#include "ReadURLCommand.h"
#include "StoredLanguagePreference.h"
#include "UnwritableFolder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Work the quit drops: the articles still being archived (saved from the Save Web URL
// sheet, the clipboard or a confirmed tavrel://save) and the books still being imported.
// None of it is stored, and the quit's report names each, an article by its address and a
// book by its title once its import read it, else by its file's name, in the interface
// language; the log has a line for each. Work that ended before the quit (an article
// stored, one whose fetch failed, an import done) is not named.
TEST_F(StudioTest, TheQuitNamesTheArticlesAndBooksItDrops)
{
    struct Case {
        const char* what;
        PlimLanguage language;
        QStringList lines;
    };
    const QList<Case> cases {
        { "English", PlimLanguage::en,
          { QStringLiteral("The article being saved from https://news.example/held?id=7 was not saved: Tavrel quit before it was "
                           "archived. Save it again."),
            QStringLiteral("The article being saved from https://clip.example/story was not saved: Tavrel quit before it was "
                           "archived. Save it again."),
            QStringLiteral("The article being saved from https://page.example/asked was not saved: Tavrel quit before it was "
                           "archived. Save it again."),
            QStringLiteral("The book \"Harbour Charts\" was not imported: Tavrel quit during its import. Import it again."),
            QStringLiteral("The book \"night-shift.cbz\" was not imported: Tavrel quit during its import. Import it again.") } },
        { "Turkish", PlimLanguage::tr,
          { QStringLiteral("https://news.example/held?id=7 adresinden kaydedilen makale kaydedilmedi: Tavrel, makale arşivlenmeden "
                           "kapandı. Yeniden kaydedin."),
            QStringLiteral("https://clip.example/story adresinden kaydedilen makale kaydedilmedi: Tavrel, makale arşivlenmeden "
                           "kapandı. Yeniden kaydedin."),
            QStringLiteral("https://page.example/asked adresinden kaydedilen makale kaydedilmedi: Tavrel, makale arşivlenmeden "
                           "kapandı. Yeniden kaydedin."),
            QStringLiteral("\"Harbour Charts\" kitabı içe aktarılmadı: Tavrel, içe aktarma sırasında kapandı. Yeniden içe aktarın."),
            QStringLiteral("\"night-shift.cbz\" kitabı içe aktarılmadı: Tavrel, içe aktarma sırasında kapandı. Yeniden içe "
                           "aktarın.") } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        storeLanguagePreference(c.language.rawValue());
        seed({}, {});
        startModel();
        settle();

        // Ended before the quit: one stored, one whose fetch failed.
        vm->saveWebURL(QStringLiteral("news.example/stored"), false);
        vm->saveWebURL(QStringLiteral("https://news.example/failed"), false);
        ASSERT_EQ(fakes.articles->calls.size(), 2);
        ReadingItem stored = makeItem(QStringLiteral("Stored story"), std::nullopt, QStringLiteral("https://news.example/stored"));
        stored.kind = ReadingSourceKind::webArticle;
        fakes.articles->calls[0].pending.complete(stored);
        fakes.articles->calls[1].pending.complete(std::unexpected(QStringLiteral("The server answered 500")));
        // Still on their way at the quit: from the sheet, the clipboard and a link confirmed.
        vm->saveWebURL(QStringLiteral("https://news.example/held?id=7"), true);
        fakes.clipboard->value = QStringLiteral("https://clip.example/story");
        vm->saveURLFromClipboard();
        vm->handleURLCommand(*ReadURLCommand::parse(QUrl(QStringLiteral("tavrel://save?url=https://page.example/asked"))));
        vm->confirmPendingRequest();
        ASSERT_EQ(fakes.articles->calls.size(), 5);
        EXPECT_TRUE(vm->isArchivingURL());

        // An import done before the quit, one the reader cancelled (still ending), and one of
        // two books still running: the first book's title read, the second's not yet.
        vm->importBookFiles({ QStringLiteral("/books/imported.epub") });
        fakes.books->calls[0].done({}, {});
        vm->importBookFiles({ QStringLiteral("/books/cancelled.epub") });
        vm->cancelBookImport();
        vm->importBookFiles({ QStringLiteral("/books/harbour.epub"), QStringLiteral("/books/night-shift.cbz") });
        ASSERT_EQ(fakes.books->calls.size(), 3);
        fakes.books->calls[2].control->noteTitle(QStringLiteral("/books/harbour.epub"), QStringLiteral("Harbour Charts"));
        settle();

        const QStringList unsaved = vm->finishForQuit();
        EXPECT_EQ(unsaved, c.lines);
        // The log's newest lines, in English whatever the interface language.
        const QString logged = QStringLiteral("Dropped at the quit: ");
        QStringList newest;
        for (const PlimLogEntry& entry : vm->logger().recentEntries(200))
            if (entry.message.startsWith(logged) && newest.size() < 5)
                newest.prepend(entry.message.sliced(logged.size()));
        EXPECT_EQ(newest, cases.first().lines);
        vm.reset();
        QStringList storedAddresses;
        for (const ReadingItem& item : ReadLibraryStore(dir.path()).loadItems())
            storedAddresses << item.url.value_or(QString());
        EXPECT_EQ(storedAddresses, QStringList { QStringLiteral("https://news.example/stored") });
    }
    storeLanguagePreference(QVariant());
}

// A book handed to the window while another program holds the library's lock is shown but
// cannot be stored. The quit does not wait out the minute the write waits: it ends in a
// few seconds and says the book was not added. The book keeps its folder, record and mark,
// and once the window has ended and the lock is free, the next start lists it and stores it.
TEST_F(StudioTest, ABookTheLockedLibraryCannotStoreHoldsNoQuitAndIsListedAtTheNextStart)
{
    const QString books = dir.filePath(QStringLiteral("Books"));
    seed({}, { makeItem(QStringLiteral("Kept article")) });
    startModel();
    settle();
    auto holder = std::make_unique<QLockFile>(dir.filePath(QStringLiteral(".library.lock")));
    holder->setStaleLockTime(0);
    ASSERT_TRUE(holder->tryLock(0));

    vm->importBookFiles({ QStringLiteral("/books/harbour.epub") });
    ASSERT_EQ(fakes.books->calls.size(), 1);
    ReadingItem book;
    publishBook(books, QStringLiteral("Harbour Charts"), book);
    const QString name = PlimTextUtils::uuidString(book.id);
    const QString folder = *book.bookDirectoryPath;
    fakes.books->calls[0].done({ book }, {});
    EXPECT_TRUE(std::ranges::any_of(vm->items(), [&](const ReadingItem& item) { return item.id == book.id; }));
    // The write waits for the lock (the window says so once it has waited a while).
    ASSERT_TRUE(waitFor([&] {
        return vm->toastMessage() && vm->toastMessage()->startsWith(QStringLiteral("The library cannot be saved yet"));
    }, 60000));

    QElapsedTimer clock;
    clock.start();
    const QStringList unsaved = vm->finishForQuit();
    const qint64 quitMs = clock.elapsed();
    EXPECT_LT(quitMs, 20000) << "the quit waited for the lock";
    EXPECT_TRUE(unsaved.contains(
        QStringLiteral("  The book \"Harbour Charts\" was not added; it is kept and listed again at the next start.")))
        << unsaved.join(u'\n').toStdString();
    vm.reset();
    EXPECT_FALSE(storedIds(dir.path()).contains(book.id));
    EXPECT_TRUE(holdsChapter(folder));
    EXPECT_TRUE(QFileInfo::exists(EBookImportFolder::recordPath(folder)));
    ASSERT_TRUE(BookImportMarks::isMarked(books, name));

    holder.reset();
    ASSERT_TRUE(BookImportMarks::plant(books, name, BookImportMarks::ofAnEndedProcess(BookImportMarks::ofThisProcess(books))));
    startModel();
    settle();
    EXPECT_TRUE(std::ranges::any_of(vm->items(), [&](const ReadingItem& item) { return item.id == book.id; }));
    EXPECT_TRUE(storedIds(dir.path()).contains(book.id));
    EXPECT_FALSE(BookImportMarks::isMarked(books, name));
    EXPECT_TRUE(holdsChapter(folder));
}

// Preferences the library's settings file did not get (another program holds the
// library's lock) are named at the quit as the Settings window names them, in the interface
// language, with the reason; none is named when the file holds what the window shows: a
// change taken back, or every change written.
TEST_F(StudioTest, TheQuitNamesThePreferencesTheLibraryDidNotGetAsTheSettingsWindowDoes)
{
    struct Case {
        const char* what;
        PlimLanguage language;
        bool held;
        std::function<void(ReadStudioViewModel&)> change;
        QString begins; // the line begins so, then names the holder; empty: no line
        QString ends;
    };
    const auto trayAndSpeed = [](ReadStudioViewModel& model) {
        model.updateSettings([](ReadAppSettings& settings) { settings.startInMenuBarOnly = true; });
        model.setSpeechRate(1.5);
    };
    const QList<Case> cases {
        { "changed, in English", PlimLanguage::en, true, trayAndSpeed,
          QStringLiteral("Preferences not saved, because the library is locked by another program ("),
          QStringLiteral(": Start in System Tray Only, Default Speech Speed") },
        { "changed, in Turkish", PlimLanguage::tr, true, trayAndSpeed,
          QStringLiteral("Tercihler kaydedilemedi, çünkü kütüphane başka bir program tarafından kilitlenmiş ("),
          QStringLiteral(": Yalnızca Sistem Tepsisinde Başlat, Varsayılan Okuma Hızı") },
        { "changed and taken back", PlimLanguage::en, true,
          [](ReadStudioViewModel& model) {
              model.updateSettings([](ReadAppSettings& settings) { settings.startInMenuBarOnly = true; });
              model.updateSettings([](ReadAppSettings& settings) { settings.startInMenuBarOnly = false; });
          },
          {}, {} },
        { "changed, the library free", PlimLanguage::en, false, trayAndSpeed, {}, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        storeLanguagePreference(c.language.rawValue());
        seed({}, {});
        startModel([](StudioServices& services) {
            services.durations.libraryLockWait = std::chrono::milliseconds(300);
            services.durations.quitLockWait = std::chrono::milliseconds(300);
        });
        settle();
        QLockFile holder(dir.filePath(QStringLiteral(".library.lock")));
        holder.setStaleLockTime(0);
        if (c.held)
            ASSERT_TRUE(holder.tryLock(0));
        c.change(*vm);
        const ReadAppSettings shown = vm->settings();
        settle();

        const QStringList unsaved = vm->finishForQuit();
        vm.reset();
        holder.unlock();
        if (c.begins.isEmpty()) {
            EXPECT_TRUE(unsaved.isEmpty()) << unsaved.join(u'\n').toStdString();
            if (!c.held)
                EXPECT_EQ(disk().loadSettings(), shown);
            continue;
        }
        ASSERT_EQ(unsaved.size(), 1) << unsaved.join(u'\n').toStdString();
        EXPECT_TRUE(unsaved.first().startsWith(c.begins)) << unsaved.first().toStdString();
        EXPECT_TRUE(unsaved.first().contains(QString::number(QCoreApplication::applicationPid()))) << unsaved.first().toStdString();
        EXPECT_TRUE(unsaved.first().endsWith(c.ends)) << unsaved.first().toStdString();
        EXPECT_FALSE(disk().loadSettings().startInMenuBarOnly) << "nothing was written under the holder";
    }
    storeLanguagePreference(QVariant());
}

// What the library's settings file holds is known again after every write of it that
// succeeds: a preference saved and then set back while another program holds the library
// differs from the file and is said unsaved, and one saved before the lock was taken is not
// named with one changed after it.
TEST_F(StudioTest, TheQuitKnowsWhatTheLastWrittenSettingsLeftInTheFile)
{
    struct Case {
        const char* what;
        std::function<void(ReadStudioViewModel&)> saved;  // before the lock is taken
        std::function<void(ReadStudioViewModel&)> unsaved; // while it is held
        QString names;
        QString notNamed;
    };
    const auto tray = [](bool on) {
        return [on](ReadStudioViewModel& model) {
            model.updateSettings([on](ReadAppSettings& settings) { settings.startInMenuBarOnly = on; });
        };
    };
    const QList<Case> cases {
        { "saved, then set back", tray(true), tray(false), QStringLiteral(": Start in System Tray Only"), {} },
        { "saved, then another changed", tray(true), [](ReadStudioViewModel& model) { model.setSpeechRate(1.5); },
          QStringLiteral(": Default Speech Speed"), QStringLiteral("Start in System Tray Only") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        seed({}, {});
        startModel([](StudioServices& services) {
            services.durations.libraryLockWait = std::chrono::milliseconds(300);
            services.durations.quitLockWait = std::chrono::milliseconds(300);
        });
        settle();
        c.saved(*vm);
        settle();
        ASSERT_TRUE(disk().loadSettings().startInMenuBarOnly);
        QLockFile holder(dir.filePath(QStringLiteral(".library.lock")));
        holder.setStaleLockTime(0);
        ASSERT_TRUE(holder.tryLock(0));
        c.unsaved(*vm);
        settle();

        const QStringList unsaved = vm->finishForQuit();
        vm.reset();
        holder.unlock();
        ASSERT_EQ(unsaved.size(), 1) << unsaved.join(u'\n').toStdString();
        EXPECT_TRUE(unsaved.first().startsWith(
            QStringLiteral("Preferences not saved, because the library is locked by another program (")))
            << unsaved.first().toStdString();
        EXPECT_TRUE(unsaved.first().endsWith(c.names)) << unsaved.first().toStdString();
        if (!c.notNamed.isEmpty())
            EXPECT_FALSE(unsaved.first().contains(c.notNamed)) << unsaved.first().toStdString();
        EXPECT_TRUE(disk().loadSettings().startInMenuBarOnly) << "the file holds what was saved before the lock";
    }
}

// With the library folder read-only, the window and the quit say why in words, in the
// interface language: the folder cannot be written, named once where the reader must act,
// and the preferences not saved listed after it. The lock file's path and the system's own
// reason go to the log only.
TEST_F(StudioTest, AReadOnlyLibraryFolderIsSaidInWordsAndNamedOnce)
{
    struct Case {
        const char* what;
        PlimLanguage language;
        bool libraryEdit;
        QStringList lines; // %1: the library folder
        QString toast;
    };
    const QList<Case> cases {
        { "a star and preferences, in English", PlimLanguage::en, true,
          { QStringLiteral("The library could not be saved: the library folder cannot be written (%1)"),
            QStringLiteral("  1 other change to the library (read, starred, reading places, feeds) not made."),
            QStringLiteral("Preferences not saved, because the library folder cannot be written: "
                           "Start in System Tray Only, Default Speech Speed") },
          QStringLiteral("Could not save the library: the library folder cannot be written (%1)") },
        { "a star and preferences, in Turkish", PlimLanguage::tr, true,
          { QStringLiteral("Kütüphane kaydedilemedi: kütüphane klasörüne yazılamıyor (%1)"),
            QStringLiteral("  Kütüphanedeki diğer 1 değişiklik (okundu, yıldız, okuma yerleri, beslemeler) yapılmadı."),
            QStringLiteral("Tercihler kaydedilemedi, çünkü kütüphane klasörüne yazılamıyor: "
                           "Yalnızca Sistem Tepsisinde Başlat, Varsayılan Okuma Hızı") },
          QStringLiteral("Kütüphane kaydedilemedi: kütüphane klasörüne yazılamıyor (%1)") },
        { "preferences alone, in English", PlimLanguage::en, false,
          { QStringLiteral("Preferences not saved, because the library folder cannot be written (%1): "
                           "Start in System Tray Only, Default Speech Speed") },
          QStringLiteral("Could not save the library: the library folder cannot be written (%1)") },
        { "preferences alone, in Turkish", PlimLanguage::tr, false,
          { QStringLiteral("Tercihler kaydedilemedi, çünkü kütüphane klasörüne yazılamıyor (%1): "
                           "Yalnızca Sistem Tepsisinde Başlat, Varsayılan Okuma Hızı") },
          QStringLiteral("Kütüphane kaydedilemedi: kütüphane klasörüne yazılamıyor (%1)") },
    };
    const QString folder = QDir::cleanPath(QFileInfo(dir.path()).absoluteFilePath());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        storeLanguagePreference(c.language.rawValue());
        const ReadingItem item = makeItem(QStringLiteral("Tide tables"));
        seed({}, { item });
        startModel([](StudioServices& services) { services.durations.saveFailureToastInterval = std::chrono::milliseconds(0); });
        settle();
        QStringList toasts;
        QObject::connect(vm.get(), &ReadStudioViewModel::toastMessageChanged, vm.get(), [&] {
            if (vm->toastMessage() && vm->toastIsError())
                toasts << *vm->toastMessage();
        });
        std::optional<UnwritableFolder> readOnly;
        readOnly.emplace(dir.path());
        if (const auto reason = readOnly->unavailable()) {
            readOnly.reset();
            storeLanguagePreference(QVariant());
            GTEST_SKIP() << reason->toStdString();
        }
        vm->updateSettings([](ReadAppSettings& settings) { settings.startInMenuBarOnly = true; });
        vm->setSpeechRate(1.5);
        settle();
        if (c.libraryEdit) {
            // The failed write keeps the star for the next one: the window says it failed
            // (once the message of the settings has gone: the same words are not shown anew).
            ASSERT_TRUE(waitFor([&] { return !vm->toastMessage(); }));
            const qsizetype told = toasts.size();
            vm->toggleStar(item.id);
            ASSERT_TRUE(waitFor([&] { return toasts.size() > told; })) << toasts.join(u'\n').toStdString();
        }

        const QStringList unsaved = vm->finishForQuit();
        vm.reset();
        readOnly.reset();
        QStringList expected;
        for (const QString& line : c.lines)
            expected << (line.contains(QStringLiteral("%1")) ? line.arg(folder) : line);
        EXPECT_EQ(unsaved.join(u'\n').toStdString(), expected.join(u'\n').toStdString());
        // Each failed write said so, every time in the same words.
        EXPECT_FALSE(toasts.isEmpty());
        for (const QString& toast : std::as_const(toasts))
            EXPECT_EQ(toast.toStdString(), c.toast.arg(folder).toStdString());
        const QString toast = toasts.join(u'\n');
        const QString all = unsaved.join(u'\n');
        EXPECT_EQ(all.count(folder), 1) << all.toStdString();
        for (const int error : { EACCES, EPERM, EROFS })
            EXPECT_FALSE(all.contains(QString::fromLocal8Bit(std::strerror(error))) || toast.contains(QString::fromLocal8Bit(std::strerror(error))))
                << all.toStdString();
        EXPECT_FALSE(all.contains(QStringLiteral(".library.lock")) || toast.contains(QStringLiteral(".library.lock")))
            << all.toStdString();
        EXPECT_FALSE(disk().loadSettings().startInMenuBarOnly);
    }
    storeLanguagePreference(QVariant());
}

TEST_F(StudioTest, SettingsAreClampedAndIntervalChangesRestartTheLoop)
{
    seed({}, {});
    startModel();
    vm->updateSettings([](ReadAppSettings& s) { s.refreshIntervalMinutes = 7; s.speechRate = 9; });
    EXPECT_EQ(vm->settings().refreshIntervalMinutes, 15);
    EXPECT_DOUBLE_EQ(vm->settings().speechRate, 2.0);
    // Written on the I/O thread.
    EXPECT_TRUE(waitFor([&] { return disk().loadSettings().refreshIntervalMinutes == 15; }));
    vm->setSpeechRate(0.5);
    EXPECT_DOUBLE_EQ(fakes.speech->rate, 0.75);
    fakes.loginItem->refuse = true;
    vm->setLaunchAtLogin(true);
    EXPECT_FALSE(vm->launchAtLogin());
    EXPECT_TRUE(vm->toastIsError());
}

// Fetched items are known by guid and by URL with letter case ignored the way
// QString::toLower ignores it, beyond ASCII too; a guid never matches a URL, and a key
// matches only whole.
TEST_F(StudioTest, MergeKeysIgnoreLetterCaseBeyondAsciiAndNeverMixKinds)
{
    const FeedSubscription feed = makeFeed("a");
    seed({ feed }, { makeItem("stored-guid", QStringLiteral("ÄÖÜ-Straße-İD")),
                     makeItem("stored-url", std::nullopt, QStringLiteral("https://Example.COM/\u212Aelvin")),
                     makeItem("stored-both", QStringLiteral("same-text"), QStringLiteral("https://other.example/")) });
    startModel();
    struct Case {
        ReadingItem item;
        bool known;
    };
    const QList<Case> cases {
        { makeItem("guid folded", QStringLiteral("ÄÖÜ-Straße-İD").toLower()), true },
        { makeItem("guid upper ascii", QStringLiteral("ÄÖÜ-STRASSE-İD")), false }, // ß is no "SS" to toLower
        { makeItem("url with Kelvin sign lowered", std::nullopt, QStringLiteral("HTTPS://example.com/kelvin")), true },
        { makeItem("guid equal to a stored url", QStringLiteral("https://other.example/")), false },
        { makeItem("url equal to a stored guid", std::nullopt, QStringLiteral("SAME-TEXT")), false },
        { makeItem("longer guid", QStringLiteral("same-text-2")), false },
    };
    vm->refreshAllFeeds(false);
    ASSERT_EQ(fakes.feedSync->syncAllCalls.size(), 1);
    FeedSyncResult result { feed.id, feed.title, {}, {}, {}, {}, QDateTime::currentDateTimeUtc(), std::nullopt };
    for (const Case& c : cases)
        result.items << c.item;
    fakes.feedSync->syncAllCalls[0].pending.complete({ result });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item.title.toStdString());
        EXPECT_EQ(std::ranges::none_of(vm->items(), [&](const ReadingItem& item) { return item.id == c.item.id; }), c.known);
    }
}

TEST_F(StudioTest, MergeKeysIgnoreEmptyGuidsAndDropResultsOfDeletedFeeds)
{
    const FeedSubscription feed = makeFeed("a");
    const FeedSubscription gone = makeFeed("b");
    seed({ feed, gone }, { makeItem("old", QStringLiteral("G1"), QStringLiteral("https://x/1")) });
    startModel();
    vm->refreshAllFeeds(false);
    ASSERT_EQ(fakes.feedSync->syncAllCalls.size(), 1);
    vm->deleteFeed(gone, true);
    FeedSyncResult ok { feed.id, feed.title, {}, {}, {}, {}, QDateTime::currentDateTimeUtc(), std::nullopt };
    ok.items = { makeItem("dup-guid", QStringLiteral("g1")), makeItem("dup-url", QStringLiteral("other"), QStringLiteral("HTTPS://X/1")),
                 makeItem("empty1", QString()), makeItem("empty2", QString()), makeItem("nokeys") };
    FeedSyncResult orphan { gone.id, gone.title, {}, {}, { makeItem("orphan") }, {}, QDateTime::currentDateTimeUtc(), std::nullopt };
    fakes.feedSync->syncAllCalls[0].pending.complete({ ok, orphan });
    QStringList titles;
    for (const ReadingItem& item : vm->items())
        titles << item.title;
    EXPECT_EQ(titles, (QStringList { "old", "empty1", "empty2", "nokeys" }));
    EXPECT_EQ(vm->toastMessage(), QStringLiteral("Synced 2 feeds · 3 new articles"));
    // A second run with the same batch adds nothing (items without keys included).
    vm->refreshAllFeeds(true);
    fakes.feedSync->syncAllCalls[1].pending.complete({ ok });
    EXPECT_EQ(vm->items().size(), 4);
    settle();
    EXPECT_EQ(disk().loadItems().size(), 4);
}

TEST_F(StudioTest, AddingAFeedDoesNotEndARunningRefresh)
{
    seed({ makeFeed("a") }, {});
    startModel();
    vm->refreshAllFeeds(false);
    bool added = false;
    vm->addFeed("https://example.com/new.xml", "General", [&](bool ok) { added = ok; });
    ASSERT_EQ(fakes.feedSync->subscribeCalls.size(), 1);
    FeedSubscription sub = makeFeed("new");
    fakes.feedSync->subscribeCalls[0].pending.complete(std::pair { sub, QList<ReadingItem> { makeItem("n1", QStringLiteral("n1")) } });
    EXPECT_TRUE(added);
    EXPECT_TRUE(vm->isSyncingFeeds());
    vm->refreshAllFeeds(false); // still running: ignored
    EXPECT_EQ(fakes.feedSync->syncAllCalls.size(), 1);
    fakes.feedSync->syncAllCalls[0].pending.complete({});
    EXPECT_FALSE(vm->isSyncingFeeds());
    EXPECT_EQ(vm->feeds().size(), 2);
}

TEST_F(StudioTest, RefreshLoopNeverOverlaps)
{
    seed({ makeFeed("a") }, {}, false);
    startModel();
    vm->updateSettings([](ReadAppSettings& s) { s.refreshIntervalMinutes = 5; });
    ASSERT_TRUE(waitFor([&] { return fakes.feedSync->syncAllCalls.size() == 1; }));
    // While the first refresh runs, no period passes into a second one.
    QDeadlineTimer quiet(300);
    while (!quiet.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(fakes.feedSync->syncAllCalls.size(), 1);
    fakes.feedSync->syncAllCalls[0].pending.complete({});
    ASSERT_TRUE(waitFor([&] { return fakes.feedSync->syncAllCalls.size() == 2; }));
    vm->updateSettings([](ReadAppSettings& s) { s.refreshIntervalMinutes = 0; });
    fakes.feedSync->syncAllCalls[1].pending.complete({});
    QDeadlineTimer after(300);
    while (!after.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(fakes.feedSync->syncAllCalls.size(), 2);
}

TEST_F(StudioTest, AIAnswerOnlyForItsItemAndRequest)
{
    const ReadingItem a = makeItem("A"), b = makeItem("B");
    seed({}, { a, b });
    startModel();
    vm->selectItem(a.id);
    vm->runAIFiveBullets();
    vm->runAITLDR();
    ASSERT_EQ(fakes.ai->calls.size(), 2);
    fakes.ai->calls[0].pending.complete(QStringLiteral("stale"));
    EXPECT_TRUE(vm->aiIsLoading());
    EXPECT_TRUE(vm->aiResponseText().isEmpty());
    fakes.ai->calls[1].pending.complete(QStringLiteral("fresh"));
    EXPECT_EQ(vm->aiResponseText(), QStringLiteral("fresh"));
    EXPECT_FALSE(vm->aiIsLoading());
    vm->runAIFiveBullets();
    vm->selectItem(b.id);
    EXPECT_FALSE(vm->aiIsLoading());
    fakes.ai->calls[2].pending.complete(QStringLiteral("for A"));
    EXPECT_TRUE(vm->aiResponseText().isEmpty());
    vm->setAIQuestionInput("   ");
    vm->runAIQuestion();
    EXPECT_EQ(fakes.ai->calls.size(), 3);
}

TEST_F(StudioTest, OutsideCommandsWaitForConfirmationAndNeverUseTheClipboard)
{
    seed({}, {});
    startModel();
    fakes.clipboard->value = QStringLiteral("https://clip.example/");
    PlimSuiteCommandEnvelope noPayload(QUuid::createUuid(), QDateTime::currentDateTimeUtc(), PlimSuiteApp::sornet,
                                       PlimSuiteApp::tavrel, PlimSuiteCommandKind::tavrelSaveURL);
    vm->handleSuiteCommand(noPayload);
    PlimSuiteCommandEnvelope fileURL = noPayload;
    fileURL.payload = QStringLiteral("file:///etc/passwd");
    vm->handleSuiteCommand(fileURL);
    EXPECT_FALSE(vm->pendingConfirmation());
    EXPECT_TRUE(fakes.articles->calls.isEmpty());
    PlimSuiteCommandEnvelope good = noPayload;
    good.payload = QStringLiteral("https://page.example/a");
    vm->handleSuiteCommand(good);
    ASSERT_TRUE(vm->pendingConfirmation());
    EXPECT_TRUE(fakes.articles->calls.isEmpty());
    vm->confirmPendingRequest();
    EXPECT_EQ(fakes.articles->calls.size(), 1);
    vm->handleURLCommand(*ReadURLCommand::parse(QUrl("tavrel://subscribe?url=https://feed.example/rss")));
    EXPECT_TRUE(fakes.feedSync->subscribeCalls.isEmpty());
}

TEST_F(StudioTest, ResavedPageKeepsIdentityStarAndHighlights)
{
    ReadingItem page = makeItem("Page", std::nullopt, QStringLiteral("https://site.example/Article"));
    page.kind = ReadingSourceKind::webArticle;
    page.isStarred = true;
    page.tags = { "keep" };
    seed({}, { page });
    startModel();
    vm->saveWebURL("https://site.example/article", false);
    ReadingItem fresh = makeItem("Page v2", std::nullopt, QStringLiteral("https://site.example/article"));
    fresh.kind = ReadingSourceKind::webArticle;
    fakes.articles->calls[0].pending.complete(fresh);
    ASSERT_EQ(vm->items().size(), 1);
    EXPECT_EQ(vm->items()[0].id, page.id);
    EXPECT_EQ(vm->items()[0].title, QStringLiteral("Page v2"));
    EXPECT_TRUE(vm->items()[0].isStarred);
    EXPECT_EQ(vm->items()[0].tags, QStringList { "keep" });
}

TEST_F(StudioTest, ScrollProgressWritesOnlyRealChanges)
{
    ReadingItem page = makeItem("Page");
    page.kind = ReadingSourceKind::webArticle;
    seed({}, { page });
    startModel();
    int changes = 0;
    QObject::connect(vm.get(), &ReadStudioViewModel::itemsChanged, [&] { ++changes; });
    vm->updateArticleScrollProgress(page.id, 0.5);
    vm->updateArticleScrollProgress(page.id, 0.53);
    EXPECT_EQ(changes, 1);
    vm->updateArticleScrollProgress(page.id, std::nan(""));
    EXPECT_DOUBLE_EQ(vm->items()[0].readingProgress, 0.0);
    vm->updateArticleScrollProgress(page.id, 0.95);
    EXPECT_TRUE(vm->items()[0].isRead);
    vm->updateArticleScrollProgress(page.id, 0.99);
    vm->updateArticleScrollProgress(page.id, 0.995);
    EXPECT_EQ(changes, 4); // 0.5, 0 (the NaN), 0.95, 0.99; 0.995 is no real change
    ASSERT_TRUE(waitFor([&] { return disk().loadItems().value(0).isRead; }));
}

TEST_F(StudioTest, SanitizedFileNames)
{
    const QList<std::pair<QString, QString>> cases {
        { "Hello, World: Part 2", "hello-world-part-2" },
        { "!!!", "tavrel-export" },
        { "Çağrı Notları", "çağrı-notları" },
        { "a\tb\nc", "abc" },
        { QString(100, u'x'), QString(64, u'x') },
    };
    for (const auto& [title, expected] : cases)
        EXPECT_EQ(ReadStudioViewModel::sanitizeFilename(title), expected) << title.toStdString();
}

TEST_F(StudioTest, HighlightsAndMarkdownExport)
{
    const ReadingItem a = makeItem("Hello, World: Part 2");
    seed({}, { a });
    startModel();
    vm->selectItem(a.id);
    vm->addHighlight("   ", "", HighlightColor::amber);
    EXPECT_TRUE(vm->annotations().isEmpty());
    vm->addHighlight("  quote  ", "note", HighlightColor::cyan);
    ASSERT_EQ(vm->annotationsForSelectedItem().size(), 1);
    EXPECT_EQ(vm->annotations()[0].quote, QStringLiteral("quote"));
    vm->copySelectedItemHighlightsMarkdown();
    ASSERT_TRUE(fakes.clipboard->value);
    EXPECT_TRUE(fakes.clipboard->value->contains(QStringLiteral("quote")));
    fakes.dialogs->saveAnswer = dir.filePath("out.md");
    vm->exportSelectedItemHighlightsMarkdown();
    EXPECT_EQ(fakes.dialogs->saveRequests.last().defaultFileName, QStringLiteral("hello-world-part-2-highlights.md"));
    QFile out(dir.filePath("out.md"));
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    EXPECT_TRUE(out.readAll().contains("quote"));
}

TEST_F(StudioTest, ListsAndCounts)
{
    FeedSubscription f1 = makeFeed("b"), f2 = makeFeed("a");
    f1.folder = QString();
    f2.folder = QStringLiteral("General");
    ReadingItem i1 = makeItem("Alpha"), i2 = makeItem("Beta"), i3 = makeItem("Gamma");
    i1.feedID = f1.id;
    i2.feedID = f2.id;
    i2.isRead = true;
    i3.tags = { "Needle" };
    i3.kind = ReadingSourceKind::webArticle;
    i3.publishedAt = i1.publishedAt.addSecs(10);
    seed({ f1, f2 }, { i1, i2, i3 });
    startModel();
    EXPECT_EQ(vm->folders(), QStringList { "General" });
    EXPECT_EQ(vm->feedsIn("General").first().title, QStringLiteral("a"));
    EXPECT_EQ(vm->unreadTotalCount(), 2);
    EXPECT_EQ(vm->unreadCountForFolder("General"), 1);
    EXPECT_EQ(vm->readLaterCount(), 1);
    vm->setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::allItems));
    vm->setSearchQuery("  needle \n");
    ASSERT_EQ(vm->filteredItems().size(), 1);
    EXPECT_EQ(vm->filteredItems()[0].id, i3.id);
    vm->setSearchQuery("   ");
    EXPECT_EQ(vm->filteredItems().first().id, i3.id);
    vm->setSidebarSelection(ReadSidebarSelection::feed(f2.id));
    vm->setStreamFilter(StreamFilterMode::unread);
    EXPECT_TRUE(vm->filteredItems().isEmpty());
}

TEST_F(StudioTest, SearchIgnoresCaseInAndBeyondAsciiAndStreamIsNewestFirst)
{
    struct Case {
        const char* title;
        const char* query;
        bool listed;
    };
    const Case cases[] = {
        { "Research Notes", "RESEARCH", true },
        { "research", "Research notes", false }, // longer than the text
        { "Über Research", "research", true },   // a character beyond ASCII before the match
        { "Naïve readers", "NAÏVE", true },      // a query beyond ASCII
        { "\u212Aelvin scale", "kelvin", true }, // Kelvin sign folds to k
        { "ÖĞRENCI notes", "öğrenci", true },
        { "Resear ch", "research", false },
        { "Rese", "research", false },
        { "xxRESEARCHxx", "search", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        QTemporaryDir caseDir;
        ReadLibraryStore store(caseDir.path());
        ReadingItem item = makeItem(QString::fromUtf8(c.title));
        item.excerpt.clear();
        item.sourceName.clear();
        store.saveItems({ item });
        store.saveFeeds({});
        store.markBootstrapped();
        ReadStudioViewModel model(std::make_unique<ReadLibraryStore>(caseDir.path()),
                                  std::make_unique<ReadingAnnotationStore>(caseDir.path()), fakes.services());
        model.start();
        ASSERT_TRUE(waitFor([&] { return model.isLoaded(); }));
        model.setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::allItems));
        model.setSearchQuery(QString::fromUtf8(c.query));
        EXPECT_EQ(model.filteredItems().size(), c.listed ? 1 : 0);
    }

    // Newest published first; the same date falls back to the newer save; an item without a
    // valid date comes last.
    ReadingItem old = makeItem("Old"), newer = makeItem("Newer"), sameLaterSave = makeItem("Same, saved later"),
                undated = makeItem("Undated");
    const QDateTime base = QDateTime::currentDateTimeUtc();
    old.publishedAt = base.addDays(-2);
    newer.publishedAt = base;
    sameLaterSave.publishedAt = base;
    newer.savedAt = base;
    sameLaterSave.savedAt = base.addSecs(60);
    undated.publishedAt = QDateTime();
    seed({}, { undated, old, newer, sameLaterSave });
    startModel();
    vm->setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::allItems));
    QStringList titles;
    for (const ReadingItem& item : vm->filteredItems())
        titles << item.title;
    EXPECT_EQ(titles, (QStringList { "Same, saved later", "Newer", "Old", "Undated" }));
}

} // namespace

namespace {

// A running book import shows its progress (after half a second) and can be cancelled;
// a book that arrives from a cancelled run does not join the library.
TEST_F(StudioTest, BookImportShowsProgressAndCancelKeepsItsBookOut)
{
    seed({}, {});
    startModel();
    bool done = false;
    vm->importBookFiles({ QStringLiteral("/books/long.epub") }, [&] { done = true; });
    ASSERT_EQ(fakes.books->calls.size(), 1);
    const auto control = fakes.books->calls[0].control;
    ASSERT_TRUE(control);
    EXPECT_TRUE(vm->isImportingBook());
    EXPECT_FALSE(vm->showsBookImportProgress()) << "a short import shows no progress";

    control->reportProgress(0.25);
    ASSERT_TRUE(waitFor([&] { return vm->showsBookImportProgress() && vm->bookImportProgress() == 0.25; }));

    vm->cancelBookImport();
    EXPECT_TRUE(control->isCancelled());
    // The import finished a book just before it saw the cancel.
    ReadingItem book = makeItem(QStringLiteral("Late book"));
    book.kind = ReadingSourceKind::epubBook;
    book.bookDirectoryPath = dir.path() + QStringLiteral("/Books/late");
    ASSERT_TRUE(QDir().mkpath(*book.bookDirectoryPath));
    fakes.books->calls[0].done({ book }, {});
    ASSERT_TRUE(done);
    EXPECT_FALSE(vm->isImportingBook());
    EXPECT_FALSE(vm->showsBookImportProgress());
    EXPECT_TRUE(vm->items().isEmpty());
    EXPECT_EQ(vm->toastMessage(), std::optional<QString>(QStringLiteral("Import cancelled")));
    EXPECT_FALSE(vm->toastIsError());
    ASSERT_TRUE(waitFor([&] { return !QFileInfo::exists(*book.bookDirectoryPath); }));
}

} // namespace

// A sync where feeds failed never reads as "up to date": the toast counts the failures and
// names the first one with its reason, and each failed feed carries its reason for its
// tooltip and its empty stream.
TEST_F(StudioTest, SyncOutcomeCountsFailuresAndSaysWhy)
{
    const struct {
        int failing;  // of the three feeds, the first `failing` fail
        bool fresh;   // the others bring a new article
        const char* toast;
        bool isError;
    } cases[] = {
        { 3, false, "Could not reach feeds. Check network connection. 3 of 3 feeds failed — a: Host not found", true },
        { 2, false, "2 of 3 feeds could not be updated — a: Host not found", true },
        { 1, true, "Synced 3 feeds · 2 new articles · 1 failed — a: Host not found", true },
        { 0, false, "All feeds are up to date", false },
        { 0, true, "Synced 3 feeds · 3 new articles", false },
    };
    const QList<FeedSubscription> feeds { makeFeed("a"), makeFeed("b"), makeFeed("c") };
    seed(feeds, {});
    startModel();
    int round = 0;
    for (const auto& c : cases) {
        ++round;
        vm->refreshAllFeeds(false);
        ASSERT_EQ(fakes.feedSync->syncAllCalls.size(), round);
        QList<FeedSyncResult> results;
        for (int i = 0; i < feeds.size(); ++i) {
            FeedSyncResult result { feeds[i].id, feeds[i].title, {}, {}, {}, {}, QDateTime::currentDateTimeUtc(), std::nullopt };
            if (i < c.failing)
                result.errorMessage = QStringLiteral("Host not found");
            else if (c.fresh)
                result.items = { makeItem(feeds[i].title, QStringLiteral("%1-%2").arg(feeds[i].title).arg(round)) };
            results << result;
        }
        fakes.feedSync->syncAllCalls.last().pending.complete(results);
        EXPECT_EQ(vm->toastMessageText(), QString::fromUtf8(c.toast)) << c.failing;
        EXPECT_EQ(vm->toastIsError(), c.isError) << c.failing;
        for (int i = 0; i < feeds.size(); ++i)
            EXPECT_EQ(vm->feedStatusText(vm->feeds().at(i)),
                      i < c.failing ? QStringLiteral("Last update failed: Host not found") : QString());
    }
}

// Opening an item from an unread stream marks it read but keeps its row until the
// selection moves on; another stream, filter or search follows the stream's rules again.
TEST_F(StudioTest, OpenedItemStaysListedUntilTheSelectionMoves)
{
    ReadingItem a = makeItem("A"), b = makeItem("B"), c = makeItem("C");
    b.publishedAt = a.publishedAt.addSecs(-10);
    c.publishedAt = a.publishedAt.addSecs(-20);
    seed({}, { a, b, c });
    startModel();
    const auto listed = [&] {
        QStringList titles;
        for (const ReadingItem& item : vm->filteredItems())
            titles << item.title;
        return titles;
    };
    ASSERT_EQ(vm->sidebarSelection(), ReadSidebarSelection::smart(SmartViewKind::inboxUnread));
    vm->selectItem(b.id);
    EXPECT_TRUE(vm->selectedItem()->isRead);
    EXPECT_EQ(listed(), (QStringList { "A", "B", "C" }));
    int relisted = 0;
    QObject::connect(vm.get(), &ReadStudioViewModel::listedItemsChanged, vm.get(), [&] { ++relisted; });
    vm->selectItem(c.id);
    EXPECT_EQ(listed(), (QStringList { "A", "C" }));
    EXPECT_EQ(relisted, 1) << "the stream is told its row went";
    // A filter change lists by the rules at once.
    vm->setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::allItems));
    vm->selectItem(a.id);
    vm->setStreamFilter(StreamFilterMode::unread);
    EXPECT_TRUE(listed().isEmpty());
    // ... and an empty stream leaves nothing open in the reader.
    EXPECT_FALSE(vm->selectedItemID().has_value());
}

// The idle tile is written on the I/O thread, once for a burst of changes, and its title
// is cut at 40 characters, never inside one.
TEST_F(StudioTest, LiveTileIsWrittenOffTheMainThreadOnceForABurst)
{
    // 38 letters, an accented e of two code points, an emoji of two UTF-16 units, more.
    const QString head = QString(38, u'a') + QStringLiteral("e\u0301") + QString::fromUtf8("😀");
    const QString title = head + QStringLiteral(" and the rest of a long title");
    ReadingItem a = makeItem(title), b = makeItem("B");
    seed({}, { a, b });
    startModel();
    ASSERT_TRUE(waitFor([&] { return !fakes.tile->published().isEmpty(); }));
    const qsizetype before = fakes.tile->published().size();
    vm->selectItem(a.id);
    for (int i = 0; i < 10; ++i)
        vm->toggleRead(a.id);
    settle();
    ASSERT_TRUE(waitFor([&] { return fakes.tile->published().size() > before; }));
    QDeadlineTimer quiet(200);
    while (!quiet.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const QList<PlimLiveActivityTile> tiles = fakes.tile->published();
    EXPECT_LE(tiles.size() - before, 2) << "a burst of eleven changes is written once or twice, not eleven times";
    EXPECT_EQ(tiles.last().secondaryMetric, head);
    for (QThread* thread : fakes.tile->threads())
        EXPECT_NE(thread, QThread::currentThread());
}
