/*
 * Stands in for the credits account behind the views, so a test decides both what they read and
 * when a request ends. Getters hand back fields the test sets, while requests only leave a count
 * or their arguments behind. A budget save or delete also raises the saving flag, announces the
 * change and parks its completion until finishBudget(); a manual token waits the same way for
 * finishToken(). Other state, such as the budget or the profile, stays as the test left it.
 */
#pragma once

#include "PlimCreditsAccountPort.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

// A credits account for view tests: the values the views read are plain fields (call
// publish() after changing them), and every request is recorded; the asynchronous ones keep
// their completion until the test finishes them.
class FakeCreditsAccount : public PlimCreditsAccountPort {
public:
    // Budget.
    QString appName = QStringLiteral("Tavrel");
    std::optional<PlimAppBudgetStatus> budget;
    QList<PlimBudgetWarning> warnings;
    bool saving = false;
    std::optional<QString> error;
    // Account.
    bool signedIn = false;
    std::optional<PlimCreditAccountProfile> account;
    PlimCreditsHealthStatus health = PlimCreditsHealthStatus::disconnected;
    bool refreshing = false;
    bool signingIn = false;
    std::optional<PlimDeviceSignInStart> pending;

    // Requests.
    struct Save {
        // An absent limit is kept as nullopt, so a test can tell it from a limit of 0.
        std::optional<double> daily, monthly;
    };
    QList<Save> saves;
    int deletes = 0;
    // Saves and deletes share this one slot: a second request before finishBudget() replaces the
    // first completion, which then never runs.
    std::function<void(bool)> pendingBudget;
    int refreshes = 0;
    QList<double> staleRefreshes;
    int signOuts = 0;
    int oneClickSignIns = 0;
    int deviceSignIns = 0;
    int cancels = 0;
    QStringList tokens;
    std::function<void(bool)> pendingToken;
    QList<PlimLanguage> topUpPages;
    QList<PlimLanguage> budgetsPages;

    void publish() { emit changed(); }

    QString currentAppName() const override { return appName; }
    std::optional<PlimAppBudgetStatus> currentAppBudget() const override { return budget; }
    QList<PlimBudgetWarning> budgetWarnings() const override { return warnings; }
    bool isSavingBudget() const override { return saving; }
    std::optional<QString> lastError() const override { return error; }
    void saveAppBudget(std::optional<double> daily, std::optional<double> monthly, std::function<void(bool)> done) override
    {
        saves.append({daily, monthly});
        setSaving(true);
        pendingBudget = std::move(done);
    }
    void deleteAppBudget(std::function<void(bool)> done) override
    {
        ++deletes;
        setSaving(true);
        pendingBudget = std::move(done);
    }
    // Ends the running budget save or delete.
    void finishBudget(bool ok)
    {
        // The flag drops and changed() goes out before the completion runs, so the completion
        // already reads isSavingBudget() as false.
        setSaving(false);
        auto done = std::move(pendingBudget);
        // Emptied before the call, so a completion that starts another save keeps its new callback
        // here, and a second finishBudget() calls nothing.
        pendingBudget = {};
        if (done) {
            done(ok);
        }
    }
    void setSaving(bool value)
    {
        saving = value;
        publish();
    }

    bool isSignedIn() const override { return signedIn; }
    std::optional<PlimCreditAccountProfile> profile() const override { return account; }
    PlimCreditsHealthStatus healthStatus() const override { return health; }
    bool isRefreshing() const override { return refreshing; }
    bool isSigningIn() const override { return signingIn; }
    std::optional<PlimDeviceSignInStart> pendingDeviceSignIn() const override { return pending; }
    void refresh() override { ++refreshes; }
    void refreshIfStale(double maxAgeSeconds) override { staleRefreshes.append(maxAgeSeconds); }
    // Only counts: signedIn and account keep their values until the test changes them and calls
    // publish().
    void signOut() override { ++signOuts; }
    void startOneClickSignIn() override { ++oneClickSignIns; }
    void startDeviceSignIn() override { ++deviceSignIns; }
    void cancelPendingSignIn() override { ++cancels; }
    void saveManualToken(const QString& token, std::function<void(bool)> done) override
    {
        tokens.append(token);
        pendingToken = std::move(done);
    }
    // Answers the last token save.
    void finishToken(bool signedInAfter)
    {
        auto done = std::move(pendingToken);
        pendingToken = {};
        if (done) {
            done(signedInAfter);
        }
    }
    void openTopUpPage(PlimLanguage language) override { topUpPages.append(language); }
    void openBudgetsPage(PlimLanguage language) override { budgetsPages.append(language); }
};
