// Nothing of the studio folds out of reach in a window smaller than its least size
// (1040x680). The studio keeps that size inside the window and scrolls: every column and
// the sidebar's buttons stay laid out, the scroll bars show, and the keyboard focus is
// scrolled into sight (Tab, Shift+Tab, a control focused by the program); only the reader's
// drawers fold the columns beside them. What the studio lays over its content (a toast,
// a sheet) lies inside the part that shows, wherever it is scrolled. Checked in the window on
// the offscreen platform (a screen of 800x600), in the built program on weston at 1024x768
// and 800x600, and on Xvfb at 800x600 and 1024x600.
#include "MainReadStudioView.h"
#include "MissingService.h"
#include "OffscreenScreen.h"
#include "PlimPaths.h"
#include "PlimSingleInstance.h"
#include "ReadItemStreamView.h"
#include "ReadSidebarView.h"
#include "ReadStudioViewModel.h"
#include "ReadStudioWindowController.h"
#include "StudioSampleLibrary.h"
#include "StudioSheetHost.h"
#include "SuiteTestHelpers.h"
#include "TavrelAppProcess.h"
#include "VirtualDisplay.h"
#include "WaylandCompositor.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QImage>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

const QStringList sidebarButtons { QStringLiteral("sidebarAddFeedButton"), QStringLiteral("sidebarSaveURLButton"),
                                   QStringLiteral("sidebarImportBookButton") };

// Runs StudioWindowReachOnScreen.DISABLED_<test> with one screen of 800x600.
void expectOnSmallScreen(const char* test)
{
    const auto run = OffscreenScreen::runOnScreen(QStringLiteral("StudioWindowReachOnScreen.DISABLED_") + QString::fromLatin1(test),
                                                  QRect(0, 0, 800, 600));
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("[  PASSED  ] 1 test")) << run.output.toStdString();
}

// The studio window over the sample library, shown on the screen it fits.
struct ShownStudio {
    ShownStudio()
    {
        controller.showWindow();
        window = controller.window();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
        area = window->findChild<QScrollArea*>(QStringLiteral("studioContentArea"));
        view = window->findChild<MainReadStudioView*>();
    }
    ReadStudioViewModel& vm() { return session.viewModel(); }
    QWidget* find(const QString& name) const { return window->findChild<QWidget*>(name); }
    // The part of the view that shows, in the view's coordinates.
    QRect shown() const { return QRect(-view->pos(), area->viewport()->size()); }
    QRect inView(const QWidget* widget) const { return QRect(widget->mapTo(view, QPoint(0, 0)), widget->size()); }
    // Laid out (shown, of some size) inside the view.
    bool laidOut(const QString& name) const
    {
        const QWidget* widget = find(name);
        return widget && widget->isVisible() && !widget->size().isEmpty() && view->rect().contains(inView(widget));
    }
    void scrollHome() const
    {
        area->horizontalScrollBar()->setValue(0);
        area->verticalScrollBar()->setValue(0);
    }
    testing::Message describe() const
    {
        return testing::Message() << "window " << window->width() << "x" << window->height() << ", view " << view->width()
                                  << "x" << view->height() << ", viewport " << area->viewport()->width() << "x"
                                  << area->viewport()->height() << ", sidebar " << view->sidebar()->isVisible()
                                  << ", stream " << view->stream()->isVisible();
    }

    bool forgotten = [] {
        auto defaults = PlimPaths::userDefaults();
        defaults->remove(QString::fromLatin1(ReadStudioWindowController::frameAutosaveName));
        defaults->sync();
        return true;
    }();
    StudioSampleSession session;
    ReadStudioWindowController controller { session.viewModel() };
    ReadStudioWindow* window = nullptr;
    QScrollArea* area = nullptr;
    MainReadStudioView* view = nullptr;
};

const QSize leastSize(ReadStudioWindowController::minimumWidth, ReadStudioWindowController::minimumHeight);

} // namespace

