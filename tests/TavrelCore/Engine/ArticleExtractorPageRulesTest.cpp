// Saved pages from sites of every shape keep the story and only the story: the column of
// prose of a page without article or main elements, no reader comment or promotion taken for
// the article, prose quoting titles in angle brackets, script text that never leaks, no
// teaser cards or "read more" links, no heading repeating the title at the top, captions
// outside figures read as captions; and text from outside without lone surrogates.

#include "ArticleExtractorEngine.h"
#include "BlockDescriptions.h"

#include <QStringList>

#include <gtest/gtest.h>

using Engine = ArticleExtractorEngine;
using BlockDescriptions::describeAll;
using BlockDescriptions::words;

namespace {

// `count` paragraphs of `size` words, and the blocks they give.
QString paragraphs(int count, int size, const char* word)
{
    // The running number makes the first word of each paragraph unique: with "story" they open
    // with story0, story1 and so on, so a lost or swapped paragraph shows up in the comparison. It
    // counts as one of the words, which is why words is asked for size - 1. The text is put in
    // unescaped, so the word must hold no markup.
    QString html;
    for (int i = 0; i < count; ++i) {
        html += QStringLiteral("<p>") + QString::fromUtf8(word) + QString::number(i) + QLatin1Char(' ') +
            words(size - 1, word) + QStringLiteral("</p>");
    }
    return html;
}

// Repeats the text that paragraphs builds, with the p prefix in place of the tags. The two must
// change together, down to the blank after the number, since the rows compare the strings exactly.
QStringList paragraphBlocks(int count, int size, const char* word)
{
    QStringList blocks;
    for (int i = 0; i < count; ++i) {
        blocks.append(QStringLiteral("p:") + QString::fromUtf8(word) + QString::number(i) + QLatin1Char(' ') +
                      words(size - 1, word));
    }
    return blocks;
}

// Besides resolving relative links and pictures, this address decides which links stay within the
// page: the live entries further down point here with only a fragment added. The expected picture
// addresses repeat its host.
const QUrl pageURL(QStringLiteral("https://news.example.com/2024/05/story"));

// Blocks of a whole page as a saved web article gets them.
QStringList savedBlocks(const QString& html)
{
    return describeAll(Engine::extract(html, pageURL).blocks);
}

// The html must suit the helper the row is handed to: a whole page for expectSavedBlocks, which
// calls extract, and a bare fragment for expectBlocks, which calls extractBlocks.
struct PageCase {
    const char* name;
    QString html;
    QStringList expected;
};

// Takes the array by reference, so its length is deduced from the rows and need not be counted by
// hand. A pointer would lose the length and the range loop below would not compile.
template <std::size_t N>
void expectSavedBlocks(const PageCase (&cases)[N])
{
    for (const PageCase& c : cases) {
        EXPECT_EQ(savedBlocks(c.html), c.expected) << c.name;
    }
}

// The same loop over extractBlocks, which gets the fragment directly and without a mode argument.
// Rows that turn on the choice of the article or on the page's title need extract, and so belong
// to expectSavedBlocks.
template <std::size_t N>
void expectBlocks(const PageCase (&cases)[N])
{
    for (const PageCase& c : cases) {
        EXPECT_EQ(describeAll(Engine::extractBlocks(c.html, pageURL)), c.expected) << c.name;
    }
}

// The title "Story" matches no heading that the rows put into the body, so the rule that drops a
// heading repeating the title cannot take a block away unnoticed.
QString page(const QString& body)
{
    return QStringLiteral("<html><head><title>Story</title></head><body>") + body + QStringLiteral("</body></html>");
}

// A side column of a news site: a box of most-read links and an "about us" paragraph.
const QString sideColumn = QStringLiteral(
    "<div id=\"r\"><h3>Popular</h3><ul><li><a href=\"/a\">Bridge closes</a></li><li><a href=\"/b\">Council votes</a></li>"
    "<li><a href=\"/c\">Rain all week</a></li></ul><p>About us: the valley's paper since 1901, written and printed in "
    "the old mill by the river.</p></div>");

} // namespace

