/*
 * Checks that web page HTML is turned into the right list of reading blocks, that the right part
 * of a page is chosen for reading, and that broken markup costs bounded work. Inputs are mostly
 * built in the code as small tables of named cases, and one page is read from a fixture on disk.
 * The blocks that come back are flattened to strings such as "h2:Two" or "img:address|alt", so one
 * list comparison covers kind, text, order and count together. Whole-page cases first run
 * pickPrimaryContentRegion and hand its result to extractBlocks; fragment cases call extractBlocks
 * directly. The last tests feed very large or deeply nested input and look at completion, block
 * counts and the scanners' work counter.
 */
#include "ArticleExtractorEngine.h"
#include "BlockDescriptions.h"
#include "HTMLScanner.h"
#include "LinearWorkCheck.h"

#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

using Engine = ArticleExtractorEngine;

namespace {

using BlockDescriptions::describe;
using BlockDescriptions::describeAll;
using BlockDescriptions::words;

// Loads a page from the Extraction folder under TAVREL_TEST_DATA_DIR, a string literal macro that
// must be defined when this is compiled, and decodes it as UTF-8. Fixtures therefore have to be
// saved in that encoding, or curly quotes and accents will not match the expected text.
QString readFixture(const char* name)
{
    QFile file(QStringLiteral(TAVREL_TEST_DATA_DIR "/Extraction/") + QString::fromUtf8(name));
    // A failed open is recorded but does not stop the caller, since EXPECT_TRUE is non-fatal. The
    // test then goes on with an empty page and reports a second mismatch, so look at the first
    // failure, which names the fixture.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return QString::fromUtf8(file.readAll());
}

// One row of a table test: the input markup and the block descriptions it must give, in document
// order. The name has no effect on the result; it is printed on a mismatch, because the loop's
// line number alone does not tell the rows apart.
struct ExtractionCase {
    const char* name;
    QString html;
    QStringList expected;
};

} // namespace

