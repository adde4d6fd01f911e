// The tray controller over a real view model. The offscreen platform has no system tray,
// so most of these tests also show that the controller works without one: its face
// (picture, badge, tooltip), its quick menu and its panel follow the state all the same.
// Four tests run on an X server, three of them beside a tray host of ours: one reads the
// item over D-Bus and clicks it as a desktop's panel does; one clicks it while a window is
// shown, there and on a Wayland compositor; one launches the application there and checks
// the studio window's place in the taskbar and that closing it keeps the application. The
// fourth closes the panel by a click in another window and by Escape, there and on a
// Wayland compositor.
#include "MenuBarReadController.h"
#include "MenuBarReadPopoverView.h"
#include "MenuBarWidgets.h"
#include "MissingService.h"
#include "PlimTaskbarPresence.h"
#include "ReadStudioWindowController.h"
#include "StatusNotifierHost.h"
#include "StudioSampleLibrary.h"
#include "SuiteTestHelpers.h"
#include "TavrelAppDelegate.h"
#include "UITestHelpers.h"
#include "VirtualDisplay.h"
#include "WaylandCompositor.h"

#include "LumiformTheme.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QProcess>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>

namespace {

struct Tray {
    explicit Tray(StudioSampleSession& session)
        : controller(session.viewModel(), [this] { ++opens; })
    {
        controller.onQuit = [this] { ++quits; };
    }
    QAction* action(const char* name)
    {
        return controller.quickMenu()->findChild<QAction*>(QString::fromLatin1(name));
    }
    QStringList titles()
    {
        QStringList result;
        for (QAction* action : controller.quickMenu()->actions())
            result << (action->isSeparator() ? QStringLiteral("---") : action->text());
        return result;
    }
    int opens = 0;
    int quits = 0;
    MenuBarReadController controller;
};

void notifySpeech(StudioSampleSession& session)
{
    if (session.fakes().speech->changeCallback)
        session.fakes().speech->changeCallback();
}

// Set in the process that runs a test on the X server beside the tray host.
constexpr char desktopSessionVariable[] = "TAVREL_TRAY_TEST_DESKTOP";

// Runs `test` of this program again in a process of its own on a fresh X server (Qt's X11
// platform), with a private session bus for the tray host the test starts there.
void runInDesktopSession(const char* test)
{
    VirtualDisplay display;
    if (!display.start()) {
        SKIP_MISSING_SERVICE() << "needs Xvfb (xvfb)";
    }
    SuiteTestHelpers::PrivateBus bus;
    if (!bus.isRunning()) {
        SKIP_MISSING_SERVICE() << "dbus-daemon is not available (dbus-daemon)";
    }
    const auto run = SuiteTestHelpers::runSelf(QString::fromLatin1(test),
                                               { { QString::fromLatin1(desktopSessionVariable), QStringLiteral("1") },
                                                 { QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb") },
                                                 { QStringLiteral("DISPLAY"), display.display() },
                                                 { QStringLiteral("WAYLAND_DISPLAY"), QString() },
                                                 { QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address() } },
                                               300000);
    if (run.output.contains("Could not load the Qt platform plugin \"xcb\"")) {
        SKIP_MISSING_SERVICE() << "Qt's X11 platform plugin is missing (qt6-qpa-plugins)";
    }
    ASSERT_TRUE(run.finished) << "the test on the X server did not finish:\n" << run.output.constData();
    EXPECT_EQ(run.exitCode, 0) << run.output.constData();
    EXPECT_TRUE(run.output.contains("[  PASSED  ] 1 test.")) << run.output.constData();
}

// Set in the process that runs a test on a Wayland compositor beside the tray host: the X
// display the compositor's seat takes its pointer from.
constexpr char waylandSeatVariable[] = "TAVREL_TRAY_TEST_WAYLAND_SEAT";

// Runs `test` of this program again in a process of its own as a client of a fresh weston
// with a seat (Qt's Wayland platform), with a private session bus for the tray host.
void runInWaylandSession(const char* test)
{
    WaylandCompositor compositor;
    if (!compositor.start(WaylandCompositor::Kind::WithSeat)) {
        SKIP_MISSING_SERVICE() << compositor.lastError().toStdString();
    }
    SuiteTestHelpers::PrivateBus bus;
    if (!bus.isRunning()) {
        SKIP_MISSING_SERVICE() << "dbus-daemon is not available (dbus-daemon)";
    }
    const QProcessEnvironment client = compositor.environment();
    const auto run = SuiteTestHelpers::runSelf(QString::fromLatin1(test),
                                               { { QString::fromLatin1(desktopSessionVariable), QStringLiteral("1") },
                                                 { QString::fromLatin1(waylandSeatVariable), compositor.seatDisplay() },
                                                 { QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland") },
                                                 { QStringLiteral("WAYLAND_DISPLAY"), compositor.socketPath() },
                                                 { QStringLiteral("XDG_RUNTIME_DIR"), client.value(QStringLiteral("XDG_RUNTIME_DIR")) },
                                                 { QStringLiteral("DISPLAY"), QString() },
                                                 { QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address() } },
                                               300000);
    ASSERT_TRUE(run.finished) << "the test on the compositor did not finish:\n" << run.output.constData();
    EXPECT_EQ(run.exitCode, 0) << run.output.constData() << "\nweston:\n" << compositor.log().toStdString();
    EXPECT_TRUE(run.output.contains("[  PASSED  ] 1 test.")) << run.output.constData();
}

// Runs `test` in a process of its own on an X server, then on a Wayland compositor.
void runOnX11AndWayland(const char* test)
{
    {
        SCOPED_TRACE("on X11");
        runInDesktopSession(test);
    }
    SCOPED_TRACE("on Wayland");
    runInWaylandSession(test);
}

// A window of the application, shown: it counts the presses and the pointer's leaving.
class ShownWindow : public QWidget {
public:
    int presses = 0;
    int enters = 0;
    int leaves = 0;

protected:
    void enterEvent(QEnterEvent* event) override
    {
        ++enters;
        QWidget::enterEvent(event);
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        ++presses;
        QWidget::mousePressEvent(event);
    }
    void leaveEvent(QEvent* event) override
    {
        ++leaves;
        QWidget::leaveEvent(event);
    }
};

// Runs xdotool with `arguments` on the X display `display`.
bool xdotoolOn(const QString& display, const QStringList& arguments)
{
    QProcess xdotool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    xdotool.setProcessEnvironment(environment);
    xdotool.start(QStringLiteral("xdotool"), arguments);
    return xdotool.waitForFinished(30000) && xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
}

bool moveTo(const QString& display, int x, int y)
{
    return xdotoolOn(display, { QStringLiteral("mousemove"), QString::number(x), QString::number(y) });
}

bool click(const QString& display)
{
    return xdotoolOn(display, { QStringLiteral("click"), QStringLiteral("1") });
}

// How much of the bottom trailing quarter of `image` is the badge's accent colour.
double accentShareOfBadgeCorner(const QImage& image)
{
    const QColor accent = PlimProductPalettes::accentColor(PlimProductPalette::deepAmber);
    int matching = 0;
    int total = 0;
    for (int y = image.height() / 2; y < image.height(); ++y) {
        for (int x = image.width() / 2; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            ++total;
            matching += pixel.alpha() > 200 && std::abs(pixel.red() - accent.red()) < 24
                && std::abs(pixel.green() - accent.green()) < 24 && std::abs(pixel.blue() - accent.blue()) < 24;
        }
    }
    return total ? double(matching) / total : 0;
}

// The picture the controller's face shows at `size`, as a tray serves it.
QImage facePicture(const MenuBarReadController& controller, const QSize& size)
{
    return controller.face().icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace

TEST(MenuBarReadController, WorksWithoutASystemTray)
{
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "the offscreen platform has no tray";
    StudioSampleSession session(false);
    Tray tray(session);
    EXPECT_FALSE(tray.controller.hasTrayIcon());
    EXPECT_EQ(tray.controller.trayIcon(), nullptr);
    // No unread items: the book, no badge, and the tooltip names the count.
    const auto& face = tray.controller.face();
    EXPECT_EQ(face.symbol, QStringLiteral("book.pages.fill"));
    EXPECT_TRUE(face.isTemplate);
    EXPECT_EQ(face.badge, QString());
    EXPECT_EQ(face.toolTip, QStringLiteral("Tavrel · 0 unread · Right-click for quick menu"));
    EXPECT_FALSE(face.icon.isNull());
    // The panel opens and closes all the same.
    tray.controller.togglePopover();
    EXPECT_TRUE(tray.controller.isPopoverShown());
    tray.controller.togglePopover();
    EXPECT_FALSE(tray.controller.isPopoverShown());
}

TEST(MenuBarReadController, BadgeIsCappedAtNineHundredNinetyNineButTheTooltipIsNot)
{
    StudioSampleLibrary::Options options;
    options.extraFeedItems = 1500;
    options.withBooks = false;
    StudioSampleSession session(true, PlimLanguage::en, options);
    Tray tray(session);
    const qsizetype unread = session.viewModel().unreadTotalCount();
    ASSERT_GT(unread, 999);
    EXPECT_EQ(tray.controller.face().badge, QStringLiteral(" 999"));
    EXPECT_EQ(tray.controller.face().toolTip,
              QStringLiteral("Tavrel · %1 unread · Right-click for quick menu").arg(unread));

    // Marking everything read takes the badge away (after the change took effect).
    session.viewModel().setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::allItems));
    session.viewModel().markVisibleItemsRead();
    EXPECT_TRUE(UITestHelpers::waitFor([&] { return tray.controller.face().badge.isEmpty(); }));
    EXPECT_EQ(tray.controller.face().toolTip, QStringLiteral("Tavrel · 0 unread · Right-click for quick menu"));
}

TEST(MenuBarReadController, ReadAloudTurnsTheIconIntoTheAmberSpeakerUntilPaused)
{
    StudioSampleSession session;
    Tray tray(session);
    FakeSpeech* speech = session.fakes().speech;
    const struct { bool speaking; bool paused; const char* symbol; bool isTemplate; const char* audioTitle; } cases[] = {
        { true, false, "speaker.wave.2.fill", false, "Pause Audio Read-Aloud" },
        { true, true, "book.pages.fill", true, "Play Audio Read-Aloud" },
        { false, false, "book.pages.fill", true, "Play Audio Read-Aloud" },
    };
    for (const auto& c : cases) {
        speech->speaking = c.speaking;
        speech->paused = c.paused;
        notifySpeech(session);
        EXPECT_TRUE(UITestHelpers::waitFor([&] { return tray.controller.face().symbol == QString::fromLatin1(c.symbol); }))
            << c.symbol;
        EXPECT_EQ(tray.controller.face().isTemplate, c.isTemplate);
        EXPECT_EQ(tray.action("trayToggleAudio")->text(), QString::fromLatin1(c.audioTitle));
    }
}

TEST(MenuBarReadController, QuickMenuCallsTheRightOperationsInEnglishAndTurkish)
{
    for (const PlimLanguage language : { PlimLanguage::en, PlimLanguage::tr }) {
        StudioSampleSession session(true, language);
        ReadStudioViewModel& viewModel = session.viewModel();
        Tray tray(session);
        if (language == PlimLanguage::en) {
            EXPECT_EQ(tray.titles(), (QStringList { "Save URL from Clipboard", "Resume Last Read", "Play Audio Read-Aloud",
                                                    "Refresh Feeds Now", "---", "Open Tavrel Studio", "Quit Tavrel" }));
        } else {
            EXPECT_EQ(tray.titles(), (QStringList { "Panodaki URL'yi Kaydet", "Son Okunana Devam Et", "Sesli Okumayı Başlat",
                                                    "Beslemeleri Şimdi Yenile", "---", "Tavrel Stüdyoyu Aç", "Tavrel'den Çık" }));
        }
        EXPECT_EQ(tray.action("trayQuit")->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));

        // Save from the clipboard: the page is fetched from the address on it.
        session.fakes().clipboard->value = QStringLiteral("https://example.org/page");
        tray.action("traySaveClipboard")->trigger();
        ASSERT_EQ(session.fakes().articles->calls.size(), 1);
        EXPECT_EQ(session.fakes().articles->calls[0].url, QUrl(QStringLiteral("https://example.org/page")));

        // Resume: the last-read item is selected and the studio is asked for.
        int studioRequests = 0;
        viewModel.onOpenStudioRequested = [&] { ++studioRequests; };
        const auto last = viewModel.lastReadItem();
        viewModel.setSelectedItemID(std::nullopt);
        tray.action("trayResume")->trigger();
        EXPECT_EQ(viewModel.selectedItemID(), std::optional<QUuid>(last->id));
        EXPECT_EQ(studioRequests, 1);

        // Play starts the selected item; once speaking it pauses, and paused it resumes.
        tray.action("trayToggleAudio")->trigger();
        EXPECT_TRUE(session.fakes().speech->speaking);
        EXPECT_EQ(session.fakes().speech->itemID, std::optional<QUuid>(last->id));
        tray.action("trayToggleAudio")->trigger();
        EXPECT_TRUE(session.fakes().speech->paused);
        tray.action("trayToggleAudio")->trigger();
        EXPECT_FALSE(session.fakes().speech->paused);

        tray.action("trayRefresh")->trigger();
        EXPECT_EQ(session.fakes().feedSync->syncAllCalls.size(), 1);
        tray.action("trayOpenStudio")->trigger();
        EXPECT_EQ(tray.opens, 1);
        tray.action("trayQuit")->trigger();
        EXPECT_EQ(tray.quits, 1);
    }
}

TEST(MenuBarReadController, LanguageChangeRerendersTheTooltipAndTheNextMenu)
{
    StudioSampleSession session(false);
    Tray tray(session);
    session.viewModel().setLanguage(PlimLanguage::tr);
    EXPECT_TRUE(UITestHelpers::waitFor([&] {
        return tray.controller.face().toolTip == QStringLiteral("Tavrel · 0 okunmamış · Hızlı menü için sağ tık");
    }));
    EXPECT_EQ(tray.titles().first(), QStringLiteral("Panodaki URL'yi Kaydet"));
}

TEST(MenuBarReadController, OpenStudioFromThePanelClosesItFirst)
{
    StudioSampleSession session;
    Tray tray(session);
    tray.controller.showPopover();
    ASSERT_TRUE(tray.controller.isPopoverShown());
    auto* open = tray.controller.popoverView()->findChild<QAbstractButton*>(QStringLiteral("popoverOpenStudio"));
    ASSERT_NE(open, nullptr);
    open->click();
    EXPECT_FALSE(tray.controller.isPopoverShown());
    EXPECT_EQ(tray.opens, 1);
    // Opening the quick menu closes the panel too.
    tray.controller.showPopover();
    emit tray.controller.quickMenu()->aboutToShow();
    EXPECT_FALSE(tray.controller.isPopoverShown());
}

// The resume card's two-line title is shown whole (accents above, descenders below) every
// time the panel opens, also the first time after the card's progress bar appeared while it
// was closed; in both languages (their captions and metadata differ in length).
TEST(MenuBarReadController, ResumeTitleIsWholeTheFirstTimeThePanelOpensAfterItsProgressBarAppears)
{
    for (const PlimLanguage language : { PlimLanguage::en, PlimLanguage::tr }) {
        SCOPED_TRACE(language == PlimLanguage::en ? "en" : "tr");
        StudioSampleSession session(true, language);
        ReadStudioViewModel& viewModel = session.viewModel();
        ReadingItem item;
        for (const ReadingItem& sample : session.contents().items)
            if (sample.id == session.contents().webArticleID)
                item = sample;
        ASSERT_FALSE(item.id.isNull());
        item.id = QUuid::createUuid();
        item.guid = item.url = QStringLiteral("https://harbour.example/") + item.id.toString(QUuid::WithoutBraces);
        item.title = QStringLiteral("Çağdaş Gölgeler: the quiet journeys of Ağrı's shepherds, gypsy lanterns and "
                                    "the Íñigo family's logbooks through a long Ýpsilon winter");
        item.readingProgress = 0;
        item.lastOpenedAt = QDateTime::currentDateTimeUtc().addDays(1);
        ASSERT_TRUE(session.addItems({ item }));
        Tray tray(session);
        auto* title = tray.controller.popoverView()->findChild<QLabel*>(QStringLiteral("popoverResumeTitle"));
        ASSERT_NE(title, nullptr);
        // The label is as tall as its lines, measured in its own font.
        const auto shownWhole = [&]() -> testing::AssertionResult {
            const QString text = title->text();
            const int lines = int(text.count(u'\n')) + 1;
            const int needed = QFontMetrics(title->font())
                                   .boundingRect(QRect(0, 0, title->width(), 10000), Qt::TextWordWrap, text)
                                   .height();
            if (lines != 2)
                return testing::AssertionFailure() << "not two lines: " << text.toStdString();
            if (!title->isVisible() || title->height() < needed)
                return testing::AssertionFailure() << "the title's " << lines << " lines need " << needed
                                                   << " pixels, the label has " << title->height() << " (it asks for "
                                                   << title->heightForWidth(title->width()) << ")";
            return testing::AssertionSuccess();
        };
        QWidget* bar = nullptr;
        for (auto* progress : tray.controller.popoverView()->findChildren<MenuBarProgressBar*>())
            if (progress->objectName() != QStringLiteral("popoverAudioProgress"))
                bar = progress;
        ASSERT_NE(bar, nullptr);

        // Shown, then closed once what the panel posted meanwhile has been delivered (as
        // between a user's openings).
        const auto close = [&] {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            tray.controller.closePopover();
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        };
        // The first opening, its widgets polished as it opens.
        tray.controller.showPopover();
        ASSERT_TRUE(tray.controller.isPopoverShown());
        ASSERT_EQ(tray.controller.popoverView()->state().resumeTitle, item.title);
        EXPECT_FALSE(bar->isVisible());
        EXPECT_TRUE(shownWhole());
        close();
        tray.controller.showPopover();
        EXPECT_TRUE(shownWhole());
        close();

        // Read on in the studio while the panel is closed: the bar appears with the next opening.
        viewModel.updateArticleScrollProgress(item.id, 0.42);
        for (int opening = 0; opening < 2; ++opening) {
            SCOPED_TRACE(opening);
            tray.controller.showPopover();
            ASSERT_TRUE(tray.controller.isPopoverShown());
            EXPECT_TRUE(bar->isVisible());
            EXPECT_TRUE(shownWhole());
            close();
        }
    }
}

TEST(MenuBarReadController, AfterTearDownChangesNoLongerRender)
{
    StudioSampleSession session;
    Tray tray(session);
    tray.controller.showPopover();
    tray.controller.tearDown();
    EXPECT_TRUE(tray.controller.isTornDown());
    EXPECT_FALSE(tray.controller.isPopoverShown());
    EXPECT_FALSE(tray.controller.hasTrayIcon());
    const QString before = tray.controller.face().toolTip;
    session.viewModel().setLanguage(PlimLanguage::tr);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(tray.controller.face().toolTip, before);
    tray.controller.showPopover();
    EXPECT_FALSE(tray.controller.isPopoverShown());
}

// A desktop's tray shows the item the controller makes: its picture (with the unread badge
// while something is unread, the amber speaker while reading aloud), its tooltip in the
// interface language, and a click on it opens and closes the panel. Torn down, the item
// leaves the tray.
TEST(MenuBarReadControllerTray, ADesktopTrayShowsTheFaceAndOpensThePanel)
{
    if (qEnvironmentVariableIsEmpty(desktopSessionVariable)) {
        runInDesktopSession("MenuBarReadControllerTray.ADesktopTrayShowsTheFaceAndOpensThePanel");
        return;
    }
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    StatusNotifierHost host;
    ASSERT_TRUE(host.isRunning()) << host.lastError().toStdString();
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable()) << "Qt finds the tray host on the session bus";

