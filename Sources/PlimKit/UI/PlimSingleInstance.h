#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QUrl>

// One running instance per user session, over the session bus's standard application
// interface (org.freedesktop.Application). The first launch owns the application's bus
// name (its identifier, e.g. "com.korvahn.tavrel") and serves the interface; a later
// launch finds the name taken, hands its arguments to the first (Open with their URIs,
// or Activate without arguments) and exits, and the first raises its window.
class PlimSingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Role { primary, handedOver, standalone };

    // `applicationId` is a D-Bus well-known name; the object path is derived from it
    // ("/com/korvahn/tavrel").
    explicit PlimSingleInstance(QString applicationId, QDBusConnection connection = QDBusConnection::sessionBus(),
                                QObject* parent = nullptr);
    ~PlimSingleInstance() override;

    // Claims the name. Primary: this process now serves the interface. handedOver: another
    // instance took the arguments (the caller should exit). standalone: no bus or the
    // running instance did not answer; the caller runs on its own.
    Role claim(const QStringList& arguments, const QString& workingDirectory);

    static QString objectPath(const QString& applicationId);
    // Arguments as URIs: URLs with a scheme stay, everything else is a path made absolute
    // against the working directory.
    static QList<QUrl> argumentsAsUrls(const QStringList& arguments, const QString& workingDirectory);

signals:
    // A later launch asked to bring the application forward.
    void activateRequested(const QVariantMap& platformData);
    // A later launch handed over documents or links.
    void openRequested(const QList<QUrl>& urls, const QVariantMap& platformData);
    // A later launch asked for a named action.
    void actionRequested(const QString& name, const QVariantList& parameters, const QVariantMap& platformData);

private:
    friend class PlimSingleInstanceAdaptor;
    QString m_applicationId;
    QDBusConnection m_connection;
    bool m_registered = false;
};
