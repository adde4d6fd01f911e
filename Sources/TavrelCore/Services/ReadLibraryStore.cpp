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
#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

const QString settingsName = QString::fromLatin1(ReadLibraryStore::settingsFileName);
const QString feedsName = QString::fromLatin1(ReadLibraryStore::feedsFileName);
const QString itemsName = QString::fromLatin1(ReadLibraryStore::itemsFileName);
const QString markerName = QString::fromLatin1(ReadLibraryStore::bootstrapMarkerFileName);

// Where each record of a document holding one JSON array of objects lies, with the id it
// gives (the text of its "id" member, the last one when there are several), found by
// following the document's structure, a piece at a time, without decoding it. For a file
// known to decode: fails when anything is not as such a file is written (a record that is
// no object, a record without a plain "id" text, a key written with escapes), and the
// caller then decodes the file instead.
struct SkimmedRecord {
    qint64 begin = 0;
    qint64 end = 0;
    QUuid id;
};

class RecordSkimmer {
public:
    // The next `size` bytes of the document, which start at byte `offset`.
    void take(const char* data, qsizetype size, qint64 offset)
    {
        qsizetype i = 0;
        while (i < size && !m_failed) {
            if (m_inString && !m_escaped && m_capture == Capture::none) {
                // Most of a record is text: skipped to its closing quote or next escape at once.
                const char* quote = static_cast<const char*>(std::memchr(data + i, '"', size_t(size - i)));
                const qsizetype stop = quote ? quote - data : size;
                const char* escape = static_cast<const char*>(std::memchr(data + i, '\\', size_t(stop - i)));
                i = escape ? escape - data : stop;
                if (i == size) {
                    break;
                }
            }
            step(data[i], offset + i);
            ++i;
        }
    }
    std::optional<QList<SkimmedRecord>> finish() const
    {
        if (m_failed || m_phase != Phase::afterArray) {
            return std::nullopt;
        }
        return m_records;
    }

private:
    enum class Phase { beforeArray, betweenRecords, inRecord, afterArray };
    enum class Capture { none, key, idValue };
    static bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

    void step(char c, qint64 at)
    {
        switch (m_phase) {
        case Phase::beforeArray:
            if (at < 3 && (c == '\xEF' || c == '\xBB' || c == '\xBF')) {
                return; // a byte-order mark
            }
            if (c == '[') {
                m_phase = Phase::betweenRecords;
            } else if (!isSpace(c)) {
                m_failed = true;
            }
            return;
        case Phase::betweenRecords:
            if (isSpace(c)) {
                return;
            }
            if (c == ']' && !m_sawComma) {
                m_phase = Phase::afterArray;
            } else if (c == ',' && !m_records.isEmpty() && !m_sawComma) {
                m_sawComma = true;
            } else if (c == '{' && m_sawComma == !m_records.isEmpty()) {
                m_phase = Phase::inRecord;
                m_record = SkimmedRecord();
                m_record.begin = at;
                m_depth = 1;
                m_atKey = true;
                m_idState = 0;
            } else {
                m_failed = true;
            }
            return;
        case Phase::afterArray:
            m_failed = !isSpace(c);
            return;
        case Phase::inRecord:
            inRecord(c, at);
            return;
        }
    }

    void inRecord(char c, qint64 at)
    {
        if (m_inString) {
            if (m_escaped) {
                m_escaped = false;
            } else if (c == '\\') {
                m_escaped = true;
                m_hasEscape = true;
            } else if (c == '"') {
                m_inString = false;
                endString();
            } else if (m_capture != Capture::none && m_text.size() < 64) {
                m_text.append(c);
            }
            return;
        }
        if (isSpace(c)) {
            return;
        }
        if (m_idState == 1) { // after the key "id"
            m_idState = c == ':' ? 2 : 0;
            m_failed = c != ':';
            return;
        }
        if (m_idState == 2 && c != '"') {
            m_failed = true; // an id that is no text
            return;
        }
        switch (c) {
        case '"':
            m_inString = true;
            m_hasEscape = false;
            m_text.clear();
            m_capture = m_idState == 2 ? Capture::idValue : (m_depth == 1 && m_atKey ? Capture::key : Capture::none);
            return;
        case '{':
        case '[':
            ++m_depth;
            return;
        case '}':
        case ']':
            if (--m_depth == 0) {
                m_record.end = at + 1;
                if (m_record.id.isNull()) {
                    m_failed = true;
                    return;
                }
                m_records.append(m_record);
                m_phase = Phase::betweenRecords;
                m_sawComma = false;
            }
            return;
        case ',':
            m_atKey = m_depth == 1;
            return;
        default:
            return;
        }
    }