    StudioSampleSession session;
    // The icon is shown with its picture from the start (Qt warns about an icon shown blank).
    static QStringList warnings;
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtWarningMsg)
            warnings << text;
    });
    std::optional<Tray> made;
    made.emplace(session);
    qInstallMessageHandler(previous);
    Tray& tray = *made;
    EXPECT_FALSE(warnings.join(u'\n').contains(QStringLiteral("QSystemTrayIcon"))) << warnings.join(u'\n').toStdString();
    ASSERT_TRUE(tray.controller.hasTrayIcon());
    const QString address = host.waitForItem();
    ASSERT_FALSE(address.isEmpty()) << "the tray icon registered no item with the host";

    // Reads the item until `condition` holds for what the panel shows.
    std::optional<StatusNotifierHost::Item> shown;
    const auto showsWhen = [&](const std::function<bool(const StatusNotifierHost::Item&)>& condition) {
        return UITestHelpers::waitFor([&] {
            shown = host.read(address);
            return shown && condition(*shown);
        }, 60000);
    };
    const auto showsTheFace = [&] {
        return showsWhen([&](const StatusNotifierHost::Item& item) {
            const QImage picture = item.largestIcon();
            return item.toolTipTitle == tray.controller.face().toolTip && !picture.isNull()
                && picture == facePicture(tray.controller, picture.size());
        });
    };

    // Unread items: the book with the count's badge, and the count in the tooltip.
    const qsizetype unread = session.viewModel().unreadTotalCount();
    ASSERT_GT(unread, 0);
    ASSERT_TRUE(showsTheFace()) << (shown ? shown->toolTipTitle.toStdString() : std::string("no answer"));
    EXPECT_EQ(shown->toolTipTitle, QStringLiteral("Tavrel · %1 unread · Right-click for quick menu").arg(unread));
    EXPECT_EQ(shown->status, QStringLiteral("Active"));
    EXPECT_GE(shown->largestIcon().width(), 32);
    EXPECT_GT(accentShareOfBadgeCorner(shown->largestIcon()), 0.2) << "the badge shows";
    const QImage bookWithBadge = shown->largestIcon();

    // Everything read: no badge, and the tooltip says so.
    session.viewModel().setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::allItems));
    session.viewModel().markVisibleItemsRead();
    ASSERT_TRUE(showsWhen([](const StatusNotifierHost::Item& item) {
        return item.toolTipTitle == QStringLiteral("Tavrel · 0 unread · Right-click for quick menu");
    }));
    ASSERT_TRUE(showsTheFace());
    EXPECT_EQ(accentShareOfBadgeCorner(shown->largestIcon()), 0) << "no badge";
    EXPECT_TRUE(shown->largestIcon() != bookWithBadge) << "the picture changed";
    const QImage plainBook = shown->largestIcon();

    // Reading aloud: the amber speaker; paused, the book again.
    FakeSpeech* speech = session.fakes().speech;
    speech->speaking = true;
    notifySpeech(session);
    ASSERT_TRUE(UITestHelpers::waitFor([&] { return tray.controller.face().symbol == QStringLiteral("speaker.wave.2.fill"); }));
    ASSERT_TRUE(showsTheFace());
    EXPECT_TRUE(shown->largestIcon() != plainBook) << "the speaker replaced the book";
    speech->paused = true;
    notifySpeech(session);
    ASSERT_TRUE(showsWhen([&](const StatusNotifierHost::Item& item) { return item.largestIcon() == plainBook; }));

    // The tooltip follows the interface language.
    session.viewModel().setLanguage(PlimLanguage::tr);
    ASSERT_TRUE(showsWhen([](const StatusNotifierHost::Item& item) {
        return item.toolTipTitle == QStringLiteral("Tavrel · 0 okunmamış · Hızlı menü için sağ tık");
    })) << (shown ? shown->toolTipTitle.toStdString() : std::string("no answer"));

    // A click in the panel opens the reading panel; a second one closes it.
    ASSERT_TRUE(host.activate(address, 400, 10));
    EXPECT_TRUE(UITestHelpers::waitFor([&] { return tray.controller.isPopoverShown(); }));
    ASSERT_TRUE(host.activate(address, 400, 10));
    EXPECT_TRUE(UITestHelpers::waitFor([&] { return !tray.controller.isPopoverShown(); }));

    // Torn down, the item is gone from the tray.
    tray.controller.tearDown();
    EXPECT_FALSE(tray.controller.hasTrayIcon());
    EXPECT_TRUE(UITestHelpers::waitFor([&] { return !host.read(address, 5000).has_value(); }, 60000));
}

