/*
 * Plays an X11 window manager over one xcb connection, with faults and delays chosen by the
 * caller. The constructor interns the atoms, takes the root's redirection, publishes the manager's
 * properties and then starts a thread; from then on handleEvents answers requests for frame
 * extents, mapping, configuring and maximizing. Work that must come late is kept as a deadline per
 * window and written by writeDueExtents and writeDueStates between rounds of events. The counters
 * go up after the matching step, so a test can wait on them. The static helpers play a client or
 * an observer and open a connection of their own for each call.
 */
#include "StandInWindowManager.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// A round trip: everything sent before is on the server when it returns.
void sync(xcb_connection_t* connection)
{
    // The reply's content does not matter. The server handles one connection's requests in order,
    // so a reply to this one means the earlier ones are done. A broken connection gives a null
    // reply, which free accepts.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

// The least size `window`'s WM_NORMAL_HINTS ask: flags, then x, y, width, height, and the
// least width and height (flag PMinSize, 16).
std::optional<QSize> leastSizeOn(xcb_connection_t* connection, xcb_window_t window)
{
    // Asks for 18 units of 32 bits, the whole WM_SIZE_HINTS structure.
    const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> hints(
        xcb_get_property_reply(connection,
                               xcb_get_property(connection, 0, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS,
                                                0, 18),
                               nullptr),
        &std::free);
    // Index 6 is the last value read below, so at least 7 values (28 bytes) must have come back. A
    // window without the property gives format 0 and ends here too.
    if (!hints || hints->format != 32 || xcb_get_property_value_length(hints.get()) < int(7 * sizeof(uint32_t)))
        return std::nullopt;
    const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(hints.get()));
    if (!(values[0] & 16))
        return std::nullopt;
    return QSize(int(values[5]), int(values[6]));
}

} // namespace

// Every step that needs the server runs here on the caller's thread, before the event thread
// exists.
StandInWindowManager::StandInWindowManager(const QString& display, const Behaviour& behaviour,
                                           const std::optional<Maximizing>& maximizing)
    : m_behaviour(behaviour)
    , m_maximizing(maximizing)
{
    const QByteArray name = display.toLocal8Bit();
    m_connection = xcb_connect(name.constData(), nullptr);
    // Leaves the thread unstarted, which is how connected() comes to report false.
    if (xcb_connection_has_error(m_connection) != 0)
        return;
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    m_checkAtom = atom("_NET_SUPPORTING_WM_CHECK");
    m_supportedAtom = atom("_NET_SUPPORTED");
    m_requestAtom = atom("_NET_REQUEST_FRAME_EXTENTS");
    m_extentsAtom = atom("_NET_FRAME_EXTENTS");
    m_workAreaAtom = atom("_NET_WORKAREA");
    m_stateAtom = atom("_NET_WM_STATE");
    m_horizontalAtom = atom("_NET_WM_STATE_MAXIMIZED_HORZ");
    m_verticalAtom = atom("_NET_WM_STATE_MAXIMIZED_VERT");
    // A manager takes the root's substructure redirection (one client at a time may: the
    // server refuses it while another manager holds it).
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY
        | (behaviour.manages ? uint32_t(XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT) : 0u);
    // The checked request waits for the server's verdict. If another client holds the redirection
    // the whole change is refused, so m_managing stays false although managing was asked for, and
    // connected() reports the mismatch.
    xcb_generic_error_t* refused
        = xcb_request_check(m_connection, xcb_change_window_attributes_checked(m_connection, m_root, XCB_CW_EVENT_MASK, &mask));
    m_managing = behaviour.manages && !refused;
    std::free(refused);
    if (behaviour.check != Check::none) {
        // The root names the check window and the check window names itself, which is how a client
        // tells a live manager from a leftover property. With Check::gone the window is destroyed
        // again while the root still names it, as after a manager that died.
        const xcb_window_t check = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, check, m_root, -1, -1, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_root, m_checkAtom, XCB_ATOM_WINDOW, 32, 1, &check);
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, check, m_checkAtom, XCB_ATOM_WINDOW, 32, 1, &check);
        if (behaviour.check == Check::gone)
            xcb_destroy_window(m_connection, check);
        // For example, a manager that lists the request publishes check, request and extents; one
        // that does not list it publishes check and extents. Maximizing adds the three state atoms
        // to either.
        std::vector<xcb_atom_t> listed { m_checkAtom, behaviour.listsRequest ? m_requestAtom : m_extentsAtom };
        // One that frames windows says so, as real managers do.
        if (behaviour.manages && behaviour.listsRequest)
            listed.push_back(m_extentsAtom);
        if (maximizing)
            for (const xcb_atom_t state : { m_stateAtom, m_horizontalAtom, m_verticalAtom })
                listed.push_back(state);
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_root, m_supportedAtom, XCB_ATOM_ATOM, 32,
                            uint32_t(listed.size()), listed.data());
    }
    // A manager owns the screen's WM_S0 selection (through a window of its own), which the
    // server gives up when its connection ends.
    if (m_managing) {
        const xcb_window_t owner = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, owner, m_root, -1, -1, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_set_selection_owner(m_connection, owner, atom("WM_S0"), XCB_CURRENT_TIME);
    }
    if (maximizing && maximizing->workArea) {
        const QRect& area = *maximizing->workArea;
        const uint32_t values[4] = { uint32_t(area.x()), uint32_t(area.y()), uint32_t(area.width()), uint32_t(area.height()) };
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_root, m_workAreaAtom, XCB_ATOM_CARDINAL, 32, 4, values);
    }
    // Everything above is on the server before the test goes on.
    sync(m_connection);
    // Started last, because the thread reads the atoms and settings filled in above.
    m_thread = std::thread([this] { handleEvents(); });
}