    void endString()
    {
        if (m_capture == Capture::key) {
            m_atKey = false;
            if (m_hasEscape) {
                m_failed = true; // a key that may read "id"
            } else if (m_text == "id") {
                m_idState = 1;
            }
        } else if (m_capture == Capture::idValue) {
            m_idState = 0;
            m_record.id = m_hasEscape ? QUuid() : QUuid::fromString(QLatin1StringView(m_text));
            m_failed = m_record.id.isNull();
        }
        m_capture = Capture::none;
    }

    Phase m_phase = Phase::beforeArray;
    QList<SkimmedRecord> m_records;
    SkimmedRecord m_record;
    bool m_failed = false;
    bool m_sawComma = false;
    int m_depth = 0;
    bool m_atKey = false;
    int m_idState = 0; // 1: after the key "id", 2: after its colon
    bool m_inString = false;
    bool m_escaped = false;
    bool m_hasEscape = false;
    Capture m_capture = Capture::none;
    QByteArray m_text;
};

// Whether a list a change was given is still the one it had before: the same shared data
// (untouched), or equal.
template <typename List>
bool isUnchanged(const List& list, const List& before)
{
    return list.isSharedWith(before) || list == before;
}

// Reads `length` bytes at `offset` of `fd` into `out`; false when they cannot all be read.
bool readAt(int fd, qint64 offset, qint64 length, QByteArray& out)
{
    out.resize(qsizetype(length));
    qsizetype filled = 0;
    return ReadLibraryFiles::readFully(fd, offset, out.data(), out.size(), filled) && filled == out.size();
}

// The item ids written anywhere in a copy of the items file set aside as damaged. Such a
// copy does not decode, so its bytes are searched instead: every text of the form of an
// item id (8-4-4-4-12 hexadecimal digits, either case) counts, upper-cased as book folders
// are named. An item names its book folder by its id or by the folder's path, and both hold
// the folder's name as it stands. Zero bytes are skipped, so a copy saved as UTF-16 or
// UTF-32 is searched as well. Only a name whose characters are written as escapes
// ("\u0041") would be missed: a copy holding such an escape cannot tell (`isClear()`).
class SetAsideCopyNames {
public:
    void take(QByteArrayView piece)
    {
        m_window.reserve(m_window.size() + piece.size());
        for (const char c : piece) {
            if (c != 0) {
                m_window.append(c);
            }
        }
        const char* data = m_window.constData();
        const qsizetype size = m_window.size();
        for (qsizetype at = 0; at + idLength <= size; ++at) {
            if (isId(data + at)) {
                m_ids.insert(QString::fromLatin1(data + at, idLength).toUpper());
            }
        }
        for (qsizetype at = 0; at + 6 <= size && m_clear; ++at) {
            m_clear = !isEscapedIdCharacter(data + at);
        }
        // What may start a name or an escape not yet whole is looked at again with the next
        // piece (the set keeps a name seen twice once).
        m_window.remove(0, std::max<qsizetype>(0, size - idLength));
    }

    bool isClear() const { return m_clear; }
    const QSet<QString>& ids() const { return m_ids; }

private:
    static constexpr qsizetype idLength = 36;

    static bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

    static bool isId(const char* text)
    {
        if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
            return false;
        }
        for (qsizetype i = 0; i < idLength; ++i) {
            if (i != 8 && i != 13 && i != 18 && i != 23 && !isHex(text[i])) {
                return false;
            }
        }
        return true;
    }

    // "\u00XX" standing for a character an item id is written with (a hexadecimal digit or
    // "-").
    static bool isEscapedIdCharacter(const char* text)
    {
        if (text[0] != '\\' || text[1] != 'u' || text[2] != '0' || text[3] != '0' || !isHex(text[4]) || !isHex(text[5])) {
            return false;
        }
        const int code = QByteArray(text + 4, 2).toInt(nullptr, 16);
        return code == '-' || isHex(char(code));
    }

    QByteArray m_window;
    QSet<QString> m_ids;
    bool m_clear = true;
};

} // namespace

ReadLibraryStore::ReadLibraryStore(const std::optional<QString>& directory)
    : m_storageDirectory(directory ? *directory : defaultStorageDirectory())
    , m_files(std::make_unique<ReadLibraryFiles>(m_storageDirectory))
{
}

