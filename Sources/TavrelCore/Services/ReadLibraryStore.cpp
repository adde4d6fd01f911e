#include "ReadLibraryStore.h"

#include "EBookImportFolder.h"
#include "PlimAppLogger.h"
#include "PlimFileIO.h"
#include "PlimPaths.h"
#include "PlimTextUtils.h"
#include "ReadLibraryFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace {

const QString settingsName = QString::fromLatin1(ReadLibraryStore::settingsFileName);
const QString feedsName = QString::fromLatin1(ReadLibraryStore::feedsFileName);
const QString itemsName = QString::fromLatin1(ReadLibraryStore::itemsFileName);
const QString markerName = QString::fromLatin1(ReadLibraryStore::bootstrapMarkerFileName);

} // namespace

ReadLibraryStore::ReadLibraryStore(const std::optional<QString>& directory)
    : m_storageDirectory(directory ? *directory : defaultStorageDirectory())
    , m_files(std::make_unique<ReadLibraryFiles>(m_storageDirectory))
{
}

ReadLibraryStore::~ReadLibraryStore() = default;

QString ReadLibraryStore::defaultStorageDirectory()
{
    return PlimPaths::korvahnPath({ QStringLiteral("Tavrel") });
}

QString ReadLibraryStore::booksDirectory() const
{
    return m_storageDirectory + QLatin1Char('/') + QLatin1String(booksFolderName);
}

bool ReadLibraryStore::isFirstRun() const
{
    std::lock_guard guard(m_mutex);
    if (m_files->exists(markerName)) {
        return false;
    }
    return !m_files->exists(itemsName);
}

void ReadLibraryStore::markBootstrapped()
{
    std::lock_guard guard(m_mutex);
    m_files->writeSimple(markerName, QByteArrayLiteral("ok"));
}

// --- coding -------------------------------------------------------------------

std::optional<QByteArray> ReadLibraryStore::encodeItems(const QList<ReadingItem>& items)
{
    return ReadModelCoding::encodeArray(items);
}

std::optional<QByteArray> ReadLibraryStore::encodeFeeds(const QList<FeedSubscription>& feeds)
{
    return ReadModelCoding::encodeArray(feeds);
}

ReadDecoded<QList<ReadingItem>> ReadLibraryStore::decodeItems(const QByteArray& bytes)
{
    return ReadModelCoding::listFromDocument<ReadingItem>(bytes);
}

ReadDecoded<QList<FeedSubscription>> ReadLibraryStore::decodeFeeds(const QByteArray& bytes)
{
    return ReadModelCoding::listFromDocument<FeedSubscription>(bytes);
}

ReadDecoded<ReadAppSettings> ReadLibraryStore::decodeSettings(const QByteArray& bytes)
{
    auto object = PlimJSON::parseObject(bytes);
    if (!object) {
        return std::unexpected(object.error());
    }
    return ReadAppSettings::fromJson(*object);
}

// --- settings -----------------------------------------------------------------

ReadAppSettings ReadLibraryStore::loadSettings(ReadLibraryLoadStatus* status)
{
    std::lock_guard guard(m_mutex);
    const auto outcome = m_files->read(settingsName, '{');
    ReadLibraryLoadStatus result = outcome.status;
    ReadAppSettings settings;
    m_files->noteUnloaded(settingsName, outcome);
    if (outcome.status == ReadLibraryLoadStatus::loaded) {
        auto decoded = decodeSettings(outcome.bytes);
        m_files->noteDecoded(settingsName, outcome, decoded.has_value(), decoded ? QString() : decoded.error().message);
        if (decoded) {
            settings = decoded->clamped();
        } else {
            result = ReadLibraryLoadStatus::undecodable;
        }
    }
    if (status) {
        *status = result;
    }
    return settings;
}

bool ReadLibraryStore::saveSettings(const ReadAppSettings& settings)
{
    const ReadAppSettings clamped = settings.clamped();
    std::lock_guard guard(m_mutex);
    const auto bytes = PlimJSON::write(clamped.toJson(), PlimJSON::WriteOptions { .pretty = true });
    if (!bytes) {
        return false;
    }
    const auto lock = m_files->lock();
    const bool written = lock
        && m_files->write(settingsName, *bytes, [](const QByteArray& old) { return decodeSettings(old).has_value(); });
    noteResult(written);
    return written;
}

// --- feeds and items ------------------------------------------------------------

QList<FeedSubscription> ReadLibraryStore::loadFeeds(ReadLibraryLoadStatus* status)
{
    std::lock_guard guard(m_mutex);
    ReadLibraryLoadStatus result;
    auto feeds = m_files->loadList<FeedSubscription>(feedsName, result);
    if (status) {
        *status = result;
    }
    return feeds;
}

QString ReadLibraryStore::fileProblem(const char* fileName) const
{
    std::lock_guard guard(m_mutex);
    return m_files->problem(QString::fromLatin1(fileName));
}

