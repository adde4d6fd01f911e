// The gateway's account calls of PlimCreditsAccountManager.
#include "PlimCreditsAccountManager.h"

#include "PlimJSON.h"
#include "PlimText.h"
#include "PlimTextUtils.h"

#include <QJsonObject>
#include <QStringDecoder>

#include <cmath>

namespace {

// Largest answer body read from the gateway.
constexpr qint64 maxAnswerBytes = 4 * 1024 * 1024;

// One request as data. Without a body neither content nor Content-Type is sent, and without a
// token neither Authorization nor the app header. The path is appended to the gateway address as
// it stands, so it must begin with "/".
struct GatewayCall {
    QByteArray method;
    QString path;
    std::optional<QJsonObject> body;
    std::chrono::milliseconds timeout;
    std::optional<QString> bearerToken;
};

// The body as UTF-8 text, or the empty text when it is not valid UTF-8.
QString bodyText(const QByteArray& body)
{
    // Stateless makes a sequence cut off at the end of the body count as an error instead of being
    // kept for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    // The decoding happens in this conversion to QString, so hasError() means something only after
    // it.
    QString text = decoder(body);
    if (decoder.hasError()) {
        return {};
    }
    return text;
}

// Keeps the status and the body text. PlimCreditsError::serverError then redacts and shortens that
// text, so callers can pass the raw answer.
PlimCreditsError serverErrorFor(const PlimHTTPResponse& response)
{
    return PlimCreditsError::serverError(response.statusCode, bodyText(response.body));
}

// Maps a missing, zero, negative, infinite or NaN amount to JSON null: 25 stays 25, while 0 and -3
// both become null.
QJsonValue positiveOrNull(std::optional<double> value)
{
    if (value && std::isfinite(*value) && *value > 0) {
        return PlimJSON::number(*value);
    }
    return QJsonValue(QJsonValue::Null);
}

// T needs a static fromJson that returns the record or an error text. Broken JSON and a missing
// field both end as PlimCreditsDecodingError, which keeps them apart from a refusal by the
// gateway.
template <typename T>
PlimCreditsResult<T> decodeRecord(const QByteArray& body)
{
    const auto object = PlimJSON::parseObject(body);
    if (!object) {
        return std::unexpected(PlimCreditsDecodingError { object.error().message });
    }
    auto record = T::fromJson(*object);
    if (!record) {
        return std::unexpected(PlimCreditsDecodingError { record.error() });
    }
    return std::move(*record);
}

// For the case where the gateway did issue a token but saveToken failed. The sign-in then counts
// as failed, since the token would not be found by later calls.
PlimCreditsError tokenNotStored()
{
    return PlimCreditsError::signInFailed(
        plimText(QStringLiteral("The account token could not be saved on this computer. Please check the permissions "
                                "of your data folder and try connecting again."),
                 QStringLiteral("Hesap jetonu bu bilgisayara kaydedilemedi. Lütfen veri klasörünüzün izinlerini "
                                "denetleyip yeniden bağlanmayı deneyin.")));
}

} // namespace

