#pragma once

#include "EBookEngineError.h"
#include "ReadingItem.h"

#include <QString>
#include <QUuid>

#include <expected>
#include <optional>

// The folder of one import in progress. The import writes into a hidden working folder,
// "<books>/.import-<process id>-<item id>", and publish() renames it to "<books>/<item id>"
// once the item is complete. Unless it was published, the working folder is removed again
// (without following any link) when the import ends; when the process is killed instead,
// the next import removes it (see isAbandoned).
class EBookImportFolder {
public:
    // A new item id; nothing is created on disk.
    explicit EBookImportFolder(const QString& booksDirectory);
    ~EBookImportFolder();
    EBookImportFolder(const EBookImportFolder&) = delete;
    EBookImportFolder& operator=(const EBookImportFolder&) = delete;

    const QUuid& id() const { return m_id; }
    // Where the import writes.
    const QString& path() const { return m_path; }
    // Where the book lives once published.
    const QString& finalPath() const { return m_finalPath; }

    // Renames the working folder into place and moves every path and file address of
    // `item` that points into it (book folder, cover, thumbnail, chapter pictures) along.
    std::expected<void, EBookEngineError> publish(ReadingItem& item);

    // Whether `name`, an entry of the books folder modified at `modifiedSecondsSinceEpoch`,
    // is the working folder of an import that can no longer finish: its process is gone,
    // or it dates from before the machine started. Working folders of this process and of
    // running processes are never abandoned; other names never are.
    static bool isAbandoned(const QString& name, qint64 modifiedSecondsSinceEpoch);

    // Whether `name`, an entry of the books folder, is named as publish() names a book: an
    // item id in upper case without braces.
    static bool isPublishedName(const QString& name);

private:
    QUuid m_id;
    QString m_path;
    QString m_finalPath;
    bool m_published = false;
};
