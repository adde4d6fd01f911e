#pragma once

#include "PlimCreditsAccountPort.h"
#include "PlimLanguage.h"
#include "PlimLanguageAwareUIState.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <optional>

class QAbstractButton;
class QLabel;
class QVBoxLayout;
class PlimActivityIndicator;
class PlimAppBudgetEditorBlock;
class PlimAppBudgetSummaryBlock;
class PlimCreditsAuthBlock;
class PlimGlassButton;
class PlimSymbolButton;

// The wallet popover's state: it only follows the interface language.
class PlimCreditsWalletPopoverUIState : public PlimLanguageAwareUIState {
    Q_OBJECT
public:
    using PlimLanguageAwareUIState::PlimLanguageAwareUIState;
};

// The texts of the balance card, from a profile.
struct PlimCreditsBalanceTexts {
    QString amount;  // "2,500 cr"
    QString dollars; // "≈ $12.50"
    QString email;   // empty when absent or empty
    QString held;    // "· Held: 1.5", empty below one micro unit

    static PlimCreditsBalanceTexts make(const PlimCreditAccountProfile& profile, PlimLanguage language);
};

// The panel under the credits pill, 352 pixels wide. Signed in (with a profile): the balance
// in credits and dollars, e-mail and held credits, the application's budget summary and caps
// editor, Top Up / Manage in Portal / Refresh / Sign Out and the sign-in block for switching
// accounts. Otherwise: what the shared account is, the sign-in block and the portal buttons.
// The store's last error shows in a banner at the bottom. Each time it is shown it asks the
// store to refresh when its data is stale. Texts follow `language`, else the interface
// language (live).
class PlimCreditsWalletPopover : public QWidget {
    Q_OBJECT
public:
    PlimCreditsWalletPopover(PlimCreditsAccountPort* store, const QColor& accentColor,
                             std::optional<PlimLanguage> language, QWidget* parent = nullptr);

    static constexpr int fixedWidth = 352;
    // The language every text is in now.
    PlimLanguage resolvedLanguage() const;
    // Whether the signed-in form is shown.
    bool showsAccount() const { return m_showsAccount; }
    PlimCreditsWalletPopoverUIState& uiState() { return m_state; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void buildForm(bool account);

    QPointer<PlimCreditsAccountPort> m_store;
    QColor m_accent;
    std::optional<PlimLanguage> m_languageOverride;
    PlimCreditsWalletPopoverUIState m_state;
    bool m_showsAccount = false;
    bool m_formBuilt = false;

    QWidget* m_dot;
    QLabel* m_title;
    PlimSymbolButton* m_refreshIcon;
    PlimActivityIndicator* m_refreshSpinner;
    QWidget* m_form = nullptr;
    QVBoxLayout* m_formSlot;
    QWidget* m_errorBanner;
    QLabel* m_errorText;

    // Parts of the current form (absent in the other one).
    QPointer<QLabel> m_amount;
    QPointer<QLabel> m_dollars;
    QPointer<QLabel> m_email;
    QPointer<QLabel> m_held;
    QPointer<PlimAppBudgetSummaryBlock> m_summary;
    QPointer<PlimAppBudgetEditorBlock> m_editor;
    QPointer<QLabel> m_pitch;
    QPointer<QAbstractButton> m_topUp;
    QPointer<PlimGlassButton> m_manage;
    QPointer<PlimGlassButton> m_refreshButton;
    QPointer<PlimGlassButton> m_signOut;
    QPointer<PlimCreditsAuthBlock> m_auth;
};
