/*
 * Drives PlimHTTPClient end to end against a LoopbackHttpServer, checking both what the client
 * returns and what the server received. A typical test registers routes, sends a request through
 * send, get or stream, and then examines an expected-style result that holds either a response or
 * a PlimHTTPError with a kind. Answers with an HTTP error status count as responses, while refused
 * addresses, exceeded limits, time-outs, cancellation and broken transfers come back as errors.
 * Most tests share the process's PlimHTTPClient::shared() but create their own server, so request
 * and connection counts start fresh in each one. Tests that involve threads release held answers
 * and join before they assert.
 */
#include "LoopbackHttpServer.h"
#include "PlimHTTPClient.h"
#include "PlimLanguage.h"
#include "RefusingPort.h"


#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Gives a plain GET that a test can adjust (method, headers, limits, token) before passing it to
// send or stream.
PlimHTTPRequest requestFor(const QUrl& url)
{
    return PlimHTTPRequest::get(url);
}

} // namespace

TEST(PlimHTTPClient, GetReturnsStatusHeadersBodyAndSendsHeaders)
{
    LoopbackHttpServer server;
    // The route is registered without a query, yet it must answer /hello?x=1: the server matches
    // on the path and records the query separately.
    server.route("/hello", LoopbackResponse::text("hi there", "text/html; charset=\"ISO-8859-9\"")
                               .withHeader("X-Custom", "one"));
    // The client-wide Accept set here collides on purpose with the one set on the request below,
    // to show which of the two reaches the server.
    PlimHTTPClient client({ .userAgent = "TestAgent/1.0", .defaultHeaders = { { "Accept", "*/*" } } });

    PlimHTTPRequest request = requestFor(server.url("/hello?x=1"));
    request.headers.set("Accept", "text/html");
    request.headers.set("X-Request", "abc");
    const auto result = client.send(request);
    ASSERT_TRUE(result.has_value()) << result.error().errorDescription().toStdString();
    EXPECT_EQ(result->statusCode, 200);
    EXPECT_TRUE(result->isSuccess());
    EXPECT_EQ(result->body, "hi there");
    EXPECT_EQ(result->url, server.url("/hello?x=1"));
    // Header lookup ignores case, both through header() and through headers.value(), so callers
    // need not know how the server spelled a name.
    EXPECT_EQ(result->header("x-custom"), "one");
    EXPECT_EQ(result->headers.value("CONTENT-TYPE"), "text/html; charset=\"ISO-8859-9\"");
    // Both values come from the one Content-Type header: mimeType() drops the parameters, and
    // charset() returns its parameter without the surrounding quotes.
    EXPECT_EQ(result->mimeType(), "text/html");
    EXPECT_EQ(result->charset(), "ISO-8859-9");
    EXPECT_EQ(result->redirectCount, 0);

    const auto received = server.lastRequest();
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(received->method, "GET");
    EXPECT_EQ(received->path, "/hello");
    EXPECT_EQ(received->query, "x=1");
    EXPECT_EQ(received->header("user-agent"), "TestAgent/1.0");
    EXPECT_EQ(received->header("Accept"), "text/html"); // the request's own value wins
    EXPECT_EQ(received->header("X-Request"), "abc");
}

TEST(PlimHTTPClient, SendsMethodAndBody)
{
    LoopbackHttpServer server;
    // The handler echoes what arrived on the wire, so the response body shows the method after the
    // client has processed it.
    server.route("/echo", [](const LoopbackRequest& request) {
        return LoopbackResponse::json("{\"got\":\"" + request.method + ":" + request.body + "\"}");
    });
    PlimHTTPRequest request = requestFor(server.url("/echo"));
    // Lower case on purpose: the client must send the method in upper case, and the echo therefore
    // reads POST.
    request.method = "post";
    request.body = "payload";
    request.headers.set("Content-Type", "text/plain");
    const auto result = PlimHTTPClient::shared().send(request);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->body, "{\"got\":\"POST:payload\"}");
    // The client derives Content-Length from the body: "payload" is 7 bytes, and the request sets
    // no length itself.
    EXPECT_EQ(server.lastRequest()->header("Content-Length"), "7");
}

