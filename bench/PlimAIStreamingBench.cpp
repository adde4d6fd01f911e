// Streamed AI answers from a loopback server: 2,000 small server-sent events written at once
// (time to the first piece and cost per piece, next to the same bytes read raw), one event
// written alone (latency of the first delivered piece); and the parse time of the kit's
// default model catalog.
//
//   build-*/bench/PlimAIStreamingBench --benchmark_counters_tabular=true

#include "BenchSupport.h"
#include "PlimAIClient.h"
#include "PlimAIModelCatalog.h"
#include "PlimAIModelRegistry.h"
#include "PlimFileIO.h"

// The tests' loopback HTTP server (Qt only), compiled into this program.
#include "../tests/support/LoopbackHttpServer.cpp"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

namespace {

constexpr int eventCount = 2000;

// One chunk per event, each written as it comes (chunked transfer coding).
QList<QByteArray> events()
{
    QList<QByteArray> chunks;
    for (int i = 0; i < eventCount; ++i) {
        chunks.append("data: {\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"tok"
                      + QByteArray::number(i) + " \"}}]}\n\n");
    }
    chunks.append("data: [DONE]\n\n");
    return chunks;
}

LoopbackHttpServer& server()
{
    static LoopbackHttpServer instance;
    static const bool routed = [] {
        LoopbackResponse response;
        response.headers.set("Content-Type", "text/event-stream");
        response.chunks = events();
        instance.route("/chat", response);
        // The first event alone, the rest much later: the latency of the first piece.
        LoopbackResponse paced;
        paced.chunks = { events().first(), events().last() };
        paced.delayBetweenChunks = std::chrono::milliseconds(20);
        instance.route("/first", paced);
        return true;
    }();
    (void)routed;
    return instance;
}

void BM_StreamedAnswer(benchmark::State& state)
{
    const PlimAIClient client(PlimHTTPClient::shared(), PlimAIAccountAccess::shared(), {});
    const PlimAIConfig config(PlimAIProvider::openAI, server().url(QStringLiteral("/chat")).toString(), QStringLiteral("m"));
    double firstTotalUs = 0;
    double perPieceTotalUs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        qint64 firstNs = -1;
        int pieces = 0;
        clock.start();
        const auto end = client.completeStreaming("s", "u", config, QStringLiteral("k"), [&](const QString&) {
            if (firstNs < 0) {
                firstNs = clock.nsecsElapsed();
            }
            ++pieces;
            return true;
        });
        const qint64 totalNs = clock.nsecsElapsed();
        if (!end || pieces != eventCount) {
            state.SkipWithError("stream failed");
            return;
        }
        firstTotalUs += double(firstNs) / 1e3;
        perPieceTotalUs += double(totalNs - firstNs) / 1e3 / (eventCount - 1);
    }
    state.counters["first_us"] = firstTotalUs / double(state.iterations());
    state.counters["per_piece_us"] = perPieceTotalUs / double(state.iterations());
    state.counters["peakRSS_MB"] = double(benchPeakResidentBytes()) / 1e6;
}

// Request sent, first event written alone by the server, first piece delivered (the end
// of the answer follows 20 ms later and is read too, so every request ends cleanly).
void BM_FirstPiece(benchmark::State& state)
{
    const PlimAIClient client(PlimHTTPClient::shared(), PlimAIAccountAccess::shared(), {});
    const PlimAIConfig config(PlimAIProvider::openAI, server().url(QStringLiteral("/first")).toString(), QStringLiteral("m"));
    double firstTotalUs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        qint64 firstNs = -1;
        clock.start();
        const auto end = client.completeStreaming("s", "u", config, QStringLiteral("k"), [&](const QString&) {
            if (firstNs < 0) {
                firstNs = clock.nsecsElapsed();
            }
            return true;
        });
        if (!end || firstNs < 0) {
            state.SkipWithError("stream failed");
            return;
        }
        firstTotalUs += double(firstNs) / 1e3;
    }
    state.counters["first_us"] = firstTotalUs / double(state.iterations());
}

// The same bytes through the HTTP client without any event handling: the floor.
void BM_RawBytes(benchmark::State& state)
{
    PlimHTTPRequest request;
    request.method = "POST";
    request.url = server().url(QStringLiteral("/chat"));
    request.body = "{}";
    double firstTotalUs = 0;
    double perEventTotalUs = 0;
    for (auto _ : state) {
        qint64 bytes = 0;
        qint64 firstNs = -1;
        QElapsedTimer clock;
        clock.start();
        const auto result = PlimHTTPClient::shared().stream(request, [&](QByteArrayView chunk) {
            if (firstNs < 0) {
                firstNs = clock.nsecsElapsed();
            }
            bytes += chunk.size();
            return true;
        });
        if (!result) {
            state.SkipWithError("transfer failed");
            return;
        }
        firstTotalUs += double(firstNs) / 1e3;
        perEventTotalUs += double(clock.nsecsElapsed() - firstNs) / 1e3 / (eventCount - 1);
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["first_us"] = firstTotalUs / double(state.iterations());
    state.counters["per_event_us"] = perEventTotalUs / double(state.iterations());
}

void BM_ParseBundledCatalog(benchmark::State& state)
{
    const auto bytes = PlimFileIO::readFile(QString::fromLatin1(PlimAIModelRegistry::bundledCatalogResource));
    if (!bytes) {
        state.SkipWithError("no default catalog");
        return;
    }
    qsizetype models = 0;
    for (auto _ : state) {
        const auto document = PlimAIModelCatalogDocument::fromJsonBytes(*bytes);
        models = document ? document->models.size() : -1;
        benchmark::DoNotOptimize(models);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes->size());
    state.counters["models"] = double(models);
}

} // namespace

BENCHMARK(BM_StreamedAnswer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FirstPiece)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParseBundledCatalog)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv); // the HTTP client needs an application object
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
