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
// A stored book the user deletes is marked the same way, by the process deleting it, from
// before the list without it is written until its folder is gone (beginRemoval()).
//
// A published book is whole: before the working folder is renamed into place, the item
// (as the items file holds it, a list of one) is written into it as its record,
// ".book-record.json", so every book folder an import published holds its record until
// the mark is released. A clean-up never removes a folder holding its record, and lists
// its book again when the library has lost the item (the items file replaced by a list
// without it). The mark says that its importer writes records: a marked book folder of such
// an importer without its record was being discarded (discardPublished() removes the
// record first), while one marked by an older build may be whole and is kept.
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

    // Writes the book's record (`item` as it will be once moved) into the working folder,
    // then renames the folder into place, moving every path and file address of `item` that
    // points into it (book folder, cover, thumbnail, chapter pictures) along. The mark stays
    // until releaseMark().
    std::expected<void, EBookEngineError> publish(ReadingItem& item);

    // The name of a published book's record in its folder.
    static constexpr const char* recordFileName = ".book-record.json";
    // The mark of the import whose book folder is (or will be) `bookFolder`.
    static QString markPath(const QString& bookFolder);
    // The record in `bookFolder`.
    static QString recordPath(const QString& bookFolder);
    // Called once the library file that holds the item of the book in `bookFolder` has been
    // written: the folder is the library's from now on. Removes the mark, then the book's
    // record (no longer needed; one left behind is harmless). Whether no mark is left (a
    // mark that cannot be removed is logged with the system's reason).
    static bool releaseMark(const QString& bookFolder);
    // Removes the book folder of a published import whose item will not be stored (the
    // import was cancelled, the library refused the item): its record first, so that a
    // removal cut short leaves no whole book, then the rest, then its mark. Whether all
    // are gone (what could not be removed is logged).
    static bool discardPublished(const QString& bookFolder);
    // Called before the list without the item of a stored book the user deletes is
    // written: marks the book's folder as this process's, as an import marks it, then
    // removes its record. A program stopped once that list is written leaves the folder
    // marked, unlisted and without its record, which a later start's clean-up
    // (removeAbandoned()) removes; stopped before, the list still names the book, and the
    // clean-up only drops the mark. Whether the folder is marked and holds no record (what
    // could not be done is logged; nothing is marked where no folder is).
    static bool beginRemoval(const QString& bookFolder);
    // Removes the folder of a stored book whose item the user deleted: its record first,
    // then the rest, then its mark, whatever became of the rest (a clean-up lists only
    // marked folders again, so nothing left behind brings the book back). Whether all are
    // gone (what could not be removed is logged).
    static bool removeBook(const QString& bookFolder);
    // The item the record in `bookFolder` holds, when it is a regular file that decodes as
    // the item of that very folder (named by the item's id); nullopt otherwise, with the
    // reason in `problem` (empty when there is no record at all). No path in the record is
    // trusted: the item's book folder is `bookFolder`, a path or file address the record
    // has inside the folder it names is moved into `bookFolder`, and one (cover, lead
    // image, picture, comic page) that leads out of `bookFolder` is dropped.
    static std::optional<ReadingItem> readRecord(const QString& bookFolder, QString* problem = nullptr);

    // What the library holds, as far as it can tell, for a clean-up: read when asked.
    struct StoredFolders {
        // The names of the book folders (item ids) that the items file's items refer to, as
        // far as it was read.
        QSet<QString> listed;
        // Further names found only in copies of the items file set aside as damaged.
        QSet<QString> setAside;
        // Whether the two hold every name a stored item may refer to: the items file and
        // every set-aside copy were read whole, and no list was written since the items file
        // was found missing or unreadable.
        bool whole = false;
        // Whether a book no listed item names can be listed again: the items file can be
        // written (it was read, is missing, or is damaged and set aside before a write).
        bool listable = false;
    };
    using StoredFolderNames = std::function<StoredFolders()>;

    // Removes what imports left in `booksDirectory` when their process is certainly gone
    // (ended, killed, or from before the machine last started), and nothing else: the
    // working folder and the mark of an import that never published, and only the mark of a
    // published book the library lists. A published book holding its record is never
    // removed: when no listed item names it, its record's item is added to `unlisted` (if
    // given, and when `storedFolderNames` says it can be listed) for the caller to store;
    // its mark stays until the caller has (releaseMark()). A marked book folder without its
    // record goes only when its importer writes records (so it was being discarded) and
    // `storedFolderNames` (asked after the importer was found gone, so nothing it stored is
    // missed) says, read whole, that no item names it; named only by a set-aside copy it
    // loses its mark, and one of an older build stays as it is. Marks of running imports, of
    // other machines or process namespaces, or that cannot be read are left alone; a mark
    // is read only when it is a regular file (never through a link, never waiting on a FIFO
    // or a device: anything else is logged and left). Without `storedFolderNames` no book
    // folder is removed and none listed again. No link is followed. Once `stopRequested`
    // says so (asked between removals) it stops, leaving the rest for a later clean-up.
    // Returns the names of the book folders removed.
    static QStringList removeAbandoned(const QString& booksDirectory, const StoredFolderNames& storedFolderNames = {},
                                       const std::function<bool()>& stopRequested = {},
                                       QList<ReadingItem>* unlisted = nullptr);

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
