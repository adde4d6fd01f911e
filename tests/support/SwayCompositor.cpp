/*
 * Runs a headless sway for one test and talks to it over its IPC socket. start() writes a
 * configuration and a runtime folder, launches sway and polls that folder until both sockets exist
 * and an IPC request is answered. The paths it records in m_socketPath and m_ipcPath are what
 * environment() and message() work from, so it comes before them. command(), windowOf() and
 * output() are built on message(). Failed starts and requests leave their reason in m_lastError.
 * The destructor ends the clients before the compositor.
 */
#include "SwayCompositor.h"

#include "OtherUser.h"
#include "SuiteTestHelpers.h"
#include "TestEnvironment.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QLibraryInfo>
#include <QLocalSocket>
#include <QStandardPaths>

#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QString swayPath() { return QStandardPaths::findExecutable(QStringLiteral("sway")); }

bool hasQtWaylandPlugin()
{
    const QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"));
    return !platforms.entryList({ QStringLiteral("libqwayland-generic.so*"), QStringLiteral("libqwayland-egl.so*") }, QDir::Files)
                .isEmpty();
}

// The node of `tree` (or below it) whose process is `pid`.
QJsonObject findByPid(const QJsonObject& node, qint64 pid)
{
    // A node that carries no pid reads as -1, so it cannot match a real process id and the search
    // goes on below it.
    if (node.value(QStringLiteral("pid")).toInteger(-1) == pid)
        return node;
    // Depth first, tiled children before floating ones. An empty object means not found at every
    // level, so the first non-empty result is handed straight up.
    for (const char* children : { "nodes", "floating_nodes" })
        for (const QJsonValue child : node.value(QString::fromLatin1(children)).toArray())
            if (const QJsonObject found = findByPid(child.toObject(), pid); !found.isEmpty())
                return found;
    return {};
}

} // namespace

SwayCompositor::SwayCompositor() = default;

bool SwayCompositor::available(QString* whyNot)
{
    QString reason;
    if (swayPath().isEmpty())
        reason = QStringLiteral("sway is not installed (scripts/install-deps.sh installs it)");
    else if (!hasQtWaylandPlugin())
        reason = QStringLiteral("Qt's Wayland platform plugin is not installed (qt6-wayland)");
    // Written on success too, as an empty string: start() passes m_lastError here and so drops the
    // reason of an earlier failure.
    if (whyNot)
        *whyNot = reason;
    return reason.isEmpty();
}

bool SwayCompositor::start(const QSize& output, const QStringList& extraConfiguration)
{
    if (!available(&m_lastError))
        return false;
    // sway refuses root: as root, it and its clients are the other user's.
    m_asOtherUser = ::geteuid() == 0;
    const QString folder = m_asOtherUser ? OtherUser::makeFolder() : TestEnvironment::makeTempDirectory(QStringLiteral("sway-"));
    if (folder.isEmpty()) {
        m_lastError = QStringLiteral("no folder for the compositor's files");
        return false;
    }
    // The runtime folder, the configuration and sway.log lie side by side in `folder`. log() and
    // startClient() find `folder` again as the parent of m_runtime, so this nesting must stay.
    m_runtime = folder + QStringLiteral("/runtime");
    const QString configuration = folder + QStringLiteral("/config");
    QStringList lines {
        QStringLiteral("xwayland disable"),
        QStringLiteral("output HEADLESS-1 resolution %1x%2 position 0 0").arg(output.width()).arg(output.height()),
    };
    lines << extraConfiguration;
    QFile file(configuration);
    if (!QDir().mkpath(m_runtime) || !file.open(QIODevice::WriteOnly) || file.write(lines.join(u'\n').toUtf8() + '\n') < 0) {
        m_lastError = QStringLiteral("the compositor's configuration could not be written");
        return false;
    }
    // Closing writes out what QFile still buffers; sway, another process, could otherwise read a
    // short or empty configuration.
    file.close();
    // Wayland insists on a runtime folder only its owner can enter.
    ::chmod(QFile::encodeName(m_runtime).constData(), 0700);
    if (m_asOtherUser && !OtherUser::give(folder)) {
        m_lastError = QStringLiteral("the compositor's folder could not be given to the other user");
        return false;
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Left over from a desktop the tests may run in, these would name another compositor's display
    // or IPC socket.
    for (const char* name : { "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "DISPLAY", "SWAYSOCK", "I3SOCK" })
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime);
    environment.insert(QStringLiteral("HOME"), folder);
    environment.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
    environment.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
    environment.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
    m_sway.setProcessEnvironment(environment);
    m_sway.setWorkingDirectory(QStringLiteral("/"));
    m_sway.setProcessChannelMode(QProcess::MergedChannels);
    m_sway.setStandardOutputFile(folder + QStringLiteral("/sway.log"));
    if (m_asOtherUser)
        OtherUser::startAs(m_sway);
    // Set after the change of user, which clears it: sway dies with the test program.
    SuiteTestHelpers::diesWithThisProcess(m_sway);
    m_sway.start(swayPath(), { QStringLiteral("--config"), configuration });
    if (!m_sway.waitForStarted(60000)) {
        m_lastError = QStringLiteral("sway did not start: ") + m_sway.errorString();
        return false;
    }
    // The Wayland socket and the IPC socket, once its backend and its outputs are up.
    QDeadlineTimer deadline(120000);
    // Ends in three ways: sway exits, the deadline passes, or a request is answered. The deadline
    // is checked between rounds, so a message() that is still waiting can carry the loop past it.
    while (m_sway.state() == QProcess::Running && !deadline.hasExpired()) {
        const QDir runtime(m_runtime);
        // Without QDir::System entryList leaves sockets out.
        const QStringList sockets = runtime.entryList({ QStringLiteral("wayland-*") }, QDir::System);
        const QStringList ipc = runtime.entryList({ QStringLiteral("sway-ipc.*.sock") }, QDir::System);
        // wayland-1 is taken and wayland-1.lock, the lock file beside it, is not.
        for (const QString& name : sockets)
            if (!name.endsWith(QLatin1String(".lock")))
                m_socketPath = runtime.filePath(name);
        if (!m_socketPath.isEmpty() && !ipc.isEmpty()) {
            m_ipcPath = runtime.filePath(ipc.first());
            // A socket file can exist before sway serves it, so only an answer counts as up. A
            // failed request is tried again in the next round.
            if (message(QStringLiteral("get_outputs"), QStringLiteral("get_outputs")))
                return true;
        }
        // Pauses up to 50 ms between rounds and also lets QProcess notice that sway ended, which
        // the loop's state() check depends on, as no event loop runs here.
        m_sway.waitForFinished(50);
    }
    m_lastError = QStringLiteral("sway did not come up: ") + log().right(2000);
    return false;
}

QProcessEnvironment SwayCompositor::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime);
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), m_socketPath);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    environment.remove(QStringLiteral("DISPLAY"));
    // libwayland prefers an inherited descriptor named here to WAYLAND_DISPLAY, so it must not
    // reach the client.
    environment.remove(QStringLiteral("WAYLAND_SOCKET"));
    return environment;
}

