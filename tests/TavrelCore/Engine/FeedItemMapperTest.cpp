// A parsed feed entry becomes a library item.

#include "FeedParserEngine.h"

#include "ArticleExtractorEngine.h"
#include "BlockDescriptions.h"
#include "HTMLScanner.h"
#include "LinearWorkCheck.h"
#include "ReadingBookStructures.h"
#include "ReadingItem.h"

#include <gtest/gtest.h>

namespace {

ParsedFeedEntry entry(const QString& content, const QString& summary = {})
{
    ParsedFeedEntry e;
    e.guid = QStringLiteral("g-1");
    e.title = QStringLiteral("Entry title");
    e.link = QStringLiteral("https://blog.example/posts/1");
    e.author = QStringLiteral("Writer");
    e.publishedAt = QDateTime(QDate(2024, 5, 1), QTime(6, 0), Qt::UTC);
    e.contentHTML = content;
    e.summaryHTML = summary;
    e.imageURL = QStringLiteral("https://blog.example/lead.jpg");
    e.tags = { QStringLiteral("a"), QStringLiteral("b") };
    return e;
}

// Gives one string per block in document order and drops the block's kind, so a heading and a
// paragraph with the same words look alike. Tests that care about kinds compare
// BlockDescriptions::describeAll instead.
QStringList texts(const ReadingItem& item)
{
    QStringList result;
    for (const ReadingContentBlock& block : item.blocks) {
        result << block.plainText();
    }
    return result;
}

// Random and created once per run, so tests may compare it only with itself, never with a literal.
// All tests in the file can share it because nothing changes it.
const QUuid feedID = QUuid::createUuid();

} // namespace

// Sets content and summary to different words, so that a mix-up of the two sources shows: the
// blocks must hold the content's paragraphs and the excerpt the summary's text.
TEST(FeedItemMapperTest, FillsEveryField)
{
    // The second of slack lets savedAt be coarser than this clock reading. If it were cut to whole
    // seconds, it could lie up to 999 ms before the present moment and would still pass.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    const ParsedFeedEntry source = entry(QStringLiteral("<p>Alpha beta gamma delta.</p><p>Second paragraph here.</p>"),
                                         QStringLiteral("<p>Short &amp; sweet</p>"));
    const ReadingItem item = source.toReadingItem(feedID, QStringLiteral("My Feed"), 220);
    EXPECT_FALSE(item.id.isNull());
    EXPECT_EQ(item.kind, ReadingSourceKind::rssFeed);
    EXPECT_EQ(item.feedID, feedID);
    EXPECT_EQ(item.sourceName, QStringLiteral("My Feed"));
    EXPECT_EQ(item.guid, QStringLiteral("g-1"));
    EXPECT_EQ(item.title, QStringLiteral("Entry title"));
    EXPECT_EQ(item.author, QStringLiteral("Writer"));
    EXPECT_EQ(item.url, QStringLiteral("https://blog.example/posts/1"));
    EXPECT_EQ(item.leadImageURL, QStringLiteral("https://blog.example/lead.jpg"));
    EXPECT_EQ(item.localCoverPath, std::nullopt);
    // Tags are gone and the entity is decoded, so the excerpt is plain text that can be shown
    // without another pass through an HTML decoder.
    EXPECT_EQ(item.excerpt, QStringLiteral("Short & sweet"));
    EXPECT_EQ(texts(item), (QStringList { QStringLiteral("Alpha beta gamma delta."), QStringLiteral("Second paragraph here.") }));
    // The book and comic fields belong to other kinds of item. A feed item has to leave them
    // empty, and a new field of that sort should get its check here.
    EXPECT_EQ(item.bookDirectoryPath, std::nullopt);
    EXPECT_TRUE(item.chapters.isEmpty());
    EXPECT_TRUE(item.tableOfContents.isEmpty());
    EXPECT_TRUE(item.comicPages.isEmpty());
    EXPECT_EQ(item.publishedAt, source.publishedAt);
    EXPECT_GE(item.savedAt, before);
    EXPECT_EQ(item.lastOpenedAt, std::nullopt);
    EXPECT_FALSE(item.isRead);
    EXPECT_FALSE(item.isStarred);
    // Four words in the first paragraph and three in the second. The title and the summary are not
    // counted, though both are set.
    EXPECT_EQ(item.wordCount, 7);
    // 7 words at 220 a minute are a small fraction of a minute, but the estimate does not go below
    // 1.
    EXPECT_EQ(item.estimatedMinutes, 1);
    EXPECT_EQ(item.currentChapterIndex, 0);
    EXPECT_EQ(item.currentPageIndex, 0);
    EXPECT_EQ(item.readingProgress, 0);
    EXPECT_EQ(item.tags, source.tags);
}

TEST(FeedItemMapperTest, LongerOfContentAndSummaryGivesTheBlocks)
{
    // The summary's markup is 39 characters long against 16 for the content, so the summary
    // supplies the blocks. Both show text here; what happens when the longer one shows nothing is
    // checked in ASummaryThatShowsNothingIsNoBody.
    const ReadingItem summaryWins = entry(QStringLiteral("<p>Tiny body</p>"),
                                          QStringLiteral("<p>A much longer summary paragraph.</p>"))
                                        .toReadingItem(feedID, QStringLiteral("F"), 220);
    EXPECT_EQ(texts(summaryWins), QStringList { QStringLiteral("A much longer summary paragraph.") });

    // Both strings are 14 characters long. On equal length the content gives the blocks, while the
    // excerpt still comes from the summary: the two choices are made separately.
    const ReadingItem tie = entry(QStringLiteral("<p>Content</p>"), QStringLiteral("<p>Summary</p>"))
                                .toReadingItem(feedID, QStringLiteral("F"), 220);
    EXPECT_EQ(texts(tie), QStringList { QStringLiteral("Content") });
    EXPECT_EQ(tie.excerpt, QStringLiteral("Summary"));
}

