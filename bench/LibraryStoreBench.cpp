// Load and save of a large library: 10,000 items of about 30 content blocks each, and
// 5,000 highlights, through the real stores and files.
//
// Run: build-rel/bench/LibraryStoreBench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// (medians; peakRSS_MB includes the sample library kept in memory, opPeak_MB is the part
// above it that the operation itself needed).

#include "BenchSupport.h"

#include "PlimJSON.h"

#include "ReadLibraryStore.h"
#include "ReadingAnnotationStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <sys/resource.h>

namespace {

constexpr int itemCount = 10000;
constexpr int annotationCount = 5000;

QString scratch()
{
    return benchScratchDirectory();
}

QString libraryDirectory()
{
    return scratch() + QStringLiteral("/Korvahn/Tavrel");
}

const QStringList& vocabulary()
{
    static const QStringList words = [] {
        QStringList list = QStringLiteral(
            "the reader library feed article chapter highlight note synchronise subscription network browser "
            "language model summary question answer review context design system window layout typography "
            "paragraph sentence history science research engineer community release version update offline "
            "archive export import comic page image caption author source published saved progress minute")
                               .split(QLatin1Char(' '));
        list << QStringLiteral("çalışma") << QStringLiteral("öğrenci") << QStringLiteral("Straße")
             << QStringLiteral("über") << QStringLiteral("naïve") << QStringLiteral("—") << QStringLiteral("“quoted”");
        return list;
    }();
    return words;
}

QString sentenceText(QRandomGenerator& random, int words)
{
    QString text;
    text.reserve(words * 8);
    for (int i = 0; i < words; ++i) {
        if (i > 0) {
            text += QLatin1Char(' ');
        }
        text += vocabulary().at(random.bounded(vocabulary().size()));
    }
    text += QLatin1Char('.');
    return text;
}

ReadingItem makeItem(QRandomGenerator& random, int index)
{
    QList<ReadingContentBlock> blocks;
    const int blockCount = 24 + random.bounded(13); // about 30
    for (int b = 0; b < blockCount; ++b) {
        const int pick = random.bounded(20);
        const QUuid id = QUuid::createUuid();
        if (b == 0 || pick == 0) {
            blocks.append(ReadingContentBlock::heading(id, 2, sentenceText(random, 6)));
        } else if (pick == 1) {
            blocks.append(ReadingContentBlock::image(id, QStringLiteral("https://cdn.example.com/img/%1/%2.jpg").arg(index).arg(b),
                                                     random.bounded(2) ? std::optional(sentenceText(random, 8)) : std::nullopt));
        } else if (pick <= 3) {
            blocks.append(ReadingContentBlock::listItem(id, sentenceText(random, 12)));
        } else if (pick == 4) {
            blocks.append(ReadingContentBlock::quote(id, sentenceText(random, 30)));
        } else {
            blocks.append(ReadingContentBlock::paragraph(id, sentenceText(random, 40 + random.bounded(50))));
        }
    }
    const QDateTime published = QDateTime::fromSecsSinceEpoch(1700000000 + index * 3600, Qt::UTC);
    return ReadingItem(QUuid::createUuid(), index % 5 == 0 ? ReadingSourceKind::webArticle : ReadingSourceKind::rssFeed,
                       index % 5 == 0 ? std::nullopt : std::optional(QUuid::createUuid()),
                       QStringLiteral("Example Source %1").arg(index % 40), QStringLiteral("guid-%1").arg(index),
                       sentenceText(random, 9), random.bounded(2) ? std::optional(QStringLiteral("Jane Writer")) : std::nullopt,
                       QStringLiteral("https://www.example.com/posts/%1/a-long-article-slug-for-the-post").arg(index),
                       QStringLiteral("https://cdn.example.com/lead/%1.jpg").arg(index), std::nullopt,
                       sentenceText(random, 30), blocks, std::nullopt, {}, {}, {}, published, published.addSecs(60),
                       index % 3 ? std::optional(published.addDays(1)) : std::nullopt, index % 2 == 0, index % 7 == 0,
                       1500, 7, 0, 0, (index % 10) / 10.0, { QStringLiteral("tech"), QStringLiteral("news") });
}

const QList<ReadingItem>& sampleItems()
{
    static const QList<ReadingItem> items = [] {
        QRandomGenerator random(42);
        QList<ReadingItem> list;
        list.reserve(itemCount);
        for (int i = 0; i < itemCount; ++i) {
            list.append(makeItem(random, i));
        }
        return list;
    }();
    return items;
}

const QList<ReadingAnnotation>& sampleAnnotations()
{
    static const QList<ReadingAnnotation> annotations = [] {
        QRandomGenerator random(7);
        QList<ReadingAnnotation> list;
        list.reserve(annotationCount);
        for (int i = 0; i < annotationCount; ++i) {
            const QDateTime created = QDateTime::fromSecsSinceEpoch(1700000000 + i * 60, Qt::UTC);
            list.append(ReadingAnnotation(QUuid::createUuid(), QUuid::createUuid(), sentenceText(random, 8),
                                          QStringLiteral("https://www.example.com/posts/%1").arg(i), std::nullopt,
                                          ReadingSourceKind::rssFeed, i % 4 ? std::nullopt : std::optional(sentenceText(random, 3)),
                                          sentenceText(random, 40), i % 3 ? QString() : sentenceText(random, 15),
                                          allCases<HighlightColor>().at(i % 4), created, created));
        }
        return list;
    }();
    return annotations;
}

void reportFile(benchmark::State& state, const BenchPeakProbe& probe, const QString& path)
{
    state.counters["file_MB"] = double(QFileInfo(path).size()) / 1e6;
    probe.report(state);
}

// Encoding alone: the writer streams into a 1 MiB buffer whose chunks are dropped.
void BM_EncodeItems(benchmark::State& state)
{
    const auto& items = sampleItems();
    const BenchPeakProbe probe;
    for (auto _ : state) {
        qsizetype total = 0;
        ReadJsonWriter writer(true);
        writer.setSink([&total](const char*, qsizetype length) {
            total += length;
            return true;
        });
        ReadModelCoding::writeArray(writer, items);
        writer.flush();
        benchmark::DoNotOptimize(total);
    }
    probe.report(state);
}

// The steady state of the application: a store that has read or written the file before.
void BM_SaveItems(benchmark::State& state)
{
    const auto& items = sampleItems();
    ReadLibraryStore store(libraryDirectory());
    store.saveItems(items);
    const BenchPeakProbe probe;
    for (auto _ : state) {
        if (!store.saveItems(items)) {
            state.SkipWithError("save failed");
        }
    }
    reportFile(state, probe, libraryDirectory() + QStringLiteral("/library-items.json"));
}

// A store that has never seen the file (another program wrote it last): the old file is
// decoded once to make sure it is not a damaged one that must be set aside.
void BM_SaveItemsOverUnseenFile(benchmark::State& state)
{
    const auto& items = sampleItems();
    ReadLibraryStore(libraryDirectory()).saveItems(items);
    const BenchPeakProbe probe;
    for (auto _ : state) {
        ReadLibraryStore store(libraryDirectory());
        if (!store.saveItems(items)) {
            state.SkipWithError("save failed");
        }
    }
    reportFile(state, probe, libraryDirectory() + QStringLiteral("/library-items.json"));
}

// The sample library as its file holds it.
QByteArray sampleItemsFile()
{
    ReadLibraryStore(libraryDirectory()).saveItems(sampleItems());
    QFile file(libraryDirectory() + QStringLiteral("/library-items.json"));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

void BM_DecodeItems(benchmark::State& state)
{
    const QByteArray bytes = sampleItemsFile();
    const BenchPeakProbe probe;
    for (auto _ : state) {
        auto items = ReadLibraryStore::decodeItems(bytes);
        if (!items || items->size() != itemCount) {
            state.SkipWithError("decode failed");
        }
    }
    probe.report(state);
}

// Loads the sample library's file with `load` (bytes per second: of the file).
void loadItemsFile(benchmark::State& state, QList<ReadingItem> (ReadLibraryStore::*load)(ReadLibraryLoadStatus*))
{
    ReadLibraryStore(libraryDirectory()).saveItems(sampleItems());
    ReadLibraryStore store(libraryDirectory());
    const QString path = libraryDirectory() + QStringLiteral("/library-items.json");
    const BenchPeakProbe probe;
    for (auto _ : state) {
        auto items = (store.*load)(nullptr);
        if (items.size() != itemCount) {
            state.SkipWithError("load failed");
        }
    }
    reportFile(state, probe, path);
    state.SetBytesProcessed(state.iterations() * QFileInfo(path).size());
}

void BM_LoadItems(benchmark::State& state)
{
    loadItemsFile(state, &ReadLibraryStore::loadItems);
}

// What `tavrel list` reads: every item's fields, the bodies checked but not kept.
void BM_LoadItemListing(benchmark::State& state)
{
    loadItemsFile(state, &ReadLibraryStore::loadItemListing);
}

#ifdef TAVREL_CLI_PATH
double childCpuSeconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// `tavrel list` as the user runs it: a process of its own that starts, reads the library
// file and prints the newest items. Wall time from start to exit; `childCPU_ms` is the
// process's own CPU time. (Its peak memory is not measured here: a forked child counts
// this process's pages until it executes; use `/usr/bin/time -v tavrel-cli list`.)
void BM_ListCommandProcess(benchmark::State& state)
{
    ReadLibraryStore(libraryDirectory()).saveItems(sampleItems());
    const double cpuBefore = childCpuSeconds();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        QProcess process;
        process.start(QStringLiteral(TAVREL_CLI_PATH), { QStringLiteral("list") });
        if (!process.waitForFinished(120000) || process.exitCode() != 0
            || !process.readAllStandardOutput().startsWith("[")) {
            state.SkipWithError("tavrel list failed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["childCPU_ms"] = (childCpuSeconds() - cpuBefore) * 1e3 / double(std::max<int64_t>(1, state.iterations()));
    state.counters["file_MB"] = double(QFileInfo(libraryDirectory() + QStringLiteral("/library-items.json")).size()) / 1e6;
}
#endif

// The application's pattern: change one item and save the whole list.
void BM_ToggleOneAndSave(benchmark::State& state)
{
    QList<ReadingItem> items = sampleItems();
    ReadLibraryStore store(libraryDirectory());
    store.saveItems(items);
    const BenchPeakProbe probe;
    int index = 0;
    for (auto _ : state) {
        items[index % itemCount].isRead = !items[index % itemCount].isRead;
        ++index;
        store.saveItems(items);
    }
    reportFile(state, probe, libraryDirectory() + QStringLiteral("/library-items.json"));
}

// One star written the way a quit writes the edits made while the library still loads:
// read from the file (known to decode: its listing was read), the starred item alone
// decoded, every other item copied as the file holds it. BM_StarOneByReadingTheWholeList
// is the same change through the whole read the other writes do.
using StarWrite = bool (*)(ReadLibraryStore&, const QUuid&, const std::function<bool(QList<FeedSubscription>&, QList<ReadingItem>&)>&);

void starOneEachTime(benchmark::State& state, StarWrite write)
{
    ReadLibraryStore(libraryDirectory()).saveItems(sampleItems());
    ReadLibraryStore store(libraryDirectory());
    store.loadItemListing();
    const BenchPeakProbe probe;
    int index = 0;
    for (auto _ : state) {
        const QUuid id = sampleItems().at(index++ % itemCount).id;
        const bool written = write(store, id, [id](QList<FeedSubscription>&, QList<ReadingItem>& items) {
            for (ReadingItem& item : items)
                if (item.id == id)
                    item.isStarred = !item.isStarred;
            return true;
        });
        if (!written)
            state.SkipWithError("write failed");
    }
    reportFile(state, probe, libraryDirectory() + QStringLiteral("/library-items.json"));
}

void BM_StarOneAmongTheOthers(benchmark::State& state)
{
    starOneEachTime(state, [](ReadLibraryStore& store, const QUuid& id, const auto& change) {
        return store.modifyItemsAmong({ id }, change);
    });
}

void BM_StarOneByReadingTheWholeList(benchmark::State& state)
{
    starOneEachTime(state, [](ReadLibraryStore& store, const QUuid&, const auto& change) {
        return store.modifyFeedsAndItems(change);
    });
}

// A highlight saved in a notebook of 5,000: read, decode, change, encode and write the file.
void BM_AddAnnotation(benchmark::State& state)
{
    const QString directory = scratch() + QStringLiteral("/annotations");
    QDir().mkpath(directory);
    QFile file(directory + QStringLiteral("/annotations.json"));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(*ReadingAnnotationStore::encode(sampleAnnotations()));
    file.close();
    ReadingAnnotationStore store(directory);
    const BenchPeakProbe probe;
    for (auto _ : state) {
        auto result = store.add(sampleAnnotations().first());
        if (!result || result->size() <= annotationCount) {
            state.SkipWithError("add failed");
        }
    }
    reportFile(state, probe, directory + QStringLiteral("/annotations.json"));
}

void BM_LoadAnnotations(benchmark::State& state)
{
    const QString directory = scratch() + QStringLiteral("/annotations-load");
    QDir().mkpath(directory);
    QFile file(directory + QStringLiteral("/annotations.json"));
    file.open(QIODevice::WriteOnly);
    file.write(*ReadingAnnotationStore::encode(sampleAnnotations()));
    file.close();
    ReadingAnnotationStore store(directory);
    const BenchPeakProbe probe;
    for (auto _ : state) {
        auto list = store.loadAll();
        if (list.size() != annotationCount) {
            state.SkipWithError("load failed");
        }
    }
    reportFile(state, probe, directory + QStringLiteral("/annotations.json"));
}

// For comparison: the same list through QJsonObject/QJsonArray and the kit's writer,
// and QJsonDocument parsing alone (before any record is built).
void BM_ReferenceQJsonWrite(benchmark::State& state)
{
    const auto& items = sampleItems();
    const BenchPeakProbe probe;
    for (auto _ : state) {
        QJsonArray array;
        for (const ReadingItem& item : items) {
            array.append(item.toJson());
        }
        auto bytes = PlimJSON::write(array, PlimJSON::WriteOptions { .pretty = true });
        benchmark::DoNotOptimize(bytes);
    }
    probe.report(state);
}

void BM_ReferenceQJsonParse(benchmark::State& state)
{
    const QByteArray bytes = sampleItemsFile();
    const BenchPeakProbe probe;
    for (auto _ : state) {
        auto array = PlimJSON::parseArray(bytes);
        if (!array || array->size() != itemCount) {
            state.SkipWithError("parse failed");
        }
    }
    probe.report(state);
}

} // namespace

BENCHMARK(BM_EncodeItems)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveItems)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveItemsOverUnseenFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeItems)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadItems)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadItemListing)->Unit(benchmark::kMillisecond);
#ifdef TAVREL_CLI_PATH
BENCHMARK(BM_ListCommandProcess)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_ToggleOneAndSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StarOneAmongTheOthers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StarOneByReadingTheWholeList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddAnnotation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadAnnotations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceQJsonWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceQJsonParse)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return benchMain(argc, argv, [] {
        sampleItems();
        sampleAnnotations();
    });
}