ReadLibraryStore::~ReadLibraryStore() = default;

void ReadLibraryStore::setLockWaits(std::shared_ptr<ReadLibraryLockWaits> waits)
{
    std::lock_guard guard(m_mutex);
    m_files->setLockWaits(std::move(waits));
}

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
    return m_lastFailure.text();
}

ReadLibraryFailure ReadLibraryStore::lastFailureReason() const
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
    m_lastFailure = ok ? ReadLibraryFailure() : m_files->lastFailureReason();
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

std::optional<QList<ReadingItem>> ReadLibraryStore::readItems(bool skipBodies, const std::function<bool()>& stopRequested,
                                                              ReadLibraryLoadStatus* status)
{
    std::lock_guard guard(m_mutex);
    ReadLibraryLoadStatus result = ReadLibraryLoadStatus::missing;
    auto items = m_files->loadListUnlessStopped<ReadingItem>(itemsName, result, skipBodies, stopRequested);
    if (status && items) {
        *status = result;
    }
    return items;
}

QList<ReadingItem> ReadLibraryStore::loadItems(ReadLibraryLoadStatus* status)
{
    return *readItems(false, {}, status);
}

QList<ReadingItem> ReadLibraryStore::loadItemListing(ReadLibraryLoadStatus* status)
{
    return *readItems(true, {}, status);
}

std::optional<QList<ReadingItem>> ReadLibraryStore::loadItemsUnlessStopped(const std::function<bool()>& stopRequested,
                                                                           ReadLibraryLoadStatus* status)
{
    return readItems(false, stopRequested, status);
}

