// A title of one letter carrying 20,000 combining acute accents (U+0301), as any feed can
// send one, beside a plain title of the same look: what the mouse entering and leaving its
// sidebar row costs (the row painted hovered, then painted again), what painting its stream
// card costs, and what measuring it costs (a contents popover's row and a toast, each asked
// for its size). Each row is one of these with the plain title (marks:0), the one of 20,000
// marks (marks:1) or one of the 1,023 marks a book's title can hold (marks:2); the times
// are the main thread's.
//
// Run: build/bench/StackedMarksBench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// (it runs offscreen by itself), or BENCH_FILTER=StackedMarks scripts/run-bench.sh build ...

#include "BenchSupport.h"

#include "EPUBTOCPopover.h"
#include "ItemStreamDelegate.h"
#include "ItemStreamModel.h"
#include "LumiformTheme.h"
#include "PlimGlassComponents.h"
#include "ReadSidebarFeedList.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionViewItem>

#include <benchmark/benchmark.h>

namespace {

QString titleOf(const benchmark::State& state)
{
    switch (state.range(0)) {
    case 1: return QStringLiteral("a") + QString(20'000, QChar(0x0301));
    case 2: return QStringLiteral("a") + QString(1'023, QChar(0x0301));
    default: return QStringLiteral("Evening news from the harbour");
    }
}

void nameTitles(benchmark::internal::Benchmark* bench)
{
    bench->ArgName("marks")->Arg(0)->Arg(1)->Arg(2);
}

// The mouse goes onto the feed's row and off it again; each time the row is painted as the
// window paints it (its rectangle of the list, synchronously).
void BM_SidebarRowHover(benchmark::State& state)
{
    ReadSidebarFeedList list(Qt::yellow);
    ReadSidebarFeedList::Section section;
    section.folder = QStringLiteral("News");
    section.feeds.append({ QUuid::createUuid(), titleOf(state), false, QString() });
    list.setSections({ section });
    list.resize(240, 200);
    list.show();
    const QRect row = list.rowRect(1);
    QImage frame(list.size(), QImage::Format_ARGB32_Premultiplied);
    const auto paintRow = [&] {
        QPainter painter(&frame);
        list.render(&painter, row.topLeft(), QRegion(row));
    };
    for (auto _ : state) {
        QMouseEvent enter(QEvent::MouseMove, QPointF(row.center()), list.mapToGlobal(QPointF(row.center())), Qt::NoButton,
                          Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&list, &enter);
        paintRow();
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&list, &leave);
        paintRow();
    }
}

// One card of the stream painted, its source and its title the title.
void BM_StreamCardPaint(benchmark::State& state)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    ReadingItem item;
    item.id = QUuid::createUuid();
    item.kind = ReadingSourceKind::rssFeed;
    item.title = item.sourceName = titleOf(state);
    item.excerpt = QStringLiteral("A short excerpt.");
    item.publishedAt = item.savedAt = now;
    ItemStreamModel model;
    model.setItems({ item }, PlimLanguage::en, now);
    ItemStreamDelegate delegate(PlimProductPalettes::accentColor(PlimProductPalette::deepAmber));
    QStyleOptionViewItem option;
    option.state = QStyle::State_Enabled;
    option.rect = QRect(0, 0, 320, 1);
    option.rect.setHeight(delegate.sizeHint(option, model.index(0, 0)).height());
    QImage frame(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&frame);
        delegate.paint(&painter, option, model.index(0, 0));
    }
}

// The title measured where it is laid out whole for a size: a contents popover's row (a
// chapter's title) and a toast naming it.
void BM_MeasureTitle(benchmark::State& state)
{
    const QString title = titleOf(state);
    const QFont font = QApplication::font();
    PlimToastBanner toast(title, false);
    for (auto _ : state) {
        benchmark::DoNotOptimize(EPUBTOCDelegate::titleLines(title, font, 240));
        benchmark::DoNotOptimize(toast.sizeHint());
        benchmark::DoNotOptimize(toast.heightForWidth(360));
    }
}

BENCHMARK(BM_SidebarRowHover)->Apply(nameTitles)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_StreamCardPaint)->Apply(nameTitles)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_MeasureTitle)->Apply(nameTitles)->Unit(benchmark::kMillisecond)->MinTime(0.5);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return benchMainWith<QApplication>(argc, argv);
}
