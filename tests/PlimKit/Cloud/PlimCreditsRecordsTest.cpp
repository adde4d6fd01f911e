/*
 * Checks how the credits records are read from JSON and what is worked out from them: defaults for
 * absent keys, refusal of incomplete or wrongly typed objects, balances, budget ratios and error
 * texts. The parsing tests turn a literal into an object and check that fromJson gave a record
 * before they read its fields. Balances are 64-bit counts of micros, and sums or conversions that
 * leave the range must stop at its ends. The language is process-wide state, so the error tests
 * change it through a guard that sets English again.
 */
#include "PlimCreditsRecords.h"

#include "PlimCreditsAccountManager.h"
#include "PlimJSON.h"
#include "PlimLanguage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Text that does not parse becomes an empty object, so a typo in a literal shows up as missing
// keys.
QJsonObject object(const char* json)
{
    return PlimJSON::parseObject(QByteArray(json)).value_or(QJsonObject());
}

// Restores English rather than the language that was set before, so guards should not be nested:
// the end of an inner one would undo the outer one's choice.
class LanguageGuard {
public:
    explicit LanguageGuard(PlimLanguage language) { PlimLanguage::setCurrent(language); }
    ~LanguageGuard() { PlimLanguage::setCurrent(PlimLanguage::en); }
};

} // namespace

TEST(PlimCreditsRecords, EmptyProfileTakesDefaults)
{
    // No key of a profile is required, so an empty object is a valid one.
    const auto profile = PlimCreditAccountProfile::fromJson(QJsonObject());
    ASSERT_TRUE(profile);
    EXPECT_FALSE(profile->userId || profile->email || profile->name);
    EXPECT_EQ(profile->balanceMicros, 0);
    EXPECT_EQ(profile->creditUnitMicros, 1000);
    EXPECT_FALSE(profile->lowBalance);
    EXPECT_EQ(profile->portalUrl, QString::fromLatin1(PlimCreditsAccountManager::defaultPortalURL));
    EXPECT_FALSE(profile->appBudgets || profile->currentAppBudget || profile->budgetWarnings);

    // Absent and empty differ for the portal address: without the key the default applies, but an
    // empty string is kept. A null user_id counts as absent.
    const auto emptyPortal = PlimCreditAccountProfile::fromJson(object(R"({"portal_url":"","user_id":null})"));
    ASSERT_TRUE(emptyPortal);
    EXPECT_EQ(emptyPortal->portalUrl, QString());
    EXPECT_FALSE(emptyPortal->userId);
}

TEST(PlimCreditsRecords, ProfileBalanceAndUnit)
{
    auto profile = PlimCreditAccountProfile::fromJson(object(R"({"available_micros":5000,"held_micros":700,"credit_unit_micros":0})"));
    ASSERT_TRUE(profile);
    // With no balance_micros in the JSON the balance is available plus held: 5000 + 700 = 5700.
    EXPECT_EQ(profile->balanceMicros, 5700);
    // A unit of 0 is raised to 1, which keeps the division into credits defined: 5000 / 1 = 5000.
    EXPECT_EQ(profile->creditUnitMicros, 1);
    EXPECT_EQ(profile->creditsAvailable(), 5000.0);
    // Sums that do not fit saturate instead of wrapping.
    profile = PlimCreditAccountProfile::fromJson(object(R"({"available_micros":9223372036854775807,"held_micros":10})"));
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->balanceMicros, std::numeric_limits<qint64>::max());
}

TEST(PlimCreditsRecords, ProfileRoundTripsAndRejectsBadNesting)
{
    // The optional fields and nested lists are filled in, so one that toJson() dropped would make
    // the copy unequal.
    const auto full = PlimCreditAccountProfile::fromJson(object(
        R"({"user_id":"u","email":"e@x.y","name":"N","balance_micros":9,"held_micros":2,"available_micros":7,)"
        R"("credit_unit_micros":500,"low_balance":true,"portal_url":"https://p.test","low_balance_threshold_credits":12.5,)"
        R"("app_budgets":[{"app":"A","daily_limit_credits":3}],"current_app_budget":{"app":"A"},)"
        R"("budget_warnings":[{"kind":"k","severity":"warn","message":"m"}]})"));
    ASSERT_TRUE(full);
    const auto again = PlimCreditAccountProfile::fromJson(full->toJson());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *full);

    // A single bad part fails the whole profile: a budget without its app, an app that is a
    // number, a warning without its message, an amount given as text, a list item that is no
    // object.
    for (const char* bad : { R"({"app_budgets":[{"daily_limit_credits":3}]})", R"({"current_app_budget":{"app":5}})",
                             R"({"budget_warnings":[{"kind":"k","severity":"s"}]})", R"({"available_micros":"1"})",
                             R"({"app_budgets":[1]})" }) {
        EXPECT_FALSE(PlimCreditAccountProfile::fromJson(object(bad))) << bad;
    }
}

