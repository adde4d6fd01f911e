#include "PlimDisplayReach.h"

#include "PlimText.h"
#include "PlimTextUtils.h"

#include <QByteArray>
#include <QDeadlineTimer>

#include <wayland-client.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <system_error>
#include <thread>
#include <utility>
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

// A connection's deadline as a socket option's time.
timeval timeLeft(const QDeadlineTimer& deadline)
{
    const qint64 milliseconds = std::max<qint64>(1, deadline.remainingTime());
    return { static_cast<time_t>(milliseconds / 1000), static_cast<suseconds_t>((milliseconds % 1000) * 1000) };
}

struct RegistryAnswer {
    QStringList globals;
    bool done = false;
};

void registryGlobal(void* data, wl_registry*, uint32_t, const char* interface, uint32_t)
{
    static_cast<RegistryAnswer*>(data)->globals << QString::fromUtf8(interface);
}

void registryGlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener registryListener { registryGlobal, registryGlobalRemove };

void syncDone(void* data, wl_callback*, uint32_t)
{
    static_cast<RegistryAnswer*>(data)->done = true;
}

const wl_callback_listener syncListener { syncDone };

// Waits for the compositor's events until `answer` is done or `deadline` passes.
Answer readUntilDone(wl_display* display, RegistryAnswer& answer, const QDeadlineTimer& deadline)
{
    const int fd = wl_display_get_fd(display);
    for (;;) {
        if (wl_display_dispatch_pending(display) < 0)
            return Answer::unreachable;
        if (answer.done)
            return Answer::answered;
        if (wl_display_prepare_read(display) != 0)
            continue;
        if (wl_display_flush(display) < 0 && errno != EAGAIN) {
            wl_display_cancel_read(display);
            return Answer::unreachable;
        }
        pollfd readable { fd, POLLIN, 0 };
        const int ready = ::poll(&readable, 1, static_cast<int>(std::max<qint64>(0, deadline.remainingTime())));
        if (ready <= 0) {
            wl_display_cancel_read(display);
            if (ready < 0 && errno == EINTR)
                continue;
            return ready == 0 ? Answer::silent : Answer::unreachable;
        }
        if (wl_display_read_events(display) < 0)
            return Answer::unreachable;
    }
}

Answer waylandAsk(const QString& name, int deadlineMs, QStringList* globals)
{
    // A compositor that started this program hands it a connected socket.
    if (!qEnvironmentVariableIsEmpty("WAYLAND_SOCKET"))
        return Answer::answered;
    const QByteArray path = waylandSocketPath(name);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || path.endsWith('/') || static_cast<size_t>(path.size()) >= sizeof(address.sun_path))
        return Answer::unreachable;
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    const QDeadlineTimer deadline(deadlineMs);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Answer::unreachable;
    // A compositor that accepts no more connections (its queue full) holds a connect that
    // blocks; the send time-out bounds it.
    const timeval connectTime = timeLeft(deadline);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &connectTime, sizeof(connectTime));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        const int error = errno;
        ::close(fd);
        return error == EAGAIN || error == EINPROGRESS || error == ETIMEDOUT ? Answer::silent : Answer::unreachable;
    }
    wl_display* display = wl_display_connect_to_fd(fd);
    if (!display)
        return Answer::unreachable;
    RegistryAnswer answer;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &answer);
    wl_callback* sync = wl_display_sync(display);
    wl_callback_add_listener(sync, &syncListener, &answer);
    const Answer result = readUntilDone(display, answer, deadline);
    wl_callback_destroy(sync);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    if (result == Answer::answered && globals)
        *globals = answer.globals;
    return result;
}

// One try to connect to an X server, on a thread of its own: xcb_connect has no time
// limit. A try given up on disconnects itself whenever it ends.
struct X11Attempt {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool abandoned = false;
    xcb_connection_t* connection = nullptr;
    int screenNumber = 0;
};

