/*
 * Checks which prompts the AI reading assistant sends and which key goes with them, against a
 * loopback server that gives every request the same answer. The fixture's config() points at that
 * server, so a test makes a call and then reads the last request back. The keyring tests add a
 * second loopback server as a foreign endpoint that must receive nothing. They work on real Secret
 * Service items shared between test processes, so they take turns through a lock, skip when no
 * keyring is reachable and remove their items at the end.
 */
#include "LoopbackHttpServer.h"
#include "MissingService.h"
#include "PlimPaths.h"
#include "ReadAIService.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QSettings>

#include <memory>

#include <gtest/gtest.h>

namespace {

class ReadAIServiceFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The spaces around "answer" are deliberate: the prompt test expects the text without
        // them, so it also covers the trimming of replies.
        server.setDefaultHandler([](const LoopbackRequest&) { return LoopbackResponse::json(R"({"message":{"content":" answer "}})"); });
        // The environment belongs to the whole process, so TearDown takes the variable out again;
        // left in place, it would point later tests at a server that is gone.
        qputenv("KORVAHN_API_URL", server.url(QStringLiteral("/")).toString().toUtf8());
    }
    void TearDown() override { qunsetenv("KORVAHN_API_URL"); }

    // Builds a new assistant on each call, with a fixed account token that the gateway check later
    // finds in the Authorization header. The last argument is a callback that ignores what it is
    // given.
    ReadAIService service()
    {
        PlimAIAccountAccess access;
        access.savedToken = [] { return std::optional<QString>(QStringLiteral("account-token")); };
        access.appHeader = [] { return QStringLiteral("Tavrel/1.0 Linux"); };
        return ReadAIService(PlimAIClient(PlimHTTPClient::shared(), access, [](auto, auto) {}));
    }

    // Only the provider varies. The endpoint stays the same within a test, which matters because a
    // stored key is handed out only for the endpoint it was saved for.
    PlimAIConfig config(PlimAIProvider provider = PlimAIProvider::ollamaLocal) const
    {
        return PlimAIConfig(provider, server.url(QStringLiteral("/chat")).toString(), QStringLiteral("m"));
    }

    // System and user prompt of the last request.
    std::pair<QString, QString> lastPrompts() const
    {
        // Gives two empty strings when nothing has been sent. Otherwise it relies on the order of
        // the messages: the system prompt first, the user prompt second.
        const auto request = server.lastRequest();
        if (!request) {
            return {};
        }
        const QJsonArray messages = QJsonDocument::fromJson(request->body).object().value("messages").toArray();
        return { messages[0].toObject().value("content").toString(), messages[1].toObject().value("content").toString() };
    }

    // The keyring tests share the service's items: ctest runs each test in its own
    // process, in parallel, so they take turns through a lock file.
    static std::unique_ptr<QLockFile> keyringTurn()
    {
        // The caller must keep the returned pointer until its test ends: destroying it releases
        // the lock and lets the next process in.
        auto lock = std::make_unique<QLockFile>(QDir::temp().filePath(QStringLiteral("tavrel-ai-keyring-tests.lock")));
        // Zero means that a lock never goes stale through age. With QLockFile's default of 30
        // seconds, another process could take over the lock of a slow test that is still running.
        lock->setStaleLockTime(0);
        lock->lock();
        return lock;
    }

    // Keyring tests need the test command's Secret Service.
    static bool keyringReachable()
    {
        if (!TestEnvironment::hasSessionBus()) {
            return false;
        }
        // A session bus alone doesn't prove that a keyring answers, so an item is really saved. It
        // sits under a service name of its own, away from the keys under test, and the keyring
        // tests remove it when they finish.
        return PlimKeychainStore::save(QStringLiteral("probe"), QStringLiteral("com.korvahn.tavrel.ai.test"), QStringLiteral("probe"))
            .has_value();
    }

    // GoogleTest builds a new fixture for every test, so the request count starts at zero each
    // time.
    LoopbackHttpServer server;
};

using ReadAIServiceTest = ReadAIServiceFixture;

} // namespace