TEST(PlimCreditsRecords, BudgetStatusDerivedValues)
{
    auto budget = PlimAppBudgetStatus::fromJson(object(R"({"app":"Tavrel"})"));
    ASSERT_TRUE(budget);
    EXPECT_EQ(budget->spentTodayCredits, 0.0);
    EXPECT_FALSE(budget->nearLimit || budget->exceeded || budget->hasAnyLimit());
    EXPECT_FALSE(budget->effectiveDailyRatio() || budget->effectiveMonthlyRatio());
    EXPECT_EQ(budget->id(), QStringLiteral("Tavrel"));

    budget = PlimAppBudgetStatus::fromJson(object(R"({"app":"T","daily_limit_credits":200,"spent_today_credits":50})"));
    // With no ratio in the JSON it is worked out from the amounts: 50 / 200 = 0.25.
    EXPECT_EQ(budget->effectiveDailyRatio(), 0.25);
    EXPECT_TRUE(budget->hasAnyLimit());
    // A ratio sent along wins over the 0.25 that the amounts would give.
    budget = PlimAppBudgetStatus::fromJson(object(R"({"app":"T","daily_limit_credits":200,"spent_today_credits":50,"daily_ratio":0.9})"));
    EXPECT_EQ(budget->effectiveDailyRatio(), 0.9);
    // A limit of 0 counts as no limit, so there is no ratio and no division by zero.
    budget = PlimAppBudgetStatus::fromJson(object(R"({"app":"T","daily_limit_credits":0,"spent_today_credits":50})"));
    EXPECT_FALSE(budget->effectiveDailyRatio());
    EXPECT_FALSE(budget->hasAnyLimit());
    EXPECT_FALSE(PlimAppBudgetStatus::fromJson(object(R"({"daily_limit_credits":1})")));
    EXPECT_FALSE(PlimAppBudgetStatus::fromJson(object(R"({"app":null})")));
}

TEST(PlimCreditsRecords, WarningIdentityAndSeverity)
{
    const auto warning = PlimBudgetWarning::fromJson(object(R"({"kind":"cap","severity":"CRITICAL","message":"m"})"));
    ASSERT_TRUE(warning);
    EXPECT_TRUE(warning->isCritical());
    // The identity joins the fields with bars and leaves an empty place for one the JSON lacks. It
    // keeps the severity as written, while isCritical() ignores letter case.
    EXPECT_EQ(warning->id(), QStringLiteral("cap|CRITICAL||m"));
    EXPECT_FALSE(PlimBudgetWarning::fromJson(object(R"({"kind":"cap","severity":"low","message":"m"})"))->isCritical());
}

TEST(PlimCreditsRecords, DeviceStartAndProvidersNeedEveryKey)
{
    // Only verification_uri_complete is missing here, and that is enough to refuse the object.
    EXPECT_FALSE(PlimDeviceSignInStart::fromJson(
        object(R"({"device_code":"d","user_code":"u","verification_uri":"v","expires_in":1,"interval":1})")));
    const auto start = PlimDeviceSignInStart::fromJson(object(
        R"({"device_code":"d","user_code":"u","verification_uri":"v","verification_uri_complete":"vc","expires_in":1,"interval":2})"));
    ASSERT_TRUE(start);
    EXPECT_EQ(*PlimDeviceSignInStart::fromJson(start->toJson()), *start);
    EXPECT_FALSE(PlimGatewayAIModelsResponse::fromJson(object(R"({"credit_unit_micros":1,"providers":[]})")));
    // The required lists are present this time, but a provider holding nothing except an id is
    // refused and takes the whole response with it.
    EXPECT_FALSE(PlimGatewayAIModelsResponse::fromJson(object(R"({"credit_unit_micros":1,"aliases":[],"providers":[{"id":"x"}]})")));
    EXPECT_EQ(PlimDevicePollResult::approved(QStringLiteral("a")), PlimDevicePollResult::approved(QStringLiteral("a")));
    // Equality covers the token carried along, not just the kind of result.
    EXPECT_FALSE(PlimDevicePollResult::approved(QStringLiteral("a")) == PlimDevicePollResult::approved(QStringLiteral("b")));
}

