// Decode throughput of the LZFSE decoder on about 1 MB of language-pack JSON, for each block
// kind, with the peak resident memory of the process.
#include "BenchSupport.h"
#include "LzfseTestEncoder.h"
#include "PlimLZFSE.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

using LzfseTestEncoder::Block;

// A pack of some 9,000 sentence pairs built from a small vocabulary, so it compresses about as
// well as a real translation catalog.
const QByteArray& packText()
{
    static const QByteArray text = [] {
        static const char* const kEnglish[] = { "Add",    "feed",   "to",      "the",     "reading", "list",
                                                "Could",  "not",    "open",    "article", "{0}",     "saved",
                                                "items",  "Delete", "folder",  "Mark",    "as",      "read",
                                                "Search", "all",    "sources", "Settings", "sync",   "failed" };
        static const char* const kTurkish[] = { "Ekle",    "akış",    "okuma",   "listesine", "açılamadı", "makale",
                                                "{0}",     "öğe",     "kaydedildi", "Sil",    "klasör",    "okundu",
                                                "olarak",  "işaretle", "Ara",    "tüm",       "kaynaklar", "Ayarlar",
                                                "eşitleme", "başarısız", "oldu", "yeniden",   "dene",      "şimdi" };
        std::mt19937 random(2024);
        QByteArray out = "{\n  \"code\" : \"tr\",\n  \"strings\" : {\n";
        for (int entry = 0; out.size() < 1000 * 1000; ++entry) {
            out += "    \"";
            for (int w = 3 + int(random() % 7); w > 0; --w) {
                out += kEnglish[random() % std::size(kEnglish)];
                out += w > 1 ? " " : "";
            }
            out += " #" + QByteArray::number(entry) + "\" : \"";
            for (int w = 3 + int(random() % 7); w > 0; --w) {
                out += kTurkish[random() % std::size(kTurkish)];
                out += w > 1 ? " " : "";
            }
            out += "\",\n";
        }
        out += "    \"\" : \"\"\n  }\n}\n";
        return out;
    }();
    return text;
}

void BM_Decode(benchmark::State& state, Block kind)
{
    const QByteArray& text = packText();
    const QByteArray encoded = LzfseTestEncoder::encode(text, kind);
    for (auto _ : state) {
        const auto decoded = PlimLZFSE::decompress(encoded, text.size());
        if (!decoded || decoded->size() != text.size()) {
            state.SkipWithError("decode failed");
            return;
        }
        benchmark::DoNotOptimize(decoded->constData());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * text.size());
    state.counters["compressed_bytes"] = double(encoded.size());
    state.counters["decoded_bytes"] = double(text.size());
    state.counters["peak_rss_MiB"] = double(benchPeakResidentBytes()) / (1024.0 * 1024.0);
}

BENCHMARK_CAPTURE(BM_Decode, raw, Block::raw)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Decode, lzvn, Block::lzvn)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Decode, fseV1, Block::fseV1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Decode, fseV2, Block::fseV2)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
