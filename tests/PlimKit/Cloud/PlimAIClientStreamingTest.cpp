/*
 * Runs the streaming chat client against a loopback HTTP server in the same process and checks
 * which text pieces come out and how the stream ends. A test installs the answer for /chat, then
 * either calls run(), which blocks until the stream is over, or builds a stream object and reads
 * its events or signals. Balances reported along the way land in a list on the fixture. The route
 * has to be set before the request starts, since the answer is chosen by path.
 */
#include "LoopbackHttpServer.h"
#include "PlimAIClient.h"
#include "PlimAIStream.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QElapsedTimer>
#include <QJsonArray>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using Kind = PlimAIClientError::Kind;
using Balance = std::pair<std::optional<double>, std::optional<double>>;

namespace {

// Shared ground for the tests: one loopback server, helpers that build clients and answers, and
// the balances reported so far. gtest makes a new fixture for each test, so routes and balances do
// not carry over from one test to the next.
class StreamingFixture : public ::testing::Test {
protected:
    // The variable belongs to the whole process, so TearDown removes it again; otherwise a later
    // test would be pointed at a server that is already gone.
    void SetUp() override { qputenv("KORVAHN_API_URL", server.url(QStringLiteral("/")).toString().toUtf8()); }
    void TearDown() override { qunsetenv("KORVAHN_API_URL"); }

    // Builds a client with no saved token and a fixed app header, which the gateway test later
    // finds in its request. The balance callback captures this fixture, so a client or a stream
    // made from it must not outlive the test.
    PlimAIClient client()
    {
        PlimAIAccountAccess access;
        access.savedToken = [] { return std::optional<QString>(); };
        access.appHeader = [] { return QStringLiteral("Tavrel/1.0 Linux"); };
        return PlimAIClient(PlimHTTPClient::shared(), access, [this](std::optional<double> usd, std::optional<double> credits) {
            // Appends are serialized because a PlimAIStream may do its work away from the test's
            // thread.
            std::lock_guard lock(mutex);
            balances.append({ usd, credits });
        });
    }

    // Every provider gets the same /chat address, so a test picks the wire format by provider
    // alone and has a single route to set.
    PlimAIConfig config(PlimAIProvider provider) const
    {
        return PlimAIConfig(provider, server.url(QStringLiteral("/chat")).toString(), QStringLiteral("m"));
    }

    // Streams the answer; the deltas and the way it ended.
    std::pair<QStringList, std::expected<PlimAIClient::StreamEnd, PlimAIClientError>> run(PlimAIProvider provider,
                                                                                           int stopAfter = -1)
    {
        QStringList deltas;
        // The local provider runs without a key, which lets the Ollama test check that no
        // Authorization header is sent; the others send "k".
        const auto key = provider == PlimAIProvider::ollamaLocal ? std::nullopt : std::optional<QString>(QStringLiteral("k"));
        // Returning false asks the client to stop. With stopAfter = 1 the first delta makes the
        // size 1, 1 < 1 is false, and the stream ends there; the default -1 never stops. The
        // temporary client lives until this blocking call returns.
        auto end = client().completeStreaming("sys", "user", config(provider), key, [&](const QString& delta) {
            deltas.append(delta);
            return stopAfter < 0 || deltas.size() < stopAfter;
        });
        return { deltas, end };
    }

    // One server-sent event with a single piece of text: event("Hel") gives data:
    // {"choices":[{"delta":{"content":"Hel"}}]} and the blank line that closes the event. Tests
    // also cut or measure the result, so it is kept as raw bytes.
    static QByteArray event(const QString& content)
    {
        return "data: "
            + QJsonDocument(QJsonObject { { "choices", QJsonArray { QJsonObject { { "delta", QJsonObject { { "content", content } } } } } } })
                  .toJson(QJsonDocument::Compact)
            + "\n\n";
    }

    // An event-stream answer sent piece by piece. Chunk borders are chosen by the caller and need
    // not match event borders, which is how the tests reach the client's line buffering.
    static LoopbackResponse chunked(QList<QByteArray> chunks, std::chrono::milliseconds delay = 0ms)
    {
        LoopbackResponse response;
        response.headers.set("Content-Type", "text/event-stream");
        response.chunks = std::move(chunks);
        response.delayBetweenChunks = delay;
        return response;
    }

