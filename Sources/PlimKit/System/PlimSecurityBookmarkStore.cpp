/*
 * Keeps a persistent map from chosen file locations to small JSON records, and later checks
 * whether each location still holds the same file. Saving turns a URL into a record of canonical
 * path, device and inode, then inserts it under the standardized path. Listing copies the map,
 * resolves each record against the file system and sorts what is left. Access to the settings goes
 * through one process-wide mutex, which the map helpers expect their caller to hold already.
 */
#include "PlimSecurityBookmarkStore.h"

#include "PlimJSON.h"
#include "PlimPaths.h"
#include "PlimText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QVariantMap>

#include <algorithm>
#include <mutex>
#include <sys/stat.h>

namespace {

// One lock for every store of the process: stores may share a key or a defaults object.
std::mutex& storeMutex()
{
    static std::mutex mutex;
    return mutex;
}

// "Absolute, with "." and ".." removed, links kept" (the standardized form of the path).
QString standardizedPath(const QUrl& url)
{
    // The cleaning works on the text alone: "/home/u/a/../b" becomes "/home/u/b" without a look at
    // the disk. A relative path is first completed from the current directory.
    return QDir::cleanPath(QFileInfo(url.toLocalFile()).absoluteFilePath());
}

struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
};

// Follows symbolic links, so the identity is that of the final target. Both numbers are needed
// because an inode number is unique only within its device. Any failure of stat, a refused
// permission included, gives nothing.
std::optional<FileIdentity> identityOf(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return std::nullopt;
    }
    return FileIdentity { quint64(info.st_dev), quint64(info.st_ino) };
}

// The map under the key; any entry of the wrong shape makes the whole map empty.
QVariantMap readMap(QSettings& defaults, const QString& key)
{
    // Picks up what other processes have written since this settings object last read its storage.
    defaults.sync();
    const QVariant value = defaults.value(key);
    if (value.typeId() != QMetaType::QVariantMap) {
        return {};
    }
    QVariantMap map = value.toMap();
    for (auto entry = map.cbegin(); entry != map.cend(); ++entry) {
        if (entry.value().typeId() != QMetaType::QByteArray) {
            return {};
        }
    }
    return map;
}

void writeMap(QSettings& defaults, const QString& key, const QVariantMap& map)
{
    defaults.setValue(key, map);
    defaults.sync();
}

} // namespace

QString PlimBookmarkError::errorDescription() const
{
    switch (kind) {
    case Kind::notAFileURL:
        return plimText(QStringLiteral("The location %1 is not a file on this computer.").arg(path),
                        QStringLiteral("%1 konumu bu bilgisayardaki bir dosya değil.").arg(path));
    case Kind::fileNotFound:
        return plimText(QStringLiteral("No file or folder exists at %1.").arg(path),
                        QStringLiteral("%1 konumunda dosya ya da klasör yok.").arg(path));
    case Kind::malformedData:
        return plimText(QStringLiteral("The saved bookmark is damaged and cannot be read."),
                        QStringLiteral("Kayıtlı yer imi bozuk ve okunamıyor."));
    }
    return {};
}

