#include "MissingService.h"
#include "PlimAIKeyStore.h"
#include "PlimPaths.h"
#include "TestEnvironment.h"

#include <QSettings>

#include <gtest/gtest.h>

namespace {

// A keyring service of each test alone: ctest runs the tests in parallel processes, so no
// other test's items are in the way.
QString ringOfThisTest()
{
    return QStringLiteral("com.korvahn.tavrel.ai.test.")
        + QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
}

const QString corpEndpoint = QStringLiteral("https://llm.corp.example/v1/chat/completions");
const QString otherEndpoint = QStringLiteral("https://models.other.example/v1/chat/completions");
const QString localEndpoint = QStringLiteral("http://127.0.0.1:8080/v1/chat/completions");

PlimAIConfig openAIAt(const std::optional<QString>& endpoint)
{
    return PlimAIConfig(PlimAIProvider::openAI, endpoint, QStringLiteral("m"));
}

void setMovedMark(const QString& ring, bool moved)
{
    auto defaults = PlimPaths::userDefaults(PlimPaths::defaultsApplicationName());
    const QString key = QStringLiteral("com.korvahn.aiKeysMovedFromHosts.") + ring;
    if (moved) {
        defaults->setValue(key, true);
    } else {
        defaults->remove(key);
    }
    defaults->sync();
}

// Every item and record of the test's service gone.
void clearRing(const QString& ring)
{
    setMovedMark(ring, true);
    PlimAIKeyStore::remove(ring, PlimAIProvider::openAI);
    if (const auto names = PlimKeychainStore::accounts(ring)) {
        for (const QString& name : *names) {
            PlimKeychainStore::remove(ring, name);
        }
    }
}

} // namespace

// Which endpoints receive the OpenAI-compatible provider's key, by how the key came to be
// stored: saved in the settings while some endpoint was set, kept from a version that
// recorded no host, or moved from a per-host item of an earlier version. No request is
// made: the question is only which key a request would carry.
TEST(PlimAIKeyStoreTest, KeyGoesOnlyToTheHostItWasSavedFor)
{
    const QString ring = ringOfThisTest();
    if (!TestEnvironment::hasSessionBus()
        || !PlimKeychainStore::save(QStringLiteral("probe"), ring, QStringLiteral("probe"))) {
        SKIP_MISSING_SERVICE() << "no Secret Service on the session bus (run through scripts/run-tests.sh)";
    }
    enum class Stored { savedFor, fromBefore, movedFrom };
    const std::optional<QString> defaultEndpoint; // the provider's own: api.openai.com
    struct Case {
        const char* name;
        Stored how;
        std::optional<QString> endpoint; // saved for / moved from (per-host item of its host)
        QList<std::optional<QString>> receive;
        QList<std::optional<QString>> refuse;
    };
    const QList<Case> cases {
        { "saved for a company endpoint", Stored::savedFor, corpEndpoint, { corpEndpoint },
          { defaultEndpoint, otherEndpoint, localEndpoint } },
        { "saved for the default endpoint", Stored::savedFor, defaultEndpoint, { defaultEndpoint },
          { corpEndpoint, otherEndpoint } },
        { "saved for a server on this computer", Stored::savedFor, localEndpoint, { localEndpoint },
          { defaultEndpoint, corpEndpoint } },
        { "from before, no host recorded", Stored::fromBefore, std::nullopt, { defaultEndpoint },
          { corpEndpoint, otherEndpoint, localEndpoint } },
        { "moved from the company host's item", Stored::movedFrom, corpEndpoint, { corpEndpoint },
          { defaultEndpoint, otherEndpoint } },
        { "moved from the default host's item", Stored::movedFrom, QStringLiteral("https://api.openai.com/v1"),
          { defaultEndpoint }, { corpEndpoint, otherEndpoint } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearRing(ring);
        const QString key = QStringLiteral("sk-") + QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-'));
        switch (c.how) {
        case Stored::savedFor:
            ASSERT_TRUE(PlimAIKeyStore::save(ring, openAIAt(c.endpoint), key));
            break;
        case Stored::fromBefore:
            ASSERT_TRUE(PlimKeychainStore::save(key, ring, PlimAIKeyStore::account(PlimAIProvider::openAI)));
            ASSERT_FALSE(PlimAIKeyStore::chosenHost(ring, PlimAIProvider::openAI));
            break;
        case Stored::movedFrom:
            ASSERT_TRUE(PlimKeychainStore::save(
                key, ring, QString::fromLatin1(PlimAIKeyStore::perHostAccountPrefix) + PlimAIKeyStore::keyHost(*c.endpoint)));
            setMovedMark(ring, false);
            break;
        }
        // The refused endpoints first, so that a move happens while one of them is set.
        for (const auto& endpoint : c.refuse) {
            const QString shown = endpoint.value_or(QStringLiteral("(default)"));
            EXPECT_FALSE(PlimAIKeyStore::keyForRequest(ring, openAIAt(endpoint))) << shown.toStdString();
            EXPECT_FALSE(PlimAIKeyStore::mayReceiveKey(ring, openAIAt(endpoint))) << shown.toStdString();
            EXPECT_FALSE(PlimAIKeyStore::hasKeyFor(ring, openAIAt(endpoint))) << shown.toStdString();
        }
        for (const auto& endpoint : c.receive) {
            const QString shown = endpoint.value_or(QStringLiteral("(default)"));
            EXPECT_EQ(PlimAIKeyStore::keyForRequest(ring, openAIAt(endpoint)), key) << shown.toStdString();
            EXPECT_TRUE(PlimAIKeyStore::hasKeyFor(ring, openAIAt(endpoint))) << shown.toStdString();
        }
    }
    clearRing(ring);
    PlimKeychainStore::remove(ring, QStringLiteral("probe"));
}

// The settings' round trip of the report: a key saved while a company endpoint was set,
// then the endpoint set back to the provider's own. The key stays with the company host;
// saving again for the default endpoint makes that the key's host instead.
TEST(PlimAIKeyStoreTest, EndpointSetBackDoesNotTakeTheKeyAlong)
{
    const QString ring = ringOfThisTest();
    if (!TestEnvironment::hasSessionBus()
        || !PlimKeychainStore::save(QStringLiteral("probe"), ring, QStringLiteral("probe"))) {
        SKIP_MISSING_SERVICE() << "no Secret Service on the session bus (run through scripts/run-tests.sh)";
    }
    clearRing(ring);
    const PlimAIConfig corp = openAIAt(corpEndpoint);
    const PlimAIConfig standard = openAIAt(std::nullopt);
    ASSERT_TRUE(PlimAIKeyStore::save(ring, corp, QStringLiteral("sk-corp")));
    EXPECT_EQ(PlimAIKeyStore::chosenHost(ring, PlimAIProvider::openAI), QStringLiteral("llm.corp.example"));
    EXPECT_FALSE(PlimAIKeyStore::keyForRequest(ring, standard));
    EXPECT_EQ(PlimAIKeyStore::keyForRequest(ring, corp), QStringLiteral("sk-corp"));

    ASSERT_TRUE(PlimAIKeyStore::save(ring, standard, QStringLiteral("sk-openai")));
    EXPECT_EQ(PlimAIKeyStore::keyForRequest(ring, standard), QStringLiteral("sk-openai"));
    EXPECT_FALSE(PlimAIKeyStore::keyForRequest(ring, corp));
    clearRing(ring);
    PlimKeychainStore::remove(ring, QStringLiteral("probe"));
}
