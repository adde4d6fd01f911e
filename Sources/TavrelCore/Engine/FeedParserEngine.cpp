#include "FeedParserEngine.h"

#include "PlimDate.h"
#include "PlimText.h"

#include <QCryptographicHash>
#include <QTime>

#include <array>

// ---------------------------------------------------------------------------
// Errors

QString FeedParseError::errorDescription() const
{
    switch (m_kind) {
    case Kind::xmlParseFailed:
        return plimText(QStringLiteral("XML feed parse error: "), QStringLiteral("XML besleme ayrıştırma hatası: "))
            + m_message;
    case Kind::jsonParseFailed:
        return plimText(QStringLiteral("JSON Feed parse error: "), QStringLiteral("JSON Feed ayrıştırma hatası: "))
            + m_message;
    case Kind::emptyData:
        return plimText(QStringLiteral("Feed response was empty."), QStringLiteral("Besleme yanıtı boş döndü."));
    case Kind::unsupportedFormat:
        return plimText(QStringLiteral("Unsupported feed format. Expected RSS 2.0, Atom 1.0, or JSON Feed."),
                        QStringLiteral("Desteklenmeyen besleme biçimi. RSS 2.0, Atom 1.0 veya JSON Feed bekleniyor."));
    }
    return {};
}

// ---------------------------------------------------------------------------
// Format detection

namespace FeedParserEngine {

std::expected<ParsedFeed, FeedParseError> parse(const QByteArray& data, const QUrl& sourceFeedURL)
{
    if (data.isEmpty()) {
        return std::unexpected(FeedParseError::emptyData());
    }
    // Only the first 64 bytes decide; a character cut at the boundary decodes as U+FFFD,
    // which cannot be mistaken for "{".
    QString head = QString::fromUtf8(data.constData(), std::min<qsizetype>(data.size(), 64));
    head.remove(QChar(0xFEFF));
    if (head.trimmed().startsWith(QLatin1Char('{'))) {
        return parseJSONFeed(data, sourceFeedURL);
    }
    return parseXMLFeed(data, sourceFeedURL);
}

QString contentFingerprint(std::initializer_list<QStringView> parts)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QStringView part : parts) {
        hash.addData(part.toUtf8());
        hash.addData(QByteArrayView("\x1f", 1));
    }
    return QString::fromLatin1(hash.result().toHex().left(16));
}

} // namespace FeedParserEngine

// ---------------------------------------------------------------------------
// Dates
//
// Feeds write dates in two families: ISO 8601 / W3C ("2024-05-01T08:00:00+02:00", also with
// a blank instead of the T, without seconds, without zone or without time) and RFC 822
// ("Wed, 01 May 2024 08:00:00 +0200", zone abbreviations such as GMT or EST). A small
// hand-written reader covers both; it never allocates and reads a date in well under a
// microsecond, which matters for feeds with thousands of entries.

namespace {

struct DateCursor {
    QStringView text;
    qsizetype pos = 0;

