// The quit's report shows the names it holds harmless and is bounded. Its lines as standard
// error and the notification show them: each made harmless and cut, and past a dozen the
// rest counted, in English and Turkish. The built program on a virtual display (Xvfb),
// quitting while articles it was asked to save from the clipboard are still being
// fetched (a server that never answers): one address with a right-to-left override, many
// of 60,000 characters. Standard error and the desktop notification show the override
// written visibly, every address cut, and the report ending with "and N more"; the log
// names them as harmlessly.
#include "LoopbackHttpServer.h"
#include "MissingService.h"
#include "PlimTextUtils.h"
#include "QtTestPrinters.h"
#include "RecordingNotificationServer.h"
#include "TavrelAppDelegate.h"
#include "TavrelAppProcess.h"
#include "VirtualDisplay.h"

#include <gtest/gtest.h>

namespace {

const QString reportHead = QStringLiteral("Tavrel quit without saving everything:\n");
const QString rlo(QChar(0x202E));

TEST(TavrelQuitReport, ShowsEveryLineHarmlessAndCountsThoseBeyondItsBound)
{
    constexpr qsizetype bound = TavrelAppDelegate::maxReportLines;
    QStringList lines;
    lines << QStringLiteral("The article being saved from https://x.example/") + rlo + QStringLiteral("gnp.exe was not saved.")
          << QStringLiteral("A line\nof two") << QString(3 * TavrelAppDelegate::reportLineLimit, u'w');
    // A report within its bound shows every line.
    const QStringList shortReport = TavrelAppDelegate::shownReport(lines, PlimLanguage::en);
    EXPECT_EQ(shortReport,
              QStringList({ QStringLiteral("The article being saved from https://x.example/<U+202E>gnp.exe was not saved."),
                            QStringLiteral("A line of two"),
                            QString(TavrelAppDelegate::reportLineLimit, u'w') + QChar(0x2026) }));
    while (lines.size() < bound)
        lines << QStringLiteral("Line %1").arg(lines.size() + 1);
    EXPECT_EQ(TavrelAppDelegate::shownReport(lines, PlimLanguage::en).size(), bound);
    EXPECT_EQ(TavrelAppDelegate::shownReport(lines, PlimLanguage::en).last(), QStringLiteral("Line %1").arg(bound));

    // Past it: the first lines, then the count of the others.
    while (lines.size() < 40)
        lines << QStringLiteral("Line %1").arg(lines.size() + 1);
    struct Case {
        PlimLanguage language;
        QString more;
    };
    for (const Case& c : { Case { PlimLanguage::en, QStringLiteral("and %1 more") },
                           Case { PlimLanguage::tr, QStringLiteral("ve %1 tane daha") } }) {
        SCOPED_TRACE(c.language.rawValue().toStdString());
        const QStringList report = TavrelAppDelegate::shownReport(lines, c.language);
        ASSERT_EQ(report.size(), bound);
        EXPECT_EQ(report.mid(0, 3), shortReport);
        EXPECT_EQ(report.at(bound - 2), QStringLiteral("Line %1").arg(bound - 1));
        EXPECT_EQ(report.last(), c.more.arg(40 - (bound - 1)));
    }
}

TEST(TavrelQuitReportXvfb, NamesAddressesHarmlessAndBoundsTheReport)
{
    VirtualDisplay display;
    PrivateSessionBus bus;
    if (const auto missing = startDisplayAndBus(display, bus))
        SKIP_MISSING_SERVICE() << *missing;
    if (!display.runClient(QStringLiteral("xdotool"), { QStringLiteral("getmouselocation") }))
        SKIP_MISSING_SERVICE() << "needs xdotool (xdotool): " << display.lastError().toStdString();
    RecordingNotificationServer notifications(bus.address());
    ASSERT_TRUE(notifications.isRunning()) << notifications.lastError().toStdString();
    // A server that takes every request and never ends its answer: each article is still on
    // its way at the quit, however long the saves before it take. It sends a blank every
    // second, so that no request falls silent for the program's time-out of a silent
    // connection (25 s, which the saves take on a busy single core); the program's bound on a
    // whole request (90 s) is the only one left.
    LoopbackHttpServer server;
    server.setDefaultHandler([](const LoopbackRequest&) {
        LoopbackResponse neverEnding = LoopbackResponse::html({});
        neverEnding.chunks = QList<QByteArray>(3600, QByteArrayLiteral(" "));
        neverEnding.delayBetweenChunks = std::chrono::seconds(1);
        return neverEnding;
    });

    TavrelAppProcess app(bus, display.display());
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForWindow()) << app.process().readAll().toStdString();

