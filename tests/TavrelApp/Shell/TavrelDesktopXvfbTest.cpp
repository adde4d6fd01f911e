// The built program on a real X server: it starts with a fresh home and shows its window;
// `tavrel subscribe` from the command-line tool, against a loopback feed, makes the running
// window's view model show the new items; a picture of the window is written under the
// build folder (screenshots/xvfb/) for people to look at. Opening Settings leaves standard
// error free of Qt's font warnings for the languages' names.
#include "LoopbackHttpServer.h"
#include "MissingService.h"
#include "TavrelAppProcess.h"
#include "VirtualDisplay.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

namespace {

QByteArray feedWithItems(const QStringList& titles)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><rss version=\"2.0\"><channel>"
                     "<title>Loopback Ledger</title><link>http://127.0.0.1/</link><description>test</description>";
    int n = 0;
    for (const QString& title : titles) {
        ++n;
        xml += "<item><title>" + title.toUtf8() + "</title><link>http://127.0.0.1/post/" + QByteArray::number(n)
            + "</link><guid>loopback-" + QByteArray::number(n) + "</guid><pubDate>Sat, 12 Dec 2026 0" + QByteArray::number(n)
            + ":00:00 GMT</pubDate><description>Paragraph " + QByteArray::number(n) + " of the ledger.</description></item>";
    }
    return xml + "</channel></rss>";
}

} // namespace

TEST(TavrelDesktopXvfb, SubscribingFromTheToolShowsTheItemsInTheRunningWindow)
{
    VirtualDisplay display;
    PrivateSessionBus bus;
    if (const auto missing = startDisplayAndBus(display, bus))
        SKIP_MISSING_SERVICE() << *missing;

    const QStringList titles { QStringLiteral("Tides Over the Harbour"), QStringLiteral("A Winter of Lanterns"),
                               QStringLiteral("Notes From the Lighthouse") };
    LoopbackHttpServer server;
    server.route("/ledger.xml", LoopbackResponse::text(feedWithItems(titles), "application/rss+xml"));

    TavrelAppProcess app(bus, display.display());
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(TavrelAppProcess::waitFor([&] {
        return app.call(QStringLiteral("IsLoaded")).toBool() && app.call(QStringLiteral("IsWindowVisible")).toBool();
    })) << app.process().readAll().constData();
    // A fresh home: the welcome guide only.
    const QStringList before = app.call(QStringLiteral("ItemTitles")).toStringList();
    for (const QString& title : titles)
        EXPECT_FALSE(before.contains(title));

    QByteArray output;
    const auto status = app.run(QStringLiteral(TAVREL_CLI_PATH),
                                { QStringLiteral("subscribe"), server.url("/ledger.xml").toString() }, 60000, &output);
    ASSERT_EQ(status, std::optional<int>(0)) << output.constData();

    // The tool's data-changed notice reaches the running window, which reloads.
    EXPECT_TRUE(TavrelAppProcess::waitFor([&] {
        const QStringList now = app.call(QStringLiteral("ItemTitles")).toStringList();
        return std::ranges::all_of(titles, [&](const QString& title) { return now.contains(title); });
    })) << app.call(QStringLiteral("ItemTitles")).toStringList().join(u'|').toStdString();
    EXPECT_GE(app.call(QStringLiteral("UnreadCount")).toLongLong(), titles.size());

    // A picture of the window as the X server shows it, for people to look at.
    const QByteArray png = app.call(QStringLiteral("GrabWindow")).toByteArray();
    QImage picture;
    ASSERT_TRUE(picture.loadFromData(png, "PNG"));
    EXPECT_GE(picture.width(), 1040);
    EXPECT_GE(picture.height(), 680);
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/../screenshots/xvfb");
    QDir().mkpath(folder);
    EXPECT_TRUE(picture.save(folder + QStringLiteral("/tavrel_window_after_subscribe.png")));

    EXPECT_EQ(app.terminate(), std::optional<int>(0));
}

// On a screen as wide as the window's minimum, the first window opens exactly that wide
// and as high as the screen: no part of it past the screen's edges.
TEST(TavrelDesktopXvfb, TheFirstWindowFitsAScreenOfItsMinimumWidth)
{
    VirtualDisplay display;
    PrivateSessionBus bus;
    if (const auto missing = startDisplayAndBus(display, bus, QSize(1040, 760)))
        SKIP_MISSING_SERVICE() << *missing;

    TavrelAppProcess app(bus, display.display());
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(TavrelAppProcess::waitFor([&] {
        return app.call(QStringLiteral("IsLoaded")).toBool() && app.call(QStringLiteral("IsWindowVisible")).toBool();
    })) << app.process().readAll().constData();
    QImage picture;
    ASSERT_TRUE(picture.loadFromData(app.call(QStringLiteral("GrabWindow")).toByteArray(), "PNG"));
    EXPECT_EQ(picture.width(), 1040);
    EXPECT_LE(picture.height(), 760);
    EXPECT_GE(picture.height(), 680);
    EXPECT_EQ(app.terminate(), std::optional<int>(0));
}

// Opening Settings lists the languages by their own names, some in scripts (Devanagari,
// Thai...) the machine may have no font for: Qt's word about each fallback font that cannot
// draw one of them stays off standard error.
TEST(TavrelDesktopXvfb, OpeningSettingsPrintsNoFontWarningsForTheLanguagesNames)
{
    VirtualDisplay display;
    PrivateSessionBus bus;
    if (const auto missing = startDisplayAndBus(display, bus))
        SKIP_MISSING_SERVICE() << *missing;

    TavrelAppProcess app(bus, display.display());
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForWindow()) << app.process().readAll().constData();
    // Settings opens with its language list; choosing the language shown changes nothing.
    ASSERT_TRUE(app.call(QStringLiteral("SetSettingsControl"), { QStringLiteral("languagePicker"), QStringLiteral("en") }).toBool());
    // The list's names are drawn once its window has painted: a picture of it waits for that.
    QImage picture;
    ASSERT_TRUE(picture.loadFromData(app.call(QStringLiteral("GrabWindow")).toByteArray(), "PNG"));
    EXPECT_EQ(app.terminate(), std::optional<int>(0));
    const QString output = QString::fromUtf8(app.process().readAll());
    EXPECT_FALSE(output.contains(QStringLiteral("OpenType support missing"))) << output.toStdString();
}