TEST(ArticleExtraction, FixtureTable)
{
    // Relative image addresses are resolved against this page, and its directory matters.
    // "pic.jpg" becomes /2024/pic.jpg next to story.html, while "/lazy.png" starts at the host
    // root and loses the 2024 part.
    const QUrl base(QStringLiteral("https://news.example.com/2024/story.html"));
    // Some rows hinge on one detail. Entities are decoded once, so "&amp;lt;" ends as the text
    // "&lt;" and not as "<". Repeats are judged within a kind: "Same" survives as a paragraph, a
    // heading and a list item, but once in each. In the image row a width of "1" drops the picture
    // while "1px" does not, the leading space and "&#100;" must not hide the data: scheme, and the
    // second /lazy.png disappears as a repeat of the first.
    const ExtractionCase cases[] = {
        { "all block kinds in order",
          QStringLiteral("<h1>Title</h1><p class=\"lead\">First <b>bold</b> para.</p><ul><li>Item one</li>"
                         "<li>Item two</li></ul><blockquote>Quoted <i>words</i></blockquote>"
                         "<pre>  let x = 1;\n  x += 2;</pre><img src=\"pic.jpg\" alt=\"A &amp; B\">"),
          { "h1:Title", "p:First bold para.", "li:Item one", "li:Item two", "q:Quoted words",
            "code:let x = 1;\n  x += 2;", "img:https://news.example.com/2024/pic.jpg|A & B" } },
        { "heading levels clamp to four",
          QStringLiteral("<h2>Two</h2><h3>Three</h3><H4>Four</H4><h5>Five</h5><h6 id=x>Six</h6>"),
          { "h2:Two", "h3:Three", "h4:Four", "h4:Five", "h4:Six" } },
        { "entities and white space are cleaned",
          QStringLiteral("<p>  Caf&eacute;\n\t&amp;&nbsp;bar &#8212; &amp;lt;b&amp;gt; </p>"),
          { QString::fromUtf8("p:Caf\u00E9 & bar \u2014 &lt;b&gt;") } },
        { "one-character list item is dropped, paragraph is kept",
          QStringLiteral("<li>x</li><li>ok</li><p>y</p>"), { "li:ok", "p:y" } },
        { "duplicates by kind",
          QStringLiteral("<p>Same</p><p>Same</p><h2>Same</h2><li>Same</li><li>Same</li>"),
          { "p:Same", "h2:Same", "li:Same" } },
        { "cookie notice short is dropped, long is kept",
          QStringLiteral("<p>We Use Cookies to improve things.</p><p>") + words(40) +
              QStringLiteral(" we use cookies</p>"),
          { QStringLiteral("p:") + words(40) + QStringLiteral(" we use cookies") } },
        { "pre keeps lines and indentation, br inside becomes a break",
          QStringLiteral("<pre><code>if (a) {\n    b();\n}<br>done</code></pre>"),
          { "code:if (a) {\n    b();\n}\ndone" } },
        { "image sources and trackers",
          QStringLiteral("<img data-src=\"/lazy.png\" alt=\"\">"
                         "<img src=\"\" data-src=\"/never.png\">"
                         "<img src=\"/tracking-PIXEL.gif\"><img src=\"/favicon.ico\">"
                         "<img src=\"/w.png\" width=\"1\"><img src=\"/h.png\" height=0>"
                         "<img src=\"/u.png\" width=\"1px\" alt=\"units\">"
                         "<img src=\"data:image/svg+xml;base64,AAAA\">"
                         "<img src=\"data:image/SVG+xml;base64,AAAA\"><img src=\"DATA:Image/Svg+XML,%3Csvg%3E\">"
                         "<img src=\" &#100;ata:image/svg+xml;base64,AAAA\">"
                         "<img src=\"data:image/png;base64,AAAA\" />"
                         "<img src=\"/lazy.png\">"),
          // An empty src is lazy loading's stand-in for data-src; a picture written into the
          // page as a data: address is never kept.
          { "img:https://news.example.com/lazy.png", "img:https://news.example.com/never.png",
            "img:https://news.example.com/u.png|units" } },
        { "unsafe image addresses are not kept",
          QStringLiteral("<img src=\"file:///etc/passwd\"><img src=\"javascript:alert(1)\">"
                         "<img src=\"ftp://x.org/a.png\"><img src=\"https://ok.org/a.png\">"),
          { "img:https://ok.org/a.png" } },
        { "image inside a paragraph stands between its words",
          QStringLiteral("<p>Look <img src=\"a.png\" alt=\"caption\"> here</p>"),
          { "p:Look", "img:https://news.example.com/2024/a.png|caption", "p:here" } },
        { "unclosed paragraph runs to the next closing tag, the paragraph inside it apart",
          QStringLiteral("<p>one<p>two</p><p>three"), { "p:one", "p:two" } },
        { "nested list items follow their item",
          QStringLiteral("<ul><li>Outer<ul><li>Inner one</li><li>Inner two</li></ul></li></ul>"),
          { "li:Outer", "li:Inner one", "li:Inner two" } },
        { "noise tags are removed whole, nested too",
          QStringLiteral("<nav><nav><p>menu</p></nav><p>more menu</p></nav><script>var p = '<p>x</p>';</script>"
                         "<style>p{}</style><p>Body</p><footer><p>Foot</p></footer>"
                         "<form><p>field</p></form><button>Go</button>"),
          { "p:Body" } },
        { "unclosed noise tag loses only its opening tag",
          QStringLiteral("<aside class=x><p>Kept text</p>"), { "p:Kept text" } },
        { "self-closing noise tag reaches its later closing tag",
          QStringLiteral("<p>Before</p><iframe src=x /><p>Gone</p></iframe><p>After</p>"),
          { "p:Before", "p:After" } },
        { "noise containers by class, id and role",
          QStringLiteral("<div class=\"cookie-banner\"><p>cookies!</p></div>"
                         "<div role=\"navigation\" class=\"main\"><p>nav</p></div>"
                         "<div role=\"navigation-menu\"><p>Menu stays</p></div>"
                         "<section id=\"Sidebar-Left\"><p>side</p></section>"
                         "<div class=\"content\"><div class=\"ad-slot\"><p>ad</p></div><p>Story</p></div>"),
          { "p:Menu stays", "p:Story" } },
        { "noise container without closing tag stays, later ones go",
          QStringLiteral("<div class=\"popup\"><p>Open popup</p><section class=\"newsletter\"><p>News</p></section>"
                         "<p>Text</p>"),
          { "p:Open popup", "p:Text" } },
        { "removing a container can close an earlier one",
          QStringLiteral("<div class=\"cookie-banner\"><p>Cookie text</p><section class=\"newsletter\"><div class=\"x\">"
                         "<p>Join</p></section><p>More cookie text</p></div><p>Story</p>"),
          { "p:Story" } },
        { "fallback: one paragraph per line",
          QStringLiteral("<div>First line here</div><div>abc</div><div>Second &amp; last</div>"
                         "<div>All rights reserved.</div>"),
          { "p:First line here", "p:Second & last" } },
        { "comments are removed across lines",
          QStringLiteral("<!-- <p>hidden</p>\n --><p>Shown</p><!-- unclosed <p>tail</p>"),
          { "p:Shown", "p:tail" } },
        { "empty input", QString(), {} },
        { "only noise", QStringLiteral("<script>x</script><nav>y</nav><!-- z -->"), {} },
    };
    // The check is non-fatal, so one broken row does not hide the others. In the row where
    // removing a container closes an earlier one, the inner div "x" first uses up the closing tag
    // that the cookie banner needs. Once the newsletter section is gone, and that inner div with
    // it, the same closing tag ends the banner, which can then be removed. This is why the search
    // has to look at earlier containers again after a removal.
    for (const ExtractionCase& c : cases) {
        EXPECT_EQ(describeAll(Engine::extractBlocks(c.html, base)), c.expected) << c.name;
    }
}