// The story is picked by how many words an element holds. In the second row three nested divisions
// hold its 125 words, but the outermost also holds the side column, whose paragraph has 17; the
// innermost is the one to take. In the first row four paragraphs of 25 words make 100 and the side
// column goes. In the first guard three of 20 make 60, under the 80 named there, and the side
// column stays in the result.
TEST(ArticlePageRules, PageWithoutArticleKeepsItsColumnOfProse)
{
    QString lines; // a story written in lines, two breaks between its paragraphs
    for (int i = 0; i < 30; ++i) {
        lines += QStringLiteral("Line%1 ").arg(i) + words(9, "told") + (i % 3 == 2 ? QStringLiteral("<br><br>") : QStringLiteral("<br>"));
    }
    // 12 paragraphs of 7 words make 84, more than the 80 of the guard below, and they stand in
    // paragraph elements while the story beside them has none. Counting paragraph elements alone
    // would choose this box over the 300 words of the story.
    QString promos;
    for (int i = 0; i < 12; ++i) {
        promos += QStringLiteral("<p>Promo%1 ").arg(i) + words(6, "deal") + QStringLiteral("</p>");
    }
    QStringList lineBlocks;
    // Steps by three to follow the grouping of the html above: each stanza becomes one block with
    // its lines joined by newlines, and the double breaks that part the stanzas appear in no
    // block.
    for (int i = 0; i < 30; i += 3) {
        QStringList stanza;
        for (int j = i; j < i + 3; ++j) {
            stanza.append(QStringLiteral("Line%1 ").arg(j) + words(9, "told"));
        }
        lineBlocks.append(QStringLiteral("p:") + stanza.join(QLatin1Char('\n')));
    }
    QString entries; // a live report: entries in divisions of their own
    QStringList entryBlocks;
    // Five entries of 24 words, headings aside, make 120. Each holds a fifth of that, far from
    // three quarters, so no single entry can stand for the story and the division around them has
    // to be taken whole.
    for (int i = 0; i < 5; ++i) {
        const QString text = QStringLiteral("Entry%1 ").arg(i) + words(23, "update");
        entries += QStringLiteral("<div class=\"entry\"><h3>10:0%1</h3><p>").arg(i) + text + QStringLiteral("</p></div>");
        // The plus binds tighter than the shift operator, so prefix and text are joined first and
        // each pass appends two blocks, for example h3:10:00 and the paragraph under it.
        entryBlocks << QStringLiteral("h3:10:0%1").arg(i) << QStringLiteral("p:") + text;
    }
    // In the table row the story's cell holds 100 words against 5 and 9 in the cells beside it, so
    // a cell can be chosen just as a division can.
    const PageCase cases[] = {
        { "a story in one division beside a side column and a footer",
          page(QStringLiteral("<div id=\"l\">") + paragraphs(4, 25, "story") + QStringLiteral("</div>") + sideColumn +
               QStringLiteral("<footer><p>Contact</p></footer>")),
          paragraphBlocks(4, 25, "story") },
        { "the deepest element holding three quarters: the story inside a page wrapper",
          page(QStringLiteral("<div id=\"page\"><div class=\"col-8\"><div class=\"text\">") + paragraphs(5, 25, "story") +
               QStringLiteral("</div></div>") + sideColumn + QStringLiteral("</div>")),
          paragraphBlocks(5, 25, "story") },
        { "a story laid out in table cells",
          page(QStringLiteral("<table><tr><td><p>Home</p><p>Sections of the paper</p></td><td>") + paragraphs(4, 25, "story") +
               QStringLiteral("</td><td><p>Advertise with us today and reach the whole valley</p></td></tr></table>")),
          paragraphBlocks(4, 25, "story") },
        { "a story written in lines beside a box of short promotions",
          page(QStringLiteral("<div id=\"story\">") + lines + QStringLiteral("</div><div id=\"promos\">") + promos +
               QStringLiteral("</div>")),
          lineBlocks },
        // Guards: the whole body stays.
        { "fewer than 80 words of prose: the whole body",
          page(QStringLiteral("<div id=\"l\">") + paragraphs(3, 20, "story") + QStringLiteral("</div>") + sideColumn),
          paragraphBlocks(3, 20, "story") + QStringList { "h3:Popular", "li:Bridge closes", "li:Council votes",
                                                           "li:Rain all week",
                                                           "p:About us: the valley's paper since 1901, written and printed "
                                                           "in the old mill by the river." } },
        { "a live report's entries in divisions of their own stay together",
          page(QStringLiteral("<div id=\"feed\">") + entries + QStringLiteral("</div>") + sideColumn), entryBlocks },
    };
    expectSavedBlocks(cases);
}

// In the first row the comment is the only article element and comes first, yet the divisions
// after it are the story, so neither position nor element name is enough. In the last guard story
// and comment have 40 words each, so length cannot decide between them either.
TEST(ArticlePageRules, CommentsAndPromotionsAreNotTheArticle)
{
    // The class stands on the article element itself, so the element has to be judged by its own
    // attributes. The same markup is used before a story and after one.
    const QString comment = QStringLiteral("<article class=\"comment-body\"><p>") + words(40, "reader") +
        QStringLiteral("</p></article>");
    // The promotion carries its sign in the id and not in a class, and has 40 words against the 60
    // of the story after it. The guard with tag-social-media is the reverse: a class that merely
    // contains telling words must not cost the story its article.
    const PageCase cases[] = {
        { "a reader's comment before a story written in divisions",
          page(QStringLiteral("<div class=\"list\">") + comment + QStringLiteral("</div><div id=\"story\">") +
               paragraphs(6, 25, "story") + QStringLiteral("</div>")),
          paragraphBlocks(6, 25, "story") },
        { "a promotion card before the story article",
          page(QStringLiteral("<article id=\"promo-1\"><h2>Subscribe</h2><p>") + words(40, "offer") +
               QStringLiteral("</p></article><article class=\"story\">") + paragraphs(3, 20, "story") +
               QStringLiteral("</article>")),
          paragraphBlocks(3, 20, "story") },
        // Guards.
        { "a story article whose class names its tags stays the article",
          page(QStringLiteral("<article class=\"post tag-social-media\">") + paragraphs(4, 25, "story") +
               QStringLiteral("</article><div class=\"more\"><p>") + words(40, "other") + QStringLiteral("</p></div>")),
          paragraphBlocks(4, 25, "story") },
        { "comments after the story article leave it the article",
          page(QStringLiteral("<article class=\"story\">") + paragraphs(2, 20, "story") + QStringLiteral("</article>") + comment),
          paragraphBlocks(2, 20, "story") },
    };
    expectSavedBlocks(cases);
}

