#include "X11WindowManager.h"

#include "SuiteTestHelpers.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

namespace {

struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

struct Disconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

Connection connectTo(const QString& display)
{
    const QByteArray name = display.toLocal8Bit();
    Connection connection(xcb_connect(name.constData(), nullptr));
    if (xcb_connection_has_error(connection.get()) != 0)
        return {};
    return connection;
}

xcb_window_t rootOf(xcb_connection_t* connection)
{
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    const Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The 32-bit values of a property of `type` (empty when there is none or the window is gone).
QList<uint32_t> values(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
{
    QList<uint32_t> list;
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, type, 0, 4096), nullptr));
    if (!reply || reply->type != type || reply->format != 32)
        return list;
    const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / int(sizeof(uint32_t));
    for (int i = 0; i < count; ++i)
        list << data[i];
    return list;
}

// Whether a window manager manages the screen: the root names a check window that names
// itself.
bool managed(xcb_connection_t* connection)
{
    const xcb_atom_t check = atom(connection, "_NET_SUPPORTING_WM_CHECK");
    const QList<uint32_t> named = values(connection, rootOf(connection), check, XCB_ATOM_WINDOW);
    return !named.isEmpty() && values(connection, named.first(), check, XCB_ATOM_WINDOW) == QList<uint32_t> { named.first() };
}

QRect geometryOf(xcb_connection_t* connection, xcb_window_t window)
{
    const Reply<xcb_get_geometry_reply_t> reply(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
    if (!reply)
        return {};
    return { reply->x, reply->y, reply->width + 2 * reply->border_width, reply->height + 2 * reply->border_width };
}

// The names of the atoms a property of type ATOM lists.
QStringList atomNames(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property)
{
    QStringList names;
    for (const uint32_t listed : values(connection, window, property, XCB_ATOM_ATOM)) {
        const Reply<xcb_get_atom_name_reply_t> name(
            xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, listed), nullptr));
        if (name)
            names << QString::fromLatin1(xcb_get_atom_name_name(name.get()), xcb_get_atom_name_name_length(name.get()));
    }
    return names;
}

} // namespace

bool X11WindowManager::Frame::maximized() const
{
    return states.contains(QStringLiteral("_NET_WM_STATE_MAXIMIZED_HORZ"))
        && states.contains(QStringLiteral("_NET_WM_STATE_MAXIMIZED_VERT"));
}

std::optional<QRect> X11WindowManager::workArea() const
{
    const Connection connection = connectTo(m_display);
    if (!connection)
        return std::nullopt;
    const QList<uint32_t> area = values(connection.get(), rootOf(connection.get()),
                                        atom(connection.get(), "_NET_WORKAREA"), XCB_ATOM_CARDINAL);
    if (area.size() < 4)
        return std::nullopt;
    return QRect(int(area[0]), int(area[1]), int(area[2]), int(area[3]));
}