// Pins the cap on removals of containers recognised by their class. Of the 45 numbered ads the
// first 40 go, Ad 0 to Ad 39, and the remaining five stay as ordinary paragraphs ahead of the
// story. Changing the cap means changing this list.
TEST(ArticleExtraction, MoreThanFortyNoiseContainersKeepTheRest)
{
    QString html;
    for (int i = 0; i < 45; ++i) {
        // The number in the text is needed: identical short paragraphs are merged as repeats, so
        // without it the five survivors would show up as a single block and the count could not be
        // read off.
        html += QStringLiteral("<div class=\"sponsored\"><p>Ad %1</p></div>").arg(i);
    }
    html += QStringLiteral("<p>Story</p>");
    const QStringList blocks = describeAll(Engine::extractBlocks(html));
    EXPECT_EQ(blocks, QStringList({ "p:Ad 40", "p:Ad 41", "p:Ad 42", "p:Ad 43", "p:Ad 44", "p:Story" }));
}

// Noise tags have a larger cap than noise containers. With 205 buttons, B0 to B199 are removed
// along with their paragraphs and B200 to B204 remain. As the removal goes in document order, the
// survivors are the last ones.
TEST(ArticleExtraction, TwoHundredRemovalsPerNoiseTag)
{
    QString html;
    for (int i = 0; i < 205; ++i) {
        html += QStringLiteral("<button><p>B%1</p></button>").arg(i);
    }
    const QStringList blocks = describeAll(Engine::extractBlocks(html));
    EXPECT_EQ(blocks, QStringList({ "p:B200", "p:B201", "p:B202", "p:B203", "p:B204" }));
}

// Block ids must not be derived from the content or the position. The same markup is extracted
// twice, so an id computed from the text or the index would come out equal in both runs and fail
// the comparison between first[0] and second[0].
TEST(ArticleExtraction, BlockBlocksIdsAreFresh)
{
    const auto first = Engine::extractBlocks(QStringLiteral("<p>a</p><p>b</p>"));
    const auto second = Engine::extractBlocks(QStringLiteral("<p>a</p><p>b</p>"));
    // The sizes are asserted fatally because the lines below index into both lists; going on with
    // a shorter list would read past its end.
    ASSERT_EQ(first.size(), 2);
    ASSERT_EQ(second.size(), 2);
    EXPECT_NE(first[0].id, first[1].id);
    EXPECT_NE(first[0].id, second[0].id);
    EXPECT_FALSE(first[0].id.isNull());
}

// Covers the order in which regions are tried: an article that is long enough, then main, then the
// body, then the whole page if the body has no closing tag. In the first row the article wins
// although main comes earlier in the page. In the second the first article is too short and main
// is taken, even though another long article follows it.
TEST(ArticleExtraction, PicksThePrimaryRegion)
{
    const QString longText = words(40);
    // One word below what counts as long enough. The entity row shows the other side of that
    // limit: 30 words plus five "&amp;", whose name "amp" counts as a word, make 35, and the
    // article is accepted. At 34 it is passed over.
    const QString shortText = words(34);
    struct Case {
        const char* name;
        QString html;
        QString expectedStart;
    };
    const Case cases[] = {
        { "long article wins",
          QStringLiteral("<body><main><p>") + longText + QStringLiteral("</p></main><article class=a><p>") + longText +
              QStringLiteral("</p></article></body>"),
          QStringLiteral("<article class=a>") },
        { "short article falls through to main",
          QStringLiteral("<body><article><p>") + shortText + QStringLiteral("</p></article><main><p>") + longText +
              QStringLiteral("</p></main><article><p>") + longText + QStringLiteral("</p></article></body>"),
          QStringLiteral("<main>") },
        { "entity names count as words",
          QStringLiteral("<body><article><p>") + words(30) + QStringLiteral(" &amp; &amp; &amp; &amp; &amp;</p></article></body>"),
          QStringLiteral("<article>") },
        { "nothing long enough: the body",
          QStringLiteral("<html><head><title>t</title></head><BODY class=x><article><p>short</p></article></BODY></html>"),
          QStringLiteral("<BODY class=x>") },
        { "body without closing tag: the whole page",
          QStringLiteral("<html><body><p>text</p>"), QStringLiteral("<html>") },
    };
    for (const Case& c : cases) {
        const QString region = Engine::pickPrimaryContentRegion(c.html);
        // The opening tag is enough to tell which element was chosen, and the class attributes in
        // the markup keep similar candidates apart. The message shows the first 40 characters of
        // the region, so a failure does not print the full text.
        EXPECT_TRUE(region.startsWith(c.expectedStart)) << c.name << ": " << region.left(40).toStdString();
    }
    // An article inside an article must not end the region early. Stopping at the first closing
    // tag would cut off " tail</p></article>", so here the whole region is compared: everything up
    // to, but not including, the paragraph after the outer closing tag.
    const QString nested = QStringLiteral("<article><p>") + longText +
        QStringLiteral("<article>inner</article> tail</p></article><p>after</p>");
    EXPECT_EQ(Engine::pickPrimaryContentRegion(nested), nested.left(nested.indexOf(QStringLiteral("<p>after"))));
}