TEST(ArticlePageRules, TitlesInAngleBracketsAreProse)
{
    // The brackets are written as references, so in the page they are text, and they have to come
    // back as real angle brackets. The title is followed at once by a particle, without a blank,
    // which must stay attached.
    const QString korean = QString::fromUtf8("작가는 새 책 &lt;숲의 노래&gt;에서 강과 마을의 이야기를 들려준다");
    // Chinese is written without blanks, so this sentence is a single word to a count that splits
    // at blanks. A rule that asks for several words must not throw it away.
    const QString chinese = QString::fromUtf8("他的新书&lt;红楼新梦&gt;讲述了一个河边小镇的故事");
    // What follows the opening bracket tells prose from markup: an HTML tag name starts with an
    // ASCII letter, which neither quoted title does, while div, Span, a slash with a name and a
    // DOCTYPE declaration are read as markup. The four divisions of the last row go although each
    // also holds four to six plain words, and just the heading is left.
    const PageCase cases[] = {
        { "a Korean title quoted between line breaks",
          QStringLiteral("<h2>Review</h2><div>") + korean + QStringLiteral("<br>") + korean + QStringLiteral(" 다시</div>"),
          { "h2:Review", QString::fromUtf8("p:작가는 새 책 <숲의 노래>에서 강과 마을의 이야기를 들려준다\n"
                                           "작가는 새 책 <숲의 노래>에서 강과 마을의 이야기를 들려준다 다시") } },
        { "a Chinese title in angle brackets",
          QStringLiteral("<h2>Books</h2><div>") + chinese + QStringLiteral("</div>"),
          { "h2:Books", QString::fromUtf8("p:他的新书<红楼新梦>讲述了一个河边小镇的故事") } },
        // Guards: markup written as text is still no prose.
        { "tags, closing tags and declarations as text are markup",
          QStringLiteral("<h2>Markup</h2><div>&lt;div class=\"x\"&gt;one two three four five</div>"
                         "<div>one two three four five &lt;/span&gt;</div><div>&lt;!DOCTYPE html&gt; one two three four</div>"
                         "<div>&lt;Span&gt; one two three four five six</div>"),
          { "h2:Markup" } },
    };
    expectBlocks(cases);
}

// A script without a closing tag loses just its opening tag. Dropping everything to the end of the
// page would take the paragraph "Two" with it.
TEST(ArticlePageRules, ScriptAndStyleEndAtTheirFirstClosingTag)
{
    // By the HTML standard the content of script and style is raw text that runs to the closing
    // tag of the same name. A reader that counted nested opening tags would take the one in the
    // string for a second script, miss the real end and swallow "After". In the document.write row
    // the split closing tag ends nothing but the next whole one does, so "Middle" stays. A slash
    // in the opening tag closes nothing, so "Inside" is script text, and the name scripts is no
    // match.
    const PageCase cases[] = {
        { "a script whose string holds a script tag",
          QStringLiteral("<p>Before</p><script>var data = {\"html\": \"<p>Leaked words from the script</p>\"}; "
                         "var tag = \"<script>\";</script><p>After</p>"),
          { "p:Before", "p:After" } },
        { "the document.write idiom, a script tag written inside a script",
          QStringLiteral("<p>Before</p><script>var note = '<p>Leaked too</p>'; document.write('<script src=\"/a.js\">"
                         "</scr' + 'ipt>');</script><p>Middle</p><script>var x = 1;</script><p>After</p>"),
          { "p:Before", "p:Middle", "p:After" } },
        { "a style whose text holds a style tag",
          QStringLiteral("<p>Before</p><style>/* <p>Leaked style text</p> */ .x::after { content: \"<style>\" }</style>"
                         "<p>After</p>"),
          { "p:Before", "p:After" } },
        // Guards.
        { "a script never closed loses its tag only",
          QStringLiteral("<p>One</p><script src=\"/a.js\"><p>Two</p>"), { "p:One", "p:Two" } },
        { "a self-closing script runs on to its closing tag",
          QStringLiteral("<p>A</p><script src=\"/a.js\" /><p>Inside</p></script><p>B</p>"), { "p:A", "p:B" } },
        { "a longer name is no closing tag",
          QStringLiteral("<p>A</p><script>var s = '</scripts>';</script><p>B</p>"), { "p:A", "p:B" } },
    };
    expectBlocks(cases);
}

