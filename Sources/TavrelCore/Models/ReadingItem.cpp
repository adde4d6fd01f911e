#include "ReadingItem.h"

#include "PlimText.h"

#include <QHash>

#include <algorithm>
#include <cmath>

// --- ReadingSourceKind --------------------------------------------------------

QString toString(ReadingSourceKind kind)
{
    switch (kind) {
    case ReadingSourceKind::rssFeed: return QStringLiteral("rssFeed");
    case ReadingSourceKind::webArticle: return QStringLiteral("webArticle");
    case ReadingSourceKind::epubBook: return QStringLiteral("epubBook");
    case ReadingSourceKind::cbzComic: return QStringLiteral("cbzComic");
    }
    return {};
}

template <>
std::optional<ReadingSourceKind> fromString<ReadingSourceKind>(const QString& rawValue)
{
    return caseForRawValue<ReadingSourceKind>(rawValue);
}

template <>
const QList<ReadingSourceKind>& allCases<ReadingSourceKind>()
{
    static const QList<ReadingSourceKind> cases { ReadingSourceKind::rssFeed, ReadingSourceKind::webArticle,
                                                  ReadingSourceKind::epubBook, ReadingSourceKind::cbzComic };
    return cases;
}

QString localizedLabel(ReadingSourceKind kind, std::optional<PlimLanguage> language)
{
    switch (kind) {
    case ReadingSourceKind::rssFeed: return plimText(QStringLiteral("RSS"), QStringLiteral("RSS"), {}, language);
    case ReadingSourceKind::webArticle: return plimText(QStringLiteral("Web"), QStringLiteral("Web"), {}, language);
    case ReadingSourceKind::epubBook: return QStringLiteral("EPUB");
    case ReadingSourceKind::cbzComic: return QStringLiteral("CBZ");
    }
    return {};
}

QString symbolName(ReadingSourceKind kind)
{
    switch (kind) {
    case ReadingSourceKind::rssFeed: return QStringLiteral("dot.radiowaves.up.forward");
    case ReadingSourceKind::webArticle: return QStringLiteral("globe");
    case ReadingSourceKind::epubBook: return QStringLiteral("book.closed.fill");
    case ReadingSourceKind::cbzComic: return QStringLiteral("photo.stack.fill");
    }
    return {};
}

// --- ReadingItem --------------------------------------------------------------

namespace {

double clampedProgress(double value)
{
    if (!(value >= 0)) {
        return 0; // negative or NaN
    }
    return std::min(value, 1.0);
}

void insertOptional(QJsonObject& object, const QString& key, const std::optional<QString>& value)
{
    if (value) {
        object.insert(key, *value);
    }
}

} // namespace

ReadingItem::ReadingItem(const QUuid& id, ReadingSourceKind kind, const std::optional<QUuid>& feedID,
                         const QString& sourceName, const std::optional<QString>& guid, const QString& title,
                         const std::optional<QString>& author, const std::optional<QString>& url,
                         const std::optional<QString>& leadImageURL, const std::optional<QString>& localCoverPath,
                         const QString& excerpt, const QList<ReadingContentBlock>& blocks,
                         const std::optional<QString>& bookDirectoryPath, const QList<EBookChapter>& chapters,
                         const QList<EBookTOCEntry>& tableOfContents, const QList<ComicPage>& comicPages,
                         const QDateTime& publishedAt, const QDateTime& savedAt,
                         const std::optional<QDateTime>& lastOpenedAt, bool isRead, bool isStarred, qint64 wordCount,
                         qint64 estimatedMinutes, qint64 currentChapterIndex, qint64 currentPageIndex,
                         double readingProgress, const QStringList& tags)
    : id(id)
    , kind(kind)
    , feedID(feedID)
    , sourceName(sourceName)
    , guid(guid)
    , title(title)
    , author(author)
    , url(url)
    , leadImageURL(leadImageURL)
    , localCoverPath(localCoverPath)
    , excerpt(excerpt)
    , blocks(blocks)
    , bookDirectoryPath(bookDirectoryPath)
    , chapters(chapters)
    , tableOfContents(tableOfContents)
    , comicPages(comicPages)
    , publishedAt(publishedAt)
    , savedAt(savedAt)
    , lastOpenedAt(lastOpenedAt)
    , isRead(isRead)
    , isStarred(isStarred)
    , wordCount(std::max<qint64>(wordCount, 0))
    , estimatedMinutes(std::max<qint64>(estimatedMinutes, 1))
    , currentChapterIndex(std::max<qint64>(currentChapterIndex, 0))
    , currentPageIndex(std::max<qint64>(currentPageIndex, 0))
    , readingProgress(clampedProgress(readingProgress))
    , tags(tags)
{
}