TEST(ArticleExtraction, RealisticPage)
{
    const QString html = readFixture("news-article.html");
    const QUrl url(QStringLiteral("https://www.dailyexample.com/world/2024/05/river-story"));
    // Runs both steps in the order a whole page needs: the region is cut out first, and blocks are
    // read from that part alone. The URL goes to extractBlocks because the picture addresses in
    // the result are absolute.
    const auto blocks = describeAll(Engine::extractBlocks(Engine::pickPrimaryContentRegion(html), url));
    EXPECT_EQ(blocks,
              QStringList({ "h1:The River That Changed Course",
                            "p:For three centuries the river ran east of the old market town. Last spring it "
                            "moved, and the town is still deciding what that means.",
                            "img:https://www.dailyexample.com/images/river-aerial.jpg|The new channel, seen "
                            "from the north bank.",
                            "h2:What happened",
                            "p:Engineers say a week of heavy rain undercut the western bank. \u201cWe had "
                            "warnings,\u201d the mayor said, \u201cbut nobody expected this.\u201d",
                            "li:Bridges closed: 2", "li:Homes moved: 14",
                            "q:The river does not care about our maps.",
                            "h2:What comes next",
                            "p:The council meets on Thursday to vote on a new bridge." }));
}

// Guards against run time that explodes on broken markup. Most results are left unexamined, since
// returning at all is the point, and a regression would show up as a test that seems to hang. The
// block count in the middle and the string size at the end are the exceptions, and both have exact
// values.
TEST(ArticleExtraction, HostilePagesFinish)
{
    // Tens of thousands of unclosed elements of every kind the extractor looks for: each
    // would send a backtracking pattern to the end of the page again. This must simply finish.
    QString html = QStringLiteral("<html><body>");
    for (int i = 0; i < 20000; ++i) {
        html += QStringLiteral("<p><div class=\"ad-slot\"><nav x><section id=sidebar><li><h2 a><pre b>"
                               "<img src=\"x\" <!-- <meta a <a ");
    }
    QList<ReadingContentBlock> blocks;
    // Goes through the full page path, while the next line feeds the same markup to block
    // extraction alone, without a region being cut out first. Both have to cope with 20000 copies
    // in which almost nothing is ever closed.
    const ExtractedArticle article = Engine::extract(html, QUrl(QStringLiteral("https://example.com/")));
    blocks = Engine::extractBlocks(html);
    // However little readable text such a page yields, the reading time must not drop below one
    // minute.
    EXPECT_GE(article.estimatedMinutes, 1);

    // Unclosed noise divisions before many removable sections that each hide an unclosed
    // division: every removal sends the scan back to the first unclosed one.
    QString rescans;
    // These divisions are never closed, so they cannot be removed and do not use up any of the 40
    // removals. Their identical short paragraphs collapse into one "open" block.
    for (int i = 0; i < 20000; ++i) {
        rescans += QStringLiteral("<div class=\"popup\"><p>open</p>");
    }
    for (int i = 0; i < 60; ++i) {
        // The div inside is left open on purpose: while it is present it upsets the balance of the
        // divisions before it, and taking the section out changes that balance again. The numbers
        // keep the surviving sections, N40 to N59, from being merged as repeats.
        rescans += QStringLiteral("<section class=\"newsletter\"><div><p>N%1</p></section>").arg(i);
    }
    const QStringList rescanned = describeAll(Engine::extractBlocks(rescans));
    EXPECT_EQ(rescanned.size(), 21); // "open" once, and the 20 sections after the 40th removal

    // Unclosed quotes inside a huge tag, and a huge attribute run.
    QString attributes = QStringLiteral("<img ");
    // Neither quote is closed within its own repeat, so a value that starts here ends at a
    // matching quote in a later one. A reader that searched to the end of the tag again for each
    // attribute would slow down sharply over 50000 repeats.
    for (int i = 0; i < 50000; ++i) {
        attributes += QStringLiteral("src=\"a src='b ");
    }
    attributes += QStringLiteral(">");
    Engine::extractBlocks(attributes);
    // A "<" that never meets a ">" is not a tag, so nothing may be stripped and all 100000
    // characters come back. It is also the worst case for a search that looks for the closing
    // bracket afresh from each opening one.
    EXPECT_EQ(Engine::stripHTMLTags(QString(100000, QLatin1Char('<')), false).size(), 100000);
}

