// A clipboard of 30 MB of words, which is no address: what opening the Save URL sheet (its
// prefill from the clipboard, on the window's thread) and the address limit's check alone
// cost. Neither should grow with more than the clipboard's length, nor hold more than a
// fraction of it again in memory (`opPeak_MB`: the peak above what was resident before).
//
// Run: build/bench/SaveURLSheetBench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// (it runs offscreen by itself; medians and peaks are reported per benchmark).

#include "BenchSupport.h"

#include "FakeStudioServices.h"
#include "PlimTextUtils.h"
#include "ReadStudioViewModel.h"
#include "ReadURLCommand.h"
#include "SaveWebURLSheetView.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// About 30 MB of words, ending in a line break as copied text often does.
const QString& clipboardOfWords()
{
    static const QString text = [] {
        QRandomGenerator random(7);
        QString words;
        words.reserve(30 * 1024 * 1024 + 1024);
        while (words.size() < 30 * 1024 * 1024)
            words += benchSentence(random, 40) + u' ';
        return words + u'\n';
    }();
    return text;
}

struct Studio {
    FakeStudio fakes;
    std::unique_ptr<ReadStudioViewModel> model;

    Studio()
    {
        static QTemporaryDir directory(QDir::tempPath() + QStringLiteral("/tavrel-sheet-bench-XXXXXX"));
        model = std::make_unique<ReadStudioViewModel>(std::make_unique<ReadLibraryStore>(directory.path()),
                                                      std::make_unique<ReadingAnnotationStore>(directory.path()),
                                                      fakes.services());
        model->start();
        while (!model->isLoaded())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        fakes.clipboard->value = clipboardOfWords();
    }
};

void BM_SaveURLSheetPrefillFrom30MBOfWords(benchmark::State& state)
{
    static Studio* studio = new Studio;
    studio->model->setShowSaveURLSheet(true);
    const BenchPeakProbe probe;
    for (auto _ : state) {
        SaveWebURLSheetView sheet(*studio->model);
        if (!sheet.urlField()->text().isEmpty())
            state.SkipWithError("words were taken for an address");
    }
    probe.report(state);
    state.counters["clipboard_MB"] = double(clipboardOfWords().size() * 2) / 1e6;
}
BENCHMARK(BM_SaveURLSheetPrefillFrom30MBOfWords)->Unit(benchmark::kMillisecond);

void BM_IsOverlongAddressOf30MBOfWords(benchmark::State& state)
{
    const QString& text = clipboardOfWords();
    const BenchPeakProbe probe;
    for (auto _ : state) {
        if (!ReadURLCommand::isOverlongAddress(text))
            state.SkipWithError("30 MB were not found too long");
    }
    probe.report(state);
}
BENCHMARK(BM_IsOverlongAddressOf30MBOfWords)->Unit(benchmark::kMillisecond);

void BM_TrimmedWhitespaceOf30MBOfWords(benchmark::State& state)
{
    const QString& text = clipboardOfWords();
    const BenchPeakProbe probe;
    for (auto _ : state)
        benchmark::DoNotOptimize(PlimTextUtils::trimmedWhitespace(text));
    probe.report(state);
}
BENCHMARK(BM_TrimmedWhitespaceOf30MBOfWords)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return benchMainWith<QApplication>(argc, argv, [] { clipboardOfWords(); });
}
