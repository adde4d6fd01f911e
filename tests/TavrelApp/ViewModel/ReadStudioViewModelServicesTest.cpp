// The view model over the real core services: feeds and pages from loopback servers, books
// from archives built here, and the command-line tool writing the same library.

#include "BookImportMarks.h"
#include "CliRunner.h"
#include "EBookEngine.h"
#include "EncodedAddressCases.h"
#include "FakeStudioServices.h"
#include "LoopbackHttpServer.h"
#include "OPMLCodec.h"
#include "ReadStudioViewModel.h"
#include "PlimTextUtils.h"
#include "StudioServices.h"
#include "ZipFixtureWriter.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Runs the event loop on the calling thread until the condition holds, so callbacks queued to this
// thread are delivered inside this call. The condition is tested before the deadline, so one that
// already holds gives true even with no time left; false means the time ran out.
bool waitFor(const std::function<bool()>& condition, int ms = 60000)
{
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Gives an empty array when the file cannot be opened, so a missing fixture shows up later, as a
// page without words, and not here.
QByteArray fixture(const QString& name)
{
    QFile file(QStringLiteral(TAVREL_TEST_DATA_DIR "/TavrelCLI/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Builds a feed whose guids depend only on the title and the entry's number. A second call with a
// larger count therefore repeats the old entries and adds new ones: rss("A", 3) holds A-0 to A-2,
// and rss("A", 5) adds A-3 and A-4. The title goes in unescaped, so it must hold no XML markup.
QByteArray rss(const QString& title, int count)
{
    QByteArray body = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + title.toUtf8()
        + "</title><link>https://site.example/</link>";
    for (int i = 0; i < count; ++i)
        body += "<item><title>Entry " + QByteArray::number(i) + "</title><guid>" + title.toUtf8() + "-"
            + QByteArray::number(i) + "</guid><description>Some words about entry " + QByteArray::number(i)
            + ".</description></item>";
    return body + "</channel></rss>";
}

// Lists of addresses tens of thousands of characters long: told apart by their lengths
// first, which a failure shows readably.
void expectSameAddresses(const QStringList& actual, const QStringList& expected)
{
    const auto lengths = [](const QStringList& addresses) {
        QList<qsizetype> sizes;
        for (const QString& address : addresses)
            sizes << address.size();
        return sizes;
    };
    EXPECT_EQ(lengths(actual), lengths(expected));
    // Compared as a plain bool, because EXPECT_EQ would print both lists in full when they differ.
    EXPECT_TRUE(actual == expected);
}

// Gives each test its own library directory and a view model started on it. A test may put files
// in the directory first, then calls build, acts through vm, and calls settle before it reads the
// directory with a store of its own.
class StudioServicesTest : public ::testing::Test {
protected:
    // Seeds the settings, then starts a view model on the directory and returns once the library
    // is loaded. Calling it again on the same directory acts as a restart of the window. It
    // returns void because ASSERT_TRUE can only be used in such functions.
    void build(const QString& directory)
    {
        // The settings have to be on disk before the view model starts. Without starter feeds, the
        // feeds and items a test counts are those it stored or added itself.
        ReadLibraryStore seedStore(directory);
        ReadAppSettings settings;
        settings.refreshIntervalMinutes = 0;
        settings.starterFeedsEnabled = false;
        seedStore.saveSettings(settings);
        seedStore.markBootstrapped();
        // The services get the books directory of this same store, so imported books land in the
        // library under test.
        StudioServices services = makeStudioServices(seedStore.booksDirectory());
        // No sound, no desktop: fakes for the speaker, the tile and the suite bus.
        services.speech = std::make_unique<FakeSpeech>();
        services.liveTile = std::make_unique<FakeLiveTile>();
        services.suiteBus.reset();
        services.loginItem = std::make_unique<FakeLoginItem>();
        // With no time spent gathering changes, settle does not have to wait out a delay before
        // each save.
        services.durations.saveCoalesce = std::chrono::milliseconds(0);
        // The view model owns its stores and services. Its library store is a separate object on
        // the same directory, so it shares with seedStore only what is on disk.
        vm = std::make_unique<ReadStudioViewModel>(std::make_unique<ReadLibraryStore>(directory),
                                                   std::make_unique<ReadingAnnotationStore>(directory),
                                                   std::move(services));
        vm->start();
        // The library is not taken as loaded when start returns; a test that looked at the items
        // earlier could find none.
        ASSERT_TRUE(waitFor([&] { return vm->isLoaded(); }));
    }

    // Waits until the view model's changes are on disk. Both conditions count: the flush has
    // called back, and no write is pending by then, which also covers a write queued while the
    // flush was running.
    void settle()
    {
        bool done = false;
        vm->flushPendingWrites([&] { done = true; });
        ASSERT_TRUE(waitFor([&] { return done && !vm->hasPendingWrites(); }));
    }

    // Declared before vm, so it is destroyed after it: the view model is gone before its directory
    // is removed.
    QTemporaryDir dir;
    std::unique_ptr<ReadStudioViewModel> vm;
};

TEST_F(StudioServicesTest, SubscribesAndRefreshesRealFeeds)
{
    LoopbackHttpServer server;
    server.route("/a.xml", LoopbackResponse::text(rss("A", 3), "application/rss+xml"));
    server.route("/broken.xml", LoopbackResponse::status(500, "down"));
    build(dir.path());
    // An empty optional means the callback has not come yet, which a plain bool could not tell
    // apart from a failed subscription.
    std::optional<bool> added;
    vm->addFeed(server.url("/a.xml").toString(), "News", [&](bool ok) { added = ok; });
    // Checked before the event loop runs again: addFeed marks the sync as running within the call
    // itself, not once the feed answers.
    EXPECT_TRUE(vm->isSyncingFeeds());
    ASSERT_TRUE(waitFor([&] { return added.has_value(); }));
    EXPECT_TRUE(*added);
    EXPECT_EQ(vm->items().size(), 3);
    ASSERT_EQ(vm->feeds().size(), 1);
    EXPECT_EQ(vm->feeds()[0].folder, QStringLiteral("News"));

    // A feed answering 500 reports false and is not kept as a subscription: the refresh below
    // still counts one feed.
    std::optional<bool> failed;
    vm->addFeed(server.url("/broken.xml").toString(), "News", [&](bool ok) { failed = ok; });
    ASSERT_TRUE(waitFor([&] { return failed.has_value(); }));
    EXPECT_FALSE(*failed);
    EXPECT_TRUE(vm->toastIsError());

    // The same address now serves five entries. A-0 to A-2 are matched with the stored ones, so 5
    // - 3 = 2 articles are new.
    server.route("/a.xml", LoopbackResponse::text(rss("A", 5), "application/rss+xml"));
    bool refreshed = false;
    vm->refreshAllFeeds(false, [&] { refreshed = true; });
    ASSERT_TRUE(waitFor([&] { return refreshed; }));
    EXPECT_EQ(vm->items().size(), 5);
    EXPECT_EQ(vm->toastMessage(), QStringLiteral("Synced 1 feed · 2 new articles"));
    settle();
    // A fresh store reads the files, so this checks what was written and not what the view model
    // holds in memory.
    EXPECT_EQ(ReadLibraryStore(dir.path()).loadItems().size(), 5);
}

// A library of thousands of items: subscribing to a real feed and the sync that follows
// are merged on a worker, and still add each entry once, after the stored items in the
// feed's order, in memory and on disk.
TEST_F(StudioServicesTest, FeedsMergedIntoALargeLibraryAddEachEntryOnce)
{
    // These items have no guid, and their addresses are on another host than the feed's, so no
    // feed entry can be taken for one of them.
    QList<ReadingItem> stored;
    for (int i = 0; i < 2100; ++i) {
        ReadingItem item;
        item.id = QUuid::createUuid();
        item.kind = ReadingSourceKind::webArticle;
        item.title = QStringLiteral("Stored %1").arg(i);
        item.url = QStringLiteral("https://stored.example/%1").arg(i);
        item.publishedAt = QDateTime::currentDateTimeUtc();
        item.savedAt = item.publishedAt;
        stored << item;
    }
    // Saved before build, so that the view model loads all 2100 at its start.
    ASSERT_TRUE(ReadLibraryStore(dir.path()).saveItems(stored));
    LoopbackHttpServer server;
    server.route("/big.xml", LoopbackResponse::text(rss("Big", 30), "application/rss+xml"));
    build(dir.path());
    ASSERT_EQ(vm->items().size(), 2100);
    std::optional<bool> added;
    vm->addFeed(server.url("/big.xml").toString(), "News", [&](bool ok) { added = ok; });
    ASSERT_TRUE(waitFor([&] { return added.has_value(); }));
    ASSERT_TRUE(*added);
    // 2100 stored items and the 30 entries of the feed.
    EXPECT_EQ(vm->items().size(), 2130);
    EXPECT_EQ(vm->toastMessage(), QStringLiteral("Subscribed to Big (30 items)"));

    // Big-0 to Big-29 are known by now, so only Big-30 to Big-39 count as new, which makes 2130 +
    // 10 = 2140 items.
    server.route("/big.xml", LoopbackResponse::text(rss("Big", 40), "application/rss+xml"));
    bool refreshed = false;
    vm->refreshAllFeeds(false, [&] { refreshed = true; });
    ASSERT_TRUE(waitFor([&] { return refreshed; }));
    EXPECT_EQ(vm->toastMessage(), QStringLiteral("Synced 1 feed · 10 new articles"));
    ASSERT_EQ(vm->items().size(), 2140);
    QStringList guids;
    // Stored items fill the indexes 0 to 2099 and the first fetch 2100 to 2129, so the second
    // fetch must begin at 2130. An entry out of order, or an item without a guid, would show in
    // the comparison.
    for (qsizetype i = 2130; i < vm->items().size(); ++i)
        guids << vm->items().at(i).guid.value_or(QString());
    EXPECT_EQ(guids, (QStringList { "Big-30", "Big-31", "Big-32", "Big-33", "Big-34", "Big-35", "Big-36", "Big-37",
                                    "Big-38", "Big-39" }));
    settle();
    EXPECT_EQ(ReadLibraryStore(dir.path()).loadItems().size(), 2140);
}

TEST_F(StudioServicesTest, EachSubscriptionKnowsTheFormatOfItsFeed)
{
    LoopbackHttpServer server;
    server.route("/rss.xml", LoopbackResponse::text(rss("R", 1), "application/rss+xml"));
    server.route("/atom.xml", LoopbackResponse::text("<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>A</title>"
                                                     "<entry><id>a-1</id><title>Atom entry</title></entry></feed>",
                                                     "application/atom+xml"));
    server.route("/feed.json", LoopbackResponse::text(R"({"version":"https://jsonfeed.org/version/1.1","title":"J",)"
                                                      R"("items":[{"id":"j-1","title":"JSON item"}]})",
                                                      "application/feed+json"));
    build(dir.path());
    // The feeds are added one at a time, each waiting for its callback, so a failure names the
    // path it belongs to.
    for (const char* path : { "/rss.xml", "/atom.xml", "/feed.json" }) {
        std::optional<bool> added;
        vm->addFeed(server.url(path).toString(), "News", [&](bool ok) { added = ok; });
        ASSERT_TRUE(waitFor([&] { return added.has_value(); }));
        ASSERT_TRUE(*added) << path;
    }
    // Keyed by title, so the order of the subscriptions does not matter. This needs distinct
    // titles, as R, A and J are; two alike would fall together into one entry.
    const auto formats = [](const QList<FeedSubscription>& feeds) {
        QMap<QString, std::optional<FeedFormat>> byTitle;
        for (const FeedSubscription& feed : feeds)
            byTitle.insert(feed.title, feed.format);
        return byTitle;
    };
    const QMap<QString, std::optional<FeedFormat>> expected { { QStringLiteral("R"), FeedFormat::rss2 },
                                                              { QStringLiteral("A"), FeedFormat::atom1 },
                                                              { QStringLiteral("J"), FeedFormat::jsonFeed } };
    EXPECT_EQ(formats(vm->feeds()), expected);
    settle();
    EXPECT_EQ(formats(ReadLibraryStore(dir.path()).loadFeeds()), expected);

    // A library written before formats were recorded learns them on the next refresh.
    ReadLibraryStore store(dir.path());
    // The feeds are changed behind the view model's back, through another store on the same
    // directory. The settle above matters here: a write still pending could put the formats back.
    QList<FeedSubscription> feeds = store.loadFeeds();
    for (FeedSubscription& feed : feeds)
        feed.format.reset();
    ASSERT_TRUE(store.saveFeeds(feeds));
    // The view model still holds the formats in memory and has to read the file again. The wait
    // below ends when none of its feeds has a format, which makes sure the refresh starts from
    // that state.
    vm->reloadLibraryFromDisk();
    ASSERT_TRUE(waitFor([&] {
        return std::none_of(vm->feeds().begin(), vm->feeds().end(), [](const FeedSubscription& feed) { return feed.format.has_value(); });
    }));
    bool refreshed = false;
    vm->refreshAllFeeds(false, [&] { refreshed = true; });
    ASSERT_TRUE(waitFor([&] { return refreshed; }));
    // The refresh fetched feeds with unchanged content, so the formats are filled in even when
    // there are no new entries.
    EXPECT_EQ(formats(vm->feeds()), expected);
    settle();
    EXPECT_EQ(formats(ReadLibraryStore(dir.path()).loadFeeds()), expected);
}

TEST_F(StudioServicesTest, SavesARealPageAndReportsAFailedOne)
{
    LoopbackHttpServer server;
    server.route("/bees", LoopbackResponse::html(fixture(QStringLiteral("article.html"))));
    server.route("/missing", LoopbackResponse::status(404, "gone"));
    build(dir.path());
    std::optional<bool> saved;
    // On success the new item is also selected and the sidebar moves to the read-later view, as
    // checked below.
    vm->saveWebURL(server.url("/bees").toString(), true, [&](bool ok) { saved = ok; });
    ASSERT_TRUE(waitFor([&] { return saved.has_value(); }));
    ASSERT_TRUE(*saved);
    ASSERT_EQ(vm->items().size(), 1);
    EXPECT_EQ(vm->selectedItemID(), vm->items()[0].id);
    EXPECT_GT(vm->items()[0].wordCount, 0);
    EXPECT_EQ(vm->sidebarSelection(), ReadSidebarSelection::smart(SmartViewKind::readLater));

    // A page answering 404 reports false, adds no item beside the first one, and still ends the
    // archiving state.
    std::optional<bool> missing;
    vm->saveWebURL(server.url("/missing").toString(), true, [&](bool ok) { missing = ok; });
    ASSERT_TRUE(waitFor([&] { return missing.has_value(); }));
    EXPECT_FALSE(*missing);
    EXPECT_EQ(vm->items().size(), 1);
    EXPECT_FALSE(vm->isArchivingURL());
}

TEST_F(StudioServicesTest, ImportsBooksAndReportsTheFirstFailure)
{
    build(dir.path());
    QTemporaryDir files;
    ZipFixtureWriter comic;
    // The pages are a few bytes under picture names, not whole pictures; the import counts them as
    // two pages all the same.
    comic.addFile(QStringLiteral("1.jpg"), QByteArray("\xFF\xD8\xFF\xE0 one"));
    comic.addFile(QStringLiteral("2.jpg"), QByteArray("\xFF\xD8\xFF\xE0 two"));
    ASSERT_TRUE(comic.write(files.filePath("first.cbz")));
    ASSERT_TRUE(comic.write(files.filePath("third.cbz")));
    // The bad archive stands between two good ones, so the third book's arrival shows that a
    // failure does not end the import.
    QFile bad(files.filePath("second.cbz"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not a zip");
    bad.close();
    bool done = false;
    vm->importBookFiles({ files.filePath("first.cbz"), files.filePath("second.cbz"), files.filePath("third.cbz") },
                        [&] { done = true; });
    // As with feeds, the busy state is set within the call, before any event is processed.
    EXPECT_TRUE(vm->isImportingBook());
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_FALSE(vm->isImportingBook());
    ASSERT_EQ(vm->items().size(), 2);
    EXPECT_EQ(vm->items()[0].comicPages.size(), 2);
    EXPECT_EQ(vm->selectedItemID(), vm->items()[0].id);
    EXPECT_TRUE(vm->toastIsError());
    // The error toast begins with the file's name and remains the one shown although the third
    // file was imported after it.
    EXPECT_TRUE(vm->toastMessage().value_or(QString()).startsWith(QStringLiteral("second.cbz: ")));

    // Reading positions on the comic, and removing it removes its unpacked folder.
    const QUuid id = vm->items()[0].id;
    // The path is taken now, since the item that holds it is deleted below.
    const QString folder = vm->items()[0].bookDirectoryPath.value_or(QString());
    // A page past the end is brought back to the last one: with two pages, 1000 becomes index 1.
    // Reaching the last page also marks the comic as read.
    vm->setComicPage(id, 1000);
    EXPECT_EQ(vm->items()[0].currentPageIndex, 1);
    EXPECT_TRUE(vm->items()[0].isRead);
    vm->deleteItem(id);
    settle();
    // The folder may go a little later than the item, hence the wait. The test for an empty path
    // is needed because an empty path does not exist either and would pass without any folder
    // having been removed.
    ASSERT_TRUE(waitFor([&] { return !folder.isEmpty() && !QFileInfo::exists(folder); }));
}

// A book import cancelled from the window stops and leaves no folder behind: neither the
// book being imported nor one finished just before the cancel joins the library.
TEST_F(StudioServicesTest, CancelledBookImportStopsAndLeavesNoFolder)
{
    build(dir.path());
    const QString books = ReadLibraryStore(dir.path()).booksDirectory();
    QTemporaryDir files;
    ZipFixtureWriter book = ZipFixtureWriter::epubSkeleton(QStringLiteral("content.opf"));
    QString manifest;
    QString spine;
    // The book is made large to keep the import busy until the cancel arrives: 1500 chapters of
    // 200 times 22 characters, about 6.6 million characters of text.
    for (int k = 0; k < 1500; ++k) {
        manifest += QStringLiteral("<item id=\"c%1\" href=\"c%1.xhtml\" media-type=\"application/xhtml+xml\"/>").arg(k);
        spine += QStringLiteral("<itemref idref=\"c%1\"/>").arg(k);
        book.addFile(QStringLiteral("c%1.xhtml").arg(k),
                     QStringLiteral("<html><body><h1>Chapter %1</h1><p>%2</p></body></html>")
                         .arg(k)
                         .arg(QStringLiteral("Words of the chapter. ").repeated(200))
                         .toUtf8());
    }
    // Added last, because the manifest and the spine are complete only after the loop.
    book.addFile(QStringLiteral("content.opf"),
                 QStringLiteral("<package><metadata><title>Long</title></metadata><manifest>%1</manifest><spine>%2</spine>"
                                "</package>")
                     .arg(manifest, spine)
                     .toUtf8());
    ASSERT_TRUE(book.write(files.filePath("long.epub")));
    ASSERT_TRUE(book.write(files.filePath("second.epub")));

    bool done = false;
    vm->importBookFiles({ files.filePath("long.epub"), files.filePath("second.epub") }, [&] { done = true; });
    // Waiting for some progress makes the cancel hit an import that is under way. Should the
    // import end first, done stops the wait at once and the checks below fail instead of a long
    // time-out.
    ASSERT_TRUE(waitFor([&] { return vm->bookImportProgress() > 0.0 || done; }));
    vm->cancelBookImport();
    // The completion callback comes for a cancelled import too.
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_FALSE(vm->isImportingBook());
    EXPECT_TRUE(vm->items().isEmpty());
    EXPECT_EQ(vm->toastMessage(), std::optional<QString>(QStringLiteral("Import cancelled")));
    // The folders may be removed after the callback, so the directory is polled. Hidden and system
    // entries are listed as well, so that leftovers under a dot name count too.
    ASSERT_TRUE(waitFor([&] {
        return QDir(books).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).isEmpty();
    })) << QDir(books).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).join(QLatin1Char(' ')).toStdString();
}

// A book imported in the window is the library's as soon as its item is written: its
// import mark goes with that write, and no later start removes its folder, also when the
// items file turns out damaged (set aside and replaced by an empty list at the first start,
// read whole at the second).
TEST_F(StudioServicesTest, AnImportedBookOutlivesADamagedItemsFileAndTwoStarts)
{
    build(dir.path());
    const QString books = ReadLibraryStore(dir.path()).booksDirectory();
    QTemporaryDir files;
    ZipFixtureWriter comic;
    comic.addFile(QStringLiteral("1.jpg"), QByteArray("\xFF\xD8\xFF\xE0 one"));
    comic.addFile(QStringLiteral("2.jpg"), QByteArray("\xFF\xD8\xFF\xE0 two"));
    ASSERT_TRUE(comic.write(files.filePath("harbour.cbz")));
    bool done = false;
    vm->importBookFiles({ files.filePath("harbour.cbz") }, [&] { done = true; });
    ASSERT_TRUE(waitFor([&] { return done; }));
    // The import mark goes with the write of the item, so the books directory can be checked only
    // after this.
    settle();
    ASSERT_EQ(vm->items().size(), 1);
    const QString folder = vm->items()[0].bookDirectoryPath.value_or(QString());
    ASSERT_EQ(ReadLibraryStore(dir.path()).loadItems().size(), 1);
    const auto entries = [&] {
        return QDir(books).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    };
    // Marks are kept in the books directory too, so one entry alone means that the book's folder
    // is there and its mark is gone.
    EXPECT_EQ(entries(), QStringList { QFileInfo(folder).fileName() }) << "stored, and no longer marked as an import";

    // The view model has to be gone before the file is damaged, or a late write of its own could
    // replace the broken content.
    vm.reset();
    QFile items(dir.filePath("library-items.json"));
    ASSERT_TRUE(items.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // JSON that breaks off in the middle of an object, so the list cannot be read.
    items.write("[ {\"broken\": ");
    items.close();
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        // Ends the previous view model first. Assigning the new one in build would destroy the old
        // one only after the new one was made, with both on the same directory for a moment.
        vm.reset();
        build(dir.path());
        settle();
    }
    // The book is not listed again, since its folder carries no mark any more, but the folder and
    // its pages stay.
    EXPECT_TRUE(vm->items().isEmpty());
    // Exactly one copy was set aside: the second start found the list written by the first one
    // readable.
    EXPECT_EQ(QDir(dir.path()).entryList({ "library-items.json.corrupt-*" }, QDir::Files).size(), 1);
    EXPECT_EQ(entries(), QStringList { QFileInfo(folder).fileName() });
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/1.jpg")).isFile());
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/2.jpg")).isFile());
}

// A pipe named like an OPML file is refused at once instead of waiting for a writer.
TEST_F(StudioServicesTest, OPMLImportReadsOnlyRegularFiles)
{
    build(dir.path());
    QTemporaryDir files;
    const QString pipe = files.filePath("feeds.opml");
    // Opening a pipe for reading normally blocks until some process opens it for writing, and here
    // none does.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    bool done = false;
    vm->importOPML(pipe, [&] { done = true; });
    const bool finished = waitFor([&] { return done; }, 20000);
    // With O_NONBLOCK this open fails at once when nobody is reading, so the test cannot block
    // here itself. Closing the pipe again gives a waiting reader its end of file.
    if (!finished) // a writer releases the blocked reader, so the test ends either way
        ::close(::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK));
    ASSERT_TRUE(finished) << "the import waited for a writer";
    EXPECT_TRUE(vm->toastIsError());
    EXPECT_EQ(vm->toastMessage(), std::optional<QString>(QStringLiteral("The OPML file is not a regular file.")));
    EXPECT_TRUE(vm->feeds().isEmpty());
}

// An OPML file's outlines whose address is longer than the longest Tavrel takes (as typed,
// or only once encoded as it would be requested) are skipped before anything is fetched,
// counted among the skipped in the toast and the log, and each named in the log, harmless
// and cut; the others are subscribed and fetched whole.
TEST_F(StudioServicesTest, OPMLImportSkipsAddressesTooLongAndFetchesNothingForThem)
{
    LoopbackHttpServer server;
    server.route("/rss.xml", LoopbackResponse::text(rss("R", 1), "application/rss+xml"));
    build(dir.path());
    // Every toast is collected, because the import's summary may already have been replaced by a
    // later one when done is called.
    QStringList toasts;
    QObject::connect(vm.get(), &ReadStudioViewModel::toastMessageChanged, vm.get(), [&] {
        if (vm->toastMessage())
            toasts << *vm->toastMessage();
    });
    // The log's size is noted so that only lines written from here on are read at the end.
    const QString logFile = vm->logger().currentLogFile();
    const qint64 logBefore = QFileInfo(logFile).size();

    const QString start = server.url("/rss.xml").toString() + QStringLiteral("?q=");
    // Pads the query with the letter a up to exactly the given length, which must not be below
    // that of start. The letter needs no encoding, so the address is as long typed as requested.
    const auto ofLength = [&](qsizetype length) { return start + QString(length - start.size(), u'a'); };
    const auto encoded = [](const QString& address) { return QUrl(address).toString(QUrl::FullyEncoded); };
    // The server's address without a path; a request's target, which begins with the path, is
    // appended to it to get the whole address back.
    const QString origin = server.url().toString(QUrl::RemovePath);
    QTemporaryDir files;
    struct Import {
        const char* name;
        QStringList taken;
        QStringList overlong;
        QStringList notWeb;
        QString summary;
    };
    // The two lengths on either side of the limit are both here: 32767 characters are taken and
    // 32768 are skipped.
    Import plain { "as typed", { ofLength(32767), ofLength(42) }, { ofLength(40000), ofLength(32768) }, {},
                   QStringLiteral("Imported 2 feeds from OPML (2 skipped: address longer than 32,767 characters)") };
    Import encodedOnly { "once encoded", { EncodedAddressCases::longestOnceEncoded(start) }, {},
                         { QStringLiteral("ftp://files.example/feed.xml") }, {} };
    // These addresses are too long only in their encoded form, so a check of the typed length
    // alone would let them through.
    for (const auto& [name, address] : EncodedAddressCases::longerOnceEncoded(start))
        encodedOnly.overlong << address;
    // The ftp outline is skipped as well but counted apart: with four overlong addresses the toast
    // would say 5 skipped, 1 of them not a web address and 4 too long.
    encodedOnly.summary = QStringLiteral("Imported 1 feed from OPML (%1 skipped: 1 not a web address, %2 address longer "
                                         "than 32,767 characters)")
                              .arg(encodedOnly.overlong.size() + 1)
                              .arg(encodedOnly.overlong.size());
    // Both lists grow over the two rounds, since the same view model goes on: two feeds after the
    // first import, three after the second.
    QStringList subscribed;
    QStringList skipped;
    for (const Import& c : { plain, encodedOnly }) {
        SCOPED_TRACE(c.name);
        const QString path = files.filePath(QString::fromLatin1(c.name) + QStringLiteral(".opml"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QString opml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><opml version=\"2.0\"><body>");
        // The overlong outlines come first, so the feeds after them are reached only if a skipped
        // outline does not end the import. Escaping keeps the addresses whole inside the
        // attribute.
        for (const QString& address : c.overlong + c.taken + c.notWeb)
            opml += QStringLiteral("<outline text=\"f\" xmlUrl=\"%1\"/>").arg(OPMLCodec::escapeXML(address));
        file.write((opml + QStringLiteral("</body></opml>")).toUtf8());
        file.close();
        // Leaves only this round's requests to compare. The feeds of the first round are expected
        // again in the second, because the sync fetches every subscription.
        server.clearRequests();
        toasts.clear();
        bool done = false;
        vm->importOPML(path, [&] { done = true; });
        ASSERT_TRUE(waitFor([&] { return done; }));
        EXPECT_TRUE(toasts.contains(c.summary)) << toasts.join(u'\n').toStdString();

        subscribed += c.taken;
        skipped += c.overlong;
        QStringList feeds;
        for (const FeedSubscription& feed : vm->feeds())
            feeds << feed.feedURL;
        expectSameAddresses(feeds, subscribed);
        // The import's sync asked for every feed subscribed, at its whole encoded address, and
        // for nothing else.
        QStringList asked;
        for (const LoopbackRequest& request : server.requests())
            asked << origin + QString::fromLatin1(request.target);
        QStringList expected;
        for (const QString& address : std::as_const(subscribed))
            expected << encoded(address);
        // A feed may be asked for more than once and in any order, so both lists are compared
        // sorted and the requests without repeats.
        asked.removeDuplicates();
        asked.sort();
        expected.sort();
        expectSameAddresses(asked, expected);
    }
    // The last address taken sits exactly on the limit once encoded, so the limit itself is shown
    // to be allowed.
    EXPECT_EQ(encoded(subscribed.last()).size(), ReadURLCommand::longestAddress);

    // One line for each skipped outline, naming it cut and harmless.
    QFile log(logFile);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    ASSERT_TRUE(log.seek(logBefore));
    QStringList skipLines;
    for (const QByteArray& line : log.readAll().split('\n'))
        if (const std::optional<PlimLogEntry> entry = PlimLogEntry::decodeLine(line))
            if (entry->message.contains(QStringLiteral("skipped the feed")))
                skipLines << entry->message;
    // The ftp outline is not in skipped, so it must not add a line of this kind.
    ASSERT_EQ(skipLines.size(), skipped.size()) << skipLines.join(u'\n').left(3000).toStdString();
    // The lines are matched by position, which holds because the outlines are logged in the order
    // of the file and the rounds follow each other.
    for (qsizetype i = 0; i < skipped.size(); ++i) {
        EXPECT_TRUE(skipLines[i].endsWith(PlimTextUtils::harmlessText(skipped[i])
                                          + QStringLiteral(": its address is longer than 32767 characters")))
            << skipLines[i].left(400).toStdString();
        // The addresses run to tens of thousands of characters, so a line this short proves that
        // they were cut.
        EXPECT_LT(skipLines[i].size(), 400);
    }
}

TEST_F(StudioServicesTest, ToolSavingWhileTheModelWritesLosesNothing)
{
    LoopbackHttpServer server;
    server.route("/bees", LoopbackResponse::html(fixture(QStringLiteral("article.html"))));
    CliRunner runner;
    QDir().mkpath(runner.libraryDirectory());
    QList<ReadingItem> items;
    // Thirty unstarred items, each of which can be starred once in the loop below.
    for (int i = 0; i < 30; ++i) {
        ReadingItem item;
        item.id = QUuid::createUuid();
        item.kind = ReadingSourceKind::rssFeed;
        item.title = QStringLiteral("item %1").arg(i);
        item.guid = QStringLiteral("g%1").arg(i);
        item.publishedAt = item.savedAt = QDateTime::currentDateTimeUtc();
        items << item;
    }
    ReadLibraryStore(runner.libraryDirectory()).saveItems(items);
    build(runner.libraryDirectory());

    // Raised on the tool's thread and read on this one, hence atomic.
    std::atomic<int> toolSaves { 0 };
    // The tool runs on a second thread so that this one can go on handling events and starring
    // items. A different query in each address makes the four saves four separate items.
    std::thread tool([&] {
        for (int i = 0; i < 4; ++i)
            if (runner.run({ "save", server.url(QStringLiteral("/bees?n=%1").arg(i)).toString() }).exitCode == 0)
                ++toolSaves;
    });
    int stars = 0;
    // Ends after the fourth save or the thirtieth star, so the index stays within the list and a
    // failing tool cannot keep the loop going. The pauses of 60 ms spread the model's writes over
    // the tool's: at most 30 * 60 = 1800 ms in all.
    while (toolSaves.load() < 4 && stars < 30) {
        vm->toggleStar(items[stars++].id);
        QDeadlineTimer pause(60);
        while (!pause.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    tool.join();
    ASSERT_EQ(toolSaves.load(), 4);
    settle();
    const QList<ReadingItem> stored = ReadLibraryStore(runner.libraryDirectory()).loadItems();
    // 30 seeded items and 4 saved pages. A writer that put back an older list would lose pages
    // here, or stars in the next check.
    EXPECT_EQ(stored.size(), 34);
    EXPECT_EQ(std::ranges::count_if(stored, [](const ReadingItem& item) { return item.isStarred; }), stars);
}

// A book the window imported, whose item was stored but whose import mark stayed (the
// window stopped in between), outlives the loss of the items file and the new list the
// command-line tool then writes for a page it saves: the next start keeps the book and
// lists it again beside the page.
TEST_F(StudioServicesTest, ABookOutlivesTheListTheToolWritesAfterTheItemsFileWasLost)
{
    LoopbackHttpServer server;
    server.route("/bees", LoopbackResponse::html(fixture(QStringLiteral("article.html"))));
    CliRunner runner;
    const QString library = runner.libraryDirectory();
    const QString books = ReadLibraryStore(library).booksDirectory();
    ZipFixtureWriter comic;
    comic.addFile(QStringLiteral("1.jpg"), QByteArray("\xFF\xD8\xFF\xE0 one"));
    comic.addFile(QStringLiteral("2.jpg"), QByteArray("\xFF\xD8\xFF\xE0 two"));
    const QString archive = dir.filePath(QStringLiteral("harbour.cbz"));
    ASSERT_TRUE(comic.write(archive));
    // The engine is used directly, without a view model, so that the test decides for itself when
    // the item is stored and whether a mark stays.
    const auto book = EBookEngine(books).importBook(archive);
    ASSERT_TRUE(book.has_value()) << book.error().errorDescription().toStdString();
    const QString name = PlimTextUtils::uuidString(book->id);
    ASSERT_TRUE(ReadLibraryStore(library).modifyItems([&](QList<ReadingItem>& items) {
        items.prepend(*book);
        return true;
    }));
    // The mark is made out as one of a process that has ended, as after a window that stopped; the
    // test's own process is still running.
    ASSERT_TRUE(BookImportMarks::plant(books, name, BookImportMarks::ofAnEndedProcess(BookImportMarks::ofThisProcess(books))));

    ASSERT_TRUE(QFile::remove(runner.libraryFile(QStringLiteral("library-items.json"))));
    const CliResult saved = runner.run({ "save", server.url("/bees").toString() });
    ASSERT_EQ(saved.exitCode, 0) << saved.err().toStdString();
    // The tool's new list holds the page alone, so at the next start only the marked folder still
    // tells of the book.
    const QList<ReadingItem> written = ReadLibraryStore(library).loadItems();
    ASSERT_EQ(written.size(), 1);
    const QUuid page = written.first().id;

    build(library);
    settle();
    EXPECT_TRUE(QFileInfo(*book->bookDirectoryPath + QStringLiteral("/1.jpg")).isFile());
    EXPECT_TRUE(std::ranges::any_of(vm->items(), [&](const ReadingItem& item) { return item.id == book->id; }));
    QList<QUuid> stored;
    for (const ReadingItem& item : ReadLibraryStore(library).loadItems())
        stored << item.id;
    // The book is put back before the page, and on disk as well as in memory.
    EXPECT_EQ(stored, (QList<QUuid> { book->id, page }));
    // Once the item is stored again the mark has done its work and is removed.
    EXPECT_FALSE(BookImportMarks::isMarked(books, name));
}

} // namespace
