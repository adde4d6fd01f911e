// Every word of a feed entry's body reaches the stored item.
//
// Feeds in the shapes public feeds are written in (WordPress RSS with content:encoded,
// escaped HTML descriptions, Atom with escaped and xhtml content, JSON Feed content_html)
// are parsed and mapped to library items; each entry's body, as written into the feed, is
// read a second time by a plain tag stripper, and every word of that reading must be in the
// item's blocks, in the same order, as often as it occurs, with no word added but an image's
// alt text and the numbers of ordered list items.

#include "ArticleExtractorEngine.h"
#include "FeedParserEngine.h"
#include "ReadingBookStructures.h"
#include "ReadingItem.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

// ---- The second reading: tags stripped from the body as written, independently of the
// extractor.

QString decodeEntities(QString text)
{
    static const QRegularExpression reference(QStringLiteral("&(#[0-9]+|#[xX][0-9a-fA-F]+|[a-zA-Z]+);"));
    static const std::map<QString, QString> named = {
        { QStringLiteral("amp"), QStringLiteral("&") },    { QStringLiteral("lt"), QStringLiteral("<") },
        { QStringLiteral("gt"), QStringLiteral(">") },     { QStringLiteral("quot"), QStringLiteral("\"") },
        { QStringLiteral("apos"), QStringLiteral("'") },   { QStringLiteral("nbsp"), QStringLiteral(" ") },
        { QStringLiteral("rsquo"), QStringLiteral("\u2019") }, { QStringLiteral("mdash"), QStringLiteral("\u2014") },
        { QStringLiteral("hellip"), QStringLiteral("\u2026") },
    };
    QString result;
    qsizetype copied = 0;
    for (auto it = reference.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QString name = match.captured(1);
        QString replacement = match.captured(0);
        if (name.startsWith(QLatin1String("#x")) || name.startsWith(QLatin1String("#X"))) {
            replacement = QString::fromUcs4(std::u32string(1, char32_t(name.mid(2).toUInt(nullptr, 16))).data(), 1);
        } else if (name.startsWith(u'#')) {
            replacement = QString::fromUcs4(std::u32string(1, char32_t(name.mid(1).toUInt())).data(), 1);
        } else if (const auto found = named.find(name); found != named.end()) {
            replacement = found->second;
        }
        result += text.mid(copied, match.capturedStart() - copied) + replacement;
        copied = match.capturedEnd();
    }
    return result + text.mid(copied);
}

// The text of a body: comments, scripts and styles dropped, inline tags removed, every
// other tag a blank, character references decoded.
QString secondReading(const QString& html)
{
    QString text = html;
    text.remove(QRegularExpression(QStringLiteral("<!--.*?-->"), QRegularExpression::DotMatchesEverythingOption));
    text.remove(QRegularExpression(QStringLiteral("<(script|style)\\b.*?</\\1\\s*>"),
                                   QRegularExpression::DotMatchesEverythingOption | QRegularExpression::CaseInsensitiveOption));
    text.remove(QRegularExpression(
        QStringLiteral("</?(a|abbr|b|cite|code|em|i|mark|q|s|small|span|strong|sub|sup|time|u)\\b[^>]*>"),
        QRegularExpression::CaseInsensitiveOption));
    text.replace(QRegularExpression(QStringLiteral("<[^>]*>")), QStringLiteral(" "));
    return decodeEntities(text);
}

// Runs of letters, marks and numbers.
QStringList wordsOf(const QString& text)
{
    static const QRegularExpression between(QStringLiteral("[^\\p{L}\\p{M}\\p{N}]+"));
    return text.split(between, Qt::SkipEmptyParts);
}

// The alt texts of a body's images (an image block may show one as its caption).
QStringList altWordsOf(const QString& html)
{
    static const QRegularExpression alt(QStringLiteral("<img\\b[^>]*\\balt=\"([^\"]*)\""),
                                        QRegularExpression::CaseInsensitiveOption);
    QStringList words;
    for (auto it = alt.globalMatch(html); it.hasNext();) {
        words += wordsOf(decodeEntities(it.next().captured(1)));
    }
    return words;
}

