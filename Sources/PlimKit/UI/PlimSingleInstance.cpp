#include "PlimSingleInstance.h"
#include "PlimSingleInstanceAdaptor.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QFileInfo>

PlimSingleInstance::PlimSingleInstance(QString applicationId, QDBusConnection connection, QObject* parent)
    : QObject(parent), m_applicationId(std::move(applicationId)), m_connection(std::move(connection))
{
}

PlimSingleInstance::~PlimSingleInstance()
{
    if (m_registered) {
        m_connection.unregisterObject(objectPath(m_applicationId));
        m_connection.unregisterService(m_applicationId);
    }
}

QString PlimSingleInstance::objectPath(const QString& applicationId)
{
    QString path = QStringLiteral("/") + applicationId;
    path.replace(QLatin1Char('.'), QLatin1Char('/'));
    path.replace(QLatin1Char('-'), QLatin1Char('_'));
    return path;
}

QList<QUrl> PlimSingleInstance::argumentsAsUrls(const QStringList& arguments, const QString& workingDirectory)
{
    QList<QUrl> urls;
    for (const QString& argument : arguments) {
        if (argument.isEmpty()) {
            continue;
        }
        const QUrl url(argument, QUrl::StrictMode);
        if (url.isValid() && url.scheme().size() > 1 && !QFileInfo::exists(argument)) {
            urls.append(url);
        } else {
            urls.append(QUrl::fromLocalFile(QDir(workingDirectory).absoluteFilePath(argument)));
        }
    }
    return urls;
}

PlimSingleInstance::Role PlimSingleInstance::claim(const QStringList& arguments, const QString& workingDirectory)
{
    if (!m_connection.isConnected() || !m_connection.interface()) {
        return Role::standalone;
    }
    const auto reply = m_connection.interface()->registerService(m_applicationId, QDBusConnectionInterface::DontQueueService,
                                                                 QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        auto* adaptor = new PlimSingleInstanceAdaptor(this);
        m_registered = m_connection.registerObject(objectPath(m_applicationId), adaptor,
                                                   QDBusConnection::ExportAllSlots);
        return m_registered ? Role::primary : Role::standalone;
    }

    // Someone else serves the name: hand the arguments over.
    QVariantMap platformData;
    for (const char* variable : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        const QString token = qEnvironmentVariable(variable);
        if (!token.isEmpty()) {
            platformData.insert(QString::fromLatin1(variable) == QLatin1String("XDG_ACTIVATION_TOKEN")
                                    ? QStringLiteral("activation-token")
                                    : QStringLiteral("desktop-startup-id"),
                                token);
        }
    }
    QDBusMessage call;
    const QList<QUrl> urls = argumentsAsUrls(arguments, workingDirectory);
    if (urls.isEmpty()) {
        call = QDBusMessage::createMethodCall(m_applicationId, objectPath(m_applicationId),
                                              QStringLiteral("org.freedesktop.Application"), QStringLiteral("Activate"));
        call << platformData;
    } else {
        QStringList uris;
        for (const QUrl& url : urls) {
            uris.append(url.toString(QUrl::FullyEncoded));
        }
        call = QDBusMessage::createMethodCall(m_applicationId, objectPath(m_applicationId),
                                              QStringLiteral("org.freedesktop.Application"), QStringLiteral("Open"));
        call << uris << platformData;
    }
    // BlockWithGui keeps this thread's events flowing while waiting, so the hand-over also
    // works when both ends share a thread.
    const QDBusMessage answer = m_connection.call(call, QDBus::BlockWithGui, 10000);
    return answer.type() == QDBusMessage::ReplyMessage ? Role::handedOver : Role::standalone;
}

