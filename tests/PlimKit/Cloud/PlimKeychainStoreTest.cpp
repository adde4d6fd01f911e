#include "MissingService.h"
#include "PlimBinaryLocator.h"
#include "PlimKeychainStore.h"
#include "PlimProcessRunner.h"
#include "PlimTextUtils.h"
#include "SuiteTestHelpers.h"
#include "TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <csignal>

#include <atomic>
#include <latch>
#include <memory>
#include <thread>

// GLib's headers use `signals` as a name, which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

// These tests talk to a real Secret Service. Inside the project's test command
// (scripts/run-tests.sh) that is the unlocked gnome-keyring of the private session bus.
// Run on their own, they start a private bus and keyring of their own, so the user's
// real keyring is never touched; without the tools they skip. They stop that bus and
// keyring at the end, while this process still holds its connections to them.
namespace {

const QString secretsName = QStringLiteral("org.freedesktop.secrets");

struct PrivateSession {
    std::unique_ptr<SuiteTestHelpers::PrivateBus> bus;
    pid_t keyringPid = -1;
    QString skipReason;
    bool ready = false;
};

PrivateSession& session()
{
    static PrivateSession instance;
    return instance;
}

bool secretServiceRegistered()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(secretsName).value();
}

// Starts dbus-daemon and an unlocked gnome-keyring for this process alone.
void startPrivateSession(PrivateSession& state)
{
    const auto keyring = PlimBinaryLocator::locate(QStringLiteral("gnome-keyring-daemon"), std::nullopt);
    if (!keyring || QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
        state.skipReason = QStringLiteral("no Secret Service reachable and dbus-daemon or gnome-keyring-daemon is missing");
        return;
    }
    state.bus = std::make_unique<SuiteTestHelpers::PrivateBus>();
    if (!state.bus->isRunning()) {
        state.skipReason = QStringLiteral("could not start a private D-Bus session");
        return;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", state.bus->address().toUtf8());

    PlimProcessRunner::Options options;
    options.environment = QMap<QString, QString> {{QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), state.bus->address()}};
    const auto unlocked = PlimProcessRunner::run(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("printf 'plim-test-keyring\\n' | exec \"$1\" --unlock --components=secrets"),
         QStringLiteral("sh"), *keyring},
        options);
    if (!unlocked || !unlocked->succeeded()) {
        state.skipReason = QStringLiteral("could not start gnome-keyring-daemon");
        return;
    }
    QDBusConnection connection = QDBusConnection::sessionBus();
    for (int attempt = 0; attempt < 600 && !secretServiceRegistered(); ++attempt) { // up to 30 s
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!secretServiceRegistered()) {
        state.skipReason = QStringLiteral("gnome-keyring-daemon did not register the Secret Service");
        return;
    }
    const QDBusReply<uint> pid = connection.interface()->servicePid(secretsName);
    if (pid.isValid()) {
        state.keyringPid = static_cast<pid_t>(pid.value());
    }
    state.ready = true;
}

// Runs secret-tool with the private bus; nothing when it is not installed.
std::optional<PlimProcessResult> secretTool(const QString& script)
{
    const auto tool = PlimBinaryLocator::locate(QStringLiteral("secret-tool"), std::nullopt);
    if (!tool) {
        return std::nullopt;
    }
    auto result = PlimProcessRunner::run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script, QStringLiteral("sh"), *tool});
    if (!result) {
        return std::nullopt;
    }
    return *result;
}

// The secrets of every item of the pair, sorted, as another program looking it up finds
// them; nothing when secret-tool is not installed.
std::optional<QStringList> secretsOfPair(const QString& service, const QString& account)
{
    const auto search = secretTool(QStringLiteral("\"$1\" search --all service '%1' account '%2' 2>&1").arg(service, account));
    if (!search) {
        return std::nullopt;
    }
    QStringList secrets;
    for (const QString& line : search->stdoutString().split(QLatin1Char('\n'))) {
        if (line.startsWith(QStringLiteral("secret = "))) {
            secrets << line.mid(9);
        }
    }
    secrets.sort();
    return secrets;
}

} // namespace

class PlimKeychainStoreTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        PrivateSession& state = session();
        const bool insideTestCommand = !qEnvironmentVariableIsEmpty("TAVREL_TEST_INNER");
        if (insideTestCommand) {
            if (secretServiceRegistered()) {
                state.ready = true;
            } else {
                state.skipReason = QStringLiteral("no Secret Service on the test session bus (is gnome-keyring installed?)");
            }
            return;
        }
        startPrivateSession(state);
    }

    static void TearDownTestSuite()
    {
        PrivateSession& state = session();
        if (state.bus) {
            // The keyring is reached over GLib's shared session-bus connection, which ends
            // its process with SIGTERM (from its own worker thread) once the bus closes.
            // The private bus goes before this process does: its closing must not end it.
            if (GDBusConnection* glibBus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
                g_dbus_connection_set_exit_on_close(glibBus, FALSE);
                g_object_unref(glibBus);
            }
        }
        if (state.keyringPid > 0) {
            ::kill(state.keyringPid, SIGTERM);
        }
        state.bus.reset();
    }

    void SetUp() override
    {
        if (!session().ready) {
            SKIP_MISSING_SERVICE() << session().skipReason.toStdString();
        }
        m_service = QStringLiteral("com.korvahn.tavrel.tests.") + PlimTextUtils::uuidString(PlimTextUtils::newUuid());
    }

    void TearDown() override
    {
        PlimKeychainStore::setAfterStoreHook({});
        for (const QString& account : m_accounts) {
            PlimKeychainStore::remove(m_service, account);
        }
    }

    QString account(const QString& name)
    {
        m_accounts << name;
        return name;
    }

    QString m_service;
    QStringList m_accounts;
};

TEST_F(PlimKeychainStoreTest, SaveLoadAndDelete)
{
    const QString key = account(QStringLiteral("api-key-openai"));
    EXPECT_FALSE(PlimKeychainStore::load(m_service, key).has_value());

    const QString secret = QStringLiteral("sk-test ünïcödé €");
    const auto saved = PlimKeychainStore::save(secret, m_service, key);
    ASSERT_TRUE(saved.has_value()) << saved.error().errorDescription().toStdString();
    EXPECT_EQ(PlimKeychainStore::load(m_service, key), secret);

    PlimKeychainStore::remove(m_service, key);
    EXPECT_FALSE(PlimKeychainStore::load(m_service, key).has_value());
    PlimKeychainStore::remove(m_service, key); // nothing there: reports nothing

    // Empty secrets and secrets with a NUL character are kept whole.
    const QString withNul = QStringLiteral("before") + QChar(u'\0') + QStringLiteral("after");
    ASSERT_TRUE(PlimKeychainStore::save(withNul, m_service, key).has_value());
    EXPECT_EQ(PlimKeychainStore::load(m_service, key), withNul);
    ASSERT_TRUE(PlimKeychainStore::save(QString(), m_service, key).has_value());
    EXPECT_EQ(PlimKeychainStore::load(m_service, key), QString());
}

TEST_F(PlimKeychainStoreTest, SavingAgainReplacesInPlace)
{
    const QString key = account(QStringLiteral("api-key-anthropic"));
    ASSERT_TRUE(PlimKeychainStore::save(QStringLiteral("first"), m_service, key).has_value());
    ASSERT_TRUE(PlimKeychainStore::save(QStringLiteral("second"), m_service, key).has_value());
    EXPECT_EQ(PlimKeychainStore::load(m_service, key), QStringLiteral("second"));

    const auto search = secretTool(QStringLiteral("\"$1\" search --all service '%1' account '%2' 2>&1").arg(m_service, key));
    if (search) {
        EXPECT_EQ(search->stdoutString().count(QStringLiteral("secret = ")), 1) << search->stdoutString().toStdString();
    }
}

TEST_F(PlimKeychainStoreTest, ReplacingNeverLeavesAMomentWithoutTheSecret)
{
    const QString key = account(QStringLiteral("api-key-race"));
    ASSERT_TRUE(PlimKeychainStore::save(QStringLiteral("value-0"), m_service, key).has_value());
    std::atomic<bool> done {false};
    std::atomic<int> misses {0};
    std::atomic<int> reads {0};
    std::thread reader([&] {
        while (!done.load()) {
            if (!PlimKeychainStore::load(m_service, key).has_value()) {
                ++misses;
            }
            ++reads;
        }
    });
    for (int i = 1; i <= 25; ++i) {
        EXPECT_TRUE(PlimKeychainStore::save(QStringLiteral("value-%1").arg(i), m_service, key).has_value());
    }
    done = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(misses.load(), 0);
    EXPECT_EQ(PlimKeychainStore::load(m_service, key), QStringLiteral("value-25"));
}

