// Saved pages keep what a reader sees inside and between blocks: pictures inside paragraphs in
// their place, line breaks of poems and addresses, the numbers of ordered lists, nested lists
// after their item, the words of blocks inside quotes and list items apart, and the rows of
// data tables (a table inside one included) and the terms of definition lists; feed entries
// and book chapters number ordered lists the same way, and all three keep every word of
// addresses, disclosures, captions of figures without a picture and code inside a quote or
// list item, in its place.

#include "ArticleExtractorEngine.h"
#include "BlockDescriptions.h"

#include <QStringList>

#include <gtest/gtest.h>

using Engine = ArticleExtractorEngine;
using BlockDescriptions::describeAll;

namespace {

const QUrl pageURL(QStringLiteral("https://news.example.com/2024/05/story"));

// This paragraph is both story text and marker: savedBlocks writes it into the page and then looks
// for the block "p:" plus the same words. It must come back character for character, so it is
// plain text without tags, references or double blanks.
const QString opening = QStringLiteral(
    "The harbour museum opened its new hall on Saturday, and the queue reached the end of the old quay before noon.");
// Must differ from the opening paragraph, since savedBlocks finds each by its full text and cuts
// out what lies between. With equal texts both searches would stop at the same block, and the
// length handed to mid would be -1, which in Qt means everything to the end.
const QString closing = QStringLiteral(
    "Volunteers will keep the hall open every weekend until the end of the summer, the curator said.");

// A saved page whose article holds `body` between two paragraphs of the story.
QStringList savedBlocks(const QString& body)
{
    // The body goes in as it stands between a closed and a newly opened paragraph, so it has to be
    // whole, balanced markup. The heading repeats the title and stands before the opening
    // paragraph, so whether it is kept has no effect on the result.
    const QString html = QStringLiteral("<html><head><title>Harbour hall opens</title></head><body><article>"
                                        "<h1>Harbour hall opens</h1><p>")
        + opening + QStringLiteral("</p>") + body + QStringLiteral("<p>") + closing
        + QStringLiteral("</p></article></body></html>");
    QStringList blocks = describeAll(Engine::extract(html, pageURL).blocks);
    // Only what stands between the two paragraphs of the story.
    const qsizetype first = blocks.indexOf(QStringLiteral("p:") + opening);
    const qsizetype last = blocks.indexOf(QStringLiteral("p:") + closing);
    // A missing closing paragraph gives -1, which is less than a valid first, so the condition
    // covers either paragraph missing and the two in the wrong order. All blocks are then
    // returned: the failed comparison prints the whole reading, and a row that expects no blocks
    // cannot pass by accident, as it would with an empty list.
    if (first < 0 || last < first) {
        return blocks;
    }
    // With the opening at 0 and the closing at 3 this is mid(1, 2), the blocks 1 and 2. When the
    // two stand next to each other the length is 0 and the list is empty, which is how a body that
    // gives no blocks is seen.
    return blocks.mid(first + 1, last - first - 1);
}

// One row of a table. The html is a fragment, not a page, and expected is its reading in the
// notation of describeAll, where a prefix tells the kind of block: p, q, li, code, h2 or h3 for
// headings, and img with the address and, after a bar, the caption or alt text. The name serves
// the failure message.
struct Case {
    const char* name;
    QString html;
    QStringList expected;
};

// Takes the rows as a braced list whose elements live until the call ends, so the references in
// the loop stay valid. Each row is read as a saved page of its own and shares nothing with the row
// before it.
void expectSaved(std::initializer_list<Case> cases)
{
    for (const Case& c : cases) {
        // EXPECT and not ASSERT: a row that fails is reported under its name and the rows after it
        // still run.
        EXPECT_EQ(savedBlocks(c.html), c.expected) << c.name;
    }
}

// Reads the fragment with no page around it and no story before or after. Nothing is cut from the
// result, so the expected list must match all blocks of the entry, where savedBlocks compares just
// those between its two paragraphs.
QStringList feedEntryBlocks(const QString& body)
{
    return describeAll(Engine::extractBlocks(body, pageURL, Engine::ExtractionMode::feedEntry));
}

QStringList bookChapterBlocks(const QString& body)
{
    const Engine::ImageURLFilter anyPicture = [](const QString&) { return true; };
    // A chapter is handed over as a whole XHTML document. Its title, "One", appears in no expected
    // list, so text of the head leaking into the blocks would fail the rows read this way.
    const QString chapter = QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>One</title></head>"
                                           "<body>")
        + body + QStringLiteral("</body></html>");
    return describeAll(
        Engine::extractBlocks(chapter, QUrl(QStringLiteral("file:///book/one.xhtml")), anyPicture, Engine::ExtractionMode::book));
}

} // namespace

