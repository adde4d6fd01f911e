#include "PlimFileIO.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace PlimFileIO {

namespace {

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

int removeWalkedEntry(const char* path, const struct stat*, int typeFlag, struct FTW*)
{
    // Failures are ignored: whatever cannot be removed stays, the walk goes on.
    if (typeFlag == FTW_DP) {
        ::rmdir(path);
    } else {
        ::unlink(path);
    }
    return 0;
}

} // namespace

std::expected<void, FileError> writeFileAtomically(const QString& path, const QByteArray& data)
{
    return writeStreamAtomically(path, [&data](const PieceWriter& write) { return write(data.constData(), data.size()); });
}

std::expected<void, FileError> writeStreamAtomically(const QString& path,
                                                     const std::function<bool(const PieceWriter& write)>& produce)
{
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) {
        return std::unexpected(FileError { QStringLiteral("cannot create folder %1").arg(info.absolutePath()) });
    }
    QSaveFile file(path);
    // The system's reason where there is one: Qt's own text is often only "Unknown error".
    const auto failure = [&file] {
        const int error = errno;
        return FileError { error != 0 ? errnoText() : file.errorString(), error };
    };
    errno = 0;
    // Unbuffered, so that a short write (a full disk, a size limit) shows in write()'s
    // count: a buffered QSaveFile can commit a truncated file after one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        return std::unexpected(failure());
    }
    std::optional<FileError> writeError;
    const PieceWriter write = [&](const char* data, qsizetype length) {
        errno = 0;
        if (file.write(data, length) == length) {
            return true;
        }
        writeError = failure();
        return false;
    };
    if (!produce(write)) {
        const FileError error = writeError.value_or(FileError { QStringLiteral("the content was not produced") });
        file.cancelWriting();
        return std::unexpected(error);
    }
    errno = 0;
    if (!file.commit()) {
        return std::unexpected(failure());
    }
    return {};
}

bool ensurePrivateDirectory(const QString& path)
{
    if (!QDir().mkpath(path)) {
        return false;
    }
    return ::chmod(QFile::encodeName(path).constData(), 0700) == 0;
}

std::expected<void, FileError> writePrivateFileAtomically(const QString& path, const QByteArray& data)
{
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    if (!ensurePrivateDirectory(folder)) {
        return std::unexpected(FileError { QStringLiteral("cannot create private folder %1").arg(folder) });
    }
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    QByteArray temporary = target + ".XXXXXX";
    // mkstemp creates the file with mode 0600.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        return std::unexpected(FileError { errnoText() });
    }
    const char* cursor = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, cursor, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            const QString message = errnoText();
            ::close(fd);
            ::unlink(temporary.constData());
            return std::unexpected(FileError { message });
        }
        cursor += written;
        left -= written;
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const QString message = errnoText();
        ::unlink(temporary.constData());
        return std::unexpected(FileError { message });
    }
    if (::rename(temporary.constData(), target.constData()) != 0) {
        const QString message = errnoText();
        ::unlink(temporary.constData());
        return std::unexpected(FileError { message });
    }
    return {};
}

OpenedFile::~OpenedFile()
{
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
    }
}

OpenedFile::OpenedFile(OpenedFile&& other) noexcept
    : m_descriptor(std::exchange(other.m_descriptor, -1))
    , m_info(other.m_info)
{
}

OpenedFile& OpenedFile::operator=(OpenedFile&& other) noexcept
{
    if (this != &other) {
        if (m_descriptor >= 0) {
            ::close(m_descriptor);
        }
        m_descriptor = std::exchange(other.m_descriptor, -1);
        m_info = other.m_info;
    }
    return *this;
}

int OpenedFile::release()
{
    return std::exchange(m_descriptor, -1);
}

namespace {

FileError systemFailure(int error)
{
    return FileError { QString::fromLocal8Bit(std::strerror(error)), error };
}

FileError notRegular(const struct stat& found)
{
    return FileError { QStringLiteral("not a regular file"), 0, FileError::Kind::notRegular, found };
}

FileError tooLarge(qint64 maxBytes, const struct stat& found)
{
    return FileError { QStringLiteral("larger than %1 bytes").arg(maxBytes), 0, FileError::Kind::tooLarge, found };
}

// A file compiled into the program (Qt's resource system, ":/..."): no other program can
// put anything in its place, and only Qt can read it.
std::expected<QByteArray, FileError> readResource(const QString& path, qint64 maxBytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::unexpected(FileError { file.errorString(), ENOENT });
    }
    QByteArray data = maxBytes >= 0 ? file.read(maxBytes + 1) : file.readAll();
    if (maxBytes >= 0 && data.size() > maxBytes) {
        return std::unexpected(FileError { QStringLiteral("larger than %1 bytes").arg(maxBytes), 0, FileError::Kind::tooLarge });
    }
    return data;
}

} // namespace