// An item may name the host its secret is meant for. Whatever host (or none) the earlier
// item had, a save leaves the pair one item, with the new secret and host read together,
// and a lookup by service and account alone (as other programs do) finds it.
TEST_F(PlimKeychainStoreTest, SavingForAnotherHostLeavesOneItemWithTheNewHost)
{
    const QString key = account(QStringLiteral("api-key-hosts"));
    struct Save {
        const char* secret;
        std::optional<QString> host;
    };
    const Save saves[] = {
        { "for-a", QStringLiteral("a.example") },
        { "for-b", QStringLiteral("b.example:8443") },
        { "no-host", std::nullopt },
        { "for-a-again", QStringLiteral("a.example") },
        { "for-a-same-host", QStringLiteral("a.example") },
    };
    for (const Save& save : saves) {
        SCOPED_TRACE(save.secret);
        const QString secret = QString::fromLatin1(save.secret);
        ASSERT_TRUE(PlimKeychainStore::save(secret, m_service, key, save.host).has_value());
        const auto item = PlimKeychainStore::loadItem(m_service, key);
        ASSERT_TRUE(item.has_value());
        EXPECT_EQ(item->secret, secret);
        EXPECT_EQ(item->host, save.host);
        EXPECT_EQ(PlimKeychainStore::load(m_service, key), secret);
        const auto search = secretTool(QStringLiteral("\"$1\" search --all service '%1' account '%2' 2>&1").arg(m_service, key));
        if (search) {
            EXPECT_EQ(search->stdoutString().count(QStringLiteral("secret = ")), 1) << search->stdoutString().toStdString();
            const auto lookup = secretTool(QStringLiteral("\"$1\" lookup service '%1' account '%2'").arg(m_service, key));
            ASSERT_TRUE(lookup.has_value());
            EXPECT_EQ(lookup->stdoutString(), secret);
        }
    }
    PlimKeychainStore::remove(m_service, key);
    EXPECT_FALSE(PlimKeychainStore::loadItem(m_service, key).has_value());
}

// Two programs (the window and the command-line tool, or two threads) save the key at the
// same moment, each for its own host. The keyring gives change times in whole seconds, so
// the two new items look equally new; whatever the order of their steps, the pair must end
// with exactly one of the two keys, whose save reported success, and never with none.
TEST_F(PlimKeychainStoreTest, ConcurrentSavesLeaveExactlyOneOfTheKeys)
{
    const QString key = account(QStringLiteral("api-key-concurrent"));
    const std::optional<QString> hosts[] = { QStringLiteral("a.example"), QStringLiteral("b.example:8443"), std::nullopt };
    constexpr int rounds = 60;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        // Two savers, each with its own secret and host; every third round one saves no host.
        const std::optional<QString> host[2] = { hosts[round % 3], hosts[(round + 1) % 3] };
        const QString secret[2] = { QStringLiteral("first-%1").arg(round), QStringLiteral("second-%1").arg(round) };
        bool saved[2] = { false, false };
        QString failure[2];
        std::latch start(2);
        std::thread savers[2];
        for (int i = 0; i < 2; ++i) {
            savers[i] = std::thread([&, i] {
                start.arrive_and_wait();
                const auto result = PlimKeychainStore::save(secret[i], m_service, key, host[i]);
                saved[i] = result.has_value();
                if (!result) {
                    failure[i] = result.error().errorDescription()
                        + QStringLiteral(" (%1 %2)").arg(result.error().domain).arg(result.error().code);
                }
            });
        }
        for (std::thread& saver : savers) {
            saver.join();
        }
        const auto item = PlimKeychainStore::loadItem(m_service, key);
        ASSERT_TRUE(item.has_value()) << "no key left; saves reported " << saved[0] << " and " << saved[1];
        const int winner = item->secret == secret[0] ? 0 : item->secret == secret[1] ? 1 : -1;
        ASSERT_NE(winner, -1) << item->secret.toStdString();
        EXPECT_EQ(item->host, host[winner]);
        EXPECT_TRUE(saved[winner]) << "the stored key's save reported a failure: " << failure[winner].toStdString();
        // One item, so other programs looking the pair up find the same key.
        if (const auto secrets = secretsOfPair(m_service, key)) {
            EXPECT_EQ(*secrets, QStringList { secret[winner] });
        }
    }
}

