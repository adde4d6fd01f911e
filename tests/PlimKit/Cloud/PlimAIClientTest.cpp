/*
 * Runs an AI chat client against HTTP servers on the loopback interface and checks both what it
 * sends and what it makes of the answers. A test scripts a route or default handler, calls
 * complete or completeStreaming, then compares the recorded request, the returned text or error,
 * and the reported balance. The gateway address comes from the KORVAHN_API_URL environment
 * variable, so it has to be set before a gateway call and is cleared around each test. Two tests
 * leave the fixture's scripted account aside and run the call on a worker thread while the main
 * thread handles events, because the balance is expected to arrive there.
 */
#include "LoopbackHttpServer.h"
#include "PlimAIClient.h"
#include "PlimCreditsAccountManager.h"
#include "PlimCreditsAccountStore.h"
#include "PlimGatewayLocation.h"
#include "PlimLanguage.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QThread>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

using Kind = PlimAIClientError::Kind;

namespace {

// Collects the balances a client reports as pairs of dollars and credits, where an empty optional
// means that value was absent. Only add takes the mutex; the tests read calls directly, so they
// must do so after the client call has returned.
struct BillingLog {
    std::mutex mutex;
    QList<std::pair<std::optional<double>, std::optional<double>>> calls;
    void add(std::optional<double> usd, std::optional<double> credits)
    {
        std::lock_guard lock(mutex);
        calls.append({ usd, credits });
    }
};

// A client over the shared HTTP client with a scripted account.
class AIClientFixture : public ::testing::Test {
protected:
    // The environment belongs to the whole process. A gateway address left by an earlier test, or
    // set in the developer's shell, would otherwise decide which host the token checks accept.
    void SetUp() override { qunsetenv("KORVAHN_API_URL"); }
    void TearDown() override { qunsetenv("KORVAHN_API_URL"); }

    // Builds a fresh client on each call, so tests can switch the saved token without touching
    // shared state. The callbacks capture this fixture, which means a client must not be used
    // after the test ends. With no argument the account lookup answers that there is no token.
    PlimAIClient client(std::optional<QString> savedToken = std::nullopt)
    {
        PlimAIAccountAccess access;
        access.savedToken = [this, savedToken] {
            ++tokenLookups;
            return savedToken;
        };
        // A fixed value lets the tests compare the app header literally, whatever the platform or
        // build.
        access.appHeader = [] { return QStringLiteral("Tavrel/1.2.3 Linux"); };
        // This callback takes the balance in place of the account's applyLiveBillingBalance; the
        // test that passes an empty callback covers the other path.
        return PlimAIClient(PlimHTTPClient::shared(), access,
                            [this](std::optional<double> usd, std::optional<double> credits) { billing.add(usd, credits); });
    }

    // Points the resolved gateway at the loopback server.
    void useGateway(const LoopbackHttpServer& server)
    {
        // The URL carries the server's own port, and the port counts when the client decides
        // whether a saved token may go to an endpoint.
        qputenv("KORVAHN_API_URL", server.url(QStringLiteral("/")).toString().toUtf8());
    }

    // A body that is not a JSON object turns into an empty object, so a malformed request shows up
    // as failed comparisons.
    static QJsonObject bodyOf(const LoopbackRequest& request)
    {
        return QJsonDocument::fromJson(request.body).object();
    }

    // Wraps the text as choices[0].message.content, the first shape the client looks for. JSON
    // encoding escapes quotes and line breaks, so any text can be passed.
    static QByteArray chatAnswer(const QString& content)
    {
        return QJsonDocument(QJsonObject { { "choices", QJsonArray { QJsonObject { { "message", QJsonObject { { "role", "assistant" }, { "content", content } } } } } } })
            .toJson(QJsonDocument::Compact);
    }

    BillingLog billing;
    // Counts how often the client asked for the saved token, which shows that a lookup did not
    // happen as well as that it did.
    int tokenLookups = 0;
};

using PlimAIClientTest = AIClientFixture;

} // namespace