namespace {

// Sends a client message of `type` about `window` to the root window of `display`, as a pager
// or a user's action does (the manager takes such requests from the root); false when it
// could not be sent.
bool askTheManager(const QString& display, quint32 window, const char* type,
                   const std::function<void(xcb_connection_t*, uint32_t*)>& fill)
{
    const Connection connection = connectTo(display);
    if (!connection)
        return false;
    xcb_connection_t* c = connection.get();
    xcb_client_message_event_t message {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom(c, type);
    fill(c, message.data.data32);
    const xcb_void_cookie_t sent = xcb_send_event_checked(
        c, 0, rootOf(c), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
        reinterpret_cast<const char*>(&message));
    const Reply<xcb_generic_error_t> error(xcb_request_check(c, sent));
    return !error;
}

} // namespace

bool X11WindowManager::setMaximized(quint32 window, bool maximized) const
{
    return setMaximized(m_display, window, maximized);
}

bool X11WindowManager::setMaximized(const QString& display, quint32 window, bool maximized)
{
    return askTheManager(display, window, "_NET_WM_STATE", [maximized](xcb_connection_t* c, uint32_t* data) {
        // _NET_WM_STATE_REMOVE 0, _NET_WM_STATE_ADD 1; the source: 2, a pager or the user.
        data[0] = maximized ? 1 : 0;
        data[1] = atom(c, "_NET_WM_STATE_MAXIMIZED_HORZ");
        data[2] = atom(c, "_NET_WM_STATE_MAXIMIZED_VERT");
        data[3] = 2;
    });
}

bool X11WindowManager::moveResize(quint32 window, const QRect& client) const
{
    return askTheManager(m_display, window, "_NET_MOVERESIZE_WINDOW", [client](xcb_connection_t*, uint32_t* data) {
        // The gravity (static: the client's own position, 10), the fields given (x, y, width
        // and height: bits 8 to 11) and the source (2, the user: bits 12 and 13).
        data[0] = 10 | (0xf << 8) | (2 << 12);
        data[1] = uint32_t(client.x());
        data[2] = uint32_t(client.y());
        data[3] = uint32_t(client.width());
        data[4] = uint32_t(client.height());
    });
}

bool X11WindowManager::setFrameExtents(quint32 window, const QMargins& extents) const
{
    const Connection connection = connectTo(m_display);
    if (!connection)
        return false;
    xcb_connection_t* c = connection.get();
    // Left, right, top, bottom.
    const uint32_t values[4] = { uint32_t(extents.left()), uint32_t(extents.right()), uint32_t(extents.top()),
                                 uint32_t(extents.bottom()) };
    const xcb_void_cookie_t written = xcb_change_property_checked(
        c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 32, 4, values);
    const Reply<xcb_generic_error_t> error(xcb_request_check(c, written));
    return !error;
}

bool X11WindowManager::addTopPanel(int height) const
{
    const Connection connection = connectTo(m_display);
    if (!connection)
        return false;
    xcb_connection_t* c = connection.get();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t panel = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, panel, screen->root, 0, 0, screen->width_in_pixels, uint16_t(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    const xcb_atom_t dock = atom(c, "_NET_WM_WINDOW_TYPE_DOCK");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, panel, atom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &dock);
    // left, right, top, bottom; then the start and end of each strip along its edge.
    const uint32_t strut[12] = { 0, 0, uint32_t(height), 0, 0, 0, 0, 0, 0, uint32_t(screen->width_in_pixels - 1), 0, 0 };
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, panel, atom(c, "_NET_WM_STRUT_PARTIAL"), XCB_ATOM_CARDINAL, 32, 12,
                        strut);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, panel, atom(c, "_NET_WM_STRUT"), XCB_ATOM_CARDINAL, 32, 4, strut);
    // The panel outlives this connection.
    xcb_set_close_down_mode(c, XCB_CLOSE_DOWN_RETAIN_PERMANENT);
    const xcb_void_cookie_t mapped = xcb_map_window_checked(c, panel);
    const Reply<xcb_generic_error_t> error(xcb_request_check(c, mapped));
    return !error;
}

const char* X11WindowManager::programOf(Kind kind)
{
    switch (kind) {
    case Kind::openbox:
        return "openbox";
    case Kind::xfwm4:
        return "xfwm4";
    case Kind::fluxbox:
        return "fluxbox";
    case Kind::icewm:
        return "icewm";
    case Kind::metacity:
        return "metacity";
    }
    return "openbox";
}

namespace {

// The manager's arguments: no session manager is asked for (none runs), and xfwm4 draws
// without its compositor (Xvfb has no extension for it).
QStringList argumentsOf(X11WindowManager::Kind kind)
{
    using Kind = X11WindowManager::Kind;
    switch (kind) {
    case Kind::openbox:
        return { QStringLiteral("--sm-disable") };
    case Kind::xfwm4:
        return { QStringLiteral("--compositor=off"), QStringLiteral("--sm-client-disable") };
    case Kind::metacity:
        return { QStringLiteral("--sm-disable") };
    case Kind::fluxbox:
    case Kind::icewm:
        return {};
    }
    return {};
}

} // namespace

