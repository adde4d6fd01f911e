// The streamed twin of PlimAIClient::complete: server-sent events for OpenAI-compatible
// services and the gateway, one JSON object per line for the local Ollama server.

#include "PlimAIClient.h"

#include "PlimTextUtils.h"

#include <QJsonDocument>

namespace {

// Splits a byte stream into lines (LF, CR or CRLF). A line feed never occurs inside a
// UTF-8 sequence, so every line is whole text.
class LineSplitter {
public:
    // Calls onLine once for each finished line, without its line break, and returns false as soon
    // as onLine does; the rest of that chunk is then dropped. A CRLF counts as two breaks, so it
    // yields the line and then an empty one, which the caller must skip.
    template <typename LineHandler>
    bool feed(QByteArrayView bytes, LineHandler&& onLine)
    {
        qsizetype start = 0;
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            const char c = bytes[i];
            if (c != '\n' && c != '\r') {
                continue;
            }
            // A line that lies wholly in this chunk is handed over as a view without copying, so
            // it is valid only during the call. A line begun in an earlier chunk is joined first:
            // "da" followed by "ta: x" and a line feed arrives as "data: x".
            if (m_pending.isEmpty()) {
                if (!onLine(bytes.sliced(start, i - start))) {
                    return false;
                }
            } else {
                m_pending.append(bytes.sliced(start, i - start));
                const QByteArray line = std::exchange(m_pending, {});
                if (!onLine(QByteArrayView(line))) {
                    return false;
                }
            }
            start = i + 1;
        }
        // What follows the last break waits here for the next chunk or for takeRest.
        m_pending.append(bytes.sliced(start));
        return true;
    }

    // The last line when the body ended without a line break.
    QByteArray takeRest() { return std::exchange(m_pending, {}); }

private:
    QByteArray m_pending;
};

// Gives nothing for malformed JSON and also for valid JSON whose root is not an object, such as an
// array.
std::optional<QJsonObject> parseObject(QByteArrayView text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    return document.object();
}

} // namespace