    LoopbackHttpServer server;
    // Guards the appends to balances.
    std::mutex mutex;
    // Dollars first, then credits; either is empty when the server did not tell it.
    QList<Balance> balances;
};

using PlimAIClientStreamingTest = StreamingFixture;

} // namespace

TEST_F(PlimAIClientStreamingTest, ServerSentEventsArriveInOrder)
{
    // Events split across chunks at awkward places, a UTF-8 sequence cut in two, comments,
    // other fields, a bare JSON line, "data:" without a blank, CRLF line ends.
    const QByteArray euro = event(QStringLiteral("€uro"));
    // The euro sign is E2 82 AC in UTF-8. The index of E2 plus one puts the cut right behind that
    // byte, so one chunk ends in E2 and the next begins with 82 AC; decoding each chunk by itself
    // would spoil the character.
    const qsizetype cut = euro.indexOf("\xe2\x82") + 1;
    // The first chunk ends after ten bytes of the event, at data: {"ch, and the second carries the
    // rest. Content given as an array has its text parts joined, "a" and "b" to "ab", and the part
    // without text is passed over. The role-only event and the two undecodable ones add no delta,
    // and nothing behind [DONE] is delivered.
    server.route("/chat", chunked({ ": keep-alive\n" + event(QStringLiteral("Hel")).left(10),
                                    event(QStringLiteral("Hel")).mid(10) + "event: message\nid: 7\nretry: 100\n",
                                    euro.left(cut), euro.mid(cut),
                                    "data:{\"choices\":[{\"delta\":{\"content\":\" lo \\n\"}}]}\r\n\r\n",
                                    "{\"choices\":[{\"text\":\"!\"}]}\n",
                                    "data: {\"choices\":[{\"delta\":{\"role\":\"assistant\"}}]}\n\n",
                                    "data: not json\n\ndata: [1,2]\n\n",
                                    "data: {\"choices\":[{\"delta\":{\"content\":[{\"text\":\"a\"},{\"x\":1},{\"text\":\"b\"}]}}]}\n\n",
                                    "data: [DONE]\n\n", event(QStringLiteral("after done")) },
                                  5ms));
    const auto [deltas, end] = run(PlimAIProvider::openAI);
    // Has to come before *end is read: dereferencing an expected that holds an error is undefined.
    ASSERT_TRUE(end) << end.error().errorDescription().toStdString();
    EXPECT_EQ(*end, PlimAIClient::StreamEnd::completed);
    EXPECT_EQ(deltas, (QStringList { "Hel", QStringLiteral("€uro"), " lo \n", "!", "ab" }));

    const auto request = server.lastRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->header("Accept"), "text/event-stream");
    EXPECT_EQ(request->header("Authorization"), "Bearer k");
    EXPECT_EQ(QJsonDocument::fromJson(request->body).object().value("stream"), QJsonValue(true));
}

TEST_F(PlimAIClientStreamingTest, BodyWithoutDoneEndsNormallyAfterItsLastLine)
{
    // The second event has neither a line end nor a [DONE] behind it, so "two" arrives only if the
    // client handles what is left in its buffer when the body ends.
    server.route("/chat", LoopbackResponse::text(event(QStringLiteral("one")) + "data: {\"choices\":[{\"delta\":{\"content\":\"two\"}}]}",
                                                 "text/event-stream"));
    const auto [deltas, end] = run(PlimAIProvider::openAI);
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, PlimAIClient::StreamEnd::completed);
    EXPECT_EQ(deltas, (QStringList { "one", "two" }));
}

TEST_F(PlimAIClientStreamingTest, OllamaLinesUntilDone)
{
    // Here each line is a JSON object of its own, without a data: prefix. The first chunk breaks
    // off inside the key "message", so the line must be put together across chunks. The line with
    // done set to true still delivers its own "!", and the line after it is ignored.
    server.route("/chat", chunked({ "{\"message\":{\"content\":\"Hi\"},\"done\":false}\n{\"mess",
                                    "age\":{\"content\":\" there\"},\"done\":false}\nnot json\n",
                                    "{\"response\":\"!\",\"done\":true}\n{\"message\":{\"content\":\"ignored\"}}\n" }));
    const auto [deltas, end] = run(PlimAIProvider::ollamaLocal);
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, PlimAIClient::StreamEnd::completed);
    EXPECT_EQ(deltas, (QStringList { "Hi", " there", "!" }));
    const auto request = server.lastRequest();
    // Holds when the header is missing as well as when it has another value; only asking for an
    // event stream is ruled out.
    EXPECT_FALSE(request->headers.contains("Accept") && request->header("Accept") == "text/event-stream");
    EXPECT_FALSE(request->headers.contains("Authorization"));
    EXPECT_EQ(QJsonDocument::fromJson(request->body).object().value("stream"), QJsonValue(true));
}

