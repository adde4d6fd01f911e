#pragma once

// Imports EPUB books and CBZ comics into the library.
//
// Each import unpacks the archive into a folder of its own, named by the new item's id,
// inside the books cache directory (normally <library>/Books), and returns the item; the
// content stays on disk and the item points into the folder. Archives are read in process
// with libarchive. Before a byte is written every entry is checked: its name must stay
// inside the folder, it must be a plain file or folder (no links, no devices), and the
// archive must stay within the size, entry-count and compression-ratio limits. A failed
// import removes its folder again.
//
// The engine is immutable: one engine may be used from several threads. Every operation
// is synchronous and blocks the calling thread (call it from a worker, never the GUI
// thread).

#include "EBookEngineError.h"
#include "ReadingItem.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <expected>
#include <optional>

// How far an archive may unpack. An archive beyond any limit is refused before anything
// is written (and, should its directory lie about the sizes, as soon as the lie shows).
struct EBookArchiveLimits {
    // Sum of the unpacked sizes of all entries.
    qint64 maxTotalBytes = qint64(2) * 1024 * 1024 * 1024;
    // Number of entries, folders included.
    qint64 maxEntries = 20000;
    // Unpacked bytes per byte of archive file, checked once the total passes
    // `ratioCheckedFromBytes` (small archives of text may legitimately compress well).
    qint64 maxCompressionRatio = 100;
    qint64 ratioCheckedFromBytes = qint64(64) * 1024 * 1024;
};

class EBookEngine {
public:
    // Lower-case extensions (without dot) of the files that count as comic pages.
    static const QSet<QString>& supportedComicExtensions();

    // Without a directory: <data folder>/Korvahn/Tavrel/Books (the library's Books folder).
    // Nothing is created on disk.
    explicit EBookEngine(const std::optional<QString>& booksCacheDirectory = std::nullopt,
                         EBookArchiveLimits limits = {});

    const QString& booksCacheDirectory() const { return m_booksCacheDirectory; }
    const EBookArchiveLimits& limits() const { return m_limits; }

    // By the file's extension, case ignored: "epub" -> importEPUB, "cbz" -> importCBZ,
    // anything else -> unsupportedFileFormat (nothing written).
    std::expected<ReadingItem, EBookEngineError> importBook(const QString& filePath) const;
    std::expected<ReadingItem, EBookEngineError> importCBZ(const QString& filePath) const;
    std::expected<ReadingItem, EBookEngineError> importEPUB(const QString& filePath) const;

    // Unpacks a ZIP archive into `targetFolder` (created with its parents after every
    // entry passed the checks). On failure the caller removes the folder.
    std::expected<void, EBookEngineError> unpackZipSafely(const QString& archivePath,
                                                          const QString& targetFolder) const;

    // Whether an archive entry name could escape its folder: after "\" becomes "/", it
    // begins with "/", starts with a drive letter ("C:"), or has a ".." component.
    static bool isUnsafeEntryName(const QString& entryName);

    // The page images below `folder` in page order (empty when the folder cannot be
    // walked). Hidden files and folders, "._*" files, "__MACOSX" folders, symbolic links
    // and everything but regular files with a comic extension are skipped.
    static QList<ComicPage> collectSortedComicPages(const QString& folder);
    // Relative paths in page order: a stable sort by PlimNaturalOrder::compare (digit
    // runs by value, case ignored, never two different paths equal).
    static QStringList sortComicPagePaths(const QStringList& paths);

private:
    QString newItemFolder(QUuid* id) const;

    QString m_booksCacheDirectory;
    EBookArchiveLimits m_limits;
};
