#include "ReadingBookStructures.h"

#include <QHash>

#include <algorithm>

namespace {

QString joinPlainTexts(const QList<ReadingContentBlock>& blocks)
{
    QString joined;
    for (const ReadingContentBlock& block : blocks) {
        const QString text = block.plainText();
        if (text.isEmpty()) {
            continue;
        }
        if (!joined.isEmpty()) {
            joined += QStringLiteral("\n\n");
        }
        joined += text;
    }
    return joined;
}

} // namespace

namespace ReadModelCoding {
QString joinedPlainText(const QList<ReadingContentBlock>& blocks)
{
    return joinPlainTexts(blocks);
}
} // namespace ReadModelCoding

// --- EBookChapter -------------------------------------------------------------

EBookChapter::EBookChapter(const QString& id, qint64 index, const QString& title, const QString& href,
                           const QList<ReadingContentBlock>& blocks, qint64 wordCount, qint64 estimatedMinutes)
    : id(id)
    , index(index)
    , title(title)
    , href(href)
    , blocks(blocks)
    , wordCount(wordCount)
    , estimatedMinutes(std::max<qint64>(estimatedMinutes, 1))
{
}

QString EBookChapter::plainText() const
{
    return joinPlainTexts(blocks);
}

QJsonObject EBookChapter::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("id"), id);
    object.insert(QStringLiteral("index"), index);
    object.insert(QStringLiteral("title"), title);
    object.insert(QStringLiteral("href"), href);
    object.insert(QStringLiteral("blocks"), ReadModelCoding::toJsonArray(blocks));
    object.insert(QStringLiteral("wordCount"), wordCount);
    object.insert(QStringLiteral("estimatedMinutes"), estimatedMinutes);
    return object;
}

void EBookChapter::writeJson(ReadJsonWriter& writer) const
{
    writer.beginObject();
    ReadModelCoding::writeMember(writer, "blocks", blocks);
    writer.member("estimatedMinutes", estimatedMinutes);
    writer.member("href", href);
    writer.member("id", id);
    writer.member("index", index);
    writer.member("title", title);
    writer.member("wordCount", wordCount);
    writer.endObject();
}

ReadDecoded<EBookChapter> EBookChapter::fromJson(const QJsonValue& value)
{
    return ReadModelCoding::fromJsonValue<EBookChapter>(value);
}

bool EBookChapter::read(ReadJsonReader& reader, EBookChapter& out)
{
    const auto required = ReadModelCoding::readObject(reader, "a chapter is not an object",
        [&](std::string_view key, ReadRequiredKeys& seen) -> std::optional<bool> {
        if (key == "id") {
            seen.mark(0);
            return reader.readString(out.id);
        } else if (key == "index") {
            seen.mark(1);
            return reader.readInt64(out.index);
        } else if (key == "title") {
            seen.mark(2);
            return reader.readString(out.title);
        } else if (key == "href") {
            seen.mark(3);
            return reader.readString(out.href);
        } else if (key == "blocks") {
            out.blocks.clear();
            seen.mark(4);
            return ReadModelCoding::readBodyList(reader, out.blocks);
        } else if (key == "wordCount") {
            seen.mark(5);
            return reader.readInt64(out.wordCount);
        } else if (key == "estimatedMinutes") {
            seen.mark(6);
            return reader.readInt64(out.estimatedMinutes);
        }
        return std::nullopt;
    });
    return required
        && required->check(reader, "chapter", { "id", "index", "title", "href", "blocks", "wordCount", "estimatedMinutes" });
}

size_t qHash(const EBookChapter& chapter, size_t seed)
{
    seed = qHashMulti(seed, chapter.id, chapter.index, chapter.title, chapter.href);
    for (const ReadingContentBlock& block : chapter.blocks) {
        seed = qHash(block, seed);
    }
    return qHashMulti(seed, chapter.wordCount, chapter.estimatedMinutes);
}

// --- EBookTOCEntry ------------------------------------------------------------

