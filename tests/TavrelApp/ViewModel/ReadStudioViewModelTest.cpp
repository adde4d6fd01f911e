// The studio view model beside its loading, list reads, writes and quit (each tested in a
// file of its own): settings clamped and the refresh loop, the merge keys of fetched items,
// AI answers, commands from outside, saved pages, scroll progress, file names and the
// highlights' export, a book import's progress, a sync's outcome, and the live tile.

#include "ReadStudioViewModelTestFixture.h"
#include "ReadURLCommand.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

namespace {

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