std::optional<EBookChapter> ReadingItem::currentChapter() const
{
    if (chapters.isEmpty()) {
        return std::nullopt;
    }
    const qint64 last = chapters.size() - 1;
    const qint64 index = std::clamp<qint64>(currentChapterIndex, 0, last);
    return chapters.at(index);
}

QList<ReadingContentBlock> ReadingItem::activeBlocks() const
{
    switch (kind) {
    case ReadingSourceKind::epubBook:
        if (auto chapter = currentChapter()) {
            return chapter->blocks;
        }
        return blocks;
    case ReadingSourceKind::cbzComic:
        return {};
    case ReadingSourceKind::rssFeed:
    case ReadingSourceKind::webArticle:
        break;
    }
    return blocks;
}

std::optional<QString> ReadingItem::activeChapterTitle() const
{
    if (kind != ReadingSourceKind::epubBook) {
        return std::nullopt;
    }
    if (auto chapter = currentChapter()) {
        return chapter->title;
    }
    return std::nullopt;
}

QString ReadingItem::activePlainText() const
{
    switch (kind) {
    case ReadingSourceKind::rssFeed:
    case ReadingSourceKind::webArticle: {
        const QString joined = ReadModelCoding::joinedPlainText(blocks);
        return joined.isEmpty() ? excerpt : joined;
    }
    case ReadingSourceKind::epubBook:
        if (auto chapter = currentChapter()) {
            return chapter->plainText();
        }
        return excerpt;
    case ReadingSourceKind::cbzComic:
        return title;
    }
    return excerpt;
}

qint64 ReadingItem::displayProgressPercent() const
{
    if (!(readingProgress >= 0)) {
        return 0;
    }
    return static_cast<qint64>(std::round(std::min(readingProgress, 1.0) * 100.0));
}

QString ReadingItem::formattedReadingTime(std::optional<PlimLanguage> language) const
{
    const QString minutes = QString::number(estimatedMinutes);
    switch (kind) {
    case ReadingSourceKind::rssFeed:
    case ReadingSourceKind::webArticle:
        return plimText(minutes + QStringLiteral(" min read"), minutes + QStringLiteral(" dk okuma"), {}, language);
    case ReadingSourceKind::epubBook: {
        const QString chapterCount = QString::number(chapters.size());
        if (estimatedMinutes < 60) {
            return plimText(chapterCount + QStringLiteral(" ch \u00B7 ") + minutes + QStringLiteral(" min"),
                            chapterCount + QStringLiteral(" b\u00F6l \u00B7 ") + minutes + QStringLiteral(" dk"), {},
                            language);
        }
        const QString hours = QString::number(estimatedMinutes / 60);
        const QString rest = QString::number(estimatedMinutes - 60 * (estimatedMinutes / 60));
        return plimText(chapterCount + QStringLiteral(" ch \u00B7 ") + hours + QStringLiteral("h ") + rest
                            + QStringLiteral("m"),
                        chapterCount + QStringLiteral(" b\u00F6l \u00B7 ") + hours + QStringLiteral("s ") + rest
                            + QStringLiteral("dk"),
                        {}, language);
    }
    case ReadingSourceKind::cbzComic: {
        const QString pages = QString::number(comicPages.size());
        return plimText(pages + QStringLiteral(" pages"), pages + QStringLiteral(" sayfa"), {}, language);
    }
    }
    return {};
}

std::optional<QUrl> ReadingItem::resolvedComicPageURL(qint64 index) const
{
    if (!bookDirectoryPath || index < 0 || index >= comicPages.size()) {
        return std::nullopt;
    }
    QString folder = *bookDirectoryPath;
    if (!folder.endsWith(QLatin1Char('/'))) {
        folder += QLatin1Char('/');
    }
    return QUrl::fromLocalFile(folder + comicPages.at(index).relativePath);
}

