/*
 * Turns the gateway's JSON into records and back, derives balances and budget ratios from them,
 * and words the errors of the account calls in English or Turkish. Each fromJson reads its fields
 * through a PlimJsonReader and checks it before returning, so callers get a complete record or an
 * error text, not a half-filled one. Nested records pass their error up with the field and index
 * in front. Amounts are kept as whole micros, and credits are worked out from them through the
 * credit unit. Server texts are redacted and shortened when the error is made, so errorDescription
 * can show them as they are.
 */
#include "PlimCreditsRecords.h"

#include "PlimAppLogger.h"
#include "PlimGatewayLocation.h"
#include "PlimJSON.h"
#include "PlimText.h"

#include <QJsonArray>

#include <cmath>
#include <limits>

namespace PlimCreditsMoney {

// Converts an amount to whole micros: 1.5 with a scale of 1,000,000 gives 1,500,000. NaN gives 0,
// and values out of range stop at the nearest end of qint64, because casting them directly would
// be undefined behaviour.
qint64 saturatingMicros(double value, double scale)
{
    // The product may overflow to infinity; the two range checks below catch that as well.
    const double scaled = value * scale;
    if (std::isnan(scaled)) {
        return 0;
    }
    const double rounded = std::round(scaled); // halves away from zero
    // 2^63 is exactly representable; anything at or above it does not fit.
    constexpr double limit = 9223372036854775808.0;
    // Compares with 2^63 and not with the qint64 maximum, since 2^63 - 1 has no exact double and
    // would be rounded up to 2^63 anyway.
    if (rounded >= limit) {
        return std::numeric_limits<qint64>::max();
    }
    // Strictly less, because -2^63 itself still fits.
    if (rounded < -limit) {
        return std::numeric_limits<qint64>::min();
    }
    return static_cast<qint64>(rounded);
}

qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        // Two numbers overflow only when they have the same sign, so the sign of b alone tells
        // which end was passed.
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    }
    return sum;
}

} // namespace PlimCreditsMoney

namespace {

// An absent value leaves the key out instead of writing null or 0, so reading the object back
// gives an absent value again.
void putOptional(QJsonObject& object, const QString& key, const std::optional<double>& value)
{
    if (value) {
        object.insert(key, PlimJSON::number(*value));
    }
}

void putOptional(QJsonObject& object, const QString& key, const std::optional<QString>& value)
{
    if (value) {
        object.insert(key, *value);
    }
}

// An absent key gives nullopt, while an empty array gives an empty list, and toJson keeps the two
// apart. A bad item gives nullopt too, so only reader.ok() tells "not sent" from "broken". One bad
// item rejects the whole list.
template <typename T>
std::optional<QList<T>> optionalList(PlimJsonReader& reader, const QString& key)
{
    const auto array = reader.optArray(key);
    if (!array || !reader.ok()) {
        return std::nullopt;
    }
    QList<T> items;
    items.reserve(array->size());
    for (qsizetype i = 0; i < array->size(); ++i) {
        const QJsonValue value = array->at(i);
        if (!value.isObject()) {
            reader.fail(QStringLiteral("%1[%2] is not an object").arg(reader.pathFor(key)).arg(i));
            return std::nullopt;
        }
        auto item = T::fromJson(value.toObject());
        if (!item) {
            // The item's own message is inserted last, because a "%1" inside it would otherwise be
            // replaced by the next arg().
            reader.fail(QStringLiteral("%1[%2]: %3").arg(reader.pathFor(key)).arg(i).arg(item.error()));
            return std::nullopt;
        }
        items.push_back(std::move(*item));
    }
    return items;
}

template <typename T>
QJsonArray toArray(const QList<T>& items)
{
    QJsonArray array;
    for (const T& item : items) {
        array.push_back(item.toJson());
    }
    return array;
}

QString portalHost()
{
    return PlimGatewayLocation::portalHostName();
}

} // namespace

// ---- Device sign-in ----

std::expected<PlimDeviceSignInStart, QString> PlimDeviceSignInStart::fromJson(const QJsonObject& object)
{
    PlimJsonReader reader(object);
    PlimDeviceSignInStart start;
    start.deviceCode = reader.string(QStringLiteral("device_code"));
    start.userCode = reader.string(QStringLiteral("user_code"));
    start.verificationURI = reader.string(QStringLiteral("verification_uri"));
    start.verificationURIComplete = reader.string(QStringLiteral("verification_uri_complete"));
    start.expiresIn = reader.int64(QStringLiteral("expires_in"));
    start.interval = reader.int64(QStringLiteral("interval"));
    // All six fields are required. The reader collects failures, so one check after the last read
    // covers them all, and it must stay ahead of the return.
    if (!reader.ok()) {
        return std::unexpected(reader.error());
    }
    return start;
}

