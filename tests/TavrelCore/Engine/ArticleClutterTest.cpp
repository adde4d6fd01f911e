// Saved pages keep the article, all of it, and nothing else: page furniture marked by class
// or id words, lists of links, hidden teasers, machine-made alt text, text outside paragraphs,
// teaser indexes and picture widgets; titles without the site's name; right-to-left pages.

#include "ArticleExtractorEngine.h"
#include "BlockDescriptions.h"
#include "QtTestPrinters.h"

#include <QStringList>

#include <gtest/gtest.h>

using Engine = ArticleExtractorEngine;
using BlockDescriptions::describeAll;
using BlockDescriptions::words;

namespace {

// Blocks of a whole page, as a saved web article gets them.
QStringList pageBlocks(const QString& html)
{
    // Region choice runs first, then block extraction on the chosen part only, so furniture can
    // vanish in either step. The tests that call extractBlocks directly leave out the first step
    // and check the second alone.
    return describeAll(Engine::extractBlocks(Engine::pickPrimaryContentRegion(html)));
}

// One input and the blocks wanted from it, written as describeAll gives them: a kind, a colon and
// the text, such as "p:...", "li:..." or "h2:...", and for a picture "img:address|caption", with
// no bar when there is no caption. The name is printed when the comparison fails. The tables fill
// the members by position, so their order matters.
struct PageCase {
    const char* name;
    QString html;
    QStringList expected;
};

// The same string goes into the pages and into the wanted blocks, so the two sides agree whatever
// words() produces. It must stay above storyBlock, which is built from it: constants of one source
// file are initialized in the order they are written.
const QString story = words(40, "story");
const QString storyBlock = QStringLiteral("p:") + story;

} // namespace

// The wanted list is compared whole, so a case fails both when furniture is left in and when
// article text is lost with it.
TEST(ArticleClutter, ContainersNamedByClassOrIdWords)
{
    // Puts the tested markup after the story paragraph and inside the same main region. Picking
    // the region therefore cannot get rid of it by itself; if the wanted list is only storyBlock,
    // the names of the containers must have had their effect.
    const auto page = [](const QString& around) {
        return QStringLiteral("<body><div role=\"main\"><p>") + story + QStringLiteral("</p>") + around +
            QStringLiteral("</div></body>");
    };
    // The first four cases want the story alone. The fifth holds near misses, such as "commentary"
    // beside "comments" and "shareable-quote" beside "share-icons", so matching on a bare prefix
    // or substring would lose text. In the last case the outer div's name contains "share" but the
    // div holds the story: removing it would empty the page, while the inner "share" div still has
    // to go.
    const PageCase cases[] = {
        { "comments and related stories in a wide region",
          page(QStringLiteral("<div class=\"comments\"><p>Reader comment on the story</p></div>"
                              "<div class=\"pane-related-stories\"><h3><a href=\"/other\">Other story</a></h3></div>")),
          { storyBlock } },
        { "comment wrapper, share icons, header by id",
          QStringLiteral("<body><div id=\"header\"><p>Home World Sport</p></div><div class=\"content\"><p>") + story +
              QStringLiteral("</p><div class=\"comment-wrapper\"><p>First!</p></div><div class=\"share-icons\">"
                             "<p>Share this story</p></div></div></body>"),
          { storyBlock } },
        { "picture and video widgets inside the body",
          page(QStringLiteral("<div class=\"slideshow\"><p>Slide 1 of 12</p></div><section class=\"photo-gallery\">"
                              "<p>View all photos</p></section><div class=\"js-carousel\"><p>Next up</p></div>"
                              "<div id=\"video_player_1\"><p>Watch: the flood in two minutes</p></div>")),
          { storyBlock } },
        { "camel-case and prefixed related names",
          page(QStringLiteral("<div class=\"relatedArticles\"><p>You may also like</p></div>"
                              "<div class=\"sidebar-box\"><p>Most read today</p></div>")),
          { storyBlock } },
        // Names that only look like clutter stay.
        { "commentary, header image, shareable text and loading states are article text",
          page(QStringLiteral("<div class=\"commentary\"><p>An opinion on the bridge</p></div>"
                              "<div class=\"header-image\"><p>Under the picture</p></div>"
                              "<div class=\"shareable-quote\"><p>Words worth sharing</p></div>")),
          { storyBlock, "p:An opinion on the bridge", "p:Under the picture", "p:Words worth sharing" } },
        { "a wrapper of the story whose name holds a clutter word stays",
          QStringLiteral("<body><div class=\"post has-share-bar\"><p>") + story +
              QStringLiteral("</p><div class=\"share\"><p>Share</p></div></div></body>"),
          { storyBlock } },
    };
    // EXPECT_EQ does not end the test, so one failing case does not hide the results of those
    // after it; the name streamed in tells which one it was.
    for (const PageCase& c : cases) {
        EXPECT_EQ(pageBlocks(c.html), c.expected) << c.name;
    }
}

