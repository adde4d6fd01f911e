// Cost of the application log: one synchronous entry (redaction, encoding, append, syslog
// mirror), redaction alone, and reading the newest entries back from a full file.
#include "BenchSupport.h"
#include "PlimAppLogger.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

QString logFolder;

const QString typicalMessage = QStringLiteral(
    "Fetched https://example.org/feed.xml in 182 ms: 24 items, 3 new, etag \"abc123\", "
    "Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.payload.signature");

void BM_LogEntry(benchmark::State& state)
{
    PlimAppLogger logger(QStringLiteral("Bench"), logFolder + QStringLiteral("/entries"), 2 * 1024 * 1024, 5,
                         [] { return PlimAppVersion(QStringLiteral("1.4.0"), QStringLiteral("57")); });
    for (auto _ : state) {
        logger.info(typicalMessage, QStringLiteral("feeds"));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogEntry);

void BM_RedactSecrets(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(PlimAppLogger::redactSecrets(typicalMessage));
    }
    state.SetBytesProcessed(state.iterations() * typicalMessage.size() * 2);
}
BENCHMARK(BM_RedactSecrets);

// The version-and-logs view lists 120 entries of a file close to its 2 MiB limit.
void BM_RecentEntriesFromFullFile(benchmark::State& state)
{
    PlimAppLogger logger(QStringLiteral("Bench"), logFolder + QStringLiteral("/full"), 2 * 1024 * 1024, 5,
                         [] { return PlimAppVersion(QStringLiteral("1.4.0"), QStringLiteral("57")); });
    logger.clear();
    for (int i = 0; i < 7000; ++i) {
        logger.log(i % 10 == 0 ? PlimLogLevel::warn : PlimLogLevel::info, QStringLiteral("feeds"), typicalMessage);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(logger.recentEntries(state.range(0), PlimLogLevel::warn));
    }
    state.counters["peakRSS_MiB"] = static_cast<double>(benchPeakResidentBytes()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_RecentEntriesFromFullFile)->Arg(120)->Arg(250)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QTemporaryDir home;
    logFolder = home.path();
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
