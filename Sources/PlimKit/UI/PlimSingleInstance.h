#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QUrl>

class PlimSingleInstanceAdaptor;

// One running instance per user session, over the session bus's standard application
// interface (org.freedesktop.Application). The first launch owns the application's bus
// name (its identifier, e.g. "com.korvahn.tavrel") and serves the interface; a later
// launch finds the name taken, hands its arguments to the first (Open with their URIs,
// or Activate without arguments) and exits, and the first raises its window.
//
// A later launch never runs on its own while the name has an owner: an owner that has
// not served its object yet, or is paused or busy past one call's time-out, is asked
// again until the hand-over deadline; an owner that goes away leaves the name to this
// launch. Every try carries the same request id ("request-id" in the platform data) and
// the serving instance acts on an id once, so a call that timed out here but reached it
// anyway opens nothing twice. A launch still waiting after a few seconds says so once
// (notAnsweringYet), so its caller can tell the user before the deadline.
class PlimSingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Role {
        // This process owns the name and serves the interface.
        primary,
        // The running instance took the arguments; the caller exits.
        handedOver,
        // No session bus (or the bus refused the name): the caller runs on its own.
        standalone,
        // Another instance owns the name but did not take the arguments before the
        // deadline; the caller must not run on its own (it reports this and exits).
        unanswered,
    };

    static constexpr int defaultCallTimeoutMs = 10000;
    static constexpr int defaultHandOverDeadlineMs = 60000;
    static constexpr int defaultNotAnsweringNoticeMs = 3000;

    // `applicationId` is a D-Bus well-known name; the object path is derived from it
    // ("/com/korvahn/tavrel").
    explicit PlimSingleInstance(QString applicationId, QDBusConnection connection = QDBusConnection::sessionBus(),
                                QObject* parent = nullptr);
    ~PlimSingleInstance() override;

    // How long one hand-over call may wait for its answer, and how long a later launch
    // keeps trying in all (each call is cut to what is left of that).
    void setHandOverTimeouts(int callTimeoutMs, int deadlineMs);
    // How long a later launch waits on an owner that has not answered before it emits
    // notAnsweringYet (not at all when the deadline comes first).
    void setNotAnsweringNotice(int afterMs);

    // Claims the name, or hands `arguments` to the instance that owns it (see Role).
    // Events keep flowing while it waits.
    Role claim(const QStringList& arguments, const QString& workingDirectory);

    static QString objectPath(const QString& applicationId);
    // Arguments as URIs: URLs with a scheme stay, everything else is a path made absolute
    // against the working directory.
    static QList<QUrl> argumentsAsUrls(const QStringList& arguments, const QString& workingDirectory);
    // The platform-data key of the id a launch gives all tries of its hand-over.
    static constexpr char requestIdKey[] = "request-id";

signals:
    // A later launch has asked the owner of the name for the notice's time without an
    // answer and goes on asking until the deadline; emitted once per claim.
    void notAnsweringYet();
    // A later launch asked to bring the application forward.
    void activateRequested(const QVariantMap& platformData);
    // A later launch handed over documents or links.
    void openRequested(const QList<QUrl>& urls, const QVariantMap& platformData);
    // A later launch asked for a named action.
    void actionRequested(const QString& name, const QVariantList& parameters, const QVariantMap& platformData);

private:
    friend class PlimSingleInstanceAdaptor;
    enum class NameRequest { owned, taken, refused };
    NameRequest requestName();
    QDBusMessage handOverCall(const QStringList& arguments, const QString& workingDirectory) const;
    // Sends `call` and waits for its answer, events flowing, `timeoutMs` at most: an error
    // (NoReply) when none came by then.
    QDBusMessage callWithin(const QDBusMessage& call, int timeoutMs) const;
    // False for a request id already acted on (a repeated try of the same hand-over).
    bool isFirstDelivery(const QVariantMap& platformData);

    QString m_applicationId;
    QDBusConnection m_connection;
    PlimSingleInstanceAdaptor* m_adaptor = nullptr;
    bool m_objectRegistered = false;
    bool m_nameOwned = false;
    int m_callTimeoutMs = defaultCallTimeoutMs;
    int m_deadlineMs = defaultHandOverDeadlineMs;
    int m_noticeMs = defaultNotAnsweringNoticeMs;
    QStringList m_recentRequestIds;
};