// The thread is joined before the properties are touched, so no event is handled while they go.
// They are deleted so that a later client of the same display does not take this manager for a
// running one. The loop sees m_stop after its current round, whose sleep lasts at most 20 ms.
StandInWindowManager::~StandInWindowManager()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_connection && xcb_connection_has_error(m_connection) == 0) {
        xcb_delete_property(m_connection, m_root, m_checkAtom);
        xcb_delete_property(m_connection, m_root, m_supportedAtom);
        if (m_maximizing && m_maximizing->workArea)
            xcb_delete_property(m_connection, m_root, m_workAreaAtom);
        sync(m_connection);
    }
    if (m_connection)
        xcb_disconnect(m_connection);
}

// The thread stays joinable after its loop has returned, so this part tells that the constructor
// got to its end, not that events are still handled.
bool StandInWindowManager::connected() const
{
    return m_connection && xcb_connection_has_error(m_connection) == 0 && m_thread.joinable()
        && m_managing == m_behaviour.manages;
}

// Waits for a round trip. The 0 for only_if_exists makes the server create an atom it does not
// know yet; a failed request gives XCB_ATOM_NONE.
xcb_atom_t StandInWindowManager::atom(const char* name)
{
    xcb_intern_atom_reply_t* reply
        = xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

// An empty answer leaves the property as it is. The request is only queued here: the caller has to
// flush or sync, or it may stay in xcb's buffer.
void StandInWindowManager::writeAnswer(xcb_window_t window)
{
    if (!m_behaviour.answer.isEmpty())
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, m_extentsAtom, XCB_ATOM_CARDINAL, 32,
                            uint32_t(m_behaviour.answer.size()), m_behaviour.answer.constData());
}