// Forms, checks and sends one gateway request. `tokenOverride`/`useToken` choose the bearer
// token: with `useToken`, the override when given, else the stored token (notSignedIn when
// there is none, before anything else is looked at).
static PlimCreditsResult<PlimHTTPResponse> sendGatewayCall(const PlimCreditsAccountManager& manager,
                                                           const PlimHTTPClient& client, const GatewayCall& call,
                                                           const std::optional<PlimCancellationToken>& cancellation)
{
    // StrictMode refuses malformed characters instead of repairing them, so the request goes to
    // the address as configured or not at all.
    const QUrl url(manager.gatewayURL() + call.path, QUrl::StrictMode);
    if (!url.isValid() || PlimHTTPClient::validateURL(url)) {
        return std::unexpected(PlimCreditsError::invalidGatewayURL());
    }
    // Checked for calls without a bearer token too, since their bodies carry device codes, connect
    // codes and verifiers. Nothing has been sent at this point.
    if (!PlimCreditsAccountManager::isTrustedTransport(url)) {
        return std::unexpected(PlimCreditsError::insecureGatewayURL(manager.gatewayURL()));
    }
    PlimHTTPRequest request;
    request.method = call.method;
    request.url = url;
    // The same value limits the single wait and the whole exchange, so an answer that trickles in
    // cannot stretch the call beyond it.
    request.timeout = call.timeout;
    request.totalTimeout = call.timeout;
    request.maxBodyBytes = maxAnswerBytes;
    request.cancellation = cancellation;
    request.headers.set("Accept", "application/json");
    if (call.body) {
        const auto bytes = PlimJSON::write(*call.body);
        if (!bytes) {
            return std::unexpected(PlimCreditsDecodingError { bytes.error().message });
        }
        request.body = *bytes;
        request.headers.set("Content-Type", "application/json");
    }
    if (call.bearerToken) {
        request.headers.set("Authorization", "Bearer " + call.bearerToken->toUtf8());
        request.headers.set("X-Pemrin-App", PlimCreditsAccountManager::currentAppHeader().toUtf8());
    }
    // An error here means that the exchange itself failed. A refused status still comes back as a
    // response, and the callers judge it, because pollDeviceSignIn has to read the body of such
    // answers.
    auto result = client.send(request);
    if (!result) {
        return std::unexpected(result.error());
    }
    return std::move(*result);
}

namespace {

// The token of a call that needs one: the override unchanged, else the stored token. A token
// that cannot travel in a header (line breaks, blanks inside) counts as none.
std::expected<QString, PlimCreditsError> chooseToken(const PlimCreditsAccountManager& manager,
                                                     const std::optional<QString>& tokenOverride)
{
    // An explicit token never falls back to the stored one, so a call meant for one account cannot
    // run under another. A malformed override gives unauthorized, whereas a missing or malformed
    // stored token gives notSignedIn.
    if (tokenOverride) {
        if (!tokenOverride->isEmpty() && !PlimCreditsAccountManager::isWellFormedToken(*tokenOverride)) {
            return std::unexpected(PlimCreditsError::unauthorized());
        }
        return *tokenOverride;
    }
    if (auto token = manager.savedToken()) {
        if (PlimCreditsAccountManager::isWellFormedToken(*token)) {
            return *token;
        }
    }
    return std::unexpected(PlimCreditsError::notSignedIn());
}

// 401 -> unauthorized (token calls), other non-2xx -> serverError.
std::optional<PlimCreditsError> statusError(const PlimHTTPResponse& response, bool tokenCall)
{
    // Tested before the general case, because 401 is also a non-2xx status. In a call without a
    // token it says nothing about a session and stays a plain serverError.
    if (tokenCall && response.statusCode == 401) {
        return PlimCreditsError::unauthorized();
    }
    if (!response.isSuccess()) {
        return serverErrorFor(response);
    }
    return std::nullopt;
}

// Sends a call that carries a token and turns a refused status into its error.
PlimCreditsResult<PlimHTTPResponse> sendTokenCall(const PlimCreditsAccountManager& manager, const PlimHTTPClient& client,
                                                  const GatewayCall& call,
                                                  const std::optional<PlimCancellationToken>& cancellation)
{
    // Adds no token itself: the caller must have put the one from chooseToken into the call.
    auto response = sendGatewayCall(manager, client, call, cancellation);
    if (!response) {
        return std::unexpected(response.error());
    }
    if (auto error = statusError(*response, true)) {
        return std::unexpected(*error);
    }
    return response;
}

// A GET of one record with the chosen token.
template <typename T>
PlimCreditsResult<T> fetchTokenRecord(const PlimCreditsAccountManager& manager, const PlimHTTPClient& client,
                                      const QString& path, const std::optional<QString>& tokenOverride,
                                      const std::optional<PlimCancellationToken>& cancellation)
{
    // The token comes first, so a signed-out user is told notSignedIn even when the gateway
    // address is invalid as well.
    const auto token = chooseToken(manager, tokenOverride);
    if (!token) {
        return std::unexpected(token.error());
    }
    const GatewayCall call { "GET", path, std::nullopt, std::chrono::seconds(12), *token };
    const auto response = sendTokenCall(manager, client, call, cancellation);
    if (!response) {
        return std::unexpected(response.error());
    }
    return decodeRecord<T>(response->body);
}

// The application named in a budget call, trimmed; a blank name is refused.
std::expected<QString, PlimCreditsError> budgetAppName(const QString& app)
{
    // The name "  " is refused here without any request, in the form of a 400 from the server, so
    // callers handle it like a refusal by the gateway. " Notes " goes on as "Notes".
    const QString name = PlimTextUtils::trimmedWhitespace(app);
    if (name.isEmpty()) {
        return std::unexpected(PlimCreditsError::serverError(400, QStringLiteral("Missing app identifier.")));
    }
    return name;
}

} // namespace

