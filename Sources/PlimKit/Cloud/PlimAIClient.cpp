/*
 * Builds one JSON chat request for the configured provider, sends it through the HTTP client and
 * turns the answer into text or an error. buildRequest settles the endpoint and the key before
 * anything is sent; complete then collects the body, reports a gateway balance and extracts the
 * text. Failed statuses go through parseHTTPError instead and report no balance. The static
 * helpers read answers in several JSON shapes and keep no state, and the calls themselves only
 * read the members.
 */
#include "PlimAIClient.h"

#include "PlimCreditsAccountManager.h"
#include "PlimGatewayLocation.h"
#include "PlimJSON.h"
#include "PlimTextUtils.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringDecoder>
#include <QThread>

#include <cmath>

namespace {

const QString kContent = QStringLiteral("content");
const QString kText = QStringLiteral("text");
const QString kMessage = QStringLiteral("message");
const QString kChoices = QStringLiteral("choices");

// The first element of "choices" when it is an object; nothing otherwise.
std::optional<QJsonObject> firstChoice(const QJsonObject& object)
{
    const QJsonValue choices = object.value(kChoices);
    if (!choices.isArray()) {
        return std::nullopt;
    }
    const QJsonArray array = choices.toArray();
    if (array.isEmpty() || !array.first().isObject()) {
        return std::nullopt;
    }
    return array.first().toObject();
}

// The "text" of every element of `parts` whose "text" is a string, in order.
QStringList textParts(const QJsonArray& parts)
{
    QStringList texts;
    for (const QJsonValue& part : parts) {
        if (part.isObject()) {
            const QJsonValue text = part.toObject().value(kText);
            if (text.isString()) {
                texts.append(text.toString());
            }
        }
    }
    return texts;
}

// The explicit port, or the scheme's usual one, so an https URL without a port and the same URL
// with :443 compare equal. Any scheme other than https counts as 80.
int defaultPort(const QUrl& url)
{
    return url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
}

std::optional<QString> stringValue(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (value.isString()) {
        return value.toString();
    }
    return std::nullopt;
}

} // namespace

// Only a pointer to `session` is kept, so the HTTP client must outlive this object and its copies.
PlimAIClient::PlimAIClient(PlimHTTPClient& session, PlimAIAccountAccess account, BillingCallback onBillingUpdate)
    : m_session(&session)
    , m_account(std::move(account))
    , m_onBillingUpdate(std::move(onBillingUpdate))
{
}

// The account wiring is copied here, so a later setShared or resetShared does not reach a client
// that already exists.
PlimAIClient PlimAIClient::makeDefault()
{
    return PlimAIClient(PlimHTTPClient::shared(), PlimAIAccountAccess::shared(), {});
}

bool PlimAIClient::isLoopbackHost(const QString& host)
{
    // Decides from the text alone, with no DNS lookup. "LOCALHOST." becomes "localhost" and
    // matches, "api.localhost" matches by its suffix, and "localhost.example" is neither a match
    // nor an IP literal, so it gives false.
    QString name = host.toLower();
    if (name.endsWith(QLatin1Char('.'))) {
        name.chop(1);
    }
    if (name == QLatin1String("localhost") || name.endsWith(QLatin1String(".localhost"))) {
        return true;
    }
    QHostAddress address;
    if (!address.setAddress(name)) {
        return false;
    }
    return address.isLoopback();
}

