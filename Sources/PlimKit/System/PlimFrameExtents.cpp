#include "PlimFrameExtents.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace {

struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// The connection Qt's X11 platform talks on (its windows are created there).
xcb_connection_t* qtConnection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The atoms this file uses.
struct Atoms {
    xcb_atom_t supportingCheck = XCB_ATOM_NONE;
    xcb_atom_t supported = XCB_ATOM_NONE;
    xcb_atom_t requestExtents = XCB_ATOM_NONE;
    xcb_atom_t frameExtents = XCB_ATOM_NONE;
    xcb_atom_t state = XCB_ATOM_NONE;
    // The states in which the manager holds the window's size.
    xcb_atom_t maximizedVert = XCB_ATOM_NONE;
    xcb_atom_t maximizedHorz = XCB_ATOM_NONE;
    xcb_atom_t fullscreen = XCB_ATOM_NONE;

    bool complete() const
    {
        return supportingCheck != XCB_ATOM_NONE && supported != XCB_ATOM_NONE && requestExtents != XCB_ATOM_NONE
            && frameExtents != XCB_ATOM_NONE && state != XCB_ATOM_NONE && maximizedVert != XCB_ATOM_NONE
            && maximizedHorz != XCB_ATOM_NONE && fullscreen != XCB_ATOM_NONE;
    }
};

// The atoms of `connection`, interned together (one round trip) the first time and kept:
// an atom lives as long as its server, and Qt keeps one connection for the process.
std::optional<Atoms> atomsOf(xcb_connection_t* connection)
{
    static std::mutex mutex;
    static xcb_connection_t* internedOn = nullptr;
    static Atoms interned;
    const std::lock_guard lock(mutex);
    if (internedOn != connection || !interned.complete()) {
        const char* names[] = { "_NET_SUPPORTING_WM_CHECK", "_NET_SUPPORTED", "_NET_REQUEST_FRAME_EXTENTS",
                                "_NET_FRAME_EXTENTS", "_NET_WM_STATE", "_NET_WM_STATE_MAXIMIZED_VERT",
                                "_NET_WM_STATE_MAXIMIZED_HORZ", "_NET_WM_STATE_FULLSCREEN" };
        xcb_atom_t* targets[] = { &interned.supportingCheck, &interned.supported, &interned.requestExtents,
                                  &interned.frameExtents, &interned.state, &interned.maximizedVert,
                                  &interned.maximizedHorz, &interned.fullscreen };
        xcb_intern_atom_cookie_t cookies[std::size(names)];
        for (std::size_t i = 0; i < std::size(names); ++i)
            cookies[i] = xcb_intern_atom(connection, 0, uint16_t(std::strlen(names[i])), names[i]);
        for (std::size_t i = 0; i < std::size(names); ++i) {
            xcb_generic_error_t* error = nullptr;
            const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookies[i], &error));
            std::free(error);
            *targets[i] = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        }
        internedOn = connection;
    }
    if (!interned.complete())
        return std::nullopt;
    return interned;
}

// A property of `window` of `type` and 32-bit format, up to `count` values; an empty reply
// when the window is gone or has no such property. Errors come back here, never to Qt's
// event queue.
Reply<xcb_get_property_reply_t> property32(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                                           xcb_atom_t type, uint32_t count)
{
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, property, type, 0, count), &error));
    std::free(error);
    if (!reply || reply->type != type || reply->format != 32)
        return {};
    return reply;
}

xcb_window_t checkWindowOf(xcb_connection_t* connection, xcb_window_t window, const Atoms& atoms)
{
    const auto reply = property32(connection, window, atoms.supportingCheck, XCB_ATOM_WINDOW, 1);
    if (!reply || xcb_get_property_value_length(reply.get()) < int(sizeof(xcb_window_t)))
        return XCB_WINDOW_NONE;
    return *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
}

