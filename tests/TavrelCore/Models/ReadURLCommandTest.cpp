#include "EncodedAddressCases.h"
#include "ReadURLCommand.h"

#include <gtest/gtest.h>

namespace {

std::optional<ReadURLCommand> parse(const char* text)
{
    return ReadURLCommand::parse(QUrl(QString::fromUtf8(text)));
}

QString webText(const std::optional<ReadURLCommand>& command)
{
    return command ? command->webURL().text : QStringLiteral("<none>");
}

} // namespace

TEST(ReadURLCommandTest, SaveAndSubscribe)
{
    const auto save = parse("tavrel://save?url=a.b/page");
    ASSERT_TRUE(save);
    EXPECT_EQ(save->kind(), ReadURLCommand::Kind::saveURL);
    EXPECT_EQ(webText(save), QStringLiteral("https://a.b/page"));

    const auto capitals = parse("TAVREL://SAVE?URL=http://Example.COM/Path");
    ASSERT_TRUE(capitals);
    EXPECT_EQ(capitals->kind(), ReadURLCommand::Kind::saveURL);
    EXPECT_EQ(webText(capitals), QStringLiteral("http://Example.COM/Path"));

    EXPECT_EQ(parse("tavrel://archive?u=https://x.test/a")->kind(), ReadURLCommand::Kind::saveURL);
    const auto add = parse("tavrel://add?u=https://x.test/feed");
    ASSERT_TRUE(add);
    EXPECT_EQ(add->kind(), ReadURLCommand::Kind::subscribeFeed);
    const auto threeSlashes = parse("tavrel:///subscribe?feed=x.test/rss");
    ASSERT_TRUE(threeSlashes);
    EXPECT_EQ(threeSlashes->kind(), ReadURLCommand::Kind::subscribeFeed);
    EXPECT_EQ(webText(threeSlashes), QStringLiteral("https://x.test/rss"));
    EXPECT_EQ(parse("tavrel:feed?url=x.test/rss")->kind(), ReadURLCommand::Kind::subscribeFeed);
    // Percent-encoding in the query is removed.
    EXPECT_EQ(webText(parse("tavrel://save?url=https%3A%2F%2Fx.test%2Fa%3Fb%3D1")), QStringLiteral("https://x.test/a?b=1"));
}

TEST(ReadURLCommandTest, LinksNamingAnotherSchemeAreRefused)
{
    const char* links[] = {
        "tavrel://subscribe?url=file:/etc/passwd.xml",
        "tavrel://subscribe?url=file%3A%2Fetc%2Fpasswd.xml",
        "tavrel://save?url=mailto:someone@example.com",
        "tavrel://feed?url=ftp:files.example.com/feed.xml",
        "tavrel://save?url=data:text/html,x.y",
    };
    for (const char* link : links) {
        const auto command = parse(link);
        EXPECT_FALSE(command) << link << " -> " << (command ? webText(command).toStdString() : "");
    }
    EXPECT_EQ(webText(parse("tavrel://subscribe?url=example.com:8080/feed")),
              QStringLiteral("https://example.com:8080/feed"));
}

TEST(ReadURLCommandTest, QueryKeyPreference)
{
    EXPECT_EQ(webText(parse("tavrel://save?url=&u=https://x.test/u")), QStringLiteral("https://x.test/u"));
    EXPECT_EQ(webText(parse("tavrel://save?url=%20%20&u=https://x.test/u")), QStringLiteral("https://x.test/u"));
    EXPECT_FALSE(parse("tavrel://save?url=x&u=https://x.test/u")); // found but invalid: no fallback
    EXPECT_FALSE(parse("tavrel://save?url=&url=https://x.test/a")); // only the first of a name counts
    EXPECT_FALSE(parse("tavrel://save"));
    EXPECT_EQ(webText(parse("tavrel://subscribe?u=https://x.test/u&feed=https://x.test/f")),
              QStringLiteral("https://x.test/f"));
}

