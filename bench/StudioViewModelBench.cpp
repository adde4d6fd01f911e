// The studio view model over a library of 10,000 items of about 30 content blocks each:
// start-up (load to the first published item list), the item stream with a search, and
// one mark-as-read followed by its save; a new search each time (the stream worked out anew);
// syncs that merge thousands of new items, and the OPML import and sync of 100,000
// subscriptions. Each reports the longest main-thread stall
// (`stall_ms`: the longest gap of a 1 ms heartbeat timer on the main thread, or the
// longest synchronous call, whichever is longer), `busy_ms` (the longest the program itself
// kept the main thread: one event's delivery or one synchronous call) and the peak
// resident size.
//
// Run: build/bench/StudioViewModelBench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include "BenchSupport.h"

#include "ReadStudioViewModel.h"
#include "StudioPorts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <utility>

namespace {

constexpr int itemCount = 10000;

QTemporaryDir& scratch()
{
    static QTemporaryDir directory(QDir::tempPath() + QStringLiteral("/tavrel-vm-bench-XXXXXX"));
    return directory;
}


void seedLibrary()
{
    static bool seeded = false;
    if (seeded)
        return;
    seeded = true;
    QRandomGenerator random(42);
    QList<ReadingItem> items;
    const QDateTime base = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < itemCount; ++i) {
        ReadingItem item;
        item.id = QUuid::createUuid();
        item.kind = i % 5 == 0 ? ReadingSourceKind::webArticle : ReadingSourceKind::rssFeed;
        item.title = benchSentence(random, 8);
        item.sourceName = QStringLiteral("Source %1").arg(i % 40);
        item.guid = QStringLiteral("guid-%1").arg(i);
        item.url = QStringLiteral("https://site%1.example/article/%2").arg(i % 40).arg(i);
        item.excerpt = benchSentence(random, 30);
        for (int b = 0; b < 30; ++b)
            item.blocks << ReadingContentBlock::paragraph(QUuid::createUuid(), benchSentence(random, 40));
        item.publishedAt = base.addSecs(-i * 60);
        item.savedAt = item.publishedAt;
        item.isRead = i % 3 == 0;
        item.tags = { QStringLiteral("tag%1").arg(i % 17) };
        items << item;
    }
    ReadLibraryStore store(scratch().path());
    store.saveItems(items);
    QList<FeedSubscription> feeds;
    for (int f = 0; f < 20; ++f) {
        FeedSubscription feed;
        feed.id = QUuid::createUuid();
        feed.title = QStringLiteral("Source %1").arg(f);
        feed.feedURL = QStringLiteral("https://site%1.example/feed.xml").arg(f);
        feeds << feed;
    }
    store.saveFeeds(feeds);
    ReadAppSettings settings;
    settings.refreshIntervalMinutes = 0;
    store.saveSettings(settings);
    store.markBootstrapped();
}

// CPU time of the calling thread, and the application that times every event it delivers
// on the main thread (the longest delivery is the longest the program itself kept the main
// thread busy; the heartbeat's gap also counts time the system gave to other threads).
qint64 threadCpuNanoseconds() { return benchThreadCpuNanoseconds(); }
using TimedApplication = BenchTimedApplication<QCoreApplication>;

using Heartbeat = BenchHeartbeat;

