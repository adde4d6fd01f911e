/*
 * Opens a bus connection of its own, serves one virtual object there for all paths, claims the
 * keyring's name, and counts method calls as they come in without replying. The counter is atomic
 * and shared between the service and its bus object, so the count can be read while calls are
 * still arriving.
 */
#include "SilentSecretService.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QUuid>

namespace {

const QString keyringService = QStringLiteral("org.freedesktop.secrets");

} // namespace

// Takes every call to any of its objects and answers none.
class SilentSecretServiceObject : public QDBusVirtualObject {
public:
    explicit SilentSecretServiceObject(std::shared_ptr<std::atomic<int>> calls) : m_calls(std::move(calls)) { }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override
    {
        if (message.type() == QDBusMessage::MethodCallMessage)
            ++*m_calls;
        // True tells QtDBus the message is dealt with. With false it would send an error reply
        // itself, and the caller's wait would end at once.
        return true; // taken, and left without an answer
    }

private:
    std::shared_ptr<std::atomic<int>> m_calls;
};

SilentSecretService::SilentSecretService(const QString& busAddress)
    : m_calls(std::make_shared<std::atomic<int>>(0))
    , m_object(std::make_unique<SilentSecretServiceObject>(m_calls))
    , m_connectionName(QStringLiteral("silent-secret-service-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    QDBusConnection connection = QDBusConnection::connectToBus(busAddress, m_connectionName);
    if (!connection.isConnected()) {
        m_error = QStringLiteral("no bus: ") + connection.lastError().message();
        return;
    }
    // Registered before the name is claimed, so a caller that finds the name owned already reaches
    // the objects.
    if (!connection.registerVirtualObject(QStringLiteral("/"), m_object.get(), QDBusConnection::SubPath)) {
        m_error = QStringLiteral("could not serve the keyring's objects: ") + connection.lastError().message();
        return;
    }
    if (!connection.registerService(keyringService)) {
        m_error = QStringLiteral("the keyring's name is taken: ") + connection.lastError().message();
        return;
    }
    m_running = true;
}

SilentSecretService::~SilentSecretService()
{
    {
        // The inner scope ends this handle before disconnectFromBus: Qt keeps a connection open
        // while a QDBusConnection still refers to it.
        QDBusConnection connection(m_connectionName);
        if (connection.isConnected())
            connection.unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
    }
    QDBusConnection::disconnectFromBus(m_connectionName);
}

int SilentSecretService::callsReceived() const
{
    return m_calls->load();
}
