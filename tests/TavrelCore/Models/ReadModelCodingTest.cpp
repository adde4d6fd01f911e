#include "ReadModelFixtures.h"
#include "ReadLibraryStore.h"

#include "PlimJSON.h"

#include <QJsonDocument>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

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
    // Lone surrogates are read as the writer stores them (a library file written elsewhere,
    // a JSON Feed): U+FFFD; pairs stay.
    const struct {
        const char* json;
        QString expected;
    } surrogates[] = {
        { R"("x\ud83d")", QStringLiteral("x\uFFFD") },
        { R"("\ude00\ud83d")", QStringLiteral("\uFFFD\uFFFD") },
        { R"("\ud83d\ude00 \u00e9")", QStringLiteral("\U0001F600 \u00E9") },
    };
    for (const auto& c : surrogates) {
        ReadJsonReader reader{ QByteArray(c.json) };
        QString text;
        ASSERT_TRUE(reader.readString(text)) << c.json;
        EXPECT_EQ(text.toStdU16String(), c.expected.toStdU16String()) << c.json;
    }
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

namespace {

// A source handing out `document` at most `step` bytes per call.
ReadJsonReader::Source pieces(const QByteArray& document, qsizetype step)
{
    return [document, step, at = qsizetype(0)](char* buffer, qsizetype capacity) mutable -> qsizetype {
        const qsizetype count = std::min({ step, capacity, document.size() - at });
        std::memcpy(buffer, document.constData() + at, static_cast<size_t>(count));
        at += count;
        return count;
    };
}

// Walks any value through the reader's calls: strings decoded, numbers as written, keys in
// document order.
QString walkValue(ReadJsonReader& reader)
{
    switch (reader.peek()) {
    case ReadJsonReader::Token::object: {
        QString text = QStringLiteral("{");
        reader.beginObject();
        std::string_view key;
        while (reader.nextMember(key)) {
            // The key is valid until the next read only.
            text += QString::fromUtf8(key.data(), qsizetype(key.size())) + u':';
            text += walkValue(reader) + u',';
        }
        return text + u'}';
    }
    case ReadJsonReader::Token::array: {
        QString text = QStringLiteral("[");
        reader.beginArray();
        while (reader.nextElement()) {
            text += walkValue(reader) + u',';
        }
        return text + u']';
    }
    case ReadJsonReader::Token::string: {
        QString text;
        reader.readString(text);
        return u'"' + text + u'"';
    }
    case ReadJsonReader::Token::number: {
        std::string_view number;
        reader.readNumberText(number);
        return QString::fromLatin1(number.data(), qsizetype(number.size()));
    }
    case ReadJsonReader::Token::boolean: {
        bool value = false;
        reader.readBool(value);
        return value ? QStringLiteral("true") : QStringLiteral("false");
    }
    case ReadJsonReader::Token::null:
        reader.consumeNull();
        return QStringLiteral("null");
    default:
        reader.skipValue(); // fails with the reader's own message
        return QString();
    }
}

// The whole document's content, or its first error and where it happened.
QString walkDocument(ReadJsonReader& reader)
{
    QString text = walkValue(reader);
    reader.finish();
    return reader.ok() ? text : QStringLiteral("error: %1 at %2").arg(reader.error()).arg(reader.errorOffset());
}

} // namespace

// Read from a source a few bytes at a time, with every token split at every place, a
// document gives exactly what it gives from one buffer: the same values, the same error at
// the same byte.
TEST(ReadJsonReaderTest, StreamingReadsLikeOneBuffer)
{
    const QByteArray longText = QByteArray(3000, 'a') + "\xC3\xA9\\\"\xF0\x9F\x98\x80" + QByteArray(700, 'b');
    const QByteArray documents[] = {
        // what the library files hold: pretty-printed records
        *ReadLibraryStore::encodeItems({ fullItem(), bareItem() }),
        "{\"a\" : [1, -2.5e+3, 0, 1.0E-2, true, false, null], \"b\\u00e9\\\"\" : \"x\\\"y\\\\z\\u00e9\\ud83d\\ude00\"}",
        "\xEF\xBB\xBF  \n\t [ \"\xC3\xA9\xE2\x80\x94\xF0\x9F\x98\x80\" , {} , [ ] ]  \n",
        "[\"" + longText + "\", \"" + longText + "\"]",
        "{\"" + QByteArray(600, 'k') + "\" : 1}",
        // damaged ones
        "[1, 2", "[\"abc", "[\"a\\", "[tru]",
        // a string that ends in a backslash where the input ends, after the window has moved
        "[\"" + QByteArray(100, 'a') + "\\", "[nul", "[1e]", "[1] x", "{\"k\" 1}", "{\"k\":1,}", "[1 2]",
        "[\"ab\xC3\"]", "[\"\xE2\x80\"]", "[\"\\u12\"]", "", "   ", "{\"k\xFF\":1}",
    };
    for (const QByteArray& document : documents) {
        ReadJsonReader whole(document);
        const QString expected = walkDocument(whole);
        for (const qsizetype chunk : { 1, 2, 3, 7, 64, 65536 }) {
            for (const qsizetype step : { 1, 5, 4096 }) {
                SCOPED_TRACE(testing::Message() << document.left(40).toStdString() << " chunk " << chunk << " step " << step);
                ReadJsonReader streamed(pieces(document, step), chunk);
                EXPECT_EQ(walkDocument(streamed), expected);
                EXPECT_FALSE(streamed.sourceFailed());
            }
        }
    }
}