TEST(PlimHTTPClient, HttpErrorStatusesAreAnswers)
{
    LoopbackHttpServer server;
    server.route("/missing", LoopbackResponse::status(404, "no such page"));
    server.route("/broken", LoopbackResponse::status(503, "later"));
    server.route("/empty", LoopbackResponse::status(204));
    server.route("/bad", LoopbackResponse::status(400, "bad request body"));
    server.route("/teapot", LoopbackResponse::status(418, "short and stout"));
    // /unrouted is not registered above, so its row checks the server's own fallback answer, 404
    // with "not found". The other rows must return the routed status and body unchanged, including
    // the empty body of 204.
    for (const auto& [path, status, body] : { std::tuple { "/missing", 404, "no such page" },
                                              std::tuple { "/bad", 400, "bad request body" },
                                              std::tuple { "/teapot", 418, "short and stout" },
                                              std::tuple { "/broken", 503, "later" },
                                              std::tuple { "/empty", 204, "" },
                                              std::tuple { "/unrouted", 404, "not found" } }) {
        const auto result = PlimHTTPClient::shared().get(server.url(QString::fromLatin1(path)));
        // The streamed message is evaluated only when the assertion fails, so error() is not
        // called on a result that holds a response.
        ASSERT_TRUE(result.has_value()) << path << result.error().errorDescription().toStdString();
        EXPECT_EQ(result->statusCode, status) << path;
        EXPECT_EQ(result->body, QByteArray(body)) << path;
        // 204 is the one success status in the table, so it is exempt; for the other rows
        // isSuccess() must be false.
        EXPECT_FALSE(result->isSuccess() && status != 204) << path;
    }
}

TEST(PlimHTTPClient, RefusesNonHttpAddressesBeforeAnyIO)
{
    struct Case {
        const char* url;
        PlimHTTPError::Kind kind;
    };
    const Case cases[] = {
        { "file:///etc/passwd", PlimHTTPError::Kind::unsupportedScheme },
        { "ftp://example.com/file", PlimHTTPError::Kind::unsupportedScheme },
        { "data:text/plain,hello", PlimHTTPError::Kind::unsupportedScheme },
        { "qrc:/thing", PlimHTTPError::Kind::unsupportedScheme },
        { "javascript:alert(1)", PlimHTTPError::Kind::unsupportedScheme },
        { "/relative/path", PlimHTTPError::Kind::invalidURL },
        { "http://", PlimHTTPError::Kind::invalidURL },
        { "", PlimHTTPError::Kind::invalidURL },
    };
    for (const Case& c : cases) {
        const auto result = PlimHTTPClient::shared().get(QUrl(QString::fromLatin1(c.url)));
        ASSERT_FALSE(result.has_value()) << c.url;
        EXPECT_EQ(result.error().kind, c.kind) << c.url;
        EXPECT_FALSE(result.error().errorDescription().isEmpty());
    }
}

TEST(PlimHTTPClient, FollowsRedirectsUpToTheLimit)
{
    // The chain mixes the forms a Location can take: an absolute path, a path relative to the
    // current one, and a full URL. From /b, "c?q=1" resolves to /c?q=1. The three hops /a to /b,
    // /b to /c and /c to /final give a redirectCount of 3.
    LoopbackHttpServer server;
    server.route("/a", LoopbackResponse::redirect(QByteArray("/b"), 301));
    server.route("/b", LoopbackResponse::redirect(QByteArray("c?q=1"), 307));
    server.route("/c", LoopbackResponse::redirect(server.url("/final"), 308));
    server.route("/final", LoopbackResponse::text("done"));
    server.route("/loop", LoopbackResponse::redirect(QByteArray("/loop"), 302));

    const auto followed = PlimHTTPClient::shared().get(server.url("/a"));
    ASSERT_TRUE(followed.has_value());
    EXPECT_EQ(followed->statusCode, 200);
    EXPECT_EQ(followed->body, "done");
    EXPECT_EQ(followed->url, server.url("/final"));
    EXPECT_EQ(followed->redirectCount, 3);
    // Counted before the limited request below, which visits /c again and would raise the number.
    EXPECT_EQ(server.requestCount("/c"), 1);
    // Index 2 is the third request of the chain, after /a and /b. value() yields a default element
    // when the list is shorter, so a broken chain fails the comparison instead of reading out of
    // range.
    EXPECT_EQ(server.requests().value(2).target, "/c?q=1");

    PlimHTTPRequest limited = requestFor(server.url("/a"));
    // Two redirects reach /c; its answer asks for a third, which exceeds the limit. The error
    // carries the limit that applied, not the number of hops wanted.
    limited.maxRedirects = 2;
    const auto tooMany = PlimHTTPClient::shared().send(limited);
    ASSERT_FALSE(tooMany.has_value());
    EXPECT_EQ(tooMany.error().kind, PlimHTTPError::Kind::tooManyRedirects);
    EXPECT_EQ(tooMany.error().limit, 2);

    // Drops the requests of the two chains above, so that the count below covers the loop alone.
    server.clearRequests();
    const auto loop = PlimHTTPClient::shared().get(server.url("/loop"));
    ASSERT_FALSE(loop.has_value());
    EXPECT_EQ(loop.error().kind, PlimHTTPError::Kind::tooManyRedirects);
    EXPECT_EQ(server.requestCount(), 11); // the first request and ten redirects

    PlimHTTPRequest notFollowed = requestFor(server.url("/a"));
    // Zero means that redirects are not followed, which differs from running out of them: the 301
    // itself comes back as a normal response with its Location header readable.
    notFollowed.maxRedirects = 0;
    const auto raw = PlimHTTPClient::shared().send(notFollowed);
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(raw->statusCode, 301);
    EXPECT_EQ(raw->header("Location"), "/b");
}

