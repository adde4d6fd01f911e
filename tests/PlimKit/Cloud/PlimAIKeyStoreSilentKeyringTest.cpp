// The API key store beside a keyring that never answers (one waiting on an unlock prompt
// nobody answers): presence checks asked over and over hold one worker of the blocking pool
// between them, not one each, and a key being saved or removed is named as a write from the
// moment it is asked for, running or still queued, so a quit that cannot wait for it says so.
//
// The program runs on a D-Bus session bus of its own (a real dbus-daemon), where the silent
// keyring owns the Secret Service's name; the test command's bus has a real keyring on it.
// Each test runs in a process of its own (ctest), so each has a bus of its own.
#include "PlimAIKeyStore.h"
#include "PlimText.h"
#include "PlimWorkerPools.h"
#include "SilentSecretService.h"
#include "SuiteTestHelpers.h"

#include <QFuture>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <semaphore>

namespace {

using SuiteTestHelpers::waitUntil;

// The program's own session bus, started before anything connects to one. It starts no
// service on demand: once the silent keyring goes, the keyring's name has no owner and calls
// to it fail at once (a session bus's own configuration would start the machine's keyring).
class PrivateSessionBus : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_bus = std::make_unique<SuiteTestHelpers::PrivateBus>(
            SuiteTestHelpers::PrivateBus::Options { .startsServices = false, .showsErrors = false });
        ASSERT_TRUE(m_bus->isRunning()) << "dbus-daemon is needed for the silent keyring";
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus->address().toUtf8());
    }
    void TearDown() override { m_bus.reset(); }
    static QString address() { return qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"); }

private:
    std::unique_ptr<SuiteTestHelpers::PrivateBus> m_bus;
};

[[maybe_unused]] auto* const privateSessionBus = ::testing::AddGlobalTestEnvironment(new PrivateSessionBus);

const QString ring = QStringLiteral("com.korvahn.tavrel.ai.test.silent");
const QString endpoint = QStringLiteral("https://llm.corp.example/v1/chat/completions");

QString savingSentence()
{
    return plimText(
        QStringLiteral("The API key being saved to the keyring may not have been saved: the keyring did not answer in time."),
        QStringLiteral("Anahtarlığa kaydedilen API anahtarı kaydedilmemiş olabilir: anahtarlık zamanında yanıt vermedi."));
}

QString removingSentence()
{
    return plimText(
        QStringLiteral("The API key being removed from the keyring may still be there: the keyring did not answer in time."),
        QStringLiteral("Anahtarlıktan silinen API anahtarı hâlâ orada olabilir: anahtarlık zamanında yanıt vermedi."));
}

constexpr int shortDeadlineMs = 300;

// The silent keyring of one test. When it goes, the bus answers the calls it left waiting
// with an error, so the workers waiting on it end and the program ends without them.
class SilentKeyringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        keyring = std::make_unique<SilentSecretService>(PrivateSessionBus::address());
        ASSERT_TRUE(keyring->isRunning()) << keyring->lastError().toStdString();
    }
    void TearDown() override
    {
        release.release(blockers);
        keyring.reset();
        const PlimWorkerPools::Unfinished after = PlimWorkerPools::waitForAll(QDeadlineTimer(120000));
        EXPECT_FALSE(after.leftBehind) << "the workers did not end once the keyring went";
    }

    // Takes every free worker of the blocking pool until the test ends.
    void occupyFreeWorkers()
    {
        QThreadPool* pool = PlimWorkerPools::blockingIO();
        while (pool->activeThreadCount() < pool->maxThreadCount()) {
            ++blockers;
            pool->start([this] { release.acquire(); });
        }
    }

    std::unique_ptr<SilentSecretService> keyring;
    std::counting_semaphore<> release { 0 };
    int blockers = 0;
};

} // namespace