TEST(ArticlePageRules, TeaserCardsAndLinksToOtherStoriesGo)
{
    const QString story = paragraphs(4, 25, "story");
    const QStringList storyBlocks = paragraphBlocks(4, 25, "story");
    QString cardList;
    QString cardGrid;
    QString ownEntries;
    QString reviews;
    QStringList reviewBlocks;
    // A word of its own for each review keeps their paragraphs apart. With one shared word the
    // three reviews would hold identical paragraphs, and the expected list could not tell which
    // review a block came from.
    const char* const reviewWords[] = { "first", "second", "third" };
    for (int i = 0; i < 3; ++i) {
        cardList += QStringLiteral("<li><h3><a href=\"/world/other-%1\">Other headline %1</a></h3><p>").arg(i) +
            words(12, "summary") + QStringLiteral("</p></li>");
        // arg replaces all places of the same marker at once, so the single call fills both links,
        // the picture and the headline with one number. The link stands around the heading here,
        // the other way round from the list card above.
        cardGrid += QStringLiteral("<div class=\"tile\"><a href=\"/x/%1\"><img src=\"/t%1.jpg\"></a><span>Sport</span>"
                                   "<a href=\"/x/%1\"><h4>Match report %1</h4></a><p>").arg(i) +
            words(10, "teaser") + QStringLiteral("</p></div>");
        // The heading links to the address of the page itself with a fragment added. That
        // separates these entries from the list cards, whose shape they share: a linked heading,
        // then a paragraph of 12 words.
        ownEntries += QStringLiteral("<div class=\"entry\"><h3><a href=\"https://news.example.com/2024/05/story#e%1\">"
                                     "Update %1</a></h3><p>").arg(i) + words(12, "update") + QStringLiteral("</p></div>");
        // These headings lead to another site, yet each is followed by two paragraphs of 25 words
        // and not by one short summary, so the section is text to be read and not a pointer
        // elsewhere.
        reviews += QStringLiteral("<section><h2><a href=\"https://shop.example/kettle-%1\">Kettle %1</a></h2>").arg(i) +
            paragraphs(2, 25, reviewWords[i]) + QStringLiteral("</section>");
        // Appending a list to a list adds its elements, so each pass adds the heading and two
        // paragraph blocks, nine in all after three reviews.
        reviewBlocks << QStringLiteral("h2:Kettle %1").arg(i) << paragraphBlocks(2, 25, reviewWords[i]);
    }
    QStringList entryBlocks;
    for (int i = 0; i < 3; ++i) {
        entryBlocks << QStringLiteral("h3:Update %1").arg(i) << QStringLiteral("p:") + words(12, "update");
    }
    // The three entries share one paragraph text, and a repeated text is expected once. The six
    // blocks shrink to four: Update 0, the paragraph, Update 1, Update 2. Without this call the
    // row would expect the paragraph after each heading.
    entryBlocks.removeDuplicates();
    // Puts the cards inside the article element together with the story, so choosing the article
    // is not enough to lose them and the rules for cards and links have to do it.
    const auto article = [](const QString& inner) {
        return page(QStringLiteral("<article class=\"story\">") + inner + QStringLiteral("</article>"));
    };
    // In the guard of two cards, section(0, 1) returns the first two items without the closing tag
    // of the second, which the row adds back. Two do not make a list of teasers, while the three
    // of the first row do. Kept cards read as one li block each, heading and summary on two lines.
    // The last guard keeps a link that is part of a sentence, a link of 20 words and one that
    // starts with a hash sign.
    const PageCase cases[] = {
        { "a list of teaser cards after the story",
          article(story + QStringLiteral("<ul class=\"more\">") + cardList + QStringLiteral("</ul>")), storyBlocks },
        { "a grid of cards with pictures and section labels",
          article(story + QStringLiteral("<div class=\"grid\"><h2>More stories</h2>") + cardGrid + QStringLiteral("</div>")),
          storyBlocks },
        { "short paragraphs that only link to another story",
          article(story + QStringLiteral("<p><strong>READ MORE:</strong> <a href=\"/world/bridge\">Bridge closes for the "
                                         "winter</a></p><p><a href=\"https://other.example/flood\">Floods across the "
                                         "valley, in pictures</a></p>")),
          storyBlocks },
        // Guards.
        { "two cards are no list", article(story + QStringLiteral("<ul>") + cardList.section(QStringLiteral("</li>"), 0, 1) +
                                           QStringLiteral("</li></ul>")),
          storyBlocks + QStringList { QStringLiteral("li:Other headline 0\n") + words(12, "summary"),
                                      QStringLiteral("li:Other headline 1\n") + words(12, "summary") } },
        { "a live report's entries linking to their own page stay",
          article(story + QStringLiteral("<div class=\"live\">") + ownEntries + QStringLiteral("</div>")),
          storyBlocks + entryBlocks },
        { "reviews whose headings link to the shop are the story",
          article(QStringLiteral("<p>") + words(20, "intro") + QStringLiteral("</p><div class=\"reviews\">") + reviews +
                  QStringLiteral("</div>")),
          QStringList { QStringLiteral("p:") + words(20, "intro") } + reviewBlocks },
        { "a sentence with a link, a long link and a link within the page stay",
          article(story + QStringLiteral("<p>Read the <a href=\"/report\">full report</a> here.</p><p><a href=\"/long\">") +
                  words(20, "linked") + QStringLiteral("</a></p><p><a href=\"#top\">Back to the top</a></p>")),
          storyBlocks + QStringList { "p:Read the full report here.", QStringLiteral("p:") + words(20, "linked"),
                                      "p:Back to the top" } },
    };
    expectSavedBlocks(cases);
}

