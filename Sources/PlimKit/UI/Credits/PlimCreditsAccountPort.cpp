/*
 * Connects the credits views to the real account store: a small adapter passes each port call
 * straight on and turns several store signals into the port's one changed signal. It caches
 * nothing, so a view that reads the port in its changed handler gets the store's current values.
 * Other code obtains the adapter through PlimCreditsAccountPort::over().
 */
#include "PlimCreditsAccountPort.h"

#include "PlimCreditsAccountStore.h"

namespace {

// The account calls have default bodies in the base class. One added there without a forward here
// would still compile and answer with its default, so each new virtual needs its line in this
// class.
class StorePort final : public PlimCreditsAccountPort {
public:
    StorePort(PlimCreditsAccountStore& store, QObject* parent) : PlimCreditsAccountPort(parent), m_store(store)
    {
        // The braced list needs every signal in it to have the same member pointer type. With this
        // as the receiver, the connections end when the port is destroyed.
        for (auto signal : {&PlimCreditsAccountStore::profileChanged, &PlimCreditsAccountStore::isSavingBudgetChanged,
                            &PlimCreditsAccountStore::lastErrorChanged, &PlimCreditsAccountStore::isSignedInChanged,
                            &PlimCreditsAccountStore::isRefreshingChanged, &PlimCreditsAccountStore::isSigningInChanged,
                            &PlimCreditsAccountStore::pendingDeviceSignInChanged,
                            &PlimCreditsAccountStore::healthStatusChanged}) {
            connect(&m_store, signal, this, &PlimCreditsAccountPort::changed);
        }
    }

    QString currentAppName() const override { return m_store.currentAppName(); }
    std::optional<PlimAppBudgetStatus> currentAppBudget() const override { return m_store.currentAppBudget(); }
    QList<PlimBudgetWarning> budgetWarnings() const override { return m_store.budgetWarnings(); }
    bool isSavingBudget() const override { return m_store.isSavingBudget(); }
    std::optional<QString> lastError() const override { return m_store.lastError(); }

    void saveAppBudget(std::optional<double> daily, std::optional<double> monthly, std::function<void(bool)> done) override
    {
        // Only the caps and the callback come from the caller; the other arguments are left unset.
        m_store.saveAppBudget(std::nullopt, daily, monthly, std::nullopt, std::move(done));
    }
    void deleteAppBudget(std::function<void(bool)> done) override
    {
        m_store.deleteAppBudget(std::nullopt, std::move(done));
    }

    bool isSignedIn() const override { return m_store.isSignedIn(); }
    std::optional<PlimCreditAccountProfile> profile() const override { return m_store.profile(); }
    PlimCreditsHealthStatus healthStatus() const override { return m_store.healthStatus(); }
    bool isRefreshing() const override { return m_store.isRefreshing(); }
    bool isSigningIn() const override { return m_store.isSigningIn(); }
    std::optional<PlimDeviceSignInStart> pendingDeviceSignIn() const override { return m_store.pendingDeviceSignIn(); }

    void refresh() override { m_store.refresh(); }
    void refreshIfStale(double maxAgeSeconds) override { m_store.refreshIfStale(maxAgeSeconds); }
    void signOut() override { m_store.signOut(); }
    void startOneClickSignIn() override { m_store.startOneClickSignIn(); }
    void startDeviceSignIn() override { m_store.startDeviceSignIn(); }
    void cancelPendingSignIn() override { m_store.cancelPendingSignIn(); }
    void saveManualToken(const QString& token, std::function<void(bool)> done) override
    {
        m_store.saveManualToken(token, std::move(done));
    }
    void openTopUpPage(PlimLanguage language) override { m_store.openTopUpPage(language); }
    void openBudgetsPage(PlimLanguage language) override { m_store.openBudgetsPage(language); }

private:
    PlimCreditsAccountStore& m_store;
};

} // namespace

// The caller owns the port through the returned pointer. If a parent is given too, the port must
// be destroyed before it, because a QObject deletes its remaining children.
std::unique_ptr<PlimCreditsAccountPort> PlimCreditsAccountPort::over(PlimCreditsAccountStore& store, QObject* parent)
{
    return std::make_unique<StorePort>(store, parent);
}