std::expected<PlimHTTPRequest, PlimAIClientError> PlimAIClient::buildRequest(const QString& systemPrompt,
                                                                           const QString& userPrompt,
                                                                           const PlimAIConfig& config,
                                                                           const std::optional<QString>& apiKey,
                                                                           bool stream) const
{
    // 1. The endpoint exactly as stored.
    const QUrl url(config.endpointURL, QUrl::StrictMode);
    // StrictMode makes malformed text invalid instead of repairing it. A true result from
    // validateURL means the URL was refused.
    if (config.endpointURL.isEmpty() || !url.isValid() || PlimHTTPClient::validateURL(url)) {
        return std::unexpected(PlimAIClientError::of(PlimAIClientError::Kind::invalidEndpoint));
    }

    // 2. The key.
    std::optional<QString> key;
    // Remembers that the key came from the account and not from the caller, because only the saved
    // token is tied to the gateway's host and port further down.
    bool usesSavedToken = false;
    // A blank key counts as no key: "  " ends in missingAPIKey for openAI and falls back to the
    // saved token for korvahnCredits.
    const auto trimmedKey = [&]() -> std::optional<QString> {
        if (!apiKey) {
            return std::nullopt;
        }
        const QString trimmed = PlimTextUtils::trimmedWhitespace(*apiKey);
        return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
    };
    switch (config.provider) {
    case PlimAIProvider::ollamaLocal:
        break; // the local server gets no key, whatever the caller passed
    case PlimAIProvider::openAI:
        key = trimmedKey();
        if (!key) {
            return std::unexpected(PlimAIClientError::of(PlimAIClientError::Kind::missingAPIKey));
        }
        break;
    case PlimAIProvider::korvahnCredits:
        key = trimmedKey();
        if (!key) {
            // The caller's own key wins, so the account is asked only when there is none. Calling
            // an empty std::function would throw, hence the test first.
            const std::optional<QString> token = m_account.savedToken ? m_account.savedToken() : std::nullopt;
            if (!token || token->isEmpty()) {
                return std::unexpected(PlimAIClientError::of(PlimAIClientError::Kind::missingAPIKey));
            }
            key = token;
            usesSavedToken = true;
        }
        break;
    }

    // Where a key may go.
    const bool https = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    const bool loopback = isLoopbackHost(url.host());
    // The rule covers requests that carry a key. An ollamaLocal request has none and may use plain
    // http to another computer, while the same URL with openAI ends here.
    if (key && !https && !loopback) {
        return std::unexpected(PlimAIClientError::of(PlimAIClientError::Kind::insecureEndpoint));
    }
    if (usesSavedToken) {
        const QUrl gateway(PlimGatewayLocation::resolvedGatewayURL());
        // The scheme is not compared, because plain http to another computer was already refused
        // above. A gateway on https with no port matches an endpoint on the same host with :443,
        // whatever the letter case, but not one with :8443.
        const bool sameHost = gateway.isValid() && !gateway.host().isEmpty()
            && gateway.host().compare(url.host(), Qt::CaseInsensitive) == 0 && defaultPort(gateway) == defaultPort(url);
        if (!sameHost) {
            return std::unexpected(PlimAIClientError::tokenEndpointMismatch(url.host()));
        }
    }

    // 3.-5. The request.
    PlimHTTPRequest request;
    request.method = "POST";
    request.url = url;
    request.timeout = stream ? m_limits.streamingTimeout : m_limits.requestTimeout;
    request.totalTimeout = stream ? m_limits.streamingDeadline : m_limits.requestDeadline;
    request.headers.add("Content-Type", "application/json");
    // Ollama's own API streams lines of JSON and not server-sent events, so the local server is
    // not asked for an event stream.
    if (stream && config.provider != PlimAIProvider::ollamaLocal) {
        request.headers.add("Accept", "text/event-stream");
    }
    if (key) {
        request.headers.add("Authorization", "Bearer " + key->toUtf8());
    }
    if (config.provider == PlimAIProvider::korvahnCredits) {
        // The constructor takes any PlimAIAccountAccess, including one that did not pass through
        // shared() and has empty callbacks, so the built-in header stands in here.
        const QString header = m_account.appHeader ? m_account.appHeader() : PlimCreditsAccountManager::currentAppHeader();
        request.headers.add("X-Pemrin-App", header.toUtf8());
    }

    QJsonObject body;
    body.insert(QStringLiteral("model"), config.model);
    QJsonArray messages;
    messages.append(QJsonObject { { QStringLiteral("role"), QStringLiteral("system") }, { kContent, systemPrompt } });
    messages.append(QJsonObject { { QStringLiteral("role"), QStringLiteral("user") }, { kContent, userPrompt } });
    body.insert(QStringLiteral("messages"), messages);
    if (stream) {
        body.insert(QStringLiteral("stream"), true);
    } else if (config.provider == PlimAIProvider::ollamaLocal) {
        // Ollama streams unless told otherwise, so it needs an explicit false. For the other
        // providers the field is left out, which means a whole answer.
        body.insert(QStringLiteral("stream"), false);
    }
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return request;
}

