// Names from outside made harmless to show in one line: what reorders, controls or hides
// is written visibly, dropped or made a blank (the joiners, which move nothing, kept), and a
// name of any length is cut between user-perceived characters after a bounded read.

#include "PlimTextUtils.h"
#include "QtTestPrinters.h"

#include <QList>

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* what;
    QString name;
    QString shown;
};

QString units(std::initializer_list<char16_t> list)
{
    QString text;
    for (const char16_t unit : list)
        text.append(QChar(unit));
    return text;
}

} // namespace

TEST(PlimTextUtilsHarmless, HostileNamesAreShownHarmless)
{
    constexpr qsizetype limit = PlimTextUtils::shownNameLimit;
    const QString ellipsis(QChar(0x2026));
    const QString rlo(QChar(0x202E));
    // Man, woman and girl joined into one family (8 units).
    const QString family = QString::fromUcs4(U"\U0001F468\u200D\U0001F469\u200D\U0001F467");
    constexpr qsizetype readEnd = 8 * limit + 64;
    const QList<Case> cases {
        { "right-to-left override", QStringLiteral("https://files.example/holiday") + rlo + QStringLiteral("gnp.exe"),
          QStringLiteral("https://files.example/holiday<U+202E>gnp.exe") },
        { "the other embeddings and overrides", units({ u'a', 0x202A, u'b', 0x202B, u'c', 0x202C, u'd', 0x202D, u'e' }),
          QStringLiteral("a<U+202A>b<U+202B>c<U+202C>d<U+202D>e") },
        { "isolates", units({ 0x2066, u'x', 0x2069, 0x2067, u'y', 0x2069, 0x2068, u'z', 0x2069 }),
          QStringLiteral("<U+2066>x<U+2069><U+2067>y<U+2069><U+2068>z<U+2069>") },
        { "direction marks", units({ u'a', 0x200E, u'b', 0x200F, u'c', 0x061C, u'd' }),
          QStringLiteral("a<U+200E>b<U+200F>c<U+061C>d") },
        { "raw C1 control sequence introducer", QStringLiteral("Harbour") + QChar(0x009B) + QStringLiteral("2JNews"),
          QStringLiteral("Harbour<U+009B>2JNews") },
        { "terminal escape and bell", QStringLiteral("\x1b[31mred\x07"), QStringLiteral("<U+001B>[31mred<U+0007>") },
        { "delete and NUL", units({ u'a', 0x7F, u'b', 0x0000, u'c' }), QStringLiteral("a<U+007F>b<U+0000>c") },
        { "zero-width space and word joiner", units({ u'p', u'a', u'y', 0x200B, u'p', u'a', u'l', 0x2060 }),
          QStringLiteral("paypal") },
        { "byte-order mark and soft hyphen", units({ 0xFEFF, u'E', u'x', 0x00AD, u'a', u'm' }), QStringLiteral("Exam") },
        { "tag characters (a pair each)", QStringLiteral("flag") + QString::fromUcs4(U"\U000E0067\U000E007F"),
          QStringLiteral("flag") },
        { "newlines, tabs and the other line breaks", QStringLiteral("one\ntwo\tthree\r\nfour\vfive\f")
              + units({ 0x0085, u's', 0x2028, u't', 0x2029 }),
          QStringLiteral("one two three  four five  s t ") },
        { "lone surrogates", units({ u'a', 0xD800, u'b', 0xDC00 }), QStringLiteral("a\uFFFDb\uFFFD") },
        { "ordinary names stay as they are", QStringLiteral("Kıyıdaki İstanbul — “Liman” 🌊 عربي 中文 e\u0301"),
          QStringLiteral("Kıyıdaki İstanbul — “Liman” 🌊 عربي 中文 e\u0301") },
        { "an emoji family keeps its joiners", family, family },
        { "a Persian word keeps its non-joiner", QStringLiteral("می\u200Cخواهم"), QStringLiteral("می\u200Cخواهم") },
        { "an accent at the cut goes with its letter", QString(limit - 1, u'x') + QStringLiteral("e\u0301 and more"),
          QString(limit - 1, u'x') + ellipsis },
        { "an emoji family at the cut is left out whole", QString(limit - 4, u'x') + family,
          QString(limit - 4, u'x') + ellipsis },
        { "a megabyte of zero-width spaces is not read to its end",
          QStringLiteral("Harbour") + QString(1 << 20, QChar(0x200B)) + QStringLiteral("tail"),
          QStringLiteral("Harbour") + ellipsis },
        // The read stops after 8 x limit + 64 units: here just after the "e" or the first
        // half of the flag.
        { "an accent just past the read's end goes with its letter",
          QString(readEnd - 1, QChar(0x200B)) + QStringLiteral("e\u0301"), QStringLiteral("e\u0301") },
        { "a letter finished past the read's end is cut after",
          QString(readEnd - 1, QChar(0x200B)) + QStringLiteral("e\u0301 and more"), QStringLiteral("e\u0301") + ellipsis },
        { "a flag whose pair the read's end splits is shown whole",
          QString(readEnd - 2, QChar(0x200B)) + QString::fromUcs4(U"\U0001F1F9\U0001F1F7z"),
          QString::fromUcs4(U"\U0001F1F9\U0001F1F7") + ellipsis },
        { "a letter with more accents than the read goes on for is left out whole",
          QString(readEnd - 1, QChar(0x200B)) + QStringLiteral("e") + QString(100, QChar(0x0301)) + QStringLiteral("x"),
          ellipsis },
        // The read goes on for 64 units past its end to finish a character, no further.
        { "a letter finished 64 units past the read's end goes with its accents",
          QString(readEnd - 1, QChar(0x200B)) + QStringLiteral("e") + QString(64, QChar(0x0301)) + QStringLiteral("x"),
          QStringLiteral("e") + QString(64, QChar(0x0301)) + ellipsis },
        { "a letter finished 65 units past the read's end is left out whole",
          QString(readEnd - 1, QChar(0x200B)) + QStringLiteral("e") + QString(65, QChar(0x0301)) + QStringLiteral("x"),
          ellipsis },
        // Characters that begin in the part kept as it is and run past the limit, the read's
        // end, or its 64 units more: never shown in part.
        { "a letter with accents up to the limit", QStringLiteral("e") + QString(limit - 1, QChar(0x0301)),
          QStringLiteral("e") + QString(limit - 1, QChar(0x0301)) },
        { "a letter with accents past the limit", QStringLiteral("e") + QString(limit, QChar(0x0301)), ellipsis },
        { "a letter with accents up to the read's end", QStringLiteral("e") + QString(readEnd - 1, QChar(0x0301)), ellipsis },
        { "a letter with accents up to 64 units past the read's end",
          QStringLiteral("e") + QString(readEnd + 63, QChar(0x0301)), ellipsis },
        { "a letter with accents 65 units past the read's end",
          QStringLiteral("e") + QString(readEnd + 64, QChar(0x0301)), ellipsis },
        { "a letter with a megabyte of accents", QStringLiteral("e") + QString(1 << 20, QChar(0x0301)), ellipsis },
        { "a letter with a megabyte of accents after a word",
          QStringLiteral("abc e") + QString(1 << 20, QChar(0x0301)) + QStringLiteral("xyz"), QStringLiteral("abc ") + ellipsis },
        { "a letter with accents past the read after a word",
          QStringLiteral("abc") + QStringLiteral("e") + QString(readEnd + 64, QChar(0x0301)), QStringLiteral("abc") + ellipsis },
        { "a letter with accents past the read after a tab",
          QStringLiteral("a\tb") + QStringLiteral("e") + QString(readEnd + 64, QChar(0x0301)), QStringLiteral("a b") + ellipsis },
        { "a megabyte of joiners", QStringLiteral("abc") + QString(1 << 20, QChar(0x200D)), QStringLiteral("ab") + ellipsis },
        { "a megabyte of non-joiners after a letter", QStringLiteral("abcd") + QString(1 << 20, QChar(0x200C)),
          QStringLiteral("abc") + ellipsis },
        { "Hangul leading consonants", QStringLiteral("abc") + QString(1 << 20, QChar(0x1100)), QStringLiteral("abc") + ellipsis },
        { "Hangul jamo, leading consonants then vowels",
          QStringLiteral("abc") + QString(readEnd, QChar(0x1100)) + QString(readEnd, QChar(0x1161)), QStringLiteral("abc") + ellipsis },
        { "a chain of people joined into one emoji",
          QStringLiteral("abc") + QString::fromUcs4(U"\U0001F468\u200D").repeated(readEnd) + QString::fromUcs4(U"\U0001F469"),
          QStringLiteral("abc") + ellipsis },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PlimTextUtils::harmlessText(c.name), c.shown);
        // Shown once more, it stays as it is.
        EXPECT_EQ(PlimTextUtils::harmlessText(c.shown), c.shown);
    }
    const QString plain = QStringLiteral("https://news.example/harbour");
    EXPECT_EQ(PlimTextUtils::harmlessText(plain).constData(), plain.constData()) << "copied";
}

