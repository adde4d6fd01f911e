#include "PlimTextFit.h"

#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <limits>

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

bool plimJoinsCharacterBefore(char32_t c)
{
    // No mark lies below U+0300, where the combining diacritical marks begin.
    if (c < 0x300) {
        return false;
    }
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        break;
    }
    return c == 0x200C || c == 0x200D || c == 0xFF9E || c == 0xFF9F || (c >= 0x1F3FB && c <= 0x1F3FF)
        || (c >= 0xE0020 && c <= 0xE007F) || (c >= 0x1160 && c <= 0x11FF) || (c >= 0xD7B0 && c <= 0xD7FF);
}

namespace {

// How far into a text the marks past a character's bound are read and skipped: this many
// code units for each one that may be shown.
constexpr qsizetype readPerShown = 64;

// What a walk over the start of a text keeps of it.
struct BoundedStart {
    QString shown;             // the part read, each character's marks bounded
    bool whole = false;        // the text was read to its end
    bool endsCharacter = false; // the walk stopped among marks it left out: `shown` ends a character
};

// Walks `text` from its start and keeps at most plimMarksPerCharacter marks after each
// character, until what it keeps would pass `shownLimit` code units or it has read
// `readLimit` of them. A text that loses nothing is not copied.
BoundedStart boundedStart(const QString& text, qsizetype shownLimit, qsizetype readLimit)
{
    const QChar* const data = text.constData();
    const qsizetype size = text.size();
    const auto read = [&](qsizetype i, qsizetype& width) -> char32_t {
        const char16_t unit = data[i].unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < size && data[i + 1].isLowSurrogate()) {
            width = 2;
            return QChar::surrogateToUcs4(unit, data[i + 1].unicode());
        }
        width = 1;
        return unit;
    };
    // Up to the first mark left out, what is kept is the text itself.
    qsizetype i = 0;
    int run = 0;
    const qsizetype sameEnd = std::min({ size, shownLimit, readLimit });
    while (i < sameEnd) {
        qsizetype width = 1;
        const char32_t c = read(i, width);
        if (i + width > sameEnd) {
            break;
        }
        if (plimJoinsCharacterBefore(c)) {
            if (run == plimMarksPerCharacter) {
                break;
            }
            ++run;
        } else {
            run = 0;
        }
        i += width;
    }
    BoundedStart start;
    if (i == size) {
        start.shown = text;
        start.whole = true;
        return start;
    }
    start.shown = text.left(i);
    bool leavingOut = false;
    while (i < size && i < readLimit) {
        qsizetype width = 1;
        const char32_t c = read(i, width);
        const bool mark = plimJoinsCharacterBefore(c);
        if (mark && run == plimMarksPerCharacter) {
            leavingOut = true;
            i += width;
            continue;
        }
        if (start.shown.size() + width > shownLimit) {
            break;
        }
        leavingOut = false;
        run = mark ? run + 1 : 0;
        start.shown.append(data + i, width);
        i += width;
    }
    start.whole = i == size;
    start.endsCharacter = leavingOut;
    return start;
}

} // namespace

QString plimBoundedMarks(const QString& text)
{
    constexpr qsizetype all = std::numeric_limits<qsizetype>::max();
    return boundedStart(text, all, all).shown;
}

QString plimBoundedMarks(const QString& text, qsizetype limit, bool& cut)
{
    limit = std::max<qsizetype>(0, limit);
    const qsizetype readLimit = limit > std::numeric_limits<qsizetype>::max() / readPerShown ? limit : limit * readPerShown;
    BoundedStart start = boundedStart(text, limit, readLimit);
    cut = !start.whole;
    return std::move(start.shown);
}

QString plimShownStart(const QString& text, qreal width, int lines, bool& cut)
{
    const qsizetype characters = qsizetype(std::ceil(std::max<qreal>(width, 1))) * std::max(lines, 1) + 1;
    // A window of code units with room for long clusters (accents, emoji sequences); only
    // its boundaries are looked at, never the rest of the text.
    const qsizetype window = characters * 4 + 8;
    // Marks past a character's bound are read and skipped up to this far into the text.
    const qsizetype readLimit = window * readPerShown;
    const BoundedStart start = boundedStart(text, window, readLimit);
    cut = !start.whole;
    if (!cut) {
        return start.shown;
    }
    const QString& shown = start.shown;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, shown.constData(), shown.size());
    qsizetype end = 0;
    qsizetype seen = 0;
    // The window's own end may fall inside a character: only boundaries before it count,
    // and the end itself where the walk stopped among the marks it left out.
    for (qsizetype next = finder.toNextBoundary();
         next != -1 && (next < shown.size() || start.endsCharacter) && seen < characters;
         next = finder.toNextBoundary(), ++seen) {
        end = next;
    }
    return shown.left(end);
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
    painter.drawText(box, flags, plimBoundedMarks(text));
}