std::expected<QString, PlimAIClientError> PlimAIClient::complete(const QString& systemPrompt, const QString& userPrompt,
                                                                 const PlimAIConfig& config,
                                                                 const std::optional<QString>& apiKey,
                                                                 std::optional<PlimCancellationToken> cancellation) const
{
    auto built = buildRequest(systemPrompt, userPrompt, config, apiKey, false);
    if (!built) {
        return std::unexpected(built.error());
    }
    PlimHTTPRequest request = std::move(*built);
    request.maxBodyBytes = maxAnswerBytes;
    request.cancellation = std::move(cancellation);

    // The answer is read through the streaming call so that an error body can be cut short.
    std::optional<PlimHTTPResponse> head;
    QByteArray body;
    bool errorBodyCut = false;
    // The response handler stores the head, and the body handler uses it to choose between
    // collecting a whole answer and a limited error body. Both lambdas capture locals by
    // reference, which works because the call blocks until the transfer ends.
    const auto result = m_session->stream(
        request,
        [&](QByteArrayView chunk) {
            if (head && !head->isSuccess()) {
                // Takes only what still fits: with 60 KiB collected and a 10 KiB chunk, 4 KiB are
                // added, the 64 KiB limit is reached and returning false stops the transfer.
                // Taking the smaller of the two also keeps first() within the chunk.
                body.append(chunk.first(std::min<qsizetype>(chunk.size(), maxErrorBodyBytes - body.size())));
                if (body.size() >= maxErrorBodyBytes) {
                    errorBodyCut = true;
                    return false;
                }
                return true;
            }
            body.append(chunk);
            return true;
        },
        [&](const PlimHTTPResponse& response) {
            head = response;
            return true;
        });
    // Stopping the transfer from the body handler can surface as a failure. When the cut was made
    // here and a head arrived, the call goes on to report the HTTP error; any other failure is a
    // transport error.
    if (!result && !(errorBodyCut && head)) {
        return std::unexpected(PlimAIClientError::transport(result.error()));
    }
    // If the result failed, the check above has proved that the head is set, so one of the two can
    // be dereferenced.
    const PlimHTTPResponse& response = result ? *result : *head;

    if (!response.isSuccess()) {
        return std::unexpected(parseHTTPError(response.statusCode, body));
    }

    // Stays empty for invalid JSON and for JSON that is not an object. That is not yet an error,
    // because the balance may still come from the headers.
    std::optional<QJsonObject> object;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error == QJsonParseError::NoError && document.isObject()) {
        object = document.object();
    }

    // Runs before the text is checked, so a successful gateway answer without usable text still
    // updates the balance. One value is enough to report; the other is passed on as absent.
    if (config.provider == PlimAIProvider::korvahnCredits) {
        const auto [usd, credits] = extractBillingBalance(&response, object);
        if (usd || credits) {
            notifyBillingUpdate(usd, credits);
        }
    }

    if (!object) {
        return std::unexpected(PlimAIClientError::of(PlimAIClientError::Kind::emptyResponse));
    }
    if (auto text = extractNonStreamingContent(*object)) {
        return *text;
    }
    return std::unexpected(PlimAIClientError::of(PlimAIClientError::Kind::emptyResponse));
}