// A picture splits its paragraph: the words before it, the picture and the words after it become
// three blocks in that order. A caption after the picture joins the image block behind the bar;
// one before it stays a paragraph, and alt text with the same words is left out so that they do
// not appear twice. In the last row the emoji gives way to its alt character, while the 16 by 16
// icon and the 1 by 1 pixel leave no block and do not split the sentence.
TEST(SavedPageBlocks, PicturesInsideParagraphsStandInTheirPlace)
{
    expectSaved({
        { "alone", QStringLiteral("<p><img src=\"/pictures/hall.jpg\" alt=\"The new hall\"></p>"),
          { QStringLiteral("img:https://news.example.com/pictures/hall.jpg|The new hall") } },
        { "inside a link",
          QStringLiteral("<p><a href=\"/pictures/big.jpg\"><img src=\"/pictures/medium.jpg\"></a></p>"),
          { QStringLiteral("img:https://news.example.com/pictures/medium.jpg") } },
        { "between words",
          QStringLiteral("<p>The bell hangs by the door<img src=\"/pictures/bell.jpg\">where it rang for ninety years.</p>"),
          { QStringLiteral("p:The bell hangs by the door"), QStringLiteral("img:https://news.example.com/pictures/bell.jpg"),
            QStringLiteral("p:where it rang for ninety years.") } },
        { "in a paragraph of a figure, with its caption",
          QStringLiteral("<figure><p><img src=\"/pictures/lamp.jpg\"></p><figcaption>The old lamp</figcaption></figure>"),
          { QStringLiteral("img:https://news.example.com/pictures/lamp.jpg|The old lamp") } },
        { "in a figure after its caption: the caption is text, alt text repeating it goes",
          QStringLiteral("<figure><figcaption>The old lamp</figcaption><img src=\"/pictures/lamp.jpg\" alt=\"The old lamp\">"
                         "</figure>"),
          { QStringLiteral("p:The old lamp"), QStringLiteral("img:https://news.example.com/pictures/lamp.jpg") } },
        { "emoji, icon and tracker stay out",
          QStringLiteral("<p>Children loved it <img class=\"wp-smiley emoji\" src=\"/e/1f600.png\" alt=\"\U0001F600\"> "
                         "and the <img src=\"/icons/pdf.png\" width=\"16\" height=\"16\">guide "
                         "<img src=\"/t/pixel.gif\" width=\"1\" height=\"1\">too.</p>"),
          { QString::fromUtf8("p:Children loved it \U0001F600 and the guide too.") } },
    });
}

// A single break becomes one newline and two in a row become an empty line, within one block, so
// the stanzas are not two paragraphs. The plain and the self-closing form of the break count
// alike, and text standing straight in a quote follows the same rule.
TEST(SavedPageBlocks, LineBreaksStayInsideTheirParagraph)
{
    expectSaved({
        { "poem", QStringLiteral("<p>line one<br>line two<br/>line three</p>"),
          { QStringLiteral("p:line one\nline two\nline three") } },
        { "stanzas", QStringLiteral("<p>first verse<br><br>second verse</p>"),
          { QStringLiteral("p:first verse\n\nsecond verse") } },
        { "address in a quote", QStringLiteral("<blockquote>Harbour Museum<br>1 Quay Street</blockquote>"),
          { QStringLiteral("q:Harbour Museum\n1 Quay Street") } },
    });
}

