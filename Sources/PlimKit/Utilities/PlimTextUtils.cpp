#include "PlimTextUtils.h"

#include <QList>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace PlimTextUtils {

namespace {

// Positions (UTF-16 offsets) of the grapheme boundaries of `text`, including 0 and size().
QList<qsizetype> graphemeBoundaries(const QString& text)
{
    QList<qsizetype> boundaries;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    boundaries.append(0);
    while (finder.toNextBoundary() != -1) {
        boundaries.append(finder.position());
    }
    if (boundaries.last() != text.size()) {
        boundaries.append(text.size());
    }
    return boundaries;
}

} // namespace

qsizetype graphemeCount(const QString& text)
{
    if (text.isEmpty()) {
        return 0;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1) {
        ++count;
    }
    return count;
}

QString graphemePrefix(const QString& text, qsizetype count)
{
    if (count <= 0) {
        return {};
    }
    // The boundary finder analyses all the text it is given up front, so a prefix of a
    // megabyte title would cost the whole title. It is given a start of the text instead,
    // doubled until it holds `count` whole clusters. A boundary found inside that start is
    // one of the whole text's when the character after it lies whole in the start too: the
    // rules look at the characters on both sides of a boundary and, for emoji sequences and
    // flag pairs, back towards the beginning, which the start shares with the text.
    for (qsizetype window = std::min<qsizetype>(count, qsizetype(1) << 40) * 4 + 16;; window *= 2) {
        const bool whole = window >= text.size();
        const QString start = whole ? text : text.left(window);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, start);
        qsizetype seen = 0;
        qsizetype position = 0;
        while (seen < count && (position = finder.toNextBoundary()) != -1) {
            ++seen;
        }
        if (whole) {
            return position == -1 ? text : text.left(position);
        }
        if (seen == count && position != -1 && position < start.size() - 1) {
            return text.left(position);
        }
    }
}

QString graphemeSuffix(const QString& text, qsizetype count)
{
    if (count <= 0) {
        return {};
    }
    const QList<qsizetype> boundaries = graphemeBoundaries(text);
    const qsizetype clusters = boundaries.size() - 1;
    if (count >= clusters) {
        return text;
    }
    return text.mid(boundaries.at(clusters - count));
}

QString uuidString(const QUuid& uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

QUuid newUuid()
{
    return QUuid::createUuid();
}

bool isWhitespaceOrNewline(char32_t ch)
{
    if ((ch >= 0x09 && ch <= 0x0D) || ch == 0x85) {
        return true;
    }
    const auto category = QChar::category(ch);
    return category == QChar::Separator_Space || category == QChar::Separator_Line
        || category == QChar::Separator_Paragraph;
}

QString trimmedWhitespace(const QString& text)
{
    const auto ucs4 = text.toUcs4();
    qsizetype begin = 0;
    qsizetype end = ucs4.size();
    while (begin < end && isWhitespaceOrNewline(ucs4.at(begin))) {
        ++begin;
    }
    while (end > begin && isWhitespaceOrNewline(ucs4.at(end - 1))) {
        --end;
    }
    if (begin == 0 && end == ucs4.size()) {
        return text;
    }
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(ucs4.constData()) + begin, end - begin);
}

namespace {

// Index of the first lone surrogate at or after `from`, or -1.
qsizetype firstLoneSurrogate(const QChar* data, qsizetype size, qsizetype from)
{
    for (qsizetype i = from; i < size; ++i) {
        const char16_t ch = data[i].unicode();
        if (!QChar::isSurrogate(ch)) {
            continue;
        }
        if (QChar::isHighSurrogate(ch) && i + 1 < size && QChar::isLowSurrogate(data[i + 1].unicode())) {
            ++i;
            continue;
        }
        return i;
    }
    return -1;
}

} // namespace

bool hasLoneSurrogate(const QString& text)
{
    return firstLoneSurrogate(text.constData(), text.size(), 0) >= 0;
}

bool replaceLoneSurrogates(QString& text)
{
    qsizetype at = firstLoneSurrogate(text.constData(), text.size(), 0);
    if (at < 0) {
        return false;
    }
    QChar* data = text.data();
    const qsizetype size = text.size();
    while (at >= 0) {
        data[at] = QChar(QChar::ReplacementCharacter);
        at = firstLoneSurrogate(data, size, at + 1);
    }
    return true;
}

QString replacingLoneSurrogates(const QString& text)
{
    QString copy = text; // shared: detached only when a surrogate is replaced
    replaceLoneSurrogates(copy);
    return copy;
}

QString cappedText(const QString& text, qsizetype limit)
{
    if (text.size() <= limit) {
        return text;
    }
    qsizetype cut = std::max<qsizetype>(0, limit);
    if (cut > 0 && text.at(cut - 1).isHighSurrogate()) {
        --cut;
    }
    return text.left(cut) + QChar(0x2026);
}

} // namespace PlimTextUtils