xcb_window_t rootOf(xcb_connection_t* connection, xcb_window_t window)
{
    xcb_generic_error_t* error = nullptr;
    const Reply<xcb_get_geometry_reply_t> reply(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), &error));
    std::free(error);
    return reply ? reply->root : xcb_window_t(XCB_WINDOW_NONE);
}

// An EWMH window manager runs: the root names its check window, which names itself (a
// manager that ended leaves the root's property naming a window that is gone).
bool managed(xcb_connection_t* connection, xcb_window_t root, const Atoms& atoms)
{
    const xcb_window_t check = checkWindowOf(connection, root, atoms);
    return check != XCB_WINDOW_NONE && checkWindowOf(connection, check, atoms) == check;
}

// A manager runs (managed()) and lists the request among what it supports.
bool answers(xcb_connection_t* connection, xcb_window_t root, const Atoms& atoms)
{
    if (!managed(connection, root, atoms))
        return false;
    const auto reply = property32(connection, root, atoms.supported, XCB_ATOM_ATOM, 4096);
    if (!reply)
        return false;
    const auto* supported = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / int(sizeof(xcb_atom_t));
    return std::find(supported, supported + count, atoms.requestExtents) != supported + count;
}

// The size in device pixels of the X screen `window` is on (none when it is gone). A display
// of one screen (as most are) is answered without a round trip.
std::optional<QSize> screenSizeOf(xcb_connection_t* connection, xcb_window_t window)
{
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const bool single = xcb_setup_roots_length(setup) == 1;
    const xcb_window_t root = single ? xcb_window_t(XCB_WINDOW_NONE) : rootOf(connection, window);
    for (auto it = xcb_setup_roots_iterator(setup); it.rem > 0; xcb_screen_next(&it))
        if (single || it.data->root == root)
            return QSize(it.data->width_in_pixels, it.data->height_in_pixels);
    return std::nullopt;
}

// The window's _NET_FRAME_EXTENTS (left, right, top, bottom in device pixels), in the
// window's device-independent pixels. A frame that leaves the window less than half its X
// screen along an axis (so never one past X11's 16-bit coordinates) is no frame a manager
// draws around a window meant to be seen: it counts as none.
std::optional<QMargins> extentsOf(xcb_connection_t* connection, xcb_window_t window, const Atoms& atoms,
                                  qreal devicePixelRatio)
{
    const auto reply = property32(connection, window, atoms.frameExtents, XCB_ATOM_CARDINAL, 4);
    if (!reply || reply->bytes_after != 0 || xcb_get_property_value_length(reply.get()) != int(4 * sizeof(uint32_t)))
        return std::nullopt;
    const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    const auto screen = screenSizeOf(connection, window);
    if (!screen)
        return std::nullopt;
    // A side past the screen is past the check below too, and is kept from int's range.
    if (std::any_of(values, values + 4, [](uint32_t value) { return value > uint32_t(1) << 16; }))
        return std::nullopt;
    if (!PlimFrameExtents::leavesRoom(QMargins(int(values[0]), int(values[2]), int(values[1]), int(values[3])), *screen))
        return std::nullopt;
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    const auto logical = [ratio](uint32_t value) { return int(std::ceil(qreal(value) / ratio - 1e-9)); };
    return QMargins(logical(values[0]), logical(values[2]), logical(values[1]), logical(values[3]));
}

} // namespace

bool PlimFrameExtents::leavesRoom(const QMargins& frame, const QSize& screen)
{
    return frame.left() >= 0 && frame.top() >= 0 && frame.right() >= 0 && frame.bottom() >= 0
        && qint64(frame.left()) + frame.right() <= screen.width() / 2
        && qint64(frame.top()) + frame.bottom() <= screen.height() / 2;
}

bool PlimFrameExtents::isSupported()
{
    return qtConnection() != nullptr;
}

namespace {

// Qt's connection and its atoms, for `window`'s native window on X11.
struct Server {
    xcb_connection_t* connection;
    Atoms atoms;
};

std::optional<Server> serverOf(QWindow* window)
{
    xcb_connection_t* connection = qtConnection();
    if (!connection || !window || !window->handle())
        return std::nullopt;
    const auto atoms = atomsOf(connection);
    if (!atoms)
        return std::nullopt;
    return Server { connection, *atoms };
}

} // namespace