TEST(FeedItemMapperTest, EmptyEntryAndShortSummary)
{
    // Title and link are still set here, yet neither becomes a block, an excerpt or a counted
    // word.
    const ReadingItem empty = entry(QString()).toReadingItem(feedID, QStringLiteral("F"), 220);
    EXPECT_TRUE(empty.blocks.isEmpty());
    // Qt treats a null and an empty QString as equal, so this checks that there is no text, not
    // which of the two states the field is in.
    EXPECT_EQ(empty.excerpt, QString());
    EXPECT_EQ(empty.wordCount, 0);
    // The floor of one minute holds even for zero words, so code that reads the estimate cannot
    // take 1 as a sign that there is text.
    EXPECT_EQ(empty.estimatedMinutes, 1);

    // Too short for the extractor: the excerpt becomes the one paragraph, and is counted.
    const ReadingItem shortOne = entry(QString(), QStringLiteral("Hi!")).toReadingItem(feedID, QStringLiteral("F"), 220);
    // ASSERT rather than EXPECT, because the next lines index blocks[0] and must not run on an
    // empty list.
    ASSERT_EQ(shortOne.blocks.size(), 1);
    EXPECT_EQ(shortOne.blocks[0].kind, ReadingContentBlock::Kind::paragraph);
    EXPECT_EQ(shortOne.blocks[0].text, QStringLiteral("Hi!"));
    EXPECT_EQ(shortOne.excerpt, QStringLiteral("Hi!"));
    EXPECT_EQ(shortOne.wordCount, 1);
    EXPECT_EQ(shortOne.estimatedMinutes, 1);
}

TEST(FeedItemMapperTest, Excerpt)
{
    // The break has to become a blank, or the words would run together as "Onetwo". The second
    // check repeats it with upper-case tags and a space inside the break tag.
    EXPECT_EQ(entry(QString(), QStringLiteral("<p>One<br/>two</p>")).toReadingItem(feedID, {}, 220).excerpt,
              QStringLiteral("One two"));
    EXPECT_EQ(entry(QString(), QStringLiteral("<P>One<BR >two</P>")).toReadingItem(feedID, {}, 220).excerpt,
              QStringLiteral("One two"));

    // A single run of 300 letters offers no word boundary, so the expected 260 letters show that
    // the cut is made by count, in mid-word if need be, and that no ellipsis is added.
    const QString longText = QString(300, QLatin1Char('x'));
    const ReadingItem cut = entry(QStringLiteral("<p>%1</p>").arg(longText)).toReadingItem(feedID, {}, 220);
    EXPECT_EQ(cut.excerpt, QString(260, QLatin1Char('x')));

    // Without a summary the excerpt comes from the blocks' text.
    const ReadingItem fromBlocks = entry(QStringLiteral("<h2>Heading</h2><p>Body text here.</p>")).toReadingItem(feedID, {}, 220);
    EXPECT_EQ(fromBlocks.excerpt, QStringLiteral("Heading Body text here."));

    // Graphemes, not code units: a family emoji counts once.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    QString emojis;
    for (int i = 0; i < 300; ++i) {
        emojis += family;
    }
    const ReadingItem emojiCut = entry(QString(), emojis).toReadingItem(feedID, {}, 220);
    // One family is three surrogate pairs and two joiners, 8 UTF-16 units, so 260 of them are 2080
    // units. A cut at 260 units would keep 32 families and split the next one in half.
    EXPECT_EQ(emojiCut.excerpt.size(), 260 * family.size());
}

// A card's excerpt reads as the summary's text would show: where one block of the summary
// ends and the next begins there is a blank, inline markup joins its words as written.
TEST(FeedItemMapperTest, ExcerptSeparatesTheSummarysBlocks)
{
    // Each case is checked against two functions. The text is what plainTextOfHTML gives; the
    // excerpt is set only where the item's excerpt differs. In these cases that is the table
    // alone, whose cells the excerpt joins with a middle dot: "Name · Age Ada · 36" against "Name
    // Age Ada 36". Left out, the excerpt is null and the text serves for both.
    const struct {
        const char* html;
        const char* text;              // its plain text
        const char* excerpt = nullptr; // the excerpt, where the reader shows the words otherwise
    } cases[] = {
        // Ends of block elements.
        { "<p>The museum opened.</p><p>Second paragraph here.</p>", "The museum opened. Second paragraph here." },
        { "<div>One</div><div>Two</div>", "One Two" },
        { "<ul><li>Milk</li><li>Eggs</li></ul>", "Milk Eggs" },
        { "<dl><dt>Term</dt><dd>Meaning</dd></dl>", "Term Meaning" },
        { "<h1>A</h1><h2>B</h2><h3>C</h3><h4>D</h4><h5>E</h5><h6>F</h6>Tail", "A B C D E F Tail" },
        { "<blockquote>Quoted</blockquote>Said", "Quoted Said" },
        { "<pre>code()</pre>After", "code() After" },
        { "<table><tr><th>Name</th><th>Age</th></tr><tr><td>Ada</td><td>36</td></tr></table>", "Name Age Ada 36",
          "Name \u00B7 Age Ada \u00B7 36" },
        { "<figure><img src=\"a.jpg\"><figcaption>Caption</figcaption></figure>Text", "Caption Text" },
        { "<section>Intro</section><article>Body</article>", "Intro Body" },
        // A paragraph left open: its start separates too.
        { "Before<p>after", "Before after" },
        // Breaks and rules.
        { "one<br>two<BR/>three<br />four", "one two three four" },
        { "above<hr>below<HR/>end<hr class=\"rule\" />", "above below end" },
        // Nested blocks give one blank, however deep.
        { "<div><div><p>Deep</p></div></div><div><p>Next</p></div>", "Deep Next" },
        // Upper case and attributes on block tags.
        { "<P CLASS=\"lead\">Lead</P><Div id='x' >More</DIV >", "Lead More" },
        { "<p\tclass=a>Tab</p\n><p>Line</p>", "Tab Line" },
        // Self-closing forms.
        { "Left<div/>Right<p />Far", "Left Right Far" },
        // Inline elements leave nothing.
        { "<b>bold</b>er and <i>it</i><em>al</em><a href=\"/x\">ic</a><span>s</span>", "bolder and italics" },
        { "<p>a<strong>b</strong>c</p>", "abc" },
        // Names that only begin like a block element's are inline.
        { "pre<preview>view</preview>s, <pa>p</pa>a, <divx>d</divx>x", "previews, pa, dx" },
        // Entities, decoded after the tags go.
        { "<p>Fish &amp; chips</p><p>&lt;p&gt; stays text</p>", "Fish & chips <p> stays text" },
        { "<p>A&nbsp;&nbsp;B</p>", "A B" },
        // White space collapses and the ends are trimmed.
        { "  <p>\n  spaced \t out  </p>\n\n<p>  again </p>  ", "spaced out again" },
        // A "<" that opens no tag is text.
        { "<p>1 < 2</p>", "1 < 2" },
    };
    const QUuid id = QUuid::createUuid();
    for (const auto& c : cases) {
        // The cases are narrow literals and one of them holds a middle dot, which takes two bytes
        // in UTF-8. Reading them as Latin-1 would turn it into two characters.
        const QString html = QString::fromUtf8(c.html);
        const QString expected = QString::fromUtf8(c.excerpt ? c.excerpt : c.text);
        // Here the content is null, so the summary gives both body and excerpt. The check after it
        // adds a content of 407 characters, longer than any summary in the table, so the blocks
        // change source while the expected excerpt stays the same.
        EXPECT_EQ(entry(QString(), html).toReadingItem(id, {}, 220).excerpt, expected) << c.html;
        // The summary also gives the excerpt when the content supplies the blocks.
        EXPECT_EQ(entry(QStringLiteral("<p>%1</p>").arg(QString(400, QLatin1Char('w'))), html)
                      .toReadingItem(id, {}, 220)
                      .excerpt,
                  expected)
            << c.html;
        // Compared with the text and not with the expected excerpt, since this function puts a
        // plain blank between table cells.
        EXPECT_EQ(ArticleExtractorEngine::plainTextOfHTML(html), QString::fromUtf8(c.text)) << c.html;
    }
}

