#pragma once

// The kit's one HTTP client. Every network request of the kit and the applications goes
// through it.
//
// Calls are blocking and run on the calling thread: each thread gets its own
// QNetworkAccessManager and each call spins a local event loop until the answer is complete.
// Calls are therefore safe from any thread (worker threads of a pool included) and never
// share a connection pool across threads, so N threads can have N requests in flight to the
// same host. Never call from a GUI thread that must stay responsive.
//
// Only http and https URLs are accepted (anything else fails before any I/O). Redirects are
// followed by the client itself, up to a limit, to http(s) targets only; an Authorization or
// Cookie header given by the caller is not carried to another origin. Compressed bodies
// (gzip, deflate) are decoded. HTTP error statuses (404, 500, ...) are answers, not errors:
// the caller looks at `statusCode`.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace PlimWorkerPools {
class Writing;
}

// Header fields with case-insensitive lookup; order and repeated fields are kept.
class PlimHTTPHeaders {
public:
    using Field = QPair<QByteArray, QByteArray>;

    PlimHTTPHeaders() = default;
    PlimHTTPHeaders(std::initializer_list<Field> fields);

    // The value of `name`; repeated fields are joined with ", ". Empty when absent.
    QByteArray value(QByteArrayView name) const;
    QString text(QByteArrayView name) const { return QString::fromLatin1(value(name)); }
    QList<QByteArray> values(QByteArrayView name) const;
    bool contains(QByteArrayView name) const;

    // Replaces every field called `name` with one field.
    void set(const QByteArray& name, const QByteArray& value);
    // Adds a field, keeping earlier ones of the same name.
    void add(const QByteArray& name, const QByteArray& value);
    void remove(QByteArrayView name);

    const QList<Field>& fields() const { return m_fields; }
    bool isEmpty() const { return m_fields.isEmpty(); }
    qsizetype size() const { return m_fields.size(); }

private:
    QList<Field> m_fields;
};

// A flag that any thread may raise to stop calls that watch it. Copies share one flag.
// A call already running stops promptly (its socket is aborted); a call started after
// the token was cancelled fails at once.
class PlimCancellationToken {
public:
    PlimCancellationToken();

    void cancel() const;
    bool isCancelled() const;

    // Runs `callback` once when the token is cancelled (at once, on this thread, when it
    // already is). The callback runs on the cancelling thread and must not block.
    // Returns a registration id for `removeCallback`.
    quint64 addCallback(std::function<void()> callback) const;
    // After this returns, the callback is not running and will never run.
    void removeCallback(quint64 id) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

struct PlimHTTPRequest {
    QByteArray method = "GET";
    QUrl url;
    PlimHTTPHeaders headers;
    QByteArray body;
    // Longest silence allowed (no connection progress, no bytes) before the call fails
    // with `timedOut`; restarted by every byte that arrives.
    std::chrono::milliseconds timeout { 60'000 };
    // Optional bound on the whole call, redirects included.
    std::optional<std::chrono::milliseconds> totalTimeout;
    // Redirects followed before `tooManyRedirects`; 0 returns the 3xx answer itself.
    int maxRedirects = 10;
    // Largest decoded body accepted; larger bodies fail with `bodyTooLarge`. Negative: no cap.
    qint64 maxBodyBytes = 16 * 1024 * 1024;
    // Cancels the call from another thread.
    std::optional<PlimCancellationToken> cancellation;

    static PlimHTTPRequest get(const QUrl& url) { PlimHTTPRequest r; r.url = url; return r; }
};

struct PlimHTTPResponse {
    QUrl url;           // the final URL, after redirects
    int statusCode = 0;
    QByteArray reasonPhrase;
    PlimHTTPHeaders headers;
    QByteArray body;    // decoded (decompressed) body; empty for streamed calls
    int redirectCount = 0;

    bool isSuccess() const { return statusCode >= 200 && statusCode < 300; }
    QByteArray header(QByteArrayView name) const { return headers.value(name); }
    // "text/html; charset=utf-8" -> "text/html" (lower case).
    QByteArray mimeType() const;
    // The charset parameter of Content-Type ("utf-8"), empty when none.
    QByteArray charset() const;
};

struct PlimHTTPError {
    enum class Kind {
        invalidURL,        // not a URL, or no host
        unsupportedScheme, // not http or https (also for a redirect target)
        timedOut,
        cancelled,
        tooManyRedirects,
        bodyTooLarge,
        transport,         // connection, TLS, DNS, protocol or decoding failure (`message`)
        noEventLoop        // no QCoreApplication in this process
    };

    Kind kind = Kind::transport;
    QUrl url;              // the URL being fetched when the error happened
    QString message;       // technical detail for `transport`
    qint64 limit = 0;      // the cap for bodyTooLarge, the redirect limit for tooManyRedirects

    QString errorDescription() const;
};

using PlimHTTPResult = std::expected<PlimHTTPResponse, PlimHTTPError>;

class PlimHTTPClient {
public:
    struct Configuration {
        // Sent when the request names no User-Agent.
        QByteArray userAgent;
        // Added to every request unless it sets the same field.
        PlimHTTPHeaders defaultHeaders;
    };

    // Called with the status and headers before the first chunk (never for redirects).
    // Return false to stop the call (it then fails with `cancelled`).
    using HeadHandler = std::function<bool(const PlimHTTPResponse& head)>;
    // Called with each piece of the decoded body as it arrives. Return false to stop.
    using ChunkHandler = std::function<bool(QByteArrayView chunk)>;

    PlimHTTPClient();
    explicit PlimHTTPClient(Configuration configuration);

    // A process-wide client with the default configuration.
    static PlimHTTPClient& shared();

    // Deletes the calling thread's network manager now (the next call makes a new one), so
    // its connections and their helper thread end while the event loop still runs; for a
    // program's main thread just before it exits.
    static void releaseThreadManager();

    // Stops every call in flight, of every client and thread, and makes every later call fail
    // at once, both with `cancelled`: for a program that is quitting, so that its workers end
    // now instead of at their timeouts.
    static void cancelAllCalls();
    // True once cancelAllCalls() ran: a call that failed since was cut by the quit.
    static bool allCallsCancelled();
    // Ends `writing`, the mark of a write made with calls of this client, once the write is
    // done with: a write that failed after cancelAllCalls() was cut short by the quit, and its
    // sentence stays for the quit's report (Writing::endReportedAsCutShort); any other is
    // over (Writing::end).
    static void endWriting(PlimWorkerPools::Writing& writing, bool failed);

    const Configuration& configuration() const { return m_configuration; }

    // GET `url` with the request's defaults; `configure` may adjust the request first.
    PlimHTTPResult get(const QUrl& url) const;
    PlimHTTPResult get(const QUrl& url, const std::function<void(PlimHTTPRequest&)>& configure) const;

    // Sends `request` and returns the whole answer.
    PlimHTTPResult send(const PlimHTTPRequest& request) const;

    // Sends `request` and hands the body over in chunks as it arrives. The returned
    // response carries the final URL, status and headers with an empty body.
    PlimHTTPResult stream(const PlimHTTPRequest& request, const ChunkHandler& onChunk,
                          const HeadHandler& onHead = {}) const;

    // The error for a URL this client refuses (not http(s), no host), or nothing.
    static std::optional<PlimHTTPError> validateURL(const QUrl& url);

private:
    PlimHTTPResult perform(const PlimHTTPRequest& request, const ChunkHandler* onChunk,
                           const HeadHandler* onHead) const;

    Configuration m_configuration;
};
