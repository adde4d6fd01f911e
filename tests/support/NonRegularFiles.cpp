#include "NonRegularFiles.h"

#include <QDir>
#include <QFile>

#include <cstring>
#include <fcntl.h>
#include <future>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace NonRegularFiles {

const QList<Kind>& allKinds()
{
    static const QList<Kind> kinds { Kind::fifo, Kind::folder, Kind::socket };
    return kinds;
}

const char* nameOf(Kind kind)
{
    switch (kind) {
    case Kind::fifo:
        return "a FIFO";
    case Kind::folder:
        return "a folder";
    case Kind::socket:
        return "a socket";
    }
    return "?";
}

bool make(Kind kind, const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    switch (kind) {
    case Kind::fifo:
        return ::mkfifo(native.constData(), 0600) == 0;
    case Kind::folder:
        return QDir().mkdir(path);
    case Kind::socket: {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        if (size_t(native.size()) >= sizeof address.sun_path) {
            return false;
        }
        std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return false;
        }
        // The socket file stays after the socket is closed; nobody listens on it.
        const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return bound;
    }
    }
    return false;
}

bool returnsWithin(const std::function<void()>& read, const QString& folder, std::chrono::milliseconds limit)
{
    auto running = std::async(std::launch::async, read);
    if (running.wait_for(limit) == std::future_status::ready) {
        running.get();
        return true;
    }
    while (running.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        const QStringList names = QDir(folder).entryList(QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QString& name : names) {
            const QByteArray native = QFile::encodeName(folder + QLatin1Char('/') + name);
            struct stat info {};
            if (::lstat(native.constData(), &info) == 0 && S_ISFIFO(info.st_mode)) {
                ::close(::open(native.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
                ::close(::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            }
        }
    }
    running.get();
    return false;
}

} // namespace NonRegularFiles