TEST_F(PlimAIClientStreamingTest, FailedStatusesEndBeforeAnyDelta)
{
    struct Case {
        int status;
        QByteArray body;
        PlimAIClientError expected;
    };
    // The message comes from error.message when the body is JSON that has it, and from the plain
    // body otherwise; an empty body leaves it empty. The budget code turns a 402 into an error
    // kind of its own that names the app.
    const QList<Case> cases {
        { 401, R"({"error":{"message":"bad key"}})", PlimAIClientError::httpError(401, QStringLiteral("bad key")) },
        { 402, R"({"error":{"code":"app_budget_exceeded","app":"Tavrel"}})", PlimAIClientError::appBudgetExceeded(QStringLiteral("Tavrel"), std::nullopt) },
        { 429, "slow down", PlimAIClientError::httpError(429, QStringLiteral("slow down")) },
        { 500, "", PlimAIClientError::httpError(500, QString()) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        server.route("/chat", LoopbackResponse::status(c.status, c.body));
        const auto [deltas, end] = run(PlimAIProvider::korvahnCredits);
        EXPECT_TRUE(deltas.isEmpty());
        ASSERT_FALSE(end);
        EXPECT_EQ(end.error(), c.expected);
    }
    // An endless error body is read only up to its cap.
    server.route("/chat", chunked(QList<QByteArray>(64, QByteArray(1024, 'z'))).withHeader("Content-Type", "text/plain"));
    // The body is 64 chunks of 1024 bytes, 65536 in all, while the error expected below keeps only
    // the first 300 characters as its message.
    server.route("/chat", [](const LoopbackRequest&) {
        LoopbackResponse response = LoopbackResponse::status(503);
        response.chunks = QList<QByteArray>(64, QByteArray(1024, 'z'));
        return response;
    });
    const auto [deltas, end] = run(PlimAIProvider::openAI);
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error(), PlimAIClientError::httpError(503, QString(300, QLatin1Char('z'))));
    EXPECT_TRUE(balances.isEmpty());
}

