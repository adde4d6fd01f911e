#include "PlimTextFit.h"

#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

void plimSetWordWrappedLineWidth(QTextLayout& layout, QTextLine& line, qreal width)
{
    line.setLineWidth(width);
    if (line.horizontalAdvance() <= width || layout.textOption().wrapMode() != QTextOption::WordWrap) {
        return;
    }
    QTextOption option = layout.textOption();
    option.setWrapMode(QTextOption::WrapAnywhere);
    layout.setTextOption(option);
    line.setLineWidth(width);
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
}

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

QStringList plimWrappedLines(const QString& text, const QFont& font, qreal width, int maxLines, quint64* work)
{
    QStringList lines;
    if (text.isEmpty() || width <= 0) {
        return lines;
    }
    bool cut = false;
    QString flat = plimShownStart(text, width, maxLines, cut);
    flat.replace(u'\n', u' ');
    if (work) {
        *work += quint64(flat.size());
    }
    QTextLayout layout(flat, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    const QFontMetricsF metrics(font);
    for (int n = 0; n < maxLines; ++n) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        plimSetWordWrappedLineWidth(layout, line, width);
        const qsizetype end = line.textStart() + line.textLength();
        const bool last = n == maxLines - 1 || (cut && end >= flat.size());
        if (last && (end < flat.size() || cut)) {
            // What was left out of the layout ends the line as an ellipsis does.
            QString rest = flat.mid(line.textStart()).simplified();
            if (cut) {
                rest += QChar(0x2026);
            }
            if (work) {
                *work += quint64(rest.size());
            }
            lines << metrics.elidedText(rest, Qt::ElideRight, width);
            break;
        }
        lines << flat.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

PlimTextClip::PlimTextClip(QPainter& painter, const QRectF& box) : m_painter(painter)
{
    m_painter.save();
    m_painter.setClipRect(box, Qt::IntersectClip);
}

PlimTextClip::~PlimTextClip()
{
    m_painter.restore();
}

void plimDrawTextInBox(QPainter& painter, const QRectF& box, int flags, const QString& text)
{
    const PlimTextClip clip(painter, box);
    painter.drawText(box, flags, text);
}
