#pragma once

#include <QMargins>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>

#include <optional>

// A real X11 window manager for one test: openbox (as LXQt and LXDE run it) on the test's X
// server (VirtualDisplay), and what it tells of the windows it frames, read from the X
// server. Stopped when the object goes away.
class X11WindowManager {
public:
    X11WindowManager() = default;
    X11WindowManager(const X11WindowManager&) = delete;
    X11WindowManager& operator=(const X11WindowManager&) = delete;
    ~X11WindowManager();

    // Starts openbox on `display` (":N") and waits until it manages the screen (the root
    // names its EWMH check window, which names itself). False, with lastError(), when
    // openbox is missing, ends or does not come up.
    bool start(const QString& display);
    QString lastError() const { return m_lastError; }

    // A managed top-level window as the X server has it.
    struct Frame {
        // The client window's id.
        quint32 window = 0;
        // The client window, in root coordinates.
        QRect client;
        // Its _NET_FRAME_EXTENTS (none set: all zero).
        QMargins extents;
        // The window the manager put the client in: the client's ancestor that is a child
        // of the root (the client itself where the manager does not reparent).
        QRect frame;
        // The names of its _NET_WM_ALLOWED_ACTIONS.
        QStringList allowedActions;
        // The names of its _NET_WM_STATE (what the manager says of it: maximized, ...).
        QStringList states;
        // Maximized both ways, as the manager has it.
        bool maximized() const;
    };
    // The managed window of process `pid` (listed in the root's _NET_CLIENT_LIST with that
    // _NET_WM_PID) that is mapped; none while there is none.
    std::optional<Frame> frameOf(qint64 pid) const;

    // Reads the managed window of `pid` on the X server of `display` (no manager object
    // needed): as frameOf.
    static std::optional<Frame> frameOf(const QString& display, qint64 pid);

    // The root's _NET_WORKAREA of the first desktop: the area a maximized window's frame
    // fills. None while the manager has set none.
    std::optional<QRect> workArea() const;

    // Asks the manager to maximize (or restore) `window` both ways, as a pager or a user's
    // key binding does: a _NET_WM_STATE client message (add or remove, maximized
    // horizontally and vertically) sent to the root window. False when it could not be sent.
    bool setMaximized(quint32 window, bool maximized) const;

    // Stops openbox (SIGSTOP) as a manager too busy to run would be: what clients ask of it
    // (a window's configure and map requests, a frame extents request) waits in the X
    // server's queue until resume() continues it (SIGCONT), and is then handled in order.
    // False when openbox is not running.
    bool pause();
    bool resume();

    // Whether openbox handles what clients ask of it now: it answers a frame extents request
    // for a window made for the question (and destroyed after), within a generous while.
    bool answers();

private:
    QProcess m_process;
    bool m_paused = false;
    QString m_display;
    QString m_lastError;
};