// A stream that brings no text because its events cannot be decoded did not answer: it
// ends with an error, not as a completed empty answer. Undecodable events beside text are
// still skipped.
TEST_F(PlimAIClientStreamingTest, StreamOfOnlyUndecodableEventsIsAnError)
{
    struct Case {
        const char* name;
        PlimAIProvider provider;
        QByteArray body;
        QStringList deltas;    // what arrives
        bool completes = true; // else emptyResponse
    };
    // An error takes both conditions: no text at all and at least one event that could not be
    // decoded. Valid JSON that is not an object, such as [1,2], counts as undecodable. A role-only
    // event decodes well, so that stream completes with no deltas, as does one holding nothing but
    // [DONE].
    const QList<Case> cases {
        { "one broken event", PlimAIProvider::openAI, "data: {\"choices\":[{\"delta\":\n\n", {}, false },
        { "broken event, then done", PlimAIProvider::openAI, "data: {oops}\n\ndata: [DONE]\n\n", {}, false },
        { "gateway, event not an object", PlimAIProvider::korvahnCredits, "data: [1,2]\n\n", {}, false },
        { "local server, broken line", PlimAIProvider::ollamaLocal, "{\"message\":{\"content\":\n", {}, false },
        { "broken event beside text", PlimAIProvider::openAI, "data: {oops}\n\n" + event(QStringLiteral("ok")), { "ok" } },
        { "local server, broken line beside text", PlimAIProvider::ollamaLocal,
          "not json\n{\"message\":{\"content\":\"ok\"},\"done\":true}\n", { "ok" } },
        { "no events at all", PlimAIProvider::openAI, "data: [DONE]\n\n", {} },
        { "only a role", PlimAIProvider::openAI, "data: {\"choices\":[{\"delta\":{\"role\":\"assistant\"}}]}\n\n", {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.route("/chat", LoopbackResponse::text(c.body, "text/event-stream"));
        const auto [deltas, end] = run(c.provider);
        EXPECT_EQ(deltas, c.deltas);
        if (c.completes) {
            ASSERT_TRUE(end) << end.error().errorDescription().toStdString();
            EXPECT_EQ(*end, PlimAIClient::StreamEnd::completed);
        } else {
            ASSERT_FALSE(end);
            EXPECT_EQ(end.error(), PlimAIClientError::of(Kind::emptyResponse));
        }
    }

    // The stream object reports it as a failure too.
    server.route("/chat", LoopbackResponse::text("data: {oops}\n\n", "text/event-stream"));
    PlimAIStream stream(client(), "sys", "user", config(PlimAIProvider::openAI), QStringLiteral("k"));
    // No delta comes before the failure, so the first event read is already the last one.
    const auto last = stream.next(30s);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->kind, PlimAIStream::Event::Kind::failed);
    ASSERT_TRUE(last->error);
    EXPECT_EQ(*last->error, PlimAIClientError::of(Kind::emptyResponse));
}

TEST_F(PlimAIClientStreamingTest, StreamCutInTheMiddleKeepsDeliveredDeltas)
{
    server.route("/chat", [](const LoopbackRequest&) {
        LoopbackResponse response = LoopbackResponse::text(event(QStringLiteral("kept")) + event(QStringLiteral("lost")),
                                                           "text/event-stream");
        // The body breaks off five bytes into the second event, just after its data: prefix.
        // Unlike a body that ends whole without [DONE], this is a transport error, yet the delta
        // handed over before it stays with the caller.
        response.truncateAfter = event(QStringLiteral("kept")).size() + 5;
        return response;
    });
    const auto [deltas, end] = run(PlimAIProvider::openAI);
    EXPECT_EQ(deltas, QStringList { "kept" });
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().kind, Kind::transport);
}

TEST_F(PlimAIClientStreamingTest, GatewayBalanceFromHeadersAndEventsAtTheEnd)
{
    // Dollars and credits are followed separately, and the latest value wins: the headers say 9
    // and 90, the first billing event 1 and 5, the second only credits, as the string "4.5". That
    // leaves 1.0 and 4.5, reported once at the end and not for each change.
    server.route("/chat", chunked({ event(QStringLiteral("a")),
                                    "data: {\"choices\":[],\"korvahn_billing\":{\"available_usd\":1,\"credits_available\":5}}\n\n",
                                    "data: {\"korvahn_billing\":{\"credits_available\":\"4.5\"}}\n\n", "data: [DONE]\n\n" })
                              .withHeader("X-Pemrin-Available-Usd", "9")
                              .withHeader("X-Pemrin-Credits-Available", "90"));
    // Not const, because std::tie assigns the second run's results to the same two names.
    auto [deltas, end] = run(PlimAIProvider::korvahnCredits);
    ASSERT_TRUE(end);
    ASSERT_EQ(balances.size(), 1);
    EXPECT_EQ(balances[0], Balance(1.0, 4.5));
    EXPECT_EQ(server.lastRequest()->header("X-Pemrin-App"), "Tavrel/1.0 Linux");

    // Only headers: the header values are delivered.
    balances.clear();
    // The dollars come from the header and the credits from the event, so the two sources fill one
    // balance. There is no [DONE] here; the end of the body is enough for the report.
    server.route("/chat", chunked({ event(QStringLiteral("a")), "data: {\"korvahn_billing\":{\"credits_available\":3}}\n\n" })
                              .withHeader("X-Pemrin-Available-Usd", "9"));
    std::tie(deltas, end) = run(PlimAIProvider::korvahnCredits);
    ASSERT_TRUE(end);
    ASSERT_EQ(balances.size(), 1);
    EXPECT_EQ(balances[0], Balance(9.0, 3.0));
}