TEST_F(ReadAIServiceTest, PromptsInBothLanguages)
{
    const PlimLanguage en(PlimLanguage::en), tr(PlimLanguage::tr);
    struct Case {
        // Gives the three calls one shape, so a single loop can run them; the question is fixed
        // inside its own lambda.
        std::function<std::expected<QString, PlimAIClientError>(const ReadAIService&, PlimLanguage)> run;
        QString systemEN, systemTR, instructionEN, instructionTR;
    };
    const QList<Case> cases {
        { [this](const ReadAIService& s, PlimLanguage l) { return s.summarizeFiveBullets(" My Title ", "Body text.", l, config()); },
          "You are Tavrel AI, a concise, accurate reading assistant. Summarize the provided text into exactly 5 high-signal "
          "bullet points using clear Markdown bullets (- ...). Never invent facts not present in the text.",
          QStringLiteral("Sen Tavrel AI'sın; kısa ve doğru bir okuma asistanısın. Verilen metni tam olarak 5 yüksek değerli "
                         "Markdown maddesinde (- ...) Türkçe özetle. Metinde olmayan bilgileri uydurma."),
          "Extract the 5 most important takeaways from this text:", QStringLiteral("Bu metinden en önemli 5 çıkarımı listele:") },
        { [this](const ReadAIService& s, PlimLanguage l) { return s.generateTLDR(" My Title ", "Body text.", l, config()); },
          "You are Tavrel AI. Write a crisp 2-3 sentence executive TL;DR capturing the core thesis and outcome. Avoid fluff.",
          QStringLiteral("Sen Tavrel AI'sın. Metnin ana tezini ve sonucunu yakalayan net, 2-3 cümlelik bir Türkçe TL;DR özeti "
                         "yaz. Gereksiz dolgu cümlelerden kaçın."),
          "Write a concise TL;DR of this text:", QStringLiteral("Bu metnin kısa TL;DR özetini yaz:") },
        { [this](const ReadAIService& s, PlimLanguage l) { return s.askQuestion("  Why?\n", " My Title ", "Body text.", l, config()); },
          "You are Tavrel AI, a grounded reading companion. Answer the reader's question accurately using the provided "
          "article/chapter text. If the text does not contain the answer, clearly state that.",
          QStringLiteral("Sen Tavrel AI'sın, metne dayalı bir okuma asistanısın. Okuyucunun sorusunu yalnızca sağlanan "
                         "makale/bölüm metnine dayanarak Türkçe ve net biçimde yanıtla. Cevap metinde yoksa bunu açıkça belirt."),
          "Reader question: Why?", QStringLiteral("Okuyucu sorusu: Why?") },
    };
    const ReadAIService assistant = service();
    // Three calls in two languages make six requests. Each is checked before the next is sent,
    // because lastPrompts() sees only the latest one.
    for (const Case& c : cases) {
        for (const PlimLanguage language : { en, tr }) {
            SCOPED_TRACE(language.rawValue().toStdString());
            const auto answer = c.run(assistant, language);
            ASSERT_TRUE(answer) << answer.error().errorDescription().toStdString();
            EXPECT_EQ(*answer, QStringLiteral("answer"));
            const auto [system, user] = lastPrompts();
            const bool turkish = language == tr;
            EXPECT_EQ(system, turkish ? c.systemTR : c.systemEN);
            // The title goes in untouched, hence two spaces after "Title:", one from the template
            // and one from " My Title ". The question is trimmed instead: "  Why?\n" arrives as
            // "Why?".
            EXPECT_EQ(user, QStringLiteral("Title:  My Title \n\n") + (turkish ? c.instructionTR : c.instructionEN)
                          + QStringLiteral("\n\n---\nBody text."));
        }
    }
}

