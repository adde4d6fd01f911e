// JSON Feed (versions 1 and 1.1) onto ParsedFeed.
//
// The document is read in one pass with the pull reader of the library files: every value
// is decoded straight into the field it fills, and values of keys the mapping does not use
// are checked against the JSON grammar and skipped without being kept (a number there need
// not fit a double: a value the mapping never reads is no reason to refuse the feed, while
// the values it reads keep their checks). Duplicate keys behave as in QJsonDocument (the
// last one wins, a mistyped earlier value included), and a mistyped value fails the document
// with the same message and in the same order as a reader of a whole QJsonDocument would.

#include "FeedParserEngine.h"

#include "ArticleExtractorEngine.h"
#include "ReadModelCoding.h"

#include <QLocale>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace {

using Token = ReadJsonReader::Token;

// A text member as the document gave it last.
struct TextSlot {
    std::optional<QString> value;
    bool mistyped = false;
};

// Reads a string (or null, which counts as absent) into `slot`; any other value is skipped
// and marks the slot mistyped. False only when the document itself is broken.
bool readText(ReadJsonReader& reader, TextSlot& slot)
{
    slot = {};
    switch (reader.peek()) {
    case Token::null:
        return reader.consumeNull();
    case Token::string: {
        QString text;
        if (!reader.readString(text)) {
            return false;
        }
        slot.value = std::move(text);
        return true;
    }
    default:
        slot.mistyped = true;
        return reader.skipValue();
    }
}

// Where a value sits, for messages: "title", "items[3].authors[0].name". Built only when a
// message needs it.
struct Path {
    qsizetype item = -1; // -1: the top-level object
    const char* member = nullptr;
    qsizetype index = -1;
    const char* field = nullptr;

    QString text() const
    {
        QString path;
        if (item >= 0) {
            path = QStringLiteral("items[%1]").arg(item);
        }
        if (member) {
            if (!path.isEmpty()) {
                path += QLatin1Char('.');
            }
            path += QLatin1StringView(member);
        }
        if (index >= 0) {
            path += QStringLiteral("[%1]").arg(index);
        }
        if (field) {
            path += QLatin1Char('.') + QLatin1StringView(field);
        }
        return path;
    }
};

QString notA(const Path& path, const char* what)
{
    return QStringLiteral("%1 is not %2").arg(path.text(), QLatin1StringView(what));
}

// How an array member starts: with its elements to read, as null (absent), as a value of
// another type (skipped, `error` set), or broken (the document fails).
enum class ArrayStart { elements, null, mistyped, broken };

ArrayStart beginArrayMember(ReadJsonReader& reader, const Path& path, QString& error)
{
    if (reader.consumeNull()) {
        return ArrayStart::null;
    }
    if (!reader.ok()) {
        return ArrayStart::broken;
    }
    if (reader.peek() != Token::array) {
        error = notA(path, "an array");
        return reader.skipValue() ? ArrayStart::mistyped : ArrayStart::broken;
    }
    reader.beginArray();
    return ArrayStart::elements;
}

// One author object: its "name" (absent when missing or null); `error` gets the first
// mistyped member ("name" before "url") or the value itself when it is no object.
bool readAuthor(ReadJsonReader& reader, const Path& path, std::optional<QString>& name, QString& error)
{
    if (reader.peek() != Token::object) {
        error = notA(path, "an object");
        return reader.skipValue();
    }
    reader.beginObject();
    TextSlot nameSlot;
    TextSlot urlSlot;
    std::string_view key;
    while (reader.nextMember(key)) {
        const bool read = key == "name" ? readText(reader, nameSlot)
            : key == "url"              ? readText(reader, urlSlot)
                                        : reader.skipValue();
        if (!read) {
            return false;
        }
    }
    if (!reader.ok()) {
        return false;
    }
    if (nameSlot.mistyped) {
        Path at = path;
        at.field = "name";
        error = notA(at, "a string");
    } else if (urlSlot.mistyped) {
        Path at = path;
        at.field = "url";
        error = notA(at, "a string");
    }
    name = std::move(nameSlot.value);
    return true;
}

// "authors" (JSON Feed 1.1) and "author" (1.0) of the feed or of one item.
struct AuthorSlots {
    std::optional<QString> listName; // first author of "authors" that has a name
    QString listError;
    std::optional<QString> singleName;
    QString singleError;

    bool readList(ReadJsonReader& reader, qsizetype item)
    {
        listName.reset();
        listError.clear();
        const ArrayStart start = beginArrayMember(reader, Path { item, "authors" }, listError);
        if (start != ArrayStart::elements) {
            return start != ArrayStart::broken;
        }
        for (qsizetype i = 0; reader.nextElement(); ++i) {
            std::optional<QString> name;
            QString error;
            if (!readAuthor(reader, Path { item, "authors", i }, name, error)) {
                return false;
            }
            if (listError.isEmpty()) {
                listError = std::move(error);
            }
            if (!listName && name) {
                listName = std::move(name);
            }
        }
        return reader.ok();
    }

