#include "MissingService.h"
#include "PlimSingleInstance.h"
#include "QtTestPrinters.h"
#include "SuiteTestHelpers.h"
#include "TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <unistd.h>

#include <gtest/gtest.h>

void PrintTo(PlimSingleInstance::Role role, std::ostream* out)
{
    constexpr const char* names[] = {"primary", "handedOver", "standalone", "unanswered"};
    *out << names[int(role)];
}

namespace {

// A second, independent bus connection stands for the second launch.
QDBusConnection secondConnection(const QString& name)
{
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
}

} // namespace

TEST(PlimSingleInstanceTest, ArgumentsBecomeAbsoluteFileUrlsOrStayLinks)
{
    const QList<QUrl> urls = PlimSingleInstance::argumentsAsUrls(
        {QStringLiteral("https://example.org/a?b=1"), QStringLiteral("book.epub"), QStringLiteral("/tmp/x y.cbz"),
         QStringLiteral("tavrel://subscribe?url=x")},
        QStringLiteral("/home/reader"));
    ASSERT_EQ(urls.size(), 4);
    EXPECT_EQ(urls[0], QUrl(QStringLiteral("https://example.org/a?b=1")));
    EXPECT_EQ(urls[1], QUrl::fromLocalFile(QStringLiteral("/home/reader/book.epub")));
    EXPECT_EQ(urls[2], QUrl::fromLocalFile(QStringLiteral("/tmp/x y.cbz")));
    EXPECT_EQ(urls[3].scheme(), QStringLiteral("tavrel"));
    EXPECT_EQ(PlimSingleInstance::objectPath(QStringLiteral("com.korvahn.tavrel")), QStringLiteral("/com/korvahn/tavrel"));
}

TEST(PlimSingleInstanceTest, SecondLaunchHandsOverItsArgumentsAndActivation)
{
    if (!TestEnvironment::hasSessionBus()) {
        SKIP_MISSING_SERVICE() << "needs a session bus (run under dbus-run-session)";
    }
    const QString id = QStringLiteral("com.korvahn.tavreltest%1").arg(QCoreApplication::applicationPid());
    PlimSingleInstance primary(id);
    ASSERT_EQ(primary.claim({}, QDir::currentPath()), PlimSingleInstance::Role::primary);
    QSignalSpy opened(&primary, &PlimSingleInstance::openRequested);
    QSignalSpy activated(&primary, &PlimSingleInstance::activateRequested);

    {
        PlimSingleInstance second(id, secondConnection(QStringLiteral("second-launch-1")));
        EXPECT_EQ(second.claim({QStringLiteral("https://example.org/story"), QStringLiteral("notes.epub")},
                               QStringLiteral("/srv/books")),
                  PlimSingleInstance::Role::handedOver);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened.count() == 1; }, 60000));
    const auto urls = opened.first().first().value<QList<QUrl>>();
    ASSERT_EQ(urls.size(), 2);
    EXPECT_EQ(urls[0], QUrl(QStringLiteral("https://example.org/story")));
    EXPECT_EQ(urls[1], QUrl::fromLocalFile(QStringLiteral("/srv/books/notes.epub")));

    {
        PlimSingleInstance third(id, secondConnection(QStringLiteral("second-launch-2")));
        EXPECT_EQ(third.claim({}, QDir::currentPath()), PlimSingleInstance::Role::handedOver);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return activated.count() == 1; }, 60000));
    EXPECT_EQ(opened.count(), 1);
}

// A first launch on a private bus, in a child process (this test program run again): it
// claims the name, serves its object, says "ready" and stops itself with SIGSTOP, as a
// first start paused (or busy) just after owning its name. What it is later asked to do
// it prints, one line each.
namespace {

constexpr char fakePrimaryVariable[] = "PLIM_SINGLE_INSTANCE_FAKE_PRIMARY";

class PausedPrimary {
public:
    bool start(const QString& busAddress, const QString& id)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        environment.insert(QString::fromLatin1(fakePrimaryVariable), id);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process,
                         [this] { m_output += m_process.readAllStandardOutput(); });
        // A group of its own: a stopped process in an orphaned process group (this program's
        // group is one where the test runner may leave no parent outside it) is sent SIGHUP
        // and SIGCONT as soon as another member ends, such as a bus daemon or an earlier child.
        SuiteTestHelpers::startsInItsOwnGroup(m_process);
        m_process.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--gtest_filter=PlimSingleInstanceChild.DISABLED_FirstLaunchPausedAfterClaiming"),
                         QStringLiteral("--gtest_also_run_disabled_tests")});
        return m_process.waitForStarted(60000)
            && SuiteTestHelpers::waitUntil([this] { return lines("ready").size() == 1; }, 60000);
    }
    ~PausedPrimary()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    // To the child alone; nothing once it has ended (a pid of 0 names the whole group).
    void signal(int number)
    {
        if (const qint64 pid = m_process.processId(); pid > 0) {
            ::kill(pid_t(pid), number);
        }
    }
    // The lines the child printed after "fake-primary: <word>".
    QStringList lines(const char* word) const
    {
        const QByteArray prefix = QByteArray("fake-primary: ") + word;
        QStringList found;
        for (const QByteArray& line : m_output.split('\n')) {
            if (line.startsWith(prefix)) {
                found << QString::fromUtf8(line.mid(prefix.size())).trimmed();
            }
        }
        return found;
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

} // namespace