// With a window of the application shown, and after the reader clicked in it and then on
// the desktop's panel (as on the way to the tray), every click on the tray item opens the
// panel as a window the reader sees, and the next one closes it: on an X server, and on
// a Wayland compositor, where a pop-up needs its parent's grab of a click and the click was
// the panel's.
TEST(MenuBarReadControllerTray, ThePanelOpensOnEveryClickWhileAWindowIsShown)
{
    if (qEnvironmentVariableIsEmpty(desktopSessionVariable)) {
        runOnX11AndWayland("MenuBarReadControllerTray.ThePanelOpensOnEveryClickWhileAWindowIsShown");
        return;
    }
    StatusNotifierHost host;
    ASSERT_TRUE(host.isRunning()) << host.lastError().toStdString();
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable()) << "Qt finds the tray host on the session bus";
    StudioSampleSession session;
    Tray tray(session);
    ASSERT_TRUE(tray.controller.hasTrayIcon());
    const QString address = host.waitForItem();
    ASSERT_FALSE(address.isEmpty()) << "the tray icon registered no item with the host";

    ShownWindow window;
    window.setWindowTitle(QStringLiteral("Shown window"));
    window.showMaximized();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
    const QString seat = qEnvironmentVariable(waylandSeatVariable);
    // Beyond weston's output of 1280x800, on the X screen it runs in (64 px larger).
    constexpr int screenRight = 1280 + 60;
    constexpr int screenBottom = 800 + 60;
    if (!seat.isEmpty()) {
        // A click in the window, then one on weston's panel at the output's top edge.
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("wayland"));
        // weston's seat takes the pointer once it enters weston's X window: it starts
        // outside it (the X screen is larger than the output). The window is exposed once
        // configured, a moment before the compositor maps it: the pointer is moved over it
        // until it enters, then clicks.
        if (!moveTo(seat, screenRight, screenBottom)) {
            SKIP_MISSING_SERVICE() << "needs xdotool (xdotool)";
        }
        for (int attempt = 0; attempt < 60 && window.enters == 0; ++attempt) {
            if (!moveTo(seat, 600 + attempt % 2, 400)) {
                SKIP_MISSING_SERVICE() << "needs xdotool (xdotool)";
            }
            UITestHelpers::waitFor([&] { return window.enters > 0; }, 1000);
        }
        ASSERT_GT(window.enters, 0) << "the pointer entered the window";
        ASSERT_TRUE(click(seat));
        ASSERT_TRUE(UITestHelpers::waitFor([&] { return window.presses > 0; }, 60000)) << "the click reached the window";
        ASSERT_TRUE(moveTo(seat, 1200, 10));
        ASSERT_TRUE(UITestHelpers::waitFor([&] { return window.leaves > 0; }, 60000)) << "the pointer left the window";
        ASSERT_TRUE(click(seat));
    } else {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    }

    const auto panelOnScreen = [&] {
        const MenuBarReadPopup* popup = tray.controller.popup();
        return popup->isVisible() && popup->windowHandle() && popup->windowHandle()->isExposed();
    };
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(host.activate(address, 400, 10));
        ASSERT_TRUE(UITestHelpers::waitFor(panelOnScreen, 60000))
            << "the panel opened and shows (shown: " << tray.controller.isPopoverShown() << ")";
        // It stays open until the next click.
        QTest::qWait(300);
        ASSERT_TRUE(panelOnScreen()) << "the panel closed by itself";
        ASSERT_TRUE(host.activate(address, 400, 10));
        ASSERT_TRUE(UITestHelpers::waitFor([&] { return !tray.controller.isPopoverShown(); }, 60000));
    }
    tray.controller.tearDown();
}