std::optional<QJsonValue> SwayCompositor::message(const QString& command, const QString& type)
{
    // sway's IPC: "i3-ipc", the payload's length and the message's type (32 bits each, in
    // the machine's own order), then the payload; the answer comes in the same form.
    static const QHash<QString, quint32> types { { QStringLiteral("get_workspaces"), 1 },
                                                 { QStringLiteral("get_outputs"), 3 },
                                                 { QStringLiteral("get_tree"), 4 },
                                                 { QStringLiteral("get_version"), 7 } };
    // An empty type is 0, which runs `command`; "get_tree" is 4; a name missing from the table
    // becomes ~0u and is refused before any connection is made.
    const quint32 kind = type.isEmpty() ? 0 : types.value(type, ~0u);
    if (kind == ~0u) {
        m_lastError = QStringLiteral("no IPC message of type ") + type;
        return std::nullopt;
    }
    const QByteArray magic("i3-ipc");
    // With a type given, `command` is not sent: the listed requests carry no payload.
    const QByteArray payload = type.isEmpty() ? command.toUtf8() : QByteArray();
    QByteArray request = magic;
    const quint32 header[2] { quint32(payload.size()), kind };
    request.append(reinterpret_cast<const char*>(header), sizeof header);
    request.append(payload);

    // However long a loaded machine keeps sway from answering, the answer is waited for while
    // sway runs; the deadline only ends a wait on a compositor that no longer answers at all.
    QDeadlineTimer deadline(ipcDeadlineMs);
    const auto gone = [&](const char* what) {
        m_lastError = QStringLiteral("sway's IPC ") + QString::fromLatin1(what)
            + (m_sway.state() == QProcess::Running ? QString() : QStringLiteral(" (sway ended)"));
        return std::nullopt;
    };
    // Each call has a connection of its own, so a late answer to a request given up on cannot be
    // taken for this one's.
    QLocalSocket socket;
    socket.connectToServer(m_ipcPath);
    while (socket.state() == QLocalSocket::ConnectingState && !deadline.hasExpired())
        socket.waitForConnected(100);
    if (socket.state() != QLocalSocket::ConnectedState)
        return gone("could not be reached");
    socket.write(request);
    while (socket.bytesToWrite() > 0 && socket.state() == QLocalSocket::ConnectedState && !deadline.hasExpired())
        socket.waitForBytesWritten(100);
    const qsizetype headerSize = magic.size() + qsizetype(sizeof header);
    QByteArray answer;
    // Until the whole answer is in: its header, then as much payload as the header names.
    const auto whole = [&] {
        if (answer.size() < headerSize)
            return false;
        quint32 length = 0;
        // Copied rather than read in place because offset 6 is not aligned for a 32-bit number. A
        // length of 20 makes the answer whole at 14 + 20 = 34 bytes.
        std::memcpy(&length, answer.constData() + magic.size(), sizeof length);
        return answer.size() >= headerSize + qsizetype(length);
    };
    while (!whole()) {
        if (deadline.hasExpired() || m_sway.state() != QProcess::Running)
            return gone("did not answer");
        // A closed socket may still hold received bytes; they are read first, and only a closed
        // and drained one is a failure.
        if (!socket.bytesAvailable() && socket.state() != QLocalSocket::ConnectedState)
            return gone("closed the connection");
        socket.waitForReadyRead(100);
        answer += socket.readAll();
    }
    if (!answer.startsWith(magic))
        return gone("answered in another protocol");
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(answer.mid(headerSize), &error);
    if (error.error != QJsonParseError::NoError) {
        m_lastError = QStringLiteral("sway's IPC answer: ") + error.errorString();
        return std::nullopt;
    }
    return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
}

