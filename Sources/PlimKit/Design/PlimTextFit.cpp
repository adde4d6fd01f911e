#include "PlimTextFit.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

QString plimShownStart(const QString& text, qreal width, int lines, bool& cut)
{
    const qsizetype characters = qsizetype(std::ceil(std::max<qreal>(width, 1))) * std::max(lines, 1) + 1;
    // A window of code units with room for long clusters (accents, emoji sequences); only
    // its boundaries are looked at, never the rest of the text.
    const qsizetype window = characters * 4 + 8;
    cut = text.size() > window;
    if (!cut) {
        return text;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData(), window);
    qsizetype end = 0;
    qsizetype seen = 0;
    // The window's own end may fall inside a character: only boundaries before it count.
    for (qsizetype next = finder.toNextBoundary(); next != -1 && next < window && seen < characters;
         next = finder.toNextBoundary(), ++seen) {
        end = next;
    }
    return text.left(end);
}

QString plimElidedLine(const QString& text, const QFontMetricsF& metrics, qreal width, quint64* work)
{
    bool cut = false;
    QString shown = plimShownStart(text, width, 1, cut);
    if (cut) {
        shown += QChar(0x2026);
    }
    if (work) {
        *work += quint64(shown.size());
    }
    return metrics.elidedText(shown, Qt::ElideRight, width);
}
