#pragma once

#include <QObject>

// Base of the view states whose texts follow the interface language: every language change
// raises `languageRevision` by one, shortly after the notification (on the next turn of the
// main event loop), and announces it, so that views resolve their texts again.
class PlimLanguageAwareUIState : public QObject {
    Q_OBJECT
    Q_PROPERTY(int languageRevision READ languageRevision NOTIFY languageRevisionChanged)
public:
    explicit PlimLanguageAwareUIState(QObject* parent = nullptr);
    int languageRevision() const { return m_languageRevision; }

signals:
    void languageRevisionChanged();

private:
    int m_languageRevision = 0;
};
