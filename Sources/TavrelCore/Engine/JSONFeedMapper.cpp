// JSON Feed (versions 1 and 1.1) onto ParsedFeed.

#include "FeedParserEngine.h"

#include "ArticleExtractorEngine.h"
#include "PlimJSON.h"
#include "ReadModelCoding.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

namespace {

// The "name" of the first author that has one, from an "authors" array (JSON Feed 1.1)
// or else a single "author" object (1.0). Fails the reader on a mistyped value.
std::optional<QString> authorName(PlimJsonReader& reader)
{
    std::optional<QString> name;
    if (const auto authors = reader.optArray(QStringLiteral("authors"))) {
        for (qsizetype i = 0; i < authors->size(); ++i) {
            const QString path = reader.pathFor(QStringLiteral("authors[%1]").arg(i));
            const QJsonValue value = authors->at(i);
            if (!value.isObject()) {
                reader.fail(QStringLiteral("%1 is not an object").arg(path));
                return std::nullopt;
            }
            PlimJsonReader author(value.toObject(), path);
            const auto authorName = author.optString(QStringLiteral("name"));
            author.optString(QStringLiteral("url"));
            reader.absorb(author);
            if (!name && authorName) {
                name = authorName;
            }
        }
    }
    if (const auto author = reader.optObjectValue(QStringLiteral("author"))) {
        PlimJsonReader single(*author, reader.pathFor(QStringLiteral("author")));
        const auto singleName = single.optString(QStringLiteral("name"));
        single.optString(QStringLiteral("url"));
        reader.absorb(single);
        if (!name) {
            name = singleName;
        }
    }
    return reader.ok() ? name : std::nullopt;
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

// The numeric "id" of every item as the document writes it, by item position (none for an
// item whose id is no number); empty when the document does not decode. A double cannot
// hold every digit of a large id (12345678901234567890), and two ids that differ only in
// the digits it drops must stay two items.
QList<std::optional<QString>> writtenNumericIDs(const QByteArray& data)
{
    using Token = ReadJsonReader::Token;
    ReadJsonReader reader(data);
    QList<std::optional<QString>> ids;
    std::string_view key;
    if (!reader.beginObject()) {
        return {};
    }
    while (reader.nextMember(key)) {
        if (key != "items" || reader.peek() != Token::array) {
            if (!reader.skipValue()) {
                return {};
            }
            continue;
        }
        ids.clear(); // a later duplicate key wins, as in the parsed document
        reader.beginArray();
        while (reader.nextElement()) {
            std::optional<QString> id;
            if (reader.peek() == Token::object) {
                reader.beginObject();
                while (reader.nextMember(key)) {
                    const bool isID = key == "id";
                    std::string_view number;
                    if (isID && reader.peek() == Token::number) {
                        if (!reader.readNumberText(number)) {
                            return {};
                        }
                        id = QString::fromLatin1(number.data(), static_cast<qsizetype>(number.size()));
                    } else {
                        if (isID) {
                            id.reset();
                        }
                        if (!reader.skipValue()) {
                            return {};
                        }
                    }
                }
            } else if (!reader.skipValue()) {
                return {};
            }
            ids.append(std::move(id));
        }
    }
    return reader.ok() ? ids : QList<std::optional<QString>>();
}

bool isIntegerLiteral(QStringView text)
{
    if (text.startsWith(u'-')) {
        text = text.sliced(1);
    }
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar ch) { return ch >= u'0' && ch <= u'9'; });
}

// "id" as text: a string, or a number (JSON Feed 1.1 asks readers to take a numeric id as
// its text): an integer digit for digit as written, any other number without a needless
// fraction. Empty counts as absent.
std::optional<QString> itemID(PlimJsonReader& reader, const std::optional<QString>& writtenNumber)
{
    const QJsonValue value = reader.object().value(QStringLiteral("id"));
    if (value.isNull() || value.isUndefined()) {
        return std::nullopt;
    }
    QString id;
    if (value.isString()) {
        id = value.toString();
    } else if (value.isDouble()) {
        if (writtenNumber && isIntegerLiteral(*writtenNumber)) {
            id = *writtenNumber;
        } else if (const auto integer = PlimJSON::exactInt64(value)) {
            id = QString::number(*integer);
        } else {
            id = QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
        }
    } else {
        reader.fail(QStringLiteral("%1 is not a string").arg(reader.pathFor(QStringLiteral("id"))));
        return std::nullopt;
    }
    return id.isEmpty() ? std::nullopt : std::optional<QString>(id);
}

struct ItemFields {
    std::optional<QString> id, url, externalURL, title, contentHTML, contentText, summary, image, bannerImage,
        datePublished, dateModified, author;
    QStringList tags;
};

bool readItem(const QJsonValue& value, const QString& path, const std::optional<QString>& writtenNumericID,
              ItemFields& item, QString& error)
{
    if (!value.isObject()) {
        error = QStringLiteral("%1 is not an object").arg(path);
        return false;
    }
    PlimJsonReader reader(value.toObject(), path);
    item.id = itemID(reader, writtenNumericID);
    item.url = reader.optString(QStringLiteral("url"));
    item.externalURL = reader.optString(QStringLiteral("external_url"));
    item.title = reader.optString(QStringLiteral("title"));
    item.contentHTML = reader.optString(QStringLiteral("content_html"));
    item.contentText = reader.optString(QStringLiteral("content_text"));
    item.summary = reader.optString(QStringLiteral("summary"));
    item.image = reader.optString(QStringLiteral("image"));
    item.bannerImage = reader.optString(QStringLiteral("banner_image"));
    item.datePublished = reader.optString(QStringLiteral("date_published"));
    item.dateModified = reader.optString(QStringLiteral("date_modified"));
    item.author = authorName(reader);
    if (const auto tags = reader.optArray(QStringLiteral("tags"))) {
        item.tags.reserve(tags->size());
        for (qsizetype i = 0; i < tags->size(); ++i) {
            const QJsonValue tag = tags->at(i);
            if (!tag.isString()) {
                reader.fail(QStringLiteral("%1 is not a string").arg(reader.pathFor(QStringLiteral("tags[%1]").arg(i))));
                break;
            }
            item.tags.append(tag.toString());
        }
    }
    if (!reader.ok()) {
        error = reader.error();
        return false;
    }
    return true;
}

