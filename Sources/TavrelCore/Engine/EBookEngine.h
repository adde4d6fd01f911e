#pragma once

// Imports EPUB books and CBZ comics into the library.
//
// Each import unpacks the archive into a folder of its own, named by the new item's id,
// inside the books cache directory (normally <library>/Books), and returns the item; the
// content stays on disk and the item points into the folder. Archives are read in process
// with libarchive, and only when they are regular files (a pipe or device named .epub is
// refused before anything reads it). Before a byte is written every entry is checked: its
// name must stay inside the folder, it must be a plain file or folder (no links, no
// devices), and the archive must stay within the size, entry-count and compression-ratio
// limits; the bytes actually unpacked are counted against the same limits, so an archive
// whose entries declare no sizes is held to them too.
//
// The import works in a hidden folder ".import-<process id>-<item id>" beside the final
// one and renames it into place only when the item is complete, with the item written into
// it as the book's record: a failed or cancelled import removes its folder. Every import is
// marked as in progress by its process until the caller has stored its item and released
// the mark (EBookImportFolder::releaseMark); what a killed import left behind is removed
// when the next import starts, and a book already moved into place is the library's
// clean-up's (EBookImportFolder::removeAbandoned), which lists it again from its record
// where the library lost its item.
//
// The engine is immutable: one engine may be used from several threads. Every operation
// is synchronous and blocks the calling thread (call it from a worker, never the GUI
// thread).

#include "EBookEngineError.h"
#include "ReadingItem.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <expected>
#include <functional>
#include <mutex>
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

// What one book may add to the library and cost to read. A book beyond any limit fails
// with EBookEngineError::bookTooLarge and adds nothing.
struct EBookContentLimits {
    // Distinct chapters (a spine entry repeating an earlier one adds none).
    qint64 maxChapters = 10000;
    // Blocks (paragraphs, headings, list items, pictures, ...) of all chapters together.
    qint64 maxBlocks = 250000;
    // Characters of all blocks' texts and captions together: many times the longest novel.
    qint64 maxTextCharacters = qint64(16) * 1024 * 1024;
    // Entries of the table of contents kept for the book.
    qint64 maxContentsEntries = 100000;
    // Characters that the readers and scanners may look at, over all documents of the book.
    qint64 maxWork = qint64(1) << 30;
};

// Follows and stops imports from another thread. An import looks at `isCancelled` after
// every chapter and every few hundred kilobytes it unpacks, and then fails with
// EBookEngineError::cancelled, its folder removed. One control may serve several imports
// in a row, each given its share of the progress (setProgressRange).
class EBookImportControl {
public:
    // `onProgress` is called from the importing threads with the fraction done (0...1),
    // at most once per percent and never backwards.
    explicit EBookImportControl(std::function<void(double)> onProgress = {}) : m_onProgress(std::move(onProgress)) { }

    void cancel() { m_cancelled.store(true, std::memory_order_relaxed); }
    bool isCancelled() const { return m_cancelled.load(std::memory_order_relaxed); }

    // The imports that follow report their 0...1 as `start` + `share` x fraction. Set it
    // between imports, never while one runs.
    void setProgressRange(double start, double share)
    {
        m_rangeStart = start;
        m_rangeShare = share;
    }
    // Notes that the running import has done `fraction` (0...1) of its work.
    void reportProgress(double fraction);
    // The fraction done so far, whole percents, 0 before anything was reported.
    double progress() const { return std::max(0, m_percent.load(std::memory_order_relaxed)) / 100.0; }

    // The title an import read from the book at `filePath` (an EPUB's own, from its
    // package), told by the import as soon as it knows it; empty until then, and for a book
    // without one. Any thread.
    void noteTitle(const QString& filePath, const QString& title);
    QString titleOf(const QString& filePath) const;

    // Moves the complete book of `filePath` into place with `publish`, unless the import is
    // cancelled (then EBookEngineError::cancelled, nothing moved), and notes a book moved
    // (wasPublished). The check and the move are one step against wasPublished: once
    // cancel() has returned, wasPublished() says for good which books were moved.
    std::expected<void, EBookEngineError> publishUnlessCancelled(
        const QString& filePath, const std::function<std::expected<void, EBookEngineError>()>& publish);
    // Whether the book of `filePath` was moved into place: whole, with its record, so that
    // it joins the library (the caller stores it, or the library's clean-up lists it again
    // at the next start). Waits for a move under way. Any thread.
    bool wasPublished(const QString& filePath) const;

