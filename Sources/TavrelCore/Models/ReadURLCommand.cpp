#include "ReadURLCommand.h"

#include "PlimText.h"
#include "PlimTextUtils.h"

#include <QLocale>
#include <QUrlQuery>

#include <initializer_list>

namespace {

using QueryItems = QList<QPair<QString, QString>>;

// The value for the first of `keys` whose first query item (names compared lower-cased)
// holds a non-blank value, trimmed.
std::optional<QString> queryValue(const QueryItems& items, std::initializer_list<const char*> keys)
{
    for (const char* key : keys) {
        const QString wanted = QLatin1String(key);
        for (const auto& item : items) {
            if (item.first.toLower() != wanted) {
                continue;
            }
            const QString value = PlimTextUtils::trimmedWhitespace(item.second);
            if (!value.isEmpty()) {
                return value;
            }
            break; // only the first item of a name counts
        }
    }
    return std::nullopt;
}

// A UUID in its canonical 8-4-4-4-12 form, hexadecimal letters in either case.
std::optional<QUuid> canonicalUuid(const QString& text)
{
    if (text.size() != 36) {
        return std::nullopt;
    }
    for (qsizetype i = 0; i < 36; ++i) {
        const QChar ch = text.at(i);
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (ch != QLatin1Char('-')) {
                return std::nullopt;
            }
        } else if (!((ch >= QLatin1Char('0') && ch <= QLatin1Char('9')) || (ch >= QLatin1Char('a') && ch <= QLatin1Char('f'))
                       || (ch >= QLatin1Char('A') && ch <= QLatin1Char('F')))) {
            return std::nullopt;
        }
    }
    const QUuid uuid = QUuid::fromString(text);
    if (uuid.isNull() && text != QStringLiteral("00000000-0000-0000-0000-000000000000")) {
        return std::nullopt;
    }
    return uuid;
}

} // namespace

ReadURLCommand ReadURLCommand::saveURL(const ReadWebURL& url)
{
    ReadURLCommand command;
    command.m_kind = Kind::saveURL;
    command.m_url = url;
    return command;
}

ReadURLCommand ReadURLCommand::subscribeFeed(const ReadWebURL& url)
{
    ReadURLCommand command;
    command.m_kind = Kind::subscribeFeed;
    command.m_url = url;
    return command;
}

ReadURLCommand ReadURLCommand::openItem(const QUuid& itemID)
{
    ReadURLCommand command;
    command.m_kind = Kind::openItem;
    command.m_itemID = itemID;
    return command;
}

ReadURLCommand ReadURLCommand::open()
{
    return ReadURLCommand();
}

bool ReadURLCommand::operator==(const ReadURLCommand& other) const
{
    if (m_kind != other.m_kind) {
        return false;
    }
    switch (m_kind) {
    case Kind::saveURL:
    case Kind::subscribeFeed:
        return m_url == other.m_url;
    case Kind::openItem:
        return m_itemID == other.m_itemID;
    case Kind::open:
        return true;
    }
    return false;
}

std::optional<ReadURLCommand> ReadURLCommand::parse(const QUrl& url)
{
    if (url.scheme().toLower() != QStringLiteral("tavrel")) {
        return std::nullopt;
    }
    QString verb = url.host().toLower();
    if (verb.isEmpty()) {
        QString path = url.path();
        qsizetype begin = 0;
        qsizetype end = path.size();
        while (begin < end && path.at(begin) == QLatin1Char('/')) {
            ++begin;
        }
        while (end > begin && path.at(end - 1) == QLatin1Char('/')) {
            --end;
        }
        verb = path.mid(begin, end - begin).toLower();
    }

    QueryItems items;
    if (url.isValid() && url.hasQuery()) {
        items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    }

    if (verb == QStringLiteral("save") || verb == QStringLiteral("archive")) {
        const auto value = queryValue(items, { "url", "u" });
        if (!value) {
            return std::nullopt;
        }
        const auto web = validatedWebURL(*value);
        return web ? std::optional(saveURL(*web)) : std::nullopt;
    }
    if (verb == QStringLiteral("subscribe") || verb == QStringLiteral("feed") || verb == QStringLiteral("add")) {
        const auto value = queryValue(items, { "url", "feed", "u" });
        if (!value) {
            return std::nullopt;
        }
        const auto web = validatedWebURL(*value);
        return web ? std::optional(subscribeFeed(*web)) : std::nullopt;
    }
    if (verb == QStringLiteral("read") || verb == QStringLiteral("item")) {
        const auto value = queryValue(items, { "id" });
        if (!value) {
            return std::nullopt;
        }
        const auto uuid = canonicalUuid(*value);
        return uuid ? std::optional(openItem(*uuid)) : std::nullopt;
    }
    if (verb.isEmpty() || verb == QStringLiteral("open")) {
        return open();
    }
    return std::nullopt;
}

