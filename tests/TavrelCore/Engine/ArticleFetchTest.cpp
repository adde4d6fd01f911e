/*
 * Checks how ArticleExtractorEngine turns a web address or an HTML string into an article. The
 * ArticleFetch tests put prepared replies on a LoopbackHttpServer, call fetchAndArchive with an
 * address and a reading speed, and then inspect the item or the error that comes back. The
 * ArticleMetadata tests do without the network and call extract, cleanArticleTitle and
 * sniffDeclaredCharset directly. A route has to be set before the fetch that asks for it, and a
 * result is tested for success before its value or error is read. The language set through
 * PlimLanguage is shared state, so the test that switches it ends in English.
 */
#include "ArticleExtractorEngine.h"
#include "LoopbackHttpServer.h"
#include "PlimLanguage.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;
using Engine = ArticleExtractorEngine;

namespace {

// The expected values in SavesAPageAsAWebArticle depend on this exact wording: the title carries
// the site name as a suffix, the h1 repeats the title without it, and the paragraph, image and
// list item become three blocks with 18 words. extraHead lands at the end of the head; body lands
// inside the article, between the image and the list.
QByteArray articlePage(const QByteArray& extraHead = {}, const QByteArray& body = {})
{
    return "<html><head><title>River Moves Again | Daily Example</title>"
           "<meta property=\"og:site_name\" content=\"Daily Example\">" + extraHead +
        "</head><body><article><h1>River Moves Again</h1>"
        "<p>The river moved east of the old market town on Sunday, officials said.</p>"
        "<img src=\"img/river.jpg\" alt=\"The river\">" + body +
        "<ul><li>Bridges closed: 2</li></ul></article></body></html>";
}

// "Şiş kebap, çığ ve ödül" in windows-1254.
QByteArray turkishWindows1254()
{
    // A hex escape takes in as many hex digits as follow it, so the "d" after \xF6 is written as
    // \x64; a plain "d" would be read as part of the escape. Read as Latin-1 the bytes DE, FE, FD
    // and F0 would give Þ, þ, ý and ð, so a wrong choice of charset shows up in the comparison.
    return QByteArray("<p>\xDE\x69\xFE kebap, \xE7\xFD\xF0 ve \xF6\x64\xFC\x6C</p>");
}

// Built from UTF-8 text, so this source file has to stay saved as UTF-8.
const QString turkishText = QString::fromUtf8("Şiş kebap, çığ ve ödül");

} // namespace

TEST(ArticleFetch, SavesAPageAsAWebArticle)
{
    // The fetch starts at /old and is sent on to /news/story.html, so the checks can tell the
    // requested address from the final one.
    LoopbackHttpServer server;
    server.route("/old", LoopbackResponse::redirect(QByteArray("/news/story.html"), 301));
    server.route("/news/story.html", LoopbackResponse::html(articlePage()));

    const Engine engine;
    // One second of slack: a publishedAt cut down to whole seconds would still not fall before
    // this moment.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    const auto item = engine.fetchAndArchive(server.url("/old"), 220);
    // ASSERT leaves the test on failure, so item is not dereferenced without a value. The streamed
    // message is evaluated only when the check fails, which is the only time error() may be read.
    ASSERT_TRUE(item.has_value()) << item.error().errorDescription().toStdString();

    const QString finalURL = server.url("/news/story.html").toString();
    EXPECT_EQ(item->kind, ReadingSourceKind::webArticle);
    // Both the url and the guid hold the address after the redirect, not /old.
    EXPECT_EQ(item->url, finalURL);
    EXPECT_EQ(item->guid, finalURL);
    EXPECT_EQ(item->title, QStringLiteral("River Moves Again"));
    EXPECT_EQ(item->sourceName, QStringLiteral("Daily Example"));
    EXPECT_FALSE(item->feedID.has_value());
    EXPECT_FALSE(item->id.isNull());
    // The h1 repeating the title is left out: the text starts with the story.
    ASSERT_EQ(item->blocks.size(), 3);
    EXPECT_EQ(item->blocks[0].kind, ReadingContentBlock::Kind::paragraph);
    // Against /old the relative src would have become /img/river.jpg; the /news/ part shows which
    // base was used.
    EXPECT_EQ(item->blocks[1].url, server.url("/news/img/river.jpg").toString()); // against the final URL
    EXPECT_EQ(item->excerpt, QStringLiteral("The river moved east of the old market town on Sunday, officials said."));
    // Paragraph (13) + caption (2) + list item (3, bullet adds none)
    EXPECT_EQ(item->wordCount, 18);
    // 18 words at 220 a minute is about 0.08 of a minute, yet the estimate is 1 and not 0.
    EXPECT_EQ(item->estimatedMinutes, 1);
    EXPECT_GE(item->savedAt, item->publishedAt);
    EXPECT_GE(item->publishedAt, before);
    EXPECT_FALSE(item->isRead);
    EXPECT_TRUE(item->tags.isEmpty());

    // Read before the second fetch below, so the headers belong to the first save.
    const auto request = server.lastRequest();
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->header("User-Agent"), Engine::userAgent);
    EXPECT_EQ(request->header("Accept"), Engine::acceptHeader);

    // Saving twice gives two items.
    const auto again = engine.fetchAndArchive(server.url("/news/story.html"), 220);
    ASSERT_TRUE(again.has_value());
    // Both saves end at the same address, so the id cannot be derived from the address alone.
    EXPECT_NE(again->id, item->id);
}