// Sends the request and hands each piece of text to onDelta as its line arrives. The outcome is
// settled after the stream in a fixed order: HTTP error, cancellation, transport error,
// undecodable answer, completion. The order matters because several of these can hold at once.
std::expected<PlimAIClient::StreamEnd, PlimAIClientError> PlimAIClient::completeStreaming(
    const QString& systemPrompt, const QString& userPrompt, const PlimAIConfig& config,
    const std::optional<QString>& apiKey, const DeltaHandler& onDelta,
    std::optional<PlimCancellationToken> cancellation) const
{
    auto built = buildRequest(systemPrompt, userPrompt, config, apiKey, true);
    if (!built) {
        return std::unexpected(built.error());
    }
    PlimHTTPRequest request = std::move(*built);
    request.maxBodyBytes = maxStreamBytes;
    // Without a caller's token a fresh one is used, so the request and the line handler below can
    // ask the same token.
    const PlimCancellationToken token = cancellation.value_or(PlimCancellationToken());
    request.cancellation = token;

    const bool ollama = config.provider == PlimAIProvider::ollamaLocal;
    const bool gateway = config.provider == PlimAIProvider::korvahnCredits;

    // Records why a handler ended the stream, since its false alone does not tell a finished
    // answer from a cancelled one.
    enum class Stop { none, errorBodyFull, answerDone, consumerStopped, cancelled };
    Stop stop = Stop::none;
    std::optional<PlimHTTPResponse> head;
    QByteArray errorBody;
    std::optional<double> usd;
    std::optional<double> credits;
    LineSplitter lines;
    // Whether any text was passed on, and whether some event could not be decoded: a
    // stream that brought no text and only such events did not answer.
    bool anyDelta = false;
    bool undecodable = false;
    // Returns whether to go on. Missing or empty text does not count as an answer, and without an
    // onDelta the stream simply runs on.
    const auto passOn = [&](const std::optional<QString>& delta) {
        if (!delta || delta->isEmpty()) {
            return true;
        }
        anyDelta = true;
        return !onDelta || onDelta(*delta);
    };

    // One line of the body; false ends the stream (`stop` says why).
    auto handleLine = [&](QByteArrayView raw) -> bool {
        // Asked for each line, because one chunk can hold many lines and a cancel should stop the
        // text between them.
        if (token.isCancelled()) {
            stop = Stop::cancelled;
            return false;
        }
        const QByteArray line = raw.trimmed().toByteArray();
        if (line.isEmpty()) {
            return true;
        }
        std::optional<QString> delta;
        if (ollama) {
            const auto object = parseObject(line);
            if (!object) {
                undecodable = true;
                return true;
            }
            // The text goes out before "done" is looked at, so text carried by the closing object
            // is not lost.
            delta = extractOllamaStreamDelta(*object);
            if (!passOn(delta)) {
                stop = Stop::consumerStopped;
                return false;
            }
            if (object->value(QStringLiteral("done")) == QJsonValue(true)) {
                stop = Stop::answerDone;
                return false;
            }
            return true;
        }
        // Server-sent event comments and the fields other than data bring no answer text.
        if (line.startsWith(':') || line.startsWith("event:") || line.startsWith("id:") || line.startsWith("retry:")) {
            return true;
        }
        QByteArray payload;
        if (line.startsWith("data:")) {
            // "data:" is five characters, and trimming makes "data:{}" and "data: {}" equal.
            payload = line.mid(5).trimmed();
        } else if (line.startsWith('{')) {
            payload = line;
        } else {
            return true;
        }
        // This end mark is not a JSON object, so it has to be recognised before parsing or it
        // would count as undecodable.
        if (payload == "[DONE]") {
            stop = Stop::answerDone;
            return false;
        }
        const auto object = parseObject(payload);
        if (!object) {
            undecodable = true;
            return true;
        }
        if (gateway) {
            // A later event replaces only the value it carries: after a header with both values,
            // an event with credits alone leaves usd as it was.
            const auto [eventUSD, eventCredits] = extractBillingBalance(nullptr, object);
            if (eventUSD) {
                usd = eventUSD;
            }
            if (eventCredits) {
                credits = eventCredits;
            }
        }
        delta = extractOpenAIStreamDelta(*object);
        if (!passOn(delta)) {
            stop = Stop::consumerStopped;
            return false;
        }
        return true;
    };

    const auto result = m_session->stream(
        request,
        [&](QByteArrayView chunk) {
            // The head handler below fills head before any body bytes arrive; its status decides
            // whether the bytes are answer lines or an error text.
            if (!head->isSuccess()) {
                // Only the room left is filled: with 10 bytes left and a chunk of 50, 10 are kept
                // and the stream stops.
                errorBody.append(chunk.first(std::min<qsizetype>(chunk.size(), maxStreamErrorBodyBytes - errorBody.size())));
                if (errorBody.size() >= maxStreamErrorBodyBytes) {
                    stop = Stop::errorBodyFull;
                    return false;
                }
                return true;
            }
            return lines.feed(chunk, handleLine);
        },
        [&](const PlimHTTPResponse& response) {
            head = response;
            if (gateway && response.isSuccess()) {
                const auto [headerUSD, headerCredits] = extractBillingBalance(&response, std::nullopt);
                usd = headerUSD;
                credits = headerCredits;
            }
            return true;
        });

    // An error body cut off at its limit still counts as the server's answer. One broken off by
    // the connection does not, and falls through to the transport error.
    if (head && !head->isSuccess() && (result || stop == Stop::errorBodyFull)) {
        return std::unexpected(parseHTTPError(head->statusCode, errorBody));
    }
    // Checked before the transport error, so that a call ended by a cancel is not reported as a
    // failure.
    if (stop == Stop::consumerStopped || stop == Stop::cancelled || token.isCancelled()) {
        return StreamEnd::cancelled;
    }
    // Once the answer is done, an error from the session no longer matters, as the handler itself
    // ended the stream.
    if (!result && stop != Stop::answerDone) {
        return std::unexpected(PlimAIClientError::transport(result.error()));
    }
    if (stop == Stop::none) {
        // The body ended; its last line may lack a line break.
        const QByteArray rest = lines.takeRest();
        // An end mark in this last line also makes handleLine return false, but that is a
        // completed answer and goes on below.
        if (!rest.isEmpty() && !handleLine(QByteArrayView(rest))) {
            if (stop == Stop::consumerStopped || stop == Stop::cancelled) {
                return StreamEnd::cancelled;
            }
        }
    }
    if (!anyDelta && undecodable) {
        return std::unexpected(PlimAIClientError::of(PlimAIClientError::Kind::emptyResponse));
    }
    // Cancelled and failed streams have returned by now, so a balance is announced only for a
    // completed one, and once rather than per event.
    if (gateway && (usd || credits)) {
        notifyBillingUpdate(usd, credits);
    }
    return StreamEnd::completed;
}