bool X11WindowManager::start(const QString& display, Kind kind)
{
    m_program = QString::fromLatin1(programOf(kind));
    const QString program = QStandardPaths::findExecutable(m_program);
    if (program.isEmpty()) {
        m_lastError = m_program + QStringLiteral(" is not installed (") + m_program + QStringLiteral(")");
        return false;
    }
    const QString busDaemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (busDaemon.isEmpty()) {
        m_lastError = QStringLiteral("dbus-daemon is not installed (dbus-daemon)");
        return false;
    }
    if (!m_home.isValid()) {
        m_lastError = QStringLiteral("no temporary folder for the manager's home");
        return false;
    }
    m_display = display;
    // A fresh home: the manager writes its first configuration there and reads no user's.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString home = m_home.path();
    const QString runtime = home + QStringLiteral("/runtime");
    if (!QDir().mkpath(runtime) || !QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        m_lastError = QStringLiteral("cannot make the manager's runtime folder ") + runtime;
        return false;
    }
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/state"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.remove(QStringLiteral("SESSION_MANAGER"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // GTK's managers start no accessibility bus, and GSettings keeps its values in memory.
    environment.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
    environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
    // A session bus of its own, started with the same fresh home (the services it starts,
    // xfconfd among them, read and write there).
    m_bus.setProcessEnvironment(environment);
    SuiteTestHelpers::startsInItsOwnGroup(m_bus);
    m_bus.start(busDaemon, { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                             QStringLiteral("--print-address=1") });
    QByteArray address;
    const QDeadlineTimer busDeadline(60000);
    while (!address.contains('\n') && m_bus.state() != QProcess::NotRunning && !busDeadline.hasExpired()) {
        m_bus.waitForReadyRead(100);
        address += m_bus.readAllStandardOutput();
    }
    if (!address.contains('\n')) {
        m_lastError = QStringLiteral("dbus-daemon did not come up: ") + QString::fromLocal8Bit(m_bus.readAllStandardError());
        return false;
    }
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromLocal8Bit(address.trimmed()));
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // A test stops the manager (pause()).
    SuiteTestHelpers::startsInItsOwnGroup(m_process);
    m_process.start(program, argumentsOf(kind));
    if (!m_process.waitForStarted(60000)) {
        m_lastError = m_program + QStringLiteral(" did not start: ") + m_process.errorString();
        return false;
    }
    const Connection connection = connectTo(display);
    if (!connection) {
        m_lastError = QStringLiteral("cannot connect to the X server ") + display;
        return false;
    }
    // Generous: a loaded machine may take long to bring the manager up.
    const QDeadlineTimer deadline(120000);
    while (!managed(connection.get())) {
        // The pause between two looks is a wait on the manager, which ends at once when it does.
        if (m_process.state() != QProcess::Running || m_process.waitForFinished(50)) {
            m_lastError = m_program + QStringLiteral(" ended: ") + QString::fromLocal8Bit(m_process.readAll());
            return false;
        }
        if (deadline.hasExpired()) {
            m_lastError = m_program + QStringLiteral(" did not take the screen in time: ")
                + QString::fromLocal8Bit(m_process.readAll());
            return false;
        }
    }
    return true;
}

std::optional<X11WindowManager::Frame> X11WindowManager::frameOf(qint64 pid) const
{
    return frameOf(m_display, pid);
}