TEST(ArticleFetch, RefusesAddressesThatAreNotWebPages)
{
    const Engine engine;
    for (const char* address : { "file:///etc/passwd", "ftp://example.com/a.html", "example.com/page",
                                 "javascript:alert(1)", "data:text/html,<p>x</p>", "http://" }) {
        const auto result = engine.fetchAndArchive(QUrl(QString::fromLatin1(address)), 220);
        ASSERT_FALSE(result.has_value()) << address;
        EXPECT_EQ(result.error().kind(), ArticleExtractionError::Kind::invalidURL) << address;
    }
    LoopbackHttpServer server;
    server.route("/", LoopbackResponse::html(articlePage()));
    // The counterpart to the refusals: the same address with its scheme in capitals is still a web
    // address and is fetched.
    const QString upper = server.url("/").toString().replace(QStringLiteral("http://"), QStringLiteral("HTTP://"));
    EXPECT_TRUE(engine.fetchAndArchive(QUrl(upper), 220).has_value());
}

TEST(ArticleFetch, HttpErrorsAndTheirTexts)
{
    LoopbackHttpServer server;
    // The body holds a readable paragraph, so an engine that ignored the status would save an
    // article here instead of reporting the 404.
    server.route("/gone", LoopbackResponse::status(404, "<p>This page has a body that is discarded.</p>"));
    // Redirects to itself, so only a limit on the number of redirects can end the fetch.
    server.route("/loop", LoopbackResponse::redirect(QByteArray("/loop")));
    const Engine engine;

    const auto missing = engine.fetchAndArchive(server.url("/gone"), 220);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), ArticleExtractionError::httpStatus(404));
    EXPECT_EQ(missing.error().statusCode(), 404);
    // One error object is asked for its text under two languages, which shows that the text is
    // chosen when errorDescription() is called and not when the error is made.
    PlimLanguage::setCurrent(PlimLanguage::en);
    EXPECT_EQ(missing.error().errorDescription(), QStringLiteral("Server returned HTTP 404."));
    PlimLanguage::setCurrent(PlimLanguage::tr);
    EXPECT_EQ(missing.error().errorDescription(), QStringLiteral("Sunucu HTTP 404 yanıtı döndürdü."));
    EXPECT_EQ(ArticleExtractionError::invalidURL().errorDescription(),
              QStringLiteral("Lütfen geçerli bir http(s) adresi girin."));
    EXPECT_EQ(ArticleExtractionError::emptyDocument().errorDescription(),
              QStringLiteral("Bu sayfadan okunabilir metin çıkarılamadı."));
    // Back to English for the tests that follow. Between the switch to Turkish and this line there
    // are only EXPECT checks, which do not leave the test on failure; an ASSERT there could leave
    // Turkish set.
    PlimLanguage::setCurrent(PlimLanguage::en);
    EXPECT_EQ(ArticleExtractionError::invalidURL().errorDescription(), QStringLiteral("Please enter a valid http(s) URL."));
    EXPECT_EQ(ArticleExtractionError::emptyDocument().errorDescription(),
              QStringLiteral("Could not extract readable text from this page."));

    const auto looping = engine.fetchAndArchive(server.url("/loop"), 220);
    ASSERT_FALSE(looping.has_value());
    // Failures of the HTTP client arrive as kind transport, with the client's own error inside an
    // optional. That optional is checked before the arrow operator reads it.
    EXPECT_EQ(looping.error().kind(), ArticleExtractionError::Kind::transport);
    ASSERT_TRUE(looping.error().transportError().has_value());
    EXPECT_EQ(looping.error().transportError()->kind, PlimHTTPError::Kind::tooManyRedirects);
    EXPECT_FALSE(looping.error().errorDescription().isEmpty());
}

