/*
 * Runs the sign-in part of the credits UI: a browser sign-in, a device code sign-in and a token
 * typed by hand. The account port holds the facts about the account, while PlimCreditsAuthUIState
 * holds those of the screen: which parts are open, the typed token and the copied mark. Clicks act
 * on one of the two, and the changed signals of both lead to refresh(), which sets texts and
 * visibility again from both. A signed-in user sees only a disclosure row until it is opened.
 */
#include "PlimCreditsAuthBlock.h"

#include "LumiformTheme.h"
#include "PlimActivityIndicator.h"
#include "PlimCreditsAccountManager.h"
#include "PlimCreditsViewParts.h"
#include "PlimGatewayLocation.h"
#include "PlimGlassComponents.h"
#include "PlimText.h"
#include "PlimTextUtils.h"
#include "PlimTypography.h"
#include "PlimURLOpener.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

// ---- State ----

void PlimCreditsAuthUIState::toggleReconnectOptions()
{
    showReconnectOptions = !showReconnectOptions;
    emit changed();
}

void PlimCreditsAuthUIState::toggleManualToken()
{
    showManualToken = !showManualToken;
    emit changed();
}

void PlimCreditsAuthUIState::setManualTokenInput(const QString& text)
{
    // The early return spares a refresh when nothing changed. A real change is announced on each
    // keystroke, because the Save button's enabled state depends on the text.
    if (text == manualTokenInput) {
        return;
    }
    manualTokenInput = text;
    emit changed();
}

void PlimCreditsAuthUIState::copyCode(const QString& code)
{
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(code);
    }
    copiedCode = true;
    emit changed();
}

// Trims only for the test: three spaces count as empty and keep Save disabled, while the input
// itself stays as typed.
bool PlimCreditsAuthUIState::canSaveToken() const
{
    return !PlimTextUtils::trimmedWhitespace(manualTokenInput).isEmpty();
}

void PlimCreditsAuthUIState::saveToken(PlimCreditsAccountPort& store)
{
    // The button is disabled in this case as well, but the method can be called without it, so the
    // rule is checked here too.
    if (!canSaveToken()) {
        return;
    }
    // The state may be destroyed before the store answers; the QPointer then reads null and the
    // callback returns at once.
    QPointer<PlimCreditsAuthUIState> self(this);
    store.saveManualToken(manualTokenInput, [self](bool signedIn) {
        // On failure the token and the open row stay, so the token can be corrected and sent
        // again. On success it is cleared from the state, and the refresh that follows empties the
        // field.
        if (!self || !signedIn) {
            return;
        }
        self->manualTokenInput.clear();
        self->showManualToken = false;
        self->showReconnectOptions = false;
        emit self->changed();
    });
}

// ---- Block ----

QString PlimCreditsAuthBlock::portalHost()
{
    return PlimGatewayLocation::portalHostName();
}

// Prefers the complete address and falls back to the plain one if the first cannot be opened. With
// neither, the result is empty: refresh() hides the Open button, and its click handler does
// nothing.
std::optional<QUrl> PlimCreditsAuthBlock::verificationURL(const PlimDeviceSignInStart& start)
{
    if (auto complete = PlimCreditsAccountManager::openableServerURL(start.verificationURIComplete)) {
        return complete;
    }
    return PlimCreditsAccountManager::openableServerURL(start.verificationURI);
}

