// The application's menu over the real delegate and view model: titles and shortcuts in
// English and Turkish, and each entry (by menu and by keyboard) calling its operation.
#include "PlimAppKitMainMenu.h"
#include "ReadStudioWindowController.h"
#include "StudioSampleLibrary.h"
#include "TavrelAppDelegate.h"
#include "TavrelMain.h"
#include "UITestHelpers.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

namespace {

struct Launched {
    explicit Launched(PlimLanguage language = PlimLanguage::en) : session(true, language), delegate(session.viewModel())
    {
        // No tray offscreen: a closed window would end the application.
        delegate.onQuit = [] { };
        delegate.applicationDidFinishLaunching();
        menus = std::make_unique<PlimAppMenuController>(TavrelMain::menuOptions(delegate));
    }
    ReadStudioViewModel& viewModel() { return session.viewModel(); }
    ReadStudioWindow* window() { return delegate.studioWindowController()->window(); }
    // The "Tavrel" menu (after the application menu and Edit).
    QMenu* tavrelMenu()
    {
        QMenu* menu = menus->topLevelMenus().at(2);
        menus->menuNeedsUpdate(menu);
        return menu;
    }
    QList<QAction*> items()
    {
        QList<QAction*> result;
        for (QAction* action : tavrelMenu()->actions())
            if (!action->isSeparator())
                result << action;
        return result;
    }
    QAction* item(int index) { return items().at(index); }

    StudioSampleSession session;
    TavrelAppDelegate delegate;
    std::unique_ptr<PlimAppMenuController> menus;
};

} // namespace

TEST(TavrelAppMenu, TitlesAndShortcutsInEnglishAndTurkish)
{
    const QStringList english { "Open Tavrel Studio", "Refresh All Feeds", "Save Web URL Offline…",
                                "Save URL from Clipboard", "Add RSS / Atom / JSON Feed…", "Import EPUB / CBZ Book…",
                                "Play Audio Read-Aloud" };
    const QStringList turkish { "Tavrel Stüdyoyu Aç", "Tüm Beslemeleri Yenile", "Web Adresini Çevrimdışı Kaydet…",
                                "Panodaki Adresi Kaydet", "RSS / Atom / JSON Besleme Ekle…", "EPUB / CBZ Kitap İçe Aktar…",
                                "Sesli Okumayı Başlat" };
    const QStringList keys { "Ctrl+0", "Ctrl+R", "Ctrl+L", "Ctrl+Shift+V", "Ctrl+N", "Ctrl+I", "Ctrl+Alt+P" };
    Launched app;
    EXPECT_EQ(app.tavrelMenu()->title(), QStringLiteral("Tavrel"));
    EXPECT_EQ(app.tavrelMenu()->actions().size(), 9); // with its two dividers
    for (const PlimLanguage language : { PlimLanguage::en, PlimLanguage::tr }) {
        // The menu follows a language change the next time it is shown, without a rebuild.
        app.viewModel().setLanguage(language);
        const QList<QAction*> items = app.items();
        ASSERT_EQ(items.size(), 7);
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(items[i]->text(), (language == PlimLanguage::en ? english : turkish)[i]);
            EXPECT_EQ(items[i]->shortcut(), QKeySequence(keys[i])) << keys[i].toStdString();
        }
        // The settings entry of the application menu.
        QMenu* appMenu = app.menus->topLevelMenus().at(0);
        app.menus->menuNeedsUpdate(appMenu);
        QStringList appTitles;
        for (QAction* action : appMenu->actions())
            appTitles << action->text();
        EXPECT_TRUE(appTitles.contains(language == PlimLanguage::en ? QStringLiteral("Settings && OPML…")
                                                                    : QStringLiteral("Ayarlar && OPML…")))
            << appTitles.join(u'|').toStdString();
    }
}