QJsonObject PlimDeviceSignInStart::toJson() const
{
    return {
        { QStringLiteral("device_code"), deviceCode },
        { QStringLiteral("user_code"), userCode },
        { QStringLiteral("verification_uri"), verificationURI },
        { QStringLiteral("verification_uri_complete"), verificationURIComplete },
        { QStringLiteral("expires_in"), expiresIn },
        { QStringLiteral("interval"), interval },
    };
}

// ---- Budgets ----

namespace {

// A ratio sent by the gateway wins, even when it is 0. Otherwise 30 spent of a limit of 120 gives
// 0.25, and 150 gives 1.25, as nothing is capped. Without a positive limit there is no ratio,
// which also avoids a division by zero.
std::optional<double> ratio(std::optional<double> explicitRatio, std::optional<double> limit, double spent)
{
    if (explicitRatio) {
        return explicitRatio;
    }
    if (limit && *limit > 0) {
        return spent / *limit;
    }
    return std::nullopt;
}

} // namespace

std::optional<double> PlimAppBudgetStatus::effectiveDailyRatio() const
{
    return ratio(dailyRatio, dailyLimitCredits, spentTodayCredits);
}

std::optional<double> PlimAppBudgetStatus::effectiveMonthlyRatio() const
{
    return ratio(monthlyRatio, monthlyLimitCredits, spentMonthCredits);
}

// A limit of 0 counts as no limit, the same reading that ratio() gives it.
bool PlimAppBudgetStatus::hasAnyLimit() const
{
    return (dailyLimitCredits && *dailyLimitCredits > 0) || (monthlyLimitCredits && *monthlyLimitCredits > 0);
}

// Only "app" is required. Missing spending counts as 0 and missing flags as false, but limits and
// ratios stay absent, so that the effective ratios can tell "not sent" from 0. saveAppBudget
// relies on "app" being required to recognise a wrapped answer.
std::expected<PlimAppBudgetStatus, QString> PlimAppBudgetStatus::fromJson(const QJsonObject& object)
{
    PlimJsonReader reader(object);
    PlimAppBudgetStatus status;
    status.app = reader.string(QStringLiteral("app"));
    status.dailyLimitCredits = reader.optNumber(QStringLiteral("daily_limit_credits"));
    status.monthlyLimitCredits = reader.optNumber(QStringLiteral("monthly_limit_credits"));
    status.spentTodayCredits = reader.optNumber(QStringLiteral("spent_today_credits")).value_or(0);
    status.spentMonthCredits = reader.optNumber(QStringLiteral("spent_month_credits")).value_or(0);
    status.dailyRatio = reader.optNumber(QStringLiteral("daily_ratio"));
    status.monthlyRatio = reader.optNumber(QStringLiteral("monthly_ratio"));
    status.nearLimit = reader.optBoolean(QStringLiteral("near_limit")).value_or(false);
    status.exceeded = reader.optBoolean(QStringLiteral("exceeded")).value_or(false);
    status.lowBalanceThresholdCredits = reader.optNumber(QStringLiteral("low_balance_threshold_credits"));
    if (!reader.ok()) {
        return std::unexpected(reader.error());
    }
    return status;
}

QJsonObject PlimAppBudgetStatus::toJson() const
{
    // Spending and flags are written in every case, so a value that the gateway left out comes
    // back from here as an explicit 0 or false.
    QJsonObject object {
        { QStringLiteral("app"), app },
        { QStringLiteral("spent_today_credits"), PlimJSON::number(spentTodayCredits) },
        { QStringLiteral("spent_month_credits"), PlimJSON::number(spentMonthCredits) },
        { QStringLiteral("near_limit"), nearLimit },
        { QStringLiteral("exceeded"), exceeded },
    };
    putOptional(object, QStringLiteral("daily_limit_credits"), dailyLimitCredits);
    putOptional(object, QStringLiteral("monthly_limit_credits"), monthlyLimitCredits);
    // Writes the ratio as received, not the effective one. A computed ratio stored here would
    // later count as explicit and no longer follow the spending.
    putOptional(object, QStringLiteral("daily_ratio"), dailyRatio);
    putOptional(object, QStringLiteral("monthly_ratio"), monthlyRatio);
    putOptional(object, QStringLiteral("low_balance_threshold_credits"), lowBalanceThresholdCredits);
    return object;
}