TEST(PlimHTTPClient, RedirectToAnotherSchemeIsRefused)
{
    LoopbackHttpServer server;
    // The first address is plain http and is accepted, so the refusal has to come from checking
    // the redirect target too, not just the address the caller gave.
    server.route("/evil", LoopbackResponse::redirect(QByteArray("file:///etc/passwd")));
    const auto result = PlimHTTPClient::shared().get(server.url("/evil"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, PlimHTTPError::Kind::unsupportedScheme);
}

TEST(PlimHTTPClient, RedirectRewritesPostAndDropsCredentialsAcrossOrigins)
{
    LoopbackHttpServer first;
    LoopbackHttpServer second;
    // The origin includes the port. Both servers run on the same machine, so differing ports are
    // what make the second hop cross-origin.
    ASSERT_NE(first.port(), second.port());
    // The first hop stays on one origin and changes the method; the second changes the origin with
    // 307, which keeps the method. By then the method is already GET, so the second server must
    // see GET and not POST.
    first.route("/form", LoopbackResponse::redirect(QByteArray("/same"), 303));
    first.route("/same", LoopbackResponse::redirect(second.url("/other"), 307));
    second.route("/other", LoopbackResponse::text("arrived"));

    PlimHTTPRequest request = requestFor(first.url("/form"));
    request.method = "POST";
    request.body = "data";
    request.headers.set("Authorization", "Bearer secret");
    request.headers.set("X-Keep", "yes");
    const auto result = PlimHTTPClient::shared().send(request);
    ASSERT_TRUE(result.has_value()) << result.error().errorDescription().toStdString();
    EXPECT_EQ(result->body, "arrived");

    const auto firstRequests = first.requests();
    // Fatal, because the indexing below needs both entries.
    ASSERT_EQ(firstRequests.size(), 2);
    EXPECT_EQ(firstRequests[0].method, "POST");
    EXPECT_EQ(firstRequests[1].method, "GET"); // 303 turns into GET without a body
    EXPECT_TRUE(firstRequests[1].body.isEmpty());
    EXPECT_EQ(firstRequests[1].header("Authorization"), "Bearer secret"); // same origin
    const auto other = second.lastRequest();
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->method, "GET");
    // Credentials must not follow to another origin, but an ordinary header such as X-Keep must;
    // dropping the whole header set would fail the last check.
    EXPECT_FALSE(other->headers.contains("Authorization"));
    EXPECT_EQ(other->header("X-Keep"), "yes");
}

