/*
 * Checks the small credits button for the window header: first the look computed from account data
 * alone, then the live widget. The look is a plain value made from the sign-in flag, profile,
 * health, warnings and language, so its many cases need no window. The widget tests publish
 * changes on a fake account and follow them into the pill and the wallet it opens. Closing the
 * wallet and changing the interface language can take effect later, so those steps poll.
 */
#include "PlimCreditsHeaderPill.h"

#include "FakeCreditsAccount.h"
#include "LumiformTheme.h"
#include "PlimCreditsWalletPopover.h"
#include "UITestHelpers.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <limits>

namespace {

// With the default unit a credit is 1000 micros, so 12'500'000 micros make 12,500 credits.
PlimCreditAccountProfile profileWith(qint64 availableMicros, qint64 unit = 1000,
                                     std::optional<QString> email = QStringLiteral("a@b.test"), bool lowBalance = false)
{
    PlimCreditAccountProfile profile;
    profile.availableMicros = availableMicros;
    profile.creditUnitMicros = unit;
    profile.email = email;
    profile.lowBalance = lowBalance;
    return profile;
}

PlimBudgetWarning warningSaying(const char* message)
{
    PlimBudgetWarning warning;
    warning.severity = QStringLiteral("warning");
    warning.message = QString::fromUtf8(message);
    return warning;
}

// The colour is taken by value, so the theme colour passed in keeps its own alpha.
QColor alpha(QColor color, qreal a)
{
    color.setAlphaF(a);
    return color;
}

} // namespace

