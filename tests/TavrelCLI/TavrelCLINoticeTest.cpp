// The data-changed notice tavrel-cli posts on the session bus after every write, and only then.
#include "TavrelCLITestSupport.h"

using namespace TavrelCLITestSupport;

namespace {

class TavrelCLINotice : public ::testing::Test {
protected:
    // A session bus of this fixture alone, so that notices posted by other programs (tests
    // run in parallel under one dbus-run-session) cannot be counted as the tool's. One for
    // every test of the fixture in the process: this process connects to the session bus
    // once, on its first use, and keeps that connection.
    static void SetUpTestSuite()
    {
        bus = new SuiteTestHelpers::PrivateBus;
        if (bus->isRunning()) {
            qputenv("DBUS_SESSION_BUS_ADDRESS", bus->address().toUtf8());
        }
    }
    static void TearDownTestSuite()
    {
        delete bus;
        bus = nullptr;
    }

    void SetUp() override
    {
        // Both this process (its first use of the bus happens below) and the tool it runs
        // talk to the private bus.
        if (!bus->isRunning()) {
            SKIP_MISSING_SERVICE() << "dbus-daemon is not available (dbus-daemon)";
        }
        if (!TestEnvironment::hasSessionBus()) {
            SKIP_MISSING_SERVICE() << "the D-Bus session bus does not answer";
        }
        server.route("/bees", LoopbackResponse::html(fixture(QStringLiteral("article.html"))));
        server.route("/rss.xml", LoopbackResponse::text(fixture(QStringLiteral("rss.xml")), "application/rss+xml"));
        observer = PlimDistributedCenter::defaultCenter().addObserver(
            QStringLiteral("com.korvahn.suite.datachanged.tavrel"),
            [this](const QString&, const std::optional<QString>& object) {
                ++received;
                lastObject = object;
            });
    }

    void TearDown() override
    {
        if (observer.isValid()) {
            PlimDistributedCenter::defaultCenter().removeObserver(observer);
        }
    }

    // Runs the tool and returns how many notices it posted.
    int noticesFor(const QStringList& arguments)
    {
        received = 0;
        const CliResult result = runner.run(arguments);
        EXPECT_EQ(result.exitCode, 0) << result.err().toStdString();
        // The tool flushes its notices to the bus before it ends: a notice of this
        // process's own sent afterwards comes back after all of them.
        EXPECT_TRUE(SuiteTestHelpers::waitForBusRoundTrip());
        return received;
    }

    static inline SuiteTestHelpers::PrivateBus* bus = nullptr;
    LoopbackHttpServer server;
    CliRunner runner;
    PlimDistributedObserver observer;
    int received = 0;
    std::optional<QString> lastObject;
};

TEST_F(TavrelCLINotice, PostedAfterEveryWriteAndOnlyThen)
{
    EXPECT_EQ(noticesFor({ "save", server.url("/bees").toString() }), 1);
    EXPECT_FALSE(lastObject.has_value()) << "the notice carries no object";
    EXPECT_EQ(noticesFor({ "subscribe", server.url("/rss.xml").toString(), "--json" }), 1);
    EXPECT_EQ(noticesFor({ "list" }), 0);
    EXPECT_EQ(noticesFor({ "sync" }), 0) << "nothing new, nothing to reload";

    // A new entry appears in the feed: sync writes and tells.
    QByteArray grown = fixture(QStringLiteral("rss.xml"));
    grown.insert(grown.indexOf("<item>"), "<item><title>Fresh news</title><link>https://harbour.example/fresh</link>"
                                          "<guid>harbour-fresh</guid><description>Something new happened today at the quay."
                                          "</description></item>");
    server.route("/rss.xml", LoopbackResponse::text(grown, "application/rss+xml"));
    EXPECT_EQ(noticesFor({ "sync" }), 1);
}

} // namespace
