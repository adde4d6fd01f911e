// Format detection, error texts and the date reader of the feed parser.

#include "FeedParserEngine.h"
#include "FeedTestFixtures.h"

#include "HTMLScanner.h"
#include "PlimDate.h"
#include "PlimLanguage.h"
#include "PlimTextUtils.h"
#include "XMLInUtf7.h"

#include <QStringEncoder>

#include <gtest/gtest.h>

using namespace FeedTestFixtures;

namespace {

// Smallest documents the parser accepts in these two formats; RoutesByTheFirstBytes also puts
// blanks in front of the JSON one.
const QByteArray minimalRss = "<rss version=\"2.0\"><channel><title>T</title></channel></rss>";
const QByteArray minimalJson = R"({"title":"J","items":[]})";

} // namespace

// --- Format detection ---------------------------------------------------------------------

TEST(FeedParserEngineTest, EmptyDataFailsWithEmptyData)
{
    // Only input without any bytes gives this error. Blanks alone go to the XML reader and fail
    // there, as the table in the next test shows.
    const auto result = FeedParserEngine::parse(QByteArray());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), FeedParseError::emptyData());
}

TEST(FeedParserEngineTest, RoutesByTheFirstBytes)
{
    // Exactly one of the two optionals is set in each row. The loop looks at the format first and
    // otherwise dereferences the failure, so a row with neither would be undefined behaviour.
    struct Case {
        const char* name;
        QByteArray data;
        std::optional<FeedFormat> format;            // success with this format
        std::optional<FeedParseError::Kind> failure; // or this failure
    };
    // The brace comes after seven bytes here: three of the byte-order mark, two blanks, a tab and
    // a line break.
    const QByteArray bomBlanksJson = QByteArray("\xEF\xBB\xBF  \t\n") + minimalJson;
    // Here the brace has index 64, beyond the stretch the detection looks at, so the data is taken
    // for XML.
    const QByteArray manyBlanksJson = QByteArray(64, ' ') + minimalJson;
    // Only a leading brace leads to the JSON reader; an array goes to the XML reader and fails
    // there. The xhtml page is well-formed XML without a feed in it, which makes it an unsupported
    // format and not a parse error.
    const Case cases[] = {
        { "rss", minimalRss, FeedFormat::rss2, {} },
        { "json", minimalJson, FeedFormat::jsonFeed, {} },
        { "bom, blanks and a line break before {", bomBlanksJson, FeedFormat::jsonFeed, {} },
        { "64 blanks hide the {", manyBlanksJson, {}, FeedParseError::Kind::xmlParseFailed },
        { "whitespace only", QByteArray(" \n\t "), {}, FeedParseError::Kind::xmlParseFailed },
        { "json array", QByteArray("[{\"title\":\"x\"}]"), {}, FeedParseError::Kind::xmlParseFailed },
        { "xhtml page", QByteArray("<html><head><title>Page</title></head><body><p>x</p></body></html>"), {},
          FeedParseError::Kind::unsupportedFormat },
        { "invalid json", QByteArray("{\"title\": }"), {}, FeedParseError::Kind::jsonParseFailed },
        { "truncated xml", QByteArray("<rss><channel><title>T</title>"), {}, FeedParseError::Kind::xmlParseFailed },
        { "json without items or title", QByteArray("{\"version\":\"1\"}"), {},
          FeedParseError::Kind::unsupportedFormat },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = FeedParserEngine::parse(c.data);
        if (c.format) {
            // The streamed text is evaluated only when the check fails, that is, when there is an
            // error to read.
            ASSERT_TRUE(result) << result.error().errorDescription().toStdString();
            EXPECT_EQ(result->format, *c.format);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind(), *c.failure);
        }
    }
}

TEST(FeedParserEngineTest, ErrorTextsFollowTheInterfaceLanguage)
{
    // The interface language is shared by the whole process. It is set here instead of relying on
    // what an earlier test left behind.
    PlimLanguage::setCurrent(PlimLanguage::en);
    EXPECT_EQ(FeedParseError::emptyData().errorDescription(), QStringLiteral("Feed response was empty."));
    EXPECT_EQ(FeedParseError::unsupportedFormat().errorDescription(),
              QStringLiteral("Unsupported feed format. Expected RSS 2.0, Atom 1.0, or JSON Feed."));
    // The detail in brackets of the call goes into the sentence as it is; only the text around it
    // depends on the language, as the same "boom" in the Turkish half shows.
    EXPECT_EQ(FeedParseError::xmlParseFailed(QStringLiteral("boom")).errorDescription(),
              QStringLiteral("XML feed parse error: boom"));
    EXPECT_EQ(FeedParseError::jsonParseFailed(QStringLiteral("bad")).errorDescription(),
              QStringLiteral("JSON Feed parse error: bad"));

    PlimLanguage::setCurrent(PlimLanguage::tr);
    EXPECT_EQ(FeedParseError::emptyData().errorDescription(), QStringLiteral("Besleme yanıtı boş döndü."));
    EXPECT_EQ(FeedParseError::unsupportedFormat().errorDescription(),
              QStringLiteral("Desteklenmeyen besleme biçimi. RSS 2.0, Atom 1.0 veya JSON Feed bekleniyor."));
    EXPECT_EQ(FeedParseError::xmlParseFailed(QStringLiteral("boom")).errorDescription(),
              QStringLiteral("XML besleme ayrıştırma hatası: boom"));
    EXPECT_EQ(FeedParseError::jsonParseFailed(QStringLiteral("bad")).errorDescription(),
              QStringLiteral("JSON Feed ayrıştırma hatası: bad"));
    // Puts English back for the tests that run later in this process. The checks above are all
    // EXPECT, so a failing one does not return early and skip this line.
    PlimLanguage::setCurrent(PlimLanguage::en);
}

