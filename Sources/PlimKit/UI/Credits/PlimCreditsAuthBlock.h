#pragma once

#include "PlimCreditsAccountPort.h"
#include "PlimLanguage.h"

#include <QColor>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class PlimActivityIndicator;
class PlimCreditsDisclosureRow;
class PlimGlassButton;
class PlimPrimaryButton;

// What the sign-in block keeps between redraws: the open manual-token row and its text, the
// unfolded sign-in buttons of a signed-in account, and whether the device code was copied.
class PlimCreditsAuthUIState : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    bool showManualToken = false;
    QString manualTokenInput;
    bool showReconnectOptions = false;
    // Set by the copy button; stays set while the state lives, also for a later code.
    bool copiedCode = false;

    void toggleReconnectOptions();
    void toggleManualToken();
    void setManualTokenInput(const QString& text);
    // Replaces the clipboard's contents with `code` as plain text.
    void copyCode(const QString& code);
    // Whether the typed token holds anything besides white space and line breaks.
    bool canSaveToken() const;
    // Sends the token as typed (the store trims it). Once the account is signed in with it,
    // the text is dropped and the row and the unfolded buttons close; otherwise nothing
    // changes (the store reports why in its last error).
    void saveToken(PlimCreditsAccountPort& store);

signals:
    void changed();
};

// The block through which the user connects the shared credits account: browser sign-in on
// the account portal, a device code approved in the browser, or a pasted token. Signed in,
// its buttons fold under a "Switch Account / Token" row. It shows a running sign-in with a
// Cancel button and the device code with Copy and Open, and shows no errors itself: its
// containers show the store's last error. `compact` is what the wallet popover passes (the
// block draws the same either way).
class PlimCreditsAuthBlock : public QWidget {
    Q_OBJECT
public:
    PlimCreditsAuthBlock(PlimCreditsAccountPort* store, const QColor& accentColor, PlimLanguage language,
                         bool compact, QWidget* parent = nullptr);

    PlimCreditsAuthUIState& uiState() { return m_state; }
    PlimLanguage language() const { return m_language; }
    void setLanguage(PlimLanguage language);
    bool isCompact() const { return m_compact; }
    QColor accentColor() const { return m_accent; }

    // The host name of the account portal, shown in the texts untranslated.
    static QString portalHost();
    // The page the Open button opens for a device code: the complete verification address,
    // else the plain one, whichever first is a secure address (https; http only on this
    // computer). None: no Open button.
    static std::optional<QUrl> verificationURL(const PlimDeviceSignInStart& start);

private:
    void refresh();

    QPointer<PlimCreditsAccountPort> m_store;
    QColor m_accent;
    PlimLanguage m_language;
    bool m_compact;
    PlimCreditsAuthUIState m_state;

    PlimCreditsDisclosureRow* m_disclosure;
    QWidget* m_options;
    PlimPrimaryButton* m_connect;
    PlimGlassButton* m_device;
    PlimGlassButton* m_manual;
    QWidget* m_progressRow;
    PlimActivityIndicator* m_progressSpinner;
    QLabel* m_progressText;
    PlimGlassButton* m_cancel;
    QWidget* m_codeRow;
    QLabel* m_code;
    PlimGlassButton* m_copy;
    PlimGlassButton* m_open;
    QWidget* m_tokenRow;
    QLineEdit* m_tokenField;
    PlimPrimaryButton* m_saveToken;
};
