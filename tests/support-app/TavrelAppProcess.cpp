/*
 * Runs the built program as a child process with a home, settings and session bus of its own, and
 * asks it about itself over D-Bus. The bus has to be running before a TavrelAppProcess is
 * constructed, because the constructor copies its address into the child's environment.
 * TavrelAppOnScreen keeps that order (display server, bus, program) and lets the program go first
 * at the end. The longer waits for the program go through waitFor(), which polls a condition while
 * this process's events flow. The automation interface answers with text, which is turned into
 * rectangles here, as the Wayland log is turned into sizes.
 */
#include "TavrelAppProcess.h"

#include "OtherUser.h"
#include "PlimFileIO.h"
#include "VirtualDisplay.h"
#include "WaylandCompositor.h"

#include <QCoreApplication>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>

#include <atomic>

PrivateSessionBus::PrivateSessionBus() = default;

PrivateSessionBus::~PrivateSessionBus()
{
    // The name is empty when connection() was never called. This body runs before m_bus is
    // destroyed, so the connection is dropped while the daemon is still there.
    if (!m_connectionName.isEmpty())
        QDBusConnection::disconnectFromBus(m_connectionName);
}

bool PrivateSessionBus::start(bool everyUser)
{
    // The bus of every user starts no services on demand: it has a configuration of its own.
    m_bus = std::make_unique<SuiteTestHelpers::PrivateBus>(SuiteTestHelpers::PrivateBus::Options {
        .startsServices = !everyUser, .everyUser = everyUser, .showsErrors = false });
    return m_bus->isRunning();
}

QString PrivateSessionBus::address() const
{
    // Empty before start(): a program set up that early would be given an empty bus address.
    return m_bus ? m_bus->address() : QString();
}

qint64 PrivateSessionBus::processId() const
{
    // 0 before start(). Check for it before sending a signal: kill() with process id 0 reaches the
    // caller's whole process group.
    return m_bus ? m_bus->processId() : 0;
}

QDBusConnection PrivateSessionBus::connection()
{
    // Connects on the first call and finds the connection by its name afterwards. Call start()
    // first, since the name is kept even when connecting fails and later calls do not connect
    // again.
    if (m_connectionName.isEmpty()) {
        // Qt keeps connections by name for the whole process, so two buses must not share one: the
        // first gets tavrel-test-bus-1, the next tavrel-test-bus-2. The counter is atomic so that
        // threads do not draw the same number.
        static std::atomic<int> serial { 0 };
        m_connectionName = QStringLiteral("tavrel-test-bus-%1").arg(++serial);
        QDBusConnection::connectToBus(address(), m_connectionName);
    }
    return QDBusConnection(m_connectionName);
}

std::optional<std::string> startDisplayAndBus(VirtualDisplay& display, PrivateSessionBus& bus, const QSize& screen)
{
    if (!display.start(screen))
        return "needs Xvfb (xvfb)";
    if (!bus.start())
        return "dbus-daemon is not available (dbus-daemon)";
    return std::nullopt;
}

QString TavrelAppProcess::programPath()
{
    // Only the folder of the tool's path is used: /build/bin/tool gives /build/bin/Tavrel.
    return QFileInfo(QStringLiteral(TAVREL_CLI_PATH)).absolutePath() + QStringLiteral("/Tavrel");
}

