// Cost of resolving one user-visible text, the call every view makes on every redraw.
#include "BenchSupport.h"
#include "PlimLanguageCatalog.h"
#include "PlimLocalizationStore.h"
#include "PlimText.h"
#include "PlimTextUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

QString packFolder;

// A German pack of `count` exact entries and `count / 10` templates.
void writePack(int count)
{
    QJsonObject strings;
    QJsonObject templates;
    for (int i = 0; i < count; ++i) {
        strings.insert(QStringLiteral("Text number %1").arg(i), QStringLiteral("Text Nummer %1").arg(i));
        if (i % 10 == 0) {
            templates.insert(QStringLiteral("Pattern %1 saved {0} items").arg(i),
                             QStringLiteral("Muster %1: {0} Elemente gespeichert").arg(i));
        }
    }
    templates.insert(QStringLiteral("Saved {0} items in {1}"), QStringLiteral("{0} Elemente in {1} gespeichert"));
    QFile file(packFolder + QStringLiteral("/de.json"));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(QJsonDocument(QJsonObject { { QStringLiteral("strings"), strings },
                                           { QStringLiteral("templates"), templates } })
                   .toJson(QJsonDocument::Compact));
}

void BM_PlimTextEnglish(benchmark::State& state)
{
    const QString en = QStringLiteral("Refresh All Feeds");
    const QString tr = QStringLiteral("Tüm Akışları Yenile");
    for (auto _ : state) {
        benchmark::DoNotOptimize(plimText(en, tr, {}, PlimLanguage(PlimLanguage::en)));
    }
}
BENCHMARK(BM_PlimTextEnglish);

// Without a language the stored preference is read on every call.
void BM_PlimTextCurrentLanguage(benchmark::State& state, bool followSystem)
{
    if (followSystem) {
        PlimLanguage::setFollowSystem();
    } else {
        PlimLanguage::setCurrent(PlimLanguage::tr);
    }
    const QString en = QStringLiteral("Refresh All Feeds");
    const QString tr = QStringLiteral("Tüm Akışları Yenile");
    for (auto _ : state) {
        benchmark::DoNotOptimize(plimText(en, tr));
    }
}
BENCHMARK_CAPTURE(BM_PlimTextCurrentLanguage, storedTurkish, false);
BENCHMARK_CAPTURE(BM_PlimTextCurrentLanguage, followingSystem, true);

void BM_PlimTextPackExact(benchmark::State& state)
{
    const QString en = QStringLiteral("Text number 777");
    plimText(en, {}, {}, PlimLanguage(PlimLanguage::de));
    for (auto _ : state) {
        benchmark::DoNotOptimize(plimText(en, {}, {}, PlimLanguage(PlimLanguage::de)));
    }
}
BENCHMARK(BM_PlimTextPackExact);

void BM_PlimTextPackTemplate(benchmark::State& state)
{
    const QString en = QStringLiteral("Saved 12 items in Reading List");
    for (auto _ : state) {
        benchmark::DoNotOptimize(plimText(en, {}, {}, PlimLanguage(PlimLanguage::de)));
    }
}
BENCHMARK(BM_PlimTextPackTemplate);

void BM_PlimTextPackMiss(benchmark::State& state)
{
    const QString en = QStringLiteral("A text no pack translates at all");
    for (auto _ : state) {
        benchmark::DoNotOptimize(plimText(en, {}, {}, PlimLanguage(PlimLanguage::de)));
    }
}
BENCHMARK(BM_PlimTextPackMiss);

void BM_LoadPackFromDisk(benchmark::State& state)
{
    for (auto _ : state) {
        PlimLocalizationStore::shared().reloadCatalogs();
        PlimLocalizationStore::shared().preloadIfNeeded(PlimLanguage::de);
    }
    state.counters["peakRSS_MiB"] = double(benchPeakResidentBytes()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_LoadPackFromDisk)->Unit(benchmark::kMillisecond);

} // namespace

// The start of a megabyte title, as the tray tile and the read-aloud caption take it: the
// cost should follow the clusters asked for, not the title's length.
void BM_GraphemePrefixOfAMegabyteTitle(benchmark::State& state)
{
    const QString title = QStringLiteral("mixed \u05E9\u05DC\u05D5\u05DD words \u0645\u0631\u062D\u0628\u0627 ")
                              .repeated((1 << 20) / 24);
    for (auto _ : state) {
        benchmark::DoNotOptimize(PlimTextUtils::graphemePrefix(title, 40));
    }
}
BENCHMARK(BM_GraphemePrefixOfAMegabyteTitle)->Unit(benchmark::kMicrosecond);

// A name from outside made harmless for a report or the log: the cost should follow the
// shown name's limit, not the text's length, also when nearly all of it is dropped.
void BM_HarmlessTextOf60MegabytesOfZeroWidthSpaces(benchmark::State& state)
{
    const QString text(20 * 1024 * 1024, QChar(0x200B)); // 60 MB as UTF-8
    for (auto _ : state) {
        benchmark::DoNotOptimize(PlimTextUtils::harmlessText(text));
    }
}
BENCHMARK(BM_HarmlessTextOf60MegabytesOfZeroWidthSpaces)->Unit(benchmark::kMicrosecond);

void BM_HarmlessTextOfALongName(benchmark::State& state)
{
    const QString name = QStringLiteral("Kıyıdaki İstanbul — “Liman” 🌊 عربي 中文 e\u0301 ").repeated(2000);
    for (auto _ : state) {
        benchmark::DoNotOptimize(PlimTextUtils::harmlessText(name));
    }
}
BENCHMARK(BM_HarmlessTextOfALongName)->Unit(benchmark::kMicrosecond);

// One character of ten million units (a letter and its accents): read no further than a
// name's read, and left out whole.
void BM_HarmlessTextOfALetterWithTenMillionAccents(benchmark::State& state)
{
    const QString text = QStringLiteral("e") + QString(10'000'000, QChar(0x0301));
    for (auto _ : state) {
        benchmark::DoNotOptimize(PlimTextUtils::harmlessText(text));
    }
}
BENCHMARK(BM_HarmlessTextOfALetterWithTenMillionAccents)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    // Never touch the real home: every folder the kit uses points into a scratch directory.
    QTemporaryDir home;
    for (const char* name : { "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME" }) {
        qputenv(name, QFile::encodeName(home.path()));
    }
    QCoreApplication app(argc, argv);
    packFolder = home.path() + QStringLiteral("/Korvahn/Localizations/Custom");
    QDir().mkpath(packFolder);
    writePack(10000);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