    bool readSingle(ReadJsonReader& reader, qsizetype item)
    {
        singleName.reset();
        singleError.clear();
        if (reader.consumeNull()) {
            return true;
        }
        return reader.ok() && readAuthor(reader, Path { item, "author" }, singleName, singleError);
    }

    std::optional<QString> name() const { return listName ? listName : singleName; }
    const QString& error() const { return listError.isEmpty() ? singleError : listError; }
};

bool isIntegerLiteral(std::string_view text)
{
    if (!text.empty() && text.front() == '-') {
        text.remove_prefix(1);
    }
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A numeric "id" as text (JSON Feed 1.1 asks readers to take it as its text): an integer
// digit for digit as written, so that 12345678901234567890 and ...891 stay two items; any
// other number as its value without a needless fraction ("2.50" -> "2.5", "7e2" -> "700").
bool readNumericID(ReadJsonReader& reader, QString& id)
{
    std::string_view text;
    if (!reader.readNumberText(text)) {
        return false;
    }
    if (isIntegerLiteral(text)) {
        id = QString::fromLatin1(text.data(), qsizetype(text.size()));
        return true;
    }
    double value = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size() || !std::isfinite(value)) {
        return reader.fail(QStringLiteral("invalid number"));
    }
    // 2^63 is exactly representable; anything at or above it does not fit.
    if (value == std::trunc(value) && value >= -9223372036854775808.0 && value < 9223372036854775808.0) {
        id = QString::number(static_cast<qint64>(value));
    } else {
        id = QString::number(value, 'g', QLocale::FloatingPointShortest);
    }
    return true;
}

struct ItemFields {
    TextSlot id, url, externalURL, title, contentHTML, contentText, summary, image, bannerImage, datePublished,
        dateModified;
    AuthorSlots authors;
    QStringList tags;
    QString tagsError;

    bool readID(ReadJsonReader& reader)
    {
        id = {};
        switch (reader.peek()) {
        case Token::number: {
            QString text;
            if (!readNumericID(reader, text)) {
                return false;
            }
            id.value = std::move(text);
            return true;
        }
        default:
            return readText(reader, id);
        }
    }

    bool readTags(ReadJsonReader& reader, qsizetype item)
    {
        tags.clear();
        tagsError.clear();
        const ArrayStart start = beginArrayMember(reader, Path { item, "tags" }, tagsError);
        if (start != ArrayStart::elements) {
            return start != ArrayStart::broken;
        }
        for (qsizetype i = 0; reader.nextElement(); ++i) {
            if (reader.peek() == Token::string && tagsError.isEmpty()) {
                QString tag;
                if (!reader.readString(tag)) {
                    return false;
                }
                tags.append(std::move(tag));
                continue;
            }
            if (tagsError.isEmpty()) {
                tagsError = notA(Path { item, "tags", i }, "a string");
            }
            if (!reader.skipValue()) {
                return false;
            }
        }
        return reader.ok();
    }

    // The first mistyped value in the order the fields are listed above.
    QString error(qsizetype item) const
    {
        const std::pair<const TextSlot*, const char*> texts[] = {
            { &id, "id" },
            { &url, "url" },
            { &externalURL, "external_url" },
            { &title, "title" },
            { &contentHTML, "content_html" },
            { &contentText, "content_text" },
            { &summary, "summary" },
            { &image, "image" },
            { &bannerImage, "banner_image" },
            { &datePublished, "date_published" },
            { &dateModified, "date_modified" },
        };
        for (const auto& [slot, name] : texts) {
            if (slot->mistyped) {
                return notA(Path { item, name }, "a string");
            }
        }
        if (!authors.error().isEmpty()) {
            return authors.error();
        }
        return tagsError;
    }
};