// The panel closes as a pop-up does, on a click in another window and on Escape: on an X
// server, where it is a pop-up, and on a Wayland compositor, where it is a window of its
// own that closes when the other window takes the keyboard from it. The clicks and the key
// are the X server's (xdotool), through weston's seat on Wayland.
TEST(MenuBarReadControllerTray, ThePanelClosesOnAClickElsewhereAndOnEscape)
{
    if (qEnvironmentVariableIsEmpty(desktopSessionVariable)) {
        runOnX11AndWayland("MenuBarReadControllerTray.ThePanelClosesOnAClickElsewhereAndOnEscape");
        return;
    }
    StudioSampleSession session;
    Tray tray(session);
    ShownWindow window;
    window.setWindowTitle(QStringLiteral("Shown window"));
    window.showMaximized();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
    const QString seat = qEnvironmentVariable(waylandSeatVariable);
    const bool onWayland = !seat.isEmpty();
    ASSERT_EQ(QGuiApplication::platformName(), onWayland ? QStringLiteral("wayland") : QStringLiteral("xcb"));
    // The X display whose pointer and keyboard reach the program.
    const QString input = onWayland ? seat : qEnvironmentVariable("DISPLAY");
    if (!moveTo(input, 5, 5)) {
        SKIP_MISSING_SERVICE() << "needs xdotool (xdotool)";
    }
    MenuBarReadPopup* popup = tray.controller.popup();
    // Shown and holding the keyboard, and still so a moment later.
    const auto holdsTheKeyboard = [&] {
        return popup->isVisible() && popup->windowHandle() && popup->windowHandle()->isExposed()
            && (onWayland ? popup->isActiveWindow() : QApplication::activePopupWidget() == popup);
    };
    const auto open = [&] {
        tray.controller.showPopover();
        ASSERT_TRUE(UITestHelpers::waitFor(holdsTheKeyboard, 60000))
            << "the panel shows and has the keyboard (shown: " << tray.controller.isPopoverShown() << ")";
        QTest::qWait(300);
        ASSERT_TRUE(holdsTheKeyboard()) << "the panel closed by itself";
    };

    // A click in the window beside the panel. On Wayland the panel's place is the
    // compositor's: the pointer goes to a corner of the window until it is over the window
    // and not over the panel (the panel cannot cover two opposite corners).
    ASSERT_NO_FATAL_FAILURE(open());
    const QRect area = onWayland ? QRect(0, 0, 1280, 800) : window.frameGeometry();
    const QList<QPoint> corners { area.bottomLeft() + QPoint(40, -40), area.bottomRight() + QPoint(-40, -40),
                                  area.topLeft() + QPoint(40, 120), area.topRight() + QPoint(-40, 120) };
    bool placed = false;
    for (const QPoint& corner : corners) {
        if (!onWayland) {
            placed = !popup->frameGeometry().adjusted(-8, -8, 8, 8).contains(corner) && moveTo(input, corner.x(), corner.y());
        }
        for (int attempt = 0; onWayland && attempt < 20 && !placed; ++attempt) {
            ASSERT_TRUE(moveTo(input, corner.x() + attempt % 2, corner.y()));
            placed = UITestHelpers::waitFor([&] { return window.underMouse() && !popup->underMouse(); }, 1000);
        }
        if (placed)
            break;
    }
    ASSERT_TRUE(placed) << "the pointer is over the window and not over the panel";
    ASSERT_TRUE(click(input));
    EXPECT_TRUE(UITestHelpers::waitFor([&] { return !tray.controller.isPopoverShown(); }, 60000))
        << "the panel closes on a click in another window";

    // Escape, pressed while the panel has the keyboard.
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(xdotoolOn(input, { QStringLiteral("key"), QStringLiteral("Escape") }));
    EXPECT_TRUE(UITestHelpers::waitFor([&] { return !tray.controller.isPopoverShown(); }, 60000))
        << "the panel closes on Escape";
    EXPECT_EQ(tray.opens, 0);
    EXPECT_EQ(tray.quits, 0);
    tray.controller.tearDown();
}