QJsonObject ReadingItem::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("id"), ReadModelCoding::uuidText(id));
    object.insert(QStringLiteral("kind"), toString(kind));
    if (feedID) {
        object.insert(QStringLiteral("feedID"), ReadModelCoding::uuidText(*feedID));
    }
    object.insert(QStringLiteral("sourceName"), sourceName);
    insertOptional(object, QStringLiteral("guid"), guid);
    object.insert(QStringLiteral("title"), title);
    insertOptional(object, QStringLiteral("author"), author);
    insertOptional(object, QStringLiteral("url"), url);
    insertOptional(object, QStringLiteral("leadImageURL"), leadImageURL);
    insertOptional(object, QStringLiteral("localCoverPath"), localCoverPath);
    object.insert(QStringLiteral("excerpt"), excerpt);
    object.insert(QStringLiteral("blocks"), ReadModelCoding::toJsonArray(blocks));
    insertOptional(object, QStringLiteral("bookDirectoryPath"), bookDirectoryPath);
    object.insert(QStringLiteral("chapters"), ReadModelCoding::toJsonArray(chapters));
    object.insert(QStringLiteral("tableOfContents"), ReadModelCoding::toJsonArray(tableOfContents));
    object.insert(QStringLiteral("comicPages"), ReadModelCoding::toJsonArray(comicPages));
    object.insert(QStringLiteral("publishedAt"), ReadModelCoding::dateText(publishedAt));
    object.insert(QStringLiteral("savedAt"), ReadModelCoding::dateText(savedAt));
    if (lastOpenedAt) {
        object.insert(QStringLiteral("lastOpenedAt"), ReadModelCoding::dateText(*lastOpenedAt));
    }
    object.insert(QStringLiteral("isRead"), isRead);
    object.insert(QStringLiteral("isStarred"), isStarred);
    object.insert(QStringLiteral("wordCount"), wordCount);
    object.insert(QStringLiteral("estimatedMinutes"), estimatedMinutes);
    object.insert(QStringLiteral("currentChapterIndex"), currentChapterIndex);
    object.insert(QStringLiteral("currentPageIndex"), currentPageIndex);
    object.insert(QStringLiteral("readingProgress"), ReadModelCoding::finiteOr(readingProgress, 0, 1));
    object.insert(QStringLiteral("tags"), QJsonArray::fromStringList(tags));
    return object;
}

void ReadingItem::writeJson(ReadJsonWriter& writer) const
{
    // Keys in sorted order.
    writer.beginObject();
    writer.optionalMember("author", author);
    ReadModelCoding::writeMember(writer, "blocks", blocks);
    writer.optionalMember("bookDirectoryPath", bookDirectoryPath);
    ReadModelCoding::writeMember(writer, "chapters", chapters);
    ReadModelCoding::writeMember(writer, "comicPages", comicPages);
    writer.member("currentChapterIndex", currentChapterIndex);
    writer.member("currentPageIndex", currentPageIndex);
    writer.member("estimatedMinutes", estimatedMinutes);
    writer.member("excerpt", excerpt);
    if (feedID) {
        writer.memberUuid("feedID", *feedID);
    }
    writer.optionalMember("guid", guid);
    writer.memberUuid("id", id);
    writer.member("isRead", isRead);
    writer.member("isStarred", isStarred);
    writer.member("kind", toString(kind));
    if (lastOpenedAt) {
        writer.memberDate("lastOpenedAt", *lastOpenedAt);
    }
    writer.optionalMember("leadImageURL", leadImageURL);
    writer.optionalMember("localCoverPath", localCoverPath);
    writer.memberDate("publishedAt", publishedAt);
    writer.memberNumber("readingProgress", ReadModelCoding::finiteOr(readingProgress, 0, 1));
    writer.memberDate("savedAt", savedAt);
    writer.member("sourceName", sourceName);
    ReadModelCoding::writeMember(writer, "tableOfContents", tableOfContents);
    writer.key("tags");
    writer.stringList(tags);
    writer.member("title", title);
    writer.optionalMember("url", url);
    writer.member("wordCount", wordCount);
    writer.endObject();
}

ReadDecoded<ReadingItem> ReadingItem::fromJson(const QJsonValue& value)
{
    return ReadModelCoding::fromJsonValue<ReadingItem>(value);
}

