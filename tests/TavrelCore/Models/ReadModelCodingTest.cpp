#include "ReadModelFixtures.h"
#include "ReadLibraryStore.h"

#include "PlimJSON.h"

#include <QJsonDocument>
#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace ReadModelFixtures;

namespace {

// Decodes one top-level JSON value with the pull reader, skipping it.
bool readerAccepts(const QByteArray& json)
{
    ReadJsonReader reader(json);
    return reader.skipValue() && reader.finish();
}

bool qtAccepts(const QByteArray& json)
{
    QJsonParseError error;
    QJsonDocument::fromJson(json, &error);
    return error.error == QJsonParseError::NoError;
}

std::optional<QString> readString(const QByteArray& json)
{
    ReadJsonReader reader(json);
    QString text;
    if (!reader.readString(text) || !reader.finish()) {
        return std::nullopt;
    }
    return text;
}

} // namespace

TEST(ReadJsonWriterTest, StringsMatchTheKitWriter)
{
    const QStringList samples {
        QString(),
        QStringLiteral("plain ascii text that is long enough for the wide path"),
        QStringLiteral("quote \" backslash \\ slash / tab \t newline \n cr \r bs \b ff \f"),
        QStringLiteral("control \u0001\u001f and del \u007f"),
        QStringLiteral("Türkçe çalışma öğrenci — “quotes” 😀 𝄞 中文"),
        QStringLiteral("12345678\"12345678\\12345678\u00e912345678"),
    };
    for (const QString& sample : samples) {
        ReadJsonWriter writer(false);
        writer.string(sample);
        QByteArray expected;
        PlimJSON::appendString(expected, sample, false);
        EXPECT_EQ(writer.take(), expected) << sample.toStdString();
        EXPECT_EQ(readString(expected), sample);
    }
    // A lone surrogate cannot be written as UTF-8; it still gives a readable document.
    ReadJsonWriter writer(false);
    writer.string(QString(QChar(0xD800)) + QStringLiteral("x"));
    EXPECT_TRUE(readString(writer.take()));
}

TEST(ReadJsonWriterTest, StreamsThroughASink)
{
    QByteArray streamed;
    ReadJsonWriter writer(true);
    writer.setSink(
        [&](const char* data, qsizetype length) {
            streamed.append(data, length);
            return true;
        },
        64);
    const QList<ReadingItem> items { fullItem(), bareItem() };
    ASSERT_TRUE(ReadModelCoding::writeArray(writer, items));
    ASSERT_TRUE(writer.flush());
    EXPECT_EQ(streamed, *ReadLibraryStore::encodeItems(items));

    ReadJsonWriter failing(true);
    failing.setSink([](const char*, qsizetype) { return false; }, 64);
    ReadModelCoding::writeArray(failing, items);
    EXPECT_FALSE(failing.flush());
    EXPECT_FALSE(failing.ok());
}

TEST(ReadJsonReaderTest, StringDecoding)
{
    EXPECT_EQ(readString(R"("a\"b\\c\/d\b\f\n\r\t")"), QStringLiteral("a\"b\\c/d\b\f\n\r\t"));
    EXPECT_EQ(readString(R"("\u00e9\u00E9 \ud83d\ude00")"), QStringLiteral("éé 😀"));
    EXPECT_EQ(readString("\"\xC3\xA9\xE2\x80\x94\xF0\x9F\x98\x80\""), QStringLiteral("é—😀"));
    EXPECT_EQ(readString("\"raw\ttab\""), QStringLiteral("raw\ttab")); // as QJsonDocument accepts it
    EXPECT_EQ(readString(R"("\ud800")")->size(), 1);
    for (const char* bad : { "\"\xC0\x80\"", "\"\xED\xA0\x80\"", "\"\xE2\x80\"", "\"\xF5\x80\x80\x80\"", "\"\xFF\"",
                             R"("\x41")", R"("\u12")", R"("unterminated)", "\"ends in backslash\\" }) {
        EXPECT_FALSE(readString(bad)) << bad;
    }
}

