#include "MissingService.h"
#include "VirtualDisplay.h"

#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

// The tests' X server and its clipboard owner, as the key-grab and clipboard tests use them.

// Each client of a test connects, does its part and leaves, so the server is often left
// without clients: it keeps its state then (here the name of the root window, set by one
// client and read by the next) and takes the next client at once.
TEST(VirtualDisplay, KeepsItsStateWhenItsLastClientLeaves)
{
    VirtualDisplay display;
    if (!display.start()) {
        SKIP_MISSING_SERVICE() << "needs Xvfb (xvfb)";
    }
    const QString xdotool = QStringLiteral("xdotool");
    QByteArray location;
    if (!display.runClient(xdotool, { QStringLiteral("getmouselocation"), QStringLiteral("--shell") }, 60000, &location)) {
        SKIP_MISSING_SERVICE() << "needs xdotool (xdotool): " << display.lastError().toStdString();
    }
    // A display without windows has the pointer over its root window.
    const QRegularExpressionMatch window = QRegularExpression(QStringLiteral("^WINDOW=(\\d+)$"), QRegularExpression::MultilineOption)
                                               .match(QString::fromLatin1(location));
    ASSERT_TRUE(window.hasMatch()) << location.constData();
    const QString root = window.captured(1);
    for (int round = 1; round <= 3; ++round) {
        const QByteArray name = "mark " + QByteArray::number(round);
        ASSERT_TRUE(display.runClient(xdotool, { QStringLiteral("set_window"), QStringLiteral("--name"), QString::fromLatin1(name), root }))
            << display.lastError().toStdString();
        QByteArray shown;
        ASSERT_TRUE(display.runClient(xdotool, { QStringLiteral("getwindowname"), root }, 60000, &shown))
            << display.lastError().toStdString();
        EXPECT_EQ(shown.trimmed(), name) << "round " << round;
    }
}

// An owner that ends without taking the clipboard (here it cannot open a display, as none
// was started) is noticed when it ends, and its own error is reported.
TEST(VirtualDisplay, ClipboardOwnerThatEndsIsReportedWithItsOwnError)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty()) {
        SKIP_MISSING_SERVICE() << "needs xclip (xclip)";
    }
    VirtualDisplay notStarted;
    EXPECT_FALSE(notStarted.setClipboard(QStringLiteral("some words")));
    EXPECT_TRUE(notStarted.lastError().startsWith(QStringLiteral("xclip ended with status 1: ")))
        << notStarted.lastError().toStdString();
    EXPECT_TRUE(notStarted.lastError().contains(QStringLiteral("Can't open display"))) << notStarted.lastError().toStdString();
}