// A page's title element holds text: angle brackets in it are characters, only the tags of
// inline elements a page writes into it go, references are decoded once. An h1 standing in
// for a missing title is markup, its tags all go.
TEST(ArticlePageRules, TheTitleElementKeepsEveryWord)
{
    // T and int name no inline element and stay, while the em tags go. In the third row references
    // are decoded once, so a twice-escaped ampersand ends as a written reference and not as a bare
    // sign. In the last row the h1 stands in, and its break becomes a blank, since without it
    // "wall" and "reopens" would run together.
    const struct {
        const char* head;
        const char* body;
        const char* title;
    } cases[] = {
        { "<title>Vec<T> and <em>more</em> in Rust</title>", "", "Vec<T> and more in Rust" },
        { "<title>Why 3 < 5 and 7 > 2 matter</title>", "", "Why 3 < 5 and 7 > 2 matter" },
        { "<title>The &lt;dialog&gt; element &amp;amp; std::vector<int></title>", "",
          "The <dialog> element &amp; std::vector<int>" },
        { "", "<h1>The <span class=\"x\">harbour</span> <dfn>wall</dfn><br>reopens</h1>", "The harbour wall reopens" },
    };
    for (const auto& c : cases) {
        const QString html = QStringLiteral("<html><head>") + QString::fromUtf8(c.head) + QStringLiteral("</head><body>")
            + QString::fromUtf8(c.body) + paragraphs(2, 25, "story") + QStringLiteral("</body></html>");
        // The title alone is compared; the two story paragraphs just give the page a body. The
        // rows have no name, so head and body are printed to tell which one failed.
        EXPECT_EQ(Engine::extract(html, pageURL).title, QString::fromUtf8(c.title)) << c.head << c.body;
    }
}

TEST(ArticlePageRules, TheTitleIsNotShownAgainAsTheFirstHeading)
{
    const QString story = paragraphs(2, 25, "story");
    const QStringList storyBlocks = paragraphBlocks(2, 25, "story");
    // Differs from page in that each row writes its own head, since the title and meta elements
    // are what these rows vary.
    const auto titled = [](const QString& head, const QString& body) {
        return QStringLiteral("<html><head>") + head + QStringLiteral("</head><body>") + body + QStringLiteral("</body></html>");
    };
    const QString title = QStringLiteral("<title>Bridge reopens after repairs</title>");
    // A heading goes when it reads as the title and enough is left without it. Letter case, dash
    // and exclamation mark do not count. The gallery and the page of short lines each have 14
    // words left and lose the heading; byline, date, reading time and label make 10, byline and
    // date 6, and there it stays. A heading that merely starts like the title, or repeats it after
    // the story, stays as well.
    const PageCase cases[] = {
        { "an h1 repeating the title, its site name cut",
          titled(QStringLiteral("<title>Bridge reopens after repairs | Daily Example</title>"
                                "<meta property=\"og:site_name\" content=\"Daily Example\">"),
                 QStringLiteral("<article><h1>Bridge reopens after repairs</h1>") + story + QStringLiteral("</article>")),
          storyBlocks },
        { "an h2 after a byline and a date, letter case and punctuation aside",
          titled(title, QStringLiteral("<article><p class=\"byline\">By Ada Lovel</p><p>5 May 2024, 10:32</p>"
                                       "<h2>Bridge Reopens \u2014 After Repairs!</h2>") + story + QStringLiteral("</article>")),
          QStringList { "p:By Ada Lovel", "p:5 May 2024, 10:32" } + storyBlocks },
        { "a Turkish headline in capitals after a picture and a section label",
          titled(QString::fromUtf8("<meta property=\"og:title\" content=\"Köprü yeniden açıldı: 8 ay sürdü\">"),
                 QString::fromUtf8("<article><img src=\"/b.jpg\" alt=\"Köprü\"><h3>Şehir</h3>"
                                   "<h1>KÖPRÜ YENİDEN AÇILDI \u2014 8 AY SÜRDÜ</h1>") + story + QStringLiteral("</article>")),
          QStringList { QString::fromUtf8("img:https://news.example.com/b.jpg|Köprü"), QString::fromUtf8("h3:Şehir") } +
              storyBlocks },
        { "a page naming its title only in its h1",
          titled(QString(), QStringLiteral("<article><h1>Bridge reopens after repairs</h1>") + story + QStringLiteral("</article>")),
          storyBlocks },
        // Pages whose blocks are all short: a gallery, a page of short lines.
        { "a gallery of captioned pictures",
          titled(title, QStringLiteral("<article><h1>Bridge reopens after repairs</h1>"
                                       "<figure><img src=\"/1.jpg\"><figcaption>The new deck at dawn</figcaption></figure>"
                                       "<figure><img src=\"/2.jpg\"><figcaption>First cars crossing over</figcaption></figure>"
                                       "<figure><img src=\"/3.jpg\"><figcaption>Crowds on the east bank</figcaption></figure>"
                                       "</article>")),
          { "img:https://news.example.com/1.jpg|The new deck at dawn",
            "img:https://news.example.com/2.jpg|First cars crossing over",
            "img:https://news.example.com/3.jpg|Crowds on the east bank" } },
        { "a page of short lines",
          titled(title, QStringLiteral("<article><h1>Bridge reopens after repairs</h1><p>The bridge is open.</p>"
                                       "<p>Cars cross again.</p><p>The ferry rests now.</p><p>Everyone is glad.</p></article>")),
          { "p:The bridge is open.", "p:Cars cross again.", "p:The ferry rests now.", "p:Everyone is glad." } },
        // Guards.
        { "a heading that only starts like the title",
          titled(title, QStringLiteral("<article><h1>Bridge reopens after repairs, traffic returns</h1>") + story +
                            QStringLiteral("</article>")),
          QStringList { "h1:Bridge reopens after repairs, traffic returns" } + storyBlocks },
        { "the title repeated further down the text",
          titled(title, QStringLiteral("<article>") + story + QStringLiteral("<h2>Bridge reopens after repairs</h2><p>After.</p>"
                                                                             "</article>")),
          storyBlocks + QStringList { "h2:Bridge reopens after repairs", "p:After." } },
        { "the headline under a title keeping a site name it cannot tell apart",
          titled(QStringLiteral("<title>Bridge reopens after repairs | Valley Paper</title>"),
                 QStringLiteral("<article><h1>Bridge reopens after repairs</h1>") + story + QStringLiteral("</article>")),
          storyBlocks },
        { "a heading that is all the page holds",
          titled(title, QStringLiteral("<h1>Bridge reopens after repairs</h1>")), { "h1:Bridge reopens after repairs" } },
        { "a byline, the headline, a date, a reading time and a label",
          titled(title, QStringLiteral("<article><p>By Ada Lovel</p><h1>Bridge reopens after repairs</h1>"
                                       "<p>5 May 2024</p><p>4 min read</p><p>Share</p></article>")),
          { "p:By Ada Lovel", "h1:Bridge reopens after repairs", "p:5 May 2024", "p:4 min read", "p:Share" } },
        { "a headline over two short lines",
          titled(title, QStringLiteral("<article><h1>Bridge reopens after repairs</h1><p>By Ada Lovel</p>"
                                       "<p>5 May 2024</p></article>")),
          { "h1:Bridge reopens after repairs", "p:By Ada Lovel", "p:5 May 2024" } },
    };
    expectSavedBlocks(cases);
}