// The window fits the screen; the studio inside keeps its least size, with every column and
// the sidebar's buttons laid out, and scrolls over it with both scroll bars shown.
TEST(StudioWindowReach, InASmallerWindowTheStudioKeepsItsLeastSizeAndScrolls)
{
    expectOnSmallScreen("KeepsItsLeastSizeAndScrolls");
}

TEST(StudioWindowReachOnScreen, DISABLED_KeepsItsLeastSizeAndScrolls)
{
    ShownStudio s;
    ASSERT_TRUE(s.area && s.view);
    const QRect screen = s.window->screen()->availableGeometry();
    ASSERT_TRUE(SuiteTestHelpers::waitUntil([&] {
        return screen.contains(s.window->frameGeometry()) && s.view->size().expandedTo(leastSize) == s.view->size();
    })) << s.describe();
    EXPECT_LT(s.area->viewport()->width(), leastSize.width()) << s.describe();
    EXPECT_LT(s.area->viewport()->height(), leastSize.height()) << s.describe();
    for (QScrollBar* bar : { s.area->horizontalScrollBar(), s.area->verticalScrollBar() }) {
        EXPECT_TRUE(bar->isVisible());
    }
    EXPECT_EQ(s.area->horizontalScrollBar()->maximum(), s.view->width() - s.area->viewport()->width());
    EXPECT_EQ(s.area->verticalScrollBar()->maximum(), s.view->height() - s.area->viewport()->height());
    EXPECT_TRUE(s.view->sidebar()->isVisible()) << s.describe();
    EXPECT_TRUE(s.view->stream()->isVisible()) << s.describe();
    for (const QString& name : sidebarButtons + QStringList { QStringLiteral("settingsButton") })
        EXPECT_TRUE(s.laidOut(name)) << name.toStdString();
    // Scrolled to the top-right corner the header's last button shows, to the bottom-left
    // one the sidebar's last one.
    s.area->horizontalScrollBar()->setValue(s.area->horizontalScrollBar()->maximum());
    s.area->verticalScrollBar()->setValue(0);
    EXPECT_TRUE(s.shown().contains(s.inView(s.find(QStringLiteral("settingsButton"))))) << s.describe();
    s.area->horizontalScrollBar()->setValue(0);
    s.area->verticalScrollBar()->setValue(s.area->verticalScrollBar()->maximum());
    EXPECT_TRUE(s.shown().contains(s.inView(s.find(QStringLiteral("sidebarImportBookButton"))))) << s.describe();
    // The bars are the kit's slim glass ones over the studio's dark ground: the horizontal
    // bar's track past its handle (scrolled home, the handle is at the start) and the corner
    // between the bars are dark, not a light strip of the platform's own.
    const QImage picture = s.window->grab().toImage();
    const qreal ratio = picture.devicePixelRatio();
    const QScrollBar* bar = s.area->horizontalScrollBar();
    const QPoint trackEnd = bar->mapTo(s.window, QPoint(bar->width() - 4, bar->height() / 2));
    const QPoint corner = s.area->mapTo(s.window, QPoint(s.area->width() - 3, s.area->height() - 3));
    for (const QPoint& at : { trackEnd, corner }) {
        const QColor colour = picture.pixelColor(QPoint(qRound(at.x() * ratio), qRound(at.y() * ratio)));
        EXPECT_LT(colour.lightness(), 110) << at.x() << "," << at.y() << " is " << colour.name().toStdString();
    }
}

// Tab and Shift+Tab, from the studio scrolled to its top-left corner, bring every control
// they reach into sight; so does the focus the program moves (as a shortcut does).
TEST(StudioWindowReach, TheKeyboardFocusIsScrolledIntoSight)
{
    expectOnSmallScreen("TheKeyboardFocusIsScrolledIntoSight");
}