// Quotes and lists are flattened in opposite ways. A quote stays one block, and the paragraphs and
// items in it become lines of its text, numbers included. In a list the items become blocks, so a
// nested list ends the block of its item and its own items follow. Text after the nested list
// becomes a further li block without a number and does not advance the count: "then wait an hour"
// stands between the nested item and "2. Cook".
TEST(SavedPageBlocks, BlocksInsideQuotesAndItemsKeepTheirWordsApart)
{
    expectSaved({
        { "quote of a paragraph and a list",
          QStringLiteral("<blockquote><p>We found more than we expected.</p><ul><li>Old coins</li><li>A ship's bell</li></ul>"
                         "</blockquote>"),
          { QStringLiteral("q:We found more than we expected.\nOld coins\nA ship's bell") } },
        { "quote of an ordered list", QStringLiteral("<blockquote><ol><li>Clean</li><li>Oil</li></ol></blockquote>"),
          { QStringLiteral("q:1. Clean\n2. Oil") } },
        { "item holding a nested list",
          QStringLiteral("<ul><li>The north wall needs repair.<ul><li>Two cracks at the base.</li><li>A loose stone.</li></ul>"
                         "</li><li>The roof is sound.</li></ul>"),
          { QStringLiteral("li:The north wall needs repair."), QStringLiteral("li:Two cracks at the base."),
            QStringLiteral("li:A loose stone."), QStringLiteral("li:The roof is sound.") } },
        { "the rest of an item after its nested list",
          QStringLiteral("<ol><li>Prepare<ol><li>Wash the pan</li></ol>then wait an hour</li><li>Cook</li></ol>"),
          { QStringLiteral("li:1. Prepare"), QStringLiteral("li:1. Wash the pan"), QStringLiteral("li:then wait an hour"),
            QStringLiteral("li:2. Cook") } },
        { "item of two paragraphs", QStringLiteral("<ul><li><p>Tickets at the door.</p><p>Children go free.</p></li></ul>"),
          { QStringLiteral("li:Tickets at the door.\nChildren go free.") } },
    });
}

TEST(SavedPageBlocks, OrderedListsKeepTheirNumbers)
{
    // A reversed list without a start begins at its count of items, here 3, and runs down to 1. A
    // value moves the count for later items too: 4 gives iv, and the next item is v. A nested list
    // counts on its own. In the last row the least signed 64-bit number has no positive
    // counterpart, and subtracting one from it overflows; it is ignored, so the reversed list of
    // two counts 2, 1 and the other list 1, 2.
    expectSaved({
        { "plain", QStringLiteral("<ol><li>Mix the flour</li><li>Add the eggs</li><li>Bake</li></ol>"),
          { QStringLiteral("li:1. Mix the flour"), QStringLiteral("li:2. Add the eggs"), QStringLiteral("li:3. Bake") } },
        { "start", QStringLiteral("<ol start=\"7\"><li>Cool it</li><li>Serve it</li></ol>"),
          { QStringLiteral("li:7. Cool it"), QStringLiteral("li:8. Serve it") } },
        { "reversed", QStringLiteral("<ol reversed><li>Bronze</li><li>Silver</li><li>Gold</li></ol>"),
          { QStringLiteral("li:3. Bronze"), QStringLiteral("li:2. Silver"), QStringLiteral("li:1. Gold") } },
        { "value and type",
          QStringLiteral("<ol type=\"i\"><li>Open</li><li value=\"4\">Close</li><li>Lock</li></ol>"),
          { QStringLiteral("li:i. Open"), QStringLiteral("li:iv. Close"), QStringLiteral("li:v. Lock") } },
        { "nested ordered list follows its item",
          QStringLiteral("<ol><li>Prepare<ol type=\"a\"><li>Wash the pan</li><li>Dry the pan</li></ol></li>"
                         "<li>Cook</li></ol>"),
          { QStringLiteral("li:1. Prepare"), QStringLiteral("li:a. Wash the pan"), QStringLiteral("li:b. Dry the pan"),
            QStringLiteral("li:2. Cook") } },
        { "bullets stay bullets", QStringLiteral("<ul><li>Coins</li><li>Bells</li></ul>"),
          { QStringLiteral("li:Coins"), QStringLiteral("li:Bells") } },
        { "the least 64-bit start and value are out of bounds like any other",
          QStringLiteral("<ol reversed start=\"-9223372036854775808\"><li>Low</li><li>Lower</li></ol>"
                         "<ol><li value=\"-9223372036854775808\">Down</li><li>Further</li></ol>"),
          { QStringLiteral("li:2. Low"), QStringLiteral("li:1. Lower"), QStringLiteral("li:1. Down"),
            QStringLiteral("li:2. Further") } },
    });
}