TEST(ArticleFetch, DecodesTheDeclaredCharset)
{
    LoopbackHttpServer server;
    struct Case {
        const char* name;
        QByteArray contentType;
        QByteArray body;
        QString expectedParagraph;
    };
    // Six characters of two bytes each. The second byte can fall in the ASCII range, as 7B does in
    // 96 7B. The reply's header names no charset, so the meta tag is the only clue to the
    // encoding.
    const QByteArray shiftJISBody = QByteArray("<html><head><meta charset=\"Shift_JIS\"></head><body><p>") +
        QByteArray("\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x95\xB6\x8F\xCD") + "</p></body></html>";
    // The cases fix the order of precedence: the charset in the header, then the one in a meta
    // tag, then UTF-8 if the bytes are valid, then Latin-1. "Caf\xE9 " reaches the last step
    // because E9 followed by a space is not valid UTF-8. A declared UTF-8 is kept even with a bad
    // byte, which turns into one U+FFFD. The same Turkish bytes serve for ISO-8859-9 because it
    // agrees with windows-1254 from A0 upwards.
    const Case cases[] = {
        { "header charset", "text/html; charset=windows-1254", turkishWindows1254(), turkishText },
        { "header charset quoted, upper case", "text/html; Charset=\"ISO-8859-9\"", turkishWindows1254(), turkishText },
        { "meta charset", "text/html", shiftJISBody, QString::fromUtf8("日本語の文章") },
        { "meta http-equiv",
          "text/html",
          "<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1254\"></head>" +
              turkishWindows1254(),
          turkishText },
        { "header wins over meta", "text/html; charset=windows-1254",
          "<meta charset=\"utf-8\">" + turkishWindows1254(), turkishText },
        { "no declaration, valid UTF-8", "text/html", QByteArray("<p>Ça marche très bien</p>"),
          QString::fromUtf8("Ça marche très bien") },
        { "no declaration, not UTF-8: Latin-1", "text/html", QByteArray("<p>Caf\xE9 cr\xE8me</p>"),
          QString::fromUtf8("Café crème") },
        { "declared UTF-8 with a broken byte keeps the rest", "text/html; charset=utf-8",
          QByteArray("<p>Çok g\xFCzel ama çalışıyor</p>"), QString::fromUtf8("Çok g\uFFFDzel ama çalışıyor") },
        { "unknown charset falls back to UTF-8", "text/html; charset=x-unknown",
          QByteArray("<p>Ünlü şarkı</p>"), QString::fromUtf8("Ünlü şarkı") },
        { "byte-order mark", "text/html", QByteArray("\xEF\xBB\xBF<p>Köln</p>"), QString::fromUtf8("Köln") },
    };
    int index = 0;
    for (const Case& c : cases) {
        // Each case gets its own path, /page0, /page1 and so on, so no case is answered with
        // another's body.
        const QByteArray path = "/page" + QByteArray::number(index++);
        server.route(path, LoopbackResponse::html(c.body, c.contentType));
        const auto item = Engine().fetchAndArchive(server.url(QString::fromLatin1(path)), 220);
        ASSERT_TRUE(item.has_value()) << c.name;
        // front() must not be called on an empty list, so this has to come before the text is
        // compared.
        ASSERT_FALSE(item->blocks.isEmpty()) << c.name;
        EXPECT_EQ(item->blocks.front().text, c.expectedParagraph) << c.name;
    }
}

