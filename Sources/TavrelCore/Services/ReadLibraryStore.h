#pragma once

#include "FeedSubscription.h"
#include "PlimLanguage.h"
#include "ReadSettings.h"
#include "ReadingItem.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

class ReadLibraryFiles;

// Why a change of the library failed, for messages: a text worded once, or one worded when
// it is read, in the interface language of that moment (the library's lock held by another
// program, which users read).
class ReadLibraryFailure {
public:
    using Wording = std::function<QString(std::optional<PlimLanguage> language)>;

    // What the reader can do about it: where the library folder itself refused the change,
    // make room or make it writable; otherwise the text says what went wrong.
    enum class Kind {
        other,
        folderNotWritable, // the folder refused a new file (no permission, a read-only file system)
        diskFull,          // no space left on its disk, or the user's quota used up
    };

    ReadLibraryFailure() = default;
    ReadLibraryFailure(QString text) : m_text(std::move(text)) { }
    explicit ReadLibraryFailure(Wording wording) : m_wording(std::move(wording)) { }
    // A failure the system gave as `error` (errno) while changing the library in `folder`,
    // as PlimFileFailure::ofError() classifies it (a refusal counts only where `folder`
    // itself cannot be written); `text` (the file and the system's reason) is what the log gets.
    static ReadLibraryFailure ofSystem(QString text, int error, const QString& folder);

    // The text, in `language` where it is worded when read (the interface language of the
    // moment when none): the file and the system's reason, for the log and the command line.
    QString text(std::optional<PlimLanguage> language = std::nullopt) const { return m_wording ? m_wording(language) : m_text; }
    // The reason in the reader's words: what the library folder refused, naming the folder
    // unless `nameFolder` is false (named already); else text().
    QString readerText(std::optional<PlimLanguage> language = std::nullopt, bool nameFolder = true) const;
    Kind kind() const { return m_kind; }
    const QString& folder() const { return m_folder; }
    bool isEmpty() const { return !m_wording && m_text.isEmpty(); }

private:
    QString m_text;
    Wording m_wording;
    Kind m_kind = Kind::other;
    QString m_folder;
};

// How long the stores of one program wait for the library's lock (.library.lock) while
// another program holds it, shared by the stores it uses over one library (the library
// and the highlights). A program about to quit ends every wait early, so that no lock
// held by someone else (another user's process, a program stopped half way) holds the
// quit for a minute. Thread-safe, but for setOnLongWait().
class ReadLibraryLockWaits {
public:
    static constexpr std::chrono::milliseconds defaultLongestWait { 60'000 };

    // The longest one wait lasts before the change fails ("the library is locked by
    // another program (...)").
    void setLongestWait(std::chrono::milliseconds wait) { m_longestWaitMs.store(wait.count()); }
    std::chrono::milliseconds longestWait() const { return std::chrono::milliseconds(m_longestWaitMs.load()); }

    // Ends every wait, under way or to come, by `deadline`; past it a change tries the lock
    // once and fails at once when it is held. Never moved later again.
    void endEveryWaitBy(QDeadlineTimer deadline);
    // When every wait ends (QDeadlineTimer::Forever until endEveryWaitBy()).
    QDeadlineTimer endOfEveryWait() const;

    // `notice` is called, on the waiting thread, once a wait has lasted `after`, with who
    // holds the lock in the interface language ("process 1234 (Tavrel) of user root"). Set
    // before the stores are used.
    void setOnLongWait(std::chrono::milliseconds after, std::function<void(const QString& holder)> notice)
    {
        m_noticeAfter = after;
        m_notice = std::move(notice);
    }
    std::chrono::milliseconds noticeAfter() const { return m_noticeAfter; }
    const std::function<void(const QString& holder)>& notice() const { return m_notice; }

private:
    std::atomic<qint64> m_longestWaitMs { defaultLongestWait.count() };
    std::atomic<qint64> m_endNanoseconds { std::numeric_limits<qint64>::max() };
    std::chrono::milliseconds m_noticeAfter { 0 };
    std::function<void(const QString& holder)> m_notice;
};

// How a load found its file.
enum class ReadLibraryLoadStatus {
    loaded,      // read and decoded
    missing,     // no file: empty list or default settings
    unreadable,  // exists but cannot be read: empty list or defaults; never overwritten blindly
    undecodable, // exists but does not decode: empty list or defaults; set aside before the next save
};

// The reading library on disk: settings.json, feeds.json, library-items.json, the
// first-run marker .bootstrapped and the Books folder of imported books, all in one
// storage directory shared by the application and tavrel-cli.
//
// Every call is synchronous and thread-safe. Every save, and every load-modify-save of
// the modify* operations, runs under one cross-process lock file in the directory, so
// the two programs never lose each other's changes when they use modify*. A file that
// exists but cannot be decoded is renamed aside ("<name>.corrupt-<UTC timestamp>", with
// a warning in the log) before anything replaces it. Nothing is thrown; saves report
// success as a Boolean.
class ReadLibraryStore {
public:
    static constexpr const char* settingsFileName = "settings.json";
    static constexpr const char* feedsFileName = "feeds.json";
    static constexpr const char* itemsFileName = "library-items.json";
    static constexpr const char* bootstrapMarkerFileName = ".bootstrapped";
    static constexpr const char* booksFolderName = "Books";
    static constexpr const char* lockFileName = ".library.lock";

