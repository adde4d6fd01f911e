#pragma once

// Records of the shared Korvahn Credits account as the gateway sends them, the health
// classification of the credits indicator, and the errors of the account client.
//
// Money is counted in micros (1,000,000 micros = 1 US dollar); one credit is
// `creditUnitMicros` micros (1000 unless the gateway says otherwise).

#include "PlimHTTPClient.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <cstdint>
#include <expected>
#include <optional>
#include <variant>

// Answer of the device-code start. Every member is required.
struct PlimDeviceSignInStart {
    QString deviceCode;
    QString userCode;
    QString verificationURI;
    QString verificationURIComplete;
    qint64 expiresIn = 0; // seconds
    qint64 interval = 0;  // seconds

    static std::expected<PlimDeviceSignInStart, QString> fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const PlimDeviceSignInStart&) const = default;
};

// Outcome of one poll of the device sign-in.
struct PlimDevicePollResult {
    enum class Kind { approved, pending, slowDown, denied, expired };
    Kind kind = Kind::pending;
    QString accessToken; // approved only

    static PlimDevicePollResult approved(const QString& token) { return { Kind::approved, token }; }
    static PlimDevicePollResult pending() { return { Kind::pending, {} }; }
    static PlimDevicePollResult slowDown() { return { Kind::slowDown, {} }; }
    static PlimDevicePollResult denied() { return { Kind::denied, {} }; }
    static PlimDevicePollResult expired() { return { Kind::expired, {} }; }

    bool operator==(const PlimDevicePollResult& other) const
    {
        return kind == other.kind && (kind != Kind::approved || accessToken == other.accessToken);
    }
};

// One application's spending caps and use. Identity: `app`.
struct PlimAppBudgetStatus {
    QString app;
    std::optional<double> dailyLimitCredits;
    std::optional<double> monthlyLimitCredits;
    double spentTodayCredits = 0;
    double spentMonthCredits = 0;
    std::optional<double> dailyRatio;
    std::optional<double> monthlyRatio;
    bool nearLimit = false;
    bool exceeded = false;
    std::optional<double> lowBalanceThresholdCredits;

    QString id() const { return app; }
    // dailyRatio, else spent today / daily limit when the limit is above 0, else nothing.
    std::optional<double> effectiveDailyRatio() const;
    std::optional<double> effectiveMonthlyRatio() const;
    // A daily or monthly limit above 0 is set.
    bool hasAnyLimit() const;

    static std::expected<PlimAppBudgetStatus, QString> fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const PlimAppBudgetStatus&) const = default;
};

// A warning the gateway attaches to the profile.
struct PlimBudgetWarning {
    QString kind;
    QString severity;
    std::optional<QString> app;
    QString message;

    // kind|severity|app|message (an absent app is the empty text).
    QString id() const;
    // The severity, lower-cased, is "critical".
    bool isCritical() const;

    static std::expected<PlimBudgetWarning, QString> fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const PlimBudgetWarning&) const = default;
};

// Colour state of the credits indicator, in this order.
enum class PlimCreditsHealthStatus { disconnected, healthy, warning, critical };

// The account profile (also built from a live balance alone).
struct PlimCreditAccountProfile {
    std::optional<QString> userId;
    std::optional<QString> email;
    std::optional<QString> name;
    qint64 balanceMicros = 0;
    qint64 heldMicros = 0;
    qint64 availableMicros = 0;
    qint64 creditUnitMicros = 1000;
    bool lowBalance = false;
    QString portalUrl;
    std::optional<double> lowBalanceThresholdCredits;
    std::optional<QList<PlimAppBudgetStatus>> appBudgets;
    std::optional<PlimAppBudgetStatus> currentAppBudget;
    std::optional<QList<PlimBudgetWarning>> budgetWarnings;

    // creditUnitMicros, or 1 when it is below 2.
    qint64 effectiveUnit() const;
    double creditsAvailable() const;
    double creditsHeld() const;
    double availableUSD() const;

    // A copy with a new available balance: from `availableUSD` when given and finite,
    // else from `creditsAvailable`; unchanged when neither is usable. Amounts saturate at
    // the 64-bit range; negatives become 0.
    PlimCreditAccountProfile updatingBalance(std::optional<double> availableUSD,
                                             std::optional<double> creditsAvailable) const;