// The title falls back in steps: the entry's own title, then its link, then the word "Untitled".
// Each step takes away one more source from the same entry.
TEST(FeedItemMapperTest, TitleFallbacks)
{
    ParsedFeedEntry untitled = entry(QStringLiteral("<p>x</p>"));
    untitled.title.clear();
    EXPECT_EQ(untitled.toReadingItem(feedID, {}, 220).title, QStringLiteral("https://blog.example/posts/1"));
    // The link is optional and has to be reset; the title above is a plain string, for which empty
    // counts as missing.
    untitled.link.reset();
    EXPECT_EQ(untitled.toReadingItem(feedID, {}, 220).title, QStringLiteral("Untitled"));
}

TEST(FeedItemMapperTest, WordsAndImages)
{
    const ReadingItem list = entry(QStringLiteral("<ul><li>one two</li><li>three</li></ul>")).toReadingItem(feedID, {}, 220);
    EXPECT_EQ(list.wordCount, 3); // the bullet is not a word

    QString manyWords;
    for (int i = 0; i < 1000; ++i) {
        manyWords += QStringLiteral("word ");
    }
    const ReadingItem longRead = entry(QStringLiteral("<p>%1</p>").arg(manyWords)).toReadingItem(feedID, {}, 220);
    EXPECT_EQ(longRead.wordCount, 1000);
    // 1000 / 220 is about 4.5, and the estimate is 5. Dropping the fraction would give 4.
    EXPECT_EQ(longRead.estimatedMinutes, 5);

    const QString imageHTML = QStringLiteral("<p>Some words before the picture.</p><img src=\"/img/a.png\" alt=\"Caption\">");
    // The source starts with a slash, so it replaces the whole path of the entry's link: /posts/1
    // plus /img/a.png gives /img/a.png on the same host.
    const ReadingItem resolved = entry(imageHTML).toReadingItem(feedID, {}, 220);
    // The address is checked only inside the loop. Without this flag a result with no image block
    // at all would pass.
    bool foundImage = false;
    for (const ReadingContentBlock& block : resolved.blocks) {
        if (block.kind == ReadingContentBlock::Kind::image) {
            foundImage = true;
            EXPECT_EQ(block.url, QStringLiteral("https://blog.example/img/a.png"));
        }
    }
    EXPECT_TRUE(foundImage);

    // Without an address to resolve against, a relative image has no usable URL: no image
    // block at all, the words stay.
    ParsedFeedEntry noLink = entry(imageHTML);
    noLink.link.reset();
    const ReadingItem unresolved = noLink.toReadingItem(feedID, {}, 220);
    // The loop below proves nothing on an empty list, so the words must be there first.
    ASSERT_FALSE(unresolved.blocks.isEmpty());
    for (const ReadingContentBlock& block : unresolved.blocks) {
        EXPECT_NE(block.kind, ReadingContentBlock::Kind::image) << block.url.toStdString();
    }
    // Exactly one block fewer than with a link: the image is gone and nothing else went with it.
    EXPECT_EQ(unresolved.blocks.size(), resolved.blocks.size() - 1);
}

TEST(FeedItemMapperTest, ConvertingTwiceDiffersOnlyInIdentities)
{
    // The source is const and is converted twice with the same arguments, so any difference
    // between the results comes from the conversion itself.
    const ParsedFeedEntry source = entry(QStringLiteral("<p>Same content twice.</p>"), QStringLiteral("Sum"));
    ReadingItem first = source.toReadingItem(feedID, QStringLiteral("F"), 220);
    ReadingItem second = source.toReadingItem(feedID, QStringLiteral("F"), 220);
    EXPECT_NE(first.id, second.id);
    // The loop further down indexes both lists with one counter, so their sizes have to match
    // before it runs.
    ASSERT_EQ(first.blocks.size(), second.blocks.size());
    EXPECT_NE(first.blocks[0].id, second.blocks[0].id);
    // Fields that are new with each conversion are copied over, and then the whole items are
    // compared. Whatever still differs fails the test, so a field that is newly generated per
    // conversion has to be evened out here as well.
    second.id = first.id;
    second.savedAt = first.savedAt;
    for (qsizetype i = 0; i < second.blocks.size(); ++i) {
        second.blocks[i].id = first.blocks[i].id;
    }
    EXPECT_EQ(first, second);
}

