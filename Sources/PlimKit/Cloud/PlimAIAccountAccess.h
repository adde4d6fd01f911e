#pragma once

#include <QString>

#include <functional>
#include <optional>

// What the AI client needs of the shared credits account: the saved gateway token, the
// application header the gateway expects, and a place to put the live balance that comes
// back with every gateway answer.
//
// The process-wide wiring (`shared()`) is one place, so the client never depends on how
// the account is stored. Tests and programs may install their own with `setShared`.
struct PlimAIAccountAccess {
    // The bearer token saved for the resolved gateway, trimmed; nothing when none is saved.
    // May block while the account manager finishes other work.
    std::function<std::optional<QString>()> savedToken;
    // Value of the "X-Pemrin-App" header: "<application>/<short version> <system>".
    std::function<QString()> appHeader;
    // Receives a live gateway balance (US dollars, credits; each may be absent). Always
    // called on the main thread.
    std::function<void(std::optional<double> availableUSD, std::optional<double> creditsAvailable)>
        applyLiveBillingBalance;

    // The process-wide wiring: what `setShared` installed, else the shared credits account
    // (PlimCreditsAccountManager's saved token and application header, balances applied to
    // PlimCreditsAccountStore::shared()).
    static PlimAIAccountAccess shared();
    static void setShared(PlimAIAccountAccess access);
    // Back to the built-in wiring.
    static void resetShared();
};
