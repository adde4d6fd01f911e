/*
 * Exercises browser sign-in over real loopback sockets, from the PKCE helpers and the accept loop
 * that catches the browser's redirect up to the account manager that drives both. The loop tests
 * start an accept loop on a worker thread through LoopRun, talk to it with raw client sockets and
 * then collect its outcome from a future. The BrowserSignInTest fixture puts local servers in
 * place of the portal and the gateway: the portal records the challenge and redirects at once with
 * a code, and the gateway trades that code for a token only if the verifier hashes to the recorded
 * challenge. The two handlers share that state under a mutex.
 */
#include "PlimCreditsAccountManager.h"
#include "PlimLoopbackHTTP.h"

#include "LoopbackHttpServer.h"
#include "PlimJSON.h"
#include "TestEnvironment.h"

#include <QCryptographicHash>
#include <QThread>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <future>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

QString baseOf(const LoopbackHttpServer& server)
{
    // The address of "/" ends in a slash; it is cut so that callers can append paths that start
    // with one.
    QString base = server.url(QStringLiteral("/")).toString();
    base.chop(1);
    return base;
}

// Returns a connected blocking socket that the caller must close, or -1 if the connection fails,
// in which case the socket is already closed.
int connectTo(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    // A recv on a silent peer gives up after ten seconds, so a listener that neither answers nor
    // closes makes a check fail instead of hanging the run.
    timeval ten { 10, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &ten, sizeof ten);
    return fd;
}

// Sends raw bytes to the listener and returns everything it answers until it closes.
QByteArray rawExchange(quint16 port, const QByteArray& bytes)
{
    const int fd = connectTo(port);
    if (fd < 0) {
        // A text rather than an empty array, because some tests expect an empty answer and would
        // otherwise take a failed connection for a silent close.
        return "connect failed";
    }
    (void)!::send(fd, bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL);
    QByteArray answer;
    char buffer[4096];
    while (true) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        // Zero means the peer closed, negative means an error or the receive timeout; either way
        // the bytes collected so far are the answer.
        if (got <= 0) {
            break;
        }
        answer.append(buffer, got);
    }
    ::close(fd);
    return answer;
}

// The target goes in unescaped, so a test can send malformed ones as they stand.
QByteArray get(const QByteArray& target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// One accept loop on its own listener, run on a worker thread.
struct LoopRun {
    // Closed in the destructor only after the worker has ended, so the loop cannot end up using a
    // descriptor number that was closed and given out again.
    int listenFD = -1;
    quint16 port = 0;
    PlimLoopbackCancelSignal signal;
    std::future<std::expected<PlimLoopbackCallbackHit, PlimCreditsError>> result;

    // The port is known before the worker starts, so a test can connect as soon as the object
    // exists. The lambda captures this, so the object must stay where it is while the loop runs.
    explicit LoopRun(const QString& state, double timeout = 30)
    {
        auto bound = PlimLoopbackHTTP::bindEphemeralLoopback();
        EXPECT_TRUE(bound);
        listenFD = bound->first;
        port = bound->second;
        // The explicit async policy forces a thread of its own. A deferred task would not start
        // until get(), and wait_for would report deferred instead of timeout or ready.
        result = std::async(std::launch::async, [this, state, timeout] {
            return PlimLoopbackHTTP::blockingAcceptLoop(listenFD, state, timeout, signal);
        });
    }
    ~LoopRun()
    {
        // The order matters: cancel so the loop can end, wait for the worker, then close the
        // listener. After finish() the future is no longer valid and there is nothing to wait for.
        signal.cancel();
        if (result.valid()) {
            result.wait();
        }
        ::close(listenFD);
    }
    // get() uses up the future, so this can be called once per run, and stillWaiting() must not be
    // called after it.
    std::expected<PlimLoopbackCallbackHit, PlimCreditsError> finish()
    {
        EXPECT_EQ(result.wait_for(20s), std::future_status::ready);
        return result.get();
    }
    // A wait of zero only polls: timeout means the worker has not returned yet.
    bool stillWaiting() { return result.wait_for(0ms) == std::future_status::timeout; }
};

} // namespace