TEST(StudioWindowReachOnScreen, DISABLED_TheKeyboardFocusIsScrolledIntoSight)
{
    ShownStudio s;
    ASSERT_TRUE(s.area && s.view);
    ASSERT_TRUE(SuiteTestHelpers::waitUntil([&] { return s.area->horizontalScrollBar()->maximum() > 0; })) << s.describe();
    QWidget* settings = s.find(QStringLiteral("settingsButton"));
    ASSERT_TRUE(settings);
    s.scrollHome();
    ASSERT_FALSE(s.shown().contains(s.inView(settings))) << "the header's last button shows without scrolling";

    // Focused by the program.
    settings->setFocus(Qt::ShortcutFocusReason);
    ASSERT_TRUE(settings->hasFocus());
    EXPECT_TRUE(s.shown().contains(s.inView(settings))) << s.describe();

    // Every stop of the tab order, both ways, reached from the top-left corner.
    for (const bool forward : { true, false }) {
        SCOPED_TRACE(forward ? "Tab" : "Shift+Tab");
        s.find(QStringLiteral("syncFeedsButton"))->setFocus(Qt::OtherFocusReason);
        int scrolledTo = 0;
        bool settingsReached = false;
        for (int step = 0; step < 60; ++step) {
            s.scrollHome();
            QWidget* from = QApplication::focusWidget();
            ASSERT_TRUE(from);
            QTest::keyClick(from, Qt::Key_Tab, forward ? Qt::NoModifier : Qt::ShiftModifier);
            QWidget* focus = QApplication::focusWidget();
            ASSERT_TRUE(focus);
            if (!s.view->isAncestorOf(focus))
                continue;
            // A control inside a page that scrolls itself (the reader's page, its footer at
            // the end) is the page's to bring into sight: the studio shows the page.
            const QAbstractScrollArea* page = nullptr;
            for (QWidget* outer = focus->parentWidget(); outer && outer != s.view; outer = outer->parentWidget())
                if (auto* scrolled = qobject_cast<QAbstractScrollArea*>(outer))
                    page = scrolled;
            if (page) {
                EXPECT_TRUE(s.shown().intersects(s.inView(page->viewport()))) << focus->objectName().toStdString();
                continue;
            }
            const QRect control = s.inView(focus);
            const QRect before(QPoint(0, 0), s.area->viewport()->size());
            // A control larger than the viewport (the page, a list) shows in part.
            if (control.width() <= before.width() && control.height() <= before.height()) {
                EXPECT_TRUE(s.shown().contains(control)) << focus->objectName().toStdString() << " " << s.describe();
                scrolledTo += before.contains(control) ? 0 : 1;
            } else {
                EXPECT_TRUE(s.shown().intersects(control)) << focus->objectName().toStdString();
            }
            settingsReached = settingsReached || focus == settings;
        }
        EXPECT_TRUE(settingsReached);
        EXPECT_GT(scrolledTo, 0) << "no stop needed scrolling";
    }
}

// Opened in a narrow window, the reader's drawers fold the sidebar (and the item stream,
// where they need its room too) and stay whole; closed, the columns come back.
TEST(StudioWindowReach, DrawersOpenedInANarrowWindowFoldTheSidebar)
{
    expectOnSmallScreen("DrawersFoldTheSidebar");
}

TEST(StudioWindowReachOnScreen, DISABLED_DrawersFoldTheSidebar)
{
    ShownStudio s;
    ASSERT_TRUE(s.area && s.view);
    s.vm().setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::allItems));
    s.vm().selectItem(s.session.contents().feedArticleID);
    ASSERT_TRUE(SuiteTestHelpers::waitUntil([&] {
        return s.view->sidebar()->isVisible() && s.view->stream()->isVisible() && s.laidOut(QStringLiteral("readerColumn"));
    })) << s.describe();
    s.vm().setShowHighlightsDrawer(true);
    s.vm().setShowAIDrawer(true);
    const auto drawersWhole = [&] {
        return s.laidOut(QStringLiteral("ReaderHighlightsDrawer")) && s.laidOut(QStringLiteral("ReaderAIDrawer"))
            && s.laidOut(QStringLiteral("readerColumn"));
    };
    ASSERT_TRUE(SuiteTestHelpers::waitUntil([&] { return drawersWhole() && !s.view->sidebar()->isVisible(); })) << s.describe();
    // The studio keeps its least size; the drawers take no more than it.
    EXPECT_EQ(s.view->width(), leastSize.width()) << s.describe();

    s.vm().setShowHighlightsDrawer(false);
    s.vm().setShowAIDrawer(false);
    ASSERT_TRUE(SuiteTestHelpers::waitUntil([&] { return s.view->sidebar()->isVisible() && s.view->stream()->isVisible(); }))
        << s.describe();
    for (const QString& name : sidebarButtons)
        EXPECT_TRUE(s.laidOut(name)) << name.toStdString();
}