std::expected<OpenedFile, FileError> openRegularFile(const QString& path, const OpenOptions& options)
{
    const QByteArray native = QFile::encodeName(path);
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (options.followLinks ? 0 : O_NOFOLLOW);
    int fd = -1;
    do {
        fd = ::open(native.constData(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        // A link (refused by O_NOFOLLOW) or a socket or device that cannot be opened.
        struct stat info {};
        const int looked = options.followLinks ? ::stat(native.constData(), &info) : ::lstat(native.constData(), &info);
        if (error != ENOENT && looked == 0 && !S_ISREG(info.st_mode)) {
            return std::unexpected(notRegular(info));
        }
        return std::unexpected(systemFailure(error));
    }
    OpenedFile file(fd, {});
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return std::unexpected(systemFailure(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        return std::unexpected(notRegular(info));
    }
    if (options.maxBytes >= 0 && info.st_size > options.maxBytes) {
        return std::unexpected(tooLarge(options.maxBytes, info));
    }
    // Non-blocking only to open it; reads of a regular file are the same either way, but
    // whoever the descriptor is handed to expects an ordinary one.
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        return std::unexpected(systemFailure(errno));
    }
    return OpenedFile(file.release(), info);
}

std::expected<QByteArray, FileError> readRegularFile(const QString& path, const OpenOptions& options)
{
    if (path.startsWith(QLatin1Char(':'))) {
        return readResource(path, options.maxBytes);
    }
    auto file = openRegularFile(path, options);
    if (!file) {
        return std::unexpected(file.error());
    }
    return readOpenedFile(*file, options.maxBytes);
}

std::expected<QByteArray, FileError> readOpenedFile(const OpenedFile& file, qint64 limit)
{
    const int fd = file.descriptor();
    const qint64 maxBytes = limit >= 0 ? limit : qint64(std::numeric_limits<qsizetype>::max() - 1);
    // Sized as fstat says, one byte more telling a file that grew since; a file that grows
    // is read on until it passes the limit. Files of /proc and /sys say 0 (or a page) and
    // are read to their end.
    const qint64 expected = file.info().st_size > 0 ? qint64(file.info().st_size) + 1 : 4096;
    QByteArray data(qsizetype(std::min<qint64>(maxBytes + 1, expected)), Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled <= maxBytes) {
        if (filled == data.size()) {
            data.resize(qsizetype(std::min<qint64>(maxBytes + 1, qint64(data.size()) * 2)));
        }
        const ssize_t count = ::read(fd, data.data() + filled, size_t(data.size() - filled));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return std::unexpected(systemFailure(errno));
        }
        if (count == 0) {
            break;
        }
        filled += count;
    }
    if (filled > maxBytes) {
        return std::unexpected(tooLarge(maxBytes, file.info()));
    }
    data.truncate(filled);
    if (data.capacity() > 2 * filled + 4096) {
        data.squeeze();
    }
    return data;
}

std::expected<QByteArray, FileError> readRegularFile(const QString& path, qint64 maxBytes)
{
    return readRegularFile(path, OpenOptions { maxBytes, false });
}

std::optional<QByteArray> readFile(const QString& path, qint64 maxBytes)
{
    auto data = readRegularFile(path, OpenOptions { maxBytes, true });
    if (!data) {
        return std::nullopt;
    }
    return std::move(*data);
}

namespace {

bool sameFile(const struct stat& one, const struct stat& other)
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// rename() that never replaces what stands at `to` (EEXIST then).
bool renameWithoutReplacing(const char* from, const char* to)
{
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // A file system that cannot promise it: looked at just before instead.
    struct stat info;
    if (::lstat(to, &info) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from, to) == 0;
}

// How setAsidePath() stamps a copy (UTC).
const QString setAsideStampFormat = QStringLiteral("yyyyMMdd'T'HHmmss'Z'");

// Where a copy setAsidePath() named stands among the copies of its file: its stamp, then
// its number ("-2", "-3", ...; 1 for none).
struct SetAsideOrder {
    QByteArray stamp;
    qint64 number = 1;

    bool operator<(const SetAsideOrder& other) const { return std::tie(stamp, number) < std::tie(other.stamp, other.number); }
};

// The order of `name` when it is one setAsidePath() gives for a file named `base`:
// "<base>.corrupt-YYYYMMDDTHHMMSSZ", with "-N" (N from 2, no leading zero) or not.
std::optional<SetAsideOrder> setAsideOrder(QByteArrayView name, QByteArrayView base)
{
    const QByteArrayView marker(".corrupt-");
    constexpr qsizetype stampLength = 16; // "YYYYMMDDTHHMMSSZ"
    if (!name.startsWith(base) || !name.sliced(base.size()).startsWith(marker)) {
        return std::nullopt;
    }
    const QByteArrayView rest = name.sliced(base.size() + marker.size());
    if (rest.size() < stampLength) {
        return std::nullopt;
    }
    const QByteArrayView stamp = rest.first(stampLength);
    const auto digits = [](QByteArrayView text) {
        return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(stamp.first(8)) || stamp[8] != 'T' || !digits(stamp.sliced(9, 6)) || stamp[15] != 'Z'
        || !QDateTime::fromString(QString::fromLatin1(stamp), setAsideStampFormat).isValid()) {
        return std::nullopt;
    }
    SetAsideOrder order { stamp.toByteArray(), 1 };
    const QByteArrayView suffix = rest.sliced(stampLength);
    if (suffix.isEmpty()) {
        return order;
    }
    const QByteArrayView number = suffix.sliced(1);
    if (suffix[0] != '-' || !digits(number) || number[0] == '0' || number.size() > 9) {
        return std::nullopt;
    }
    order.number = number.toByteArray().toLongLong();
    return order.number >= 2 ? std::optional(order) : std::nullopt;
}

using SetAsideCopies = std::vector<std::pair<SetAsideOrder, QByteArray>>;

// The copy setAside() made last of each path in this process.
QMutex lastCopiesMutex;
QHash<QString, QString> lastCopies;

// The copies setAsidePath() named for the file `base` in the folder `listing` (read from
// its start), the newest first.
SetAsideCopies setAsideCopiesIn(DIR* listing, QByteArrayView base)
{
    SetAsideCopies copies;
    ::rewinddir(listing);
    while (const dirent* entry = ::readdir(listing)) {
        const QByteArrayView name(entry->d_name);
        if (const auto order = setAsideOrder(name, base)) {
            copies.emplace_back(*order, name.toByteArray());
        }
    }
    std::sort(copies.begin(), copies.end(), [](const auto& one, const auto& other) { return other.first < one.first; });
    return copies;
}

} // namespace

QString setAsidePath(const QString& path)
{
    const QByteArray stamp = QDateTime::currentDateTimeUtc().toString(setAsideStampFormat).toLatin1();
    const QString base = path + QStringLiteral(".corrupt-") + QString::fromLatin1(stamp);
    // Numbered after every copy of this second already there, never in a gap that removed
    // copies left: a copy's number tells it from the older ones of its second.
    qint64 number = 1;
    const QFileInfo info(path);
    if (DIR* listing = ::opendir(QFile::encodeName(info.path()).constData())) {
        for (const auto& [order, name] : setAsideCopiesIn(listing, QFile::encodeName(info.fileName()))) {
            if (order.stamp == stamp) {
                number = std::max(number, order.number + 1);
            }
        }
        ::closedir(listing);
    }
    QString candidate = number == 1 ? base : base + QLatin1Char('-') + QString::number(number);
    struct stat seen;
    while (::lstat(QFile::encodeName(candidate).constData(), &seen) == 0) {
        candidate = base + QLatin1Char('-') + QString::number(++number);
    }
    return candidate;
}

std::expected<std::optional<QString>, FileError> setAside(const QString& path, const struct stat* seen)
{
    const QByteArray from = QFile::encodeName(path);
    if (seen) {
        struct stat now {};
        if (::lstat(from.constData(), &now) != 0) {
            if (errno == ENOENT) {
                return std::optional<QString>();
            }
            return std::unexpected(systemFailure(errno));
        }
        if (!sameFile(now, *seen)) {
            return std::optional<QString>();
        }
    }
    // A name taken between choosing it and the rename: the next one.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString copy = setAsidePath(path);
        const QByteArray to = QFile::encodeName(copy);
        if (!renameWithoutReplacing(from.constData(), to.constData())) {
            if (errno == EEXIST) {
                continue;
            }
            if (errno == ENOENT) {
                return std::optional<QString>();
            }
            return std::unexpected(systemFailure(errno));
        }
        struct stat moved {};
        if (seen && ::lstat(to.constData(), &moved) == 0 && !sameFile(moved, *seen)) {
            // Replaced between the look and the rename: what moved is not what was judged.
            // It goes back (should something stand there again, it stays as this copy).
            renameWithoutReplacing(to.constData(), from.constData());
            return std::optional<QString>();
        }
        {
            const QMutexLocker locker(&lastCopiesMutex);
            lastCopies.insert(path, copy);
        }
        return std::optional<QString>(copy);
    }
    return std::unexpected(systemFailure(EEXIST));
}

