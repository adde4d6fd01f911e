/*
 * Runs a private weston process for a test and drives it from outside. start() comes first: it
 * settles the output's size and scale and the socket's path, which the later calls read. Wayland
 * clients reach weston through environment(); clicks, keys and screenshots go round Wayland,
 * through the X server that weston's window sits on, so they need the kind with a seat. No event
 * loop is needed, as processes are waited for with blocking calls. Failing calls that return false
 * leave their reason in m_lastError, where a later one overwrites it.
 */
#include "WaylandCompositor.h"

#include "SuiteTestHelpers.h"
#include "VirtualDisplay.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QStandardPaths>
#include <QThread>

#include <sys/stat.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

namespace {

QString westonPath() { return QStandardPaths::findExecutable(QStringLiteral("weston")); }

// Looks for the plugin by file name in Qt's own plugin folder and does not load it. Either of the
// two libraries is enough, and the trailing * also matches names with a version after .so.
bool hasQtWaylandPlugin()
{
    const QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"));
    return !platforms.entryList({ QStringLiteral("libqwayland-generic.so*"), QStringLiteral("libqwayland-egl.so*") }, QDir::Files)
                .isEmpty();
}

} // namespace

// Defaulted here because the header only declares VirtualDisplay: the unique_ptr member needs the
// complete type wherever it may have to destroy its object, and a constructor counts as such a
// place.
WaylandCompositor::WaylandCompositor() = default;

bool WaylandCompositor::available(QString* whyNot)
{
    QString reason;
    if (westonPath().isEmpty())
        reason = QStringLiteral("weston is not installed (scripts/install-deps.sh installs it)");
    else if (!hasQtWaylandPlugin())
        reason = QStringLiteral("Qt's Wayland platform plugin is not installed (qt6-wayland)");
    // Written on success too, as an empty string: start() passes m_lastError here, so a reason
    // left by an earlier failure is cleared. With both parts missing, weston is the one named.
    if (whyNot)
        *whyNot = reason;
    return reason.isEmpty();
}

bool WaylandCompositor::start(Kind kind, const QSize& output, int scale)
{
    if (!available(&m_lastError))
        return false;
    if (!m_runtime.isValid()) {
        m_lastError = QStringLiteral("no temporary folder for the compositor's runtime files");
        return false;
    }
    // Wayland insists on a runtime folder only its owner can enter.
    ::chmod(QFile::encodeName(m_runtime.path()).constData(), 0700);

    // A default QSize is -1 by -1 and so not valid, which selects 1280x800. A size of 0 by 0
    // counts as valid and is passed on.
    const QSize size = output.isValid() ? output : QSize(1280, 800);
    m_output = size;
    m_scale = std::max(1, scale);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    // The variables of the session the test runs in are taken out, so that weston does not take
    // that session's compositor for its own.
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_SOCKET"));

    // The socket's name has to match the path waited for below, and the log's name the one log()
    // opens. --no-config keeps a user's weston.ini from changing the result, and --idle-time=0
    // keeps the output from going idle during a long test.
    QStringList arguments { QStringLiteral("--socket=wayland-test"), QStringLiteral("--idle-time=0"),
                            QStringLiteral("--no-config"), QStringLiteral("--use-pixman"),
                            QStringLiteral("--width=%1").arg(size.width()), QStringLiteral("--height=%1").arg(size.height()),
                            QStringLiteral("--log=%1").arg(m_runtime.filePath(QStringLiteral("weston.log"))) };
    if (m_scale > 1)
        arguments << QStringLiteral("--scale=%1").arg(m_scale);
    if (kind == Kind::WithSeat) {
        // For an output of 1280x720 at scale 2, the X screen becomes 2624x1504: 2560x1440 device
        // pixels and 64 more each way. movePointerOffOutput() relies on that margin.
        m_x11 = std::make_unique<VirtualDisplay>();
        // The X server is a little larger than the output, so weston's window fits on it.
        if (!m_x11->start(size * m_scale + QSize(64, 64))) {
            m_lastError = QStringLiteral("Xvfb for the compositor's seat did not start: ") + m_x11->lastError();
            return false;
        }
        environment.insert(QStringLiteral("DISPLAY"), m_x11->display());
        arguments << QStringLiteral("--backend=x11-backend.so");
    } else {
        environment.remove(QStringLiteral("DISPLAY"));
        arguments << QStringLiteral("--backend=headless-backend.so");
    }
    m_weston.setProcessEnvironment(environment);
    m_weston.setStandardOutputFile(QProcess::nullDevice());
    m_weston.setStandardErrorFile(QProcess::nullDevice());
    // A test stops the compositor, as one that does not answer.
    SuiteTestHelpers::startsInItsOwnGroup(m_weston);
    m_weston.start(westonPath(), arguments);
    if (!m_weston.waitForStarted(60000)) {
        m_lastError = QStringLiteral("weston did not start: ") + m_weston.errorString();
        return false;
    }
    // weston makes its socket once its backend is up; the shell comes a moment later, and
    // clients that connect meanwhile are served once it is.
    const QString socket = m_runtime.filePath(QStringLiteral("wayland-test"));
    // Ends when the socket appears, weston exits or the time is up. Waiting for weston's end
    // serves as the pause: it also brings the process state up to date, and returns at once if
    // weston dies.
    QDeadlineTimer deadline(120000);
    while (!QFileInfo::exists(socket) && m_weston.state() == QProcess::Running && !deadline.hasExpired())
        m_weston.waitForFinished(50);
    if (!QFileInfo::exists(socket)) {
        // The log is the only account of the failure, since weston's output channels are
        // discarded. Its last 2000 characters keep the message short.
        m_lastError = QStringLiteral("weston did not open its socket: ") + log().right(2000);
        kill();
        return false;
    }
    // Set only once the socket exists; before that, environment() names an empty WAYLAND_DISPLAY.
    m_socketPath = socket;
    return true;
}

