// Feed parsing throughput on large generated RSS 2.0, Atom and JSON Feed documents, and the
// time the XML guard takes to refuse a hostile one.
//
//   build-*/bench/FeedParsingBench --benchmark_counters_tabular=true
//
// bytes_per_second is the document size parsed per second; entries/s the entries produced.

#include "BenchSupport.h"
#include "FeedParserEngine.h"
#include "ReadingItem.h"
#include "XMLReaderGuard.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <benchmark/benchmark.h>

namespace {

// A paragraph of ordinary article prose with a little markup, about 600 bytes.
QByteArray paragraph(int n)
{
    return "<p>Entry " + QByteArray::number(n)
        + " looks at how <a href=\"https://example.com/topic/" + QByteArray::number(n % 97)
        + "\">reading tools</a> handle long articles, with <em>emphasis</em>, <strong>strong words</strong> and a "
          "few numbers such as 3.14 and 2,718. Readers expect quick loading, clean typography and honest "
          "excerpts; publishers expect their feeds to be read as written, quirks and all. This sentence exists "
          "to make the paragraph as long as a real one, which is usually several lines of text in a column of "
          "moderate width.</p>";
}

QByteArray articleHTML(int n)
{
    QByteArray html;
    for (int p = 0; p < 3; ++p) {
        html += paragraph(n + p);
    }
    return html + "<img src=\"https://cdn.example.com/img/" + QByteArray::number(n) + ".jpg\" alt=\"Figure\">";
}

QByteArray xmlEscaped(const QByteArray& text)
{
    QByteArray out = text;
    out.replace("&", "&amp;");
    out.replace("<", "&lt;");
    out.replace(">", "&gt;");
    return out;
}

QByteArray rssDocument(int entries)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\" "
                     "xmlns:content=\"http://purl.org/rss/1.0/modules/content/\" "
                     "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:media=\"http://search.yahoo.com/mrss/\">\n"
                     "<channel><title>Benchmark &amp; Co</title><link>https://example.com/</link>"
                     "<description>Generated feed</description>\n";
    for (int i = 0; i < entries; ++i) {
        const QByteArray n = QByteArray::number(i);
        xml += "<item><title>Article number " + n + ": what &amp;amp; why</title>"
               "<link>https://example.com/posts/" + n + "</link>"
               "<guid isPermaLink=\"false\">urn:example:" + n + "</guid>"
               "<pubDate>Wed, 01 May 2024 08:" + QByteArray::number(10 + i % 50) + ":00 +0200</pubDate>"
               "<dc:creator>Author " + QByteArray::number(i % 13) + "</dc:creator>"
               "<category>Topic " + QByteArray::number(i % 7) + "</category><category>News</category>"
               "<description>" + xmlEscaped(paragraph(i)) + "</description>"
               "<content:encoded><![CDATA[" + articleHTML(i) + "]]></content:encoded>"
               "<media:thumbnail url=\"https://cdn.example.com/thumb/" + n + ".jpg\"/>"
               "</item>\n";
    }
    return xml + "</channel></rss>\n";
}

QByteArray atomDocument(int entries)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\">"
                     "<title>Benchmark Atom</title><link href=\"https://example.com/\"/>"
                     "<link rel=\"self\" href=\"https://example.com/atom.xml\"/><id>urn:bench</id>"
                     "<updated>2024-05-01T08:00:00Z</updated><author><name>Team</name></author>\n";
    for (int i = 0; i < entries; ++i) {
        const QByteArray n = QByteArray::number(i);
        xml += "<entry><title type=\"html\">Article number " + n + " &amp;amp; more</title>"
               "<link rel=\"alternate\" type=\"text/html\" href=\"https://example.com/posts/" + n + "\"/>"
               "<link rel=\"enclosure\" type=\"image/jpeg\" href=\"https://cdn.example.com/" + n + ".jpg\"/>"
               "<id>tag:example.com,2024:" + n + "</id>"
               "<updated>2024-05-02T09:00:00Z</updated><published>2024-05-01T08:00:00.250+02:00</published>"
               "<category term=\"Topic " + QByteArray::number(i % 7) + "\"/>"
               "<summary type=\"html\">" + xmlEscaped(paragraph(i)) + "</summary>"
               "<content type=\"html\">" + xmlEscaped(articleHTML(i)) + "</content></entry>\n";
    }
    return xml + "</feed>\n";
}

QByteArray jsonDocument(int entries)
{
    QJsonArray items;
    for (int i = 0; i < entries; ++i) {
        const QString n = QString::number(i);
        items.append(QJsonObject {
            { QStringLiteral("id"), QStringLiteral("https://example.com/posts/") + n },
            { QStringLiteral("url"), QStringLiteral("https://example.com/posts/") + n },
            { QStringLiteral("title"), QStringLiteral("Article number ") + n },
            { QStringLiteral("content_html"), QString::fromUtf8(articleHTML(i)) },
            { QStringLiteral("summary"), QString::fromUtf8(paragraph(i)) },
            { QStringLiteral("image"), QStringLiteral("https://cdn.example.com/") + n + QStringLiteral(".jpg") },
            { QStringLiteral("date_published"), QStringLiteral("2024-05-01T08:00:00+02:00") },
            { QStringLiteral("authors"), QJsonArray { QJsonObject { { QStringLiteral("name"), QStringLiteral("Author") } } } },
            { QStringLiteral("tags"), QJsonArray { QStringLiteral("News"), QStringLiteral("Topic") } },
        });
    }
    const QJsonObject document {
        { QStringLiteral("version"), QStringLiteral("https://jsonfeed.org/version/1.1") },
        { QStringLiteral("title"), QStringLiteral("Benchmark JSON") },
        { QStringLiteral("home_page_url"), QStringLiteral("https://example.com/") },
        { QStringLiteral("items"), items },
    };
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}

