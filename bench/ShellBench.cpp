// The desktop program's shell: start-up to the first painted studio window (an empty
// library, 10,000 and 50,000 items), start-up to the painted window listing the stream,
// quitting with a loaded library (nothing changed, or one item marked read; `rewrites`
// counts the sessions, start to quit, that replaced the items file), and the longest
// main-thread stall while the window is open and 200 feeds served on the loopback
// interface are synced (a 1 ms heartbeat timer on the main thread; `stall_ms` is its
// longest gap). `peakRSS_MB` is the process's peak: run one case alone
// (--benchmark_filter) for its own figure.
//
// Run: QT_QPA_PLATFORM=offscreen build/bench/ShellBench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include "BenchSupport.h"

#include "ReadStudioViewModel.h"
#include "ReadStudioWindowController.h"
#include "StudioServices.h"
#include "TavrelAppDelegate.h"

// The tests' loopback HTTP server (Qt only), compiled into this program.
#include "../tests/support/LoopbackHttpServer.cpp"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

// Every library of the benchmark under one scratch folder, each in its own sub-folder.
QString libraryFolder(const QString& name)
{
    static QTemporaryDir root(QDir::tempPath() + QStringLiteral("/tavrel-shell-bench-XXXXXX"));
    const QString path = root.path() + u'/' + name;
    QDir().mkpath(path);
    return path;
}

void writeLibrary(const QString& folder, int itemCount, const QList<FeedSubscription>& feeds)
{
    QList<ReadingItem> items;
    items.reserve(itemCount);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < itemCount; ++i) {
        ReadingItem item;
        item.id = QUuid::createUuid();
        item.kind = ReadingSourceKind::rssFeed;
        item.title = QStringLiteral("Dispatch %1 from the coastal archive").arg(i);
        item.sourceName = QStringLiteral("Station %1").arg(i % 25);
        item.guid = QStringLiteral("dispatch-%1").arg(i);
        item.url = QStringLiteral("https://station%1.example/d/%2").arg(i % 25).arg(i);
        item.excerpt = QStringLiteral("Summary of dispatch %1 with a few words of context.").arg(i);
        for (int b = 0; b < 12; ++b)
            item.blocks << ReadingContentBlock::paragraph(
                QUuid::createUuid(), QStringLiteral("Paragraph %1 of dispatch %2: tides, lanterns, ledgers and the "
                                                    "long winter of the harbour town, told at length.")
                                         .arg(b)
                                         .arg(i));
        item.publishedAt = now.addSecs(-60LL * i);
        item.savedAt = item.publishedAt;
        item.isRead = i % 2 == 0;
        items << item;
    }
    ReadLibraryStore store(folder);
    ReadAppSettings settings;
    settings.refreshIntervalMinutes = 0;
    settings.starterFeedsEnabled = false;
    store.saveSettings(settings);
    store.saveFeeds(feeds);
    store.saveItems(items);
    store.markBootstrapped();
}

void pumpUntil(const std::function<bool()>& condition)
{
    while (!condition())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

// Notes the first paint of a widget.
class FirstPaint : public QObject {
public:
    bool painted = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

// Asks the open studio window for a paint and waits until it painted.
void paintWindow(TavrelAppDelegate& delegate)
{
    FirstPaint paint;
    ReadStudioWindow* window = delegate.studioWindowController()->window();
    window->installEventFilter(&paint);
    window->update();
    pumpUntil([&] { return paint.painted; });
    window->removeEventFilter(&paint);
}

class Heartbeat {
public:
    Heartbeat()
    {
        m_timer.setInterval(1);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_maxGap = std::max(m_maxGap, m_clock.nsecsElapsed());
            m_clock.restart();
        });
        m_clock.start();
        m_timer.start();
    }
    double stallMilliseconds() const { return double(m_maxGap) / 1e6; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_maxGap = 0;
};

std::unique_ptr<TavrelAppDelegate> makeDelegate(const QString& folder)
{
    return std::make_unique<TavrelAppDelegate>(folder, makeStudioServices(folder + QStringLiteral("/Books")));
}

// Launches the program over a library of range(0) items until the window is open and,
// with `listed`, the stream lists the items; then waits for the window's paint.
void startUpToPaintedWindow(benchmark::State& state, bool listed)
{
    const int itemCount = int(state.range(0));
    const QString folder = libraryFolder(QStringLiteral("%1-%2").arg(listed ? "listed" : "start").arg(itemCount));
    writeLibrary(folder, itemCount, {});
    for (auto _ : state) {
        auto delegate = makeDelegate(folder);
        delegate->applicationDidFinishLaunching();
        pumpUntil([&] {
            return delegate->studioWindowController()->window() != nullptr
                && (!listed || !delegate->viewModel().items().isEmpty());
        });
        paintWindow(*delegate);
        benchmark::DoNotOptimize(delegate->viewModel().items().size());
        state.PauseTiming();
        delegate->releaseResources();
        delegate.reset();
        state.ResumeTiming();
    }
    state.counters["items"] = itemCount;
    state.counters["peakRSS_MB"] = double(benchPeakResidentBytes()) / 1e6;
}

void BM_StartUpToFirstPaintedWindow(benchmark::State& state)
{
    startUpToPaintedWindow(state, false);
}

// Start-up until the painted window lists the stream: the items are published and the
// window has painted since.
void BM_StartUpToListedStream(benchmark::State& state)
{
    startUpToPaintedWindow(state, true);
}

QString fileStamp(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() ? QString::number(info.lastModified().toMSecsSinceEpoch()) + u':' + QString::number(info.size())
                             + u':' + QString::number(info.metadataChangeTime().toMSecsSinceEpoch())
                         : QString();
}

// Quitting the program with its library loaded and the window open: the delegate's
// termination and the release of the view model (which waits for the I/O it queued).
// range(1): 0 nothing changed, 1 one item was marked read just before.
void BM_QuitWithLoadedLibrary(benchmark::State& state)
{
    const int itemCount = int(state.range(0));
    const bool changeOne = state.range(1) != 0;
    const QString folder = libraryFolder(QStringLiteral("quit-%1-%2").arg(itemCount).arg(int(changeOne)));
    writeLibrary(folder, itemCount, {});
    const QString itemsPath = folder + u'/' + QString::fromLatin1(ReadLibraryStore::itemsFileName);
    int rewrites = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The whole session counts: a start-up and quit without a change write nothing.
        const QString before = fileStamp(itemsPath);
        auto delegate = makeDelegate(folder);
        delegate->applicationDidFinishLaunching();
        pumpUntil([&] {
            return delegate->viewModel().isLoaded() && delegate->studioWindowController()->window() != nullptr;
        });
        paintWindow(*delegate);
        // Whatever start-up queued reaches the disk first: the quit alone is measured.
        bool settled = false;
        delegate->viewModel().flushPendingWrites([&] { settled = true; });
        pumpUntil([&] { return settled; });
        if (changeOne)
            delegate->viewModel().toggleRead(delegate->viewModel().items().constFirst().id);
        state.ResumeTiming();
        delegate->applicationWillTerminate();
        delegate->releaseResources();
        delegate.reset();
        state.PauseTiming();
        if (fileStamp(itemsPath) != before)
            ++rewrites;
        state.ResumeTiming();
    }
    state.counters["items"] = itemCount;
    state.counters["rewrites"] = rewrites;
    state.counters["peakRSS_MB"] = double(benchPeakResidentBytes()) / 1e6;
}

