/*
 * Keeps the process-wide account callbacks behind one mutex and hands them out by value. A reader
 * gets the installed set, or the built-in one, with empty callbacks filled from the built-in
 * wiring; a later install or reset does not change copies already handed out.
 */
#include "PlimAIAccountAccess.h"

#include "PlimCreditsAccountManager.h"
#include "PlimCreditsAccountStore.h"

#include <mutex>

namespace {

std::mutex& accessMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::optional<PlimAIAccountAccess>& installed()
{
    static std::optional<PlimAIAccountAccess> access;
    return access;
}

PlimAIAccountAccess builtIn()
{
    PlimAIAccountAccess access;
    // Looks the manager up when the callback runs, so building the wiring under the lock does no
    // account work.
    access.savedToken = [] { return PlimCreditsAccountManager::shared()->savedToken(); };
    access.appHeader = [] { return PlimCreditsAccountManager::currentAppHeader(); };
    access.applyLiveBillingBalance = [](std::optional<double> availableUSD, std::optional<double> creditsAvailable) {
        PlimCreditsAccountStore::shared().applyLiveBillingBalance(availableUSD, creditsAvailable);
    };
    return access;
}

} // namespace

PlimAIAccountAccess PlimAIAccountAccess::shared()
{
    std::lock_guard lock(accessMutex());
    PlimAIAccountAccess access = installed().value_or(builtIn());
    const PlimAIAccountAccess fallback = builtIn();
    // An installed set may be partial: one that sets only savedToken still gets the built-in
    // appHeader and balance callback.
    if (!access.savedToken) {
        access.savedToken = fallback.savedToken;
    }
    if (!access.appHeader) {
        access.appHeader = fallback.appHeader;
    }
    if (!access.applyLiveBillingBalance) {
        access.applyLiveBillingBalance = fallback.applyLiveBillingBalance;
    }
    return access;
}

void PlimAIAccountAccess::setShared(PlimAIAccountAccess access)
{
    std::lock_guard lock(accessMutex());
    installed() = std::move(access);
}

void PlimAIAccountAccess::resetShared()
{
    std::lock_guard lock(accessMutex());
    installed().reset();
}