namespace {

// Blocks of a whole page, as a saved web article gets them.
QStringList pageBlocks(const QString& html)
{
    // Chains the two steps without a page address, so it suits cases that have no relative image
    // addresses. The inputs using it start with a body tag and have neither article nor main.
    return describeAll(Engine::extractBlocks(Engine::pickPrimaryContentRegion(html)));
}

} // namespace

// A noise word in a class or id does not settle the matter by itself, because layout wrappers
// often carry such words. A wrapper holding most of the words stays, as "two-col-sidebar-right"
// does, while the small "sidebar" inside it goes. Two signs outweigh the word count: a role such
// as "complementary", and a consent overlay such as "cookie-wall". Both of those rows put 60 words
// in the container against a handful outside it and still expect it to go.
TEST(ArticleExtraction, LayoutWrappersWithNoiseWords)
{
    // The sizes decide the outcome. In the last row the related list has 30 words against 40 in
    // the story, less than half of the page, so it is removed. Raising 30 above 40 would turn it
    // into the kind of wrapper that is kept.
    const QString story = words(40, "story");
    const QString comments = words(60, "comment");
    const ExtractionCase cases[] = {
        { "a two-column wrapper keeps the article, its sidebar goes",
          QStringLiteral("<body><div class=\"layout two-col-sidebar-right\"><div class=\"content\"><h1>Bridge reopens</h1>"
                         "<p>The river bridge reopened on Monday after eight months of repairs.</p></div>"
                         "<div class=\"sidebar\"><p>Most read</p></div></div></body>"),
          { "h1:Bridge reopens", "p:The river bridge reopened on Monday after eight months of repairs." } },
        { "id and mixed-case class are read lower-cased",
          QStringLiteral("<body><div id=\"contentWithSidebar\"><p>") + story +
              QStringLiteral("</p></div><div class=\"l-Sidebar-fixed l-article-body\"><p>Aside text</p></div></body>"),
          { QStringLiteral("p:") + story } },
        { "a comments section marked by role goes even when it holds most words",
          QStringLiteral("<body><h1>Short news</h1><p>The market opens at nine.</p><div role=\"complementary\" "
                         "class=\"comments\"><p>") + comments + QStringLiteral("</p></div></body>"),
          { "h1:Short news", "p:The market opens at nine." } },
        { "a consent overlay goes even when it holds most words",
          QStringLiteral("<body><div class=\"cookie-wall\"><p>") + comments +
              QStringLiteral("</p></div><p>The market opens at nine.</p></body>"),
          { "p:The market opens at nine." } },
        { "a small related list marked by class still goes",
          QStringLiteral("<body><p>") + story + QStringLiteral("</p><div class=\"related-posts\"><p>") + words(30, "other") +
              QStringLiteral("</p></div></body>"),
          { QStringLiteral("p:") + story } },
    };
    for (const ExtractionCase& c : cases) {
        EXPECT_EQ(pageBlocks(c.html), c.expected) << c.name;
    }
}