// Which heading at the top of a saved page is the title again. The title comes from the
// page's <title> (no og:title), so it keeps a site name the extractor cannot tell apart; the
// heading stands first in the article, before a story (or, where a row says so, a byline
// and nothing else).
TEST(ArticlePageRules, AHeadingGoesOnlyWhenItReadsAsTheTitle)
{
    // dropped is true when the heading must be missing from the blocks. story has a default, so a
    // row gives three values unless it ends in "false, false": then the byline and the heading are
    // all the article holds, and the heading must stay.
    struct TitleCase {
        const char* title;
        const char* heading;
        bool dropped;
        bool story = true;
    };
    const TitleCase cases[] = {
        // The headline under a title that kept its site's or author's name.
        { "Mozilla - Wikipedia", "Mozilla", true },
        { "Hermitian matrix - Wikipedia", "Hermitian matrix", true },
        { "On Recent Controversial Events - Ada Lovel", "On Recent Controversial Events", true },
        { "The Open Journalism Project: Better Student Journalism", "Better Student Journalism", true },
        // Every separator, with the heading at the title's start and at its end.
        { "Bridge reopens after repairs - Valley Paper", "Bridge reopens after repairs", true },
        { "Valley Paper - Bridge reopens after repairs", "Bridge reopens after repairs", true },
        { "Bridge reopens after repairs | Valley Paper", "Bridge reopens after repairs", true },
        { "Valley Paper | Bridge reopens after repairs", "Bridge reopens after repairs", true },
        { "Bridge reopens after repairs \u2013 Valley Paper", "Bridge reopens after repairs", true },
        { "Valley Paper \u2013 Bridge reopens after repairs", "Bridge reopens after repairs", true },
        { "Bridge reopens after repairs \u2014 Valley Paper", "Bridge reopens after repairs", true },
        { "Valley Paper \u2014 Bridge reopens after repairs", "Bridge reopens after repairs", true },
        { "Bridge reopens after repairs \u00B7 Valley Paper", "Bridge reopens after repairs", true },
        { "Valley Paper \u00B7 Bridge reopens after repairs", "Bridge reopens after repairs", true },
        { "Bridge reopens after repairs :: Valley Paper", "Bridge reopens after repairs", true },
        { "Valley Paper :: Bridge reopens after repairs", "Bridge reopens after repairs", true },
        { "Bridge reopens after repairs: Valley Paper", "Bridge reopens after repairs", true },
        { "Valley Paper: Bridge reopens after repairs", "Bridge reopens after repairs", true },
        { "Valley Paper: Bridge reopens after repairs | Daily Example", "Valley Paper: Bridge reopens after repairs", true },
        // Guillemets, a bullet, a slash, a tilde and a greater-than sign with a blank on
        // either side, at either end and between a site, a section and the story.
        { "Story \u00BB The Paper", "Story", true },
        { "The Paper \u00BB Blog Archive \u00BB Story", "Story", true },
        { "The Paper \u00AB Story", "Story", true },
        { "Story \u00AB The Paper", "Story", true },
        { "Story \u2022 The Paper", "Story", true },
        { "The Paper \u2022 Story", "Story", true },
        { "Story / The Paper", "Story", true },
        { "The Paper / Story", "Story", true },
        { "Story ~ The Paper", "Story", true },
        { "The Paper ~ Story", "Story", true },
        { "The Paper > News > Story", "Story", true },
        { "Story > The Paper", "Story", true },
        // Headings that only look like the title: symbols, hyphens and Turkish i count.
        { "C++", "C", false },
        { "Q&A", "QA", false },
        { "1/2 price", "12 price", false },
        { "50% off", "50 off", false },
        { "#1 in the charts", "1 in the charts", false },
        { "Ask me@home", "Ask mehome", false },
        { "Bridge reopens after repairs", "Bridge re-opens after repairs", false },
        { "Kil", "K\u0131l", false },
        { "K\u0131l", "Kil", false },
        { "K\u0131l", "K\u0130L", false },
        { "C++ \u00BB The Paper", "C", false },
        { "The Paper / C++", "C", false },
        { "Kil \u00BB The Paper", "K\u0131l", false },
        { "The Paper ~ K\u0131l", "Kil", false },
        // Without its blanks the mark belongs to the text.
        { "Either/Or", "Or", false },
        { "Story\u00BBThe Paper", "Story", false },
        { "x>y holds", "y holds", false },
        // A byline and the headline: without it the page would keep three words of byline.
        { "Bridge reopens after repairs, and the whole valley is glad to see it open again",
          "Bridge reopens after repairs, and the whole valley is glad to see it open again", false, false },
        { "Bridge reopens", "Bridge reopens", false, false },
    };
    // What the rule got right before stays right.
    const TitleCase guards[] = {
        { "Bridge reopens after repairs", "BRIDGE REOPENS \u2014 AFTER REPAIRS!", true },
        { "Don't stop the \"music\"", "Don\u2019t stop the \u201Cmusic\u201D", true },
        { "Co-op opens", "Co\u2013op opens", true },
        { "Kil", "KIL", true },
        { "K\u0131l", "KIL", true },
        { "Kil", "K\u0130L", true },
        { "K\u0131\u015F geldi", "KI\u015E GELD\u0130", true },
        { "Left side - Middle part - Right side", "Middle part", false },
        { "Mozilla - Wikipedia", "Mozill", false },
    };
    // Fifty words of story, enough that dropping the heading does not leave the page nearly empty.
    const QString story = paragraphs(2, 25, "story");
    const auto check = [&](const TitleCase& c) {
        const QString title = QString::fromUtf8(c.title);
        const QString heading = QString::fromUtf8(c.heading);
        // Title and heading are escaped, so signs as in "x>y holds" or "Q&A" reach the extractor
        // as text and not as broken markup. The byline makes the heading the second block, which
        // still counts as the top of the page.
        const QString html = QStringLiteral("<html><head><title>") + title.toHtmlEscaped() +
            QStringLiteral("</title></head><body><article><p>By Ada Lovel</p><h1>") + heading.toHtmlEscaped() +
            QStringLiteral("</h1>") + (c.story ? story : QString()) + QStringLiteral("</article></body></html>");
        const QStringList blocks = savedBlocks(html);
        // The heading is looked for by its exact block text. Comparing the negated search with
        // dropped lets one check serve both kinds of row: the heading gone where it should go, and
        // still there where it should stay.
        EXPECT_EQ(!blocks.contains(QStringLiteral("h1:") + heading), c.dropped)
            << "title \"" << c.title << "\", heading \"" << c.heading << "\": " << blocks.join(QLatin1String(" / ")).toStdString();
        // The byline has to stay first whether the heading goes or not, so removing the heading
        // must not take what stands before it.
        EXPECT_EQ(blocks.first(), QStringLiteral("p:By Ada Lovel")) << c.title;
    };
    for (const TitleCase& c : cases) {
        check(c);
    }
    for (const TitleCase& c : guards) {
        check(c);
    }
}

