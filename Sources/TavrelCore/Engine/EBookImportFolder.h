#pragma once

#include "EBookEngineError.h"
#include "ReadingItem.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <expected>
#include <functional>
#include <optional>

// The folder of one import in progress. The import writes into a hidden working folder,
// "<books>/.import-<process id>-<item id>", and publish() renames it to "<books>/<item id>"
// once the item is complete.
//
// From before its working folder exists until its item is stored in the library, an import
// is marked by a file beside it, "<books>/.importing-<item id>", that names the process
// importing it (machine, boot, process namespace, process id and the process's start
// time, so that a reused process id is never taken for the importer). The mark outlives
// publish(): the importer removes it with releaseMark() once the library file holding the
// item has been written. A book folder without a mark is the library's and is never removed
// by a clean-up, whatever the items file says (it may be damaged, emptied, or not yet show
// an item another window is storing).
//
// Unless it was published, the working folder and then the mark are removed again
// (without following any link) when the import ends; when the process is killed instead,
// removeAbandoned() removes what it left.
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

    // Writes the import's mark (creating the books folder). Called before anything is
    // written to path(); an import that cannot be marked writes nothing more.
    std::expected<void, EBookEngineError> mark();

    // Renames the working folder into place and moves every path and file address of
    // `item` that points into it (book folder, cover, thumbnail, chapter pictures) along.
    // The mark stays until releaseMark().
    std::expected<void, EBookEngineError> publish(ReadingItem& item);

    // The mark of the import whose book folder is (or will be) `bookFolder`.
    static QString markPath(const QString& bookFolder);
    // Called once the library file that holds the item of the book in `bookFolder` has been
    // written: the folder is the library's from now on. Whether no mark is left (a mark
    // that cannot be removed is logged with the system's reason).
    static bool releaseMark(const QString& bookFolder);
    // Removes the book folder of a published import whose item will not be stored (the
    // import was cancelled, the library refused the item), then its mark. Whether both
    // are gone (what could not be removed is logged).
    static bool discardPublished(const QString& bookFolder);

    // The names of the book folders (item ids) that items stored in the library refer to,
    // read when asked; nullopt when the library file cannot tell (damaged, unreadable).
    using StoredFolderNames = std::function<std::optional<QSet<QString>>()>;

    // Removes what imports left in `booksDirectory` when their process is certainly gone
    // (ended, killed, or from before the machine last started), and nothing else: the
    // working folder and the mark of an import that never published; a published folder
    // whose importer died before its item was stored only when `storedFolderNames` (asked
    // after the importer was found gone, so nothing it stored is missed) says no item
    // names it, and its mark alone when one does. Marks of running imports, of other
    // machines or process namespaces, or that cannot be read are left alone; a mark is read
    // only when it is a regular file (never through a link, never waiting on a FIFO or a
    // device: anything else is logged and left). Without `storedFolderNames` no book folder
    // is removed. No link is followed. Once `stopRequested` says so (asked between removals)
    // it stops, leaving the rest for a later clean-up. Returns the names of the book folders
    // removed.
    static QStringList removeAbandoned(const QString& booksDirectory, const StoredFolderNames& storedFolderNames = {},
                                       const std::function<bool()>& stopRequested = {});

    // Whether `name`, an entry of the books folder, is named as publish() names a book: an
    // item id in upper case without braces.
    static bool isPublishedName(const QString& name);

private:
    QUuid m_id;
    QString m_path;
    QString m_finalPath;
    QString m_markPath;
    bool m_marked = false;
    bool m_published = false;
};
