// Reading and writing OPML subscription lists.

#include "OPMLCodec.h"

#include "FeedTestFixtures.h"

#include "PlimLanguage.h"
#include "PlimTextUtils.h"
#include "XMLInUtf7.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// Exercises OPMLCodec in both directions: documents are parsed into OPMLSubscription rows, and
// FeedSubscription lists are exported as text. Reading tests build documents from literals and
// compare rows by position, since rows come back in document order; parseOK unwraps the result for
// input that must parse, while tests of refused input call OPMLCodec::parse directly and inspect
// the error's kind and message. Writing tests compare exported text literally, and the round-trip
// test feeds that text back to the parser. Error descriptions follow the current PlimLanguage,
// which is shared state, so the test comparing them sets it first.
QList<OPMLSubscription> parseOK(const QByteArray& document)
{
    auto result = OPMLCodec::parse(document);
    if (!result) {
        // ADD_FAILURE records the failure without leaving the function, which a fatal ASSERT could
        // not do here because it needs a void return type. The empty list returned next then fails
        // the caller's size assertion before any row is indexed.
        ADD_FAILURE() << result.error().errorDescription().toStdString();
        return {};
    }
    return *result;
}

// The body is inserted as it stands, without escaping, so callers pass finished markup and can
// also pass deliberately excessive markup.
QByteArray opml(const QByteArray& body)
{
    return "<?xml version=\"1.0\"?><opml version=\"2.0\"><head><title>x</title></head><body>" + body + "</body></opml>";
}

// The icon, sync time, error text and starter flag are filled with values a fresh subscription
// would not have. If an export carried them along, the round-trip test would notice when it
// converts a row back and expects no icon and no starter flag.
FeedSubscription feed(const QString& title, const QString& feedURL, const std::optional<QString>& siteURL,
                      const QString& folder)
{
    return FeedSubscription(QUuid::createUuid(), title, feedURL, siteURL, folder, QStringLiteral("https://icon"),
                            QDateTime::currentDateTimeUtc(), QStringLiteral("old error"), true);
}

// A fixed UTC moment keeps the dateCreated line predictable, so exports can be compared as literal
// text: this one must appear as "Sat, 12 Dec 2026 05:41:52 GMT".
const QDateTime created(QDate(2026, 12, 12), QTime(5, 41, 52), Qt::UTC);

} // namespace

// --- Reading --------------------------------------------------------------------------------

TEST(OPMLCodecTest, MalformedAndEmptyDocuments)
{
    // errorDescription() is worded in the current language, so it is fixed before any English text
    // is compared, and set back to English after the Turkish checks so that later tests do not
    // inherit Turkish.
    PlimLanguage::setCurrent(PlimLanguage::en);
    const auto empty = OPMLCodec::parse(QByteArray());
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), OPMLCodecError::emptyDocument());
    EXPECT_EQ(empty.error().errorDescription(), QStringLiteral("No feed subscriptions found in OPML document."));
    // The QString overload must report the same error for empty text as the byte overload does for
    // empty bytes.
    EXPECT_EQ(OPMLCodec::parse(QString()).error(), OPMLCodecError::emptyDocument());

    // Each entry breaks well-formedness in its own way: no root element, an outline closed by the
    // wrong end tag, the same attribute twice on one element, an attribute value that never ends,
    // and a reference to an entity that was not declared.
    const char* broken[] = {
        "this is not xml",
        "<opml><body><outline text=\"a\"></body></opml>",
        "<opml><body><outline xmlUrl=\"https://a\" xmlUrl=\"https://b\"/></body></opml>",
        "<opml><body><outline title=\"unterminated /></body></opml>",
        "<opml><body>&undeclared;</body></opml>",
    };
    for (const char* document : broken) {
        SCOPED_TRACE(document);
        const auto result = OPMLCodec::parse(QByteArray(document));
        // A fatal assertion leaves the whole test, so error() below is read only once the result
        // is known to hold no value.
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), OPMLCodecError::Kind::invalidXML);
        EXPECT_TRUE(result.error().errorDescription().startsWith(QStringLiteral("Invalid OPML file: ")));
        // The message is the detail without the translated prefix; an empty one would leave the
        // user with only "Invalid OPML file: ".
        EXPECT_FALSE(result.error().message().isEmpty());
    }

    PlimLanguage::setCurrent(PlimLanguage::tr);
    EXPECT_TRUE(OPMLCodec::parse(QByteArray("nope")).error().errorDescription().startsWith(
        QStringLiteral("Geçersiz OPML dosyası: ")));
    EXPECT_EQ(OPMLCodecError::emptyDocument().errorDescription(),
              QStringLiteral("OPML belgesinde besleme aboneliği bulunamadı."));
    PlimLanguage::setCurrent(PlimLanguage::en);

    // A well-formed document without outlines is a success with no rows, unlike input of zero
    // length, which is an error. parseOK also returns an empty list on failure, but it would have
    // recorded that failure.
    EXPECT_TRUE(parseOK("<opml version=\"2.0\"><head/><body/></opml>").isEmpty());
}