// The numbers an ordered list shows before its items ("1.", "2.", ..., again from 1 in a
// list inside an item).
QStringList listNumbersOf(const QString& html)
{
    static const QRegularExpression tag(QStringLiteral("<(/?)(ol|ul|li)\\b"), QRegularExpression::CaseInsensitiveOption);
    QStringList numbers;
    std::vector<int> lists; // items so far of each open list, -1 for an unordered one
    for (auto it = tag.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QString name = match.captured(2).toLower();
        if (name == QLatin1String("li")) {
            if (match.captured(1).isEmpty() && !lists.empty() && lists.back() >= 0) {
                numbers.append(QString::number(++lists.back()));
            }
        } else if (match.captured(1).isEmpty()) {
            lists.push_back(name == QLatin1String("ol") ? 0 : -1);
        } else if (!lists.empty()) {
            lists.pop_back();
        }
    }
    return numbers;
}

// The words of `read` missing from `stored` when taken in order (empty when `read` is a
// subsequence of `stored`), and the words of `stored` that `read` and `allowed` do not
// account for, as multisets.
struct WordCheck {
    QStringList missing;
    QStringList added;
};

WordCheck compareWords(const QStringList& read, const QStringList& stored, const QStringList& allowed)
{
    WordCheck check;
    qsizetype at = 0;
    for (const QString& word : read) {
        const qsizetype found = stored.indexOf(word, at);
        if (found < 0) {
            check.missing.append(word);
        } else {
            at = found + 1;
        }
    }
    std::map<QString, int> available;
    for (const QString& word : read + allowed) {
        ++available[word];
    }
    for (const QString& word : stored) {
        if (--available[word] < 0) {
            check.added.append(word);
        }
    }
    return check;
}

// ---- The feeds.

// Where a body is written.
enum class Shape {
    wordPressContent, // RSS content:encoded in CDATA, beside a short escaped excerpt in description
    rssDescription,   // RSS description holding escaped HTML
    atomHTML,         // Atom content of type html (escaped)
    atomXHTML,        // Atom content of type xhtml (the wrapper division is the feed's)
    jsonContentHTML,  // JSON Feed content_html
    // Markup written straight into the element, neither escaped nor in CDATA.
    rssRawDescription,
    atomRawContent,
};

struct Body {
    Shape shape;
    const char* name;
    QString html;
};

// Short runs of bare text between blocks and in divisions, which a web page's rules for
// loose text would drop.
QString bareTextBetweenBlocks()
{
    return QStringLiteral("<h2>Heading</h2>Text after heading.<blockquote>Quoted words.</blockquote>After quote.<hr>"
                          "After rule.<div>In a div.</div><div>Next div.</div>");
}

