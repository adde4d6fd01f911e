// RSS 2.0, RSS 1.0 and Atom documents onto ParsedFeed: real-world fixtures and the rules
// of the element table.

#include "ArticleExtractorEngine.h"
#include "BlockDescriptions.h"
#include "FeedParserEngine.h"
#include "FeedTestFixtures.h"
#include "FeedXMLMapper.h"
#include "OPMLCodec.h"
#include "ReadingBookStructures.h"
#include "ReadingItem.h"

#include "TestEnvironment.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace FeedTestFixtures;

namespace {

// A plain UTF-8 document as the tokenizer reads it and as the reader reads it (in that
// order); each way must read it, since such a document never goes to the reader alone.
std::vector<ParsedFeed> readBothWays(const QByteArray& document)
{
    // Holds up to two feeds, the tokenizer's first; wayOf relies on that order. A failure is
    // recorded with ADD_FAILURE, which does not end the test, so the function returns what it has:
    // nothing when the tokenizer fails, one feed when only the reader does. Callers that need both
    // compare the size with 2 before they loop.
    std::vector<ParsedFeed> feeds;
    const auto byTokenizer = FeedParserEngine::parseXMLFeedWithTokenizer(document);
    // The tokenizer's result has two levels. The outer one is empty when the tokenizer leaves the
    // document to the reader, and the inner one lacks a value when it took the document but
    // produced no feed. Both count as a failure here, and both must be checked before value() is
    // called below.
    if (!byTokenizer.has_value() || !byTokenizer->has_value()) {
        ADD_FAILURE() << "the tokenizer does not read it";
        return feeds;
    }
    feeds.push_back(byTokenizer->value());
    const auto byReader = FeedParserEngine::parseXMLFeedWithReader(document);
    // The reader has nothing to hand the document on to, so its result has one level, a feed or an
    // error, and the error's message goes into the test output.
    if (!byReader.has_value()) {
        ADD_FAILURE() << "the reader does not read it: " << byReader.error().message().toStdString();
        return feeds;
    }
    feeds.push_back(*byReader);
    return feeds;
}

// Compares addresses, not contents, because the two feeds are expected to be equal. `feed` must
// therefore be a reference into `feeds`: a loop that copied its elements would be told "by the
// reader" each time. `feeds` must not be empty, since front() of an empty vector is undefined. A
// vector with one feed gives "by the tokenizer", whatever parsed it.
const char* wayOf(const std::vector<ParsedFeed>& feeds, const ParsedFeed& feed)
{
    return &feed == &feeds.front() ? "by the tokenizer" : "by the reader";
}

// `channelExtras` is the second parameter but is written before the items, directly after the
// channel's title. The root declares no namespaces, so the tests that pass dc:date, media:content
// or content:encoded through here also need the parser to accept prefixes without a declaration.
// Parsing goes through parseOK without a source address, so nothing in the result can come from
// one.
ParsedFeed rss(const QByteArray& items, const QByteArray& channelExtras = {})
{
    return parseOK("<rss version=\"2.0\"><channel><title>Feed</title>" + channelExtras + items + "</channel></rss>");
}

// `body` holds everything after the feed's title, feed elements and entries alike, in the order
// the caller writes them. That order matters to some callers: an author before the entries gives
// another result than one after them. As with rss(), no source address is passed.
ParsedFeed atom(const QByteArray& body)
{
    return parseOK("<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>Atom</title>" + body + "</feed>");
}

// "title-" followed by 16 hexadecimal digits: the content-derived fallback guid.
bool isFallbackGuid(const QString& guid, const QString& title)
{
    // Anchored at both ends and in lower case only, so a shorter or longer run of digits, or one
    // in capitals, does not pass.
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{16}$"));
    // The digits are looked for directly after the title and its hyphen. For "Hello" the prefix
    // "Hello-" is six characters long, so mid(6) must be exactly the 16 digits. With an empty
    // title the prefix is the hyphen alone and the digits start at 1, which is how an entry
    // without a title is checked.
    return guid.startsWith(title + QLatin1Char('-')) && hex.match(guid.mid(title.size() + 1)).hasMatch();
}

// What one entry of a fixture must hold. The unset values do not all mean the same: link, author
// and imageURL without a value state that the entry has none, and empty tags state that it has no
// tags, while publishedAt without a value, a null summaryHTML and an empty contentContains leave
// their fields unchecked.
struct EntryExpectation {
    // Position in the parsed feed's entries. It must be below the case's entryCount, as the loop
    // indexes with it after checking only that count.
    qsizetype index;
    QString guid; // "~Title" means the content-derived fallback for Title
    QString title;
    std::optional<QString> link;
    std::optional<QString> author;
    std::optional<QDateTime> publishedAt;
    std::optional<QString> imageURL;
    QStringList tags;
    // Compared in full unless it is null. A row written with {} here gives a null string, so it
    // says nothing about the entry's summary, not that the summary is empty.
    QString summaryHTML;
    // A fragment the content must hold, not the whole content. An empty string is contained in
    // every string, so {} passes for any content, even an empty one.
    QString contentContains;
};

// One fixture document and the feed expected from it. The optional addresses are compared as they
// stand, so nullopt demands that the feed has none. Addresses are expected as the mapper keeps
// them, without being resolved against `source`: the Atom case expects "/blog/", "feed.atom" and
// "img/hello.png" although its source is a full address.
struct FixtureCase {
    const char* file;
    QUrl source;
    FeedFormat format;
    QString title;
    std::optional<QString> siteURL;
    std::optional<QString> feedURL;
    std::optional<QString> iconURL;
    qsizetype entryCount;
    QList<EntryExpectation> entries;
};

} // namespace

// Each fixture is parsed with its own source address, then the feed's fields are compared, then
// the listed entries. The expected feedURL shows where that value comes from: the case without a
// source or an address of its own expects none, the RDF case expects its source, and the Atom case
// expects "feed.atom" and not the source it was parsed with.
TEST(FeedXMLMapperTest, RealWorldFixtures)
{
    // Dates are given in UTC, whatever offset or form a document uses, and down to the millisecond
    // where needed: the first Atom entry expects 06:00:00.250. The RDF document expects the format
    // rss2.
    const QList<FixtureCase> cases = {
        { "rss2-quirks.xml", QUrl(QStringLiteral("https://example.org/rss")), FeedFormat::rss2,
          QStringLiteral("Tom & Jerry's Weekly"), QStringLiteral("https://example.org/"),
          QStringLiteral("https://example.org/rss"), QStringLiteral("https://example.org/logo.png"), 3,
          {
              { 0, QStringLiteral("urn:example:cafe"), QStringLiteral("Café & Crème: the ‘best’ of 2024"),
                QStringLiteral("https://example.org/posts/cafe"), QStringLiteral("Ada Lovelace"),
                utc(2024, 5, 1, 4, 15), QStringLiteral("https://example.org/thumb.jpg"),
                { QStringLiteral("Drinks"), QStringLiteral("Food") }, QStringLiteral("<p>Short <b>summary</b></p>"),
                QStringLiteral("<a href=\"/more\">a link</a>") },
              { 1, QStringLiteral("https://example.org/posts/only-link"), QStringLiteral("Only a link"),
                QStringLiteral("https://example.org/posts/only-link"), QStringLiteral("editor@example.org (The Editor)"),
                utc(2024, 5, 1, 8), QStringLiteral("https://example.org/cover.jpg"), {}, {}, {} },
              { 2, QStringLiteral("~No guid, no link"), QStringLiteral("No guid, no link"), std::nullopt, std::nullopt,
                utc(2024, 5, 2, 17, 30), std::nullopt, {}, QStringLiteral("Plain text body."), {} },
          } },
        { "rss2-bom.xml", QUrl(), FeedFormat::rss2, QStringLiteral("BOM feed"), QStringLiteral("https://bom.example/"),
          std::nullopt, std::nullopt, 1,
          { { 0, QStringLiteral("https://bom.example/1"), QStringLiteral("Ünïcödé title"),
              QStringLiteral("https://bom.example/1"), std::nullopt, utc(2024, 5, 1, 6), std::nullopt, {}, {}, {} } } },
        { "rss2-windows1252.xml", QUrl(), FeedFormat::rss2, QStringLiteral("Legacy “quoted” feed"), std::nullopt,
          std::nullopt, std::nullopt, 1,
          { { 0, QStringLiteral("legacy-1"), QStringLiteral("Price: 5€ – cheap"), std::nullopt, std::nullopt,
              utc(2024, 5, 1, 8), std::nullopt, {}, {}, {} } } },
        { "rss1-rdf.xml", QUrl(QStringLiteral("https://rdf.example/index.rdf")), FeedFormat::rss2,
          QStringLiteral("RDF Site Summary"), QStringLiteral("https://rdf.example/"),
          QStringLiteral("https://rdf.example/index.rdf"), QStringLiteral("https://rdf.example/logo.gif"), 2,
          {
              { 0, QStringLiteral("https://rdf.example/a"), QStringLiteral("First RDF item"),
                QStringLiteral("https://rdf.example/a"), QStringLiteral("Grace Hopper"), utc(2024, 5, 1, 6),
                std::nullopt, {}, QStringLiteral("About <b>A</b>"), {} },
              { 1, QStringLiteral("https://rdf.example/b"), QStringLiteral("Second RDF item"),
                QStringLiteral("https://rdf.example/b"), std::nullopt, utc(2024, 5, 2), std::nullopt, {}, {}, {} },
          } },
        { "atom-relative.xml", QUrl(QStringLiteral("https://atom.example/blog/feed.atom")), FeedFormat::atom1,
          QStringLiteral("Relative & Proud"), QStringLiteral("/blog/"), QStringLiteral("feed.atom"),
          QStringLiteral("/favicon.ico"), 2,
          {
              { 0, QStringLiteral("tag:atom.example,2024:hello"), QStringLiteral("Hello <World>"),
                QStringLiteral("posts/hello-again"), QStringLiteral("The Team"), utc(2024, 5, 1, 6, 0, 0, 250),
                QStringLiteral("img/hello.png"), { QStringLiteral("Art"), QStringLiteral("Science") },
                QStringLiteral("<p>A short hello.</p>"), QStringLiteral("<a href=\"../other\">inner link</a>") },
              { 1, QStringLiteral("tag:atom.example,2024:related"), QStringLiteral("Related only"),
                QStringLiteral("https://elsewhere.example/story"), QStringLiteral("Guest & Host"), utc(2024, 5, 2, 10),
                std::nullopt, {}, {}, QStringLiteral("<p>Escaped <b>HTML</b> body</p>") },
          } },
    };

    for (const FixtureCase& c : cases) {
        SCOPED_TRACE(c.file);
        const ParsedFeed feed = parseOK(fixture(c.file), c.source);
        EXPECT_EQ(feed.format, c.format);
        EXPECT_EQ(feed.title, c.title);
        EXPECT_EQ(feed.siteURL, c.siteURL);
        EXPECT_EQ(feed.feedURL, c.feedURL);
        EXPECT_EQ(feed.iconURL, c.iconURL);
        // Guards the indexing below. Being an ASSERT it leaves the test function, so after a wrong
        // count the remaining fixtures are not looked at either. A fixture that is missing or does
        // not parse comes here as an empty feed, with its own failure already recorded.
        ASSERT_EQ(feed.entries.size(), c.entryCount);
        for (const EntryExpectation& expected : c.entries) {
            SCOPED_TRACE(expected.index);
            const ParsedFeedEntry& entry = feed.entries[expected.index];
            // The digits of a fallback guid come from the entry's content, so the table names only
            // the title and the form is checked. "~No guid, no link" loses its first character and
            // then asks for "No guid, no link-" and 16 digits.
            if (expected.guid.startsWith(QLatin1Char('~'))) {
                EXPECT_TRUE(isFallbackGuid(entry.guid, expected.guid.mid(1))) << entry.guid.toStdString();
            } else {
                EXPECT_EQ(entry.guid, expected.guid);
            }
            EXPECT_EQ(entry.title, expected.title);
            EXPECT_EQ(entry.link, expected.link);
            EXPECT_EQ(entry.author, expected.author);
            // For an entry without a usable date the parser puts in the time of parsing, which no
            // table can hold; a row can leave the date out for that reason. Where it is given, the
            // streamed text shows the milliseconds, as two instants can differ in those alone.
            if (expected.publishedAt) {
                EXPECT_EQ(entry.publishedAt, *expected.publishedAt)
                    << entry.publishedAt.toString(Qt::ISODateWithMs).toStdString();
            }
            EXPECT_EQ(entry.imageURL, expected.imageURL);
            EXPECT_EQ(entry.tags, expected.tags);
            if (!expected.summaryHTML.isNull()) {
                EXPECT_EQ(entry.summaryHTML, expected.summaryHTML);
            }
            EXPECT_TRUE(entry.contentHTML.contains(expected.contentContains)) << entry.contentHTML.toStdString();
        }
    }
}

