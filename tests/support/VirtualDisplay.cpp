#include "VirtualDisplay.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

bool VirtualDisplay::start()
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
        return false;
    }
    for (int number = 140 + int(QCoreApplication::applicationPid() % 50); number < 400; number += 7) {
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
        if (QFileInfo::exists(socket) || QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(number))) {
            continue;
        }
        // Its diagnostics are not read: a full pipe would stall the server.
        m_server.setStandardOutputFile(QProcess::nullDevice());
        m_server.setStandardErrorFile(QProcess::nullDevice());
        m_server.start(xvfb, { QStringLiteral(":%1").arg(number), QStringLiteral("-nolisten"), QStringLiteral("tcp") });
        if (!m_server.waitForStarted(30000)) {
            return false;
        }
        // Generous: a loaded machine may take a while to bring the server up.
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 20000 && m_server.state() == QProcess::Running) {
            if (QFileInfo::exists(socket)) {
                m_display = QStringLiteral(":%1").arg(number);
                return true;
            }
            QThread::msleep(20);
        }
        m_server.kill();
        m_server.waitForFinished(2000);
    }
    return false;
}

bool VirtualDisplay::setClipboard(const QString& text)
{
    const QString xclip = QStandardPaths::findExecutable(QStringLiteral("xclip"));
    if (xclip.isEmpty()) {
        return false;
    }
    stopClipboardOwner();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    m_owner.setProcessEnvironment(environment);
    m_owner.setStandardOutputFile(QProcess::nullDevice());
    m_owner.start(xclip, { QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i") });
    if (!m_owner.waitForStarted(30000)) {
        return false;
    }
    m_owner.write(text.toUtf8());
    m_owner.closeWriteChannel();
    m_owner.waitForBytesWritten(5000); // no event loop runs here to do it
    // xclip owns the selection once it has read its input; ask for it to be sure.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 20000) {
        QProcess reader;
        reader.setProcessEnvironment(environment);
        reader.start(xclip, { QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o") });
        reader.waitForFinished(5000);
        if (QString::fromUtf8(reader.readAllStandardOutput()) == text) {
            return true;
        }
        m_lastError = QString::fromUtf8(reader.readAllStandardError() + m_owner.readAllStandardError())
            + QStringLiteral(" (owner state %1, exit %2)").arg(int(m_owner.state())).arg(m_owner.exitCode());
        QThread::msleep(50);
    }
    return false;
}

bool VirtualDisplay::runClient(const QString& program, const QStringList& arguments, int timeoutMs)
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
    client.start(path, arguments);
    if (!client.waitForFinished(timeoutMs) || client.exitStatus() != QProcess::NormalExit || client.exitCode() != 0) {
        m_lastError = QString::fromUtf8(client.readAllStandardError());
        client.kill();
        client.waitForFinished(2000);
        return false;
    }
    return true;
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
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        if (!m_server.waitForFinished(3000)) {
            m_server.kill();
            m_server.waitForFinished(2000);
        }
    }
}