EBookTOCEntry::EBookTOCEntry(const QUuid& id, const QString& title, const QString& href, qint64 chapterIndex,
                             qint64 level)
    : id(id)
    , title(title)
    , href(href)
    , chapterIndex(chapterIndex)
    , level(level)
{
}

QJsonObject EBookTOCEntry::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("id"), ReadModelCoding::uuidText(id));
    object.insert(QStringLiteral("title"), title);
    object.insert(QStringLiteral("href"), href);
    object.insert(QStringLiteral("chapterIndex"), chapterIndex);
    object.insert(QStringLiteral("level"), level);
    return object;
}

void EBookTOCEntry::writeJson(ReadJsonWriter& writer) const
{
    writer.beginObject();
    writer.member("chapterIndex", chapterIndex);
    writer.member("href", href);
    writer.memberUuid("id", id);
    writer.member("level", level);
    writer.member("title", title);
    writer.endObject();
}

ReadDecoded<EBookTOCEntry> EBookTOCEntry::fromJson(const QJsonValue& value)
{
    return ReadModelCoding::fromJsonValue<EBookTOCEntry>(value);
}

bool EBookTOCEntry::read(ReadJsonReader& reader, EBookTOCEntry& out)
{
    const auto required = ReadModelCoding::readObject(reader, "a table-of-contents entry is not an object",
        [&](std::string_view key, ReadRequiredKeys& seen) -> std::optional<bool> {
        if (key == "id") {
            seen.mark(0);
            return reader.readUuid(out.id);
        } else if (key == "title") {
            seen.mark(1);
            return reader.readString(out.title);
        } else if (key == "href") {
            seen.mark(2);
            return reader.readString(out.href);
        } else if (key == "chapterIndex") {
            seen.mark(3);
            return reader.readInt64(out.chapterIndex);
        } else if (key == "level") {
            seen.mark(4);
            return reader.readInt64(out.level);
        }
        return std::nullopt;
    });
    return required
        && required->check(reader, "tableOfContents", { "id", "title", "href", "chapterIndex", "level" });
}

size_t qHash(const EBookTOCEntry& entry, size_t seed)
{
    return qHashMulti(seed, entry.id, entry.title, entry.href, entry.chapterIndex, entry.level);
}

// --- ComicPage ----------------------------------------------------------------

ComicPage::ComicPage(qint64 index, const QString& relativePath, const QString& fileName)
    : id(QString::number(index) + QLatin1Char('-') + relativePath)
    , index(index)
    , relativePath(relativePath)
    , fileName(fileName)
{
}

QJsonObject ComicPage::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("id"), id);
    object.insert(QStringLiteral("index"), index);
    object.insert(QStringLiteral("relativePath"), relativePath);
    object.insert(QStringLiteral("fileName"), fileName);
    return object;
}

void ComicPage::writeJson(ReadJsonWriter& writer) const
{
    writer.beginObject();
    writer.member("fileName", fileName);
    writer.member("id", id);
    writer.member("index", index);
    writer.member("relativePath", relativePath);
    writer.endObject();
}

ReadDecoded<ComicPage> ComicPage::fromJson(const QJsonValue& value)
{
    return ReadModelCoding::fromJsonValue<ComicPage>(value);
}

bool ComicPage::read(ReadJsonReader& reader, ComicPage& out)
{
    const auto required = ReadModelCoding::readObject(reader, "a comic page is not an object",
        [&](std::string_view key, ReadRequiredKeys& seen) -> std::optional<bool> {
        if (key == "id") {
            seen.mark(0);
            return reader.readString(out.id);
        } else if (key == "index") {
            seen.mark(1);
            return reader.readInt64(out.index);
        } else if (key == "relativePath") {
            seen.mark(2);
            return reader.readString(out.relativePath);
        } else if (key == "fileName") {
            seen.mark(3);
            return reader.readString(out.fileName);
        }
        return std::nullopt;
    });
    return required
        && required->check(reader, "comicPage", { "id", "index", "relativePath", "fileName" });
}

size_t qHash(const ComicPage& page, size_t seed)
{
    return qHashMulti(seed, page.id, page.index, page.relativePath, page.fileName);
}
