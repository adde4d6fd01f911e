#pragma once

// Owns the one studio window. The window is built the first time it is asked for and kept
// for the life of the process: closing it only hides it, and a later request brings back
// the same window with its view state. Its frame is saved when it hides (and when the
// application ends) and restored when it is built; the first time it opens centred at its
// default size. Either way the window is fitted inside the screen's available area (a
// small screen gets a smaller window, never one that starts above or left of the screen),
// and a window that grows to a larger minimum stays on its screen where there is room.
// Moved to another screen, or when its screen's available area changes, the window is
// brought inside that area when it is larger than it, after its columns have folded; on
// Wayland only once the compositor's configure for the change is taken (a tile's new size),
// and never to a size past the window's present one along either axis, so that no geometry
// the window gives is larger than the size the compositor configured. Each geometry it takes
// is given to the compositor however late the compositor's frame callbacks come (Qt's plugin
// would hold them back from a window it takes for hidden then), so a maximized window never
// commits its normal geometry.
// On Wayland, where a client learns neither the desktop's panels nor (before showing)
// its title bar, the window opens with room left for both, and its decorated frame is
// fitted once more when the compositor has first configured it. On X11, where a window's
// geometry is its client area's and the window manager's frame goes around it, the manager
// is asked for that frame before the window maps, so that the whole frame is placed inside;
// a manager that does not tell it in time has room kept for a frame (x11FrameRoom). Under a
// window manager the window's frame stays smaller than its opening area (managedFrameGap):
// a manager may take a window whose frame fills its work area for one to maximize. The
// native window is created where it is placed, so that a busy manager that works from the
// geometry the window was made with finds its placement there. A window the program shows
// is on the screen: a map request lost with a manager that ended (or was replaced, or lost
// it) before it handled the request is asked again (watchMapping, showWindow).
//
// The frame saved is the window's normal one, also while the window is maximized: the last
// geometry it had in no state (its size not held by the window manager, as the X server
// tells), since a manager may give a window its maximized geometry before it says the
// window is maximized, and since not every manager gives back the normal frame of a window
// it mapped maximized. A manager may also take the window towards its maximized geometry in
// steps before it writes the state (IceWM and xfwm4 configure first, fluxbox fills the
// width first): the geometries noted last before the size is taken that are the manager's
// steps, as what it says of the window tells them, are not the normal frame, and the frame
// before them is. A step keeps the whole frame with the borders dropped (the client taking
// exactly what the extents the manager wrote gave up), or fills an axis of the work area
// exactly (the frame as long as the area, from its start; or IceWM's, its borders past the
// area's edges), the other axis filled too or kept. Every other geometry is the user's
// (a drag in small steps, a move to an edge or a corner, a nudge, a resize by a border's
// width), however soon the maximize follows. A window the manager gives back its size keeps
// that normal frame. The state saved is the one the server last told (a quit may come
// before Qt has taken the manager's last word).
//
// The root view sits in a scroll area and keeps the studio's least size inside a window that
// is smaller, scrolled, with the keyboard focus kept in sight. On X11 the window's minimum
// is the view's, never more than the room its screen has (the opening area less its title
// bar, borders and menu bar). On Wayland the window's minimum does not follow the view's:
// the window takes every size the compositor configures (maximized, fullscreen, a tile
// smaller than the studio). While the compositor holds the window's size (maximized or
// fullscreen) the controller never moves or resizes it, and the window's minimum never
// grows past its present size, nor on X11 past the normal frame the manager gives back (a
// manager may refuse to give back a frame below the window's minimum, and keep it maximized).
//
// A saved "maximized" is a wish: it is honoured only after a run that ended in order. The
// controller marks the settings while its window exists and clears the mark when it ends
// (endUseInOrder: also when the display goes away under the window); a start that finds
// the mark (the compositor ended the last run for a protocol error, or it crashed) opens a
// plain window that fits instead.

#include "PlimFrameExtents.h"

#include <QMainWindow>
#include <QMargins>
#include <QObject>
#include <QList>
#include <QPointer>
#include <QRect>

#include <optional>

class MainReadStudioView;
class QScreen;
class QTimer;
class ReadStudioViewModel;

// The studio's top-level window: closing hides it and saves its frame.
class ReadStudioWindow : public QMainWindow {
    Q_OBJECT
public:
    using QMainWindow::QMainWindow;

signals:
    void hidden();
    // The user closed the window (its close button, the window manager's close).
    void closeRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
};