// ---- Warnings ----

QString PlimBudgetWarning::id() const
{
    // Built from the content, so the same warning keeps its id from one profile to the next, and a
    // changed message makes a new one. Kind "daily", severity "critical", no app and message
    // "Over" give "daily|critical||Over"; an empty app gives the same id as none.
    return kind + QLatin1Char('|') + severity + QLatin1Char('|') + app.value_or(QString()) + QLatin1Char('|') + message;
}

bool PlimBudgetWarning::isCritical() const
{
    // Ignores case, so "Critical" counts too, although id() keeps the spelling as sent.
    return severity.toLower() == QLatin1String("critical");
}

std::expected<PlimBudgetWarning, QString> PlimBudgetWarning::fromJson(const QJsonObject& object)
{
    PlimJsonReader reader(object);
    PlimBudgetWarning warning;
    warning.kind = reader.string(QStringLiteral("kind"));
    warning.severity = reader.string(QStringLiteral("severity"));
    // The one field a warning may lack; without any of the others the warning is refused, and the
    // profile that contains it as well.
    warning.app = reader.optString(QStringLiteral("app"));
    warning.message = reader.string(QStringLiteral("message"));
    if (!reader.ok()) {
        return std::unexpected(reader.error());
    }
    return warning;
}

QJsonObject PlimBudgetWarning::toJson() const
{
    QJsonObject object {
        { QStringLiteral("kind"), kind },
        { QStringLiteral("severity"), severity },
        { QStringLiteral("message"), message },
    };
    putOptional(object, QStringLiteral("app"), app);
    return object;
}

// ---- Profile ----

qint64 PlimCreditAccountProfile::effectiveUnit() const
{
    // Units of 1, 0 or below all count as 1, so the divisions by this value cannot hit zero, even
    // in a profile that was not made by fromJson.
    return creditUnitMicros < 2 ? 1 : creditUnitMicros;
}

double PlimCreditAccountProfile::creditsAvailable() const
{
    // With a unit of 1000, 2,500,000 micros are 2500 credits.
    return static_cast<double>(availableMicros) / static_cast<double>(effectiveUnit());
}

double PlimCreditAccountProfile::creditsHeld() const
{
    return static_cast<double>(heldMicros) / static_cast<double>(effectiveUnit());
}

double PlimCreditAccountProfile::availableUSD() const
{
    // The dollar scale is fixed and does not depend on the credit unit: the same 2,500,000 micros
    // are 2.5 dollars whatever a credit is worth.
    return static_cast<double>(availableMicros) / 1'000'000.0;
}

// Returns a changed copy and leaves this profile as it is. Dollars win over credits when both are
// given; if neither is a finite number, the copy equals the original, so a bad figure cannot wipe
// a known balance.
PlimCreditAccountProfile PlimCreditAccountProfile::updatingBalance(std::optional<double> usd,
                                                                   std::optional<double> credits) const
{
    const qint64 unit = effectiveUnit();
    qint64 available = 0;
    if (usd && std::isfinite(*usd)) {
        available = PlimCreditsMoney::saturatingMicros(*usd, 1'000'000.0);
    } else if (credits && std::isfinite(*credits)) {
        // Credits are scaled by the unit: 1500 credits at a unit of 1000 are 1,500,000 micros, the
        // same as 1.5 dollars in the branch above.
        available = PlimCreditsMoney::saturatingMicros(*credits, static_cast<double>(unit));
    } else {
        return *this;
    }
    // A negative figure becomes 0, which also sets the low-balance flag below.
    available = std::max<qint64>(available, 0);

    PlimCreditAccountProfile copy = *this;
    copy.availableMicros = available;
    // Keeps the balance equal to available plus held, the same sum that fromJson uses when the
    // gateway sends no balance. The held amount is not touched by an update.
    copy.balanceMicros = PlimCreditsMoney::saturatingAdd(available, heldMicros);
    copy.creditUnitMicros = unit;
    const double threshold = lowBalanceThresholdCredits.value_or(2000.0);
    // Zero is tested by itself, because with a threshold of 0 the comparison alone would not flag
    // an empty account. With the default threshold and a unit of 1000, 1,999,000 micros are low
    // and 2,000,000 are not.
    copy.lowBalance = available == 0 || (static_cast<double>(available) / static_cast<double>(unit)) < threshold;
    return copy;
}