// Each round empties the event queue, checks the connection, writes what has fallen due and then
// sleeps briefly. Replies awaited inside a handler hold up the whole round, deadlines included.
void StandInWindowManager::handleEvents()
{
    pollfd descriptor { xcb_get_file_descriptor(m_connection), POLLIN, 0 };
    while (!m_stop) {
        // Drained before sleeping: while waiting for a reply xcb may already have read events into
        // its own queue, and poll on the descriptor does not report those.
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            // The top bit marks an event sent with SendEvent, as client messages are. Without the
            // mask a sent ClientMessage would read as 161 (33 + 128) and match no case.
            switch (event->response_type & 0x7f) {
            case XCB_CLIENT_MESSAGE: {
                const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
                // Only the window is remembered here. The answer and the count come from
                // answerLate, when the same window asks to be mapped.
                if (message->type == m_requestAtom && m_behaviour.onMap == Behaviour::OnMap::answersLateAndEnds) {
                    m_heldRequests.insert(message->window);
                } else if (message->type == m_requestAtom) {
                    if (m_behaviour.answersRequest)
                        writeAnswer(message->window);
                    // Counted once the answer is on the server.
                    sync(m_connection);
                    ++m_requests;
                } else if (message->type == m_stateAtom && m_maximizing) {
                    handleStateRequest(*message);
                }
                break;
            }
            case XCB_MAP_REQUEST: {
                const auto* request = reinterpret_cast<const xcb_map_request_event_t*>(event);
                // The window is left unmapped in both of these modes, and the thread ends with
                // this event.
                if (m_behaviour.onMap == Behaviour::OnMap::ends
                    || m_behaviour.onMap == Behaviour::OnMap::answersLateAndEnds) {
                    if (m_heldRequests.contains(request->window))
                        answerLate(request->window);
                    // Freed by hand, since the return below skips the free at the end of the loop.
                    // `request` points into the event and must not be used after this.
                    std::free(event);
                    end();
                    // Counted after end(), so a test that sees the count knows the connection is
                    // already shut down.
                    ++m_mapRequests;
                    return;
                }
                // Dropped once per window: the first request is counted but the window stays
                // unmapped, and a second request for the same window is served below.
                if (m_behaviour.onMap == Behaviour::OnMap::dropsFirst && !m_mapDropped.contains(request->window)) {
                    m_mapDropped.insert(request->window);
                    ++m_mapRequests;
                    break;
                }
                // Written before the map request, so the client can read its extents as soon as it
                // learns it is mapped.
                writeAnswer(request->window);
                xcb_get_geometry_reply_t* geometry
                    = xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, request->window), nullptr);
                if (geometry) {
                    // geometryWhenMapped reads this table from the test's thread, hence the lock.
                    // The first mapping is the one kept; a window hidden and mapped again does not
                    // overwrite it.
                    const std::lock_guard lock(m_mutex);
                    if (!m_mappedAt.contains(request->window))
                        m_mappedAt.insert(request->window, QRect(geometry->x, geometry->y, geometry->width, geometry->height));
                }
                std::free(geometry);
                xcb_map_window(m_connection, request->window);
                xcb_flush(m_connection);
                ++m_mapRequests;
                break;
            }
            case XCB_CONFIGURE_REQUEST: {
                // Done as asked: the values follow in the order of their mask's bits. Held, and
                // so never done, by one that handles nothing before the map request.
                const auto* request = reinterpret_cast<const xcb_configure_request_event_t*>(event);
                if (m_behaviour.onMap == Behaviour::OnMap::answersLateAndEnds)
                    break;
                // The server pairs values with the mask's set bits from the lowest up, so these
                // tests must stay in bit order. A mask of 5 (x is 1, width is 4) gives { x, width
                // }; any value pushed without its bit would shift those after it.
                std::vector<uint32_t> values;
                const uint16_t mask = request->value_mask;
                if (mask & XCB_CONFIG_WINDOW_X)
                    values.push_back(uint32_t(int32_t(request->x)));
                if (mask & XCB_CONFIG_WINDOW_Y)
                    values.push_back(uint32_t(int32_t(request->y)));
                if (mask & XCB_CONFIG_WINDOW_WIDTH)
                    values.push_back(request->width);
                if (mask & XCB_CONFIG_WINDOW_HEIGHT)
                    values.push_back(request->height);
                if (mask & XCB_CONFIG_WINDOW_BORDER_WIDTH)
                    values.push_back(request->border_width);
                if (mask & XCB_CONFIG_WINDOW_SIBLING)
                    values.push_back(request->sibling);
                if (mask & XCB_CONFIG_WINDOW_STACK_MODE)
                    values.push_back(request->stack_mode);
                xcb_configure_window(m_connection, request->window, mask, values.data());
                // Succeeds once per restore: the client's first configure request after it starts
                // the delay for the extents. Windows get into this set only when
                // extentsAfterFirstRequestMs has a value, so both dereferences below hold.
                if (m_extentsAtRequest.remove(request->window))
                    m_extentsDue.insert(request->window,
                                        std::chrono::steady_clock::now()
                                            + std::chrono::milliseconds(*m_maximizing->extentsAfterFirstRequestMs));
                xcb_flush(m_connection);
                break;
            }
            default:
                break;
            }
            std::free(event);
        }
        // A closed connection makes poll return at once, so without this check the loop would spin
        // until m_stop.
        if (xcb_connection_has_error(m_connection) != 0)
            return;
        writeDueExtents();
        writeDueStates();
        // With a deadline pending the sleep is 5 ms instead of 20, so a late write overshoots its
        // time by little. The timeout also bounds how long a stop goes unnoticed.
        poll(&descriptor, 1, m_extentsDue.isEmpty() && m_stateDue.isEmpty() ? 20 : 5);
    }
}