TEST(PlimHTTPClient, DecodesCompressedBodies)
{
    QByteArray text;
    // Repetitive text compresses well, while the changing line number makes lost or reordered
    // parts show up in the comparison.
    for (int i = 0; i < 2000; ++i) {
        text += "Line " + QByteArray::number(i) + " of a body that compresses well.\n";
    }
    LoopbackHttpServer server;
    LoopbackResponse gzip = LoopbackResponse::text(text);
    gzip.gzip = true;
    LoopbackResponse deflate = LoopbackResponse::text(text);
    deflate.deflate = true;
    server.route("/gzip", gzip);
    server.route("/deflate", deflate);
    for (const char* path : { "/gzip", "/deflate" }) {
        const auto result = PlimHTTPClient::shared().get(server.url(QString::fromLatin1(path)));
        ASSERT_TRUE(result.has_value()) << path << result.error().errorDescription().toStdString();
        EXPECT_EQ(result->body, text) << path;
        // The request sets no Accept-Encoding, so the client itself has to offer gzip.
        EXPECT_TRUE(server.lastRequest()->header("Accept-Encoding").contains("gzip"));
    }
}

TEST(PlimHTTPClient, CapsTheBodySize)
{
    // Three ways past a cap of 4096: a declared length of 5000, chunks that fit singly but total
    // 6000, and a compressed body that is small in transfer and 4 MiB when decoded. The last one
    // shows that the cap counts decoded bytes.
    LoopbackHttpServer server;
    server.route("/declared", LoopbackResponse::text(QByteArray(5000, 'x')));
    LoopbackResponse chunked;
    chunked.chunks = { QByteArray(3000, 'a'), QByteArray(3000, 'b') };
    server.route("/chunked", chunked);
    LoopbackResponse bomb = LoopbackResponse::text(QByteArray(4 * 1024 * 1024, ' '));
    bomb.gzip = true; // a few KiB on the wire
    server.route("/bomb", bomb);

    for (const char* path : { "/declared", "/chunked", "/bomb" }) {
        PlimHTTPRequest request = requestFor(server.url(QString::fromLatin1(path)));
        request.maxBodyBytes = 4096;
        const auto result = PlimHTTPClient::shared().send(request);
        ASSERT_FALSE(result.has_value()) << path;
        EXPECT_EQ(result.error().kind, PlimHTTPError::Kind::bodyTooLarge) << path;
        EXPECT_EQ(result.error().limit, 4096);
    }
    PlimHTTPRequest fits = requestFor(server.url("/declared"));
    // The cap is inclusive: a body of exactly 5000 bytes passes with a limit of 5000.
    fits.maxBodyBytes = 5000;
    EXPECT_TRUE(PlimHTTPClient::shared().send(fits).has_value());

    // A HEAD answer declares the length of a body it does not carry.
    PlimHTTPRequest head = requestFor(server.url("/declared"));
    head.method = "HEAD";
    // Far below the declared 5000, so the call would fail if the cap were applied to the header
    // instead of to bytes received.
    head.maxBodyBytes = 10;
    const auto headResult = PlimHTTPClient::shared().send(head);
    ASSERT_TRUE(headResult.has_value());
    EXPECT_EQ(headResult->header("Content-Length"), "5000");
    EXPECT_TRUE(headResult->body.isEmpty());
}