class ReadStudioWindowController : public QObject {
    Q_OBJECT
public:
    static constexpr int defaultWidth = 1280;
    static constexpr int defaultHeight = 820;
    static constexpr int minimumWidth = 1040;
    static constexpr int minimumHeight = 680;
    // The key the frame is saved under in the application's settings.
    static constexpr char frameAutosaveName[] = "com.korvahn.tavrel.studioWindow";
    // The key set while a window exists and removed when its controller ends in order.
    static constexpr char frameInUseName[] = "com.korvahn.tavrel.studioWindowInUse";

    explicit ReadStudioWindowController(ReadStudioViewModel& viewModel, QObject* parent = nullptr);
    ~ReadStudioWindowController() override;

    // Builds the window on first use, restores it when minimised, shows it and brings it
    // to the front.
    void showWindow();
    // The window, or none before the first showWindow().
    ReadStudioWindow* window() const { return m_window; }
    // Writes the window's frame (nothing before the window exists): its normal frame and
    // whether it is maximized, as the X server last told (as the window was closed, for a
    // hidden one), else as Qt has it.
    void saveFrame() const;
    // The window's use ends in order: writes its frame (saveFrame) and removes the in-use
    // mark, so that the next start trusts the saved frame, "maximized" included. Where the
    // display has gone away, the window's own state serves.
    // Nothing before the window exists.
    void endUseInOrder() const;
    // Leaves the window out of the desktop's taskbar (while the tray offers the way back),
    // now and every time it is shown again.
    void setSkipsTaskbar(bool skip);
    bool skipsTaskbar() const { return m_skipTaskbar; }

    // The saved frame, when there is one that still fits on a screen.
    static std::optional<QRect> savedFrame();
    // "x y width height" (and " maximized"), the form the frame is saved in.
    static QString encodeFrame(const QRect& frame, bool maximized);
    static std::optional<QRect> decodeFrame(const QString& text, bool* maximized = nullptr);
    // Where a window of client geometry `frame` goes inside `area` (a screen's available
    // geometry): no larger than the area leaves after the window's `decoration` (its
    // title bar and borders), never smaller than `minimum`, and moved so that the whole
    // decorated frame lies inside; a window larger than the area keeps its decorated
    // top-left corner at the area's, so its title bar stays reachable.
    static QRect fittedFrame(const QRect& frame, const QSize& minimum, const QRect& area,
                             const QMargins& decoration = {});

    // What a Wayland client cannot learn before its window is shown, and so leaves room
    // for: the desktop's panels (its screens' available area is the whole output, panels
    // included: 32 px are kept on every side, room for a top bar and a dock of 64 px
    // together on one axis) and the window's title bar and borders (drawn by Qt's Wayland
    // plugin, 30 px and 3 px, or by the compositor).
    static constexpr QMargins waylandPanelsRoom { 32, 32, 32, 32 };
    static constexpr QMargins waylandDecorationRoom { 3, 30, 3, 3 };
    // The room kept on X11 for the frame of a window manager that runs and has not told its
    // frame before the window maps (it does not answer the request in time, or does not
    // offer it): more than the usual managers draw (a title bar of 20 to 37 px, borders of up
    // to 5 px), so that the window's whole frame lies inside once the manager has framed it
    // and need not move then.
    static constexpr QMargins x11FrameRoom { 8, 40, 8, 8 };
    // How much smaller than its opening area, along each axis, the frame of a window placed
    // under a window manager is kept (its first size, a restored one and its minimum).
    static constexpr int managedFrameGap = 8;
    // The part of `screen` a window opens in: its available area, less waylandPanelsRoom
    // where the platform gives no available area of its own (on Wayland it is the whole
    // screen). The same area on X11.
    static QRect openingArea(const QScreen* screen);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    // The user closed the window (it is hidden; the application decides what follows).
    void windowClosed();

private:
    // A geometry noted as the window's normal frame, with the frame extents the manager had
    // set on the window then; or one the window was put at (placed, restored or fitted),
    // which is never a manager's step, with the frame the manager draws in no state.
    struct NotedFrame {
        QRect frame;
        QMargins extents;
        bool given = true;
    };