// Only the start and the end of the description are pinned, so what stands between them in the
// fixture may be reworded freely. The ampersand and the curly quotation marks at those two places
// show that references were decoded, and that no blanks are left at the edges. The ASSERT comes
// first because the description is optional and is dereferenced next.
TEST(FeedXMLMapperTest, ChannelDescriptionIsDecodedAndCleaned)
{
    const ParsedFeed feed = parseOK(fixture("rss2-quirks.xml"));
    ASSERT_TRUE(feed.description);
    EXPECT_TRUE(feed.description->startsWith(QStringLiteral("News & notes"))) << feed.description->toStdString();
    EXPECT_TRUE(feed.description->endsWith(QStringLiteral("from the “lab”"))) << feed.description->toStdString();
}

// --- Identity ------------------------------------------------------------------------------

TEST(FeedXMLMapperTest, FallbackGuidDoesNotDependOnPosition)
{
    // Both posts have the same title and neither a guid nor a link, so only the description and
    // the date can tell them apart. That forces the fallback guid, and it makes the title alone
    // too little to build it from.
    const QByteArray older = "<item><title>Hello</title><description>Old post</description>"
                             "<pubDate>Wed, 01 May 2024 08:00:00 GMT</pubDate></item>";
    const QByteArray newer = "<item><title>Hello</title><description>New post</description>"
                             "<pubDate>Thu, 02 May 2024 08:00:00 GMT</pubDate></item>";
    const ParsedFeed before = rss(older);
    const ParsedFeed after = rss(newer + older); // the feed gained an entry in front
    ASSERT_EQ(before.entries.size(), 1);
    ASSERT_EQ(after.entries.size(), 2);
    // The old post moves from index 0 to index 1 between the two parses. A guid that took in the
    // position would change here, and so would one that took in the number of entries.
    EXPECT_EQ(after.entries[1].guid, before.entries[0].guid);
    // The same title must not give the same guid. With the title as the only input both would be
    // equal, and the new post could not be told from the old one.
    EXPECT_NE(after.entries[0].guid, after.entries[1].guid);
    EXPECT_TRUE(isFallbackGuid(before.entries[0].guid, QStringLiteral("Hello")));

    // The guid is built from the title as written, here empty, so it starts with the hyphen. The
    // "Untitled" that the entry shows is put in separately and does not enter the guid: changing
    // that word leaves existing guids as they are.
    const ParsedFeed untitled = rss("<item><description>x</description></item>");
    EXPECT_TRUE(isFallbackGuid(untitled.entries[0].guid, QString())) << untitled.entries[0].guid.toStdString();
    EXPECT_EQ(untitled.entries[0].title, QStringLiteral("Untitled"));
}

// An empty guid element counts as no guid, so the link takes its place. A guid with text is kept,
// but loses the blanks around it: "  kept  " becomes "kept", and the link beside it is not used.
TEST(FeedXMLMapperTest, GuidFallsBackToTheLink)
{
    const ParsedFeed feed = rss("<item><guid></guid><link>https://x.example/1</link></item>"
                                "<item><guid>  kept  </guid><link>https://x.example/2</link></item>");
    EXPECT_EQ(feed.entries[0].guid, QStringLiteral("https://x.example/1"));
    EXPECT_EQ(feed.entries[1].guid, QStringLiteral("kept"));
}

// --- Links, dates, authors, tags, images ---------------------------------------------------

TEST(FeedXMLMapperTest, AtomLinkRelations)
{
    const ParsedFeed feed = atom("<entry><link href=\"https://a/1\"/><link rel=\"alternate\" href=\"https://a/2\"/></entry>"
                                 "<entry><link rel=\"related\" href=\"https://a/related\"/></entry>"
                                 "<entry><link rel=\"self\" href=\"https://a/self\"/><id>x</id></entry>"
                                 "<entry><link rel=\"enclosure\" type=\"audio/mpeg\" href=\"https://a/a.mp3\"/>"
                                 "<link rel=\"related\" href=\"https://a/later\"/></entry>");
    ASSERT_EQ(feed.entries.size(), 4);
    EXPECT_EQ(feed.entries[0].link, QStringLiteral("https://a/2"));
    EXPECT_EQ(feed.entries[1].link, QStringLiteral("https://a/related"));
    EXPECT_EQ(feed.entries[2].link, std::nullopt);
    EXPECT_EQ(feed.entries[3].link, QStringLiteral("https://a/a.mp3"));
    // The enclosure's type is audio/mpeg, so it gives the entry its link but not a picture. One
    // element can feed both fields, and each has its own condition.
    EXPECT_EQ(feed.entries[3].imageURL, std::nullopt);
}

// In RSS the dc:date that follows a pubDate replaces it, so 3 May is expected and not 1 May. In
// Atom the element's name decides and not its position: published wins over updated whether it
// comes second, as in the first entry, or first, as in the second. Updated counts only when it
// stands alone.
TEST(FeedXMLMapperTest, DateElementPrecedence)
{
    const ParsedFeed items = rss("<item><title>a</title><pubDate>Wed, 01 May 2024 08:00:00 GMT</pubDate>"
                                 "<dc:date>2024-05-03T00:00:00Z</dc:date></item>");
    EXPECT_EQ(items.entries[0].publishedAt, utc(2024, 5, 3));

    const ParsedFeed entries = atom("<entry><updated>2024-05-09T00:00:00Z</updated>"
                                    "<published>2024-05-01T00:00:00Z</published></entry>"
                                    "<entry><published>2024-05-02T00:00:00Z</published>"
                                    "<updated>2024-05-09T00:00:00Z</updated></entry>"
                                    "<entry><updated>2024-05-09T00:00:00Z</updated></entry>");
    EXPECT_EQ(entries.entries[0].publishedAt, utc(2024, 5, 1));
    EXPECT_EQ(entries.entries[1].publishedAt, utc(2024, 5, 2));
    EXPECT_EQ(entries.entries[2].publishedAt, utc(2024, 5, 9));

    // "soon" is no date, so the entry gets the time of parsing. That time can only be bounded: it
    // must lie between a moment taken before the parse and one taken after it, with a second of
    // slack on both sides.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    const ParsedFeed undated = rss("<item><title>a</title><pubDate>soon</pubDate></item>");
    EXPECT_GE(undated.entries[0].publishedAt, before);
    EXPECT_LE(undated.entries[0].publishedAt, QDateTime::currentDateTimeUtc().addSecs(1));
}

// A feed's author is handed to an entry as the document is read, with no second pass. When the
// author element comes after the entry, the entry is already finished and stays without one. The
// second document puts it in front, and also shows that a name's blanks are cleaned: " Early &  Co
// " becomes "Early & Co".
TEST(FeedXMLMapperTest, FeedAuthorIsFallbackOnlyForLaterEntries)
{
    const ParsedFeed feed = atom("<entry><id>1</id></entry><author><name>Late</name></author>");
    EXPECT_EQ(feed.entries[0].author, std::nullopt);
    const ParsedFeed early = atom("<author><name> Early &amp;  Co </name></author><entry><id>1</id></entry>");
    EXPECT_EQ(early.entries[0].author, QStringLiteral("Early & Co"));
}

// A category's name comes from its term attribute or from its text, and the two "Science" become
// one tag. Sorting goes by code unit and not by a language's rules, so capitals come before small
// letters and accented letters after both: A is 65, S is 83, a is 97 and Ä is 196. "Art" and "art"
// stay two tags.
TEST(FeedXMLMapperTest, TagsAreDistinctAndSorted)
{
    const ParsedFeed feed = parseOK("<rss><channel><title>t</title><item><category term=\"Science\"/>"
                                    "<category>Science</category><category>Art</category><category>Ärger</category>"
                                    "<category>art</category></item></channel></rss>");
    EXPECT_EQ(feed.entries[0].tags,
              (QStringList { QStringLiteral("Art"), QStringLiteral("Science"), QStringLiteral("art"),
                             QStringLiteral("Ärger") }));
}

