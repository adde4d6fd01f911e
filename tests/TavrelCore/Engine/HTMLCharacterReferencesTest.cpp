// Character references as browsers read them, and every reader of HTML or feed text
// decoding them alike: saved pages, feed bodies and titles, names XML feeds use undeclared.

#include "ArticleExtractorEngine.h"
#include "BlockDescriptions.h"
#include "FeedParserEngine.h"
#include "FeedTestFixtures.h"
#include "FeedXMLMapper.h"
#include "HTMLCharacterReferences.h"
#include "ReadingItem.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace FeedTestFixtures;
using Context = HTMLCharacterReferences::Context;

namespace {

QString q(const char* text)
{
    return QString::fromUtf8(text);
}

// The sentence of the fixtures below, with the characters it names.
constexpr const char* namedSentence
    = "Caf&eacute; in M&uuml;nchen costs &euro;5 &ndash; &frac12; at 20&deg; &times;2 Zeit&shy;ungs&shy;artikel";
constexpr const char* namedSentenceShown
    = "Caf\u00E9 in M\u00FCnchen costs \u20AC5 \u2013 \u00BD at 20\u00B0 \u00D72 Zeit\u00ADungs\u00ADartikel";

} // namespace

TEST(HTMLCharacterReferences, DecodeAsBrowsersDo)
{
    struct Case {
        const char* input;
        const char* text;      // decoded as text
        const char* attribute; // decoded as an attribute value; nullptr: as text
    };
    const Case cases[] = {
        { "no references \t here  ", "no references \t here  ", nullptr },
        { namedSentence, namedSentenceShown, nullptr },
        // Every name of the standard, capitals and long ones too; two that stand for two
        // code points; a name of the astral planes.
        { "&AMP; &LT;b&GT; &Eacute; &CounterClockwiseContourIntegral; &NotEqualTilde; &fjlig; &Afr;",
          "& <b> \u00C9 \u2233 \u2242\u0338 fj \U0001D504", nullptr },
        { "&nbsp;|&nbsp|&NonBreakingSpace;|&#160;", " | | |\u00A0", nullptr },
        // Legacy names without ";": in text always, in an attribute value not before a letter,
        // a digit or "=".
        { "&eacute &copy 2026 &amp &lt;", "\u00E9 \u00A9 2026 & <", nullptr },
        { "&copy2026 &notit; &not;it", "\u00A92026 \u00ACit; \u00ACit", "&copy2026 &notit; \u00ACit" },
        { "?a=1&copy=2&reg&para", "?a=1\u00A9=2\u00AE\u00B6", "?a=1&copy=2\u00AE\u00B6" },
        // "&lang;" has no legacy form.
        { "x?id=1&amp;lang=de&lang=fr", "x?id=1&lang=de&lang=fr", nullptr },
        // The longest name wins; a name that needs ";" is no prefix of a longer run.
        { "&notin; &notinva; &noti; &ampx; &amplifier", "\u2209 \u2209 \u00ACi; &x; &lifier",
          "\u2209 \u2209 &noti; &ampx; &amplifier" },
        { "&unknown; &eacutex &Eacutee; & && &; &#; &#x; &#xg;", "&unknown; \u00E9x \u00C9e; & && &; &#; &#x; &#xg;",
          "&unknown; &eacutex &Eacutee; & && &; &#; &#x; &#xg;" },
        // Numeric references, with or without ";", and the standard's replacements.
        { "&#x41;&#65;&#X41 &#65x", "AAA Ax", nullptr },
        { "&#x1F600; &#128512;", "\U0001F600 \U0001F600", nullptr },
        { "&#0; &#xD800; &#xDFFF; &#x110000; &#99999999999; &#4294967296;", "\uFFFD \uFFFD \uFFFD \uFFFD \uFFFD \uFFFD",
          nullptr },
        { "&#128; &#x99; &#x9F; &#x81; &#x8D;", "\u20AC \u2122 \u0178 \u0081 \u008D", nullptr },
        { "&#x000000000041;", "A", nullptr },
        // Once: what decoding gives is never decoded again.
        { "&amp;eacute; &amp;lt;script&amp;gt; &amp;#65; &amp;amp; &&amp;", "&eacute; &lt;script&gt; &#65; &amp; &&",
          nullptr },
        { "&amp;copy=1", "&copy=1", nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(HTMLCharacterReferences::decode(q(c.input), Context::text), q(c.text));
        EXPECT_EQ(HTMLCharacterReferences::decode(q(c.input), Context::attribute), q(c.attribute ? c.attribute : c.text));
        EXPECT_EQ(ArticleExtractorEngine::decodeHTMLEntities(q(c.input)), q(c.text));
        EXPECT_EQ(ArticleExtractorEngine::decodeHTMLAttribute(q(c.input)), q(c.attribute ? c.attribute : c.text));
    }
}

// The generated table is the standard's whole list: 2,231 ways of writing a name, sorted as
// the lookup needs, each found.
TEST(HTMLCharacterReferences, TableHoldsEveryNameOfTheStandard)
{
    using namespace HTMLCharacterReferences::Table;
    std::size_t forms = 0;
    for (std::size_t i = 0; i < entryCount; ++i) {
        const Entry& entry = entries[i];
        forms += ((entry.forms & withSemicolon) ? 1 : 0) + ((entry.forms & withoutSemicolon) ? 1 : 0);
        if (i > 0) {
            EXPECT_LT(std::strcmp(entries[i - 1].name, entry.name), 0) << entry.name;
        }
        const QString name = QString::fromLatin1(entry.name);
        const QString written = QLatin1Char('&') + name + QLatin1Char(';');
        const auto decoded = HTMLCharacterReferences::referenceAt(written, 0, Context::text);
        ASSERT_TRUE(decoded.has_value()) << entry.name;
        EXPECT_EQ(decoded->length, written.size()) << entry.name;
        EXPECT_EQ(HTMLCharacterReferences::named(name).has_value(), (entry.forms & withSemicolon) != 0) << entry.name;
    }
    EXPECT_EQ(entryCount, 2125u);
    EXPECT_EQ(forms, 2231u);
}

// Feed titles: RSS titles that plainly hold HTML and Atom titles of type "html" or "xhtml"
// are HTML (inline tags removed, references decoded once), other RSS titles are text whose
// references are decoded once; Atom titles of type "text", the default, are text as
// written; JSON Feed titles are text whose references are decoded once. XML feeds read by the
// tokenizer and by the reader give the same.
TEST(HTMLCharacterReferences, FeedTitlesAreReadAsTheirTypeSays)
{
    const QString html = QStringLiteral("Fish & chips tonight \u00E9 &eacute;");
    struct Case {
        const char* name;
        QByteArray document;
        QString feedTitle;
        QString entryTitle;
    };
    const Case cases[] = {
        { "RSS, escaped",
          "<rss version=\"2.0\"><channel><title>Fish &amp;amp; chips &amp;lt;em&amp;gt;daily&amp;lt;/em&amp;gt;</title>"
          "<item><guid>1</guid><title>Fish &amp;amp; chips &lt;em&gt;tonight&lt;/em&gt; &amp;eacute; "
          "&amp;amp;eacute;</title></item></channel></rss>",
          QStringLiteral("Fish & chips <em>daily</em>"), html },
        { "RSS, CDATA",
          "<rss version=\"2.0\"><channel><title><![CDATA[Fish &amp; chips <b>daily</b>]]></title>"
          "<item><guid>1</guid><title><![CDATA[Fish &amp; chips <em>tonight</em> &eacute; &amp;eacute;]]></title>"
          "</item></channel></rss>",
          QStringLiteral("Fish & chips daily"), html },
        { "Atom, html",
          "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title type=\"html\">Fish &amp;amp; chips</title>"
          "<entry><id>1</id><title type=\"html\">Fish &amp;amp; chips &lt;em&gt;tonight&lt;/em&gt; &amp;eacute; "
          "&amp;amp;eacute;</title></entry></feed>",
          QStringLiteral("Fish & chips"), html },
        { "Atom, xhtml",
          "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title type=\"xhtml\"><div xmlns=\"http://www.w3.org/1999/xhtml\">"
          "Fish &amp; chips</div></title><entry><id>1</id><title type=\"xhtml\"><div xmlns=\"http://www.w3.org/1999/xhtml\">"
          "Fish &amp; chips <em>tonight</em> \xC3\xA9 &amp;eacute;</div></title></entry></feed>",
          QStringLiteral("Fish & chips"), html },
        { "Atom, text",
          "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title type=\"text\">Fish &amp;amp; chips</title>"
          "<entry><id>1</id><title type=\"text\">Fish &amp; chips &lt;em&gt;tonight&lt;/em&gt; &amp;eacute;</title>"
          "</entry></feed>",
          QStringLiteral("Fish &amp; chips"), QStringLiteral("Fish & chips <em>tonight</em> &eacute;") },
        { "Atom, no type",
          "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>Fish &amp;amp; chips</title>"
          "<entry><id>1</id><title>a &lt;b&gt; &amp;lt; &amp;amp;</title></entry></feed>",
          QStringLiteral("Fish &amp; chips"), QStringLiteral("a <b> &lt; &amp;") },
        { "JSON Feed",
          R"({"version":"https://jsonfeed.org/version/1.1","title":"Fish &amp; chips <em>daily</em>",)"
          R"("items":[{"id":"1","title":"Fish &amp; chips <em>tonight</em> \u00e9 &amp;eacute;"}]})",
          QStringLiteral("Fish & chips <em>daily</em>"), QStringLiteral("Fish & chips <em>tonight</em> \u00E9 &eacute;") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ParsedFeed feed = parseOK(c.document);
        EXPECT_EQ(feed.title, c.feedTitle);
        ASSERT_EQ(feed.entries.size(), 1);
        EXPECT_EQ(feed.entries.first().title, c.entryTitle);
        if (!c.document.startsWith('{')) {
            const auto read = FeedParserEngine::parseXMLFeedWithReader(c.document);
            ASSERT_TRUE(read.has_value());
            EXPECT_EQ(read->title, c.feedTitle);
            EXPECT_EQ(read->entries.first().title, c.entryTitle);
        }
    }
}

// HTML names an XML feed uses without declaring them are answered from the one list, the
// names of markup characters as those characters, never as markup.
TEST(HTMLCharacterReferences, UndeclaredNamesInXmlFeeds)
{
    const QByteArray document = "<rss version=\"2.0\"><channel><title>Caf&eacute; &AMP;amp; &LT;</title><item><guid>1</guid>"
                                "<title>M&uuml;nchen &NotEqualTilde; &fjlig; &nbsp;x</title>"
                                "<description>&lt;p&gt;Caf&eacute; &frac12; &LT;i&GT;&lt;/p&gt;</description>"
                                "</item></channel></rss>";
    // The tokenizer leaves such a document to the reader, which must give the same.
    EXPECT_FALSE(FeedParserEngine::parseXMLFeedWithTokenizer(document).has_value());
    const ParsedFeed feed = parseOK(document);
    EXPECT_EQ(feed.title, QStringLiteral("Caf\u00E9 & <"));
    ASSERT_EQ(feed.entries.size(), 1);
    EXPECT_EQ(feed.entries.first().title, QStringLiteral("M\u00FCnchen \u2242\u0338 fj x"));
    EXPECT_EQ(feed.entries.first().summaryHTML, QStringLiteral("<p>Caf\u00E9 \u00BD <i></p>"));
}

// Feed bodies, escaped and in CDATA, show every name decoded once, in the body, the card's
// excerpt and the word count.
TEST(HTMLCharacterReferences, FeedBodiesEscapedAndInCData)
{
    const QByteArray sentence(namedSentence);
    const QByteArray escaped = QByteArray(sentence).replace("&", "&amp;");
    struct Case {
        const char* name;
        QByteArray document;
    };
    const Case cases[] = {
        { "RSS, escaped", "<rss version=\"2.0\"><channel><title>F</title><item><guid>1</guid><title>T</title>"
                          "<description>&lt;p&gt;" + escaped + " &amp;amp;eacute;&lt;/p&gt;</description></item></channel></rss>" },
        { "RSS, CDATA", "<rss version=\"2.0\"><channel><title>F</title><item><guid>1</guid><title>T</title>"
                        "<description><![CDATA[<p>" + sentence + " &amp;eacute;</p>]]></description></item></channel></rss>" },
        { "RSS, content:encoded CDATA",
          "<rss version=\"2.0\" xmlns:content=\"http://purl.org/rss/1.0/modules/content/\"><channel><title>F</title>"
          "<item><guid>1</guid><title>T</title><content:encoded><![CDATA[<p>" + sentence
              + " &amp;eacute;</p>]]></content:encoded></item></channel></rss>" },
        { "Atom, html", "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>F</title><entry><id>1</id><title>T</title>"
                        "<content type=\"html\">&lt;p&gt;" + escaped + " &amp;amp;eacute;&lt;/p&gt;</content></entry></feed>" },
        { "JSON Feed", R"({"version":"https://jsonfeed.org/version/1.1","title":"F","items":[{"id":"1","title":"T",)"
                       R"("content_html":"<p>)" + sentence + R"( &amp;eacute;</p>"}]})" },
    };
    const QString shown = q(namedSentenceShown) + QStringLiteral(" &eacute;");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ParsedFeed feed = parseOK(c.document);
        ASSERT_EQ(feed.entries.size(), 1);
        const ReadingItem item = feed.entries.first().toReadingItem(QUuid::createUuid(), QStringLiteral("F"), 220);
        EXPECT_EQ(BlockDescriptions::describeAll(item.blocks), QStringList({ QStringLiteral("p:") + shown }));
        EXPECT_EQ(item.excerpt, shown);
        EXPECT_EQ(item.wordCount, ArticleExtractorEngine::countWords(shown));
    }
}

// A saved page that writes its characters as references reads as one that writes them out:
// title (from the title element or og:title), body, byline, caption, card excerpt and word
// count; what decoding gives is never decoded again.
TEST(HTMLCharacterReferences, SavedPagesDecodeEveryName)
{
    const auto page = [](const QString& head, const QString& sentence) {
        return QStringLiteral("<html><head>") + head
            + QStringLiteral("<meta name=\"author\" content=\"J&ouml;rg &amp; Zo&euml;\"></head><body><article>"
                             "<h1>Caf&eacute; notes</h1><p>")
            + sentence
            + QStringLiteral(" &amp;eacute; and some more words to make a paragraph of the article.</p>"
                             "<figure><img src=\"https://x.example/a.jpg?w=1&copy=2\" alt=\"Caf&eacute;\">"
                             "<figcaption>M&uuml;nchen &frac12;</figcaption></figure>"
                             "<p>A second paragraph with its own words &ndash; a few more of them here.</p>"
                             "<img src=\"https://x.example/b.jpg?w=1&reg=2\" alt=\"Caf&eacute; &amp;eacute;\">"
                             "</article></body></html>");
    };
    const auto typedOut = [](QString html) {
        for (const auto& [reference, character] :
             { std::pair { "&eacute;", "\u00E9" }, { "&ouml;", "\u00F6" }, { "&euml;", "\u00EB" }, { "&uuml;", "\u00FC" },
               { "&frac12;", "\u00BD" }, { "&ndash;", "\u2013" }, { "&euro;", "\u20AC" }, { "&deg;", "\u00B0" },
               { "&times;", "\u00D7" }, { "&shy;", "\u00AD" } }) {
            html.replace(QString::fromUtf8(reference), QString::fromUtf8(character));
        }
        return html;
    };
    struct Case {
        const char* name;
        QString head;
        QString title;
        QString excerpt; // empty: the first paragraph's
    };
    const Case cases[] = {
        { "title element", QStringLiteral("<title>Caf&eacute; &amp;eacute; &frac12;</title>"),
          QStringLiteral("Caf\u00E9 &eacute; \u00BD"), {} },
        { "og:title and description",
          QStringLiteral("<meta property=\"og:title\" content=\"Caf&eacute; &amp;eacute; &lt;em&gt;\">"
                         "<meta name=\"description\" content=\"M&uuml;nchen &amp;uuml; &euro;5\">"),
          QStringLiteral("Caf\u00E9 &eacute; <em>"), QStringLiteral("M\u00FCnchen &uuml; \u20AC5") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QUrl source(QStringLiteral("https://x.example/a"));
        const ExtractedArticle article = ArticleExtractorEngine::extract(page(c.head, q(namedSentence)), source);
        const ExtractedArticle typed = ArticleExtractorEngine::extract(typedOut(page(c.head, q(namedSentenceShown))), source);
        EXPECT_EQ(article.title, c.title);
        EXPECT_EQ(typed.title, c.title);
        EXPECT_EQ(article.author, QStringLiteral("J\u00F6rg & Zo\u00EB"));
        EXPECT_EQ(article.excerpt, typed.excerpt);
        if (!c.excerpt.isEmpty()) {
            EXPECT_EQ(article.excerpt, c.excerpt);
        }
        EXPECT_EQ(BlockDescriptions::describeAll(article.blocks), BlockDescriptions::describeAll(typed.blocks));
        EXPECT_EQ(article.wordCount, typed.wordCount);
        const QStringList blocks = BlockDescriptions::describeAll(article.blocks);
        EXPECT_TRUE(blocks.contains(QStringLiteral("p:") + q(namedSentenceShown)
                                    + QStringLiteral(" &eacute; and some more words to make a paragraph of the article.")))
            << blocks.join(u'\n').toStdString();
        EXPECT_TRUE(blocks.contains(QStringLiteral("img:https://x.example/a.jpg?w=1&copy=2|M\u00FCnchen \u00BD")))
            << blocks.join(u'\n').toStdString();
        EXPECT_TRUE(blocks.contains(QStringLiteral("img:https://x.example/b.jpg?w=1&reg=2|Caf\u00E9 &eacute;")))
            << blocks.join(u'\n').toStdString();
    }
}
