#pragma once

// Shared-memory buffers alone for a program that draws with the CPU on Wayland.
//
// Qt's Wayland plugin draws widget windows into shared-memory buffers whatever else it
// loads. To offer OpenGL it also sets up its EGL client buffers, which load Mesa's driver
// (and, with a software driver, LLVM: some 45 MB of memory), the first time a window
// shows: Qt 6.4 asks them whether it may draw a title bar (unless it is told to draw none,
// QT_WAYLAND_DISABLE_WINDOWDECORATION). Without them Qt draws none, so they are left out
// only where the title bar does not depend on them: the compositor draws it (it offers
// server-side decorations, xdg-decoration). A choice already made in the environment
// (QT_WAYLAND_CLIENT_BUFFER_INTEGRATION, QT_QPA_PLATFORM=wayland-egl) is kept.
//
// The plugin reads its choice from the environment; programs started from this one (a
// browser opening a link) get Qt's defaults all the same: the choice leaves the environment
// as soon as the application object has made the plugin take it.

#include <QProcessEnvironment>
#include <QStringList>

namespace PlimWaylandBuffers {

// Whether the environment `environment`, beside a compositor that does (or does not) draw
// windows' title bars itself, lets a program do without Qt's EGL client buffers.
bool sharedMemoryServes(const QProcessEnvironment& environment, bool compositorDrawsTitleBars);

// Whether the compositor named by WAYLAND_DISPLAY offers server-side decorations; false
// when it cannot be asked (none set, a socket handed over in WAYLAND_SOCKET, no answer
// within PlimDisplayReach::answerDeadlineMs).
bool compositorDrawsTitleBars();

// Whether a compositor offering the interfaces `compositorGlobals` (its registry's
// globals) draws windows' title bars: it offers server-side decorations.
bool drawsTitleBars(const QStringList& compositorGlobals);

// Called before the application object is made: where shared memory serves, Qt's Wayland
// plugin is told to set up no EGL client buffers (QT_WAYLAND_CLIENT_BUFFER_INTEGRATION,
// until the application object has made the plugin take it; its two lines about that stay
// off standard error). True then. The compositor named by WAYLAND_DISPLAY is asked, on a
// connection of its own, when its answer decides.
bool preferSharedMemory();
// The same where the compositor Qt connects to was asked already (the start's display
// check, PlimDisplayReach::Check): `compositorGlobals` are the interfaces it offered, empty
// when it was not asked.
bool preferSharedMemory(const QStringList& compositorGlobals);

} // namespace PlimWaylandBuffers
