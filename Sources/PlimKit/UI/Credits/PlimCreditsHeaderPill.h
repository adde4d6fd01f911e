#pragma once

#include "PlimCreditsAccountPort.h"
#include "PlimLanguage.h"
#include "PlimLanguageAwareUIState.h"

#include <QAbstractButton>
#include <QColor>
#include <QPointer>

#include <memory>
#include <optional>

class PlimCreditsAccountStore;
class PlimCreditsWalletPopover;

// The pill's state: whether its wallet popover is open; it also follows the interface
// language.
class PlimCreditsHeaderPillUIState : public PlimLanguageAwareUIState {
    Q_OBJECT
public:
    using PlimLanguageAwareUIState::PlimLanguageAwareUIState;
    bool isPopoverPresented() const { return m_isPopoverPresented; }
    void setPopoverPresented(bool presented);

signals:
    void popoverPresentedChanged();

private:
    bool m_isPopoverPresented = false;
};

// What the pill shows for the account's current values.
struct PlimCreditsPillLook {
    QString label;   // "2,500 cr" signed in with a profile, else "Credits"
    QString tooltip; // amount · e-mail (or portal host) — first warning; else the connect text
    QColor dotColor;
    QColor borderColor;
    bool showsWarningIcon = false;
    QColor warningIconColor;

    static PlimCreditsPillLook make(bool isSignedIn, const std::optional<PlimCreditAccountProfile>& profile,
                                    PlimCreditsHealthStatus health, const QList<PlimBudgetWarning>& warnings,
                                    PlimLanguage language);
};

// The capsule a window header shows for the shared credits account: a dot in the health
// colour, the available credits (or "Credits" when not connected) and a warning triangle
// when something needs attention, with a tooltip that explains it. Each time it is shown it
// asks the store to refresh stale data; a click opens (or closes) the wallet popover under
// it. Texts follow `language`, else the interface language (live).
class PlimCreditsHeaderPill : public QAbstractButton {
    Q_OBJECT
public:
    PlimCreditsHeaderPill(PlimCreditsAccountPort* store, const QColor& accentColor, std::optional<PlimLanguage> language,
                          QWidget* parent = nullptr);
    // Over the real store (which must outlive the pill).
    PlimCreditsHeaderPill(PlimCreditsAccountStore& store, const QColor& accentColor, std::optional<PlimLanguage> language,
                          QWidget* parent = nullptr);
    ~PlimCreditsHeaderPill() override;

    PlimCreditsHeaderPillUIState& uiState() { return m_state; }
    PlimLanguage resolvedLanguage() const;
    PlimCreditsPillLook look() const;
    // The open wallet popover, if any.
    PlimCreditsWalletPopover* popover() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void init();
    void refresh();
    void togglePopover();
    void openPopover();

    std::unique_ptr<PlimCreditsAccountPort> m_ownedPort;
    QPointer<PlimCreditsAccountPort> m_store;
    QColor m_accent;
    std::optional<PlimLanguage> m_languageOverride;
    PlimCreditsHeaderPillUIState m_state;
    QPointer<QWidget> m_popup;
    PlimCreditsPillLook m_look;
};