const QList<Body>& allBodies()
{
    static const QList<Body> bodies = {
        { Shape::wordPressContent, "block editor post",
          QStringLiteral(
              "<p>The harbour board met on <strong>Tuesday</strong> to discuss the wall "
              "<img draggable=\"false\" role=\"img\" class=\"emoji\" alt=\"\U0001F642\" "
              "src=\"https://s.w.org/images/core/emoji/14.0.0/72x72/1f642.png\">.</p>\n"
              "<figure class=\"wp-block-image size-large\"><img src=\"/wp-content/uploads/2024/05/wall.jpg\" alt=\"\" "
              "class=\"wp-image-12\"/><figcaption class=\"wp-element-caption\">The old wall at low tide</figcaption></figure>\n"
              "<h2 class=\"wp-block-heading\">What was decided</h2>\n<p>Three things.</p>\n"
              "<ul><li>A new survey.</li><li>Funding from the council.</li><li>A</li></ul>\n"
              "<blockquote class=\"wp-block-quote\"><p>We cannot wait another winter.</p><cite>Mayor Ines Varga</cite></blockquote>\n"
              "<figure class=\"wp-block-table\"><table><thead><tr><th>Party</th><th>Seats</th></tr></thead><tbody>"
              "<tr><td>Greens</td><td>12</td></tr><tr><td>Harbour List</td><td>9</td></tr></tbody></table></figure>\n"
              "<p>Update: the vote is on Friday.</p>\n<p>Read more at <a href=\"https://news.example/\">the council site</a>.</p>\n"
              "<p>Update: the vote is on Friday.</p>\n"
              "<p>The post <a href=\"https://blog.example/wall/\">Harbour wall</a> appeared first on "
              "<a href=\"https://blog.example\">Harbour Blog</a>.</p>") },
        { Shape::wordPressContent, "classic editor post with captions and line breaks",
          QStringLiteral("<div id=\"attachment_7\" class=\"wp-caption aligncenter\"><img class=\"size-full\" "
                         "src=\"https://blog.example/wp-content/uploads/boat.jpg\" alt=\"A fishing boat\" width=\"640\" "
                         "height=\"480\"><p class=\"wp-caption-text\">Boats came in early</p></div>\n"
                         "Morning at the quay.<br>\nNets were mended.<br><br>\nBy noon the wind turned.\n"
                         "<p>Caf&#233; owners closed &mdash; again&hellip;</p>"
                         "<img src=\"https://blog.example/stats/pixel.gif\" width=\"1\" height=\"1\" alt=\"\">") },
        { Shape::rssDescription, "bare text between blocks", bareTextBetweenBlocks() },
        { Shape::rssDescription, "short runs in spans, sections and cells",
          QStringLiteral("<div><span>Short.</span> <span>Two words</span></div><table><tr><td>Left cell text</td>"
                         "<td>Right</td></tr></table><section>Section text</section>Tail words<br>second line<br><br>"
                         "new para") },
        { Shape::rssDescription, "a chorus",
          QStringLiteral("<p>Sing it loud</p><p>Verse one line.</p><p>Sing it loud</p><p>Verse two line.</p>"
                         "<p>Sing it loud</p>") },
        { Shape::rssDescription, "scripts, styles and comments never show",
          QStringLiteral("<style>.x { color: red }</style><p>Visible text <script>var hidden = \"no\";</script>here.</p>"
                         "<!-- an editor's note -->") },
        { Shape::rssDescription, "plain text", QStringLiteral("Plain words only, no markup at all.") },
        { Shape::atomHTML, "headings with bare text, a definition list, nested lists",
          QStringLiteral("<h3>Terms</h3>Some bare text.<dl><dt>Feed</dt><dd>A list of entries.</dd><dt>Entry</dt>"
                         "<dd>One item.</dd></dl><ol><li>First<ol><li>Nested</li></ol>after nested</li><li>Second</li></ol>") },
        { Shape::atomHTML, "links, lists of links and a link-only run",
          QStringLiteral("<p>See also:</p><ul><li><a href=\"https://a.example/\">First link</a></li>"
                         "<li><a href=\"https://b.example/\">Second link</a></li><li><a href=\"https://c.example/\">Third "
                         "link</a></li></ul><a href=\"https://d.example/\">Comments</a>") },
        { Shape::atomHTML, "bare text between blocks", bareTextBetweenBlocks() },
        { Shape::atomXHTML, "xhtml paragraphs, code, breaks and a captioned table",
          QStringLiteral("<p>An <em>xhtml</em> body.</p><pre><code>make all</code></pre><p>Line one<br/>Line two</p>"
                         "<table><caption>Results</caption><tr><th>Name</th><td>Value</td></tr></table>"
                         "<footer>Filed under harbour</footer>") },
        { Shape::jsonContentHTML, "bare text between blocks", bareTextBetweenBlocks() },
        { Shape::jsonContentHTML, "table and repeats",
          QStringLiteral("<p>Update: polls closed.</p><table><tr><th>Party</th><th>Seats</th></tr><tr><td>Greens</td>"
                         "<td>12</td></tr></table><p>Update: polls closed.</p><aside>Editor's aside.</aside>") },
        { Shape::rssRawDescription, "raw markup in an RSS description",
          QStringLiteral("<p>First paragraph of the post.</p><p>Second <b>bold</b> paragraph.</p>Closing words.") },
        { Shape::atomRawContent, "raw markup in an Atom content element",
          QStringLiteral("<h2>Raw heading</h2><ul><li>Raw item</li></ul><p>Raw paragraph text.</p>") },
    };
    return bodies;
}

