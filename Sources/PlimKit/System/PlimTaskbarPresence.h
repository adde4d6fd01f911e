#pragma once

// Whether a top-level window is listed in the desktop's taskbar. On X11 this is the
// window's _NET_WM_STATE_SKIP_TASKBAR state: written into the window's state before it is
// mapped (the window manager reads it when it takes the window), asked of the window
// manager while it is mapped, and written directly when no window manager runs (the next
// one to start reads it). Other platforms cannot be asked: the calls report false.

class QWindow;

namespace PlimTaskbarPresence {

// True on an X11 display, where the state can be set.
bool isSupported();

// Leaves `window` out of the taskbar (skip true) or lists it again. Creates the native
// window when it does not exist yet. False when the platform offers no such state.
bool setSkipTaskbar(QWindow* window, bool skip);

// Whether the window's own state says it skips the taskbar (as far as X11 records it).
bool isSkippingTaskbar(QWindow* window);

} // namespace PlimTaskbarPresence