    // Absent keys take their defaults ("portal_url": the built-in portal); a malformed
    // nested budget or warning fails the whole profile.
    static std::expected<PlimCreditAccountProfile, QString> fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const PlimCreditAccountProfile&) const = default;
};

// One AI provider reachable through the gateway. Every key is required.
struct PlimGatewayAIProvider {
    QString id;
    QString name;
    QString description;
    QString status;
    double priceMultiplier = 0;
    double holdUSD = 0;
    QList<QString> models;

    static std::expected<PlimGatewayAIProvider, QString> fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const PlimGatewayAIProvider&) const = default;
};

// Answer of the AI models endpoint. Every key is required.
struct PlimGatewayAIModelsResponse {
    qint64 creditUnitMicros = 0;
    QList<PlimGatewayAIProvider> providers;
    QList<QString> aliases;

    static std::expected<PlimGatewayAIModelsResponse, QString> fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const PlimGatewayAIModelsResponse&) const = default;
};

// The error of every account operation. The description is resolved in the current
// interface language each time it is read.
struct PlimCreditsError {
    enum class Kind {
        insufficientCredits, // availableMicros
        serverError,         // statusCode, message
        signInFailed,        // message
        invalidGatewayURL,
        notSignedIn,
        unauthorized,
        signInTimedOut,
        signInCancelled,
        insecureGatewayURL,  // message: the refused address (plain http to another computer)
    };

    Kind kind = Kind::serverError;
    int statusCode = 0;
    QString message;
    std::optional<qint64> availableMicros;

    static PlimCreditsError insufficientCredits(std::optional<qint64> available = std::nullopt);
    // `message` is cut to about 512 characters and secrets in it are redacted.
    static PlimCreditsError serverError(int statusCode, const QString& message);
    static PlimCreditsError signInFailed(const QString& message);
    static PlimCreditsError invalidGatewayURL() { return { Kind::invalidGatewayURL, 0, {}, {} }; }
    static PlimCreditsError notSignedIn() { return { Kind::notSignedIn, 0, {}, {} }; }
    static PlimCreditsError unauthorized() { return { Kind::unauthorized, 0, {}, {} }; }
    static PlimCreditsError signInTimedOut() { return { Kind::signInTimedOut, 0, {}, {} }; }
    static PlimCreditsError signInCancelled() { return { Kind::signInCancelled, 0, {}, {} }; }
    static PlimCreditsError insecureGatewayURL(const QString& address) { return { Kind::insecureGatewayURL, 0, address, {} }; }

    QString errorDescription() const;
    bool operator==(const PlimCreditsError&) const = default;
};

// A body that the gateway answered with a success status but that does not decode.
struct PlimCreditsDecodingError {
    QString message;
    QString errorDescription() const;
    bool operator==(const PlimCreditsDecodingError&) const = default;
};

// What a gateway call can fail with: the account error, the transport error of the HTTP
// client unchanged, or the decoding error of an answer.
struct PlimCreditsCallError {
    std::variant<PlimCreditsError, PlimHTTPError, PlimCreditsDecodingError> error;

    PlimCreditsCallError(PlimCreditsError e) : error(std::move(e)) { }
    PlimCreditsCallError(PlimHTTPError e) : error(std::move(e)) { }
    PlimCreditsCallError(PlimCreditsDecodingError e) : error(std::move(e)) { }

    // The account error, when this is one.
    const PlimCreditsError* creditsError() const { return std::get_if<PlimCreditsError>(&error); }
    const PlimHTTPError* transportError() const { return std::get_if<PlimHTTPError>(&error); }
    bool isKind(PlimCreditsError::Kind kind) const
    {
        const auto* e = creditsError();
        return e && e->kind == kind;
    }
    // A cancelled transfer or a cancelled sign-in.
    bool isCancellation() const;
    QString errorDescription() const;
};

template <typename T>
using PlimCreditsResult = std::expected<T, PlimCreditsCallError>;

namespace PlimCreditsMoney {
// value × scale rounded half away from zero, clamped to the 64-bit range; NaN gives 0.
qint64 saturatingMicros(double value, double scale);
// a + b clamped to the 64-bit range.
qint64 saturatingAdd(qint64 a, qint64 b);
} // namespace PlimCreditsMoney
