// Synchronising 200 feeds served on loopback with the applications' limit of 6 fetches in
// flight: fetch, parse and turn the first 40 entries of each feed into library items.
//
//   build-*/bench/FeedSyncBench --benchmark_counters_tabular=true

#include "BenchSupport.h"
#include "FeedSyncService.h"

// The tests' loopback HTTP server (Qt only), compiled into this program.
#include "../tests/support/LoopbackHttpServer.cpp"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

QByteArray feedDocument(int feed, int entries)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><rss version=\"2.0\" "
                     "xmlns:content=\"http://purl.org/rss/1.0/modules/content/\"><channel><title>Feed "
        + QByteArray::number(feed) + "</title><link>https://example.com/</link>";
    for (int i = 0; i < entries; ++i) {
        const QByteArray n = QByteArray::number(i);
        xml += "<item><title>Story " + n + "</title><link>https://example.com/" + QByteArray::number(feed) + "/" + n
            + "</link><guid>" + QByteArray::number(feed) + "-" + n + "</guid>"
              "<pubDate>Wed, 01 May 2024 08:00:00 +0200</pubDate>"
              "<description>A short summary of story " + n + " for the excerpt.</description>"
              "<content:encoded><![CDATA[<p>First paragraph of the story, long enough to be kept as a "
              "paragraph by the extractor.</p><p>Second paragraph with <a href=\"/x\">a link</a> and more words "
              "to count.</p><p>Third paragraph closes the story.</p>]]></content:encoded></item>";
    }
    return xml + "</channel></rss>";
}

struct Farm {
    std::vector<std::unique_ptr<LoopbackHttpServer>> servers;
    QList<FeedSubscription> subscriptions;
    qint64 bytes = 0;

    Farm(int feeds, int serverCount, int entries)
    {
        for (int s = 0; s < serverCount; ++s) {
            servers.push_back(std::make_unique<LoopbackHttpServer>());
        }
        for (int f = 0; f < feeds; ++f) {
            LoopbackHttpServer& server = *servers[f % serverCount];
            const QByteArray path = "/feed/" + QByteArray::number(f);
            const QByteArray body = feedDocument(f, entries);
            bytes += body.size();
            server.route(path, LoopbackResponse::text(body, "application/rss+xml"));
            subscriptions.append(FeedSubscription(QUuid::createUuid(), QString(),
                                                  server.url(QString::fromLatin1(path)).toString(), std::nullopt,
                                                  QStringLiteral("General"), std::nullopt, std::nullopt, std::nullopt,
                                                  false));
        }
    }
};

void BM_SyncAll(benchmark::State& state)
{
    const int feeds = int(state.range(0));
    const int limit = int(state.range(1));
    Farm farm(feeds, 8, 50);
    const FeedSyncService service;
    qint64 items = 0;
    for (auto _ : state) {
        const QList<FeedSyncResult> results = service.syncAll(farm.subscriptions, limit);
        for (const FeedSyncResult& result : results) {
            if (!result.isSuccess()) {
                state.SkipWithError(result.errorMessage->toStdString().c_str());
                return;
            }
            items += result.items.size();
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * farm.bytes);
    state.counters["feeds/s"] = benchmark::Counter(double(feeds), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["items/s"] = benchmark::Counter(double(items), benchmark::Counter::kIsRate);
    state.counters["peakRSS_MB"] = double(benchPeakResidentBytes()) / 1e6;
}

} // namespace

BENCHMARK(BM_SyncAll)->Args({ 200, 6 })->Args({ 200, 1 })->Unit(benchmark::kMillisecond)->UseRealTime();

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