PlimCreditsAuthBlock::PlimCreditsAuthBlock(PlimCreditsAccountPort* store, const QColor& accentColor,
                                           PlimLanguage language, bool compact, QWidget* parent)
    : QWidget(parent), m_store(store), m_accent(accentColor), m_language(language), m_compact(compact)
{
    // Builds all rows once, without texts; refresh() fills them in and shows those that apply. The
    // buttons, progress, code and token rows sit inside m_options, so hiding that one widget hides
    // them together.
    setObjectName(QStringLiteral("creditsAuthBlock"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    m_disclosure = new PlimCreditsDisclosureRow(plimFont(11, QFont::Medium), PlimGlassTokens::textSecondary(), this);
    m_disclosure->setObjectName(QStringLiteral("switchAccountRow"));
    column->addWidget(m_disclosure);

    m_options = new QWidget(this);
    m_options->setObjectName(QStringLiteral("signInOptions"));
    auto* options = new QVBoxLayout(m_options);
    options->setContentsMargins(0, 0, 0, 0);
    options->setSpacing(8);
    column->addWidget(m_options);

    // Buttons.
    auto* buttons = new QWidget(m_options);
    auto* flow = new PlimFlowLayout(7, 7, buttons);
    flow->setContentsMargins(0, 0, 0, 0);
    m_connect = new PlimPrimaryButton({}, buttons);
    m_connect->setObjectName(QStringLiteral("connectButton"));
    m_device = new PlimGlassButton({}, false, buttons);
    m_device->setObjectName(QStringLiteral("deviceCodeButton"));
    m_device->setSymbol(QStringLiteral("qrcode"));
    m_manual = new PlimGlassButton({}, false, buttons);
    m_manual->setObjectName(QStringLiteral("manualTokenButton"));
    m_manual->setSymbol(QStringLiteral("key.fill"));
    flow->addWidget(m_connect);
    flow->addWidget(m_device);
    flow->addWidget(m_manual);
    options->addWidget(buttons);

    // Progress of a running sign-in.
    m_progressRow = new QWidget(m_options);
    m_progressRow->setObjectName(QStringLiteral("signInProgress"));
    auto* progress = new QHBoxLayout(m_progressRow);
    progress->setContentsMargins(0, 0, 0, 0);
    progress->setSpacing(8);
    m_progressSpinner = new PlimActivityIndicator(PlimActivityIndicator::Size::small, PlimGlassTokens::textSecondary(),
                                                  m_progressRow);
    m_progressText = plimLabel({}, plimFont(11), PlimGlassTokens::textSecondary(), m_progressRow);
    m_progressText->setObjectName(QStringLiteral("progressText"));
    m_progressText->setWordWrap(true);
    m_cancel = new PlimGlassButton({}, false, m_progressRow);
    m_cancel->setObjectName(QStringLiteral("cancelSignIn"));
    progress->addWidget(m_progressSpinner);
    progress->addWidget(m_progressText, 1);
    progress->addWidget(m_cancel);
    options->addWidget(m_progressRow);

    // Device code.
    m_codeRow = new QWidget(m_options);
    m_codeRow->setObjectName(QStringLiteral("deviceCodeRow"));
    auto* codeLine = new QHBoxLayout(m_codeRow);
    codeLine->setContentsMargins(0, 0, 0, 0);
    codeLine->setSpacing(8);
    auto* plate = new PlimGlassPlate(PlimGlassTokens::surface2(), 8, m_codeRow);
    auto* plateLayout = new QHBoxLayout(plate);
    plateLayout->setContentsMargins(10, 5, 10, 5);
    m_code = plimLabel({}, plimFont(14, QFont::Bold, true), m_accent, plate);
    m_code->setObjectName(QStringLiteral("deviceCode"));
    // Lets the code be selected by mouse, so it can be taken without the Copy button.
    m_code->setTextInteractionFlags(Qt::TextSelectableByMouse);
    plateLayout->addWidget(m_code);
    m_copy = new PlimGlassButton({}, false, m_codeRow);
    m_copy->setObjectName(QStringLiteral("copyCode"));
    m_open = new PlimGlassButton({}, false, m_codeRow);
    m_open->setObjectName(QStringLiteral("openVerification"));
    codeLine->addWidget(plate);
    codeLine->addWidget(m_copy);
    codeLine->addWidget(m_open);
    codeLine->addStretch(1);
    options->addWidget(m_codeRow);

    // Manual token.
    m_tokenRow = new QWidget(m_options);
    m_tokenRow->setObjectName(QStringLiteral("tokenRow"));
    auto* tokenLine = new QHBoxLayout(m_tokenRow);
    tokenLine->setContentsMargins(0, 0, 0, 0);
    tokenLine->setSpacing(6);
    m_tokenField = new QLineEdit(m_tokenRow);
    m_tokenField->setObjectName(QStringLiteral("tokenField"));
    // The token is shown masked, and input methods are off, so keystrokes go into the field
    // without a composition step.
    m_tokenField->setEchoMode(QLineEdit::Password);
    m_tokenField->setAttribute(Qt::WA_InputMethodEnabled, false);
    plimGlassInputField(m_tokenField, 8, 8, 6);
    m_saveToken = new PlimPrimaryButton({}, m_tokenRow);
    m_saveToken->setObjectName(QStringLiteral("saveToken"));
    tokenLine->addWidget(m_tokenField, 1);
    tokenLine->addWidget(m_saveToken);
    options->addWidget(m_tokenRow);

    // The two toggles touch only the screen state and work without a store; the sign-in buttons
    // need one and test the QPointer at each click.
    connect(m_disclosure, &QAbstractButton::clicked, &m_state, &PlimCreditsAuthUIState::toggleReconnectOptions);
    connect(m_connect, &QAbstractButton::clicked, this, [this] {
        if (m_store) {
            m_store->startOneClickSignIn();
        }
    });
    connect(m_device, &QAbstractButton::clicked, this, [this] {
        if (m_store) {
            m_store->startDeviceSignIn();
        }
    });
    connect(m_manual, &QAbstractButton::clicked, &m_state, &PlimCreditsAuthUIState::toggleManualToken);
    connect(m_cancel, &QAbstractButton::clicked, this, [this] {
        if (m_store) {
            m_store->cancelPendingSignIn();
        }
    });
    connect(m_copy, &QAbstractButton::clicked, this, [this] {
        if (m_store) {
            // The code is read from the store at the click and not from the label, so nothing is
            // copied if the sign-in has ended in the meantime.
            if (const auto pending = m_store->pendingDeviceSignIn()) {
                m_state.copyCode(pending->userCode);
            }
        }
    });
    connect(m_open, &QAbstractButton::clicked, this, [this] {
        if (m_store) {
            if (const auto pending = m_store->pendingDeviceSignIn()) {
                if (const auto url = verificationURL(*pending)) {
                    PlimURLOpener::open(*url);
                }
            }
        }
    });
    // Return in the field sends nothing: only the Save button does.
    connect(m_tokenField, &QLineEdit::textEdited, &m_state, &PlimCreditsAuthUIState::setManualTokenInput);
    connect(m_saveToken, &QAbstractButton::clicked, this, [this] {
        if (m_store) {
            m_state.saveToken(*m_store);
        }
    });
    connect(&m_state, &PlimCreditsAuthUIState::changed, this, &PlimCreditsAuthBlock::refresh);
    if (m_store) {
        connect(m_store, &PlimCreditsAccountPort::changed, this, &PlimCreditsAuthBlock::refresh);
    }
    // Comes last because it uses the widgets created above and gives them their first texts.
    refresh();
}

void PlimCreditsAuthBlock::setLanguage(PlimLanguage language)
{
    m_language = language;
    refresh();
}

void PlimCreditsAuthBlock::refresh()
{
    const PlimLanguage l = m_language;
    // Without a store, this and the next two values read as signed out with nothing running.
    const bool signedIn = m_store && m_store->isSignedIn();
    const bool signingIn = m_store && m_store->isSigningIn();
    // With signingIn this gives three cases. Neither set: the sign-in buttons are ready. Signing
    // in with nothing pending: Connect spins and the text points to the browser. Both set: the
    // code row appears and the text speaks of device approval.
    const std::optional<PlimDeviceSignInStart> pending = m_store ? m_store->pendingDeviceSignIn() : std::nullopt;
    const QString host = portalHost();

    m_disclosure->setVisible(signedIn);
    m_disclosure->setExpanded(m_state.showReconnectOptions);
    m_disclosure->setTitle(plimCreditsText("Switch Account / Token", "Hesap Değiştir / Jeton", l));
    // Signed out, the options show whatever the toggle says; signed in, they show only while it is
    // open.
    m_options->setVisible(!signedIn || m_state.showReconnectOptions);

    m_connect->setText(plimText(QStringLiteral("Connect (%1)"), QStringLiteral("Bağlan (%1)"), {}, l).arg(host));
    // A browser sign-in (or a device sign-in still waiting for its code) spins in the button.
    m_connect->setBusy(signingIn && !pending);
    m_connect->setSymbol(QStringLiteral("link.badge.plus"));
    // Both sign-in buttons are locked during a sign-in, so a second one cannot be started from
    // here; the manual token button stays usable.
    m_connect->setEnabled(!signingIn);
    m_device->setText(plimCreditsText("Device Code", "Cihaz Kodu", l));
    m_device->setEnabled(!signingIn);
    m_manual->setText(plimCreditsText("Manual Token", "Manuel Jeton", l));
    m_manual->setActive(m_state.showManualToken);

    m_progressRow->setVisible(signingIn);
    m_progressText->setText(pending ? plimCreditsText("Waiting for device approval in browser…",
                                                      "Tarayıcıda cihaz onayı bekleniyor…", l)
                                    : plimCreditsText("Complete sign-in in your browser…",
                                                      "Tarayıcıda oturum açmayı tamamlayın…", l));
    m_cancel->setText(plimCreditsText("Cancel", "İptal", l));

    m_codeRow->setVisible(pending.has_value());
    m_code->setText(pending ? pending->userCode : QString());
    m_copy->setText(m_state.copiedCode ? plimCreditsText("Copied", "Kopyalandı", l) : plimCreditsText("Copy", "Kopyala", l));
    m_open->setText(plimCreditsText("Open ↗", "Aç ↗", l));
    m_open->setVisible(pending && verificationURL(*pending).has_value());

    m_tokenRow->setVisible(m_state.showManualToken);
    // The texts differ when the state was changed in code, as when saveToken() clears it. During
    // typing they are equal, and skipping setText() keeps the cursor in place.
    if (m_tokenField->text() != m_state.manualTokenInput) {
        m_tokenField->setText(m_state.manualTokenInput);
    }
    m_tokenField->setPlaceholderText(
        plimText(QStringLiteral("Paste %1 token…"), QStringLiteral("%1 jetonunu yapıştırın…"), {}, l).arg(host));
    m_saveToken->setText(plimCreditsText("Save", "Kaydet", l));
    m_saveToken->setEnabled(m_state.canSaveToken());
}