bool ReadingItem::read(ReadJsonReader& reader, ReadingItem& out)
{
    using ReadModelCoding::readOptionalString;
    const auto required = ReadModelCoding::readObject(reader, "an item is not an object",
        [&](std::string_view key, ReadRequiredKeys& seen) -> std::optional<bool> {
        if (key == "blocks") {
            out.blocks.clear();
            seen.mark(5);
            return ReadModelCoding::readBodyList(reader, out.blocks);
        } else if (key == "id") {
            seen.mark(0);
            return reader.readUuid(out.id);
        } else if (key == "kind") {
            seen.mark(1);
            return ReadModelCoding::readEnumeration(reader, out.kind, "kind");
        } else if (key == "sourceName") {
            seen.mark(2);
            return reader.readString(out.sourceName);
        } else if (key == "title") {
            seen.mark(3);
            return reader.readString(out.title);
        } else if (key == "excerpt") {
            seen.mark(4);
            return reader.readString(out.excerpt);
        } else if (key == "chapters") {
            out.chapters.clear();
            seen.mark(6);
            // Kept in a listing too, without their blocks: a book's row says how many
            // chapters it has.
            return ReadModelCoding::readList(reader, out.chapters);
        } else if (key == "tableOfContents") {
            out.tableOfContents.clear();
            seen.mark(7);
            return ReadModelCoding::readBodyList(reader, out.tableOfContents);
        } else if (key == "comicPages") {
            out.comicPages.clear();
            seen.mark(8);
            // Small records, kept in a listing too: a comic's row counts its pages.
            return ReadModelCoding::readList(reader, out.comicPages);
        } else if (key == "publishedAt") {
            seen.mark(9);
            return reader.readDate(out.publishedAt);
        } else if (key == "savedAt") {
            seen.mark(10);
            return reader.readDate(out.savedAt);
        } else if (key == "isRead") {
            seen.mark(11);
            return reader.readBool(out.isRead);
        } else if (key == "isStarred") {
            seen.mark(12);
            return reader.readBool(out.isStarred);
        } else if (key == "wordCount") {
            seen.mark(13);
            return reader.readInt64(out.wordCount);
        } else if (key == "estimatedMinutes") {
            seen.mark(14);
            return reader.readInt64(out.estimatedMinutes);
        } else if (key == "currentChapterIndex") {
            seen.mark(15);
            return reader.readInt64(out.currentChapterIndex);
        } else if (key == "currentPageIndex") {
            seen.mark(16);
            return reader.readInt64(out.currentPageIndex);
        } else if (key == "readingProgress") {
            seen.mark(17);
            return reader.readDouble(out.readingProgress);
        } else if (key == "tags") {
            out.tags.clear();
            seen.mark(18);
            return ReadModelCoding::readStringList(reader, out.tags);
        } else if (key == "feedID") {
            return ReadModelCoding::readOptionalUuid(reader, out.feedID);
        } else if (key == "guid") {
            return readOptionalString(reader, out.guid);
        } else if (key == "author") {
            return readOptionalString(reader, out.author);
        } else if (key == "url") {
            return readOptionalString(reader, out.url);
        } else if (key == "leadImageURL") {
            return readOptionalString(reader, out.leadImageURL);
        } else if (key == "localCoverPath") {
            return readOptionalString(reader, out.localCoverPath);
        } else if (key == "bookDirectoryPath") {
            return readOptionalString(reader, out.bookDirectoryPath);
        } else if (key == "lastOpenedAt") {
            return ReadModelCoding::readOptionalDate(reader, out.lastOpenedAt);
        }
        return std::nullopt;
    });
    return required
        && required->check(reader, "item",
                          { "id", "kind", "sourceName", "title", "excerpt", "blocks", "chapters", "tableOfContents",
                            "comicPages", "publishedAt", "savedAt", "isRead", "isStarred", "wordCount",
                            "estimatedMinutes", "currentChapterIndex", "currentPageIndex", "readingProgress", "tags" });
}

size_t qHash(const ReadingItem& item, size_t seed)
{
    seed = qHashMulti(seed, item.id, static_cast<int>(item.kind), item.feedID.has_value(),
                      item.feedID.value_or(QUuid()), item.sourceName, item.guid.value_or(QString()), item.title,
                      item.author.value_or(QString()), item.url.value_or(QString()));
    seed = qHashMulti(seed, item.leadImageURL.value_or(QString()), item.localCoverPath.value_or(QString()),
                      item.excerpt);
    for (const ReadingContentBlock& block : item.blocks) {
        seed = qHash(block, seed);
    }
    seed = qHash(item.bookDirectoryPath.value_or(QString()), seed);
    for (const EBookChapter& chapter : item.chapters) {
        seed = qHash(chapter, seed);
    }
    for (const EBookTOCEntry& entry : item.tableOfContents) {
        seed = qHash(entry, seed);
    }
    for (const ComicPage& page : item.comicPages) {
        seed = qHash(page, seed);
    }
    seed = qHashMulti(seed, item.publishedAt, item.savedAt, item.lastOpenedAt.value_or(QDateTime()), item.isRead,
                      item.isStarred, item.wordCount, item.estimatedMinutes, item.currentChapterIndex,
                      item.currentPageIndex, item.readingProgress);
    return qHashRange(item.tags.begin(), item.tags.end(), seed);
}