    ReadStudioWindow* ensureWindow();
    // The window's title bar and borders, when the platform knows them already; on
    // Wayland, while it knows none (before the window first shows, or where the
    // compositor draws them), waylandDecorationRoom. On X11 the extents the window manager
    // set on the window (asked before it maps), else the margins Qt measured once it was
    // framed, else x11FrameRoom while a manager runs that has not told its frame; none
    // without a window manager.
    QMargins decorationOf(const QWidget* window) const;
    // The size a window's client area may take inside `area` with `decoration` around it:
    // less managedFrameGap under a window manager.
    QSize roomIn(const QRect& area, const QMargins& decoration) const;
    // `decoration`, at least x11FrameRoom on every side.
    static QMargins withFrameRoom(const QMargins& decoration);
    // The same where the window was placed with that room kept (else `decoration`).
    QMargins withPlacedRoom(const QMargins& decoration) const;
    // `frame` fitted into `area` (fittedFrame) with its size and `minimum` bounded by roomIn.
    QRect fitInside(const QRect& frame, const QRect& area, const QMargins& decoration, const QSize& minimum) const;
    // The window moved or was resized: on X11 its geometry is its normal frame when it is
    // in no state (neither Qt nor the window manager holds its size).
    void noteNormalFrame();
    // The manager took the window's size: the geometries noted last that were its steps there
    // are not the normal frame (a manager may configure the window before it writes the state
    // that holds its size: IceWM, xfwm4 and fluxbox, and others under load), and the normal
    // frame is the one noted before them (frameBeforeManagerSteps).
    void dropManagerSteps();
    // The normal frame with the manager's last steps towards maximized left out, whenever
    // they came (the program may take the manager's events late): from the last noted
    // geometry back, each act that is a step (isManagerStep) from the frame before it is
    // left out, an act being the noted geometries of one size in a row (one move and resize
    // of the manager's reaches the program as its new size where the client is then, and its
    // new place next), judged by the last of them.
    QRect frameBeforeManagerSteps() const;
    // Whether `step`, noted after `before`, is one of the manager's steps towards a frame
    // filling `area` (the work area), each with the frame extents the manager had set then:
    // the whole frame kept with the client grown into the borders the extents gave up; or
    // the whole frame filling the area exactly along an axis (starting at its start and as
    // long, or a border before it and longer by a border at each end, as IceWM keeps the
    // borders of a maximized window past the area's edges; or as long, the client where it
    // was, its move still to come), along the other axis filling it too or keeping the
    // client's start and length. No slack: a user's frame fitted into the
    // area stays managedFrameGap smaller than it, and a drag, a move to an edge, a nudge or a
    // resize by a border's width keeps the extents and meets neither.
    static bool isManagerStep(const NotedFrame& before, const NotedFrame& step, const QRect& area);
    // Whether `size`, told in no state, is the manager's restore come late: the size it held
    // the window at (m_heldSize), while no frame of the user's was noted since.
    bool isLateRestore(const QSize& size) const;
    // Takes it: the window is put at its normal frame again (restoreNormalFrame, queued).
    void takeLateRestore();
    // The window manager gave the window's size back: on X11 a window not at its normal
    // frame is put there (a manager may keep a window it mapped maximized at its maximized
    // geometry, or move it on the way), and the normal frame is fitted into its opening
    // area once the manager frames the window in no state (fitNormalFrame: at once where
    // the window is there already, else at the move or resize that follows).
    void restoreNormalFrame();
    void fitNormalFrame();
    // Puts the window at its normal frame, kept among the geometries it was given.
    void putAtNormalFrame();
    // fitNormalFrame now and once more extentsSettleMs later.
    void fitNormalFrameTwice();
    static constexpr int extentsSettleMs = 150;
    // On X11, the window's state as the server says it now (as it was closed, for a hidden
    // window); none on Wayland or where the server cannot be asked.
    std::optional<PlimFrameExtents::SizeState> serverSizeState() const;
    // On X11, once the shown window is framed, where its frame was not known when it was
    // placed (the window manager did not answer in time) or it was placed at a saved frame:
    // a window whose decorated frame is not inside its opening area is fitted into it.
    void placeFramedWindow();
    // A first start's frame in `area` (a screen's opening area) with `decoration` around it:
    // the default size where the room allows, centred, fitted inside (fitInside).
    QRect centredFrame(const QRect& area, const QMargins& decoration) const;
    // On X11, from every showing until the X server has the window mapped: a map request the
    // window manager never handled (it ended, or another took its place, first) is asked again
    // once the manager differs from `manager`, the one the request went to (checkMapping,
    // every mappingCheckMs), so that a window the program shows is on the screen (a manager
    // that runs later finds it mapped and manages it).
    void watchMapping(const std::optional<PlimFrameExtents::Manager>& manager);
    void checkMapping();
    static constexpr int mappingCheckMs = 250;
    // The opening area of the screen the frame lies on most (the primary screen when none).
    static QRect openingAreaFor(const QRect& frame);
    // Once the compositor has configured the shown window on Wayland, where the decoration
    // became known only then: a window whose decorated frame is larger than its opening
    // area is brought down to it (never one whose size the compositor holds).
    void fitShownFrame();
    // The room the window's screen leaves for its content (the central area): the
    // opening area less the window's decoration and menu bar. Handed to the content area,
    // which bounds the window's minimum by it, and to the root view, whose columns beside
    // open drawers fold to it; on Wayland the window's minimum does not follow the view's,
    // and the view's room is its own width.
    void updateContentRoom();
    // Whether the compositor or window manager holds the window's size.
    bool sizeIsHeld() const;
    // The window's screen changed, or its available area: the view's columns follow the
    // room, and a window larger than the area is brought inside it (fitFrameToScreen; on
    // Wayland once the compositor's configure for the change, received with it, is taken).
    void fitToScreen();
    // A window larger than its screen's available area is brought inside it, as far as its
    // minimum allows; never while the compositor holds its size, and on Wayland never to a
    // size larger than the window's present one (the compositor's last) along either axis.
    void fitFrameToScreen();
    void watchScreen(QScreen* screen);