    // One address whose file name an override turns round ("...holiday<RLO>gnp.exe" shows as
    // "...holidayexe.png"), then long ones (30,000 characters: under the longest address the
    // program takes), enough to pass the report's bound.
    const QString spoofed = server.url(QStringLiteral("/holiday")).toString() + rlo + QStringLiteral("gnp.exe");
    QStringList addresses { spoofed };
    constexpr int longOnes = int(TavrelAppDelegate::maxReportLines) + 1;
    for (int i = 0; i < longOnes; ++i)
        addresses << server.url(QStringLiteral("/long-%1?").arg(i)).toString() + QString(30000, u'a');
    for (const QString& address : addresses) {
        ASSERT_TRUE(display.setClipboard(address)) << "needs xclip (xclip): " << display.lastError().toStdString();
        const int before = server.requestCount();
        // File > Save URL from Clipboard, its second entry, as a person picks it.
        const QStringList position = app.call(QStringLiteral("MenuBarTitlePosition"), { 0 }).toString().split(u' ');
        ASSERT_EQ(position.size(), 2);
        ASSERT_TRUE(display.runClient(QStringLiteral("xdotool"), { QStringLiteral("mousemove"), position[0], position[1],
                                                                   QStringLiteral("click"), QStringLiteral("1") }))
            << display.lastError().toStdString();
        ASSERT_TRUE(TavrelAppProcess::waitFor([&] { return !app.call(QStringLiteral("ShownMenus")).toStringList().isEmpty(); }));
        ASSERT_TRUE(display.runClient(QStringLiteral("xdotool"),
                                      { QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Return") }));
        ASSERT_TRUE(server.waitForRequests(before + 1, std::chrono::seconds(60)))
            << app.call(QStringLiteral("ToastMessage")).toString().toStdString();
    }

    ASSERT_EQ(app.terminate(60000), std::optional<int>(0));
    const QString output = QString::fromUtf8(app.process().readAll());
    const qsizetype head = output.indexOf(reportHead);
    ASSERT_GE(head, 0) << output.left(4000).toStdString();
    const QString report = output.sliced(head);
    const QStringList lines = report.sliced(reportHead.size()).split(u'\n', Qt::SkipEmptyParts);

    // No override reaches standard error: the spoofed address's is written visibly.
    EXPECT_FALSE(output.contains(rlo));
    const QString shownSpoofed = server.url(QStringLiteral("/holiday")).toString() + QStringLiteral("<U+202E>gnp.exe");
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first(), QStringLiteral("The article being saved from %1 was not saved: Tavrel quit before it was archived. "
                                            "Save it again.")
                                 .arg(shownSpoofed));
    // Every long address cut, and the report bounded: the first lines, then the count of the
    // others.
    ASSERT_EQ(lines.size(), TavrelAppDelegate::maxReportLines) << report.left(4000).toStdString();
    for (const QString& line : lines.mid(1, lines.size() - 2)) {
        EXPECT_TRUE(line.contains(QString(PlimTextUtils::shownNameLimit / 2, u'a') + QChar(0x2026)));
        EXPECT_LT(line.size(), 2 * PlimTextUtils::shownNameLimit);
    }
    EXPECT_EQ(lines.last(), QStringLiteral("and %1 more").arg(addresses.size() - (TavrelAppDelegate::maxReportLines - 1)));
    EXPECT_LT(report.toUtf8().size(), 8 * 1024);

    // The notification shows the report as standard error has it.
    ASSERT_TRUE(TavrelAppProcess::waitFor([&] { return !notifications.shown().isEmpty(); }, 10000));
    const QString body = notifications.shown().constFirst().body;
    EXPECT_TRUE(report.startsWith(body)) << body.left(4000).toStdString();
    EXPECT_TRUE(body.endsWith(lines.last())) << body.left(4000).toStdString();
    EXPECT_FALSE(body.contains(rlo));

    // The log names every address harmlessly too, each cut.
    const QString log = app.logMessages();
    EXPECT_FALSE(log.contains(rlo));
    EXPECT_TRUE(log.contains(shownSpoofed)) << log.left(4000).toStdString();
    EXPECT_FALSE(log.contains(QString(PlimTextUtils::shownNameLimit + 1, u'a')));
}

} // namespace
