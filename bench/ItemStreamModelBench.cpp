// The item stream's model over 10,000 items: building every row from scratch, applying a
// list where one item's star changed (one row signalled), and a search narrowing the list
// and its clearing (row removals and insertions, no reset); and the paint of one card with
// texts from a hundred characters to a megabyte. The view model's own filtering is
// measured by StudioViewModelBench.
//
// Run: build/bench/ItemStreamModelBench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include "BenchSupport.h"

#include "ItemStreamDelegate.h"
#include "ItemStreamModel.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <QRandomGenerator>

#include <benchmark/benchmark.h>

namespace {

constexpr int itemCount = 10000;

const QList<ReadingItem>& library()
{
    static const QList<ReadingItem> items = [] {
        QRandomGenerator random(7);
        const QStringList words = QStringLiteral("reader library feed article chapter highlight engineer release "
                                                 "offline archive comic page author source progress çalışma naïve")
                                      .split(u' ');
        const auto sentence = [&](int count) {
            QStringList picked;
            for (int i = 0; i < count; ++i)
                picked << words.at(random.bounded(words.size()));
            return picked.join(u' ');
        };
        QList<ReadingItem> list;
        const QDateTime base = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < itemCount; ++i) {
            ReadingItem item;
            item.id = QUuid::createUuid();
            item.kind = i % 7 == 0 ? ReadingSourceKind::webArticle : ReadingSourceKind::rssFeed;
            item.title = sentence(9);
            item.sourceName = QStringLiteral("Source %1").arg(i % 40);
            item.url = QStringLiteral("https://site%1.example/a/%2").arg(i % 40).arg(i);
            item.excerpt = i % 4 == 0 ? QString() : sentence(28);
            item.publishedAt = base.addSecs(-qint64(i) * 600);
            item.isRead = i % 3 == 0;
            item.isStarred = i % 11 == 0;
            item.estimatedMinutes = 1 + i % 20;
            item.readingProgress = (i % 9) / 9.0;
            list << item;
        }
        return list;
    }();
    return items;
}

void BM_StreamModelBuild(benchmark::State& state)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (auto _ : state) {
        ItemStreamModel model;
        model.setItems(library(), PlimLanguage::en, now);
        benchmark::DoNotOptimize(model.rowCount());
    }
    state.counters["rows"] = itemCount;
    state.counters["peakRSS_MB"] = double(benchPeakResidentBytes()) / 1e6;
}

void BM_StreamModelStarOneRow(benchmark::State& state)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    ItemStreamModel model;
    model.setItems(library(), PlimLanguage::en, now);
    QList<ReadingItem> items = library();
    int signalled = 0;
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&] { ++signalled; });
    for (auto _ : state) {
        items[itemCount / 2].isStarred = !items[itemCount / 2].isStarred;
        model.setItems(items, PlimLanguage::en, now);
    }
    state.counters["signals_per_update"] = double(signalled) / double(state.iterations());
    state.counters["peakRSS_MB"] = double(benchPeakResidentBytes()) / 1e6;
}

void BM_StreamModelSearchAndClear(benchmark::State& state)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    ItemStreamModel model;
    model.setItems(library(), PlimLanguage::en, now);
    int resets = 0;
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets; });
    const QString query = QStringLiteral("highlight engineer");
    for (auto _ : state) {
        QList<ReadingItem> found;
        for (const ReadingItem& item : library())
            if (item.title.contains(query, Qt::CaseInsensitive) || item.excerpt.contains(query, Qt::CaseInsensitive))
                found << item;
        model.setItems(found, PlimLanguage::en, now);
        benchmark::DoNotOptimize(model.rowCount());
        model.setItems(library(), PlimLanguage::en, now);
    }
    state.counters["resets"] = resets;
    state.counters["peakRSS_MB"] = double(benchPeakResidentBytes()) / 1e6;
}

// Painting one card whose title, excerpt and source are each `state.range(0)` characters
// (a hostile feed): the delegate lays out only what its lines can show, so the time stays
// the same from a hundred characters to a megabyte.
void BM_StreamCardPaintLongTexts(benchmark::State& state)
{
    const QString words = QStringLiteral("Endless headline words from a feed that never stops talking ");
    const QString text = words.repeated(int(state.range(0) / words.size()) + 1).left(state.range(0));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    ReadingItem item = library().first();
    item.title = text;
    item.excerpt = text;
    item.sourceName = text;
    ItemStreamModel model;
    model.setItems({ item }, PlimLanguage::en, now);
    ItemStreamDelegate delegate(QColor(0xE0, 0x9A, 0x3E));
    quint64 work = 0;
    delegate.setTextWorkCounter(&work);
    QStyleOptionViewItem option;
    option.state = QStyle::State_Enabled | QStyle::State_Selected;
    option.rect = QRect(0, 0, 320, 1);
    option.rect.setHeight(delegate.sizeHint(option, model.index(0, 0)).height());
    QImage image(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(Qt::black);
        QPainter painter(&image);
        delegate.paint(&painter, option, model.index(0, 0));
    }
    state.counters["units_laid_out_per_paint"] = double(work) / double(state.iterations());
    state.counters["peakRSS_MB"] = double(benchPeakResidentBytes()) / 1e6;
}

BENCHMARK(BM_StreamModelBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamCardPaintLongTexts)->Arg(100)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StreamModelStarOneRow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamModelSearchAndClear)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Cards are painted with fonts and the delegate is a widget class: offscreen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return benchMainWith<QApplication>(argc, argv);
}
