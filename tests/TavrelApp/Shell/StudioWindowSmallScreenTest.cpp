// The built program's studio window on the screens people have, small and scaled ones
// among them: a 1024x768 screen, a 2560x1440 panel at 200 % (1280x720 logical), a 1366x768
// laptop, 1280x800 and 1920x1080; on a Wayland compositor (weston: headless, and with a seat
// where the title bar's button is clicked) and on an X server (Xvfb).
//
// - The first window, its title bar included, and its bottom controls lie within the screen.
// - Maximized with the title bar's button, the window takes the size the compositor gives
//   and the program goes on; quit, it starts again maximized.
// - With a maximized frame saved, every start comes up maximized and keeps running, and
//   every window geometry it gives the compositor, from the first on, is the size the
//   compositor configured: it never draws its normal size, nor one grown past the screen
//   for its menu bar (a compositor ends a client whose maximized window does not match
//   what it configured).
// - A run ended while its window was open (the compositor may end a client) leaves no
//   "maximized" that the next start trusts: that start opens a plain window that fits.
// - Reached over a slow link (every frame callback later than Qt's plugin waits for one),
//   maximized with the title bar's button and given its size back again and again, the
//   window takes the compositor's size each time and the program goes on.
// - On the smallest of them (640x360 logical), the Add Feed sheet, opened from the keyboard
//   and then filled by a link with a long address, lies inside the part of the window that
//   shows, with every one of its buttons.
#include "MissingService.h"
#include "PlimLanguage.h"
#include "ReadStudioWindowController.h"
#include "TavrelAppProcess.h"
#include "WaylandCompositor.h"
#include "WaylandErrorProxy.h"

#include <QProcessEnvironment>
#include <QRect>
#include <QUrl>
#include <QThread>

#include <gtest/gtest.h>

#include <ostream>

#include <cctype>

