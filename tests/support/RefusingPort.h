#pragma once

#include <QString>
#include <QUrl>

// A port on 127.0.0.1 where nobody listens, for as long as the object lives: a TCP socket is
// bound to it and never listens, so every connection is refused, and no other socket (of
// this process or another) can bind the port meanwhile. The port of a server that was just
// stopped is no such port: on a busy machine another test may listen on it by then.
class RefusingPort {
public:
    // Aborts the test program when no port can be bound (as LoopbackHttpServer does).
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    quint16 port() const { return m_port; }
    // "http://127.0.0.1:<port><path>".
    QUrl url(const QString& path = QStringLiteral("/")) const;

private:
    int m_socket = -1;
    quint16 m_port = 0;
};