// The bodies written in one of `shapes`, in table order.
QList<Body> bodiesOf(std::initializer_list<Shape> shapes)
{
    QList<Body> result;
    for (const Body& body : allBodies()) {
        if (std::find(shapes.begin(), shapes.end(), body.shape) != shapes.end()) {
            result.append(body);
        }
    }
    return result;
}

// One entry of an RSS or Atom document, numbered `n`.
QString xmlEntry(const Body& body, int n)
{
    switch (body.shape) {
    case Shape::wordPressContent:
        return QStringLiteral("<item><title>Post %1</title><link>https://blog.example/p/%1/</link>"
                              "<dc:creator><![CDATA[Editor]]></dc:creator><guid isPermaLink=\"false\">wp-%1</guid>"
                              "<description><![CDATA[A short excerpt &#8230;]]></description>"
                              "<content:encoded><![CDATA[%2]]></content:encoded></item>\n")
            .arg(n)
            .arg(body.html);
    case Shape::rssDescription:
    case Shape::rssRawDescription:
        return QStringLiteral("<item><title>Note %1</title><link>https://blog.example/n/%1</link>"
                              "<description>%2</description></item>\n")
            .arg(n)
            .arg(body.shape == Shape::rssDescription ? body.html.toHtmlEscaped() : body.html);
    case Shape::atomHTML:
    case Shape::atomXHTML:
    case Shape::atomRawContent:
        return QStringLiteral("<entry><title>Entry %1</title><id>urn:atom-notes:%1</id>"
                              "<link rel=\"alternate\" href=\"https://atom.example/%1\"/><updated>2024-05-01T08:00:00Z</updated>"
                              "%2</entry>\n")
            .arg(n)
            .arg(body.shape == Shape::atomHTML
                     ? QStringLiteral("<content type=\"html\">") + body.html.toHtmlEscaped() + QStringLiteral("</content>")
                 : body.shape == Shape::atomXHTML
                     ? QStringLiteral("<content type=\"xhtml\"><div xmlns=\"http://www.w3.org/1999/xhtml\">") + body.html
                         + QStringLiteral("</div></content>")
                     : QStringLiteral("<content>") + body.html + QStringLiteral("</content>"));
    case Shape::jsonContentHTML:
        break;
    }
    return {};
}

QByteArray rssFeed(const QList<Body>& bodies)
{
    QString xml = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\" "
        "xmlns:content=\"http://purl.org/rss/1.0/modules/content/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
        "<channel><title>Harbour Blog</title><link>https://blog.example</link><description>News</description>\n");
    for (qsizetype i = 0; i < bodies.size(); ++i) {
        xml += xmlEntry(bodies[i], int(i + 1));
    }
    return (xml + QStringLiteral("</channel></rss>\n")).toUtf8();
}

QByteArray atomFeed(const QList<Body>& bodies)
{
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\">"
                                 "<title>Atom Notes</title><id>urn:atom-notes</id><updated>2024-05-01T08:00:00Z</updated>\n");
    for (qsizetype i = 0; i < bodies.size(); ++i) {
        xml += xmlEntry(bodies[i], int(i + 1));
    }
    return (xml + QStringLiteral("</feed>\n")).toUtf8();
}

QByteArray jsonFeed(const QList<Body>& bodies)
{
    QJsonArray items;
    for (qsizetype i = 0; i < bodies.size(); ++i) {
        items.append(QJsonObject { { QStringLiteral("id"), QStringLiteral("j-%1").arg(i + 1) },
                                   { QStringLiteral("url"), QStringLiteral("https://json.example/%1").arg(i + 1) },
                                   { QStringLiteral("title"), QStringLiteral("Item %1").arg(i + 1) },
                                   { QStringLiteral("content_html"), bodies[i].html } });
    }
    return QJsonDocument(QJsonObject { { QStringLiteral("version"), QStringLiteral("https://jsonfeed.org/version/1.1") },
                                       { QStringLiteral("title"), QStringLiteral("JSON Notes") },
                                       { QStringLiteral("items"), items } })
        .toJson();
}

