#include "PlimTextUtils.h"

#include <QList>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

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

// The number of grapheme clusters of a text in which every code unit stands alone but for a
// CR LF pair: one of code points below U+0300 (where the combining marks begin) and of the
// general punctuation block (dashes, quotes, spaces) but for the zero-width non-joiner and
// joiner, which cling to their neighbours. Absent for any other text. Such a text (English,
// most of Western Europe's, markup) is counted in one pass without the boundary finder.
std::optional<qsizetype> separateUnitsCount(QStringView text)
{
    qsizetype joined = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x300) {
            joined += c == u'\n' && i > 0 && text[i - 1] == u'\r' ? 1 : 0;
        } else if (c < 0x2000 || c > 0x206F || c == 0x200C || c == 0x200D) {
            return std::nullopt;
        }
    }
    return text.size() - joined;
}

} // namespace

qsizetype graphemeCount(const QString& text)
{
    if (text.isEmpty()) {
        return 0;
    }
    if (const std::optional<qsizetype> count = separateUnitsCount(text)) {
        return *count;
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

QStringView trimmedWhitespaceView(QStringView text)
{
    // Walked inwards from both ends over UTF-16, so that trimming a text of many megabytes
    // costs only the white space at its ends. Every white space character lies in the
    // Basic Multilingual Plane; a surrogate pair is read whole all the same.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end) {
        const char16_t unit = text[begin].unicode();
        const bool pair = QChar::isHighSurrogate(unit) && begin + 1 < end && QChar::isLowSurrogate(text[begin + 1].unicode());
        if (!isWhitespaceOrNewline(pair ? QChar::surrogateToUcs4(unit, text[begin + 1].unicode()) : unit)) {
            break;
        }
        begin += pair ? 2 : 1;
    }
    while (end > begin) {
        const char16_t unit = text[end - 1].unicode();
        const bool pair = QChar::isLowSurrogate(unit) && end - 1 > begin && QChar::isHighSurrogate(text[end - 2].unicode());
        if (!isWhitespaceOrNewline(pair ? QChar::surrogateToUcs4(text[end - 2].unicode(), unit) : unit)) {
            break;
        }
        end -= pair ? 2 : 1;
    }
    return text.sliced(begin, end - begin);
}

QString trimmedWhitespace(const QString& text)
{
    const QStringView trimmed = trimmedWhitespaceView(text);
    return trimmed.size() == text.size() ? text : trimmed.toString();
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

namespace {

// What harmlessText makes of one character.
enum class Shown { itself, blank, written, dropped };

Shown shownAs(char32_t c)
{
    if (c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r' || c == 0x0085 || c == 0x2028 || c == 0x2029) {
        return Shown::blank;
    }
    if ((c <= 0xFFFF && isControlOrDirectionMark(char16_t(c))) || c == 0x061C || c == 0x200E || c == 0x200F) {
        return Shown::written;
    }
    // The joiners shape their neighbours (an emoji family, a Persian word) and move nothing.
    if (c == 0x200C || c == 0x200D) {
        return Shown::itself;
    }
    if (c >= 0x00AD && QChar::category(c) == QChar::Other_Format) {
        return Shown::dropped;
    }
    return Shown::itself;
}

// Where `shown` may be cut, at most at `limit`: the last boundary between two of its
// user-perceived characters (its end one too) that lies in no written mark.
qsizetype lastCutAtOrBefore(const QString& shown, qsizetype limit, const QList<std::pair<qsizetype, qsizetype>>& marks)
{
    const auto inMark = [&](qsizetype at) {
        return std::ranges::any_of(marks, [at](const auto& mark) { return mark.first < at && at < mark.second; });
    };
    qsizetype cut = 0;
    if (separateUnitsCount(shown)) {
        // Every unit stands alone (no line break is left in `shown` to pair).
        cut = std::min(limit, shown.size());
        while (cut > 0 && inMark(cut)) {
            --cut;
        }
        return cut;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, shown);
    for (qsizetype at = finder.toNextBoundary(); at != -1 && at <= limit; at = finder.toNextBoundary()) {
        if (!inMark(at)) {
            cut = at;
        }
    }
    return cut;
}

// Where a read of `text` (longer than `at`) that would stop at `at` ends between two of its
// user-perceived characters: `at` itself when it is such a boundary; otherwise the end of
// the character it falls inside when that comes within `readPast` more units, and else
// that character's start, the character left out whole. The text is segmented from its
// beginning up to that far, so the rules that look back (emoji sequences, flag pairs) see
// all they need.
qsizetype graphemeEndNear(const QString& text, qsizetype at)
{
    constexpr qsizetype readPast = 64;
    const char16_t before = text.at(at - 1).unicode();
    const char16_t after = text.at(at).unicode();
    // Below U+0300 nothing joins a character but a line feed after a carriage return.
    if (before < 0x300 && after < 0x300 && !(before == u'\r' && after == u'\n')) {
        return at;
    }
    // One unit more than is read on tells whether the character ends where that read ends.
    const qsizetype window = at + std::min(text.size() - at, readPast + 1);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData(), window);
    finder.setPosition(at);
    if (finder.isAtBoundary()) {
        return at;
    }
    // The window's own end counts as a boundary only where the text ends there.
    if (const qsizetype next = finder.toNextBoundary();
        next != -1 && next <= at + readPast && (next < window || window == text.size())) {
        return next;
    }
    finder.setPosition(at);
    return std::max<qsizetype>(0, finder.toPreviousBoundary());
}

} // namespace

QString harmlessText(const QString& text, qsizetype limit)
{
    limit = std::max<qsizetype>(0, limit);
    const QChar* const data = text.constData();
    const qsizetype size = text.size();
    // The character at `i`: a pair read whole, a lone surrogate as U+FFFD.
    const auto read = [&](qsizetype i, qsizetype& width) -> char32_t {
        const char16_t unit = data[i].unicode();
        width = 1;
        if (QChar::isHighSurrogate(unit) && i + 1 < size && data[i + 1].isLowSurrogate()) {
            width = 2;
            return QChar::surrogateToUcs4(data[i], data[i + 1]);
        }
        return QChar::isSurrogate(unit) ? char32_t(QChar::ReplacementCharacter) : char32_t(unit);
    };
    const auto kindOf = [](char32_t c) { return c < 0x20 || c >= 0x7F ? shownAs(c) : Shown::itself; };
    // How much of `text` is read: a name of dropped characters ends after this much, whatever
    // its length, with the ellipsis after what was read.
    constexpr qsizetype readPerShown = 8;
    constexpr qsizetype readBeyond = 64;
    const qsizetype readLimit = limit > (std::numeric_limits<qsizetype>::max() - readBeyond) / readPerShown
        ? size
        : limit * readPerShown + readBeyond;
    // Nothing past `readEnd` is read, nor kept: a character that runs past it (one that starts
    // at the very beginning, kept as it is, too) is left out whole.
    const qsizetype readEnd = readLimit < size ? graphemeEndNear(text, readLimit) : size;
    // Text that is kept as it is up to `first`.
    qsizetype first = 0;
    const qsizetype keptEnd = std::min(limit, readEnd);
    while (first < size) {
        qsizetype width = 1;
        const char32_t c = read(first, width);
        if (first + width > keptEnd || kindOf(c) != Shown::itself || (width == 1 && c != data[first].unicode())) {
            break;
        }
        first += width;
    }
    if (first == size) {
        return text;
    }
    QString shown = text.left(first);
    shown.reserve(std::min(size, limit) + 16);
    // Where each mark written visibly begins and ends in `shown`: never cut.
    QList<std::pair<qsizetype, qsizetype>> marks;
    // Read up to one character past the limit, which tells whether the one before it ends a
    // user-perceived character.
    qsizetype i = first;
    while (i < size && i < readEnd && shown.size() <= limit) {
        qsizetype width = 1;
        const char32_t c = read(i, width);
        switch (kindOf(c)) {
        case Shown::itself:
            shown.append(QString::fromUcs4(&c, 1));
            break;
        case Shown::blank:
            shown.append(u' ');
            break;
        case Shown::written:
            marks.append({ shown.size(), 0 });
            shown.append(QStringLiteral("<U+%1>").arg(QString::number(uint(c), 16).toUpper().rightJustified(4, u'0')));
            marks.last().second = shown.size();
            break;
        case Shown::dropped:
            break;
        }
        i += width;
    }
    if (i == size && shown.size() <= limit) {
        return shown;
    }
    shown.truncate(lastCutAtOrBefore(shown, limit, marks));
    shown.append(QChar(0x2026));
    return shown;
}

} // namespace PlimTextUtils

