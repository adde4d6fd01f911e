#pragma once

#include <QMargins>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

// A real X11 window manager for one test, one of those Debian ships, on the test's X server
// (VirtualDisplay), and what it tells of the windows it frames, read from the X server.
// The manager runs with a fresh home (HOME and the XDG folders in a temporary folder: no
// user's configuration is read) and a session bus of its own (xfwm4 reads its settings
// through xfconfd, started on that bus). Stopped when the object goes away.
class X11WindowManager {
public:
    enum class Kind {
        openbox,  // as LXQt and LXDE run it
        xfwm4,    // as Xfce runs it (its settings through xfconfd; no compositor on Xvfb)
        fluxbox,  // with its toolbar, which keeps a strip of the screen out of the work area
        icewm,    // alone, without its session: with its taskbar
        metacity, // as GNOME Flashback runs it
    };
    // The manager's program ("openbox", "xfwm4", ...), also the package that brings it.
    static const char* programOf(Kind kind);

    X11WindowManager() = default;
    X11WindowManager(const X11WindowManager&) = delete;
    X11WindowManager& operator=(const X11WindowManager&) = delete;
    ~X11WindowManager();

    // Starts the manager of `kind` on `display` (":N") and waits until it manages the
    // screen (the root names its EWMH check window, which names itself). False, with
    // lastError(), when the manager or dbus-daemon is missing, or it ends or does not
    // come up.
    bool start(const QString& display, Kind kind = Kind::openbox);
    QString lastError() const { return m_lastError; }
    // The manager's process.
    qint64 processId() const { return m_process.processId(); }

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
        // The least size its client asks for (the minimum of its WM_NORMAL_HINTS; none: 0x0).
        QSize minimumSize;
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
    // The static one asks whichever manager runs on `display`.
    bool setMaximized(quint32 window, bool maximized) const;
    static bool setMaximized(const QString& display, quint32 window, bool maximized);

    // Asks the manager to move and resize `window` so that its client area is `client` (root
    // coordinates), as a user's drag of its title bar or border ends: a _NET_MOVERESIZE_WINDOW
    // client message (static gravity, every field given, from the user) sent to the root
    // window. False when it could not be sent.
    bool moveResize(quint32 window, const QRect& client) const;

    // Writes `extents` as `window`'s _NET_FRAME_EXTENTS, as the manager writes the frame it
    // draws (the manager itself rewrites it only when its frame changes: openbox and xfwm4
    // keep it through a move or resize). False when it could not be written.
    bool setFrameExtents(quint32 window, const QMargins& extents) const;

    // Puts a panel of `height` along the top of the screen, as a desktop's top bar: a dock
    // window (_NET_WM_WINDOW_TYPE_DOCK) reserving that strip (_NET_WM_STRUT_PARTIAL), which the
    // manager keeps out of its work area. It stays until the X server ends. False when it
    // could not be made.
    bool addTopPanel(int height) const;

    // Stops the manager (SIGSTOP) as a manager too busy to run would be: what clients ask of
    // it (a window's configure and map requests, a frame extents request) waits in the X
    // server's queue until resume() continues it (SIGCONT), and is then handled in order.
    // False when the manager is not running or does not answer (answers()).
    bool pause();
    bool resume();

    // Whether the manager handles what clients ask of it now: it answers a frame extents
    // request for a window made for the question (and destroyed after), within a generous
    // while. Only for a manager that answers the request before mapping (not fluxbox).
    bool answers();

private:
    QString m_program;
    QTemporaryDir m_home;
    QProcess m_bus;
    QProcess m_process;
    QString m_display;
    QString m_lastError;
};
