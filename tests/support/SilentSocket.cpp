#include "SilentSocket.h"

#include <QByteArray>
#include <QFile>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A listening socket at `name` (abstract when it starts with a NUL byte); -1 when it cannot
// be bound.
int listenAt(const QByteArray& name)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (name.isEmpty() || static_cast<size_t>(name.size()) >= sizeof(address.sun_path))
        return -1;
    std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + static_cast<size_t>(name.size()));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

SilentSocket::SilentSocket(const QString& path)
    : m_fd(listenAt(QFile::encodeName(path)))
{
}

SilentSocket::SilentSocket()
{
    // An X client tries the abstract socket "@/tmp/.X11-unix/X<N>" first. An X server
    // takes a display number only when it can create "/tmp/.X<N>-lock" (and one already
    // there names a live process, this one).
    for (int number = 850; number < 950 && m_fd < 0; ++number) {
        const QString lock = QStringLiteral("/tmp/.X%1-lock").arg(number);
        const int lockFd = ::open(QFile::encodeName(lock).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
        if (lockFd < 0)
            continue;
        char pid[16];
        const int written = std::snprintf(pid, sizeof(pid), "%10d\n", static_cast<int>(::getpid()));
        [[maybe_unused]] const auto result = ::write(lockFd, pid, static_cast<size_t>(written));
        ::close(lockFd);
        m_fd = listenAt(QByteArray(1, '\0') + "/tmp/.X11-unix/X" + QByteArray::number(number));
        if (m_fd < 0) {
            QFile::remove(lock);
            continue;
        }
        m_lockFile = lock;
        m_display = QStringLiteral(":%1").arg(number);
    }
}

SilentSocket::~SilentSocket()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_lockFile.isEmpty())
        QFile::remove(m_lockFile);
}