TEST(PlimSingleInstanceChild, DISABLED_FirstLaunchPausedAfterClaiming)
{
    const QString id = qEnvironmentVariable(fakePrimaryVariable);
    if (id.isEmpty()) {
        GTEST_SKIP() << "the paused first launch of the hand-over tests";
    }
    const auto say = [](const QByteArray& line) {
        std::fputs(("fake-primary: " + line + '\n').constData(), stdout);
        std::fflush(stdout);
    };
    PlimSingleInstance primary(id);
    ASSERT_EQ(primary.claim({}, QDir::currentPath()), PlimSingleInstance::Role::primary);
    QObject::connect(&primary, &PlimSingleInstance::openRequested, [&](const QList<QUrl>& urls) {
        QStringList uris;
        for (const QUrl& url : urls) {
            uris << url.toString();
        }
        say("open " + uris.join(u' ').toUtf8());
    });
    QObject::connect(&primary, &PlimSingleInstance::activateRequested, [&] { say("activate"); });
    say("ready");
    ::raise(SIGSTOP);
    SuiteTestHelpers::waitUntil([] { return false; }, 600000);
}

TEST(PlimSingleInstanceTest, ALaterLaunchWaitsForAFirstThatServesItsObjectLate)
{
    SuiteTestHelpers::PrivateBus bus;
    if (!bus.isRunning()) {
        SKIP_MISSING_SERVICE() << "dbus-daemon is not available (dbus-daemon)";
    }
    const QString id = QStringLiteral("com.korvahn.tavreltest.late");
    QDBusConnection first = QDBusConnection::connectToBus(bus.address(), QStringLiteral("late-first"));
    QDBusConnection second = QDBusConnection::connectToBus(bus.address(), QStringLiteral("late-second"));
    {
        // The first owns the name at once and serves its object only after several of the
        // second's calls would have timed out.
        ASSERT_EQ(first.interface()->registerService(id).value(), QDBusConnectionInterface::ServiceRegistered);
        PlimSingleInstance primary(id, first);
        QSignalSpy opened(&primary, &PlimSingleInstance::openRequested);
        bool served = false;
        QTimer::singleShot(1500, &primary, [&] { served = primary.claim({}, QDir::currentPath()) == PlimSingleInstance::Role::primary; });

        PlimSingleInstance later(id, second);
        later.setHandOverTimeouts(250, 60000);
        EXPECT_EQ(later.claim({QStringLiteral("tavrel://open")}, QDir::currentPath()), PlimSingleInstance::Role::handedOver);
        EXPECT_TRUE(served);
        ASSERT_EQ(opened.count(), 1);
        EXPECT_EQ(opened.first().first().value<QList<QUrl>>(), QList<QUrl>{QUrl(QStringLiteral("tavrel://open"))});
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("late-first"));
    QDBusConnection::disconnectFromBus(QStringLiteral("late-second"));
}

// A later launch slow to listen for the owner's answer, in a process of its own (run by the
// test below): every object its thread makes while it claims takes a while to make (Qt's
// hook on each new object), and the owner, which serves no object, answers each try at once,
// so each answer comes while the launch is still getting ready to listen for it.
// Qt's hooks for debugging tools (qhooks_p.h): slot 3 is called with each new object.
extern Q_DECL_IMPORT quintptr qtHookData[];

namespace {

constexpr char slowLaterVariable[] = "PLIM_SINGLE_INSTANCE_SLOW_LATER";
constexpr int addObjectHook = 3;
thread_local bool slowObjects = false;

void makeSlowly(QObject*)
{
    if (slowObjects) {
        ::usleep(30 * 1000);
    }
}

} // namespace