// Pins both the size of the budget for removals by name and its separation from the one the
// sponsored box draws on. Of 45 comments the first 40, numbered 0 to 39, go and numbers 40 to 44
// stay. A change to that limit has to change this expectation too.
TEST(ArticleClutter, ClutterNamesHaveTheirOwnRemovalBudget)
{
    // Many comments, each marked by its name, do not use up the removals that the banners
    // and sidebars after them need.
    QString html;
    // 45 is five more than the 40 removals the wanted list allows for, so the limit is really
    // reached. The number in each text shows which comments survived and that removal runs from
    // the top of the page.
    for (int i = 0; i < 45; ++i) {
        html += QStringLiteral("<div class=\"comment\"><p>Comment %1</p></div>").arg(i);
    }
    // This box stands after all the comments, when their budget is already used up. With one
    // shared budget "p:Sponsored" would appear in the result between Comment 44 and Story.
    html += QStringLiteral("<div class=\"sponsored\"><p>Sponsored</p></div><p>Story</p>");
    // Called without picking a region first, so that the count of removals depends on this markup
    // alone.
    EXPECT_EQ(describeAll(Engine::extractBlocks(html)),
              QStringList({ "p:Comment 40", "p:Comment 41", "p:Comment 42", "p:Comment 43", "p:Comment 44", "p:Story" }));
}

