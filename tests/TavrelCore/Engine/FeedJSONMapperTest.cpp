// JSON Feed 1.0 and 1.1 documents onto ParsedFeed.

#include "FeedParserEngine.h"
#include "FeedTestFixtures.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace FeedTestFixtures;

namespace {

// Wraps one item's JSON in a minimal feed titled "t" and returns the entry read from it, so a test
// can spell out just the item's members. It returns a value, which rules out the ASSERT macros, as
// they need a void function. A wrong entry count is therefore recorded with ADD_FAILURE and a
// default entry goes back to the caller, whose own checks still run.
ParsedFeedEntry onlyEntry(const QByteArray& itemJson)
{
    const ParsedFeed feed = parseOK(R"({"title":"t","items":[)" + itemJson + "]}");
    if (feed.entries.size() != 1) {
        ADD_FAILURE() << "expected one entry";
        return {};
    }
    // Returned by value, as the feed that owns the entry ends with this function.
    return feed.entries[0];
}

// Checks the shape of a guid made up for an item that has neither id nor address: the prefix and
// 16 lowercase hex digits. The digits themselves stay open, so a test relying on this does not
// depend on the hash behind them.
bool isJsonFallbackGuid(const QString& guid)
{
    static const QRegularExpression pattern(QStringLiteral("^json-item-[0-9a-f]{16}$"));
    return pattern.match(guid).hasMatch();
}

} // namespace

TEST(FeedJSONMapperTest, Version1WithSingleAuthorObjects)
{
    // The address passed in differs on purpose from the one expected in feedURL below: what the
    // document says about itself wins over where it came from. DocumentLevelRules covers a
    // document that says nothing.
    const ParsedFeed feed = parseOK(fixture("jsonfeed-1.0.json"), QUrl(QStringLiteral("https://json1.example/x")));
    EXPECT_EQ(feed.format, FeedFormat::jsonFeed);
    EXPECT_EQ(feed.title, QStringLiteral("JSON One"));
    EXPECT_EQ(feed.siteURL, QStringLiteral("https://json1.example/"));
    EXPECT_EQ(feed.feedURL, QStringLiteral("https://json1.example/feed.json"));
    EXPECT_EQ(feed.iconURL, QStringLiteral("https://json1.example/favicon.ico"));
    EXPECT_EQ(feed.description, std::nullopt);
    // ASSERT rather than EXPECT, because the indexing below would run out of bounds with fewer
    // entries.
    ASSERT_EQ(feed.entries.size(), 2);

    const ParsedFeedEntry& first = feed.entries[0];
    EXPECT_EQ(first.guid, QStringLiteral("https://json1.example/2024/first"));
    EXPECT_EQ(first.title, QStringLiteral("First post"));
    EXPECT_EQ(first.author, QStringLiteral("Feed Author"));
    EXPECT_EQ(first.publishedAt, utc(2024, 5, 1, 6));
    EXPECT_EQ(first.imageURL, QStringLiteral("https://json1.example/banner.jpg"));
    EXPECT_EQ(first.summaryHTML, QStringLiteral("Hello JSON"));
    EXPECT_EQ(first.contentHTML, QStringLiteral("<p>Hello <b>JSON</b> world.</p>"));
    // Tags keep their order and their repeats. The outer parentheses keep the preprocessor from
    // splitting the macro's arguments at the commas inside the braces.
    EXPECT_EQ(first.tags, (QStringList { QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("b") }));

    const ParsedFeedEntry& second = feed.entries[1];
    EXPECT_EQ(second.link, QStringLiteral("https://other.example/linked"));
    EXPECT_EQ(second.guid, QStringLiteral("https://other.example/linked"));
    EXPECT_EQ(second.author, QStringLiteral("Item Author"));
    EXPECT_EQ(second.publishedAt, utc(2024, 5, 2, 10));
    // Plain text becomes HTML: a blank line starts a new paragraph, a single line break stays as
    // it is, and &, < and > are escaped. The summary checked next comes from the same text without
    // that escaping.
    EXPECT_EQ(second.contentHTML, QStringLiteral("<p>Line one\nstill one</p><p>Second &amp; &lt;last&gt;</p>"));
    EXPECT_EQ(second.summaryHTML, QStringLiteral("Line one\nstill one\n\nSecond & <last>"));
}

