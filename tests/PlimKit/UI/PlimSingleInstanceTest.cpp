#include "MissingService.h"
#include "PlimSingleInstance.h"
#include "TestEnvironment.h"

#include <QDBusConnection>
#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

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
