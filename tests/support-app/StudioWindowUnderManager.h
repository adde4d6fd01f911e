#pragma once

// What the tests of the built program's studio window under an X11 window manager share: a
// display with a manager and a private bus, the program's window as the manager frames it
// (read from the X server) waited for until it settles, the frame the program saved, and a
// maximize through the manager with the quits and the restore that follow it.

#include "TavrelAppProcess.h"
#include "VirtualDisplay.h"
#include "X11WindowManager.h"

#include <QRect>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>
#include <string>

namespace StudioWindowUnderManager {

using Frame = X11WindowManager::Frame;
using FrameCheck = std::function<bool(const Frame&)>;

std::string describe(const QRect& rect);
// The client, its frame, its extents and its states, for a failing check.
std::string describe(const Frame& frame);
// A saved frame's text, compared as such: a failure prints the text (gtest would print a
// QString as its code units).
std::string text(const QString& frame);

// The frame the program saved in its settings, and one written there before it starts.
QString savedFrameOf(const TavrelAppProcess& app);
void saveFrame(const TavrelAppProcess& app, const QString& frame);

bool running(TavrelAppProcess& app);
// The exit code and the end of what the program wrote, for a failing check.
std::string said(TavrelAppProcess& app);

// Waits until the frame the manager put the program's window in has stopped changing (the
// same over eight looks) and `wanted` holds of it; false when the program ends first or the
// frame never settles so. The last frame read is left in `frame` either way.
bool settles(TavrelAppProcess& app, const X11WindowManager& manager, Frame* frame, const FrameCheck& wanted = {});
// Starts the program and waits until its window is shown and its frame has settled
// (settles()); false when the program ends first.
bool comesUp(TavrelAppProcess& app, const X11WindowManager& manager, Frame* frame, const FrameCheck& wanted = {});

// In no state, as the manager has it.
bool plain(const Frame& frame);
// Maximized both ways, as the manager has it.
bool maximizedBothWays(const Frame& frame);
// Maximized as openbox has it: both maximized states, and the frame filling the work area.
FrameCheck fills(const QRect& workArea);

// The window's whole frame as the manager draws it (the client with its
// _NET_FRAME_EXTENTS; metacity's frame window holds invisible borders around it) lies inside
// `workArea`, smaller than it both ways.
void expectFramedInside(const Frame& frame, const QRect& workArea);
// What expectFramedInside checks, as a condition to wait on.
bool framedInside(const Frame& frame, const QRect& workArea);

// A window manager (openbox unless asked) on a display of `size` with a private bus.
struct Desktop {
    VirtualDisplay display;
    PrivateSessionBus bus;
    X11WindowManager manager;

    // Nothing once all run, else the reason to skip.
    std::optional<std::string> start(const QSize& size, X11WindowManager::Kind kind = X11WindowManager::Kind::openbox);
    // The work area, once the manager has set it (just after it takes the screen).
    std::optional<QRect> workArea() const;
};

// A screen of `size` (1920x1080 unless asked) under a manager, its work area once set, and
// the program for it.
struct ProgramOnDesktop {
    Desktop desktop;
    std::optional<QRect> workArea;
    std::optional<TavrelAppProcess> app;

    // Nothing once all run, else the reason to skip.
    std::optional<std::string> start(X11WindowManager::Kind kind, const QSize& size = QSize(1920, 1080));
};

// Starts the program while the manager is stopped, as a manager too busy to run: the window
// is created, placed and mapped (its frame extents asked, with no answer in time) before the
// manager handles any of it, and the manager then handles it all at once. False when the
// program does not show its window or ends.
bool startsBeforeTheManagerRuns(TavrelAppProcess& app, X11WindowManager& manager);

// The client the program chooses for its first window in `workArea` with the manager's
// `extents` around it, from the frame `asked` (its default size, centred, where none was
// saved): its size no larger than the area leaves less the frame and
// ReadStudioWindowController::managedFrameGap, inside the area. Both that client and the one
// it gets where it was placed with room kept for a frame the manager told late
// (ReadStudioWindowController::x11FrameRoom) are given.
QList<QRect> chosenFirstClients(const QRect& workArea, const QMargins& extents, const std::optional<QRect>& asked = {});
// A settled first frame in no state at one of chosenFirstClients().
FrameCheck chosenFirstFrame(const QRect& workArea, const std::optional<QRect>& asked = {});

// Asks the manager to give the window the client area `asked` (a _NET_MOVERESIZE_WINDOW
// request, as a drag of its title bar or border does), and waits until the manager has given
// it a client other than `now` (of `asked`'s size, where `sameSize`: a manager may place it
// elsewhere) and the program has taken it: its content moved and resized as the client has
// been since the first frame (`first`, and the content's place then, `firstContent`). The
// client given, or none, with what was seen in `seen`.
std::optional<QRect> givenThroughTheManager(TavrelAppProcess& app, const X11WindowManager& manager, const Frame& first,
                                            const QRect& firstContent, const QRect& now, const QRect& asked,
                                            bool sameSize, std::string* seen);

// The user has left the window `normal` (its client area, as the manager has it): `pauseMs`
// later it is maximized through the manager, and the quit saves `normal` with "maximized";
// started again it comes up maximized, and restored through the manager it takes back
// `restored` (`normal` where not given: a frame inside the work area comes back as it was),
// which its quit saves plain. `context` tells the failing checks what the user did.
void expectKeptThroughMaximize(TavrelAppProcess& app, const X11WindowManager& manager, quint32 window,
                               const QRect& normal, int pauseMs, const std::string& context,
                               const std::optional<QRect>& restored = {});

} // namespace StudioWindowUnderManager