// Whether a list goes depends on more than its links. The cases vary its place among the
// paragraphs, where the links lead, how much of the text is linked, how many items there are and
// how much other text the page has.
TEST(ArticleClutter, ListsOfLinks)
{
    // The two paragraphs give the lists a before, a between and an after. Their words differ, so a
    // lost or swapped paragraph shows in the comparison.
    const QString intro = QStringLiteral("<p>") + words(12, "intro") + QStringLiteral("</p>");
    const QString more = QStringLiteral("<p>") + words(12, "more") + QStringLiteral("</p>");
    const QString introBlock = QStringLiteral("p:") + words(12, "intro");
    const QString moreBlock = QStringLiteral("p:") + words(12, "more");
    // The lists that go have three items and stand before or after all the paragraphs; a little
    // unlinked text, as in "(2 days ago)", does not save one. In the references only "Rivers" is
    // linked, 6 of the 38 characters of "Smith, J. (2003). Rivers. Water Press.", so they stay.
    // Two items stay as well, even at the end. Items of a kept ordered list carry their number, as
    // in "li:1. Smith", and those of an unordered list do not.
    const PageCase cases[] = {
        { "read-next headlines after the story go",
          intro + more + QStringLiteral("<ul><li><a href=\"/a\">Bridge closes for the winter</a></li>"
                                        "<li><a href=\"/b\">Council votes on the budget</a></li>"
                                        "<li><a href=\"https://x.org/c\">Rain expected all week</a> (2 days ago)</li></ul>"),
          { introBlock, moreBlock } },
        { "a keyword list before the story goes",
          QStringLiteral("<ol class=\"kw\"><li><a href=\"/t/river\">River</a></li><li><a href=\"/t/town\">Town</a></li>"
                         "<li><a href=\"/t/floods\">Floods</a></li></ol>") + intro + more,
          { introBlock, moreBlock } },
        // Lists that are part of the article stay.
        { "a table of contents links within the page",
          QStringLiteral("<ul><li><a href=\"#one\">Where it began</a></li><li><a href=\"#two\">What changed</a></li>"
                         "<li><a href=\"#three\">What comes next</a></li></ul>") + intro + more,
          { "li:Where it began", "li:What changed", "li:What comes next", introBlock, moreBlock } },
        { "a list of links among the paragraphs",
          intro + QStringLiteral("<ul><li><a href=\"https://a.org/r1\">River survey 2023</a></li>"
                                 "<li><a href=\"https://a.org/r2\">Flood map of the valley</a></li>"
                                 "<li><a href=\"https://a.org/r3\">Council minutes, May</a></li></ul>") + more,
          { introBlock, "li:River survey 2023", "li:Flood map of the valley", "li:Council minutes, May", moreBlock } },
        { "references at the end, mostly their own text",
          intro + more + QStringLiteral("<ol><li>Smith, J. (2003). <a href=\"https://doi.org/1\">Rivers</a>. Water Press.</li>"
                                        "<li>Ng, K. (2010). <a href=\"https://doi.org/2\">Banks</a>. Hydrology 4.</li>"
                                        "<li>Roe, A. (2019). <a href=\"https://doi.org/3\">Floods</a>. Field Notes.</li></ol>"),
          { introBlock, moreBlock, "li:1. Smith, J. (2003). Rivers. Water Press.", "li:2. Ng, K. (2010). Banks. Hydrology 4.",
            "li:3. Roe, A. (2019). Floods. Field Notes." } },
        { "a page that is a list of links keeps it",
          QStringLiteral("<p>This week's reading:</p><ul><li><a href=\"/1\">") + words(10, "first") +
              QStringLiteral("</a></li><li><a href=\"/2\">") + words(10, "second") + QStringLiteral("</a></li><li><a href=\"/3\">") +
              words(10, "third") + QStringLiteral("</a></li></ul>"),
          { "p:This week's reading:", QStringLiteral("li:") + words(10, "first"), QStringLiteral("li:") + words(10, "second"),
            QStringLiteral("li:") + words(10, "third") } },
        { "two links are no link list",
          intro + QStringLiteral("<ul><li><a href=\"/a\">Part one</a></li><li><a href=\"/b\">Part two</a></li></ul>"),
          { introBlock, "li:Part one", "li:Part two" } },
    };
    // The fragments go straight to extractBlocks, with no body or main around them, so a list can
    // only disappear through the block step and not because another region was chosen.
    for (const PageCase& c : cases) {
        EXPECT_EQ(describeAll(Engine::extractBlocks(c.html)), c.expected) << c.name;
    }
}

// Being hidden is not enough for removal. Beside a visible story the hidden part goes, but where
// the only visible text is "Loading" the hidden part is the article and has to stay, with its
// heading and in its place before the visible paragraph.
TEST(ArticleClutter, HiddenElements)
{
    // Made with a larger count than the story, 60 against 40, so a rule that keeps whichever part
    // is longer would choose the teaser and fail the first case.
    const QString teaser = words(60, "teaser");
    const PageCase cases[] = {
        { "a long hidden teaser beside the visible story goes",
          QStringLiteral("<div hidden><p>") + teaser + QStringLiteral("</p></div><p>") + story + QStringLiteral("</p>"),
          { storyBlock } },
        { "a page a script reveals keeps its body",
          QStringLiteral("<div id=\"app\" style=\"display:none\"><h1>Revealed</h1><p>") + story +
              QStringLiteral("</p></div><p>Loading</p>"),
          { "h1:Revealed", storyBlock, "p:Loading" } },
    };
    for (const PageCase& c : cases) {
        EXPECT_EQ(describeAll(Engine::extractBlocks(c.html)), c.expected) << c.name;
    }
}

