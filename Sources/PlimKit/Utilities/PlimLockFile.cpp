#include "PlimLockFile.h"

#include "PlimFileIO.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PlimLockFile {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads up to `capacity` bytes from the start of the file; -1 on an error.
qsizetype readHead(int fd, char* data, qsizetype capacity)
{
    qsizetype filled = 0;
    while (filled < capacity) {
        const ssize_t count = ::pread(fd, data + filled, size_t(capacity - filled), off_t(filled));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return -1;
        }
        if (count == 0) {
            break;
        }
        filled += count;
    }
    return filled;
}

// Why the regular file open as `file` can never be a lock; nullopt when it can be one (or
// cannot be read: QLockFile cannot read it either, and says so itself).
std::optional<QString> impossibleBecause(const PlimFileIO::OpenedFile& file)
{
    const struct stat& info = file.info();
    const QString tooLarge = QStringLiteral("is larger than any lock file (%1 bytes)");
    if (info.st_size > maxBytes) {
        return tooLarge.arg(qint64(info.st_size));
    }
    char head[maxBytes + 1];
    const qsizetype length = readHead(file.descriptor(), head, sizeof head);
    if (length < 0) {
        return std::nullopt;
    }
    if (length > maxBytes) { // grown since fstat
        return tooLarge.arg(length);
    }
    if (length == 0) {
        // Being written right now, or left so by a program that died at that moment.
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        if (std::llabs(qint64(now.tv_sec) - qint64(info.st_mtim.tv_sec)) <= emptyGraceSeconds) {
            return std::nullopt;
        }
        return QStringLiteral("has been empty for longer than a lock file takes to be written");
    }
    if (!isPlausibleContent(QByteArrayView(head, length))) {
        return QStringLiteral("cannot be a lock file (its first line is no process id)");
    }
    return std::nullopt;
}

void clearOne(const QString& path, QList<SetAside>& found)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat seen {};
    if (::lstat(native.constData(), &seen) != 0) {
        return; // nothing there, or nothing this process may look at (QLockFile will say)
    }
    std::optional<QString> reason;
    // Held open (and flock()ed) while it is moved, when it is a regular file.
    std::optional<PlimFileIO::OpenedFile> file;
    if (!S_ISREG(seen.st_mode)) {
        reason = QStringLiteral("is not a regular file");
    } else {
        auto opened = PlimFileIO::openRegularFile(path, PlimFileIO::OpenOptions { -1, false });
        if (!opened || opened->info().st_dev != seen.st_dev || opened->info().st_ino != seen.st_ino) {
            return; // gone or replaced since: the next look judges what stands there then
        }
        reason = impossibleBecause(*opened);
        if (!reason) {
            return;
        }
        // QLockFile keeps the file of a lock it holds flock()ed, and takes the same lock to
        // remove a stale one: a file locked so is never ours to move, and while this process
        // holds it no other waiter moves or removes it under us.
        if (::flock(opened->descriptor(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            return;
        }
        file = std::move(*opened);
    }
    const auto moved = PlimFileIO::setAside(path, &seen);
    if (!moved) {
        found.append(SetAside { path, *reason, {}, moved.error().message });
    } else if (*moved) {
        found.append(SetAside { path, *reason, **moved, {} });
    }
}

} // namespace

QString SetAside::logLine() const
{
    return copy.isEmpty() ? QStringLiteral("%1 %2 but cannot be set aside (%3)").arg(path, reason, error)
                          : QStringLiteral("%1 %2; it was set aside as %3").arg(path, reason, QFileInfo(copy).fileName());
}

bool isPlausibleContent(QByteArrayView content)
{
    if (content.isEmpty()) {
        return true;
    }
    qsizetype digits = 0;
    while (digits < content.size() && isDigit(content[digits])) {
        ++digits;
    }
    // A process id is positive and fits in 64 bits.
    if (digits == 0 || digits > 18 || content[0] == '0') {
        return false;
    }
    return digits == content.size() || content[digits] == '\n' || content[digits] == '\r';
}

QList<SetAside> clearImpossible(const QString& lockPath)
{
    QList<SetAside> found;
    clearOne(lockPath, found);
    clearOne(lockPath + QStringLiteral(".rmlock"), found);
    return found;
}

} // namespace PlimLockFile
