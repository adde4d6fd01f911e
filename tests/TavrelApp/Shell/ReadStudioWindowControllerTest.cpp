// The studio window controller: the window is built on first use, keeps its instance
// across close and show, cannot shrink below its minimum, and reopens at its saved frame.
#include "ReadStudioWindowController.h"
#include "MainReadStudioView.h"
#include "PlimPaths.h"
#include "StudioSampleLibrary.h"
#include "UITestHelpers.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

namespace {

void forgetSavedFrame()
{
    auto defaults = PlimPaths::userDefaults();
    defaults->remove(QString::fromLatin1(ReadStudioWindowController::frameAutosaveName));
    defaults->sync();
}

} // namespace

TEST(ReadStudioWindowController, BuildsTheWindowOnFirstShowCentredAtItsDefaultSize)
{
    forgetSavedFrame();
    StudioSampleSession session;
    ReadStudioWindowController controller(session.viewModel());
    EXPECT_EQ(controller.window(), nullptr);
    controller.showWindow();
    ReadStudioWindow* window = controller.window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tavrel — by Korvahn"));
    EXPECT_EQ(window->size(), QSize(1280, 820));
    EXPECT_EQ(window->minimumSize(), QSize(1040, 680));
    EXPECT_NE(window->findChild<MainReadStudioView*>(), nullptr);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Centred (within the window frame's margins).
    EXPECT_LE((window->geometry().center() - screen.center()).manhattanLength(), 8);
    // The minimum holds.
    window->resize(600, 400);
    EXPECT_EQ(window->size(), QSize(1040, 680));
}

TEST(ReadStudioWindowController, ClosingHidesTheSameWindowAndShowingBringsItBack)
{
    StudioSampleSession session;
    ReadStudioWindowController controller(session.viewModel());
    controller.showWindow();
    QPointer<ReadStudioWindow> first = controller.window();
    EXPECT_TRUE(first->close());
    EXPECT_FALSE(first->isVisible());
    ASSERT_TRUE(first) << "closing must not destroy the window";
    controller.showWindow();
    EXPECT_EQ(controller.window(), first.data());
    EXPECT_TRUE(first->isVisible());
    // A minimised window is restored by the next show.
    first->showMinimized();
    controller.showWindow();
    EXPECT_FALSE(first->windowState() & Qt::WindowMinimized);
}

TEST(ReadStudioWindowController, ReopensAtTheSavedFrame)
{
    forgetSavedFrame();
    StudioSampleSession session;
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect moved(screen.left() + 37, screen.top() + 23, 1111, 707);
    {
        ReadStudioWindowController controller(session.viewModel());
        controller.showWindow();
        controller.window()->setGeometry(moved);
        controller.window()->close(); // saves the frame
    }
    EXPECT_EQ(ReadStudioWindowController::savedFrame(), std::optional<QRect>(moved));
    ReadStudioWindowController again(session.viewModel());
    again.showWindow();
    EXPECT_EQ(again.window()->geometry(), moved);
}

TEST(ReadStudioWindowController, FrameTextRoundTripsAndRejectsNonsense)
{
    for (const QRect& frame : { QRect(0, 0, 1280, 820), QRect(-300, 40, 1040, 680), QRect(5, 6, 7, 8) }) {
        for (const bool maximized : { false, true }) {
            bool readMaximized = !maximized;
            EXPECT_EQ(ReadStudioWindowController::decodeFrame(ReadStudioWindowController::encodeFrame(frame, maximized),
                                                              &readMaximized),
                      std::optional<QRect>(frame));
            EXPECT_EQ(readMaximized, maximized);
        }
    }
    for (const char* text : { "", "1 2 3", "a b c d", "0 0 0 100", "0 0 100 -5", "0 0 999999 10", "1 2 3 4 5 6" })
        EXPECT_FALSE(ReadStudioWindowController::decodeFrame(QString::fromLatin1(text))) << text;

    // A frame left on a screen that is gone is not used: the window opens centred.
    auto defaults = PlimPaths::userDefaults();
    defaults->setValue(QString::fromLatin1(ReadStudioWindowController::frameAutosaveName),
                       QStringLiteral("50000 50000 1200 800"));
    defaults->sync();
    EXPECT_FALSE(ReadStudioWindowController::savedFrame());
    forgetSavedFrame();
}