TEST(FeedParserEngineTest, XmlErrorMessageNamesTheProblemAndPosition)
{
    const auto result = FeedParserEngine::parse("<rss>\n<channel><title>x</chanel></rss>");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), FeedParseError::Kind::xmlParseFailed);
    EXPECT_TRUE(result.error().message().contains(QStringLiteral("line 2"))) << result.error().message().toStdString();
}

// --- Dates --------------------------------------------------------------------------------

TEST(FeedParserEngineTest, ParseDateReadsEveryPatternAsUtc)
{
    struct Case {
        const char* text;
        QDateTime expected;
    };
    // Offsets are subtracted to reach UTC: 08:00 at +02:00 is 06:00, at -05:30 it is 13:30. Zone
    // names work the same way, EST as -5 hours (13:00), PDT as -7 (15:00) and CEST as +2 (06:00).
    // A time without a zone is read as UTC, a fraction of .5 is 500 ms, a two-digit 24 means 2024,
    // and 24:00 is midnight of the following day.
    const Case cases[] = {
        // ISO 8601 internet date-time, with and without fractional seconds.
        { "2024-05-01T08:00:00.123Z", utc(2024, 5, 1, 8, 0, 0, 123) },
        { "2024-05-01T08:00:00+02:00", utc(2024, 5, 1, 6) },
        { "2024-05-01T08:00:00.5-05:30", utc(2024, 5, 1, 13, 30, 0, 500) },
        // RFC 822, patterns 1-8: two- and one-digit days, numeric offsets and zone names.
        { "Wed, 01 May 2024 08:00:00 +0200", utc(2024, 5, 1, 6) },
        { "Wed, 1 May 2024 08:00:00 -0000", utc(2024, 5, 1, 8) },
        { "Wed, 01 May 2024 08:00:00 GMT", utc(2024, 5, 1, 8) },
        { "Wed, 1 May 2024 08:00:00 EST", utc(2024, 5, 1, 13) },
        { "Wed, 01 May 2024 08:00:00 PDT", utc(2024, 5, 1, 15) },
        { "Wed, 01 May 2024 08:00:00 CEST", utc(2024, 5, 1, 6) },
        { "Wed, 01 May 2024 08:00 +0100", utc(2024, 5, 1, 7) },
        { "01 May 2024 08:00:00 +0000", utc(2024, 5, 1, 8) },
        { "1 May 2024 08:00:00 +0300", utc(2024, 5, 1, 5) },
        { "01 May 2024 08:00:00 UTC", utc(2024, 5, 1, 8) },
        // W3C with a colon offset, blank-separated date and time, bare date.
        { "2024-05-01T08:00:00-07:00", utc(2024, 5, 1, 15) },
        { "2024-05-01 08:00:00 +0200", utc(2024, 5, 1, 6) },
        { "2024-05-01 08:00:00", utc(2024, 5, 1, 8) },
        { "2024-05-01", utc(2024, 5, 1) },
        // Real-world leniency.
        { "  Wed, 01 May 2024 08:00:00 +0200\n", utc(2024, 5, 1, 6) },
        { "wed, 01 may 2024 08:00:00 gmt", utc(2024, 5, 1, 8) },
        { "Wednesday, 01 May 2024 08:00:00 GMT", utc(2024, 5, 1, 8) },
        { "Wed, 01 May 24 08:00:00 GMT", utc(2024, 5, 1, 8) },
        { "Tue, 30 Apr 2024 23:00:00 GMT+2", utc(2024, 4, 30, 21) },
        { "Wed, 01 May 2024 08:00:00 +0200 (CEST)", utc(2024, 5, 1, 6) },
        { "Wed, 01 May 2024 08:00:00", utc(2024, 5, 1, 8) },
        { "2024-05-01T08:00Z", utc(2024, 5, 1, 8) },
        { "2024-12-31T24:00:00Z", utc(2025, 1, 1) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto date = FeedParserEngine::parseDate(std::optional<QString>(QString::fromLatin1(c.text)));
        // ASSERT, because the next lines dereference the date.
        ASSERT_TRUE(date.has_value());
        EXPECT_EQ(*date, c.expected) << date->toString(Qt::ISODateWithMs).toStdString();
        // Checked on its own, since comparing two QDateTime values compares the instants and would
        // also accept another zone showing the same moment.
        EXPECT_EQ(date->timeSpec(), Qt::UTC);
    }
}

TEST(FeedParserEngineTest, ParseDateRejectsWhatIsNoDate)
{
    // A feed without the element passes an empty optional, which gives no date just like
    // unreadable text.
    EXPECT_FALSE(FeedParserEngine::parseDate(std::optional<QString>()));
    // Several texts are one step away from an accepted form. Hour 25 fails although 24:00 is read,
    // "Someday" fails although a full weekday name is read, and loose text after the offset fails
    // although a zone in parentheses is read. 30 February must not roll over into March.
    const char* texts[] = { "", "   ", "\n\t", "yesterday", "2024-13-01", "2024-02-30", "Wed, 32 May 2024 08:00:00 GMT",
                            "Wed, 01 Foo 2024 08:00:00 GMT", "2024-05-01T25:00:00Z", "2024-05-01T08:00:00+02:00 junk",
                            "Someday, 01 May 2024 08:00:00 GMT", "12345" };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(FeedParserEngine::parseDate(std::optional<QString>(QString::fromLatin1(text))));
    }
}

