#pragma once

// The main-thread, observable view of the user's shared credits account: connection state,
// profile with balance and caps, the gateway's AI providers, the running sign-in and the last
// error text. All network and file work runs on worker threads through the account manager
// (but sign-out's removal of the saved token, which is done at once on the calling thread);
// results are applied on the main thread, where every published field changes and announces
// itself through its NOTIFY signal.
//
// Asynchronous operations return at once and call their optional `done` callback on the main
// thread when they have finished.

#include "PlimCreditsAccountManager.h"
#include "PlimCreditsRecords.h"
#include "PlimHTTPClient.h"
#include "PlimLanguage.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace PlimWorkerPools {
class Writing;
}

class PlimCreditsAccountStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY isSignedInChanged)
    Q_PROPERTY(std::optional<PlimCreditAccountProfile> profile READ profile NOTIFY profileChanged)
    Q_PROPERTY(QList<PlimGatewayAIProvider> activeAIProviders READ activeAIProviders NOTIFY activeAIProvidersChanged)
    Q_PROPERTY(bool isRefreshing READ isRefreshing NOTIFY isRefreshingChanged)
    Q_PROPERTY(bool isSigningIn READ isSigningIn NOTIFY isSigningInChanged)
    Q_PROPERTY(bool isSavingBudget READ isSavingBudget NOTIFY isSavingBudgetChanged)
    Q_PROPERTY(std::optional<PlimDeviceSignInStart> pendingDeviceSignIn READ pendingDeviceSignIn NOTIFY pendingDeviceSignInChanged)
    Q_PROPERTY(std::optional<QDateTime> lastSyncedAt READ lastSyncedAt NOTIFY lastSyncedAtChanged)
    Q_PROPERTY(std::optional<QString> lastError READ lastError NOTIFY lastErrorChanged)
    Q_PROPERTY(PlimCreditsHealthStatus healthStatus READ healthStatus NOTIFY healthStatusChanged)

public:
    explicit PlimCreditsAccountStore(std::shared_ptr<PlimCreditsAccountManager> manager, QObject* parent = nullptr);
    ~PlimCreditsAccountStore() override;

    // The process-wide store over PlimCreditsAccountManager::shared(), living on the main
    // thread. Created on first use.
    static PlimCreditsAccountStore& shared();
    // Refreshes the shared store and, when called off the main thread, waits until it is done.
    static void refreshSharedAndWait();

    // ---- Published fields ----
    bool isSignedIn() const { return m_isSignedIn; }
    const std::optional<PlimCreditAccountProfile>& profile() const { return m_profile; }
    const QList<PlimGatewayAIProvider>& activeAIProviders() const { return m_activeAIProviders; }
    bool isRefreshing() const { return m_isRefreshing; }
    bool isSigningIn() const { return m_isSigningIn; }
    bool isSavingBudget() const { return m_isSavingBudget; }
    const std::optional<PlimDeviceSignInStart>& pendingDeviceSignIn() const { return m_pendingDeviceSignIn; }
    const std::optional<QDateTime>& lastSyncedAt() const { return m_lastSyncedAt; }
    const std::optional<QString>& lastError() const { return m_lastError; }

    // ---- Derived values ----
    // The current budget's application when it has one, else the application's name.
    QString currentAppName() const;
    // The profile's current budget, else the app_budgets entry of this application (letter
    // case ignored).
    std::optional<PlimAppBudgetStatus> currentAppBudget() const;
    QList<PlimBudgetWarning> budgetWarnings() const;
    PlimCreditsHealthStatus healthStatus() const;
    bool hasWarningOrAlert() const;

    const std::shared_ptr<PlimCreditsAccountManager>& manager() const { return m_manager; }

    // ---- Operations (main thread) ----
    void refresh(std::function<void()> done = {});
    void refreshIfStale(double maxAgeSeconds, std::function<void()> done = {});
    void saveAppBudget(const std::optional<QString>& app, std::optional<double> dailyLimitCredits,
                       std::optional<double> monthlyLimitCredits, std::optional<double> lowBalanceThresholdCredits,
                       std::function<void(bool)> done = {});
    void deleteAppBudget(const std::optional<QString>& app, std::function<void(bool)> done = {});
    // Browser sign-in (180 s) on the profile's portal (built-in portal unless it is https).
    void startOneClickSignIn();
    // Device-code sign-in: opens the verification page and polls until a final answer.
    void startDeviceSignIn();
    void cancelPendingSignIn();
    // Accepts a pasted token made only of token characters; `done` gets the signed-in state.
    void saveManualToken(const QString& text, std::function<void(bool)> done = {});
    void openBudgetsPage(PlimLanguage language);
    void openTopUpPage(PlimLanguage language);
    // Removes the saved token and shows the account signed out now, then tells the gateway on
    // a worker (best effort); `done` once the gateway answered or gave up.
    void signOut(std::function<void()> done = {});
    // Any thread: the balance reported with an AI answer (applied on the main thread).
    void applyLiveBillingBalance(std::optional<double> availableUSD, std::optional<double> creditsAvailable);

    // The portal base the store sends the user to: the profile's portal address when it is
    // https (http only on this computer), else the built-in portal.
    QString portalBase() const;

    // Device sign-in waits: interval = max(interval, 3) s; slow_down adds 3 s up to 20 s.
    static qint64 initialDevicePollInterval(qint64 serverInterval);
    static qint64 slowedDevicePollInterval(qint64 interval);
    // Deadline of a device sign-in: max(expires_in, 60) s.
    static qint64 deviceSignInLifetime(qint64 expiresIn);
    // Scales every device sign-in wait (1 = real seconds). For tests.
    static void setDeviceSignInTimeScale(double scale);

