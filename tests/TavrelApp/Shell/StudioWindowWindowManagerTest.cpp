// The built program's studio window under an X11 window manager: openbox on Xvfb, as LXQt
// and LXDE run it, on a 1366x768, a 1024x768 and an 800x600 screen, and on a 1280x800 one
// with the frame saved by a run that placed its client area in the screen's corner (its
// title bar above the screen). The window's whole frame, title bar and borders included,
// as the X server has it (the window openbox framed it in, and the client's position with
// its _NET_FRAME_EXTENTS), lies inside the screen, at the first start and at the next one
// from the frame saved at the quit, which comes back at the same place and size; openbox
// still offers to maximize it.
#include "MissingService.h"
#include "ReadStudioWindowController.h"
#include "TavrelAppProcess.h"
#include "VirtualDisplay.h"
#include "X11WindowManager.h"

#include <QDir>
#include <QRect>
#include <QSettings>
#include <QThread>

#include <gtest/gtest.h>

#include <iostream>

namespace {

struct Screen {
    const char* name;
    QSize size;
    // The frame a run left saved ("x y w h"); none: the first start has a fresh profile.
    QString savedFrame;
};

// Named as the test's parameter.
const Screen screens[] = {
    { "Screen1366x768", QSize(1366, 768), {} },
    { "Screen1024x768", QSize(1024, 768), {} },
    { "Screen800x600", QSize(800, 600), {} },
    { "Screen1280x800FromAFrameSavedAtTheCorner", QSize(1280, 800), QStringLiteral("0 0 1280 800") },
};

std::string describe(const QRect& r)
{
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x"
        + std::to_string(r.height());
}

std::string describe(const X11WindowManager::Frame& f)
{
    return "frame " + describe(f.frame) + ", client " + describe(f.client) + ", extents "
        + std::to_string(f.extents.left()) + "," + std::to_string(f.extents.top()) + ","
        + std::to_string(f.extents.right()) + "," + std::to_string(f.extents.bottom());
}

QString configFile(const TavrelAppProcess& app)
{
    return app.home() + QStringLiteral("/config/Korvahn/Tavrel.conf");
}

QString savedFrameOf(const TavrelAppProcess& app)
{
    QSettings settings(configFile(app), QSettings::IniFormat);
    return settings.value(QString::fromLatin1(ReadStudioWindowController::frameAutosaveName)).toString();
}

void saveFrame(const TavrelAppProcess& app, const QString& frame)
{
    ASSERT_TRUE(QDir().mkpath(app.home() + QStringLiteral("/config/Korvahn")));
    QSettings settings(configFile(app), QSettings::IniFormat);
    settings.setValue(QString::fromLatin1(ReadStudioWindowController::frameAutosaveName), frame);
    settings.sync();
    ASSERT_EQ(settings.status(), QSettings::NoError);
}

bool running(TavrelAppProcess& app)
{
    return app.process().state() == QProcess::Running;
}

std::string said(TavrelAppProcess& app)
{
    return "exit " + std::to_string(app.process().exitCode()) + "; program: "
        + app.process().readAll().right(3000).toStdString();
}

// Starts the program and waits until its window is shown and the frame openbox put it in
// has stopped changing (the same over eight looks); false when the program ends first.
bool comesUp(TavrelAppProcess& app, const X11WindowManager& manager, X11WindowManager::Frame* frame)
{
    if (!app.start() || !app.waitForWindow() || !running(app))
        return false;
    std::optional<X11WindowManager::Frame> before;
    int same = 0;
    const bool settled = TavrelAppProcess::waitFor([&] {
        if (!running(app))
            return true;
        const auto now = manager.frameOf(app.process().processId());
        same = now && before && now->frame == before->frame && now->client == before->client ? same + 1 : 0;
        before = now;
        if (same == 0)
            return false;
        QThread::msleep(100);
        return same >= 8;
    });
    if (before)
        *frame = *before;
    return settled && running(app) && before.has_value();
}

// The window's frame as openbox has it lies inside the screen, title bar and borders
// included, and openbox still offers to maximize and close it.
void expectFramedOnScreen(const X11WindowManager::Frame& frame, const QSize& screen)
{
    const QRect area(QPoint(0, 0), screen);
    EXPECT_GT(frame.extents.top(), 0) << "openbox gave the window no title bar: " << describe(frame);
    EXPECT_EQ(frame.frame, frame.client.marginsAdded(frame.extents)) << describe(frame);
    EXPECT_TRUE(area.contains(frame.frame)) << describe(frame) << " on " << screen.width() << "x" << screen.height();
    EXPECT_TRUE(area.contains(frame.client.marginsAdded(frame.extents)))
        << describe(frame) << " on " << screen.width() << "x" << screen.height();
    for (const char* action : { "_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT", "_NET_WM_ACTION_CLOSE" })
        EXPECT_TRUE(frame.allowedActions.contains(QString::fromLatin1(action)))
            << action << " not offered: " << frame.allowedActions.join(u' ').toStdString();
}

class StudioWindowWindowManager : public testing::TestWithParam<Screen> {};

} // namespace

// The first start (or one from the frame a run left), a quit, and the start from the frame
// that quit saved: both frames inside the screen, the second where the first was.
TEST_P(StudioWindowWindowManager, TheWholeFrameStartsOnScreenAndComesBackWhereItWas)
{
    const Screen screen = GetParam();
    VirtualDisplay display;
    PrivateSessionBus bus;
    if (const auto missing = startDisplayAndBus(display, bus, screen.size)) {
        SKIP_MISSING_SERVICE() << *missing;
    }
    X11WindowManager manager;
    if (!manager.start(display.display())) {
        SKIP_MISSING_SERVICE() << manager.lastError().toStdString();
    }
    TavrelAppProcess app(bus, display.display());
    if (!screen.savedFrame.isEmpty()) {
        ASSERT_NO_FATAL_FAILURE(saveFrame(app, screen.savedFrame));
    }

    X11WindowManager::Frame first;
    ASSERT_TRUE(comesUp(app, manager, &first)) << said(app);
    std::cout << "[ measured ] " << screen.name << ", first start: " << describe(first) << std::endl;
    expectFramedOnScreen(first, screen.size);
    const auto quit = app.terminate();
    ASSERT_TRUE(quit && *quit == 0) << said(app);
    const QString saved = savedFrameOf(app);
    ASSERT_FALSE(saved.isEmpty());

    X11WindowManager::Frame second;
    ASSERT_TRUE(comesUp(app, manager, &second)) << said(app);
    std::cout << "[ measured ] " << screen.name << ", from the saved \"" << saved.toStdString()
              << "\": " << describe(second) << std::endl;
    expectFramedOnScreen(second, screen.size);
    EXPECT_EQ(second.frame, first.frame) << describe(second) << " after " << describe(first);
    EXPECT_EQ(second.client, first.client) << describe(second) << " after " << describe(first);
    const auto secondQuit = app.terminate();
    ASSERT_TRUE(secondQuit && *secondQuit == 0) << said(app);
    EXPECT_EQ(savedFrameOf(app), saved) << "the frame moved between two starts";
}

INSTANTIATE_TEST_SUITE_P(Screens, StudioWindowWindowManager, testing::ValuesIn(screens),
                         [](const testing::TestParamInfo<Screen>& info) { return std::string(info.param.name); });
