#pragma once

#include "PlimLanguage.h"
#include "ReadingBookStructures.h"
#include "ReadingContentBlock.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <optional>

// What a library item is. Raw values are the case names.
enum class ReadingSourceKind { rssFeed, webArticle, epubBook, cbzComic };

QString toString(ReadingSourceKind kind);
template <>
std::optional<ReadingSourceKind> fromString<ReadingSourceKind>(const QString& rawValue);
template <>
const QList<ReadingSourceKind>& allCases<ReadingSourceKind>();

// "RSS", "Web" (through plimText), "EPUB", "CBZ".
QString localizedLabel(ReadingSourceKind kind, std::optional<PlimLanguage> language = std::nullopt);
// Name of the icon lists and menus show for the kind (a symbol name the views map).
QString symbolName(ReadingSourceKind kind);

// How many characters of a title (of an item or a feed) are shown, in the reading window
// and by the command-line tool; a longer one is cut there with an ellipsis
// (PlimTextUtils::cappedText).
inline constexpr qsizetype shownTitleCharacterLimit = 1'000;

// One entry of the reading library: a feed article, a saved web article, an EPUB book or
// a CBZ comic. A plain value. `id` and `kind` identify the item and are never changed;
// every other field may be assigned freely (no rule is applied on assignment).
struct ReadingItem {
    QUuid id;
    ReadingSourceKind kind = ReadingSourceKind::webArticle;
    std::optional<QUuid> feedID;
    QString sourceName;
    std::optional<QString> guid;
    QString title;
    std::optional<QString> author;
    std::optional<QString> url;
    std::optional<QString> leadImageURL;
    std::optional<QString> localCoverPath;
    QString excerpt;
    QList<ReadingContentBlock> blocks;
    std::optional<QString> bookDirectoryPath;
    QList<EBookChapter> chapters;
    QList<EBookTOCEntry> tableOfContents;
    QList<ComicPage> comicPages;
    QDateTime publishedAt;
    QDateTime savedAt;
    std::optional<QDateTime> lastOpenedAt;
    bool isRead = false;
    bool isStarred = false;
    qint64 wordCount = 0;
    qint64 estimatedMinutes = 1;
    qint64 currentChapterIndex = 0;
    qint64 currentPageIndex = 0;
    double readingProgress = 0;
    QStringList tags;

    ReadingItem() = default;
    // Stores every argument, with these clamps: a negative wordCount becomes 0,
    // estimatedMinutes below 1 becomes 1, negative indexes become 0, readingProgress is
    // forced into 0...1 (NaN becomes 0).
    ReadingItem(const QUuid& id, ReadingSourceKind kind, const std::optional<QUuid>& feedID, const QString& sourceName,
                const std::optional<QString>& guid, const QString& title, const std::optional<QString>& author,
                const std::optional<QString>& url, const std::optional<QString>& leadImageURL,
                const std::optional<QString>& localCoverPath, const QString& excerpt,
                const QList<ReadingContentBlock>& blocks, const std::optional<QString>& bookDirectoryPath,
                const QList<EBookChapter>& chapters, const QList<EBookTOCEntry>& tableOfContents,
                const QList<ComicPage>& comicPages, const QDateTime& publishedAt, const QDateTime& savedAt,
                const std::optional<QDateTime>& lastOpenedAt, bool isRead, bool isStarred, qint64 wordCount,
                qint64 estimatedMinutes, qint64 currentChapterIndex, qint64 currentPageIndex, double readingProgress,
                const QStringList& tags);

    // The chapter being read (index clamped into the chapters), absent without chapters.
    std::optional<EBookChapter> currentChapter() const;
    // The blocks the reader shows: a book's current chapter, nothing for a comic.
    QList<ReadingContentBlock> activeBlocks() const;
    // Title of the chapter being read, for books only.
    std::optional<QString> activeChapterTitle() const;
    // The text read-aloud speaks and the reading assistant is given.
    QString activePlainText() const;
    // Reading progress as a whole percentage 0...100.
    qint64 displayProgressPercent() const;
    // "7 min read", "12 ch · 2h 5m", "24 pages" and their Turkish forms.
    QString formattedReadingTime(std::optional<PlimLanguage> language = std::nullopt) const;
    // File of a comic page inside bookDirectoryPath; absent for an index out of range or
    // without a folder. The file need not exist.
    std::optional<QUrl> resolvedComicPageURL(qint64 index) const;

    QJsonObject toJson() const;
    void writeJson(ReadJsonWriter& writer) const;
    static ReadDecoded<ReadingItem> fromJson(const QJsonValue& value);
    // Reads one record at the reader's position (the file decoder).
    static bool read(ReadJsonReader& reader, ReadingItem& out);

    bool operator==(const ReadingItem& other) const = default;
};

size_t qHash(const ReadingItem& item, size_t seed = 0);