TEST(FeedParserEngineTest, DatesOutsideTheSpanOfTheLibraryFilesAreUnreadable)
{
    // No expected date means that the text must be refused.
    struct Case {
        const char* text;
        std::optional<QDateTime> expected;
    };
    // The span is years 1 to 9999, measured after conversion to UTC, so the offset decides at the
    // edges. 00:00 on 1 January of year 1 at -0100 is 01:00 UTC and fits, while at +0100 it falls
    // into year 0. At the other end, 23:30 at -0100 is 00:30 in year 10000. A leap second counts
    // as the first second of the next minute, which is also what pushes the one at the end of 9999
    // out.
    const Case cases[] = {
        { "0001-01-01T00:00:00Z", utc(1, 1, 1) },
        { "Mon, 01 Jan 0001 00:00:00 -0100", utc(1, 1, 1, 1) },
        { "Mon, 01 Jan 0001 00:00:00 +0100", std::nullopt }, // 0000-12-31T23:00:00Z
        { "0001-01-01T00:59:59.999+01:00", std::nullopt },
        { "9999-12-31T23:59:59Z", utc(9999, 12, 31, 23, 59, 59) },
        { "9999-12-31T23:59:59.999Z", utc(9999, 12, 31, 23, 59, 59, 999) },
        { "Fri, 31 Dec 9999 23:30:00 +0100", utc(9999, 12, 31, 22, 30) },
        { "Fri, 31 Dec 9999 23:30:00 -0100", std::nullopt }, // a five-digit year in UTC
        { "9999-12-31T24:00:00Z", std::nullopt },
        { "9999-12-31T23:59:60Z", std::nullopt },            // a leap second past the end
        { "2016-12-31T23:59:60Z", utc(2017, 1, 1) },         // an ordinary leap second
        { "Sat, 31 Dec 2016 23:59:60 GMT", utc(2017, 1, 1) },
        { "0000-06-01T00:00:00Z", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto date = FeedParserEngine::parseDate(std::optional<QString>(QString::fromLatin1(c.text)));
        // Comparing the optionals covers both outcomes at once, a wrong date and a date where none
        // is expected.
        EXPECT_EQ(date, c.expected) << (date ? date->toString(Qt::ISODateWithMs).toStdString() : "none");
        if (date) {
            // Whatever the reader accepts, the library files can hold and read back.
            EXPECT_TRUE(PlimDate::fromIso8601(PlimDate::toIso8601(*date)).has_value());
        }
    }

    // In a feed, such an entry is dated like any entry with an unreadable date.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    // Items a and b lie just outside the span, one before it and one after it; c is the same
    // evening as b, but its offset keeps it in year 9999.
    const auto feed = FeedParserEngine::parse(
        "<rss version=\"2.0\"><channel><title>T</title>"
        "<item><title>a</title><guid>a</guid><pubDate>Mon, 01 Jan 0001 00:00:00 +0100</pubDate></item>"
        "<item><title>b</title><guid>b</guid><pubDate>Fri, 31 Dec 9999 23:30:00 -0100</pubDate></item>"
        "<item><title>c</title><guid>c</guid><pubDate>Fri, 31 Dec 9999 23:30:00 +0000</pubDate></item>"
        "</channel></rss>");
    ASSERT_TRUE(feed.has_value());
    ASSERT_EQ(feed->entries.size(), 3);
    EXPECT_GE(feed->entries[0].publishedAt, before);
    EXPECT_GE(feed->entries[1].publishedAt, before);
    // The lower bound alone would also be met by a date in year 10000. The upper bound shows that
    // the entry was really dated with the current time.
    EXPECT_LE(feed->entries[1].publishedAt, QDateTime::currentDateTimeUtc());
    EXPECT_EQ(feed->entries[2].publishedAt, utc(9999, 12, 31, 23, 30));
    // The same two edges through the JSON mapper, which has to treat dates as the XML formats do.
    const auto json = FeedParserEngine::parse(
        R"({"title":"J","items":[{"id":"1","date_published":"0000-12-31T23:00:00Z"},)"
        R"({"id":"2","date_published":"9999-12-31T23:30:00-01:00"}]})");
    ASSERT_TRUE(json.has_value());
    ASSERT_EQ(json->entries.size(), 2);
    EXPECT_GE(json->entries[0].publishedAt, before);
    EXPECT_GE(json->entries[1].publishedAt, before);
}

// --- Entry identity -------------------------------------------------------------------------

TEST(FeedParserEngineTest, ContentFingerprintIsStableAndSeparatesFields)
{
    // The fields go in as a list, and the result has 16 characters, the same length as the digits
    // isJsonFallbackGuid looks for.
    const QString a = FeedParserEngine::contentFingerprint({ u"Title", u"Body" });
    EXPECT_EQ(a, FeedParserEngine::contentFingerprint({ u"Title", u"Body" }));
    EXPECT_EQ(a.size(), 16);
    // Both lists join to "TitleBody", so the boundary between the fields has to enter the
    // fingerprint, or two different entries could share one identity.
    EXPECT_NE(a, FeedParserEngine::contentFingerprint({ u"TitleB", u"ody" }));
    EXPECT_NE(a, FeedParserEngine::contentFingerprint({ u"Title", u"Body!" }));
}

// ---------------------------------------------------------------------------------------
// Entity amplification

namespace {

// Builds an RSS document whose DOCTYPE holds the given declarations and whose first item has the
// given description. The arguments are inserted unescaped, so that references such as &e; reach
// the parser as references. Further items go after the first one.
QByteArray rssWithEntities(const QByteArray& declarations, const QByteArray& description, const QByteArray& extraItems = {})
{
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE rss [" + declarations
        + "]>\n<rss version=\"2.0\"><channel><title>T</title><item><title>t</title><guid>g</guid><description>"
        + description + "</description></item>" + extraItems + "</channel></rss>\n";
}

// Joins the unit the given number of times, reserving the full size first, as the tests build
// documents of several megabytes with it. Zero times gives an empty array.
QByteArray repeated(const QByteArray& unit, int times)
{
    QByteArray out;
    out.reserve(unit.size() * times);
    for (int i = 0; i < times; ++i) {
        out += unit;
    }
    return out;
}

// Writes the byte-order mark FF FE, then each byte followed by a zero byte, which is UTF-16 with
// the low byte first for characters up to U+00FF. Input in UTF-8 would come out as two characters
// for one, so callers write é as the single byte E9.
QByteArray utf16le(const QByteArray& ascii)
{
    QByteArray out("\xFF\xFE", 2);
    for (const char c : ascii) {
        out.append(c);
        out.append('\0');
    }
    return out;
}

} // namespace

// The size of the expanded text is limited to 8,388,608 characters (8 x 1024 x 1024) for a whole
// document, whatever its encoding and however the uses are spread or nested.
TEST(FeedParserEngineTest, DeclaredEntitiesAreExpandedWithinABound)
{
    // Ordinary use: a few short entities, nested once.
    const auto fine = FeedParserEngine::parse(
        rssWithEntities("<!ENTITY co \"Harbour Co.\"><!ENTITY sig \"&co; team\">", "From the &sig;, &co;"), QUrl());
    ASSERT_TRUE(fine.has_value()) << fine.error().errorDescription().toStdString();
    // Nested use works: &sig; holds "&co; team", which gives "Harbour Co. team".
    EXPECT_EQ(fine->entries.value(0).summaryHTML, QStringLiteral("From the Harbour Co. team, Harbour Co."));

    struct Case {
        const char* name;
        QByteArray document;
    };
    // With 4,000 characters per use, 2,098 uses are enough to pass the limit.
    const QByteArray big = "<!ENTITY e \"" + QByteArray(4000, 'A') + "\">";
    // Each level names the one below it ten times, so &l9; stands for 10^9 copies of "lol", three
    // billion characters from a document of about a kilobyte.
    QByteArray laughs = "<!ENTITY l0 \"lol\">";
    for (int level = 1; level <= 9; ++level) {
        laughs += "<!ENTITY l" + QByteArray::number(level) + " \""
            + repeated("&l" + QByteArray::number(level - 1) + ";", 10) + "\">";
    }
    // A one-character entity, then a big one whose name differs from it only outside ASCII.
    const auto twoNames = [](const QByteArray& shortName, const QByteArray& bigName) {
        // The short name is declared first. A count that confused the two names would take 5,000
        // uses at one character each and let the document pass, although they stand for 20
        // million.
        return "<!ENTITY " + shortName + " \"x\"><!ENTITY " + bigName + " \"" + QByteArray(4000, 'A') + "\">";
    };
    // The spread case has 1,200 items with two uses each, so 2,400 x 4,000 = 9.6 million
    // characters, although no single element holds much. In the parameter entity case the true
    // text is just 3,000 x 4 characters; it is refused because the declaration is not visible
    // directly and each use is charged at the limit. In the last case &#38; becomes an ampersand
    // inside the value, so each &a; brings in the whole of e.
    const QList<Case> hostile {
        // 5,000 uses of 4,000 characters: 20 million characters.
        { "one big entity used often", rssWithEntities(big, repeated("&e;", 5000)) },
        // The uses spread over many elements and attributes.
        { "spread over items", rssWithEntities(big, "x", repeated("<item><title>&e;</title><guid>&e;</guid></item>", 1200)) },
        { "nested (billion laughs)", rssWithEntities(laughs, "&l9;") },
        { "UTF-16", utf16le(rssWithEntities(big, repeated("&e;", 5000))) },
        { "UTF-7, where the reader decodes \"+ACY-\" to \"&\"", xmlInUtf7(rssWithEntities(big, repeated("&e;", 5000))) },
        { "a cycle", rssWithEntities("<!ENTITY a \"&b;\"><!ENTITY b \"&a;\">", "&a;") },
        // Declarations hidden in a parameter entity count at the reader's per-entity limit.
        { "through a parameter entity",
          rssWithEntities("<!ENTITY % p \"<!ENTITY e 'AAAA'>\"> %p;", repeated("&e;", 3000)) },
        // Two names apart only outside ASCII are two entities: the references to the long
        // one are not counted at the length of the short one declared first.
        { "names apart only outside ASCII",
          rssWithEntities(twoNames("\xC3\xA9", "\xC3\xBC"), repeated("&\xC3\xBC;", 5000)) },
        // (utf16le takes each byte as one character: é and ü.)
        { "the same in UTF-16", utf16le(rssWithEntities(twoNames("\xE9", "\xFC"), repeated("&\xFC;", 5000))) },
        // A value naming the big entity through character references refers to it wherever it is used.
        { "a reference written as character references", rssWithEntities(big + "<!ENTITY a \"&#38;e;\">", repeated("&a;", 5000)) },
    };
    for (const Case& testCase : hostile) {
        SCOPED_TRACE(testCase.name);
        const auto feed = FeedParserEngine::parse(testCase.document, QUrl());
        ASSERT_FALSE(feed.has_value());
        EXPECT_EQ(feed.error().kind(), FeedParseError::Kind::xmlParseFailed);
        // The same message is expected in every case, which shows that the count refused the
        // document and not some other XML error; the cycle, for one, would be an error in any
        // reader.
        EXPECT_TRUE(feed.error().message().contains(QStringLiteral("entities expand to more than 8388608 characters")))
            << feed.error().message().toStdString();
    }
}

TEST(FeedParserEngineTest, OneElementHoldsABoundedText)
{
    // Within the entity budget (1,800 x 4,000 characters), but with the element's own text
    // one element passes 8 Mi characters.
    const QByteArray big = "<!ENTITY e \"" + QByteArray(4000, 'A') + "\">";
    // 1,800 x 4,000 is 7.2 million characters, below the entity limit. The 1.2 million plain ones
    // bring the element to 8.4 million, just above 8,388,608.
    const QByteArray document = rssWithEntities(big, repeated("&e;", 1800) + QByteArray(1200000, 'b'));
    const auto feed = FeedParserEngine::parse(document, QUrl());
    ASSERT_FALSE(feed.has_value());
    // A different message from the one for entities, so the test fails if the wrong limit were the
    // one to refuse the document.
    EXPECT_TRUE(feed.error().message().contains(QStringLiteral("An element holds more than 8388608 characters")))
        << feed.error().message().toStdString();

    // The same amount spread over two elements is read.
    const QByteArray spread = rssWithEntities(big, repeated("&e;", 1800), "<item><title>u</title><guid>h</guid>"
                                                                          "<description>" + QByteArray(1200000, 'b')
                                                                              + "</description></item>");
    const auto read = FeedParserEngine::parse(spread, QUrl());
    ASSERT_TRUE(read.has_value()) << read.error().message().toStdString();
    EXPECT_EQ(read->entries.size(), 2);
    // The full 7.2 million characters arrive; a text below the limit is not cut short.
    EXPECT_EQ(read->entries.value(0).summaryHTML.size(), 1800 * 4000);
}

TEST(FeedParserEngineTest, TitlesDecodeCharacterReferencesInEveryFormat)
{
    // Feeds write titles as HTML text whatever their format: a reference such as &#8211;
    // must never reach the reader as it is written.
    const struct {
        const char* name;
        QByteArray document;
    } documents[] = {
        { "RSS 2.0", "<rss version=\"2.0\"><channel><title>Harbour &amp;#8211; News</title><item><guid>1</guid>"
                     "<title>Wall &amp;#8211; delayed &amp;amp; costly</title></item></channel></rss>" },
        { "RSS 1.0", "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" xmlns=\"http://purl.org/rss/1.0/\">"
                     "<channel rdf:about=\"x\"><title>Harbour &amp;#x2013; News</title></channel><item rdf:about=\"1\">"
                     "<title>Wall &#8211; delayed &amp;amp; costly</title><link>https://x.example/1</link></item></rdf:RDF>" },
        { "Atom", "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title type=\"html\">Harbour &amp;ndash; News</title>"
                  "<entry><id>1</id><title type=\"html\">Wall &amp;#8211; delayed &amp;amp; costly</title></entry></feed>" },
        { "JSON Feed", R"({"version":"https://jsonfeed.org/version/1.1","title":"Harbour &#8211; News",)"
                       R"("items":[{"id":"1","title":"Wall &#8211; delayed &amp; costly"}]})" },
    };
    for (const auto& d : documents) {
        SCOPED_TRACE(d.name);
        const auto feed = FeedParserEngine::parse(d.document, QUrl());
        ASSERT_TRUE(feed.has_value()) << feed.error().errorDescription().toStdString();
        // U+2013 is decimal 8211, so &#8211;, &#x2013; and &ndash; all name this dash.
        EXPECT_EQ(feed->title, QStringLiteral("Harbour \u2013 News"));
        ASSERT_EQ(feed->entries.size(), 1);
        EXPECT_EQ(feed->entries.first().title, QStringLiteral("Wall \u2013 delayed & costly"));
    }
}

// --- What the reader is given -------------------------------------------------------------

namespace {

// Gives the guid element of one item as many attributes as asked for. The names are numbered
// because XML does not allow the same attribute twice in a tag, and a repeated name would be
// refused for that reason instead of for the count.
QByteArray itemWithAttributes(int count)
{
    QByteArray attributes;
    // An attribute with a six-digit number, such as a129999="v" with the blank before it, takes 12
    // bytes, so this is enough for the largest count used below.
    attributes.reserve(count * 12);
    for (int i = 0; i < count; ++i) {
        attributes += " a" + QByteArray::number(i) + "=\"v\"";
    }
    return "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>T</title><item><title>t</title><guid"
        + attributes + ">g</guid></item></channel></rss>";
}

} // namespace

// The reader compares the attributes of a tag pairwise: a feed with one element of 130,000
// attributes (910 KB) took it half a minute and more; it also slows down more than linearly
// with the depth of nesting. Such documents are refused, before the reader sees them or as
// soon as it nests too deep, with work linear in their size, as other XML from outside is.
TEST(FeedParserEngineTest, DocumentsTheReaderWouldReadTooSlowlyAreRefused)
{
    // The bounds are 256 attributes for an element and 1,024 levels of nesting. Attribute lists
    // are refused at their declaration, since their defaults add attributes that no tag shows, and
    // an entity with markup could multiply elements in the same hidden way. The encoded variants
    // carry the same content in other bytes, so a search for plain "=" or "<" would miss it.
    const struct {
        const char* name;
        QByteArray document;
        const char* message;
    } cases[] = {
        { "one element with 130,000 attributes", itemWithAttributes(130000), "carries more than 256 attributes" },
        { "the same in UTF-16", utf16Units(QString::fromLatin1(itemWithAttributes(20000))),
          "carries more than 256 attributes" },
        { "the same in UTF-7, \"=\" written \"+AD0-\"", xmlInUtf7(itemWithAttributes(20000)),
          "carries more than 256 attributes" },
        { "an attribute-list declaration",
          rssWithEntities("<!ATTLIST guid a CDATA \"x\" b CDATA \"y\">", "d"), "declares attribute lists" },
        { "an entity that holds markup", rssWithEntities("<!ENTITY i \"<item><guid a='1'/></item>\">", "&i;&i;"),
          "declares an entity that holds markup" },
        { "elements nested 100,000 deep",
          "<rss><channel>" + repeated("<a>", 100000) + repeated("</a>", 100000) + "</channel></rss>",
          "nested more than 1024 deep" },
        { "nested deep inside an xhtml construct",
          "<feed xmlns=\"http://www.w3.org/2005/Atom\"><entry><id>1</id><content type=\"xhtml\">"
              + repeated("<div>", 5000) + repeated("</div>", 5000) + "</content></entry></feed>",
          "nested more than 1024 deep" },
        { "nested deep inside a description",
          "<rss><channel><item><description>" + repeated("<p>", 5000) + repeated("</p>", 5000)
              + "</description></item></channel></rss>",
          "nested more than 1024 deep" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The scanner's work is a running total, so the cost of this one document is the
        // difference between a reading before and one after the parse.
        const quint64 before = HTMLScanner::scanWork();
        const auto feed = FeedParserEngine::parse(c.document, QUrl());
        const quint64 work = HTMLScanner::scanWork() - before;
        // A plain check instead of ASSERT: there is no error to look at when the document was
        // read, and the loop should still go on to the remaining documents.
        if (feed.has_value()) {
            ADD_FAILURE() << "read";
            continue;
        }
        EXPECT_EQ(feed.error().kind(), FeedParseError::Kind::xmlParseFailed);
        EXPECT_TRUE(feed.error().message().contains(QLatin1StringView(c.message))) << feed.error().message().toStdString();
        // The bound grows with the size of the document. Work that grew with the square of the
        // attribute count would overshoot it by far at 130,000 attributes.
        EXPECT_LE(work, quint64(4 * c.document.size())); // a few passes at most
    }

    // Up to the bounds, a document is read as ever, by the tokenizer or by the reader.
    const ParsedFeed fine = parseOK(itemWithAttributes(256));
    ASSERT_EQ(fine.entries.size(), 1);
    // 256 attributes is the largest count that passes, as the message refuses more than that.
    EXPECT_EQ(fine.entries.first().guid, QStringLiteral("g"));
    // The two rounds differ only in an &nbsp; placed before the entry. XML itself does not define
    // that entity, and it sends the document down the other path, so the depth limit is checked in
    // both.
    for (const bool byReader : { false, true }) {
        SCOPED_TRACE(byReader ? "by the reader" : "by the tokenizer");
        // The 1,020 div elements lie inside feed, entry and content, which makes 1,023 levels,
        // just below the limit of 1,024.
        const QByteArray deep = "<feed xmlns=\"http://www.w3.org/2005/Atom\">" + QByteArray(byReader ? "&nbsp;" : "")
            + "<entry><id>1</id><content type=\"xhtml\">" + repeated("<div>", 1020) + "x" + repeated("</div>", 1020)
            + "</content></entry></feed>";
        const ParsedFeed read = parseOK(deep);
        ASSERT_EQ(read.entries.size(), 1);
        // The x sits in the innermost div, so finding it shows that the content was kept down to
        // the deepest level.
        EXPECT_TRUE(read.entries.first().contentHTML.contains(QLatin1Char('x')));
    }
}

// Feeds in the encodings servers still send are read as their declaration or byte-order mark
// says, the guard reading them as the reader does.
TEST(FeedParserEngineTest, FeedsInOtherEncodingsAreReadAsDeclared)
{
    // The curly quotes exist in windows-1252 but not in ISO-8859-1, and the Japanese and Russian
    // encodings need their own letters, so the table gives some cases a title of their own.
    const QString title = QStringLiteral("\u201cNews\u201d caf\u00e9");
    // Builds the feed as text with the given encoding name in its declaration; encoded() then
    // turns it into bytes. The declared entity s makes the guard read the document type too, so
    // both the guard and the reader have to decode the bytes alike.
    const auto feed = [](const QString& declared, const QString& text) {
        return QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"?>\n<!DOCTYPE rss [<!ENTITY s \"Harbour\">]>"
                              "<rss version=\"2.0\"><channel><title>%2</title><item><title>&s; %2</title>"
                              "<guid isPermaLink=\"false\">g</guid></item></channel></rss>")
            .arg(declared, text);
    };
    // The byte-order mark is off by default and is written for the UTF-16 case, whose declaration
    // says just "UTF-16" and leaves the byte order open.
    const auto encoded = [](const char* encoding, const QString& text, bool bom = false) {
        QStringEncoder encoder(encoding, bom ? QStringEncoder::Flag::WriteBom : QStringEncoder::Flag::Default);
        // The encoder returns a lazy object that refers back to it. Converting to QByteArray here
        // does the work while the encoder still exists.
        return QByteArray(encoder.encode(text));
    };
    const struct {
        const char* name;
        QByteArray document;
        QString title;
    } cases[] = {
        { "windows-1252", encoded("windows-1252", feed(QStringLiteral("windows-1252"), title)), title },
        { "ISO-8859-1", encoded("ISO-8859-1", feed(QStringLiteral("ISO-8859-1"), QStringLiteral("caf\u00e9"))),
          QStringLiteral("caf\u00e9") },
        { "KOI8-R", encoded("KOI8-R", feed(QStringLiteral("KOI8-R"), QStringLiteral("\u041c\u0438\u0440"))),
          QStringLiteral("\u041c\u0438\u0440") },
        { "Shift_JIS", encoded("Shift_JIS", feed(QStringLiteral("Shift_JIS"), QStringLiteral("\u65e5\u672c"))),
          QStringLiteral("\u65e5\u672c") },
        { "EUC-JP", encoded("EUC-JP", feed(QStringLiteral("EUC-JP"), QStringLiteral("\u65e5\u672c"))),
          QStringLiteral("\u65e5\u672c") },
        { "UTF-16 with a byte-order mark", encoded("UTF-16LE", feed(QStringLiteral("UTF-16"), title), true), title },
        { "UTF-7", encoded("UTF-7", feed(QStringLiteral("UTF-7"), title)), title },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ParsedFeed read = parseOK(c.document);
        EXPECT_EQ(read.title, c.title);
        ASSERT_EQ(read.entries.size(), 1);
        // "Harbour " comes from the entity and the rest from the encoded text, so this covers both
        // at once.
        EXPECT_EQ(read.entries.first().title, QStringLiteral("Harbour ") + c.title);
    }
}

// A lone UTF-16 surrogate (a UTF-16 document, a JSON escape) is stored in the library files as
// U+FFFD: it becomes one where the feed is read, so that the entry's guid is the stored one.
TEST(FeedParserEngineTest, LoneSurrogatesAreReadAsTheLibraryStoresThem)
{
    // Together the two halves are the pair for U+1F600; alone, or in the wrong order, neither is a
    // character.
    const QChar high(char16_t(0xD83D));
    const QChar low(char16_t(0xDE00));
    const QString fffd(QChar::ReplacementCharacter);
    // In the RSS 1.0 case the halves stand in reverse order, so they form no pair and give two
    // replacement characters, while the right order must come through untouched. In the UTF-8 case
    // the bytes ED A0 BD are no valid sequence, and each of the three is replaced on its own.
    const struct {
        const char* name;
        QByteArray document;
        QString guid;
        QString title;
    } cases[] = {
        { "RSS in UTF-16",
          utf16Units(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?><rss version=\"2.0\"><channel>"
                                    "<title>T</title><item><title>a") + low + QStringLiteral("</title><guid>x") + high
                     + QStringLiteral("</guid></item></channel></rss>")),
          QStringLiteral("x") + fffd, QStringLiteral("a") + fffd },
        { "Atom in UTF-16, the link as the identity",
          utf16Units(QStringLiteral("<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>T</title><entry><title>")
                     + high + QStringLiteral("</title><link href=\"https://a.example/") + low
                     + QStringLiteral("\"/></entry></feed>")),
          QStringLiteral("https://a.example/") + fffd, fffd },
        { "RSS 1.0 in UTF-16",
          utf16Units(QStringLiteral("<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
                                    "xmlns=\"http://purl.org/rss/1.0/\"><channel><title>T</title></channel><item>"
                                    "<title>t</title><link>https://r.example/")
                     + low + high + QStringLiteral("</link></item></rdf:RDF>")),
          QStringLiteral("https://r.example/") + fffd + fffd, QStringLiteral("t") },
        { "a pair stays a pair",
          utf16Units(QStringLiteral("<rss><channel><title>T</title><item><title>t</title><guid>") + high + low
                     + QStringLiteral("</guid></item></channel></rss>")),
          QString(high) + low, QStringLiteral("t") },
        { "surrogates written in UTF-8 (not UTF-8 at all)",
          "<rss><channel><title>T</title><item><title>t</title><guid>x\xED\xA0\xBD</guid></item></channel></rss>",
          QStringLiteral("x") + fffd + fffd + fffd, QStringLiteral("t") },
        { "JSON Feed escapes", R"({"title":"T","items":[{"id":"x\ud83d","title":"\ude00a","tags":["\ud83d"]}]})",
          QStringLiteral("x") + fffd, fffd + QStringLiteral("a") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ParsedFeed feed = parseOK(c.document);
        ASSERT_EQ(feed.entries.size(), 1);
        const ParsedFeedEntry& entry = feed.entries.first();
        // Compared as UTF-16 units, in which a lone surrogate and U+FFFD stay different values.
        EXPECT_EQ(entry.guid.toStdU16String(), c.guid.toStdU16String());
        EXPECT_EQ(entry.title.toStdU16String(), c.title.toStdU16String());
        // Covers fields without an expected value in the table, such as the tag of the JSON case,
        // which is a lone surrogate and is checked nowhere else. The tags are joined with nothing
        // between them, and a missing link counts as empty text.
        for (const QString& text : { entry.guid, entry.title, entry.link.value_or(QString()), entry.contentHTML,
                                     entry.summaryHTML, entry.tags.join(QString()) }) {
            EXPECT_FALSE(PlimTextUtils::hasLoneSurrogate(text));
        }
    }
}