QString WaylandCompositor::seatDisplay() const
{
    return m_x11 ? m_x11->display() : QString();
}

QImage WaylandCompositor::outputPicture(const QRect& part) const
{
    if (!m_x11)
        return {};
    const QRect output(QPoint(0, 0), m_output * m_scale);
    // The part is clipped to the output, so the picture can be smaller than asked for: on a
    // 2560x1440 output, a 100x100 part at (2500, 1400) gives 60x40. A part wholly outside gives a
    // null image.
    const QRect area = part.isNull() ? output : part & output;
    if (area.isEmpty())
        return {};
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(m_x11->display().toLocal8Bit().constData(), &screenNumber);
    // xcb_connect reports failure through a connection object in an error state, which has to be
    // released as well.
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection)
            xcb_disconnect(connection);
        return {};
    }
    QImage picture;
    // The X server is started with one screen, so the first root is the right one. An image of the
    // root window includes the windows visible on it, and so weston's output.
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const QSize size = area.size();
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, int16_t(area.x()), int16_t(area.y()),
                      uint16_t(size.width()), uint16_t(size.height()), ~0u),
        nullptr);
    // Xvfb's 24-bit screen keeps 32 bits a pixel.
    if (reply && xcb_get_image_data_length(reply) >= size.width() * size.height() * 4)
        picture = QImage(xcb_get_image_data(reply), size.width(), size.height(), size.width() * 4, QImage::Format_RGB32)
                      .copy();
    // The reply owns the pixels that the QImage above merely wraps; copy() gives the picture its
    // own, so the reply can be freed here. After a failed request the reply is null, which free()
    // accepts.
    std::free(reply);
    xcb_disconnect(connection);
    return picture;
}

bool WaylandCompositor::clickOutput(const QPoint& point)
{
    return pointerDoes(moveTo(point) + QStringList { QStringLiteral("click"), QStringLiteral("1") });
}

bool WaylandCompositor::clickOutput(const QPoint& point, const QPoint& thenTo)
{
    // Move, click and move are joined into one xdotool command, so no process start falls between
    // them. At scale 2, a click at (10, 20) and then (30, 40) becomes "mousemove 20 40 click 1
    // mousemove 60 80".
    return pointerDoes(moveTo(point) + QStringList { QStringLiteral("click"), QStringLiteral("1") } + moveTo(thenTo));
}

QStringList WaylandCompositor::moveTo(const QPoint& point) const
{
    const QPoint device = point * m_scale;
    return { QStringLiteral("mousemove"), QString::number(device.x()), QString::number(device.y()) };
}

bool WaylandCompositor::pointerDoes(const QStringList& steps)
{
    if (!m_x11) {
        m_lastError = QStringLiteral("a compositor without a seat has no pointer");
        return false;
    }
    if (!m_x11->runClient(QStringLiteral("xdotool"), steps)) {
        m_lastError = QStringLiteral("xdotool: ") + m_x11->lastError();
        return false;
    }
    return true;
}

bool WaylandCompositor::movePointerOffOutput()
{
    if (!m_x11) {
        m_lastError = QStringLiteral("a compositor without a seat has no pointer");
        return false;
    }
    // The X screen is larger than the output, which fills it from its top-left corner.
    const QSize device = m_output * m_scale;
    // 32 is half of the 64-pixel margin start() adds. With 1280x800 at scale 1, the pointer goes
    // to (1312, 832), past the output but still inside the 1344x864 X screen.
    if (!m_x11->runClient(QStringLiteral("xdotool"), { QStringLiteral("mousemove"), QString::number(device.width() + 32),
                                                       QString::number(device.height() + 32) })) {
        m_lastError = QStringLiteral("xdotool: ") + m_x11->lastError();
        return false;
    }
    return true;
}

bool WaylandCompositor::pressKeys(const QString& keys)
{
    if (!m_x11) {
        m_lastError = QStringLiteral("a compositor without a seat has no keyboard");
        return false;
    }
    // The position is in device pixels and does not go through moveTo(). The pointer stays there
    // afterwards, so a hover set up before the key press is lost.
    if (!m_x11->runClient(QStringLiteral("xdotool"), { QStringLiteral("mousemove"), QStringLiteral("1"), QStringLiteral("1"),
                                                       QStringLiteral("key"), keys })) {
        m_lastError = QStringLiteral("xdotool: ") + m_x11->lastError();
        return false;
    }
    return true;
}

