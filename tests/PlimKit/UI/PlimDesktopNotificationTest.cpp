// A desktop notification reaches a notification server (one of the test's own, on a bus of
// its own) with its words as written: a server that announces "body-markup" reads the body
// as markup, so ampersands and angle brackets reach it escaped; a server that does not gets
// the body as it is. The summary is plain text for every server.
#include "MissingService.h"
#include "PlimDesktopNotification.h"
#include "QtTestPrinters.h"
#include "RecordingNotificationServer.h"
#include "SuiteTestHelpers.h"

#include <QDBusConnection>
#include <QUuid>

#include <gtest/gtest.h>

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
        const QString connectionName = QUuid::createUuid().toString();
        {
            const QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), connectionName);
            ASSERT_TRUE(connection.isConnected());
            PlimDesktopNotification notification;
            notification.appName = QStringLiteral("Tavrel");
            notification.appId = QStringLiteral("com.korvahn.tavrel");
            notification.summary = summary;
            notification.body = body;
            const uint id = notification.send(connection);
            EXPECT_NE(id, 0u);
            const QList<RecordingNotificationServer::Shown> shown = server.shown();
            ASSERT_EQ(shown.size(), 1);
            EXPECT_EQ(shown.first().id, id);
            EXPECT_EQ(shown.first().summary, summary);
            EXPECT_EQ(shown.first().body, c.expectedBody);
        }
        QDBusConnection::disconnectFromBus(connectionName);
    }
}
