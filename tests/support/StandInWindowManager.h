#pragma once

#include <QHash>
#include <QList>
#include <QMargins>
#include <QRect>
#include <QSet>
#include <QString>

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// A stand-in for an X11 window manager on a test's X server (VirtualDisplay) that has none: its
// EWMH check window and supported list on the root, as the test wants them, and, on a thread of
// its own, an answer to every _NET_REQUEST_FRAME_EXTENTS (the `answer` written as the window's
// _NET_FRAME_EXTENTS) or none. Where it manages the screen (`manages`: it takes the root's
// substructure redirection, as a real manager does), it maps every window that asks to be mapped
// (writing its answer as the window's extents first, as a manager that frames it would, and
// keeping the geometry the window had then), and configures windows as they ask, without drawing
// or reparenting anything. Where it maximizes, it takes a window's _NET_WM_STATE request to
// maximize it both ways (as a pager or a title bar's button sends it,
// X11WindowManager::setMaximized): the state written, the window sized to the work area and its
// extents written as 0 (or a geometry first and the state later: Maximizing::geometryFirst); asked
// to restore it, it configures the window to the geometry it had before first and writes the
// answer as its extents only a moment later, as a manager that tells the frame after it resized
// the window does (and the state written empty, or deleted: Maximizing::restoreDeletesState).
// Where it manages it owns the screen's WM_S0 selection, as ICCCM managers do. It may take a
// window's map request otherwise (Behaviour::onMap): leave the first one of each window
// unanswered, as a manager that lost it, or end there, its connection closed as a manager that
// crashed has it (the server drops its redirection, its selection and its check window, and the
// request is lost; the root keeps naming the check window that is gone). Or, as a manager too busy
// to run while the window is placed and mapped and replaced just after it ran again, it handles
// nothing before the window's map request has come, then answers the frame extents request as
// openbox answers it late (the unmapped window moved so that its frame lies inside the screen, and
// grown to the least size its WM_NORMAL_HINTS ask) and ends before it handles what came after (the
// window's configure and map requests). Everything it set on the root goes with it.
class StandInWindowManager {
public:
    enum class Check { none, gone, present };
    struct Behaviour {
        Check check = Check::present;
        bool listsRequest = true;
        // The values written as the answer (none: it stays silent).
        QList<uint32_t> answer;
        // Takes the screen: windows are mapped and configured through it.
        bool manages = false;
        // Answers the request when it comes; where not, the answer is written only as the
        // window maps (a manager that tells its frame once it frames the window).
        bool answersRequest = true;
        // What it does with a window's map request (where it manages): maps the window; lets
        // the first request of each window go unanswered and maps it at the next; ends; or
        // (having handled nothing before) answers the window's frame extents request late and
        // ends.
        enum class OnMap { maps, dropsFirst, ends, answersLateAndEnds };
        OnMap onMap = OnMap::maps;
    };
    // Where it maximizes and restores windows as their _NET_WM_STATE requests ask (see above).
    struct Maximizing {
        // Written as the root's _NET_WORKAREA (none: the root has none); a maximized window
        // fills it (the whole screen where there is none).
        std::optional<QRect> workArea;
        // How long after it configured a restored window it writes the answer as its extents.
        int extentsAfterRestoreMs = 50;
        // Writes a restored window's extents rather this long after it took the window's
        // first configure request since the restore (as a manager busy with the restore tells
        // the frame only a moment after the client has asked for its first size since).
        std::optional<int> extentsAfterFirstRequestMs;
        // Tells a restore by deleting the window's _NET_WM_STATE (no state left) rather than
        // writing it empty: Qt takes a deleted state for no change, and keeps the window
        // maximized, so the program's own view lags the server's for good.
        bool restoreDeletesState = false;
        // Maximizes giving a geometry before the state (none: the state first, and no frame
        // around the window), its frame kept: IceWM's maximized geometry (the client as wide as
        // the work area, its title bar at the area's top, its borders past the area's edges), or
        // the work area's width filled where the window is (fluxbox's first step as it reaches
        // a client: its new size where it is, its place after); and its state written only
        // stateAfterGeometryMs after.
        enum class GeometryFirst { none, maximizedAsIceWM, widthFilledInPlace };
        GeometryFirst geometryFirst = GeometryFirst::none;
        int stateAfterGeometryMs = 0;
    };