// No field is required, so an empty object gives a valid profile with zero amounts. A field that
// is present but broken, also inside a nested budget or warning, still fails the whole profile.
std::expected<PlimCreditAccountProfile, QString> PlimCreditAccountProfile::fromJson(const QJsonObject& object)
{
    PlimJsonReader reader(object);
    PlimCreditAccountProfile profile;
    profile.userId = reader.optString(QStringLiteral("user_id"));
    profile.email = reader.optString(QStringLiteral("email"));
    profile.name = reader.optString(QStringLiteral("name"));
    profile.availableMicros = reader.optInt64(QStringLiteral("available_micros")).value_or(0);
    profile.heldMicros = reader.optInt64(QStringLiteral("held_micros")).value_or(0);
    // The fallback adds the two amounts read above, so those reads must come first.
    profile.balanceMicros = reader.optInt64(QStringLiteral("balance_micros"))
                                .value_or(PlimCreditsMoney::saturatingAdd(profile.heldMicros, profile.availableMicros));
    const auto unit = reader.optInt64(QStringLiteral("credit_unit_micros"));
    // A missing unit means 1000, while a sent unit of 1 or less becomes 1: 0 turns into 1, and 250
    // stays 250.
    profile.creditUnitMicros = !unit ? 1000 : (*unit <= 1 ? 1 : *unit);
    profile.lowBalance = reader.optBoolean(QStringLiteral("low_balance")).value_or(false);
    profile.portalUrl = reader.optString(QStringLiteral("portal_url"))
                            .value_or(QString::fromLatin1(PlimGatewayLocation::defaultPortalURL));
    profile.lowBalanceThresholdCredits = reader.optNumber(QStringLiteral("low_balance_threshold_credits"));
    profile.appBudgets = optionalList<PlimAppBudgetStatus>(reader, QStringLiteral("app_budgets"));
    // Once an earlier field has failed, the nested object is not decoded, as the profile is
    // refused anyway.
    if (const auto current = reader.optObjectValue(QStringLiteral("current_app_budget")); current && reader.ok()) {
        auto status = PlimAppBudgetStatus::fromJson(*current);
        if (!status) {
            reader.fail(QStringLiteral("current_app_budget: %1").arg(status.error()));
        } else {
            profile.currentAppBudget = std::move(*status);
        }
    }
    profile.budgetWarnings = optionalList<PlimBudgetWarning>(reader, QStringLiteral("budget_warnings"));
    if (!reader.ok()) {
        return std::unexpected(reader.error());
    }
    return profile;
}

QJsonObject PlimCreditAccountProfile::toJson() const
{
    QJsonObject object {
        { QStringLiteral("balance_micros"), balanceMicros },
        { QStringLiteral("held_micros"), heldMicros },
        { QStringLiteral("available_micros"), availableMicros },
        { QStringLiteral("credit_unit_micros"), creditUnitMicros },
        { QStringLiteral("low_balance"), lowBalance },
        { QStringLiteral("portal_url"), portalUrl },
    };
    putOptional(object, QStringLiteral("user_id"), userId);
    putOptional(object, QStringLiteral("email"), email);
    putOptional(object, QStringLiteral("name"), name);
    putOptional(object, QStringLiteral("low_balance_threshold_credits"), lowBalanceThresholdCredits);
    // An empty list is still written, as [], so a reader can tell "no budgets" from "budgets not
    // sent".
    if (appBudgets) {
        object.insert(QStringLiteral("app_budgets"), toArray(*appBudgets));
    }
    if (currentAppBudget) {
        object.insert(QStringLiteral("current_app_budget"), currentAppBudget->toJson());
    }
    if (budgetWarnings) {
        object.insert(QStringLiteral("budget_warnings"), toArray(*budgetWarnings));
    }
    return object;
}

// ---- AI providers ----