// Sends the same question through three providers and compares headers and body. The JSON keys are
// compared as a full list, so an additional field fails the test just as a missing one does.
TEST_F(PlimAIClientTest, WireFormatOfEveryProvider)
{
    LoopbackHttpServer server;
    // The padding around the text is deliberate: the expected answer further down is trimmed.
    server.setDefaultHandler([](const LoopbackRequest&) { return LoopbackResponse::json(chatAnswer(" Hi there \n")); });
    useGateway(server);

    // One provider with the key handed in and what should be seen on the wire. An empty
    // expectedAuthorization means the header must be absent.
    struct Case {
        PlimAIProvider provider;
        std::optional<QString> key;
        QByteArray expectedAuthorization;
        bool expectsAppHeader;
        QJsonValue expectedStream; // undefined: key absent
    };
    // The local Ollama row passes a key on purpose and expects it to be left out. The OpenAI row
    // pads its key, so \"  sk-user \\n\" must arrive as \"Bearer sk-user\". Only the Ollama row
    // expects an explicit stream value of false.
    const QList<Case> cases {
        { PlimAIProvider::ollamaLocal, QStringLiteral("sk-ignored"), {}, false, QJsonValue(false) },
        { PlimAIProvider::openAI, QStringLiteral("  sk-user \n"), "Bearer sk-user", false, QJsonValue(QJsonValue::Undefined) },
        { PlimAIProvider::korvahnCredits, QStringLiteral("kv-explicit"), "Bearer kv-explicit", true,
          QJsonValue(QJsonValue::Undefined) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toString(c.provider).toStdString());
        // Without this, lastRequest could return the previous row's request if the current call
        // sent nothing.
        server.clearRequests();
        const PlimAIConfig config(c.provider, server.url(QStringLiteral("/chat")).toString(), QStringLiteral("model-x"));
        const auto answer = client().complete(QStringLiteral("sys"), QStringLiteral("user text"), config, c.key);
        ASSERT_TRUE(answer.has_value()) << answer.error().errorDescription().toStdString();
        EXPECT_EQ(*answer, QStringLiteral("Hi there"));

        const auto request = server.lastRequest();
        ASSERT_TRUE(request);
        EXPECT_EQ(request->method, "POST");
        EXPECT_EQ(request->path, "/chat");
        EXPECT_EQ(request->header("Content-Type"), "application/json");
        // Accepts a missing Accept header or one with another value; only the event-stream type,
        // which belongs to streaming calls, is refused.
        EXPECT_FALSE(request->headers.contains("Accept") && request->header("Accept") == "text/event-stream");
        EXPECT_EQ(request->header("Authorization"), c.expectedAuthorization);
        // For the Ollama row the comparison above is against an empty value, which a header sent
        // with no content would also satisfy. This one asks whether the header is there at all.
        EXPECT_EQ(request->headers.contains("Authorization"), !c.expectedAuthorization.isEmpty());
        EXPECT_EQ(request->headers.contains("X-Pemrin-App"), c.expectsAppHeader);
        if (c.expectsAppHeader) {
            EXPECT_EQ(request->header("X-Pemrin-App"), "Tavrel/1.2.3 Linux");
        }

        const QJsonObject body = bodyOf(*request);
        QStringList keys = body.keys();
        keys.sort();
        EXPECT_EQ(keys, c.expectedStream.isUndefined() ? QStringList({ "messages", "model" })
                                                        : QStringList({ "messages", "model", "stream" }));
        EXPECT_EQ(body.value("model").toString(), QStringLiteral("model-x"));
        // Looking up an absent key in a QJsonObject gives Undefined, so rows without a stream
        // field compare equal to their expected Undefined.
        EXPECT_EQ(body.value("stream"), c.expectedStream);
        const QJsonArray messages = body.value("messages").toArray();
        // Stops the test here on a wrong count, because the next lines index both entries.
        ASSERT_EQ(messages.size(), 2);
        EXPECT_EQ(messages[0].toObject(), (QJsonObject { { "role", "system" }, { "content", "sys" } }));
        EXPECT_EQ(messages[1].toObject(), (QJsonObject { { "role", "user" }, { "content", "user text" } }));
    }
}