// With a tray item on an X server, "Hide from Taskbar" leaves the studio window out of the
// taskbar (its _NET_WM_STATE_SKIP_TASKBAR state) from launch on, follows the setting at
// once, and survives closing and showing again; closing the window keeps the application
// running in the tray.
TEST(MenuBarReadControllerTray, HideFromTaskbarAppliesWhileTheTrayIsThere)
{
    if (qEnvironmentVariableIsEmpty(desktopSessionVariable)) {
        runInDesktopSession("MenuBarReadControllerTray.HideFromTaskbarAppliesWhileTheTrayIsThere");
        return;
    }
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    StatusNotifierHost host;
    ASSERT_TRUE(host.isRunning()) << host.lastError().toStdString();
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
    ASSERT_TRUE(PlimTaskbarPresence::isSupported());

    StudioSampleSession session;
    ReadStudioViewModel& vm = session.viewModel();
    vm.updateSettings([](ReadAppSettings& settings) { settings.hideDockIcon = true; });
    TavrelAppDelegate delegate(vm);
    int quits = 0;
    delegate.onQuit = [&] { ++quits; };
    delegate.applicationDidFinishLaunching();
    ASSERT_TRUE(delegate.menuBarController()->hasTrayIcon());
    ReadStudioWindow* window = delegate.studioWindowController()->window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 60000));
    QWindow* handle = window->windowHandle();
    EXPECT_TRUE(PlimTaskbarPresence::isSkippingTaskbar(handle)) << "read at launch";

    vm.setHideDockIcon(false);
    EXPECT_TRUE(UITestHelpers::waitFor([&] { return !PlimTaskbarPresence::isSkippingTaskbar(handle); }));
    vm.setHideDockIcon(true);
    EXPECT_TRUE(UITestHelpers::waitFor([&] { return PlimTaskbarPresence::isSkippingTaskbar(handle); }));

    // The window tells the application it was closed through a queued call: once that has
    // been delivered, the application has made its decision.
    QSignalSpy closed(delegate.studioWindowController(), &ReadStudioWindowController::windowClosed);
    window->close();
    ASSERT_TRUE(UITestHelpers::waitFor([&] { return closed.count() == 1; }));
    EXPECT_EQ(quits, 0) << "the tray brings the window back: the application goes on";
    EXPECT_FALSE(window->isVisible());
    delegate.openStudioWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 60000));
    EXPECT_TRUE(PlimTaskbarPresence::isSkippingTaskbar(window->windowHandle()));
    delegate.releaseResources();
}
