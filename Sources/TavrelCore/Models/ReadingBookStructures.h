#pragma once

#include "ReadingContentBlock.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

namespace ReadModelCoding {
// The non-empty plain texts of the blocks joined by two line feeds.
QString joinedPlainText(const QList<ReadingContentBlock>& blocks);
} // namespace ReadModelCoding

// One chapter of an EPUB book.
struct EBookChapter {
    QString id;     // the spine entry's identifier within its book
    qint64 index = 0;
    QString title;
    QString href;
    QList<ReadingContentBlock> blocks;
    qint64 wordCount = 0;
    qint64 estimatedMinutes = 1;

    EBookChapter() = default;
    // estimatedMinutes below 1 becomes 1; everything else is stored unchanged.
    EBookChapter(const QString& id, qint64 index, const QString& title, const QString& href,
                 const QList<ReadingContentBlock>& blocks, qint64 wordCount, qint64 estimatedMinutes);

    // The non-empty plain texts of the blocks joined by two line feeds.
    QString plainText() const;

    QJsonObject toJson() const;
    void writeJson(ReadJsonWriter& writer) const;
    static ReadDecoded<EBookChapter> fromJson(const QJsonValue& value);
    // Reads one record at the reader's position (the file decoder).
    static bool read(ReadJsonReader& reader, EBookChapter& out);

    bool operator==(const EBookChapter& other) const = default;
};

// One line of a book's table of contents.
struct EBookTOCEntry {
    QUuid id;
    QString title;
    QString href;
    qint64 chapterIndex = 0;
    qint64 level = 0;

    EBookTOCEntry() = default;
    EBookTOCEntry(const QUuid& id, const QString& title, const QString& href, qint64 chapterIndex, qint64 level);

    QJsonObject toJson() const;
    void writeJson(ReadJsonWriter& writer) const;
    static ReadDecoded<EBookTOCEntry> fromJson(const QJsonValue& value);
    // Reads one record at the reader's position (the file decoder).
    static bool read(ReadJsonReader& reader, EBookTOCEntry& out);

    bool operator==(const EBookTOCEntry& other) const = default;
};

// One page image of a comic archive.
struct ComicPage {
    QString id; // "<index>-<relativePath>", made by the constructor, kept as read from files
    qint64 index = 0;
    QString relativePath; // relative to the item's bookDirectoryPath
    QString fileName;

    ComicPage() = default;
    ComicPage(qint64 index, const QString& relativePath, const QString& fileName);

    QJsonObject toJson() const;
    void writeJson(ReadJsonWriter& writer) const;
    static ReadDecoded<ComicPage> fromJson(const QJsonValue& value);
    // Reads one record at the reader's position (the file decoder).
    static bool read(ReadJsonReader& reader, ComicPage& out);

    bool operator==(const ComicPage& other) const = default;
};

size_t qHash(const EBookChapter& chapter, size_t seed = 0);
size_t qHash(const EBookTOCEntry& entry, size_t seed = 0);
size_t qHash(const ComicPage& page, size_t seed = 0);