// What the studio lays over its content keeps to the part of it that shows: a toast sits
// centred just above the bottom edge of that part, and a sheet (with the layer that dims
// what is under it) inside it, with the studio scrolled anywhere, scrolled while they
// show, and as the window grows (its viewport with it) around a studio that stays put.
TEST(StudioWindowReach, TheToastAndSheetsStayInThePartThatShows)
{
    expectOnSmallScreen("OverlaysStayInThePartThatShows");
}

TEST(StudioWindowReachOnScreen, DISABLED_OverlaysStayInThePartThatShows)
{
    ShownStudio s;
    ASSERT_TRUE(s.area && s.view);
    QScrollBar* across = s.area->horizontalScrollBar();
    QScrollBar* down = s.area->verticalScrollBar();
    ASSERT_TRUE(SuiteTestHelpers::waitUntil([&] { return across->maximum() > 0 && down->maximum() > 0; })) << s.describe();
    QWidget* toast = s.find(QStringLiteral("studioToast"));
    ASSERT_TRUE(toast);
    const auto where = [&](const QWidget* widget) {
        const QRect shown = s.shown();
        const QRect at = s.inView(widget);
        return testing::Message() << "at " << at.x() << "," << at.y() << " " << at.width() << "x" << at.height()
                                  << " in the shown part " << shown.x() << "," << shown.y() << " " << shown.width() << "x"
                                  << shown.height() << "; " << s.describe();
    };
    const auto toastPlaced = [&] {
        const QRect shown = s.shown();
        const QRect at = s.inView(toast);
        return toast->isVisible() && shown.contains(at) && std::abs(at.center().x() - shown.center().x()) <= 2
            && shown.bottom() - at.bottom() <= 22;
    };
    // The toast lasts a moment only: it is said again before each look.
    const auto sayToast = [&] {
        s.vm().showToast(QStringLiteral("Could not save the library: it is locked by another program."), true);
    };
    struct Place {
        const char* name;
        double across;
        double down;
    };
    const Place places[] = { { "top left", 0, 0 }, { "top right", 1, 0 }, { "bottom left", 0, 1 },
                             { "bottom right", 1, 1 }, { "middle", 0.5, 0.5 } };
    const auto scrollTo = [&](const Place& place) {
        across->setValue(qRound(across->maximum() * place.across));
        down->setValue(qRound(down->maximum() * place.down));
    };

    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        // Said with the studio scrolled there.
        scrollTo(place);
        sayToast();
        EXPECT_TRUE(SuiteTestHelpers::waitUntil(toastPlaced)) << where(toast);
        // Said at the top-left corner, then scrolled there: it goes along at once.
        s.scrollHome();
        sayToast();
        ASSERT_TRUE(SuiteTestHelpers::waitUntil(toastPlaced)) << where(toast);
        scrollTo(place);
        EXPECT_TRUE(toastPlaced()) << where(toast);
    }

    // The window grows, the studio stays its size at the top-left corner: only the viewport
    // changes, and the toast follows its bottom edge.
    s.scrollHome();
    sayToast();
    ASSERT_TRUE(SuiteTestHelpers::waitUntil(toastPlaced)) << where(toast);
    const QSize before = s.area->viewport()->size();
    s.window->resize(s.window->size() + QSize(std::min(across->maximum(), 100) - 20, std::min(down->maximum(), 100) - 20));
    ASSERT_TRUE(SuiteTestHelpers::waitUntil([&] {
        return s.area->viewport()->height() > before.height() && s.view->size() == leastSize && s.view->pos() == QPoint(0, 0);
    })) << s.describe();
    sayToast();
    EXPECT_TRUE(SuiteTestHelpers::waitUntil(toastPlaced)) << where(toast);

    // A sheet, and its layer, lie in the part that shows, wherever the studio is scrolled
    // (the settings sheet is the largest).
    s.vm().setShowSettingsSheet(true);
    StudioSheetHost* host = s.view->sheetHost();
    ASSERT_TRUE(host->topSheet());
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        scrollTo(place);
        EXPECT_TRUE(SuiteTestHelpers::waitUntil([&] {
            return s.inView(host) == s.shown() && s.shown().contains(s.inView(host->topSheet()));
        })) << where(host->topSheet());
    }
}

