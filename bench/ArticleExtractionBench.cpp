// Extraction of whole web pages of three sizes, shaped like real news and blog pages: a head
// with styles, scripts and meta tags, a cookie banner, navigation, an article with headings,
// paragraphs, lists, quotes, code, figures and inline markup, comments, related links,
// advertising blocks, a comment section and a footer. Also a hostile page of unclosed tags.
//
//   build-*/bench/ArticleExtractionBench --benchmark_repetitions=10 --benchmark_report_aggregates_only=true

#include "ArticleExtractorEngine.h"
#include "BenchSupport.h"

#include <QRandomGenerator>
#include <QStringList>

#include <benchmark/benchmark.h>

namespace {

// UTF-8 literals, some with letters outside ASCII, so a page's size in bytes exceeds its length in
// UTF-16 code units.
const char* const vocabulary[] = {
    "the", "river", "council", "engineers", "said", "week", "market", "town", "bridge", "water",
    "report", "according", "residents", "spring", "north", "bank", "decision", "vote", "plan", "years",
    "officials", "because", "however", "century", "survey", "level", "changed", "course", "rain", "flood",
    "Ankara", "İstanbul", "çalışma", "über", "naïve", "café", "2024", "14", "percent", "million",
};

// Both bounds are inclusive: bounded(n) yields 0 to n - 1, so limits of 8 and 22 give 8 + (0 to
// 14) words. `minWords` must be at least 1, because the first character is written below.
QString sentence(QRandomGenerator& random, int minWords, int maxWords)
{
    const int count = minWords + int(random.bounded(maxWords - minWords + 1));
    QStringList words;
    for (int i = 0; i < count; ++i) {
        words.append(QString::fromUtf8(vocabulary[random.bounded(int(std::size(vocabulary)))]));
    }
    QString text = words.join(QLatin1Char(' '));
    // Changes a single UTF-16 code unit: "çalışma" becomes "Çalışma", while "2024" stays as it is.
    text[0] = text[0].toUpper();
    return text + QLatin1Char('.');
}

// Joins 2 to 5 sentences. Of the six equally likely draws three add markup and three leave the
// sentence plain, so about half of the text carries inline tags.
QString paragraph(QRandomGenerator& random)
{
    QString text;
    const int sentences = 2 + int(random.bounded(4));
    for (int i = 0; i < sentences; ++i) {
        QString s = sentence(random, 8, 22);
        switch (random.bounded(6)) {
        case 0:
            // The link opens after the first space, at the second word, and closes after the full
            // stop. Sentences here have at least 8 words, so there is a space to find.
            s.insert(s.indexOf(QLatin1Char(' ')) + 1, QStringLiteral("<a href=\"/world/2024/related-story?ref=inline&amp;utm=1\">"));
            s.append(QStringLiteral("</a>"));
            break;
        case 1:
            s = QStringLiteral("<em>") + s + QStringLiteral("</em> &ldquo;Quoted&rdquo; &mdash;");
            break;
        case 2:
            s += QStringLiteral(" <strong>Important</strong> detail&nbsp;here.");
            break;
        default:
            break;
        }
        text += s + QLatin1Char(' ');
    }
    return text;
}

// Draws its headlines from the caller's generator, so a change in the number of draws here also
// changes the sentences that tail() produces afterwards.
QString head(QRandomGenerator& random, int scale)
{
    QString html = QStringLiteral(
        "<!DOCTYPE html>\n<html lang=\"en\"><head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>The River That Changed Course | Daily Example</title>\n"
        "<meta property=\"og:title\" content=\"The River That Changed Course\">\n"
        "<meta property=\"og:site_name\" content=\"Daily Example\">\n"
        "<meta property=\"og:image\" content=\"/images/lead.jpg\">\n"
        "<meta name=\"description\" content=\"How a river moved and what a town did next.\">\n"
        "<meta name=\"author\" content=\"Ada Lovel\">\n"
        "<link rel=\"stylesheet\" href=\"/css/site.css\">\n");
    for (int i = 0; i < scale; ++i) {
        html += QStringLiteral("<style>.c%1{margin:0 auto;padding:%1px}.c%1>p{color:#333}"
                               "@media (max-width:600px){.c%1{display:none}}</style>\n").arg(i);
        // Script content is raw text up to its end tag: the quoted paragraph and the bare
        // "a<b&&c>d" look like markup but are not. One arg() fills all three %1 places.
        html += QStringLiteral("<script>window.__s%1={\"events\":[\"<p>not text</p>\"],\"n\":%1};"
                               "if(a<b&&c>d){track('%1')}</script>\n").arg(i);
        html += QStringLiteral("<script type=\"application/ld+json\">{\"@type\":\"NewsArticle\",\"headline\":\"%1\"}</script>\n")
                    .arg(sentence(random, 4, 8));
    }
    return html + QStringLiteral("</head>\n");
}

// Opens the body that tail() closes, so the pieces only form a whole document in the order head,
// chrome, article, tail. It uses no random text: the same scale gives the same string.
QString chrome(int scale)
{
    QString html = QStringLiteral(
        "<body class=\"article-page\">\n"
        "<div id=\"cookie-consent\" class=\"consent-banner\" role=\"dialog\"><p>We use cookies to improve "
        "your experience.</p><button>Accept all cookies</button></div>\n"
        "<header class=\"masthead\"><a href=\"/\"><img src=\"/logo.svg\" alt=\"Daily Example\"></a>\n"
        "<nav class=\"primary\"><ul>");
    for (int i = 0; i < 12 * scale; ++i) {
        html += QStringLiteral("<li><a href=\"/section-%1\">Section %1</a></li>").arg(i);
    }
    html += QStringLiteral("</ul></nav>\n<svg viewBox=\"0 0 24 24\"><path d=\"M0 0h24v24H0z\"/></svg></header>\n"
                           "<div class=\"breadcrumb\"><a href=\"/\">Home</a> › <a href=\"/world\">World</a></div>\n");
    return html;
}

// Puts extra elements before certain paragraphs, chosen by the remainder of the index. The first
// heading comes at i = 4, the figure at 6, the advertisement at 7, the list at 8, the quote at 10
// and the code at 12, so an article of four paragraphs has none of them.
QString article(QRandomGenerator& random, int paragraphs)
{
    QString html = QStringLiteral("<main id=\"main\"><article class=\"story\" itemscope>\n"
                                  "<h1 class=\"headline\">The River That Changed Course</h1>\n"
                                  "<!-- byline: rendered by cms v2 -->\n");
    for (int i = 0; i < paragraphs; ++i) {
        if (i % 9 == 4) {
            html += QStringLiteral("<h2 id=\"s%1\">%2</h2>\n").arg(i).arg(sentence(random, 3, 7));
        }
        if (i % 11 == 6) {
            // The first arg() replaces each %1 and the second each %2, so the alternative text and
            // the caption are the same sentence.
            html += QStringLiteral("<figure class=\"inline\"><img src=\"/images/photo-%1.jpg\" "
                                   "srcset=\"/images/photo-%1@2x.jpg 2x\" alt=\"%2\" width=\"800\" height=\"533\" "
                                   "loading=\"lazy\"><figcaption>%2</figcaption></figure>\n")
                        .arg(i)
                        .arg(sentence(random, 5, 10));
            // A one-by-one image without alternative text, directly after the 800 by 533 photo, so
            // both kinds occur side by side.
            html += QStringLiteral("<img src=\"https://pixel.tracker.example/p.gif?i=%1\" width=\"1\" height=\"1\">\n").arg(i);
        }
        if (i % 13 == 8) {
            html += QStringLiteral("<ul class=\"facts\">");
            for (int j = 0; j < 4; ++j) {
                html += QStringLiteral("<li>%1</li>").arg(sentence(random, 3, 9));
            }
            html += QStringLiteral("</ul>\n");
        }
        if (i % 17 == 10) {
            html += QStringLiteral("<blockquote class=\"pull\"><p>%1</p></blockquote>\n").arg(sentence(random, 8, 16));
        }
        if (i % 23 == 12) {
            // Line breaks and indentation are significant inside pre, and the comparison sign is
            // written as a character reference.
            html += QStringLiteral("<pre><code class=\"lang-js\">function level(x) {\n  return x &lt; 3 ? "
                                   "'low' : 'high';\n}\n</code></pre>\n");
        }
        if (i % 15 == 7) {
            // Nested blocks between two paragraphs: the advertisement ends at the second closing
            // div, not at the first.
            html += QStringLiteral("<div class=\"ad-slot ad-container\" data-slot=\"%1\"><div class=\"inner\">"
                                   "<p>Advertisement</p><iframe src=\"https://ads.example/%1\"></iframe></div></div>\n")
                        .arg(i);
        }
        html += QStringLiteral("<p class=\"para\">%1</p>\n").arg(paragraph(random));
    }
    // The share buttons and the related stories lie inside the article element, so selecting that
    // element alone does not separate them from the story.
    html += QStringLiteral("<div class=\"social-share share-buttons\"><button>Share</button><button>Tweet</button></div>\n"
                           "<aside class=\"related-posts\"><h3>Related</h3><ul><li><a href=\"/a\">A story</a></li>"
                           "</ul></aside>\n</article></main>\n");
    return html;
}

// Comments grow with the scale, while the list of most read stories stays at ten. The comments use
// paragraph tags just as the story does.
QString tail(QRandomGenerator& random, int scale)
{
    QString html = QStringLiteral("<section class=\"comments-area\"><h3>Comments</h3>");
    for (int i = 0; i < 5 * scale; ++i) {
        html += QStringLiteral("<div class=\"comment\"><p>%1</p><form><textarea></textarea><button>Reply</button>"
                               "</form></div>").arg(sentence(random, 6, 18));
    }
    html += QStringLiteral("</section>\n<div class=\"sidebar\"><h3>Most read</h3><ol>");
    for (int i = 0; i < 10; ++i) {
        html += QStringLiteral("<li><a href=\"/most/%1\">%2</a></li>").arg(i).arg(sentence(random, 4, 9));
    }
    html += QStringLiteral("</ol></div>\n<footer class=\"site-footer\"><p>&copy; 2024 Daily Example. All rights "
                           "reserved.</p><nav><a href=\"/privacy\">Privacy</a></nav></footer>\n"
                           "<script src=\"/js/app.js\" async></script>\n</body></html>\n");
    return html;
}

// A page of about `targetBytes` UTF-8 bytes.
QString makePage(qsizetype targetBytes)
{
    QRandomGenerator random(42);
    // Page furniture grows with the target: 12 KB gives 1, 120 KB gives 10 and 1536 KB gives 131.
    // The lower limit of 1 keeps at least one style and script block on smaller pages.
    const int scale = std::max<int>(1, int(targetBytes / 12000));
    // head() must run before tail(), as both draw from the same seeded generator. They are built
    // once, since only the article changes between attempts.
    const QString top = head(random, scale) + chrome(scale);
    const QString bottom = tail(random, scale);
    int paragraphs = 4;
    QString page;
    for (;;) {
        // Seeded afresh for each attempt, so a longer article begins with the same paragraphs as
        // the shorter one before it, and the final page is the same in each run.
        QRandomGenerator articleRandom(7);
        page = top + article(articleRandom, paragraphs) + bottom;
        if (page.toUtf8().size() >= targetBytes) {
            return page;
        }
        // Grows by about 15 percent: 4, 5, 6, 7, 9. Without the added 1, int(4 * 1.15) would stay
        // at 4 and the loop would not end.
        paragraphs = int(paragraphs * 1.15) + 1;
    }
}

// The text is pure ASCII, so size() equals the UTF-8 byte count. The result may pass the target by
// less than one fragment.
QString makeHostilePage(qsizetype targetBytes)
{
    QString html = QStringLiteral("<html><body>");
    while (html.size() < targetBytes) {
        // No element gets an end tag, so open elements pile up with each round. The image,
        // comment, meta and link starts lack a closing bracket too: the next one a scan meets
        // belongs to the following round's paragraph tag.
        html += QStringLiteral("<p><div class=\"ad-slot\"><nav x><section id=sidebar><li><h2 a><pre b><article>"
                               "<img src=\"x\" <!-- <meta a <a ");
    }
    return html;
}

// The timed loop covers the extraction and the destruction of its result. The page is built by the
// caller beforehand, and the counters are computed after the loop, so the UTF-8 conversion is not
// timed.
void extractPage(benchmark::State& state, const QString& page)
{
    const QUrl url(QStringLiteral("https://www.dailyexample.com/world/2024/05/river-story"));
    qsizetype blocks = 0;
    for (auto _ : state) {
        const ExtractedArticle article = ArticleExtractorEngine::extract(page, url, ArticleExtractorEngine::defaultWPM);
        blocks = article.blocks.size();
        benchmark::DoNotOptimize(article);
    }
    state.counters["pageKB"] = double(page.toUtf8().size()) / 1024.0;
    state.counters["blocks"] = double(blocks);
    // This is the high-water mark of the whole process, not reset here, so a benchmark also
    // reports a peak reached by those that ran before it.
    state.counters["peakRSS_MB"] = double(benchPeakResidentBytes()) / (1024.0 * 1024.0);
}

void BM_ExtractSmallPage(benchmark::State& state)
{
    // Static because the library may call this function several times while it settles the
    // iteration count; the page is built on the first call only.
    static const QString page = makePage(12 * 1024);
    extractPage(state, page);
}

void BM_ExtractMediumPage(benchmark::State& state)
{
    static const QString page = makePage(120 * 1024);
    extractPage(state, page);
}

void BM_ExtractLargePage(benchmark::State& state)
{
    static const QString page = makePage(1536 * 1024);
    extractPage(state, page);
}

void BM_ExtractHostilePage(benchmark::State& state)
{
    static const QString page = makeHostilePage(1536 * 1024);
    extractPage(state, page);
}

// 1 MB of text dense in character references of every kind: names with and without ";",
// the longest names, numeric ones, and runs of letters after "&" that name nothing (the
// worst case of the longest-match lookup).
void BM_DecodeReferences(benchmark::State& state)
{
    static const QString text = [] {
        // "&noti;" is no name as a whole, but its beginning "&not" is one that HTML accepts
        // without a semicolon, so a lookup has to fall back to a shorter match.
        const QString piece = QStringLiteral("Caf&eacute; &amp; M&uuml;nchen &euro;5 &frac12 &copy2026 &#233; &#x20AC; "
                                             "&CounterClockwiseContourIntegral; &notinva; &noti; "
                                             "&abcdefghijklmnopqrstuvwxyzabcdefghij; &zzzzzz ");
        return piece.repeated(1024 * 1024 / piece.size());
    }();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ArticleExtractorEngine::decodeHTMLEntities(text));
    }
    // Counts two bytes for each UTF-16 code unit, so the throughput refers to the string in
    // memory, not to its UTF-8 form.
    state.SetBytesProcessed(state.iterations() * text.size() * qint64(sizeof(QChar)));
}

} // namespace

// Benchmarks run in the order of registration, which here goes from the small page to the large
// one.
BENCHMARK(BM_DecodeReferences)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractSmallPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractMediumPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractLargePage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractHostilePage)->Unit(benchmark::kMillisecond);

// The library's own main: no Qt application object exists while these benchmarks run.
BENCHMARK_MAIN();