TEST(PlimHTTPClient, DecodesCompressedBodiesWholeUpToTheCap)
{
    // A large feed compresses far better than 40:1; it must come whole, not empty.
    QByteArray large;
    const QByteArray entry = "<item><title>Entry</title><description>Same words again and again.</description></item>\n";
    // The loop overshoots by less than one entry, so the body is just over 12 MiB and stays under
    // the 16 MiB cap used below.
    while (large.size() < 12 * 1024 * 1024) {
        large += entry;
    }
    LoopbackHttpServer server;
    LoopbackResponse gzipped = LoopbackResponse::text(large, "application/rss+xml");
    gzipped.gzip = true;
    server.route("/gzip", gzipped);
    // Copies the gzip variant, so both encodings deliver the same body and content type; the flags
    // are swapped so that just one encoding applies.
    LoopbackResponse deflated = gzipped;
    deflated.gzip = false;
    deflated.deflate = true;
    server.route("/deflate", deflated);
    // Past the cap: the size error, whatever the ratio.
    LoopbackResponse bomb = LoopbackResponse::text(QByteArray(48 * 1024 * 1024, '\0'));
    bomb.gzip = true;
    server.route("/bomb", bomb);
    // A stream that cannot be decoded is a failure, never an empty answer.
    QByteArray broken = LoopbackHttpServer::gzip(large.left(100000));
    // XOR with a nonzero value is certain to change the byte, whatever the compressor wrote there.
    // The cast is needed because the operands are promoted to int.
    broken[40] = char(broken[40] ^ 0x5A);
    broken[41] = char(broken[41] ^ 0x5A);
    // The bytes are already compressed, so the encoding is declared by hand and the response's
    // gzip flag is left alone. Without the header the client would have no reason to decode them,
    // and the damage would go unnoticed.
    server.route("/broken", LoopbackResponse::text(broken).withHeader("Content-Encoding", "gzip"));

    for (const char* path : { "/gzip", "/deflate" }) {
        PlimHTTPRequest request = requestFor(server.url(QString::fromLatin1(path)));
        request.maxBodyBytes = 16 * 1024 * 1024;
        const auto result = PlimHTTPClient::shared().send(request);
        ASSERT_TRUE(result.has_value()) << path << " " << result.error().message.toStdString();
        EXPECT_EQ(result->body.size(), large.size()) << path;
        // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both 12 MiB bodies on a
        // mismatch.
        EXPECT_TRUE(result->body == large) << path;
    }
    PlimHTTPRequest request = requestFor(server.url("/bomb"));
    // The same cap under which the 12 MiB bodies came whole; here the decoded size is 48 MiB, so
    // the size decides and not the compression.
    request.maxBodyBytes = 16 * 1024 * 1024;
    const auto bombResult = PlimHTTPClient::shared().send(request);
    ASSERT_FALSE(bombResult.has_value());
    EXPECT_EQ(bombResult.error().kind, PlimHTTPError::Kind::bodyTooLarge);
    EXPECT_EQ(bombResult.error().limit, 16 * 1024 * 1024);

    const auto brokenResult = PlimHTTPClient::shared().send(requestFor(server.url("/broken")));
    ASSERT_FALSE(brokenResult.has_value()) << "broken body answered with " << brokenResult->body.size() << " bytes";
    EXPECT_EQ(brokenResult.error().kind, PlimHTTPError::Kind::transport);
}

TEST(PlimHTTPClient, TimesOutWhenTheServerIsSilent)
{
    LoopbackHttpServer server;
    server.route("/slow", LoopbackResponse::text("late").withDelay(3s));
    LoopbackResponse trickle;
    // Eight chunks with seven gaps of 150 ms take about 1050 ms in total, while no single gap
    // comes near the 5 s idle time-out.
    trickle.chunks = { "a", "b", "c", "d", "e", "f", "g", "h" };
    trickle.delayBetweenChunks = 150ms;
    server.route("/trickle", trickle);

    PlimHTTPRequest request = requestFor(server.url("/slow"));
    request.timeout = 200ms;
    const auto silent = PlimHTTPClient::shared().send(request);
    ASSERT_FALSE(silent.has_value());
    EXPECT_EQ(silent.error().kind, PlimHTTPError::Kind::timedOut);

    // Bytes keep the idle time-out from firing; the total bound still ends the call.
    PlimHTTPRequest steady = requestFor(server.url("/trickle"));
    steady.timeout = 5s;
    const auto complete = PlimHTTPClient::shared().send(steady);
    ASSERT_TRUE(complete.has_value());
    EXPECT_EQ(complete->body, "abcdefgh");
    // 400 ms is shorter than the whole transfer, so the call ends partway. The idle time-out
    // remains 5 s and cannot be the cause, although both bounds report the same kind.
    steady.totalTimeout = 400ms;
    const auto bounded = PlimHTTPClient::shared().send(steady);
    ASSERT_FALSE(bounded.has_value());
    EXPECT_EQ(bounded.error().kind, PlimHTTPError::Kind::timedOut);
}

TEST(PlimHTTPClient, CancellationFromAnotherThreadStopsTheCall)
{
    LoopbackHttpServer server;
    server.route("/held", LoopbackResponse::text("never").held());
    PlimCancellationToken token;
    PlimHTTPRequest request = requestFor(server.url("/held"));
    // The request keeps its link to the caller's token: cancelling token later, from another
    // thread, has to reach this call.
    request.cancellation = token;

    std::thread canceller([&] {
        // Waits until the request has arrived, so the cancellation hits a call in progress and not
        // one that has yet to start.
        server.waitForRequests(1);
        token.cancel();
    });
    const auto result = PlimHTTPClient::shared().send(request);
    // Join before the assertions: a fatal one returns from the test, and destroying a thread that
    // is still joinable ends the process.
    canceller.join();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, PlimHTTPError::Kind::cancelled);
    // The connection is closed, not left waiting for an answer that nobody reads: the
    // server sees the exchange end (without any further call on this thread).
    const auto closedBy = std::chrono::steady_clock::now() + 20s;
    // The server notices the closed connection on its own time, so the test polls with a generous
    // deadline instead of checking once.
    while (server.inFlight() > 0 && std::chrono::steady_clock::now() < closedBy)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(server.inFlight(), 0) << "the cancelled call's connection is still open";

    // A token cancelled beforehand stops the call before any request is made.
    server.clearRequests();
    const auto early = PlimHTTPClient::shared().send(request);
    ASSERT_FALSE(early.has_value());
    EXPECT_EQ(early.error().kind, PlimHTTPError::Kind::cancelled);
    EXPECT_EQ(server.requestCount(), 0);
    server.releaseHeld();
}