void pumpUntil(const std::function<bool()>& condition)
{
    while (!condition())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// A feed sync that answers at once (on the next turn of the event loop) with `newItems`
// items per feed that the library has not seen.
class InstantFeedSync final : public StudioFeedSyncPort {
public:
    explicit InstantFeedSync(int newItems)
        : m_newItems(newItems)
    {
    }
    void syncAll(const QList<FeedSubscription>& feeds, int, QObject* context,
                 std::function<void(QList<FeedSyncResult>)> done) override
    {
        QList<FeedSyncResult> results;
        QRandomGenerator random(++m_round);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (const FeedSubscription& feed : feeds) {
            FeedSyncResult result { feed.id, feed.title, {}, {}, {}, {}, now, std::nullopt };
            for (int i = 0; i < m_newItems / int(feeds.size()); ++i) {
                ReadingItem item;
                item.id = QUuid::createUuid();
                item.kind = ReadingSourceKind::rssFeed;
                item.feedID = feed.id;
                item.title = benchSentence(random, 8);
                item.guid = QStringLiteral("new-%1-%2").arg(m_round).arg(i) + feed.id.toString(QUuid::WithoutBraces);
                item.url = QStringLiteral("https://new.example/%1/%2/%3").arg(m_round).arg(feed.title).arg(i);
                item.excerpt = benchSentence(random, 30);
                for (int b = 0; b < 30; ++b)
                    item.blocks << ReadingContentBlock::paragraph(QUuid::createUuid(), benchSentence(random, 40));
                item.publishedAt = now.addSecs(-i);
                item.savedAt = now;
                result.items << item;
            }
            results << result;
        }
        QTimer::singleShot(0, context, [done = std::move(done), results] { done(results); });
    }
    void syncFeed(const FeedSubscription&, QObject*, std::function<void(FeedSyncResult)>) override { }
    void fetchAndSubscribe(const QUrl&, const QString&, QObject*, std::function<void(SubscribeResult)>) override { }

private:
    int m_newItems;
    int m_round = 0;
};

std::unique_ptr<ReadStudioViewModel> makeModel(Heartbeat* heartbeat, int syncedItems = 0,
                                               const QString& directory = scratch().path())
{
    const qint64 before = threadCpuNanoseconds();
    StudioServices services;
    if (syncedItems > 0)
        services.feedSync = std::make_unique<InstantFeedSync>(syncedItems);
    auto model = std::make_unique<ReadStudioViewModel>(std::make_unique<ReadLibraryStore>(directory),
                                                       std::make_unique<ReadingAnnotationStore>(directory),
                                                       std::move(services));
    model->start();
    if (heartbeat)
        heartbeat->noteCall(threadCpuNanoseconds() - before);
    pumpUntil([&] { return model->isLoaded(); });
    return model;
}

void BM_StartUpToFirstItemList(benchmark::State& state)
{
    seedLibrary();
    double stall = 0;
    qint64 delivery = 0;
    for (auto _ : state) {
        Heartbeat heartbeat;
        TimedApplication::takeLongestDelivery();
        auto model = makeModel(&heartbeat);
        benchmark::DoNotOptimize(model->items().size());
        state.PauseTiming();
        stall = std::max(stall, heartbeat.stallMilliseconds());
        delivery = std::max({ delivery, TimedApplication::takeLongestDelivery(), qint64(heartbeat.callMilliseconds() * 1e6) });
        model.reset();
        state.ResumeTiming();
    }
    state.counters["stall_ms"] = stall;
    state.counters["busy_ms"] = double(delivery) / 1e6;
    state.counters["peakRSS_MB"] = double(benchPeakResidentBytes()) / 1e6;
}

void BM_FilteredItemsWithSearch(benchmark::State& state)
{
    seedLibrary();
    auto model = makeModel(nullptr);
    model->setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::allItems));
    model->setSearchQuery(QStringLiteral("  Research "));
    qint64 longest = 0;
    for (auto _ : state) {
        const qint64 before = threadCpuNanoseconds();
        const QList<ReadingItem> stream = model->filteredItems();
        longest = std::max(longest, threadCpuNanoseconds() - before);
        benchmark::DoNotOptimize(stream.size());
    }
    state.counters["stall_ms"] = double(longest) / 1e6;
    state.counters["peakRSS_MB"] = double(benchPeakResidentBytes()) / 1e6;
}

void BM_MarkReadThenSave(benchmark::State& state)
{
    seedLibrary();
    auto model = makeModel(nullptr);
    const QUuid id = model->items().at(itemCount / 2).id;
    double stall = 0;
    double call_ms = 0;
    qint64 delivery = 0;
    for (auto _ : state) {
        Heartbeat heartbeat;
        TimedApplication::takeLongestDelivery();
        const qint64 before = threadCpuNanoseconds();
        model->toggleRead(id);
        heartbeat.noteCall(threadCpuNanoseconds() - before);
        bool written = false;
        model->flushPendingWrites([&] { written = true; });
        pumpUntil([&] { return written && !model->hasPendingWrites(); });
        stall = std::max(stall, heartbeat.stallMilliseconds());
        call_ms = std::max(call_ms, heartbeat.callMilliseconds());
        delivery = std::max({ delivery, TimedApplication::takeLongestDelivery(), qint64(call_ms * 1e6) });
    }
    state.counters["stall_ms"] = stall;
    state.counters["call_ms"] = call_ms;
    state.counters["busy_ms"] = double(delivery) / 1e6;
    state.counters["peakRSS_MB"] = double(benchPeakResidentBytes()) / 1e6;
}