namespace {

QRect rectOf(const QVariant& answer)
{
    const QStringList parts = answer.toString().split(u' ', Qt::SkipEmptyParts);
    if (parts.size() != 4)
        return {};
    return { parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), parts[3].toInt() };
}

} // namespace

// The built program on weston (with a seat, so its window takes the keyboard) on a
// 1024x768 and an 800x600 screen: the sidebar's buttons are laid out, and given the
// keyboard focus each is scrolled into the part of the window that shows.
TEST(StudioWindowReach, OnWaylandTheSidebarButtonsAreLaidOutAndScrollIntoSight)
{
    for (const QSize screen : { QSize(1024, 768), QSize(800, 600) }) {
        SCOPED_TRACE(testing::Message() << screen.width() << "x" << screen.height());
        TavrelAppOnScreen onScreen;
        if (const std::optional<std::string> missing = onScreen.start(TavrelAppOnScreen::Server::westonWithSeat, screen)) {
            SKIP_MISSING_SERVICE() << *missing;
        }
        QRect frame;
        ASSERT_TRUE(onScreen.comesUp(&frame)) << onScreen.said();
        TavrelAppProcess& app = onScreen.app();
        QRect viewport;
        ASSERT_TRUE(TavrelAppProcess::waitFor([&] {
            viewport = rectOf(app.call(QStringLiteral("WidgetInWindow"), { QStringLiteral("studioContentViewport") }));
            return viewport.isValid();
        }, 60000));
        for (const QString& name : sidebarButtons) {
            SCOPED_TRACE(name.toStdString());
            ASSERT_FALSE(rectOf(app.call(QStringLiteral("WidgetInWindow"), { name })).isEmpty()) << "not laid out";
            EXPECT_TRUE(app.call(QStringLiteral("FocusWidget"), { name }).toBool());
            QRect button;
            EXPECT_TRUE(TavrelAppProcess::waitFor([&] {
                button = rectOf(app.call(QStringLiteral("WidgetInWindow"), { name }));
                return viewport.contains(button);
            }, 30000)) << button.x() << "," << button.y() << " " << button.width() << "x" << button.height();
        }
        app.terminate();
    }
}