// Walks through the rules for credentials: a blank key counts as none, a saved token is used only
// by the gateway provider and only at the resolved gateway, and refusals happen before anything is
// sent. The request counts on the servers prove the last point, so the order of the calls matters.
TEST_F(PlimAIClientTest, KeysAndTokensGoOnlyWhereTheyBelong)
{
    LoopbackHttpServer server;
    server.setDefaultHandler([](const LoopbackRequest&) { return LoopbackResponse::json(chatAnswer("ok")); });
    const QString chat = server.url(QStringLiteral("/chat")).toString();

    // OpenAI-compatible without a usable key: nothing is sent.
    for (const std::optional<QString>& key : { std::optional<QString>(), std::optional<QString>(QStringLiteral(" \t\n")) }) {
        const auto answer = client().complete("s", "u", PlimAIConfig(PlimAIProvider::openAI, chat, QStringLiteral("m")), key);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), PlimAIClientError::of(Kind::missingAPIKey));
    }
    // Gateway without key and without saved token.
    useGateway(server);
    // A key of one space is blank, so the client turns to the account, which has no token in this
    // fixture, and ends with the same error as a missing key.
    auto answer = client().complete("s", "u", PlimAIConfig(PlimAIProvider::korvahnCredits, chat, QStringLiteral("m")), QStringLiteral(" "));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), PlimAIClientError::of(Kind::missingAPIKey));
    // Exactly one lookup after three calls: the two OpenAI-compatible calls did not ask the
    // account, the gateway call did.
    EXPECT_EQ(tokenLookups, 1);
    EXPECT_EQ(server.requestCount(), 0);

    // Gateway with a blank key and a saved token: the token goes to the gateway.
    answer = client(QStringLiteral("saved-token")).complete("s", "u", PlimAIConfig(PlimAIProvider::korvahnCredits, chat, QStringLiteral("m")), QStringLiteral(""));
    ASSERT_TRUE(answer) << answer.error().errorDescription().toStdString();
    EXPECT_EQ(server.lastRequest()->header("Authorization"), "Bearer saved-token");
    EXPECT_EQ(server.lastRequest()->header("X-Pemrin-App"), "Tavrel/1.2.3 Linux");

    // ...but never to another host or port than the resolved gateway.
    LoopbackHttpServer other;
    other.setDefaultHandler([](const LoopbackRequest&) { return LoopbackResponse::json(chatAnswer("ok")); });
    // Both servers run on the loopback host and differ in port, while KORVAHN_API_URL still names
    // the first one. A check of the host name alone would let the token through here.
    answer = client(QStringLiteral("saved-token")).complete("s", "u", PlimAIConfig(PlimAIProvider::korvahnCredits, other.url(QStringLiteral("/chat")).toString(), QStringLiteral("m")), std::nullopt);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, Kind::tokenEndpointMismatch);
    EXPECT_EQ(other.requestCount(), 0);
    // Replaces the loopback gateway with a remote https address, so that the next calls test a
    // foreign host and then the right host with the wrong scheme. Both are refused, so they need
    // no network.
    qputenv("KORVAHN_API_URL", "https://api.korvahn.com");
    answer = client(QStringLiteral("saved-token")).complete("s", "u", PlimAIConfig(PlimAIProvider::korvahnCredits, QStringLiteral("https://evil.example/v1/ai/chat/completions"), QStringLiteral("m")), std::nullopt);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, Kind::tokenEndpointMismatch);
    // The message has to name the refused host, so the user can see which endpoint setting is at
    // fault.
    EXPECT_TRUE(answer.error().errorDescription().contains(QStringLiteral("evil.example")));
    // Same host over plain http: refused before anything is sent.
    answer = client(QStringLiteral("saved-token")).complete("s", "u", PlimAIConfig(PlimAIProvider::korvahnCredits, QStringLiteral("http://api.korvahn.com/v1/ai/chat/completions"), QStringLiteral("m")), std::nullopt);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, Kind::insecureEndpoint);

    // A user's key never travels over plain http to another machine.
    answer = client().complete("s", "u", PlimAIConfig(PlimAIProvider::openAI, QStringLiteral("http://ai.example.net/v1/chat"), QStringLiteral("m")), QStringLiteral("sk-1"));
    // Loopback servers elsewhere in these tests do receive keys over plain http, so the refusal
    // depends on the endpoint being another machine and not on the scheme alone.
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), PlimAIClientError::of(Kind::insecureEndpoint));

    // Endpoints that are not URLs.
    for (const QString& endpoint : { QString(), QStringLiteral("not a url"), QStringLiteral("ftp://host/x"), QStringLiteral(" http://127.0.0.1/") }) {
        SCOPED_TRACE(endpoint.toStdString());
        // The local provider needs no key, which leaves the endpoint as the only reason to fail.
        // The list covers an empty string, text without a scheme, a well-formed URL with a scheme
        // other than http or https, and a valid address with a leading space, which is not trimmed
        // away.
        answer = client().complete("s", "u", PlimAIConfig(PlimAIProvider::ollamaLocal, endpoint, QStringLiteral("m")), std::nullopt);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), PlimAIClientError::of(Kind::invalidEndpoint));
    }
}

// Two servers on different ports are two origins. The first must see the key, and the second must
// get the redirected request without it.
TEST_F(PlimAIClientTest, AuthorizationIsDroppedOnRedirectToAnotherOrigin)
{
    LoopbackHttpServer target;
    target.setDefaultHandler([](const LoopbackRequest&) { return LoopbackResponse::json(chatAnswer("moved")); });
    LoopbackHttpServer origin;
    // Status 307 tells the client to repeat the request with the same method and body, so the chat
    // question stays a POST at the new address.
    origin.route("/chat", LoopbackResponse::redirect(target.url(QStringLiteral("/chat")), 307));

    const auto answer = client().complete("s", "u", PlimAIConfig(PlimAIProvider::openAI, origin.url(QStringLiteral("/chat")).toString(), QStringLiteral("m")), QStringLiteral("sk-secret"));
    ASSERT_TRUE(answer) << answer.error().errorDescription().toStdString();
    // Only the target server answers with this text, so it proves that the redirect was followed
    // and the header check below is not looking at an unused server.
    EXPECT_EQ(*answer, QStringLiteral("moved"));
    EXPECT_EQ(origin.lastRequest()->header("Authorization"), "Bearer sk-secret");
    ASSERT_TRUE(target.lastRequest());
    EXPECT_FALSE(target.lastRequest()->headers.contains("Authorization"));
}

