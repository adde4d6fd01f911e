#pragma once

// The kit's AI settings surface, for an application's AI settings screen: three glass cards,
// top to bottom:
//   1. the shared credits account: health, balance, top-up and portal links, sign-out, the
//      application's spending summary and caps editor, or the sign-in block when not
//      connected, and the account's last error;
//   2. the AI provider: three tiles (local Ollama, an OpenAI-compatible service with the
//      user's key, the maker's credits gateway) and, for the OpenAI-compatible provider, the
//      API key field;
//   3. the model catalog: version and counts, Update Catalog, search, filter chips, the model
//      list (a click chooses the model) and the manual endpoint and model fields.
//
// The card edits a PlimAIConfig that its host owns. Usage by a settings screen:
//
//     auto* card = new PlimAIUnifiedSettingsCard(settings.aiConfig, ReadAIService::keychainService,
//                                                std::nullopt, accent, parent);
//     connect(card, &PlimAIUnifiedSettingsCard::configChanged, this,
//             [this](const PlimAIConfig& config) { store the whole config in the settings });
//     // when the settings change elsewhere: card->setConfig(settings.aiConfig);
//
// Every choice (a provider tile, a model row, each keystroke in the manual fields) replaces
// the whole configuration and emits `configChanged` once; the card's own copy is updated
// first, so `config()` always shows what was last reported.
//
// API keys: the card saves and removes the OpenAI-compatible provider's key itself, in the
// keyring under `keyringService` and the provider's account (PlimAIKeyStore), on a worker
// thread; saving makes the configured endpoint the key's chosen endpoint. "API key saved."
// appears only once the keyring has the key; a failure shows its error and keeps the typed
// text. "Saved securely" shows while the configured endpoint would receive the key. The
// host reads keys with PlimAIKeyStore::keyForRequest (ReadAIService does), so a model row
// that points at another host never gets the key.
//
// The credits section talks to the shared credits account store, the list to the shared
// model catalog store (both main-thread objects that must outlive the card). Each time the
// card is shown it refreshes the account when stale, then the catalog (no forced download,
// local servers asked every time). Texts follow `language`, or the interface language (and
// its changes) when none is given. Main thread only.

#include "PlimAIConfig.h"
#include "PlimAIModelRows.h"
#include "PlimLanguage.h"
#include "PlimLanguageAwareUIState.h"

#include <QColor>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class PlimAIModelCatalogStore;
class PlimCreditsAccountPort;
class PlimCreditsAccountStore;
class PlimGlassButton;
class PlimGlassCard;
class PlimPrimaryButton;
class PlimAppBudgetSummaryBlock;
class PlimAppBudgetEditorBlock;
class QAbstractButton;
class QLabel;
class QLineEdit;
class QVBoxLayout;
class QHBoxLayout;
class QScrollArea;

// What the card keeps between renders: the list's search and filter, the key being typed and
// the outcome of the last key operation.
class PlimAIUnifiedSettingsUIState : public PlimLanguageAwareUIState {
    Q_OBJECT
public:
    using PlimLanguageAwareUIState::PlimLanguageAwareUIState;

    QString searchQuery;
    PlimAIModelFilterCategory selectedCategory = PlimAIModelFilterCategory::all;
    QString apiKeyInput;
    // The outcome of the last Save Key or Clear: its text, and whether it failed.
    std::optional<QString> apiKeyFeedback;
    bool apiKeyFeedbackIsError = false;
};

class PlimAIUnifiedSettingsCard : public QWidget {
    Q_OBJECT
public:
    // `config`: the configuration to edit (the card reports every change through
    // configChanged). `keyringService`: the keyring service of the application's API keys
    // (the same one its requests read). `language`: the language of every text; none means
    // the interface language at each render, following its changes. `accent`: the
    // application's accent (selected tiles, rows and chips, the device code, notes).
    PlimAIUnifiedSettingsCard(const PlimAIConfig& config, const QString& keyringService,
                              std::optional<PlimLanguage> language, const QColor& accent, QWidget* parent = nullptr);
    // The same over given stores (tests, galleries); both must outlive the card.
    PlimAIUnifiedSettingsCard(const PlimAIConfig& config, const QString& keyringService,
                              std::optional<PlimLanguage> language, const QColor& accent,
                              PlimCreditsAccountStore& creditsStore, PlimAIModelCatalogStore& catalogStore,
                              QWidget* parent = nullptr);
    ~PlimAIUnifiedSettingsCard() override;

    PlimAIConfig config() const { return m_config; }
    // Shows a configuration changed elsewhere (no configChanged).
    void setConfig(const PlimAIConfig& config);
    void setLanguage(std::optional<PlimLanguage> language);
    // The language texts are resolved in at this moment.
    PlimLanguage language() const;
    // Shows "Connect Halvex" in the provider header, running `action`; empty hides it.
    void setConnectHalvexAction(std::function<void()> action);
    // Whether coming on screen refreshes the account (when stale) and the catalog; on by
    // default. Hosts that keep both fresh themselves (and the screenshot gallery) turn it off.
    void setRefreshesOnShow(bool refreshes) { m_refreshesOnShow = refreshes; }