// Each oversized document is well-formed enough to reach the limit it is meant for, and the
// expected message proves which limit refused it. The limits seen here are 8388608 characters (8 x
// 1024 x 1024) for entity expansion and for a single attribute value, 256 attributes on an
// element, and 1024 levels of nesting.
TEST(OPMLCodecTest, EntitiesAndNestingAreBoundedAsForFeeds)
{
    // The declarations go into the document's internal DTD subset, so the entities are defined by
    // the file itself and need no outside resource.
    const auto withEntities = [](const QByteArray& declarations, const QByteArray& body) {
        return "<?xml version=\"1.0\"?><!DOCTYPE opml [" + declarations + "]><opml version=\"2.0\"><body>" + body
            + "</body></opml>";
    };
    const auto repeated = [](const QByteArray& part, int times) { return part.repeated(times); };
    // One use costs 4,000 characters, so 2,097 uses (8,388,000) still fit the limit of 8,388,608
    // and the 2,098th passes it. The cases below use it 5,000 times.
    const QByteArray big = "<!ENTITY e \"" + QByteArray(4000, 'A') + "\">";
    // The two names are é and ü in UTF-8. If the expansion count confused them, 5,000 uses of ü
    // could be counted at é's single character, 5,000 in total, instead of the real 20 million.
    const QByteArray twoNames = "<!ENTITY \xC3\xA9 \"x\"><!ENTITY \xC3\xBC \"" + QByteArray(4000, 'A') + "\">";
    // Every level refers to the previous one ten times, so l1 is 30 characters, l6 is 3 million
    // and l7 is 30 million, already past the limit. The single reference to l9 would stand for 3
    // billion characters, from a declaration block of well under a kilobyte.
    QByteArray laughs = "<!ENTITY l0 \"lol\">";
    for (int level = 1; level <= 9; ++level) {
        laughs += "<!ENTITY l" + QByteArray::number(level) + " \""
            + repeated("&l" + QByteArray::number(level - 1) + ";", 10) + "\">";
    }
    // Prefixes the FF FE byte order mark and then copies the code units, two bytes each, in the
    // host's own order; the mark announces little-endian. The limit has to hold for the decoded
    // characters, whatever encoding the file arrives in.
    const auto utf16 = [](const QByteArray& utf8) {
        const QString text = QString::fromUtf8(utf8);
        QByteArray bytes("\xFF\xFE");
        bytes.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
        return bytes;
    };

    // The names a0 to a4999 all differ, because a repeated attribute name is malformed XML and
    // would be refused for that reason instead of for the number of attributes.
    QByteArray manyAttributes;
    for (int i = 0; i < 5000; ++i) {
        manyAttributes += "a" + QByteArray::number(i) + "=\"v\" ";
    }

    // A declared entity that stays small is read as before.
    const auto fine = OPMLCodec::parse(withEntities("<!ENTITY site \"https://harbour.example\">",
                                                    "<outline text=\"Harbour\" xmlUrl=\"&site;/feed\"/>"));
    // The streamed text is evaluated only if the assertion fails, so error() is not called on a
    // result that holds a value.
    ASSERT_TRUE(fine.has_value()) << fine.error().errorDescription().toStdString();
    ASSERT_EQ(fine->size(), 1);
    EXPECT_EQ(fine->first().feedURL, QStringLiteral("https://harbour.example/feed"));

    // A cycle has no finite expansion and is reported as passing the entity limit. The entity
    // holding markup is used just ten times, so it is refused for what it declares, not for its
    // size. In the last case the entities give 1,800 x 4,000 = 7,200,000 characters, within the
    // entity limit; the 1,200,000 literal ones bring the value to 8,400,000, which is 11,392 too
    // many.
    const struct {
        const char* name;
        QByteArray document;
        // A fragment searched for within the error message, so the wording around it may change
        // without breaking the case.
        const char* message;
    } hostile[] = {
        // 5,000 titles of 4,000 characters each: 20 million characters from 20 KB.
        { "one big entity in many titles",
          withEntities(big, repeated("<outline text=\"&e;\" xmlUrl=\"https://a.example/\"/>", 5000)),
          "entities expand to more than 8388608 characters" },
        { "nested (billion laughs)", withEntities(laughs, "<outline text=\"&l9;\" xmlUrl=\"https://a.example/\"/>"),
          "entities expand to more than 8388608 characters" },
        { "UTF-16", utf16(withEntities(big, repeated("<outline text=\"&e;\" xmlUrl=\"https://a.example/\"/>", 5000))),
          "entities expand to more than 8388608 characters" },
        // The reader decodes "+ADw-", "+ACY-" and "+AD0-" to "<", "&" and "=".
        { "UTF-7",
          xmlInUtf7(withEntities(big, repeated("<outline text=\"&e;\" xmlUrl=\"https://a.example/\"/>", 5000))),
          "entities expand to more than 8388608 characters" },
        { "a cycle", withEntities("<!ENTITY a \"&b;\"><!ENTITY b \"&a;\">", "<outline text=\"&a;\"/>"),
          "entities expand to more than 8388608 characters" },
        // Two names apart only outside ASCII (é declared first, short) are two entities.
        { "names apart only outside ASCII",
          withEntities(twoNames, repeated("<outline text=\"&\xC3\xBC;\" xmlUrl=\"https://a.example/\"/>", 5000)),
          "entities expand to more than 8388608 characters" },
        { "the same in UTF-16",
          utf16(withEntities(twoNames, repeated("<outline text=\"&\xC3\xBC;\" xmlUrl=\"https://a.example/\"/>", 5000))),
          "entities expand to more than 8388608 characters" },
        { "an entity holding markup",
          withEntities("<!ENTITY o \"<outline text='x' xmlUrl='https://a.example/'/>\">", repeated("&o;", 10)),
          "declares an entity that holds markup" },
        { "one outline with thousands of attributes",
          opml("<outline " + manyAttributes + "xmlUrl=\"https://a.example/\"/>"),
          "carries more than 256 attributes" },
        { "the same in UTF-7", xmlInUtf7(opml("<outline " + manyAttributes + "xmlUrl=\"https://a.example/\"/>")),
          "carries more than 256 attributes" },
        { "folders nested deeper than any reader needs",
          opml(repeated("<outline text=\"f\">", 5000) + "<outline xmlUrl=\"https://a.example/\"/>"
               + repeated("</outline>", 5000)),
          "nested more than 1024 deep" },
        // Within the entity budget (1,800 x 4,000 characters), but one value passes 8 Mi.
        { "one value past the field bound",
          withEntities(big, "<outline text=\"" + repeated("&e;", 1800) + QByteArray(1200000, 'b')
                                + "\" xmlUrl=\"https://a.example/\"/>"),
          "An attribute holds more than 8388608 characters" },
    };
    for (const auto& c : hostile) {
        // The cases share the assertions below, so the trace is what tells which document a
        // failure belongs to.
        SCOPED_TRACE(c.name);
        const auto result = OPMLCodec::parse(c.document);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind(), OPMLCodecError::Kind::invalidXML);
        EXPECT_TRUE(result.error().message().contains(QLatin1StringView(c.message)))
            << result.error().message().toStdString();
    }
}

