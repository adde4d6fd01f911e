// The commands that write the library (save, subscribe, sync) beside a session bus that
// takes the connection and does not answer: a stopped dbus-daemon, a socket that listens
// and never accepts, and a bus that answers a client's first words and then goes silent.
// The data-changed notice is best effort: each command ends with its usual line and status.
#include "SilentSocket.h"
#include "TavrelCLITestSupport.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <ostream>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace TavrelCLITestSupport;

namespace {

// A session bus that answers a client's first words and then goes silent, as a daemon that
// stops while it takes a client. `Stage::greeting`: a bare "AUTH" (the greeting of a check
// whether the bus answers) gets the mechanisms, and nothing after it does, so a real
// client waits in its authentication. `Stage::authentication`: the client is authenticated
// (and may pass descriptors), and nothing after its BEGIN is answered: its Hello call waits.
class StallingBus {
public:
    enum class Stage { greeting, authentication };

    StallingBus(const QString& path, Stage stage)
        : m_stage(stage)
    {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray encoded = QFile::encodeName(path);
        if (static_cast<size_t>(encoded.size()) >= sizeof(address.sun_path) || ::pipe2(m_wake.data(), O_CLOEXEC) != 0)
            return;
        std::memcpy(address.sun_path, encoded.constData(), static_cast<size_t>(encoded.size()));
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0
            || ::listen(m_listener, 16) != 0) {
            return;
        }
        m_address = QStringLiteral("unix:path=") + path;
        m_thread = std::thread([this] { serve(); });
    }

    ~StallingBus()
    {
        if (m_thread.joinable()) {
            [[maybe_unused]] const auto written = ::write(m_wake[1], "x", 1);
            m_thread.join();
        }
        for (const int fd : { m_listener, m_wake[0], m_wake[1] }) {
            if (fd >= 0)
                ::close(fd);
        }
    }

    StallingBus(const StallingBus&) = delete;
    StallingBus& operator=(const StallingBus&) = delete;

    // Empty when it could not listen.
    const QString& address() const { return m_address; }

private:
    struct Client {
        QByteArray pending;
        bool begun = false; // past BEGIN: binary messages, never answered
    };

    void serve()
    {
        std::map<int, Client> clients;
        for (;;) {
            std::vector<pollfd> watched { { m_wake[0], POLLIN, 0 }, { m_listener, POLLIN, 0 } };
            for (const auto& [fd, client] : clients)
                watched.push_back({ fd, POLLIN, 0 });
            if (::poll(watched.data(), watched.size(), -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (watched[0].revents != 0)
                break;
            if (watched[1].revents & POLLIN) {
                const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0)
                    clients[fd] = Client {};
            }
            for (size_t i = 2; i < watched.size(); ++i) {
                if (watched[i].revents == 0)
                    continue;
                char buffer[4096];
                const ssize_t got = ::recv(watched[i].fd, buffer, sizeof(buffer), 0);
                if (got <= 0) {
                    ::close(watched[i].fd);
                    clients.erase(watched[i].fd);
                    continue;
                }
                answer(watched[i].fd, clients[watched[i].fd], QByteArray(buffer, static_cast<qsizetype>(got)));
            }
        }
        for (const auto& [fd, client] : clients)
            ::close(fd);
    }

    // Answers the complete lines of the authentication conversation in `bytes`.
    void answer(int fd, Client& client, const QByteArray& bytes)
    {
        if (client.begun)
            return;
        client.pending += bytes;
        // The credentials' NUL byte comes first.
        if (client.pending.startsWith('\0'))
            client.pending.remove(0, 1);
        for (qsizetype end = client.pending.indexOf("\r\n"); end >= 0 && !client.begun; end = client.pending.indexOf("\r\n")) {
            const QByteArray line = client.pending.left(end);
            client.pending.remove(0, end + 2);
            QByteArray reply;
            if (line == "AUTH")
                reply = "REJECTED EXTERNAL\r\n";
            else if (m_stage == Stage::authentication && line.startsWith("AUTH EXTERNAL"))
                reply = "OK 0123456789abcdef0123456789abcdef\r\n";
            else if (m_stage == Stage::authentication && line == "NEGOTIATE_UNIX_FD")
                reply = "AGREE_UNIX_FD\r\n";
            else if (line == "BEGIN")
                client.begun = true;
            if (!reply.isEmpty())
                ::send(fd, reply.constData(), static_cast<size_t>(reply.size()), MSG_NOSIGNAL);
        }
    }

    Stage m_stage;
    int m_listener = -1;
    std::array<int, 2> m_wake { -1, -1 };
    QString m_address;
    std::thread m_thread;
};

enum class Silence { stoppedDaemon, listeningSocket, answersTheGreetingOnly, answersTheAuthenticationOnly };

std::string nameOf(Silence silence)
{
    switch (silence) {
    case Silence::stoppedDaemon:
        return "StoppedDaemon";
    case Silence::listeningSocket:
        return "ListeningSocket";
    case Silence::answersTheGreetingOnly:
        return "AnswersTheGreetingOnly";
    case Silence::answersTheAuthenticationOnly:
        return "AnswersTheAuthenticationOnly";
    }
    return {};
}

void PrintTo(Silence silence, std::ostream* stream)
{
    *stream << nameOf(silence);
}

// How long a command may take beside a bus that does not answer: far more than it needs
// (its notice gives up within PlimSuiteCLIBridge::dataChangedDeadlineMs), far less than
// Qt's D-Bus waits for a Hello call's answer (25 s) or its authentication (for ever).
constexpr int runBoundMs = 20000;

class TavrelCLISilentBus : public ::testing::TestWithParam<Silence> {
protected:
    void SetUp() override
    {
        server.route("/bees", LoopbackResponse::html(fixture(QStringLiteral("article.html"))));
        server.route("/rss.xml", LoopbackResponse::text(fixture(QStringLiteral("rss.xml")), "application/rss+xml"));
        server.route("/atom.xml", LoopbackResponse::text(fixture(QStringLiteral("atom.xml")), "application/atom+xml"));
        const QString socketPath = folder.filePath(QStringLiteral("bus"));
        switch (GetParam()) {
        case Silence::stoppedDaemon:
            daemon = std::make_unique<SuiteTestHelpers::PrivateBus>();
            if (!daemon->isRunning()) {
                SKIP_MISSING_SERVICE() << "needs dbus-daemon (dbus-daemon)";
            }
            address = daemon->address();
            break;
        case Silence::listeningSocket:
            silent = std::make_unique<SilentSocket>(socketPath);
            ASSERT_TRUE(silent->isListening());
            address = QStringLiteral("unix:path=") + socketPath;
            break;
        case Silence::answersTheGreetingOnly:
        case Silence::answersTheAuthenticationOnly:
            stalling = std::make_unique<StallingBus>(socketPath, GetParam() == Silence::answersTheGreetingOnly
                                                                      ? StallingBus::Stage::greeting
                                                                      : StallingBus::Stage::authentication);
            address = stalling->address();
            ASSERT_FALSE(address.isEmpty());
            break;
        }
    }