namespace {

struct Screen {
    const char* name;
    QSize size; // logical pixels
    int scale;  // device pixels to a logical one
};

// Printed by its name: the tests' names carry no bytes of the value.
void PrintTo(const Screen& screen, std::ostream* out)
{
    *out << screen.name;
}

// The three smaller screens have less room than the window's least size of 1040x680 with
// its title bar and menu bar (1366x768 holds it by a few pixels): there the least size is
// bounded by the screen and the content scrolls.
const Screen screens[] = {
    { "1024x768", QSize(1024, 768), 1 },
    { "1280x720 at 200 %", QSize(1280, 720), 2 },
    { "1366x768", QSize(1366, 768), 1 },
    { "1280x800", QSize(1280, 800), 1 },
    { "1920x1080", QSize(1920, 1080), 1 },
};

// Starts with a maximized frame saved, on headless weston. The first reads the frame the
// test wrote, the next ones the frame the program saved at its quit.
constexpr int maximizedStarts = 3;

// How late every message of the compositor reaches the program over a slow link (Qt's
// plugin waits 100 ms for a frame callback), and how many times the window is maximized
// and given its size back there.
constexpr int slowLinkMs = 400;
constexpr int maximizeRounds = 4;

// weston's desktop shell keeps a panel of this height at the output's top: a maximized
// window is the output's width and its height less the panel.
constexpr int westonPanel = 32;

const QString frameKey = QString::fromLatin1(ReadStudioWindowController::frameAutosaveName);
const QString markKey = QString::fromLatin1(ReadStudioWindowController::frameInUseName);

QSize maximizedSize(const Screen& screen)
{
    return { screen.size.width(), screen.size.height() - westonPanel };
}

// The window's frame fits the screen; the sidebar's import button (the lowest control of
// the sidebar) and the reader pane (the read-aloud bar sits at its bottom) are laid out
// inside the studio, which the window's content area shows and scrolls where it is smaller.
void expectWithinScreen(TavrelAppProcess& app, const QRect& frame, const QSize& screen)
{
    EXPECT_LE(frame.width(), screen.width()) << describeRect(frame);
    EXPECT_LE(frame.height(), screen.height()) << describeRect(frame);
    // Placed against the window's content area, which the program maps to the screen the
    // same way (on Wayland only the compositor knows where the window is).
    const QRect content = app.widgetGeometry(QStringLiteral("studioContentArea"));
    ASSERT_TRUE(content.isValid());
    EXPECT_LE(content.width(), frame.width()) << describeRect(content);
    EXPECT_LE(content.height(), frame.height()) << describeRect(content);
    const QRect studio = app.widgetGeometry(QStringLiteral("mainReadStudioView"));
    ASSERT_TRUE(studio.isValid());
    for (const char* name : { "sidebarImportBookButton", "ReaderPaneView", "ReadSidebarView" }) {
        const QRect widget = app.widgetGeometry(QString::fromLatin1(name));
        if (!widget.isValid())
            continue;
        EXPECT_TRUE(studio.contains(widget)) << name << " at " << describeRect(widget.translated(-studio.topLeft()))
                                             << " in a studio of " << describeRect(studio.translated(-studio.topLeft()));
    }
}

// Every window geometry the run gave the compositor is the size the compositor configured
// last before it (a window the compositor holds maximized draws no other), and none came
// before the first configure.
void expectOnlyConfiguredSizesDrawn(const QByteArray& log)
{
    QSize configured;
    int drawn = 0;
    for (const WaylandClientLog::Message& message : WaylandClientLog::windowMessages(log)) {
        if (message.kind == WaylandClientLog::Message::Kind::configure) {
            if (!message.size.isEmpty())
                configured = message.size;
            continue;
        }
        ++drawn;
        EXPECT_EQ(message.size, configured) << "drew " << message.size.width() << "x" << message.size.height()
                                            << " where the compositor configured " << configured.width() << "x"
                                            << configured.height();
    }
    EXPECT_GT(drawn, 0) << "no window geometry in the Wayland log";
}

// What the output shows before the window: its ground and panel, once the shell has drawn
// them and its fade from black has ended; a null image when it cannot be read or never
// settles. The fade darkens the whole output alike, so the wait reads a small corner of the
// ground again and again until it is drawn (not black) and the same twice in a row: a
// corner passes in one turn, where a whole picture of a scaled output takes seconds on a
// loaded machine. The whole picture is taken then, and kept when its corner is the same.
QImage settledGround(WaylandCompositor& compositor, const Screen& screen)
{
    const QSize output = screen.size * screen.scale;
    const QRect groundCorner(output.width() - 64, output.height() - 64, 64, 64);
    QImage drawn;
    QImage ground;
    const bool settled = TavrelAppProcess::waitFor([&] {
        const QImage now = compositor.outputPicture(groundCorner);
        const bool still = !now.isNull() && now == drawn && now.pixel(now.width() - 1, now.height() - 1) != qRgb(0, 0, 0);
        drawn = now;
        if (still) {
            ground = compositor.outputPicture();
            if (!ground.isNull() && ground.copy(groundCorner) == drawn)
                return true;
        }
        QThread::msleep(300);
        return false;
    }, 60000);
    return settled ? ground : QImage();
}

// Where a window `width` logical pixels wide lies on the output's `picture` (device pixels):
// the rows below the panel where at least half that width differs from the output's
// `ground`, from the first such pixel to the last. Invalid where there is none.
QRect windowOnOutput(const QImage& picture, const QImage& ground, const Screen& screen, int width)
{
    if (picture.size() != ground.size())
        return {};
    QRect found;
    for (int y = westonPanel * screen.scale; y < picture.height(); ++y) {
        int count = 0;
        int left = -1;
        int right = -1;
        for (int x = 0; x < picture.width(); ++x) {
            if (picture.pixel(x, y) == ground.pixel(x, y))
                continue;
            ++count;
            if (left < 0)
                left = x;
            right = x;
        }
        if (count >= width * screen.scale / 2)
            found |= QRect(left, y, right - left + 1, 1);
    }
    return found;
}

// The maximize button of Qt's title bar on a window whose frame starts at `corner` and is
// `width` wide (logical pixels): the second button from the right, 18 px wide, 5 px from
// the close button, which is 8 px from the right edge; both in the bar's middle.
QPoint maximizeButton(const QPoint& corner, int width)
{
    return corner + QPoint(width - 8 - 18 - 5 - 9, 15);
}

class StudioWindowSmallScreen : public testing::TestWithParam<Screen> {};

std::string screenName(const testing::TestParamInfo<Screen>& info)
{
    std::string name;
    for (const char c : std::string(info.param.name))
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
    return name;
}

} // namespace