// First step of the device sign-in. It needs no token and stores nothing; the device code in the
// returned record is what pollDeviceSignIn takes. A clientName of "Notes" is announced as "Notes
// Linux".
PlimCreditsResult<PlimDeviceSignInStart>
PlimCreditsAccountManager::startDeviceSignIn(const QString& clientName, std::optional<PlimCancellationToken> cancellation)
{
    const GatewayCall call { "POST", QStringLiteral("/v1/device/code"),
                             QJsonObject { { QStringLiteral("client"), clientName + QStringLiteral(" Linux") } },
                             std::chrono::seconds(15), std::nullopt };
    auto response = sendGatewayCall(*this, client(), call, cancellation);
    if (!response) {
        return std::unexpected(response.error());
    }
    if (auto error = statusError(*response, false)) {
        return std::unexpected(*error);
    }
    return decodeRecord<PlimDeviceSignInStart>(response->body);
}

// Makes a single poll and does not wait, so the caller repeats it and keeps the interval. Pending,
// slow down, denied and expired are results, not errors; the error side is left for transport
// failures, a token that could not be saved and answers that fit none of these.
PlimCreditsResult<PlimDevicePollResult>
PlimCreditsAccountManager::pollDeviceSignIn(const QString& deviceCode, std::optional<PlimCancellationToken> cancellation)
{
    const GatewayCall call { "POST", QStringLiteral("/v1/device/token"),
                             QJsonObject { { QStringLiteral("device_code"), deviceCode } }, std::chrono::seconds(15),
                             std::nullopt };
    auto response = sendGatewayCall(*this, client(), call, cancellation);
    if (!response) {
        return std::unexpected(response.error());
    }
    // A body that is not a JSON object becomes an empty object. Both lookups below then find
    // nothing, and the raw text ends up in the server error at the end.
    const QJsonObject object = PlimJSON::parseObject(response->body).value_or(QJsonObject());
    const QJsonValue token = object.value(QStringLiteral("access_token"));
    if (response->isSuccess() && token.isString() && !token.toString().isEmpty()) {
        // Saved before approval is reported, so a caller that sees approved can make token calls
        // at once.
        if (!saveToken(token.toString())) {
            return std::unexpected(tokenNotStored());
        }
        return PlimDevicePollResult::approved(token.toString());
    }
    // Read whatever the status is: in the OAuth device flow even "authorization_pending" arrives
    // with a 4xx status, so a status check placed before this would turn normal waiting into a
    // failure.
    const QJsonValue error = object.value(QStringLiteral("error"));
    if (error.isString()) {
        const QString code = error.toString();
        if (code == QLatin1String("authorization_pending")) {
            return PlimDevicePollResult::pending();
        }
        if (code == QLatin1String("slow_down")) {
            return PlimDevicePollResult::slowDown();
        }
        if (code == QLatin1String("access_denied")) {
            return PlimDevicePollResult::denied();
        }
        // Both codes mean that this device code can no longer succeed, so they share one result
        // and the sign-in has to start again.
        if (code == QLatin1String("expired_token") || code == QLatin1String("invalid_grant")) {
            return PlimDevicePollResult::expired();
        }
    }
    // Also reached by a 2xx answer without a usable token or a known error code; the error then
    // carries a status such as 200.
    return std::unexpected(serverErrorFor(*response));
}

