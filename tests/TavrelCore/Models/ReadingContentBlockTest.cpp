#include "ReadingContentBlock.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

const QUuid someId = QUuid(QStringLiteral("{11111111-2222-4333-8444-555555555555}"));

} // namespace

TEST(ReadingContentBlockTest, PlainTextAndHighlighting)
{
    const auto milk = ReadingContentBlock::listItem(someId, QStringLiteral("Milk"));
    EXPECT_EQ(milk.plainText(), QStringLiteral("\u2022 Milk"));
    const auto emptyItem = ReadingContentBlock::listItem(someId, QString());
    EXPECT_EQ(emptyItem.plainText(), QStringLiteral("\u2022 "));
    EXPECT_TRUE(emptyItem.isHighlightableText());
    EXPECT_TRUE(ReadingContentBlock::listItem(someId, QStringLiteral("   ")).isHighlightableText());

    const auto cat = ReadingContentBlock::image(someId, QStringLiteral("u"), QStringLiteral("A cat"));
    EXPECT_EQ(cat.plainText(), QStringLiteral("A cat"));
    EXPECT_FALSE(cat.isHighlightableText());
    EXPECT_EQ(ReadingContentBlock::image(someId, QStringLiteral("u"), std::nullopt).plainText(), QString());

    const auto blank = ReadingContentBlock::paragraph(someId, QStringLiteral("   \n"));
    EXPECT_EQ(blank.plainText(), QStringLiteral("   \n"));
    EXPECT_FALSE(blank.isHighlightableText());
    // Tab, no-break space, line separator and NEL are white space too.
    EXPECT_FALSE(ReadingContentBlock::quote(someId, QStringLiteral("\t\u00A0\u2028\u0085")).isHighlightableText());
    const auto intro = ReadingContentBlock::heading(someId, 2, QStringLiteral("Intro"));
    EXPECT_EQ(intro.plainText(), QStringLiteral("Intro"));
    EXPECT_TRUE(intro.isHighlightableText());
    EXPECT_EQ(ReadingContentBlock::codeBlock(someId, QStringLiteral("  x  ")).plainText(), QStringLiteral("  x  "));
}

TEST(ReadingContentBlockTest, EqualityIncludesCaseAndId)
{
    const auto p = ReadingContentBlock::paragraph(someId, QStringLiteral("t"));
    EXPECT_EQ(p, ReadingContentBlock::paragraph(someId, QStringLiteral("t")));
    EXPECT_NE(p, ReadingContentBlock::quote(someId, QStringLiteral("t")));
    EXPECT_NE(p, ReadingContentBlock::paragraph(QUuid::createUuid(), QStringLiteral("t")));
    EXPECT_NE(qHash(p), qHash(ReadingContentBlock::quote(someId, QStringLiteral("t"))));
    EXPECT_NE(ReadingContentBlock::image(someId, QStringLiteral("u"), std::nullopt),
              ReadingContentBlock::image(someId, QStringLiteral("u"), QString()));
}

TEST(ReadingContentBlockTest, EveryCaseRoundTrips)
{
    const QList<ReadingContentBlock> blocks {
        ReadingContentBlock::heading(someId, 3, QStringLiteral("h")),
        ReadingContentBlock::paragraph(someId, QStringLiteral("p")),
        ReadingContentBlock::quote(someId, QStringLiteral("q")),
        ReadingContentBlock::codeBlock(someId, QStringLiteral("c")),
        ReadingContentBlock::listItem(someId, QStringLiteral("l")),
        ReadingContentBlock::image(someId, QStringLiteral("u"), QStringLiteral("cap")),
        ReadingContentBlock::image(someId, QStringLiteral("u"), std::nullopt),
    };
    for (const ReadingContentBlock& block : blocks) {
        const QJsonObject object = block.toJson();
        ASSERT_EQ(object.size(), 1);
        EXPECT_EQ(object.keys().first(), QLatin1String(ReadingContentBlock::caseName(block.kind)));
        const QJsonObject inner = object.begin()->toObject();
        EXPECT_EQ(inner.value(QStringLiteral("id")).toString(), QStringLiteral("11111111-2222-4333-8444-555555555555"));
        auto decoded = ReadingContentBlock::fromJson(object);
        ASSERT_TRUE(decoded) << decoded.error().message.toStdString();
        EXPECT_EQ(*decoded, block);
    }
    const QJsonObject noCaption = blocks.last().toJson().value(QStringLiteral("image")).toObject();
    EXPECT_FALSE(noCaption.contains(QStringLiteral("caption")));
}