// One connection's try within `deadline`; `keep`: the connection, left open, when the
// server answered.
Answer x11Try(const QByteArray& encoded, const QDeadlineTimer& deadline, std::unique_ptr<X11Connection>* keep)
{
    auto attempt = std::make_shared<X11Attempt>();
    try {
        std::thread([attempt, encoded] {
            int screenNumber = 0;
            xcb_connection_t* connection = xcb_connect(encoded.isEmpty() ? nullptr : encoded.constData(), &screenNumber);
            const std::lock_guard lock(attempt->mutex);
            if (attempt->abandoned) {
                xcb_disconnect(connection);
                return;
            }
            attempt->connection = connection;
            attempt->screenNumber = screenNumber;
            attempt->done = true;
            attempt->finished.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return Answer::unreachable;
    }
    std::unique_lock lock(attempt->mutex);
    const auto left = std::chrono::milliseconds(std::max<qint64>(0, deadline.remainingTime()));
    if (!attempt->finished.wait_for(lock, left, [&] { return attempt->done; })) {
        attempt->abandoned = true;
        return Answer::silent;
    }
    xcb_connection_t* connection = attempt->connection;
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        return Answer::unreachable;
    }
    if (keep)
        *keep = std::make_unique<X11Connection>(connection, attempt->screenNumber);
    else
        xcb_disconnect(connection);
    return Answer::answered;
}

// A socket descriptor, closed when the object goes.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : m_fd(fd) { }
    ~Socket() { reset(); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    Socket(Socket&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) { }
    Socket& operator=(Socket&& other) noexcept
    {
        if (this != &other) {
            reset();
            std::swap(m_fd, other.m_fd);
        }
        return *this;
    }
    int get() const { return m_fd; }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

// What a local X server shows a client that connects and asks to be set up without any
// authorization.
enum class Probe {
    // Nothing takes the connection: no server holds the display.
    nothing,
    // The server closed the connection unanswered, as one that resets drops a client it is
    // still setting up.
    dropped,
    // The server answered: it set the client up or refused it.
    answered,
    // No answer within the deadline.
    silent,
    // Not a display on this machine's sockets (a TCP host, a protocol named): not asked.
    unknown,
};

// Connects to the local socket `path` within `deadline`: the connected socket, or nothing
// with `silent` set when the connection was held (the server's queue full).
Socket connectLocal(const QByteArray& path, const QDeadlineTimer& deadline, bool& silent)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || static_cast<size_t>(path.size()) >= sizeof(address.sun_path))
        return {};
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0)
        return {};
    const timeval connectTime = timeLeft(deadline);
    ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &connectTime, sizeof(connectTime));
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + static_cast<size_t>(path.size()));
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        silent = errno == EAGAIN || errno == EINPROGRESS || errno == ETIMEDOUT;
        return {};
    }
    return socket;
}