TEST_F(ReadAIServiceTest, ContentIsCutByUserPerceivedCharacters)
{
    // "é" written as e + combining accent: two code units, one character.
    const QString e = QStringLiteral("e\u0301");
    const QString note = QStringLiteral("\n\n[Truncated for context window]");
    const QString prefix = QStringLiteral("Title: T\n\nI\n\n---\n");
    QString exact;
    // Makes 14000 characters out of 28000 code units, so a limit counted in code units would
    // already cut this text.
    for (int i = 0; i < 14000; ++i) {
        exact += e;
    }
    // Exactly 14000 characters is still within the limit: no cut and no note.
    EXPECT_EQ(ReadAIService::buildContextPrompt("T", exact, "I"), prefix + exact);
    // Trimming has to come before counting; otherwise the blanks around the text would push it
    // over the limit and add the note.
    EXPECT_EQ(ReadAIService::buildContextPrompt("T", "\n  " + exact + " \t\n", "I"), prefix + exact);
    // The 14001st character is dropped and the note is added after the cut, so the note itself
    // doesn't count towards the limit.
    EXPECT_EQ(ReadAIService::buildContextPrompt("T", exact + QStringLiteral("x"), "I"), prefix + exact + note);
    // Blank content shrinks to nothing, and the prompt simply ends after its separator line.
    EXPECT_EQ(ReadAIService::buildContextPrompt("T", "   ", "I"), prefix);

    // Empty content still asks.
    ASSERT_TRUE(service().generateTLDR("T", QString(), PlimLanguage::en, config()));
    EXPECT_TRUE(lastPrompts().second.endsWith(QStringLiteral("---\n")));
}

