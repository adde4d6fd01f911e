// Counting user-perceived characters: the one-pass count of texts whose code units stand
// alone gives what the boundary finder gives, at every edge of the characters it takes.

#include "PlimTextUtils.h"

#include <QList>
#include <QTextBoundaryFinder>

#include <gtest/gtest.h>

namespace {

qsizetype finderCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1) {
        ++count;
    }
    return count;
}

} // namespace

TEST(PlimTextUtilsGrapheme, CountsAsTheBoundaryFinderDoes)
{
    // Every code point the one pass takes, and the first ones it leaves to the finder, each
    // before and after neighbours that join or part characters.
    QList<char32_t> points;
    for (char32_t c = 0; c < 0x310; ++c) {
        points.append(c);
    }
    for (char32_t c = 0x1FF0; c < 0x2080; ++c) {
        points.append(c);
    }
    const QString neighbours[] = {
        QString(),          QStringLiteral("a"),      QStringLiteral("\r"),     QStringLiteral("\n"),
        QStringLiteral("\r\n"), QStringLiteral("\u0301"), QStringLiteral("\u200D"), QStringLiteral("\u200C"),
        QStringLiteral("\u00AD"), QStringLiteral("\u2014"), QStringLiteral("\U0001F468"), QStringLiteral("\u1100"),
    };
    for (const char32_t point : points) {
        const QString c = QString::fromUcs4(&point, 1);
        for (const QString& neighbour : neighbours) {
            for (const QString& text : { c + neighbour, neighbour + c, neighbour + c + neighbour }) {
                ASSERT_EQ(PlimTextUtils::graphemeCount(text), finderCount(text))
                    << "U+" << std::hex << unsigned(point) << " with " << neighbour.toUtf8().toHex().toStdString();
            }
        }
    }
    const QString texts[] = {
        QStringLiteral("Plain English text, with punctuation & markup: <p class=\"x\">1 < 2</p>"),
        QStringLiteral("line one\r\nline two\r\rthree\n\r\n"),
        QStringLiteral("Caf\u00E9 \u2014 \u201Cquoted\u201D \u2026 na\u00EFve \u00BD \u00D7 2"),
        QStringLiteral("Cafe\u0301 and a\u0308\u0301"),
        QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467 family"),
        QStringLiteral("\U0001F1F9\U0001F1F7\U0001F1E9\U0001F1EA flags"),
        QStringLiteral("\uD55C\uAD6D\uC5B4 \u1100\u1161\u11A8"),
        QStringLiteral("\u0915\u094D\u0937 \u0627\u0644\u0639\u0631\u0628\u064A\u0629"),
        QStringLiteral("zero\u200Bwidth\u200Cnon\u200Djoiner\u2060"),
    };
    for (const QString& text : texts) {
        EXPECT_EQ(PlimTextUtils::graphemeCount(text), finderCount(text)) << text.toStdString();
    }
    EXPECT_EQ(PlimTextUtils::graphemeCount(QString()), 0);
}