// Text outside block elements, hidden elements and repeated paragraphs.
TEST(ArticleExtraction, LooseHiddenAndRepeatedText)
{
    const QString story = words(40, "story");
    // Repeated paragraphs are told apart by length: at twenty words a repeat is taken as intended
    // and kept, at nineteen it is dropped. The two strings sit on either side of that limit, so
    // changing either number stops the last row from testing it.
    const QString refrain = words(20, "refrain");
    const QString shortLine = words(19, "line");
    // The fragments are small because loose text is weighed against the text in blocks. Eight
    // loose words beside a 40-word paragraph fall below half and are left out, whereas the font
    // row has more loose words than block words and keeps them. In the link row the first run has
    // six of its seven words inside links and is dropped; the second has two of eight and stays.
    // For hidden elements, the image row matters: img has no closing tag, so hiding it must not
    // swallow the paragraph after it.
    const ExtractionCase cases[] = {
        { "runs written straight into a division and split by line breaks",
          QStringLiteral("<article><h1>Field notes</h1><div>First observation, written straight into a div.<br><br>"
                         "Second observation, separated only by line breaks.</div></article>"),
          { "h1:Field notes", "p:First observation, written straight into a div.",
            "p:Second observation, separated only by line breaks." } },
        { "font and unknown inline elements, in document order",
          QStringLiteral("<h2>Notes</h2><font face=\"serif\">Text inside a font element &amp; kept here.</font>"
                         "<p>A short one.</p><x-note>Unknown <i>inline</i> elements keep their words too.</x-note>"),
          { "h2:Notes", "p:Text inside a font element & kept here.", "p:A short one.",
            "p:Unknown inline elements keep their words too." } },
        { "a data table's rows become paragraphs, cells set apart",
          QStringLiteral("<h2>Timetable</h2><table><tr><th>Monday</th><td>Rain expected across the north</td></tr>"
                         "<tr><td>Tuesday</td><td>Dry</td></tr></table>"),
          { "h2:Timetable", "p:Monday · Rain expected across the north", "p:Tuesday · Dry" } },
        { "JSON, CSS and script text between blocks never becomes a paragraph",
          QStringLiteral("<h2>Data</h2><div>{\"events\":[\"one two three four five\"],\"n\":1}</div>"
                         "<div>[\"alpha\", \"beta\", \"gamma\", \"delta\", \"epsilon\"]</div>"
                         "<div>.card p { margin: 0 auto; color: red }</div>"
                         "<div>var total = 3; var count = 4; run(total, count);</div>"
                         "<div>broken markup <img src=\"x\" <!-- <meta a <a"),
          { "h2:Data" } },
        { "a run made mostly of links is dropped, prose with a link is kept",
          QStringLiteral("<h2>Menu</h2><div><a href=\"/a\">World news today</a> <a href=\"/b\">Sport and more</a> "
                         "here</div><div>Read the <a href=\"/r\">full report</a> at the council office.</div>"),
          { "h2:Menu", "p:Read the full report at the council office." } },
        { "loose text below half the words of the blocks is left out",
          QStringLiteral("<p>") + story + QStringLiteral("</p><div>Posted by the city desk on a Monday</div>"),
          { QStringLiteral("p:") + story } },
        { "loose text repeating a paragraph is not added twice",
          QStringLiteral("<h2>Echo</h2><div>The same five words again</div><p>The same five words again</p>"),
          { "h2:Echo", "p:The same five words again" } },
        { "hidden attribute, display:none, visibility:hidden and aria-hidden containers go",
          QStringLiteral("<p hidden>Secret</p><p>Shown</p><div style=\"display: none\"><p>Gone</p></div>"
                         "<section style=\"color:red;VISIBILITY : Hidden\"><p>Gone too</p></section>"
                         "<div aria-hidden=\"true\"><h2>Also gone</h2></div><DIV HIDDEN=\"\"><li>Upper case</li></DIV>"),
          { "p:Shown" } },
        { "nested hidden elements go whole; a hidden image takes nothing after it",
          QStringLiteral("<div hidden><div><p>a</p></div><p>b</p></div><img src=\"https://x.org/a.png\" hidden>"
                         "<p>c</p><p style=\"display:none\">unclosed<p>d</p>"),
          { "p:c", "p:d" } },
        { "a hidden wrapper of most of the text is shown by script: it stays, hidden parts inside go",
          QStringLiteral("<body style=\"visibility:hidden\"><p>") + story +
              QStringLiteral("</p><div hidden><p>Secret</p></div></body>"),
          { QStringLiteral("p:") + story } },
        { "look-alikes stay visible",
          QStringLiteral("<input type=\"hidden\" value=\"x\"><p class=\"hidden-xs\">Desktop only</p>"
                         "<p data-hidden=\"1\">Data attribute</p><div aria-hidden=\"false\"><p>Not hidden</p></div>"
                         "<details hidden=\"until-found\"><p>Found by search</p></details>"
                         "<p title=\"display:none\">Title text</p>"),
          { "p:Desktop only", "p:Data attribute", "p:Not hidden", "p:Found by search", "p:Title text" } },
        { "a refrain of twenty words is kept each time, a shorter repeat once",
          QStringLiteral("<p>") + refrain + QStringLiteral("</p><p>") + shortLine + QStringLiteral("</p><p>") + refrain +
              QStringLiteral("</p><p>") + shortLine + QStringLiteral("</p>"),
          { QStringLiteral("p:") + refrain, QStringLiteral("p:") + shortLine, QStringLiteral("p:") + refrain } },
    };
    for (const ExtractionCase& c : cases) {
        // The fragments go straight to block extraction, without a region being picked, so a
        // failure here points at the handling of loose, hidden or repeated text and not at the
        // choice of region.
        EXPECT_EQ(describeAll(Engine::extractBlocks(c.html)), c.expected) << c.name;
    }
}

