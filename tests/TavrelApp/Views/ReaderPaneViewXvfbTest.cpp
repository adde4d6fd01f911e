// The studio window on a real X server (Qt's X11 platform), 1040 by 720: an item chosen
// with a click in the list, the highlights drawer opened with a click on the reader's
// toolbar, then the AI drawer with a click or from the keyboard, all pressed through the X
// server (xdotool). The AI drawer asks for more width than the reader has until the studio
// gives it, which squeezes the reading column away for a moment. The keyboard focus stays
// where the user left it (the list, the page, the toolbar's button) and no drawer control
// holds it: the highlights drawer's copy button shows no focus ring on the screen. Run on
// a screen as wide as the window and on a wider one.
#include "ItemStreamModel.h"
#include "MissingService.h"
#include "MainReadStudioView.h"
#include "ReadStudioWindowController.h"
#include "ReaderPaneView.h"
#include "StudioSampleLibrary.h"
#include "SuiteTestHelpers.h"
#include "UITestHelpers.h"
#include "VirtualDisplay.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace {

// Set in the process that runs a test on the X server; its value is the screen's size.
constexpr char screenVariable[] = "TAVREL_DRAWERS_TEST_SCREEN";

// Runs `test` of this program again in a process of its own on a fresh X server of `screen`.
void runOnXServer(const char* test, const QSize& screen)
{
    VirtualDisplay display;
    if (!display.start(screen))
        SKIP_MISSING_SERVICE() << "needs Xvfb (xvfb)";
    if (!display.runClient(QStringLiteral("xdotool"), { QStringLiteral("getmouselocation") }))
        SKIP_MISSING_SERVICE() << "needs xdotool (xdotool): " << display.lastError().toStdString();
    const auto run = SuiteTestHelpers::runSelf(QString::fromLatin1(test),
                                               { { QString::fromLatin1(screenVariable),
                                                   QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height()) },
                                                 { QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb") },
                                                 { QStringLiteral("DISPLAY"), display.display() },
                                                 { QStringLiteral("WAYLAND_DISPLAY"), QString() } },
                                               300000);
    if (run.output.contains("Could not load the Qt platform plugin \"xcb\""))
        SKIP_MISSING_SERVICE() << "Qt's X11 platform plugin is missing (qt6-qpa-plugins)";
    ASSERT_TRUE(run.finished) << "the test on the X server did not finish:\n" << run.output.constData();
    EXPECT_EQ(run.exitCode, 0) << run.output.constData();
    EXPECT_TRUE(run.output.contains("[  PASSED  ] 1 test.")) << run.output.constData();
}

bool xdotool(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A click of the first button on `widget` at `point` (its middle when none), through the X
// server: the pointer is moved there until the widget has seen it come in (the window
// system places it where Qt does; moved again when the layout moves the widget meanwhile),
// then pressed and released.
bool clickThroughX(QWidget* widget, std::optional<QPoint> point = {})
{
    const auto target = [&] { return widget->mapToGlobal(point.value_or(widget->rect().center())); };
    bool entered = false;
    for (int attempt = 0; attempt < 5 && !entered; ++attempt) {
        const QPoint to = target();
        if (!xdotool({ QStringLiteral("mousemove"), QString::number(to.x()), QString::number(to.y()) }))
            return false;
        UITestHelpers::waitFor([&] { return widget->underMouse() || target() != to; }, 20000);
        entered = widget->underMouse() && target() == to;
    }
    return entered && xdotool({ QStringLiteral("click"), QStringLiteral("1") });
}

// What the X server shows of `widget` now.
QImage onScreen(QWidget* widget)
{
    QWidget* top = widget->window();
    const QRect where(widget->mapTo(top, QPoint(0, 0)), widget->size());
    return top->screen()->grabWindow(top->winId(), where.x(), where.y(), where.width(), where.height()).toImage();
}

std::string describe(const QWidget* widget)
{
    return widget ? widget->objectName().toStdString() + " (" + widget->metaObject()->className() + ")" : "nothing";
}

} // namespace