// Records decode from a stream as from a buffer, also when damaged anywhere: the same list,
// or the same error text with the same byte offset.
TEST(ReadJsonReaderTest, StreamedRecordsDecodeLikeBufferedOnes)
{
    const QByteArray original = *ReadLibraryStore::encodeItems({ fullItem(), bareItem() });
    QRandomGenerator random(99);
    const char alphabet[] = "{}[]\",:\\0123456789.eE-+ntfaluxyz \n\xC3\xA9\xFF";
    for (int round = 0; round < 400; ++round) {
        QByteArray document = original;
        if (round > 0) {
            const qsizetype at = random.bounded(document.size());
            document[at] = alphabet[random.bounded(int(sizeof alphabet - 1))];
        }
        for (const bool skipBodies : { false, true }) {
            ReadJsonReader whole(document);
            whole.setSkipsBodies(skipBodies);
            const auto expected = ReadModelCoding::listFromReader<ReadingItem>(whole, false, skipBodies);
            ReadJsonReader streamed(pieces(document, 1 + random.bounded(9)), 1 + random.bounded(40));
            const auto decoded = ReadModelCoding::listFromReader<ReadingItem>(streamed, false, skipBodies);
            ASSERT_EQ(decoded.has_value(), expected.has_value()) << document.toStdString();
            if (expected) {
                EXPECT_EQ(*decoded, *expected);
            } else {
                EXPECT_EQ(decoded.error().message, expected.error().message);
            }
        }
    }
}

// A source that fails part way fails the reader, and says that it was the source.
TEST(ReadJsonReaderTest, AFailingSourceFailsTheDocument)
{
    const QByteArray document = *ReadLibraryStore::encodeItems({ fullItem() });
    qsizetype given = 0;
    ReadJsonReader reader(
        [&](char* buffer, qsizetype capacity) -> qsizetype {
            if (given >= 100) {
                return -1;
            }
            const qsizetype count = std::min<qsizetype>(capacity, 100 - given);
            std::memcpy(buffer, document.constData() + given, static_cast<size_t>(count));
            given += count;
            return count;
        },
        16);
    const auto decoded = ReadModelCoding::listFromReader<ReadingItem>(reader);
    EXPECT_FALSE(decoded);
    EXPECT_TRUE(reader.sourceFailed());
    EXPECT_EQ(reader.errorOffset(), 100);

    ReadJsonReader complete(pieces(document, 100), 16);
    EXPECT_TRUE(ReadModelCoding::listFromReader<ReadingItem>(complete));
    EXPECT_FALSE(complete.sourceFailed());
}

// Decoded bodies hold exactly their records: a list read from a file keeps no spare room
// however long it is, in items and in chapters alike, and reads back equal.
TEST(ReadJsonReaderTest, DecodedListsKeepNoSpareCapacity)
{
    QList<ReadingItem> items;
    for (const int count : { 0, 1, 2, 3, 5, 17, 33, 100 }) {
        ReadingItem item = fullItem();
        item.id = uuid(100 + count);
        item.blocks.clear();
        for (int n = 0; n < count; ++n) {
            item.blocks.append(paragraph(QStringLiteral("Paragraph %1").arg(n)));
        }
        item.chapters.first().blocks = item.blocks;
        items.append(item);
    }
    const auto decoded = ReadLibraryStore::decodeItems(*ReadLibraryStore::encodeItems(items));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(*decoded, items);
    for (const ReadingItem& item : *decoded) {
        SCOPED_TRACE(item.blocks.size());
        EXPECT_EQ(item.blocks.capacity(), item.blocks.size());
        EXPECT_EQ(item.chapters.capacity(), item.chapters.size());
        EXPECT_EQ(item.chapters.first().blocks.capacity(), item.chapters.first().blocks.size());
    }
}

// Text whose letters take two or three bytes in the file (or escapes, six) decodes to a
// string that holds no more room than its size needs.
TEST(ReadJsonReaderTest, DecodedTextKeepsNoRoomForItsBytes)
{
    const QString samples[] = {
        QStringLiteral("Война и мир — роман Льва Толстого, описывающий русское общество"),
        QStringLiteral("Η Οδύσσεια είναι ένα από τα δύο σωζόμενα ομηρικά έπη"),
        QStringLiteral("吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。"),
        QStringLiteral("emoji 😀😀😀😀😀😀😀😀😀😀 and text"),
        QStringLiteral("plain ASCII text that needs exactly its bytes"),
    };
    for (const QString& sample : samples) {
        SCOPED_TRACE(sample.toStdString());
        QByteArray raw;
        PlimJSON::appendString(raw, sample, false);
        QByteArray escaped = "\"";
        for (const QChar ch : sample) {
            escaped += QStringLiteral("\\u%1").arg(ch.unicode(), 4, 16, QLatin1Char('0')).toLatin1();
        }
        escaped += "\"";
        for (const QByteArray& document : { raw, escaped }) {
            ReadJsonReader reader(document);
            QString text;
            ASSERT_TRUE(reader.readString(text));
            EXPECT_EQ(text, sample);
            EXPECT_LT(text.capacity() - text.size(), 8);
        }
    }
}