TEST(ArticleFetch, CompressedPagesAreRead)
{
    LoopbackHttpServer server;
    LoopbackResponse response = LoopbackResponse::html(articlePage());
    // The title can only be found if the body is unpacked before it is parsed.
    response.gzip = true;
    server.route("/gz", response);
    const auto item = Engine().fetchAndArchive(server.url("/gz"), 220);
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->title, QStringLiteral("River Moves Again"));
}

TEST(ArticleFetch, PageBodiesAreCapped)
{
    LoopbackHttpServer server;
    QByteArray huge = articlePage();
    // The padding alone is as long as the limit, so with the page in front the body exceeds it by
    // the length of the page. The article at the start is complete, so only the size can cause the
    // refusal.
    huge += QByteArray(Engine::maxPageBytes, ' ');
    server.route("/huge", LoopbackResponse::html(huge));
    LoopbackResponse streamed;
    streamed.headers.set("Content-Type", "text/html");
    // No piece reaches the limit alone, but together they pass it, so the bytes have to be added
    // up across pieces. If halving an odd limit drops a byte, the page in front more than makes up
    // for it.
    streamed.chunks = { articlePage(), QByteArray(Engine::maxPageBytes / 2, 'x'), QByteArray(Engine::maxPageBytes / 2, 'y') };
    server.route("/streamed", streamed);

    for (const char* path : { "/huge", "/streamed" }) {
        const auto result = Engine().fetchAndArchive(server.url(QString::fromLatin1(path)), 220);
        ASSERT_FALSE(result.has_value()) << path;
        // An ASSERT, because the next line reads transportError(), which is filled for this kind
        // of error.
        ASSERT_EQ(result.error().kind(), ArticleExtractionError::Kind::transport) << path;
        EXPECT_EQ(result.error().transportError()->kind, PlimHTTPError::Kind::bodyTooLarge) << path;
    }
}

TEST(ArticleFetch, TimeOutAndCancellation)
{
    LoopbackHttpServer server;
    // The 3 s delay is ten times the 300 ms the engine below allows, which leaves room for a slow
    // machine.
    server.route("/slow", LoopbackResponse::html(articlePage()).withDelay(3s));
    server.route("/held", LoopbackResponse::html(articlePage()).held());

    const auto slow = Engine(PlimHTTPClient::shared(), 300ms).fetchAndArchive(server.url("/slow"), 220);
    ASSERT_FALSE(slow.has_value());
    EXPECT_EQ(slow.error().transportError()->kind, PlimHTTPError::Kind::timedOut);

    PlimCancellationToken token;
    std::thread canceller([&] {
        // /slow was the first request and /held is the second, so the token is cancelled only once
        // the held request has reached the server. Waiting for one request would be met at once
        // and could cancel before the fetch began.
        server.waitForRequests(2);
        token.cancel();
    });
    const auto cancelled = Engine().fetchAndArchive(server.url("/held"), 220, token);
    // The thread uses token and server by reference and must be joined before they go away;
    // destroying a std::thread that is still joinable ends the program. For this reason no ASSERT
    // stands between its start and this line.
    canceller.join();
    server.releaseHeld();
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_EQ(cancelled.error().transportError()->kind, PlimHTTPError::Kind::cancelled);
}

TEST(ArticleFetch, AWholeFetchHasADeadline)
{
    // One byte at a time: never silent long enough for the idle time-out.
    LoopbackHttpServer server;
    LoopbackResponse trickle;
    trickle.headers.set("Content-Type", "text/html; charset=utf-8");
    const QByteArray page = articlePage();
    // 200 pieces sent 100 ms apart would take about 20 seconds, far beyond the one-second deadline
    // below, while each gap stays far under the five-second idle limit.
    for (qsizetype i = 0; i < 200 && i < page.size(); ++i) {
        trickle.chunks.append(page.mid(i, 1));
    }
    trickle.delayBetweenChunks = 100ms;
    server.route("/trickle", trickle);

    // The second argument limits silence and the third limits the whole fetch. Both end in
    // timedOut, so the idle limit is set high enough that only the deadline can be what fires.
    const auto result = Engine(PlimHTTPClient::shared(), 5s, 1s).fetchAndArchive(server.url("/trickle"), 220);
    ASSERT_FALSE(result.has_value());
    ASSERT_TRUE(result.error().transportError().has_value());
    EXPECT_EQ(result.error().transportError()->kind, PlimHTTPError::Kind::timedOut);
    EXPECT_EQ(Engine::requestTotalTimeoutSeconds, 90);
}