// Each data table below loses its rows when read as layout, and each layout table shows its
// cells as rows ("a · b") when read as data.
TEST(SavedPageBlocks, DataTablesAndDefinitionListsAreReadRowByRowLayoutTablesAsTheirBlocks)
{
    // A table read as data gives a paragraph per row, its cells joined by a middle dot. A table
    // inside a cell breaks the row around it: "Gull" stands alone, then come the two inner rows,
    // then the outer table goes on. The layout rows each hold a sign against data, such as a
    // heading, a quote, or more paragraphs than rows: three in two rows, or two in the single row
    // of an inner table. Short loose cell text such as "Photo: Ana Sol" then gives no block, hence
    // the one empty list.
    expectSaved({
        { "timetable",
          QStringLiteral("<table><tr><th>Day</th><th>Opens</th><th>Closes</th></tr><tr><td>Saturday</td><td>10:00</td>"
                         "<td>18:00</td></tr><tr><td>Sunday</td><td>11:00</td><td>16:00</td></tr></table>"),
          { QString::fromUtf8("p:Day · Opens · Closes"), QString::fromUtf8("p:Saturday · 10:00 · 18:00"),
            QString::fromUtf8("p:Sunday · 11:00 · 16:00") } },
        { "price list without header cells",
          QStringLiteral("<table><tbody><tr><td>Adults</td><td>8 euros</td></tr><tr><td>Children</td><td>free</td></tr>"
                         "</tbody></table>"),
          { QString::fromUtf8("p:Adults · 8 euros"), QString::fromUtf8("p:Children · free") } },
        { "a table of data inside a cell: its rows in that cell's place",
          QStringLiteral("<table><tr><th>Boat</th><th>Details</th></tr><tr><td>Gull</td><td><table><tr><td>Length</td>"
                         "<td>9 m</td></tr><tr><td>Built</td><td>1921</td></tr></table></td></tr><tr><td>Tern</td>"
                         "<td>Small</td></tr></table>"),
          { QString::fromUtf8("p:Boat · Details"), QStringLiteral("p:Gull"), QString::fromUtf8("p:Length · 9 m"),
            QString::fromUtf8("p:Built · 1921"), QString::fromUtf8("p:Tern · Small") } },
        { "definition list",
          QStringLiteral("<dl><dt>Quay</dt><dd>A landing place beside the water.</dd><dt>Bollard</dt>"
                         "<dd>A post to tie a ship to.</dd></dl>"),
          { QStringLiteral("p:Quay"), QStringLiteral("p:A landing place beside the water."), QStringLiteral("p:Bollard"),
            QStringLiteral("p:A post to tie a ship to.") } },
        { "layout table of one cell",
          QStringLiteral("<table><tr><td><p>The hall holds three boats and a lighthouse lamp.</p></td></tr></table>"),
          { QStringLiteral("p:The hall holds three boats and a lighthouse lamp.") } },
        { "layout: one row of two cells", QStringLiteral("<table><tr><td>Photo: Ana Sol</td><td>Hall plan</td></tr></table>"),
          {} },
        { "layout: a heading inside",
          QStringLiteral("<table><tr><th>Hours</th><td><h3>Open daily</h3></td></tr><tr><td>Sat</td><td>10</td></tr></table>"),
          { QStringLiteral("h3:Open daily") } },
        { "layout: a quote inside",
          QStringLiteral("<table><tr><th>Said</th><td><blockquote>We kept every boat.</blockquote></td></tr></table>"),
          { QStringLiteral("q:We kept every boat.") } },
        { "layout: more paragraphs than rows",
          QStringLiteral("<table><tr><td>Left</td><td><p>The hall holds three boats.</p><p>And a lamp.</p><p>And a bell.</p>"
                         "</td></tr><tr><td>Right</td><td>Free</td></tr></table>"),
          { QStringLiteral("p:The hall holds three boats."), QStringLiteral("p:And a lamp."), QStringLiteral("p:And a bell.") } },
        { "layout: a table inside holding a heading",
          QStringLiteral("<table><tr><th>Boat</th><th>Story</th></tr><tr><td>Gull</td><td><table><tr><td><h3>Built in 1921</h3>"
                         "</td></tr></table></td></tr></table>"),
          { QStringLiteral("h3:Built in 1921") } },
        { "layout: a table inside holding more paragraphs than rows",
          QStringLiteral("<table><tr><th>Boat</th><th>Story</th></tr><tr><td>Gull</td><td><table><tr><td><p>One</p>"
                         "<p>Two</p></td></tr></table></td></tr></table>"),
          { QStringLiteral("p:One"), QStringLiteral("p:Two") } },
    });

    // A layout table around the whole page is read as the blocks it holds.
    const QString html = QStringLiteral(
        "<html><head><title>Harbour hall opens</title></head><body><table><tr><td><a href=\"/\">Home</a></td>"
        "<td><h1>Harbour hall opens</h1><p>")
        + opening + QStringLiteral("</p><p>") + closing
        + QStringLiteral("</p></td></tr><tr><td colspan=\"2\">Letters to the editor</td></tr></table></body></html>");
    // Goes to extract directly, since savedBlocks would put the table between two paragraphs of an
    // article, while here the story itself stands in a cell and the table is the page.
    const QStringList blocks = describeAll(Engine::extract(html, pageURL).blocks);
    // Looks for the two paragraphs and not for an exact list, so nothing is demanded of the link
    // "Home", the heading or the letters cell. The joined blocks are printed on failure to show
    // what was read instead.
    EXPECT_TRUE(blocks.contains(QStringLiteral("p:") + opening)) << blocks.join(u'|').toStdString();
    EXPECT_TRUE(blocks.contains(QStringLiteral("p:") + closing)) << blocks.join(u'|').toStdString();
    // The middle dot between blanks is the mark of a joined row and occurs nowhere in this page's
    // own text, so its absence shows that no row was read as data.
    EXPECT_FALSE(blocks.join(u'|').contains(QString::fromUtf8(" · "))) << blocks.join(u'|').toStdString();
}