TEST(PlimTextUtilsHarmless, LongNamesAreCutWithAnEllipsis)
{
    constexpr qsizetype limit = PlimTextUtils::shownNameLimit;
    const QString ellipsis(QChar(0x2026));
    const QString address = QStringLiteral("https://long.example/") + QString(60000, u'a');
    EXPECT_EQ(PlimTextUtils::harmlessText(address), address.left(limit) + ellipsis);
    // Exactly the limit is kept whole; one more is cut.
    EXPECT_EQ(PlimTextUtils::harmlessText(address.left(limit)), address.left(limit));
    EXPECT_EQ(PlimTextUtils::harmlessText(address.left(limit + 1)), address.left(limit) + ellipsis);
    // Characters dropped past the limit cut nothing.
    EXPECT_EQ(PlimTextUtils::harmlessText(address.left(limit) + QChar(0x200B)), address.left(limit));

    // 60,000 overrides: marks written visibly up to the limit, never one cut in half.
    const QString overrides(60000, QChar(0x202E));
    const QString shown = PlimTextUtils::harmlessText(overrides);
    EXPECT_LE(shown.size(), limit + 1);
    EXPECT_TRUE(shown.endsWith(ellipsis));
    EXPECT_EQ(shown.chopped(1).remove(QStringLiteral("<U+202E>")), QString()) << shown.toStdString();

    // A pair is never cut in half.
    const QString wave = QString::fromUcs4(U"\U0001F30A");
    const QString waves = QString(limit - 1, u'w') + wave;
    EXPECT_EQ(PlimTextUtils::harmlessText(waves), QString(limit - 1, u'w') + ellipsis);
    EXPECT_EQ(PlimTextUtils::harmlessText(waves, limit + 1), waves);

    // A mark after the cut's place with a limit of its own.
    EXPECT_EQ(PlimTextUtils::harmlessText(QStringLiteral("ab") + QChar(0x202E) + QStringLiteral("c"), 6),
              QStringLiteral("ab") + ellipsis);
    EXPECT_EQ(PlimTextUtils::harmlessText(QStringLiteral("abc"), 0), ellipsis);
    EXPECT_EQ(PlimTextUtils::harmlessText(QString()), QString());
}