// An image's caption comes from its figcaption or its alt text, and each case settles when the one
// or the other counts. The order of the elements matters: a figcaption after the image becomes its
// caption, while one before it has already become a paragraph.
TEST(ArticleClutter, ImageCaptions)
{
    // The path ends in a slash, so "c.png" resolves below /a/, while "/p/IMG_2041.JPG?w=800"
    // starts again at the host and keeps its query. Without the base the wanted addresses could
    // not be absolute.
    const QUrl base(QStringLiteral("https://news.example.com/a/"));
    // One text serves as alt and as figcaption, which is what lets the cases check that it is
    // shown once and not twice.
    const QString figureText = QStringLiteral("The bridge at dusk, seen from the north bank.");
    // "IMG_2041" is dropped although it lacks the .JPG of its file, but "Bridge" on bridge.jpg
    // stays, so an alt equal to the file's base name is not refused in general. "E = mc^2" stays
    // too: a caret alone does not make TeX source, unlike the backslash commands in the case
    // before it.
    const PageCase cases[] = {
        { "file names and addresses are no captions",
          QStringLiteral("<img src=\"performance.jpg\" alt=\"performance.jpg\"><img src=\"/p/IMG_2041.JPG?w=800\" "
                         "alt=\"IMG_2041\"><img src=\"c.png\" alt=\"https://cdn.example.com/c.png\">"),
          { "img:https://news.example.com/a/performance.jpg", "img:https://news.example.com/p/IMG_2041.JPG?w=800",
            "img:https://news.example.com/a/c.png" } },
        { "TeX source is no caption",
          QStringLiteral("<img src=\"m1.png\" alt=\"{\\displaystyle a_{ij}}\"><img src=\"m2.png\" alt=\"\\frac{1}{2}\">"),
          { "img:https://news.example.com/a/m1.png", "img:https://news.example.com/a/m2.png" } },
        { "descriptions stay captions",
          QStringLiteral("<img src=\"bridge.jpg\" alt=\"Bridge\"><img src=\"sq.png\" alt=\"Flooded market square\">"
                         "<img src=\"f.png\" alt=\"E = mc^2\">"),
          { "img:https://news.example.com/a/bridge.jpg|Bridge", "img:https://news.example.com/a/sq.png|Flooded market square",
            "img:https://news.example.com/a/f.png|E = mc^2" } },
        { "a figure's caption is its image's caption, shown once",
          QStringLiteral("<figure><img src=\"d.jpg\" alt=\"") + figureText + QStringLiteral("\"><figcaption><p>") + figureText +
              QStringLiteral("</p></figcaption></figure>"),
          { QStringLiteral("img:https://news.example.com/a/d.jpg|") + figureText } },
        { "the figcaption wins over a different alt text",
          QStringLiteral("<figure><img src=\"e.jpg\" alt=\"photo of a bridge\"><figcaption>") + figureText +
              QStringLiteral("</figcaption></figure>"),
          { QStringLiteral("img:https://news.example.com/a/e.jpg|") + figureText } },
        { "a caption before its image stays text; alt repeating it is no caption",
          QStringLiteral("<figure><figcaption>") + figureText + QStringLiteral("</figcaption><img src=\"g.jpg\" alt=\"") +
              figureText + QStringLiteral("\"></figure>"),
          { QStringLiteral("p:") + figureText, QStringLiteral("img:https://news.example.com/a/g.jpg") } },
    };
    // The base is passed here because the wanted blocks hold absolute picture addresses.
    for (const PageCase& c : cases) {
        EXPECT_EQ(describeAll(Engine::extractBlocks(c.html, base)), c.expected) << c.name;
    }
}

