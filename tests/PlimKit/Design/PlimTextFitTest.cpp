// The kit's line breaking for texts from outside (cards, the tray panel, the contents
// popover): lines break between words, and a word is broken inside only when it alone is
// wider than the line. The widths come from the font's own metrics, so the cases hold for
// whatever font the platform picks.
#include "PlimTextFit.h"
#include "DrawnText.h"
#include "PlimTypography.h"
#include "QtTestPrinters.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>

#include <gtest/gtest.h>

#include <optional>

namespace {

// A letter whose ink passes its advance (a negative right bearing: "r" or "f" in many
// fonts); none when the font has no such letter.
std::optional<QChar> overhangingLetter(const QFontMetricsF& metrics)
{
    for (const QChar letter : QStringLiteral("rfyvwkTFPY7")) {
        if (metrics.rightBearing(letter) < 0) {
            return letter;
        }
    }
    return std::nullopt;
}

QString words(const QStringList& lines)
{
    return lines.join(u' ').simplified();
}

} // namespace

TEST(PlimTextFit, WrappedLinesBreakInsideAWordOnlyWhenItAloneIsWiderThanTheLine)
{
    QFont font = QGuiApplication::font();
    font.setPointSizeF(12.5);
    const QFontMetricsF metrics(font);
    const std::optional<QChar> overhang = overhangingLetter(metrics);
    if (!overhang) {
        GTEST_SKIP() << "the font " << font.family().toStdString() << " has no letter whose ink passes its advance";
    }
    // Words that end in that letter: their advance fits a line their ink passes.
    const QString turkish = QStringLiteral("örnekle") + *overhang;
    const QString english = QStringLiteral("harbou") + *overhang;
    const QString longWord = QStringLiteral("Donaudampfschifffahrtsgesellschaftskapitän");

    struct Case {
        const char* name;
        QString text;
        qreal width;
        int maxLines;
        QStringList lines; // empty: checked by `wholeWords` alone
        bool wholeWords;   // every line holds whole words of the text
    };
    const QList<Case> cases {
        // The line is exactly as wide as the word's advance: the word stays whole.
        { "a word as wide as the line", turkish, metrics.horizontalAdvance(turkish), 2, { turkish }, true },
        { "a first word as wide as the line, more after it", turkish + QStringLiteral(" ve daha"),
          metrics.horizontalAdvance(turkish), 3, { turkish, QStringLiteral("ve daha") }, true },
        { "an English word as wide as the line", english + QStringLiteral(" town"), metrics.horizontalAdvance(english), 2,
          { english, QStringLiteral("town") }, true },
        // Words that fit break between words, whatever the width.
        { "several words in a narrow line", QStringLiteral("the lanterns of the ") + english + QStringLiteral(" town"),
          metrics.horizontalAdvance(QStringLiteral("lanterns of")), 6, {}, true },
        // A word wider than the line alone is broken inside, and nothing of it is lost.
        { "a word wider than the line", longWord + QStringLiteral(" ve"), metrics.horizontalAdvance(longWord) / 2, 4, {},
          false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList lines = plimWrappedLines(c.text, font, c.width, c.maxLines);
        ASSERT_FALSE(lines.isEmpty());
        if (!c.lines.isEmpty()) {
            EXPECT_EQ(lines, c.lines) << lines.join(u'|').toStdString();
        }
        if (c.wholeWords) {
            const QStringList textWords = c.text.split(u' ', Qt::SkipEmptyParts);
            for (const QString& line : lines) {
                for (const QString& word : line.split(u' ', Qt::SkipEmptyParts)) {
                    EXPECT_TRUE(textWords.contains(word)) << "a word cut: \"" << word.toStdString() << "\" in "
                                                          << lines.join(u'|').toStdString();
                }
            }
            EXPECT_EQ(words(lines), c.text.simplified());
        } else {
            EXPECT_GT(lines.size(), 1) << lines.join(u'|').toStdString();
            EXPECT_TRUE(longWord.startsWith(lines.first())) << lines.join(u'|').toStdString();
            EXPECT_EQ(QString(lines.join(QString())).remove(u' '), QString(c.text).remove(u' '));
            // No line is wider than the line given (the advance, not the ink).
            for (const QString& line : lines) {
                EXPECT_LE(metrics.horizontalAdvance(line), c.width + 0.5) << line.toStdString();
            }
        }
    }
}

namespace {

QString marked(const QString& base, int marks, char32_t mark = 0x0301)
{
    return base + QString::fromUcs4(&mark, 1).repeated(marks);
}

} // namespace

// A letter from outside carrying thousands of marks shows with at most the bound of them,
// through every fit of the kit: the one-line elision, the wrapped lines, the shown start, the
// drawing in a box and the tooltip. Ordinary writing shows exactly as it came.
TEST(PlimTextFit, ALetterShowsAtMostTheBoundOfItsMarks)
{
    const int bound = plimMarksPerCharacter;
    const QString emoji = QString::fromUcs4(U"\U0001F600");
    struct Case {
        const char* name;
        QString text;
        QString shown;
    };
    const QList<Case> cases {
        { "one letter with 20,000 acute accents", marked(QStringLiteral("a"), 20'000), marked(QStringLiteral("a"), bound) },
        { "a few letters with 500 marks each",
          marked(QStringLiteral("a"), 500) + marked(QStringLiteral("b"), 500, 0x0308) + marked(QStringLiteral("c"), 500, 0x0323),
          marked(QStringLiteral("a"), bound) + marked(QStringLiteral("b"), bound, 0x0308)
              + marked(QStringLiteral("c"), bound, 0x0323) },
        { "an emoji (a surrogate pair) with 500 marks", marked(emoji, 500) + QStringLiteral(" news"),
          marked(emoji, bound) + QStringLiteral(" news") },
        { "marks outside the BMP (surrogate pairs)", marked(QStringLiteral("x"), 400, 0x1D167) + QStringLiteral("y"),
          marked(QStringLiteral("x"), bound, 0x1D167) + QStringLiteral("y") },
        { "one mark past the bound", marked(QStringLiteral("Wide"), bound + 1, 0x0301),
          marked(QStringLiteral("Wide"), bound, 0x0301) },
        // Ordinary writing, left whole.
        { "the bound of marks", marked(QStringLiteral("q"), bound), marked(QStringLiteral("q"), bound) },
        { "Vietnamese", QStringLiteral("Tiếng Việt ở Hà Nội"), QStringLiteral("Tiếng Việt ở Hà Nội") },
        { "decomposed accents", QStringLiteral("Cafe\u0301 n\u0303a\u0308\u0301"),
          QStringLiteral("Cafe\u0301 n\u0303a\u0308\u0301") },
        { "an emoji family with skin tones", QString::fromUcs4(U"\U0001F469\U0001F3FD\u200D\u2764\uFE0F\u200D\U0001F48B\u200D\U0001F468\U0001F3FF"),
          QString::fromUcs4(U"\U0001F469\U0001F3FD\u200D\u2764\uFE0F\u200D\U0001F48B\u200D\U0001F468\U0001F3FF") },
        { "a flag of tags", QString::fromUcs4(U"\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F"),
          QString::fromUcs4(U"\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F") },
        { "Devanagari", QStringLiteral("क्षत्रिय हिन्दी"), QStringLiteral("क्षत्रिय हिन्दी") },
        { "Hangul in jamo", QStringLiteral("\u1112\u1161\u11AB\u1100\u1173\u11AF"),
          QStringLiteral("\u1112\u1161\u11AB\u1100\u1173\u11AF") },
    };
    QFont font = QGuiApplication::font();
    font.setPointSizeF(12);
    const QFontMetricsF metrics(font);
    const qreal width = 2000; // wide enough for every shown text
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plimElidedLine(c.text, metrics, width), c.shown);
        EXPECT_EQ(plimWrappedLines(c.text, font, width, 2).join(QString()), c.shown);
        bool cut = true;
        EXPECT_EQ(plimShownStart(c.text, width, 1, cut), c.shown);
        EXPECT_FALSE(cut);
        EXPECT_EQ(plimBoundedMarks(c.text), c.shown);
        UITestHelpers::DrawnTextDevice device(QSize(int(width), 200));
        {
            QPainter painter(&device);
            painter.setFont(font);
            plimDrawTextInBox(painter, QRectF(0, 0, width, 200), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                              c.text);
        }
        EXPECT_EQ(device.all(), c.shown);
        EXPECT_LE(UITestHelpers::mostMarksOnACharacter(plimToolTip(c.text)), bound);
        EXPECT_TRUE(plimToolTip(c.text).contains(c.shown.toHtmlEscaped()));
    }
}

// A run of marks longer than the part of a text a line reads is cut there and shown cut: the
// letter with its bound of marks, then the ellipsis. A text of a letter and then nothing but
// marks costs what its line can show, however long it is.
TEST(PlimTextFit, MarksPastTheReadPartShowTheLetterCut)
{
    QFont font = QGuiApplication::font();
    const QFontMetricsF metrics(font);
    const QString letter = marked(QStringLiteral("a"), plimMarksPerCharacter);
    for (const int marks : { 100'000, 1'000'000 }) {
        SCOPED_TRACE(marks);
        const QString text = marked(QStringLiteral("a"), marks) + QStringLiteral(" tail");
        bool cut = false;
        EXPECT_EQ(plimShownStart(text, 120, 1, cut), letter);
        EXPECT_TRUE(cut);
        quint64 work = 0;
        EXPECT_EQ(plimElidedLine(text, metrics, 120, &work), letter + QChar(0x2026));
        EXPECT_EQ(work, quint64(letter.size() + 1));
    }
}