QString ReadLibraryStore::filePath(const char* fileName) const
{
    return m_files->path(QString::fromLatin1(fileName));
}

QString ReadLibraryStore::lastFailure() const
{
    std::lock_guard guard(m_mutex);
    return m_lastFailure;
}

bool ReadLibraryStore::lastFailureWasSizeLimit() const
{
    std::lock_guard guard(m_mutex);
    return m_lastFailureWasSizeLimit;
}

void ReadLibraryStore::noteResult(bool ok)
{
    m_lastFailure = ok ? QString() : m_files->lastFailure();
    m_lastFailureWasSizeLimit = !ok && m_files->lastFailureWasSizeLimit();
}

qint64 ReadLibraryStore::fileSizeLimit() const
{
    std::lock_guard guard(m_mutex);
    return m_files->fileSizeLimit();
}

void ReadLibraryStore::setFileSizeLimit(qint64 bytes)
{
    std::lock_guard guard(m_mutex);
    m_files->setFileSizeLimit(bytes);
}

bool ReadLibraryStore::fitsFileSizeLimit(qint64 limit, const QList<FeedSubscription>& feeds,
                                         const QList<ReadingItem>& items)
{
    const auto fits = [limit](const auto& list) {
        qint64 total = 0;
        ReadJsonWriter writer(true);
        writer.setSink([&total, limit](const char*, qsizetype length) {
            total += length;
            return total <= limit;
        });
        return ReadModelCoding::writeArray(writer, list) && writer.flush();
    };
    return fits(feeds) && fits(items);
}

QString ReadLibraryStore::takeSetAsideCopy(const char* fileName)
{
    std::lock_guard guard(m_mutex);
    return m_files->takeSetAsideCopy(QString::fromLatin1(fileName));
}

QList<ReadingItem> ReadLibraryStore::loadItems(ReadLibraryLoadStatus* status)
{
    std::lock_guard guard(m_mutex);
    ReadLibraryLoadStatus result;
    auto items = m_files->loadList<ReadingItem>(itemsName, result);
    if (status) {
        *status = result;
    }
    return items;
}

QList<ReadingItem> ReadLibraryStore::loadItemListing(ReadLibraryLoadStatus* status)
{
    std::lock_guard guard(m_mutex);
    ReadLibraryLoadStatus result;
    auto items = m_files->loadList<ReadingItem>(itemsName, result, true);
    if (status) {
        *status = result;
    }
    return items;
}

void ReadLibraryStore::visitItemListing(const std::function<void(ReadingItem&&)>& visit, ReadLibraryLoadStatus* status)
{
    std::lock_guard guard(m_mutex);
    ReadLibraryLoadStatus result;
    m_files->visitList<ReadingItem>(itemsName, result, true, visit);
    if (status) {
        *status = result;
    }
}

bool ReadLibraryStore::saveFeeds(const QList<FeedSubscription>& feeds)
{
    std::lock_guard guard(m_mutex);
    const auto lock = m_files->lock();
    const bool written = lock && writeFeeds(feeds);
    noteResult(written);
    return written;
}

bool ReadLibraryStore::saveItems(const QList<ReadingItem>& items)
{
    std::lock_guard guard(m_mutex);
    const auto lock = m_files->lock();
    const bool written = lock && writeItems(items);
    noteResult(written);
    return written;
}

bool ReadLibraryStore::modifyFeeds(const std::function<bool(QList<FeedSubscription>&)>& change)
{
    return modifyFeedsAndItems(nullptr, change, nullptr);
}

bool ReadLibraryStore::modifyItems(const std::function<bool(QList<ReadingItem>&)>& change)
{
    return modifyFeedsAndItems(nullptr, nullptr, change);
}

bool ReadLibraryStore::modifyFeedsAndItems(
    const std::function<bool(QList<FeedSubscription>&, QList<ReadingItem>&)>& change)
{
    return modifyFeedsAndItems(change, nullptr, nullptr);
}