TEST(PlimCreditsHeaderPillTest, LookFollowsConnectionProfileAndHealth)
{
    using H = PlimCreditsHealthStatus;
    const QColor subtle = PlimGlassTokens::borderSubtle();
    const struct {
        const char* name;
        // The flag and the profile are both needed for a balance. With only one of them the pill
        // shows its "Credits" label and the invitation to connect.
        bool signedIn;
        std::optional<PlimCreditAccountProfile> profile;
        H health;
        QList<PlimBudgetWarning> warnings;
        // The balance divided by the unit, where a unit of 0 or less counts as 1: 42'250 / 1000
        // gives 42.25, and 7 with unit -3 gives 7. A balance below zero shows as 0. The largest
        // qint64 ends in 807 but reads 808, because the nearest double is 2^63.
        const char* label;
        const char* labelTr;
        // Label, then the e-mail, then the first warning if there is one; the second and third are
        // left out. A missing e-mail is replaced by "korvahn.com", while one that is present but
        // empty leaves nothing after the dot.
        const char* tooltip;
        // The border stays subtle for healthy and disconnected accounts. It takes the colour of
        // the dot at 0.55 alpha for a warning and 0.65 for a critical state.
        QColor dot, border;
        bool icon;
        QColor iconColor;
    } cases[] = {
        {"signed out", false, std::nullopt, H::disconnected, {}, "Credits", "Kredi",
         "Connect your korvahn.com shared credits wallet", PlimGlassTokens::textMuted(), subtle, false, {}},
        {"signed in, no profile yet", true, std::nullopt, H::disconnected, {}, "Credits", "Kredi",
         "Connect your korvahn.com shared credits wallet", PlimGlassTokens::textMuted(), subtle, false, {}},
        {"profile but signed out", false, profileWith(5'000'000), H::disconnected, {}, "Credits", "Kredi",
         "Connect your korvahn.com shared credits wallet", PlimGlassTokens::textMuted(), subtle, false, {}},
        {"healthy", true, profileWith(12'500'000), H::healthy, {}, "12,500 cr", "12.500 kr", "12,500 cr · a@b.test",
         PlimGlassTokens::success(), subtle, false, {}},
        {"unit 0 divides by 1", true, profileWith(250, 0), H::healthy, {}, "250 cr", "250 kr", "250 cr · a@b.test",
         PlimGlassTokens::success(), subtle, false, {}},
        {"unit 1", true, profileWith(42, 1), H::healthy, {}, "42 cr", "42 kr", "42 cr · a@b.test",
         PlimGlassTokens::success(), subtle, false, {}},
        {"negative unit", true, profileWith(7, -3), H::healthy, {}, "7 cr", "7 kr", "7 cr · a@b.test",
         PlimGlassTokens::success(), subtle, false, {}},
        {"no e-mail", true, profileWith(12'500, 1000, std::nullopt), H::healthy, {}, "12.5 cr", "12,5 kr",
         "12.5 cr · korvahn.com", PlimGlassTokens::success(), subtle, false, {}},
        {"empty e-mail", true, profileWith(3000, 1000, QString()), H::healthy, {}, "3 cr", "3 kr", "3 cr · ",
         PlimGlassTokens::success(), subtle, false, {}},
        {"low balance", true, profileWith(42'250, 1000, QStringLiteral("a@b.test"), true), H::warning, {}, "42.25 cr",
         "42,25 kr", "42.25 cr · a@b.test", PlimGlassTokens::warning(), alpha(PlimGlassTokens::warning(), 0.55), true,
         PlimGlassTokens::warning()},
        {"three warnings", true, profileWith(500'000), H::warning,
         {warningSaying("Near today's cap"), warningSaying("second"), warningSaying("third")}, "500 cr", "500 kr",
         "500 cr · a@b.test — Near today's cap", PlimGlassTokens::warning(), alpha(PlimGlassTokens::warning(), 0.55), true,
         PlimGlassTokens::warning()},
        {"negative balance", true, profileWith(-4000), H::critical, {}, "0 cr", "0 kr", "0 cr · a@b.test",
         PlimGlassTokens::danger(), alpha(PlimGlassTokens::danger(), 0.65), true, PlimGlassTokens::danger()},
        {"largest balance, no exponent", true, profileWith(std::numeric_limits<qint64>::max(), 1), H::healthy, {},
         "9,223,372,036,854,775,808 cr", "9.223.372.036.854.775.808 kr",
         "9,223,372,036,854,775,808 cr · a@b.test", PlimGlassTokens::success(), subtle, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto en = PlimCreditsPillLook::make(c.signedIn, c.profile, c.health, c.warnings, PlimLanguage::en);
        const auto tr = PlimCreditsPillLook::make(c.signedIn, c.profile, c.health, c.warnings, PlimLanguage::tr);
        EXPECT_EQ(en.label, QString::fromUtf8(c.label));
        EXPECT_EQ(tr.label, QString::fromUtf8(c.labelTr));
        EXPECT_EQ(en.tooltip, QString::fromUtf8(c.tooltip));
        EXPECT_EQ(en.dotColor, c.dot);
        EXPECT_EQ(en.borderColor, c.border);
        EXPECT_EQ(en.showsWarningIcon, c.icon);
        // Cases without an icon leave this colour unset, so it is compared only where the icon is
        // drawn.
        if (c.icon) {
            EXPECT_EQ(en.warningIconColor, c.iconColor);
        }
    }
    // The table holds tooltips in English only, so the Turkish invitation is checked here.
    EXPECT_EQ(PlimCreditsPillLook::make(false, std::nullopt, H::disconnected, {}, PlimLanguage::tr).tooltip,
              QStringLiteral("korvahn.com ortak kredi cüzdanınızı bağlayın"));
}

TEST(PlimCreditsHeaderPillTest, ShowingRefreshesStaleDataAndClicksToggleTheWallet)
{
    FakeCreditsAccount account;
    PlimCreditsHeaderPill pill(&account, QColor(255, 169, 92), PlimLanguage::en);
    // Building the pill must not ask for data; the request belongs to showing it, and it is made
    // again each time the pill is shown.
    EXPECT_TRUE(account.staleRefreshes.isEmpty());
    pill.show();
    ASSERT_EQ(account.staleRefreshes, QList<double>{300});
    pill.hide();
    pill.show();
    EXPECT_EQ(account.staleRefreshes.size(), 2);
    EXPECT_EQ(pill.text(), QStringLiteral("Credits"));
    EXPECT_FALSE(pill.uiState().isPopoverPresented());

    QTest::mouseClick(&pill, Qt::LeftButton);
    ASSERT_TRUE(pill.uiState().isPopoverPresented());
    ASSERT_NE(pill.popover(), nullptr);
    EXPECT_TRUE(pill.popover()->isVisible());
    EXPECT_EQ(pill.popover()->resolvedLanguage(), PlimLanguage::en);
    EXPECT_EQ(account.staleRefreshes.size(), 3) << "the wallet refreshes stale data when it shows";

    // Signing in while the wallet is open redraws pill and wallet in place.
    account.signedIn = true;
    account.account = profileWith(2'500'000);
    account.health = PlimCreditsHealthStatus::healthy;
    // Flag, profile and health are set before this call, so the pill and the open wallet redraw
    // once from a complete state.
    account.publish();
    EXPECT_EQ(pill.text(), QStringLiteral("2,500 cr"));
    EXPECT_TRUE(pill.popover()->showsAccount());

    // A second click closes it; no second wallet opens.
    pill.click();
    ASSERT_TRUE(UITestHelpers::waitFor([&] { return !pill.uiState().isPopoverPresented(); }));
    // The flag and the wallet object are awaited separately. The next click comes only when the
    // old wallet is gone, so the count of one below cannot include it.
    ASSERT_TRUE(UITestHelpers::waitFor([&] { return pill.popover() == nullptr; }));
    pill.click();
    EXPECT_TRUE(pill.uiState().isPopoverPresented());
    EXPECT_EQ(pill.findChildren<PlimCreditsWalletPopover*>().size(), 1);
    // Dismissing the popup clears the flag.
    pill.popover()->window()->close();
    ASSERT_TRUE(UITestHelpers::waitFor([&] { return !pill.uiState().isPopoverPresented(); }));
}

TEST(PlimCreditsHeaderPillTest, WithoutALanguageOfItsOwnItFollowsTheInterface)
{
    // The interface language is shared by the whole program, so the test sets it here and puts
    // English back at the end.
    PlimLanguage::setCurrent(PlimLanguage::en);
    FakeCreditsAccount account;
    account.signedIn = true;
    account.account = profileWith(12'500'000);
    account.health = PlimCreditsHealthStatus::healthy;
    PlimCreditsHeaderPill pill(&account, QColor(255, 169, 92), std::nullopt);
    pill.show();
    EXPECT_EQ(pill.text(), QStringLiteral("12,500 cr"));
    // Measured while the account is healthy, so without the icon that is added later.
    const int narrow = pill.sizeHint().width();
    // The wallet is opened before the language changes, to show that the change reaches an open
    // wallet as well as the pill.
    QTest::mouseClick(&pill, Qt::LeftButton);
    ASSERT_NE(pill.popover(), nullptr);
    PlimLanguage::setCurrent(PlimLanguage::tr);
    ASSERT_TRUE(UITestHelpers::waitFor([&] { return pill.text() == QStringLiteral("12.500 kr"); }));
    EXPECT_EQ(pill.toolTip().contains(QStringLiteral("12.500 kr · a@b.test")), true);
    ASSERT_TRUE(UITestHelpers::waitFor([&] { return pill.popover()->resolvedLanguage() == PlimLanguage::tr; }));
    ASSERT_TRUE(UITestHelpers::waitFor([&] {
        auto* title = pill.popover()->findChild<QLabel*>(QStringLiteral("walletTitle"));
        // A title that is not there yet counts as "not ready", so the wait goes on instead of
        // reading through a null pointer.
        return title && title->text() == QStringLiteral("Korvahn Kredisi");
    }));
    // The warning icon widens the pill.
    account.health = PlimCreditsHealthStatus::warning;
    account.publish();
    EXPECT_TRUE(pill.look().showsWarningIcon);
    EXPECT_GT(pill.sizeHint().width(), narrow);
    PlimLanguage::setCurrent(PlimLanguage::en);
}