namespace {

// The key itself is required, unlike in optionalList. After a failure the returned list may be
// partial, so callers must check reader.ok() before using it.
QList<QString> stringList(PlimJsonReader& reader, const QString& key)
{
    const QJsonArray array = reader.array(key);
    QList<QString> list;
    // Testing reader.ok() in the condition keeps the loop from starting when the array could not
    // be read.
    for (qsizetype i = 0; reader.ok() && i < array.size(); ++i) {
        if (!array.at(i).isString()) {
            reader.fail(QStringLiteral("%1[%2] is not a string").arg(reader.pathFor(key)).arg(i));
            break;
        }
        list.push_back(array.at(i).toString());
    }
    return list;
}

QJsonArray stringArray(const QList<QString>& list)
{
    QJsonArray array;
    for (const QString& text : list) {
        array.push_back(text);
    }
    return array;
}

} // namespace

std::expected<PlimGatewayAIProvider, QString> PlimGatewayAIProvider::fromJson(const QJsonObject& object)
{
    PlimJsonReader reader(object);
    PlimGatewayAIProvider provider;
    provider.id = reader.string(QStringLiteral("id"));
    provider.name = reader.string(QStringLiteral("name"));
    provider.description = reader.string(QStringLiteral("description"));
    provider.status = reader.string(QStringLiteral("status"));
    provider.priceMultiplier = reader.number(QStringLiteral("price_multiplier"));
    provider.holdUSD = reader.number(QStringLiteral("hold_usd"));
    provider.models = stringList(reader, QStringLiteral("models"));
    // Every field above is required, and a single missing one makes PlimGatewayAIModelsResponse
    // refuse its whole answer too.
    if (!reader.ok()) {
        return std::unexpected(reader.error());
    }
    return provider;
}

QJsonObject PlimGatewayAIProvider::toJson() const
{
    return {
        { QStringLiteral("id"), id },
        { QStringLiteral("name"), name },
        { QStringLiteral("description"), description },
        { QStringLiteral("status"), status },
        { QStringLiteral("price_multiplier"), PlimJSON::number(priceMultiplier) },
        { QStringLiteral("hold_usd"), PlimJSON::number(holdUSD) },
        { QStringLiteral("models"), stringArray(models) },
    };
}

std::expected<PlimGatewayAIModelsResponse, QString> PlimGatewayAIModelsResponse::fromJson(const QJsonObject& object)
{
    PlimJsonReader reader(object);
    PlimGatewayAIModelsResponse response;
    // Required and taken as sent, without the default of 1000 and the lower bound of 1 that the
    // profile applies.
    response.creditUnitMicros = reader.int64(QStringLiteral("credit_unit_micros"));
    const QJsonArray providers = reader.array(QStringLiteral("providers"));
    for (qsizetype i = 0; reader.ok() && i < providers.size(); ++i) {
        if (!providers.at(i).isObject()) {
            reader.fail(QStringLiteral("providers[%1] is not an object").arg(i));
            break;
        }
        auto provider = PlimGatewayAIProvider::fromJson(providers.at(i).toObject());
        if (!provider) {
            // The index in front tells which entry was bad: a failure in the second provider
            // starts with "providers[1]:".
            reader.fail(QStringLiteral("providers[%1]: %2").arg(i).arg(provider.error()));
            break;
        }
        response.providers.push_back(std::move(*provider));
    }
    response.aliases = stringList(reader, QStringLiteral("aliases"));
    // Covers the unit, the providers and the aliases together. The loop above only breaks on a bad
    // entry, so this check is what turns it into an error.
    if (!reader.ok()) {
        return std::unexpected(reader.error());
    }
    return response;
}

QJsonObject PlimGatewayAIModelsResponse::toJson() const
{
    return {
        { QStringLiteral("credit_unit_micros"), creditUnitMicros },
        { QStringLiteral("providers"), toArray(providers) },
        { QStringLiteral("aliases"), stringArray(aliases) },
    };
}

// ---- Errors ----

namespace {

// Longest server text kept in an error (it is shown and may be logged).
constexpr qsizetype maxServerTextLength = 512;

QString shortenedServerText(const QString& text)
{
    // Redacted before it is cut: a secret split by the cut might no longer be recognised, and its
    // first half would stay in the text.
    QString redacted = PlimAppLogger::redactSecrets(text);
    if (redacted.size() > maxServerTextLength) {
        qsizetype cut = maxServerTextLength;
        // A character outside the basic plane takes two units. If the last unit kept is the first
        // half of such a pair, the cut moves from 512 to 511, so that no broken half remains
        // before the ellipsis.
        if (redacted.at(cut - 1).isHighSurrogate()) {
            --cut;
        }
        redacted = redacted.left(cut) + QChar(0x2026);
    }
    return redacted;
}

} // namespace

