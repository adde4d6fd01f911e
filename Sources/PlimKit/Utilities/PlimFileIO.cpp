#include "PlimFileIO.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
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
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) {
        return std::unexpected(FileError { QStringLiteral("cannot create folder %1").arg(info.absolutePath()) });
    }
    QSaveFile file(path);
    // The system's reason where there is one: Qt's own text is often only "Unknown error".
    const auto failure = [&file] { return FileError { errno != 0 ? errnoText() : file.errorString() }; };
    errno = 0;
    // Unbuffered, so that a short write (a full disk, a size limit) shows in write()'s
    // count: a buffered QSaveFile can commit a truncated file after one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        return std::unexpected(failure());
    }
    errno = 0;
    if (file.write(data) != data.size()) {
        const FileError error = failure();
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

std::optional<QByteArray> readFile(const QString& path, qint64 maxBytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const qint64 size = file.size();
    if (size > maxBytes) {
        return std::nullopt;
    }
    QByteArray data = file.read(maxBytes + 1);
    if (data.size() > maxBytes) {
        return std::nullopt;
    }
    return data;
}

std::expected<QByteArray, FileError> readRegularFile(const QString& path, qint64 maxBytes)
{
    const QByteArray native = QFile::encodeName(path);
    const auto failure = [](int error) { return std::unexpected(FileError { QString::fromLocal8Bit(std::strerror(error)), error }); };
    const auto notRegular = [] { return std::unexpected(FileError { QStringLiteral("not a regular file") }); };
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        // A link (refused by O_NOFOLLOW) or a socket or device that cannot be opened.
        struct stat info;
        if (error != ENOENT && ::lstat(native.constData(), &info) == 0 && !S_ISREG(info.st_mode)) {
            return notRegular();
        }
        return failure(error);
    }
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return failure(error);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return notRegular();
    }
    const auto tooLarge = [maxBytes] { return std::unexpected(FileError { QStringLiteral("larger than %1 bytes").arg(maxBytes) }); };
    if (info.st_size > maxBytes) {
        ::close(fd);
        return tooLarge();
    }
    // Sized as fstat says, one byte more telling a file that grew since; a file that grows
    // is read on until it passes the limit.
    QByteArray data(qsizetype(info.st_size) + 1, Qt::Uninitialized);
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
            const int error = errno;
            ::close(fd);
            return failure(error);
        }
        if (count == 0) {
            break;
        }
        filled += count;
    }
    ::close(fd);
    if (filled > maxBytes) {
        return tooLarge();
    }
    data.truncate(filled);
    return data;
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

} // namespace PlimFileIO
