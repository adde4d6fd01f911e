#pragma once

#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

// A Wayland socket of its own in front of a compositor's: every client that connects to it
// is connected to the compositor, and everything between them passes through unchanged,
// file descriptors included, until endClientsForAProtocolError(). What the compositor sends
// may be held for a while before it is passed on (start's `lateByMs`), in order: a compositor
// reached over a slow link (a remote display) or kept from its clients by a loaded machine,
// whose frame callbacks come late. At endClientsForAProtocolError() each client gets
// what a compositor sends a client it ends for a protocol error (wl_display.error on the
// display object, code "implementation"), after the last whole message it passed on, and
// nothing more: the client meets the error as Qt's Wayland plugin reports it ("The Wayland
// connection experienced a fatal error ..."), not a connection that broke. Its socket to the
// client stays open until this object goes, so that the error is what ends the client.
class WaylandErrorProxy {
public:
    WaylandErrorProxy() = default;
    WaylandErrorProxy(const WaylandErrorProxy&) = delete;
    WaylandErrorProxy& operator=(const WaylandErrorProxy&) = delete;
    ~WaylandErrorProxy();

    // Listens on a socket in a folder of its own, in front of the compositor's socket
    // `compositorSocket` (an absolute path); every message the compositor sends reaches the
    // client `lateByMs` after it came (none by default). False, with the reason in
    // lastError(), when the socket cannot be made.
    bool start(const QString& compositorSocket, int lateByMs = 0);
    // The socket's absolute path: what WAYLAND_DISPLAY holds for a client.
    QString socketPath() const { return m_socketPath; }
    // Sends every connected client the protocol error and stops passing anything on; true
    // once it has been sent to each (within 30 s), false when no client was connected.
    bool endClientsForAProtocolError();
    QString lastError() const { return m_lastError; }

private:
    void run();

    QTemporaryDir m_folder;
    QString m_socketPath;
    QString m_compositorSocket;
    QString m_lastError;
    int m_lateByMs = 0;
    int m_listener = -1;
    // Written to wake the thread: 'e' ends the clients, 'q' ends the thread.
    int m_wake[2] = { -1, -1 };
    std::thread m_thread;
    std::atomic<int> m_ended { -1 };
};