namespace {

bool isAsciiLetter(QChar ch)
{
    return (ch >= u'a' && ch <= u'z') || (ch >= u'A' && ch <= u'Z');
}

bool isAsciiDigit(QChar ch)
{
    return ch >= u'0' && ch <= u'9';
}

// Whether `text` begins with a scheme of its own ("file:", "mailto:", "javascript:"): a
// letter, then letters, digits, "+", "-" or ".", then a colon. A host name followed by a
// port ("example.com:8080/feed") has the same shape; it is told apart by the digits that
// follow its colon up to the end, a "/", "?" or "#".
bool startsWithScheme(QStringView text)
{
    const qsizetype colon = text.indexOf(u':');
    if (colon <= 0 || !isAsciiLetter(text[0])) {
        return false;
    }
    for (qsizetype i = 1; i < colon; ++i) {
        const QChar ch = text[i];
        if (!isAsciiLetter(ch) && !isAsciiDigit(ch) && ch != u'+' && ch != u'-' && ch != u'.') {
            return false;
        }
    }
    qsizetype end = colon + 1;
    while (end < text.size() && isAsciiDigit(text[end])) {
        ++end;
    }
    const bool portFollows = end > colon + 1
        && (end == text.size() || text[end] == u'/' || text[end] == u'?' || text[end] == u'#');
    return !portFollows;
}

} // namespace

std::optional<ReadWebURL> ReadURLCommand::validatedWebURL(const QString& text)
{
    QString candidate = PlimTextUtils::trimmedWhitespace(text);
    if (candidate.isEmpty()) {
        return std::nullopt;
    }
    if (!candidate.contains(QStringLiteral("://"))) {
        // Only a bare host (with an optional port and path) gets "https://" in front; a
        // text that names another scheme is refused rather than rewritten into a web
        // address it never meant.
        if (startsWithScheme(candidate)) {
            return std::nullopt;
        }
        if (!candidate.contains(QLatin1Char('.')) || candidate.contains(QLatin1Char(' '))) {
            return std::nullopt;
        }
        candidate.prepend(QStringLiteral("https://"));
    }
    const QUrl url(candidate, QUrl::StrictMode);
    if (!url.isValid()) {
        return std::nullopt;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme != QStringLiteral("http") && scheme != QStringLiteral("https")) {
        return std::nullopt;
    }
    if (url.host().isEmpty()) {
        return std::nullopt;
    }
    return ReadWebURL { url, candidate };
}

bool ReadURLCommand::isOverlongAddress(const QString& text)
{
    // Its length as given counts too (a field that cut it leaves it at one character past
    // the longest; encoding may shorten "%41" to "A"): such a text is refused unparsed, told
    // by its ends alone, so that a clipboard of many megabytes costs no copy or conversion.
    const QStringView given = PlimTextUtils::trimmedWhitespaceView(text);
    if (given.size() > longestAddress) {
        return true;
    }
    const auto web = validatedWebURL(text);
    return web && (web->text.size() > longestAddress || web->url.toString(QUrl::FullyEncoded).size() > longestAddress);
}

namespace {

// longestAddress as English and Turkish write numbers ("32,767", "32.767").
std::pair<QString, QString> longestAddressWritten()
{
    return { QLocale(QLocale::English).toString(ReadURLCommand::longestAddress),
             QLocale(QLocale::Turkish).toString(ReadURLCommand::longestAddress) };
}

} // namespace

QString ReadURLCommand::overlongAddressReason(std::optional<PlimLanguage> language)
{
    const auto [english, turkish] = longestAddressWritten();
    return plimText(QStringLiteral("address longer than %1 characters").arg(english),
                    QStringLiteral("adres %1 karakterden uzun").arg(turkish), {}, language);
}

QString ReadURLCommand::overlongAddressMessage(Kind kind, std::optional<PlimLanguage> language)
{
    const auto [english, turkish] = longestAddressWritten();
    if (kind == Kind::subscribeFeed) {
        return plimText(QStringLiteral("The feed address is longer than %1 characters, the most Tavrel takes. "
                                       "Nothing was subscribed.")
                            .arg(english),
                        QStringLiteral("Besleme adresi %1 karakterden uzun; Tavrel en çok bu kadarını alır. "
                                       "Hiçbir beslemeye abone olunmadı.")
                            .arg(turkish),
                        {}, language);
    }
    return plimText(QStringLiteral("The page address is longer than %1 characters, the most Tavrel takes. "
                                   "Nothing was saved.")
                        .arg(english),
                    QStringLiteral("Sayfa adresi %1 karakterden uzun; Tavrel en çok bu kadarını alır. "
                                   "Hiçbir şey kaydedilmedi.")
                        .arg(turkish),
                    {}, language);
}