// Covers two refinements of the region choice. An article inside main can be a mere teaser, in
// which case main is used, and a page without a usable article or main can still mark its body by
// itemprop, role, class or id. A marked container needs the same minimum length: "Too short" is
// passed over for a later one, and 34 words lead back to the body.
TEST(ArticleExtraction, RegionForTeasersAndMarkedBodies)
{
    // Forty words are enough for an article to be accepted by itself, so the teaser loses to main
    // purely by comparison. There it stands against 201 other words, more than four times its size
    // (160). In the next row 50 words face 199 others, just under four times (200), and the
    // article stays.
    const QString teaser = words(40, "teaser");
    const QString story = words(200, "story");
    struct Case {
        const char* name;
        QString html;
        QString expectedStart;
    };
    // What is weighed against the article matters as much as the sizes. The 200 words do not count
    // when they sit in another article, in a script, or in a main that does not contain the
    // article. The last row fixes the priority: a main of 40 words is taken before a marked
    // division of 200.
    const Case cases[] = {
        { "a teaser article inside a much larger main gives way to main",
          QStringLiteral("<body><main class=m><article><p>") + teaser + QStringLiteral("</p></article><h1>Story</h1><p>") +
              story + QStringLiteral("</p></main></body>"),
          QStringLiteral("<main class=m>") },
        { "an article with a quarter of main's words stays the region",
          QStringLiteral("<body><main><article class=a><p>") + words(50, "lead") + QStringLiteral("</p></article><p>") +
              words(199, "more") + QStringLiteral("</p></main></body>"),
          QStringLiteral("<article class=a>") },
        { "comments marked as articles do not make the story a teaser",
          QStringLiteral("<body><main><article class=a><p>") + teaser + QStringLiteral("</p></article><article><p>") + story +
              QStringLiteral("</p></article><p>Comments</p></main></body>"),
          QStringLiteral("<article class=a>") },
        { "a script in main does not make the article a teaser",
          QStringLiteral("<body><main><article class=a><p>") + teaser + QStringLiteral("</p></article><script>") + story +
              QStringLiteral("</script></main></body>"),
          QStringLiteral("<article class=a>") },
        { "an article before main is not measured against it",
          QStringLiteral("<body><article class=a><p>") + teaser + QStringLiteral("</p></article><main><p>") + story +
              QStringLiteral("</p></main></body>"),
          QStringLiteral("<article class=a>") },
        { "itemprop articleBody",
          QStringLiteral("<body><div class=menu><p>Home</p></div><div class=wrap><div itemprop=\"headline articleBody\"><p>") +
              story + QStringLiteral("</p></div><div class=more><p>") + teaser + QStringLiteral("</p></div></div></body>"),
          QStringLiteral("<div itemprop=\"headline articleBody\">") },
        { "role main",
          QStringLiteral("<body><ul><li>Menu</li></ul><section ROLE=\"Main\"><p>") + story + QStringLiteral("</p></section></body>"),
          QStringLiteral("<section ROLE=\"Main\">") },
        { "a class holding a body word; a short marked container is passed over",
          QStringLiteral("<body><div class=\"post-body\"><p>Too short</p></div><div class=\"c-Entry-Content wide\"><div><p>") +
              story + QStringLiteral("</p></div></div><footer>f</footer></body>"),
          QStringLiteral("<div class=\"c-Entry-Content wide\">") },
        { "no marked container long enough: the body",
          QStringLiteral("<body class=x><div id=\"story-body\"><p>") + words(34, "short") +
              QStringLiteral("</p></div><p>") + story + QStringLiteral("</p></body>"),
          QStringLiteral("<body class=x>") },
        { "a long main still wins over a marked body",
          QStringLiteral("<body><div class=\"article-content\"><p>") + story + QStringLiteral("</p></div><main><p>") + teaser +
              QStringLiteral("</p></main></body>"),
          QStringLiteral("<main>") },
    };
    for (const Case& c : cases) {
        const QString region = Engine::pickPrimaryContentRegion(c.html);
        EXPECT_TRUE(region.startsWith(c.expectedStart)) << c.name << ": " << region.left(40).toStdString();
    }
    // The marked container is taken through its own end, nested divisions included.
    const QString marked = QStringLiteral("<div class=\"post-content\"><div><p>") + story + QStringLiteral("</p></div></div>");
    // Equality is checked here and not just the start, because the end is the point: the first
    // closing div belongs to the inner division, and stopping there would leave the container one
    // tag short. The paragraph after it must stay out.
    EXPECT_EQ(Engine::pickPrimaryContentRegion(QStringLiteral("<body><p>x</p>") + marked + QStringLiteral("<p>tail</p></body>")),
              marked);
}

