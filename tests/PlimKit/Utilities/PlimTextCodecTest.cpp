#include "PlimTextCodec.h"

#include <gtest/gtest.h>

namespace {

QByteArray bytes(std::initializer_list<unsigned char> values)
{
    QByteArray result;
    for (const unsigned char value : values) {
        result.append(char(value));
    }
    return result;
}

} // namespace

TEST(PlimTextCodec, DecodesCharsetsQtDoesNotKnow)
{
    struct Case {
        const char* label;
        QByteArray input;
        const char* expected;
    };
    const Case cases[] = {
        // "Şişli'de ğ ı İ" in windows-1254, also under its ISO-8859-9 label.
        { "windows-1254", bytes({ 0xDE, 0xFD, 0xFE, 0x6C, 0xFD, 0x27, 0x64, 0x65, 0x20, 0xF0, 0x20, 0xFD, 0x20, 0xDD }),
          "Şışlı'de ğ ı İ" },
        { "ISO-8859-9", bytes({ 0xF0, 0xFE }), "ğş" },
        { "latin5", bytes({ 0xDD }), "İ" },
        // "日本" in Shift_JIS and EUC-JP.
        { "Shift_JIS", bytes({ 0x93, 0xFA, 0x96, 0x7B }), "日本" },
        { "euc-jp", bytes({ 0xC6, 0xFC, 0xCB, 0xDC }), "日本" },
        // "Мир" in KOI8-R and windows-1251.
        { "koi8-r", bytes({ 0xED, 0xC9, 0xD2 }), "Мир" },
        { "windows-1251", bytes({ 0xCC, 0xE8, 0xF0 }), "Мир" },
        // "€" in ISO-8859-15, windows-1252 quotes under the Latin-1 label (as browsers read it).
        { "iso-8859-15", bytes({ 0xA4 }), "€" },
        { "iso-8859-1", bytes({ 0x93, 0x61, 0x94, 0xE9 }), "“a”é" },
        { "US-ASCII", bytes({ 0x41, 0x80 }), "A€" },
        { "\"utf-8\"", QByteArray("caf\xC3\xA9"), "café" },
        { " UTF8 ", QByteArray("\xEF\xBB\xBFok"), "ok" },
        { "gb2312", bytes({ 0xD6, 0xD0, 0xCE, 0xC4 }), "中文" },
        { "euc-kr", bytes({ 0xC7, 0xD1 }), "한" },
    };
    for (const Case& c : cases) {
        const auto text = PlimTextCodec::decode(c.input, c.label);
        ASSERT_TRUE(text.has_value()) << c.label;
        EXPECT_EQ(*text, QString::fromUtf8(c.expected)) << c.label;
    }
}

TEST(PlimTextCodec, DecodesUtf16WithAndWithoutMarks)
{
    const QByteArray little = bytes({ 0xFF, 0xFE, 0x41, 0x00, 0x1F, 0x01 });
    EXPECT_EQ(PlimTextCodec::decode(little, "utf-16le"), QString::fromUtf8("Ağ"));
    EXPECT_EQ(PlimTextCodec::decode(bytes({ 0x00, 0x41, 0x01, 0x1F }), "UTF-16BE"), QString::fromUtf8("Ağ"));
    EXPECT_EQ(PlimTextCodec::charsetFromByteOrderMark(little), "utf-16le");
    EXPECT_EQ(PlimTextCodec::charsetFromByteOrderMark(bytes({ 0xFE, 0xFF })), "utf-16be");
    EXPECT_EQ(PlimTextCodec::charsetFromByteOrderMark(QByteArray("\xEF\xBB\xBF<")), "utf-8");
    EXPECT_TRUE(PlimTextCodec::charsetFromByteOrderMark("<html>").isEmpty());
}

TEST(PlimTextCodec, InvalidBytesAndUnknownNamesFail)
{
    EXPECT_FALSE(PlimTextCodec::decode(QByteArray("caf\xE9"), "utf-8").has_value());
    EXPECT_FALSE(PlimTextCodec::decode(bytes({ 0x82, 0xA0, 0x82 }), "shift_jis").has_value()); // cut short
    EXPECT_FALSE(PlimTextCodec::decode(bytes({ 0xFF, 0xFF }), "euc-jp").has_value());
    EXPECT_FALSE(PlimTextCodec::decode("abc", "no-such-charset").has_value());
    EXPECT_FALSE(PlimTextCodec::decode("abc", "utf-8//TRANSLIT").has_value());
    EXPECT_FALSE(PlimTextCodec::decode("abc", "").has_value());
    EXPECT_FALSE(PlimTextCodec::isKnown("x-unknown-thing"));
    EXPECT_TRUE(PlimTextCodec::isKnown("Windows-1254"));
    EXPECT_TRUE(PlimTextCodec::isKnown("ISO-8859-2"));
}

TEST(PlimTextCodec, FallbackDecoders)
{
    EXPECT_EQ(PlimTextCodec::decodeUtf8Lossy(QByteArray("a\xFF" "b")), QString::fromUtf8("a\uFFFDb"));
    EXPECT_EQ(PlimTextCodec::decodeUtf8Strict(QByteArray("\xEF\xBB\xBFx")), QStringLiteral("x"));
    EXPECT_EQ(PlimTextCodec::decodeLatin1(bytes({ 0xE9, 0x93 })), QString::fromUtf8("é\u0093"));
    EXPECT_EQ(PlimTextCodec::decodeWindows1252(bytes({ 0x80, 0x81, 0x9F })), QString::fromUtf8("€\u0081Ÿ"));
    // Long input goes through iconv in one piece.
    QByteArray many(100000, char(0xFE));
    const auto text = PlimTextCodec::decode(many, "windows-1254");
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->size(), 100000);
    EXPECT_EQ(text->back(), QChar(0x015F));
}
