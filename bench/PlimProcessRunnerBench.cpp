// Cost of running an external tool: start-up overhead of a trivial child (alone, or in a
// process group of its own), and a very talkative child whose output is kept as a bounded
// tail (memory stays flat) or whole.
#include "BenchSupport.h"
#include "PlimProcessRunner.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace {

// Argument 1: the child runs in a process group of its own, whose keeper is one more fork.
void BM_RunTrivialChild(benchmark::State& state)
{
    PlimProcessRunner::Options options;
    options.ownProcessGroup = state.range(0) != 0;
    for (auto _ : state) {
        auto result = PlimProcessRunner::run(QStringLiteral("/bin/true"), {}, options);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RunTrivialChild)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// `head -c N /dev/zero` through the pipe; with full capture N bytes are kept, otherwise 32 KiB.
void BM_TalkativeChild(benchmark::State& state)
{
    const qint64 bytes = state.range(0);
    PlimProcessRunner::Options options;
    options.captureFullStdout = state.range(1) != 0;
    for (auto _ : state) {
        auto result = PlimProcessRunner::run(QStringLiteral("/bin/sh"),
                                             {QStringLiteral("-c"), QStringLiteral("head -c %1 /dev/zero").arg(bytes)}, options);
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["peakRSS_MiB"] = static_cast<double>(benchPeakResidentBytes()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_TalkativeChild)
    ->Args({256LL * 1024 * 1024, 0})
    ->Args({64LL * 1024 * 1024, 1})
    ->Unit(benchmark::kMillisecond);

// The same with a text callback that sees every chunk.
void BM_TalkativeChildWithCallback(benchmark::State& state)
{
    PlimProcessRunner::Options options;
    qint64 characters = 0;
    options.onOutput = [&](const QString& text) { characters += text.size(); };
    for (auto _ : state) {
        auto result = PlimProcessRunner::run(QStringLiteral("/bin/sh"),
                                             {QStringLiteral("-c"), QStringLiteral("yes 'ünïcödé line' | head -c 33554432")}, options);
        benchmark::DoNotOptimize(result);
    }
    benchmark::DoNotOptimize(characters);
    state.SetBytesProcessed(state.iterations() * 33554432LL);
}
BENCHMARK(BM_TalkativeChildWithCallback)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