std::optional<QMargins> PlimFrameExtents::current(QWindow* window)
{
    const auto server = serverOf(window);
    if (!server)
        return std::nullopt;
    return extentsOf(server->connection, xcb_window_t(window->winId()), server->atoms, window->devicePixelRatio());
}

bool PlimFrameExtents::isManaged(QWindow* window)
{
    xcb_connection_t* connection = qtConnection();
    if (!connection || !window)
        return false;
    const auto atoms = atomsOf(connection);
    if (!atoms)
        return false;
    const xcb_window_t root = rootOf(connection, xcb_window_t(window->winId()));
    return root != XCB_WINDOW_NONE && managed(connection, root, *atoms);
}

bool PlimFrameExtents::holdsSize(QWindow* window)
{
    const auto state = sizeState(window);
    return state && state->held;
}

std::optional<PlimFrameExtents::SizeState> PlimFrameExtents::sizeState(QWindow* window)
{
    xcb_connection_t* connection = qtConnection();
    if (!connection || !window || !window->handle() || xcb_connection_has_error(connection) != 0)
        return std::nullopt;
    const auto atoms = atomsOf(connection);
    if (!atoms)
        return std::nullopt;
    xcb_generic_error_t* error = nullptr;
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, xcb_window_t(window->winId()), atoms->state, XCB_ATOM_ATOM, 0, 64),
        &error));
    std::free(error);
    // No answer: the window or the connection is gone, and the server said nothing.
    if (!reply)
        return std::nullopt;
    SizeState state;
    if (reply->type != XCB_ATOM_ATOM || reply->format != 32)
        return state;
    const auto* states = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / int(sizeof(xcb_atom_t));
    const auto lists = [states, count](xcb_atom_t wanted) { return std::find(states, states + count, wanted) != states + count; };
    const bool horizontally = lists(atoms->maximizedHorz);
    const bool vertically = lists(atoms->maximizedVert);
    state.maximized = horizontally && vertically;
    state.held = horizontally || vertically || lists(atoms->fullscreen);
    return state;
}

std::optional<QRect> PlimFrameExtents::serverGeometry(QWindow* window)
{
    xcb_connection_t* connection = qtConnection();
    if (!connection || !window || !window->handle())
        return std::nullopt;
    const auto id = xcb_window_t(window->winId());
    xcb_generic_error_t* error = nullptr;
    const Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), &error));
    std::free(error);
    if (!geometry)
        return std::nullopt;
    error = nullptr;
    const Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, id, geometry->root, 0, 0), &error));
    std::free(error);
    if (!origin)
        return std::nullopt;
    const qreal ratio = window->devicePixelRatio() > 0 ? window->devicePixelRatio() : 1.0;
    return QRect(qRound(origin->dst_x / ratio), qRound(origin->dst_y / ratio), qRound(geometry->width / ratio),
                 qRound(geometry->height / ratio));
}

std::optional<QMargins> PlimFrameExtents::request(QWindow* window, int deadlineMs)
{
    xcb_connection_t* connection = qtConnection();
    if (!connection || !window)
        return std::nullopt;
    const auto id = xcb_window_t(window->winId());
    const auto atoms = atomsOf(connection);
    if (!atoms)
        return std::nullopt;
    const qreal ratio = window->devicePixelRatio();
    if (const auto known = extentsOf(connection, id, *atoms, ratio))
        return known;
    const xcb_window_t root = rootOf(connection, id);
    if (root == XCB_WINDOW_NONE || !answers(connection, root, *atoms))
        return std::nullopt;

    const QDeadlineTimer deadline(std::max(0, deadlineMs));
    xcb_client_message_event_t event {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = id;
    event.type = atoms->requestExtents;
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(connection);
    // The manager answers by setting the property; it is read again, at growing intervals,
    // until it is there or the deadline has passed. Each read is a round trip, so the
    // message has reached the server before the first one is answered.
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (const auto answer = extentsOf(connection, id, *atoms, ratio))
            return answer;
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            return std::nullopt;
        std::this_thread::sleep_for(std::min(pause, std::chrono::milliseconds(left)));
        pause = std::min(pause * 2, std::chrono::milliseconds(16));
    }
}