    // No directory: ~/.local/share/Korvahn/Tavrel (the XDG data home). Touches nothing.
    explicit ReadLibraryStore(const std::optional<QString>& directory = std::nullopt);
    ~ReadLibraryStore();
    ReadLibraryStore(const ReadLibraryStore&) = delete;
    ReadLibraryStore& operator=(const ReadLibraryStore&) = delete;

    static QString defaultStorageDirectory();

    // How this store waits for the library's lock (its own waits, 60 s, unless given the
    // program's shared ones).
    void setLockWaits(std::shared_ptr<ReadLibraryLockWaits> waits);

    const QString& storageDirectory() const { return m_storageDirectory; }
    // storageDirectory() + "/Books".
    QString booksDirectory() const;

    // True when neither .bootstrapped nor library-items.json exists.
    bool isFirstRun() const;
    // Writes "ok" to .bootstrapped (failures ignored).
    void markBootstrapped();

    // Always valid and clamped; the defaults when the file is missing or undecodable.
    ReadAppSettings loadSettings(ReadLibraryLoadStatus* status = nullptr);
    // Clamps, then writes settings.json; true on success.
    bool saveSettings(const ReadAppSettings& settings);

    // The whole list in file order, or empty when the file is missing or fails anywhere.
    QList<FeedSubscription> loadFeeds(ReadLibraryLoadStatus* status = nullptr);
    bool saveFeeds(const QList<FeedSubscription>& feeds);

    QList<ReadingItem> loadItems(ReadLibraryLoadStatus* status = nullptr);
    // The items without their bodies, for listings: blocks, the chapters' blocks and the
    // table of contents come back empty, while the chapters (without their blocks) and the
    // comic pages are kept, so that a listing can count them. The file is checked exactly
    // as loadItems() checks it: the same files load, and the same fail.
    QList<ReadingItem> loadItemListing(ReadLibraryLoadStatus* status = nullptr);
    // The same items as loadItemListing(), handed to `visit` one at a time in file order
    // instead of kept in a list, for a listing that keeps only some of them. The whole file
    // is checked before this returns; unless the status is `loaded`, drop whatever `visit`
    // was given (a damaged file is no list of the items before the damage).
    void visitItemListing(const std::function<void(ReadingItem&&)>& visit, ReadLibraryLoadStatus* status = nullptr);
    // As loadItems() and loadItemListing(), asking `stopRequested` between two items: once
    // it says so the load stops and gives nullopt, `status` untouched, and nothing is learnt
    // of the file (a later save takes it for neither damaged nor read). A load stopped part
    // way is never a list of the library.
    std::optional<QList<ReadingItem>> loadItemsUnlessStopped(const std::function<bool()>& stopRequested,
                                                             ReadLibraryLoadStatus* status = nullptr);
    std::optional<QList<ReadingItem>> loadItemListingUnlessStopped(const std::function<bool()>& stopRequested,
                                                                   ReadLibraryLoadStatus* status = nullptr);
    bool saveItems(const QList<ReadingItem>& items);