TEST(OrderedListNumbers, FeedEntriesAndBookChaptersNumberTheirItems)
{
    struct ListCase {
        const char* name;
        QString html;
        QStringList expected;
    };
    // Each list is read by both helpers and must give equal blocks in either mode. With start 9
    // and reversed the count runs 9, 8, since a given start wins over the count of items, which
    // would give 2, 1. Bullets nested in a numbered item carry no number and leave the outer count
    // alone.
    const ListCase cases[] = {
        { "plain", QStringLiteral("<ol><li>Mix the flour</li><li>Add the eggs</li></ol>"),
          { QStringLiteral("li:1. Mix the flour"), QStringLiteral("li:2. Add the eggs") } },
        { "start and reversed", QStringLiteral("<ol start=\"9\" reversed=\"reversed\"><li>Nine</li><li>Eight</li></ol>"),
          { QStringLiteral("li:9. Nine"), QStringLiteral("li:8. Eight") } },
        { "nested list after its item",
          QStringLiteral("<ol><li>Prepare<ul><li>Wash</li><li>Dry</li></ul></li><li>Cook</li></ol>"),
          { QStringLiteral("li:1. Prepare"), QStringLiteral("li:Wash"), QStringLiteral("li:Dry"),
            QStringLiteral("li:2. Cook") } },
        { "the least 64-bit start and value are out of bounds",
          QStringLiteral("<ol reversed start=\"-9223372036854775808\"><li>Low</li><li value=\"-9223372036854775808\">Lower"
                         "</li></ol>"),
          { QStringLiteral("li:2. Low"), QStringLiteral("li:1. Lower") } },
    };
    for (const ListCase& c : cases) {
        // The reader is named before the row, as the same row runs through both and its name alone
        // would not tell which one failed.
        EXPECT_EQ(feedEntryBlocks(c.html), c.expected) << "feed entry: " << c.name;
        EXPECT_EQ(bookChapterBlocks(c.html), c.expected) << "book chapter: " << c.name;
    }
}

