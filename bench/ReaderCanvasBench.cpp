// The article and EPUB canvas: time from selecting an item to its first screen painted,
// for a 1.5 MB article (built on a worker) and for a middle chapter of a 300-chapter book;
// the time until the whole long article is laid out (the surface lays out the rest in
// slices between events after the first screen); and the time of one scroll frame (a page
// down and the paint of the new screen) on the long article. Each reports the longest
// main-thread stall (`stall_ms`: the longest gap of a 1 ms timer) and the peak resident
// size.
//
// Run: build/bench/ReaderCanvasBench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// (it runs offscreen by itself).

#include "BenchSupport.h"

#include "ReadStudioViewModel.h"
#include "ReaderArticleCanvasView.h"
#include "ReaderCanvasSurface.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

namespace {

QTemporaryDir& scratch()
{
    static QTemporaryDir directory(QDir::tempPath() + QStringLiteral("/tavrel-canvas-bench-XXXXXX"));
    return directory;
}


QList<ReadingContentBlock> blocks(QRandomGenerator& random, qsizetype characters)
{
    QList<ReadingContentBlock> out;
    qsizetype total = 0;
    int n = 0;
    while (total < characters) {
        ReadingContentBlock block = n % 12 == 0 ? ReadingContentBlock::heading(QUuid::createUuid(), 2, benchSentence(random, 6))
            : n % 12 == 5 ? ReadingContentBlock::quote(QUuid::createUuid(), benchSentence(random, 30))
            : n % 12 == 8 ? ReadingContentBlock::listItem(QUuid::createUuid(), benchSentence(random, 12))
                          : ReadingContentBlock::paragraph(QUuid::createUuid(), benchSentence(random, 45));
        total += block.text.size();
        out << block;
        ++n;
    }
    return out;
}

QUuid g_articleID;
QUuid g_bookID;

void seedLibrary()
{
    static bool seeded = false;
    if (seeded)
        return;
    seeded = true;
    QRandomGenerator random(7);
    ReadingItem article;
    article.id = g_articleID = QUuid::createUuid();
    article.kind = ReadingSourceKind::webArticle;
    article.title = QStringLiteral("A very long article");
    article.sourceName = QStringLiteral("long.example");
    article.publishedAt = article.savedAt = QDateTime::currentDateTimeUtc();
    article.blocks = blocks(random, 1'500'000);
    ReadingItem book;
    book.id = g_bookID = QUuid::createUuid();
    book.kind = ReadingSourceKind::epubBook;
    book.title = QStringLiteral("A book of 300 chapters");
    book.sourceName = QStringLiteral("EPUB");
    book.publishedAt = book.savedAt = article.publishedAt;
    for (int c = 0; c < 300; ++c)
        book.chapters << EBookChapter(QStringLiteral("c%1").arg(c), c, QStringLiteral("Chapter %1").arg(c + 1),
                                      QStringLiteral("c%1.xhtml").arg(c), blocks(random, 20'000), 3000, 12);
    ReadLibraryStore store(scratch().path());
    store.saveItems({ article, book });
    store.saveFeeds({});
    ReadAppSettings settings;
    settings.refreshIntervalMinutes = 0;
    settings.starterFeedsEnabled = false;
    store.saveSettings(settings);
    store.markBootstrapped();
}

using Heartbeat = BenchHeartbeat;

void pumpUntil(const std::function<bool()>& condition)
{
    while (!condition())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

struct Fixture {
    std::unique_ptr<ReadStudioViewModel> model;
    std::unique_ptr<ReaderArticleCanvasView> view;
    QImage frame { 900, 800, QImage::Format_ARGB32_Premultiplied };

    Fixture()
    {
        seedLibrary();
        model = std::make_unique<ReadStudioViewModel>(std::make_unique<ReadLibraryStore>(scratch().path()),
                                                      std::make_unique<ReadingAnnotationStore>(scratch().path()),
                                                      StudioServices {});
        model->start();
        pumpUntil([&] { return model->isLoaded(); });
        view = std::make_unique<ReaderArticleCanvasView>(*model, Qt::yellow);
        view->resize(900, 800);
        view->show();
    }
    // Paints what the reader sees now.
    void paint()
    {
        QPainter painter(&frame);
        view->render(&painter);
    }
    void show(const QUuid& id)
    {
        model->selectItem(id);
        pumpUntil([&] { return view->shownItemID() == id && !view->isBuilding(); });
        paint();
    }
};

Fixture& fixture()
{
    static Fixture* f = new Fixture;
    return *f;
}

void BM_ShowLongArticle(benchmark::State& state)
{
    Fixture& f = fixture();
    double stall = 0;
    for (auto _ : state) {
        state.PauseTiming();
        f.model->selectItem(QUuid());
        QCoreApplication::processEvents();
        Heartbeat heartbeat;
        state.ResumeTiming();
        f.show(g_articleID);
        stall = std::max(stall, heartbeat.stallMilliseconds());
    }
    state.counters["stall_ms"] = stall;
    state.counters["peakRSS_MB"] = double(benchPeakResidentBytes()) / 1e6;
}

void BM_LayOutLongArticleToTheEnd(benchmark::State& state)
{
    Fixture& f = fixture();
    double stall = 0;
    double firstScreen = 0;
    for (auto _ : state) {
        state.PauseTiming();
        f.model->selectItem(QUuid());
        QCoreApplication::processEvents();
        Heartbeat heartbeat;
        QElapsedTimer clock;
        clock.start();
        state.ResumeTiming();
        f.show(g_articleID);
        firstScreen = std::max(firstScreen, double(clock.nsecsElapsed()) / 1e6);
        pumpUntil([&] { return f.view->surface()->isLaidOutToEnd(); });
        stall = std::max(stall, heartbeat.stallMilliseconds());
    }
    state.counters["first_screen_ms"] = firstScreen;
    state.counters["stall_ms"] = stall;
    state.counters["peakRSS_MB"] = double(benchPeakResidentBytes()) / 1e6;
}

void BM_ShowBookChapter(benchmark::State& state)
{
    Fixture& f = fixture();
    f.show(g_bookID);
    double stall = 0;
    qint64 chapter = 100;
    for (auto _ : state) {
        Heartbeat heartbeat;
        f.model->setEPUBChapter(g_bookID, chapter);
        pumpUntil([&] { return !f.view->isBuilding() && f.view->surface()->document()->toPlainText().contains(
                                                              QStringLiteral("Chapter %1").arg(chapter + 1)); });
        f.paint();
        stall = std::max(stall, heartbeat.stallMilliseconds());
        chapter = chapter == 100 ? 200 : 100;
    }
    state.counters["stall_ms"] = stall;
    state.counters["peakRSS_MB"] = double(benchPeakResidentBytes()) / 1e6;
}

void BM_ScrollFrame(benchmark::State& state)
{
    Fixture& f = fixture();
    f.show(g_articleID);
    QScrollBar* bar = f.view->surface()->verticalScrollBar();
    pumpUntil([&] { return f.view->surface()->isLaidOutToEnd(); });
    double worst = 0;
    for (auto _ : state) {
        QElapsedTimer frame;
        frame.start();
        if (bar->value() >= bar->maximum())
            bar->setValue(0);
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        f.paint();
        worst = std::max(worst, double(frame.nsecsElapsed()) / 1e6);
    }
    state.counters["worst_ms"] = worst;
    state.counters["peakRSS_MB"] = double(benchPeakResidentBytes()) / 1e6;
}

BENCHMARK(BM_ShowLongArticle)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LayOutLongArticleToTheEnd)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ShowBookChapter)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ScrollFrame)->Unit(benchmark::kMillisecond)->Iterations(200);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