TEST(ReaderPaneViewXvfb, OpeningTheDrawersLeavesTheFocusWhereItWas)
{
    const QSize screens[] = { QSize(1040, 760), QSize(1600, 900) };
    const QByteArray screen = qgetenv(screenVariable);
    if (screen.isEmpty()) {
        for (const QSize& size : screens) {
            SCOPED_TRACE(QStringLiteral("screen %1x%2").arg(size.width()).arg(size.height()).toStdString());
            runOnXServer("ReaderPaneViewXvfb.OpeningTheDrawersLeavesTheFocusWhereItWas", size);
        }
        return;
    }
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));

    enum class Start { list, page, aiButton };
    const struct {
        const char* name;
        Start start; // where the keyboard is when the AI drawer opens
    } cases[] = {
        { "the list clicked", Start::list },
        { "the page clicked", Start::page },
        { "the AI drawer opened from the keyboard", Start::aiButton },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StudioSampleSession session;
        ReadStudioViewModel& vm = session.viewModel();
        ReadStudioWindowController controller(vm);
        controller.showWindow();
        ReadStudioWindow* window = controller.window();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 60000));
        window->resize(1040, 720);
        ASSERT_TRUE(UITestHelpers::waitFor([&] { return window->size() == QSize(1040, 720); }));
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window, 60000));
        const auto focus = [&] { return window->focusWidget(); };

        auto* studio = window->findChild<MainReadStudioView*>();
        ASSERT_NE(studio, nullptr);
        ReaderPaneView* pane = studio->readerPane();
        auto* list = window->findChild<QAbstractItemView*>(QStringLiteral("itemStreamList"));
        ASSERT_NE(list, nullptr);
        // The item chosen as a user does: a click on its row.
        vm.setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::allItems));
        QModelIndex row;
        ASSERT_TRUE(UITestHelpers::waitFor([&] {
            for (int r = 0; r < list->model()->rowCount() && !row.isValid(); ++r)
                if (list->model()->index(r, 0).data(ItemStreamModel::IdRole).toUuid() == session.contents().feedArticleID)
                    row = list->model()->index(r, 0);
            return row.isValid();
        }));
        list->scrollTo(row);
        ASSERT_TRUE(clickThroughX(list->viewport(), list->visualRect(row).center()));
        ASSERT_TRUE(UITestHelpers::waitFor([&] { return pane->face() == ReaderPaneView::Face::reader && focus() == list; }))
            << "focus on " << describe(focus());
        QWidget* page = pane->readingFocusTarget();
        ASSERT_NE(page, nullptr);
        if (c.start != Start::list) {
            // A click low on the page, below its text.
            ASSERT_TRUE(clickThroughX(page, QPoint(page->width() / 2, page->height() - 12)));
            ASSERT_TRUE(UITestHelpers::waitFor([&] { return focus() == page; })) << "focus on " << describe(focus());
        }

        auto* highlightsButton = window->findChild<QWidget*>(QStringLiteral("toolbarHighlights"));
        auto* aiButton = window->findChild<QWidget*>(QStringLiteral("toolbarAI"));
        ASSERT_TRUE(highlightsButton && aiButton);
        ASSERT_TRUE(clickThroughX(highlightsButton));
        ASSERT_TRUE(UITestHelpers::waitFor([&] { return vm.showHighlightsDrawer(); }));
        QWidget* expected = c.start == Start::list ? static_cast<QWidget*>(list) : page;
        if (c.start == Start::aiButton) {
            // Reached with Tab (as the reader's tests do it), pressed with Space.
            aiButton->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(UITestHelpers::waitFor([&] { return focus() == aiButton; })) << "focus on " << describe(focus());
            ASSERT_TRUE(xdotool({ QStringLiteral("key"), QStringLiteral("space") }));
            expected = aiButton;
        } else {
            ASSERT_TRUE(UITestHelpers::waitFor([&] { return aiButton->isVisible(); }));
            ASSERT_TRUE(clickThroughX(aiButton));
        }
        ASSERT_TRUE(UITestHelpers::waitFor([&] { return vm.showAIDrawer(); }));
        auto* copy = window->findChild<QWidget*>(QStringLiteral("copyMarkdownButton"));
        auto* aiClose = window->findChild<QWidget*>(QStringLiteral("aiCloseButton"));
        ASSERT_TRUE(copy && aiClose);
        // Both drawers and the column beside them shown, the window as wide as they need.
        ASSERT_TRUE(UITestHelpers::waitFor([&] {
            return copy->isVisible() && aiClose->isVisible() && page->isVisible() && window->width() >= window->minimumWidth();
        }));
        if (c.start == Start::list && !list->isVisible())
            expected = page; // folded away for the drawers
        EXPECT_TRUE(UITestHelpers::waitFor([&] { return focus() == expected; }, 20000))
            << "focus on " << describe(focus()) << ", not " << describe(expected);
        EXPECT_TRUE(focus() && focus()->isVisible()) << "focus on " << describe(focus());

        // The copy button as the X server shows it has no focus ring: given the focus, it
        // shows one (the pointer away from it, so that nothing else changes its look).
        const QPoint corner = window->mapToGlobal(QPoint(4, window->height() - 4));
        ASSERT_TRUE(xdotool({ QStringLiteral("mousemove"), QString::number(corner.x()), QString::number(corner.y()) }));
        ASSERT_TRUE(UITestHelpers::waitFor([&] { return !copy->underMouse(); }));
        const QImage unfocused = onScreen(copy);
        ASSERT_FALSE(unfocused.isNull());
        copy->setFocus(Qt::TabFocusReason);
        EXPECT_TRUE(UITestHelpers::waitFor([&] { return onScreen(copy) != unfocused; }, 20000))
            << "the copy button showed its focus ring before it was given the focus";
    }
}