// Reads one element of "items" into `item`; `error` gets why it does not map.
bool readItem(ReadJsonReader& reader, qsizetype index, ItemFields& item, QString& error)
{
    if (reader.peek() != Token::object) {
        error = notA(Path { index }, "an object");
        return reader.skipValue();
    }
    reader.beginObject();
    std::string_view key;
    while (reader.nextMember(key)) {
        bool read = true;
        switch (key.size()) {
        case 2: read = key == "id" ? item.readID(reader) : reader.skipValue(); break;
        case 3: read = key == "url" ? readText(reader, item.url) : reader.skipValue(); break;
        case 4:
            read = key == "tags" ? item.readTags(reader, index) : reader.skipValue();
            break;
        case 5:
            read = key == "title" ? readText(reader, item.title)
                : key == "image"  ? readText(reader, item.image)
                                  : reader.skipValue();
            break;
        case 6: read = key == "author" ? item.authors.readSingle(reader, index) : reader.skipValue(); break;
        case 7:
            read = key == "summary" ? readText(reader, item.summary)
                : key == "authors"  ? item.authors.readList(reader, index)
                                    : reader.skipValue();
            break;
        case 12:
            read = key == "external_url" ? readText(reader, item.externalURL)
                : key == "content_html"  ? readText(reader, item.contentHTML)
                : key == "content_text"  ? readText(reader, item.contentText)
                : key == "banner_image"  ? readText(reader, item.bannerImage)
                                         : reader.skipValue();
            break;
        case 13: read = key == "date_modified" ? readText(reader, item.dateModified) : reader.skipValue(); break;
        case 14: read = key == "date_published" ? readText(reader, item.datePublished) : reader.skipValue(); break;
        default: read = reader.skipValue(); break;
        }
        if (!read) {
            return false;
        }
    }
    if (!reader.ok()) {
        return false;
    }
    error = item.error(index);
    return true;
}

// Plain "content_text" as HTML: escaped, one paragraph per piece between blank lines.
QString textToHTML(const QString& text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('&'), QLatin1StringView("&amp;"));
    escaped.replace(QLatin1Char('<'), QLatin1StringView("&lt;"));
    escaped.replace(QLatin1Char('>'), QLatin1StringView("&gt;"));
    QString html;
    html.reserve(escaped.size() + 16);
    const QStringView all(escaped);
    qsizetype start = 0;
    while (true) {
        const qsizetype separator = all.indexOf(QLatin1StringView("\n\n"), start);
        html += QLatin1StringView("<p>");
        html += all.sliced(start, (separator < 0 ? all.size() : separator) - start);
        html += QLatin1StringView("</p>");
        if (separator < 0) {
            break;
        }
        start = separator + 2;
    }
    return html;
}

// A title as shown. JSON Feed titles are plain text: a "<" in one is a character ("Using
// <canvas> in games"), but feeds write character references such as "&#8211;" and "&amp;"
// into them as into HTML, and those are decoded once; white space collapsed, ends trimmed.
QString cleanTitle(const QString& title)
{
    return ArticleExtractorEngine::cleanWhitespace(ArticleExtractorEngine::decodeHTMLEntities(title));
}

// The entry for one item. Its author, when the item names none, is the feed's, which the
// document may give only after the items: `inheritsAuthor` says so.
ParsedFeedEntry makeEntry(ItemFields& item, const QDateTime& parseTime, bool& inheritsAuthor)
{
    ParsedFeedEntry entry;
    entry.link = item.url.value ? item.url.value : item.externalURL.value;
    if (item.id.value && !item.id.value->isEmpty()) {
        entry.guid = *item.id.value;
    } else if (entry.link && !entry.link->isEmpty()) {
        entry.guid = *entry.link;
    } else {
        // Neither id nor address: an identity from the item's own content, stable however
        // many items the feed gains before it.
        const auto text = [](const TextSlot& slot) { return slot.value.value_or(QString()); };
        entry.guid = QStringLiteral("json-item-")
            + FeedParserEngine::contentFingerprint({ text(item.title), text(item.datePublished),
                                                     text(item.dateModified), text(item.contentHTML),
                                                     text(item.contentText), text(item.summary), text(item.image) });
    }
    entry.title = cleanTitle(item.title.value.value_or(QStringLiteral("Untitled")));
    entry.author = item.authors.name();
    inheritsAuthor = !entry.author;
    const auto date = FeedParserEngine::parseDate(item.datePublished.value ? item.datePublished.value
                                                                           : item.dateModified.value);
    entry.publishedAt = date ? *date : parseTime;
    entry.summaryHTML = item.summary.value ? *item.summary.value : item.contentText.value.value_or(QString());
    if (item.contentHTML.value && !item.contentHTML.value->isEmpty()) {
        entry.contentHTML = std::move(*item.contentHTML.value);
    } else if (item.contentText.value && !item.contentText.value->isEmpty()) {
        entry.contentHTML = textToHTML(*item.contentText.value);
    } else {
        entry.contentHTML = item.summary.value.value_or(QString());
    }
    entry.imageURL = item.image.value ? std::move(item.image.value) : std::move(item.bannerImage.value);
    entry.tags = std::move(item.tags);
    return entry;
}

// "items" as the document gave it last: its entries, or why it does not map.
struct ItemsSlot {
    bool present = false;
    QList<ParsedFeedEntry> entries;
    std::vector<bool> inheritsAuthor;
    QString error;