TEST(PlimPKCECrypto, RandomValuesAndChallenge)
{
    const auto verifier = PlimPKCECrypto::randomBase64URL(32);
    const auto state = PlimPKCECrypto::randomBase64URL(16);
    ASSERT_TRUE(verifier && state);
    // Unpadded Base64 needs the byte count times 4/3, rounded up: 32 bytes give 43 characters and
    // 16 bytes give 22. Padding would change both sizes.
    EXPECT_EQ(verifier->size(), 43);
    EXPECT_EQ(state->size(), 22);
    EXPECT_NE(*verifier, *PlimPKCECrypto::randomBase64URL(32));
    // The URL alphabet uses - and _ in place of + and /, so the values fit in a query without
    // escaping.
    for (const QChar ch : *verifier + *state) {
        EXPECT_TRUE(ch.isLetterOrNumber() || ch == QLatin1Char('-') || ch == QLatin1Char('_')) << int(ch.unicode());
    }
    // RFC 7636 appendix B.
    EXPECT_EQ(PlimPKCECrypto::sha256Base64URL(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
              QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
    EXPECT_TRUE(PlimPKCECrypto::constantTimeEquals("abc", "abc"));
    // The pairs differ in the last byte, in length, or by an empty side in either position. The
    // last one would pass as equal if the comparison wrapped round the shorter value or stopped at
    // its end.
    for (const auto& [a, b] : { std::pair { "abc", "abd" }, { "abc", "ab" }, { "", "a" }, { "a", "" }, { "abcabc", "abc" } }) {
        EXPECT_FALSE(PlimPKCECrypto::constantTimeEquals(a, b)) << a << " / " << b;
    }
}

TEST(PlimLoopbackHTTP, PagesAreEscapedAndMeasured)
{
    const QByteArray page = PlimLoopbackHTTP::pageResponse(400, "Bad Request", QStringLiteral("T <\"&>"),
                                                           QStringLiteral("Çok <b>"), "#ff647c");
    EXPECT_TRUE(page.startsWith("HTTP/1.1 400 Bad Request\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "));
    EXPECT_TRUE(page.contains("T &lt;&quot;&amp;&gt;"));
    EXPECT_TRUE(page.contains("Çok &lt;b&gt;"));
    const QByteArray connected = PlimLoopbackHTTP::connectedPage(PlimLanguage::tr);
    const qsizetype split = connected.indexOf("\r\n\r\n");
    // Content-Length counts bytes. The Turkish page holds letters that take more than one byte in
    // UTF-8, so a length counted in characters would be too small.
    const QByteArray body = connected.mid(split + 4);
    EXPECT_TRUE(connected.contains("Content-Length: " + QByteArray::number(body.size()) + "\r\n"));
    EXPECT_TRUE(body.contains("✓ Korvahn Hesabı Bağlandı"));
    // Nine line feeds with none at the end fix the page at ten lines.
    EXPECT_EQ(body.count('\n'), 9);
    EXPECT_FALSE(body.endsWith('\n'));
}

TEST(PlimLoopbackHTTP, CallbackOutcomes)
{
    const QString state = QStringLiteral("S-state_1");
    // The rows pin the rules for a redirect: the code is trimmed, the last of two codes wins, an
    // empty error counts as none, and the state must match in letter case too. A real error is
    // reported even without a state, and also when a valid code and state come with it.
    const struct {
        const char* target;
        bool success;
        const char* code;          // success: the code handed back
        const char* errorText;     // failure: the error's text
        const char* pageFragment;  // the browser's answer contains this
    } cases[] = {
        { "/?code=abc&state=S-state_1", true, "abc", "", "" },
        { "/callback?code=abc&state=S-state_1", true, "abc", "", "" },
        { "/?code=%20abc%20&state=S-state_1", true, "abc", "", "" },
        { "/?code=one&code=two&state=S-state_1", true, "two", "", "" },
        { "/?error=&code=abc&state=S-state_1", true, "abc", "", "" },
        { "/?code=abc&state=other", false, "", "OAuth state mismatch during loopback sign-in.", "Connection verification failed" },
        { "/?code=abc", false, "", "OAuth state mismatch during loopback sign-in.", "Security state mismatch" },
        { "/?code=abc&state=", false, "", "OAuth state mismatch during loopback sign-in.", "Security state mismatch" },
        { "/?code=abc&state=s-state_1", false, "", "OAuth state mismatch during loopback sign-in.", "Security state mismatch" },
        { "/?error=access_denied&error_description=User%20declined", false, "", "User declined", "User declined" },
        { "/?error=access_denied", false, "", "access_denied", "access_denied" },
        { "/?error=x&error_description=%3Cb%3E%22q%22&code=abc&state=S-state_1", false, "", "<b>\"q\"", "&lt;b&gt;&quot;q&quot;" },
    };
    for (const auto& c : cases) {
        // Successful callbacks keep the connection open for the final page: checked below.
        if (c.success) {
            continue;
        }
        // Each row needs a new loop, because a decisive callback ends the one it reaches.
        LoopRun run(state);
        const QByteArray answer = rawExchange(run.port, get(c.target));
        auto result = run.finish();
        ASSERT_FALSE(result) << c.target;
        EXPECT_EQ(result.error().kind, PlimCreditsError::Kind::signInFailed) << c.target;
        // The error keeps the decoded text, such as <b>"q", while the page must carry the same
        // text escaped. Without a description the error code itself becomes the message.
        EXPECT_EQ(result.error().message, QString::fromUtf8(c.errorText)) << c.target;
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 400 Bad Request")) << c.target;
        EXPECT_TRUE(answer.contains(c.pageFragment)) << c.target << answer.constData();
    }
    for (const auto& c : cases) {
        if (!c.success) {
            continue;
        }
        LoopRun run(state);
        // rawExchange would not do here: it reads until the peer closes, and a successful loop
        // returns with the client connection still open.
        const int fd = connectTo(run.port);
        const QByteArray request = get(c.target);
        ASSERT_EQ(::send(fd, request.constData(), static_cast<size_t>(request.size()), MSG_NOSIGNAL), request.size());
        auto result = run.finish();
        ::close(fd);
        ASSERT_TRUE(result) << c.target << result.error().errorDescription().toStdString();
        // The result hands over clientFD, so closing it falls to the test.
        EXPECT_EQ(result->code, QString::fromLatin1(c.code)) << c.target;
        ::close(result->clientFD);
    }
}

TEST(PlimLoopbackHTTP, HarmlessRequestsKeepTheLoopWaiting)
{
    // One loop serves the whole sequence, so each request also shows that the one before did not
    // end it.
    LoopRun run(QStringLiteral("st"));
    const QByteArray noContent = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
    EXPECT_EQ(rawExchange(run.port, get("/favicon.ico")), noContent);
    EXPECT_EQ(rawExchange(run.port, get("/favicon.ico?x=1")), noContent);
    EXPECT_EQ(rawExchange(run.port, get("/robots.txt")), noContent);
    // The state is right in both requests, but the first has no code and the second has a blank
    // that trims to nothing. Both get a page, and the loop goes on.
    QByteArray missing = rawExchange(run.port, get("/?state=st"));
    EXPECT_TRUE(missing.contains("Missing authorization code"));
    missing = rawExchange(run.port, get("/?code=%20&state=st"));
    EXPECT_TRUE(missing.contains("Missing authorization code"));
    EXPECT_EQ(rawExchange(run.port, "GET\r\n\r\n"), QByteArray()) << "a method alone: closed silently";
    EXPECT_EQ(rawExchange(run.port, "GET /\xff\xfe HTTP/1.1\r\n\r\n"), QByteArray()) << "not UTF-8: closed silently";
    // The request line is readable, but the bracket of the IPv6 host is never closed, so the
    // target does not parse as a URL. That earns a page rather than a silent close.
    EXPECT_TRUE(rawExchange(run.port, get("http://[::1/")).contains("Invalid request"));
    EXPECT_TRUE(run.stillWaiting());

    const int fd = connectTo(run.port);
    const QByteArray request = get("/?code=late&state=st");
    ::send(fd, request.constData(), static_cast<size_t>(request.size()), MSG_NOSIGNAL);
    auto result = run.finish();
    ::close(fd);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->code, QStringLiteral("late"));
    ::close(result->clientFD);
}

TEST(PlimLoopbackHTTP, TricklingClientCannotHoldTheReader)
{
    // A socket pair stands in for an accepted connection: the reader gets fds[0] and the writer
    // thread feeds fds[1].
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    std::atomic<bool> stop { false };
    std::atomic<bool> writerDone { false };
    std::thread writer([&] {
        // One byte every 20 ms, never a line end, for up to 20 s.
        for (int i = 0; i < 1000 && !stop; ++i) {
            if (::send(fds[1], "G", 1, MSG_NOSIGNAL) != 1) {
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        writerDone = true;
    });
    // The 300 ms must cover the request as a whole. With a byte arriving every 20 ms, a limit that
    // restarted at each read would not run out.
    const auto target = PlimLoopbackHTTP::readRequestTarget(fds[0], 300ms);
    // Taken before stop is set, since afterwards the writer ends anyway. Left alone it needs about
    // 20 s (1000 × 20 ms), so a writer still running shows that the reader returned on its own
    // deadline.
    const bool returnedWhileWriting = !writerDone;
    stop = true;
    // The writer has to be gone before the descriptors are closed, or it could send to a closed
    // one.
    writer.join();
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_FALSE(target.has_value());
    EXPECT_TRUE(returnedWhileWriting);
}

TEST(PlimLoopbackHTTP, CancelAndTimeOut)
{
    {
        // 600 s is far beyond the 20 s that finish() allows, so only the cancel can end the loop
        // in time.
        LoopRun run(QStringLiteral("st"), 600);
        run.signal.cancel();
        auto result = run.finish();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, PlimCreditsError::Kind::signInCancelled);
    }
    {
        // A zero timeout is due at once; it does not mean waiting without limit.
        LoopRun run(QStringLiteral("st"), 0);
        auto result = run.finish();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, PlimCreditsError::Kind::signInTimedOut);
    }
}

namespace {

class BrowserSignInTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = TestEnvironment::makeTempDirectory(QStringLiteral("browser"));
        manager = std::make_unique<PlimCreditsAccountManager>(folder, std::nullopt, baseOf(gateway));
        // The portal sends the browser straight back with a code, as after the user approved.
        portal.route("/baglan", [this](const LoopbackRequest& request) {
            const QUrlQuery query(QString::fromUtf8(request.query));
            {
                // The inner block limits the lock to the shared fields; the redirect below is
                // built from local values.
                const std::lock_guard lock(mutex);
                challenge = query.queryItemValue(QStringLiteral("code_challenge"));
                queryOrder.clear();
                // Names are kept in the order they arrive because EndToEnd compares the whole
                // sequence.
                for (const auto& item : query.queryItems()) {
                    queryOrder << item.first;
                }
                clientValue = query.queryItemValue(QStringLiteral("client"), QUrl::FullyDecoded);
            }
            const QString redirect = query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded);
            const QString state = query.queryItemValue(QStringLiteral("state"));
            return LoopbackResponse::redirect((redirect + QStringLiteral("/done?code=the-code&state=") + state).toUtf8());
        });
        gateway.route("/v1/connect/token", [this](const LoopbackRequest& request) {
            // A body that is no JSON object becomes an empty one, fails the code check below and
            // gets the 400 answer.
            const QJsonObject body = PlimJSON::parseObject(request.body).value_or(QJsonObject());
            const QString verifier = body.value(QStringLiteral("code_verifier")).toString();
            const std::lock_guard lock(mutex);
            // The PKCE check: the verifier sent here must hash to the challenge recorded at
            // /baglan, so the exchange succeeds only after the portal was visited in the same
            // test.
            if (body.value(QStringLiteral("code")).toString() != QLatin1String("the-code")
                || PlimPKCECrypto::sha256Base64URL(verifier) != challenge) {
                return LoopbackResponse::status(400, R"({"error":"invalid_grant"})");
            }
            return LoopbackResponse::json(R"({"access_token":"browser-token"})");
        });
    }

    // The "browser": follows the connect page address on a thread of its own.
    std::function<void(const QUrl&)> browser()
    {
        return [this](const QUrl& url) {
            connectURL = url;
            // The final page comes only after the token exchange, so fetching it inside this
            // callback could hold up the very sign-in that has to produce it.
            QThread* thread = QThread::create([this, url] {
                auto answer = PlimHTTPClient::shared().get(url);
                // A failed request still fulfils the promise, with nullopt, so waitForBrowser()
                // need not run into its timeout. A promise takes one value, so the browser may be
                // sent out once per test.
                browserAnswer.set_value(answer ? std::optional<PlimHTTPResponse>(*answer) : std::nullopt);
            });
            QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
            thread->start();
        };
    }

    std::optional<PlimHTTPResponse> waitForBrowser()
    {
        // get_future() works once per promise, so a test can call this only once.
        auto future = browserAnswer.get_future();
        EXPECT_EQ(future.wait_for(20s), std::future_status::ready);
        return future.get();
    }

    LoopbackHttpServer gateway;
    LoopbackHttpServer portal;
    QString folder;
    std::unique_ptr<PlimCreditsAccountManager> manager;
    std::mutex mutex;
    QString challenge;
    QStringList queryOrder;
    QString clientValue;
    QUrl connectURL;
    std::promise<std::optional<PlimHTTPResponse>> browserAnswer;
};

} // namespace