// Another program saves in the same second as ours, just before ours: ours came last and
// replaces its item, even though ours is an older item replaced in place, which the
// keyring's order of items puts before the other program's new one.
TEST_F(PlimKeychainStoreTest, SaveInTheSameSecondAfterAnotherProgramsWins)
{
    const QString key = account(QStringLiteral("api-key-same-second"));
    if (!secretsOfPair(m_service, key)) {
        SKIP_MISSING_SERVICE() << "secret-tool is not installed (libsecret-tools)";
    }
    const std::optional<QString> host = QStringLiteral("a.example");
    ASSERT_TRUE(PlimKeychainStore::save(QStringLiteral("ours-before"), m_service, key, host).has_value());
    // An attribute of its own, so the keyring stores a new item rather than replacing ours.
    const QString theirs = QStringLiteral("printf 'theirs' | \"$1\" store --label=foreign service '%1' account '%2' program other");
    // Whether the keyring stamped both items with one second, as another program sees them
    // right after ours was stored (before our clean-up).
    std::optional<bool> sameSecond;
    PlimKeychainStore::setAfterStoreHook([&] {
        if (sameSecond) {
            return; // a later store of the same save
        }
        const auto search = secretTool(QStringLiteral("\"$1\" search --all service '%1' account '%2' 2>&1").arg(m_service, key));
        QStringList stamps;
        for (const QString& line : search ? search->stdoutString().split(QLatin1Char('\n')) : QStringList()) {
            if (line.startsWith(QStringLiteral("modified = "))) {
                stamps << line;
            }
        }
        sameSecond = stamps.size() == 2 && stamps[0] == stamps[1];
    });
    const std::shared_ptr<void> unhook(nullptr, [](void*) { PlimKeychainStore::setAfterStoreHook({}); });
    // On a busy machine the two saves take a good part of a second: they are made again
    // until they fall in one.
    const QDeadlineTimer deadline(120000);
    do {
        ASSERT_TRUE(secretTool(theirs.arg(m_service, key))->succeeded());
        sameSecond.reset();
        ASSERT_TRUE(PlimKeychainStore::save(QStringLiteral("ours"), m_service, key, host).has_value());
        ASSERT_TRUE(sameSecond.has_value());
    } while (!*sameSecond && !deadline.hasExpired());
    ASSERT_TRUE(*sameSecond) << "the two saves never fell in one second";
    EXPECT_EQ(secretsOfPair(m_service, key), QStringList { QStringLiteral("ours") });
    EXPECT_EQ(PlimKeychainStore::load(m_service, key), QStringLiteral("ours"));
}