TEST(PlimHTTPClient, TransportFailuresAreErrors)
{
    // Bodies cut short by the server closing the connection: a small one, and one that runs
    // past many read buffers, so that the client is still reading its buffered part when the
    // connection is already gone.
    struct Cut {
        // declared is the full body length the response is built with; sent is where the server
        // cuts it off. sent must be the smaller one, or nothing is missing.
        const char* path;
        qsizetype declared;
        qsizetype sent;
    };
    // The long case promises 4 MiB and delivers 3 MiB; the short one promises 1000 bytes and
    // delivers 100.
    const QList<Cut> cuts { { "/short", 1000, 100 }, { "/long", 4 << 20, 3 << 20 } };
    LoopbackHttpServer server;
    for (const Cut& cut : cuts) {
        LoopbackResponse truncated = LoopbackResponse::text(QByteArray(cut.declared, 'z'));
        truncated.truncateAfter = cut.sent;
        server.route(cut.path, truncated);
    }
    LoopbackResponse dropped;
    dropped.dropConnection = true;
    server.route("/dropped", dropped);

    for (const char* path : { "/short", "/long", "/dropped" }) {
        // Adds the path to failure messages from this iteration, as the assertions below do not
        // name it.
        SCOPED_TRACE(path);
        const auto result = PlimHTTPClient::shared().get(server.url(QString::fromLatin1(path)));
        ASSERT_FALSE(result.has_value()) << result->body.size() << " bytes taken as the whole body";
        EXPECT_EQ(result.error().kind, PlimHTTPError::Kind::transport);
        EXPECT_FALSE(result.error().message.isEmpty());
    }
    // The same when the body is handed over as it arrives.
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.path);
        PlimHTTPRequest request;
        request.url = server.url(QString::fromLatin1(cut.path));
        qsizetype handed = 0;
        // Returning true asks for more, so the error has to come from the cut connection and not
        // from the consumer. Bytes already handed over are not taken back, which means a consumer
        // must wait for the final result before treating them as complete.
        const auto result = PlimHTTPClient::shared().stream(request, [&](QByteArrayView chunk) {
            handed += chunk.size();
            return true;
        });
        ASSERT_FALSE(result.has_value()) << handed << " bytes taken as the whole body";
        EXPECT_EQ(result.error().kind, PlimHTTPError::Kind::transport);
        EXPECT_LE(handed, cut.sent); // what Qt still held may be dropped with the error
    }

    const RefusingPort nobody;
    const auto refused = PlimHTTPClient::shared().get(nobody.url());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, PlimHTTPError::Kind::transport);
}