TEST_F(PlimAIClientStreamingTest, StoppingAfterTheFirstDeltaIsQuiet)
{
    // The server would go on for a long time; the consumer leaves after the first piece.
    QList<QByteArray> chunks { event(QStringLiteral("first")) };
    // At 20 ms between chunks the 200 further events would take about four seconds, so the stream
    // is still running when the consumer leaves.
    for (int i = 0; i < 200; ++i) {
        chunks.append(event(QStringLiteral("more")));
    }
    server.route("/chat", chunked(chunks, 20ms).withHeader("X-Pemrin-Credits-Available", "1"));
    const auto [deltas, end] = run(PlimAIProvider::korvahnCredits, 1);
    EXPECT_EQ(deltas, QStringList { "first" });
    ASSERT_TRUE(end) << end.error().errorDescription().toStdString();
    EXPECT_EQ(*end, PlimAIClient::StreamEnd::cancelled);
    // The answer did carry a credits header, but a cancelled stream reports no balance.
    EXPECT_TRUE(balances.isEmpty());

    // A token raised from another thread ends it the same way.
    PlimCancellationToken token;
    QStringList seen;
    const auto raised = client().completeStreaming("s", "u", config(PlimAIProvider::openAI), QStringLiteral("k"),
                                                   [&](const QString& delta) {
                                                       seen.append(delta);
                                                       // Joining the thread makes sure the token is raised
                                                       // before the callback returns. The callback then
                                                       // returns true, so the token alone can be what ends
                                                       // the stream. The thread holds a copy of the token,
                                                       // which works only because copies share their state.
                                                       std::thread([token] { token.cancel(); }).join();
                                                       return true;
                                                   },
                                                   token);
    ASSERT_TRUE(raised);
    EXPECT_EQ(*raised, PlimAIClient::StreamEnd::cancelled);
    EXPECT_EQ(seen, QStringList { "first" });
}

TEST_F(PlimAIClientStreamingTest, StreamObjectBuffersAndCancels)
{
    server.route("/chat", chunked({ event(QStringLiteral("x")), event(QStringLiteral("y")), "data: [DONE]\n\n" }, 5ms));
    {
        PlimAIStream stream(client(), "s", "u", config(PlimAIProvider::openAI), QStringLiteral("k"));
        QStringList texts;
        // Deltas are taken one by one until the first event of another kind, which must be the
        // completion. The 30 s limit turns a stalled stream into a failed assertion instead of a
        // hang.
        for (;;) {
            const auto event = stream.next(30s);
            ASSERT_TRUE(event);
            if (event->kind != PlimAIStream::Event::Kind::delta) {
                EXPECT_EQ(event->kind, PlimAIStream::Event::Kind::completed);
                break;
            }
            texts.append(event->text);
        }
        EXPECT_EQ(texts, (QStringList { "x", "y" }));
        EXPECT_TRUE(stream.isFinished());
    }

    // Signals reach the thread that made the stream; an error ends it.
    server.route("/chat", LoopbackResponse::status(401, R"({"message":"nope"})"));
    PlimAIStream failing(client(), "s", "u", config(PlimAIProvider::openAI), QStringLiteral("k"));
    std::optional<PlimAIClientError> failure;
    bool onMainThread = false;
    QObject::connect(&failing, &PlimAIStream::failed, &failing, [&](const PlimAIClientError& error) {
        failure = error;
        // Needs a QCoreApplication to exist, since its thread is what the current one is compared
        // with.
        onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    });
    QElapsedTimer clock;
    clock.start();
    // A signal that crosses threads is delivered only while the receiving thread processes events,
    // so the loop keeps pumping in turns of up to 20 ms and gives up after 30 s.
    while (!failure && clock.elapsed() < 30'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ASSERT_TRUE(failure);
    EXPECT_TRUE(onMainThread);
    EXPECT_EQ(*failure, PlimAIClientError::httpError(401, QStringLiteral("nope")));

    // Cancelling a stream that waits for its first byte ends it quietly.
    server.route("/chat", chunked({ event(QStringLiteral("late")) }).held());
    PlimAIStream held(client(), "s", "u", config(PlimAIProvider::openAI), QStringLiteral("k"));
    // Waits until the request has reached the server, so that cancel() meets a stream already
    // waiting for its answer and not one that has yet to send its request.
    ASSERT_TRUE(server.waitForInFlight(1));
    held.cancel();
    const auto last = held.next(30s);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->kind, PlimAIStream::Event::Kind::cancelled);
    // The answer is let go only after the cancelled event was read, so the stream cannot have
    // ended because of data from the server.
    server.releaseHeld();
}