void PlimFrameExtents::configureAgain(QWindow* window)
{
    xcb_connection_t* connection = qtConnection();
    if (!connection || !window || !window->handle())
        return;
    // X11 takes device pixels: the geometry is scaled by the window's ratio (one ratio for
    // the whole desktop, as Qt scales on X11).
    const qreal ratio = window->devicePixelRatio() > 0 ? window->devicePixelRatio() : 1.0;
    const QRect geometry = window->geometry();
    const auto scaled = [ratio](int value) { return int(std::lround(value * ratio)); };
    const uint32_t values[] = { uint32_t(scaled(geometry.x())), uint32_t(scaled(geometry.y())),
                                uint32_t(std::max(1, scaled(geometry.width()))),
                                uint32_t(std::max(1, scaled(geometry.height()))) };
    xcb_configure_window(connection, xcb_window_t(window->winId()),
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    xcb_flush(connection);
}

std::optional<PlimFrameExtents::Manager> PlimFrameExtents::manager(QWindow* window)
{
    const auto server = serverOf(window);
    if (!server)
        return std::nullopt;
    xcb_connection_t* connection = server->connection;
    const Atoms* atoms = &server->atoms;
    const xcb_window_t root = rootOf(connection, xcb_window_t(window->winId()));
    if (root == XCB_WINDOW_NONE)
        return std::nullopt;
    // The screen's number names its selection (WM_S0 for the first screen).
    int number = 0;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(connection)); it.rem > 0 && it.data->root != root;
         xcb_screen_next(&it))
        ++number;
    const QByteArray selection = "WM_S" + QByteArray::number(number);
    xcb_generic_error_t* error = nullptr;
    const Reply<xcb_intern_atom_reply_t> interned(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(selection.size()), selection.constData()), &error));
    std::free(error);
    Manager found;
    if (interned) {
        const Reply<xcb_get_selection_owner_reply_t> owner(
            xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, interned->atom), &error));
        std::free(error);
        if (owner)
            found.selectionOwner = owner->owner;
    }
    // A check window that is gone (its manager ended) names nothing.
    const xcb_window_t check = checkWindowOf(connection, root, *atoms);
    if (check != XCB_WINDOW_NONE && checkWindowOf(connection, check, *atoms) == check)
        found.checkWindow = check;
    return found;
}

bool PlimFrameExtents::isWithdrawn(QWindow* window)
{
    xcb_connection_t* connection = qtConnection();
    if (!connection || !window || !window->handle())
        return false;
    const auto id = xcb_window_t(window->winId());
    xcb_generic_error_t* error = nullptr;
    const Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, id), &error));
    std::free(error);
    if (!attributes || attributes->map_state != XCB_MAP_STATE_UNMAPPED)
        return false;
    // ICCCM's WM_STATE: its first value is the state the manager keeps the window in
    // (0 withdrawn, 1 normal, 3 iconic).
    constexpr char name[] = "WM_STATE";
    const Reply<xcb_intern_atom_reply_t> interned(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), &error));
    std::free(error);
    if (!interned)
        return true;
    const auto state = property32(connection, id, interned->atom, interned->atom, 1);
    return !state || xcb_get_property_value_length(state.get()) < int(sizeof(uint32_t))
        || *static_cast<const uint32_t*>(xcb_get_property_value(state.get())) == 0;
}

void PlimFrameExtents::mapAgain(QWindow* window)
{
    xcb_connection_t* connection = qtConnection();
    if (!connection || !window || !window->handle())
        return;
    configureAgain(window);
    xcb_map_window(connection, xcb_window_t(window->winId()));
    xcb_flush(connection);
}
