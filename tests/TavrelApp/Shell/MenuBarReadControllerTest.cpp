// The tray controller over a real view model. The offscreen platform has no system tray,
// so these tests also show that the controller works without one: its face (picture,
// badge, tooltip), its quick menu and its panel follow the state all the same.
#include "MenuBarReadController.h"
#include "MenuBarReadPopoverView.h"
#include "StudioSampleLibrary.h"
#include "UITestHelpers.h"

#include <QAbstractButton>
#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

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
