// The library sidebar over 100,000 subscriptions in 250 folders (an OPML import of that
// size): building the sidebar and painting its first screen (what an import costs: every
// name new), and one feedsChanged of the same subscriptions followed by the paint of the
// screen (what every sync costs). Each reports the rows painted and the peak resident size.
//
// Run: build/bench/ReadSidebarBench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// (it runs offscreen by itself).

#include "BenchSupport.h"

#include "ReadSidebarFeedList.h"
#include "ReadSidebarView.h"
#include "ReadStudioViewModel.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Seeds a library on disk, loads it into one view model and times the sidebar against that model.
// The first call of fixture() does the slow part: seedLibrary writes the feeds into the scratch
// folder, then the Fixture constructor starts the model and runs events until the feeds are there.
// Both benchmarks share this model and its image; one builds a new sidebar in each iteration, the
// other keeps a single sidebar and signals a change before each paint.
constexpr qsizetype feedCount = 100'000;
constexpr int folderCount = 250;

QTemporaryDir& scratch()
{
    // Made on the first call and kept until exit, so the seeding and both stores of the model get
    // the same path.
    static QTemporaryDir directory(QDir::tempPath() + QStringLiteral("/tavrel-sidebar-bench-XXXXXX"));
    return directory;
}

void seedLibrary()
{
    QList<FeedSubscription> feeds;
    feeds.reserve(feedCount);
    for (qsizetype i = 0; i < feedCount; ++i) {
        FeedSubscription feed;
        feed.id = QUuid::createUuid();
        // Titles count down as the index goes up, from Feed 100000 to Feed 1, so the feeds aren't
        // stored in title order.
        feed.title = QStringLiteral("Feed %1 über news").arg(feedCount - i);
        // Neighbouring feeds land in different folders: 0, 250 and 500 all go to Folder 0, which
        // ends up with 400 feeds.
        feed.folder = QStringLiteral("Folder %1").arg(i % folderCount);
        feed.feedURL = QStringLiteral("https://site%1.example/feed.xml").arg(i);
        // Gives 1,031 of the feeds an error, at 0, 97, 194 and so on.
        if (i % 97 == 0)
            feed.lastError = QStringLiteral("timed out");
        feeds << feed;
    }
    ReadLibraryStore store(scratch().path());
    store.saveFeeds(feeds);
    store.saveItems({});
    ReadAppSettings settings;
    settings.refreshIntervalMinutes = 0;
    settings.starterFeedsEnabled = false;
    store.saveSettings(settings);
    store.markBootstrapped();
}

struct Fixture {
    std::unique_ptr<ReadStudioViewModel> model;
    QImage frame { 240, 800, QImage::Format_ARGB32_Premultiplied };

    Fixture()
    {
        seedLibrary();
        model = std::make_unique<ReadStudioViewModel>(std::make_unique<ReadLibraryStore>(scratch().path()),
                                                      std::make_unique<ReadingAnnotationStore>(scratch().path()),
                                                      StudioServices {});
        model->start();
        // The count has to match exactly: with one feed more or less this loop would not end.
        while (!model->isLoaded() || model->feeds().size() != feedCount)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    void paint(ReadSidebarView& sidebar)
    {
        QPainter painter(&frame);
        sidebar.render(&painter);
    }
};

Fixture& fixture()
{
    // Never deleted, so the model isn't torn down among the statics at exit, when the application
    // is already gone.
    static Fixture* f = new Fixture;
    return *f;
}

void BM_SidebarFirstBuild(benchmark::State& state)
{
    Fixture& f = fixture();
    qsizetype painted = 0;
    for (auto _ : state) {
        // The sidebar lives for one iteration, so its destruction is timed along with the building
        // and the paint.
        ReadSidebarView sidebar(*f.model, Qt::yellow);
        sidebar.resize(240, 800);
        f.paint(sidebar);
        painted = sidebar.feedList()->rowsPaintedLastTime();
    }
    state.counters["feeds"] = double(feedCount);
    state.counters["rows_painted"] = double(painted);
    state.counters["peakRSS_MB"] = double(benchPeakResidentBytes()) / 1e6;
}

void BM_SidebarFeedsChanged(benchmark::State& state)
{
    Fixture& f = fixture();
    ReadSidebarView sidebar(*f.model, Qt::yellow);
    sidebar.resize(240, 800);
    // Painted once before the loop, so the cost of the first build stays out of the measurement.
    f.paint(sidebar);
    qsizetype painted = 0;
    for (auto _ : state) {
        // The feeds themselves stay the same; only the signal is sent, and directly connected
        // slots run before the paint.
        emit f.model->feedsChanged();
        f.paint(sidebar);
        painted = sidebar.feedList()->rowsPaintedLastTime();
    }
    state.counters["feeds"] = double(feedCount);
    state.counters["rows_painted"] = double(painted);
    state.counters["peakRSS_MB"] = double(benchPeakResidentBytes()) / 1e6;
}

// Fixed iteration counts spare the trial runs the library would otherwise make to choose one.
BENCHMARK(BM_SidebarFirstBuild)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SidebarFeedsChanged)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    // Set before benchMainWith, since the platform is read when the application is constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return benchMainWith<QApplication>(argc, argv);
}