TEST_F(BrowserSignInTest, EndToEnd)
{
    // The two extra slashes at the end must be trimmed before the path is added; the checks on
    // connectURL below depend on it.
    const auto token = manager->startOneClickSignIn(baseOf(portal) + QStringLiteral("//"), 60, false, false, browser());
    ASSERT_TRUE(token) << token.error().errorDescription().toStdString();
    EXPECT_EQ(*token, QStringLiteral("browser-token"));
    EXPECT_EQ(manager->savedToken(), QStringLiteral("browser-token"));

    // The browser thread may still be reading when the sign-in returns. Waiting also keeps the
    // fixture alive until its promise has been set.
    const auto answer = waitForBrowser();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->statusCode, 200);
    EXPECT_TRUE(answer->body.contains("Korvahn Account Connected"));

    EXPECT_EQ(connectURL.path(), QStringLiteral("/baglan"));
    EXPECT_FALSE(connectURL.toString().contains(QStringLiteral("//baglan")));
    EXPECT_EQ(queryOrder, (QStringList { QStringLiteral("redirect_uri"), QStringLiteral("code_challenge"),
                                         QStringLiteral("code_challenge_method"), QStringLiteral("state"),
                                         QStringLiteral("client") }));
    EXPECT_EQ(clientValue, PlimCreditsAccountManager::currentAppHeader());
    // The colons and slashes of the redirect address must be escaped to travel inside a query
    // value.
    EXPECT_TRUE(connectURL.toString(QUrl::FullyEncoded).contains(QStringLiteral("redirect_uri=http%3A%2F%2F127.0.0.1%3A")));
}