    // Load-modify-save under the cross-process lock: the file is read again inside the
    // lock, `change` edits the list and returns whether to write it; a list it left as it
    // was is not written again (unless its file was missing or damaged). Returns false only
    // when the lock could not be taken, an existing file could not be read, or the write
    // failed; true when the change was written or `change` declined to write. A damaged
    // file is read as empty and set aside when the result is written. `change` must not
    // call this store or the annotation store: the lock is not re-entrant.
    bool modifyFeeds(const std::function<bool(QList<FeedSubscription>&)>& change);
    bool modifyItems(const std::function<bool(QList<ReadingItem>&)>& change);
    // Both lists in one lock (subscribing and syncing change feeds and items together).
    // When `change` returns true, only the files whose lists it changed are written (a
    // missing or damaged file is always written), the items before the feeds.
    bool modifyFeedsAndItems(const std::function<bool(QList<FeedSubscription>&, QList<ReadingItem>&)>& change);

    // As modifyFeedsAndItems(), for a change that edits or removes only the items `ids`
    // names, and nothing else: only those items are decoded and handed to `change` (in
    // file order, the feeds as they are), and every other item is copied into the new file
    // as the file holds it, without decoding it. For a quick write of a few edits while the
    // whole library is not in memory (a quit while it loads). The whole library is read and
    // `change` run on it instead when the items file is not the version this store last saw
    // decode whole, or when `change` did more than it said (changed the feeds, added an
    // item, reordered the items). False, with nothing written and `change` not run, when the
    // items file no longer holds a list (replaced by one that does not decode, or gone):
    // the items it names are not there to change.
    bool modifyItemsAmong(const QSet<QUuid>& ids,
                          const std::function<bool(QList<FeedSubscription>&, QList<ReadingItem>&)>& change);

    // Why the last failed modify could not change the library: the file and the system's
    // reason ("No space left on device", "Read-only file system"), or that another program
    // holds the library's lock (worded in the interface language of the call). Empty after
    // a success.
    QString lastFailure() const;
    // The same, with what the reader can do about it (see ReadLibraryFailure::readerText).
    ReadLibraryFailure lastFailureReason() const;
    // Whether the last failed save or modify was refused because a file would have grown
    // past fileSizeLimit(): nothing was changed on disk.
    bool lastFailureWasSizeLimit() const;
    // The largest file the store reads back (1 GiB). No save writes a larger file: such a
    // change fails, and the file on disk stays as it was. Lowered by tests.
    qint64 fileSizeLimit() const;
    void setFileSizeLimit(qint64 bytes);
    // Whether both lists, as the files would hold them, stay within `limit` bytes (e.g.
    // fileSizeLimit()). Encodes them without keeping the output (costs about as much as a
    // save); needs no store, so it may be called inside a modify callback.
    static bool fitsFileSizeLimit(qint64 limit, const QList<FeedSubscription>& feeds, const QList<ReadingItem>& items);
    // The path of the ".corrupt-..." copy that a save or modify set `fileName` aside as,
    // once: forgotten when taken. Empty when no copy was made since the last call.
    QString takeSetAsideCopy(const char* fileName);
    // What the last load found wrong with `fileName` (one of the *FileName constants):
    // why it cannot be read, or why it does not decode. Empty when it loaded.
    QString fileProblem(const char* fileName) const;
    // The full path of `fileName` in the storage directory.
    QString filePath(const char* fileName) const;