TEST(FeedJSONMapperTest, Version11WithAuthorListsAndLooseIds)
{
    // Taken before parsing, since the third entry is dated with the moment it is read. The second
    // subtracted leaves room for rounding between the two clock readings.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    const ParsedFeed feed = parseOK(fixture("jsonfeed-1.1.json"));
    EXPECT_EQ(feed.title, QStringLiteral("JSON Eleven"));
    EXPECT_EQ(feed.iconURL, QStringLiteral("https://json11.example/icon.png"));
    // No address is passed to the parser here, so nothing can stand in for a missing feed address.
    EXPECT_EQ(feed.feedURL, std::nullopt);
    ASSERT_EQ(feed.entries.size(), 3);

    EXPECT_EQ(feed.entries[0].guid, QStringLiteral("1234")); // a numeric id is read as text
    EXPECT_EQ(feed.entries[0].author, QStringLiteral("Item Writer"));
    EXPECT_EQ(feed.entries[0].imageURL, QStringLiteral("https://json11.example/1234.png"));

    EXPECT_EQ(feed.entries[1].guid, QStringLiteral("https://json11.example/empty-id")); // empty id = absent
    EXPECT_EQ(feed.entries[1].author, QStringLiteral("Second Author"));
    EXPECT_EQ(feed.entries[1].contentHTML, QStringLiteral("<p>Plain</p>"));

    const ParsedFeedEntry& third = feed.entries[2];
    // The third item yields no link either, so its guid has to come from its content.
    EXPECT_TRUE(isJsonFallbackGuid(third.guid)) << third.guid.toStdString();
    EXPECT_EQ(third.link, std::nullopt);
    EXPECT_EQ(third.summaryHTML, QStringLiteral("Only a summary"));
    // With no other content, the summary also serves as the content, and is not wrapped in a
    // paragraph as plain text would be.
    EXPECT_EQ(third.contentHTML, QStringLiteral("Only a summary"));
    // An unreadable date_published does not fall back to date_modified.
    EXPECT_GE(third.publishedAt, before);
}

TEST(FeedJSONMapperTest, NumericIdsKeepEveryDigit)
{
    // Beyond 2^53 a double merges neighbouring numbers: the id is taken as written.
    const ParsedFeed feed = parseOK(
        R"({"title":"t","items":[{"id":12345678901234567890},{"id":12345678901234567891},)"
        R"({"id":9007199254740993},{"id":-42},{"id":"as text"},{"id":2.50},{"id":7e2},{"id":1.0},)"
        R"({"id":3,"id":123456789012345678901234567890},{"id":99999999999999999999,"id":"later text"}]})");
    // Integers come out digit for digit, while numbers with a fraction or exponent are normalised:
    // 2.50 gives "2.5", 7e2 gives "700", 1.0 gives "1". As a double, 9007199254740993 (2^53 + 1)
    // would turn into 9007199254740992. In the last two items the key is repeated and the later
    // value counts, whether it is a number or text.
    const QStringList expected = { QStringLiteral("12345678901234567890"), QStringLiteral("12345678901234567891"),
                                   QStringLiteral("9007199254740993"), QStringLiteral("-42"),
                                   QStringLiteral("as text"), QStringLiteral("2.5"), QStringLiteral("700"),
                                   QStringLiteral("1"), QStringLiteral("123456789012345678901234567890"),
                                   QStringLiteral("later text") };
    ASSERT_EQ(feed.entries.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(feed.entries[i].guid, expected[i]) << i;
    }
    // Items that are no objects, or a second "items" member, keep the positions right.
    const ParsedFeed later = parseOK(R"({"items":[{"id":1}],"title":"t","items":[{"id":"a"},{"id":18446744073709551617}]})");
    // The second "items" replaces the first instead of adding to it. If the lone item of the first
    // array were still counted, the digits taken from the source text would land on the wrong
    // entry.
    ASSERT_EQ(later.entries.size(), 2);
    // This is 2^64 + 1, too large for any 64-bit integer, so the digits can only come from the
    // text of the document.
    EXPECT_EQ(later.entries[1].guid, QStringLiteral("18446744073709551617"));
}