TEST(ReadJsonReaderTest, NumbersDatesAndUuids)
{
    const auto integer = [](const char* json) -> std::optional<qint64> {
        ReadJsonReader reader(json);
        qint64 value;
        return reader.readInt64(value) && reader.finish() ? std::optional(value) : std::nullopt;
    };
    EXPECT_EQ(integer("2"), 2);
    EXPECT_EQ(integer("2.0"), 2);
    EXPECT_EQ(integer("2e0"), 2);
    EXPECT_EQ(integer("-0"), 0);
    EXPECT_EQ(integer("9223372036854775807"), std::numeric_limits<qint64>::max());
    EXPECT_EQ(integer("-9223372036854775808"), std::numeric_limits<qint64>::min());
    EXPECT_FALSE(integer("9223372036854775808"));
    EXPECT_FALSE(integer("1e19"));
    EXPECT_FALSE(integer("2.5"));
    EXPECT_FALSE(integer("\"2\""));
    EXPECT_FALSE(integer("01"));

    const auto date = [](const char* text) {
        ReadJsonReader reader(QByteArray("\"") + text + "\"");
        QDateTime value;
        return reader.readDate(value) ? std::optional(value) : std::nullopt;
    };
    EXPECT_EQ(date("2024-02-29T23:59:59Z"), utc(2024, 2, 29, 23, 59, 59));
    EXPECT_EQ(date("1969-12-31T00:00:00Z"), utc(1969, 12, 31));
    for (const char* bad : { "2023-02-29T00:00:00Z", "2024-01-01T24:00:00Z", "2024-01-01T00:60:00Z", "0000-01-01T00:00:00Z",
                             "2024-01-01T00:00:00.1Z", "2024-01-01T00:00:00", "2024-01-01 00:00:00Z", "2024-13-01T00:00:00Z" }) {
        EXPECT_FALSE(date(bad)) << bad;
    }

    const auto uuid = [](const char* text) {
        ReadJsonReader reader(QByteArray("\"") + text + "\"");
        QUuid value;
        return reader.readUuid(value) ? std::optional(value) : std::nullopt;
    };
    EXPECT_EQ(uuid("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"), QUuid(QStringLiteral("{AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE}")));
    EXPECT_EQ(uuid("00000000-0000-0000-0000-000000000000"), QUuid());
    for (const char* bad : { "{aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee}", "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeee",
                             "aaaaaaaabbbb-4ccc-8ddd-eeeeeeeeeeeee", "gaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee" }) {
        EXPECT_FALSE(uuid(bad)) << bad;
    }
}

TEST(ReadJsonReaderTest, AcceptsExactlyWhatQtAccepts)
{
    const char* documents[] = {
        "[]", "{}", " [ 1 , 2 ] ", "[1,]", "[,1]", "{\"a\":1,}", "{\"a\" 1}", "{a:1}", "[1 2]", "[\"a\"] x",
        "[1.]", "[1e]", "[-]", "[+1]", "[1e400]", "[true, false, null]", "[tru]", "[nul]", "\xEF\xBB\xBF[1]",
        "{\"a\":{\"b\":[{}]}}", "[\"\\u0041\"]", "[1", "", "   ", "{\"a\":1,\"a\":2}", "[\"\\/\"]", "[-0.0e-0]",
    };
    for (const char* document : documents) {
        EXPECT_EQ(readerAccepts(document), qtAccepts(document)) << "\"" << document << "\"";
    }
    // Where QJsonDocument is laxer than the JSON grammar, the reader keeps to the grammar.
    EXPECT_FALSE(readerAccepts("[.5]"));
    EXPECT_FALSE(readerAccepts(R"(["\x41"])"));
}

TEST(ReadJsonReaderTest, DeepNestingFailsCleanly)
{
    QByteArray deep = "[{\"id\": 1, \"unknown\": ";
    deep += QByteArray(100000, '[');
    deep += QByteArray(100000, ']');
    deep += "}]";
    const auto result = ReadLibraryStore::decodeItems(deep);
    EXPECT_FALSE(result);
}

// Damaged documents never crash the decoder, and it never accepts what QJsonDocument rejects.
TEST(ReadJsonReaderTest, MutatedLibraryFilesAreRejectedSafely)
{
    const QByteArray original = *ReadLibraryStore::encodeItems({ fullItem(), bareItem() });
    ASSERT_TRUE(ReadLibraryStore::decodeItems(original));
    QRandomGenerator random(1234);
    const char alphabet[] = "{}[]\",:\\0123456789.eE-+ntfaluxyz \n\xC3\xA9\xFF";
    int rejected = 0;
    for (int round = 0; round < 3000; ++round) {
        QByteArray mutated = original;
        const int edits = 1 + random.bounded(3);
        for (int e = 0; e < edits; ++e) {
            const qsizetype at = random.bounded(mutated.size());
            const char ch = alphabet[random.bounded(int(sizeof alphabet - 1))];
            switch (random.bounded(3)) {
            case 0: mutated[at] = ch; break;
            case 1: mutated.remove(at, 1 + random.bounded(8)); break;
            default: mutated.insert(at, ch); break;
            }
        }
        const auto decoded = ReadLibraryStore::decodeItems(mutated);
        if (!qtAccepts(mutated)) {
            EXPECT_FALSE(decoded) << mutated.toStdString();
        }
        rejected += decoded ? 0 : 1;
    }
    EXPECT_GT(rejected, 1000);
}

TEST(ReadJsonReaderTest, ValidateOnlyAgreesWithDecoding)
{
    const QByteArray good = *ReadLibraryStore::encodeItems({ fullItem(), bareItem() });
    const auto checked = ReadModelCoding::listFromDocument<ReadingItem>(good, true);
    ASSERT_TRUE(checked);
    EXPECT_TRUE(checked->isEmpty());
    QByteArray badKind = good;
    badKind.replace("\"rssFeed\"", "\"RssFeed\"");
    QByteArray badText = good;
    badText.replace("Ann Author", "Ann \xFF");
    QByteArray missing = good;
    missing.replace("\"excerpt\"", "\"excerpts\"");
    for (const QByteArray& bad : { badKind, badText, missing }) {
        EXPECT_FALSE(ReadLibraryStore::decodeItems(bad));
        EXPECT_FALSE((ReadModelCoding::listFromDocument<ReadingItem>(bad, true)));
    }
}