struct Feed {
    const char* name;
    QByteArray document;
    QList<Body> bodies;
};

// Every entry of `feed` keeps every word of its body (see the top of the file).
void expectEveryWordKept(const Feed& feed)
{
    SCOPED_TRACE(feed.name);
    const auto parsed = FeedParserEngine::parse(feed.document, QUrl(QStringLiteral("https://feeds.example/feed")));
    ASSERT_TRUE(parsed.has_value()) << parsed.error().errorDescription().toStdString();
    ASSERT_EQ(parsed->entries.size(), feed.bodies.size());
    for (qsizetype i = 0; i < feed.bodies.size(); ++i) {
        const Body& body = feed.bodies[i];
        SCOPED_TRACE(body.name);
        const ReadingItem item = parsed->entries[i].toReadingItem(QUuid::createUuid(), parsed->title, 220);
        const QString reading = secondReading(body.html);
        const QString stored = ReadModelCoding::joinedPlainText(item.blocks);
        const WordCheck check =
            compareWords(wordsOf(reading), wordsOf(stored), altWordsOf(body.html) + listNumbersOf(body.html));
        EXPECT_TRUE(check.missing.isEmpty()) << "missing: " << check.missing.join(u' ').toStdString()
                                             << "\nstored: " << stored.toStdString();
        EXPECT_TRUE(check.added.isEmpty()) << "added: " << check.added.join(u' ').toStdString()
                                           << "\nstored: " << stored.toStdString();
        // The reading time counts them all.
        EXPECT_GE(item.wordCount, ArticleExtractorEngine::countWords(reading)) << stored.toStdString();
    }
}

} // namespace

TEST(FeedWordsKept, WordPressRSS)
{
    const QList<Body> bodies = bodiesOf({ Shape::wordPressContent, Shape::rssDescription });
    expectEveryWordKept({ "RSS", rssFeed(bodies), bodies });
}

TEST(FeedWordsKept, Atom)
{
    const QList<Body> bodies = bodiesOf({ Shape::atomHTML, Shape::atomXHTML });
    expectEveryWordKept({ "Atom", atomFeed(bodies), bodies });
}

TEST(FeedWordsKept, JSONFeedAndItsExcerpt)
{
    const QList<Body> bodies = bodiesOf({ Shape::jsonContentHTML });
    expectEveryWordKept({ "JSON Feed", jsonFeed(bodies), bodies });

    // Without a summary, the card's excerpt is made from the blocks: it holds these words too.
    const auto parsed = FeedParserEngine::parse(jsonFeed(bodies), QUrl());
    ASSERT_TRUE(parsed.has_value());
    const ReadingItem first = parsed->entries.first().toReadingItem(QUuid::createUuid(), parsed->title, 220);
    EXPECT_EQ(first.excerpt, QStringLiteral("Heading Text after heading. Quoted words. After quote. After rule. In a div. "
                                            "Next div."));
    EXPECT_EQ(first.wordCount, 15);
}

// Markup written straight into an RSS description or an Atom content element, without
// escaping or CDATA, as some feeds do: the XML mapper keeps those child elements as markup,
// so their words reach the item like those of an escaped body.
TEST(FeedWordsKept, RawMarkupInDescriptionAndContent)
{
    const QList<Body> rssBodies = bodiesOf({ Shape::rssRawDescription });
    const QList<Body> atomBodies = bodiesOf({ Shape::atomRawContent });
    const Feed feeds[] = {
        { "RSS raw markup", rssFeed(rssBodies), rssBodies },
        { "Atom raw markup", atomFeed(atomBodies), atomBodies },
    };
    for (const Feed& feed : feeds) {
        expectEveryWordKept(feed);
    }
}