std::optional<QString> PlimAIClient::extractNonStreamingContent(const QJsonObject& object)
{
    // Tries choices[0].message.content first, then a top-level message.content, then "response". A
    // string content is taken even when it is empty, while parts that join to nothing fall through
    // to the next shape. The parts "a" and "b" give "a\nb".
    if (const auto choice = firstChoice(object)) {
        const QJsonValue message = choice->value(kMessage);
        if (message.isObject()) {
            const QJsonValue content = message.toObject().value(kContent);
            if (content.isString()) {
                return PlimTextUtils::trimmedWhitespace(content.toString());
            }
            if (content.isArray()) {
                const QString joined = textParts(content.toArray()).join(QLatin1Char('\n'));
                if (!joined.isEmpty()) {
                    return PlimTextUtils::trimmedWhitespace(joined);
                }
            }
        }
    }
    const QJsonValue message = object.value(kMessage);
    if (message.isObject()) {
        if (const auto content = stringValue(message.toObject(), kContent)) {
            return PlimTextUtils::trimmedWhitespace(*content);
        }
    }
    if (const auto response = stringValue(object, QStringLiteral("response"))) {
        return PlimTextUtils::trimmedWhitespace(*response);
    }
    return std::nullopt;
}

std::optional<QString> PlimAIClient::extractOpenAIStreamDelta(const QJsonObject& object)
{
    const auto choice = firstChoice(object);
    if (!choice) {
        return std::nullopt;
    }
    const QJsonValue delta = choice->value(QStringLiteral("delta"));
    if (delta.isObject()) {
        const QJsonValue content = delta.toObject().value(kContent);
        if (content.isString()) {
            // Pieces are not trimmed, because a space at the edge of one belongs to the answer:
            // "Hello" followed by " world" must keep its gap.
            return content.toString();
        }
        if (content.isArray()) {
            // Joined without a separator, unlike in a whole answer, because a line break added
            // here would land in the middle of running text.
            const QString joined = textParts(content.toArray()).join(QString());
            if (!joined.isEmpty()) {
                return joined;
            }
            return std::nullopt;
        }
    }
    // Reached when the delta is missing or its content is neither a string nor an array. Some
    // servers put a whole message, or the older completions field "text", in the choice instead.
    const QJsonValue message = choice->value(kMessage);
    if (message.isObject()) {
        if (const auto content = stringValue(message.toObject(), kContent)) {
            return content;
        }
    }
    return stringValue(*choice, kText);
}

std::optional<QString> PlimAIClient::extractOllamaStreamDelta(const QJsonObject& object)
{
    // Ollama's chat API puts the text in message.content and its generate API in "response". An
    // empty content string is returned as it is and does not fall through.
    const QJsonValue message = object.value(kMessage);
    if (message.isObject()) {
        if (const auto content = stringValue(message.toObject(), kContent)) {
            return content;
        }
    }
    return stringValue(object, QStringLiteral("response"));
}

PlimAIClientError PlimAIClient::parseHTTPError(int statusCode, const QByteArray& data)
{
    // Stateless makes an incomplete character at the end count as an error. Text that does not
    // decode is dropped whole, so no replacement characters reach the user.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString raw = decoder.decode(data);
    if (decoder.hasError()) {
        raw.clear();
    }
    raw = PlimTextUtils::trimmedWhitespace(raw);

    std::optional<QString> code;
    std::optional<QString> message;
    std::optional<QString> app;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error == QJsonParseError::NoError && document.isObject()) {
        const QJsonObject top = document.object();
        const QJsonValue errorValue = top.value(QStringLiteral("error"));
        // Empty when "error" is not an object, so the lookups below simply find nothing. The code
        // comes from a string "error", then error.code, error.type and the top-level "code"; a
        // numeric error.code is skipped because stringValue takes strings only.
        const QJsonObject errorObject = errorValue.isObject() ? errorValue.toObject() : QJsonObject();
        if (errorValue.isString()) {
            code = errorValue.toString();
        } else if (auto value = stringValue(errorObject, QStringLiteral("code"))) {
            code = value;
        } else if (auto type = stringValue(errorObject, QStringLiteral("type"))) {
            code = type;
        } else {
            code = stringValue(top, QStringLiteral("code"));
        }
        // The top-level message wins over the nested one: with "message": "A" beside "error":
        // {"message": "B"}, the result is "A".
        message = stringValue(top, kMessage);
        if (!message) {
            message = stringValue(errorObject, kMessage);
        }
        app = stringValue(top, QStringLiteral("app"));
        if (!app) {
            app = stringValue(errorObject, QStringLiteral("app"));
        }
    }

    if (statusCode == 402) {
        const QString marker = QStringLiteral("app_budget_exceeded");
        // The raw text is searched as well, so the marker still counts when the body is not a JSON
        // object or was cut before its end. Otherwise a 402 means that the credits are used up.
        if ((code && code->toLower() == marker) || raw.toLower().contains(marker)) {
            return PlimAIClientError::appBudgetExceeded(app, message);
        }
        return PlimAIClientError::insufficientCredits(message);
    }
    QString text = raw;
    if (message && !message->isEmpty()) {
        text = *message;
    } else if (code && !code->isEmpty()) {
        text = *code;
    }
    // Limits what a long error page can put into the error. Cutting by graphemes keeps a combined
    // character or emoji whole.
    return PlimAIClientError::httpError(statusCode, PlimTextUtils::graphemePrefix(text, 300));
}

