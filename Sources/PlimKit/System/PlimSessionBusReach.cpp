#include "PlimSessionBusReach.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QStringList>
#include <cstddef>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace PlimSessionBusReach {

namespace {

struct UnixSocket {
    QByteArray path;
    bool abstract = false;
};

// The Unix socket of one address entry ("unix:path=/run/user/1000/bus,guid=..."; values
// escaped with %XX); nothing for another transport or an entry that names none.
std::optional<UnixSocket> unixSocketOf(const QString& entry)
{
    const qsizetype colon = entry.indexOf(QLatin1Char(':'));
    if (colon < 0 || entry.left(colon) != QLatin1String("unix"))
        return std::nullopt;
    for (const QString& pair : entry.mid(colon + 1).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString key = pair.section(QLatin1Char('='), 0, 0);
        const QByteArray value = QByteArray::fromPercentEncoding(pair.section(QLatin1Char('='), 1).toLocal8Bit());
        if (key == QLatin1String("path"))
            return UnixSocket { value, false };
        if (key == QLatin1String("abstract"))
            return UnixSocket { value, true };
    }
    return std::nullopt;
}

// Connects to `socket` and greets the daemon within `deadline`.
Answer greet(const UnixSocket& socket, const QDeadlineTimer& deadline)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const size_t offset = socket.abstract ? 1 : 0;
    if (socket.path.isEmpty() || offset + static_cast<size_t>(socket.path.size()) >= sizeof(address.sun_path))
        return Answer::unreachable;
    std::memcpy(address.sun_path + offset, socket.path.constData(), static_cast<size_t>(socket.path.size()));
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + static_cast<size_t>(socket.path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Answer::unreachable;
    // A daemon that takes no more connections (its queue full) holds a connect that
    // blocks; the send time-out bounds it.
    const qint64 milliseconds = std::max<qint64>(1, deadline.remainingTime());
    const timeval sendTime { static_cast<time_t>(milliseconds / 1000), static_cast<suseconds_t>((milliseconds % 1000) * 1000) };
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTime, sizeof(sendTime));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        const int error = errno;
        ::close(fd);
        return error == EAGAIN || error == EINPROGRESS || error == ETIMEDOUT ? Answer::silent : Answer::unreachable;
    }
    // A client's first bytes: the credentials' NUL byte, then a bare AUTH, which the
    // daemon answers with a REJECTED line listing its mechanisms.
    static constexpr char greeting[] = "\0AUTH\r\n";
    if (::send(fd, greeting, sizeof(greeting) - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof(greeting) - 1)) {
        const int error = errno;
        ::close(fd);
        return error == EAGAIN ? Answer::silent : Answer::unreachable;
    }
    for (;;) {
        pollfd readable { fd, POLLIN, 0 };
        const int ready = ::poll(&readable, 1, static_cast<int>(std::max<qint64>(0, deadline.remainingTime())));
        if (ready < 0 && errno == EINTR)
            continue;
        Answer answer = Answer::unreachable;
        if (ready == 0) {
            answer = Answer::silent;
        } else if (ready > 0) {
            char reply[64];
            answer = ::recv(fd, reply, sizeof(reply), MSG_DONTWAIT) > 0 ? Answer::answered : Answer::unreachable;
        }
        ::close(fd);
        return answer;
    }
}

} // namespace

Reach ask(const QString& addresses, int deadlineMs)
{
    const QDeadlineTimer deadline(deadlineMs);
    for (const QString& entry : addresses.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const std::optional<UnixSocket> socket = unixSocketOf(entry.trimmed());
        // Another transport: Qt's D-Bus is left to it.
        if (!socket)
            return { Answer::answered, entry };
        const Answer answer = greet(*socket, deadline);
        if (answer != Answer::unreachable)
            return { answer, entry };
    }
    return {};
}

Reach askSessionBus(int deadlineMs)
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return ask(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), deadlineMs);
    // libdbus's default: the user's bus in the runtime folder; without one it would start a
    // bus of its own (autolaunch), which is left to it.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || !QFileInfo(runtime + QStringLiteral("/bus")).exists())
        return { Answer::answered, {} };
    return ask(QStringLiteral("unix:path=") + runtime + QStringLiteral("/bus"), deadlineMs);
}

} // namespace PlimSessionBusReach