    PlimAIUnifiedSettingsUIState& uiState() { return *m_ui; }
    // Whether a key is saved for the configured endpoint's host (as last read).
    bool hasSavedAPIKey() const { return m_hasSavedKey; }
    // Keyring reads, saves and removals still running.
    int keyOperationsPending() const { return m_keyPending; }
    // The rows the list shows now (filtered), in order.
    QList<PlimUnifiedModelRowItem> shownRows() const { return m_shownRows; }
    int totalRowCount() const { return m_totalRows; }

signals:
    // The user changed the configuration; `config` is the whole new one.
    void configChanged(const PlimAIConfig& config);
    // A key was saved or removed in the keyring.
    void apiKeyChanged();
    // A key read, save or removal finished (tests and hosts that wait for it).
    void apiKeyOperationFinished();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void build();
    void buildCreditsCard(QVBoxLayout* column);
    void buildProviderCard(QVBoxLayout* column);
    void buildCatalogCard(QVBoxLayout* column);
    QWidget* makeSignInBlock(QWidget* parent);

    void renderAll();
    void renderCredits();
    void renderProvider();
    void renderKeyBlock();
    void renderCatalog();
    void renderRows();

    void writeConfig(const PlimAIConfig& config);
    void selectProvider(PlimAIProvider provider);
    void applyModelSelection(const PlimUnifiedModelRowItem& row);
    void saveKey();
    void clearKey();
    void reloadKeyPresence();
    QString t(const char* en, const char* tr) const;

    PlimAIConfig m_config;
    QString m_keyringService;
    std::optional<PlimLanguage> m_languageOverride;
    QColor m_accent;
    PlimCreditsAccountStore* m_credits;
    PlimAIModelCatalogStore* m_catalog;
    PlimAIUnifiedSettingsUIState* m_ui;
    std::function<void()> m_connectHalvex;
    bool m_hasSavedKey = false;
    bool m_keyBusy = false;
    int m_keyPending = 0;
    quint64 m_keyGeneration = 0;
    bool m_startupRunning = false;
    bool m_refreshesOnShow = true;
    QList<PlimUnifiedModelRowItem> m_shownRows;
    int m_totalRows = 0;

    // Credits card.
    QWidget* m_healthDot = nullptr;
    QLabel* m_creditsTitle = nullptr;
    PlimGlassButton* m_creditsRefresh = nullptr;
    QWidget* m_connected = nullptr;
    QLabel* m_balance = nullptr;
    QLabel* m_dollars = nullptr;
    QLabel* m_email = nullptr;
    PlimPrimaryButton* m_topUp = nullptr;
    PlimGlassButton* m_portal = nullptr;
    PlimGlassButton* m_signOut = nullptr;
    PlimAppBudgetSummaryBlock* m_summary = nullptr;
    PlimAppBudgetEditorBlock* m_editor = nullptr;
    std::unique_ptr<PlimCreditsAccountPort> m_port;
    QWidget* m_signIn = nullptr;
    QLabel* m_pitch = nullptr;
    QWidget* m_authBlock = nullptr;
    QWidget* m_errorBanner = nullptr;
    QLabel* m_errorText = nullptr;

    // Provider card.
    QLabel* m_providerTitle = nullptr;
    PlimGlassButton* m_halvex = nullptr;
    QList<QAbstractButton*> m_tiles;
    QWidget* m_keyBlock = nullptr;
    QLabel* m_keyTitle = nullptr;
    QWidget* m_keySaved = nullptr;
    QLabel* m_keySavedText = nullptr;
    QLineEdit* m_keyField = nullptr;
    PlimPrimaryButton* m_saveKey = nullptr;
    PlimGlassButton* m_clearKey = nullptr;
    QLabel* m_keyFeedback = nullptr;
    QWidget* m_creditsNote = nullptr;
    QLabel* m_creditsNoteSymbol = nullptr;
    QLabel* m_creditsNoteText = nullptr;

    // Catalog card.
    QLabel* m_catalogTitle = nullptr;
    QLabel* m_catalogSubtitle = nullptr;
    PlimGlassButton* m_updateCatalog = nullptr;
    QLineEdit* m_search = nullptr;
    QAbstractButton* m_clearSearch = nullptr;
    QList<QAbstractButton*> m_chips;
    QScrollArea* m_list = nullptr;
    QWidget* m_listContent = nullptr;
    QVBoxLayout* m_listLayout = nullptr;
    QLabel* m_emptyList = nullptr;
    QLabel* m_overrideTitle = nullptr;
    QLabel* m_endpointLabel = nullptr;
    QLabel* m_modelLabel = nullptr;
    QLineEdit* m_endpoint = nullptr;
    QLineEdit* m_model = nullptr;
};