// On weston with a seat: the first window fits; maximized with the title bar's button it
// takes the compositor's size; quit, it starts again maximized and draws only that size;
// killed then with its window open, the next start opens a plain window that fits, whose
// quit saves no "maximized" and leaves no mark.
TEST_P(StudioWindowSmallScreen, MaximizedByTheTitleBarItStartsAgainMaximizedUnlessARunWasKilled)
{
    const Screen screen = GetParam();
    TavrelAppOnScreen run;
    if (const auto missing = run.start(TavrelAppOnScreen::Server::westonWithSeat, screen.size, screen.scale)) {
        SKIP_MISSING_SERVICE() << *missing;
    }
    WaylandCompositor& compositor = run.compositor();
    TavrelAppProcess& app = run.app();
    ASSERT_TRUE(compositor.movePointerOffOutput()) << compositor.lastError().toStdString();
    const QImage ground = settledGround(compositor, screen);
    ASSERT_FALSE(ground.isNull()) << "the output's picture cannot be read or never settles";

    QRect frame;
    ASSERT_TRUE(run.comesUp(&frame)) << run.said();
    expectWithinScreen(app, frame, screen.size);
    ASSERT_LT(frame.width(), screen.size.width()) << "opens maximized already: " << describeRect(frame);

    // Where the compositor put the window. The pointer is moved off the output first (its
    // picture would count).
    ASSERT_TRUE(compositor.movePointerOffOutput()) << compositor.lastError().toStdString();
    const int scale = screen.scale;
    const QRect found = windowOnOutput(compositor.outputPicture(), ground, screen, frame.width());
    ASSERT_TRUE(found.isValid()) << "no window on the output";
    const QPoint corner(found.left() / scale, found.top() / scale);
    EXPECT_LE(std::abs(found.width() / scale - frame.width()), 2) << describeRect(found) << " for " << describeRect(frame);
    ASSERT_TRUE(compositor.clickOutput(maximizeButton(corner, frame.width()))) << compositor.lastError().toStdString();
    ASSERT_TRUE(TavrelAppProcess::waitFor([&] {
        return !run.running() || app.windowFrame().width() == screen.size.width();
    }, 60000)) << "not maximized; " << run.said();
    const auto maximizedFrame = [&](const QRect& f) { return f.width() == screen.size.width(); };
    ASSERT_TRUE(run.settles(&frame, maximizedFrame)) << "maximizing ended the program; " << run.said();
    expectWithinScreen(app, frame, screen.size);
    EXPECT_EQ(frame.size(), maximizedSize(screen)) << describeRect(frame);
    ASSERT_TRUE(run.quits()) << run.said();
    EXPECT_TRUE(app.setting(frameKey).toString().endsWith(QStringLiteral(" maximized")))
        << app.setting(frameKey).toString().toStdString();

    // Started again: maximized from its first frame on.
    run.logWaylandMessages();
    ASSERT_TRUE(run.comesUp(&frame, maximizedFrame)) << run.said();
    expectWithinScreen(app, frame, screen.size);
    expectOnlyConfiguredSizesDrawn(run.output());

    // Ended with its window open: the maximized frame stays saved, with the mark.
    run.kill();
    ASSERT_EQ(app.setting(markKey).toString(), QStringLiteral("true"));
    ASSERT_TRUE(app.setting(frameKey).toString().endsWith(QStringLiteral(" maximized")));
    ASSERT_TRUE(run.comesUp(&frame)) << run.said();
    expectWithinScreen(app, frame, screen.size);
    EXPECT_LT(frame.width(), screen.size.width()) << "maximized after a run ended out of order: " << describeRect(frame);
    ASSERT_TRUE(run.quits()) << run.said();
    EXPECT_FALSE(app.setting(frameKey).toString().endsWith(QStringLiteral(" maximized")))
        << "maximized after a run ended out of order: " << describeRect(frame);
    EXPECT_EQ(app.setting(markKey).toString(), QString()) << "the mark outlived a quit";
}