// Does the held work in one go: writes the extents, then moves and sizes the window so that its
// frame fits the screen. It does not map the window. Without a geometry or a full set of four
// extents it does nothing, and the request stays uncounted.
void StandInWindowManager::answerLate(xcb_window_t window)
{
    const std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
        xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr), &std::free);
    if (!geometry || m_behaviour.answer.size() != 4)
        return;
    // Left, right, top, bottom.
    const QMargins frame(int(m_behaviour.answer[0]), int(m_behaviour.answer[2]), int(m_behaviour.answer[1]),
                         int(m_behaviour.answer[3]));
    // A missing hint becomes QSize(), which is -1 by -1, so expandedTo leaves the window's own
    // size alone.
    const QSize size = QSize(geometry->width, geometry->height).expandedTo(leastSizeOn(m_connection, window).value_or(QSize()));
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    // On a screen 1920 wide, a window 600 wide at x 1500 with 4 of frame on each side goes to
    // min(1500, 1920 - 4 - 600) = 1316. One 2000 wide would get -84, and the outer max puts it at
    // 4: the left and top frame edges win when both sides cannot fit.
    const int x = std::max(frame.left(), std::min(int(geometry->x), screen->width_in_pixels - frame.right() - size.width()));
    const int y = std::max(frame.top(), std::min(int(geometry->y), screen->height_in_pixels - frame.bottom() - size.height()));
    writeAnswer(window);
    const uint32_t values[4] = { uint32_t(x), uint32_t(y), uint32_t(size.width()), uint32_t(size.height()) };
    xcb_configure_window(m_connection, window,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    // Done before the manager ends.
    sync(m_connection);
    ++m_requests;
}

void StandInWindowManager::end()
{
    // Ended as a crashed manager is: its connection closed, with nothing more sent on it (the
    // server frees what it held).
    shutdown(xcb_get_file_descriptor(m_connection), SHUT_RDWR);
    // The xcb connection object is still allocated at this point; the destructor frees it with
    // xcb_disconnect.
    m_ended = true;
}

// Maximizes or restores one window. Its presence in m_maximized is the state, and the stored
// rectangle is the geometry to go back to. Both directions are applied together, even when the
// message names one of them.
void StandInWindowManager::handleStateRequest(const xcb_client_message_event_t& message)
{
    // _NET_WM_STATE_REMOVE 0, _NET_WM_STATE_ADD 1, _NET_WM_STATE_TOGGLE 2; then the one or two
    // states it is about. Only a request about maximized (either way) is taken.
    const uint32_t* data = message.data.data32;
    const auto maximizing = [this](uint32_t state) { return state == m_horizontalAtom || state == m_verticalAtom; };
    if (!maximizing(data[1]) && !maximizing(data[2]))
        return;
    const xcb_window_t window = message.window;
    // A toggle (2) turns into its opposite: for a window already stored, maximize becomes false
    // and the window is restored. A request for the state it already has changes nothing and is
    // not counted.
    const bool maximized = m_maximized.contains(window);
    const bool maximize = data[0] == 1 || (data[0] == 2 && !maximized);
    if (maximize == maximized)
        return;
    if (maximize) {
        xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr);
        if (!geometry)
            return;
        m_maximized.insert(window, QRect(geometry->x, geometry->y, geometry->width, geometry->height));
        std::free(geometry);
        // Drops extents still due from an earlier restore. Written later, they would put a frame
        // back around the maximized window.
        m_extentsDue.remove(window);
        m_extentsAtRequest.remove(window);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        // Without a work area the whole screen is filled.
        const QRect area = m_maximizing->workArea.value_or(QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels));
        const xcb_atom_t states[2] = { m_horizontalAtom, m_verticalAtom };
        const uint32_t none[4] = { 0, 0, 0, 0 };
        const uint32_t values[4] = { uint32_t(area.x()), uint32_t(area.y()), uint32_t(area.width()), uint32_t(area.height()) };
        using GeometryFirst = Maximizing::GeometryFirst;
        // This order sends the geometry now and leaves the state to writeDueStates. It indexes the
        // four extents, so an answer of any other size takes the path below instead.
        if (m_maximizing->geometryFirst != GeometryFirst::none && m_behaviour.answer.size() == 4) {
            // Left, right, top, bottom: the frame stays.
            const QList<uint32_t>& frame = m_behaviour.answer;
            // With extents 4, 4, 24, 4 (left, right, top, bottom) the border is 4. In an area of
            // 1920x1080 at 0,0 the maximizedAsIceWM client starts at y 24 - 4 = 20 and is
            // 1920x1060. The other choice keeps a window of 800x600 at its place and height and
            // makes it 1920 - 4 - 4 = 1912 wide.
            const int border = int(std::min({ frame[0], frame[1], frame[3] }));
            const QRect& before = m_maximized[window];
            const QRect client = m_maximizing->geometryFirst == GeometryFirst::maximizedAsIceWM
                ? area.adjusted(0, int(frame[2]) - border, 0, 0)
                : QRect(before.x(), before.y(), area.width() - int(frame[0]) - int(frame[1]), before.height());
            const uint32_t geometry[4] = { uint32_t(client.x()), uint32_t(client.y()), uint32_t(client.width()),
                                           uint32_t(client.height()) };
            xcb_configure_window(m_connection, window,
                                 XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH
                                     | XCB_CONFIG_WINDOW_HEIGHT,
                                 geometry);
            m_stateDue.insert(window, std::chrono::steady_clock::now()
                                          + std::chrono::milliseconds(m_maximizing->stateAfterGeometryMs));
            sync(m_connection);
            // Counted when the geometry is on the server; the state property may still be due.
            ++m_stateChanges;
            return;
        }
        // The state first, then the frame (none around a maximized window), then the size.
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, m_stateAtom, XCB_ATOM_ATOM, 32, 2, states);
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, m_extentsAtom, XCB_ATOM_CARDINAL, 32, 4, none);
        xcb_configure_window(m_connection, window,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                             values);
    } else {
        // take() also removes the entry, so a further restore request finds the window not
        // maximized and returns early.
        const QRect normal = m_maximized.take(window);
        // Cancels a maximized state not written yet; otherwise it would appear on the window after
        // its restore.
        m_stateDue.remove(window);
        const uint32_t values[4]
            = { uint32_t(normal.x()), uint32_t(normal.y()), uint32_t(normal.width()), uint32_t(normal.height()) };
        // The state and the geometry now; the frame's extents only a moment later.
        if (m_maximizing->restoreDeletesState)
            xcb_delete_property(m_connection, window, m_stateAtom);
        else
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, m_stateAtom, XCB_ATOM_ATOM, 32, 0, nullptr);
        xcb_configure_window(m_connection, window,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                             values);
        // Either the client's next configure request starts the wait, or it starts now. Until the
        // extents are written, the property keeps what it held while maximized.
        if (m_maximizing->extentsAfterFirstRequestMs)
            m_extentsAtRequest.insert(window);
        else
            m_extentsDue.insert(window, std::chrono::steady_clock::now()
                                            + std::chrono::milliseconds(m_maximizing->extentsAfterRestoreMs));
    }
    // Counted once it is on the server.
    sync(m_connection);
    ++m_stateChanges;
}