QStringList removeOlderSetAsideCopies(const QString& path, int keep)
{
    const QFileInfo info(path);
    const QByteArray folderName = QFile::encodeName(info.path());
    const QByteArray base = QFile::encodeName(info.fileName());
    const int folder = ::open(folderName.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        return {};
    }
    struct stat folderInfo {};
    DIR* listing = ::fstat(folder, &folderInfo) == 0 ? ::fdopendir(folder) : nullptr;
    if (!listing) {
        ::close(folder);
        return {};
    }
    const bool ownFolder = folderInfo.st_uid == ::geteuid();
    const SetAsideCopies copies = setAsideCopiesIn(listing, base);
    // The copy just made stays whatever its name's time says (a clock set back names it
    // older than the copies before it), and counts as one of the `keep`.
    QByteArray justMade;
    {
        const QMutexLocker locker(&lastCopiesMutex);
        if (const QString copy = lastCopies.value(path); QFileInfo(copy).path() == info.path()) {
            justMade = QFile::encodeName(QFileInfo(copy).fileName());
        }
    }
    const bool justMadeThere = std::any_of(copies.begin(), copies.end(), [&](const auto& copy) { return copy.second == justMade; });
    int kept = justMadeThere ? 1 : 0;
    QStringList removed;
    for (const auto& [order, name] : copies) {
        if (name == justMade || kept++ < keep) {
            continue;
        }
        struct stat copy {};
        if (::fstatat(folder, name.constData(), &copy, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(copy.st_mode)
            || (copy.st_uid != ::geteuid() && !ownFolder)) {
            continue;
        }
        if (::unlinkat(folder, name.constData(), 0) == 0) {
            removed << QFile::decodeName(folderName + '/' + name);
        }
    }
    ::closedir(listing); // closes `folder` too
    return removed;
}

bool removeTreeWithoutFollowingLinks(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info;
    if (native.isEmpty() || ::lstat(native.constData(), &info) != 0) {
        return errno == ENOENT;
    }
    if (S_ISDIR(info.st_mode)) {
        // Depth-first, physical walk: links inside are removed as links, never followed.
        ::nftw(native.constData(), removeWalkedEntry, 16, FTW_DEPTH | FTW_PHYS);
    } else {
        ::unlink(native.constData());
    }
    return ::lstat(native.constData(), &info) != 0;
}

bool sameVersion(const struct stat& one, const struct stat& other)
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino && one.st_size == other.st_size
        && one.st_mtim.tv_sec == other.st_mtim.tv_sec && one.st_mtim.tv_nsec == other.st_mtim.tv_nsec
        && one.st_ctim.tv_sec == other.st_ctim.tv_sec && one.st_ctim.tv_nsec == other.st_ctim.tv_nsec;
}

QString programOfProcess(qint64 pid, const QString& procRoot)
{
    const QString target = QFileInfo(procRoot + QLatin1Char('/') + QString::number(pid) + QStringLiteral("/exe")).symLinkTarget();
    if (target.isEmpty()) {
        return {};
    }
    QString name = QFileInfo(target).fileName();
    const QLatin1String deleted(" (deleted)");
    if (name.endsWith(deleted)) {
        name.chop(deleted.size());
    }
    return name;
}

} // namespace PlimFileIO
