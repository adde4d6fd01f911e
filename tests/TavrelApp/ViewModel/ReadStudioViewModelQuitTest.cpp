// The studio view model's quit: the articles and books it drops named, a locked library
// that holds no quit, the preferences the settings file did not get named as the Settings
// window names them, and a read-only library folder said in words and named once.

#include "BookImportMarks.h"
#include "EBookImportFolder.h"
#include "PlimTextUtils.h"
#include "ReadStudioViewModelTestFixture.h"
#include "ReadURLCommand.h"
#include "StoredLanguagePreference.h"
#include "UnwritableFolder.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLockFile>

#include <cstring>

namespace {

// A quit while another program holds the library's lock, with a deletion and a highlight
// still waiting for it: the report names the deletion not made once (the item's highlights,
// whose removal waited with it, stay with it) and counts the one change to the highlights the
// reader made, never the deletion's share as a highlight not saved.
TEST_F(StudioTest, TheQuitNamesADeletionTheLockedLibraryRefusedOnceNotAsAHighlight)
{
    const ReadingItem deleted = makeItem(QStringLiteral("Harbour Charts"));
    const ReadingItem kept = makeItem(QStringLiteral("Kept article"));
    seed({}, { deleted, kept });
    const auto waits = [](StudioServices& services) {
        services.durations.libraryLockWait = std::chrono::milliseconds(60000);
        services.durations.quitLockWait = std::chrono::milliseconds(500);
    };
    const QString deletionLine = QStringLiteral("  \"Harbour Charts\" was not deleted; it stays in the library with its files.");
    for (const bool highlighted : { false, true }) {
        SCOPED_TRACE(highlighted ? "with a highlight made" : "deletion alone");
        startModel(waits);
        settle();
        auto holder = std::make_unique<QLockFile>(dir.filePath(QStringLiteral(".library.lock")));
        holder->setStaleLockTime(0);
        ASSERT_TRUE(holder->tryLock(0));

        vm->deleteItem(deleted.id);
        if (highlighted) {
            vm->selectItem(kept.id);
            vm->addHighlight(QStringLiteral("the tide"), {}, HighlightColor::amber);
        }
        const QStringList unsaved = vm->finishForQuit();
        const QString report = unsaved.join(u'\n');
        EXPECT_EQ(unsaved.count(deletionLine), 1) << report.toStdString();
        const QStringList highlightLines = unsaved.filter(QStringLiteral("to the highlights could not be saved"));
        if (highlighted) {
            ASSERT_EQ(highlightLines.size(), 1) << report.toStdString();
            EXPECT_TRUE(highlightLines.first().startsWith(QStringLiteral("1 change to the highlights could not be saved: ")))
                << report.toStdString();
        } else {
            EXPECT_TRUE(highlightLines.isEmpty()) << report.toStdString();
        }
        vm.reset();
        holder.reset();
        EXPECT_TRUE(storedIds(dir.path()).contains(deleted.id));
    }
}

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

// Subscriptions and OPML files the quit drops: a subscription confirmed (from the Add Feed
// sheet or a tavrel://subscribe link) whose first fetch has not answered, and an OPML file
// still being read. None of it is stored, and the quit's report names each, a subscription
// by its address and an OPML file by its name, in the interface language; the log has a
// line for each. A subscription made or failed before the quit, and an OPML file whose
// feeds were added, is not named.
TEST_F(StudioTest, TheQuitNamesTheSubscriptionsAndOPMLFilesItDrops)
{
    struct Case {
        const char* what;
        PlimLanguage language;
        QStringList lines;
    };
    const QList<Case> cases {
        { "English", PlimLanguage::en,
          { QStringLiteral("The feed being subscribed to at https://feeds.example/held.xml was not added: Tavrel quit before the "
                           "subscription was complete. Subscribe to it again."),
            QStringLiteral("The feed being subscribed to at https://link.example/rss was not added: Tavrel quit before the "
                           "subscription was complete. Subscribe to it again."),
            QStringLiteral("The feeds of the OPML file \"later.opml\" were not imported: Tavrel quit before they were added. "
                           "Import it again.") } },
        { "Turkish", PlimLanguage::tr,
          { QStringLiteral("https://feeds.example/held.xml adresindeki beslemeye abonelik eklenmedi: Tavrel, abonelik "
                           "tamamlanmadan kapandı. Yeniden abone olun."),
            QStringLiteral("https://link.example/rss adresindeki beslemeye abonelik eklenmedi: Tavrel, abonelik tamamlanmadan "
                           "kapandı. Yeniden abone olun."),
            QStringLiteral("\"later.opml\" OPML dosyasındaki beslemeler içe aktarılmadı: Tavrel, beslemeler eklenmeden kapandı. "
                           "Yeniden içe aktarın.") } },
    };
    const auto writeOPML = [&](const QString& name, const QString& feedURL) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<?xml version=\"1.0\"?><opml version=\"2.0\"><head><title>t</title></head><body><outline text=\"f\" "
                   "type=\"rss\" xmlUrl=\""
                   + feedURL.toUtf8() + "\"/></body></opml>");
        return file.fileName();
    };
    const QString earlier = writeOPML(QStringLiteral("earlier.opml"), QStringLiteral("https://opml.example/earlier.xml"));
    const QString later = writeOPML(QStringLiteral("later.opml"), QStringLiteral("https://opml.example/later.xml"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        storeLanguagePreference(c.language.rawValue());
        seed({}, {});
        startModel();
        settle();

        // Ended before the quit: one subscription made, one whose fetch failed, an OPML file
        // whose feed was added.
        FeedSubscription made = makeFeed(QStringLiteral("made"));
        made.feedURL = QStringLiteral("https://feeds.example/made.xml");
        vm->addFeed(made.feedURL, {});
        vm->addFeed(QStringLiteral("https://feeds.example/failed.xml"), {});
        ASSERT_EQ(fakes.feedSync->subscribeCalls.size(), 2);
        fakes.feedSync->subscribeCalls[0].pending.complete(std::pair { made, QList<ReadingItem>() });
        fakes.feedSync->subscribeCalls[1].pending.complete(std::unexpected(QStringLiteral("The server answered 500")));
        vm->importOPML(earlier);
        ASSERT_TRUE(waitFor([&] { return vm->feeds().size() == 2; }));
        // Still on their way at the quit: from the sheet, from a link confirmed, and an OPML
        // file being read.
        vm->addFeed(QStringLiteral("https://feeds.example/held.xml"), {});
        vm->handleURLCommand(*ReadURLCommand::parse(QUrl(QStringLiteral("tavrel://subscribe?url=https://link.example/rss"))));
        vm->confirmPendingRequest();
        ASSERT_EQ(fakes.feedSync->subscribeCalls.size(), 4);
        vm->importOPML(later);

        const QStringList unsaved = vm->finishForQuit();
        EXPECT_EQ(unsaved, c.lines);
        // The log's newest lines, in English whatever the interface language.
        const QString logged = QStringLiteral("Dropped at the quit: ");
        QStringList newest;
        for (const PlimLogEntry& entry : vm->logger().recentEntries(200))
            if (entry.message.startsWith(logged) && newest.size() < 3)
                newest.prepend(entry.message.sliced(logged.size()));
        EXPECT_EQ(newest, cases.first().lines);
        vm.reset();
        QStringList storedAddresses;
        for (const FeedSubscription& feed : ReadLibraryStore(dir.path()).loadFeeds())
            storedAddresses << feed.feedURL;
        storedAddresses.sort();
        EXPECT_EQ(storedAddresses,
                  QStringList({ QStringLiteral("https://feeds.example/made.xml"), QStringLiteral("https://opml.example/earlier.xml") }));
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

} // namespace