TEST(FeedJSONMapperTest, DocumentLevelRules)
{
    // Either a title or an items array is enough to be taken as a feed; a missing "items" simply
    // means no entries.
    EXPECT_TRUE(parseOK(R"({"title":"Only title"})").entries.isEmpty());
    // A missing title falls back to the host of the feed's address, and without an address to a
    // fixed text.
    EXPECT_EQ(parseOK(R"({"items":[]})", QUrl(QStringLiteral("https://host.example/f.json"))).title,
              QStringLiteral("host.example"));
    EXPECT_EQ(parseOK(R"({"items":[]})").title, QStringLiteral("JSON Feed"));
    EXPECT_EQ(parseOK(R"({"items":[]})", QUrl(QStringLiteral("https://host.example/f.json"))).feedURL,
              QStringLiteral("https://host.example/f.json"));

    // A version alone, with neither title nor items, is refused as an unsupported format and not
    // as a JSON error, since the JSON itself is well-formed.
    const auto unsupported = FeedParserEngine::parse(R"({"version":"https://jsonfeed.org/version/1.1"})");
    ASSERT_FALSE(unsupported);
    EXPECT_EQ(unsupported.error(), FeedParseError::unsupportedFormat());
}

TEST(FeedJSONMapperTest, MistypedValuesFailTheWholeDocument)
{
    // Except for the last document, which breaks off, these are well-formed JSON with one value of
    // the wrong type. An id may be a number or a string, so it takes a boolean to fail there. One
    // bad tag or author name inside a list is enough to refuse the feed.
    const char* documents[] = {
        R"({"title":5})",
        R"({"title":"t","items":{}})",
        R"({"title":"t","items":[1]})",
        R"({"title":"t","items":[{"id":true}]})",
        R"({"title":"t","items":[{"title":["x"]}]})",
        R"({"title":"t","items":[{"tags":["a",2]}]})",
        R"({"title":"t","items":[{"authors":[{"name":3}]}]})",
        R"({"title":"t","authors":"me","items":[]})",
        R"({"title":"t",)",
    };
    for (const char* document : documents) {
        // Names the failing document in the output, as the checks below share the same lines for
        // the whole table.
        SCOPED_TRACE(document);
        const auto result = FeedParserEngine::parse(QByteArray(document));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), FeedParseError::Kind::jsonParseFailed);
        EXPECT_FALSE(result.error().message().isEmpty());
    }
    // The message points at the offending value.
    const auto result = FeedParserEngine::parse(R"({"title":"t","items":[{},{"summary":1}]})");
    // The error may only be read when there is no result, hence ASSERT.
    ASSERT_FALSE(result);
    // Positions in the path count from zero, so the second item is items[1]. The empty item before
    // it is acceptable and must still be counted.
    EXPECT_TRUE(result.error().message().contains(QStringLiteral("items[1].summary")))
        << result.error().message().toStdString();
}