enum class Format { rss, atom, json };

QByteArray document(Format format, int entries)
{
    switch (format) {
    case Format::rss: return rssDocument(entries);
    case Format::atom: return atomDocument(entries);
    case Format::json: return jsonDocument(entries);
    }
    return {};
}

void BM_Parse(benchmark::State& state, Format format)
{
    const int entries = int(state.range(0));
    const QByteArray data = document(format, entries);
    const QUrl source(QStringLiteral("https://example.com/feed"));
    for (auto _ : state) {
        auto feed = FeedParserEngine::parse(data, source);
        if (!feed || feed->entries.size() != entries) {
            state.SkipWithError("parse failed");
            break;
        }
        benchmark::DoNotOptimize(feed);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * data.size());
    state.counters["MB"] = double(data.size()) / 1e6;
    state.counters["entries/s"] = benchmark::Counter(double(entries), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peakRSS_MB"] = double(benchPeakResidentBytes()) / 1e6;
}

// What a synchronisation does with a document: parse it and turn the first 40 entries into
// library items (content blocks, excerpt, word count).
void BM_ParseAndMap40(benchmark::State& state, Format format)
{
    const QByteArray data = document(format, int(state.range(0)));
    const QUuid feedID = QUuid::createUuid();
    for (auto _ : state) {
        auto feed = FeedParserEngine::parse(data);
        if (!feed) {
            state.SkipWithError("parse failed");
            break;
        }
        QList<ReadingItem> items;
        for (qsizetype i = 0; i < std::min<qsizetype>(40, feed->entries.size()); ++i) {
            items.append(feed->entries[i].toReadingItem(feedID, feed->title, 220));
        }
        benchmark::DoNotOptimize(items);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * data.size());
}

void BM_ParseDate(benchmark::State& state)
{
    const QString dates[] = { QStringLiteral("Wed, 01 May 2024 08:00:00 +0200"), QStringLiteral("2024-05-01T08:00:00.250Z"),
                              QStringLiteral("Thu, 2 May 2024 10:30:00 PDT"), QStringLiteral("2024-05-01") };
    for (auto _ : state) {
        for (const QString& date : dates) {
            benchmark::DoNotOptimize(FeedParserEngine::parseDate(QStringView(date)));
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 4);
}

// A feed of 4 MB whose DOCTYPE declares a one-character entity "é", then a 4,000-character
// one "ü", followed by a million references to "ü": four billion characters if the reader
// were left to expand them (the two names differ only outside ASCII).
QByteArray entityNamesApartOutsideASCII()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE rss [<!ENTITY \xC3\xA9 \"x\"><!ENTITY \xC3\xBC \""
        + QByteArray(4000, 'L') + "\">]>\n<rss version=\"2.0\"><channel><title>T</title><item><title>t</title>"
        + "<guid>g</guid><description>" + QByteArray("&\xC3\xBC;").repeated(1000000)
        + "</description></item></channel></rss>\n";
}

// The guard's check alone, and a whole parse (which the guard ends), on that feed.
void BM_GuardRefusesEntityNamesApartOutsideASCII(benchmark::State& state)
{
    const QByteArray data = entityNamesApartOutsideASCII();
    for (auto _ : state) {
        const auto problem = XMLReaderGuard::check(data);
        if (!problem || problem->kind != XMLReaderGuard::Problem::Kind::entityExpansion) {
            state.SkipWithError("the feed was not refused for its entities");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * data.size());
}

void BM_ParseRefusesEntityNamesApartOutsideASCII(benchmark::State& state)
{
    const QByteArray data = entityNamesApartOutsideASCII();
    for (auto _ : state) {
        const auto feed = FeedParserEngine::parse(data);
        if (feed) {
            state.SkipWithError("the feed was read");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * data.size());
}

} // namespace

// About 1.1 MB and 4.4 MB per format.
BENCHMARK_CAPTURE(BM_Parse, rss, Format::rss)->Arg(400)->Arg(1600)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Parse, atom, Format::atom)->Arg(400)->Arg(1600)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Parse, json, Format::json)->Arg(400)->Arg(1600)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseAndMap40, rss, Format::rss)->Arg(400)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseAndMap40, atom, Format::atom)->Arg(400)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseAndMap40, json, Format::json)->Arg(400)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseDate);
BENCHMARK(BM_GuardRefusesEntityNamesApartOutsideASCII)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseRefusesEntityNamesApartOutsideASCII)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