QProcessEnvironment WaylandCompositor::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), m_socketPath);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    environment.remove(QStringLiteral("DISPLAY"));
    // libwayland prefers an inherited WAYLAND_SOCKET to WAYLAND_DISPLAY, so one left in place
    // would lead the client away from this compositor.
    environment.remove(QStringLiteral("WAYLAND_SOCKET"));
    return environment;
}

bool WaylandCompositor::runClient(const QString& program, const QStringList& arguments, int timeoutMs, QByteArray* output,
                                  const QByteArray* input)
{
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty()) {
        m_lastError = program + QStringLiteral(" is not installed");
        return false;
    }
    QProcess client;
    client.setProcessEnvironment(environment());
    SuiteTestHelpers::diesWithThisProcess(client);
    client.start(path, arguments);
    if (!client.waitForStarted(30000)) {
        m_lastError = client.errorString();
        return false;
    }
    if (input)
        client.write(*input);
    // Closed even without input, so that a program reading its standard input sees the end instead
    // of waiting for more. What was written is still buffered here and goes out during the wait
    // below.
    client.closeWriteChannel();
    if (!client.waitForFinished(timeoutMs) || client.exitStatus() != QProcess::NormalExit || client.exitCode() != 0) {
        // Read before the kill, and holding whatever had arrived by then: after a timeout the part
        // behind the program's name may be empty.
        m_lastError = program + QStringLiteral(": ") + QString::fromUtf8(client.readAllStandardError()).trimmed();
        client.kill();
        client.waitForFinished(2000);
        return false;
    }
    if (output)
        *output = client.readAllStandardOutput();
    return true;
}

bool WaylandCompositor::setClipboard(const QString& text)
{
    const QString wlCopy = QStandardPaths::findExecutable(QStringLiteral("wl-copy"));
    if (wlCopy.isEmpty()) {
        m_lastError = QStringLiteral("wl-copy is not installed (wl-clipboard)");
        return false;
    }
    // The previous owner has to be gone first, as the same QProcess object is started again below.
    stopClipboardOwner();
    // --foreground keeps wl-copy as the owner this object stops, rather than a process of
    // its own that outlives the test.
    m_owner.setProcessEnvironment(environment());
    m_owner.setStandardOutputFile(QProcess::nullDevice());
    SuiteTestHelpers::diesWithThisProcess(m_owner);
    m_owner.start(wlCopy, { QStringLiteral("--foreground"), QStringLiteral("--type"), QStringLiteral("text/plain") });
    if (!m_owner.waitForStarted(30000)) {
        m_lastError = m_owner.errorString();
        return false;
    }
    m_owner.write(text.toUtf8());
    m_owner.closeWriteChannel();
    QDeadlineTimer writing(60000);
    while (m_owner.bytesToWrite() > 0 && m_owner.state() == QProcess::Running && !writing.hasExpired())
        m_owner.waitForBytesWritten(1000);
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        QByteArray read;
        // wl-paste adds a newline to text by default; without --no-newline, "abc" would come back
        // as "abc\n" and not match.
        if (runClient(QStringLiteral("wl-paste"), { QStringLiteral("--no-newline") }, 10000, &read) && QString::fromUtf8(read) == text)
            return true;
        // Both the pause between two reads and the check on the owner: once wl-copy has ended,
        // nothing serves the text, so further reads are pointless. Its error output then replaces
        // what a failed wl-paste left in m_lastError.
        if (m_owner.state() != QProcess::Running || m_owner.waitForFinished(100)) {
            m_lastError = QStringLiteral("wl-copy ended: ") + QString::fromUtf8(m_owner.readAllStandardError()).trimmed();
            return false;
        }
    }
    m_lastError = QStringLiteral("wl-copy did not take the clipboard in time: ") + m_lastError;
    return false;
}

bool WaylandCompositor::kill()
{
    // The clipboard's owner is a client of this compositor and is stopped first. The X server and
    // m_socketPath stay as they are, so environment() goes on naming the socket after weston has
    // ended.
    stopClipboardOwner();
    if (m_weston.state() == QProcess::NotRunning)
        return true;
    m_weston.kill();
    return m_weston.waitForFinished(30000);
}

QString WaylandCompositor::log() const
{
    // Opened afresh for each call, so the text reaches up to what weston has written by now. An
    // empty result can mean a missing log as well as an empty one.
    QFile file(m_runtime.filePath(QStringLiteral("weston.log")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

void WaylandCompositor::stopClipboardOwner()
{
    if (m_owner.state() != QProcess::NotRunning) {
        m_owner.kill();
        m_owner.waitForFinished(2000);
    }
}

WaylandCompositor::~WaylandCompositor()
{
    // Members are destroyed in reverse order of declaration after this body, m_weston before
    // m_runtime and m_x11: the runtime folder and the X server outlast the process that uses them.
    // Moving those members in the header would change that.
    stopClipboardOwner();
    SuiteTestHelpers::endGroup(m_weston);
}
