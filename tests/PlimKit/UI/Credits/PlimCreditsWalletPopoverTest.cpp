/*
 * Checks the wallet popover: its balance texts, its signed-in and connect forms, and the way its
 * buttons reach the account. The popover picks its form from the account and swaps it on
 * publish(), while a change within the same form redraws in place. For a moment after a swap the
 * old form may still exist beside the new one, so the helpers search by name and by visibility.
 * The last two tests use the real store and a gateway on this computer to see what a failure
 * leaves on screen.
 */
#include "PlimCreditsWalletPopover.h"

#include "FakeCreditsAccount.h"
#include "LoopbackCreditsAccount.h"
#include "PlimActivityIndicator.h"
#include "PlimBudgetViews.h"
#include "PlimCreditsAccountStore.h"
#include "PlimCreditsAuthBlock.h"
#include "PlimGlassComponents.h"
#include "PlimURLOpener.h"
#include "TestEnvironment.h"
#include "UITestHelpers.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <limits>

namespace {

// The unit is fixed at 1000 micros a credit, so 12'500'000 available micros are 12,500 credits.
PlimCreditAccountProfile profileWith(qint64 availableMicros, qint64 heldMicros, std::optional<QString> email)
{
    PlimCreditAccountProfile profile;
    profile.availableMicros = availableMicros;
    profile.heldMicros = heldMicros;
    profile.creditUnitMicros = 1000;
    profile.email = email;
    return profile;
}

// Sets all the fields before it publishes, so a listener does not see a signed-in account without
// its profile. It also serves before a popover exists, when it just prepares the account.
void signIn(FakeCreditsAccount& account, const PlimCreditAccountProfile& profile)
{
    account.signedIn = true;
    account.account = profile;
    account.health = PlimCreditsHealthStatus::healthy;
    account.publish();
}

// Returns the first child of that name whether or not it is visible, so it suits parts that exist
// once or are expected to be hidden.
template <typename T = QWidget>
T* part(QWidget& root, const char* name)
{
    T* found = root.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

QString labelText(QWidget& root, const char* name)
{
    auto* label = part<QLabel>(root, name);
    // A missing label has already been reported by part(); the empty text lets the test go on to
    // its other checks.
    return label ? label->text() : QString();
}

// A name that does not exist gives false without a failure, so expecting false covers both a
// hidden part and one that this form does not have.
bool shown(QWidget& root, const char* name)
{
    // The part of the form on screen now (a replaced form may still wait for deletion).
    for (QWidget* widget : root.findChildren<QWidget*>(QString::fromLatin1(name))) {
        if (widget->isVisible()) {
            return true;
        }
    }
    return false;
}

// Both forms have buttons with the same names, such as "topUpButton". Taking the visible one keeps
// a click from landing on a form that is about to be deleted.
QAbstractButton* visibleButton(QWidget& root, const char* name)
{
    for (auto* button : root.findChildren<QAbstractButton*>(QString::fromLatin1(name))) {
        if (button->isVisible()) {
            return button;
        }
    }
    ADD_FAILURE() << "no visible " << name;
    return nullptr;
}

} // namespace

TEST(PlimCreditsWalletPopoverTest, BalanceTextsFromTheProfile)
{
    // Credits are micros / 1000 and dollars are micros / 1,000,000: 12'500 micros are 12.5 cr and
    // $0.0125, shown as $0.01. Negative balances show as zero in both. No held amount gives no
    // text, but a single held micro gives "Held: 0", since 0.001 credits round away.
    const struct {
        PlimCreditAccountProfile profile;
        const char* amount;
        const char* dollars;
        const char* email;
        const char* held;
        const char* heldTr;
    } cases[] = {
        {profileWith(12'500'000, 1'500'000, QStringLiteral("a@b.test")), "12,500 cr", "≈ $12.50", "a@b.test",
         "· Held: 1,500", "· Bloke: 1.500"},
        {profileWith(12'500, 0, std::nullopt), "12.5 cr", "≈ $0.01", "", "", ""},
        {profileWith(-5'000'000, 0, QString()), "0 cr", "≈ $0.00", "", "", ""},
        {profileWith(std::numeric_limits<qint64>::max(), 1, QStringLiteral("x@y")), "9,223,372,036,854,776 cr",
         "≈ $9223372036854.78", "x@y", "· Held: 0", "· Bloke: 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.amount);
        const auto en = PlimCreditsBalanceTexts::make(c.profile, PlimLanguage::en);
        const auto tr = PlimCreditsBalanceTexts::make(c.profile, PlimLanguage::tr);
        EXPECT_EQ(en.amount, QString::fromUtf8(c.amount));
        EXPECT_EQ(en.dollars, QString::fromUtf8(c.dollars));
        EXPECT_EQ(en.email, QString::fromUtf8(c.email));
        EXPECT_EQ(en.held, QString::fromUtf8(c.held));
        EXPECT_EQ(tr.held, QString::fromUtf8(c.heldTr));
        // Neither text has an "e" of its own, so finding one would mean that a huge number was
        // written with an exponent.
        EXPECT_FALSE(en.amount.contains(QLatin1Char('e')) || en.dollars.contains(QLatin1Char('e')));
    }
}

TEST(PlimCreditsWalletPopoverTest, SignedInShowsTheAccountAndItsButtonsCallTheStore)
{
    FakeCreditsAccount account;
    PlimAppBudgetStatus budget;
    budget.dailyLimitCredits = 100;
    budget.spentTodayCredits = 12.5;
    // The budget is in place before the account is published and the popover built, so the first
    // drawing already has the account and its budget.
    account.budget = budget;
    signIn(account, profileWith(12'500'000, 1'500'000, QStringLiteral("deniz@example.com")));
    PlimCreditsWalletPopover popover(&account, QColor(255, 169, 92), PlimLanguage::tr);
    popover.show();
    EXPECT_EQ(account.staleRefreshes, QList<double>{300});
    EXPECT_EQ(popover.width(), 352);
    EXPECT_TRUE(popover.showsAccount());
    EXPECT_EQ(labelText(popover, "walletTitle"), QStringLiteral("Korvahn Kredisi"));
    EXPECT_EQ(labelText(popover, "balanceAmount"), QStringLiteral("12.500 kr"));
    // The dollar text keeps its decimal point in Turkish, unlike the credits above it, where
    // 12.500 means twelve thousand five hundred.
    EXPECT_EQ(labelText(popover, "balanceDollars"), QStringLiteral("≈ $12.50"));
    EXPECT_EQ(labelText(popover, "balanceEmail"), QStringLiteral("deniz@example.com"));
    EXPECT_EQ(labelText(popover, "balanceHeld"), QStringLiteral("· Bloke: 1.500"));
    EXPECT_EQ(labelText(popover, "summaryTitle"), QStringLiteral("Tavrel Harcaması"));
    EXPECT_NE(popover.findChild<PlimAppBudgetEditorBlock*>(), nullptr);
    auto* auth = popover.findChild<PlimCreditsAuthBlock*>();
    ASSERT_NE(auth, nullptr);
    EXPECT_TRUE(auth->isCompact());
    EXPECT_TRUE(shown(popover, "switchAccountRow"));
    EXPECT_FALSE(shown(popover, "errorBanner"));

    QTest::mouseClick(visibleButton(popover, "topUpButton"), Qt::LeftButton);
    QTest::mouseClick(visibleButton(popover, "manageButton"), Qt::LeftButton);
    // The pages are asked for in the language of the popover, here Turkish. One entry in each list
    // also shows that each click was passed on once.
    EXPECT_EQ(account.topUpPages, QList<PlimLanguage>{PlimLanguage::tr});
    EXPECT_EQ(account.budgetsPages, QList<PlimLanguage>{PlimLanguage::tr});
    EXPECT_EQ(visibleButton(popover, "topUpButton")->text(), QStringLiteral("Kredi Yükle ↗"));
    // Top Up is the primary button in this form; the connect form uses a plain glass button for
    // it.
    EXPECT_NE(qobject_cast<PlimPrimaryButton*>(visibleButton(popover, "topUpButton")), nullptr);
    QTest::mouseClick(visibleButton(popover, "refreshButton"), Qt::LeftButton);
    QTest::mouseClick(part<QAbstractButton>(popover, "refreshIcon"), Qt::LeftButton);
    // The button and the header icon lead to the same request, so the two clicks add up to 2.
    EXPECT_EQ(account.refreshes, 2);

    // While a refresh runs both refresh controls are disabled and the header spins.
    account.refreshing = true;
    account.publish();
    EXPECT_FALSE(visibleButton(popover, "refreshButton")->isEnabled());
    EXPECT_FALSE(part<QWidget>(popover, "refreshIcon")->isVisible());
    EXPECT_TRUE(part<PlimActivityIndicator>(popover, "refreshSpinner")->isVisible());
    // Clicks the disabled button on purpose: the count must stay at 2.
    QTest::mouseClick(visibleButton(popover, "refreshButton"), Qt::LeftButton);
    EXPECT_EQ(account.refreshes, 2);
    account.refreshing = false;
    account.error = QStringLiteral("HTTP 500: down");
    account.publish();
    EXPECT_TRUE(shown(popover, "errorBanner"));
    EXPECT_EQ(labelText(popover, "errorText"), QStringLiteral("HTTP 500: down"));

    // Signing out keeps the popover open in its connect form; the cleared error goes away.
    QTest::mouseClick(visibleButton(popover, "signOutButton"), Qt::LeftButton);
    EXPECT_EQ(account.signOuts, 1);
    // The click on sign-out was only counted, so the test now brings the account to its signed-out
    // state by hand, and publishes once when all of it is set.
    account.signedIn = false;
    account.account.reset();
    account.error.reset();
    account.health = PlimCreditsHealthStatus::disconnected;
    account.publish();
    EXPECT_TRUE(popover.isVisible());
    EXPECT_FALSE(popover.showsAccount());
    EXPECT_TRUE(shown(popover, "connectPitch"));
    EXPECT_FALSE(shown(popover, "balanceCard"));
    EXPECT_FALSE(shown(popover, "errorBanner"));
}

TEST(PlimCreditsWalletPopoverTest, SignedOutFormAndItsEdgeCases)
{
    FakeCreditsAccount account;
    // The account form needs a profile as well as the flag, so this account gets the connect form.
    account.signedIn = true; // signed in, but no profile yet
    account.error = QString();
    PlimCreditsWalletPopover popover(&account, QColor(255, 169, 92), PlimLanguage::en);
    popover.show();
    EXPECT_FALSE(popover.showsAccount());
    EXPECT_EQ(labelText(popover, "connectPitch"),
              QStringLiteral("Connect your korvahn.com account once to share Korvahn AI credits and per-app spending "
                             "limits across all Korvahn apps."));
    // The block looks at the signed-in flag alone, so it shows its folded row.
    EXPECT_TRUE(shown(popover, "switchAccountRow"));
    EXPECT_FALSE(shown(popover, "errorBanner")) << "an empty error shows no banner";
    auto* topUp = visibleButton(popover, "topUpButton");
    // The cast tells the two forms apart: here Top Up is a glass button, not the primary one.
    EXPECT_NE(qobject_cast<PlimGlassButton*>(topUp), nullptr);
    EXPECT_EQ(topUp->text(), QStringLiteral("Top Up ↗"));
    QTest::mouseClick(topUp, Qt::LeftButton);
    QTest::mouseClick(visibleButton(popover, "manageButton"), Qt::LeftButton);
    EXPECT_EQ(account.topUpPages.size(), 1);
    EXPECT_EQ(account.budgetsPages.size(), 1);
    EXPECT_FALSE(shown(popover, "signOutButton"));

    // Unfolding the block and typing into it survives redraws of the same form.
    QTest::mouseClick(visibleButton(popover, "switchAccountRow"), Qt::LeftButton);
    QTest::mouseClick(visibleButton(popover, "manualTokenButton"), Qt::LeftButton);
    // The form stays the same and only the error changes, so the widgets must be kept. If the form
    // were rebuilt, the row just opened would be folded again.
    account.error = QStringLiteral("Please paste a valid Korvahn token.");
    account.publish();
    EXPECT_TRUE(shown(popover, "tokenRow"));
    EXPECT_EQ(labelText(popover, "errorText"), QStringLiteral("Please paste a valid Korvahn token."));
}

// The popover over the real store: what a failed sign-in or budget save leaves on screen.
using WalletOverStoreTest = LoopbackCreditsTest;

// The gateway hands out a device code and then refuses it, so the sign-in ends by itself with no
// account.
TEST_F(WalletOverStoreTest, DeniedDeviceSignInShowsItsOwnMessageNotASuccess)
{
    gateway.route("/v1/device/code",
                  LoopbackResponse::json(R"({"device_code":"d","user_code":"QRST","verification_uri":"https://korvahn.com/d",)"
                                         R"("verification_uri_complete":"","expires_in":600,"interval":1})"));
    gateway.route("/v1/device/token", LoopbackResponse::status(400, R"({"error":"access_denied"})"));
    PlimCreditsWalletPopover popover(port.get(), QColor(255, 169, 92), PlimLanguage::en);
    popover.show();
    // Showing the popover starts a refresh. It has to be over before the sign-in begins, so that
    // the error read later comes from the sign-in.
    ASSERT_TRUE(UITestHelpers::waitFor([&] { return !store->isRefreshing(); }));
    QTest::mouseClick(visibleButton(popover, "deviceCodeButton"), Qt::LeftButton);
    // This wait relies on the click having started the sign-in at once; otherwise it would be over
    // before anything happened.
    ASSERT_TRUE(UITestHelpers::waitFor([&] { return !store->isSigningIn(); }));
    EXPECT_FALSE(store->isSignedIn());
    EXPECT_FALSE(popover.showsAccount());
    EXPECT_TRUE(shown(popover, "errorBanner"));
    EXPECT_EQ(labelText(popover, "errorText"), QStringLiteral("Device connection was denied."));
    // The code and the progress row must both go when the sign-in fails, leaving only the message.
    EXPECT_FALSE(shown(popover, "deviceCodeRow"));
    EXPECT_FALSE(shown(popover, "signInProgress"));
}

TEST_F(WalletOverStoreTest, FailedCapsSaveShowsTheGatewayErrorAndNoNotice)
{
    // The token is stored before the popover exists, so the refresh made on showing can fetch the
    // profile without a sign-in.
    ASSERT_TRUE(manager->saveToken(QStringLiteral("tok")));
    gateway.route("/v1/me", LoopbackResponse::json(R"({"available_micros":5000000,"email":"a@b.test"})"));
    gateway.route("/v1/app-budgets", LoopbackResponse::status(500, "budget store down"));
    PlimCreditsWalletPopover popover(port.get(), QColor(255, 169, 92), PlimLanguage::en);
    popover.show();
    ASSERT_TRUE(UITestHelpers::waitFor([&] { return popover.showsAccount(); }));
    // The reply names no unit, so the default of 1000 micros a credit applies: 5000000 / 1000 is
    // 5,000.
    EXPECT_EQ(labelText(popover, "balanceAmount"), QStringLiteral("5,000 cr"));
    // The cap fields are folded at first, and this click opens them so that a value can be typed
    // and saved.
    QTest::mouseClick(visibleButton(popover, "capsHeader"), Qt::LeftButton);
    auto* daily = popover.findChild<QLineEdit*>(QStringLiteral("dailyCap"));
    QTest::keyClicks(daily, QStringLiteral("25"));
    QTest::mouseClick(visibleButton(popover, "saveCaps"), Qt::LeftButton);
    // Waits for the error and for the end of the save, so the banner and the notice are read when
    // the store has settled.
    ASSERT_TRUE(UITestHelpers::waitFor([&] { return store->lastError().has_value() && !store->isSavingBudget(); }));
    // The message joins the status code and the body of the reply, so the words of the gateway
    // reach the user.
    EXPECT_EQ(labelText(popover, "errorText"), QStringLiteral("HTTP 500: budget store down"));
    // part() also finds hidden children, so this checks that the notice exists and is hidden, not
    // merely that it is missing.
    EXPECT_FALSE(part<QLabel>(popover, "capsMessage")->isVisible()) << "no success notice";
}