TEST_F(ReadAIServiceTest, BlankQuestionIsRefusedWithItsOwnError)
{
    // U+2003 is an em space, so "blank" has to cover Unicode spaces and not just the ASCII ones.
    for (const QString& question : { QString(), QStringLiteral(" \n\t\u2003") }) {
        const auto answer = service().askQuestion(question, "T", "content", PlimLanguage::en, config());
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), PlimAIClientError::of(PlimAIClientError::Kind::emptyQuestion));
    }
    // Both questions must be refused before a request is made, not by the server's answer.
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(ReadAIServiceTest, StoredKeysAndWhichOneIsSent)
{
    const auto turn = keyringTurn();
    // True although resolvedAPIKey() gives nothing for the same provider two lines on: the local
    // provider needs no key, so hasAPIKey() means that none is missing.
    EXPECT_TRUE(ReadAIService::hasAPIKey(config(PlimAIProvider::ollamaLocal)));
    EXPECT_EQ(ReadAIService::keychainAccount(PlimAIProvider::openAI), QStringLiteral("api-key-openAI"));
    EXPECT_FALSE(ReadAIService::resolvedAPIKey(config(PlimAIProvider::ollamaLocal)));
    if (!keyringReachable()) {
        SKIP_MISSING_SERVICE() << "no Secret Service on the session bus (run through scripts/run-tests.sh)";
    }
    const QString ring = QString::fromLatin1(ReadAIService::keychainService);
    // With no endpoint of its own, this config stands for the provider's default address.
    const PlimAIConfig openAIDefault(PlimAIProvider::openAI, std::nullopt, std::nullopt);
    // A model catalog row of another vendor: another host, here a second loopback server.
    LoopbackHttpServer catalogHost;
    const PlimAIConfig catalogRow(PlimAIProvider::openAI, catalogHost.url(QStringLiteral("/v1/chat/completions")).toString(),
                                  QStringLiteral("m"));
    const auto clearAll = [&] {
        for (const PlimAIProvider provider : allCases<PlimAIProvider>()) {
            ReadAIService::deleteAPIKey(provider);
        }
    };
    // Keyring items outlive the process, so keys left by a run that stopped halfway are removed
    // first.
    clearAll();
    EXPECT_FALSE(ReadAIService::hasAPIKey(config(PlimAIProvider::openAI)));

    // Saved for the endpoint typed in the settings: one item under the provider's account,
    // the one the suite's other programs read.
    ASSERT_TRUE(ReadAIService::saveAPIKey(QStringLiteral("  sk-user \n"), config(PlimAIProvider::openAI)));
    // Read past the service, straight from the keyring, to pin the account name and to show that "
    // sk-user \n" is stored trimmed.
    EXPECT_EQ(PlimKeychainStore::load(ring, QStringLiteral("api-key-openAI")), QStringLiteral("sk-user"));
    EXPECT_EQ(ReadAIService::loadAPIKey(PlimAIProvider::openAI), QStringLiteral("sk-user"));
    EXPECT_TRUE(ReadAIService::hasAPIKey(config(PlimAIProvider::openAI)));
    EXPECT_EQ(ReadAIService::resolvedAPIKey(config(PlimAIProvider::openAI)), QStringLiteral("sk-user"));
    ASSERT_TRUE(service().generateTLDR("T", "c", PlimLanguage::en, config(PlimAIProvider::openAI)));
    EXPECT_EQ(server.lastRequest()->header("Authorization"), "Bearer sk-user");

    // Neither the provider's own default host nor a host named only by a catalog row gets
    // it: nothing is sent there at all.
    EXPECT_FALSE(ReadAIService::resolvedAPIKey(openAIDefault));
    EXPECT_FALSE(ReadAIService::hasAPIKey(openAIDefault));
    EXPECT_FALSE(ReadAIService::resolvedAPIKey(catalogRow));
    EXPECT_FALSE(ReadAIService::hasAPIKey(catalogRow));
    const auto elsewhere = service().generateTLDR("T", "c", PlimLanguage::en, catalogRow);
    ASSERT_FALSE(elsewhere);
    // The caller gets the same error as when no key is stored at all.
    EXPECT_EQ(elsewhere.error(), PlimAIClientError::of(PlimAIClientError::Kind::missingAPIKey));
    EXPECT_EQ(catalogHost.requestCount(), 0) << "the key never travels to the catalog row's host";

    // Saving again while another endpoint is set makes that one the chosen endpoint.
    ASSERT_TRUE(ReadAIService::saveAPIKey(QStringLiteral("sk-second"), catalogRow));
    // A provider has one key and one chosen endpoint. The second save replaces both, so the
    // endpoint that worked before now gets nothing.
    EXPECT_EQ(ReadAIService::resolvedAPIKey(catalogRow), QStringLiteral("sk-second"));
    EXPECT_FALSE(ReadAIService::resolvedAPIKey(config(PlimAIProvider::openAI)));

    // Never over plain http to another computer: not saved, not handed out.
    const PlimAIConfig plainRemote(PlimAIProvider::openAI, QStringLiteral("http://models.example.net/v1/chat/completions"),
                                   QStringLiteral("m"));
    // The loopback endpoints above are plain http as well and were accepted; it is the remote host
    // that makes the difference.
    const auto refused = ReadAIService::saveAPIKey(QStringLiteral("sk-plain"), plainRemote);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, PlimAIKeyError::Kind::insecureEndpoint);
    // The endpoint has to be checked before anything is written, or the refused key would have
    // replaced the stored one.
    EXPECT_EQ(ReadAIService::loadAPIKey(PlimAIProvider::openAI), QStringLiteral("sk-second")) << "the refusal changes nothing";
    EXPECT_FALSE(ReadAIService::resolvedAPIKey(plainRemote));

    // A stored gateway key is never sent: the account's token is.
    ASSERT_TRUE(ReadAIService::saveAPIKey(QStringLiteral("stored-gateway-key"), config(PlimAIProvider::korvahnCredits)));
    EXPECT_EQ(PlimKeychainStore::load(ring, QStringLiteral("api-key-korvahnCredits")), QStringLiteral("stored-gateway-key"));
    EXPECT_TRUE(ReadAIService::hasAPIKey(config(PlimAIProvider::korvahnCredits)));
    // hasAPIKey() and resolvedAPIKey() differ on purpose here: the key is there, but it is never
    // the one to send.
    EXPECT_FALSE(ReadAIService::resolvedAPIKey(config(PlimAIProvider::korvahnCredits)));
    ASSERT_TRUE(service().generateTLDR("T", "c", PlimLanguage::en, config(PlimAIProvider::korvahnCredits)));
    // This token comes from the account access set up in service(), not from the keyring.
    EXPECT_EQ(server.lastRequest()->header("Authorization"), "Bearer account-token");

    // A blank key removes the stored one.
    ASSERT_TRUE(ReadAIService::saveAPIKey(QStringLiteral("   "), config(PlimAIProvider::openAI)));
    // The key is trimmed first, so three spaces count as blank and delete the item; saving still
    // reports success.
    EXPECT_FALSE(ReadAIService::loadAPIKey(PlimAIProvider::openAI));
    EXPECT_FALSE(ReadAIService::hasAPIKey(config(PlimAIProvider::openAI)));
    const auto answer = service().generateTLDR("T", "c", PlimLanguage::en, config(PlimAIProvider::openAI));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), PlimAIClientError::of(PlimAIClientError::Kind::missingAPIKey));

    clearAll();
    // Left behind by keyringReachable(); clearAll() doesn't reach it because it belongs to another
    // service name.
    PlimKeychainStore::remove(QStringLiteral("com.korvahn.tavrel.ai.test"), QStringLiteral("probe"));
}