// An outline is a feed when it has a non-blank xmlUrl, and otherwise a folder. The tree is
// flattened into rows in document order, and each row keeps just the name of the nearest enclosing
// folder that has one.
TEST(OPMLCodecTest, NestedFoldersAreFlatAndInnermostNamed)
{
    // Seven outlines carry an address and give seven rows. The parent feed counts as well as the
    // child inside it, while the empty folder at the end leaves no trace.
    const QList<OPMLSubscription> rows = parseOK(opml(
        "<outline text=\"A\"><outline title=\"B\"><outline xmlUrl=\"https://b.example/feed\" text=\"In B\"/></outline>"
        "<outline xmlUrl=\"https://a.example/feed\" text=\"In A\"/>"
        "<outline title=\"   \"><outline xmlUrl=\"https://blank.example/feed\" text=\"Under blank\"/></outline></outline>"
        "<outline title=\"  \"><outline xmlUrl=\"https://top.example/feed\" text=\"No folder\"/></outline>"
        "<outline xmlUrl=\"https://parent.example/feed\" text=\"Parent feed\">"
        "<outline xmlUrl=\"https://child.example/feed\" text=\"Child feed\"/></outline>"
        "<outline type=\"rss\" text=\"Typed folder\"><outline xmlUrl=\"https://typed.example/feed\" type=\"atom\"/></outline>"
        "<outline text=\"Empty folder\"/>"));
    ASSERT_EQ(rows.size(), 7);
    EXPECT_EQ(rows[0], OPMLSubscription(QStringLiteral("In B"), QStringLiteral("https://b.example/feed"), std::nullopt,
                                        QStringLiteral("B")));
    // Folder B has closed by the time this feed is read, so the enclosing name must fall back to A
    // and not stay at B.
    EXPECT_EQ(rows[1].folder, QStringLiteral("A"));
    EXPECT_EQ(rows[2].folder, QStringLiteral("A"));       // a blank-named folder is transparent
    EXPECT_EQ(rows[3].folder, QStringLiteral("General")); // no named folder around it
    EXPECT_EQ(rows[4].folder, QStringLiteral("General"));
    EXPECT_EQ(rows[5].folder, QStringLiteral("General")); // a feed outline is no folder
    // The type attribute does not decide: this outline says "rss" but has no address, so it is a
    // folder.
    EXPECT_EQ(rows[6].folder, QStringLiteral("Typed folder"));
    // With neither title nor text, the host of the feed address becomes the title.
    EXPECT_EQ(rows[6].title, QStringLiteral("typed.example"));
}

