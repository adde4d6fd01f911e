#pragma once

#include "PlimSingleInstance.h"

#include <QUrl>

// The object served on the bus; its public slots are the interface's methods. A request
// whose id was already acted on (a launch trying again after a call that timed out on its
// side) is answered and otherwise ignored.
class PlimSingleInstanceAdaptor : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    explicit PlimSingleInstanceAdaptor(PlimSingleInstance* owner) : QObject(owner), m_owner(owner) { }

public slots:
    void Activate(const QVariantMap& platformData)
    {
        if (m_owner->isFirstDelivery(platformData)) {
            emit m_owner->activateRequested(platformData);
        }
    }
    void Open(const QStringList& uris, const QVariantMap& platformData)
    {
        if (!m_owner->isFirstDelivery(platformData)) {
            return;
        }
        QList<QUrl> urls;
        for (const QString& uri : uris) {
            const QUrl url(uri, QUrl::StrictMode);
            if (url.isValid() && !url.scheme().isEmpty()) {
                urls.append(url);
            }
        }
        emit m_owner->openRequested(urls, platformData);
    }
    void ActivateAction(const QString& name, const QVariantList& parameters, const QVariantMap& platformData)
    {
        if (m_owner->isFirstDelivery(platformData)) {
            emit m_owner->actionRequested(name, parameters, platformData);
        }
    }

private:
    PlimSingleInstance* m_owner;
};