TEST(PlimCreditsRecords, UpdatingBalance)
{
    PlimCreditAccountProfile profile;
    profile.heldMicros = 100;
    // The first argument is scaled by a million and rounded: 1.2345675 becomes 1,234,568 micros,
    // where cutting off would give 1,234,567. The 100 held micros are then added to the balance.
    auto updated = profile.updatingBalance(1.2345675, std::nullopt);
    EXPECT_EQ(updated.availableMicros, 1'234'568);
    EXPECT_EQ(updated.balanceMicros, 1'234'668);

    // A negative amount is raised to zero, and an available balance of zero counts as low.
    updated = profile.updatingBalance(-3, std::nullopt);
    EXPECT_EQ(updated.availableMicros, 0);
    EXPECT_TRUE(updated.lowBalance);

    EXPECT_EQ(profile.updatingBalance(std::nullopt, std::nullopt), profile);
    // NaN is treated like an absent amount and leaves the profile unchanged.
    EXPECT_EQ(profile.updatingBalance(std::nan(""), std::nan("")), profile);

    // The second argument is in credits, so the default unit of 1000 micros applies: 2500 × 1000 =
    // 2,500,000.
    updated = profile.updatingBalance(std::nullopt, 2500);
    EXPECT_EQ(updated.availableMicros, 2'500'000);
    EXPECT_FALSE(updated.lowBalance);
    // The threshold is in credits as well: 2500 is below 3000, so the same amount is now low.
    profile.lowBalanceThresholdCredits = 3000;
    EXPECT_TRUE(profile.updatingBalance(std::nullopt, 2500).lowBalance);

    // Amounts beyond the 64-bit range saturate instead of overflowing.
    updated = profile.updatingBalance(1e300, std::nullopt);
    EXPECT_EQ(updated.availableMicros, std::numeric_limits<qint64>::max());
    EXPECT_EQ(updated.balanceMicros, std::numeric_limits<qint64>::max());
    // The lower end holds too: a huge negative product and a sum one below the minimum both stay
    // at the minimum.
    EXPECT_EQ(PlimCreditsMoney::saturatingMicros(-1e300, 1e6), std::numeric_limits<qint64>::min());
    EXPECT_EQ(PlimCreditsMoney::saturatingAdd(std::numeric_limits<qint64>::min(), -1), std::numeric_limits<qint64>::min());
}

TEST(PlimCreditsRecords, ErrorTextsInBothLanguages)
{
    using Kind = PlimCreditsError::Kind;
    // Text passed in by the caller, as for serverError and signInFailed, is the same in both
    // languages; the other rows are translated.
    const struct {
        PlimCreditsError error;
        const char* en;
        const char* tr;
    } cases[] = {
        { PlimCreditsError::insufficientCredits(5), "Insufficient Korvahn Credits. Top up at korvahn.com or switch to your own API key / local Ollama.",
          "Korvahn Krediniz yetersiz. korvahn.com üzerinden kredi yükleyebilir veya kendi API anahtarınıza / yerel Ollama'ya geçebilirsiniz." },
        { PlimCreditsError::serverError(502, QStringLiteral("gone")), "HTTP 502: gone", "HTTP 502: gone" },
        { PlimCreditsError::signInFailed(QStringLiteral("User declined")), "User declined", "User declined" },
        { PlimCreditsError::invalidGatewayURL(), "Invalid Korvahn API gateway URL.", "Geçersiz Korvahn API geçit adresi." },
        { PlimCreditsError::notSignedIn(), "Connect your korvahn.com account first to use Korvahn Credits.",
          "Korvahn Kredisi kullanmak için önce korvahn.com hesabınızı bağlayın." },
        { PlimCreditsError::unauthorized(), "Your Korvahn session expired. Please reconnect your korvahn.com account.",
          "Korvahn oturumunuzun süresi doldu. Lütfen korvahn.com hesabınızı yeniden bağlayın." },
        { PlimCreditsError::signInTimedOut(), "Browser sign-in timed out. Please try connecting again.",
          "Tarayıcı bağlantısı zaman aşımına uğradı. Lütfen yeniden bağlanmayı deneyin." },
        { PlimCreditsError::signInCancelled(), "Sign-in was cancelled.", "Hesap bağlantısı iptal edildi." },
    };
    // The same error object is asked in both languages, so the text must be chosen when
    // errorDescription() is called and not when the error is made.
    for (const auto& c : cases) {
        {
            LanguageGuard english(PlimLanguage::en);
            EXPECT_EQ(c.error.errorDescription(), QString::fromUtf8(c.en));
        }
        {
            LanguageGuard turkish(PlimLanguage::tr);
            EXPECT_EQ(c.error.errorDescription(), QString::fromUtf8(c.tr));
        }
    }
    LanguageGuard turkish(PlimLanguage::tr);
    EXPECT_TRUE(PlimCreditsError::insecureGatewayURL(QStringLiteral("http://x.test")).errorDescription().contains(QStringLiteral("güvenli değil")));
    EXPECT_EQ(PlimCreditsError::insecureGatewayURL(QStringLiteral("a")).kind, Kind::insecureGatewayURL);
}

TEST(PlimCreditsRecords, ServerTextsAreCutAndRedacted)
{
    // Long enough to be cut, with a token value at the very start, where cutting alone would leave
    // it in place.
    const QString body = QStringLiteral("{\"access_token\":\"abcdef123456\"} ") + QString(1000, QLatin1Char('y'));
    const PlimCreditsError error = PlimCreditsError::serverError(500, body);
    EXPECT_FALSE(error.message.contains(QStringLiteral("abcdef123456")));
    // At most 513 characters, the closing ellipsis included.
    EXPECT_LE(error.message.size(), 513);
    EXPECT_TRUE(error.message.endsWith(QChar(0x2026)));
    EXPECT_EQ(PlimCreditsError::serverError(404, QStringLiteral("short")).message, QStringLiteral("short"));
}