// Covers text that sits directly in a div. The first three pages also have a heading, so some
// block element is found; the last two have none and go through the fallback for pages without
// block elements. Both ways have to treat breaks alike.
TEST(ArticleClutter, TextOutsideParagraphs)
{
    const QUrl base(QStringLiteral("https://news.example.com/"));
    // One break becomes a newline inside the block and two start a new block, even with a source
    // newline between them as in "<br>\n<br>". A single source newline is only a space. The
    // picture inside a sentence leaves one space in its place and follows as a block of its own.
    // The Japanese sentence has six characters and no spaces, so counting words by spaces would
    // see just one and might take it for too little text.
    const PageCase cases[] = {
        { "a poem's lines stay lines; two breaks end a stanza",
          QStringLiteral("<article><h1>Rain</h1><div class=\"poem\">The river rose<br>and the town slept,<br/>"
                         "then woke<br>\n<br>A boat went by<br>with nobody in it</div></article>"),
          { "h1:Rain", "p:The river rose\nand the town slept,\nthen woke", "p:A boat went by\nwith nobody in it" } },
        { "an inline image does not split the sentence around it",
          QStringLiteral("<h2>Setup</h2><div>Press <img src=\"/i/power.png\" alt=\"the power button\"> to start the "
                         "engine of the boat.</div>"),
          { "h2:Setup", "p:Press to start the engine of the boat.", "img:https://news.example.com/i/power.png|the power button" } },
        { "Chinese and Japanese text counts by the character",
          QString::fromUtf8("<h2>東京</h2><div>今日は雨です</div>"),
          { QString::fromUtf8("h2:東京"), QString::fromUtf8("p:今日は雨です") } },
        // No block element at all: paragraphs as a reader sees them, not source lines.
        { "fallback: a division written across source lines is one paragraph",
          QStringLiteral("<div>A paragraph written\nacross several source\nlines of the page.</div><div>Next one.</div>"),
          { "p:A paragraph written across several source lines of the page.", "p:Next one." } },
        { "fallback: one break is a new line, two a new paragraph, a blank source line too",
          QStringLiteral("<div>Line one<br>line two<br><br>New paragraph\n\nAnd another</div>"),
          { "p:Line one\nline two", "p:New paragraph", "p:And another" } },
    };
    for (const PageCase& c : cases) {
        EXPECT_EQ(describeAll(Engine::extractBlocks(c.html, base)), c.expected) << c.name;
    }
}

// The amount of text must not decide alone. Six cards of words(50) far outweigh an article of
// words(60), yet main is then an index and the article is wanted. Only when main has a story of
// its own does main win.
TEST(ArticleClutter, RegionIsNotAnIndexOfTeaserCards)
{
    // In this form the link is inside the heading and the blurb is plain text, so counting linked
    // text alone would miss most of a card.
    QString cards;
    for (int i = 0; i < 6; ++i) {
        cards += QStringLiteral("<div class=\"card\"><h3><a href=\"/story/%1\">Another headline here</a></h3><p>").arg(i) +
            words(50, "blurb") + QStringLiteral("</p></div>");
    }
    // In this form one link encloses both heading and blurb. It is tested apart from the first
    // because the nesting is the other way round, with no div around each card.
    QString linkedCards;
    for (int i = 0; i < 6; ++i) {
        linkedCards += QStringLiteral("<a href=\"/story/%1\"><h2>Another headline</h2><p>").arg(i) + words(50, "blurb") +
            QStringLiteral("</p></a>");
    }
    // The class is there so that the opening tag is unmistakable in the checks that follow.
    const QString article = QStringLiteral("<article class=\"story\"><p>") + words(60, "story") + QStringLiteral("</p></article>");
    // The chosen region comes back as markup beginning with its own opening tag, so looking at the
    // start of the string is enough to tell which element was picked.
    EXPECT_TRUE(Engine::pickPrimaryContentRegion(QStringLiteral("<body><main>") + article + cards +
                                                 QStringLiteral("</main></body>")).startsWith(QStringLiteral("<article class=\"story\">")));
    EXPECT_TRUE(Engine::pickPrimaryContentRegion(QStringLiteral("<body><main>") + article + linkedCards +
                                                 QStringLiteral("</main></body>")).startsWith(QStringLiteral("<article class=\"story\">")));
    // A story written into main around a teaser card, with section headings and links of
    // its own, is still main's.
    const QString storyInMain = QStringLiteral("<h2><a href=\"#part1\">Part one</a></h2><p>") + words(200, "told") +
        QStringLiteral(" <a href=\"/source\">a source</a></p><h2>Part two</h2><p>") + words(200, "told") + QStringLiteral("</p>");
    // The article is in main here too, as in the two checks above; what differs is that main's
    // other text is two long paragraphs outside any card. Its headings and its two links must not
    // make it look like an index.
    EXPECT_TRUE(Engine::pickPrimaryContentRegion(QStringLiteral("<body><main>") + article + storyInMain +
                                                 QStringLiteral("</main></body>")).startsWith(QStringLiteral("<main>")));
}