// On weston with a seat, reached over a slow link (every message from the compositor comes
// slowLinkMs late, as from a remote display, or on a loaded machine: each frame callback
// comes later than Qt's plugin waits for one), the window is maximized with the title bar's
// button and given its size back with it, again and again: each time it takes the size the
// compositor gives and the program goes on (weston ends a client whose maximized window
// gives any other geometry).
TEST(StudioWindowOverASlowLink, MaximizedAgainAndAgainByTheTitleBarItTakesTheCompositorsSize)
{
    const Screen& screen = screens[0];
    TavrelAppOnScreen run;
    if (const auto missing = run.start(TavrelAppOnScreen::Server::westonWithSeat, screen.size, screen.scale)) {
        SKIP_MISSING_SERVICE() << *missing;
    }
    WaylandCompositor& compositor = run.compositor();
    WaylandErrorProxy link;
    ASSERT_TRUE(link.start(compositor.socketPath(), slowLinkMs)) << link.lastError().toStdString();
    QProcessEnvironment client = compositor.environment();
    client.insert(QStringLiteral("WAYLAND_DISPLAY"), link.socketPath());
    run.app().useWayland(client);
    ASSERT_TRUE(compositor.movePointerOffOutput()) << compositor.lastError().toStdString();
    const QImage ground = settledGround(compositor, screen);
    ASSERT_FALSE(ground.isNull()) << "the output's picture cannot be read or never settles";

    QRect frame;
    ASSERT_TRUE(run.comesUp(&frame)) << run.said();
    ASSERT_LT(frame.width(), screen.size.width()) << "opens maximized already: " << describeRect(frame);
    const QSize normal = frame.size();
    const auto maximized = [&](const QRect& f) { return f.width() == screen.size.width(); };
    const auto plain = [&](const QRect& f) { return f.size() == normal; };
    for (int round = 1; round <= maximizeRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(compositor.movePointerOffOutput()) << compositor.lastError().toStdString();
        const QRect found = windowOnOutput(compositor.outputPicture(), ground, screen, normal.width());
        ASSERT_TRUE(found.isValid()) << "no window on the output";
        // Clicked, the pointer goes on into the window's content, which takes the hover and
        // draws a new buffer as the window asks to be maximized: its frame callback is still
        // to come when the compositor's configure is.
        ASSERT_TRUE(compositor.clickOutput(maximizeButton(found.topLeft() / screen.scale, normal.width()),
                                           found.center() / screen.scale))
            << compositor.lastError().toStdString();
        ASSERT_TRUE(run.settles(&frame, maximized)) << "maximizing ended the program; " << run.said();
        EXPECT_EQ(frame.size(), maximizedSize(screen)) << describeRect(frame);
        // Given its size back with the same button, at the top right of the maximized window.
        ASSERT_TRUE(compositor.clickOutput(maximizeButton(QPoint(0, westonPanel), screen.size.width())))
            << compositor.lastError().toStdString();
        ASSERT_TRUE(run.settles(&frame, plain)) << "not given its size back; " << run.said();
    }
    ASSERT_TRUE(run.quits()) << run.said();
}