// Each case puts its media elements into one otherwise plain item. A picture is refused for a type
// or a medium of video or audio, or for an address that ends like a sound file even with a query
// after it.
TEST(FeedXMLMapperTest, LeadImageSkipsVideoAndAudio)
{
    struct Case {
        const char* name;
        QByteArray item;
        // No value means that the entry must have no lead image, not that the case leaves it open.
        std::optional<QString> image;
    };
    // The later rows settle conflicts. A medium of "image" outweighs the general type
    // application/octet-stream. An element without type or medium is taken when its address looks
    // like a picture. A refused video does not stop the search, so the picture after it is found,
    // and once a picture is found a later enclosure does not replace it.
    const Case cases[] = {
        { "video type without medium", "<media:content url=\"https://m/v.mp4\" type=\"video/mp4\"/>", std::nullopt },
        { "video medium", "<media:content url=\"https://m/v\" medium=\"video\"/>", std::nullopt },
        { "audio by extension", "<media:content url=\"https://m/a.mp3?x=1\"/>", std::nullopt },
        { "image medium", "<media:content url=\"https://m/i\" medium=\"image\" type=\"application/octet-stream\"/>",
          QStringLiteral("https://m/i") },
        { "image type", "<media:content url=\"https://m/i.jpg\" type=\"image/jpeg\"/>", QStringLiteral("https://m/i.jpg") },
        { "bare media content", "<media:content url=\"https://m/i.webp\"/>", QStringLiteral("https://m/i.webp") },
        { "video first, image after", "<media:content url=\"https://m/v.mp4\" type=\"video/mp4\"/>"
                                      "<media:content url=\"https://m/after.jpg\" medium=\"image\"/>",
          QStringLiteral("https://m/after.jpg") },
        { "first image wins", "<media:thumbnail url=\"https://m/t.jpg\"/><enclosure url=\"https://m/e.jpg\" "
                              "type=\"image/jpeg\"/>", QStringLiteral("https://m/t.jpg") },
        { "audio enclosure", "<enclosure url=\"https://m/e.mp3\" type=\"audio/mpeg\"/>", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ParsedFeed feed = rss("<item><title>x</title>" + c.item + "</item>");
        ASSERT_EQ(feed.entries.size(), 1);
        EXPECT_EQ(feed.entries[0].imageURL, c.image);
    }
}

// --- Feed fields ---------------------------------------------------------------------------

TEST(FeedXMLMapperTest, FeedTitleRules)
{
    // XML decodes nothing inside CDATA, so the title arrives with "&amp;" still written out, and
    // the title's own reading turns it into "&". The line breaks and blanks around it are removed.
    EXPECT_EQ(parseOK("<rss><channel><title><![CDATA[\n  A &amp; B \n]]></title></channel></rss>").title,
              QStringLiteral("A & B"));
    // The title inside the channel's image element comes first in the document and must not be
    // taken for the feed's. Going by the element's name without its parent would give "Logo".
    EXPECT_EQ(parseOK("<rss><channel><image><title>Logo</title></image><title>Real</title></channel></rss>").title,
              QStringLiteral("Real"));
    // Without a title and without a source address only a fixed name is left, and an Atom root
    // gets the same one. With a source, as in the last case, its host is preferred.
    EXPECT_EQ(parseOK("<rss><channel/></rss>").title, QStringLiteral("RSS Feed"));
    EXPECT_EQ(parseOK("<feed/>").title, QStringLiteral("RSS Feed"));
    // Only the host becomes the title, without scheme, port or path, while feedURL keeps the whole
    // address with its port 8443.
    const ParsedFeed hosted = parseOK("<rss><channel/></rss>", QUrl(QStringLiteral("https://news.example:8443/rss")));
    EXPECT_EQ(hosted.title, QStringLiteral("news.example"));
    EXPECT_EQ(hosted.feedURL, QStringLiteral("https://news.example:8443/rss"));
}

// Feed and entry titles keep every word: an HTML title (RSS, escaped or in CDATA, when it
// plainly holds HTML; Atom of type "html") loses only the tags of inline elements, an XHTML one its elements, and a "<"
// that opens no inline element's tag is a character; a JSON Feed title is plain text, its
// references decoded once. XML documents read alike by the tokenizer and by the reader.
TEST(FeedXMLMapperTest, TitlesKeepEveryWord)
{
    // Each case holds a feed title and an entry title, as both follow the same rules. How often a
    // reference is decoded depends on the format. The RSS title "Fish &amp;amp; chips" is "Fish
    // &amp; chips" after the XML layer and, read as HTML, "Fish & chips". The JSON Feed title with
    // the same letters has no XML layer and is decoded once, so it stops at "Fish &amp; chips".
    const struct {
        const char* name;
        QByteArray document;
        QString feedTitle;
        QString entryTitle;
    } cases[] = {
        { "RSS, escaped",
          "<rss version=\"2.0\"><channel><title>Why 3 &lt; 5 and 7 &gt; 2 matter</title><item><guid>1</guid>"
          "<title>Vector&lt;int&gt; or List&lt;T&gt;?</title></item></channel></rss>",
          QStringLiteral("Why 3 < 5 and 7 > 2 matter"), QStringLiteral("Vector<int> or List<T>?") },
        { "RSS, escaped inline markup and an element named as a word",
          "<rss version=\"2.0\"><channel><title>The &lt;dialog&gt; element</title><item><guid>1</guid>"
          "<title>Fish &amp;amp; chips &lt;em&gt;tonight&lt;/em&gt;</title></item></channel></rss>",
          QStringLiteral("The <dialog> element"), QStringLiteral("Fish & chips tonight") },
        { "RSS, CDATA",
          "<rss version=\"2.0\"><channel><title><![CDATA[a > b, <b>bold</b> & 3 < 5]]></title><item><guid>1</guid>"
          "<title><![CDATA[std::vector<int> vs std::array<int, 3>]]></title></item></channel></rss>",
          QStringLiteral("a > b, bold & 3 < 5"), QStringLiteral("std::vector<int> vs std::array<int, 3>") },
        { "RSS, child elements and escaped text",
          "<rss version=\"2.0\"><channel><title>The <i>Daily</i> &lt;Harbour&gt;</title><item><guid>1</guid>"
          "<title>Using &lt;canvas&gt; <b>in</b> games</title></item></channel></rss>",
          QStringLiteral("The Daily <Harbour>"), QStringLiteral("Using <canvas> in games") },
        { "Atom, html",
          "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title type=\"html\">Vec&lt;T&gt; &amp;amp; "
          "&lt;i&gt;more&lt;/i&gt;</title><entry><id>1</id><title type=\"html\">Why 3 &lt; 5 and 7 &gt; 2 matter"
          "</title></entry></feed>",
          QStringLiteral("Vec<T> & more"), QStringLiteral("Why 3 < 5 and 7 > 2 matter") },
        { "Atom, xhtml",
          "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>F</title><entry><id>1</id><title type=\"xhtml\">"
          "<div xmlns=\"http://www.w3.org/1999/xhtml\">Vec&lt;T&gt; and <em>more</em></div></title></entry></feed>",
          QStringLiteral("F"), QStringLiteral("Vec<T> and more") },
        { "JSON Feed",
          R"({"version":"https://jsonfeed.org/version/1.1","title":"Using <canvas> in games &amp; more",)"
          R"("items":[{"id":"1","title":"Fish &amp;amp; chips <em>tonight</em>, 3 < 5"}]})",
          QStringLiteral("Using <canvas> in games & more"), QStringLiteral("Fish &amp; chips <em>tonight</em>, 3 < 5") },
    };
    const QUuid feedID = QUuid::createUuid();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A JSON document has no XML to read in two ways, so it goes through the usual entry point
        // and makes a list of one. Its trace then says "by the tokenizer", since wayOf goes by
        // position only.
        const std::vector<ParsedFeed> results
            = c.document.startsWith('{') ? std::vector<ParsedFeed> { parseOK(c.document) } : readBothWays(c.document);
        ASSERT_FALSE(results.empty());
        for (const ParsedFeed& feed : results) {
            SCOPED_TRACE(wayOf(results, feed));
            EXPECT_EQ(feed.title, c.feedTitle);
            ASSERT_EQ(feed.entries.size(), 1);
            EXPECT_EQ(feed.entries[0].title, c.entryTitle);
            // The title is checked again on the library item, because the conversion must not
            // treat it as HTML a second time: "Vector<int>" would lose "<int>", and "Fish &amp;
            // chips" from the JSON Feed would lose a level of escaping.
            EXPECT_EQ(feed.entries[0].toReadingItem(feedID, feed.title, 220).title, c.entryTitle);
        }
    }
}

// RSS does not say whether a title is HTML, and titles name elements as words: an RSS or
// RSS 1.0 title, the feed's and an entry's, is HTML only when it plainly holds HTML (an
// element closed by its end tag, or an empty one written as markup: with attributes, closed,
// or against the text), else text, its references decoded once. A bare empty element's tag
// between blanks ("Lazy <img> loading") names the element. An Atom title without a type
// is text as its format says, and one of type html is HTML: each reads those titles alike.
// Both ways of reading a document, and the item the library stores.
TEST(FeedXMLMapperTest, RSSTitlesAreHTMLOnlyWhenTheyPlainlyHoldHTML)
{
    // The rows pair up by how the same tag is written. "Lazy <img> loading" names the element and
    // stays, while "Lazy <img src="a.png"> loading" is markup and leaves "Lazy loading". In "a <b
    // && c> d" the part from "<b" to ">" has the form of a tag with attributes, but no end tag
    // follows, so it is text. "One<br>two" has its tag against the text and reads "One two".
    const struct {
        QByteArray written; // as the document writes it, escaped
        QString shown;
        // Chooses the type of the Atom title only. The RSS documents carry no such mark, so there
        // the parser has to reach the same answer from the title itself.
        bool html;
    } cases[] = {
        { "&lt;code&gt;: The Inline Code element", QStringLiteral("<code>: The Inline Code element"), false },
        { "How the &lt;em&gt; element differs from &lt;i&gt;", QStringLiteral("How the <em> element differs from <i>"),
          false },
        { "if (a &lt;b &amp;&amp; c&gt; d) return", QStringLiteral("if (a <b && c> d) return"), false },
        { "Understanding the &lt;time&gt; element", QStringLiteral("Understanding the <time> element"), false },
        { "Lazy &lt;img&gt; loading", QStringLiteral("Lazy <img> loading"), false },
        { "The &lt;a&gt; tag", QStringLiteral("The <a> tag"), false },
        { "Fish &amp;amp; chips &lt;b&gt;tonight&lt;/b&gt;", QStringLiteral("Fish & chips tonight"), true },
        { "&lt;a href=\"x\"title=\"y\"&gt;Klink&lt;/a&gt; end", QStringLiteral("Klink end"), true },
        { "Lazy &lt;img src=\"a.png\"&gt; loading", QStringLiteral("Lazy loading"), true },
        { "One&lt;br&gt;two", QStringLiteral("One two"), true },
    };
    const QUuid feedID = QUuid::createUuid();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written.toStdString());
        // The same element serves the feed and its entry in each document, so one expected string
        // checks both places.
        const QByteArray title = "<title>" + c.written + "</title>";
        std::vector<std::pair<const char*, QByteArray>> documents {
            { "RSS 2.0", "<rss version=\"2.0\"><channel>" + title + "<item><guid>1</guid>" + title
                  + "</item></channel></rss>" },
            { "RSS 1.0", "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
                         "xmlns=\"http://purl.org/rss/1.0/\"><channel rdf:about=\"https://r.example/\">"
                  + title + "</channel><item rdf:about=\"https://r.example/a\">" + title + "</item></rdf:RDF>" },
        };
        // An Atom title without a type is text, so the rows that hold HTML have to say so to be
        // read like the RSS ones. The others go without a type, and their tags have to survive
        // because the format makes them text, not because of a guess.
        const QByteArray atomTitle = c.html ? "<title type=\"html\">" + c.written + "</title>" : title;
        documents.emplace_back(c.html ? "Atom of type html" : "Atom without a type",
                               "<feed xmlns=\"http://www.w3.org/2005/Atom\">" + atomTitle + "<entry><id>1</id>"
                                   + atomTitle + "</entry></feed>");
        for (const auto& [format, document] : documents) {
            SCOPED_TRACE(format);
            const std::vector<ParsedFeed> results = readBothWays(document);
            // Fails the row when one of the two readings gave nothing; without it the loop would
            // pass on the one feed that is left. The 2u keeps the comparison between unsigned
            // numbers, as size() is unsigned.
            ASSERT_EQ(results.size(), 2u);
            for (const ParsedFeed& feed : results) {
                SCOPED_TRACE(wayOf(results, feed));
                EXPECT_EQ(feed.title, c.shown);
                ASSERT_EQ(feed.entries.size(), 1);
                EXPECT_EQ(feed.entries[0].toReadingItem(feedID, feed.title, 220).title, c.shown);
            }
        }
    }
}