TEST(OPMLCodecTest, DuplicateFeedsKeepTheFirst)
{
    const QList<OPMLSubscription> rows = parseOK(opml(
        "<outline text=\"One\"><outline xmlUrl=\"https://Dup.example/Feed\" title=\"First\"/></outline>"
        "<outline text=\"Two\"><outline xmlUrl=\"  https://dup.example/feed \" title=\"Second\"/>"
        "<outline xmlUrl=\"https://other.example/feed\" title=\"Other\"/></outline>"));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].title, QStringLiteral("First"));
    EXPECT_EQ(rows[0].folder, QStringLiteral("One"));
    EXPECT_EQ(rows[1].title, QStringLiteral("Other"));
    EXPECT_EQ(rows[1].folder, QStringLiteral("Two"));
}

TEST(OPMLCodecTest, NamesAddressesAndAttributeCase)
{
    // Attribute names are matched in any case and values are trimmed. XML itself treats xmlUrl and
    // xmlurl as two different names, so the last outline is well-formed; the parser has to settle
    // on one, and here it keeps the xmlUrl written first.
    const QList<OPMLSubscription> rows = parseOK(opml(
        "<outline XMLURL=\" https://caps.example/rss \" HtmlUrl=\" https://caps.example/ \" TEXT=\" Caps \"/>"
        "<outline xmlUrl=\"https://host-only.example/feed.xml\"/>"
        "<outline xmlUrl=\"not a url\"/>"
        "<outline xmlUrl=\"https://both.example/f\" title=\"\" text=\"Text name\"/>"
        "<outline xmlUrl=\"https://blank-site.example/f\" title=\"T\" htmlUrl=\"   \"/>"
        "<outline xmlUrl=\"   \" text=\"Blank feed is a folder\"><outline xmlUrl=\"https://in.example/f\" text=\"In\"/></outline>"
        "<outline xmlUrl=\"https://same-name.example/f\" xmlurl=\"https://ignored.example/f\" text=\"Collide\"/>"));
    ASSERT_EQ(rows.size(), 7);
    EXPECT_EQ(rows[0], OPMLSubscription(QStringLiteral("Caps"), QStringLiteral("https://caps.example/rss"),
                                        QStringLiteral("https://caps.example/"), QStringLiteral("General")));
    EXPECT_EQ(rows[1].title, QStringLiteral("host-only.example"));
    // This address has no host to take a name from, so the whole address serves as the title.
    EXPECT_EQ(rows[2].title, QStringLiteral("not a url"));
    EXPECT_EQ(rows[3].title, QStringLiteral("Text name")); // an empty title does not hide the text
    // A blank htmlUrl is read as no site at all, not as an empty string.
    EXPECT_EQ(rows[4].siteURL, std::nullopt);
    // A blank xmlUrl does not make a feed, so this outline acts as a folder and names the feed
    // inside it.
    EXPECT_EQ(rows[5].folder, QStringLiteral("Blank feed is a folder"));
    EXPECT_EQ(rows[6].feedURL, QStringLiteral("https://same-name.example/f"));
}