    bool atEnd() const { return pos >= text.size(); }
    char16_t peek(qsizetype ahead = 0) const
    {
        return pos + ahead < text.size() ? text[pos + ahead].unicode() : u'\0';
    }
    static bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
    static bool isAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
    bool take(char16_t c)
    {
        if (peek() == c) {
            ++pos;
            return true;
        }
        return false;
    }
    bool skipBlanks()
    {
        const qsizetype start = pos;
        while (!atEnd() && text[pos].isSpace()) {
            ++pos;
        }
        return pos > start;
    }
    // Reads between minCount and maxCount digits; returns the number read (0 on failure).
    int digits(int minCount, int maxCount, int& value)
    {
        int count = 0;
        int result = 0;
        while (count < maxCount && isDigit(peek())) {
            result = result * 10 + (peek() - u'0');
            ++pos;
            ++count;
        }
        if (count < minCount) {
            pos -= count;
            return 0;
        }
        value = result;
        return count;
    }
    QStringView letters()
    {
        const qsizetype start = pos;
        while (isAsciiLetter(peek())) {
            ++pos;
        }
        return text.mid(start, pos - start);
    }
};

bool equalsIgnoringCase(QStringView a, QLatin1StringView b)
{
    return a.size() == b.size() && a.compare(b, Qt::CaseInsensitive) == 0;
}

// 1-12, or 0 when the word names no month. Three-letter abbreviations, full names and "Sept".
int monthNumber(QStringView word)
{
    static constexpr std::array<const char*, 12> names = { "january", "february", "march", "april", "may", "june",
                                                           "july", "august", "september", "october", "november",
                                                           "december" };
    if (word.size() < 3) {
        return 0;
    }
    for (int i = 0; i < 12; ++i) {
        const QLatin1StringView name(names[i]);
        if (equalsIgnoringCase(word, name.first(3)) || equalsIgnoringCase(word, name)) {
            return i + 1;
        }
    }
    return equalsIgnoringCase(word, QLatin1StringView("sept")) ? 9 : 0;
}

bool isDayName(QStringView word)
{
    static constexpr std::array<const char*, 7> names = { "monday", "tuesday", "wednesday", "thursday", "friday",
                                                          "saturday", "sunday" };
    for (const char* raw : names) {
        const QLatin1StringView name(raw);
        if (equalsIgnoringCase(word, name.first(3)) || equalsIgnoringCase(word, name)
            || (word.size() == 4 && equalsIgnoringCase(word, name.first(4)))) { // "Tues", "Thur"
            return true;
        }
    }
    return false;
}

// Offsets of the zone abbreviations feeds use, in minutes east of UTC.
std::optional<int> namedZoneMinutes(QStringView name)
{
    struct Zone {
        const char* name;
        int minutes;
    };
    static constexpr std::array<Zone, 38> zones = { {
        { "UT", 0 },       { "UTC", 0 },      { "GMT", 0 },     { "Z", 0 },        { "WET", 0 },
        { "WEST", 60 },    { "BST", 60 },     { "IST", 330 },   { "CET", 60 },     { "MET", 60 },
        { "CEST", 120 },   { "MEST", 120 },   { "EET", 120 },   { "EEST", 180 },   { "MSK", 180 },
        { "TRT", 180 },    { "PKT", 300 },    { "HKT", 480 },   { "SGT", 480 },    { "AWST", 480 },
        { "JST", 540 },    { "KST", 540 },    { "ACST", 570 },  { "AEST", 600 },   { "AEDT", 660 },
        { "NZST", 720 },   { "NZDT", 780 },   { "AST", -240 },  { "ADT", -180 },   { "EST", -300 },
        { "EDT", -240 },   { "CST", -360 },   { "CDT", -300 },  { "MST", -420 },   { "MDT", -360 },
        { "PST", -480 },   { "PDT", -420 },   { "HST", -600 },
    } };
    for (const Zone& zone : zones) {
        if (equalsIgnoringCase(name, QLatin1StringView(zone.name))) {
            return zone.minutes;
        }
    }
    return std::nullopt;
}

// "+0200", "+02:00", "+02", "-5", "+530" after the sign; returns seconds east of UTC.
std::optional<int> readNumericOffset(DateCursor& cursor)
{
    const char16_t sign = cursor.peek();
    if (sign != u'+' && sign != u'-' && sign != u'\u2212') {
        return std::nullopt;
    }
    ++cursor.pos;
    int value = 0;
    const int count = cursor.digits(1, 4, value);
    int hours = 0;
    int minutes = 0;
    if (count == 4 || count == 3) {
        hours = value / 100;
        minutes = value % 100;
    } else if (count == 2 || count == 1) {
        hours = value;
        if (cursor.peek() == u':' && DateCursor::isDigit(cursor.peek(1))) {
            ++cursor.pos;
            if (cursor.digits(2, 2, minutes) == 0) {
                return std::nullopt;
            }
        }
    } else {
        return std::nullopt;
    }
    if (hours > 23 || minutes > 59) {
        return std::nullopt;
    }
    const int seconds = hours * 3600 + minutes * 60;
    return sign == u'+' ? seconds : -seconds;
}

// A zone designator: "Z", a numeric offset, "GMT+2", or an abbreviation. An abbreviation we
// do not know is read as UTC: a time a few hours off sorts an entry far better than the
// time of parsing would. Returns seconds east of UTC.
std::optional<int> readZone(DateCursor& cursor)
{
    if (auto offset = readNumericOffset(cursor)) {
        return offset;
    }
    const QStringView name = cursor.letters();
    if (name.isEmpty() || name.size() > 5) {
        return std::nullopt;
    }
    const bool isUtcName = equalsIgnoringCase(name, QLatin1StringView("GMT"))
        || equalsIgnoringCase(name, QLatin1StringView("UTC")) || equalsIgnoringCase(name, QLatin1StringView("UT"));
    if (isUtcName && (cursor.peek() == u'+' || cursor.peek() == u'-')) {
        return readNumericOffset(cursor);
    }
    return namedZoneMinutes(name).value_or(0) * 60;
}

// The zone part at the end of a date: optional blanks, an optional zone (absent = UTC), an
// optional comment in parentheses, then the end of the text.
std::optional<int> readTrailingZone(DateCursor& cursor)
{
    cursor.skipBlanks();
    int offset = 0;
    if (!cursor.atEnd() && cursor.peek() != u'(') {
        auto zone = readZone(cursor);
        if (!zone) {
            return std::nullopt;
        }
        offset = *zone;
        cursor.skipBlanks();
    }
    if (cursor.take(u'(')) {
        while (!cursor.atEnd() && cursor.peek() != u')') {
            ++cursor.pos;
        }
        if (!cursor.take(u')')) {
            return std::nullopt;
        }
        cursor.skipBlanks();
    }
    if (!cursor.atEnd()) {
        return std::nullopt;
    }
    return offset;
}

struct TimeOfDay {
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

// "HH:mm", "HH:mm:ss", optionally with a fraction of a second.
std::optional<TimeOfDay> readTime(DateCursor& cursor)
{
    TimeOfDay time;
    if (cursor.digits(1, 2, time.hour) == 0 || !cursor.take(u':') || cursor.digits(2, 2, time.minute) == 0) {
        return std::nullopt;
    }
    if (cursor.peek() == u':' && DateCursor::isDigit(cursor.peek(1))) {
        ++cursor.pos;
        if (cursor.digits(2, 2, time.second) == 0) {
            return std::nullopt;
        }
        if ((cursor.peek() == u'.' || cursor.peek() == u',') && DateCursor::isDigit(cursor.peek(1))) {
            ++cursor.pos;
            int scale = 100;
            while (DateCursor::isDigit(cursor.peek())) {
                time.millisecond += (cursor.peek() - u'0') * scale;
                scale /= 10;
                ++cursor.pos;
            }
        }
    }
    return time;
}

std::optional<QDateTime> makeUtc(int year, int month, int day, const TimeOfDay& time, int offsetSeconds)
{
    const QDate date(year, month, day);
    if (!date.isValid() || time.minute > 59 || time.second > 60) {
        return std::nullopt;
    }
    qint64 extraSeconds = 0;
    int hour = time.hour;
    int second = time.second;
    if (hour == 24 && time.minute == 0 && second == 0 && time.millisecond == 0) { // ISO end of day
        hour = 0;
        extraSeconds = 86400;
    } else if (hour > 23) {
        return std::nullopt;
    }
    if (second == 60) { // leap second
        second = 59;
        extraSeconds += 1;
    }
    QDateTime result(date, QTime(hour, time.minute, second, time.millisecond), Qt::UTC);
    result = result.addSecs(extraSeconds - offsetSeconds);
    // A moment the library files cannot hold counts as unreadable, like any other bad date.
    if (!PlimDate::isStorable(result)) {
        return std::nullopt;
    }
    return result;
}

// The rest of a date after its calendar part: a time, then the zone part.
std::optional<QDateTime> readTimeAndZone(DateCursor& cursor, int year, int month, int day)
{
    const auto time = readTime(cursor);
    if (!time) {
        return std::nullopt;
    }
    const auto offset = readTrailingZone(cursor);
    if (!offset) {
        return std::nullopt;
    }
    return makeUtc(year, month, day, *time, *offset);
}

// ISO 8601 / W3C: yyyy-MM-dd, then optionally T or blanks, a time and a zone.
std::optional<QDateTime> readIsoDate(QStringView text)
{
    DateCursor cursor { text };
    int year = 0;
    int month = 0;
    int day = 0;
    if (cursor.digits(4, 4, year) == 0 || !cursor.take(u'-') || cursor.digits(1, 2, month) == 0
        || !cursor.take(u'-') || cursor.digits(1, 2, day) == 0) {
        return std::nullopt;
    }
    if (cursor.atEnd()) {
        return makeUtc(year, month, day, {}, 0);
    }
    if (!cursor.take(u'T') && !cursor.take(u't') && !cursor.skipBlanks()) {
        return std::nullopt;
    }
    return readTimeAndZone(cursor, year, month, day);
}

// RFC 822 / 2822: [Wed,] 01 May 2024 [08:00[:00] [zone]].
std::optional<QDateTime> readRfc822Date(QStringView text)
{
    DateCursor cursor { text };
    if (DateCursor::isAsciiLetter(cursor.peek())) {
        if (!isDayName(cursor.letters())) {
            return std::nullopt;
        }
        cursor.take(u'.');
        const bool comma = cursor.take(u',');
        if (!cursor.skipBlanks() && !comma) {
            return std::nullopt;
        }
    }
    int day = 0;
    int year = 0;
    if (cursor.digits(1, 2, day) == 0) {
        return std::nullopt;
    }
    if (!cursor.skipBlanks() && !cursor.take(u'-')) {
        return std::nullopt;
    }
    const int month = monthNumber(cursor.letters());
    if (month == 0) {
        return std::nullopt;
    }
    cursor.take(u'.');
    if (!cursor.skipBlanks() && !cursor.take(u'-')) {
        return std::nullopt;
    }
    const int yearDigits = cursor.digits(2, 4, year);
    if (yearDigits == 0) {
        return std::nullopt;
    }
    if (yearDigits == 2) { // RFC 2822 obsolete two-digit years
        year += year < 50 ? 2000 : 1900;
    } else if (yearDigits == 3) {
        year += 1900;
    }
    cursor.skipBlanks();
    if (cursor.atEnd()) {
        return makeUtc(year, month, day, {}, 0);
    }
    return readTimeAndZone(cursor, year, month, day);
}

} // namespace

namespace FeedParserEngine {

std::optional<QDateTime> parseDate(QStringView text)
{
    text = text.trimmed();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    if (DateCursor::isDigit(text[0].unicode()) && text.size() >= 5 && text[4] == u'-') {
        if (auto date = readIsoDate(text)) {
            return date;
        }
    }
    return readRfc822Date(text);
}

} // namespace FeedParserEngine