// The root element settles the format, and an rdf:RDF root is reported as rss2. A channel without
// any item is a valid feed with an empty list, not an error, so a caller has to be ready for zero
// entries.
TEST(FeedXMLMapperTest, RdfRootReportsRss2AndEmptyFeedsAreValid)
{
    const ParsedFeed feed = parseOK("<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                                    "<channel><title>R</title></channel></rdf:RDF>");
    EXPECT_EQ(feed.format, FeedFormat::rss2);
    EXPECT_TRUE(feed.entries.isEmpty());
}

// The start of an item discards what the item around it had collected, and the end of the outer
// one does not add a second entry. Of the two titles "inner" is left, and the count is 1, not 2 or
// 0.
TEST(FeedXMLMapperTest, NestedEntryStartsOver)
{
    const ParsedFeed feed = rss("<item><title>outer</title><item><title>inner</title></item></item>");
    ASSERT_EQ(feed.entries.size(), 1);
    EXPECT_EQ(feed.entries[0].title, QStringLiteral("inner"));
}

// --- Content ---------------------------------------------------------------------------------

TEST(FeedXMLMapperTest, AtomXhtmlContentKeepsItsWholeMarkup)
{
    // The three constructs differ in what has to be undone. The title holds a division with an
    // inline element, the summary writes its division and paragraph with a prefix, and the content
    // holds elements named title and category, which would be taken for the entry's own if the
    // mapper kept matching names inside a body.
    const ParsedFeed feed = atom("<entry><id>1</id><title type=\"xhtml\"><div xmlns=\"http://www.w3.org/1999/xhtml\">"
                                 "Big <b>news</b></div></title>"
                                 "<summary type=\"xhtml\"><xhtml:div xmlns:xhtml=\"http://www.w3.org/1999/xhtml\">"
                                 "<xhtml:p>Sum &amp; more</xhtml:p></xhtml:div></summary>"
                                 "<content type=\"xhtml\"><div xmlns=\"http://www.w3.org/1999/xhtml\">"
                                 "<p class=\"lead\">One</p><img src=\"a.png\" alt=\"A &quot;pic&quot;\"/>"
                                 "<p>Two <a href=\"x?a=1&amp;b=2\">link</a></p>"
                                 "<title>not the entry title</title><category>not a tag</category></div></content>"
                                 "</entry>");
    ASSERT_EQ(feed.entries.size(), 1);
    const ParsedFeedEntry& entry = feed.entries[0];
    // The wrapping division is gone, while everything inside it is written back as markup.
    // Attribute values are escaped again on the way out: the reader gives A "pic", and without
    // &quot; the quotation mark would end the attribute early. The same holds for the ampersand in
    // the link's address.
    EXPECT_EQ(entry.contentHTML, QStringLiteral("<p class=\"lead\">One</p><img src=\"a.png\" alt=\"A &quot;pic&quot;\"/>"
                                                "<p>Two <a href=\"x?a=1&amp;b=2\">link</a></p>"
                                                "<title>not the entry title</title><category>not a tag</category>"));
    // The xhtml: prefix is dropped from the tags, since an HTML reader would not know "xhtml:p" as
    // a paragraph. The ampersand in the text is escaped again.
    EXPECT_EQ(entry.summaryHTML, QStringLiteral("<p>Sum &amp; more</p>"));
    EXPECT_EQ(entry.title, QStringLiteral("Big news"));
    EXPECT_TRUE(entry.tags.isEmpty());
}

// A body loses only the XML layer's escaping and the blanks around it. "&lt;p&gt;a &amp;amp;
// b&lt;/p&gt;" becomes "<p>a &amp; b</p>", and the remaining reference is left for whoever reads
// the HTML. Of two content:encoded elements the last one is kept; they are not joined.
TEST(FeedXMLMapperTest, SummaryAndContentKeepHtmlAsDelivered)
{
    const ParsedFeed feed = rss("<item><title>x</title><description>  &lt;p&gt;a &amp;amp; b&lt;/p&gt;  </description>"
                                "<content:encoded><![CDATA[<p>first</p>]]></content:encoded>"
                                "<content:encoded><![CDATA[<p>second</p>]]></content:encoded></item>");
    EXPECT_EQ(feed.entries[0].summaryHTML, QStringLiteral("<p>a &amp; b</p>"));
    EXPECT_EQ(feed.entries[0].contentHTML, QStringLiteral("<p>second</p>"));
}

namespace {

// The words of a text, split at white space.
QStringList wordsOf(const QString& text)
{
    // Punctuation stays on its word, so "compression?" is one word and a lost question mark shows
    // up as a difference. Skipping empty parts keeps leading, trailing and doubled blanks from
    // producing words of their own.
    return text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

// Joins the words of all blocks in block order. Where one block ends and the next begins is lost,
// so a comparison with this list checks the words and their order, not how the text was cut into
// blocks.
QStringList blockWords(const ReadingItem& item)
{
    QStringList words;
    for (const ReadingContentBlock& block : item.blocks) {
        words += wordsOf(block.plainText());
    }
    return words;
}

} // namespace

// Feeds put markup straight into a body or a title as child elements, not escaped: an <em>
// inside a description, raw <p>s in content:encoded, a raw <a> in an Atom content of an HTML
// type. Such a body is kept whole, its child elements written back as HTML where they stand,
// so that every word before them reaches the item; a title keeps its children's text. Both
// ways of reading a document (our tokenizer and QXmlStreamReader) give the same.
TEST(FeedXMLMapperTest, BodiesAndTitlesKeepTheirChildElements)
{
    // `inside` follows the item's title and guid. `channelHead` replaces the whole head, including
    // the default title, so a caller that passes its own has to write a title too. Two cases below
    // edit the finished document with replace(), where a fixed part such as the item's guid has to
    // go.
    const auto rssItem = [](const QByteArray& inside, const QByteArray& channelHead = "<title>Feed</title>") {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\" "
               "xmlns:content=\"http://purl.org/rss/1.0/modules/content/\"><channel>"
            + channelHead + "<item><title>Item</title><guid>g</guid>" + inside + "</item></channel></rss>\n";
    };
    const auto atomEntry = [](const QByteArray& inside, const QByteArray& feedHead = "<title>Feed</title>") {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\">" + feedHead
            + "<entry><id>urn:g</id><title>Item</title>" + inside + "</entry></feed>\n";
    };
    // Each row is compared at two stages: the HTML kept in the parsed entry, and the words the
    // stored item shows. An error in writing the markup back can thus be told from an error in
    // reading it. summaryHTML and contentHTML are compared in every row, so {} there demands that
    // the field is empty.
    const struct {
        const char* name;
        QByteArray document;
        QString feedTitle;
        std::optional<QString> feedDescription;
        QString title;
        // In the row on escapes, text directly in the description is HTML that was escaped, so
        // "&lt;i&gt;HTML&lt;/i&gt;" becomes "<i>HTML</i>". Text inside a raw child element is
        // plain characters and is escaped again, so "&lt;3" stays "&lt;3". An empty hr is written
        // "<hr/>", but an empty span gets an end tag, because HTML reads "<span/>" as a start tag
        // that is still open.
        QString summaryHTML;
        QString contentHTML;
        QString words; // what the item's blocks read, word for word; none when empty
    } cases[] = {
        { "RSS 2.0 description with an inline em",
          rssItem("<description>Everyone wants good compression. But what exactly <em>is</em> good compression? "
                  "Time for a closer look.</description>"),
          QStringLiteral("Feed"), std::nullopt, QStringLiteral("Item"),
          QStringLiteral("Everyone wants good compression. But what exactly <em>is</em> good compression? Time for a "
                         "closer look."),
          {}, QStringLiteral("Everyone wants good compression. But what exactly is good compression? Time for a closer look.") },
        { "RSS 2.0 description of raw paragraphs",
          rssItem("<description><p>First raw paragraph of the summary.</p><p>Second raw paragraph follows it here.</p>"
                  "</description>"),
          QStringLiteral("Feed"), std::nullopt, QStringLiteral("Item"),
          QStringLiteral("<p>First raw paragraph of the summary.</p><p>Second raw paragraph follows it here.</p>"), {},
          QStringLiteral("First raw paragraph of the summary. Second raw paragraph follows it here.") },
        { "content:encoded of raw paragraphs",
          rssItem("<content:encoded>\n<p>The harbour opened before dawn on Monday.</p>\n"
                  "<p>Fishing boats queued along the northern wall.</p>\n<p>By noon the market had sold out.</p>\n"
                  "</content:encoded>"),
          QStringLiteral("Feed"), std::nullopt, QStringLiteral("Item"), {},
          QStringLiteral("<p>The harbour opened before dawn on Monday.</p>\n<p>Fishing boats queued along the northern "
                         "wall.</p>\n<p>By noon the market had sold out.</p>"),
          QStringLiteral("The harbour opened before dawn on Monday. Fishing boats queued along the northern wall. By "
                         "noon the market had sold out.") },
        { "RSS 1.0 description with a child element",
          "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" xmlns=\"http://purl.org/rss/1.0/\">"
          "<channel rdf:about=\"https://r.example/\"><title>R</title><link>https://r.example/</link>"
          "<description>d</description></channel><item rdf:about=\"https://r.example/a\"><title>Item</title>"
          "<link>https://r.example/a</link><description>The committee met <strong>again</strong> and agreed on the "
          "budget.</description></item></rdf:RDF>",
          QStringLiteral("R"), QStringLiteral("d"), QStringLiteral("Item"),
          QStringLiteral("The committee met <strong>again</strong> and agreed on the budget."), {},
          QStringLiteral("The committee met again and agreed on the budget.") },
        { "Atom summary with a b",
          atomEntry("<summary>Words before the <b>bold part</b> and the words after it.</summary>"),
          QStringLiteral("Feed"), std::nullopt, QStringLiteral("Item"),
          QStringLiteral("Words before the <b>bold part</b> and the words after it."), {},
          QStringLiteral("Words before the bold part and the words after it.") },
        { "Atom content of type text/html with a raw a",
          atomEntry("<content type=\"text/html\">Read the <a href=\"https://news.example/story?id=7&amp;ref=feed\">"
                    "whole story</a> on our site today.</content>"),
          QStringLiteral("Feed"), std::nullopt, QStringLiteral("Item"), {},
          QStringLiteral("Read the <a href=\"https://news.example/story?id=7&amp;ref=feed\">whole story</a> on our site "
                         "today."),
          QStringLiteral("Read the whole story on our site today.") },
        { "titles with child elements",
          "<rss version=\"2.0\"><channel><title>The <i>Daily</i> Harbour</title>"
          "<description>News <b>and</b> notes from the quay</description>"
          "<item><title>A <b>bold</b> title</title><guid>g</guid></item></channel></rss>",
          QStringLiteral("The Daily Harbour"), QStringLiteral("News and notes from the quay"), QStringLiteral("A bold title"),
          {}, {}, {} },
        { "Atom titles with child elements",
          atomEntry("<summary>s</summary>", "<title>Lab <em>&amp;</em> Co</title><subtitle>Notes <em>from</em> the lab</subtitle>")
              .replace("<title>Item</title>", "<title type=\"html\">An <em>emphatic</em> headline</title>"),
          QStringLiteral("Lab & Co"), QStringLiteral("Notes from the lab"), QStringLiteral("An emphatic headline"),
          QStringLiteral("<p>s</p>"), {}, {} },
        { "CDATA sections and child elements in order",
          rssItem("<content:encoded><![CDATA[<p>A section written as CDATA comes first.</p>]]>"
                  "<p>Then a raw paragraph of markup follows.</p>"
                  "<![CDATA[<p>And a last section closes the body.</p>]]></content:encoded>"),
          QStringLiteral("Feed"), std::nullopt, QStringLiteral("Item"), {},
          QStringLiteral("<p>A section written as CDATA comes first.</p><p>Then a raw paragraph of markup follows.</p>"
                         "<p>And a last section closes the body.</p>"),
          QStringLiteral("A section written as CDATA comes first. Then a raw paragraph of markup follows. And a last "
                         "section closes the body.") },
        { "escapes, void elements and prefixes written back",
          rssItem("<description>Escaped &lt;i&gt;HTML&lt;/i&gt; first, <p class=\"x &quot;y&quot;\">Tom &amp; Jerry "
                  "&lt;3</p><br/><img src=\"a.png\" alt=\"A &lt;pic&gt;\"/><hr></hr><span/>"
                  "<xhtml:em xmlns:xhtml=\"http://www.w3.org/1999/xhtml\">e</xhtml:em></description>"),
          QStringLiteral("Feed"), std::nullopt, QStringLiteral("Item"),
          QStringLiteral("Escaped <i>HTML</i> first, <p class=\"x &quot;y&quot;\">Tom &amp; Jerry &lt;3</p><br/>"
                         "<img src=\"a.png\" alt=\"A &lt;pic&gt;\"/><hr/><span></span><em>e</em>"),
          {}, {} },
        { "other elements keep the text after their last child",
          rssItem("<guid>lost<x/>g-7</guid><category>Lost<b>x</b>Kept</category><description>d</description>")
              .replace("<guid>g</guid>", ""),
          QStringLiteral("Feed"), std::nullopt, QStringLiteral("Item"), QStringLiteral("d"), {}, {} },
    };
    const QUuid feedID = QUuid::createUuid();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<ParsedFeed> results = readBothWays(c.document);
        ASSERT_EQ(results.size(), 2u);
        for (const ParsedFeed& feed : results) {
            SCOPED_TRACE(wayOf(results, feed));
            EXPECT_EQ(feed.title, c.feedTitle);
            // An absent description is turned into a visible word on both sides, so that an
            // unexpected or missing one fails the comparison like any other difference.
            EXPECT_EQ(feed.description.value_or(QStringLiteral("(none)")),
                      c.feedDescription.value_or(QStringLiteral("(none)")));
            ASSERT_EQ(feed.entries.size(), 1);
            const ParsedFeedEntry& entry = feed.entries[0];
            EXPECT_EQ(entry.title, c.title);
            EXPECT_EQ(entry.summaryHTML, c.summaryHTML);
            EXPECT_EQ(entry.contentHTML, c.contentHTML);
            // The table has no columns for the guid and the tags, so this one row is picked by
            // name; renaming it there without renaming it here would drop the two checks without a
            // failure. The view compares the text, as comparing two char pointers would compare
            // addresses. "lost<x/>g-7" keeps "g-7", and "Lost<b>x</b>Kept" keeps "Kept".
            if (QByteArrayView(c.name) == "other elements keep the text after their last child") {
                EXPECT_EQ(entry.guid, QStringLiteral("g-7"));
                EXPECT_EQ(entry.tags, QStringList { QStringLiteral("Kept") });
            }
            const ReadingItem item = entry.toReadingItem(feedID, feed.title, 220);
            EXPECT_EQ(item.title, c.title);
            // Rows without words leave the blocks unchecked. They are there for titles, for the
            // markup written back, or for the guid and tags.
            if (!c.words.isEmpty()) {
                EXPECT_EQ(blockWords(item), wordsOf(c.words));
            }
        }
    }
}

// --- Decoding once ---------------------------------------------------------------------------

// Each layer decodes its own references, once: the XML reader those of the document (text and
// attribute values), the HTML reader those of a body that is HTML. Names, categories,
// addresses, an Atom construct of type text and the attributes of an OPML outline are not
// HTML: what the XML reader gives is what is kept, so a reference written escaped
// ("&amp;copy") is text ("&copy"), never a second character. An Atom construct of type text
// (the type it has when none is given) is shown as written, in paragraphs. One table over
// every place, through the real readers: both ways of reading an XML feed, the JSON Feed
// reader, and the import of an OPML file.
TEST(FeedXMLMapperTest, EachLayerDecodesItsOwnReferencesOnce)
{
    // Names the place a row looks at. The ones that start with opml are read from an imported
    // outline, and the rest from a parsed feed or its stored item, so a row's field has to suit
    // its document.
    enum class Field {
        feedTitle, feedDescription, feedSite, feedIcon, title, author, tags, link, picture, blocks, excerpt,
        opmlTitle, opmlFeed, opmlSite, opmlFolder
    };
    const auto rssItem = [](const QByteArray& inside, const QByteArray& channelExtras = {}) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\" "
               "xmlns:content=\"http://purl.org/rss/1.0/modules/content/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
               "xmlns:media=\"http://search.yahoo.com/mrss/\"><channel><title>Feed</title>"
            + channelExtras + "<item><title>Item</title><guid>g</guid>" + inside + "</item></channel></rss>\n";
    };
    // Unlike the helper of the same name in the test above, this one gives the entry no title,
    // because some rows write their own and a second title element would compete with it.
    const auto atomEntry = [](const QByteArray& inside, const QByteArray& feedHead = "<title>Feed</title>") {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\">" + feedHead
            + "<entry><id>urn:g</id>" + inside + "</entry></feed>\n";
    };
    // The body has to lead to exactly one subscription. An outline without xmlUrl does not become
    // one: in the folder row it encloses the feed's outline and gives it its folder.
    const auto opml = [](const QByteArray& body) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<opml version=\"2.0\"><head><title>Mine</title></head><body>"
            + body + "</body></opml>\n";
    };
    // The addresses end in names such as copy, para, micro, not, reg and sect, which HTML reads as
    // references even without a semicolon. Written "&amp;copy", the XML layer gives "&copy", and
    // one decoding too many would turn that into a single character. The rows with "&amp;amp;"
    // work the same way: one decoding leaves "&amp;", two leave "&".
    const struct {
        const char* name;
        QByteArray document;
        Field field;
        // For Field::blocks this is the description of each block, "p:" and its text for a
        // paragraph, joined by " | ". The row with text in paragraphs shows how lines are handled:
        // one line break stays inside the paragraph, and a run of blank lines, even with spaces in
        // them, starts the next.
        QString expected;
    } cases[] = {
        // Pictures: the stored address, as the reader gave it.
        { "media:thumbnail url", rssItem("<media:thumbnail url=\"https://cdn.example/thumb.jpg?v=2&amp;copy\"/>"),
          Field::picture, QStringLiteral("https://cdn.example/thumb.jpg?v=2&copy") },
        { "media:content url",
          rssItem("<media:content url=\"https://cdn.example/a.jpg?w=640&amp;para\" medium=\"image\"/>"), Field::picture,
          QStringLiteral("https://cdn.example/a.jpg?w=640&para") },
        { "enclosure url",
          rssItem("<enclosure url=\"https://cdn.example/e.jpg?s=1&amp;micro\" type=\"image/jpeg\" length=\"1\"/>"),
          Field::picture, QStringLiteral("https://cdn.example/e.jpg?s=1&micro") },
        { "Atom enclosure link",
          atomEntry("<link rel=\"enclosure\" type=\"image/png\" href=\"https://cdn.example/l.png?a=1&amp;not\"/>"),
          Field::picture, QStringLiteral("https://cdn.example/l.png?a=1&not") },
        { "JSON Feed image",
          R"({"version":"https://jsonfeed.org/version/1.1","title":"J","items":[{"id":"1",)"
          R"("image":"https://cdn.example/j.jpg?v=2&copy"}]})",
          Field::picture, QStringLiteral("https://cdn.example/j.jpg?v=2&copy") },
        // Other addresses.
        { "RSS item link", rssItem("<link>https://blog.example/a?b=1&amp;copy=2</link>"), Field::link,
          QStringLiteral("https://blog.example/a?b=1&copy=2") },
        { "Atom alternate link", atomEntry("<link href=\"https://blog.example/b?x&amp;amp;y\"/>"), Field::link,
          QStringLiteral("https://blog.example/b?x&amp;y") },
        { "RSS channel link", rssItem({}, "<link>https://blog.example/?a&amp;copy</link>"), Field::feedSite,
          QStringLiteral("https://blog.example/?a&copy") },
        { "Atom feed link", atomEntry({}, "<title>F</title><link href=\"https://blog.example/?a&amp;reg\"/>"),
          Field::feedSite, QStringLiteral("https://blog.example/?a&reg") },
        { "RSS image url", rssItem({}, "<image><url>https://blog.example/logo.png?v&amp;copy</url></image>"),
          Field::feedIcon, QStringLiteral("https://blog.example/logo.png?v&copy") },
        { "Atom icon", atomEntry({}, "<title>F</title><icon>https://blog.example/i.ico?v&amp;copy</icon>"),
          Field::feedIcon, QStringLiteral("https://blog.example/i.ico?v&copy") },
        { "Atom logo", atomEntry({}, "<title>F</title><logo>https://blog.example/l.png?v&amp;sect</logo>"),
          Field::feedIcon, QStringLiteral("https://blog.example/l.png?v&sect") },
        // Names and categories.
        { "dc:creator", rssItem("<dc:creator>Tom &amp;amp; Jerry</dc:creator>"), Field::author,
          QStringLiteral("Tom &amp; Jerry") },
        { "RSS author", rssItem("<author>desk&amp;lt;at&amp;gt;@example.org</author>"), Field::author,
          QStringLiteral("desk&lt;at&gt;@example.org") },
        { "Atom author name", atomEntry("<author><name>Caf&amp;eacute; crew</name></author>"), Field::author,
          QStringLiteral("Caf&eacute; crew") },
        { "Atom feed author", atomEntry({}, "<title>F</title><author><name>R&amp;amp;D  desk</name></author>"),
          Field::author, QStringLiteral("R&amp;D desk") },
        { "RSS category", rssItem("<category>R&amp;amp;D</category>"), Field::tags, QStringLiteral("R&amp;D") },
        { "Atom category term", atomEntry("<category term=\"Q&amp;amp;A\"/>"), Field::tags, QStringLiteral("Q&amp;A") },
        // Atom constructs of type text.
        { "Atom feed title", atomEntry({}, "<title>A &amp;amp; B</title>"), Field::feedTitle,
          QStringLiteral("A &amp; B") },
        { "Atom entry title", atomEntry("<title>Caf&amp;eacute; &lt;b&gt;bold&lt;/b&gt;</title>"), Field::title,
          QStringLiteral("Caf&eacute; <b>bold</b>") },
        { "Atom subtitle",
          atomEntry({}, "<title>F</title><subtitle>Notes &amp;amp; more &lt;em&gt;here&lt;/em&gt;</subtitle>"),
          Field::feedDescription, QStringLiteral("Notes &amp; more <em>here</em>") },
        { "Atom content of type text", atomEntry("<content type=\"text\">x&lt;y z&gt;w</content>"), Field::blocks,
          QStringLiteral("p:x<y z>w") },
        { "Atom summary without a type",
          atomEntry("<summary>&lt;script&gt;alert(1)&lt;/script&gt; is shown</summary>"), Field::blocks,
          QStringLiteral("p:<script>alert(1)</script> is shown") },
        { "Atom content naming a reference", atomEntry("<content type=\"text\">Caf&amp;eacute; au lait</content>"),
          Field::blocks, QStringLiteral("p:Caf&eacute; au lait") },
        { "Atom content of type text/plain", atomEntry("<content type=\"text/plain\">a &amp;lt; b</content>"),
          Field::blocks, QStringLiteral("p:a &lt; b") },
        { "Atom text in paragraphs",
          atomEntry("<content>First line\nsecond line\n\n  \nNext &lt;p&gt; paragraph\n</content>"), Field::blocks,
          QStringLiteral("p:First line\nsecond line | p:Next <p> paragraph") },
        { "Atom summary as the excerpt",
          atomEntry("<summary>Fish &amp;amp; chips &lt;em&gt;tonight&lt;/em&gt;</summary>"
                    "<content type=\"html\">&lt;p&gt;The whole story.&lt;/p&gt;</content>"),
          Field::excerpt, QStringLiteral("Fish &amp; chips <em>tonight</em>") },
        // What is HTML is read as HTML, once.
        { "RSS description", rssItem("<description>&lt;p&gt;Fish &amp;amp; chips&lt;/p&gt;</description>"),
          Field::blocks, QStringLiteral("p:Fish & chips") },
        { "content:encoded", rssItem("<content:encoded><![CDATA[<p>a &amp;copy; b</p>]]></content:encoded>"),
          Field::blocks, QStringLiteral("p:a &copy; b") },
        { "Atom content of type html", atomEntry("<content type=\"html\">&lt;p&gt;Caf&amp;eacute;&lt;/p&gt;</content>"),
          Field::blocks, QStringLiteral("p:Caf\u00E9") },
        { "RSS channel description", rssItem({}, "<description>News &amp;amp; notes</description>"),
          Field::feedDescription, QStringLiteral("News & notes") },
        // The outlines of an OPML file, as the import makes subscriptions of them.
        { "OPML title",
          opml("<outline text=\"Other\" title=\"Caf&amp;eacute;\" xmlUrl=\"https://x.example/feed\"/>"),
          Field::opmlTitle, QStringLiteral("Caf&eacute;") },
        { "OPML text", opml("<outline text=\"Fish &amp;amp; chips\" xmlUrl=\"https://x.example/feed\"/>"),
          Field::opmlTitle, QStringLiteral("Fish &amp; chips") },
        { "OPML xmlUrl", opml("<outline text=\"F\" xmlUrl=\"https://x.example/feed?a=1&amp;copy\"/>"), Field::opmlFeed,
          QStringLiteral("https://x.example/feed?a=1&copy") },
        { "OPML htmlUrl",
          opml("<outline text=\"F\" xmlUrl=\"https://x.example/feed\" htmlUrl=\"https://x.example/?b&amp;reg\"/>"),
          Field::opmlSite, QStringLiteral("https://x.example/?b&reg") },
        { "OPML folder", opml("<outline text=\"R&amp;amp;D\"><outline text=\"F\" xmlUrl=\"https://x.example/feed\"/>"
                              "</outline>"),
          Field::opmlFolder, QStringLiteral("R&amp;D") },
    };
    const QUuid feedID = QUuid::createUuid();
    // Title, author, tags, link and picture are taken from the stored item and not from the parsed
    // entry, so a second decoding in the conversion would be caught too. The fields of the feed
    // itself are read directly.
    const auto valueOf = [&](Field field, const ParsedFeed& feed) -> QString {
        // An ASSERT cannot be used in a function that returns a value, so a wrong number of
        // entries is returned as text. It matches no expected value, and the comparison then fails
        // and prints the count.
        if (feed.entries.size() != 1) {
            return QStringLiteral("(%1 entries)").arg(feed.entries.size());
        }
        const ParsedFeedEntry& entry = feed.entries[0];
        const ReadingItem item = entry.toReadingItem(feedID, feed.title, 220);
        switch (field) {
        case Field::feedTitle: return feed.title;
        case Field::feedDescription: return feed.description.value_or(QStringLiteral("(none)"));
        case Field::feedSite: return feed.siteURL.value_or(QStringLiteral("(none)"));
        case Field::feedIcon: return feed.iconURL.value_or(QStringLiteral("(none)"));
        case Field::title: return item.title;
        case Field::author: return item.author.value_or(QStringLiteral("(none)"));
        case Field::tags: return item.tags.join(QLatin1Char(','));
        case Field::link: return item.url.value_or(QStringLiteral("(none)"));
        case Field::picture: return item.leadImageURL.value_or(QStringLiteral("(none)"));
        case Field::blocks: return BlockDescriptions::describeAll(item.blocks).join(QLatin1StringView(" | "));
        case Field::excerpt: return item.excerpt;
        default: return QStringLiteral("(not a feed's)");
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The document itself decides how it is read: a leading brace means JSON, an <opml tag
        // means an outline file, and anything else is an XML feed that is read in both ways. A new
        // row needs no further mark.
        if (c.document.startsWith('{')) {
            EXPECT_EQ(valueOf(c.field, parseOK(c.document)), c.expected);
        } else if (c.document.contains("<opml")) {
            const auto rows = OPMLCodec::parse(c.document);
            ASSERT_TRUE(rows.has_value()) << rows.error().errorDescription().toStdString();
            // Protects first() on the next line, which must not be called on an empty list.
            ASSERT_EQ(rows->size(), 1);
            const FeedSubscription subscription = rows->first().toFeedSubscription();
            // Any field that is not one of the three named here is read as the folder, so a row
            // with an OPML document must use one of the opml fields to be checked against the
            // right value.
            const QString value = c.field == Field::opmlTitle ? subscription.title
                : c.field == Field::opmlFeed                  ? subscription.feedURL
                : c.field == Field::opmlSite                  ? subscription.siteURL.value_or(QStringLiteral("(none)"))
                                                              : subscription.folder;
            EXPECT_EQ(value, c.expected);
        } else {
            const std::vector<ParsedFeed> results = readBothWays(c.document);
            ASSERT_EQ(results.size(), 2u);
            for (const ParsedFeed& feed : results) {
                SCOPED_TRACE(wayOf(results, feed));
                EXPECT_EQ(valueOf(c.field, feed), c.expected);
            }
        }
    }
}