TEST_F(PlimAIClientTest, AnswerTextExtraction)
{
    // An empty optional means no text was found, while an empty string means the answer held text
    // of length zero. The rows keep the two apart.
    struct Case {
        const char* body;
        std::optional<QString> expected;
    };
    // The order of the search shows in the rows: choices first, then a top-level message or
    // response when choices give nothing. Content given as a list is joined with line breaks from
    // the parts that have text, so \"one\", an image and \"three\" become \"one\\nthree\". A list
    // without any text falls through to the top-level message, and a number as content yields no
    // text.
    const QList<Case> cases {
        { R"({"choices":[{"message":{"content":"  padded \n"}}]})", QStringLiteral("padded") },
        { R"({"choices":[{"message":{"content":""}}]})", QStringLiteral("") },
        { R"({"choices":[],"response":" from response "})", QStringLiteral("from response") },
        { R"({"choices":[{"message":{"content":[{"text":"one"},{"type":"image"},{"text":"three"}]}}]})", QStringLiteral("one\nthree") },
        { R"({"choices":[{"message":{"content":[{"type":"x"}]}}],"message":{"content":"fallback"}})", QStringLiteral("fallback") },
        { R"({"message":{"role":"assistant","content":"ollama says hi\n"}})", QStringLiteral("ollama says hi") },
        { R"({"choices":[{"message":{"content":5}}]})", std::nullopt },
        { R"({"unrelated":true})", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const QJsonObject object = QJsonDocument::fromJson(c.body).object();
        EXPECT_EQ(PlimAIClient::extractNonStreamingContent(object), c.expected);
    }
}

// Checks each status and body twice, once by calling parseHTTPError directly and once through a
// real answer, so a difference between the parser and the request path would show.
TEST_F(PlimAIClientTest, FailedStatusesMapToErrors)
{
    struct Case {
        int status;
        QByteArray body;
        PlimAIClientError expected;
    };
    // Longer than the 300 characters kept from a plain-text body: 1000 go in and the expected
    // error holds 300.
    const QByteArray thousand(1000, 'x');
    // A 402 means a spent app budget if the budget code appears, in any letter case and even in
    // plain text; otherwise it means too few credits. A JSON error may be an object with a message
    // or a bare string. Bytes that are not valid UTF-8 leave an empty message instead of
    // replacement characters.
    const QList<Case> cases {
        { 402, R"({"error":{"code":"APP_BUDGET_EXCEEDED","message":"Cap of 5 USD","app":"Tavrel"}})",
          PlimAIClientError::appBudgetExceeded(QStringLiteral("Tavrel"), QStringLiteral("Cap of 5 USD")) },
        { 402, "Sorry: App_Budget_Exceeded for you", PlimAIClientError::appBudgetExceeded(std::nullopt, std::nullopt) },
        { 402, R"({"message":"top up please"})", PlimAIClientError::insufficientCredits(QStringLiteral("top up please")) },
        { 402, "", PlimAIClientError::insufficientCredits(std::nullopt) },
        { 401, R"({"error":{"message":"Incorrect API key","type":"invalid_request_error"}})",
          PlimAIClientError::httpError(401, QStringLiteral("Incorrect API key")) },
        { 429, R"({"error":"rate_limited"})", PlimAIClientError::httpError(429, QStringLiteral("rate_limited")) },
        { 429, thousand, PlimAIClientError::httpError(429, QString(300, QLatin1Char('x'))) },
        { 500, "", PlimAIClientError::httpError(500, QString()) },
        { 503, "\xff\xfe broken", PlimAIClientError::httpError(503, QString()) },
    };
    LoopbackHttpServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        SCOPED_TRACE(c.body.left(80).toStdString());
        EXPECT_EQ(PlimAIClient::parseHTTPError(c.status, c.body), c.expected);
        // The same through a real answer.
        server.route("/chat", LoopbackResponse::status(c.status, c.body));
        // The route was just replaced for this row, and the local provider is used because it
        // needs neither key nor gateway.
        const auto answer = client().complete("s", "u", PlimAIConfig(PlimAIProvider::ollamaLocal, server.url(QStringLiteral("/chat")).toString(), QStringLiteral("m")), std::nullopt);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.expected);
    }
    EXPECT_TRUE(billing.calls.isEmpty()) << "no balance is read from failed answers";
}