namespace PlimTextUtils {

namespace {

// The plain form of a typographic quote, apostrophe or dash; 0 for any other character.
char32_t plainForm(char32_t c)
{
    switch (c) {
    case 0x02BC: // modifier letter apostrophe
    case 0x2018:
    case 0x2019:
    case 0x201A:
    case 0x201B:
    case 0x2032: // prime, often typed for an apostrophe
    case 0x2039:
    case 0x203A:
    case 0xFF07:
        return u'\'';
    case 0x00AB:
    case 0x00BB:
    case 0x201C:
    case 0x201D:
    case 0x201E:
    case 0x201F:
    case 0x2033:
    case 0xFF02:
        return u'"';
    case 0x2010:
    case 0x2011:
    case 0x2012:
    case 0x2013:
    case 0x2014:
    case 0x2015:
    case 0x2212: // minus sign
    case 0xFE58:
    case 0xFE63:
    case 0xFF0D:
        return u'-';
    default:
        return 0;
    }
}

// Characters that show nothing and change no word: soft hyphen, zero-width space, word
// joiner, byte-order mark, and the direction marks, embeddings and isolates.
bool isInvisibleFormat(char32_t c)
{
    return c == 0x00AD || c == 0x061C || c == 0x200B || c == 0x200E || c == 0x200F || c == 0x2060 || c == 0xFEFF
        || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Punctuation a word's ends set aside: Unicode punctuation except "& / % # @", which are
// read as symbols, plus the vertical bars titles put between their parts.
bool isEndPunctuation(char32_t c)
{
    switch (c) {
    case u'&':
    case u'/':
    case u'%':
    case u'#':
    case u'@':
        return false;
    case u'|':
    case 0x00A6:
        return true;
    default:
        break;
    }
    switch (QChar::category(c)) {
    case QChar::Punctuation_Connector:
    case QChar::Punctuation_Dash:
    case QChar::Punctuation_Open:
    case QChar::Punctuation_Close:
    case QChar::Punctuation_InitialQuote:
    case QChar::Punctuation_FinalQuote:
    case QChar::Punctuation_Other:
        return true;
    default:
        return false;
    }
}

// Case folded, keeping a capital I (i or ı, see readerKey) and reading İ as i.
char32_t readerFolded(char32_t c)
{
    if (c == u'I') {
        return c;
    }
    if (c == 0x0130) {
        return u'i';
    }
    return QChar::toCaseFolded(c);
}

} // namespace

QString readerKey(QStringView text)
{
    const QList<uint> characters = text.toString().normalized(QString::NormalizationForm_C).toUcs4();
    QString key;
    key.reserve(characters.size());
    std::vector<char32_t> word;
    const auto endWord = [&] {
        auto begin = word.begin();
        auto end = word.end();
        while (begin != end && isEndPunctuation(*begin)) {
            ++begin;
        }
        while (end != begin && isEndPunctuation(*(end - 1))) {
            --end;
        }
        if (begin != end) {
            if (!key.isEmpty()) {
                key.append(QLatin1Char(' '));
            }
            for (auto it = begin; it != end; ++it) {
                key.append(QChar::fromUcs4(*it));
            }
        }
        word.clear();
    };
    for (const uint code : characters) {
        char32_t c = code;
        if (isWhitespaceOrNewline(c)) {
            endWord();
            continue;
        }
        if (isInvisibleFormat(c)) {
            continue;
        }
        // "i̇", the lower case of İ outside Turkish, is i.
        if (c == 0x0307 && !word.empty() && word.back() == u'i') {
            continue;
        }
        if (const char32_t plain = plainForm(c)) {
            c = plain;
        }
        word.push_back(readerFolded(c));
    }
    endWord();
    return key;
}

bool readerKeysMatch(QStringView a, QStringView b)
{
    if (a.size() != b.size()) {
        return false;
    }
    const auto eitherI = [](char16_t c) { return c == u'i' || c == u'\u0131' || c == u'I'; };
    for (qsizetype i = 0; i < a.size(); ++i) {
        const char16_t x = a[i].unicode();
        const char16_t y = b[i].unicode();
        if (x != y && !((x == u'I' && eitherI(y)) || (y == u'I' && eitherI(x)))) {
            return false;
        }
    }
    return true;
}

bool readsAlike(QStringView a, QStringView b)
{
    return readerKeysMatch(readerKey(a), readerKey(b));
}

} // namespace PlimTextUtils
