// The tray's reading panel: one refresh (what every arrow key in the stream costs while the
// panel is open) with an ordinary last-read title, with a title of about a megabyte, and
// with that item also being read aloud (its title on the read-aloud line).
//
// Run: build/bench/MenuBarPopoverBench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// (it runs offscreen by itself).

#include "BenchSupport.h"

#include "FakeStudioServices.h"
#include "MenuBarReadPopoverView.h"
#include "ReadStudioViewModel.h"

#include <QApplication>
#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

QTemporaryDir& scratch()
{
    static QTemporaryDir directory(QDir::tempPath() + QStringLiteral("/tavrel-popover-bench-XXXXXX"));
    return directory;
}

enum class Title { ordinary, megabyte, megabyteReadAloud };

struct Fixture {
    FakeStudio fakes;
    std::unique_ptr<ReadStudioViewModel> model;
    std::unique_ptr<MenuBarReadPopoverView> view;
    QUuid ordinaryID = QUuid::createUuid();
    QUuid megabyteID = QUuid::createUuid();

    Fixture()
    {
        QRandomGenerator random(11);
        QString longTitle;
        while (longTitle.size() < 1'000'000)
            longTitle += benchSentence(random, 12) + u' ';
        QList<ReadingItem> items;
        for (const auto& [id, title] : { std::pair { ordinaryID, QStringLiteral("The harbour town keeps its lanterns lit") },
                                         std::pair { megabyteID, longTitle } }) {
            ReadingItem item;
            item.id = id;
            item.kind = ReadingSourceKind::rssFeed;
            item.title = title;
            item.sourceName = QStringLiteral("Station");
            item.url = QStringLiteral("https://station.example/%1").arg(id.toString(QUuid::WithoutBraces));
            item.guid = item.url;
            item.publishedAt = QDateTime::currentDateTimeUtc();
            item.savedAt = item.publishedAt;
            item.readingProgress = 0.4;
            items << item;
        }
        ReadLibraryStore store(scratch().path());
        ReadAppSettings settings;
        settings.refreshIntervalMinutes = 0;
        settings.starterFeedsEnabled = false;
        store.saveSettings(settings);
        store.saveFeeds({});
        store.saveItems(items);
        store.markBootstrapped();
        model = std::make_unique<ReadStudioViewModel>(std::make_unique<ReadLibraryStore>(scratch().path()),
                                                      std::make_unique<ReadingAnnotationStore>(scratch().path()),
                                                      fakes.services());
        model->start();
        while (!model->isLoaded())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        view = std::make_unique<MenuBarReadPopoverView>(*model, [] {}, QColor(255, 169, 92));
        view->show();
        QCoreApplication::processEvents();
    }

    void show(Title title)
    {
        const QUuid id = title == Title::ordinary ? ordinaryID : megabyteID;
        model->selectItem(id);
        fakes.speech->speaking = title == Title::megabyteReadAloud;
        fakes.speech->itemID = fakes.speech->speaking ? std::optional<QUuid>(id) : std::nullopt;
        QCoreApplication::processEvents();
    }
};

Fixture& fixture()
{
    static Fixture* f = new Fixture;
    return *f;
}

void BM_PopoverRefresh(benchmark::State& state)
{
    Fixture& f = fixture();
    f.show(Title(state.range(0)));
    for (auto _ : state) {
        f.view->refresh();
        benchmark::DoNotOptimize(f.view->height());
    }
    state.counters["title_chars"] = double(f.view->state().resumeTitle.size());
}

BENCHMARK(BM_PopoverRefresh)
    ->ArgName("title")
    ->Arg(int(Title::ordinary))
    ->Arg(int(Title::megabyte))
    ->Arg(int(Title::megabyteReadAloud))
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return benchMainWith<QApplication>(argc, argv);
}