// Keys that the previous version kept per endpoint host ("api-key-openAI@host:port") move
// to the provider's account once, keep going to the endpoint they were saved for, and never
// to a catalog row's other host.
TEST_F(ReadAIServiceTest, KeysSavedPerHostMoveToTheProviderOnce)
{
    const auto turn = keyringTurn();
    if (!keyringReachable()) {
        SKIP_MISSING_SERVICE() << "no Secret Service on the session bus (run through scripts/run-tests.sh)";
    }
    const QString ring = QString::fromLatin1(ReadAIService::keychainService);
    const auto perHost = [](const LoopbackHttpServer& host) {
        return QStringLiteral("api-key-openAI@127.0.0.1:%1").arg(host.url(QStringLiteral("/")).port());
    };
    LoopbackHttpServer catalogHost;
    const PlimAIConfig chosen = config(PlimAIProvider::openAI);
    const PlimAIConfig catalogRow(PlimAIProvider::openAI, catalogHost.url(QStringLiteral("/v1/chat/completions")).toString(),
                                  QStringLiteral("m"));
    // The keyring and user defaults as the previous version left them.
    ReadAIService::deleteAPIKey(PlimAIProvider::openAI);
    // This setting outlives the process like the keyring does. Clearing it along with the
    // account's key lets the move run again even if an earlier run already made it.
    PlimPaths::userDefaults(PlimPaths::defaultsApplicationName())
        ->remove(QStringLiteral("com.korvahn.aiKeysMovedFromHosts.") + ring);
    // Two old keys with different values, one for the endpoint in use and one for the other
    // server, so the checks can tell which of them was moved.
    ASSERT_TRUE(PlimKeychainStore::save(QStringLiteral("sk-from-before"), ring, perHost(server)));
    ASSERT_TRUE(PlimKeychainStore::save(QStringLiteral("sk-other-host"), ring, perHost(catalogHost)));

    // The first request moves the key of the endpoint in use and sends it there.
    ASSERT_TRUE(service().generateTLDR("T", "c", PlimLanguage::en, chosen));
    // The move has to happen before the key is looked up, or this first request would fail for
    // want of a key.
    EXPECT_EQ(server.lastRequest()->header("Authorization"), "Bearer sk-from-before");
    EXPECT_EQ(PlimKeychainStore::load(ring, QStringLiteral("api-key-openAI")), QStringLiteral("sk-from-before"));
    EXPECT_FALSE(PlimKeychainStore::load(ring, perHost(server))) << "moved, not copied";
    EXPECT_EQ(PlimKeychainStore::load(ring, perHost(catalogHost)), QStringLiteral("sk-other-host"))
        << "a key that could not be chosen stays where it was";

    // Neither key goes to the catalog row's host.
    EXPECT_FALSE(ReadAIService::resolvedAPIKey(catalogRow));
    EXPECT_FALSE(service().generateTLDR("T", "c", PlimLanguage::en, catalogRow));
    // Even the key once saved for this very host stays unused, since the provider's chosen
    // endpoint is now the other server.
    EXPECT_EQ(catalogHost.requestCount(), 0);

    // Once: a per-host item that appears later is not moved over the key.
    ASSERT_TRUE(PlimKeychainStore::save(QStringLiteral("sk-stale"), ring, perHost(server)));
    // Resolving the key is where a second move would show: "sk-stale" lies under the same name
    // that was moved before, and it must not replace the newer key.
    EXPECT_EQ(ReadAIService::resolvedAPIKey(chosen), QStringLiteral("sk-from-before"));
    // The late item is also left in place, neither moved nor deleted.
    EXPECT_EQ(PlimKeychainStore::load(ring, perHost(server)), QStringLiteral("sk-stale"));

    // The per-host items are removed by name, as they would otherwise stay in the shared keyring
    // for the next run to find.
    PlimKeychainStore::remove(ring, perHost(server));
    PlimKeychainStore::remove(ring, perHost(catalogHost));
    ReadAIService::deleteAPIKey(PlimAIProvider::openAI);
    PlimKeychainStore::remove(QStringLiteral("com.korvahn.tavrel.ai.test"), QStringLiteral("probe"));
}