ParsedFeedEntry makeEntry(ItemFields& item, const std::optional<QString>& feedAuthor, const QDateTime& parseTime)
{
    ParsedFeedEntry entry;
    entry.link = item.url ? item.url : item.externalURL;
    if (item.id) {
        entry.guid = *item.id;
    } else if (entry.link && !entry.link->isEmpty()) {
        entry.guid = *entry.link;
    } else {
        // Neither id nor address: an identity from the item's own content, stable however
        // many items the feed gains before it.
        const auto text = [](const std::optional<QString>& value) { return value.value_or(QString()); };
        entry.guid = QStringLiteral("json-item-")
            + FeedParserEngine::contentFingerprint({ text(item.title), text(item.datePublished),
                                                     text(item.dateModified), text(item.contentHTML),
                                                     text(item.contentText), text(item.summary), text(item.image) });
    }
    entry.title = ArticleExtractorEngine::cleanWhitespace(item.title.value_or(QStringLiteral("Untitled")));
    entry.author = item.author ? item.author : feedAuthor;
    const auto date = FeedParserEngine::parseDate(item.datePublished ? item.datePublished : item.dateModified);
    entry.publishedAt = date ? *date : parseTime;
    entry.summaryHTML = item.summary ? *item.summary : item.contentText.value_or(QString());
    if (item.contentHTML && !item.contentHTML->isEmpty()) {
        entry.contentHTML = std::move(*item.contentHTML);
    } else if (item.contentText && !item.contentText->isEmpty()) {
        entry.contentHTML = textToHTML(*item.contentText);
    } else {
        entry.contentHTML = item.summary.value_or(QString());
    }
    entry.imageURL = item.image ? item.image : item.bannerImage;
    entry.tags = std::move(item.tags);
    return entry;
}

} // namespace

namespace FeedParserEngine {

std::expected<ParsedFeed, FeedParseError> parseJSONFeed(const QByteArray& data, const QUrl& sourceFeedURL)
{
    auto document = PlimJSON::parse(data);
    if (!document) {
        return std::unexpected(FeedParseError::jsonParseFailed(document.error().message));
    }
    if (!document->isObject()) {
        return std::unexpected(FeedParseError::jsonParseFailed(QStringLiteral("the document is not a JSON object")));
    }
    PlimJsonReader reader(document->toObject());
    reader.optString(QStringLiteral("version"));
    const auto title = reader.optString(QStringLiteral("title"));
    const auto homePage = reader.optString(QStringLiteral("home_page_url"));
    const auto feedURL = reader.optString(QStringLiteral("feed_url"));
    const auto description = reader.optString(QStringLiteral("description"));
    const auto icon = reader.optString(QStringLiteral("icon"));
    const auto favicon = reader.optString(QStringLiteral("favicon"));
    const auto feedAuthor = authorName(reader);
    const auto items = reader.optArray(QStringLiteral("items"));
    if (!reader.ok()) {
        return std::unexpected(FeedParseError::jsonParseFailed(reader.error()));
    }
    if (!items && !title) {
        return std::unexpected(FeedParseError::unsupportedFormat());
    }

    ParsedFeed feed;
    feed.format = FeedFormat::jsonFeed;
    if (items) {
        const QDateTime parseTime = QDateTime::currentDateTimeUtc();
        feed.entries.reserve(items->size());
        QString error;
        std::optional<QList<std::optional<QString>>> numericIDs; // read once, when first needed
        for (qsizetype i = 0; i < items->size(); ++i) {
            const QJsonValue value = items->at(i);
            if (!numericIDs && value.toObject().value(QStringLiteral("id")).isDouble()) {
                numericIDs = writtenNumericIDs(data);
            }
            ItemFields item;
            if (!readItem(value, QStringLiteral("items[%1]").arg(i), numericIDs ? numericIDs->value(i) : std::nullopt,
                          item, error)) {
                return std::unexpected(FeedParseError::jsonParseFailed(error));
            }
            feed.entries.append(makeEntry(item, feedAuthor, parseTime));
        }
    }
    QString chosenTitle;
    if (title) {
        chosenTitle = *title;
    } else if (!sourceFeedURL.host().isEmpty()) {
        chosenTitle = sourceFeedURL.host();
    } else {
        chosenTitle = QStringLiteral("JSON Feed");
    }
    feed.title = ArticleExtractorEngine::cleanWhitespace(chosenTitle);
    feed.siteURL = homePage;
    if (feedURL) {
        feed.feedURL = feedURL;
    } else if (!sourceFeedURL.isEmpty()) {
        feed.feedURL = sourceFeedURL.toString(QUrl::FullyEncoded);
    }
    feed.description = description;
    feed.iconURL = icon ? icon : favicon;
    return feed;
}

} // namespace FeedParserEngine