// Last step of the browser sign-in. The verifier must be the one whose digest went into the
// connect URL, or the gateway has no match for the code. The token is stored before it is
// returned, and a failed save is reported as a failed sign-in.
PlimCreditsResult<QString> PlimCreditsAccountManager::redeemConnectCode(const QString& code, const QString& codeVerifier,
                                                                        std::optional<PlimCancellationToken> cancellation)
{
    const GatewayCall call { "POST", QStringLiteral("/v1/connect/token"),
                             QJsonObject { { QStringLiteral("code"), code }, { QStringLiteral("code_verifier"), codeVerifier } },
                             std::chrono::seconds(15), std::nullopt };
    auto response = sendGatewayCall(*this, client(), call, cancellation);
    if (!response) {
        return std::unexpected(response.error());
    }
    if (response->isSuccess()) {
        // Unreadable JSON is not reported as a decoding error here. It leaves the token undefined
        // and falls through to the server error below, which shows what the gateway sent.
        const auto object = PlimJSON::parseObject(response->body);
        const QJsonValue token = object ? object->value(QStringLiteral("access_token")) : QJsonValue();
        if (token.isString() && !token.toString().isEmpty()) {
            if (!saveToken(token.toString())) {
                return std::unexpected(tokenNotStored());
            }
            return token.toString();
        }
    }
    return std::unexpected(serverErrorFor(*response));
}

PlimCreditsResult<PlimCreditAccountProfile>
PlimCreditsAccountManager::fetchProfile(const std::optional<QString>& tokenOverride,
                                        std::optional<PlimCancellationToken> cancellation)
{
    // Only reads: the profile goes to the caller and is not kept here. Without an override the
    // stored token is used.
    return fetchTokenRecord<PlimCreditAccountProfile>(*this, client(), QStringLiteral("/v1/me"), tokenOverride,
                                                      cancellation);
}

PlimCreditsResult<PlimGatewayAIModelsResponse>
PlimCreditsAccountManager::fetchAvailableAIProviders(const std::optional<QString>& tokenOverride,
                                                     std::optional<PlimCancellationToken> cancellation)
{
    return fetchTokenRecord<PlimGatewayAIModelsResponse>(*this, client(), QStringLiteral("/v1/ai/models"),
                                                         tokenOverride, cancellation);
}

