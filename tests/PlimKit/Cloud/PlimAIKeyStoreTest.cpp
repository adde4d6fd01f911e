#include "MissingService.h"
#include "PlimAIKeyStore.h"
#include "PlimPaths.h"
#include "PlimText.h"
#include "PlimWorkerPools.h"
#include "SuiteTestHelpers.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QSettings>

#include <gtest/gtest.h>

#include <csignal>
#include <latch>
#include <memory>
#include <semaphore>
#include <functional>
#include <sys/resource.h>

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

// A presence check that moves an earlier version's per-host key writes the keyring and the
// settings: while that write waits, a quit's wait names it; once it is done, the key is the
// provider's and nothing is named.
TEST(PlimAIKeyStoreTest, APresenceCheckMovingAKeyIsNamedWhileItWrites)
{
    const QString ring = ringOfThisTest();
    if (!TestEnvironment::hasSessionBus()
        || !PlimKeychainStore::save(QStringLiteral("probe"), ring, QStringLiteral("probe"))) {
        SKIP_MISSING_SERVICE() << "no Secret Service on the session bus (run through scripts/run-tests.sh)";
    }
    clearRing(ring);
    ASSERT_TRUE(PlimKeychainStore::save(QStringLiteral("sk-old"), ring,
                                        QString::fromLatin1(PlimAIKeyStore::perHostAccountPrefix)
                                            + PlimAIKeyStore::keyHost(corpEndpoint)));
    setMovedMark(ring, false);
    // The move's save holds on once it stored the key, until the test lets it go.
    auto stored = std::make_shared<std::latch>(1);
    auto release = std::make_shared<std::binary_semaphore>(0);
    PlimKeychainStore::setAfterStoreHook([stored, release] {
        stored->count_down();
        release->acquire();
    });
    const QFuture<bool> check = PlimAIKeyStore::hasKeyForInBackground(ring, openAIAt(corpEndpoint));
    stored->wait();
    const PlimWorkerPools::Unfinished moving = PlimWorkerPools::waitForAll(QDeadlineTimer(300));
    EXPECT_TRUE(moving.leftBehind);
    EXPECT_EQ(moving.writes,
              QStringList { plimText(
                  QStringLiteral("The API key saved by an earlier version may not have been moved to its new place in "
                                 "the keyring: the keyring did not answer in time."),
                  QStringLiteral("Önceki bir sürümün kaydettiği API anahtarı anahtarlıktaki yeni yerine taşınmamış "
                                 "olabilir: anahtarlık zamanında yanıt vermedi.")) });

    release->release();
    const PlimWorkerPools::Unfinished moved = PlimWorkerPools::waitForAll(QDeadlineTimer(60000));
    PlimKeychainStore::setAfterStoreHook({});
    EXPECT_FALSE(moved.leftBehind);
    EXPECT_TRUE(moved.writes.isEmpty());
    ASSERT_TRUE(check.isFinished());
    EXPECT_TRUE(check.result());
    EXPECT_EQ(PlimAIKeyStore::chosenHost(ring, PlimAIProvider::openAI), PlimAIKeyStore::keyHost(corpEndpoint));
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

namespace {

// What a process of its own does with the key (see KeyStoreChild below), and what it said.
struct KeyStep {
    QString ring;
    QString configHome;     // the XDG config folder of the process (its user defaults)
    bool fullDisk = false;  // no file of the process can grow (a full disk)
};

QString runKeyStep(const KeyStep& step, const QString& action, const std::optional<QString>& endpoint = std::nullopt,
                   const QString& key = QString())
{
    const auto child = SuiteTestHelpers::runSelf(
        QStringLiteral("KeyStoreChild.DISABLED_Step"),
        { { QStringLiteral("TAVREL_KEY_RING"), step.ring },
          { QStringLiteral("TAVREL_KEY_CONFIG_HOME"), step.configHome },
          { QStringLiteral("TAVREL_KEY_FULL_DISK"), step.fullDisk ? QStringLiteral("1") : QString() },
          { QStringLiteral("TAVREL_KEY_ACTION"), action },
          { QStringLiteral("TAVREL_KEY_ENDPOINT"), endpoint.value_or(QString()) },
          { QStringLiteral("TAVREL_KEY_SECRET"), key } });
    if (!child.finished || child.exitCode != 0) {
        return QStringLiteral("child failed: ") + QString::fromUtf8(child.output);
    }
    for (const QString& line : QString::fromUtf8(child.output).split(u'\n')) {
        if (line.startsWith(QStringLiteral("step: "))) {
            return line.mid(6).trimmed();
        }
    }
    return QStringLiteral("no answer: ") + QString::fromUtf8(child.output);
}

} // namespace

// One step of a key in a process of its own, so that what a later process reads is what
// was stored, not what this one remembers: "save" stores TAVREL_KEY_SECRET for
// TAVREL_KEY_ENDPOINT (none: the provider's own); "check" tells which key a request to the
// provider's own endpoint and to the company endpoint would carry.
TEST(KeyStoreChild, DISABLED_Step)
{
    qputenv("XDG_CONFIG_HOME", qgetenv("TAVREL_KEY_CONFIG_HOME"));
    if (!qEnvironmentVariableIsEmpty("TAVREL_KEY_FULL_DISK")) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit none { 0, 0 };
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
    }
    const QString ring = qEnvironmentVariable("TAVREL_KEY_RING");
    const QString action = qEnvironmentVariable("TAVREL_KEY_ACTION");
    if (action == QStringLiteral("save")) {
        const QString endpoint = qEnvironmentVariable("TAVREL_KEY_ENDPOINT");
        const auto saved = PlimAIKeyStore::save(ring, openAIAt(endpoint.isEmpty() ? std::nullopt : std::optional(endpoint)),
                                                qEnvironmentVariable("TAVREL_KEY_SECRET"));
        std::printf("step: %s\n", saved ? "saved" : qPrintable(QStringLiteral("failed: ") + saved.error().description(PlimLanguage::en)));
    } else {
        const auto shown = [&](const std::optional<QString>& endpoint) {
            return PlimAIKeyStore::keyForRequest(ring, openAIAt(endpoint)).value_or(QStringLiteral("none"));
        };
        std::printf("step: default=%s corp=%s\n", qPrintable(shown(std::nullopt)), qPrintable(shown(corpEndpoint)));
    }
    std::fflush(stdout);
}