TEST_F(BrowserSignInTest, RejectedCodeShowsThePageAndPassesTheError)
{
    // Takes the place of the handler from SetUp, which would have accepted this code, so the
    // portal step still works and only the exchange fails.
    gateway.route("/v1/connect/token", LoopbackResponse::status(400, R"({"error":"invalid_grant"})"));
    const auto token = manager->startOneClickSignIn(baseOf(portal), 60, false, false, browser());
    ASSERT_FALSE(token);
    ASSERT_TRUE(token.error().isKind(PlimCreditsError::Kind::serverError));
    EXPECT_EQ(token.error().creditsError()->statusCode, 400);
    const auto answer = waitForBrowser();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->statusCode, 400);
    EXPECT_TRUE(answer->body.contains("Connection code expired or invalid"));
    EXPECT_EQ(manager->savedToken(), std::nullopt);
}

TEST_F(BrowserSignInTest, CancellationEndsTheWait)
{
    PlimCancellationToken cancellation;
    // The opener cancels instead of visiting the page, so no callback arrives, and the 600 s limit
    // is too long to be what ends the wait.
    const auto token = manager->startOneClickSignIn(
        baseOf(portal), 600, false, false, [&](const QUrl&) { cancellation.cancel(); }, cancellation);
    ASSERT_FALSE(token);
    EXPECT_TRUE(token.error().isKind(PlimCreditsError::Kind::signInCancelled));
    EXPECT_TRUE(token.error().isCancellation());
}

TEST_F(BrowserSignInTest, UnusablePortalAddress)
{
    // Text without a scheme, a scheme other than http or https, and an empty string all give the
    // same error kind.
    for (const char* base : { "not a url at all", "file:///tmp", "" }) {
        const auto token = manager->startOneClickSignIn(QString::fromLatin1(base), 5, false, false);
        ASSERT_FALSE(token) << base;
        EXPECT_TRUE(token.error().isKind(PlimCreditsError::Kind::invalidGatewayURL)) << base;
    }
}