// On headless weston with a maximized frame saved: every start comes up maximized, runs,
// and gives the compositor no window geometry but the sizes it configured.
TEST_P(StudioWindowSmallScreen, WithAMaximizedFrameSavedEveryStartDrawsOnlyTheConfiguredSize)
{
    const Screen screen = GetParam();
    TavrelAppOnScreen run;
    if (const auto missing = run.start(TavrelAppOnScreen::Server::westonHeadless, screen.size, screen.scale)) {
        SKIP_MISSING_SERVICE() << *missing;
    }
    TavrelAppProcess& app = run.app();
    run.logWaylandMessages();
    // As a run on this screen saves it: its normal frame and "maximized".
    ASSERT_TRUE(app.writeSetting(frameKey, QStringLiteral("32 32 %1 %2 maximized")
                                               .arg(screen.size.width() - 70)
                                               .arg(screen.size.height() - 97)));
    const auto maximizedFrame = [&](const QRect& f) { return f.width() == screen.size.width(); };
    for (int start = 1; start <= maximizedStarts; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        QRect frame;
        ASSERT_TRUE(run.comesUp(&frame, maximizedFrame)) << run.said();
        expectWithinScreen(app, frame, screen.size);
        // weston maximizes to the output less its panel, or (its panel not up yet on a busy
        // machine) to the whole output; either way the window draws only what it configured.
        EXPECT_TRUE(frame.size() == maximizedSize(screen) || frame.size() == screen.size) << describeRect(frame);
        ASSERT_TRUE(run.quits()) << run.said();
        expectOnlyConfiguredSizesDrawn(run.output());
        EXPECT_TRUE(app.setting(frameKey).toString().endsWith(QStringLiteral(" maximized")))
            << app.setting(frameKey).toString().toStdString();
    }
}

// On Xvfb: the first window lies inside the screen with its bottom controls; after a run
// that ended with its window open (SIGKILL), a saved "maximized" is not trusted: the start
// opens a plain window that fits, and runs.
TEST_P(StudioWindowSmallScreen, OnX11TheWindowFitsAndARunEndedOutOfOrderLeavesNoMaximized)
{
    const Screen screen = GetParam();
    TavrelAppOnScreen run;
    // Xvfb has no scale: a scaled screen is its logical size there.
    if (const auto missing = run.start(TavrelAppOnScreen::Server::xvfb, screen.size)) {
        SKIP_MISSING_SERVICE() << *missing;
    }
    TavrelAppProcess& app = run.app();
    QRect frame;
    ASSERT_TRUE(run.comesUp(&frame)) << run.said();
    expectWithinScreen(app, frame, screen.size);
    EXPECT_TRUE(QRect(QPoint(0, 0), screen.size).contains(frame)) << describeRect(frame);
    // Ended with its window open, and a maximized frame saved as such a run saves it.
    run.kill();
    ASSERT_EQ(app.setting(markKey).toString(), QStringLiteral("true"));
    ASSERT_TRUE(app.writeSetting(frameKey, QStringLiteral("0 0 %1 %2 maximized")
                                               .arg(screen.size.width() - 100)
                                               .arg(screen.size.height() - 100)));
    ASSERT_TRUE(run.comesUp(&frame)) << run.said();
    expectWithinScreen(app, frame, screen.size);
    EXPECT_TRUE(QRect(QPoint(0, 0), screen.size).contains(frame)) << describeRect(frame);
    ASSERT_TRUE(run.quits()) << run.said();
    EXPECT_FALSE(app.setting(frameKey).toString().endsWith(QStringLiteral(" maximized")))
        << "maximized after a run ended out of order: " << describeRect(frame);
    EXPECT_EQ(app.setting(markKey).toString(), QString()) << "the mark outlived a quit";
}

