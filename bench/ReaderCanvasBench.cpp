// The article and EPUB canvas: time from selecting an item to its first screen painted,
// for a 1.5 MB article (built on a worker) and for chapters of a 2,014-chapter book; the
// time until the whole long article is laid out (the surface lays out the rest in slices
// between events after the first screen); a new font size and a new pane width on the long
// article (the page built again and taken over where the reader was); and the time of one
// scroll frame (a page down and the paint of the new screen) on the long article. Pages
// built on the worker also report `takeover_ms` (the main thread's CPU time of the queued
// call that takes the finished page over and shows its first screen). Each reports the
// longest main-thread stall (`stall_ms`: the longest gap of a 1 ms timer, which
// also counts time the system gave to other threads), `busy_ms` (the longest the program
// itself kept the main thread with one event, in the main thread's CPU time) and the peak
// resident size.
//
// Run: build/bench/ReaderCanvasBench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// (it runs offscreen by itself).

#include "BenchSupport.h"

#include "ReadStudioViewModel.h"
#include "ReaderArticleCanvasView.h"
#include "ReaderCanvasSurface.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <benchmark/benchmark.h>

namespace {

using TimedApplication = BenchTimedApplication<QApplication>;

QString scratch() { return benchScratchDirectory(); }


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

constexpr int bookChapters = 2014;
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
    book.title = QStringLiteral("A book of 2,014 chapters");
    book.sourceName = QStringLiteral("EPUB");
    book.publishedAt = book.savedAt = article.publishedAt;
    for (int c = 0; c < bookChapters; ++c)
        book.chapters << EBookChapter(QStringLiteral("c%1").arg(c), c, QStringLiteral("Chapter %1").arg(c + 1),
                                      QStringLiteral("c%1.xhtml").arg(c), blocks(random, c % 50 == 7 ? 90'000 : 5'000),
                                      800, 4);
    ReadLibraryStore store(scratch());
    store.saveItems({ article, book });
    store.saveFeeds({});
    ReadAppSettings settings;
    settings.refreshIntervalMinutes = 0;
    settings.starterFeedsEnabled = false;
    store.saveSettings(settings);
    store.markBootstrapped();
}

using Heartbeat = BenchHeartbeat;

// The longest main-thread event since the last call (milliseconds of CPU time).
double takeBusy() { return double(TimedApplication::takeLongestDelivery()) / 1e6; }
// The longest queued call since the last call: a page built on the worker is taken over in
// one (milliseconds of CPU time).
double takeTakeOver() { return double(TimedApplication::takeLongestQueuedCall()) / 1e6; }