TEST(ReadingContentBlockTest, DecodingRules)
{
    const char* id = R"("id": "11111111-2222-4333-8444-555555555555")";
    const auto decode = [&](const QString& json) {
        return ReadingContentBlock::fromJson(QJsonDocument::fromJson(json.arg(QLatin1String(id)).toUtf8()).object());
    };
    EXPECT_EQ(decode(QStringLiteral(R"({"paragraph": {%1, "text": "x"}})"))->kind, ReadingContentBlock::Kind::paragraph);
    EXPECT_TRUE(decode(QStringLiteral(R"({"paragraph": {%1, "text": "x", "style": 1}, "note": 2})")));

    const QString invalidKeys = QStringLiteral("Invalid number of keys found, expected one.");
    for (const char* json : { "{}", R"({"video": {%1}})", R"({"paragraph": {%1, "text": "x"}, "quote": {%1, "text": "y"}})",
                              R"({"Paragraph": {%1, "text": "x"}})" }) {
        const auto result = decode(QString::fromLatin1(json));
        ASSERT_FALSE(result) << json;
        EXPECT_EQ(result.error().message, invalidKeys) << json;
    }
    EXPECT_FALSE(decode(QStringLiteral(R"({"paragraph": "text"})")));
    EXPECT_FALSE(decode(QStringLiteral(R"({"image": {%1}})")));                       // no url
    EXPECT_FALSE(decode(QStringLiteral(R"({"heading": {%1, "text": "x"}})")));        // no level
    EXPECT_FALSE(decode(QStringLiteral(R"({"heading": {%1, "text": "x", "level": "2"}})")));
    EXPECT_FALSE(decode(QStringLiteral(R"({"paragraph": {"id": "zz", "text": "x"}})")));
    EXPECT_FALSE(decode(QStringLiteral(R"({"paragraph": {%1, "text": null}})")));
    const auto nullCaption = decode(QStringLiteral(R"({"image": {%1, "url": "u", "caption": null}})"));
    ASSERT_TRUE(nullCaption);
    EXPECT_FALSE(nullCaption->caption);
    EXPECT_FALSE(ReadingContentBlock::fromJson(QJsonValue(3)));
}

TEST(ReadingContentBlockTest, NumberedListItemsShowTheirNumberInPlaceOfTheBullet)
{
    struct Case {
        const char* text;
        bool numbered;
    };
    const Case cases[] = {
        { "1. Mix the flour", true },  { "12. Serve", true },      { "0. Last", true },    { "-1. Below", true },
        { "b. Dry the pan", true },    { "iv. Close", true },      { "XII. Twelve", true }, { "Milk", false },
        { "1.5 cups of milk", false }, { "e.g. flour", false },    { "Dr. Smith", false },  { "1.", false },
        { "Salt. Pepper.", false },    { "1234567890. Too", false },
    };
    for (const Case& c : cases) {
        const auto item = ReadingContentBlock::listItem(someId, QString::fromUtf8(c.text));
        EXPECT_EQ(item.startsWithListNumber(), c.numbered) << c.text;
        EXPECT_EQ(item.plainText(), (c.numbered ? QString() : QStringLiteral("\u2022 ")) + QString::fromUtf8(c.text)) << c.text;
    }
    EXPECT_FALSE(ReadingContentBlock::paragraph(someId, QStringLiteral("1. Mix")).startsWithListNumber());
}