// --- Damaged and hostile documents -----------------------------------------------------------

TEST(FeedXMLMapperTest, RecoversFromCommonDamage)
{
    // Undeclared HTML entities, a stray control character, a Latin-1 byte in a UTF-8 feed.
    const ParsedFeed named = rss("<item><title>A&nbsp;&mdash;&nbsp;B &hellip;</title></item>");
    // XML itself knows only five named entities, so nbsp, mdash and hellip are undeclared here,
    // and a strict reading would stop at the first. Only the dash and the closing ellipsis are
    // pinned; what the no-break spaces become is left open.
    EXPECT_TRUE(named.entries[0].title.contains(QChar(0x2014)));
    EXPECT_TRUE(named.entries[0].title.endsWith(QChar(0x2026)));

    // The literal is cut in two because a hexadecimal escape takes in every hexadecimal digit that
    // follows, and the letters f, e, e and d are all such digits. The control character becomes a
    // blank; dropping it would join the words as "Formfeed".
    const ParsedFeed control = rss("<item><title>Form\x0c" "feed</title></item>");
    EXPECT_EQ(control.entries[0].title, QStringLiteral("Form feed"));

    // A lone E9 byte is not valid UTF-8, so it becomes the replacement character U+FFFD while the
    // rest of the title is kept. It is not taken for the Latin-1 letter.
    const ParsedFeed latin1 = rss("<item><title>Caf\xe9</title></item>");
    EXPECT_EQ(latin1.entries[0].title, QStringLiteral("Caf\uFFFD"));
}