bool SwayCompositor::command(const QString& command)
{
    const auto answer = message(command);
    if (!answer)
        return false;
    // sway reports one result for each command in the line, so two commands joined by a semicolon
    // give two; the first that failed supplies the reason and fails the whole call.
    for (const QJsonValue result : answer->toArray())
        if (!result.toObject().value(QStringLiteral("success")).toBool()) {
            m_lastError = command + QStringLiteral(": ") + result.toObject().value(QStringLiteral("error")).toString();
            return false;
        }
    return true;
}

std::optional<qint64> SwayCompositor::startClient(const QString& program, const QStringList& arguments)
{
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty()) {
        m_lastError = program + QStringLiteral(" is not installed");
        return std::nullopt;
    }
    // The list builds the QProcess in place and never moves it, which matters because a QProcess
    // can be neither copied nor moved. An entry whose start fails stays in the list, not running,
    // and the destructor passes over it.
    QProcess& client = m_clients.emplace_back();
    QProcessEnvironment environment = this->environment();
    environment.insert(QStringLiteral("HOME"), QFileInfo(m_runtime).absolutePath());
    client.setProcessEnvironment(environment);
    client.setWorkingDirectory(QStringLiteral("/"));
    client.setStandardOutputFile(QProcess::nullDevice());
    client.setStandardErrorFile(QProcess::nullDevice());
    if (m_asOtherUser)
        OtherUser::startAs(client);
    SuiteTestHelpers::diesWithThisProcess(client);
    client.start(path, arguments);
    if (!client.waitForStarted(30000)) {
        m_lastError = program + QStringLiteral(": ") + client.errorString();
        return std::nullopt;
    }
    return client.processId();
}

QJsonObject SwayCompositor::windowOf(qint64 pid)
{
    // The tree is fetched anew on each call. A failed request and a process without a window both
    // give an empty object; only the former sets m_lastError.
    const auto tree = message({}, QStringLiteral("get_tree"));
    return tree ? findByPid(tree->toObject(), pid) : QJsonObject();
}

bool SwayCompositor::waitForWindow(qint64 pid, int timeoutMs)
{
    // Each check is a whole IPC exchange that blocks until sway answers, so the wait can last
    // longer than timeoutMs.
    return SuiteTestHelpers::waitUntil([&] { return !windowOf(pid).isEmpty(); }, timeoutMs);
}

QRect SwayCompositor::rectangle(const QJsonObject& node, const char* key)
{
    const QJsonObject rect = node.value(QString::fromLatin1(key)).toObject();
    return { rect.value(QStringLiteral("x")).toInt(), rect.value(QStringLiteral("y")).toInt(),
             rect.value(QStringLiteral("width")).toInt(), rect.value(QStringLiteral("height")).toInt() };
}

QJsonObject SwayCompositor::output(const QString& name)
{
    const auto outputs = message({}, QStringLiteral("get_outputs"));
    if (outputs)
        for (const QJsonValue entry : outputs->toArray())
            if (entry.toObject().value(QStringLiteral("name")).toString() == name)
                return entry.toObject();
    return {};
}

QString SwayCompositor::log() const
{
    QFile file(QFileInfo(m_runtime).absolutePath() + QStringLiteral("/sway.log"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

SwayCompositor::~SwayCompositor()
{
    // Clients are killed outright and waited for before sway is stopped, so that they do not see
    // their compositor vanish. sway itself is asked with SIGTERM first and killed only when 5
    // seconds were not enough.
    for (QProcess& client : m_clients)
        if (client.state() != QProcess::NotRunning) {
            client.kill();
            client.waitForFinished(5000);
        }
    if (m_sway.state() != QProcess::NotRunning) {
        m_sway.terminate();
        if (!m_sway.waitForFinished(5000)) {
            m_sway.kill();
            m_sway.waitForFinished(5000);
        }
    }
}