TEST_F(PlimAIClientTest, ErrorTexts)
{
    // Taken from the same source as the messages, so the expected texts follow the portal's host
    // name.
    const QString portal = PlimGatewayLocation::portalHostName();
    const PlimLanguage en(PlimLanguage::en);
    const PlimLanguage tr(PlimLanguage::tr);
    // The app name and the detail are passed with spaces around them: \" Tavrel \" and \" Cap \"
    // must appear as \"Tavrel\" and \"(Cap)\".
    EXPECT_EQ(PlimAIClientError::appBudgetExceeded(QStringLiteral(" Tavrel "), QStringLiteral(" Cap ")).localizedDescription(en),
              QStringLiteral("Tavrel reached its Korvahn credit spending limit. Increase or remove the limit from the Credits menu or ")
                  + portal + QStringLiteral("/en/usage, or switch to your own API key / local Ollama. (Cap)"));
    // A name of only spaces counts as no name, and the sentence falls back to \"This app\".
    EXPECT_TRUE(PlimAIClientError::appBudgetExceeded(QStringLiteral("  "), std::nullopt)
                    .localizedDescription(en)
                    .startsWith(QStringLiteral("This app reached its Korvahn credit spending limit.")));
    EXPECT_EQ(PlimAIClientError::insufficientCredits(QStringLiteral("low")).localizedDescription(tr),
              QStringLiteral("Korvahn Krediniz yetersiz. ") + portal
                  + QStringLiteral("/kredi üzerinden kredi yükleyebilir veya kendi API anahtarınıza / yerel Ollama'ya geçebilirsiniz. (low)"));
    // With no message the text ends after the colon and its space; nothing is put in place of the
    // missing detail.
    EXPECT_EQ(PlimAIClientError::httpError(500, QString()).localizedDescription(tr), QStringLiteral("HTTP 500: "));
    EXPECT_EQ(PlimAIClientError::of(Kind::emptyResponse).localizedDescription(en), QStringLiteral("Provider returned an empty response."));
    EXPECT_EQ(PlimAIClientError::of(Kind::invalidEndpoint).localizedDescription(tr), QStringLiteral("Geçersiz AI uç noktası adresi."));
    // The blank-question error says so, in both languages.
    EXPECT_NE(PlimAIClientError::of(Kind::emptyQuestion).localizedDescription(en),
              PlimAIClientError::of(Kind::emptyResponse).localizedDescription(en));
    EXPECT_NE(PlimAIClientError::of(Kind::emptyQuestion).localizedDescription(tr),
              PlimAIClientError::of(Kind::emptyQuestion).localizedDescription(en));
}