TEST(FeedItemMapperTest, OnlyWebLinksBecomeTheItemsAddress)
{
    struct Case {
        QString link;
        bool kept;
    };
    // The scheme is matched without regard to case, in both directions: "HTTP:" is kept and
    // "JavaScript:" is dropped. A path without a scheme is dropped too, as there is nothing here
    // to resolve it against.
    const QList<Case> cases {
        { QStringLiteral("https://blog.example/posts/1"), true },
        { QStringLiteral("HTTP://blog.example/posts/2"), true },
        { QStringLiteral("javascript:alert(document.cookie)"), false },
        { QStringLiteral("JavaScript:alert(1)"), false },
        { QStringLiteral("data:text/html;base64,PHNjcmlwdD4="), false },
        { QStringLiteral("file:///etc/passwd"), false },
        { QStringLiteral("/posts/relative"), false },
        { QStringLiteral("ftp://files.example/a"), false },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.link.toStdString());
        ParsedFeedEntry e = entry(QStringLiteral("<p>Body text of the entry.</p>"));
        e.link = testCase.link;
        e.guid = testCase.link; // a feed without guids takes the link as identity
        // With the title empty, the title falls back to the link, so each case also shows whether
        // a dropped link could still reach the reader by that way.
        e.title.clear();
        const ReadingItem item = e.toReadingItem(feedID, QStringLiteral("Blog"), 220);
        EXPECT_EQ(item.guid, testCase.link) << "the identity is unaffected";
        if (testCase.kept) {
            EXPECT_EQ(item.url, testCase.link);
            EXPECT_EQ(item.title, testCase.link);
        } else {
            EXPECT_FALSE(item.url.has_value());
            // A dropped link is treated like a missing one, so the title goes on to the last
            // fallback instead of showing the link's text.
            EXPECT_EQ(item.title, QStringLiteral("Untitled"));
        }
    }
}

// Runs the same rule from the raw document through the parser, since each format stores its link
// elsewhere: in element text for RSS, in an attribute for Atom, in a string member for JSON.
TEST(FeedItemMapperTest, EveryFeedFormatKeepsOnlyWebLinks)
{
    const QByteArray rss = "<rss version=\"2.0\"><channel><title>R</title><item><title>a</title>"
                           "<link>javascript:alert(1)</link></item></channel></rss>";
    const QByteArray atom = "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>A</title><entry><title>a</title>"
                            "<id>urn:a</id><link href=\"data:text/html,hi\"/></entry></feed>";
    const QByteArray json = "{\"version\":\"https://jsonfeed.org/version/1.1\",\"title\":\"J\",\"items\":"
                            "[{\"id\":\"j1\",\"title\":\"a\",\"url\":\"file:///etc/passwd\",\"content_text\":\"x\"}]}";
    for (const QByteArray& document : { rss, atom, json }) {
        // The first 20 bytes are enough to tell the three formats apart in a failure message.
        SCOPED_TRACE(document.left(20).toStdString());
        const auto feed = FeedParserEngine::parse(document, QUrl(QStringLiteral("https://feeds.example/f")));
        // The result holds either a feed or an error, so it must be checked before it is
        // dereferenced. The size check guards first() in the same way.
        ASSERT_TRUE(feed.has_value());
        ASSERT_EQ(feed->entries.size(), 1);
        const ReadingItem item = feed->entries.first().toReadingItem(feedID, feed->title, 220);
        EXPECT_FALSE(item.url.has_value()) << item.url.value_or(QString()).toStdString();
        // The RSS item has no guid element, while the Atom entry and the JSON item bring an id.
        // All three must still end up with an identity, whatever became of their link.
        EXPECT_FALSE(item.guid.value_or(QString()).isEmpty());
    }
}