void pumpUntil(const std::function<bool()>& condition)
{
    while (!condition())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

struct Fixture {
    std::unique_ptr<ReadStudioViewModel> model;
    std::unique_ptr<ReaderArticleCanvasView> view;
    QImage frame { 900, 800, QImage::Format_ARGB32_Premultiplied };
    int pagesShown = 0;

    Fixture()
    {
        seedLibrary();
        model = std::make_unique<ReadStudioViewModel>(std::make_unique<ReadLibraryStore>(scratch()),
                                                      std::make_unique<ReadingAnnotationStore>(scratch()),
                                                      StudioServices {});
        model->start();
        pumpUntil([&] { return model->isLoaded(); });
        view = std::make_unique<ReaderArticleCanvasView>(*model, Qt::yellow);
        view->resize(900, 800);
        view->show();
        QObject::connect(view.get(), &ReaderArticleCanvasView::pageShown, [this] { ++pagesShown; });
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
    double busy = 0;
    double takeOver = 0;
    for (auto _ : state) {
        state.PauseTiming();
        f.model->selectItem(QUuid());
        QCoreApplication::processEvents();
        Heartbeat heartbeat;
        takeBusy();
        takeTakeOver();
        state.ResumeTiming();
        f.show(g_articleID);
        stall = std::max(stall, heartbeat.stallMilliseconds());
        busy = std::max(busy, takeBusy());
        takeOver = std::max(takeOver, takeTakeOver());
    }
    state.counters["stall_ms"] = stall;
    state.counters["busy_ms"] = busy;
    state.counters["takeover_ms"] = takeOver;
    state.counters["peakRSS_MB"] = double(benchPeakResidentBytes()) / 1e6;
}

void BM_LayOutLongArticleToTheEnd(benchmark::State& state)
{
    Fixture& f = fixture();
    double stall = 0;
    double busy = 0;
    double firstScreen = 0;
    for (auto _ : state) {
        state.PauseTiming();
        f.model->selectItem(QUuid());
        QCoreApplication::processEvents();
        Heartbeat heartbeat;
        QElapsedTimer clock;
        clock.start();
        takeBusy();
        state.ResumeTiming();
        f.show(g_articleID);
        firstScreen = std::max(firstScreen, double(clock.nsecsElapsed()) / 1e6);
        pumpUntil([&] { return f.view->surface()->isLaidOutToEnd(); });
        stall = std::max(stall, heartbeat.stallMilliseconds());
        busy = std::max(busy, takeBusy());
    }
    state.counters["first_screen_ms"] = firstScreen;
    state.counters["stall_ms"] = stall;
    state.counters["busy_ms"] = busy;
    state.counters["peakRSS_MB"] = double(benchPeakResidentBytes()) / 1e6;
}

// A chapter of the 2,014-chapter book: state.range(0) is the chapter (1,000: a short one of
// 5,000 characters, built on the main thread; 1,007: a long one of 90,000, built on the
// worker). Each iteration moves between the chapter and the one after it.
void BM_ShowBookChapter(benchmark::State& state)
{
    Fixture& f = fixture();
    f.show(g_bookID);
    double stall = 0;
    double busy = 0;
    double takeOver = 0;
    const qint64 first = state.range(0);
    qint64 chapter = first;
    for (auto _ : state) {
        Heartbeat heartbeat;
        takeBusy();
        takeTakeOver();
        const qint64 before = benchThreadCpuNanoseconds();
        f.model->setEPUBChapter(g_bookID, chapter);
        heartbeat.noteCall(benchThreadCpuNanoseconds() - before);
        const QString heading = QStringLiteral("Chapter %1").arg(chapter + 1);
        pumpUntil([&] {
            const QTextDocument* document = f.view->surface()->document();
            return !f.view->isBuilding() && document->blockCount() > 1
                && document->firstBlock().text().contains(heading);
        });
        f.paint();
        stall = std::max(stall, heartbeat.stallMilliseconds());
        busy = std::max({ busy, takeBusy(), heartbeat.callMilliseconds() });
        takeOver = std::max(takeOver, takeTakeOver());
        chapter = chapter == first ? first + 1 : first;
    }
    state.counters["stall_ms"] = stall;
    state.counters["busy_ms"] = busy;
    state.counters["takeover_ms"] = takeOver;
    state.counters["peakRSS_MB"] = double(benchPeakResidentBytes()) / 1e6;
}

// The long article shown, scrolled to its middle, and then set again at another font size
// (state.range(0) == 0) or column width (1): the page is built again on the worker and
// taken over where the reader was. Timed until the new page's first screen is painted.
void BM_RelayOutLongArticle(benchmark::State& state)
{
    Fixture& f = fixture();
    f.show(g_articleID);
    QScrollBar* bar = f.view->surface()->verticalScrollBar();
    const bool width = state.range(0) == 1;
    double stall = 0;
    double busy = 0;
    double takeOver = 0;
    int step = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bar->setValue(bar->maximum() / 2);
        QCoreApplication::processEvents();
        const int shownBefore = f.pagesShown;
        Heartbeat heartbeat;
        takeBusy();
        takeTakeOver();
        state.ResumeTiming();
        ++step;
        if (width) {
            f.view->resize(step % 2 ? 800 : 900, 800);
        } else {
            f.model->updateSettings([step](ReadAppSettings& settings) { settings.typography.fontSize = step % 2 ? 19 : 17.5; });
        }
        pumpUntil([&] { return f.pagesShown > shownBefore && !f.view->isBuilding(); });
        f.paint();
        stall = std::max(stall, heartbeat.stallMilliseconds());
        busy = std::max(busy, takeBusy());
        takeOver = std::max(takeOver, takeTakeOver());
    }
    state.counters["stall_ms"] = stall;
    state.counters["busy_ms"] = busy;
    state.counters["takeover_ms"] = takeOver;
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
BENCHMARK(BM_ShowBookChapter)->Unit(benchmark::kMillisecond)->Iterations(10)->Arg(1000)->Arg(1007);
BENCHMARK(BM_RelayOutLongArticle)->Unit(benchmark::kMillisecond)->Iterations(4)->Arg(0)->Arg(1);
BENCHMARK(BM_ScrollFrame)->Unit(benchmark::kMillisecond)->Iterations(200);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return benchMainWith<TimedApplication>(argc, argv);
}