TEST(OPMLCodecTest, RowsBecomeNewSubscriptions)
{
    // The constructor tidies its arguments itself: the title is trimmed and a blank folder becomes
    // "General", so rows built by hand obey the same rules as parsed ones.
    const OPMLSubscription named(QStringLiteral(" Named "), QStringLiteral("https://n.example/f"),
                                 QStringLiteral("https://n.example/"), QStringLiteral("  "));
    EXPECT_EQ(named.title, QStringLiteral("Named"));
    EXPECT_EQ(named.folder, QStringLiteral("General"));
    // The constructor trims a blank site but keeps the optional filled: comparing with QString()
    // succeeds only when a value is present. The parser, by contrast, yields std::nullopt for a
    // blank htmlUrl.
    EXPECT_EQ(OPMLSubscription(QStringLiteral("t"), QStringLiteral("f"), QStringLiteral("  "), QStringLiteral("x")).siteURL,
              QString());

    const FeedSubscription converted = named.toFeedSubscription();
    EXPECT_FALSE(converted.id.isNull());
    // Each conversion makes a new id, so converting one row twice gives two distinct
    // subscriptions. Code that needs a stable id must convert once and keep the result.
    EXPECT_NE(converted.id, named.toFeedSubscription().id);
    EXPECT_EQ(converted.title, QStringLiteral("Named"));
    EXPECT_EQ(converted.feedURL, QStringLiteral("https://n.example/f"));
    EXPECT_EQ(converted.siteURL, QStringLiteral("https://n.example/"));
    EXPECT_EQ(converted.folder, QStringLiteral("General"));
    // A row holds no icon, sync time or error, so the new subscription starts without them and is
    // not marked as a starter feed.
    EXPECT_EQ(converted.iconURL, std::nullopt);
    EXPECT_EQ(converted.lastSyncedAt, std::nullopt);
    EXPECT_EQ(converted.lastError, std::nullopt);
    EXPECT_FALSE(converted.isStarterFeed);

    // An empty title falls back to the host, "h.example"; the relative address in the next check
    // has no host, so it is used whole.
    EXPECT_EQ(OPMLSubscription(QString(), QStringLiteral("https://h.example/x"), std::nullopt, QStringLiteral("F"))
                  .toFeedSubscription()
                  .title,
              QStringLiteral("h.example"));
    EXPECT_EQ(OPMLSubscription(QString(), QStringLiteral("relative/path"), std::nullopt, QStringLiteral("F"))
                  .toFeedSubscription()
                  .title,
              QStringLiteral("relative/path"));
}

