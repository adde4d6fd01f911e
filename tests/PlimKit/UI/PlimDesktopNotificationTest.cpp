// A desktop notification reaches a notification server (one of the test's own, on a bus of
// its own) with its words as written: a server that announces "body-markup" reads the body
// as markup, so ampersands and angle brackets reach it escaped; a server that does not gets
// the body as it is. The summary is plain text for every server. A send bound by a deadline
// is held by a server that does not answer (in time, or with values it can read) no longer
// than that, and such a server is still sent the notification.
#include "MissingService.h"
#include "PlimDesktopNotification.h"
#include "QtTestPrinters.h"
#include "RecordingNotificationServer.h"
#include "SuiteTestHelpers.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QUuid>

#include <functional>
#include <iostream>
#include <optional>

#include <gtest/gtest.h>

namespace {

// Sends a notification of Tavrel's with `summary` and `body` by `send`, over a connection of
// its own to the bus at `busAddress` (closed afterwards); the id `send` returned.
uint sendOnOwnConnection(const QString& busAddress, const QString& summary, const QString& body,
                         const std::function<uint(const PlimDesktopNotification&, const QDBusConnection&)>& send)
{
    const QString connectionName = QUuid::createUuid().toString();
    uint id = 0;
    {
        const QDBusConnection connection = QDBusConnection::connectToBus(busAddress, connectionName);
        EXPECT_TRUE(connection.isConnected());
        PlimDesktopNotification notification;
        notification.appName = QStringLiteral("Tavrel");
        notification.appId = QStringLiteral("com.korvahn.tavrel");
        notification.summary = summary;
        notification.body = body;
        id = send(notification, connection);
    }
    QDBusConnection::disconnectFromBus(connectionName);
    return id;
}

} // namespace

TEST(PlimDesktopNotificationTest, TheBodyReachesTheServerAsWrittenWhetherItReadsMarkupOrNot)
{
    SuiteTestHelpers::PrivateBus bus;
    if (!bus.isRunning())
        SKIP_MISSING_SERVICE() << "dbus-daemon is not available (dbus-daemon)";
    const QString body = QStringLiteral("Tavrel quit without saving everything:\n"
                                        "  The book \"Tips&notes: <canvas> & SVG — a café guide\" was not added.\n"
                                        "  <b>not bold</b> &amp; stays \"quoted\"");
    const QString summary = QStringLiteral("Notes & <tips>");
    struct Case {
        const char* what;
        QStringList capabilities;
        QString expectedBody;
    };
    const QList<Case> cases {
        { "a server that reads markup", { QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("body-markup") },
          QStringLiteral("Tavrel quit without saving everything:\n"
                         "  The book \"Tips&amp;notes: &lt;canvas&gt; &amp; SVG — a café guide\" was not added.\n"
                         "  &lt;b&gt;not bold&lt;/b&gt; &amp;amp; stays \"quoted\"") },
        { "a server that reads plain text", { QStringLiteral("actions"), QStringLiteral("body") }, body },
        { "a server that tells no capabilities", {}, body },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingNotificationServer server(bus.address(), c.capabilities);
        ASSERT_TRUE(server.isRunning()) << server.lastError().toStdString();
        const uint id = sendOnOwnConnection(bus.address(), summary, body,
                                            [](const PlimDesktopNotification& notification, const QDBusConnection& connection) {
                                                return notification.send(connection);
                                            });
        EXPECT_NE(id, 0u);
        const QList<RecordingNotificationServer::Shown> shown = server.shown();
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown.first().id, id);
        EXPECT_EQ(shown.first().summary, summary);
        EXPECT_EQ(shown.first().body, c.expectedBody);
    }
}

TEST(PlimDesktopNotificationTest, AServerThatDoesNotAnswerHoldsASendWithinADeadlineNoLongerThanThat)
{
    SuiteTestHelpers::PrivateBus bus;
    if (!bus.isRunning())
        SKIP_MISSING_SERVICE() << "dbus-daemon is not available (dbus-daemon)";
    const QString body = QStringLiteral("Tavrel quit without saving everything:\n  Tips&notes: <canvas>");
    const QString escaped = QStringLiteral("Tavrel quit without saving everything:\n  Tips&amp;notes: &lt;canvas&gt;");
    // Both waits together (the capabilities' and the answer's) end by the deadline; the time
    // beyond it is for a busy machine. Without a deadline of its own a send waits 0.5 s for the
    // capabilities and 2 s for the answer, 2.5 s in all.
    constexpr int boundMs = 800;
    constexpr int slackMs = 1200;
    using Answers = RecordingNotificationServer::Answers;
    struct Case {
        Answers answers;
        bool answered; // the send learns the notification's id
        std::optional<QString> shownBody; // what the server was sent, if anything
    };
    const QList<Case> cases {
        { Answers::promptly, true, escaped },
        // Sent the body as it is: no capabilities came to say it reads markup.
        { Answers::never, false, body },
        { Answers::late, false, body },
        { Answers::withWrongTypes, false, body },
        { Answers::byLeavingTheBus, false, std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(RecordingNotificationServer::toString(c.answers));
        RecordingNotificationServer server(bus.address(), { QStringLiteral("body"), QStringLiteral("body-markup") }, c.answers);
        ASSERT_TRUE(server.isRunning()) << server.lastError().toStdString();
        qint64 took = 0;
        const uint id = sendOnOwnConnection(bus.address(), QStringLiteral("Tavrel could not save everything"), body,
                                            [&](const PlimDesktopNotification& notification, const QDBusConnection& connection) {
                                                QElapsedTimer clock;
                                                clock.start();
                                                const uint sent = notification.sendWithin(QDeadlineTimer(boundMs), connection);
                                                took = clock.elapsed();
                                                return sent;
                                            });
        std::cout << "[ measured ] a send within " << boundMs << " ms to a server that "
                  << RecordingNotificationServer::toString(c.answers) << " took " << took << " ms" << std::endl;
        EXPECT_LT(took, boundMs + slackMs);
        EXPECT_EQ(id != 0, c.answered) << id;
        // The server got it all the same (it runs on a thread of its own).
        if (c.shownBody) {
            ASSERT_TRUE(SuiteTestHelpers::waitUntil([&] { return !server.shown().isEmpty(); }, 10000));
            ASSERT_EQ(server.shown().size(), 1);
            EXPECT_EQ(server.shown().first().body, *c.shownBody);
        } else {
            EXPECT_TRUE(server.shown().isEmpty());
        }
    }
}