std::optional<X11WindowManager::Frame> X11WindowManager::frameOf(const QString& display, qint64 pid)
{
    const Connection owned = connectTo(display);
    if (!owned)
        return std::nullopt;
    xcb_connection_t* connection = owned.get();
    const xcb_window_t root = rootOf(connection);
    const xcb_atom_t pidAtom = atom(connection, "_NET_WM_PID");
    std::optional<Frame> found;
    for (const uint32_t window : values(connection, root, atom(connection, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW)) {
        if (values(connection, window, pidAtom, XCB_ATOM_CARDINAL) != QList<uint32_t> { uint32_t(pid) })
            continue;
        const Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr));
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        Frame frame;
        frame.window = window;
        const Reply<xcb_translate_coordinates_reply_t> position(xcb_translate_coordinates_reply(
            connection, xcb_translate_coordinates(connection, window, root, 0, 0), nullptr));
        const QRect own = geometryOf(connection, window);
        if (!position || !own.isValid())
            continue;
        frame.client = QRect(position->dst_x, position->dst_y, own.width(), own.height());
        const QList<uint32_t> extents = values(connection, window, atom(connection, "_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL);
        if (extents.size() == 4)
            frame.extents = QMargins(int(extents[0]), int(extents[2]), int(extents[1]), int(extents[3]));
        // Up the tree to the child of the root that holds the client.
        xcb_window_t outer = window;
        for (;;) {
            const Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection, xcb_query_tree(connection, outer), nullptr));
            if (!tree || tree->parent == root || tree->parent == XCB_WINDOW_NONE)
                break;
            outer = tree->parent;
        }
        frame.frame = geometryOf(connection, outer);
        frame.allowedActions = atomNames(connection, window, atom(connection, "_NET_WM_ALLOWED_ACTIONS"));
        frame.states = atomNames(connection, window, atom(connection, "_NET_WM_STATE"));
        // WM_SIZE_HINTS: its flags first (PMinSize, 16), the least width and height fifth and sixth.
        const QList<uint32_t> hints = values(connection, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS);
        if (hints.size() >= 7 && (hints[0] & 16))
            frame.minimumSize = QSize(int(hints[5]), int(hints[6]));
        // The largest, where the process has several.
        if (!found || qint64(frame.client.width()) * frame.client.height()
                > qint64(found->client.width()) * found->client.height())
            found = frame;
    }
    return found;
}

bool X11WindowManager::answers()
{
    const Connection connection = connectTo(m_display);
    if (!connection)
        return false;
    xcb_connection_t* c = connection.get();
    const xcb_window_t probe = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, rootOf(c), 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_client_message_event_t message {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = probe;
    message.type = atom(c, "_NET_REQUEST_FRAME_EXTENTS");
    xcb_send_event(c, 0, rootOf(c), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(c);
    const xcb_atom_t extents = atom(c, "_NET_FRAME_EXTENTS");
    // Generous: a loaded machine may take long to run the manager.
    const QDeadlineTimer deadline(120000);
    bool answered = false;
    while (!(answered = values(c, probe, extents, XCB_ATOM_CARDINAL).size() == 4) && !deadline.hasExpired()
           && m_process.state() == QProcess::Running)
        // The pause between two looks is a wait on the manager, which ends at once when it ends.
        m_process.waitForFinished(20);
    xcb_destroy_window(c, probe);
    xcb_flush(c);
    return answered;
}

bool X11WindowManager::pause()
{
    // Stopped only while its events are handled as they come: the answer to a request sent
    // just before shows that it has taken the screen and runs its loop.
    return m_process.state() == QProcess::Running && answers() && ::kill(pid_t(m_process.processId()), SIGSTOP) == 0;
}

bool X11WindowManager::resume()
{
    return m_process.state() == QProcess::Running && ::kill(pid_t(m_process.processId()), SIGCONT) == 0;
}

X11WindowManager::~X11WindowManager()
{
    // A stopped manager is continued, so that it can end on being asked to; its bus goes
    // after it, with the services the bus started in its group.
    for (QProcess* process : { &m_process, &m_bus })
        SuiteTestHelpers::endGroup(*process, 5000);
}