TEST(TavrelAppMenu, EachEntryCallsItsOperationAndOpensTheStudioWhereItShould)
{
    Launched app;
    ReadStudioViewModel& viewModel = app.viewModel();
    FakeStudio& fakes = app.session.fakes();
    ASSERT_TRUE(app.window() && app.window()->isVisible());

    app.window()->close();
    app.item(0)->trigger(); // Open Tavrel Studio
    EXPECT_TRUE(app.window()->isVisible());

    app.item(1)->trigger(); // Refresh All Feeds
    EXPECT_EQ(fakes.feedSync->syncAllCalls.size(), 1);

    app.window()->close();
    app.item(2)->trigger(); // Save Web URL Offline…
    EXPECT_TRUE(viewModel.showSaveURLSheet());
    EXPECT_TRUE(app.window()->isVisible());

    // Save URL from Clipboard with nothing usable: an error toast, the window stays away.
    app.window()->close();
    fakes.clipboard->value = QStringLiteral("not an address");
    app.item(3)->trigger();
    EXPECT_TRUE(viewModel.toastIsError());
    EXPECT_FALSE(viewModel.toastMessage().value_or(QString()).isEmpty());
    EXPECT_FALSE(app.window()->isVisible());
    EXPECT_TRUE(fakes.articles->calls.isEmpty());

    app.item(4)->trigger(); // Add Feed…
    EXPECT_TRUE(viewModel.showAddFeedSheet());
    EXPECT_TRUE(app.window()->isVisible());

    const QString epub = app.session.folder() + QStringLiteral("/Picked.epub");
    ASSERT_TRUE(StudioSampleLibrary::writeSampleEPUB(epub));
    fakes.dialogs->openAnswer = { epub };
    app.item(5)->trigger(); // Import EPUB / CBZ Book…
    ASSERT_EQ(fakes.books->calls.size(), 1);
    EXPECT_EQ(fakes.books->calls[0].paths, QStringList { epub });

    // Play / Pause: the title follows the read-aloud state.
    app.item(6)->trigger();
    EXPECT_TRUE(fakes.speech->speaking);
    EXPECT_EQ(app.item(6)->text(), QStringLiteral("Pause Audio Read-Aloud"));
    app.item(6)->trigger();
    EXPECT_TRUE(fakes.speech->paused);
    EXPECT_EQ(app.item(6)->text(), QStringLiteral("Play Audio Read-Aloud"));
    app.item(6)->trigger();
    EXPECT_FALSE(fakes.speech->paused);

    // The settings entry opens the studio and its settings sheet.
    app.window()->close();
    TavrelMain::menuOptions(app.delegate).onOpenSettings();
    EXPECT_TRUE(viewModel.showSettingsSheet());
    EXPECT_TRUE(app.window()->isVisible());
}

TEST(TavrelAppMenu, KeyboardShortcutsReachTheOperationsInBothLanguages)
{
    for (const PlimLanguage language : { PlimLanguage::en, PlimLanguage::tr }) {
        Launched app(language);
        ReadStudioWindow* window = app.window();
        app.menus->installMenuBar(window);
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        QTest::keyClick(window, Qt::Key_R, Qt::ControlModifier);
        EXPECT_EQ(app.session.fakes().feedSync->syncAllCalls.size(), 1);
        QTest::keyClick(window, Qt::Key_N, Qt::ControlModifier);
        EXPECT_TRUE(app.viewModel().showAddFeedSheet());
        // The sheet's address field keeps Ctrl+Shift+V for itself: close it first.
        app.viewModel().setShowAddFeedSheet(false);
        QCoreApplication::processEvents();
        window->setFocus();
        app.session.fakes().clipboard->value = QStringLiteral("https://example.org/shortcut");
        QTest::keyClick(window, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(app.session.fakes().articles->calls.size(), 1);
        QTest::keyClick(window, Qt::Key_P, Qt::ControlModifier | Qt::AltModifier);
        EXPECT_TRUE(app.session.fakes().speech->speaking);
    }
}

TEST(TavrelAppMenu, SaveFromClipboardLeavesCtrlShiftVToATextField)
{
    Launched app;
    ReadStudioWindow* window = app.window();
    app.menus->installMenuBar(window);
    auto* field = new QLineEdit(window->centralWidget());
    field->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    field->setFocus();
    ASSERT_TRUE(UITestHelpers::waitFor([&] { return field->hasFocus(); }));
    QAction* save = app.item(3);
    EXPECT_FALSE(app.menus->validateMenuItem(save));
    app.session.fakes().clipboard->value = QStringLiteral("https://example.org/typed");
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(app.session.fakes().articles->calls.isEmpty());
    field->clearFocus();
    window->setFocus();
    EXPECT_TRUE(app.menus->validateMenuItem(save));
}