namespace {

// Work the scanners report for extracting `html` as a saved page and as a feed entry.
quint64 extractionWork(const QString& html)
{
    // The counter keeps running across calls and is not reset here, so it is read before and after
    // and the difference is returned. Any other scanning placed between the two readings would be
    // added to the result.
    const quint64 before = HTMLScanner::scanWork();
    // Both results are thrown away; the calls are made for the work they add to the counter.
    // Counting work instead of measuring time keeps the comparison independent of how fast or busy
    // the machine is.
    Engine::extract(html, QUrl(QStringLiteral("https://example.com/")));
    Engine::extractBlocks(html);
    return HTMLScanner::scanWork() - before;
}

} // namespace

// Complements the test that merely has to finish: a scan that is quadratic with a small factor
// could still end in reasonable time there, but its growth shows up here. When the extractor
// learns to look for a new kind of element, a shape that repeats it belongs in this table.
TEST(ArticleExtraction, HostilePageWorkGrowsLinearly)
{
    // Each shape is an opening part repeated k times, then a closing part repeated k times
    // (nesting k elements), for k = n and 4n: linear work grows four-fold; one more pass
    // over the page per element would grow it sixteen-fold.
    const std::pair<QString, QString> shapes[] = {
        { QStringLiteral("<p><div class=\"ad-slot\"><nav x><section id=sidebar><li><h2 a><pre b><article>"
                         "<img src=\"x\" <!-- <meta a <a "), QString() },
        { QStringLiteral("<div class=\"popup\"><p>open</p>"), QString() },
        { QStringLiteral("<div class=\"page-with-sidebar\">wrapped words "), QStringLiteral("</div>") },
        { QStringLiteral("<div class=\"sidebar\"><p>word word</p></div>"), QString() },
        { QStringLiteral("<div hidden><span style=\"display:none\"><p>x</p>"), QStringLiteral("</span></div>") },
        { QStringLiteral("<div class=\"post-body\"><section role=main>"), QStringLiteral("</section></div>") },
        { QStringLiteral("<p>open text here and there<br><td>cell text of a row<a>link"), QString() },
        { QStringLiteral("<script>var a = '<p>'; <style>.a{}</style><div>loose words in a row here"), QString() },
        { QStringLiteral("<main><article><p>teaser words</p></article>more words around it"), QStringLiteral("</main>") },
        { QStringLiteral("<main><article><p>teaser</p></article><a href=\"/x\"><h3>card"), QStringLiteral("</h3></a></main>") },
        { QStringLiteral("<ul class=\"share-icons\"><li><a href=\"/s\">share link</a>"), QStringLiteral("</li></ul>") },
        { QStringLiteral("<ol><li><a href=\"/s\">a b c</a><p>eight words in a paragraph of the body"), QString() },
        { QStringLiteral("<figure><img src=\"/f.png\" alt=\"x.png\"><figcaption><p>caption words"), QStringLiteral("</figure>") },
        { QStringLiteral("<figure><figcaption>caption</figcaption><img src=\"/g.png\">"), QString() },
        { QStringLiteral("<div>line one<br>line two<img src=\"/i.png\"> text<br><br>"), QStringLiteral("</div>") },
        { QStringLiteral("<div hidden><p>teaser text</p>"), QStringLiteral("</div><p>visible</p>") },
        { QStringLiteral("<ol reversed><li>step of the list</li><li>next step<ul><li>inner"), QString() },
        { QStringLiteral("<blockquote><ol reversed><li>quoted step<p>line<br>"), QString() },
        { QStringLiteral("<table><tr><th>a</th><td>b</td></tr><dl><dt>term<dd>words"), QString() },
        { QStringLiteral("<table><tr><th>head</th><td>cell words"), QStringLiteral("</td></tr></table>") },
        { QStringLiteral("<table><tr><th>head</th><td><h3>heading</h3>"), QStringLiteral("</td></tr></table>") },
        { QStringLiteral("<blockquote>quoted words<pre>code<br>"), QStringLiteral("</blockquote>") },
        { QStringLiteral("<address>line<br><details><summary>label</summary><fieldset>"),
          QStringLiteral("</fieldset></details></address>") },
        { QStringLiteral("<address>line<br><details open>words<p>paragraph"), QString() },
        { QStringLiteral("<figure><blockquote>quote</blockquote><figcaption>caption"), QStringLiteral("</figcaption></figure>") },
        { QStringLiteral("<img src=\"/a.jpg\"><noscript><img src=\"/b.jpg\">"), QStringLiteral("</noscript>") },
    };
    for (const auto& shape : shapes) {
        // The helper receives the function itself, not a result, because it has to build the page
        // at both sizes and measure each one.
        expectWorkGrowsLinearly(shape, extractionWork);
    }
}