    StandInWindowManager(const QString& display, const Behaviour& behaviour,
                         const std::optional<Maximizing>& maximizing = std::nullopt);
    StandInWindowManager(const StandInWindowManager&) = delete;
    StandInWindowManager& operator=(const StandInWindowManager&) = delete;
    ~StandInWindowManager();

    // Connected, its thread running, and (where it manages) the screen taken.
    bool connected() const;
    // How many requests it has had (and answered, where it answers).
    int requests() const { return m_requests; }
    // How many windows it has maximized or restored, each counted once what it did is on the
    // server.
    int stateChanges() const { return m_stateChanges; }
    // How many map requests it has had (counted once handled: mapped, left unanswered, or
    // ended at).
    int mapRequests() const { return m_mapRequests; }
    // It ended at a map request (OnMap::ends): its connection is closed.
    bool ended() const { return m_ended; }

    // The geometry `window` had when this manager mapped it (the first time); none when it
    // has not mapped it.
    std::optional<QRect> geometryWhenMapped(quint32 window) const;

    // A top-level window as the X server has it.
    struct Mapped {
        quint32 window = 0;
        // In root coordinates.
        QRect geometry;
        // Its _NET_FRAME_EXTENTS (none while it has none).
        std::optional<QMargins> extents;
    };
    // The top-level window of process `pid` (a child of the root with that _NET_WM_PID) that
    // the X server has viewable (mapped); none while there is none.
    static std::optional<Mapped> mappedWindowOf(const QString& display, qint64 pid);

    // The least size `window`'s WM_NORMAL_HINTS ask of a manager (its client area); none
    // where they ask none.
    static std::optional<QSize> leastSizeOf(const QString& display, quint32 window);

    // Asks the manager to move `window` to `position` (a configure request, which the root's
    // redirection hands to the manager), as a user's drag does. False when it could not be
    // sent. (X11WindowManager::setMaximized asks it to maximize or restore a window.)
    static bool askMove(const QString& display, quint32 window, const QPoint& position);
    // The same for a move and resize to `geometry`, as a user's drag of a border does.
    static bool askGeometry(const QString& display, quint32 window, const QRect& geometry);

private:
    // Sends a configure request of the values `mask` names for `window` on `display`.
    static bool askConfigure(const QString& display, quint32 window, uint16_t mask, const std::vector<uint32_t>& values);
    xcb_atom_t atom(const char* name);
    void handleEvents();
    void writeAnswer(xcb_window_t window);
    void answerLate(xcb_window_t window);
    void end();
    void handleStateRequest(const xcb_client_message_event_t& message);
    void writeDueExtents();
    void writeDueStates();

    Behaviour m_behaviour;
    std::optional<Maximizing> m_maximizing;
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    xcb_atom_t m_checkAtom = XCB_ATOM_NONE;
    xcb_atom_t m_supportedAtom = XCB_ATOM_NONE;
    xcb_atom_t m_requestAtom = XCB_ATOM_NONE;
    xcb_atom_t m_extentsAtom = XCB_ATOM_NONE;
    xcb_atom_t m_workAreaAtom = XCB_ATOM_NONE;
    xcb_atom_t m_stateAtom = XCB_ATOM_NONE;
    xcb_atom_t m_horizontalAtom = XCB_ATOM_NONE;
    xcb_atom_t m_verticalAtom = XCB_ATOM_NONE;
    // The windows it maximized, with the geometry each had before (its thread's own).
    QHash<xcb_window_t, QRect> m_maximized;
    // The windows whose first map request it left unanswered, and those whose frame extents
    // request it holds (its thread's own).
    QSet<xcb_window_t> m_mapDropped;
    QSet<xcb_window_t> m_heldRequests;
    // Restored windows whose extents are still to be written, and when.
    QHash<xcb_window_t, std::chrono::steady_clock::time_point> m_extentsDue;
    // Restored windows whose extents are written a moment after their next configure request.
    QSet<xcb_window_t> m_extentsAtRequest;
    // Maximized windows whose state is still to be written, and when.
    QHash<xcb_window_t, std::chrono::steady_clock::time_point> m_stateDue;
    bool m_managing = false;
    std::atomic<bool> m_stop = false;
    std::atomic<int> m_requests = 0;
    std::atomic<int> m_stateChanges = 0;
    std::atomic<int> m_mapRequests = 0;
    std::atomic<bool> m_ended = false;
    mutable std::mutex m_mutex;
    QHash<quint32, QRect> m_mappedAt;
    std::thread m_thread;
};