    bool read(ReadJsonReader& reader, const QDateTime& parseTime)
    {
        *this = {};
        const ArrayStart start = beginArrayMember(reader, Path { -1, "items" }, error);
        present = start == ArrayStart::elements || start == ArrayStart::mistyped;
        if (start != ArrayStart::elements) {
            return start != ArrayStart::broken;
        }
        for (qsizetype i = 0; reader.nextElement(); ++i) {
            if (!error.isEmpty()) {
                // The document already fails; the rest need only be well-formed.
                if (!reader.skipValue()) {
                    return false;
                }
                continue;
            }
            ItemFields item;
            if (!readItem(reader, i, item, error)) {
                return false;
            }
            if (error.isEmpty()) {
                bool inherits = false;
                entries.append(makeEntry(item, parseTime, inherits));
                inheritsAuthor.push_back(inherits);
            }
        }
        return reader.ok();
    }
};

} // namespace

namespace FeedParserEngine {

std::expected<ParsedFeed, FeedParseError> parseJSONFeed(const QByteArray& data, const QUrl& sourceFeedURL)
{
    ReadJsonReader reader(data);
    reader.setChecksSkippedNumbers(false);
    if (reader.peek() != Token::object) {
        if (reader.ok() && reader.skipValue() && reader.finish()) {
            return std::unexpected(FeedParseError::jsonParseFailed(QStringLiteral("the document is not a JSON object")));
        }
        return std::unexpected(FeedParseError::jsonParseFailed(
            QStringLiteral("%1 at offset %2").arg(reader.error()).arg(reader.errorOffset())));
    }

    const QDateTime parseTime = QDateTime::currentDateTimeUtc();
    TextSlot version, title, homePage, feedURL, description, icon, favicon;
    AuthorSlots authors;
    ItemsSlot items;
    reader.beginObject();
    std::string_view key;
    while (reader.nextMember(key)) {
        bool read = true;
        if (key == "items") {
            read = items.read(reader, parseTime);
        } else if (key == "title") {
            read = readText(reader, title);
        } else if (key == "version") {
            read = readText(reader, version);
        } else if (key == "home_page_url") {
            read = readText(reader, homePage);
        } else if (key == "feed_url") {
            read = readText(reader, feedURL);
        } else if (key == "description") {
            read = readText(reader, description);
        } else if (key == "icon") {
            read = readText(reader, icon);
        } else if (key == "favicon") {
            read = readText(reader, favicon);
        } else if (key == "authors") {
            read = authors.readList(reader, -1);
        } else if (key == "author") {
            read = authors.readSingle(reader, -1);
        } else {
            read = reader.skipValue();
        }
        if (!read) {
            break;
        }
    }
    if (!reader.finish()) {
        return std::unexpected(FeedParseError::jsonParseFailed(
            QStringLiteral("%1 at offset %2").arg(reader.error()).arg(reader.errorOffset())));
    }

    // Mistyped values, in the order the feed's fields are listed.
    const std::pair<const TextSlot*, const char*> texts[] = {
        { &version, "version" }, { &title, "title" }, { &homePage, "home_page_url" }, { &feedURL, "feed_url" },
        { &description, "description" }, { &icon, "icon" }, { &favicon, "favicon" },
    };
    for (const auto& [slot, name] : texts) {
        if (slot->mistyped) {
            return std::unexpected(FeedParseError::jsonParseFailed(notA(Path { -1, name }, "a string")));
        }
    }
    if (!authors.error().isEmpty()) {
        return std::unexpected(FeedParseError::jsonParseFailed(authors.error()));
    }
    if (!items.error.isEmpty()) {
        return std::unexpected(FeedParseError::jsonParseFailed(items.error));
    }
    if (!items.present && !title.value) {
        return std::unexpected(FeedParseError::unsupportedFormat());
    }

    ParsedFeed feed;
    feed.format = FeedFormat::jsonFeed;
    if (const std::optional<QString> feedAuthor = authors.name()) {
        for (qsizetype i = 0; i < items.entries.size(); ++i) {
            if (items.inheritsAuthor[std::size_t(i)]) {
                items.entries[i].author = feedAuthor;
            }
        }
    }
    feed.entries = std::move(items.entries);
    QString chosenTitle;
    if (title.value) {
        chosenTitle = *title.value;
    } else if (!sourceFeedURL.host().isEmpty()) {
        chosenTitle = sourceFeedURL.host();
    } else {
        chosenTitle = QStringLiteral("JSON Feed");
    }
    feed.title = cleanTitle(chosenTitle);
    feed.siteURL = std::move(homePage.value);
    if (feedURL.value) {
        feed.feedURL = std::move(feedURL.value);
    } else if (!sourceFeedURL.isEmpty()) {
        feed.feedURL = sourceFeedURL.toString(QUrl::FullyEncoded);
    }
    feed.description = std::move(description.value);
    feed.iconURL = icon.value ? std::move(icon.value) : std::move(favicon.value);
    return feed;
}

} // namespace FeedParserEngine
