#pragma once

#include "PlimAIAccountAccess.h"
#include "PlimAIClientError.h"
#include "PlimAIConfig.h"
#include "PlimHTTPClient.h"

#include <QJsonObject>
#include <QString>

#include <expected>
#include <functional>
#include <optional>
#include <utility>

// Sends one chat turn (a system prompt and a user prompt) to the provider a PlimAIConfig
// names: the local Ollama server, an OpenAI-compatible service with the user's key, or the
// maker's credits gateway. Answers come back whole (`complete`) or piece by piece
// (`completeStreaming`).
//
// The client keeps no state between calls and never retries. Calls block the calling
// thread (they run a local event loop through PlimHTTPClient), may run on any thread and
// at the same time; the GUI thread should hand them to a worker (see PlimAIStream).
//
// Keys only go where they belong: nothing is sent to the local server; no key is sent over
// plain http to a host other than this machine; the saved gateway token is sent only to the
// resolved gateway (https, or http on this machine); PlimHTTPClient drops Authorization when
// a redirect leaves the origin.
class PlimAIClient {
public:
    // Receives the gateway balance after a gateway answer (US dollars, credits).
    using BillingCallback = std::function<void(std::optional<double> availableUSD, std::optional<double> creditsAvailable)>;

    // Time-outs: longest silence allowed while waiting for an answer.
    static constexpr std::chrono::milliseconds requestTimeout { 90'000 };
    static constexpr std::chrono::milliseconds streamingTimeout { 180'000 };
    // Deadlines: longest a whole call may take, however steadily the server trickles bytes.
    static constexpr std::chrono::milliseconds requestDeadline { 300'000 };
    static constexpr std::chrono::milliseconds streamingDeadline { 600'000 };

    // The time limits of the calls (the defaults above unless changed with setLimits).
    struct Limits {
        std::chrono::milliseconds requestTimeout = PlimAIClient::requestTimeout;
        std::chrono::milliseconds streamingTimeout = PlimAIClient::streamingTimeout;
        std::chrono::milliseconds requestDeadline = PlimAIClient::requestDeadline;
        std::chrono::milliseconds streamingDeadline = PlimAIClient::streamingDeadline;
    };
    // Largest whole answer accepted, and largest streamed body.
    static constexpr qint64 maxAnswerBytes = 16 * 1024 * 1024;
    static constexpr qint64 maxStreamBytes = 32 * 1024 * 1024;
    // How much of an error answer is read: whole answers, and streams.
    static constexpr qint64 maxErrorBodyBytes = 64 * 1024;
    static constexpr qint64 maxStreamErrorBodyBytes = 8 * 1024;

    // `account` supplies the saved gateway token and the application header. Without
    // `onBillingUpdate`, gateway balances go to `account.applyLiveBillingBalance` on the
    // main thread.
    PlimAIClient(PlimHTTPClient& session, PlimAIAccountAccess account, BillingCallback onBillingUpdate);

    // The shared HTTP client, the shared account wiring and no callback.
    static PlimAIClient makeDefault();

    const Limits& limits() const { return m_limits; }
    void setLimits(const Limits& limits) { m_limits = limits; }

    // The answer text, trimmed. `cancellation` may stop the call from another thread (it
    // then fails with the transport error `cancelled`). A call that outlasts its deadline
    // fails with the transport error `timedOut`.
    std::expected<QString, PlimAIClientError> complete(const QString& systemPrompt, const QString& userPrompt,
                                                       const PlimAIConfig& config,
                                                       const std::optional<QString>& apiKey,
                                                       std::optional<PlimCancellationToken> cancellation = std::nullopt) const;

    // How a stream ended without an error.
    enum class StreamEnd {
        completed, // the answer is complete (balance delivered for the gateway)
        cancelled  // the consumer stopped or the token was raised; nothing more was delivered
    };
    // Called with each non-empty piece of the answer, untrimmed, as it arrives. Return false
    // to stop: the request is aborted and the stream ends `cancelled`.
    using DeltaHandler = std::function<bool(const QString& delta)>;

    // Sends the chat turn with streaming on and hands the answer over piece by piece.
    // Blocks until the stream ends. Events that cannot be decoded are skipped; a stream that
    // brought no text and had such events ends with `emptyResponse`, not `completed`.
    std::expected<StreamEnd, PlimAIClientError> completeStreaming(
        const QString& systemPrompt, const QString& userPrompt, const PlimAIConfig& config,
        const std::optional<QString>& apiKey, const DeltaHandler& onDelta,
        std::optional<PlimCancellationToken> cancellation = std::nullopt) const;

    // A failed status and its body as an error.
    static PlimAIClientError parseHTTPError(int statusCode, const QByteArray& data);

    // The gateway balance of an answer: body values first, the X-Pemrin-* headers for what
    // the body lacks.
    static std::pair<std::optional<double>, std::optional<double>> extractBillingBalance(
        const PlimHTTPResponse* http, const std::optional<QJsonObject>& jsonObject);

    // Pure helpers, public for their tests.
    static std::optional<QString> extractNonStreamingContent(const QJsonObject& object);
    static std::optional<QString> extractOpenAIStreamDelta(const QJsonObject& object);
    static std::optional<QString> extractOllamaStreamDelta(const QJsonObject& object);
    static std::optional<double> parseFiniteDouble(const QJsonValue& value);

    // True for "localhost", 127.0.0.0/8 and ::1.
    static bool isLoopbackHost(const QString& host);

    // The request for one turn, or why none can be sent. Public for tests.
    std::expected<PlimHTTPRequest, PlimAIClientError> buildRequest(const QString& systemPrompt,
                                                                   const QString& userPrompt,
                                                                   const PlimAIConfig& config,
                                                                   const std::optional<QString>& apiKey,
                                                                   bool stream) const;

private:
    void notifyBillingUpdate(std::optional<double> availableUSD, std::optional<double> creditsAvailable) const;

    PlimHTTPClient* m_session;
    PlimAIAccountAccess m_account;
    BillingCallback m_onBillingUpdate;
    Limits m_limits;
};
