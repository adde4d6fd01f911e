#include "VirtualDisplay.h"

#include "SuiteTestHelpers.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QStandardPaths>

bool VirtualDisplay::start(const QSize& screen, Reset reset)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
        return false;
    }
    // The server picks a free display number itself and writes it to its output once it
    // accepts connections. Choosing a number here and starting a server on it would race
    // other tests (and other test runs) doing the same: the loser's server exits, but the
    // winner's socket is there, and the test would run on a display that goes away with the
    // other test.
    // By default the server resets whenever its last client disconnects: a client that
    // connects meanwhile (the next xdotool or xclip of a test, a backend opened right after
    // a probe) is refused, and the clipboard's content is lost with the reset. -noreset
    // keeps one server state for the object's lifetime, unless a test asks for the resets.
    m_server.setStandardErrorFile(QProcess::nullDevice()); // its diagnostics are not read
    QStringList arguments { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp") };
    if (reset == Reset::never)
        arguments << QStringLiteral("-noreset");
    if (screen.isValid())
        arguments << QStringLiteral("-screen") << QStringLiteral("0")
                  << QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height());
    // A test stops the server, as one that does not answer.
    SuiteTestHelpers::startsInItsOwnGroup(m_server);
    m_server.start(xvfb, arguments);
    if (!m_server.waitForStarted(60000)) {
        m_lastError = m_server.errorString();
        return false;
    }
    // Generous: a loaded machine may take a while to bring the server up.
    QDeadlineTimer deadline(120000);
    while (!m_server.canReadLine() && m_server.state() == QProcess::Running && !deadline.hasExpired()) {
        m_server.waitForReadyRead(100);
    }
    bool isNumber = false;
    const int number = m_server.canReadLine() ? m_server.readLine().trimmed().toInt(&isNumber) : -1;
    if (!isNumber || number < 0) {
        m_lastError = QStringLiteral("Xvfb did not report a display");
        m_server.kill();
        m_server.waitForFinished(5000);
        return false;
    }
    m_display = QStringLiteral(":%1").arg(number);
    return true;
}

bool VirtualDisplay::setClipboard(const QString& text)
{
    const QString xclip = QStandardPaths::findExecutable(QStringLiteral("xclip"));
    if (xclip.isEmpty()) {
        m_lastError = QStringLiteral("xclip is not installed");
        return false;
    }
    stopClipboardOwner();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    m_owner.setProcessEnvironment(environment);
    m_owner.setStandardOutputFile(QProcess::nullDevice());
    SuiteTestHelpers::diesWithThisProcess(m_owner);
    m_owner.start(xclip, { QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i") });
    if (!m_owner.waitForStarted(30000)) {
        m_lastError = m_owner.errorString();
        return false;
    }
    m_owner.write(text.toUtf8());
    m_owner.closeWriteChannel();
    // No event loop runs here: the text is written, and the channel closed after it, only
    // while waiting for it. xclip takes the selection once its input ends, so everything
    // is written however long a busy machine takes; a single short wait could leave the
    // input open and the selection unowned.
    QDeadlineTimer writing(120000);
    while (m_owner.bytesToWrite() > 0 && m_owner.state() == QProcess::Running && !writing.hasExpired())
        m_owner.waitForBytesWritten(1000);
    // xclip owns the selection once it has read its input; ask for it to be sure.
    // Generous: on a loaded machine both programs may wait long for the processor.
    QDeadlineTimer deadline(120000);
    while (!deadline.hasExpired()) {
        QProcess reader;
        reader.setProcessEnvironment(environment);
        reader.start(xclip, { QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o") });
        reader.waitForFinished(30000);
        if (QString::fromUtf8(reader.readAllStandardOutput()) == text) {
            return true;
        }
        m_lastError = QString::fromUtf8(reader.readAllStandardError());
        // No event loop runs here, so the owner's state (and what it wrote to its error
        // channel) is only brought up to date by waiting on it: the pause between two
        // reads is such a wait, and it ends at once when xclip does.
        if (m_owner.state() != QProcess::Running || m_owner.waitForFinished(50)) {
            const QString ending = m_owner.exitStatus() == QProcess::CrashExit
                ? QStringLiteral("xclip crashed")
                : QStringLiteral("xclip ended with status %1").arg(m_owner.exitCode());
            m_lastError = ending + QStringLiteral(": ") + QString::fromUtf8(m_owner.readAllStandardError()).trimmed();
            return false;
        }
    }
    m_lastError = QStringLiteral("xclip did not take the clipboard in time: ") + m_lastError;
    return false;
}

bool VirtualDisplay::runClient(const QString& program, const QStringList& arguments, int timeoutMs, QByteArray* output)
{
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty()) {
        m_lastError = program + QStringLiteral(" is not installed");
        return false;
    }
    QProcess client;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    client.setProcessEnvironment(environment);
    SuiteTestHelpers::diesWithThisProcess(client);
    client.start(path, arguments);
    if (!client.waitForFinished(timeoutMs) || client.exitStatus() != QProcess::NormalExit || client.exitCode() != 0) {
        m_lastError = QString::fromUtf8(client.readAllStandardError());
        client.kill();
        client.waitForFinished(2000);
        return false;
    }
    if (output) {
        *output = client.readAllStandardOutput();
    }
    return true;
}

bool VirtualDisplay::kill()
{
    if (m_server.state() == QProcess::NotRunning)
        return true;
    m_server.kill();
    return m_server.waitForFinished(30000);
}

void VirtualDisplay::stopClipboardOwner()
{
    if (m_owner.state() != QProcess::NotRunning) {
        m_owner.kill();
        m_owner.waitForFinished(2000);
    }
}

VirtualDisplay::~VirtualDisplay()
{
    stopClipboardOwner();
    SuiteTestHelpers::endGroup(m_server);
}
