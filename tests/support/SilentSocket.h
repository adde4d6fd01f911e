#pragma once

#include <QString>

// A Unix socket that takes connections and never answers, as a display server or a bus
// daemon that is stopped does: it listens and never accepts, so a client's connect
// succeeds (the kernel queues it) and whatever the client waits for never comes. Closed
// when the object goes away.
class SilentSocket {
public:
    // At `path` (a Wayland socket named by WAYLAND_DISPLAY, a bus's unix:path=).
    explicit SilentSocket(const QString& path);
    // As the X server of a display number no server holds (its lock file taken meanwhile,
    // so no X server started by another test picks it): display() names it.
    SilentSocket();
    ~SilentSocket();
    SilentSocket(const SilentSocket&) = delete;
    SilentSocket& operator=(const SilentSocket&) = delete;

    bool isListening() const { return m_fd >= 0; }
    // The X display (":N") when made as an X server's.
    QString display() const { return m_display; }

private:
    int m_fd = -1;
    QString m_lockFile;
    QString m_display;
};