// On weston with a seat on a 1280x720 panel at 200 % (640x360 logical), the window at its first
// size: the Add Feed sheet (Ctrl+N), then the same sheet filled by a subscription link with
// a long address (its note shown above the fields), lies inside the part of the studio
// that shows, its buttons with it; the file dialog its Import OPML opens fits the output
// below the panel, title bar and borders included, in English and in Turkish.
TEST(StudioWindowSmallestScreen, TheAddFeedSheetAndItsButtonsLieInsideThePartThatShows)
{
    TavrelAppOnScreen run;
    if (const auto missing = run.start(TavrelAppOnScreen::Server::westonWithSeat, QSize(640, 360), 2)) {
        SKIP_MISSING_SERVICE() << *missing;
    }
    TavrelAppProcess& app = run.app();
    QRect frame;
    ASSERT_TRUE(run.comesUp(&frame)) << run.said();
    const auto inWindow = [&](const char* name) { return app.widgetInWindow(QString::fromLatin1(name)); };
    const char* const sheetParts[] = { "AddFeedSheetView", "subscribeButton", "importOPMLButton", "cancelButton",
                                       "sheetCloseButton", "feedURLField" };
    const auto expectInside = [&](const char* what) {
        SCOPED_TRACE(what);
        QRect shown;
        std::string outside;
        EXPECT_TRUE(TavrelAppProcess::waitFor([&] {
            shown = inWindow("studioContentViewport");
            outside.clear();
            for (const char* name : sheetParts) {
                const QRect part = inWindow(name);
                if (!shown.contains(part))
                    outside += std::string(name) + " at " + describeRect(part) + "; ";
            }
            return shown.isValid() && outside.empty();
        }, 60000)) << outside << "shown part " << describeRect(shown) << "; " << run.said();
    };

    ASSERT_TRUE(run.compositor().pressKeys(QStringLiteral("ctrl+n"))) << run.compositor().lastError().toStdString();
    expectInside("opened from the keyboard");

    const QString address = QStringLiteral("https://feeds.example.org/") + QString(160, u'a') + QStringLiteral("/rss.xml");
    const std::optional<int> forwarded =
        app.run(TavrelAppProcess::programPath(), { QStringLiteral("tavrel://subscribe?url=") + QString::fromLatin1(QUrl::toPercentEncoding(address)) });
    ASSERT_EQ(forwarded, 0) << run.said();
    ASSERT_TRUE(TavrelAppProcess::waitFor([&] {
        return app.call(QStringLiteral("PendingConfirmation")).toString() == QStringLiteral("subscribeFeed ") + address
            && inWindow("confirmationNote").isValid();
    }, 60000)) << app.call(QStringLiteral("PendingConfirmation")).toString().toStdString() << "; " << run.said();
    expectInside("filled by a link");

    // The sheet's Import OPML opens the file dialog, whose whole frame (Qt's title bar and
    // borders around it) fits the output below weston's panel, in English and in Turkish.
    const auto expectDialogFits = [&](const char* language) {
        SCOPED_TRACE(language);
        ASSERT_TRUE(app.call(QStringLiteral("FocusWidget"), { QStringLiteral("importOPMLButton") }).toBool()) << run.said();
        ASSERT_TRUE(run.compositor().pressKeys(QStringLiteral("space"))) << run.compositor().lastError().toStdString();
        QRect dialog;
        ASSERT_TRUE(TavrelAppProcess::waitFor([&] {
            dialog = app.widgetGeometry(QStringLiteral("studioFileDialog"));
            return dialog.isValid();
        }, 60000)) << run.said();
        const QSize frame = dialog.size().grownBy(ReadStudioWindowController::waylandDecorationRoom);
        const QSize room(640, 360 - westonPanel);
        EXPECT_TRUE(frame.width() <= room.width() && frame.height() <= room.height())
            << "a dialog of " << describeRect(dialog) << " in a frame of " << frame.width() << "x" << frame.height()
            << " for " << room.width() << "x" << room.height();
        // Ended with its dialog open (the dialog does not get weston's keyboard).
        ASSERT_TRUE(run.quits()) << run.said();
    };
    expectDialogFits("English");
    ASSERT_TRUE(app.writeSetting(QString::fromLatin1(PlimLanguage::defaultsKey), QStringLiteral("tr")));
    ASSERT_TRUE(run.comesUp(&frame)) << run.said();
    ASSERT_TRUE(run.compositor().pressKeys(QStringLiteral("ctrl+n"))) << run.compositor().lastError().toStdString();
    ASSERT_TRUE(TavrelAppProcess::waitFor([&] { return inWindow("importOPMLButton").isValid(); }, 60000)) << run.said();
    expectDialogFits("Turkish");
}

INSTANTIATE_TEST_SUITE_P(Screens, StudioWindowSmallScreen, testing::ValuesIn(screens), screenName);

