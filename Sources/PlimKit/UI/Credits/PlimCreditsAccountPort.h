#pragma once

#include "PlimCreditsRecords.h"
#include "PlimLanguage.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class PlimCreditsAccountStore;

// What the credits views read from and ask of the shared credits account: a narrow face of
// PlimCreditsAccountStore, so that views can be driven by a stand-in in tests. `changed`
// is emitted whenever any value below may have changed. Main thread only.
//
// The budget part is what every credits view needs. The account part (connection, profile,
// sign-in, portal pages) starts from "signed out, nothing running" and ignores requests, so
// a stand-in that only serves the budget views need not spell it out; the port over the real
// store answers every call.
class PlimCreditsAccountPort : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~PlimCreditsAccountPort() override = default;

    // ---- Budget ----
    virtual QString currentAppName() const = 0;
    virtual std::optional<PlimAppBudgetStatus> currentAppBudget() const = 0;
    virtual QList<PlimBudgetWarning> budgetWarnings() const = 0;
    virtual bool isSavingBudget() const = 0;
    virtual std::optional<QString> lastError() const = 0;

    // Both report on the main thread whether the gateway accepted the change.
    virtual void saveAppBudget(std::optional<double> dailyLimitCredits, std::optional<double> monthlyLimitCredits,
                               std::function<void(bool)> done) = 0;
    virtual void deleteAppBudget(std::function<void(bool)> done) = 0;

    // ---- Account ----
    virtual bool isSignedIn() const { return false; }
    virtual std::optional<PlimCreditAccountProfile> profile() const { return std::nullopt; }
    virtual PlimCreditsHealthStatus healthStatus() const { return PlimCreditsHealthStatus::disconnected; }
    virtual bool isRefreshing() const { return false; }
    virtual bool isSigningIn() const { return false; }
    virtual std::optional<PlimDeviceSignInStart> pendingDeviceSignIn() const { return std::nullopt; }

    virtual void refresh() { }
    // Refreshes when the account was never synchronised, was last synchronised at least
    // `maxAgeSeconds` ago, or the saved token disagrees with the signed-in state.
    virtual void refreshIfStale(double maxAgeSeconds) { Q_UNUSED(maxAgeSeconds); }
    virtual void signOut() { }
    virtual void startOneClickSignIn() { }
    virtual void startDeviceSignIn() { }
    virtual void cancelPendingSignIn() { }
    // Reports on the main thread whether the account is signed in after the token was stored.
    virtual void saveManualToken(const QString& token, std::function<void(bool)> done)
    {
        Q_UNUSED(token);
        if (done) {
            done(false);
        }
    }
    virtual void openTopUpPage(PlimLanguage language) { Q_UNUSED(language); }
    virtual void openBudgetsPage(PlimLanguage language) { Q_UNUSED(language); }

    // The port over a real store (which must outlive the port).
    static std::unique_ptr<PlimCreditsAccountPort> over(PlimCreditsAccountStore& store, QObject* parent = nullptr);

signals:
    void changed();
};