// A server's error text is shown without control characters (an ESC would start a terminal
// sequence) and without direction overrides (U+202E would show what follows it reversed),
// whether the answer came whole or streamed.
TEST_F(PlimAIClientTest, ShownErrorsCarryNoControlOrDirectionCharacters)
{
    // The shown text is compared in full, so removing too much fails as surely as removing too
    // little.
    struct Case {
        int status;
        QByteArray body;
        QString shown; // English text of the error
    };
    const QString portal = PlimGatewayLocation::portalHostName();
    // Only the control or direction character itself goes, and the printable rest of a terminal
    // sequence stays: ESC followed by \"[31m\" leaves \"[31m\". CR and LF each become a space,
    // which is why \"done\\r\\nnext\" has two. The byte literal is split before \"done\" because
    // the hex escape would otherwise take the d as another digit.
    const QList<Case> cases {
        { 401, "{\"error\":{\"message\":\"bad \\u202ekey\\u001b[31m red\\u0007\"}}", QStringLiteral("HTTP 401: bad key[31m red") },
        { 500, "boom\x1b]0;title\x07 \xe2\x80\xae\xe2\x81\xa6" "done\r\nnext", QStringLiteral("HTTP 500: boom]0;title done  next") },
        { 402, "{\"message\":\"\\u202elow\\u0085\"}",
          QStringLiteral("Insufficient Korvahn Credits. Top up at %1/en/credits or switch to your own API key / local "
                         "Ollama. (low)").arg(portal) },
        { 402, "{\"error\":{\"code\":\"app_budget_exceeded\",\"app\":\"\\u2066Tav\\u001brel\\u2069\"}}",
          QStringLiteral("Tavrel reached its Korvahn credit spending limit. Increase or remove the limit from the Credits "
                         "menu or %1/en/usage, or switch to your own API key / local Ollama.").arg(portal) },
    };
    // Tests each UTF-16 unit against four ranges: the controls below U+0020, DEL with the C1
    // controls up to U+009F, the embeddings and overrides U+202A to U+202E, and the isolates
    // U+2066 to U+2069. Line breaks fall in the first range and fail too.
    const auto expectClean = [](const QString& text) {
        for (const QChar ch : text) {
            const char16_t unit = ch.unicode();
            EXPECT_FALSE(unit < 0x20 || (unit >= 0x7F && unit <= 0x9F) || (unit >= 0x202A && unit <= 0x202E)
                         || (unit >= 0x2066 && unit <= 0x2069))
                << "U+" << QString::number(unit, 16).toStdString();
        }
    };
    LoopbackHttpServer server;
    const PlimAIConfig local(PlimAIProvider::ollamaLocal, server.url(QStringLiteral("/chat")).toString(), QStringLiteral("m"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        server.route("/chat", LoopbackResponse::status(c.status, c.body));
        const auto answer = client().complete("s", "u", local, std::nullopt);
        ASSERT_FALSE(answer);
        const QString text = answer.error().localizedDescription(PlimLanguage::en);
        EXPECT_EQ(text, c.shown);
        expectClean(text);
        // The rows hold only English texts, so the Turkish one is checked for forbidden characters
        // alone.
        expectClean(answer.error().localizedDescription(PlimLanguage::tr));

        // The same route now answers a streaming call. A failed status must lead to the same
        // cleaned text there, although the body is read on another path.
        const auto streamed = client().completeStreaming("s", "u", local, std::nullopt, [](const QString&) { return true; });
        ASSERT_FALSE(streamed);
        EXPECT_EQ(streamed.error().localizedDescription(PlimLanguage::en), c.shown);
    }
}

// Makes three calls that share one billing log and compares the log afterwards; the last part
// feeds JSON straight to the extraction function.
TEST_F(PlimAIClientTest, GatewayBalanceIsReadAndDelivered)
{
    LoopbackHttpServer server;
    useGateway(server);
    const PlimAIConfig gateway(PlimAIProvider::korvahnCredits, server.url(QStringLiteral("/chat")).toString(), QStringLiteral("m"));

    // Body values win; each value falls back to its header on its own; NaN text is absent.
    server.route("/chat", LoopbackResponse::json(R"({"choices":[{"message":{"content":"a"}}],"korvahn_billing":{"available_usd":"NaN","credits_available":"40"}})")
                              .withHeader("X-Pemrin-Available-Usd", " 7.25 ")
                              .withHeader("X-Pemrin-Credits-Available", "99"));
    // In the body the dollars are \"NaN\" and count as absent, so the header's \" 7.25 \" is used
    // after trimming. The credits are readable there, so 40 wins over the header's 99. The
    // expected pair is 7.25 and 40.
    auto answer = client().complete("s", "u", gateway, QStringLiteral("key"));
    ASSERT_TRUE(answer);
    // A 2xx answer that is not JSON still delivers its header balance before failing.
    server.route("/chat", LoopbackResponse::text("<html>oops</html>").withHeader("X-Pemrin-Credits-Available", "12"));
    answer = client().complete("s", "u", gateway, QStringLiteral("key"));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), PlimAIClientError::of(Kind::emptyResponse));
    // Other providers never read a balance.
    server.route("/chat", LoopbackResponse::json(R"({"response":"x","korvahn_billing":{"available_usd":1}})"));
    // The body carries a billing object, yet the log must still hold two entries after this call.
    ASSERT_TRUE(client().complete("s", "u", PlimAIConfig(PlimAIProvider::ollamaLocal, gateway.endpointURL, QStringLiteral("m")), std::nullopt));

    // Read without waiting or handling events, so a callback given to the client must have run by
    // the time complete returns.
    ASSERT_EQ(billing.calls.size(), 2);
    EXPECT_EQ(billing.calls[0], (std::pair<std::optional<double>, std::optional<double>>(7.25, 40.0)));
    EXPECT_EQ(billing.calls[1], (std::pair<std::optional<double>, std::optional<double>>(std::nullopt, 12.0)));

    // Micros, numbers given as text, non-finite values.
    const auto read = [](const char* json) {
        // With no HTTP response there are no headers to fall back on, and the result depends on
        // the body alone.
        return PlimAIClient::extractBillingBalance(nullptr, QJsonDocument::fromJson(json).object());
    };
    // 2500000 micros divided by one million give 2.5 dollars.
    EXPECT_EQ(read(R"({"korvahn_billing":{"available_micros":2500000}})").first, 2.5);
    EXPECT_EQ(read(R"({"korvahn_billing":{"available_usd":"12.5"}})").first, 12.5);
    // 1e400 is beyond the range of a double, so it is treated like the text \"inf\": neither value
    // is reported.
    EXPECT_EQ(read(R"({"korvahn_billing":{"available_usd":"inf","credits_available":"1e400"}})"),
              (std::pair<std::optional<double>, std::optional<double>>()));
    // Text after the number makes the whole value absent; the leading 12.5 is not picked out.
    EXPECT_EQ(read(R"({"korvahn_billing":{"available_usd":"12.5abc"}})").first, std::nullopt);
}

