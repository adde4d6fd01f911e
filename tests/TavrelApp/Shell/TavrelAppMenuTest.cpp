// The application's menu over the real delegate and view model: the menu bar laid out as
// on Linux desktops, titles and shortcuts in English and Turkish following a language
// change at once, each entry (by menu and by keyboard) calling its operation, and the Edit
// menu's Select All and Copy taking the reader's page.
#include "ComicReaderCanvasView.h"
#include "PlimAppKitMainMenu.h"
#include "ReadStudioWindowController.h"
#include "ReaderArticleCanvasView.h"
#include "ReaderCanvasSurface.h"
#include "StudioSampleLibrary.h"
#include "TavrelAppDelegate.h"
#include "TavrelMain.h"
#include "UITestHelpers.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QScopeGuard>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <functional>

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
    // The entries of one top-level menu, separators left out, refreshed as before opening.
    QList<QAction*> entriesOf(int menuIndex)
    {
        QMenu* menu = menus->topLevelMenus().at(menuIndex);
        menus->menuNeedsUpdate(menu);
        QList<QAction*> result;
        for (QAction* action : menu->actions())
            if (!action->isSeparator())
                result << action;
        return result;
    }
    // The application's seven commands, in the order the application lists them: from the
    // View menu Open Studio and Refresh, the four File commands, then Play/Pause.
    QList<QAction*> items()
    {
        const QList<QAction*> file = entriesOf(0);
        const QList<QAction*> view = entriesOf(2);
        return { view.at(0), view.at(1), file.at(0), file.at(1), file.at(2), file.at(3), view.at(2) };
    }
    QStringList menuBarTitles()
    {
        QStringList titles;
        for (QMenu* menu : menus->topLevelMenus())
            titles << menu->title();
        return titles;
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
    for (const PlimLanguage language : { PlimLanguage::tr, PlimLanguage::en, PlimLanguage::tr }) {
        // The menu bar follows a language change at once (its titles are always on screen);
        // the entries follow it too, without a rebuild.
        app.viewModel().setLanguage(language);
        const bool inEnglish = language == PlimLanguage::en;
        const QStringList titles = inEnglish ? QStringList { "File", "Edit", "View", "Window", "Help" }
                                             : QStringList { "Dosya", "Düzen", "Görünüm", "Pencere", "Yardım" };
        EXPECT_EQ(app.menuBarTitles(), titles);
        const QList<QAction*> items = app.items();
        ASSERT_EQ(items.size(), 7);
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(items[i]->text(), (inEnglish ? english : turkish)[i]);
            EXPECT_EQ(items[i]->shortcut(), QKeySequence(keys[i])) << keys[i].toStdString();
        }
        // File ends with Close Window, Hide and Quit; the settings entry closes the Edit menu.
        const QList<QAction*> file = app.entriesOf(0);
        ASSERT_EQ(file.size(), 7);
        EXPECT_EQ(file[5]->text(), inEnglish ? QStringLiteral("Hide Tavrel") : QStringLiteral("Tavrel Uygulamasını Gizle"));
        EXPECT_EQ(file[5]->shortcut(), QKeySequence(QStringLiteral("Ctrl+H")));
        EXPECT_EQ(file[6]->text(), inEnglish ? QStringLiteral("Quit Tavrel") : QStringLiteral("Tavrel Uygulamasından Çık"));
        EXPECT_EQ(file[6]->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
        const QList<QAction*> edit = app.entriesOf(1);
        EXPECT_EQ(edit.last()->text(), inEnglish ? QStringLiteral("Settings && OPML…") : QStringLiteral("Ayarlar && OPML…"));
        EXPECT_EQ(edit.last()->shortcut(), QKeySequence(QStringLiteral("Ctrl+,")));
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

    // Hide Tavrel without a tray (none offscreen): the studio is minimized, not lost, and
    // the application goes on.
    app.entriesOf(0).at(5)->trigger();
    EXPECT_TRUE(app.window()->isMinimized());
    EXPECT_TRUE(app.window()->isVisible());
    app.item(0)->trigger(); // Open Tavrel Studio brings it back
    EXPECT_FALSE(app.window()->isMinimized());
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

// Select All and Copy of the Edit menu, by keyboard and by the menu's entries, with the
// reader's page focused: the whole page of a saved article and of a book's chapter goes to
// the clipboard as its text; on a comic's page (no text) both do nothing. No command
// leaves a word on the log.
TEST(TavrelAppMenu, SelectAllAndCopyTakeTheReadersPageToTheClipboard)
{
    Launched app;
    ReadStudioWindow* window = app.window();
    app.menus->installMenuBar(window);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    static QStringList messages;
    messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { messages << text; });
    const auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });

    const QList<QAction*> edit = app.entriesOf(1);
    const auto editEntry = [&](const QString& title) -> QAction* {
        for (QAction* action : edit)
            if (action->text() == title)
                return action;
        return nullptr;
    };
    struct Way {
        const char* name;
        std::function<void(QWidget* focused)> selectAllAndCopy;
    };
    const Way ways[] = {
        { "Ctrl+A, Ctrl+C", [](QWidget* focused) {
              QTest::keyClick(focused, Qt::Key_A, Qt::ControlModifier);
              QTest::keyClick(focused, Qt::Key_C, Qt::ControlModifier);
          } },
        { "the Edit menu", [&](QWidget*) {
              editEntry(QStringLiteral("Select All"))->trigger();
              editEntry(QStringLiteral("Copy"))->trigger();
          } },
    };
    ASSERT_TRUE(editEntry(QStringLiteral("Select All")) && editEntry(QStringLiteral("Copy")));

    const StudioSampleLibrary::Contents& contents = app.session.contents();
    for (const QUuid& id : { contents.webArticleID, contents.bookID }) {
        SCOPED_TRACE(id == contents.bookID ? "a book's chapter" : "a saved article");
        app.viewModel().selectItem(id);
        ReaderArticleCanvasView* canvas = nullptr;
        ASSERT_TRUE(UITestHelpers::waitFor([&] {
            canvas = window->findChild<ReaderArticleCanvasView*>();
            return canvas && canvas->isVisible() && canvas->shownItemID() == id && !canvas->isBuilding();
        }));
        ReaderCanvasSurface* surface = canvas->surface();
        QTest::mouseClick(surface->viewport(), Qt::LeftButton, {}, QPoint(surface->viewport()->width() / 2, 40));
        ASSERT_EQ(QApplication::focusWidget(), surface);
        const QTextDocument* page = surface->document();
        const QString first = page->firstBlock().text().remove(QChar::ObjectReplacementCharacter).trimmed();
        const QString last = page->lastBlock().text().remove(QChar::ObjectReplacementCharacter).trimmed();
        ASSERT_FALSE(first.isEmpty() || last.isEmpty());
        for (const Way& way : ways) {
            SCOPED_TRACE(way.name);
            QApplication::clipboard()->setText(QStringLiteral("before"));
            QTest::mouseClick(surface->viewport(), Qt::LeftButton, {}, QPoint(surface->viewport()->width() / 2, 40));
            ASSERT_FALSE(surface->hasSelection());
            way.selectAllAndCopy(surface);
            const QString copied = QApplication::clipboard()->text();
            EXPECT_EQ(copied, surface->selectedText());
            EXPECT_TRUE(copied.startsWith(first)) << copied.left(200).toStdString();
            EXPECT_TRUE(copied.trimmed().endsWith(last)) << copied.right(200).toStdString();
        }
    }

    app.viewModel().selectItem(contents.comicID);
    ComicReaderCanvasView* comic = nullptr;
    ASSERT_TRUE(UITestHelpers::waitFor([&] { return (comic = window->findChild<ComicReaderCanvasView*>()) && comic->isVisible(); }));
    comic->setFocus();
    ASSERT_TRUE(UITestHelpers::waitFor([&] { return QApplication::focusWidget() == comic; }));
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        QApplication::clipboard()->setText(QStringLiteral("before"));
        way.selectAllAndCopy(comic);
        EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
    }
    EXPECT_TRUE(messages.filter(QStringLiteral("No such method")).isEmpty()) << messages.join(u'\n').toStdString();
}