TavrelAppProcess::TavrelAppProcess(PrivateSessionBus& bus, const QString& display) : m_bus(bus)
{
    // Starts from the test's own environment, so what is not replaced or removed below reaches the
    // program unchanged.
    m_environment = QProcessEnvironment::systemEnvironment();
    const QString root = m_home.path();
    for (const char* folder : { "home", "data", "config", "cache", "runtime" })
        QDir(root).mkpath(QString::fromLatin1(folder));
    // The XDG base directory specification wants the runtime folder open to its owner alone (mode
    // 0700), and Qt complains about other permissions.
    QFile::setPermissions(root + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_environment.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
    m_environment.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    m_environment.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
    m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/runtime"));
    m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    m_environment.insert(QStringLiteral("TAVREL_AUTOMATION"), QStringLiteral("1"));
    // A developer's own Wayland session must not be picked up; useWayland() puts a value back for
    // a test's compositor.
    m_environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    if (display.isEmpty()) {
        m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_environment.remove(QStringLiteral("DISPLAY"));
    } else {
        m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_environment.insert(QStringLiteral("DISPLAY"), display);
    }
    // QProcess keeps a copy, so a later change to m_environment takes effect only once it is set
    // again, as useWayland() does.
    m_process.setProcessEnvironment(m_environment);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

void TavrelAppProcess::useWayland(const WaylandCompositor& compositor)
{
    useWayland(compositor.environment());
}

void TavrelAppProcess::useWayland(const QProcessEnvironment& client)
{
    // Only these two values are taken from the compositor's client environment; the home, the
    // settings folder and the bus set by the constructor stay.
    for (const char* name : { "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" })
        m_environment.insert(QString::fromLatin1(name), client.value(QString::fromLatin1(name)));
    m_environment.remove(QStringLiteral("DISPLAY"));
    m_process.setProcessEnvironment(m_environment);
}

TavrelAppProcess::~TavrelAppProcess()
{
    // Waiting for the killed program matters: m_home is destroyed after this body, and its folder
    // should not be removed under a program that still writes there.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

bool TavrelAppProcess::start(const QStringList& arguments)
{
    // True means only that the process began; waitForWindow() tells when it can be used.
    m_watch.start(m_process, m_asOtherUser ? OtherUser::reachableProgram(programPath()) : programPath(), arguments);
    return m_process.waitForStarted(30000);
}

bool TavrelAppProcess::runAsOtherUser()
{
    // Call this before start(). The home is handed over first, and when that fails nothing else
    // has changed: the program would still run as this user.
    if (!OtherUser::give(m_home.path()))
        return false;
    OtherUser::startAs(m_process);
    m_asOtherUser = true;
    return true;
}

ProgramEnd::ExitStatus TavrelAppProcess::run(const QString& program, const QStringList& arguments, int timeoutMs,
                                             QByteArray* output)
{
    // A process and a watch of its own, so the program in m_process, which may be running
    // meanwhile, is left alone.
    QProcess other;
    ProgramEnd::Watch watch;
    other.setProcessEnvironment(m_environment);
    other.setProcessChannelMode(QProcess::MergedChannels);
    watch.start(other, program, arguments);
    // Events keep flowing meanwhile: the hand-over may need this process's answers.
    waitFor([&] { return other.state() == QProcess::NotRunning; }, timeoutMs);
    if (output)
        *output = other.readAll();
    // Taken before a kill: a run that did not end in time says so.
    const ProgramEnd::ExitStatus status(watch.ending(other));
    if (other.state() != QProcess::NotRunning) {
        other.kill();
        other.waitForFinished(5000);
    }
    return status;
}

ProgramEnd::ExitStatus TavrelAppProcess::terminate(int timeoutMs)
{
    // Nothing is killed when the time runs out: the program is left running and ending() says so.
    // A program that has already ended passes the wait at its first look.
    m_process.terminate();
    waitFor([this] { return m_process.state() == QProcess::NotRunning; }, timeoutMs);
    return ProgramEnd::ExitStatus(ending());
}

QVariant TavrelAppProcess::call(const QString& method, const QVariantList& arguments)
{
    QDBusInterface automation(QStringLiteral("com.korvahn.tavrel"), QStringLiteral("/com/korvahn/tavrel/Automation"),
                              QStringLiteral("com.korvahn.tavrel.Automation"), m_bus.connection());
    // Not valid while nobody owns the name on the bus, as before the program has registered there.
    // The empty variant then reads as false or as empty text, so callers can simply ask again in a
    // wait.
    if (!automation.isValid())
        return {};
    const QDBusMessage answer = automation.callWithArgumentList(QDBus::Block, method, arguments);
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty())
        return {};
    return answer.arguments().first();
}

bool TavrelAppProcess::waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    // The condition is looked at before the deadline, so one that already holds succeeds even with
    // a timeout of 0.
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

bool TavrelAppProcess::waitForWindow()
{
    return waitFor([this] { return call(QStringLiteral("IsLoaded")).toBool() && call(QStringLiteral("IsWindowVisible")).toBool(); });
}

QString TavrelAppProcess::logMessages() const
{
    QStringList messages;
    const QByteArray log = PlimFileIO::readFile(home() + QStringLiteral("/data/Korvahn/Tavrel/logs/tavrel.log")).value_or(QByteArray());
    // Lines that are not a JSON object are passed over, among them the empty piece after the last
    // line break. A log that cannot be read gives no messages.
    for (const QByteArray& line : log.split('\n'))
        if (const QJsonObject entry = QJsonDocument::fromJson(line).object(); !entry.isEmpty())
            messages << entry.value(QStringLiteral("message")).toString();
    return messages.join(u'\n');
}

namespace {

QRect rectOf(const QString& text)
{
    // "10 20 800 600" becomes x 10, y 20, width 800, height 600. A failed call arrives as empty
    // text, has no parts and gives the invalid rectangle.
    const QStringList parts = text.split(u' ', Qt::SkipEmptyParts);
    if (parts.size() != 4)
        return {};
    return { parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), parts[3].toInt() };
}

QString settingsFileOf(const TavrelAppProcess& app)
{
    return app.home() + QStringLiteral("/config/Korvahn/Tavrel.conf");
}

} // namespace

QRect TavrelAppProcess::windowFrame()
{
    return rectOf(call(QStringLiteral("WindowFrame")).toString());
}

QRect TavrelAppProcess::widgetGeometry(const QString& name)
{
    return rectOf(call(QStringLiteral("WidgetGeometry"), { name }).toString());
}

QRect TavrelAppProcess::widgetInWindow(const QString& name)
{
    return rectOf(call(QStringLiteral("WidgetInWindow"), { name }).toString());
}

QVariant TavrelAppProcess::setting(const QString& key) const
{
    return QSettings(settingsFileOf(*this), QSettings::IniFormat).value(key);
}

bool TavrelAppProcess::writeSetting(const QString& key, const QVariant& value)
{
    // In a fresh home only the config folder exists, not the one inside it that holds the settings
    // file.
    if (!QDir().mkpath(QFileInfo(settingsFileOf(*this)).absolutePath()))
        return false;
    QSettings settings(settingsFileOf(*this), QSettings::IniFormat);
    settings.setValue(key, value);
    // Writes the value out now, so that the status below covers the write and the program finds
    // the value when it starts.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

TavrelAppOnScreen::TavrelAppOnScreen() = default;

// The program ends before its bus and display server.
TavrelAppOnScreen::~TavrelAppOnScreen()
{
    m_app.reset();
}

std::optional<std::string> TavrelAppOnScreen::start(Server server, const QSize& size, int scale)
{
    m_server = server;
    // Both objects are made whichever server is asked for, so compositor() has something to refer
    // to on Xvfb too; only one of them is started.
    m_compositor = std::make_unique<WaylandCompositor>();
    m_display = std::make_unique<VirtualDisplay>();
    if (server == Server::xvfb) {
        if (!m_display->start(size))
            return "needs Xvfb (xvfb)";
    } else if (!m_compositor->start(server == Server::westonWithSeat ? WaylandCompositor::Kind::WithSeat
                                                                     : WaylandCompositor::Kind::Headless,
                                    size, scale)) {
        return m_compositor->lastError().toStdString();
    }
    m_bus = std::make_unique<PrivateSessionBus>();
    if (!m_bus->start())
        return "dbus-daemon is not available (dbus-daemon)";
    // On Wayland the display is empty, for which the constructor picks the offscreen platform;
    // useWayland() then replaces that before the program starts.
    m_app = std::make_unique<TavrelAppProcess>(*m_bus, server == Server::xvfb ? m_display->display() : QString());
    if (server != Server::xvfb)
        m_app->useWayland(*m_compositor);
    return std::nullopt;
}

void TavrelAppOnScreen::logWaylandMessages()
{
    // This is a copy, and only m_process gets the changed one: programs started with run() do not
    // log, and a later useWayland() would drop the setting.
    QProcessEnvironment environment = m_app->environment();
    environment.insert(QStringLiteral("WAYLAND_DEBUG"), QStringLiteral("client"));
    m_app->process().setProcessEnvironment(environment);
}

bool TavrelAppOnScreen::running()
{
    return m_app->process().state() == QProcess::Running;
}

bool TavrelAppOnScreen::comesUp(QRect* frame, const std::function<bool(const QRect&)>& wanted)
{
    m_output.clear();
    if (!m_app->start())
        return false;
    // The wait also ends when the program does, so an early crash does not use up the whole
    // timeout; the second running() tells the two apart.
    if (!TavrelAppProcess::waitFor([&] {
            return !running()
                || (m_app->call(QStringLiteral("IsLoaded")).toBool() && m_app->call(QStringLiteral("IsWindowVisible")).toBool());
        }) || !running())
        return false;
    return settles(frame, wanted);
}

bool TavrelAppOnScreen::settles(QRect* frame, const std::function<bool(const QRect&)>& wanted)
{
    QRect before;
    int same = 0;
    const bool settled = TavrelAppProcess::waitFor([&] {
        if (!running())
            return true;
        const QRect now = m_app->windowFrame();
        // Counts looks that equal the one before. The first never counts, as `before` is still
        // invalid, and a changed frame or a failed `wanted` sets the count back to 0. Eight equal
        // looks thus take nine in all, with 8 x 200 ms = 1.6 s of sleep.
        same = now.isValid() && now == before && (!wanted || wanted(now)) ? same + 1 : 0;
        before = now;
        if (same == 0)
            return false;
        QThread::msleep(200);
        return same >= 8;
    });
    *frame = before;
    // Asked again because the wait also returns true when the program ended, and it may have ended
    // during the last sleep.
    return settled && running();
}

bool TavrelAppOnScreen::quits()
{
    const auto status = m_app->terminate();
    return status && *status == 0;
}

void TavrelAppOnScreen::kill()
{
    m_app->process().kill();
    m_app->process().waitForFinished(30000);
}

QByteArray TavrelAppOnScreen::output()
{
    // readAll() empties the process's buffer, so what was read is kept here and a second call
    // still returns all of it.
    m_output += m_app->process().readAll();
    return m_output;
}

std::string TavrelAppOnScreen::said()
{
    std::string text = m_app->ending().describe() + "\nprogram: " + output().right(3000).toStdString();
    if (onWayland())
        text += "\nweston: " + m_compositor->log().right(2000).toStdString();
    return text;
}

QList<WaylandClientLog::Message> WaylandClientLog::windowMessages(const QByteArray& log)
{
    static const QRegularExpression message(QStringLiteral(
        R"((xdg_surface@\d+\.set_window_geometry\(-?\d+, -?\d+, (\d+), (\d+)\))|(xdg_toplevel@\d+\.configure\((\d+), (\d+),))"));
    QList<Message> messages;
    for (auto match = message.globalMatch(QString::fromUtf8(log)); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        // Group 1 has text only when the first alternative matched, which tells the two kinds
        // apart.
        if (found.capturedLength(1) > 0)
            messages.append({ Message::Kind::geometry, QSize(found.captured(2).toInt(), found.captured(3).toInt()) });
        else
            messages.append({ Message::Kind::configure, QSize(found.captured(5).toInt(), found.captured(6).toInt()) });
    }
    return messages;
}

QList<QSize> WaylandClientLog::committedSizes(const QByteArray& log)
{
    QList<QSize> sizes;
    for (const Message& message : windowMessages(log))
        if (message.kind == Message::Kind::geometry)
            sizes << message.size;
    return sizes;
}

std::string describeRect(const QRect& r)
{
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x"
        + std::to_string(r.height());
}