TEST(ArticleFetch, TextInWideEncodingsIsNotTakenForBinary)
{
    LoopbackHttpServer server;
    const QString html = QStringLiteral("<html><head><title>Wide</title></head><body><p>Text stored as UTF-16 has a "
                                        "zero byte in every ASCII character, and it is still text.</p></body></html>");
    // FF FE is the little-endian byte-order mark. The length is given explicitly, and the text is
    // appended as two bytes per code unit in the machine's own byte order, which matches the mark
    // and the utf-16le label on a little-endian machine.
    QByteArray utf16("\xFF\xFE", 2);
    utf16.append(reinterpret_cast<const char*>(html.utf16()), html.size() * 2);
    server.route("/wide", LoopbackResponse::html(utf16, "text/html"));
    // mid(2) drops the byte-order mark, so here only the header tells the encoding; for /wide only
    // the mark does.
    server.route("/declared", LoopbackResponse::html(utf16.mid(2), "text/html; charset=utf-16le"));
    for (const char* path : { "/wide", "/declared" }) {
        const auto saved = Engine().fetchAndArchive(server.url(QString::fromLatin1(path)), 220);
        ASSERT_TRUE(saved.has_value()) << path << " " << saved.error().errorDescription().toStdString();
        EXPECT_EQ(saved->title, QStringLiteral("Wide")) << path;
    }
    // A stray control character or two in a page is no reason to refuse it.
    server.route("/stray", LoopbackResponse::html("<html><head><title>Stray</title></head><body><p>A form\x01 feed "
                                                  "and\x02 a bell slipped into this paragraph of ordinary "
                                                  "text.</p></body></html>"));
    EXPECT_TRUE(Engine().fetchAndArchive(server.url("/stray"), 220).has_value());
}

TEST(ArticleFetch, EmptyDocuments)
{
    LoopbackHttpServer server;
    // Has text, but only in a nav and a script, and neither counts as readable.
    server.route("/noise", LoopbackResponse::html("<html><body><nav><p>menu</p></nav><script>x()</script></body></html>"));
    // No block comes out of this page either, but its description is enough for it to be saved,
    // with an empty block list and the description as the excerpt.
    server.route("/described", LoopbackResponse::html("<html><head><meta name=\"description\" content=\"Only a "
                                                      "summary.\"></head><body><nav>menu</nav></body></html>"));
    const auto empty = Engine().fetchAndArchive(server.url("/noise"), 220);
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error(), ArticleExtractionError::emptyDocument());

    const auto described = Engine().fetchAndArchive(server.url("/described"), 220);
    ASSERT_TRUE(described.has_value());
    EXPECT_TRUE(described->blocks.isEmpty());
    EXPECT_EQ(described->excerpt, QStringLiteral("Only a summary."));
}