    ReadStudioViewModel& m_viewModel;
    QPointer<ReadStudioWindow> m_window;
    QPointer<MainReadStudioView> m_root;
    // The screen whose available area is watched (the window's).
    QPointer<QScreen> m_watchedScreen;
    bool m_skipTaskbar = false;
    // Placed on X11 before the window manager told its frame, or at a saved frame (which
    // may be smaller than the window is once shown, with its menu bar): placed again once
    // framed and shown (placeFramedWindow).
    bool m_placeWhenFramed = false;
    // On X11, the title bar and borders the window manager gives the window in no state
    // (asked before it maps, or read once it was framed): the content's room counts them
    // while the window is maximized too, so that its minimum still fits when it is restored.
    std::optional<QMargins> m_normalDecoration;
    QPointer<QWidget> m_contentArea;
    // On X11, the window's frame in no state: where it was placed, then every geometry it
    // has while its size is not held (noteNormalFrame). Saved in place of a maximized
    // geometry. None on Wayland.
    std::optional<QRect> m_normalFrame;
    // The normal frames noted last, the oldest first: when the manager takes the window's
    // size, the last of them that were its steps there are dropped (dropManagerSteps).
    QList<NotedFrame> m_notedFrames;
    static constexpr qsizetype notedFramesKept = 8;
    // On X11, an EWMH window manager runs (the window's frame is kept within
    // managedFrameGap of its area).
    bool m_managed = false;
    // On X11, a manager runs whose frame was not known when the window was placed: room is
    // kept for it (x11FrameRoom) until the window is first shown, framed.
    bool m_frameUnknown = false;
    // Placed so (x11FrameRoom kept): the content's room keeps counting at least that room.
    bool m_placedWithFrameRoom = false;
    // Given its size back, not yet put at its normal frame (restoreNormalFrame): the
    // geometries the manager gives meanwhile are not noted as normal.
    bool m_restoring = false;
    // Given its size back: its normal frame is fitted at the next move or resize
    // (fitNormalFrame), and the geometries before are not noted as normal.
    bool m_fitWhenResized = false;
    // On X11, the size the window had while the manager held it (maximized). A manager that
    // knows no normal frame for the window (openbox, for one it mapped maximized) gives its
    // size back at that size, and under load that geometry reaches the window after it was
    // put at its normal frame: a geometry of that size, in no state, before any other was
    // noted, is the manager's and not the user's, and the window is put at its normal frame
    // again (at most lateRestoresKept times for one restore, so that a manager that keeps
    // answering so is not asked for ever). Forgotten when a frame of the user's is noted.
    std::optional<QSize> m_heldSize;
    int m_lateRestoresLeft = 0;
    static constexpr int lateRestoresKept = 2;
    // The geometries the window was put at since its size was given back (putAtNormalFrame):
    // the server tells them late, after the window was fitted, and they are its own, not
    // frames of the user's. Forgotten with m_heldSize.
    QList<QRect> m_framesGiven;
    // A late restore was taken: the window is put at its normal frame even where its widget
    // is there already.
    bool m_putAgain = false;
    // Built and not yet configured: its frame is fitted once more when it is first
    // exposed (fitShownFrame).
    bool m_fitWhenShown = false;
    // On X11, what the server said of the window's state as it was last closed (none while it
    // is shown): the frame saved while it is hidden follows it.
    std::optional<PlimFrameExtents::SizeState> m_sizeStateAtClose;
    // Runs while the shown window is not mapped yet (watchMapping), and the manager its map
    // request went to.
    QTimer* m_mappingWatch = nullptr;
    std::optional<PlimFrameExtents::Manager> m_mappingManager;
};