std::optional<QList<ReadingItem>> ReadLibraryStore::loadItemListingUnlessStopped(
    const std::function<bool()>& stopRequested, ReadLibraryLoadStatus* status)
{
    return readItems(true, stopRequested, status);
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
    const std::function<bool(QList<ReadingItem>&)>& itemsOnly, const QSet<QUuid>* onlyItems)
{
    const bool wantsFeeds = both || feedsOnly;
    const bool wantsItems = both || itemsOnly;
    std::lock_guard guard(m_mutex);
    m_lastFailure = {};
    m_lastFailureWasSizeLimit = false;
    const auto lock = m_files->lock();
    if (!lock) {
        noteResult(false);
        return false;
    }
    if (onlyItems) {
        if (const std::optional<bool> done = modifyItemsAmongLocked(*onlyItems, both)) {
            noteResult(*done);
            return *done;
        }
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
    // A change among named items (written by one who knows only a listing of them) has
    // nothing to change in a file that holds no list any more: replaced by one that does
    // not decode, or gone. Said as a failure, so that the change is not taken for made.
    if (onlyItems && itemsStatus != ReadLibraryLoadStatus::loaded) {
        const QString problem = m_files->problem(itemsName);
        m_lastFailure = itemsStatus == ReadLibraryLoadStatus::missing
            ? QStringLiteral("%1 is missing; the change to the items it held was not made").arg(m_files->path(itemsName))
            : QStringLiteral("%1 does not decode (%2); the change to the items it held was not made")
                  .arg(m_files->path(itemsName), problem);
        PlimAppLogger::shared(QStringLiteral("Tavrel")).warn(m_lastFailure.text(), QStringLiteral("library"));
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
        return status == ReadLibraryLoadStatus::loaded && isUnchanged(list, before);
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

bool ReadLibraryStore::modifyItemsAmong(const QSet<QUuid>& ids,
                                        const std::function<bool(QList<FeedSubscription>&, QList<ReadingItem>&)>& change)
{
    return modifyFeedsAndItems(change, nullptr, nullptr, &ids);
}

std::optional<bool> ReadLibraryStore::modifyItemsAmongLocked(
    const QSet<QUuid>& ids, const std::function<bool(QList<FeedSubscription>&, QList<ReadingItem>&)>& change)
{
    // Read a piece at a time, never whole: holding tens of megabytes costs as much as
    // decoding them.
    const int fd = m_files->openKnownDecodable(itemsName);
    if (fd < 0) {
        return std::nullopt;
    }
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    RecordSkimmer skimmer;
    {
        QByteArray piece(qsizetype(1) << 20, Qt::Uninitialized);
        qint64 offset = 0;
        for (;;) {
            qsizetype count = 0;
            if (!ReadLibraryFiles::readFully(fd, offset, piece.data(), piece.size(), count)) {
                return std::nullopt;
            }
            if (count > 0) {
                skimmer.take(piece.constData(), count, offset);
                offset += count;
            }
            if (count < piece.size()) {
                break; // end of file
            }
        }
    }
    const auto records = skimmer.finish();
    if (!records) {
        return std::nullopt;
    }
    ReadLibraryLoadStatus feedsStatus = ReadLibraryLoadStatus::missing;
    QList<FeedSubscription> feeds = m_files->loadList<FeedSubscription>(feedsName, feedsStatus);
    if (feedsStatus != ReadLibraryLoadStatus::loaded && feedsStatus != ReadLibraryLoadStatus::missing) {
        return std::nullopt;
    }
    // The records of the items the change may touch, decoded, in file order.
    QList<ReadingItem> touched;
    QSet<QUuid> found;
    QByteArray bytes;
    for (const SkimmedRecord& record : std::as_const(*records)) {
        if (!ids.contains(record.id)) {
            continue;
        }
        if (found.contains(record.id)) {
            return std::nullopt; // one id twice: the change would see one of them only
        }
        found.insert(record.id);
        if (!readAt(fd, record.begin, record.end - record.begin, bytes)) {
            return std::nullopt;
        }
        ReadJsonReader reader(bytes);
        ReadingItem item;
        if (!ReadingItem::read(reader, item) || !reader.finish() || item.id != record.id) {
            return std::nullopt;
        }
        touched.append(std::move(item));
    }
    const QList<FeedSubscription> feedsBefore = feeds;
    const QList<ReadingItem> touchedBefore = touched;
    if (!change(feeds, touched)) {
        return true;
    }
    if (!isUnchanged(feeds, feedsBefore)) {
        return std::nullopt; // it did more than it said: done over the whole library
    }
    if (isUnchanged(touched, touchedBefore)) {
        return true; // nothing to write
    }
    // What became of each touched item: kept (changed or not) where it stood, or removed.
    QHash<QUuid, qsizetype> after;
    for (qsizetype i = 0; i < touched.size(); ++i) {
        if (!found.contains(touched.at(i).id) || after.contains(touched.at(i).id)) {
            return std::nullopt; // an item added, or one made twice
        }
        after.insert(touched.at(i).id, i);
    }
    // The items the change kept must stay in their order: each lands at its own place.
    qsizetype previous = -1;
    for (const SkimmedRecord& record : std::as_const(*records)) {
        if (const auto it = after.constFind(record.id); it != after.constEnd()) {
            if (*it < previous) {
                return std::nullopt;
            }
            previous = *it;
        }
    }
    return m_files->writeStreamed(
        itemsName,
        [&](ReadJsonWriter& writer) {
            writer.beginArray();
            for (const SkimmedRecord& record : std::as_const(*records)) {
                if (!found.contains(record.id)) {
                    if (!readAt(fd, record.begin, record.end - record.begin, bytes)) {
                        return false;
                    }
                    writer.rawValue(bytes);
                } else if (const auto it = after.constFind(record.id); it != after.constEnd()) {
                    touched.at(*it).writeJson(writer);
                }
                if (!writer.ok()) {
                    return false;
                }
            }
            writer.endArray();
            return writer.ok();
        },
        [](const QByteArray&) { return true; });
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

namespace {

bool isBookItem(const ReadingItem& item)
{
    return (item.bookDirectoryPath && !item.bookDirectoryPath->isEmpty()) || item.kind == ReadingSourceKind::epubBook
        || item.kind == ReadingSourceKind::cbzComic;
}

} // namespace

void ReadLibraryStore::beginBookRemoval(const ReadingItem& item)
{
    const QString books = QFileInfo(booksDirectory()).canonicalFilePath();
    if (!isBookItem(item) || books.isEmpty()) {
        return;
    }
    EBookImportFolder::beginRemoval(books + QLatin1Char('/') + PlimTextUtils::uuidString(item.id));
}

void ReadLibraryStore::removeBookCacheIfPresent(const ReadingItem& item)
{
    if (!isBookItem(item)) {
        return;
    }
    // Real locations: the Books folder with every symlink resolved.
    const QString books = QFileInfo(booksDirectory()).canonicalFilePath();
    if (books.isEmpty()) {
        return;
    }
    // The book's own folder is the one its import named by its id: it goes with its record
    // and its mark, wherever the item says the book lies (an item listed again from a
    // record written elsewhere may name another folder).
    const QString ownName = PlimTextUtils::uuidString(item.id);
    EBookImportFolder::removeBook(books + QLatin1Char('/') + ownName);
    if (!item.bookDirectoryPath || item.bookDirectoryPath->isEmpty()) {
        return;
    }
    // The folder the item names goes too, only when it is plainly the book's: right in
    // Books (never Books itself, a sibling whose name merely begins with it, or a folder
    // inside another book), not hidden (an import's working folder or mark), and not named
    // as the folder of another book. "." and ".." are resolved first, so a path cannot
    // climb out of Books by its text.
    const QString target = QDir::cleanPath(QDir(m_storageDirectory).absoluteFilePath(*item.bookDirectoryPath));
    const QString name = QFileInfo(target).fileName();
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')) || name == ownName
        || EBookImportFolder::isPublishedName(name)) {
        return;
    }
    if (QFileInfo(QFileInfo(target).absolutePath()).canonicalFilePath() != books) {
        return;
    }
    // A file or a symlink is removed itself; a folder tree without following any link.
    PlimFileIO::removeTreeWithoutFollowingLinks(books + QLatin1Char('/') + name);
}

QStringList ReadLibraryStore::removeAbandonedBookImports(const std::function<bool()>& stopRequested,
                                                         const std::function<bool()>& itemsUnknownAtStart,
                                                         QList<ReadingItem>* unlisted)
{
    const auto storedFolders = [this, &stopRequested, &itemsUnknownAtStart] {
        EBookImportFolder::StoredFolders library;
        ReadLibraryLoadStatus status = ReadLibraryLoadStatus::missing;
        visitItemListing(
            [&](ReadingItem&& item) {
                library.listed.insert(PlimTextUtils::uuidString(item.id));
                if (item.bookDirectoryPath && !item.bookDirectoryPath->isEmpty()) {
                    library.listed.insert(QFileInfo(QDir::cleanPath(*item.bookDirectoryPath)).fileName());
                }
            },
            &status);
        // Only a list read whole names anything: the items before the damage in a file that
        // does not decode are no list (the file is set aside before a new one replaces it).
        if (status != ReadLibraryLoadStatus::loaded) {
            library.listed.clear();
        }
        // A file that cannot be read is never written over: nothing can be listed in it.
        library.listable = status != ReadLibraryLoadStatus::unreadable;
        // A book stored while its mark stayed (the window stopped before releasing it) is
        // named only in the items file: while that is missing or cannot be read, nothing
        // tells whether an item names the book, and a list written since it was found so
        // (asked after reading, so a list written before the read is caught) holds none of
        // what it held.
        library.whole = status == ReadLibraryLoadStatus::loaded && !(itemsUnknownAtStart && itemsUnknownAtStart());
        // A damaged items file is set aside before a new list replaces it; a book of an item
        // it held is the library's while that copy is kept. The copies are looked for after
        // the list was read: a list written since the damaged file was renamed aside then
        // always comes with its copy.
        std::lock_guard guard(m_mutex);
        const auto copies = m_files->setAsideCopies(itemsName);
        if (!copies) {
            PlimAppLogger::shared(QStringLiteral("Tavrel"))
                .warn(QStringLiteral("%1 cannot be listed; no book folder is removed").arg(m_storageDirectory),
                      QStringLiteral("library"));
            library.whole = false;
            return library;
        }
        for (const QString& copy : *copies) {
            SetAsideCopyNames scan;
            const auto outcome = m_files->readPieces(copy, [&](QByteArrayView piece) {
                scan.take(piece);
                return !(stopRequested && stopRequested());
            });
            // Anything but a regular file (a FIFO, a folder) holds no list and names nothing.
            if (outcome.status == ReadLibraryLoadStatus::undecodable || outcome.status == ReadLibraryLoadStatus::missing) {
                continue;
            }
            if (outcome.status != ReadLibraryLoadStatus::loaded || !scan.isClear()) {
                PlimAppLogger::shared(QStringLiteral("Tavrel"))
                    .warn(QStringLiteral("the set-aside copy %1 cannot be searched for book folders (%2); no book "
                                         "folder is removed while it is kept")
                              .arg(m_files->path(copy),
                                   outcome.status != ReadLibraryLoadStatus::loaded ? outcome.problem
                                                                                   : QStringLiteral("escaped characters")),
                          QStringLiteral("library"));
                library.whole = false;
                return library;
            }
            library.setAside.unite(scan.ids());
        }
        return library;
    };
    return EBookImportFolder::removeAbandoned(booksDirectory(), storedFolders, stopRequested, unlisted);
}
