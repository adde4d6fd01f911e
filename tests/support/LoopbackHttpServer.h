#pragma once

// A small scripted HTTP/1.1 server for tests. Each instance listens on 127.0.0.1 on its own
// ephemeral port and runs on its own thread, so a test may start several at once and call
// blocking clients from the test thread.
//
//   LoopbackHttpServer server;
//   server.route("/feed.xml", LoopbackResponse::text(xml, "application/rss+xml"));
//   server.route("/old", LoopbackResponse::redirect(server.url("/feed.xml")));
//   auto answer = PlimHTTPClient::shared().get(server.url("/old"));
//   EXPECT_EQ(server.requests().size(), 2);
//
// Routes match the request path (without the query), or the whole target when a route was
// registered with a '?'. Unknown paths go to the default handler, or get a 404.

#include "PlimHTTPClient.h"

#include <QByteArray>
#include <QList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

struct LoopbackRequest {
    QByteArray method;
    QByteArray target;   // as sent: "/path?query"
    QByteArray path;     // "/path" (still percent-encoded)
    QByteArray query;    // "query", without '?'
    PlimHTTPHeaders headers;
    QByteArray body;
    int connectionId = 0; // same id: the same TCP connection was reused

    QByteArray header(QByteArrayView name) const { return headers.value(name); }
};

struct LoopbackResponse {
    int statusCode = 200;
    QByteArray reason;          // derived from the status when empty
    PlimHTTPHeaders headers;
    QByteArray body;

    // Wait before anything is sent.
    std::chrono::milliseconds delayBeforeHeaders { 0 };
    // Non-empty: the body is sent with chunked transfer coding, one chunk each, with the
    // delay between chunks (`body` is then ignored).
    QList<QByteArray> chunks;
    std::chrono::milliseconds delayBetweenChunks { 0 };
    // Wait until LoopbackHttpServer::releaseHeld() (after delayBeforeHeaders).
    bool hold = false;
    // Send the body gzip-encoded (Content-Encoding: gzip) or zlib-deflated.
    bool gzip = false;
    bool deflate = false;
    // Send a Content-Length for the whole body but only this many body bytes, then close.
    std::optional<qsizetype> truncateAfter;
    // Close the connection without answering.
    bool dropConnection = false;
    // Close the connection after this answer.
    bool closeConnection = false;

    static LoopbackResponse text(const QByteArray& body,
                                 const QByteArray& contentType = "text/plain; charset=utf-8");
    static LoopbackResponse html(const QByteArray& body,
                                 const QByteArray& contentType = "text/html; charset=utf-8");
    static LoopbackResponse json(const QByteArray& body);
    static LoopbackResponse status(int code, const QByteArray& body = {});
    static LoopbackResponse redirect(const QUrl& location, int code = 302);
    static LoopbackResponse redirect(const QByteArray& location, int code = 302);

    LoopbackResponse& withHeader(const QByteArray& name, const QByteArray& value)
    {
        headers.set(name, value);
        return *this;
    }
    LoopbackResponse& withDelay(std::chrono::milliseconds delay)
    {
        delayBeforeHeaders = delay;
        return *this;
    }
    LoopbackResponse& held()
    {
        hold = true;
        return *this;
    }
};

class LoopbackHttpServer {
public:
    using Handler = std::function<LoopbackResponse(const LoopbackRequest&)>;

    // Starts listening at once; aborts the test program if no port can be had.
    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    quint16 port() const;
    // "http://127.0.0.1:<port><path>"; `path` may carry a query.
    QUrl url(const QString& path = QStringLiteral("/")) const;

    // Answers requests for `path` with `response` (replacing an earlier route).
    void route(const QByteArray& path, const LoopbackResponse& response);
    // Answers requests for `path` by calling `handler` (on the server thread).
    void route(const QByteArray& path, Handler handler);
    // Answers every unrouted request (on the server thread). Without one: 404.
    void setDefaultHandler(Handler handler);

    // Every complete request received so far, in arrival order.
    QList<LoopbackRequest> requests() const;
    int requestCount() const;
    int requestCount(const QByteArray& path) const;
    std::optional<LoopbackRequest> lastRequest() const;
    void clearRequests();

    // Requests received but not yet completely answered, and the most there were at once.
    int inFlight() const;
    int maxInFlight() const;
    // Distinct TCP connections accepted so far.
    int connectionCount() const;

    // Blocks the calling thread until `count` requests have arrived (true) or the time is up.
    bool waitForRequests(int count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    // Blocks until `count` requests are in flight at once (true) or the time is up.
    bool waitForInFlight(int count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

    // Sends every held answer and lets later `hold` answers go without waiting...
    void releaseHeld();
    // ...until this is called.
    void holdAgain();
    int heldCount() const;

    // gzip and zlib encodings of `data` (for building bodies by hand).
    static QByteArray gzip(const QByteArray& data);
    static QByteArray zlibDeflate(const QByteArray& data);

    struct State;

private:
    std::shared_ptr<State> m_state;
};
