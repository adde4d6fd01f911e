#pragma once

#include <QProcess>
#include <QSize>
#include <QString>

// An Xvfb server on a free display number, for tests that need a real X11 display
// (clipboard, global key grabs). Stopped when the object goes away.
class VirtualDisplay {
public:
    VirtualDisplay() = default;
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    ~VirtualDisplay();

    // Whether the server resets itself whenever its last client leaves, as a bare X server
    // does (Xvfb without -noreset, as CI starts one): its clipboard and every other state are
    // lost then, and a client connecting during the reset is dropped.
    enum class Reset { never, whenLastClientLeaves };

    // Starts the server (with one screen of `screen`, when given); false when Xvfb is
    // missing or does not come up.
    bool start(const QSize& screen = {}, Reset reset = Reset::never);

    // Makes `text` the clipboard's content (xclip keeps serving it until stopped). False,
    // with xclip's own error in lastError(), when xclip ends without taking the clipboard.
    bool setClipboard(const QString& text);

    // Runs an X11 client program against the display (e.g. xdotool) and waits for it; its
    // standard output goes to `output` when given. False when the program is missing, fails
    // or takes longer than `timeoutMs`.
    bool runClient(const QString& program, const QStringList& arguments, int timeoutMs = 60000,
                   QByteArray* output = nullptr);

    // Ends the server at once (SIGKILL), as an X server that dies under its clients: their
    // connections break. True once it has ended.
    bool kill();

    // ":N"
    QString display() const { return m_display; }
    QString lastError() const { return m_lastError; }
    // The server's process (to stop and continue it, as a server that does not answer).
    qint64 processId() const { return m_server.processId(); }

private:
    void stopClipboardOwner();

    QProcess m_server;
    QProcess m_owner;
    QString m_display;
    QString m_lastError;
};