bool ReadLibraryStore::modifyFeedsAndItems(
    const std::function<bool(QList<FeedSubscription>&, QList<ReadingItem>&)>& both,
    const std::function<bool(QList<FeedSubscription>&)>& feedsOnly,
    const std::function<bool(QList<ReadingItem>&)>& itemsOnly)
{
    const bool wantsFeeds = both || feedsOnly;
    const bool wantsItems = both || itemsOnly;
    std::lock_guard guard(m_mutex);
    m_lastFailure.clear();
    m_lastFailureWasSizeLimit = false;
    const auto lock = m_files->lock();
    if (!lock) {
        noteResult(false);
        return false;
    }
    ReadLibraryLoadStatus feedsStatus = ReadLibraryLoadStatus::missing;
    ReadLibraryLoadStatus itemsStatus = ReadLibraryLoadStatus::missing;
    QList<FeedSubscription> feeds;
    QList<ReadingItem> items;
    if (wantsFeeds) {
        feeds = m_files->loadList<FeedSubscription>(feedsName, feedsStatus);
    }
    if (wantsItems) {
        items = m_files->loadList<ReadingItem>(itemsName, itemsStatus);
    }
    // A file we cannot even read may hold the whole library: never replace it.
    if (feedsStatus == ReadLibraryLoadStatus::unreadable || itemsStatus == ReadLibraryLoadStatus::unreadable) {
        const QString& name = feedsStatus == ReadLibraryLoadStatus::unreadable ? feedsName : itemsName;
        m_lastFailure = QStringLiteral("%1 cannot be read: %2").arg(m_files->path(name), m_files->problem(name));
        PlimAppLogger::shared(QStringLiteral("Tavrel"))
            .warn(QStringLiteral("a library file in %1 cannot be read; nothing was changed").arg(m_storageDirectory),
                  QStringLiteral("library"));
        return false;
    }
    // What the files held (shared, not copied), so that a file whose list the change left
    // as it was is not written again: changing a feed does not rewrite every item.
    const QList<FeedSubscription> feedsBefore = feeds;
    const QList<ReadingItem> itemsBefore = items;
    bool write;
    if (both) {
        write = both(feeds, items);
    } else if (feedsOnly) {
        write = feedsOnly(feeds);
    } else {
        write = itemsOnly(items);
    }
    if (!write) {
        return true;
    }
    // Only a file read whole can be left alone: a missing or damaged one is written (the
    // damaged one set aside first) whatever the change did.
    const auto unchanged = [](ReadLibraryLoadStatus status, const auto& list, const auto& before) {
        return status == ReadLibraryLoadStatus::loaded && (list.isSharedWith(before) || list == before);
    };
    const bool writesItems = wantsItems && !unchanged(itemsStatus, items, itemsBefore);
    const bool writesFeeds = wantsFeeds && !unchanged(feedsStatus, feeds, feedsBefore);
    // The items first: they are the file that can grow past the size limit, and a change
    // refused there must leave the feeds unchanged too.
    if ((writesItems && !writeItems(items)) || (writesFeeds && !writeFeeds(feeds))) {
        noteResult(false);
        return false;
    }
    return true;
}

bool ReadLibraryStore::writeFeeds(const QList<FeedSubscription>& feeds)
{
    return m_files->writeStreamed(
        feedsName, [&](ReadJsonWriter& writer) { return ReadModelCoding::writeArray(writer, feeds); },
        [](const QByteArray& old) { return ReadModelCoding::listFromDocument<FeedSubscription>(old, true).has_value(); });
}

bool ReadLibraryStore::writeItems(const QList<ReadingItem>& items)
{
    return m_files->writeStreamed(
        itemsName, [&](ReadJsonWriter& writer) { return ReadModelCoding::writeArray(writer, items); },
        [](const QByteArray& old) { return ReadModelCoding::listFromDocument<ReadingItem>(old, true).has_value(); });
}

// --- book folders ---------------------------------------------------------------

void ReadLibraryStore::removeBookCacheIfPresent(const ReadingItem& item)
{
    if (!item.bookDirectoryPath || item.bookDirectoryPath->isEmpty()) {
        return;
    }
    // Resolve "." and ".." first, so a path cannot climb out of Books by its text.
    const QString target = QDir::cleanPath(QDir(m_storageDirectory).absoluteFilePath(*item.bookDirectoryPath));
    const QString name = QFileInfo(target).fileName();
    if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral("..")) {
        return;
    }
    // Compare real locations: the Books folder and the folder that holds the target, both
    // with every symlink resolved. The target itself must lie a whole path component
    // below Books: never Books itself, never a sibling whose name merely begins with it.
    const QString books = QFileInfo(booksDirectory()).canonicalFilePath();
    const QString parent = QFileInfo(QFileInfo(target).absolutePath()).canonicalFilePath();
    if (books.isEmpty() || parent.isEmpty()) {
        return;
    }
    if (parent != books && !parent.startsWith(books + QLatin1Char('/'))) {
        return;
    }
    // A file or a symlink is removed itself; a folder tree without following any link.
    PlimFileIO::removeTreeWithoutFollowingLinks(parent + QLatin1Char('/') + name);
}

QStringList ReadLibraryStore::removeAbandonedBookImports()
{
    return EBookImportFolder::removeAbandoned(booksDirectory(), [this]() -> std::optional<QSet<QString>> {
        ReadLibraryLoadStatus status = ReadLibraryLoadStatus::missing;
        QSet<QString> names;
        visitItemListing(
            [&](ReadingItem&& item) {
                names.insert(PlimTextUtils::uuidString(item.id));
                if (item.bookDirectoryPath && !item.bookDirectoryPath->isEmpty()) {
                    names.insert(QFileInfo(QDir::cleanPath(*item.bookDirectoryPath)).fileName());
                }
            },
            &status);
        if (status != ReadLibraryLoadStatus::loaded) {
            return std::nullopt;
        }
        return names;
    });
}