TEST(FeedJSONMapperTest, ItemIdentity)
{
    // A null id and an empty one both count as absent, and the item's address takes over as the
    // guid.
    EXPECT_EQ(onlyEntry(R"({"id":null,"url":"https://u"})").guid, QStringLiteral("https://u"));
    EXPECT_EQ(onlyEntry(R"({"id":"","url":"https://u"})").guid, QStringLiteral("https://u"));
    EXPECT_EQ(onlyEntry(R"({"id":42.5})").guid, QStringLiteral("42.5"));
    // Looks at the leading digits only; NumericIdsKeepEveryDigit checks the same number in full.
    EXPECT_EQ(onlyEntry(R"({"id":9007199254740993})").guid.left(4), QStringLiteral("9007"));
    // With no "url", the external address becomes the link, and through it the guid.
    const ParsedFeedEntry external = onlyEntry(R"({"external_url":"https://ext"})");
    EXPECT_EQ(external.link, QStringLiteral("https://ext"));
    EXPECT_EQ(external.guid, QStringLiteral("https://ext"));

    // Without id and address the guid comes from the content, never from the position.
    const QByteArray item = R"({"title":"Same","content_text":"Body"})";
    // The same item is read once at position 0 and once at position 1. Were the position part of
    // the guid, a new post at the top would change the identity of the older ones below it.
    const ParsedFeed alone = parseOK(R"({"title":"t","items":[)" + item + "]}");
    const ParsedFeed later = parseOK(R"({"title":"t","items":[{"title":"New","content_text":"Other"},)" + item + "]}");
    EXPECT_EQ(alone.entries[0].guid, later.entries[1].guid);
    EXPECT_NE(later.entries[0].guid, later.entries[1].guid);
    EXPECT_TRUE(isJsonFallbackGuid(alone.entries[0].guid));
}

TEST(FeedJSONMapperTest, ContentAndSummaryChoice)
{
    // The content is escaped for use as HTML, whereas the summary keeps the characters as written.
    const ParsedFeedEntry text = onlyEntry(R"({"id":"1","content_text":"a < b & c\n\nnext"})");
    EXPECT_EQ(text.contentHTML, QStringLiteral("<p>a &lt; b &amp; c</p><p>next</p>"));
    EXPECT_EQ(text.summaryHTML, QStringLiteral("a < b & c\n\nnext"));

    // Content is taken from content_html, then content_text, then summary, and an empty string is
    // passed over like a missing one.
    const ParsedFeedEntry emptyHtml = onlyEntry(R"({"id":"1","content_html":"","content_text":"t"})");
    EXPECT_EQ(emptyHtml.contentHTML, QStringLiteral("<p>t</p>"));

    const ParsedFeedEntry summaryOnly = onlyEntry(R"({"id":"1","content_html":"","content_text":"","summary":"s"})");
    EXPECT_EQ(summaryOnly.contentHTML, QStringLiteral("s"));
    EXPECT_EQ(summaryOnly.summaryHTML, QStringLiteral("s"));

    // The text is cut at each pair of line breaks, so four breaks before "x" give two empty
    // paragraphs and then one holding "x". Empty paragraphs are kept.
    const ParsedFeedEntry blankLines = onlyEntry(R"({"id":"1","content_text":"\n\n\n\nx"})");
    EXPECT_EQ(blankLines.contentHTML, QStringLiteral("<p></p><p></p><p>x</p>"));

    const ParsedFeedEntry nothing = onlyEntry(R"({"id":"1"})");
    // Qt compares a null and an empty string as equal, so these two checks accept either.
    EXPECT_EQ(nothing.contentHTML, QString());
    EXPECT_EQ(nothing.summaryHTML, QString());
    EXPECT_EQ(nothing.title, QStringLiteral("Untitled"));
}

TEST(FeedJSONMapperTest, TitlesAuthorsAndDates)
{
    // Outer blanks are removed, and an inner run of blanks and line breaks shrinks to one blank.
    EXPECT_EQ(onlyEntry(R"({"id":"1","title":"  Spaced \n\n out  "})").title, QStringLiteral("Spaced out"));
    // An empty title stays empty. "Untitled" is for an item with no title member, as in the test
    // above.
    EXPECT_EQ(onlyEntry(R"({"id":"1","title":""})").title, QString());
    EXPECT_EQ(onlyEntry(R"({"id":"1","title":"a &amp; b"})").title, QStringLiteral("a & b"));

    // The first author with a name counts; one that only has a url is skipped.
    EXPECT_EQ(onlyEntry(R"({"id":"1","authors":[{"url":"x"},{"name":"B"}]})").author, QStringLiteral("B"));
    // An empty "authors" list does not hide the single "author" object of version 1.0.
    EXPECT_EQ(onlyEntry(R"({"id":"1","authors":[],"author":{"name":"Old"}})").author, QStringLiteral("Old"));

    const ParsedFeed inherited = parseOK(R"({"title":"t","authors":[{"name":"F1"},{"name":"F2"}],"items":[{"id":"1"}]})");
    // An item that names nobody takes the first named author of the feed.
    EXPECT_EQ(inherited.entries[0].author, QStringLiteral("F1"));

    // The modification date is used when there is no publication date; if both are present, the
    // publication date wins, even when it is the later one.
    EXPECT_EQ(onlyEntry(R"({"id":"1","date_modified":"2024-05-01T00:00:00Z"})").publishedAt, utc(2024, 5, 1));
    EXPECT_EQ(onlyEntry(R"({"id":"1","date_published":"2024-05-02T00:00:00Z","date_modified":"2024-05-01T00:00:00Z"})")
                  .publishedAt,
              utc(2024, 5, 2));
}

TEST(FeedJSONMapperTest, ReadsAsAWholeDocumentWould)
{
    // A later duplicate key wins, a mistyped earlier value included; the feed's author may
    // follow the items; keys the mapping does not use may hold anything well-formed.
    const ParsedFeed feed = parseOK(
        R"({"title":5,"title":"Second wins","items":[{"id":"1","summary":1,"summary":"s","tags":7,"tags":["t"]},)"
        R"({"id":"2","author":{"name":"Own"}}],"extra":{"deep":[1,2.5e3,true,null,{"x":"\u00e9\ud83d\ude00"}]},)"
        R"("authors":[{"url":"u"},{"name":"Late"}],"icon":null,"favicon":"f"})");
    EXPECT_EQ(feed.title, QStringLiteral("Second wins"));
    // A null "icon" counts as absent, which lets "favicon" step in.
    EXPECT_EQ(feed.iconURL, QStringLiteral("f"));
    ASSERT_EQ(feed.entries.size(), 2);
    EXPECT_EQ(feed.entries[0].summaryHTML, QStringLiteral("s"));
    EXPECT_EQ(feed.entries[0].tags, QStringList { QStringLiteral("t") });
    // The feed's authors stand after the items in this document, so the name can only be filled in
    // once the whole document has been read.
    EXPECT_EQ(feed.entries[0].author, QStringLiteral("Late"));
    EXPECT_EQ(feed.entries[1].author, QStringLiteral("Own"));

    // Type errors are matched by the path of the value, syntax errors by the word "offset". The
    // first row is the reverse of the feed above: the later duplicate is the mistyped one, so it
    // fails. 1e999 is beyond the range of a double, and the bytes C3 28 are not valid UTF-8,
    // because C3 needs a continuation byte from 80 to BF.
    const struct {
        const char* document;
        const char* message; // part of the message
    } failures[] = {
        { R"({"title":"ok","title":5})", "title is not a string" },
        { R"({"title":"t","items":[{"id":"1"},{"summary":"s","summary":2}]})", "items[1].summary is not a string" },
        { R"({"title":"t","items":[{"authors":[{"name":"a"},7]}]})", "items[0].authors[1] is not an object" },
        { R"({"title":"t","author":{"name":"a","url":1},"items":[]})", "author.url is not a string" },
        { R"({"title":"t","items":[{"tags":["a",{}]}]})", "items[0].tags[1] is not a string" },
        { R"({"title":"t","items":[{"id":1e999}]})", "number" },
        { R"({"title":"t","items":[]} trailing)", "offset" },
        { R"({"title":"t","extra":[1,2,}])", "offset" },
        { "{\"title\":\"\xC3\x28\"}", "offset" },
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.document);
        const auto result = FeedParserEngine::parse(QByteArray(f.document));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), FeedParseError::Kind::jsonParseFailed);
        EXPECT_TRUE(result.error().message().contains(QLatin1StringView(f.message)))
            << result.error().message().toStdString();
    }
}

// A number the mapping never reads does not refuse the feed, however far it lies outside
// what a double holds; the numbers it reads keep their checks (the failures above).
TEST(FeedJSONMapperTest, NumbersInValuesNotReadNeverRefuseTheFeed)
{
    const QByteArray thirtyDigits = "123456789012345678901234567890";
    // Exponents far beyond a double in both directions, and digit strings longer than any 64-bit
    // integer.
    const QByteArray numbers[] = { "1e999999999", "-1e999999999", "1e-999999999", thirtyDigits,
                                   "-" + thirtyDigits + ".5e-3", "0.0000000000000000000000000000001e-400" };
    for (const QByteArray& number : numbers) {
        SCOPED_TRACE(number.toStdString());
        // The number goes into five places: an unknown object of the feed, unknown members of an
        // item, of an author and of the feed, and a title that a later duplicate replaces. The
        // last one shows that a value which is overridden does not count as read.
        const ParsedFeed feed = parseOK(R"({"title":"T","_extension":{"n":[)" + number + R"(]},"items":[)"
                                        R"({"id":"1","_score":)" + number + R"(,"authors":[{"name":"A","_rank":)" + number
                                        + R"(}]},{"id":"2","title":)" + number + R"(,"title":"Later wins"}],"_count":)"
                                        + number + "}");
        ASSERT_EQ(feed.entries.size(), 2);
        EXPECT_EQ(feed.entries[0].author, QStringLiteral("A"));
        EXPECT_EQ(feed.entries[1].title, QStringLiteral("Later wins"));
    }
    // Still numbers as the grammar writes them.
    const auto broken = FeedParserEngine::parse(R"({"title":"T","items":[],"_n":1e})");
    // The exponent has no digits, so this breaks the JSON grammar, and that is checked even under
    // a key the mapping ignores.
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().message().contains(QLatin1StringView("offset"))) << broken.error().message().toStdString();
}