TEST(FeedItemMapperTest, SourceLineBreaksAreWhiteSpaceAsInHTML)
{
    // An RSS 1.0 description wrapped at some column, as many RDF feeds write it.
    const QByteArray rdf = "<?xml version=\"1.0\"?>\n<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
                           "xmlns=\"http://purl.org/rss/1.0/\"><channel rdf:about=\"https://news.example/\">"
                           "<title>News</title></channel>\n<item rdf:about=\"https://news.example/1\"><title>Wall</title>"
                           "<link>https://news.example/1</link><description>The council met on Tuesday evening\n"
                           "to discuss the new harbour wall, which\nhas been delayed twice this year.\n</description>"
                           "</item></rdf:RDF>\n";
    const auto feed = FeedParserEngine::parse(rdf, QUrl());
    ASSERT_TRUE(feed.has_value()) << feed.error().errorDescription().toStdString();
    ASSERT_EQ(feed->entries.size(), 1);
    const ReadingItem fromRdf = feed->entries.first().toReadingItem(feedID, feed->title, 220);
    // The description has three line breaks. The two between words become blanks and the one at
    // the end is trimmed, which leaves a single paragraph.
    EXPECT_EQ(texts(fromRdf), QStringList { QStringLiteral("The council met on Tuesday evening to discuss the new "
                                                           "harbour wall, which has been delayed twice this year.") });

    // What a line break means depends on the body. In plain text a single one is a blank, and an
    // empty line, even one holding spaces or a carriage return, starts a new paragraph. Once there
    // is markup, an empty line is only white space: "harbour</em>\n\nwall" stays in one paragraph.
    // A source break right after a <br> adds nothing, so the expected text has one "\n" there, not
    // two.
    const struct {
        const char* name;
        QString body;
        QStringList paragraphs;
    } cases[] = {
        { "plain text wrapped in lines", QStringLiteral("First line of the text\nand the second one\r\nand a third."),
          { QStringLiteral("First line of the text and the second one and a third.") } },
        { "plain text with an empty line between paragraphs",
          QStringLiteral("One paragraph of plain text\nwrapped once.\n\n  \r\nAnother paragraph follows here."),
          { QStringLiteral("One paragraph of plain text wrapped once."), QStringLiteral("Another paragraph follows here.") } },
        { "markup without paragraph elements",
          QStringLiteral("Read <a href=\"https://x.example/\">the report</a> on\nthe <em>harbour</em>\n\nwall today."),
          { QStringLiteral("Read the report on the harbour wall today.") } },
        { "a line break element is a line break, two end the paragraph",
          QStringLiteral("The first part of it<br>\nthe second part of it<br><br>A new paragraph"),
          { QStringLiteral("The first part of it\nthe second part of it"), QStringLiteral("A new paragraph") } },
        { "paragraph elements as before",
          QStringLiteral("<p>Alpha beta\ngamma delta.</p>\n<p>Second paragraph\nhere.</p>"),
          { QStringLiteral("Alpha beta gamma delta."), QStringLiteral("Second paragraph here.") } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(texts(entry(c.body).toReadingItem(feedID, {}, 220)), c.paragraphs);
    }

    // Inside <pre> the line breaks are the text's own.
    const ReadingItem code = entry(QStringLiteral("Some words before the code\n<pre>int a = 1;\nint b = 2;</pre>\n"
                                                  "<p>And a paragraph after it.</p>"))
                                 .toReadingItem(feedID, {}, 220);
    // If the <pre> came out as a paragraph, the loop would find no code block to check and the
    // test would pass without this flag.
    bool sawCode = false;
    for (const ReadingContentBlock& block : code.blocks) {
        if (block.kind == ReadingContentBlock::Kind::codeBlock) {
            sawCode = true;
            EXPECT_TRUE(block.text.contains(QLatin1Char('\n'))) << block.text.toStdString();
        }
    }
    EXPECT_TRUE(sawCode);
}

// A feed entry's body is the article as its author wrote it: every run of text becomes a
// block in document order, however short, repeated or full of links; none of the rules
// that find an article among a web page's furniture apply.
TEST(FeedItemMapperTest, BodyKeepsEveryPieceOfText)
{
    // Expected blocks are written as kind and text: "h2:", "p:", "q:" for a quotation, "li:" for a
    // list item. Some results are easy to miss. Empty and blank cells leave no separator, so the
    // row with only "Independent" filled is just that word. List items count even without a list
    // around them. Two breaks end a paragraph also when there is white space between them.
    const struct {
        const char* name;
        QString body;
        QStringList blocks;
    } cases[] = {
        { "bare text between blocks, short runs in divisions",
          QStringLiteral("<h2>Heading</h2>Text after heading.<blockquote>Quoted words.</blockquote>After quote.<hr>"
                         "After rule.<div>In a div.</div><div>Next div.</div>"),
          { "h2:Heading", "p:Text after heading.", "q:Quoted words.", "p:After quote.", "p:After rule.", "p:In a div.",
            "p:Next div." } },
        { "text in spans, sections and cells",
          QStringLiteral("<span>One.</span><section>Two.</section><table><tr><td>Three.</td></tr></table>"),
          { "p:One.", "p:Two.", "p:Three." } },
        { "a table row is one paragraph, its cells apart, header cells too",
          QStringLiteral("<table><thead><tr><th>Party</th><th>Seats</th></tr></thead><tbody><tr><td>Greens</td>"
                         "<td>12</td></tr><tr><td></td><td>Independent</td><td> </td></tr></tbody></table>"),
          { QStringLiteral("p:Party \u00B7 Seats"), QStringLiteral("p:Greens \u00B7 12"), "p:Independent" } },
        { "definition lists", QStringLiteral("<dl><dt>Term</dt><dd>Meaning</dd></dl>"), { "p:Term", "p:Meaning" } },
        { "a repeated paragraph each time it occurs",
          QStringLiteral("<p>Update: more soon.</p><p>Body.</p><p>Update: more soon.</p><li>x</li><li>x</li>"),
          { "p:Update: more soon.", "p:Body.", "p:Update: more soon.", "li:x", "li:x" } },
        { "runs of links, lists of links, a one-letter item",
          QStringLiteral("Read <a href=\"https://a.example/\">this</a> and <a href=\"https://b.example/\">that one</a>"
                         "<ul><li><a href=\"https://c.example/\">One link</a></li><li><a href=\"https://d.example/\">Two "
                         "links</a></li><li><a href=\"https://e.example/\">Three links</a></li><li>A</li></ul>"),
          { "p:Read this and that one", "li:One link", "li:Two links", "li:Three links", "li:A" } },
        { "asides, footers and notices the author wrote",
          QStringLiteral("<p>We use cookies, the baker said.</p><aside>Side note.</aside><footer>Filed under news.</footer>"),
          { "p:We use cookies, the baker said.", "p:Side note.", "p:Filed under news." } },
        { "a line break splits the line, two end the paragraph",
          QStringLiteral("<p>Line one<br>Line two<br> <br>Next paragraph</p><blockquote>Said<br><br>twice</blockquote>"),
          { "p:Line one\nLine two", "p:Next paragraph", "q:Said", "q:twice" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadingItem item = entry(c.body).toReadingItem(feedID, {}, 220);
        // Comparing the full list pins down order, kind and number at once, so a run of text that
        // is lost, merged or doubled fails.
        EXPECT_EQ(BlockDescriptions::describeAll(item.blocks), c.blocks);
    }

    // The reading time counts these words; the card's excerpt, made from the blocks, shows them.
    const ReadingItem item = entry(cases[0].body).toReadingItem(feedID, {}, 220);
    // One word in the heading, then 3, 2, 2, 2, 3 and 2 in the blocks after it. The first case is
    // taken by index here and in the checks below, so new cases must not be put before it.
    EXPECT_EQ(item.wordCount, 15);
    EXPECT_EQ(item.excerpt, QStringLiteral("Heading Text after heading. Quoted words. After quote. After rule. In a div. "
                                           "Next div."));

    // Saved pages keep the rules of the web: there the same text is loose text around a
    // few blocks, outweighed by them.
    EXPECT_EQ(BlockDescriptions::describeAll(ArticleExtractorEngine::extractBlocks(cases[0].body)),
              (QStringList { "h2:Heading", "q:Quoted words." }));
}

// Pictures of a feed entry follow the rules of web images: trackers and machine-made alt
// text go, relative addresses are resolved against the entry's link, an address is shown
// once. A picture inside running text follows its paragraph, an emoji picture is its alt
// text, and a caption right after a picture is its caption (not a credit inside running
// text, nor a wrapper holding a picture of its own).
TEST(FeedItemMapperTest, BodyPictures)
{
    // Each piece has one thing to show. The second a.png is written as a full address and the
    // first as "/a.png", so repeats must be judged after resolving. The pixel goes by its address,
    // b.gif by its size of 1 by 1. IMG_2041.jpg and 20240501_0930.jpg are file names, not
    // descriptions. The credit after e.jpg sits inside a sentence, and the wrapper after f.jpg
    // holds g.jpg, so neither is a caption for the picture before it.
    const QString body = QStringLiteral(
        "<p>Before <img src=\"/a.png\" alt=\"Chart of seats\"> after.</p>"
        "<img src=\"https://t.example/stats/pixel.gif\"><img src=\"https://t.example/b.gif\" width=\"1\" height=\"1\">"
        "<figure><img src=\"b.jpg\" alt=\"IMG_2041.jpg\"><figcaption>The <em>quay</em> at dawn</figcaption></figure>"
        "<img src=\"https://blog.example/a.png\" alt=\"Again\">"
        "<div class=\"wp-caption\"><img src=\"c.jpg\" alt=\"Boat\"><p class=\"wp-caption-text\">Boats came in</p></div>"
        "<p>Done <img draggable=\"false\" class=\"emoji\" alt=\"&#x1F642;\" src=\"https://s.w.org/emoji/1f642.png\"> "
        "and <img class=\"wp-smiley\" alt=\":)\" src=\"/smile.png\"></p>"
        "<img src=\"d.jpg\" alt=\"20240501_0930.jpg\"><p>After.</p>"
        "<img src=\"e.jpg\"><p>Seen from <span class=\"photo-credit\">the pier</span> today.</p>"
        "<img src=\"f.jpg\"><div class=\"wp-caption\"><p>Above the picture</p><img src=\"g.jpg\">"
        "<p class=\"wp-caption-text\">Below it</p></div>");
    // A picture is written as its address, then a bar and its caption. Without a caption the bar
    // is missing too, as for d.jpg, e.jpg and f.jpg. For c.jpg the caption wins over the alt text
    // "Boat". The first paragraph comes out whole before its picture, with one blank where the
    // picture stood.
    EXPECT_EQ(BlockDescriptions::describeAll(entry(body).toReadingItem(feedID, {}, 220).blocks),
              (QStringList { "p:Before after.", "img:https://blog.example/a.png|Chart of seats",
                             "img:https://blog.example/posts/b.jpg|The quay at dawn",
                             "img:https://blog.example/posts/c.jpg|Boats came in",
                             QStringLiteral("p:Done \U0001F642 and :)"), "img:https://blog.example/posts/d.jpg", "p:After.",
                             "img:https://blog.example/posts/e.jpg", "p:Seen from the pier today.",
                             "img:https://blog.example/posts/f.jpg", "p:Above the picture",
                             "img:https://blog.example/posts/g.jpg|Below it" }));
}

// What never shows goes: scripts, styles, comments, hidden elements, and what noscript and
// iframe elements hold. So does a sharing widget holding only links; one with text of its
// own stays.
TEST(FeedItemMapperTest, BodyLeavesOutWhatNeverShowsAndSharingWidgets)
{
    // The script holds paragraph tags inside a string and the comment holds a whole paragraph, so
    // neither may be read as markup. The first sharing widget has a heading, "Share this:", and
    // still counts as holding only links. The share-note paragraph has a similar class name but a
    // sentence around its link, and that keeps it.
    const QString body = QStringLiteral(
        "<style>p { color: red }</style><script>document.write('<p>Written</p>');</script><!-- <p>Note</p> -->"
        "<p>Story text.</p><p hidden>Hidden text</p><div style=\"display: none\">Gone</div>"
        "<span aria-hidden=\"true\">Decor</span><noscript><p>Enable scripts</p></noscript>"
        "<iframe src=\"https://video.example/embed/1\">Your reader cannot show frames</iframe>"
        "<div class=\"sharedaddy sd-sharing-enabled\"><h3 class=\"sd-title\">Share this:</h3><ul><li>"
        "<a href=\"https://twitter.example/share\"><img src=\"https://blog.example/t.png\"> Twitter</a></li><li>"
        "<a href=\"https://facebook.example/share\">Facebook</a></li></ul></div>"
        "<p class=\"share-note\">Share <a href=\"https://blog.example/tip\">your tips</a> with the newsroom by post.</p>"
        "<div class=\"social\"><a href=\"https://m.example/@town\">Mastodon</a></div><p>End.</p>");
    EXPECT_EQ(BlockDescriptions::describeAll(entry(body).toReadingItem(feedID, {}, 220).blocks),
              (QStringList { "p:Story text.", "p:Share your tips with the newsroom by post.", "p:End." }));
}

// The feed's rules stay linear in the body, on nested and unclosed elements of every kind
// they look at (sharing widgets with text, captions, pictures in running text, cells).
TEST(FeedItemMapperTest, HostileBodyWorkGrowsLinearly)
{
    // Each shape is an opening part and its closing part. The third has an empty closing part, so
    // its paragraphs and cells stay open, and the fourth never closes its link.
    const std::pair<QString, QString> shapes[] = {
        { QStringLiteral("<div class=\"share\">Share it <b>now</b> <a href=\"https://s.example/\">here</a>"),
          QStringLiteral("</div>") },
        { QStringLiteral("<img src=\"a.png\"><figcaption>cap<span class=\"caption\">"), QStringLiteral("</span></figcaption>") },
        { QStringLiteral("<p>text <img src=\"x.png\"> <img class=\"emoji\" alt=\"e\" src=\"e.png\"><td>cell<br><br>"),
          QString() },
        { QStringLiteral("<noscript><iframe>x<a href=\"https://a.example/\">"), QStringLiteral("</iframe></noscript>") },
    };
    // The shapes use relative picture addresses. With no base these would give no image blocks,
    // and the work done for pictures and captions would not be measured.
    const QUrl base(QStringLiteral("https://blog.example/posts/1"));
    for (const auto& shape : shapes) {
        expectWorkGrowsLinearly(shape, [&](const QString& html) {
            // The scanner's counter keeps running, so the work of one call is the difference
            // between two readings. Counting work instead of time makes the result independent of
            // how fast or busy the machine is.
            const quint64 before = HTMLScanner::scanWork();
            // The blocks are thrown away; only the work matters. The mode has to be named, because
            // a call without it applies the rules for web pages, which is not the path under test.
            ArticleExtractorEngine::extractBlocks(html, base, ArticleExtractorEngine::ExtractionMode::feedEntry);
            return HTMLScanner::scanWork() - before;
        });
    }
}

// The card's excerpt holds only what the reader shows of the summary: a script, a style sheet
// or hidden text in it stays out, whether the summary gives the body or the content does.
TEST(FeedItemMapperTest, TheExcerptHoldsOnlyWhatTheReaderShows)
{
    // Every case must come out as the same three words, wherever the unseen part stands: before,
    // after or in the middle of the text. In the middle case the script leaves no gap, so "Look "
    // and "at this." meet with one blank. The style value is matched without regard to case and to
    // the space after the colon.
    const struct {
        const char* name;
        const char* summary;
    } cases[] = {
        { "an advertising script after the text",
          "<p>Look at this.</p><script>(adsbygoogle = window.adsbygoogle || []).push({});</script>" },
        { "a script in the text", "<p>Look <script>document.write('at that')</script>at this.</p>" },
        { "a style sheet before the text", "<style>.post p { color: #333; margin: 0 }</style><p>Look at this.</p>" },
        { "a hidden division", "<p>Look at this.</p><div hidden>Subscribe to read the rest of it today</div>" },
        { "an inline display:none", "<p>Look at this.<span style=\"display: none\">Tracking words here</span></p>" },
        { "a hidden paragraph first", "<p style=\"DISPLAY:NONE\">Preview text for mail</p><p>Look at this.</p>" },
    };
    const QString longContent = QStringLiteral("<p>%1</p>").arg(BlockDescriptions::words(60, "content"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString summary = QString::fromUtf8(c.summary);
        const ReadingItem summaryBody = entry(QString(), summary).toReadingItem(feedID, {}, 220);
        EXPECT_EQ(summaryBody.excerpt, QStringLiteral("Look at this."));
        EXPECT_EQ(texts(summaryBody), QStringList { QStringLiteral("Look at this.") });
        // Words the reader never sees must not add to the reading time either.
        EXPECT_EQ(summaryBody.wordCount, 3);
        // Now the entry has a content as well. Only the excerpt is checked, since it has to stay
        // the summary's visible text in both situations.
        const ReadingItem contentBody = entry(longContent, summary).toReadingItem(feedID, {}, 220);
        EXPECT_EQ(contentBody.excerpt, QStringLiteral("Look at this."));
    }
}

// A summary that shows nothing is no body: the entry has no text (the reader shows its title
// and link), or the content's when it has one, and its excerpt is the content's too; when
// neither shows anything, the text of the feed's media fields is both.
TEST(FeedItemMapperTest, ASummaryThatShowsNothingIsNoBody)
{
    // The same few characters are wrapped in different ways of not being shown: script, style, the
    // hidden attribute, an inline style, and a mix of them.
    const char* const summaries[] = {
        "<script>var x = 1;</script>",
        "<script type=\"text/javascript\">\n  var x = 1;\n  window.run(x);\n</script>\n",
        "<style>p { color: red; }</style>",
        "<div hidden>var x = 1;</div>",
        "<p style=\"display:none\">var x = 1;</p>",
        "<script>var x = 1;</script><style>p { color: red; }</style><span hidden>x</span>",
    };
    for (const char* summary : summaries) {
        SCOPED_TRACE(summary);
        // With no content and no media text there is nothing to fall back on, so the item must
        // equal an empty entry: no blocks, no excerpt, and the minimum of one minute.
        const ReadingItem alone = entry(QString(), QString::fromUtf8(summary)).toReadingItem(feedID, {}, 220);
        EXPECT_TRUE(alone.blocks.isEmpty()) << texts(alone).join(QLatin1String(" / ")).toStdString();
        EXPECT_EQ(alone.excerpt, QString());
        EXPECT_EQ(alone.wordCount, 0);
        EXPECT_EQ(alone.estimatedMinutes, 1);

        // The summary is the longer of the two, but the content holds the words.
        ParsedFeedEntry source = entry(QStringLiteral("<p>Two words.</p>"), QString::fromUtf8(summary));
        // The media text is set already here, where the content still has words, to show that it
        // stays unused as long as another source shows something.
        source.mediaTextHTML = QStringLiteral("<p>Media field words.</p>");
        const ReadingItem withContent = source.toReadingItem(feedID, {}, 220);
        // The content is 17 characters long and the shortest summary 27, so a choice by raw length
        // alone would pick the summary and lose the two words.
        EXPECT_EQ(texts(withContent), QStringList { QStringLiteral("Two words.") });
        EXPECT_EQ(withContent.excerpt, QStringLiteral("Two words."));
        EXPECT_EQ(withContent.wordCount, 2);

        // Neither shows anything.
        source.contentHTML = QString::fromUtf8(summary);
        // Content and summary now hold the same unseen markup, so both are passed over and the
        // media text gives the body, the excerpt and the count.
        const ReadingItem fromMediaFields = source.toReadingItem(feedID, {}, 220);
        EXPECT_EQ(texts(fromMediaFields), QStringList { QStringLiteral("Media field words.") });
        EXPECT_EQ(fromMediaFields.excerpt, QStringLiteral("Media field words."));
        EXPECT_EQ(fromMediaFields.wordCount, 3);
    }
}

// A body that opens with the entry's title as a heading shows the headline once: that
// heading goes, as on a saved page; a heading that only resembles the title, or one further
// down, stays.
TEST(FeedItemMapperTest, TheHeadlineIsShownOnce)
{
    using BlockDescriptions::describeAll;
    using BlockDescriptions::words;
    // A long paragraph to follow the heading in most cases. The short line below it serves to show
    // that the heading also goes when only little text comes after it.
    const QString body = words(20, "body");
    const QString line = QStringLiteral("<p>A short line here.</p>");
    // The heading goes when it matches the title apart from case and punctuation, or matches it
    // without the blog's name at the end. The reverse does not hold: extra words in the heading,
    // as in "traffic returns", keep it. A picture and a date may stand before it, a full paragraph
    // may not. A heading with nothing after it stays, or the body would be empty.
    const struct {
        const char* name;
        const char* title;
        QString html;
        QStringList blocks;
    } cases[] = {
        { "an h1 repeating the title", "Bridge reopens after repairs",
          QStringLiteral("<h1>Bridge reopens after repairs</h1><p>%1</p>").arg(body), { QStringLiteral("p:") + body } },
        { "an h2 in other letter case and punctuation, inside a wrapper", "Bridge reopens after repairs",
          QStringLiteral("<div class=\"post\"><h2>BRIDGE REOPENS \u2014 AFTER REPAIRS!</h2><p>%1</p></div>").arg(body),
          { QStringLiteral("p:") + body } },
        { "after a picture and a date", "Bridge reopens after repairs",
          QStringLiteral("<img src=\"https://blog.example/b.jpg\" alt=\"The bridge\"><p>5 May 2024</p>"
                         "<h3>Bridge reopens after repairs</h3><p>%1</p>").arg(body),
          { QStringLiteral("img:https://blog.example/b.jpg|The bridge"), QStringLiteral("p:5 May 2024"),
            QStringLiteral("p:") + body } },
        { "the title keeping the blog's name", "Bridge reopens after repairs | Valley Notes",
          QStringLiteral("<h1>Bridge reopens after repairs</h1><p>%1</p>").arg(body), { QStringLiteral("p:") + body } },
        { "short lines after it", "Bridge reopens after repairs",
          QStringLiteral("<h1>Bridge reopens after repairs</h1>") + line + line + line,
          { "p:A short line here.", "p:A short line here.", "p:A short line here." } },
        // Guards.
        { "a near-title stays", "Bridge reopens after repairs",
          QStringLiteral("<h1>Bridge reopens after repairs, traffic returns</h1><p>%1</p>").arg(body),
          { "h1:Bridge reopens after repairs, traffic returns", QStringLiteral("p:") + body } },
        { "a heading further down stays", "Bridge reopens after repairs",
          QStringLiteral("<p>%1</p><h2>Bridge reopens after repairs</h2><p>After.</p>").arg(body),
          { QStringLiteral("p:") + body, "h2:Bridge reopens after repairs", "p:After." } },
        { "one short line after it", "Fish & chips tonight",
          QStringLiteral("<h2>Fish &amp; chips tonight</h2><p>Look at this.</p>"), { "p:Look at this." } },
        { "a byline after it", "Bridge reopens after repairs",
          QStringLiteral("<h1>Bridge reopens after repairs</h1><p>By Ada Lovel</p>"), { "p:By Ada Lovel" } },
        { "a headline alone stays", "Bridge reopens after repairs",
          QStringLiteral("<h1>Bridge reopens after repairs</h1>"), { "h1:Bridge reopens after repairs" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ParsedFeedEntry source = entry(c.html);
        source.title = QString::fromUtf8(c.title);
        const ReadingItem item = source.toReadingItem(feedID, {}, 220);
        EXPECT_EQ(describeAll(item.blocks), c.blocks);
        // The count is worked out again from the blocks that are left, so a heading that was
        // removed but still counted would show up here.
        EXPECT_EQ(item.wordCount, ArticleExtractorEngine::countWords(ReadModelCoding::joinedPlainText(item.blocks)));
        // A summary giving the body loses the heading the same way, and so does the excerpt.
        ParsedFeedEntry summarised = entry(QString(), c.html);
        // The same markup is passed as the summary of an entry without content, so the title has
        // to be set again on this second entry.
        summarised.title = source.title;
        const ReadingItem fromSummary = summarised.toReadingItem(feedID, {}, 220);
        EXPECT_EQ(describeAll(fromSummary.blocks), c.blocks);
        // The two excerpts are reached by different ways: the first entry has no summary and takes
        // its excerpt from the blocks, the second takes it from the summary. Both must treat the
        // heading alike.
        EXPECT_EQ(item.excerpt, fromSummary.excerpt);
        // The excerpt may open with the headline exactly when the first expected block is that
        // heading. This is so for the near-title and for the headline alone. In the picture case
        // the caption "The bridge" does not match, since the colon and the capital are both part
        // of the comparison.
        EXPECT_EQ(item.excerpt.startsWith(QStringLiteral("Bridge")), c.blocks.first().contains(QStringLiteral(":Bridge")));
    }
}
