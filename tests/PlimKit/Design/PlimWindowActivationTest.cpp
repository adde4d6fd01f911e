#include "PlimAppLogger.h"
#include "PlimFloatingPanel.h"
#include "PlimLocalNotificationCenter.h"
#include "PlimWindowActivation.h"

#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QTest>

#include <gtest/gtest.h>

TEST(PlimWindowActivationTest, ReopenWithoutVisibleWindowsPostsTheNoticeOnce)
{
    PlimAppActivationDelegate delegate;
    int posted = 0;
    QObject context;
    PlimLocalNotificationCenter::instance().observe(QString::fromLatin1(plimReopenStudioWindow), &context,
                                                    [&](const QString&) { ++posted; });
    EXPECT_TRUE(delegate.applicationShouldHandleReopen(false));
    EXPECT_EQ(posted, 1);

    QMainWindow studio;
    studio.show();
    EXPECT_TRUE(delegate.applicationShouldHandleReopen(true));
    EXPECT_EQ(posted, 1);
}

TEST(PlimWindowActivationTest, BringsTheFirstMainWindowForwardNeverAPanelOrDialog)
{
    PlimFloatingPanel panel;
    panel.show();
    QDialog dialog;
    dialog.show();
    EXPECT_EQ(PlimAppActivationDelegate::bringStudioWindowToFront(), nullptr);

    QMainWindow studio;
    studio.show();
    studio.showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return studio.isMinimized(); }, 60000));
    EXPECT_EQ(PlimAppActivationDelegate::bringStudioWindowToFront(), &studio);
    EXPECT_FALSE(studio.isMinimized());
    EXPECT_TRUE(studio.isVisible());
}

TEST(PlimWindowActivationTest, LaunchLineNamesTheApplicationVersionAndSystem)
{
    const QString line = PlimAppActivationDelegate::launchMessage(QStringLiteral("Tavrel"),
                                                                  PlimAppVersion(QStringLiteral("1.0.0"), QStringLiteral("100")));
    EXPECT_TRUE(line.startsWith(QStringLiteral("Tavrel v1.0.0 (100) launched (Linux "))) << qPrintable(line);
    EXPECT_TRUE(line.endsWith(QLatin1Char(')')));

    PlimAppActivationDelegate delegate;
    QGuiApplication::setApplicationDisplayName(QStringLiteral("ActivationProbe"));
    delegate.applicationDidFinishLaunching();
    const auto entries = PlimAppLogger::shared(QStringLiteral("ActivationProbe")).recentEntries(5);
    ASSERT_FALSE(entries.isEmpty());
    EXPECT_EQ(entries.first().category, QStringLiteral("lifecycle"));
    EXPECT_TRUE(entries.first().message.startsWith(QStringLiteral("ActivationProbe v")));
    QGuiApplication::setApplicationDisplayName(QString());
}