// What another program does between our save storing its item and its clean-up decides what
// the save must do: leave a later key of the other program alone, store its own again when
// the other program's clean-up deleted it (as another save in the same second may), or
// fail when its item never stays. An earlier key of another program is in the pair beforehand
// where a case says so. In every case a save reports success only when the pair ends with
// its key or a later one.
TEST_F(PlimKeychainStoreTest, SaveChecksWhatAnotherProgramDidMeanwhile)
{
    const QString key = account(QStringLiteral("api-key-meanwhile"));
    if (!secretsOfPair(m_service, key)) {
        SKIP_MISSING_SERVICE() << "secret-tool is not installed (libsecret-tools)";
    }
    // An attribute of its own, so the keyring stores a new item rather than replacing ours.
    const QString storeTheirs = QStringLiteral("printf '%1' | \"$1\" store --label=foreign service '%2' account '%3' program other");
    const QString clearOurs = QStringLiteral("\"$1\" clear service '%1' account '%2' host a.example").arg(m_service, key);
    enum class Meanwhile { storesItsKey, deletesOurs };
    struct Case {
        const char* name;
        bool earlierKey;  // another program's key is in the pair before the save
        Meanwhile meanwhile;
        int times;        // how many of the save's attempts meet it
        bool saved;
        QStringList left; // the secrets in the pair afterwards
    };
    const QList<Case> cases {
        { "another program stores its key", false, Meanwhile::storesItsKey, 1, true, { QStringLiteral("later") } },
        { "another program's clean-up deletes ours", false, Meanwhile::deletesOurs, 1, true, { QStringLiteral("ours") } },
        { "the same, over an earlier key", true, Meanwhile::deletesOurs, 1, true, { QStringLiteral("ours") } },
        { "ours deleted twice", true, Meanwhile::deletesOurs, 2, true, { QStringLiteral("ours") } },
        { "ours deleted every time", true, Meanwhile::deletesOurs, 100, false, { QStringLiteral("earlier") } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlimKeychainStore::remove(m_service, key);
        if (c.earlierKey) {
            ASSERT_TRUE(secretTool(storeTheirs.arg(QStringLiteral("earlier"), m_service, key))->succeeded());
        }
        int met = 0;
        PlimKeychainStore::setAfterStoreHook([&] {
            if (met++ >= c.times) {
                return;
            }
            const QString script = c.meanwhile == Meanwhile::storesItsKey
                ? storeTheirs.arg(QStringLiteral("later"), m_service, key)
                : clearOurs;
            EXPECT_TRUE(secretTool(script)->succeeded());
        });
        const auto saved = PlimKeychainStore::save(QStringLiteral("ours"), m_service, key, QStringLiteral("a.example"));
        PlimKeychainStore::setAfterStoreHook({});
        EXPECT_EQ(saved.has_value(), c.saved);
        if (!saved) {
            EXPECT_EQ(saved.error().domain, QString::fromLatin1(PlimKeychainError::storeDomain));
            EXPECT_EQ(saved.error().code, PlimKeychainError::notKept);
            // What was seen, in both languages: the keyring took the item and lost it.
            EXPECT_EQ(saved.error().detail(PlimLanguage::en), QStringLiteral("the keyring did not keep the key"));
            EXPECT_EQ(saved.error().detail(PlimLanguage::tr), QStringLiteral("anahtarlık anahtarı saklamadı"));
        }
        EXPECT_EQ(secretsOfPair(m_service, key), c.left);
        EXPECT_EQ(PlimKeychainStore::load(m_service, key), c.left.value(0));
    }
}

TEST_F(PlimKeychainStoreTest, AccountsAreIndependent)
{
    const QString first = account(QStringLiteral("api-key-a"));
    const QString second = account(QStringLiteral("api-key-b"));
    ASSERT_TRUE(PlimKeychainStore::save(QStringLiteral("A"), m_service, first).has_value());
    ASSERT_TRUE(PlimKeychainStore::save(QStringLiteral("B"), m_service, second).has_value());
    EXPECT_EQ(PlimKeychainStore::load(m_service, first), QStringLiteral("A"));
    EXPECT_EQ(PlimKeychainStore::load(m_service, second), QStringLiteral("B"));
    PlimKeychainStore::remove(m_service, first);
    EXPECT_FALSE(PlimKeychainStore::load(m_service, first).has_value());
    EXPECT_EQ(PlimKeychainStore::load(m_service, second), QStringLiteral("B"));
    // Another service with the same account is another item.
    EXPECT_FALSE(PlimKeychainStore::load(m_service + QStringLiteral(".other"), second).has_value());
}

TEST_F(PlimKeychainStoreTest, DataThatIsNotUtf8LoadsAsNothing)
{
    const QString key = account(QStringLiteral("api-key-binary"));
    // Another program stores raw bytes under the same schema, service and account.
    const auto stored = secretTool(QStringLiteral("printf 'ab\\377\\376' | \"$1\" store --label=foreign xdg:schema '%1' service '%2' account '%3'")
                                       .arg(QString::fromLatin1(PlimKeychainStore::schemaName), m_service, key));
    if (!stored) {
        SKIP_MISSING_SERVICE() << "secret-tool is not installed (libsecret-tools)";
    }
    ASSERT_TRUE(stored->succeeded()) << stored->stderrString().toStdString();
    const auto check = secretTool(QStringLiteral("\"$1\" lookup service '%1' account '%2' | od -An -tx1").arg(m_service, key));
    ASSERT_TRUE(check.has_value());
    if (!check->stdoutString().contains(QStringLiteral("ff"))) {
        SKIP_MISSING_SERVICE() << "secret-tool did not store the raw bytes: " << check->stdoutString().toStdString();
    }
    EXPECT_FALSE(PlimKeychainStore::load(m_service, key).has_value());
}

TEST_F(PlimKeychainStoreTest, ItemsOfOtherProgramsAreFoundReplacedAndDeleted)
{
    const QString key = account(QStringLiteral("api-key-foreign"));
    // secret-tool stores under its own schema name, with only our two attributes besides.
    const QString store = QStringLiteral("printf '%1' | \"$1\" store --label=foreign service '%2' account '%3'");
    const auto stored = secretTool(store.arg(QStringLiteral("from-secret-tool"), m_service, key));
    if (!stored) {
        SKIP_MISSING_SERVICE() << "secret-tool is not installed (libsecret-tools)";
    }
    ASSERT_TRUE(stored->succeeded()) << stored->stderrString().toStdString();
    EXPECT_EQ(PlimKeychainStore::load(m_service, key), QStringLiteral("from-secret-tool"));

    // Saving replaces it: one item for the pair, holding the new secret.
    ASSERT_TRUE(PlimKeychainStore::save(QStringLiteral("ours"), m_service, key).has_value());
    EXPECT_EQ(PlimKeychainStore::load(m_service, key), QStringLiteral("ours"));
    const auto search = secretTool(QStringLiteral("\"$1\" search --all service '%1' account '%2' 2>&1").arg(m_service, key));
    ASSERT_TRUE(search.has_value());
    EXPECT_EQ(search->stdoutString().count(QStringLiteral("secret = ")), 1) << search->stdoutString().toStdString();
    EXPECT_TRUE(search->stdoutString().contains(QStringLiteral("secret = ours"))) << search->stdoutString().toStdString();
    const auto lookup = secretTool(QStringLiteral("\"$1\" lookup service '%1' account '%2'").arg(m_service, key));
    ASSERT_TRUE(lookup.has_value());
    EXPECT_EQ(lookup->stdoutString(), QStringLiteral("ours"));

    // Deleting removes every item of the pair, ours and the other program's alike.
    ASSERT_TRUE(secretTool(store.arg(QStringLiteral("again"), m_service, key))->succeeded());
    PlimKeychainStore::remove(m_service, key);
    EXPECT_FALSE(PlimKeychainStore::load(m_service, key).has_value());
    const auto after = secretTool(QStringLiteral("\"$1\" search --all service '%1' account '%2' 2>&1").arg(m_service, key));
    ASSERT_TRUE(after.has_value());
    EXPECT_FALSE(after->stdoutString().contains(QStringLiteral("secret = "))) << after->stdoutString().toStdString();
}

namespace {

// Every file and folder below `root`, with its size.
QStringList treeListing(const QString& root)
{
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        entries << it.filePath() + QLatin1Char(' ') + QString::number(it.fileInfo().size());
    }
    entries.sort();
    return entries;
}

} // namespace

