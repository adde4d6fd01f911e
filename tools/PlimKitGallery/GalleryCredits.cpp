// The credits views in their main states: the sign-in block, the header pill and the wallet
// popover, over a stand-in account with fixed values.
#include "PlimKitGallery.h"

#include "FakeCreditsAccount.h"
#include "LumiformTheme.h"
#include "PlimCreditsAuthBlock.h"
#include "PlimCreditsHeaderPill.h"
#include "PlimCreditsWalletPopover.h"

#include <QHBoxLayout>

#include <QVBoxLayout>

namespace {

// Passed to each block, pill and popover here, so the pictures differ by account state and not by
// colour.
const QColor kAccent(255, 169, 92);

// A device sign-in that is waiting for approval, with fixed values so the picture stays the same
// from run to run. The complete address repeats the user code, so the two have to be changed
// together.
PlimDeviceSignInStart sampleDeviceStart()
{
    PlimDeviceSignInStart start;
    start.deviceCode = QStringLiteral("dc");
    start.userCode = QStringLiteral("WXYZ-2345");
    start.verificationURI = QStringLiteral("https://korvahn.com/device");
    start.verificationURIComplete = QStringLiteral("https://korvahn.com/device?code=WXYZ-2345");
    return start;
}

// Several widgets one under the other, 14 apart.
QWidget* column(std::initializer_list<QWidget*> widgets)
{
    // Adding a widget to the layout makes `host` its parent, so the caller only has to deal with
    // the returned widget and the others are deleted with it.
    auto* host = new QWidget;
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    for (QWidget* widget : widgets) {
        layout->addWidget(widget);
    }
    return host;
}

// Renders three pictures of the sign-in block. The accounts are locals handed over by pointer, so
// each is declared ahead of its blocks and has to live until the shot is taken. What belongs to
// the account (signed in, signing in, pending code) is set on the fake; what belongs to a single
// block (unfolded parts, typed token, copied mark) is set through its `uiState`, which lets two
// blocks on one account look different.
void renderAuthBlock(PlimLanguage language, Qt::LayoutDirection direction, const QString& prefix)
{
    {
        FakeCreditsAccount idle;
        FakeCreditsAccount browser;
        // Signing in with no `pending` start is the browser flow; the next picture sets both,
        // which makes it the device-code flow.
        browser.signingIn = true;
        auto* withToken = new PlimCreditsAuthBlock(&idle, kAccent, language, true);
        // Only this block's manual token field is opened and filled; the plain block beside it
        // uses the same `idle` account and stays folded.
        withToken->uiState().toggleManualToken();
        withToken->uiState().setManualTokenInput(QStringLiteral("kv_live_0123456789"));
        galleryShoot(column({new PlimCreditsAuthBlock(&idle, kAccent, language, true), withToken,
                             new PlimCreditsAuthBlock(&browser, kAccent, language, true)}),
                     prefix + QStringLiteral("credits_auth_signed_out_token_browser"), direction, QSize(440, 0));
    }
    {
        FakeCreditsAccount device;
        device.signingIn = true;
        device.pending = sampleDeviceStart();
        auto* copied = new PlimCreditsAuthBlock(&device, kAccent, language, false);
        // Reads the code back from `pending`, which must have been set above, so the copied code
        // is the one the block displays.
        copied->uiState().copyCode(device.pending->userCode);
        galleryShoot(column({new PlimCreditsAuthBlock(&device, kAccent, language, false), copied}),
                     prefix + QStringLiteral("credits_auth_device_code"), direction, QSize(440, 0));
    }
    {
        FakeCreditsAccount signedIn;
        signedIn.signedIn = true;
        auto* unfolded = new PlimCreditsAuthBlock(&signedIn, kAccent, language, true);
        // Unfolds the reconnect options in this block alone, giving the folded and unfolded forms
        // in one picture.
        unfolded->uiState().toggleReconnectOptions();
        galleryShoot(column({new PlimCreditsAuthBlock(&signedIn, kAccent, language, true), unfolded}),
                     prefix + QStringLiteral("credits_auth_signed_in_folded_unfolded"), direction, QSize(440, 0));
    }
}

// Builds a profile whose balance is the available amount plus a fixed hold. For 12,500,000 micros
// available, the balance is 14,000,000; at 1,000 micros a credit that reads as 12,500 available,
// 1,500 held and 14,000 in all.
PlimCreditAccountProfile sampleProfile(qint64 availableMicros)
{
    PlimCreditAccountProfile profile;
    profile.email = QStringLiteral("deniz.aksoy@example.com");
    profile.availableMicros = availableMicros;
    profile.balanceMicros = availableMicros + 1'500'000;
    profile.heldMicros = 1'500'000;
    profile.creditUnitMicros = 1000;
    return profile;
}

// Sets the flag, the profile and the health together. Health is not worked out from the amount, so
// the caller has to pick a status that suits it. The whole profile is replaced, so changes to
// single fields must come after this call.
void signIn(FakeCreditsAccount& account, qint64 availableMicros, PlimCreditsHealthStatus health)
{
    account.signedIn = true;
    account.account = sampleProfile(availableMicros);
    account.health = health;
}

void renderPill(PlimLanguage language, Qt::LayoutDirection direction, const QString& prefix)
{
    FakeCreditsAccount disconnected;
    FakeCreditsAccount healthy;
    signIn(healthy, 12'500'000, PlimCreditsHealthStatus::healthy);
    FakeCreditsAccount low;
    // 42,250 micros are 42.25 credits, an amount with a fractional part. The low-balance flag is
    // separate from the health status and is set on the profile that `signIn` has just filled in.
    signIn(low, 42'250, PlimCreditsHealthStatus::warning);
    low.account->lowBalance = true;
    FakeCreditsAccount critical;
    // Five micros below zero is -0.005 credit, so this pill has to cope with a negative amount far
    // smaller than one credit.
    signIn(critical, -5, PlimCreditsHealthStatus::critical);
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    // The order of the accounts matches the order of the states in the picture's name; keep the
    // two in step.
    for (FakeCreditsAccount* account : {&disconnected, &healthy, &low, &critical}) {
        layout->addWidget(new PlimCreditsHeaderPill(account, kAccent, language));
    }
    // The stretch takes up the spare width, so the pills stay together at the leading edge.
    layout->addStretch(1);
    galleryShoot(row, prefix + QStringLiteral("credits_pill_disconnected_healthy_low_critical"), direction, QSize(440, 0));
}

void renderPopover(PlimLanguage language, Qt::LayoutDirection direction, const QString& prefix)
{
    {
        FakeCreditsAccount account;
        // 2,512,250,000 micros are 2,512,250 credits, a seven-digit figure that shows how the
        // popover copes with a long number.
        signIn(account, 2'512'250'000, PlimCreditsHealthStatus::warning);
        PlimAppBudgetStatus budget;
        budget.app = QStringLiteral("Tavrel");
        // 82.5 of 100 credits is 82.5 % of the day's cap, in line with `nearLimit` and with the
        // warning text below, which is fixed and has to be edited by hand if these numbers change.
        // No monthly limit is set, so the month's spending stands without one.
        budget.dailyLimitCredits = 100;
        budget.spentTodayCredits = 82.5;
        budget.spentMonthCredits = 412;
        budget.nearLimit = true;
        account.budget = budget;
        PlimBudgetWarning warning;
        warning.severity = QStringLiteral("warning");
        warning.message = QStringLiteral("Tavrel used 82% of today's cap.");
        account.warnings = {warning};
        galleryShoot(new PlimCreditsWalletPopover(&account, kAccent, language),
                     prefix + QStringLiteral("credits_wallet_signed_in"), direction, QSize(420, 0));
    }
    {
        FakeCreditsAccount account;
        // The account is otherwise left at its defaults, so the popover shows the error without a
        // profile or a budget.
        account.error = QStringLiteral("Device approval code expired.");
        galleryShoot(new PlimCreditsWalletPopover(&account, kAccent, language),
                     prefix + QStringLiteral("credits_wallet_signed_out_error"), direction, QSize(420, 0));
    }
    {
        FakeCreditsAccount account;
        signIn(account, 0, PlimCreditsHealthStatus::critical);
        // An account without an address, with nothing available and nothing held, caught during a
        // refresh: the case where the popover has the least to show.
        account.account->email = QString();
        account.account->heldMicros = 0;
        account.refreshing = true;
        galleryShoot(new PlimCreditsWalletPopover(&account, kAccent, language),
                     prefix + QStringLiteral("credits_wallet_empty_refreshing"), direction, QSize(420, 0));
    }
}

// Each render function sets up its own accounts, so the states of one view can be changed without
// touching the others.
const PlimGalleryPage page("credits", [](PlimLanguage language, Qt::LayoutDirection direction, const QString& prefix) {
    renderAuthBlock(language, direction, prefix);
    renderPill(language, direction, prefix);
    renderPopover(language, direction, prefix);
});

} // namespace