// The host a key was saved for stays with the key whatever becomes of the settings file:
// removed, unwritable when the key is saved, or unable to take the new host (a full disk)
// after a key for the provider's own host. A key stored before hosts were kept with it
// goes where the settings file says, else only to the provider's own host. Each save and
// each check runs in a process of its own.
TEST(PlimAIKeyStoreTest, HostStaysWithTheKeyWhateverBecomesOfTheSettingsFile)
{
    const QString ring = ringOfThisTest();
    if (!TestEnvironment::hasSessionBus()
        || !PlimKeychainStore::save(QStringLiteral("probe"), ring, QStringLiteral("probe"))) {
        SKIP_MISSING_SERVICE() << "no Secret Service on the session bus (run through scripts/run-tests.sh)";
    }
    const QString configHome = PlimPaths::configDirectory();
    const QString settingsFile = PlimPaths::userDefaults(PlimPaths::defaultsApplicationName())->fileName();
    const QString blocker = TestEnvironment::makeTempDirectory(QStringLiteral("keys")) + QStringLiteral("/a-file");
    {
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const KeyStep normal { ring, configHome, false };
    const KeyStep unwritable { ring, blocker + QStringLiteral("/config"), false };
    const KeyStep fullDisk { ring, configHome, true };
    const QString account = PlimAIKeyStore::account(PlimAIProvider::openAI);

    struct Case {
        const char* name;
        std::function<void()> steps;
        const char* expected; // which key each endpoint's request carries
    };
    const QList<Case> cases {
        { "settings file removed after saving",
          [&] {
              EXPECT_EQ(runKeyStep(normal, QStringLiteral("save"), corpEndpoint, QStringLiteral("sk-corp")), QStringLiteral("saved"));
              ASSERT_TRUE(QFile::exists(settingsFile));
              ASSERT_TRUE(QFile::remove(settingsFile));
          },
          "default=none corp=sk-corp" },
        { "settings folder unwritable when saving",
          [&] { EXPECT_EQ(runKeyStep(unwritable, QStringLiteral("save"), corpEndpoint, QStringLiteral("sk-corp")), QStringLiteral("saved")); },
          "default=none corp=sk-corp" },
        { "company key saved on a full disk after a default one",
          [&] {
              EXPECT_EQ(runKeyStep(normal, QStringLiteral("save"), std::nullopt, QStringLiteral("sk-default")), QStringLiteral("saved"));
              EXPECT_EQ(runKeyStep(fullDisk, QStringLiteral("save"), corpEndpoint, QStringLiteral("sk-corp")), QStringLiteral("saved"));
          },
          "default=none corp=sk-corp" },
        { "key from before hosts were kept, none recorded",
          [&] { ASSERT_TRUE(PlimKeychainStore::save(QStringLiteral("sk-before"), ring, account)); },
          "default=sk-before corp=none" },
        { "key from before hosts were kept, host in the settings file",
          [&] {
              ASSERT_TRUE(PlimKeychainStore::save(QStringLiteral("sk-before"), ring, account));
              auto defaults = PlimPaths::userDefaults(PlimPaths::defaultsApplicationName());
              defaults->setValue(QStringLiteral("com.korvahn.aiKeyChosenHost.%1.%2").arg(ring, account),
                                 QStringLiteral("llm.corp.example"));
              defaults->sync();
          },
          "default=none corp=sk-before" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearRing(ring);
        c.steps();
        EXPECT_EQ(runKeyStep(normal, QStringLiteral("check")), QString::fromLatin1(c.expected));
    }
    clearRing(ring);
    PlimKeychainStore::remove(ring, QStringLiteral("probe"));
}