    // Notes that the import of `filePath` failed for a reason of its own (the book, its file
    // or the disk: any error but `cancelled`), which EBookEngine::importBook does, and
    // whether it did: such an import was over before any cancellation. Any thread.
    void noteFailed(const QString& filePath);
    bool hasFailed(const QString& filePath) const;

private:
    std::function<void(double)> m_onProgress;
    std::mutex m_reporting; // one report at a time, so the handler never sees one go back
    std::atomic_bool m_cancelled = false;
    std::atomic_int m_percent = -1;
    double m_rangeStart = 0.0;
    double m_rangeShare = 1.0;
    mutable std::mutex m_titlesMutex;
    QHash<QString, QString> m_titles;
    // Held while a book is moved into place.
    mutable std::mutex m_publishing;
    QSet<QString> m_published;
    mutable std::mutex m_failedMutex;
    QSet<QString> m_failed;
};

class EBookEngine {
public:
    // Lower-case extensions (without dot) of the files that count as comic pages.
    static const QSet<QString>& supportedComicExtensions();

    // Without a directory: <data folder>/Korvahn/Tavrel/Books (the library's Books folder).
    // Nothing is created on disk.
    explicit EBookEngine(const std::optional<QString>& booksCacheDirectory = std::nullopt,
                         EBookArchiveLimits limits = {}, EBookContentLimits contentLimits = {});

    const QString& booksCacheDirectory() const { return m_booksCacheDirectory; }
    const EBookArchiveLimits& limits() const { return m_limits; }
    const EBookContentLimits& contentLimits() const { return m_contentLimits; }

    // By the file's extension, case ignored: "epub" -> importEPUB, "cbz" -> importCBZ,
    // anything else -> unsupportedFileFormat (nothing written); a name no file can answer
    // to (hasUnreadableName) -> unreadableFileName. `control`, when given, receives the
    // progress, may cancel the import, and is told of a failure (noteFailed).
    std::expected<ReadingItem, EBookEngineError> importBook(const QString& filePath,
                                                            EBookImportControl* control = nullptr) const;
    std::expected<ReadingItem, EBookEngineError> importCBZ(const QString& filePath,
                                                           EBookImportControl* control = nullptr) const;
    std::expected<ReadingItem, EBookEngineError> importEPUB(const QString& filePath,
                                                            EBookImportControl* control = nullptr) const;

    // Unpacks a ZIP archive into `targetFolder` (created with its parents after every
    // entry passed the checks). On failure the caller removes the folder. `control` is
    // told the fraction of bytes unpacked, scaled by `progressShare`. `beforeWriting`, when
    // given, runs once the checks passed and before anything is created; its failure ends
    // the unpacking.
    using BeforeWriting = std::function<std::expected<void, EBookEngineError>()>;
    std::expected<void, EBookEngineError> unpackZipSafely(const QString& archivePath, const QString& targetFolder,
                                                          EBookImportControl* control = nullptr,
                                                          double progressShare = 1.0,
                                                          const BeforeWriting& beforeWriting = {}) const;

    // Removes the working folders and marks of imports whose process has ended (killed
    // mid-import, or before the machine last started) and that never moved their book into
    // place. Imports running in other processes, and in this one, keep theirs; no book
    // folder is touched. Every import calls it before it starts.
    void removeAbandonedImports() const;

    // Whether `filePath` cannot name the file it was given for, because a name on its way
    // was not valid UTF-8: decoding (command-line arguments, file addresses, file dialogs)
    // put U+FFFD for the bytes it could not read, which cannot be turned back into them. True
    // when the path holds U+FFFD and nothing is there under it; a name that really holds
    // U+FFFD names its file. Touches the file system only for a path holding U+FFFD.
    static bool hasUnreadableName(const QString& filePath);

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
    QString m_booksCacheDirectory;
    EBookArchiveLimits m_limits;
    EBookContentLimits m_contentLimits;
};
