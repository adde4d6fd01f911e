#include "PlimDisplayReach.h"

#include <QByteArray>

#include <xcb/xcb.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace PlimDisplayReach {

namespace {

// The value after a Qt option (`-name value`, also written `--name value`).
std::optional<QString> optionValue(const QStringList& arguments, const QString& name)
{
    std::optional<QString> value;
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        QString argument = arguments.at(i);
        if (argument.startsWith(QLatin1String("--")))
            argument.remove(0, 1);
        if (argument == name)
            value = arguments.at(i + 1);
    }
    return value;
}

Display waylandDisplay()
{
    const bool named = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    return { System::wayland,
             qEnvironmentVariableIsSet("WAYLAND_DISPLAY") ? qEnvironmentVariable("WAYLAND_DISPLAY") : QStringLiteral("wayland-0"),
             named };
}

Display x11Display(const QStringList& arguments)
{
    if (const std::optional<QString> display = optionValue(arguments, QStringLiteral("-display")))
        return { System::x11, *display, true };
    return { System::x11, qEnvironmentVariable("DISPLAY"), !qEnvironmentVariableIsEmpty("DISPLAY") };
}

// The socket a Wayland client connects to for `name`, as libwayland finds it: an absolute
// path as it is, else a name in XDG_RUNTIME_DIR. Empty when there is none.
QByteArray waylandSocketPath(const QString& name)
{
    const QByteArray encoded = name.toLocal8Bit();
    if (encoded.startsWith('/'))
        return encoded;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        return {};
    return runtime + '/' + encoded;
}

bool waylandReachable(const QString& name)
{
    // A compositor that started this program hands it a connected socket.
    if (!qEnvironmentVariableIsEmpty("WAYLAND_SOCKET"))
        return true;
    const QByteArray path = waylandSocketPath(name);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || path.endsWith('/') || static_cast<size_t>(path.size()) >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

bool x11Reachable(const QString& name)
{
    const QByteArray encoded = name.toLocal8Bit();
    xcb_connection_t* connection = xcb_connect(encoded.isEmpty() ? nullptr : encoded.constData(), nullptr);
    const bool connected = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return connected;
}

} // namespace

std::optional<QList<Display>> displaysToTry(const QStringList& arguments)
{
    QString platforms = optionValue(arguments, QStringLiteral("-platform")).value_or(qEnvironmentVariable("QT_QPA_PLATFORM"));
    QList<Display> displays;
    if (platforms.trimmed().isEmpty()) {
        if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY") || qgetenv("XDG_SESSION_TYPE") == "wayland")
            displays << waylandDisplay();
        displays << x11Display(arguments);
        return displays;
    }
    for (const QString& platform : platforms.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString base = platform.section(QLatin1Char(':'), 0, 0).trimmed();
        if (base.startsWith(QLatin1String("wayland")))
            displays << waylandDisplay();
        else if (base == QLatin1String("xcb"))
            displays << x11Display(arguments);
        else
            return std::nullopt;
    }
    if (displays.isEmpty())
        return std::nullopt;
    return displays;
}

bool reachable(const Display& display)
{
    return display.system == System::wayland ? waylandReachable(display.name) : x11Reachable(display.name);
}

std::optional<QList<Display>> unreachableDisplays(const QStringList& arguments)
{
    const std::optional<QList<Display>> displays = displaysToTry(arguments);
    if (!displays)
        return std::nullopt;
    for (const Display& display : *displays)
        if (reachable(display))
            return std::nullopt;
    return displays;
}

} // namespace PlimDisplayReach