// Without a balance callback the client hands the balance to the account access. The call runs on
// a worker thread so that arriving on the main thread is a real change of thread.
TEST_F(PlimAIClientTest, DefaultBalanceGoesToTheAccountOnTheMainThread)
{
    LoopbackHttpServer server;
    useGateway(server);
    server.route("/chat", LoopbackResponse::json(R"({"response":"x","korvahn_billing":{"available_usd":3}})"));
    std::optional<double> delivered;
    bool onMainThread = false;
    PlimAIAccountAccess access;
    // Captures locals by reference, so the balance has to arrive while this test is still running;
    // the loop near the end waits for it.
    access.applyLiveBillingBalance = [&](std::optional<double> usd, std::optional<double>) {
        delivered = usd;
        onMainThread = QThread::currentThread() == qApp->thread();
    };
    const PlimAIClient client(PlimHTTPClient::shared(), access, {});
    // Starts as an error because a default-made expected would hold an empty string and pass the
    // success check even if the worker never stored an answer.
    std::expected<QString, PlimAIClientError> answer = std::unexpected(PlimAIClientError());
    QThread* worker = QThread::create([&] {
        answer = client.complete("s", "u", PlimAIConfig(PlimAIProvider::korvahnCredits, server.url(QStringLiteral("/chat")).toString(), QStringLiteral("m")), QStringLiteral("k"));
    });
    worker->start();
    // Waits in steps of 10 ms and handles events in between, so work queued for the main thread
    // can run during the call. The answer is read only after wait reports the thread finished,
    // which also makes the delete valid.
    while (!worker->wait(10)) {
        QCoreApplication::processEvents();
    }
    delete worker;
    ASSERT_TRUE(answer);
    // The balance may still be queued when the worker ends. The limit on the rounds makes a lost
    // delivery fail the test instead of hanging it.
    for (int i = 0; i < 1000 && !delivered; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_EQ(delivered, 3.0);
    EXPECT_TRUE(onMainThread);
}

// A broken connection must keep the HTTP layer's own error inside the client's error, while a
// failed status with a huge body must still be reported as that status.
TEST_F(PlimAIClientTest, TransportFailuresPassUnchanged)
{
    LoopbackHttpServer server;
    server.route("/drop", [](const LoopbackRequest&) {
        LoopbackResponse response;
        response.dropConnection = true;
        return response;
    });
    auto answer = client().complete("s", "u", PlimAIConfig(PlimAIProvider::ollamaLocal, server.url(QStringLiteral("/drop")).toString(), QStringLiteral("m")), std::nullopt);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, Kind::transport);
    // The inner error is optional, so its presence is checked before the next line reads through
    // it.
    ASSERT_TRUE(answer.error().transportError);
    EXPECT_EQ(answer.error().transportError->kind, PlimHTTPError::Kind::transport);

    // An oversized error body is cut, not refused.
    server.route("/big", LoopbackResponse::status(500, QByteArray(PlimAIClient::maxErrorBodyBytes * 4, 'y')));
    answer = client().complete("s", "u", PlimAIConfig(PlimAIProvider::ollamaLocal, server.url(QStringLiteral("/big")).toString(), QStringLiteral("m")), std::nullopt);
    ASSERT_FALSE(answer);
    // Two limits apply in turn: the body of four times maxErrorBodyBytes is cut while reading,
    // then the message is cut to 300 characters. The status 500 survives both.
    EXPECT_EQ(answer.error(), PlimAIClientError::httpError(500, QString(300, QLatin1Char('y'))));
}

// Uses makeDefault with the real shared account manager and store, so the token lookup, app
// header, default endpoint and balance delivery are checked together.
TEST_F(PlimAIClientTest, DefaultWiringUsesTheSharedCreditsAccount)
{
    LoopbackHttpServer server;
    useGateway(server);
    server.route("/v1/ai/chat/completions",
                 LoopbackResponse::json(R"({"choices":[{"message":{"content":"ok"}}],"korvahn_billing":{"available_usd":4.5}})"));
    // The manager is shared by the whole process, so the test clears the token before saving its
    // own and again at the end.
    PlimCreditsAccountManager::shared()->clearLocalToken();
    ASSERT_TRUE(PlimCreditsAccountManager::shared()->saveToken(QStringLiteral("account-token-1")));

    std::expected<QString, PlimAIClientError> answer = std::unexpected(PlimAIClientError());
    QThread* worker = QThread::create([&] {
        // Endpoint, model and key are all left out. The address must then come from the gateway
        // variable plus the default path, which is the route set above, and the key from the saved
        // token.
        answer = PlimAIClient::makeDefault().complete("s", "u", PlimAIConfig(PlimAIProvider::korvahnCredits, std::nullopt, std::nullopt), std::nullopt);
    });
    worker->start();
    while (!worker->wait(10)) {
        QCoreApplication::processEvents();
    }
    delete worker;
    ASSERT_TRUE(answer) << answer.error().errorDescription().toStdString();
    const auto request = server.lastRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->header("Authorization"), "Bearer account-token-1");
    EXPECT_EQ(request->header("X-Pemrin-App"), PlimCreditsAccountManager::currentAppHeader().toUtf8());

    // The balance reaches the shared credits store on the main thread.
    PlimCreditsAccountStore& store = PlimCreditsAccountStore::shared();
    // The shared store may already hold a profile, so waiting for one to exist is not enough; the
    // loop waits for the new amount. 4.5 has an exact binary form, so comparing with == is sound.
    for (int i = 0; i < 1000 && !(store.profile() && store.profile()->availableUSD() == 4.5); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    ASSERT_TRUE(store.profile());
    EXPECT_EQ(store.profile()->availableUSD(), 4.5);
    PlimCreditsAccountManager::shared()->clearLocalToken();
}