// A part of the title is cut only when something else on the page or in its address confirms it as
// the site's name. Without such a confirmation the title stays whole.
TEST(ArticleClutter, TitlesWithoutTheSiteName)
{
    const QUrl url(QStringLiteral("https://www.my-website.org/2024/story"));
    const QString body = QStringLiteral("<article><p>") + story + QStringLiteral("</p></article>");
    struct TitleCase {
        const char* name;
        QString head;
        QString page;
        QString expected;
    };
    // "The Valley Paper" is cut when the page shows it twice, as the logo's alt text and in the
    // footer with spaces around it, and kept when the page shows it once. The case with the name
    // first has its headline repeated instead: cutting the repeated last part there would leave
    // the site's name as the title.
    const TitleCase cases[] = {
        { "en dash before og:site_name", QString::fromUtf8("<title>Bridge reopens after repairs – Daily Example</title>"
                                                            "<meta property=\"og:site_name\" content=\"Daily Example\">"),
          body, QStringLiteral("Bridge reopens after repairs") },
        { "site name in other letter case", QStringLiteral("<title>Bridge reopens after repairs | DAILY EXAMPLE</title>"
                                                           "<meta property=\"og:site_name\" content=\"Daily Example\">"),
          body, QStringLiteral("Bridge reopens after repairs") },
        { "site name matching the host", QString::fromUtf8("<title>Bridge reopens after repairs — My Website</title>"), body,
          QStringLiteral("Bridge reopens after repairs") },
        { "a name the page repeats as its logo and footer",
          QStringLiteral("<title>Bridge reopens after repairs | The Valley Paper</title>"),
          QStringLiteral("<header><img src=\"/logo.png\" alt=\"The Valley Paper\"></header>") + body +
              QStringLiteral("<footer><span> The Valley Paper </span></footer>"),
          QStringLiteral("Bridge reopens after repairs") },
        // Kept whole.
        { "a name shown once is no site name", QStringLiteral("<title>Bridge reopens after repairs | The Valley Paper</title>"),
          QStringLiteral("<p>The Valley Paper</p>") + body, QStringLiteral("Bridge reopens after repairs | The Valley Paper") },
        { "a site name before the headline leaves the headline",
          QStringLiteral("<title>The Valley Paper | Bridge reopens</title>"),
          QStringLiteral("<h1>Bridge reopens</h1><span>Bridge reopens</span>") + body,
          QStringLiteral("The Valley Paper | Bridge reopens") },
        { "a subtitle is no site name", QString::fromUtf8("<title>Bridge reopens – what it means for the town</title>"
                                                          "<meta property=\"og:site_name\" content=\"Daily Example\">"),
          body, QString::fromUtf8("Bridge reopens – what it means for the town") },
    };
    for (const TitleCase& c : cases) {
        // The whole page goes through extract, because the title depends on the head, the body and
        // the address together. Each case supplies its own head and body content.
        EXPECT_EQ(Engine::extract(QStringLiteral("<html><head>") + c.head + QStringLiteral("</head><body>") + c.page +
                                      QStringLiteral("</body></html>"),
                                  url)
                      .title,
                  c.expected)
            << c.name;
    }
}