// --- Writing --------------------------------------------------------------------------------

TEST(OPMLCodecTest, ExportOfNothingIsNineLines)
{
    EXPECT_STREQ(OPMLCodec::exportFileName, "tavrel-subscriptions.opml");
    // The title constant is a Latin-1 char string, hence the conversion; the creation time is
    // passed in, so the output does not depend on the clock.
    const QString document
        = OPMLCodec::exportSubscriptions({}, QString::fromLatin1(OPMLCodec::exportDocumentTitle), created);
    // The body element keeps its separate opening and closing tags even with nothing inside, and
    // the last line also ends in a line feed.
    EXPECT_EQ(document, QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                       "<opml version=\"2.0\">\n"
                                       "  <head>\n"
                                       "    <title>Tavrel Subscriptions</title>\n"
                                       "    <dateCreated>Sat, 12 Dec 2026 05:41:52 GMT</dateCreated>\n"
                                       "  </head>\n"
                                       "  <body>\n"
                                       "  </body>\n"
                                       "</opml>\n"));
}

// Folders are written in order of name and feeds by title within their folder, whatever the input
// order: "zeta" comes first in the list and last in the file. Each name is written as both text
// and title.
TEST(OPMLCodecTest, ExportLayoutSortingAndEscaping)
{
    // The blank folder and "General" must end up in one group, and " Art " is trimmed before it is
    // written. A site that is missing or empty leaves out the htmlUrl attribute, so just zeta has
    // one.
    const QList<FeedSubscription> feeds = {
        feed(QStringLiteral("zeta"), QStringLiteral("https://z/f"), QStringLiteral("https://z/"), QStringLiteral("tech")),
        feed(QStringLiteral("Alpha & <Beta>"), QStringLiteral("https://a/f?x=1&y=2"), std::nullopt, QStringLiteral("  ")),
        feed(QStringLiteral("Beta"), QStringLiteral("https://b/f"), QString(), QStringLiteral("General")),
        feed(QStringLiteral("alpha"), QStringLiteral("https://a2/f"), std::nullopt, QStringLiteral(" Art ")),
    };
    // The same moment is given at an offset of +1 hour, where the clock reads 06:41:52. The file
    // must still say 05:41:52 GMT, so the export has to convert to UTC and not just print the
    // local fields.
    const QString document = OPMLCodec::exportSubscriptions(feeds, QStringLiteral("Mine \"quoted\""),
                                                            created.toTimeZone(QTimeZone(3600)));
    const QStringList lines = document.split(QLatin1Char('\n'));
    const QStringList expected = {
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"),
        QStringLiteral("<opml version=\"2.0\">"),
        QStringLiteral("  <head>"),
        QStringLiteral("    <title>Mine &quot;quoted&quot;</title>"),
        QStringLiteral("    <dateCreated>Sat, 12 Dec 2026 05:41:52 GMT</dateCreated>"),
        QStringLiteral("  </head>"),
        QStringLiteral("  <body>"),
        QStringLiteral("    <outline text=\"Art\" title=\"Art\">"),
        QStringLiteral("      <outline type=\"rss\" text=\"alpha\" title=\"alpha\" xmlUrl=\"https://a2/f\" />"),
        QStringLiteral("    </outline>"),
        QStringLiteral("    <outline text=\"General\" title=\"General\">"),
        QStringLiteral("      <outline type=\"rss\" text=\"Alpha &amp; &lt;Beta&gt;\" title=\"Alpha &amp; &lt;Beta&gt;\" "
                       "xmlUrl=\"https://a/f?x=1&amp;y=2\" />"),
        QStringLiteral("      <outline type=\"rss\" text=\"Beta\" title=\"Beta\" xmlUrl=\"https://b/f\" />"),
        QStringLiteral("    </outline>"),
        QStringLiteral("    <outline text=\"tech\" title=\"tech\">"),
        QStringLiteral("      <outline type=\"rss\" text=\"zeta\" title=\"zeta\" xmlUrl=\"https://z/f\" htmlUrl=\"https://z/\" />"),
        QStringLiteral("    </outline>"),
        QStringLiteral("  </body>"),
        QStringLiteral("</opml>"),
        QString(),
    };
    // The text ends in a line feed, so the split yields one empty string after the closing tag;
    // that is the QString() at the end of the expected list.
    EXPECT_EQ(lines, expected);
    EXPECT_FALSE(document.contains(QLatin1Char('\r')));
}

