#pragma once

#include <QHash>
#include <QList>
#include <QRect>
#include <QString>

#include <xcb/xcb.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

// A stand-in for an X11 window manager on a test's X server (VirtualDisplay) that has none:
// its EWMH check window and supported list on the root, as the test wants them, and, on a
// thread of its own, an answer to every _NET_REQUEST_FRAME_EXTENTS (the `answer` written as
// the window's _NET_FRAME_EXTENTS) or none. Where it manages the screen (`manages`: it
// takes the root's substructure redirection, as a real manager does), it maps every window
// that asks to be mapped (writing its answer as the window's extents first, as a manager
// that frames it would, and keeping the geometry the window had then), and configures
// windows as they ask, without drawing or reparenting anything. Everything it set on the
// root goes with it.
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
    };

    StandInWindowManager(const QString& display, const Behaviour& behaviour);
    StandInWindowManager(const StandInWindowManager&) = delete;
    StandInWindowManager& operator=(const StandInWindowManager&) = delete;
    ~StandInWindowManager();

    // Connected, its thread running, and (where it manages) the screen taken.
    bool connected() const;
    // How many requests it has had (and answered, where it answers).
    int requests() const { return m_requests; }

    // The geometry `window` had when this manager mapped it (the first time); none when it
    // has not mapped it.
    std::optional<QRect> geometryWhenMapped(quint32 window) const;

    // A top-level window as the X server has it.
    struct Mapped {
        quint32 window = 0;
        // In root coordinates.
        QRect geometry;
    };
    // The top-level window of process `pid` (a child of the root with that _NET_WM_PID) that
    // the X server has viewable (mapped); none while there is none.
    static std::optional<Mapped> mappedWindowOf(const QString& display, qint64 pid);

private:
    xcb_atom_t atom(const char* name);
    void handleEvents();
    void writeAnswer(xcb_window_t window);

    Behaviour m_behaviour;
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    xcb_atom_t m_checkAtom = XCB_ATOM_NONE;
    xcb_atom_t m_supportedAtom = XCB_ATOM_NONE;
    xcb_atom_t m_requestAtom = XCB_ATOM_NONE;
    xcb_atom_t m_extentsAtom = XCB_ATOM_NONE;
    bool m_managing = false;
    std::atomic<bool> m_stop = false;
    std::atomic<int> m_requests = 0;
    mutable std::mutex m_mutex;
    QHash<quint32, QRect> m_mappedAt;
    std::thread m_thread;
};