std::optional<double> PlimAIClient::parseFiniteDouble(const QJsonValue& value)
{
    double number = 0;
    if (value.isDouble()) {
        number = value.toDouble();
    } else if (value.isString()) {
        const QString text = PlimTextUtils::trimmedWhitespace(value.toString());
        bool ok = false;
        // The C locale reads "12.5" the same way whatever the user's number format is. It can also
        // accept words such as "inf", which is why the result is still checked for being finite.
        number = QLocale::c().toDouble(text, &ok);
        if (!ok) {
            return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(number)) {
        return std::nullopt;
    }
    return number;
}

std::pair<std::optional<double>, std::optional<double>> PlimAIClient::extractBillingBalance(
    const PlimHTTPResponse* http, const std::optional<QJsonObject>& jsonObject)
{
    std::optional<double> usd;
    std::optional<double> credits;
    if (jsonObject) {
        const QJsonValue billing = jsonObject->value(QStringLiteral("korvahn_billing"));
        if (billing.isObject()) {
            const QJsonObject object = billing.toObject();
            usd = parseFiniteDouble(object.value(QStringLiteral("available_usd")));
            if (!usd) {
                if (const auto micros = parseFiniteDouble(object.value(QStringLiteral("available_micros")))) {
                    // A million micros make one dollar, so 2500000 gives 2.5. Used only when
                    // available_usd is absent or not a finite number.
                    usd = *micros / 1'000'000.0;
                }
            }
            credits = parseFiniteDouble(object.value(QStringLiteral("credits_available")));
        }
    }
    if (http) {
        // Each value is filled in by itself, so dollars may come from the body and credits from a
        // header. The test is for absence: a balance of 0 in the body is kept and not replaced.
        if (!usd && http->headers.contains("X-Pemrin-Available-Usd")) {
            usd = parseFiniteDouble(QJsonValue(http->headers.text("X-Pemrin-Available-Usd")));
        }
        if (!credits && http->headers.contains("X-Pemrin-Credits-Available")) {
            credits = parseFiniteDouble(QJsonValue(http->headers.text("X-Pemrin-Credits-Available")));
        }
    }
    return { usd, credits };
}

void PlimAIClient::notifyBillingUpdate(std::optional<double> availableUSD, std::optional<double> creditsAvailable) const
{
    // A callback replaces the account's handler completely and runs on the thread that made the
    // call.
    if (m_onBillingUpdate) {
        m_onBillingUpdate(availableUSD, creditsAvailable);
        return;
    }
    auto apply = m_account.applyLiveBillingBalance;
    if (!apply) {
        return;
    }
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object there is no main event loop to post to, so the balance is
    // applied right here.
    if (!app || QThread::currentThread() == app->thread()) {
        apply(availableUSD, creditsAvailable);
        return;
    }
    // The account's published state lives on the main thread; the answer does not wait.
    QMetaObject::invokeMethod(
        app, [apply, availableUSD, creditsAvailable] { apply(availableUSD, creditsAvailable); }, Qt::QueuedConnection);
}