// The blanking of control characters must not touch a document whose encoding gives them a
// meaning. If ESC were replaced here, the switch to the other character set would be lost, and the
// two bytes of the letter would read as a dollar sign and a quotation mark.
TEST(FeedXMLMapperTest, EncodingsThatUseControlBytesAreLeftAlone)
{
    // ISO-2022-JP switches to JIS X 0208 with ESC $ B: "\x24\x22" is HIRAGANA LETTER A.
    const QByteArray document = "<?xml version=\"1.0\" encoding=\"ISO-2022-JP\"?><rss><channel><title>"
                                "\x1b$B$\"\x1b(B</title></channel></rss>";
    EXPECT_EQ(parseOK(document).title, QStringLiteral("\u3042"));
}

// Two outcomes are accepted: a feed without the file's text, or a refusal with xmlParseFailed.
// Which of them occurs is left to the XML reader, and the test only demands that the content of
// the local file does not get in.
TEST(FeedXMLMapperTest, ExternalEntitiesAreNeverLoaded)
{
    // The file really exists, so an entity that was loaded would bring its text into the title or
    // the summary. With a path that leads nowhere the test would pass for the wrong reason.
    const QString directory = TestEnvironment::makeTempDirectory();
    QFile secret(directory + QStringLiteral("/secret.txt"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("TOP-SECRET");
    // Closing writes out what is still buffered, so the text is on disk before the document that
    // names the file is parsed.
    secret.close();
    const QByteArray document = "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY leak SYSTEM \"file://"
        + secret.fileName().toUtf8() + "\">]><rss><channel><title>t</title><item><title>x&leak;y</title>"
                                       "<description>&leak;</description></item></channel></rss>";
    const auto result = FeedParserEngine::parse(document);
    if (result) {
        ASSERT_EQ(result->entries.size(), 1);
        EXPECT_FALSE(result->entries[0].title.contains(QStringLiteral("TOP-SECRET")));
        EXPECT_FALSE(result->entries[0].summaryHTML.contains(QStringLiteral("TOP-SECRET")));
    } else {
        EXPECT_EQ(result.error().kind(), FeedParseError::Kind::xmlParseFailed);
    }
}

// Each entity holds ten references to the one before it. a0 has 10 characters, a1 has 100, and a9
// would have 10 to the power of 10, from a document of roughly 600 bytes. The parse has to end in
// an error; a title cut short at some limit would not do.
TEST(FeedXMLMapperTest, EntityExpansionIsBounded)
{
    QByteArray document = "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY a0 \"0123456789\">";
    for (int i = 1; i <= 9; ++i) {
        document += "<!ENTITY a" + QByteArray::number(i) + " \"";
        for (int k = 0; k < 10; ++k) {
            document += "&a" + QByteArray::number(i - 1) + ";";
        }
        document += "\">";
    }
    document += "]><rss><channel><title>&a9;</title></channel></rss>";
    const auto result = FeedParserEngine::parse(document);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), FeedParseError::Kind::xmlParseFailed);
}