namespace PlimBookmarkData {

std::expected<QByteArray, PlimBookmarkError> make(const QUrl& url)
{
    if (!url.isLocalFile() || url.toLocalFile().isEmpty()) {
        return std::unexpected(PlimBookmarkError { PlimBookmarkError::Kind::notAFileURL, url.toString() });
    }
    const QString path = standardizedPath(url);
    // Comes back empty when nothing exists at the path or a link in it dangles; the error then
    // names the standardized path.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const auto identity = canonical.isEmpty() ? std::nullopt : identityOf(canonical);
    if (!identity) {
        return std::unexpected(PlimBookmarkError { PlimBookmarkError::Kind::fileNotFound, path });
    }
    // Device and inode are written as decimal text: JSON numbers would round above 2^53.
    const QJsonObject record {
        { QStringLiteral("path"), canonical },
        { QStringLiteral("device"), QString::number(identity->device) },
        { QStringLiteral("inode"), QString::number(identity->inode) },
    };
    return *PlimJSON::write(record);
}

std::expected<PlimResolvedBookmark, PlimBookmarkError> resolve(const QByteArray& data)
{
    const auto object = PlimJSON::parseObject(data);
    const auto malformed = std::unexpected(PlimBookmarkError { PlimBookmarkError::Kind::malformedData, {} });
    if (!object) {
        return malformed;
    }
    PlimJsonReader reader(*object);
    const QString path = reader.string(QStringLiteral("path"));
    const QString deviceText = reader.string(QStringLiteral("device"));
    const QString inodeText = reader.string(QStringLiteral("inode"));
    bool deviceOk = false;
    bool inodeOk = false;
    const quint64 device = deviceText.toULongLong(&deviceOk);
    const quint64 inode = inodeText.toULongLong(&inodeOk);
    // One check covers the three reads above. Empty or non-decimal number text fails the
    // conversion, and a relative path is refused because its meaning would depend on the current
    // directory.
    if (!reader.ok() || !deviceOk || !inodeOk || !QDir::isAbsolutePath(path)) {
        return malformed;
    }
    const auto identity = identityOf(path);
    if (!identity) {
        return std::unexpected(PlimBookmarkError { PlimBookmarkError::Kind::fileNotFound, path });
    }
    // A difference in either number is enough: saved as device 5, inode 70 and found as device 5,
    // inode 91, the bookmark still resolves but is stale.
    return PlimResolvedBookmark { QUrl::fromLocalFile(path), identity->device != device || identity->inode != inode };
}

} // namespace PlimBookmarkData

PlimSecurityBookmarkStore::PlimSecurityBookmarkStore(QString storageKey, std::shared_ptr<QSettings> defaults)
    : m_storageKey(std::move(storageKey))
    , m_defaults(std::move(defaults))
{
}

std::shared_ptr<QSettings> PlimSecurityBookmarkStore::defaults() const
{
    return m_defaults ? m_defaults : std::shared_ptr<QSettings>(PlimPaths::userDefaults(PlimPaths::defaultsApplicationName()));
}

std::expected<void, PlimBookmarkError> PlimSecurityBookmarkStore::saveBookmark(const QUrl& url)
{
    // Made before the lock is taken, so a slow file system does not hold up other stores.
    const auto data = PlimBookmarkData::make(url);
    if (!data) {
        return std::unexpected(data.error());
    }
    const std::lock_guard lock(storeMutex());
    const auto settings = defaults();
    QVariantMap map = readMap(*settings, m_storageKey);
    // The key keeps links while the record holds the canonical path, so two links to one file make
    // two entries.
    map.insert(standardizedPath(url), *data);
    writeMap(*settings, m_storageKey, map);
    return {};
}

QList<PlimResolvedBookmark> PlimSecurityBookmarkStore::resolvedBookmarks() const
{
    QVariantMap map;
    {
        // Held only for the copy; the files are examined after it is released.
        const std::lock_guard lock(storeMutex());
        map = readMap(*defaults(), m_storageKey);
    }
    QList<PlimResolvedBookmark> resolved;
    for (auto entry = map.cbegin(); entry != map.cend(); ++entry) {
        if (auto bookmark = PlimBookmarkData::resolve(entry.value().toByteArray())) {
            resolved << *bookmark;
        }
    }
    // The map is ordered by key, not by resolved path: with key "/a" linking to "/z" beside a
    // plain "/b", it yields "/z", "/b", and sorting puts "/b" first.
    std::stable_sort(resolved.begin(), resolved.end(), [](const PlimResolvedBookmark& a, const PlimResolvedBookmark& b) {
        return a.url.toLocalFile() < b.url.toLocalFile();
    });
    return resolved;
}

QList<QUrl> PlimSecurityBookmarkStore::resolveAllBookmarks() const
{
    QList<QUrl> urls;
    for (const PlimResolvedBookmark& bookmark : resolvedBookmarks()) {
        urls << bookmark.url;
    }
    return urls;
}

void PlimSecurityBookmarkStore::removeBookmark(const QString& path)
{
    const std::lock_guard lock(storeMutex());
    // Held in a variable so that the read and the write back use the same settings object.
    const auto settings = defaults();
    QVariantMap map = readMap(*settings, m_storageKey);
    map.remove(path);
    writeMap(*settings, m_storageKey, map);
}

QStringList PlimSecurityBookmarkStore::storedPaths() const
{
    const std::lock_guard lock(storeMutex());
    return readMap(*defaults(), m_storageKey).keys();
}
