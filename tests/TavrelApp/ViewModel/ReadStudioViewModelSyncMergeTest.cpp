// Merging synced items into the library: a small merge is applied in the turn that brings
// the results, a large one (thousands of items) is worked out on a worker and applied on a
// later turn. Both must give the same library: which items are new and which are known,
// their order, the stored items' own state, the feeds' sync fields, the toast and the file.

#include "FakeStudioServices.h"
#include "QtTestPrinters.h"
#include "ReadStudioViewModel.h"
#include "SuiteTestHelpers.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>

namespace {

bool waitFor(const std::function<bool()>& condition, int milliseconds = 60000)
{
    return SuiteTestHelpers::waitUntil(condition, milliseconds);
}

// 100,000 feeds are read, merged and written several times over: a loaded machine needs
// minutes for it.
constexpr int manyFeedsDeadline = 300000;

const QDateTime baseTime = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

ReadingItem makeItem(const QString& title, std::optional<QString> guid, std::optional<QString> url,
                     std::optional<QUuid> feedID = std::nullopt, int minutesBefore = 0)
{
    ReadingItem item;
    item.id = QUuid::createUuid();
    item.kind = ReadingSourceKind::rssFeed;
    item.feedID = feedID;
    item.title = title;
    item.guid = std::move(guid);
    item.url = std::move(url);
    item.publishedAt = baseTime.addSecs(-60 * minutesBefore);
    item.savedAt = item.publishedAt;
    item.blocks = { ReadingContentBlock::paragraph(QUuid::createUuid(), title + QStringLiteral(" body")) };
    return item;
}

FeedSubscription makeFeed(const QString& title)
{
    FeedSubscription feed;
    feed.id = QUuid::createUuid();
    feed.title = title;
    feed.feedURL = QStringLiteral("https://feeds.example/") + title + QStringLiteral(".xml");
    return feed;
}

// Enough stored items to send a merge to the worker; none shares a key with the cases.
QList<ReadingItem> fillerItems(int count)
{
    QList<ReadingItem> items;
    for (int i = 0; i < count; ++i)
        items << makeItem(QStringLiteral("Filler %1").arg(i), QStringLiteral("filler-%1").arg(i),
                          QStringLiteral("https://filler.example/%1").arg(i), std::nullopt, 1000 + i);
    return items;
}

QList<FeedSubscription> fillerFeeds(int count)
{
    QList<FeedSubscription> feeds;
    feeds.reserve(count);
    for (int i = 0; i < count; ++i)
        feeds << makeFeed(QStringLiteral("filler-feed-%1").arg(i));
    return feeds;
}

// An OPML document of the outlines given as (title, xmlUrl).
QByteArray opmlDocument(const QList<std::pair<QString, QString>>& outlines)
{
    QByteArray data = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<opml version=\"2.0\"><head><title>t</title></head><body>\n";
    for (const auto& [title, url] : outlines)
        data += "<outline type=\"rss\" text=\"" + title.toUtf8() + "\" xmlUrl=\"" + url.toUtf8() + "\"/>\n";
    data += "</body></opml>\n";
    return data;
}

// The most stored feeds and items the main thread walked between two turns of its event
// loop (a zero timer's ticks) while `run` is in force, counting `run`'s own call as a turn.
class TurnWork {
public:
    TurnWork()
    {
        m_last = ReadStudioViewModel::libraryWalkCount();
        m_tick.setInterval(0);
        QObject::connect(&m_tick, &QTimer::timeout, [this] { take(); });
        m_tick.start();
    }
    void take()
    {
        const quint64 now = ReadStudioViewModel::libraryWalkCount();
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
    }
    quint64 longest()
    {
        take();
        return m_longest;
    }

private:
    QTimer m_tick;
    quint64 m_last = 0;
    quint64 m_longest = 0;
};

// One library with stored items of every kind of key, and a sync whose results name them
// in every way a feed may bring them again.
class SyncMergeTest : public ::testing::Test {
public:
    std::unique_ptr<QTemporaryDir> dir;
    FakeStudio fakes;
    std::unique_ptr<ReadStudioViewModel> vm;
    FeedSubscription news = makeFeed("news");
    FeedSubscription blog = makeFeed("blog");
    FeedSubscription gone = makeFeed("gone");