TEST(OPMLCodecTest, EscapeXML)
{
    // Text that already looks escaped is escaped again, "&lt;" becoming "&amp;lt;", so that
    // reading it back gives the literal characters and not "<".
    EXPECT_EQ(OPMLCodec::escapeXML(QStringLiteral("&lt; \"a\" 'b' <c>")),
              QStringLiteral("&amp;lt; &quot;a&quot; &apos;b&apos; &lt;c&gt;"));
    // An XML reader turns raw tabs and line breaks in an attribute value into spaces. Character
    // references are exempt from that, which is what lets these three survive a round trip.
    EXPECT_EQ(OPMLCodec::escapeXML(QStringLiteral("a\tb\nc\rd")), QStringLiteral("a&#9;b&#10;c&#13;d"));
    // Two kinds of bad character are treated differently. U+0001, U+001B and U+FFFE are not
    // allowed in XML 1.0, even as references, and are dropped; each lone surrogate becomes U+FFFD.
    // The valid pair at the end passes unchanged, so a check on single code units would be wrong.
    QString hostile = QStringLiteral("x");
    hostile += QChar(0x01);
    hostile += QChar(0x1B);
    hostile += QChar(0xFFFE);
    hostile += QChar(0xD800); // lone high surrogate
    hostile += QStringLiteral("y");
    hostile += QChar(0xDC00); // lone low surrogate
    hostile += QStringLiteral("Ü\U0001F600");
    // Lone surrogates are written as the library files store them.
    EXPECT_EQ(OPMLCodec::escapeXML(hostile), QStringLiteral("x\uFFFDy\uFFFDÜ\U0001F600"));
}

// Reading an export back must restore titles, addresses, sites and folders, apart from characters
// that cannot be stored and names that are trimmed or defaulted.
TEST(OPMLCodecTest, RoundTripReadsBackEverythingWeWrite)
{
    QString awkward = QStringLiteral("Tabs\tand\nlines\r& <tags> \"quotes\" 'apostrophes' Türkçe \U0001F4F0");
    QString control = QStringLiteral("Bell");
    control += QChar(0x07);
    control += QStringLiteral("Ring");
    // The high surrogate is followed by "/", not by a low surrogate, so it stands alone in the
    // middle of the address.
    const QString lone = QStringLiteral("https://lone.example/") + QChar(char16_t(0xD83D)) + QStringLiteral("/feed");
    const QList<FeedSubscription> feeds = {
        feed(awkward, QStringLiteral("https://awkward.example/feed?a=1&b=2"), QStringLiteral("https://awkward.example/"),
             QStringLiteral("Folder & <Co>")),
        feed(control, QStringLiteral("https://control.example/feed"), std::nullopt, QStringLiteral(" Spaced ")),
        feed(QStringLiteral("Plain"), QStringLiteral("https://plain.example/feed"), QString(), QString()),
        feed(QStringLiteral("Lone ") + QChar(char16_t(0xDC00)), lone, QString(), QString()),
    };
    const QString document = OPMLCodec::exportSubscriptions(feeds, QStringLiteral("Round & trip"), created);
    const auto rows = OPMLCodec::parse(document);
    ASSERT_TRUE(rows) << rows.error().errorDescription().toStdString();
    ASSERT_EQ(rows->size(), 4);

    // The export sorts, so rows do not come back in input order and are looked up by exact
    // address. The pointer refers into the parsed list and is valid as long as that list stays
    // alive and unchanged.
    const auto find = [&](const QString& url) -> const OPMLSubscription* {
        for (const OPMLSubscription& row : *rows) {
            if (row.feedURL == url) {
                return &row;
            }
        }
        return nullptr;
    };
    const OPMLSubscription* first = find(QStringLiteral("https://awkward.example/feed?a=1&b=2"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->title, awkward); // tab, line feed and carriage return survive the attribute
    EXPECT_EQ(first->siteURL, QStringLiteral("https://awkward.example/"));
    EXPECT_EQ(first->folder, QStringLiteral("Folder & <Co>"));

    const OPMLSubscription* second = find(QStringLiteral("https://control.example/feed"));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->title, QStringLiteral("BellRing")); // the character XML cannot hold is dropped
    EXPECT_EQ(second->siteURL, std::nullopt);
    EXPECT_EQ(second->folder, QStringLiteral("Spaced"));

    const OPMLSubscription* third = find(QStringLiteral("https://plain.example/feed"));
    ASSERT_TRUE(third);
    EXPECT_EQ(third->siteURL, std::nullopt); // an empty site URL is not written
    EXPECT_EQ(third->folder, QStringLiteral("General"));

    // feed() had set an icon and the starter flag; neither is part of the file, so neither may
    // reappear.
    const FeedSubscription back = third->toFeedSubscription();
    EXPECT_EQ(back.iconURL, std::nullopt);
    EXPECT_FALSE(back.isStarterFeed);

    // A lone surrogate comes back as the library stores it, and stays so at the next round.
    const QString stored = PlimTextUtils::replacingLoneSurrogates(lone);
    const OPMLSubscription* fourth = find(stored);
    ASSERT_TRUE(fourth);
    EXPECT_EQ(fourth->title, QStringLiteral("Lone \uFFFD"));
    // The second round starts from the row already read. Its address now contains an ordinary
    // U+FFFD, which must pass through export and parsing without changing again.
    const auto again = OPMLCodec::parse(OPMLCodec::exportSubscriptions({ fourth->toFeedSubscription() }, QString(), created));
    ASSERT_TRUE(again);
    ASSERT_EQ(again->size(), 1);
    EXPECT_EQ(again->first().feedURL, stored);
}