    // Deleting a book goes in this order: beginBookRemoval(), then the list without its item
    // is written, then removeBookCacheIfPresent(). A program stopped at any point then
    // leaves neither a listed book without its files nor a deleted one that a later start
    // lists again from its record, and a later start removes the folder of one stopped
    // once the list was written.
    // Before the list without a deleted item is written: marks its book's own folder,
    // Books/<item id>, as being removed by this process (the mark an import writes) and
    // removes its record (EBookImportFolder::beginRemoval). A marked book without its
    // record is no whole book: a later start's clean-up removes its folder once the list no
    // longer names it, and only drops the mark while the list still does.
    void beginBookRemoval(const ReadingItem& item);
    // Removes the unpacked book of a deleted item, once the list without it is written: its
    // own folder, Books/<item id>, with its record and import mark
    // (EBookImportFolder::removeBook), and the folder the item names only when it lies right
    // in Books (after resolving symlinks), is not hidden and is not named as another book's
    // folder. A symlink is unlinked, never followed.
    void removeBookCacheIfPresent(const ReadingItem& item);
    // Removes what book imports of ended processes left in Books
    // (EBookImportFolder::removeAbandoned), never a whole book: a published book holding
    // its record stays whatever the items file says, and unless library-items.json, read
    // whole, names it by an item (id or book folder), its record's item is added to
    // `unlisted` (if given) for the caller to store again (not while the items file cannot
    // be read: nothing is written over it).
    // A marked book folder without its record (one being discarded) goes only while its
    // importer is gone, the items file, read whole, names it nowhere and no copy of it set
    // aside as damaged ("library-items.json.corrupt-*") holds its name anywhere; while such
    // a copy cannot be read to its end, or the items file is missing or cannot be read, none
    // goes: a list written since (a first start's welcome list, an edit) cannot tell
    // either, so none goes when `itemsUnknownAtStart` says the caller's start found the file
    // so. A folder without the mark is never removed. Stops between removals once
    // `stopRequested` says so. Returns the names of the book folders removed.
    QStringList removeAbandonedBookImports(const std::function<bool()>& stopRequested = {},
                                           const std::function<bool()>& itemsUnknownAtStart = {},
                                           QList<ReadingItem>* unlisted = nullptr);

    // Encodes a list the way the files hold it (pretty-printed, sorted keys). Exposed for
    // tools that print the library as JSON. Fails only on a value JSON cannot hold.
    static std::optional<QByteArray> encodeItems(const QList<ReadingItem>& items);
    static std::optional<QByteArray> encodeFeeds(const QList<FeedSubscription>& feeds);
    static ReadDecoded<QList<ReadingItem>> decodeItems(const QByteArray& bytes);
    static ReadDecoded<QList<FeedSubscription>> decodeFeeds(const QByteArray& bytes);
    static ReadDecoded<ReadAppSettings> decodeSettings(const QByteArray& bytes);

private:
    bool modifyFeedsAndItems(const std::function<bool(QList<FeedSubscription>&, QList<ReadingItem>&)>& both,
                             const std::function<bool(QList<FeedSubscription>&)>& feedsOnly,
                             const std::function<bool(QList<ReadingItem>&)>& itemsOnly,
                             const QSet<QUuid>* onlyItems = nullptr);
    // modifyItemsAmong() under the mutex and the lock file: nullopt when the whole library
    // must be read instead.
    std::optional<bool> modifyItemsAmongLocked(
        const QSet<QUuid>& ids, const std::function<bool(QList<FeedSubscription>&, QList<ReadingItem>&)>& change);
    // Write one file; the caller holds the mutex and the lock file.
    bool writeFeeds(const QList<FeedSubscription>& feeds);
    bool writeItems(const QList<ReadingItem>& items);
    // The loads of the items: with `skipBodies` the listing; nullopt once stopped.
    std::optional<QList<ReadingItem>> readItems(bool skipBodies, const std::function<bool()>& stopRequested,
                                                ReadLibraryLoadStatus* status);
    // Remembers the outcome of a save for lastFailure(); the caller holds the mutex.
    void noteResult(bool ok);

    QString m_storageDirectory;
    std::unique_ptr<ReadLibraryFiles> m_files;
    ReadLibraryFailure m_lastFailure;
    bool m_lastFailureWasSizeLimit = false;
    mutable std::mutex m_mutex;
};