TEST(ArticlePageRules, CaptionsOutsideFiguresAreCaptions)
{
    // 30 words, long enough to be told apart from a caption: the guard with the class has-caption
    // wraps this text and expects it kept as a paragraph.
    const QString story = words(30, "story");
    const QString storyBlock = QStringLiteral("p:") + story;
    // A caption takes the place of the alt text, so "bridge" in the first row is gone from the
    // image block. Caption and credit are joined by a blank, inside a wrapper as well as after a
    // figure that already has a caption. A caption before its picture is held for it. With the
    // picture inside noscript there is no image block to join, so the caption is dropped while
    // "End." stays. Names such as photoCredit and photo-caption count, captioned-list does not.
    const PageCase cases[] = {
        { "a caption division after its picture",
          QStringLiteral("<p>") + story + QStringLiteral("</p><img src=\"/a.jpg\" alt=\"bridge\"><div class=\"caption\"><p>"
                                                         "The bridge at dusk.</p></div>"),
          { storyBlock, "img:https://news.example.com/a.jpg|The bridge at dusk." } },
        { "a caption and a credit inside a picture's wrapper",
          QStringLiteral("<p>") + story + QStringLiteral("</p><div class=\"wp-caption\"><img src=\"/b.jpg\">"
                                                         "<p class=\"wp-caption-text\">Boats on the &amp; river.</p>"
                                                         "<span class=\"image-credit\">Photo: Ann Lee</span></div>"),
          { storyBlock, "img:https://news.example.com/b.jpg|Boats on the & river. Photo: Ann Lee" } },
        { "a credit after a figure adds to its caption",
          QStringLiteral("<p>") + story + QStringLiteral("</p><figure><img src=\"/c.jpg\"><figcaption>The mill.</figcaption>"
                                                         "</figure><small class=\"photoCredit\">Getty Images</small>"),
          { storyBlock, "img:https://news.example.com/c.jpg|The mill. Getty Images" } },
        { "a caption before its picture",
          QStringLiteral("<p>") + story + QStringLiteral("</p><div id=\"photo-caption\">Flooded square</div>"
                                                         "<img src=\"/d.jpg\" alt=\"d\">"),
          { storyBlock, "img:https://news.example.com/d.jpg|Flooded square" } },
        { "a caption whose picture is gone is no story text",
          QStringLiteral("<p>") + story + QStringLiteral("</p><noscript><img src=\"/e.jpg\"></noscript>"
                                                         "<div class=\"caption\">A lost picture</div><p>End.</p>"),
          { storyBlock, "p:End." } },
        // Guards.
        { "a story wrapper whose name ends in caption stays text",
          QStringLiteral("<div class=\"has-caption\"><p>") + story + QStringLiteral("</p></div><p>Short.</p>"),
          { storyBlock, "p:Short." } },
        { "credit in the text and caption-like names stay text",
          QStringLiteral("<p>") + story + QStringLiteral("</p><p>Banks gave credit to the town.</p>"
                                                         "<div class=\"captioned-list\"><p>Captioned list text.</p></div>"),
          { storyBlock, "p:Banks gave credit to the town.", "p:Captioned list text." } },
    };
    expectBlocks(cases);
}