// A UTF-16 file can carry lone surrogates; they are read as the library files store them,
// so that a subscription's address is the same in memory, in the library and in an export.
TEST(OPMLCodecTest, LoneSurrogatesAreReadAsTheLibraryStoresThem)
{
    const QChar high(char16_t(0xD83D));
    const QChar low(char16_t(0xDE00));
    // Each surrogate stands alone in the folder name, title, feed address and site address of the
    // first feed, while the second feed holds the two in sequence. That pair is the valid
    // character U+1F600, so the same units must be replaced in one place and kept in the other.
    const QString text = QStringLiteral("<?xml version=\"1.0\"?><opml version=\"2.0\"><body>"
                                        "<outline text=\"Folder ")
        + low + QStringLiteral("\"><outline text=\"News ") + high + QStringLiteral("\" xmlUrl=\"https://a.example/")
        + high + QStringLiteral("\" htmlUrl=\"https://a.example/") + low + QStringLiteral("\"/>")
        + QStringLiteral("<outline text=\"Pair\" xmlUrl=\"https://b.example/") + high + low
        + QStringLiteral("\"/></outline></body></opml>");
    const QString fffd(QChar::ReplacementCharacter);
    // The same text goes through both overloads, as encoded bytes and as a QString, and must give
    // the same rows.
    for (const auto& rows : { OPMLCodec::parse(FeedTestFixtures::utf16Units(text)), OPMLCodec::parse(text) }) {
        ASSERT_TRUE(rows) << rows.error().errorDescription().toStdString();
        ASSERT_EQ(rows->size(), 2);
        // Comparing whole rows covers the title, feed address, site address and folder together,
        // so a replacement missed in any one of them fails here.
        EXPECT_EQ(rows->at(0), OPMLSubscription(QStringLiteral("News ") + fffd, QStringLiteral("https://a.example/") + fffd,
                                                QStringLiteral("https://a.example/") + fffd,
                                                QStringLiteral("Folder ") + fffd));
        // Replacing surrogates one unit at a time would turn this pair into two U+FFFD characters.
        EXPECT_EQ(rows->at(1).feedURL, QStringLiteral("https://b.example/") + high + low);
    }
}