TEST(PlimHTTPClient, StreamsChunksAsTheyArrive)
{
    LoopbackHttpServer server;
    LoopbackResponse events;
    events.headers.set("Content-Type", "text/event-stream");
    events.chunks = { "data: one\n\n", "data: two\n\n", "data: three\n\n" };
    events.delayBetweenChunks = 200ms;
    server.route("/events", events);

    QByteArray streamed;
    // Zero is not a status the server sends, so 200 afterwards also shows that the head callback
    // ran.
    int chunkCalls = 0;
    int headStatus = 0;
    const auto result = PlimHTTPClient::shared().stream(
        requestFor(server.url("/events")),
        [&](QByteArrayView chunk) {
            streamed += chunk.toByteArray();
            ++chunkCalls;
            return true;
        },
        [&](const PlimHTTPResponse& head) {
            headStatus = head.statusCode;
            // Checks inside these callbacks use EXPECT: the ASSERT macros return without a value,
            // which does not compile in a lambda that returns bool.
            EXPECT_EQ(head.mimeType(), "text/event-stream");
            // The head callback must run before the first chunk is delivered.
            EXPECT_TRUE(streamed.isEmpty());
            return true;
        });
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(headStatus, 200);
    EXPECT_EQ(streamed, "data: one\n\ndata: two\n\ndata: three\n\n");
    // Delays between chunks: they arrive one by one, not as one body at the end (a thread
    // held up on a loaded machine may read two at once, so not necessarily three calls).
    EXPECT_GE(chunkCalls, 2);
    // The chunks went to the callback, so the final response does not hold a second copy of them.
    EXPECT_TRUE(result->body.isEmpty());

    // The consumer may stop the stream.
    QByteArray partial;
    const auto stopped = PlimHTTPClient::shared().stream(requestFor(server.url("/events")),
                                                         [&](QByteArrayView chunk) {
                                                             partial += chunk.toByteArray();
                                                             // Stopping from the callback is reported as
                                                             // cancelled, the same kind as a cancelled token. The
                                                             // 200 ms gap keeps the second event out of the first
                                                             // chunk, so partial holds one event.
                                                             return false;
                                                         });
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().kind, PlimHTTPError::Kind::cancelled);
    EXPECT_EQ(partial, "data: one\n\n");
}

TEST(PlimHTTPClient, ManyThreadsFetchFromOneHostAtOnce)
{
    // More than six requests to one host are in flight at the same time when they come
    // from different threads (no process-wide connection cap).
    LoopbackHttpServer server;
    // Held answers keep early requests open until the last one arrives; with immediate answers the
    // requests might not overlap at all.
    server.route("/feed", LoopbackResponse::text("feed").held());
    constexpr int threads = 10;
    std::atomic<int> succeeded { 0 };
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) {
        // Workers just count successes, and the main thread asserts. Capturing by reference is
        // sound because the threads are joined before the server and the counter go out of scope.
        workers.emplace_back([&] {
            PlimHTTPRequest request = requestFor(server.url("/feed"));
            // Bounds the wait, so a worker whose answer does not come still finishes and join()
            // returns.
            request.timeout = 20s;
            const auto result = PlimHTTPClient::shared().send(request);
            if (result && result->body == "feed") {
                ++succeeded;
            }
        });
    }
    // The outcome is stored and checked after the joins. A fatal assertion here would leave the
    // workers waiting and destroy joinable threads.
    const bool allInFlight = server.waitForInFlight(threads);
    server.releaseHeld();
    for (auto& worker : workers) {
        worker.join();
    }
    EXPECT_TRUE(allInFlight);
    // An exact match: fewer would mean that some requests queued, more that a request was sent
    // twice.
    EXPECT_EQ(server.maxInFlight(), threads);
    EXPECT_EQ(succeeded.load(), threads);
}

TEST(PlimHTTPClient, ReusesConnectionsOnOneThread)
{
    LoopbackHttpServer server;
    server.route("/x", LoopbackResponse::text("x"));
    // The calls run one after another on this thread, so each can take over the connection that
    // the previous one left open.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(PlimHTTPClient::shared().get(server.url("/x")).has_value());
    }
    EXPECT_EQ(server.connectionCount(), 1);
}

TEST(PlimHTTPClient, ErrorTextsFollowTheInterfaceLanguage)
{
    PlimHTTPError error;
    error.kind = PlimHTTPError::Kind::timedOut;
    error.url = QUrl(QStringLiteral("https://example.com/a"));
    // The error stores kind and URL, not finished text. errorDescription() picks the wording when
    // it is called, so one object gives two texts as the language changes between the calls.
    PlimLanguage::setCurrent(PlimLanguage::en);
    const QString english = error.errorDescription();
    PlimLanguage::setCurrent(PlimLanguage::tr);
    const QString turkish = error.errorDescription();
    // The language is a global setting, so English is selected again before the comparisons to
    // keep Turkish from carrying over into later tests.
    PlimLanguage::setCurrent(PlimLanguage::en);
    EXPECT_EQ(english, QStringLiteral("The server did not answer in time: https://example.com/a"));
    EXPECT_EQ(turkish, QStringLiteral("Sunucu zamanında yanıt vermedi: https://example.com/a"));
}