// Elements that hold text by their kind, and blocks inside other blocks: every word in its
// place, read alike in a saved page (between two paragraphs of a long story, where loose
// text would go), a feed entry and a book chapter.
TEST(BlockElements, EveryWordStandsInItsPlaceWhereverItIsRead)
{
    // Code does not stay inside an item or a quote: it ends the block, stands as its own with its
    // line breaks and indentation, and the words after it open a new block of the same kind, as in
    // "li:Run this:", the code, "li:then wait". Captions without a picture become paragraphs, and
    // the upper-case PRE shows that tag names match in either case.
    const Case cases[] = {
        { "an address, its lines kept", QStringLiteral("<address>The Paper<br>12 Quay Street<br>Harbour Town</address>"),
          { QStringLiteral("p:The Paper\n12 Quay Street\nHarbour Town") } },
        { "an address of paragraphs",
          QStringLiteral("<address><p>Written by <a href=\"mailto:desk@paper.example\">the desk</a></p><p>12 Quay Street</p>"
                         "</address>"),
          { QStringLiteral("p:Written by the desk"), QStringLiteral("p:12 Quay Street") } },
        { "a disclosure: its label and its text",
          QStringLiteral("<details><summary>Opening hours</summary>Saturday and Sunday from ten</details>"),
          { QStringLiteral("p:Opening hours"), QStringLiteral("p:Saturday and Sunday from ten") } },
        { "a group with its legend", QStringLiteral("<fieldset><legend>Vote</legend>Which boat do you like best</fieldset>"),
          { QStringLiteral("p:Vote"), QStringLiteral("p:Which boat do you like best") } },
        { "a figure of a quote and its caption",
          QStringLiteral("<figure><blockquote>We kept every boat we could.</blockquote><figcaption>The curator, Ana Sol"
                         "</figcaption></figure>"),
          { QStringLiteral("q:We kept every boat we could."), QStringLiteral("p:The curator, Ana Sol") } },
        { "a figure of code and its caption",
          QStringLiteral("<figure><pre>ls -l\ncd /hall</pre><figcaption>Listing 1</figcaption></figure>"),
          { QStringLiteral("code:ls -l\ncd /hall"), QStringLiteral("p:Listing 1") } },
        { "code inside a list item",
          QStringLiteral("<ul><li>Run this:<pre>make\n  make install</pre>then wait</li></ul>"),
          { QStringLiteral("li:Run this:"), QStringLiteral("code:make\n  make install"), QStringLiteral("li:then wait") } },
        { "code inside a quote", QStringLiteral("<blockquote>He typed:<PRE>print(1)\nprint(2)</PRE>and smiled</blockquote>"),
          { QStringLiteral("q:He typed:"), QStringLiteral("code:print(1)\nprint(2)"), QStringLiteral("q:and smiled") } },
        { "a heading group", QStringLiteral("<hgroup><h2>The hall</h2><p>A new home for old boats</p></hgroup>"),
          { QStringLiteral("h2:The hall"), QStringLiteral("p:A new home for old boats") } },
        { "a menu's items", QStringLiteral("<menu><li>Boats</li><li>Lamps</li></menu>"),
          { QStringLiteral("li:Boats"), QStringLiteral("li:Lamps") } },
    };
    for (const Case& c : cases) {
        // savedBlocks sets the fragment inside an article with long paragraphs on either side,
        // whereas the two calls after it read it with no story around it. A rule that leans on
        // neighbouring text would show up as one reader failing and not the others.
        EXPECT_EQ(savedBlocks(c.html), c.expected) << "saved page: " << c.name;
        EXPECT_EQ(feedEntryBlocks(c.html), c.expected) << "feed entry: " << c.name;
        EXPECT_EQ(bookChapterBlocks(c.html), c.expected) << "book chapter: " << c.name;
    }
}