// Asks the X server of the display `encoded` names, on its local socket as xcb finds it
// (the abstract one first), to set up a client without authorization, within `deadline`.
// A client the server set up goes to `admitted`, open: a server whose last client leaves
// resets, and it would drop a client connecting just then.
Probe x11Probe(const QByteArray& encoded, const QDeadlineTimer& deadline, Socket& admitted)
{
    const QByteArray name = encoded.isEmpty() ? qgetenv("DISPLAY") : encoded;
    if (name.contains('/'))
        return Probe::unknown;
    char* host = nullptr;
    int number = 0;
    if (xcb_parse_display(name.constData(), &host, &number, nullptr) == 0)
        return Probe::unknown;
    const bool local = host == nullptr || *host == '\0' || std::strcmp(host, "unix") == 0;
    std::free(host);
    if (!local)
        return Probe::unknown;
    const QByteArray path = "/tmp/.X11-unix/X" + QByteArray::number(number);
    bool silent = false;
    Socket socket = connectLocal(QByteArray(1, '\0') + path, deadline, silent);
    if (socket.get() < 0 && !silent)
        socket = connectLocal(path, deadline, silent);
    if (socket.get() < 0)
        return silent ? Probe::silent : Probe::nothing;
    // The set-up request of a little-endian client of protocol 11.0 with no authorization.
    static constexpr char request[12] = { 'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
    if (::send(socket.get(), request, sizeof(request), MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof(request)))
        return errno == EAGAIN ? Probe::silent : Probe::dropped;
    for (;;) {
        pollfd readable { socket.get(), POLLIN, 0 };
        const int ready = ::poll(&readable, 1, static_cast<int>(std::max<qint64>(0, deadline.remainingTime())));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            return Probe::silent;
        char status = 0;
        if (ready < 0 || ::recv(socket.get(), &status, 1, MSG_DONTWAIT) != 1)
            return Probe::dropped;
        // 1: success; 0: failed, 2: authenticate.
        if (status == 1)
            admitted = std::move(socket);
        return Probe::answered;
    }
}

// `keep`: the connection, left open, when the server answered.
Answer x11Ask(const QString& name, int deadlineMs, std::unique_ptr<X11Connection>* keep)
{
    const QByteArray encoded = name.toLocal8Bit();
    const QDeadlineTimer deadline(deadlineMs);
    // A client a probe had set up, held until the tries are over.
    Socket admitted;
    auto pause = std::chrono::milliseconds(20);
    for (bool lastTry = false;;) {
        const Answer answer = x11Try(encoded, deadline, keep);
        if (answer != Answer::unreachable || lastTry || deadline.hasExpired())
            return answer;
        // An X server that resets itself when its last client leaves (a bare Xvfb) closes
        // every connection it holds as it resets, a new client's that is still being set
        // up included, and takes new ones again once it has reset: a client that connected
        // just as the last one left is dropped though the server is there, and on a busy
        // machine the next one may meet a reset too. So a connection is made again as long
        // as the server drops what connects, while the deadline leaves time. A display
        // that nothing holds fails at once; one whose server answers (a refusal of this
        // client included) is tried once more, after the answer: any reset that dropped the
        // try before is over by then, and a server that took the probe's client keeps it
        // until the try is done, so its last client cannot leave meanwhile.
        switch (x11Probe(encoded, deadline, admitted)) {
        case Probe::nothing:
            return Answer::unreachable;
        case Probe::silent:
            return Answer::silent;
        case Probe::answered:
        case Probe::unknown:
            lastTry = true;
            break;
        case Probe::dropped: {
            const auto left = std::chrono::milliseconds(std::max<qint64>(0, deadline.remainingTime()));
            std::this_thread::sleep_for(std::min(pause, left));
            pause = std::min(pause * 2, std::chrono::milliseconds(200));
            if (deadline.hasExpired())
                return Answer::unreachable;
            break;
        }
        }
    }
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

Answer ask(const Display& display, int deadlineMs, QStringList* waylandGlobals)
{
    return display.system == System::wayland ? waylandAsk(display.name, deadlineMs, waylandGlobals)
                                             : x11Ask(display.name, deadlineMs, nullptr);
}

bool reachable(const Display& display)
{
    return ask(display) == Answer::answered;
}

X11Connection::X11Connection(xcb_connection_t* connection, int screenNumber)
    : m_connection(connection), m_screenNumber(screenNumber)
{
}

X11Connection::~X11Connection()
{
    xcb_disconnect(m_connection);
}

std::unique_ptr<X11Connection> connectX11(const QString& name, int deadlineMs, Answer* answer)
{
    std::unique_ptr<X11Connection> connection;
    const Answer answered = x11Ask(name, deadlineMs, &connection);
    if (answer)
        *answer = answered;
    return connection;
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

Check::Check(const QStringList& arguments, int deadlineMs)
{
    const std::optional<QList<Display>> displays = displaysToTry(arguments);
    if (!displays)
        return;
    m_tried = *displays;
    for (const Display& display : std::as_const(m_tried)) {
        const Answer answer = display.system == System::wayland ? waylandAsk(display.name, deadlineMs, &m_waylandGlobals)
                                                                : x11Ask(display.name, deadlineMs, &m_held);
        if (answer == Answer::answered) {
            m_outcome = Outcome::reached;
            m_reached = display;
            return;
        }
        if (answer == Answer::silent) {
            m_outcome = Outcome::silent;
            m_silent = display;
            return;
        }
    }
    m_outcome = Outcome::unreachable;
}

Check::~Check() = default;

void Check::release()
{
    m_held.reset();
}

QString unreachableMessage(const QList<Display>& tried, const Words& lead, const Words& tail)
{
    std::optional<QString> wayland;
    std::optional<QString> x11;
    const bool anyNamed = std::ranges::any_of(tried, &Display::named);
    for (const Display& display : tried) {
        if (anyNamed && !display.named)
            continue;
        std::optional<QString>& slot = display.system == System::wayland ? wayland : x11;
        if (!slot)
            slot = PlimTextUtils::harmlessText(display.name);
    }
    const auto say = [&](const char* en, const char* tr) {
        return plimText(lead.en + QString::fromUtf8(en) + tail.en, lead.tr + QString::fromUtf8(tr) + tail.tr);
    };
    if (wayland && x11)
        return say("neither the Wayland display \"%1\" named by WAYLAND_DISPLAY nor the X11 display \"%2\" named by "
                   "DISPLAY can be reached.",
                   "ne WAYLAND_DISPLAY ile belirtilen \"%1\" Wayland ekranına ne de DISPLAY ile belirtilen \"%2\" X11 "
                   "ekranına bağlanılabiliyor.")
            .arg(*wayland, *x11);
    if (wayland)
        return say("the Wayland display \"%1\" named by WAYLAND_DISPLAY cannot be reached (is its compositor running?).",
                   "WAYLAND_DISPLAY ile belirtilen \"%1\" Wayland ekranına bağlanılamıyor (birleştiricisi çalışıyor mu?).")
            .arg(*wayland);
    return say("the X11 display \"%1\" named by DISPLAY cannot be reached (is its X server running?).",
               "DISPLAY ile belirtilen \"%1\" X11 ekranına bağlanılamıyor (X sunucusu çalışıyor mu?).")
        .arg(x11.value_or(QString()));
}

QString silentMessage(const Display& display, const Words& lead, const Words& tail)
{
    const QString name = PlimTextUtils::harmlessText(display.name);
    const auto say = [&](const char* en, const char* tr) {
        return plimText(lead.en + QString::fromUtf8(en) + tail.en, lead.tr + QString::fromUtf8(tr) + tail.tr).arg(name);
    };
    if (display.system == System::wayland)
        return say("the Wayland display \"%1\" named by WAYLAND_DISPLAY does not answer (is its compositor stopped?).",
                   "WAYLAND_DISPLAY ile belirtilen \"%1\" Wayland ekranı yanıt vermiyor (birleştiricisi durdurulmuş mu?).");
    return say("the X11 display \"%1\" named by DISPLAY does not answer (is its X server stopped?).",
               "DISPLAY ile belirtilen \"%1\" X11 ekranı yanıt vermiyor (X sunucusu durdurulmuş mu?).");
}

} // namespace PlimDisplayReach