TEST(ArticleMetadata, TitlesAuthorsSitesImagesAndExcerpts)
{
    const QUrl url(QStringLiteral("https://www.example.org/news/2024/story"));
    // The first paragraph has 10 characters, too few for an excerpt. The second has 300, which
    // shows the cut at 240.
    const QString body = QStringLiteral("<article><p>Short one.</p><p>") + QString(300, QLatin1Char('a')) +
        QStringLiteral("</p></article>");

    // Capitals in the property name still count; an empty content is passed over.
    auto article = Engine::extract(QStringLiteral("<meta property=\"OG:TITLE\" content=\"\"><meta name=\"twitter:title\" "
                                                  "content=\"Twitter &amp; Co | example.org\">") + body, url);
    // The empty og:title yields to twitter:title, its entity is decoded, and "| example.org" is
    // cut because it equals the site name taken from the host.
    EXPECT_EQ(article.title, QStringLiteral("Twitter & Co"));
    EXPECT_EQ(article.siteName, QStringLiteral("example.org")); // host without www
    EXPECT_EQ(article.excerpt, QString(240, QLatin1Char('a'))); // first paragraph over 24 characters
    EXPECT_FALSE(article.author.has_value());
    EXPECT_FALSE(article.leadImageURL.has_value());

    article = Engine::extract(QStringLiteral("<meta property=\"og:title\" content=\"Title\"><meta name=\"author\" "
                                             "content=\"  Ada &amp;  Bob \"><meta property=\"og:image\" "
                                             "content=\"../img/lead.jpg\"><meta name=\"twitter:image\" content=\"/t.jpg\">"
                                             "<meta property=\"og:description\" content=\"  A &lt;b&gt; summary \">") + body,
                              url);
    EXPECT_EQ(article.author, QStringLiteral("Ada & Bob"));
    // The page's folder is /news/2024/, so ".." leads to /news/ and the image to
    // /news/img/lead.jpg. og:image is preferred to twitter:image.
    EXPECT_EQ(article.leadImageURL, QStringLiteral("https://www.example.org/news/img/lead.jpg"));
    // The decoded <b> is text and stays; it is not stripped as a tag.
    EXPECT_EQ(article.excerpt, QStringLiteral("A <b> summary"));

    // A lead image that resolves to nothing (or to an unsafe address) leaves it absent.
    for (const char* content : { "   ", "javascript:alert(1)", "file:///etc/hosts" }) {
        article = Engine::extract(QStringLiteral("<meta property=\"og:image\" content=\"%1\"><meta name=\"twitter:image\" "
                                                 "content=\"/t.jpg\">").arg(QString::fromLatin1(content)) + body, url);
        EXPECT_FALSE(article.leadImageURL.has_value()) << content;
    }

    // A description of white space gives an empty excerpt; paragraphs are not consulted.
    article = Engine::extract(QStringLiteral("<meta name=\"description\" content=\" \t \">") + body, url);
    // QString() compares equal to any empty string, so this does not tell a null excerpt from an
    // empty one.
    EXPECT_EQ(article.excerpt, QString());

    // Fallbacks: title element, then h1, then the host, then "Untitled Article".
    EXPECT_EQ(Engine::extract(QStringLiteral("<title> Plain <b>title</b> </title><h1>H</h1>"), url).title,
              QStringLiteral("Plain title"));
    EXPECT_EQ(Engine::extract(QStringLiteral("<h1>Heading &amp; more</h1>"), url).title, QStringLiteral("Heading & more"));
    // A heading's script, style or noscript is no part of its words.
    EXPECT_EQ(Engine::extract(QStringLiteral("<h1>Harbour<script>track(\"h1\")</script>news<style>h1{}</style> "
                                             "<noscript>Enable scripts</noscript>today</h1>"),
                              url)
                  .title,
              QStringLiteral("Harbour news today"));
    EXPECT_EQ(Engine::extract(QStringLiteral("<p>x</p>"), url).title, QStringLiteral("www.example.org"));
    // Without an address there is no host to fall back on, for the title or for the site name.
    EXPECT_EQ(Engine::extract(QStringLiteral("<p>x</p>")).title, QStringLiteral("Untitled Article"));
    EXPECT_FALSE(Engine::extract(QStringLiteral("<p>x</p>")).siteName.has_value());

    // Word count: the bullet adds no word; reading time at the given speed.
    article = Engine::extract(QStringLiteral("<ul><li>one two</li><li>three</li></ul><p>four five six</p>"), url, 220);
    EXPECT_EQ(article.wordCount, 6);
    EXPECT_EQ(article.estimatedMinutes, 1);
    // No description, and the only paragraph has 13 characters, below the minimum, so the excerpt
    // is made from the text of all the blocks, bullets included.
    EXPECT_EQ(article.excerpt, QString::fromUtf8("• one two • three four five six"));
}