    // Stored: known by guid (read and starred), by URL, by content, and one of each kind
    // the sync touches during the merge.
    ReadingItem byGuid = makeItem("Stored by guid", QStringLiteral("Guid-ÄB"), std::nullopt, news.id, 10);
    ReadingItem byURL = makeItem("Stored by URL", std::nullopt, QStringLiteral("https://Example.COM/Path"), news.id, 11);
    ReadingItem byContent = makeItem("Stored by content", std::nullopt, std::nullopt, blog.id, 12);
    ReadingItem toDelete = makeItem("Stored, deleted during the sync", QStringLiteral("deleted-guid"), std::nullopt, blog.id, 13);

    // A fresh library and model for each case.
    void startModel(int filler, int fillerFeedCount = 0)
    {
        vm.reset();
        dir = std::make_unique<QTemporaryDir>();
        byGuid.isRead = true;
        byGuid.isStarred = true;
        QList<ReadingItem> stored { byGuid, byURL, byContent, toDelete };
        stored += fillerItems(filler);
        ReadLibraryStore disk(dir->path());
        disk.saveFeeds(QList<FeedSubscription> { news, blog, gone } + fillerFeeds(fillerFeedCount));
        disk.saveItems(stored);
        disk.markBootstrapped();
        ReadAppSettings settings;
        settings.refreshIntervalMinutes = 0;
        disk.saveSettings(settings);
        vm = std::make_unique<ReadStudioViewModel>(std::make_unique<ReadLibraryStore>(dir->path()),
                                                   std::make_unique<ReadingAnnotationStore>(dir->path()),
                                                   fakes.services());
        vm->start();
        ASSERT_TRUE(waitFor([&] { return vm->isLoaded(); }));
    }

    void settle(int milliseconds = 20000)
    {
        bool done = false;
        vm->flushPendingWrites([&] { done = true; });
        ASSERT_TRUE(waitFor([&] { return done && !vm->hasPendingWrites(); }, milliseconds));
    }

    const ReadingItem* find(const QList<ReadingItem>& items, const QUuid& id) const
    {
        const auto it = std::ranges::find_if(items, [&](const ReadingItem& item) { return item.id == id; });
        return it == items.end() ? nullptr : &*it;
    }

