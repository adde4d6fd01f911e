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

#include <atomic>

PrivateSessionBus::PrivateSessionBus() = default;

PrivateSessionBus::~PrivateSessionBus()
{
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
    return m_bus ? m_bus->address() : QString();
}

qint64 PrivateSessionBus::processId() const
{
    return m_bus ? m_bus->processId() : 0;
}

QDBusConnection PrivateSessionBus::connection()
{
    if (m_connectionName.isEmpty()) {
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
    return QFileInfo(QStringLiteral(TAVREL_CLI_PATH)).absolutePath() + QStringLiteral("/Tavrel");
}

TavrelAppProcess::TavrelAppProcess(PrivateSessionBus& bus, const QString& display) : m_bus(bus)
{
    m_environment = QProcessEnvironment::systemEnvironment();
    const QString root = m_home.path();
    for (const char* folder : { "home", "data", "config", "cache", "runtime" })
        QDir(root).mkpath(QString::fromLatin1(folder));
    QFile::setPermissions(root + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_environment.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
    m_environment.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    m_environment.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
    m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/runtime"));
    m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    m_environment.insert(QStringLiteral("TAVREL_AUTOMATION"), QStringLiteral("1"));
    m_environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    if (display.isEmpty()) {
        m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_environment.remove(QStringLiteral("DISPLAY"));
    } else {
        m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_environment.insert(QStringLiteral("DISPLAY"), display);
    }
    m_process.setProcessEnvironment(m_environment);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

void TavrelAppProcess::useWayland(const WaylandCompositor& compositor)
{
    useWayland(compositor.environment());
}

void TavrelAppProcess::useWayland(const QProcessEnvironment& client)
{
    for (const char* name : { "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" })
        m_environment.insert(QString::fromLatin1(name), client.value(QString::fromLatin1(name)));
    m_environment.remove(QStringLiteral("DISPLAY"));
    m_process.setProcessEnvironment(m_environment);
}

TavrelAppProcess::~TavrelAppProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

bool TavrelAppProcess::start(const QStringList& arguments)
{
    m_process.start(m_asOtherUser ? OtherUser::reachableProgram(programPath()) : programPath(), arguments);
    return m_process.waitForStarted(30000);
}

bool TavrelAppProcess::runAsOtherUser()
{
    if (!OtherUser::give(m_home.path()))
        return false;
    OtherUser::startAs(m_process);
    // A folder the other user may enter (this process's may be a private one).
    m_process.setWorkingDirectory(QStringLiteral("/"));
    m_asOtherUser = true;
    return true;
}

std::optional<int> TavrelAppProcess::run(const QString& program, const QStringList& arguments, int timeoutMs,
                                         QByteArray* output)
{
    QProcess other;
    other.setProcessEnvironment(m_environment);
    other.setProcessChannelMode(QProcess::MergedChannels);
    other.start(program, arguments);
    // Events keep flowing meanwhile: the hand-over may need this process's answers.
    const bool finished = waitFor([&] { return other.state() == QProcess::NotRunning; }, timeoutMs);
    if (output)
        *output = other.readAll();
    if (!finished) {
        other.kill();
        other.waitForFinished(5000);
        return std::nullopt;
    }
    if (other.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return other.exitCode();
}

std::optional<int> TavrelAppProcess::terminate(int timeoutMs)
{
    m_process.terminate();
    if (!waitFor([this] { return m_process.state() == QProcess::NotRunning; }, timeoutMs))
        return std::nullopt;
    if (m_process.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return m_process.exitCode();
}

QVariant TavrelAppProcess::call(const QString& method, const QVariantList& arguments)
{
    QDBusInterface automation(QStringLiteral("com.korvahn.tavrel"), QStringLiteral("/com/korvahn/tavrel/Automation"),
                              QStringLiteral("com.korvahn.tavrel.Automation"), m_bus.connection());
    if (!automation.isValid())
        return {};
    const QDBusMessage answer = automation.callWithArgumentList(QDBus::Block, method, arguments);
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty())
        return {};
    return answer.arguments().first();
}

bool TavrelAppProcess::waitFor(const std::function<bool()>& condition, int timeoutMs)
{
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
    for (const QByteArray& line : log.split('\n'))
        if (const QJsonObject entry = QJsonDocument::fromJson(line).object(); !entry.isEmpty())
            messages << entry.value(QStringLiteral("message")).toString();
    return messages.join(u'\n');
}