BENCHMARK(BM_StartUpToFirstItemList)->Unit(benchmark::kMillisecond)->Iterations(3);
// A search that was not listed before: the stream is worked out anew on the main thread,
// so its time is that search's main-thread stall.
void BM_FilteredItemsNewSearch(benchmark::State& state)
{
    seedLibrary();
    auto model = makeModel(nullptr);
    model->setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::allItems));
    int turn = 0;
    for (auto _ : state) {
        model->setSearchQuery(++turn % 2 ? QStringLiteral("  Research ") : QStringLiteral("research"));
        benchmark::DoNotOptimize(model->filteredItems().size());
    }
}

BENCHMARK(BM_FilteredItemsNewSearch)->Unit(benchmark::kMillisecond);

// The seeded library copied into `copy`, for a run that writes to it.
void copySeededLibrary(const QTemporaryDir& copy)
{
    for (const QString& name : QDir(scratch().path()).entryList(QDir::Files | QDir::Hidden))
        if (!name.endsWith(QStringLiteral(".opml")))
            QFile::copy(scratch().filePath(name), copy.filePath(name));
}

// Lets a few more heartbeats pass, so the gap the last step left is measured too, then
// keeps the longest event delivery and heartbeat gap seen.
void takeLongest(Heartbeat& heartbeat, qint64& delivery, double& stall)
{
    bool beaten = false;
    QTimer::singleShot(5, [&] { beaten = true; });
    pumpUntil([&] { return beaten; });
    delivery = std::max(delivery, TimedApplication::takeLongestDelivery());
    stall = std::max(stall, heartbeat.stallMilliseconds());
}

// Waits for what the model queued to be written, then closes it.
void closeModel(std::unique_ptr<ReadStudioViewModel>& model)
{
    bool written = false;
    model->flushPendingWrites([&] { written = true; });
    pumpUntil([&] { return written && !model->hasPendingWrites(); });
    model.reset();
}

// A sync that brings `range(0)` new items into the library of 10,000 (a fresh copy each
// time). `busy_ms` is the longest the main thread was kept by one event delivery while the
// sync's results were merged (the fake sync builds its items in the call that starts the
// sync, before the heartbeat starts), `stall_ms` the longest heartbeat gap meanwhile. With
// `range(1)` set, the listeners the window connects to `itemsChanged` are stood in for: the
// item stream is worked out again and the sidebar counts its unread, starred, books and
// unread-per-feed figures, in the same delivery.
void BM_SyncMergeOfThousandsOfNewItems(benchmark::State& state)
{
    seedLibrary();
    double stall = 0;
    qint64 delivery = 0;
    qsizetype merged = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A copy of the library of its own: the merged items are written there.
        QTemporaryDir copy(QDir::tempPath() + QStringLiteral("/tavrel-vm-bench-sync-XXXXXX"));
        copySeededLibrary(copy);
        auto model = makeModel(nullptr, int(state.range(0)), copy.path());
        model->setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::allItems));
        if (state.range(1)) {
            QObject::connect(model.get(), &ReadStudioViewModel::itemsChanged, model.get(), [vm = model.get()] {
                benchmark::DoNotOptimize(vm->filteredItems().size());
                qsizetype counts = vm->unreadTotalCount() + vm->readLaterCount() + vm->starredCount() + vm->booksCount();
                QHash<QUuid, qsizetype> unreadByFeed;
                for (const ReadingItem& item : vm->items())
                    if (!item.isRead && item.feedID)
                        ++unreadByFeed[*item.feedID];
                benchmark::DoNotOptimize(counts + unreadByFeed.size());
            });
        }
        benchmark::DoNotOptimize(model->filteredItems().size());
        state.ResumeTiming();
        bool done = false;
        model->refreshAllFeeds(true, [&] { done = true; });
        Heartbeat heartbeat;
        TimedApplication::takeLongestDelivery();
        pumpUntil([&] { return done; });
        takeLongest(heartbeat, delivery, stall);
        state.PauseTiming();
        merged = model->items().size();
        closeModel(model);
        state.ResumeTiming();
    }
    state.counters["busy_ms"] = double(delivery) / 1e6;
    state.counters["stall_ms"] = stall;
    state.counters["items"] = double(merged);
    state.counters["peakRSS_MB"] = double(benchPeakResidentBytes()) / 1e6;
}