TEST(ArticlePageRules, LoneSurrogatesFromPagesBecomeReplacementCharacters)
{
    // A page decoded from UTF-16 bytes holding a lone high surrogate.
    QString utf16Page = QStringLiteral("<html><body><article><p>") + words(40, "story") + QStringLiteral(" ");
    // Followed by a blank and not by a low surrogate, this half stands for no character. It is
    // added as a QChar because a universal character name in a literal may not name a surrogate.
    utf16Page += QChar(0xD83D);
    // The numeric reference names the same half in plain ASCII, so it passes through the decoding
    // of the bytes unchanged and has to be replaced later, when references are decoded.
    utf16Page += QStringLiteral(" end &#xD83D; kept</p></article></body></html>");
    QByteArray bytes("\xFF\xFE", 2);
    // Copies the code units in the memory order of the host, which agrees with the little-endian
    // byte order mark above on a little-endian machine. QString counts 16-bit units, so the number
    // of bytes is twice its size.
    bytes += QByteArray(reinterpret_cast<const char*>(utf16Page.utf16()), utf16Page.size() * 2);
    const QString decoded = Engine::decodeHTMLData(bytes);
    // The page has no surrogate pair, so a D83D left after decoding could only be the lone half.
    // The reference does not trip this check, being still eight characters of text.
    EXPECT_FALSE(decoded.contains(QChar(0xD83D)));
    const QStringList blocks = describeAll(Engine::extract(decoded, pageURL).blocks);
    // The raw half and the one written as a reference each end as one U+FFFD in their place, so
    // the words beside them are neither lost nor joined.
    EXPECT_EQ(blocks, QStringList { QStringLiteral("p:") + words(40, "story") + QStringLiteral(" \uFFFD end \uFFFD kept") });

    // Text handed over directly: a lone low surrogate goes, a pair stays.
    QString text = QStringLiteral("<p>a ");
    // The blank before it means that there is no high half for this low surrogate to complete.
    text += QChar(0xDC00);
    text += QStringLiteral(" b ");
    text += QChar(0xD83D);
    // With the D83D before it this is the pair for U+1F600: 0x10000 + 0x3D * 0x400 + 0x200. The
    // halves are added in two steps but lie side by side in the string, so they form one
    // character.
    text += QChar(0xDE00);
    text += QStringLiteral("</p>");
    // No address is given, as the text has no links or pictures to resolve. A rule that replaced
    // surrogates one at a time, without looking at the neighbour, would turn the emoji into two
    // replacement characters and fail here.
    EXPECT_EQ(describeAll(Engine::extractBlocks(text)), QStringList { QString::fromUtf8("p:a \uFFFD b \U0001F600") });
}