TEST(ReadURLCommandTest, OpenItemAndOpen)
{
    EXPECT_FALSE(parse("tavrel://read?id=nope"));
    const auto read = parse("tavrel://read?id=aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->kind(), ReadURLCommand::Kind::openItem);
    EXPECT_EQ(read->itemID(), QUuid(QStringLiteral("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE")));
    EXPECT_EQ(parse("tavrel://item?id=AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE")->kind(), ReadURLCommand::Kind::openItem);
    EXPECT_FALSE(parse("tavrel://read?id={aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee}"));

    EXPECT_EQ(*parse("tavrel://open?x=1"), ReadURLCommand::open());
    EXPECT_EQ(*parse("tavrel:"), ReadURLCommand::open());
    EXPECT_EQ(*parse("tavrel://"), ReadURLCommand::open());
    EXPECT_FALSE(parse("tavrel://delete"));
    EXPECT_FALSE(parse("https://save?url=x.test"));
    EXPECT_FALSE(parse("http://x.test/save?url=a.b"));
}

TEST(ReadURLCommandTest, Equality)
{
    const auto a = *ReadURLCommand::validatedWebURL(QStringLiteral("https://x.test/a"));
    const auto b = *ReadURLCommand::validatedWebURL(QStringLiteral("https://x.test/b"));
    EXPECT_EQ(ReadURLCommand::saveURL(a), ReadURLCommand::saveURL(a));
    EXPECT_NE(ReadURLCommand::saveURL(a), ReadURLCommand::saveURL(b));
    EXPECT_NE(ReadURLCommand::saveURL(a), ReadURLCommand::subscribeFeed(a));
    const QUuid id = QUuid::createUuid();
    EXPECT_EQ(ReadURLCommand::openItem(id), ReadURLCommand::openItem(id));
    EXPECT_NE(ReadURLCommand::openItem(id), ReadURLCommand::open());
}

TEST(ReadURLCommandTest, ValidatedWebURL)
{
    const struct {
        const char* input;
        const char* expected; // nullptr: rejected
    } cases[] = {
        { "  a.b  ", "https://a.b" },
        { "\n\tx.test/page?q=1 ", "https://x.test/page?q=1" },
        { "word", nullptr },
        { "localhost:8080", nullptr },
        { "a.b c", nullptr },
        { "ftp://x.test/file", nullptr },
        { "HTTP://EXAMPLE.COM/A", "HTTP://EXAMPLE.COM/A" },
        { "https://", nullptr },
        { "", nullptr },
        { "   ", nullptr },
        { "file:///etc/passwd", nullptr },
        { "javascript://x.test/%0Aalert(1)", nullptr },
        { "https://a b.com", nullptr },
        { "http://127.0.0.1:8080/x", "http://127.0.0.1:8080/x" },
        // A text naming another scheme is refused, never turned into "https://<scheme>:...".
        { "file:/etc/passwd.xml", nullptr },
        { "FILE:/etc/passwd.xml", nullptr },
        { "ftp:files.example.com/feed.xml", nullptr },
        { "mailto:someone@example.com", nullptr },
        { "javascript:alert(document.cookie)//.x", nullptr },
        { "data:text/html,<b>x</b>.y", nullptr },
        { "view-source:example.com", nullptr },
        { "svn+ssh:host.example/repo", nullptr },
        { "example.com:http/feed", nullptr },
        // A host with a port is a host, not a scheme.
        { "example.com:8080/feed", "https://example.com:8080/feed" },
        { "example.com:8080", "https://example.com:8080" },
        { "feeds.example.com:443?format=rss", "https://feeds.example.com:443?format=rss" },
        { "127.0.0.1:8080/x", "https://127.0.0.1:8080/x" },
        { "x.test/path:with:colons", "https://x.test/path:with:colons" },
    };
    for (const auto& c : cases) {
        const auto result = ReadURLCommand::validatedWebURL(QString::fromUtf8(c.input));
        if (!c.expected) {
            EXPECT_FALSE(result) << c.input << " -> " << (result ? result->text.toStdString() : "");
            continue;
        }
        ASSERT_TRUE(result) << c.input;
        EXPECT_EQ(result->text, QString::fromUtf8(c.expected)) << c.input;
        EXPECT_TRUE(result->url.isValid());
        EXPECT_FALSE(result->url.host().isEmpty());
    }
    const QUrl asUrl = *ReadURLCommand::validatedWebURL(QStringLiteral("x.test/a"));
    EXPECT_EQ(asUrl.scheme(), QStringLiteral("https"));
}

// The longest address is measured as it is requested and stored (fully encoded, "https://"
// in front of a bare host) and as it was given, trimmed: the longer of the two counts.
TEST(ReadURLCommandTest, AnAddressIsMeasuredEncodedAndAsGiven)
{
    constexpr qsizetype longest = ReadURLCommand::longestAddress;
    const QString start = QStringLiteral("https://feeds.example/");
    const auto ofLength = [&](qsizetype length) { return start + QString(length - start.size(), u'a'); };
    struct Case {
        QString name;
        QString text;
        bool overlong;
    };
    QList<Case> cases {
        { "the longest, plain", ofLength(longest), false },
        { "one past, plain", ofLength(longest + 1), true },
        { "the longest with blanks around", QStringLiteral(" \n") + ofLength(longest) + QStringLiteral("\t "), false },
        { "the longest once encoded", EncodedAddressCases::longestOnceEncoded(start), false },
        { "a bare host \"https://\" takes past", ofLength(longest + 8).mid(8), true },
        // "%41" is stored as "A", but a text a field cut is never taken.
        { "shorter encoded, longer as given", start + QStringLiteral("%41").repeated(11000), true },
        { "no address at all, too long", QString(longest + 1, u'x'), true },
        { "no address at all", QString(longest, u'x'), false },
    };
    for (const EncodedAddressCases::Case& c : EncodedAddressCases::longerOnceEncoded(start))
        cases.append({ QString::fromUtf8(c.name), c.address, true });
    for (const Case& c : cases)
        EXPECT_EQ(ReadURLCommand::isOverlongAddress(c.text), c.overlong) << c.name.toStdString();
}