// A block on a right-to-left page gets a leading mark when its own first letters would not make it
// read that way. Blocks that already start right to left and code blocks get none.
TEST(ArticleClutter, RightToLeftPagesReadRightToLeft)
{
    // The trailing space keeps the sentences apart when the text is repeated six times below. It
    // is also why the wanted texts are trimmed.
    const QString arabic = QString::fromUtf8("نهر المدينة تغير مجراه في الربيع الماضي ");
    // Starts with Latin letters though most of it is Arabic. Qt takes a string's direction from
    // its first strong character, so without a mark this paragraph would read left to right.
    const QString latinFirst = QStringLiteral("iPhone 15 ") + arabic;
    // Gives four blocks, one for each situation: digits only, Latin first, Arabic first and code.
    // The checks below address them by these positions.
    const QString page = QStringLiteral("<article><h2>2024</h2><p>") + latinFirst + QStringLiteral("</p><p>") +
        arabic.repeated(6) + QStringLiteral("</p><pre>x = 1</pre></article>");
    // U+200F, the right-to-left mark: invisible, but a strong right-to-left character, so putting
    // it first settles the direction of the text.
    const QChar mark(0x200F);

    // The attribute's value is in capitals on purpose, as HTML compares it without regard to
    // letter case.
    const auto blocks = Engine::extract(QStringLiteral("<html dir=\"RTL\"><body>") + page + QStringLiteral("</body></html>")).blocks;
    // ASSERT and not EXPECT, since the lines below index blocks 0 to 3 and would read past the end
    // of a shorter list.
    ASSERT_EQ(blocks.size(), 4);
    // Digits have no strong direction, so a heading made of them needs the mark as much as Latin
    // text does.
    EXPECT_EQ(blocks[0].text, QString(mark) + QStringLiteral("2024"));
    EXPECT_EQ(blocks[1].text, QString(mark) + latinFirst.trimmed());
    // Checks the effect as well as the character: Qt itself now sees the paragraph as right to
    // left.
    EXPECT_TRUE(blocks[1].text.isRightToLeft());
    EXPECT_FALSE(blocks[2].text.startsWith(mark)); // already starts right to left
    EXPECT_EQ(blocks[3].text, QStringLiteral("x = 1")); // code reads left to right

    // The body's dir counts too; the article's own dir wins; no dir, no mark.
    EXPECT_TRUE(Engine::extract(QStringLiteral("<html><body dir=rtl>") + page + QStringLiteral("</body></html>"))
                    .blocks[1].text.startsWith(mark));
    // replace() changes the string it is called on, so it works on a copy and leaves page as it
    // was for the last check.
    const QString ltrArticle = QString(page).replace(QStringLiteral("<article>"), QStringLiteral("<article dir=\"ltr\">"));
    // The article's "ltr" is nearer to the text than the "rtl" on html, so block 1 comes back
    // without a mark.
    EXPECT_EQ(Engine::extract(QStringLiteral("<html dir=\"rtl\"><body>") + ltrArticle + QStringLiteral("</body></html>"))
                  .blocks[1].text,
              latinFirst.trimmed());
    // With no dir anywhere the mostly Arabic text is not used to guess a direction, and the
    // paragraph stays unmarked.
    EXPECT_EQ(Engine::extract(QStringLiteral("<html><body>") + page + QStringLiteral("</body></html>")).blocks[1].text,
              latinFirst.trimmed());
}