// Carries the available amount for callers; errorDescription does not mention it.
PlimCreditsError PlimCreditsError::insufficientCredits(std::optional<qint64> available)
{
    return { Kind::insufficientCredits, 0, {}, available };
}

// Also used for refusals made locally, such as the 400 for a blank app name, so the status does
// not prove that a request was sent.
PlimCreditsError PlimCreditsError::serverError(int statusCode, const QString& message)
{
    return { Kind::serverError, statusCode, shortenedServerText(message), {} };
}

// The message is shown to the user as it is, so callers pass a text that is already in the user's
// language.
PlimCreditsError PlimCreditsError::signInFailed(const QString& message)
{
    return { Kind::signInFailed, 0, shortenedServerText(message), {} };
}

QString PlimCreditsError::errorDescription() const
{
    // Without a default branch, compilers can warn when a new kind has no text here. The empty
    // return after the switch is left for values outside the enum.
    switch (kind) {
    case Kind::insufficientCredits:
        return plimText(QStringLiteral("Insufficient Korvahn Credits. Top up at %1 or switch to your own API key / local Ollama.")
                            .arg(portalHost()),
                        QStringLiteral("Korvahn Krediniz yetersiz. %1 üzerinden kredi yükleyebilir veya kendi API anahtarınıza / yerel Ollama'ya geçebilirsiniz.")
                            .arg(portalHost()));
    case Kind::serverError:
        // The message goes in last, because server text may contain "%1" or "%2", which a later
        // arg() would replace.
        return QStringLiteral("HTTP %1: %2").arg(statusCode).arg(message);
    case Kind::signInFailed:
        return message;
    case Kind::invalidGatewayURL:
        return plimText(QStringLiteral("Invalid Korvahn API gateway URL."), QStringLiteral("Geçersiz Korvahn API geçit adresi."));
    case Kind::notSignedIn:
        return plimText(QStringLiteral("Connect your %1 account first to use Korvahn Credits.").arg(portalHost()),
                        QStringLiteral("Korvahn Kredisi kullanmak için önce %1 hesabınızı bağlayın.").arg(portalHost()));
    case Kind::unauthorized:
        return plimText(QStringLiteral("Your Korvahn session expired. Please reconnect your %1 account.").arg(portalHost()),
                        QStringLiteral("Korvahn oturumunuzun süresi doldu. Lütfen %1 hesabınızı yeniden bağlayın.").arg(portalHost()));
    case Kind::signInTimedOut:
        return plimText(QStringLiteral("Browser sign-in timed out. Please try connecting again."),
                        QStringLiteral("Tarayıcı bağlantısı zaman aşımına uğradı. Lütfen yeniden bağlanmayı deneyin."));
    case Kind::signInCancelled:
        return plimText(QStringLiteral("Sign-in was cancelled."), QStringLiteral("Hesap bağlantısı iptal edildi."));
    // For this kind the message holds the refused gateway address and not a sentence.
    case Kind::insecureGatewayURL:
        return plimText(QStringLiteral("The Korvahn API gateway address %1 is not secure: it must start with https:// "
                                       "(plain http is allowed only for this computer).")
                            .arg(message),
                        QStringLiteral("Korvahn API geçit adresi %1 güvenli değil: https:// ile başlamalıdır "
                                       "(düz http yalnızca bu bilgisayar için kullanılabilir).")
                            .arg(message));
    }
    return {};
}

QString PlimCreditsDecodingError::errorDescription() const
{
    return plimText(QStringLiteral("The Korvahn API gateway sent an answer that could not be read (%1).").arg(message),
                    QStringLiteral("Korvahn API geçidinden gelen yanıt okunamadı (%1).").arg(message));
}

// A cancel shows up in two forms, depending on when it comes: as a cancelled transfer while a
// request is running, or as signInCancelled outside one. Callers that want to stay silent after a
// cancel need both.
bool PlimCreditsCallError::isCancellation() const
{
    if (const auto* transport = transportError()) {
        return transport->kind == PlimHTTPError::Kind::cancelled;
    }
    return isKind(PlimCreditsError::Kind::signInCancelled);
}

QString PlimCreditsCallError::errorDescription() const
{
    // Resolved at compile time for each alternative of the variant, so a new error type must offer
    // errorDescription() as well or this line does not compile.
    return std::visit([](const auto& e) { return e.errorDescription(); }, error);
}