// A feed sync that answers every feed on a worker (as the real one does), `newEvery`-th
// feed with one new item, the others with nothing new.
class WorkerFeedSync final : public StudioFeedSyncPort {
public:
    explicit WorkerFeedSync(int newEvery) : m_newEvery(newEvery) { }
    void syncAll(const QList<FeedSubscription>& feeds, int, QObject* context,
                 std::function<void(QList<FeedSyncResult>)> done) override
    {
        const int newEvery = m_newEvery;
        const int round = ++m_round;
        QtConcurrent::run([feeds, newEvery, round] {
            QList<FeedSyncResult> results;
            results.reserve(feeds.size());
            const QDateTime now = QDateTime::currentDateTimeUtc();
            for (qsizetype i = 0; i < feeds.size(); ++i) {
                const FeedSubscription& feed = feeds.at(i);
                FeedSyncResult result { feed.id, feed.title, {}, {}, {}, {}, now, std::nullopt };
                if (i % newEvery == 0) {
                    ReadingItem item;
                    item.id = QUuid::createUuid();
                    item.kind = ReadingSourceKind::rssFeed;
                    item.feedID = feed.id;
                    item.title = QStringLiteral("New %1 of round %2").arg(i).arg(round);
                    item.guid = QStringLiteral("many-%1-%2").arg(round).arg(i);
                    item.blocks << ReadingContentBlock::paragraph(QUuid::createUuid(), item.title);
                    item.publishedAt = now;
                    item.savedAt = now;
                    result.items << item;
                }
                results << result;
            }
            return results;
        }).then(context, [done = std::move(done)](const QList<FeedSyncResult>& results) { done(results); });
    }
    void syncFeed(const FeedSubscription&, QObject*, std::function<void(FeedSyncResult)>) override { }
    void fetchAndSubscribe(const QUrl&, const QString&, QObject*, std::function<void(SubscribeResult)>) override { }

private:
    int m_newEvery;
    int m_round = 0;
};

// `range(0)` subscriptions imported from an OPML file into the library of 10,000 items (a
// fresh copy each time), then the sync of every feed the import starts (one feed in a
// thousand brings a new item), then a second sync. `busy_ms` is the longest the main thread
// was kept by one event delivery meanwhile (the parse, the merges and the writes run on
// workers), `stall_ms` the longest heartbeat gap.
void BM_ImportAndSyncOfManyFeeds(benchmark::State& state)
{
    seedLibrary();
    const int feeds = int(state.range(0));
    const QString opml = scratch().filePath(QStringLiteral("many-%1.opml").arg(feeds));
    if (!QFile::exists(opml)) {
        QFile file(opml);
        file.open(QIODevice::WriteOnly);
        file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<opml version=\"2.0\"><head><title>many</title></head><body>\n");
        for (int i = 0; i < feeds; ++i)
            file.write(QStringLiteral("<outline type=\"rss\" text=\"Feed %1\" xmlUrl=\"https://feed%1.example/rss.xml\"/>\n")
                           .arg(i)
                           .toUtf8());
        file.write("</body></opml>\n");
    }
    double stall = 0;
    qint64 delivery = 0;
    qsizetype subscribed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir copy(QDir::tempPath() + QStringLiteral("/tavrel-vm-bench-feeds-XXXXXX"));
        copySeededLibrary(copy);
        StudioServices services;
        services.feedSync = std::make_unique<WorkerFeedSync>(1000);
        auto model = std::make_unique<ReadStudioViewModel>(std::make_unique<ReadLibraryStore>(copy.path()),
                                                           std::make_unique<ReadingAnnotationStore>(copy.path()),
                                                           std::move(services));
        model->start();
        pumpUntil([&] { return model->isLoaded(); });
        state.ResumeTiming();
        Heartbeat heartbeat;
        TimedApplication::takeLongestDelivery();
        bool imported = false;
        model->importOPML(opml, [&] { imported = true; });
        pumpUntil([&] { return imported; });
        bool synced = false;
        model->refreshAllFeeds(true, [&] { synced = true; });
        pumpUntil([&] { return synced; });
        takeLongest(heartbeat, delivery, stall);
        state.PauseTiming();
        subscribed = model->feeds().size();
        closeModel(model);
        state.ResumeTiming();
    }
    state.counters["busy_ms"] = double(delivery) / 1e6;
    state.counters["stall_ms"] = stall;
    state.counters["feeds"] = double(subscribed);
    state.counters["peakRSS_MB"] = double(benchPeakResidentBytes()) / 1e6;
}

BENCHMARK(BM_ImportAndSyncOfManyFeeds)->Arg(100000)->ArgName("feeds")->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK(BM_SyncMergeOfThousandsOfNewItems)
    ->Args({ 4000, 0 })
    ->Args({ 4000, 1 })
    ->ArgNames({ "new", "listeners" })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_FilteredItemsWithSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarkReadThenSave)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    TimedApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