// Writes the extents whose time has come. It runs after the events of a round, so a delay is a
// minimum, not an exact time.
void StandInWindowManager::writeDueExtents()
{
    const auto now = std::chrono::steady_clock::now();
    for (auto due = m_extentsDue.begin(); due != m_extentsDue.end();) {
        if (due.value() > now) {
            ++due;
            continue;
        }
        writeAnswer(due.key());
        // erase() returns the next entry, which is why the loop header does not advance; the key
        // has to be read before this.
        due = m_extentsDue.erase(due);
        xcb_flush(m_connection);
    }
}

// The second half of a geometry-first maximize: gives the window both maximized states once its
// delay is over. A restore in the meantime has already removed the entry.
void StandInWindowManager::writeDueStates()
{
    const auto now = std::chrono::steady_clock::now();
    const xcb_atom_t states[2] = { m_horizontalAtom, m_verticalAtom };
    for (auto due = m_stateDue.begin(); due != m_stateDue.end();) {
        if (due.value() > now) {
            ++due;
            continue;
        }
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, due.key(), m_stateAtom, XCB_ATOM_ATOM, 32, 2, states);
        due = m_stateDue.erase(due);
        xcb_flush(m_connection);
    }
}

// Gives a copy taken under the lock, so the result stays valid while the event thread goes on
// adding windows.
std::optional<QRect> StandInWindowManager::geometryWhenMapped(quint32 window) const
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_mappedAt.constFind(window);
    return found == m_mappedAt.constEnd() ? std::nullopt : std::optional<QRect>(*found);
}

