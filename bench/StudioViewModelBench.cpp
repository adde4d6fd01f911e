// The studio view model over a library of 10,000 items of about 30 content blocks each:
// start-up (load to the first published item list), the item stream with a search, and
// one mark-as-read followed by its save. Each reports the longest main-thread stall
// (`stall_ms`: the longest gap of a 1 ms heartbeat timer on the main thread, or the
// longest synchronous call, whichever is longer) and the peak resident size.
//
// Run: build/bench/StudioViewModelBench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include "BenchSupport.h"

#include "ReadStudioViewModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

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
    ReadAppSettings settings;
    settings.refreshIntervalMinutes = 0;
    store.saveSettings(settings);
    store.markBootstrapped();
}

using Heartbeat = BenchHeartbeat;

void pumpUntil(const std::function<bool()>& condition)
{
    while (!condition())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

std::unique_ptr<ReadStudioViewModel> makeModel(Heartbeat* heartbeat)
{
    QElapsedTimer call;
    call.start();
    auto model = std::make_unique<ReadStudioViewModel>(std::make_unique<ReadLibraryStore>(scratch().path()),
                                                       std::make_unique<ReadingAnnotationStore>(scratch().path()),
                                                       StudioServices {});
    model->start();
    if (heartbeat)
        heartbeat->noteCall(call.nsecsElapsed());
    pumpUntil([&] { return model->isLoaded(); });
    return model;
}

void BM_StartUpToFirstItemList(benchmark::State& state)
{
    seedLibrary();
    double stall = 0;
    for (auto _ : state) {
        Heartbeat heartbeat;
        auto model = makeModel(&heartbeat);
        benchmark::DoNotOptimize(model->items().size());
        state.PauseTiming();
        stall = std::max(stall, heartbeat.stallMilliseconds());
        model.reset();
        state.ResumeTiming();
    }
    state.counters["stall_ms"] = stall;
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
        QElapsedTimer call;
        call.start();
        const QList<ReadingItem> stream = model->filteredItems();
        longest = std::max(longest, call.nsecsElapsed());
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
    for (auto _ : state) {
        Heartbeat heartbeat;
        QElapsedTimer call;
        call.start();
        model->toggleRead(id);
        heartbeat.noteCall(call.nsecsElapsed());
        bool written = false;
        model->flushPendingWrites([&] { written = true; });
        pumpUntil([&] { return written && !model->hasPendingWrites(); });
        stall = std::max(stall, heartbeat.stallMilliseconds());
        call_ms = std::max(call_ms, heartbeat.callMilliseconds());
    }
    state.counters["stall_ms"] = stall;
    state.counters["call_ms"] = call_ms;
    state.counters["peakRSS_MB"] = double(benchPeakResidentBytes()) / 1e6;
}

BENCHMARK(BM_StartUpToFirstItemList)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FilteredItemsWithSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarkReadThenSave)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
