// Cost of one use of the user defaults (PlimPaths::userDefaults): made, one value read, gone.
// Every use looks at the settings file and its lock; the file's bytes are read and judged
// only when it changed since it was last judged fit, and every object leaves its keys and
// values behind when it goes. Measured with a file of 60 keys (a few KB) left as it is, and
// with the file rewritten by another program before every use (read and judged each time),
// for 60 and 2,000 keys.
#include "PlimPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

QByteArray settingsOf(int keys, int round)
{
    QByteArray text = "[General]\n";
    for (int key = 0; key < keys; ++key)
        text += "com.korvahn.bench.key" + QByteArray::number(key) + "=value " + QByteArray::number(key + round) + "\n";
    return text;
}

bool write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QString settingsPath(const QString& app)
{
    return PlimPaths::configDirectory() + QStringLiteral("/Korvahn/") + app + QStringLiteral(".conf");
}

void BM_UseOfUnchangedSettings(benchmark::State& state)
{
    const QString app = QStringLiteral("Bench Unchanged");
    if (!write(settingsPath(app), settingsOf(60, 0))) {
        state.SkipWithError("cannot write the settings");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(PlimPaths::userDefaults(app)->value(QStringLiteral("com.korvahn.bench.key7")));
    }
}
BENCHMARK(BM_UseOfUnchangedSettings)->Unit(benchmark::kMicrosecond);

void BM_UseOfSettingsChangedBeforeEachUse(benchmark::State& state)
{
    const QString app = QStringLiteral("Bench Changed %1").arg(state.range(0));
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const bool written = write(settingsPath(app), settingsOf(int(state.range(0)), ++round));
        state.ResumeTiming();
        if (!written) {
            state.SkipWithError("cannot write the settings");
            return;
        }
        benchmark::DoNotOptimize(PlimPaths::userDefaults(app)->value(QStringLiteral("com.korvahn.bench.key7")));
    }
}
BENCHMARK(BM_UseOfSettingsChangedBeforeEachUse)->Arg(60)->Arg(2000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(config.path() + QStringLiteral("/data")));
    QDir().mkpath(config.path() + QStringLiteral("/Korvahn"));
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