// Each case is parsed twice, once as it is and once with a DOCTYPE, which changes nothing in the
// feed but forces the other way of reading. The second result serves as the expected one, so most
// rows need no expected values of their own.
TEST(FeedXMLMapperTest, CDataSectionsReadTheSameWhicheverWayTheyAreTaken)
{
    // Large CDATA sections are taken out of the reader's way; a document with a DOCTYPE is
    // always read whole by the reader. Both ways must give the same feed, or the same error.
    const auto document = [](const QByteArray& items, bool withDoctype) {
        // Starting from a QByteArray makes each + a concatenation; two plain literals could not be
        // added. The fixed part already sets a trap: a comment holds the opening of a CDATA
        // section, so a search for sections that ignored comments would take everything after it
        // for section text.
        return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n")
            + (withDoctype ? "<!DOCTYPE rss>\n" : "")
            + "<rss version=\"2.0\" xmlns:content=\"http://purl.org/rss/1.0/modules/content/\"><channel>"
              "<title><![CDATA[  Harbour &amp; News ]]></title><!-- <![CDATA[ not a section ]]> -->\n"
            + items + "</channel></rss>\n";
    };
    // The order of the rows matters. After the loop, cases[1] is used for its line ends and
    // cases[9] for its error, so a new row belongs at the end, or those two indexes have to change
    // with it.
    const struct {
        const char* name;
        QByteArray items;
    } cases[] = {
        { "multi-line body", "<item><guid>1</guid><content:encoded><![CDATA[<p>one</p>\n<p>two</p>\n\n]]>"
                             "</content:encoded><description>after</description></item>" },
        { "line ends CRLF and CR", "<item><guid>1</guid><description><![CDATA[a\r\nb\rc\r\n]]></description></item>" },
        { "text around sections", "<item><guid>1</guid><title>Before <![CDATA[<b>in</b>]]> after"
                                  "<![CDATA[ & more]]></title></item>" },
        { "empty and bracketed", "<item><guid>1</guid><title><![CDATA[]]></title>"
                                 "<description><![CDATA[a ]] b ]> c]]]]></description></item>" },
        { "wider characters", "<item><guid>1</guid><title><![CDATA[\xC3\xA7\xE2\x80\x93\xF0\x9F\x98\x80]]></title></item>" },
        { "in an xhtml construct",
          "</channel></rss>" }, // replaced below by an Atom document
        { "not UTF-8 inside a section", "<item><guid>1</guid><title><![CDATA[caf\xE9]]></title></item>" },
        { "U+FFFF inside a section", "<item><guid>1</guid><title><![CDATA[a\xEF\xBF\xBF]]></title></item>" },
        { "never closed", "<item><guid>1</guid><title><![CDATA[open" },
        { "section before the error", "<item><guid>1</guid><title><![CDATA[x\ny]]></title><bad></item>" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Not const, because the xhtml row needs an Atom document and replaces both variants
        // below.
        QByteArray plain = document(c.items, false);
        QByteArray whole = document(c.items, true);
        if (QByteArrayView(c.name) == "in an xhtml construct") {
            // The sections stand where markup is written back. "a < b" has to be escaped on the
            // way, or the sign would open a tag; a section of blanks only lies between two
            // elements, and the title's section holds a bare ampersand. Both variants share this
            // text, so they differ only in the DOCTYPE line.
            const QByteArray atom = "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>A</title><entry><id>1</id>"
                                    "<content type=\"xhtml\"><div xmlns=\"http://www.w3.org/1999/xhtml\">"
                                    "<p><![CDATA[a < b]]></p><![CDATA[ \n ]]></div></content>"
                                    "<title type=\"xhtml\"><div><![CDATA[T & U]]></div></title></entry></feed>";
            plain = "<?xml version=\"1.0\"?>\n" + atom;
            whole = "<?xml version=\"1.0\"?>\n<!DOCTYPE feed>\n" + atom;
        }
        const auto taken = FeedParserEngine::parse(plain, QUrl());
        const auto read = FeedParserEngine::parse(whole, QUrl());
        ASSERT_EQ(taken.has_value(), read.has_value());
        if (!read) {
            // Only the kind is compared. The DOCTYPE takes a line of its own, so the same damage
            // lies one line further down in the second document, and messages that name a line
            // would differ.
            EXPECT_EQ(taken.error().kind(), read.error().kind());
            continue;
        }
        ASSERT_EQ(taken->entries.size(), read->entries.size());
        EXPECT_EQ(taken->title, read->title);
        for (qsizetype i = 0; i < read->entries.size(); ++i) {
            ParsedFeedEntry a = taken->entries[i];
            ParsedFeedEntry b = read->entries[i];
            // The entries have no date and get the time of parsing, which differs between the two
            // calls. Without this line the comparison of the whole entries below would fail by
            // chance.
            a.publishedAt = b.publishedAt; // the time of parsing
            EXPECT_EQ(a.title.toStdU16String(), b.title.toStdU16String());
            EXPECT_EQ(a.summaryHTML.toStdU16String(), b.summaryHTML.toStdU16String());
            EXPECT_EQ(a.contentHTML.toStdU16String(), b.contentHTML.toStdU16String());
            // The comparisons above name the text field that differs; this one covers what else
            // the entry's equality looks at, such as the guid, link and tags.
            EXPECT_EQ(a, b);
        }
    }
    // What the sections hold, spelled out once.
    const auto feed = FeedParserEngine::parse(document(cases[1].items, false), QUrl());
    ASSERT_TRUE(feed.has_value());
    EXPECT_EQ(feed->title, QStringLiteral("Harbour & News"));
    // XML turns CRLF and a lone CR into one LF, also inside CDATA. "a\r\nb\rc\r\n" becomes
    // "a\nb\nc\n", and the trimming of the body takes the last line break. Code that cuts sections
    // out of the raw bytes has to do this conversion itself.
    EXPECT_EQ(feed->entries.value(0).summaryHTML, QStringLiteral("a\nb\nc"));

    // An error after a multi-line section is reported on the document's own line.
    const auto broken = FeedParserEngine::parse(document(cases[9].items, false), QUrl());
    ASSERT_FALSE(broken.has_value());
    EXPECT_TRUE(broken.error().message().contains(QStringLiteral("line 4"))) << broken.error().message().toStdString();
}

// One element's text is bounded, far above any real feed, whether the element is read whole
// (a body, its child elements written back) or not; both ways of reading agree.
TEST(FeedXMLMapperTest, OneElementsTextIsBounded)
{
    // This is 8388608, the number the message checked below spells out; both have to change
    // together. "word " has five characters. `over` repeats it 1677722 times for 8388610
    // characters, two above the bound. `under` has 8388555, which leaves 53 free, more than the
    // seven that <p> and </p> take when they are written back.
    const qsizetype bound = qsizetype(8) << 20;
    const QByteArray over = QByteArray("word ").repeated(bound / 5 + 1);
    const QByteArray under = QByteArray("word ").repeated(bound / 5 - 10);
    const struct {
        const char* name;
        QByteArray item;
        bool read;
    } cases[] = {
        { "a description", "<description>" + over + "</description>", false },
        { "a description's child element", "<description><p>" + over + "</p></description>", false },
        { "a description's child element under the bound", "<description><p>" + under + "</p></description>", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray document = "<rss><channel><title>T</title><item>" + c.item + "</item></channel></rss>";
        // The tokenizer leaves a document over the bound to the reader, which reports it.
        const auto byTokenizer = FeedParserEngine::parseXMLFeedWithTokenizer(document);
        // Only the outer level is looked at: no value means that the tokenizer stepped aside,
        // which is not yet an error. For the text under the bound both levels are checked further
        // down.
        EXPECT_EQ(byTokenizer.has_value(), c.read);
        const auto byReader = FeedParserEngine::parseXMLFeedWithReader(document);
        ASSERT_EQ(byReader.has_value(), c.read);
        if (c.read) {
            ASSERT_TRUE(byTokenizer && *byTokenizer);
            // Equality is enough here. Comparing with a literal would need the whole text of eight
            // million characters again.
            EXPECT_EQ(byTokenizer->value().entries.value(0).summaryHTML, byReader->entries.value(0).summaryHTML);
        } else {
            EXPECT_TRUE(byReader.error().message().contains(QStringLiteral("An element holds more than 8388608 characters")))
                << byReader.error().message().toStdString();
        }
    }
}

// Forty offsets in a row pass each position of a sixteen-byte block at least twice, wherever the
// fixed text in front makes the title begin. They also reach places where the character is the
// last byte of one block or the first of the next.
TEST(FeedXMLMapperTest, StrayControlCharactersAnywhereBecomeBlanks)
{
    // The scan looks at sixteen bytes at a time: every offset within and across blocks.
    const QByteArray head = "<rss version=\"2.0\"><channel><title>T</title><item><guid>1</guid><title>";
    for (int offset = 0; offset < 40; ++offset) {
        // The values lie at the edges of what has to be replaced: the lowest above zero, the two
        // between line feed and carriage return, and the highest below the blank. Tab, line feed
        // and carriage return are missing because XML allows them.
        for (const char control : { '\x01', '\x0b', '\x0c', '\x1f' }) {
            QByteArray title(40, 'a');
            title[offset] = control;
            const auto feed = FeedParserEngine::parse(head + title + "</title></item></channel></rss>", QUrl());
            ASSERT_TRUE(feed.has_value()) << offset;
            QString expected(40, QLatin1Char('a'));
            expected[offset] = QLatin1Char(' ');
            // The expected title goes through the same cleaning as a parsed one, because the blank
            // does not survive everywhere. At offset 0 or 39 it stands at the edge of the title,
            // while at offset 5 it separates five letters from the other 34.
            EXPECT_EQ(feed->entries.value(0).title, ArticleExtractorEngine::cleanWhitespace(expected)) << offset;
        }
    }
}

// Video channels and podcasts put an entry's text in their own fields. An entry without
// description, summary or content reads it from them: as HTML when it plainly holds HTML
// elements, escaped or as child elements (one of inline elements only keeps its lines), else
// as plain text (a "<" is a character), a paragraph for each run of lines between blank
// lines; neither the reader nor the card shows a tag as text. Both ways of reading a document
// agree.
TEST(FeedXMLMapperTest, EntriesWithoutABodyReadTheTextOfMediaFields)
{
    // `channelExtras` is written into the channel ahead of the item. The last row uses it for a
    // summary and a description of the channel, which must not end up in the entry.
    const auto rssItem = [](const QByteArray& inside, const QByteArray& channelExtras = {}) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\" "
               "xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\" xmlns:media=\"http://search.yahoo.com/mrss/\" "
               "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><channel><title>Feed</title>"
            + channelExtras + "<item><title>Item</title><guid>g</guid>" + inside + "</item></channel></rss>\n";
    };
    // The entry has neither summary nor content; its words stand two levels down, in
    // media:description inside media:group. The text has single line breaks, one blank line and an
    // escaped <b> element, so both rules have to work together: the lines are kept, and the tag is
    // read as a tag.
    const QByteArray videoEntry
        = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<feed xmlns:yt=\"http://www.youtube.com/xml/schemas/2015\" "
          "xmlns:media=\"http://search.yahoo.com/mrss/\" xmlns=\"http://www.w3.org/2005/Atom\"><title>Channel</title>"
          "<entry><id>yt:video:abc</id><yt:videoId>abc</yt:videoId><title>Item</title>"
          "<link rel=\"alternate\" href=\"https://video.example/watch?v=abc\"/>"
          "<media:group><media:title>Item</media:title>"
          "<media:content url=\"https://video.example/v/abc\" type=\"application/x-shockwave-flash\" width=\"640\"/>"
          "<media:thumbnail url=\"https://img.example/abc.jpg\" width=\"480\" height=\"360\"/>"
          "<media:description>We walk the old harbour wall at low tide.\nFilmed in May.\n\n"
          "Chapters:\n0:00 The wall\n3:10 The lighthouse &lt;b&gt;inside&lt;/b&gt;</media:description>"
          "<media:community><media:starRating count=\"5\" average=\"5.00\"/></media:community></media:group>"
          "</entry></feed>\n";
    // The rows also fix which field wins: a media description before a summary and a Dublin Core
    // description, and a summary before a subtitle. Whether markup counts is decided for the field
    // as a whole. "<p>one</p><b>two</b>" is HTML, but "The <dialog> element, <p> and 3 < 5" has no
    // element with an end tag, so its signs stay characters.
    const struct {
        const char* name;
        QByteArray document;
        // Text from a media field is stored as HTML, in the place of the missing summary, so the
        // rest of the program needs no second case for it. Plain text is escaped for that:
        // "<tides> & boats." becomes "&lt;tides&gt; &amp; boats." inside a paragraph. The guard
        // rows with an empty string demand that the summary stays empty.
        QString summaryHTML;
        QStringList blocks;
    } cases[] = {
        { "a video's description in media:group", videoEntry,
          QStringLiteral("<p>We walk the old harbour wall at low tide.<br>Filmed in May.</p>"
                         "<p>Chapters:<br>0:00 The wall<br>3:10 The lighthouse <b>inside</b></p>"),
          { "p:We walk the old harbour wall at low tide.\nFilmed in May.",
            "p:Chapters:\n0:00 The wall\n3:10 The lighthouse inside" } },
        { "an episode's summary before its subtitle",
          rssItem("<itunes:subtitle>A short teaser.</itunes:subtitle>"
                  "<itunes:summary><![CDATA[In this episode we talk about <tides> & boats.\r\n\r\n"
                  "Second paragraph.]]></itunes:summary>"),
          QStringLiteral("<p>In this episode we talk about &lt;tides&gt; &amp; boats.</p><p>Second paragraph.</p>"),
          { "p:In this episode we talk about <tides> & boats.", "p:Second paragraph." } },
        { "an episode's subtitle alone", rssItem("<itunes:subtitle>A short teaser.</itunes:subtitle>"),
          QStringLiteral("<p>A short teaser.</p>"), { "p:A short teaser." } },
        { "a Dublin Core description",
          "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" xmlns=\"http://purl.org/rss/1.0/\" "
          "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><channel rdf:about=\"https://r.example/\"><title>R</title>"
          "<link>https://r.example/</link><description>d</description></channel>"
          "<item rdf:about=\"https://r.example/a\"><title>Item</title><link>https://r.example/a</link>"
          "<dc:description>The committee met again and agreed on the budget.</dc:description></item></rdf:RDF>",
          QStringLiteral("<p>The committee met again and agreed on the budget.</p>"),
          { "p:The committee met again and agreed on the budget." } },
        { "a media description before a summary and a Dublin Core description",
          rssItem("<dc:description>Dublin Core words.</dc:description><itunes:summary>Summary words.</itunes:summary>"
                  "<media:content url=\"https://video.example/a.mp4\" medium=\"video\">"
                  "<media:description>  The video's words.  </media:description></media:content>"),
          QStringLiteral("<p>The video's words.</p>"), { "p:The video's words." } },
        { "escaped HTML in a Dublin Core description",
          "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" xmlns=\"http://purl.org/rss/1.0/\" "
          "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><channel rdf:about=\"https://r.example/\"><title>R</title>"
          "<link>https://r.example/</link><description>d</description></channel>"
          "<item rdf:about=\"https://r.example/a\"><title>Item</title><link>https://r.example/a</link>"
          "<dc:description>&lt;p&gt;Escaped &lt;em&gt;markup&lt;/em&gt; in a paragraph.&lt;/p&gt;\n"
          "&lt;p&gt;And a second one &amp;amp; more.&lt;/p&gt;</dc:description></item></rdf:RDF>",
          QStringLiteral("<p>Escaped <em>markup</em> in a paragraph.</p>\n<p>And a second one &amp; more.</p>"),
          { "p:Escaped markup in a paragraph.", "p:And a second one & more." } },
        { "HTML in CDATA in an episode's summary",
          rssItem("<itunes:summary><![CDATA[<p>Show notes for <b>this</b> week.</p><ul><li>Tides</li></ul>]]>"
                  "</itunes:summary>"),
          QStringLiteral("<p>Show notes for <b>this</b> week.</p><ul><li>Tides</li></ul>"),
          { "p:Show notes for this week.", "li:Tides" } },
        { "child elements of an episode's summary",
          rssItem("<itunes:summary><p>one</p><b>two</b></itunes:summary>"), QStringLiteral("<p>one</p><b>two</b>"),
          { "p:one", "p:two" } },
        { "text and then child elements in an episode's summary",
          rssItem("<itunes:summary>Tom &amp; Jerry &lt;3<br/>second line <x:note>noted</x:note></itunes:summary>"),
          QStringLiteral("Tom &amp; Jerry &lt;3<br/>second line <note>noted</note>"),
          { "p:Tom & Jerry <3\nsecond line noted" } },
        { "escaped markup of no HTML element is text",
          rssItem("<itunes:subtitle>The &lt;dialog&gt; element, &lt;p&gt; and 3 &lt; 5</itunes:subtitle>"),
          QStringLiteral("<p>The &lt;dialog&gt; element, &lt;p&gt; and 3 &lt; 5</p>"),
          { "p:The <dialog> element, <p> and 3 < 5" } },
        // Guards.
        { "a description wins over the media fields",
          rssItem("<media:description>Media words.</media:description><description>The entry's own words.</description>"),
          QStringLiteral("The entry's own words."), { "p:The entry's own words." } },
        { "content wins over the media fields",
          rssItem("<itunes:summary>Summary words.</itunes:summary><content:encoded>&lt;p&gt;Own words.&lt;/p&gt;"
                  "</content:encoded>")
              .replace("<rss version=\"2.0\"", "<rss version=\"2.0\" xmlns:content=\"http://purl.org/rss/1.0/modules/content/\""),
          QString(), { "p:Own words." } },
        { "the channel's summary is not an entry's",
          rssItem("<link>https://r.example/a</link>", "<itunes:summary>About the show.</itunes:summary>"
                                                      "<media:description>Channel words.</media:description>"),
          QString(), {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<ParsedFeed> results = readBothWays(c.document);
        ASSERT_EQ(results.size(), 2u);
        for (const ParsedFeed& feed : results) {
            SCOPED_TRACE(wayOf(results, feed));
            ASSERT_EQ(feed.entries.size(), 1);
            const ParsedFeedEntry& entry = feed.entries[0];
            EXPECT_EQ(entry.summaryHTML, c.summaryHTML);
            const ReadingItem item = entry.toReadingItem(QUuid::createUuid(), feed.title, 220);
            EXPECT_EQ(BlockDescriptions::describeAll(item.blocks), c.blocks);
            // The excerpt has to be the visible text of the blocks, joined by blanks and cleaned.
            // It is built here from the item itself, so a tag shown only on the card, or a line
            // break left in it, fails the row. For the blocks "one" and "two" the excerpt is "one
            // two".
            QStringList shown;
            for (const ReadingContentBlock& block : item.blocks) {
                shown.append(block.text);
            }
            EXPECT_EQ(item.excerpt, ArticleExtractorEngine::cleanWhitespace(shown.join(QLatin1Char(' '))));
        }
    }
}

// A body that shows nothing (a tracking picture alone, a script, a style sheet, hidden text)
// counts as none: where the text stands in a media field (a podcast's summary or subtitle, a
// video's description, the Dublin Core description), the entry's body and excerpt are that
// text, as for an entry without a body. A body that shows words stays.
TEST(FeedXMLMapperTest, ABodyThatShowsNothingGivesWayToTheTextOfMediaFields)
{
    const auto rssItem = [](const QByteArray& inside) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\" "
               "xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\" xmlns:media=\"http://search.yahoo.com/mrss/\" "
               "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:content=\"http://purl.org/rss/1.0/modules/content/\">"
               "<channel><title>Feed</title><item><title>Item</title><guid>g</guid>"
            + inside + "</item></channel></rss>\n";
    };
    // The blank line makes two paragraphs of it, which tells this text apart from a body that was
    // merely passed through. The words number six and four, which is the word count of 10 expected
    // below.
    const QByteArray fieldText = "The harbour wall at low tide.\n\nSecond paragraph of notes.";
    const QStringList fieldBlocks { "p:The harbour wall at low tide.", "p:Second paragraph of notes." };
    const QString fieldExcerpt = QStringLiteral("The harbour wall at low tide. Second paragraph of notes.");
    const QByteArray fields[] = { "itunes:summary", "media:description", "dc:description", "itunes:subtitle" };
    // Seven ways to have a body without anything to see. Some hold words that a plain tag stripper
    // would find, such as the script's code or the text in a hidden division, so it is not enough
    // to test for an empty string. "&amp;nbsp;" is a no-break space after both layers and counts
    // as blank.
    const struct {
        const char* name;
        QByteArray body;
    } emptyBodies[] = {
        { "a tracking picture alone",
          "<description>&lt;img src=\"https://t.example/pixel.gif\" width=\"1\" height=\"1\"&gt;</description>" },
        { "a script", "<description><![CDATA[<script>window.track('episode-12');</script>]]></description>" },
        { "a style sheet", "<description>&lt;style&gt;p { color: red }&lt;/style&gt;</description>" },
        { "hidden text", "<description>&lt;div hidden&gt;Listen on every app&lt;/div&gt;</description>" },
        { "a blank", "<description>&amp;nbsp;</description>" },
        { "a line break and a rule", "<description>&lt;br&gt; &lt;hr&gt;</description>" },
        { "a script as the content beside a hidden summary",
          "<description>&lt;p style=\"display:none\"&gt;Preview&lt;/p&gt;</description>"
          "<content:encoded><![CDATA[<script>var x = 1;</script>]]></content:encoded>" },
    };
    for (const auto& body : emptyBodies) {
        // Each body meets each field, so no field is left out of the fallback for one kind of body
        // only. The field is written after the body, which means the body has already been read
        // when the text that replaces it arrives.
        for (const QByteArray& field : fields) {
            SCOPED_TRACE(std::string(body.name) + " beside " + field.toStdString());
            const std::vector<ParsedFeed> results
                = readBothWays(rssItem(body.body + "<" + field + ">" + fieldText + "</" + field + ">"));
            ASSERT_EQ(results.size(), 2u);
            for (const ParsedFeed& feed : results) {
                SCOPED_TRACE(wayOf(results, feed));
                ASSERT_EQ(feed.entries.size(), 1);
                const ReadingItem item = feed.entries[0].toReadingItem(QUuid::createUuid(), feed.title, 220);
                EXPECT_EQ(BlockDescriptions::describeAll(item.blocks), fieldBlocks);
                EXPECT_EQ(item.excerpt, fieldExcerpt);
                // Six words and four. A count that took in the replaced body as well would be
                // higher for the hidden text and for the scripts.
                EXPECT_EQ(item.wordCount, 10);
            }
        }
    }

    // An Atom entry (a video channel's) whose summary shows nothing.
    const QByteArray video
        = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\" "
          "xmlns:media=\"http://search.yahoo.com/mrss/\"><title>Channel</title><entry><id>v</id><title>Item</title>"
          "<summary type=\"html\">&lt;script&gt;track()&lt;/script&gt;</summary><media:group><media:description>"
        + fieldText + "</media:description></media:group></entry></feed>\n";
    // No size is checked here, as readBothWays records a failure itself when one of the ways does
    // not read the document. The vector it returns lives as long as the loop.
    for (const ParsedFeed& feed : readBothWays(video)) {
        SCOPED_TRACE("a video's entry");
        ASSERT_EQ(feed.entries.size(), 1);
        const ReadingItem item = feed.entries[0].toReadingItem(QUuid::createUuid(), feed.title, 220);
        EXPECT_EQ(BlockDescriptions::describeAll(item.blocks), fieldBlocks);
        EXPECT_EQ(item.excerpt, fieldExcerpt);
    }

    // A body that shows only pictures (an episode's cover, no words) keeps them, and the
    // words of the media fields, the show notes, follow them and give the excerpt. A body
    // that shows words is the body.
    const struct {
        const char* name;
        QByteArray body;
        // The pictures come first and the field's text follows, so the two are joined and neither
        // replaces the other. "img:" is followed by the address and, after a bar, the caption,
        // which here comes from the alt text. In the guard rows the text of the field is absent
        // altogether.
        QStringList blocks;
        // Pictures and captions stay out of the excerpt: the row with the caption "Cover" expects
        // the same excerpt as the one without.
        QString excerpt;
    } bodies[] = {
        { "a cover picture",
          "<description>&lt;img src=\"https://img.example/cover-600.jpg\" width=\"600\" height=\"600\"&gt;"
          "</description>",
          QStringList { "img:https://img.example/cover-600.jpg" } + fieldBlocks, fieldExcerpt },
        { "a captioned picture in CDATA beside empty content",
          "<description><![CDATA[<p><img src=\"https://img.example/cover.jpg\" alt=\"Cover\"></p>]]></description>"
          "<content:encoded><![CDATA[<p><br></p>]]></content:encoded>",
          QStringList { "img:https://img.example/cover.jpg|Cover" } + fieldBlocks, fieldExcerpt },
        { "two pictures", "<description>&lt;img src=\"https://img.example/a.jpg\"&gt;&lt;img src=\"https://img.example/b.jpg\"&gt;</description>",
          QStringList { "img:https://img.example/a.jpg", "img:https://img.example/b.jpg" } + fieldBlocks, fieldExcerpt },
        // Guards.
        { "words",
          "<description>&lt;p&gt;The entry's own words.&lt;/p&gt;&lt;script&gt;x()&lt;/script&gt;</description>",
          { "p:The entry's own words." }, QStringLiteral("The entry's own words.") },
        { "words and a picture",
          "<description>&lt;img src=\"https://img.example/cover.jpg\"&gt;&lt;p&gt;Own words.&lt;/p&gt;</description>",
          { "img:https://img.example/cover.jpg", "p:Own words." }, QStringLiteral("Own words.") },
    };
    for (const auto& body : bodies) {
        SCOPED_TRACE(body.name);
        const std::vector<ParsedFeed> results
            = readBothWays(rssItem(body.body + "<itunes:summary>" + fieldText + "</itunes:summary>"));
        ASSERT_EQ(results.size(), 2u);
        for (const ParsedFeed& feed : results) {
            SCOPED_TRACE(wayOf(results, feed));
            ASSERT_EQ(feed.entries.size(), 1);
            const ReadingItem item = feed.entries[0].toReadingItem(QUuid::createUuid(), feed.title, 220);
            EXPECT_EQ(BlockDescriptions::describeAll(item.blocks), body.blocks);
            EXPECT_EQ(item.excerpt, body.excerpt);
            // Counted from the item's own blocks, because the rows differ in length and a caption
            // can add to the text. It ties the stored number to what the item holds after the
            // joining, not to the body as delivered.
            EXPECT_EQ(item.wordCount,
                      ArticleExtractorEngine::countWords(ReadModelCoding::joinedPlainText(item.blocks)));
        }
    }
}