// Looks among the root's direct children, so a window that a manager has reparented into a frame
// would not be found. The process is matched by the _NET_WM_PID the window itself carries.
std::optional<StandInWindowManager::Mapped> StandInWindowManager::mappedWindowOf(const QString& display, qint64 pid)
{
    const QByteArray name = display.toLocal8Bit();
    xcb_connection_t* connection = xcb_connect(name.constData(), nullptr);
    std::optional<Mapped> found;
    if (xcb_connection_has_error(connection) == 0) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        xcb_intern_atom_reply_t* pidAtom
            = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, 11, "_NET_WM_PID"), nullptr);
        xcb_intern_atom_reply_t* extentsAtom
            = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, 18, "_NET_FRAME_EXTENTS"), nullptr);
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
        if (pidAtom && extentsAtom && tree) {
            const xcb_window_t* children = xcb_query_tree_children(tree);
            // Ends at the first match, in the server's stacking order from the bottom up.
            for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
                xcb_get_property_reply_t* owner = xcb_get_property_reply(
                    connection, xcb_get_property(connection, 0, children[i], pidAtom->atom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
                const bool ours = owner && owner->format == 32 && xcb_get_property_value_length(owner) == 4
                    && *static_cast<const uint32_t*>(xcb_get_property_value(owner)) == uint32_t(pid);
                std::free(owner);
                // Each further reply is asked for only when the one before it passed, and is null
                // otherwise; freeing null is harmless. Viewable leaves out windows that exist but
                // are not mapped.
                xcb_get_window_attributes_reply_t* attributes = ours
                    ? xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, children[i]), nullptr)
                    : nullptr;
                xcb_get_geometry_reply_t* geometry
                    = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE
                    ? xcb_get_geometry_reply(connection, xcb_get_geometry(connection, children[i]), nullptr)
                    : nullptr;
                if (geometry) {
                    found = Mapped { children[i], QRect(geometry->x, geometry->y, geometry->width, geometry->height), {} };
                    xcb_get_property_reply_t* extents = xcb_get_property_reply(
                        connection,
                        xcb_get_property(connection, 0, children[i], extentsAtom->atom, XCB_ATOM_CARDINAL, 0, 4), nullptr);
                    // Left, right, top, bottom.
                    if (extents && extents->format == 32 && xcb_get_property_value_length(extents) == 16) {
                        const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(extents));
                        // QMargins takes left, top, right, bottom, so the middle indexes swap.
                        // Without a complete property the extents stay zero.
                        found->extents = QMargins(int(values[0]), int(values[2]), int(values[1]), int(values[3]));
                    }
                    std::free(extents);
                }
                std::free(attributes);
                std::free(geometry);
            }
        }
        std::free(pidAtom);
        std::free(extentsAtom);
        std::free(tree);
    }
    // Done after a failed connect too: xcb_connect returns an object even then, and it has to be
    // released.
    xcb_disconnect(connection);
    return found;
}

bool StandInWindowManager::askMove(const QString& display, quint32 window, const QPoint& position)
{
    // A negative coordinate survives the cast: -10 is sent as 4294967286, whose low 16 bits the
    // server reads as -10 again.
    return askConfigure(display, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y,
                        { uint32_t(position.x()), uint32_t(position.y()) });
}

bool StandInWindowManager::askGeometry(const QString& display, quint32 window, const QRect& geometry)
{
    return askConfigure(display, window,
                        XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                        { uint32_t(geometry.x()), uint32_t(geometry.y()), uint32_t(geometry.width()),
                          uint32_t(geometry.height()) });
}

// `values` must hold one entry per bit set in `mask`, lowest bit first, as both callers pass them.
bool StandInWindowManager::askConfigure(const QString& display, quint32 window, uint16_t mask,
                                        const std::vector<uint32_t>& values)
{
    const QByteArray name = display.toLocal8Bit();
    xcb_connection_t* connection = xcb_connect(name.constData(), nullptr);
    bool sent = false;
    if (xcb_connection_has_error(connection) == 0) {
        // The root's redirection makes it a request to the manager.
        xcb_generic_error_t* error
            = xcb_request_check(connection, xcb_configure_window_checked(connection, window, mask, values.data()));
        // True means the server accepted the request. When it is redirected, the manager may not
        // have acted on it yet, so the new geometry has to be waited for.
        sent = !error;
        std::free(error);
    }
    xcb_disconnect(connection);
    return sent;
}

// Empty both when the display cannot be reached and when the window asks for no least size.
std::optional<QSize> StandInWindowManager::leastSizeOf(const QString& display, quint32 window)
{
    const QByteArray name = display.toLocal8Bit();
    xcb_connection_t* connection = xcb_connect(name.constData(), nullptr);
    std::optional<QSize> least;
    if (xcb_connection_has_error(connection) == 0)
        least = leastSizeOn(connection, window);
    xcb_disconnect(connection);
    return least;
}
