#pragma once

#include <QByteArray>
#include <QList>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <expected>
#include <memory>
#include <type_traits>
#include <utility>

// Why a bookmark could not be made or resolved.
struct PlimBookmarkError {
    enum class Kind {
        notAFileURL,   // the URL does not name a local file
        fileNotFound,  // nothing exists at the path (or it cannot be examined)
        malformedData, // the bookmark bytes are not a bookmark of ours
    };
    Kind kind = Kind::fileNotFound;
    QString path;

    QString errorDescription() const;
};

// A bookmark resolved to the place it names now.
struct PlimResolvedBookmark {
    QUrl url;
    // The path holds another file than the one bookmarked (a different device or inode:
    // replaced, or removed and created again).
    bool isStale = false;

    friend bool operator==(const PlimResolvedBookmark&, const PlimResolvedBookmark&) = default;
};

// Bookmark data: a compact record of the location's canonical path (symbolic links
// resolved) with the device and inode of the file found there, so a later resolution can
// tell whether the path still holds the same file. Linux programs are not sandboxed, so a
// bookmark grants nothing: it only remembers.
namespace PlimBookmarkData {

std::expected<QByteArray, PlimBookmarkError> make(const QUrl& url);
// The location named by the data; fails when nothing exists at its path any more.
std::expected<PlimResolvedBookmark, PlimBookmarkError> resolve(const QByteArray& data);

} // namespace PlimBookmarkData

// Locations the user once chose, kept across launches in the user defaults under one key
// per store: a map from the location's standardized path (absolute, "." and ".." removed,
// links kept) to its bookmark data. Stores with the same key and defaults share one map;
// every read-modify-write of a map runs under one lock of the process. Any thread.
class PlimSecurityBookmarkStore {
public:
    // `defaults` null means the application's user defaults (PlimPaths::userDefaults), made
    // anew for every use: its file and lock are looked at before each write.
    explicit PlimSecurityBookmarkStore(QString storageKey, std::shared_ptr<QSettings> defaults = {});

    // Remembers the location, replacing an earlier entry of the same standardized path.
    // Fails (and changes nothing) when no bookmark can be made for it.
    std::expected<void, PlimBookmarkError> saveBookmark(const QUrl& url);

    // Every stored location that still resolves, ascending by path; entries that no longer
    // resolve are left out and stay stored. Stale entries are listed as they resolve.
    QList<QUrl> resolveAllBookmarks() const;
    // The same, with each location's staleness.
    QList<PlimResolvedBookmark> resolvedBookmarks() const;

    // Forgets the entry stored under exactly `path` (no standardization). The map is
    // written back even when nothing was removed.
    void removeBookmark(const QString& path);

    // The stored keys, ascending.
    QStringList storedPaths() const;

    // Runs the work on the location and passes its result (or exception) on. There is no
    // sandbox to open on Linux, so no access is started or stopped around it.
    template <typename Work>
    std::invoke_result_t<Work> withScopedAccess(const QUrl& url, Work&& work) const
    {
        Q_UNUSED(url);
        return std::forward<Work>(work)();
    }

    const QString& storageKey() const { return m_storageKey; }

private:
    std::shared_ptr<QSettings> defaults() const;

    QString m_storageKey;
    std::shared_ptr<QSettings> m_defaults;
};