    QTemporaryDir folder;
    LoopbackHttpServer server;
    std::unique_ptr<SuiteTestHelpers::PrivateBus> daemon;
    std::unique_ptr<SilentSocket> silent;
    std::unique_ptr<StallingBus> stalling;
    QString address;
};

TEST_P(TavrelCLISilentBus, EveryWritingCommandEndsWithItsLine)
{
    struct Command {
        const char* name;
        QStringList arguments;
        // Readies the runner's library.
        std::function<void(CliRunner&)> prepare;
        // The line the command prints, from what it stored.
        std::function<QString(const CliRunner&)> line;
    };
    const QList<Command> commands {
        { "save", { "save", server.url("/bees").toString() }, [](CliRunner&) {},
          [](const CliRunner& runner) {
              const QList<ReadingItem> items = storedItems(runner);
              return items.size() != 1 ? QStringLiteral("(%1 items stored)").arg(items.size())
                                       : QStringLiteral("Saved \"%1\" (%2 words) to Tavrel.\n")
                                             .arg(items.first().title)
                                             .arg(items.first().wordCount);
          } },
        { "subscribe", { "subscribe", server.url("/rss.xml").toString() }, [](CliRunner&) {},
          [](const CliRunner& runner) {
              return QStringLiteral("Subscribed to \"%1\" (+%2 articles).\n")
                  .arg(storedFeeds(runner).value(0).title)
                  .arg(storedItems(runner).size());
          } },
        { "sync", { "sync" },
          [this](CliRunner& runner) { seedFeeds(runner, { makeFeed(QStringLiteral("Field"), server.url("/atom.xml")) }); },
          [](const CliRunner& runner) {
              return QStringLiteral("Synced 1 feed(s): +%1 new article(s).\n").arg(storedItems(runner).size());
          } },
    };
    std::unique_ptr<StoppedProcess> stopped;
    if (daemon) {
        stopped = std::make_unique<StoppedProcess>(daemon->processId());
        ASSERT_TRUE(stopped->stopped());
    }
    for (const Command& command : commands) {
        SCOPED_TRACE(command.name);
        CliRunner runner;
        runner.setEnvironment(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        command.prepare(runner);
        QElapsedTimer clock;
        clock.start();
        const CliResult result = runner.run(command.arguments, runBoundMs);
        const qint64 took = clock.elapsed();
        ASSERT_FALSE(result.timedOut) << "still running after " << took << " ms: " << result.out().toStdString();
        EXPECT_TRUE(result.exitedWith(0)) << result.err().toStdString();
        EXPECT_TRUE(result.err().isEmpty()) << result.err().toStdString();
        EXPECT_FALSE(storedItems(runner).isEmpty());
        EXPECT_EQ(result.out(), command.line(runner)) << "ended after " << took << " ms";
    }
}

INSTANTIATE_TEST_SUITE_P(, TavrelCLISilentBus,
                         ::testing::Values(Silence::stoppedDaemon, Silence::listeningSocket, Silence::answersTheGreetingOnly,
                                           Silence::answersTheAuthenticationOnly),
                         [](const ::testing::TestParamInfo<Silence>& info) { return nameOf(info.param); });

} // namespace
