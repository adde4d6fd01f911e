#pragma once

#include <QUrl>

#include <functional>

// Hands an address to the user's default browser. Callable from any thread: the address is
// opened on the main thread (QDesktopServices with a GUI, xdg-open without one) and the call
// does not wait. Tests replace the opener to follow the address themselves.
namespace PlimURLOpener {

using Handler = std::function<void(const QUrl&)>;

void open(const QUrl& url);

// Replaces the opener (called on the thread that calls open()); an empty handler restores
// the default.
void setHandler(Handler handler);

} // namespace PlimURLOpener