TEST(ArticleMetadata, CleansTitles)
{
    // site is optional so that a missing name and an empty one are separate cases; both leave the
    // title whole.
    struct Case {
        const char* title;
        std::optional<const char*> site;
        const char* expected;
    };
    // Only the last part is compared with the site name. "A Long Headline - Site - Part 2" stays
    // whole because its last part is "Part 2", and a site name at the front is not cut either.
    // White space is collapsed first, so the line break in one title becomes a single blank.
    const Case cases[] = {
        { "A Long Headline | Site", "Site", "A Long Headline" },
        { "A Long Headline \u2014 Site", "Site", "A Long Headline" },
        { "A Long Headline - Site", "Site", "A Long Headline" },
        { "A Long Headline \u00B7 Site", "Site", "A Long Headline" },
        { "Short ab | Site", "Site", "Short ab | Site" },       // headline of 8 characters stays whole
        { "Shortabc9 | Site", "Site", "Shortabc9" },            // 9 characters: cut
        { "A Long Headline \u2013 Site", "Site", "A Long Headline" },         // en dash
        { "A Long Headline | site", "Site", "A Long Headline" },              // letter case aside
        { "A Long Headline | The-Site", "the site", "A Long Headline" },      // punctuation and spaces aside
        { "A Long Headline | Sites", "Site", "A Long Headline | Sites" },     // another name stays
        { "A Long Headline - Site - Part 2", "Site", "A Long Headline - Site - Part 2" },
        { "  A  Long\nHeadline | Site ", "Site", "A Long Headline" },
        { "A Long Headline | Site", std::nullopt, "A Long Headline | Site" },
        { "A Long Headline | Site", "", "A Long Headline | Site" },
        // Guillemets, a bullet, a slash, a tilde and a greater-than sign part a title too,
        // with a blank on either side.
        { "A Long Headline \u00BB The Paper", "The Paper", "A Long Headline" },
        { "A Long Headline \u00AB The Paper", "The Paper", "A Long Headline" },
        { "A Long Headline \u2022 The Paper", "The Paper", "A Long Headline" },
        { "A Long Headline / The Paper", "The Paper", "A Long Headline" },
        { "A Long Headline ~ The Paper", "The Paper", "A Long Headline" },
        { "A Long Headline > The Paper", "The Paper", "A Long Headline" },
        { "A Long Headline \u00BB the-paper", "The Paper", "A Long Headline" },
        { "The Paper \u00BB Blog Archive \u00BB A Long Headline", "The Paper",
          "The Paper \u00BB Blog Archive \u00BB A Long Headline" },
        { "Short ab \u00BB The Paper", "The Paper", "Short ab \u00BB The Paper" },
        { "A Long Headline/The Paper", "The Paper", "A Long Headline/The Paper" },
        { "A Long Headline \u00BBThe Paper", "The Paper", "A Long Headline \u00BBThe Paper" },
    };
    for (const Case& c : cases) {
        // Tests whether a name is present, not whether it has characters, so "" is passed on as an
        // empty name and not as nullopt.
        const std::optional<QString> site = c.site ? std::optional<QString>(QString::fromUtf8(*c.site)) : std::nullopt;
        EXPECT_EQ(Engine::cleanArticleTitle(QString::fromUtf8(c.title), site), QString::fromUtf8(c.expected)) << c.title;
    }
}

TEST(ArticleMetadata, SniffsDeclaredCharsets)
{
    // The value may be unquoted and the tag in capitals; the name comes back in lower case.
    EXPECT_EQ(Engine::sniffDeclaredCharset("<html><head><META CHARSET=Windows-1254>"), "windows-1254");
    EXPECT_EQ(Engine::sniffDeclaredCharset("<meta http-equiv=content-type content='text/html;charset=koi8-r'>"), "koi8-r");
    EXPECT_EQ(Engine::sniffDeclaredCharset("<?xml version=\"1.0\" encoding=\"ISO-8859-9\"?><html>"), "iso-8859-9");
    // A meta tag that can be read byte by byte as ASCII cannot be in UTF-16, so the declaration is
    // taken as UTF-8, as the HTML standard has it.
    EXPECT_EQ(Engine::sniffDeclaredCharset("<meta charset=\"utf-16\">"), "utf-8");
    // "charset=" inside a content attribute counts only with http-equiv, as in the koi8-r line;
    // under another name it is ordinary text.
    EXPECT_EQ(Engine::sniffDeclaredCharset("<meta name=\"x\" content=\"charset=big5\">"), QByteArray());
    EXPECT_EQ(Engine::sniffDeclaredCharset("<html><body>no declaration</body></html>"), QByteArray());
}