// The result has two layers. An error means that the call failed; an empty optional means that the
// gateway accepted the budget but its answer held no status that could be read, so the caller
// should not treat it as a failed save.
PlimCreditsResult<std::optional<PlimAppBudgetStatus>>
PlimCreditsAccountManager::saveAppBudget(const QString& app, std::optional<double> dailyLimitCredits,
                                         std::optional<double> monthlyLimitCredits,
                                         std::optional<double> lowBalanceThresholdCredits,
                                         const std::optional<QString>& tokenOverride,
                                         std::optional<PlimCancellationToken> cancellation)
{
    const auto token = chooseToken(*this, tokenOverride);
    if (!token) {
        return std::unexpected(token.error());
    }
    const auto name = budgetAppName(app);
    if (!name) {
        return std::unexpected(name.error());
    }
    // Both limits are sent in every call, as null when not positive, so passing only a daily limit
    // also sends a null monthly one.
    QJsonObject body {
        { QStringLiteral("app"), *name },
        { QStringLiteral("daily_limit_credits"), positiveOrNull(dailyLimitCredits) },
        { QStringLiteral("monthly_limit_credits"), positiveOrNull(monthlyLimitCredits) },
    };
    // Unlike the limits, a threshold that was not given is left out of the body altogether, while
    // a given 0 is sent as null.
    if (lowBalanceThresholdCredits) {
        body.insert(QStringLiteral("low_balance_threshold_credits"), positiveOrNull(lowBalanceThresholdCredits));
    }
    const GatewayCall call { "PUT", QStringLiteral("/v1/app-budgets"), body, std::chrono::seconds(15), *token };
    const auto response = sendTokenCall(*this, client(), call, cancellation);
    if (!response) {
        return std::unexpected(response.error());
    }
    const auto object = PlimJSON::parseObject(response->body);
    if (!object) {
        return std::optional<PlimAppBudgetStatus>();
    }
    // Tries the answer as a bare status first. Its "app" field is required, so a wrapper such as
    // {"budget": {...}} fails here and is unwrapped below.
    if (auto status = PlimAppBudgetStatus::fromJson(*object)) {
        return std::optional<PlimAppBudgetStatus>(std::move(*status));
    }
    // When both members exist, "budget" is the one that is read.
    const QString member = object->contains(QStringLiteral("budget")) ? QStringLiteral("budget") : QStringLiteral("app_budget");
    const QJsonValue nested = object->value(member);
    if (nested.isObject()) {
        if (auto status = PlimAppBudgetStatus::fromJson(nested.toObject())) {
            return std::optional<PlimAppBudgetStatus>(std::move(*status));
        }
    }
    return std::optional<PlimAppBudgetStatus>();
}

PlimCreditsResult<void> PlimCreditsAccountManager::deleteAppBudget(const QString& app,
                                                                   const std::optional<QString>& tokenOverride,
                                                                   std::optional<PlimCancellationToken> cancellation)
{
    const auto token = chooseToken(*this, tokenOverride);
    if (!token) {
        return std::unexpected(token.error());
    }
    const auto name = budgetAppName(app);
    if (!name) {
        return std::unexpected(name.error());
    }
    // One path segment: everything outside the path characters, and "/", "?", "#", escaped.
    const QString segment = QString::fromLatin1(QUrl::toPercentEncoding(*name, "!$&'()*+,;=:@"));
    // "My App/2" arrives here as "My%20App%2F2". Unescaped, its slash would make a second path
    // segment and the request would address something else.
    const GatewayCall call { "DELETE", QStringLiteral("/v1/app-budgets/") + segment, std::nullopt,
                             std::chrono::seconds(15), *token };
    const auto response = sendTokenCall(*this, client(), call, cancellation);
    if (!response) {
        return std::unexpected(response.error());
    }
    // Any 2xx status counts as deleted; the body is not read.
    return {};
}

void PlimCreditsAccountManager::signOut()
{
    // The local token goes first: no answer of the gateway, nor its silence, keeps it.
    if (const auto token = forgetSavedToken()) {
        // Runs on the calling thread, which can wait here for as long as the logout timeout. By
        // then the user is already signed out locally.
        logOut(*token);
    }
}

// Reads the token before clearing it, since afterwards it could not be had. The local copy goes in
// every case, but only a well-formed token is returned, as only that can be sent to the gateway
// for logout.
std::optional<QString> PlimCreditsAccountManager::forgetSavedToken()
{
    const auto token = savedToken();
    clearLocalToken();
    if (!token || !isWellFormedToken(*token)) {
        return std::nullopt;
    }
    return token;
}

// Takes the token as a parameter because signOut has already cleared the store, where chooseToken
// would find nothing.
void PlimCreditsAccountManager::logOut(const QString& token)
{
    if (!isWellFormedToken(token)) {
        return;
    }
    // No cancellation is passed on, so the short timeout is what bounds the wait when the gateway
    // is silent.
    const GatewayCall call { "POST", QStringLiteral("/v1/logout"), std::nullopt, std::chrono::seconds(8), token };
    // The answer does not matter: the token is no longer kept here.
    (void)sendGatewayCall(*this, client(), call, std::nullopt);
}