signals:
    void isSignedInChanged();
    void profileChanged();
    void activeAIProvidersChanged();
    void isRefreshingChanged();
    void isSigningInChanged();
    void isSavingBudgetChanged();
    void pendingDeviceSignInChanged();
    void lastSyncedAtChanged();
    void lastErrorChanged();
    void healthStatusChanged();
    // A sign-in task ended (successfully or not), after its clean-up.
    void signInEnded();

private:
    struct SignInTask;

    void setSignedIn(bool value);
    void setProfile(const std::optional<PlimCreditAccountProfile>& value);
    void setActiveAIProviders(const QList<PlimGatewayAIProvider>& value);
    void setRefreshing(bool value);
    void setSigningIn(bool value);
    void setSavingBudget(bool value);
    void setPendingDeviceSignIn(const std::optional<PlimDeviceSignInStart>& value);
    void setLastSyncedAt(const std::optional<QDateTime>& value);
    void setLastError(const std::optional<QString>& value);
    // Shows the account signed out: no profile, no providers, synced now, no error.
    void showSignedOut();
    void updateHealth();

    void applyLiveBillingBalanceOnMainThread(std::optional<double> availableUSD, std::optional<double> creditsAvailable);
    // Runs the change on a worker, marked as a write (`writing`, made when it is asked for)
    // until the gateway answered.
    void runBudgetChange(const std::optional<QString>& app,
                         std::function<PlimCreditsResult<void>(PlimCreditsAccountManager&, const QString&)> work,
                         std::shared_ptr<PlimWorkerPools::Writing> writing, std::function<void(bool)> done);
    // Starts a sign-in task on a thread of its own; returns its generation.
    quint64 beginSignIn();
    bool isCurrentSignIn(quint64 generation) const;
    void endSignIn(quint64 generation, const std::optional<PlimCreditsCallError>& error);
    void runDeviceSignIn(quint64 generation, PlimCancellationToken cancellation);

    std::shared_ptr<PlimCreditsAccountManager> m_manager;
    bool m_isSignedIn = false;
    std::optional<PlimCreditAccountProfile> m_profile;
    QList<PlimGatewayAIProvider> m_activeAIProviders;
    bool m_isRefreshing = false;
    bool m_isSigningIn = false;
    bool m_isSavingBudget = false;
    std::optional<PlimDeviceSignInStart> m_pendingDeviceSignIn;
    std::optional<QDateTime> m_lastSyncedAt;
    std::optional<QString> m_lastError;
    PlimCreditsHealthStatus m_lastHealth = PlimCreditsHealthStatus::disconnected;

    // The running sign-in: its generation (bumped on every start and cancel) and token.
    quint64 m_signInGeneration = 0;
    std::optional<PlimCancellationToken> m_activeSignInCancellation;
    // Sign-outs so far: a refresh begun before the last one applies nothing of its answer.
    quint64 m_signOuts = 0;
};