TEST(PlimSingleInstanceChild, DISABLED_LaterLaunchSlowToListen)
{
    const QString id = qEnvironmentVariable(slowLaterVariable);
    if (id.isEmpty()) {
        GTEST_SKIP() << "the slow later launch of the deadline test";
    }
    QDBusConnection first = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("slow-first"));
    ASSERT_EQ(first.interface()->registerService(id).value(), QDBusConnectionInterface::ServiceRegistered);
    PlimSingleInstance later(id, QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("slow-later")));
    later.setHandOverTimeouts(250, 2000);
    const quintptr previousHook = qtHookData[addObjectHook];
    qtHookData[addObjectHook] = reinterpret_cast<quintptr>(&makeSlowly);
    slowObjects = true;
    const PlimSingleInstance::Role role = later.claim({QStringLiteral("tavrel://open")}, QDir::currentPath());
    slowObjects = false;
    qtHookData[addObjectHook] = previousHook;
    EXPECT_EQ(role, PlimSingleInstance::Role::unanswered);
}

// However late the owner's answer finds the later launch listening, the launch waits for it
// no longer than its hand-over deadline, then says the owner did not answer.
TEST(PlimSingleInstanceTest, ALaterLaunchNeverWaitsPastItsDeadline)
{
    SuiteTestHelpers::PrivateBus bus;
    if (!bus.isRunning()) {
        SKIP_MISSING_SERVICE() << "dbus-daemon is not available (dbus-daemon)";
    }
    // Generous: the child's deadline is 2 s; a child that waits past it waits for ever.
    const auto child = SuiteTestHelpers::runSelf(QStringLiteral("PlimSingleInstanceChild.DISABLED_LaterLaunchSlowToListen"),
                                                 {{QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address()},
                                                  {QString::fromLatin1(slowLaterVariable), QStringLiteral("com.korvahn.tavreltest.slow")}},
                                                 60000);
    ASSERT_TRUE(child.finished) << "the later launch waited past its deadline\n" << child.output.constData();
    EXPECT_EQ(child.exitCode, 0) << child.output.constData();
    EXPECT_TRUE(child.output.contains("[  PASSED  ] 1 test")) << child.output.constData();
}

TEST(PlimSingleInstanceTest, ALaterLaunchNeverRunsOnItsOwnBesideAPausedFirst)
{
    enum class Then { resumes, staysPaused, dies };
    const QStringList arguments{QStringLiteral("tavrel://subscribe?url=x"), QStringLiteral("notes.epub")};
    for (const Then then : {Then::resumes, Then::staysPaused, Then::dies}) {
        SCOPED_TRACE(int(then));
        SuiteTestHelpers::PrivateBus bus;
        if (!bus.isRunning()) {
            SKIP_MISSING_SERVICE() << "dbus-daemon is not available (dbus-daemon)";
        }
        const QString id = QStringLiteral("com.korvahn.tavreltest.paused");
        PausedPrimary first;
        ASSERT_TRUE(first.start(bus.address(), id));
        const QString connectionName = QStringLiteral("paused-second-%1").arg(int(then));
        {
            PlimSingleInstance later(id, QDBusConnection::connectToBus(bus.address(), connectionName));
            // Calls of a quarter second: the later launch tries several times before the
            // first wakes up or goes.
            later.setHandOverTimeouts(250, then == Then::staysPaused ? 2000 : 60000);
            // Still waiting after half a second, it says so once, however many calls follow.
            later.setNotAnsweringNotice(500);
            QSignalSpy notices(&later, &PlimSingleInstance::notAnsweringYet);
            QTimer wake;
            wake.setSingleShot(true);
            QObject::connect(&wake, &QTimer::timeout, [&] { first.signal(then == Then::resumes ? SIGCONT : SIGKILL); });
            if (then != Then::staysPaused) {
                wake.start(2000);
            }
            const PlimSingleInstance::Role role = later.claim(arguments, QStringLiteral("/srv/books"));
            EXPECT_EQ(notices.count(), 1);
            switch (then) {
            case Then::resumes: {
                EXPECT_EQ(role, PlimSingleInstance::Role::handedOver);
                // A further launch's activation comes after every try of the first hand-over.
                PlimSingleInstance another(id, QDBusConnection::connectToBus(bus.address(), connectionName + QStringLiteral("b")));
                EXPECT_EQ(another.claim({}, QDir::currentPath()), PlimSingleInstance::Role::handedOver);
                ASSERT_TRUE(SuiteTestHelpers::waitUntil([&] { return first.lines("activate").size() == 1; }));
                EXPECT_EQ(first.lines("open"),
                          QStringList{QStringLiteral("tavrel://subscribe?url=x file:///srv/books/notes.epub")});
                break;
            }
            case Then::staysPaused:
                EXPECT_EQ(role, PlimSingleInstance::Role::unanswered);
                break;
            case Then::dies:
                EXPECT_EQ(role, PlimSingleInstance::Role::primary);
                break;
            }
        }
        QDBusConnection::disconnectFromBus(connectionName);
        QDBusConnection::disconnectFromBus(connectionName + QStringLiteral("b"));
    }
}
