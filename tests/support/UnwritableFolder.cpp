/*
 * Makes a folder refuse new files for as long as an object lives, then lifts that again. The
 * constructor picks the means by user, tests it with a probe file and puts a reason in
 * m_unavailable when it fails; the destructor undoes just what m_immutable and m_chmodded record.
 */
#include "UnwritableFolder.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sets or clears the immutable flag of the folder at `path`; the system's error, or 0.
int setImmutable(const QByteArray& path, bool immutable)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int flags = 0;
    // Kept apart from errno, which close() may overwrite.
    int error = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        error = errno;
    } else {
        // The folder's other flags, read above, are written back unchanged.
        flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0)
            error = errno;
    }
    ::close(fd);
    return error;
}

} // namespace

UnwritableFolder::UnwritableFolder(QString path) : m_path(std::move(path))
{
    const QByteArray native = QFile::encodeName(m_path);
    // Root passes over permission bits, so a mode of 0555 would not stop it; the immutable flag
    // does.
    if (::geteuid() == 0) {
        if (const int error = setImmutable(native, true); error != 0) {
            m_unavailable = QStringLiteral("%1 cannot be made immutable: %2").arg(m_path, QString::fromLocal8Bit(std::strerror(error)));
            return;
        }
        m_immutable = true;
    } else {
        if (::chmod(native.constData(), 0555) != 0) {
            m_unavailable = QStringLiteral("%1 cannot be made read-only: %2").arg(m_path, QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        m_chmodded = true;
    }
    // Whatever was done, it counts only when it stops a new file.
    const QByteArray probe = native + "/.unwritable-probe";
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        ::unlink(probe.constData());
        // The flag set above stays true, so the destructor still undoes the change.
        m_unavailable = QStringLiteral("%1 still takes new files").arg(m_path);
    }
}

UnwritableFolder::~UnwritableFolder()
{
    const QByteArray native = QFile::encodeName(m_path);
    if (m_immutable)
        setImmutable(native, false);
    if (m_chmodded)
        ::chmod(native.constData(), 0755);
}
