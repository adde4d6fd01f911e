#pragma once

// The frame an X11 window manager puts around a top-level window: its title bar and
// borders, as the manager tells them in the window's _NET_FRAME_EXTENTS (EWMH). A window
// that is placed before it is mapped needs them to keep its whole frame on screen: Qt
// knows a window's frame margins only once the manager has framed it, and on X11 a window's
// geometry is its client area's (StaticGravity), the frame going around it.
//
// request() asks the manager before the window is mapped (_NET_REQUEST_FRAME_EXTENTS to
// the root window, the answer read from the window's own _NET_FRAME_EXTENTS), waiting a
// short, bounded while for the answer. Where no EWMH window manager runs (a bare X server),
// or the one that runs does not offer the request, nothing is asked and nothing waits.
// Extents that leave the window less than half the screen along an axis (its two sides
// together take more than the other half) are no frame drawn around a window meant to be
// seen: a window placed inside the screen with them would have no room. They count as no
// answer (leavesRoom).
// Other platforms have no such frame to ask for: the calls give nothing.
//
// Margins are in the window's device-independent pixels (X11 gives device pixels),
// rounded up.

#include <QMargins>
#include <QRect>
#include <QSize>

#include <optional>

class QWindow;

class PlimFrameExtents {
public:
    PlimFrameExtents() = delete;

    // The longest request() waits for the window manager's answer by default: a start
    // waits no longer than this on a manager that lists the request and does not answer
    // before the window maps. Most managers answer within a few milliseconds; one that
    // answers later (busy, or slow to set up its first window) has the window placed with
    // room for a frame and placed again once it has framed it.
    static constexpr int answerDeadlineMs = 100;

    // True on an X11 display.
    static bool isSupported();

    // Whether `frame` (a window's title bar and borders, none negative) leaves the window at
    // least half of `screen` along each axis: the two sides of each axis together take no
    // more than half the screen. Frames and screens in the same pixels. Extents that do not
    // count as none here; Qt's own margins, read from the same extents once the window is
    // framed, want the same check.
    static bool leavesRoom(const QMargins& frame, const QSize& screen);

    // The extents the window manager has set on `window` (its _NET_FRAME_EXTENTS), or none:
    // none set (no window manager, not asked, not framed yet), a value that is not four
    // 32-bit cardinals, a frame that does not leave the window room on its X screen
    // (leavesRoom), no native window yet, or not X11.
    static std::optional<QMargins> current(QWindow* window);

    // Whether an EWMH window manager runs on `window`'s display (the root names a check
    // window that names itself), creating the native window when it does not exist yet.
    // False off X11.
    static bool isManaged(QWindow* window);

    // Whether the window manager holds `window`'s size, as the X server has it now: its
    // _NET_WM_STATE lists maximized (either way) or fullscreen. Read from the server, this is
    // what the manager has set by the time a geometry it gave is handled, also where it
    // tells the new state only after the new geometry. False without a native window or
    // off X11.
    static bool holdsSize(QWindow* window);

    // `window`'s client area as the X server has it now (its size, and its place on the
    // root), in device-independent pixels: what the window manager last gave it, also where
    // Qt has not told the window of it yet. None without a native window or off X11.
    static std::optional<QRect> serverGeometry(QWindow* window);

    // What the window manager says of `window`'s size on the X server now (its _NET_WM_STATE):
    // whether it holds it (holdsSize) and whether it maximizes the window both ways. None where
    // the server cannot be asked (no native window, not X11, a connection that failed), so that
    // a caller keeps its own view then.
    struct SizeState {
        bool held = false;
        bool maximized = false;
    };
    static std::optional<SizeState> sizeState(QWindow* window);

    // Asks the window manager which frame it will put around `window` (creating the native
    // window when it does not exist yet) and waits at most
    // `deadlineMs` for the answer. The extents the window carries already are taken as
    // they are. None when no EWMH window manager runs on the window's display (the root
    // names no check window, or one that is gone), the one that runs does not list the
    // request among what it supports, it did not answer in time, or its answer is not one
    // current() takes.
    static std::optional<QMargins> request(QWindow* window, int deadlineMs = answerDeadlineMs);

    // Configures `window`'s native window again at its geometry as Qt has it (a configure
    // request of its position and size, sent even where Qt has nothing to change), for a
    // window not mapped yet whose request() was not answered in time. The request stays
    // queued with the manager, which may handle it after the window's state was set and
    // move the unmapped window as it would frame it in that state: openbox moves a window
    // marked maximized to the whole work area, and then manages it at that geometry, which
    // becomes the frame the window is restored to. Sent after the window's state and
    // before it maps, this is handled after the late answer, and the manager manages the
    // window where it was placed. Not for a window marked maximized: IceWM and xfwm4 take a
    // configure request handled after they mapped the window maximized for a new normal
    // geometry, and drop the maximized state. Nothing happens without a native window or
    // off X11.
    static void configureAgain(QWindow* window);

    // The window manager that runs on `window`'s screen, as the X server tells now: the
    // window owning the screen's WM_Sn selection (ICCCM) and the check window the root names
    // (EWMH), each 0 where there is none. A manager that ends leaves neither (the server
    // drops its selection and destroys its check window with its connection), and one that
    // takes its place has others: two reads that differ tell that the manager changed. None
    // without a native window or off X11.
    struct Manager {
        quint32 selectionOwner = 0;
        quint32 checkWindow = 0;
        bool operator==(const Manager&) const = default;
    };
    static std::optional<Manager> manager(QWindow* window);

    // Whether the X server has `window` unmapped without a window manager keeping it so: its
    // map state is unmapped and no manager has set its WM_STATE to normal or iconic (none set,
    // or withdrawn). A window shown that stays so was never mapped: its map request went to a
    // manager that ended before it handled it, or that lost it. False without a native window
    // or off X11.
    static bool isWithdrawn(QWindow* window);

    // Asks for `window`'s native window to be mapped again, at its geometry as Qt has it (a
    // configure request first, as configureAgain): where no manager runs the server maps it
    // at once, and a manager that runs is asked as at any map. Nothing happens without a
    // native window or off X11.
    static void mapAgain(QWindow* window);
};