    // The titles of the items after the stored ones, in order.
    static QStringList appendedTitles(const QList<ReadingItem>& items, qsizetype storedCount)
    {
        QStringList titles;
        for (qsizetype i = storedCount; i < items.size(); ++i)
            titles << items.at(i).title;
        return titles;
    }
};

TEST_F(SyncMergeTest, SmallAndLargeMergesKnowTheSameItems)
{
    struct Case {
        const char* name;
        int filler;     // stored items beside the four above
        bool background; // the merge waits for a worker
    };
    for (const Case& c : { Case { "small merge", 0, false }, Case { "large merge", 2500, true } }) {
        SCOPED_TRACE(c.name);
        startModel(c.filler);
        const qsizetype storedCount = vm->items().size();

        ReadingItem sameID = makeItem("Same id as a stored item", QStringLiteral("fresh-id-guid"), std::nullopt, news.id);
        sameID.id = byURL.id;
        ReadingItem renamed = makeItem("Stored by guid, retitled by the feed", QStringLiteral("GUID-äb"), std::nullopt, news.id);
        renamed.isRead = false;
        ReadingItem sameContent = makeItem("Stored by content", std::nullopt, std::nullopt, blog.id, 12);
        const QList<ReadingItem> newsItems {
            makeItem("New one", QStringLiteral("new-1"), QStringLiteral("https://news.example/1"), news.id, 1),
            renamed,                                                                   // guid, case folded
            makeItem("Stored by URL again", std::nullopt, QStringLiteral("HTTPS://EXAMPLE.com/path"), news.id),
            sameID,                                                                    // same id
            makeItem("New two", QStringLiteral("new-2"), std::nullopt, news.id, 2),
            makeItem("New two, again in the same batch", QStringLiteral("NEW-2"), std::nullopt, news.id, 3),
            makeItem("Empty guid, new URL", QString(), QStringLiteral("https://news.example/3"), news.id, 4),
        };
        const QList<ReadingItem> blogItems {
            sameContent,                                                                // same title, time, feed
            makeItem("Stored by content", std::nullopt, std::nullopt, blog.id, 14),     // another time: new
            makeItem("New one, again from another feed", QStringLiteral("other"), QStringLiteral("https://NEWS.example/1"), blog.id),
        };
        FeedSyncResult newsResult { news.id, news.title, {}, {}, newsItems, {}, baseTime, {} };
        newsResult.updatedSiteURL = QStringLiteral("https://news.example/");
        FeedSyncResult blogResult { blog.id, blog.title, {}, {}, blogItems, {}, baseTime.addSecs(5), {} };
        FeedSyncResult failed { gone.id, gone.title, {}, {}, { makeItem("Never taken", QStringLiteral("x"), std::nullopt) },
                                QStringLiteral("Host not found"), baseTime, {} };

        vm->refreshAllFeeds(false);
        ASSERT_EQ(fakes.feedSync->syncAllCalls.size(), 1);
        fakes.feedSync->syncAllCalls.last().pending.complete({ newsResult, blogResult, failed });
        EXPECT_EQ(vm->items().size() == storedCount, c.background) << "applied in the same turn only when small";
        EXPECT_EQ(vm->isSyncingFeeds(), c.background);
        ASSERT_TRUE(waitFor([&] { return !vm->isSyncingFeeds(); }));

        EXPECT_EQ(appendedTitles(vm->items(), storedCount),
                  (QStringList { "New one", "New two", "Empty guid, new URL", "Stored by content" }));
        EXPECT_EQ(vm->items().at(storedCount + 3).publishedAt, baseTime.addSecs(-60 * 14));
        // Stored items keep their own title and state.
        const ReadingItem* stored = find(vm->items(), byGuid.id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->title, byGuid.title);
        EXPECT_TRUE(stored->isRead);
        EXPECT_TRUE(stored->isStarred);
        ASSERT_TRUE(find(vm->items(), byURL.id));
        EXPECT_EQ(find(vm->items(), byURL.id)->title, byURL.title);
        // The feeds' sync fields, and the outcome told once.
        EXPECT_EQ(vm->feeds().at(0).lastSyncedAt, baseTime);
        EXPECT_EQ(vm->feeds().at(0).siteURL, QStringLiteral("https://news.example/"));
        EXPECT_EQ(vm->feeds().at(1).lastSyncedAt, baseTime.addSecs(5));
        EXPECT_EQ(vm->feeds().at(2).lastError, QStringLiteral("Host not found"));
        EXPECT_EQ(vm->toastMessageText(),
                  QStringLiteral("Synced 3 feeds · 4 new articles · 1 failed — gone: Host not found"));
        // The file holds what memory shows.
        settle();
        const QList<ReadingItem> written = ReadLibraryStore(dir->path()).loadItems();
        EXPECT_EQ(appendedTitles(written, storedCount), appendedTitles(vm->items(), storedCount));
        EXPECT_EQ(written.size(), vm->items().size());
    }
}

// Changes made while a large merge is worked out: to an item's state they are kept; to the
// library's items or feeds they make the merge count against the library as it is then,
// exactly as a merge applied at once would.
TEST_F(SyncMergeTest, ChangesMadeDuringALargeMergeAreMergedWith)
{
    struct Case {
        const char* name;
        std::function<void(SyncMergeTest&)> during;
        QStringList appended;
    };
    const QList<Case> cases {
        { "nothing", [](SyncMergeTest&) {}, { "New" } },
        { "read and starred",
          [](SyncMergeTest& t) {
              t.vm->toggleRead(t.byGuid.id);
              t.vm->toggleStar(t.byURL.id);
          },
          { "New" } },
        // Deleted while fetched: the feed still has it, so it comes back as new.
        { "item deleted", [](SyncMergeTest& t) { t.vm->deleteItem(t.toDelete.id); }, { "New", "Deleted, fetched again" } },
        // The feed's results go with it.
        { "feed deleted", [](SyncMergeTest& t) { t.vm->deleteFeed(t.news, false); }, {} },
        // Another program stored the new item meanwhile: it is not added twice.
        { "stored elsewhere",
          [](SyncMergeTest& t) {
              ReadLibraryStore disk(t.dir->path());
              ASSERT_TRUE(disk.modifyItems([](QList<ReadingItem>& items) {
                  items << makeItem("Stored elsewhere", QStringLiteral("NEW-GUID"), std::nullopt);
                  return true;
              }));
              t.vm->reloadLibraryFromDisk();
          },
          { "Stored elsewhere" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startModel(2500);
        ReadingItem again = makeItem("Deleted, fetched again", QStringLiteral("deleted-guid"), std::nullopt, news.id);
        FeedSyncResult result { news.id, news.title, {}, {},
                                { makeItem("New", QStringLiteral("new-guid"), std::nullopt, news.id), again,
                                  makeItem("Known", QStringLiteral("guid-äb"), std::nullopt, news.id) },
                                {}, baseTime, {} };
        vm->refreshAllFeeds(true);
        ASSERT_EQ(fakes.feedSync->syncAllCalls.size(), 1);
        fakes.feedSync->syncAllCalls.last().pending.complete({ result });
        ASSERT_TRUE(vm->isSyncingFeeds()) << "the merge waits for its worker " << vm->items().size();
        c.during(*this);
        ASSERT_TRUE(waitFor([&] { return !vm->isSyncingFeeds(); }));
        settle();
        // A reload may land after the merge: the merge is applied again over it.
        const auto appended = [&](const QList<ReadingItem>& items) {
            QStringList titles;
            for (const ReadingItem& item : items)
                if (!item.title.startsWith(QStringLiteral("Filler")) && !item.title.startsWith(QStringLiteral("Stored by")))
                    titles << item.title;
            titles.removeAll(toDelete.title);
            return titles;
        };
        EXPECT_EQ(appended(vm->items()), c.appended);
        EXPECT_EQ(appended(ReadLibraryStore(dir->path()).loadItems()), c.appended);
        const ReadingItem* stored = find(vm->items(), byGuid.id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->isRead, c.name != std::string("read and starred"));
        EXPECT_EQ(find(vm->items(), byURL.id)->isStarred, c.name == std::string("read and starred"));
    }
}

// An OPML import adds the subscriptions the library does not know (by address, letter case
// ignored), skips rows without a web address, tells both in its toast and then syncs; the
// same whether it is applied at once or worked out on a worker (a library of many feeds).
TEST_F(SyncMergeTest, OPMLImportAddsTheUnknownFeedsWhetherSmallOrLarge)
{
    struct Case {
        const char* name;
        int fillerFeeds;
    };
    for (const Case& c : { Case { "few feeds", 0 }, Case { "many feeds", 2500 } }) {
        SCOPED_TRACE(c.name);
        startModel(0, c.fillerFeeds);
        const qsizetype feedsBefore = vm->feeds().size();
        QTemporaryDir files;
        const QString path = files.filePath("feeds.opml");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(opmlDocument({
            { "Fresh", "https://fresh.example/feed.xml" },
            { "News again", "HTTPS://FEEDS.EXAMPLE/news.xml" }, // known, letter case aside
            { "Not the web", "ftp://files.example/feed.xml" },
            { "Fresh two", "http://two.example/rss" },
            { "No scheme", "two.example/other" },
        }));
        file.close();
        bool done = false;
        vm->importOPML(path, [&] { done = true; });
        ASSERT_TRUE(waitFor([&] { return fakes.feedSync->syncAllCalls.size() == 1; }));
        EXPECT_EQ(vm->toastMessageText(), QStringLiteral("Imported 2 feeds from OPML (2 skipped: not a web address)"));
        ASSERT_EQ(vm->feeds().size(), feedsBefore + 2);
        EXPECT_EQ(vm->feeds().at(feedsBefore).feedURL, QStringLiteral("https://fresh.example/feed.xml"));
        EXPECT_EQ(vm->feeds().at(feedsBefore + 1).title, QStringLiteral("Fresh two"));
        EXPECT_EQ(fakes.feedSync->syncAllCalls.last().feeds.size(), feedsBefore + 2) << "the import syncs every feed";
        fakes.feedSync->syncAllCalls.last().pending.complete({});
        ASSERT_TRUE(waitFor([&] { return done; }));
        settle();
        EXPECT_EQ(ReadLibraryStore(dir->path()).loadFeeds(), vm->feeds());
        fakes.feedSync->syncAllCalls.clear();
    }
}

// 100,000 subscriptions: importing their OPML and syncing them all never has the main
// thread walk the feed list; it takes the lists a worker built and appends what is new.
TEST_F(SyncMergeTest, ImportAndSyncOfAHundredThousandFeedsLeaveTheFeedListToAWorker)
{
    constexpr int feedCount = 100000;
    startModel(1000);
    QTemporaryDir files;
    const QString path = files.filePath("many.opml");
    QList<std::pair<QString, QString>> outlines;
    outlines.reserve(feedCount);
    for (int i = 0; i < feedCount; ++i)
        outlines.append({ QStringLiteral("Feed %1").arg(i), QStringLiteral("https://f%1.example/feed.xml").arg(i) });
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(opmlDocument(outlines));
    file.close();

    TurnWork work;
    bool done = false;
    QString toldAtTheEnd; // the toast, as the sync ends (it is shown for a while only)
    vm->importOPML(path, [&] {
        done = true;
        toldAtTheEnd = vm->toastMessageText();
    });
    work.take();
    ASSERT_TRUE(waitFor([&] { return fakes.feedSync->syncAllCalls.size() == 1; }, manyFeedsDeadline))
        << vm->toastMessageText().toStdString();
    ASSERT_EQ(vm->feeds().size(), feedCount + 3);
    const quint64 importTurn = work.longest();

    // Every feed answers; one in a thousand brings a new item, one in ten thousand fails.
    QList<FeedSyncResult> results;
    results.reserve(feedCount + 3);
    int fresh = 0;
    for (const FeedSubscription& feed : fakes.feedSync->syncAllCalls.last().feeds) {
        FeedSyncResult result { feed.id, feed.title, {}, {}, {}, {}, baseTime, {} };
        const qsizetype n = results.size();
        if (n % 1000 == 999) {
            result.items << makeItem(QStringLiteral("Fresh %1").arg(n), QStringLiteral("fresh-%1").arg(n), std::nullopt, feed.id);
            ++fresh;
        } else if (n % 10000 == 5000) {
            result.errorMessage = QStringLiteral("Host not found");
        }
        results << result;
    }
    const qsizetype itemsBefore = vm->items().size();
    fakes.feedSync->syncAllCalls.last().pending.complete(results);
    work.take();
    ASSERT_TRUE(waitFor([&] { return done; }, manyFeedsDeadline));
    const quint64 syncTurn = work.longest();

    EXPECT_LT(importTurn, quint64(feedCount / 10)) << "import";
    EXPECT_LT(syncTurn, quint64(feedCount / 10)) << "sync";
    EXPECT_EQ(vm->items().size(), itemsBefore + fresh);
    EXPECT_EQ(vm->feeds().at(3).lastSyncedAt, baseTime);
    EXPECT_EQ(vm->feeds().at(5000).lastError, QStringLiteral("Host not found"));
    EXPECT_TRUE(toldAtTheEnd.startsWith(QStringLiteral("Synced 100003 feeds · 100 new articles · 10 failed")))
        << toldAtTheEnd.toStdString();
    settle(manyFeedsDeadline);
    ReadLibraryStore disk(dir->path());
    EXPECT_EQ(disk.loadFeeds().size(), feedCount + 3);
    EXPECT_EQ(disk.loadItems().size(), vm->items().size());
}

} // namespace