// A server that keeps trickling bytes never ends a call by silence: the call's own deadline
// does. A call whose answer is no longer wanted stops when its token is raised.
TEST_F(PlimAIClientTest, TrickleEndsAtTheDeadlineAndCancellationStopsTheCall)
{
    LoopbackHttpServer server;
    LoopbackResponse trickle;
    trickle.headers.set("Content-Type", "application/json");
    // Forty single spaces at 100 ms apart last about four seconds, far longer than the deadline
    // set below. Spaces are legal before a JSON value, so the body is unfinished and not yet
    // malformed.
    for (int i = 0; i < 40; ++i) {
        trickle.chunks << QByteArray(" ");
    }
    trickle.delayBetweenChunks = std::chrono::milliseconds(100);
    server.route("/trickle", trickle);
    server.route("/held", LoopbackResponse::json(chatAnswer(QStringLiteral("late"))).held());
    const auto configAt = [&](const char* path) {
        return PlimAIConfig(PlimAIProvider::ollamaLocal, server.url(QString::fromLatin1(path)).toString(), QStringLiteral("m"));
    };

    // The defaults bound every call.
    const auto request = client().buildRequest("s", "u", configAt("/held"), std::nullopt, false);
    ASSERT_TRUE(request);
    // Building a request sends nothing, so the default limits can be checked without waiting for
    // them. The last argument of buildRequest selects between the whole-answer and the streaming
    // deadline.
    EXPECT_EQ(request->totalTimeout, PlimAIClient::requestDeadline);
    EXPECT_EQ(client().buildRequest("s", "u", configAt("/held"), std::nullopt, true)->totalTimeout,
              PlimAIClient::streamingDeadline);

    // Silence limits far above the pause between bytes; deadlines far below the trickle.
    PlimAIClient limited = client();
    // A pause of 100 ms stays well under the silence limit of 3 s, so that limit cannot end the
    // call. The 300 ms deadline runs out after a few chunks and must be what stops it.
    PlimAIClient::Limits limits;
    limits.requestTimeout = limits.streamingTimeout = std::chrono::seconds(3);
    limits.requestDeadline = limits.streamingDeadline = std::chrono::milliseconds(300);
    limited.setLimits(limits);
    const auto whole = limited.complete("s", "u", configAt("/trickle"), std::nullopt);
    ASSERT_FALSE(whole);
    ASSERT_TRUE(whole.error().transportError) << whole.error().errorDescription().toStdString();
    // The kind must be a timeout; a plain transport error would mean the connection broke for
    // another reason.
    EXPECT_EQ(whole.error().transportError->kind, PlimHTTPError::Kind::timedOut);
    const auto streamed = limited.completeStreaming("s", "u", configAt("/trickle"), std::nullopt,
                                                    [](const QString&) { return true; });
    ASSERT_FALSE(streamed);
    ASSERT_TRUE(streamed.error().transportError);
    EXPECT_EQ(streamed.error().transportError->kind, PlimHTTPError::Kind::timedOut);

    // Cancelled while the server holds its answer.
    const PlimCancellationToken token;
    // The outer optional stays empty until the thread has stored a result, which keeps a call that
    // never returned apart from one that failed.
    std::optional<std::expected<QString, PlimAIClientError>> cancelled;
    std::thread caller([&] { cancelled = client().complete("s", "u", configAt("/held"), std::nullopt, token); });
    ASSERT_TRUE(server.waitForRequests(server.requestCount("/trickle") + 1));
    // Has to come before the join: the server keeps its answer until releaseHeld, so without the
    // cancellation the caller would sit there until its deadline.
    token.cancel();
    caller.join();
    // Released only after the caller has finished, so the late answer cannot be the reason the
    // call ended.
    server.releaseHeld();
    ASSERT_TRUE(cancelled);
    ASSERT_FALSE(*cancelled);
    EXPECT_TRUE(cancelled->error().isCancellation());
}