// The built program on Xvfb on screens lower than the studio (800x600, and a netbook's
// 1024x600), where it scrolls inside its window: the toast of a refused link (an address
// longer than the studio takes, handed over as a later launch hands it) lies wholly inside
// the part of the window that shows, at the top-left corner and as the studio scrolls to
// its top-right and bottom-left corners under it; so does the settings sheet.
TEST(StudioWindowReach, OnX11TheToastAndSettingsLieInThePartOfASmallWindowThatShows)
{
    const QString applicationId = QStringLiteral("com.korvahn.tavrel");
    const QUrl link(QStringLiteral("tavrel://save?url=https://pages.example/") + QString(40000, u'a'));
    for (const QSize screen : { QSize(800, 600), QSize(1024, 600) }) {
        SCOPED_TRACE(testing::Message() << screen.width() << "x" << screen.height());
        VirtualDisplay display;
        PrivateSessionBus bus;
        if (const auto missing = startDisplayAndBus(display, bus, screen)) {
            SKIP_MISSING_SERVICE() << *missing;
        }
        TavrelAppProcess app(bus, display.display());
        ASSERT_TRUE(app.start());
        ASSERT_TRUE(app.waitForWindow()) << app.process().readAll().right(3000).toStdString();
        const auto inWindow = [&](const QString& name) {
            return rectOf(app.call(QStringLiteral("WidgetInWindow"), { name }));
        };
        const QString viewportName = QStringLiteral("studioContentViewport");
        QRect viewport;
        ASSERT_TRUE(TavrelAppProcess::waitFor([&] {
            viewport = inWindow(viewportName);
            return viewport.isValid();
        }, 60000));
        ASSERT_LT(viewport.height(), ReadStudioWindowController::minimumHeight) << "the studio does not scroll";
        QDBusInterface application(applicationId, PlimSingleInstance::objectPath(applicationId),
                                   QStringLiteral("org.freedesktop.Application"), bus.connection());

        // Raises the toast (the refusal of the link), scrolls the studio to show `control` (when given) while it shows,
        // and waits until it lies inside the viewport or is gone (it lasts a few seconds);
        // tried again where it went first. Where it was last seen.
        const auto toastWith = [&](const QString& control) {
            QRect seen;
            for (int attempt = 0; attempt < 3; ++attempt) {
                const QDBusMessage opened = application.call(QStringLiteral("Open"), QStringList { link.toString() }, QVariantMap());
                EXPECT_NE(opened.type(), QDBusMessage::ErrorMessage) << opened.errorMessage().toStdString();
                if (!TavrelAppProcess::waitFor([&] {
                        return app.call(QStringLiteral("ToastMessage")).toString().contains(QStringLiteral("32,767"))
                            && inWindow(QStringLiteral("studioToast")).isValid();
                    }, 30000))
                    continue;
                if (!control.isEmpty()) {
                    EXPECT_TRUE(app.call(QStringLiteral("FocusWidget"), { control }).toBool());
                    EXPECT_TRUE(TavrelAppProcess::waitFor([&] { return inWindow(viewportName).contains(inWindow(control)); }, 30000))
                        << "not scrolled to " << describeRect(inWindow(control));
                }
                QRect toast;
                TavrelAppProcess::waitFor([&] {
                    viewport = inWindow(viewportName);
                    toast = inWindow(QStringLiteral("studioToast"));
                    seen = toast.isValid() ? toast : seen;
                    return !toast.isValid() || viewport.contains(toast);
                }, 30000);
                if (toast.isValid())
                    return toast;
            }
            return seen;
        };
        for (const QString& control : { QString(), QStringLiteral("settingsButton"), QStringLiteral("sidebarImportBookButton") }) {
            SCOPED_TRACE(control.isEmpty() ? std::string("not scrolled") : "scrolled to " + control.toStdString());
            const QRect toast = toastWith(control);
            ASSERT_TRUE(toast.isValid()) << "no toast; " << app.logMessages().right(2000).toStdString();
            EXPECT_TRUE(viewport.contains(toast)) << describeRect(toast) << " outside the shown part " << describeRect(viewport);
        }
        // The settings sheet (the largest), opened without changing a setting, lies there too.
        ASSERT_TRUE(app.call(QStringLiteral("SetSettingsControl"), { QStringLiteral("startInMenuBarOnlyToggle"), QStringLiteral("false") })
                        .toBool());
        QRect sheet;
        EXPECT_TRUE(TavrelAppProcess::waitFor([&] {
            viewport = inWindow(viewportName);
            sheet = inWindow(QStringLiteral("ReadSettingsView"));
            return sheet.isValid() && viewport.contains(sheet);
        }, 30000)) << describeRect(sheet) << " outside the shown part " << describeRect(viewport);
        app.terminate();
    }
}