QByteArray atomFeed(int feed, int entries)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><feed xmlns=\"http://www.w3.org/2005/Atom\">"
                     "<title>Station " + QByteArray::number(feed) + "</title><id>urn:station:" + QByteArray::number(feed)
        + "</id><updated>2026-12-01T10:00:00Z</updated>";
    for (int e = 0; e < entries; ++e) {
        const QByteArray id = QByteArray::number(feed) + ":" + QByteArray::number(e);
        xml += "<entry><title>Report " + id + "</title><id>urn:report:" + id + "</id><link href=\"https://station.example/"
            + id + "\"/><updated>2026-12-01T09:00:00Z</updated><content type=\"html\">&lt;p&gt;Body of report " + id
            + ", a paragraph long enough to keep.&lt;/p&gt;&lt;p&gt;A second paragraph.&lt;/p&gt;</content></entry>";
    }
    return xml + "</feed>";
}

void BM_MainThreadStallWhileSyncing200Feeds(benchmark::State& state)
{
    constexpr int feedCount = 200;
    std::vector<std::unique_ptr<LoopbackHttpServer>> servers;
    for (int s = 0; s < 8; ++s)
        servers.push_back(std::make_unique<LoopbackHttpServer>());
    QList<FeedSubscription> feeds;
    for (int f = 0; f < feedCount; ++f) {
        LoopbackHttpServer& server = *servers[f % servers.size()];
        const QByteArray path = "/station/" + QByteArray::number(f) + ".atom";
        server.route(path, LoopbackResponse::text(atomFeed(f, 20), "application/atom+xml"));
        feeds << FeedSubscription(QUuid::createUuid(), QStringLiteral("Station %1").arg(f),
                                  server.url(QString::fromLatin1(path)).toString(), std::nullopt, QStringLiteral("General"),
                                  std::nullopt, std::nullopt, std::nullopt, false);
    }
    const QString folder = libraryFolder(QStringLiteral("sync"));
    double stall = 0;
    qsizetype merged = 0;
    for (auto _ : state) {
        state.PauseTiming();
        writeLibrary(folder, 0, feeds);
        auto delegate = makeDelegate(folder);
        delegate->applicationDidFinishLaunching();
        pumpUntil([&] { return delegate->studioWindowController()->window() != nullptr; });
        state.ResumeTiming();
        Heartbeat heartbeat;
        bool done = false;
        delegate->viewModel().refreshAllFeeds(true, [&] { done = true; });
        pumpUntil([&] { return done; });
        bool written = false;
        delegate->viewModel().flushPendingWrites([&] { written = true; });
        pumpUntil([&] { return written; });
        stall = std::max(stall, heartbeat.stallMilliseconds());
        merged = delegate->viewModel().items().size();
        state.PauseTiming();
        delegate->releaseResources();
        delegate.reset();
        state.ResumeTiming();
    }
    if (merged < feedCount * 20)
        state.SkipWithError("not every feed was merged");
    state.counters["items"] = double(merged);
    state.counters["stall_ms"] = stall;
    state.counters["peakRSS_MB"] = double(benchPeakResidentBytes()) / 1e6;
}

BENCHMARK(BM_StartUpToFirstPaintedWindow)->Arg(0)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StartUpToListedStream)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_QuitWithLoadedLibrary)->Args({ 10000, 0 })->Args({ 10000, 1 })->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MainThreadStallWhileSyncing200Feeds)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

int main(int argc, char** argv)
{
    // The window's frame, the logs and the settings go to a private home, never the user's.
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/tavrel-shell-bench-home-XXXXXX"));
    for (const char* variable : { "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME" }) {
        const QString path = home.path() + u'/' + QString::fromLatin1(variable);
        QDir().mkpath(path);
        qputenv(variable, path.toUtf8());
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
