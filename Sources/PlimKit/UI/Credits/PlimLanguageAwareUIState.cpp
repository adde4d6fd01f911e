/*
 * Turns each language-change notification into one revision step and one signal, sent from the
 * event loop and not from within the notification's delivery.
 */
#include "PlimLanguageAwareUIState.h"

#include "PlimLanguage.h"
#include "PlimLocalNotificationCenter.h"

#include <QPointer>
#include <QTimer>

PlimLanguageAwareUIState::PlimLanguageAwareUIState(QObject* parent) : QObject(parent)
{
    // The connection ends with this object; the deferred raise checks it still exists.
    PlimLocalNotificationCenter::instance().observe(
        QString::fromLatin1(plimLanguageDidChange), this, [this](const QString&) {
            QPointer<PlimLanguageAwareUIState> self(this);
            QTimer::singleShot(0, this, [self] {
                if (self) {
                    // Counted before the signal, so a slot that reads languageRevision() gets the
                    // new value.
                    ++self->m_languageRevision;
                    emit self->languageRevisionChanged();
                }
            });
        });
}