// Every change of provider or endpoint in the settings asks whether a key is saved. Against
// a keyring that never answers, the checks share one worker, so a save asked for after
// twenty of them still finds a worker; and queued behind work that fills the pool, it is
// named as a write all the same.
TEST_F(SilentKeyringTest, PresenceChecksHoldOneWorkerAndASaveAskedAfterThemIsNamedAtOnce)
{
    const QList<PlimAIConfig> configs {
        PlimAIConfig(PlimAIProvider::openAI, endpoint, QStringLiteral("m")),
        PlimAIConfig(PlimAIProvider::korvahnCredits, std::nullopt, std::nullopt),
        PlimAIConfig(PlimAIProvider::ollamaLocal, std::nullopt, std::nullopt),
        PlimAIConfig(PlimAIProvider::openAI, std::nullopt, std::nullopt),
    };
    QList<QFuture<bool>> checks;
    for (int change = 0; change < 20; ++change)
        checks << PlimAIKeyStore::hasKeyForInBackground(ring, configs.at(change % configs.size()));
    ASSERT_TRUE(waitUntil([&] { return keyring->callsReceived() > 0; }, 60000)) << "no check reached the keyring";
    EXPECT_EQ(PlimWorkerPools::blockingIO()->activeThreadCount(), 1);
    for (const QFuture<bool>& check : checks)
        EXPECT_FALSE(check.isFinished());

    // Nothing is written yet: a quit now leaves the check behind and says nothing unsaved.
    const PlimWorkerPools::Unfinished checking = PlimWorkerPools::waitForAll(QDeadlineTimer(shortDeadlineMs));
    EXPECT_TRUE(checking.leftBehind);
    EXPECT_TRUE(checking.writes.isEmpty()) << checking.writes.join(QLatin1Char('\n')).toStdString();

    occupyFreeWorkers();
    const auto save = PlimAIKeyStore::saveInBackground(ring, configs.first(), QStringLiteral("sk-test"));
    const auto removal = PlimAIKeyStore::removeInBackground(ring, PlimAIProvider::korvahnCredits);
    const PlimWorkerPools::Unfinished queued = PlimWorkerPools::waitForAll(QDeadlineTimer(shortDeadlineMs));
    EXPECT_FALSE(save.isFinished());
    EXPECT_FALSE(removal.isFinished());
    EXPECT_TRUE(queued.leftBehind);
    EXPECT_EQ(queued.writes.count(savingSentence()), 1) << queued.writes.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(queued.writes.count(removingSentence()), 1) << queued.writes.join(QLatin1Char('\n')).toStdString();
}

// A key being saved or removed while the keyring does not answer is named among what may
// not have been saved, by every way of asking for it; once it ends, it is not.
TEST_F(SilentKeyringTest, AKeyBeingSavedOrRemovedIsNamedWhileTheKeyringDoesNotAnswer)
{
    const PlimAIConfig config(PlimAIProvider::openAI, endpoint, QStringLiteral("m"));
    struct Case {
        const char* name;
        std::function<void()> ask;
        QString sentence;
    };
    const QList<Case> cases {
        { "a save in the background", [&] { (void)PlimAIKeyStore::saveInBackground(ring, config, QStringLiteral("sk-a")); },
          savingSentence() },
        { "a save on a worker of the caller's",
          [&] {
              PlimWorkerPools::blockingIO()->start([config] { (void)PlimAIKeyStore::save(ring, config, QStringLiteral("sk-b")); });
          },
          savingSentence() },
        { "a removal in the background", [&] { (void)PlimAIKeyStore::removeInBackground(ring, PlimAIProvider::openAI); },
          removingSentence() },
        { "a removal on a worker of the caller's",
          [&] { PlimWorkerPools::blockingIO()->start([] { PlimAIKeyStore::remove(ring, PlimAIProvider::openAI); }); },
          removingSentence() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int callsBefore = keyring->callsReceived();
        c.ask();
        ASSERT_TRUE(waitUntil([&] { return keyring->callsReceived() > callsBefore; }, 60000));
        const PlimWorkerPools::Unfinished unfinished = PlimWorkerPools::waitForAll(QDeadlineTimer(shortDeadlineMs));
        EXPECT_TRUE(unfinished.leftBehind);
        EXPECT_EQ(unfinished.writes, QStringList { c.sentence });

        // The keyring goes: the bus ends the call, the write fails and its mark goes.
        keyring.reset();
        const PlimWorkerPools::Unfinished after = PlimWorkerPools::waitForAll(QDeadlineTimer(120000));
        EXPECT_FALSE(after.leftBehind);
        EXPECT_TRUE(after.writes.isEmpty());
        keyring = std::make_unique<SilentSecretService>(PrivateSessionBus::address());
        ASSERT_TRUE(keyring->isRunning()) << keyring->lastError().toStdString();
    }
}
