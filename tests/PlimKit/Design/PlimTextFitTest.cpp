// The kit's line breaking for texts from outside (cards, the tray panel, the contents
// popover): lines break between words, and a word is broken inside only when it alone is
// wider than the line. The widths come from the font's own metrics, so the cases hold for
// whatever font the platform picks.
#include "PlimTextFit.h"
#include "QtTestPrinters.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>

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
