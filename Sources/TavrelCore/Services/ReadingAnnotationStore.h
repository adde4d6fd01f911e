#pragma once

#include "ReadingAnnotation.h"
#include "ReadingItem.h"
#include "ReadLibraryStore.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <expected>
#include <memory>
#include <mutex>
#include <optional>

class ReadLibraryFiles;
class ReadLibraryLockWaits;

// Why a change to the highlights could not be stored.
struct ReadingAnnotationStoreError {
    enum class Kind { lockUnavailable, unreadable, writeFailed };
    Kind kind = Kind::writeFailed;
    QString detail;
    // The library's own reason when the lock or the write failed (where the library folder
    // refused it, that is what the description says).
    ReadLibraryFailure reason;
    // In the interface language; the library folder is named unless `nameFolder` is false.
    QString errorDescription(bool nameFolder = true) const;
};

// All highlights of the library in annotations.json beside the library files, and their
// Markdown export. Every call is synchronous and thread-safe; every change reads the file
// again and writes it under the library's cross-process lock. A change returns the whole
// resulting list, or an error when it could not be written (the file then stays as it
// was, and the caller keeps its previous list).
class ReadingAnnotationStore {
public:
    static constexpr const char* fileName = "annotations.json";

    explicit ReadingAnnotationStore(const std::optional<QString>& directory = std::nullopt);
    ~ReadingAnnotationStore();
    ReadingAnnotationStore(const ReadingAnnotationStore&) = delete;
    ReadingAnnotationStore& operator=(const ReadingAnnotationStore&) = delete;

    const QString& storageDirectory() const { return m_storageDirectory; }
    QString filePath() const;

    // How changes wait for the library's lock (see ReadLibraryStore::setLockWaits).
    void setLockWaits(std::shared_ptr<ReadLibraryLockWaits> waits);

    using Result = std::expected<QList<ReadingAnnotation>, ReadingAnnotationStoreError>;

    // Every stored highlight in file order (newest added first); empty when the file is
    // missing or undecodable.
    QList<ReadingAnnotation> loadAll();
    // One item's highlights, newest createdAt first (stable).
    QList<ReadingAnnotation> annotations(const QUuid& itemID);

    Result add(const ReadingAnnotation& annotation);
    // Changes the given fields (quote and note trimmed) and always sets updatedAt to now.
    // An unknown id changes and writes nothing.
    Result update(const QUuid& id, const std::optional<QString>& quote, const std::optional<QString>& note,
                  const std::optional<HighlightColor>& color);
    Result remove(const QUuid& id);
    Result deleteAll(const QUuid& itemID);

    // Markdown with YAML front matter for one item and the given highlights.
    static QString exportMarkdown(const ReadingItem& item, const QList<ReadingAnnotation>& annotations,
                                  const QDateTime& exportedAt);
    // Markdown notebook of the given highlights, grouped by item.
    static QString exportFullNotebookMarkdown(const QList<ReadingAnnotation>& annotations,
                                              const QDateTime& exportedAt);

    static std::optional<QByteArray> encode(const QList<ReadingAnnotation>& annotations);
    static ReadDecoded<QList<ReadingAnnotation>> decode(const QByteArray& bytes);

private:
    Result change(const std::function<bool(QList<ReadingAnnotation>&)>& edit);

    QString m_storageDirectory;
    std::unique_ptr<ReadLibraryFiles> m_files;
    std::mutex m_mutex;
};