// Runs in a child whose session bus address leads nowhere.
TEST(KeychainChild, DISABLED_SaveWithoutSecretService)
{
    const QString home = TestEnvironment::homeDirectory();
    const QStringList before = treeListing(home);
    const auto saved = PlimKeychainStore::save(QStringLiteral("sk-never-stored"), QStringLiteral("com.korvahn.tavrel.tests.none"),
                                               QStringLiteral("api-key-none"));
    ASSERT_FALSE(saved.has_value());
    const QString description = saved.error().errorDescription();
    EXPECT_TRUE(description.startsWith(QStringLiteral("The secret could not be saved in the keyring: ")))
        << description.toStdString();
    EXPECT_GT(description.size(), QStringLiteral("The secret could not be saved in the keyring: ").size());
    EXPECT_FALSE(description.contains(QStringLiteral("sk-never-stored")));
    EXPECT_FALSE(PlimKeychainStore::load(QStringLiteral("com.korvahn.tavrel.tests.none"), QStringLiteral("api-key-none")));
    // No fallback: nothing was written in the home folder (data, configuration, cache, runtime).
    EXPECT_EQ(treeListing(home), before);
}

TEST(PlimKeychainStoreFailureTest, SaveFailsAndWritesNothingWithoutASecretService)
{
    const QString nowhere = TestEnvironment::makeTempDirectory(QStringLiteral("nobus")) + QStringLiteral("/bus");
    const auto child = SuiteTestHelpers::runSelf(QStringLiteral("KeychainChild.DISABLED_SaveWithoutSecretService"),
                                                 { { QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + nowhere },
                                                   { QStringLiteral("TAVREL_TEST_INNER"), QString() } });
    ASSERT_TRUE(child.finished) << child.output.constData();
    EXPECT_EQ(child.exitCode, 0) << child.output.constData();
    EXPECT_TRUE(child.output.contains("[  PASSED  ] 1 test")) << child.output.constData();
    EXPECT_FALSE(QFileInfo::exists(nowhere));
}

TEST(PlimKeychainErrorTest, DescriptionNamesTheCause)
{
    PlimKeychainError error;
    error.domain = QStringLiteral("secret-error");
    error.code = 2;
    error.message = QStringLiteral("The collection is locked");
    EXPECT_TRUE(error.errorDescription().contains(QStringLiteral("The collection is locked")));
    error.message.clear();
    EXPECT_TRUE(error.errorDescription().contains(QStringLiteral("secret-error 2")));
}
