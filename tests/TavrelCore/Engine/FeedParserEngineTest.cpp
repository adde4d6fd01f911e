// Format detection, error texts and the date reader of the feed parser.

#include "FeedParserEngine.h"
#include "FeedTestFixtures.h"

#include "PlimLanguage.h"

#include <gtest/gtest.h>

using namespace FeedTestFixtures;

namespace {

const QByteArray minimalRss = "<rss version=\"2.0\"><channel><title>T</title></channel></rss>";
const QByteArray minimalJson = R"({"title":"J","items":[]})";

} // namespace

// --- Format detection ---------------------------------------------------------------------

TEST(FeedParserEngineTest, EmptyDataFailsWithEmptyData)
{
    const auto result = FeedParserEngine::parse(QByteArray());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), FeedParseError::emptyData());
}

TEST(FeedParserEngineTest, RoutesByTheFirstBytes)
{
    struct Case {
        const char* name;
        QByteArray data;
        std::optional<FeedFormat> format;            // success with this format
        std::optional<FeedParseError::Kind> failure; // or this failure
    };
    const QByteArray bomBlanksJson = QByteArray("\xEF\xBB\xBF  \t\n") + minimalJson;
    const QByteArray manyBlanksJson = QByteArray(64, ' ') + minimalJson;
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
    PlimLanguage::setCurrent(PlimLanguage::en);
    EXPECT_EQ(FeedParseError::emptyData().errorDescription(), QStringLiteral("Feed response was empty."));
    EXPECT_EQ(FeedParseError::unsupportedFormat().errorDescription(),
              QStringLiteral("Unsupported feed format. Expected RSS 2.0, Atom 1.0, or JSON Feed."));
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
        ASSERT_TRUE(date.has_value());
        EXPECT_EQ(*date, c.expected) << date->toString(Qt::ISODateWithMs).toStdString();
        EXPECT_EQ(date->timeSpec(), Qt::UTC);
    }
}

TEST(FeedParserEngineTest, ParseDateRejectsWhatIsNoDate)
{
    EXPECT_FALSE(FeedParserEngine::parseDate(std::optional<QString>()));
    const char* texts[] = { "", "   ", "\n\t", "yesterday", "2024-13-01", "2024-02-30", "Wed, 32 May 2024 08:00:00 GMT",
                            "Wed, 01 Foo 2024 08:00:00 GMT", "2024-05-01T25:00:00Z", "2024-05-01T08:00:00+02:00 junk",
                            "Someday, 01 May 2024 08:00:00 GMT", "12345" };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(FeedParserEngine::parseDate(std::optional<QString>(QString::fromLatin1(text))));
    }
}

// --- Entry identity -------------------------------------------------------------------------

TEST(FeedParserEngineTest, ContentFingerprintIsStableAndSeparatesFields)
{
    const QString a = FeedParserEngine::contentFingerprint({ u"Title", u"Body" });
    EXPECT_EQ(a, FeedParserEngine::contentFingerprint({ u"Title", u"Body" }));
    EXPECT_EQ(a.size(), 16);
    EXPECT_NE(a, FeedParserEngine::contentFingerprint({ u"TitleB", u"ody" }));
    EXPECT_NE(a, FeedParserEngine::contentFingerprint({ u"Title", u"Body!" }));
}
