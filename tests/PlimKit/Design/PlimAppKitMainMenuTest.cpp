#include "PlimAppKitMainMenu.h"
#include "PlimText.h"
#include "PlimWorkerPools.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThreadPool>
#include <QSet>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

// The visible text of an entry ("&&" stands for "&").
QString shown(const QAction* action)
{
    QString text = action->text();
    return text.replace(QStringLiteral("&&"), QStringLiteral("&"));
}

QAction* byTitle(QMenu* menu, const QString& title)
{
    for (QAction* action : menu->actions()) {
        if (shown(action) == title) {
            return action;
        }
    }
    return nullptr;
}

struct Fixture {
    PlimLanguage language = PlimLanguage::en;
    PlimAppMenuController::Options options;
    QString feedbackOpenedFor;

    Fixture()
    {
        options.appName = QStringLiteral("Tavrel");
        options.language = [this] { return language; };
        options.openFeedbackPage = [this](const QString& app, PlimLanguage) { feedbackOpenedFor = app; };
    }
};

class MenuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        PlimLanguage::overrideSystemPreferredLanguages(QStringList{QStringLiteral("tr-TR")});
        PlimLanguage::setCurrent(PlimLanguage::en);
    }
    void TearDown() override { PlimLanguage::overrideSystemPreferredLanguages(std::nullopt); }
};

} // namespace

TEST_F(MenuTest, MenusFollowTheLinuxLayoutInEnglishAndTurkish)
{
    Fixture f;
    f.options.onOpenSettings = [] {};
    int saves = 0;
    const auto text = [&f](const char* en, const char* tr) {
        return [&f, en, tr] { return plimText(QString::fromUtf8(en), QString::fromUtf8(tr), {}, f.language); };
    };
    f.options.fileMenuItems = { PlimMenuElement::item(text("Save Page…", "Sayfayı Kaydet…"), QStringLiteral("l"),
                                                      [&] { ++saves; }) };
    f.options.customMenus.append(PlimCustomMenu(text("View", "Görünüm"), {}));
    PlimAppMenuController controller(f.options);
    const auto titles = [&controller] {
        QStringList list;
        for (QMenu* menu : controller.topLevelMenus())
            list << menu->title();
        return list;
    };
    const auto texts = [](QMenu* menu) {
        QStringList list;
        for (QAction* action : menu->actions())
            list << (action->isSeparator() ? QStringLiteral("-") : shown(action));
        return list;
    };
    // File, Edit, the application's menus, Window, Help: no menu carries the application's
    // name. Hide puts this application's windows away; hiding the other applications is
    // not offered.
    EXPECT_EQ(titles(), (QStringList { "File", "Edit", "View", "Window", "Help" }));
    const QList<QMenu*> menus = controller.topLevelMenus();
    EXPECT_EQ(texts(menus[0]), (QStringList { "Save Page…", "-", "Close Window", "Hide Tavrel", "Quit Tavrel" }));
    EXPECT_EQ(menus[0]->actions()[0]->shortcut(), QKeySequence(QStringLiteral("Ctrl+L")));
    EXPECT_EQ(menus[0]->actions()[2]->shortcut(), QKeySequence(QStringLiteral("Ctrl+W")));
    EXPECT_EQ(menus[0]->actions()[3]->shortcut(), QKeySequence(QStringLiteral("Ctrl+H")));
    EXPECT_EQ(menus[0]->actions()[4]->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    EXPECT_EQ(texts(menus[1]),
              (QStringList { "Undo", "Redo", "-", "Cut", "Copy", "Paste", "Select All", "-", "Settings…" }));
    EXPECT_EQ(menus[1]->actions().last()->shortcut(), QKeySequence(QStringLiteral("Ctrl+,")));
    EXPECT_EQ(menus[3], controller.windowsMenu());
    EXPECT_EQ(texts(menus[3]), (QStringList { "Minimize", "Bring All to Front" }));
    EXPECT_EQ(texts(menus[4]), (QStringList { "Send Feedback & Ideas…" }));
    for (QMenu* menu : menus)
        for (QAction* action : menu->actions())
            EXPECT_FALSE(shown(action) == QStringLiteral("Hide Others") || shown(action) == QStringLiteral("Show All"))
                << shown(action).toStdString();
    menus[0]->actions()[0]->trigger();
    EXPECT_EQ(saves, 1);

    // Setting the interface language renames the whole menu bar at once, before any menu
    // opens, and back again.
    f.language = PlimLanguage::tr;
    PlimLanguage::setCurrent(PlimLanguage::tr);
    EXPECT_EQ(titles(), (QStringList { "Dosya", "Düzen", "Görünüm", "Pencere", "Yardım" }));
    EXPECT_EQ(texts(menus[0]), (QStringList { "Sayfayı Kaydet…", "-", "Pencereyi Kapat", "Tavrel Uygulamasını Gizle",
                                              "Tavrel Uygulamasından Çık" }));
    EXPECT_EQ(shown(menus[1]->actions().last()), QStringLiteral("Ayarlar…"));
    EXPECT_EQ(shown(menus[3]->actions()[0]), QStringLiteral("Küçült"));
    EXPECT_EQ(shown(menus[4]->actions()[0]), QStringLiteral("Geri Bildirim & Fikir Gönder…"));
    f.language = PlimLanguage::en;
    PlimLanguage::setCurrent(PlimLanguage::en);
    EXPECT_EQ(titles(), (QStringList { "File", "Edit", "View", "Window", "Help" }));
    EXPECT_EQ(shown(menus[1]->actions()[0]), QStringLiteral("Undo"));

    menus[4]->actions()[0]->trigger();
    EXPECT_EQ(f.feedbackOpenedFor, QStringLiteral("Tavrel"));
}

TEST_F(MenuTest, WithoutSettingsOrFileItemsTheFileMenuHoldsCloseAndQuit)
{
    Fixture f;
    f.options.settingsTitle = [] { return QStringLiteral("Never shown"); };
    f.options.closeWindowKeyEquivalent.clear();
    f.options.closeWindowModifiers = Qt::ControlModifier | Qt::ShiftModifier;
    PlimAppMenuController controller(f.options);
    const QList<QMenu*> menus = controller.topLevelMenus();
    ASSERT_EQ(menus.size(), 4); // File, Edit, Window, Help
    ASSERT_EQ(menus[0]->actions().size(), 3);
    EXPECT_EQ(shown(menus[0]->actions()[0]), QStringLiteral("Close Window"));
    EXPECT_EQ(shown(menus[0]->actions()[1]), QStringLiteral("Hide Tavrel"));
    EXPECT_TRUE(menus[0]->actions()[0]->shortcut().isEmpty());
    EXPECT_EQ(menus[1]->title(), QStringLiteral("Edit"));
    EXPECT_EQ(menus[1]->actions().size(), 7); // no settings entry, no separator for it
    EXPECT_EQ(menus[2], controller.windowsMenu());
}

// Hide Tavrel (Ctrl+H) puts the application's windows away: hidden when the tray brings them
// back, minimized otherwise, so that no window ends up out of reach.
TEST_F(MenuTest, HideSendsTheWindowsToTheTrayOrMinimizesThem)
{
    struct Case {
        const char* name;
        std::function<bool()> canHideToTray;
        bool hidden; // else minimized
    };
    const QList<Case> cases {
        { "no tray said", {}, false },
        { "no tray", [] { return false; }, false },
        { "a tray icon", [] { return true; }, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.options.canHideToTray = c.canHideToTray;
        PlimAppMenuController controller(f.options);
        QMainWindow first;
        QMainWindow second;
        first.setWindowTitle(QStringLiteral("Studio"));
        second.setWindowTitle(QStringLiteral("Second"));
        controller.installMenuBar(&first);
        first.show();
        second.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&first));
        first.activateWindow();
        QAction* hide = byTitle(controller.topLevelMenus().at(0), QStringLiteral("Hide Tavrel"));
        ASSERT_NE(hide, nullptr);
        EXPECT_EQ(hide->shortcut(), QKeySequence(QStringLiteral("Ctrl+H")));
        hide->trigger();
        for (QMainWindow* window : { &first, &second }) {
            EXPECT_EQ(window->isVisible(), !c.hidden) << window->windowTitle().toStdString();
            EXPECT_EQ(window->isMinimized(), !c.hidden) << window->windowTitle().toStdString();
        }
    }
}

// Every menu the controller makes goes with it, the Window menu included (added to the main
// menu after the others, it has no owner by being added).
TEST_F(MenuTest, MenusGoWithTheController)
{
    Fixture f;
    const auto menus = [] {
        QSet<QMenu*> found;
        for (QWidget* widget : QApplication::allWidgets())
            if (auto* menu = qobject_cast<QMenu*>(widget))
                found.insert(menu);
        return found;
    };
    const QSet<QMenu*> before = menus();
    auto controller = std::make_unique<PlimAppMenuController>(f.options);
    QMainWindow window;
    controller->installMenuBar(&window);
    EXPECT_GT(menus().size(), before.size());
    controller.reset();
    EXPECT_EQ(menus(), before);
}

TEST_F(MenuTest, EditMenuEntriesWithAndWithoutDuplicate)
{
    Fixture f;
    PlimAppMenuController plain(f.options);
    QMenu* edit = plain.topLevelMenus()[1];
    QStringList titles;
    for (QAction* action : edit->actions()) {
        titles << (action->isSeparator() ? QStringLiteral("-") : shown(action));
    }
    EXPECT_EQ(titles, (QStringList{"Undo", "Redo", "-", "Cut", "Copy", "Paste", "Select All"}));
    EXPECT_EQ(edit->actions()[1]->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+Z")));
    EXPECT_EQ(plain.bindingCount(), 1); // only Send Feedback is bound

    int duplicated = 0;
    f.options.editOverrides.emplace().duplicate = [&] { ++duplicated; };
    PlimAppMenuController withDuplicate(f.options);
    QMenu* edit2 = withDuplicate.topLevelMenus()[1];
    ASSERT_EQ(edit2->actions().size(), 8);
    EXPECT_EQ(shown(edit2->actions()[6]), QStringLiteral("Duplicate"));
    EXPECT_EQ(edit2->actions()[6]->shortcut(), QKeySequence(QStringLiteral("Ctrl+D")));
    edit2->actions()[6]->trigger();
    EXPECT_EQ(duplicated, 1);
}

TEST_F(MenuTest, OverriddenCommandsDeferToAFocusedTextField)
{
    Fixture f;
    int copies = 0;
    bool canUndo = false;
    PlimEditMenuOverrides& overrides = f.options.editOverrides.emplace();
    overrides.copy = [&] { ++copies; };
    overrides.undo = [] {};
    overrides.canUndo = [&] { return canUndo; };
    PlimAppMenuController controller(f.options);
    QMenu* edit = controller.topLevelMenus()[1];
    QAction* copy = byTitle(edit, QStringLiteral("Copy"));
    QAction* undo = byTitle(edit, QStringLiteral("Undo"));

    QWidget window;
    auto* field = new QLineEdit(QStringLiteral("copied text"), &window);
    auto* button = new QPushButton(QStringLiteral("elsewhere"), &window);
    button->move(0, 40);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    field->setFocus();
    field->selectAll();
    QApplication::clipboard()->clear();
    EXPECT_TRUE(controller.validateMenuItem(undo)); // enabled while a text field has focus
    copy->trigger();
    EXPECT_EQ(copies, 0);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("copied text"));

    button->setFocus();
    EXPECT_FALSE(controller.validateMenuItem(undo));
    EXPECT_FALSE(undo->isEnabled());
    copy->trigger();
    EXPECT_EQ(copies, 1);
    canUndo = true;
    EXPECT_TRUE(controller.validateMenuItem(undo));
}

// The standard Edit commands go to the focused widget by name: a text field takes each of
// them, and a widget with nothing to edit lets them pass without a word on the log.
TEST_F(MenuTest, StandardEditCommandsReachATextFieldAndPassOverOtherWidgetsSilently)
{
    Fixture f;
    PlimAppMenuController controller(f.options);
    QMenu* edit = controller.topLevelMenus()[1];

    QMainWindow window;
    controller.installMenuBar(&window);
    auto* central = new QWidget(&window);
    window.setCentralWidget(central);
    auto* field = new QLineEdit(QStringLiteral("copied text"), central);
    auto* button = new QPushButton(QStringLiteral("elsewhere"), central);
    button->move(0, 40);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    static QStringList messages;
    messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { messages << text; });
    const auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });

    field->setFocus();
    QApplication::clipboard()->clear();
    byTitle(edit, QStringLiteral("Select All"))->trigger();
    EXPECT_EQ(field->selectedText(), QStringLiteral("copied text"));
    byTitle(edit, QStringLiteral("Copy"))->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("copied text"));
    byTitle(edit, QStringLiteral("Cut"))->trigger();
    EXPECT_TRUE(field->text().isEmpty());
    byTitle(edit, QStringLiteral("Undo"))->trigger();
    EXPECT_EQ(field->text(), QStringLiteral("copied text"));

    button->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), button);
    QApplication::clipboard()->setText(QStringLiteral("kept"));
    for (const char* title : { "Undo", "Redo", "Cut", "Copy", "Paste", "Select All" }) {
        SCOPED_TRACE(title);
        QAction* action = byTitle(edit, QString::fromLatin1(title));
        ASSERT_NE(action, nullptr);
        action->trigger();
        // The shortcut goes the same way as the menu's entry.
        QTest::keyClick(button, action->shortcut()[0].key(), action->shortcut()[0].keyboardModifiers());
    }
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("kept"));
    EXPECT_EQ(field->text(), QStringLiteral("copied text"));
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u'\n').toStdString();
}

TEST_F(MenuTest, BoundItemsFollowHiddenEnabledAndTextFocusChecks)
{
    Fixture f;
    bool hidden = true;
    int refreshes = 0;
    QString title = QStringLiteral("Refresh All");
    f.options.customMenus.append(PlimCustomMenu(QStringLiteral("Tavrel"),
        {PlimMenuElement::item([&] { return title; }, QStringLiteral("r"), Qt::ControlModifier, {}, [&] { return hidden; },
                               false, [&] { ++refreshes; }),
         PlimMenuElement::divider([&] { return hidden; }),
         PlimMenuElement::item([] { return QStringLiteral("Play"); }, QStringLiteral("p"), Qt::ControlModifier | Qt::AltModifier,
                               {}, {}, true, [] {}),
         PlimMenuElement::item([] { return QStringLiteral("No key"); }, QString(), Qt::ControlModifier | Qt::ShiftModifier,
                               {}, {}, false, [] {})}));
    PlimAppMenuController controller(f.options);
    QMenu* custom = controller.topLevelMenus()[2];
    EXPECT_EQ(custom->title(), QStringLiteral("Tavrel"));
    QAction* refresh = custom->actions()[0];
    QAction* divider = custom->actions()[1];
    QAction* play = custom->actions()[2];
    EXPECT_TRUE(custom->actions()[3]->shortcut().isEmpty());
    EXPECT_EQ(play->shortcut(), QKeySequence(QStringLiteral("Ctrl+Alt+P")));

    controller.menuNeedsUpdate(custom);
    EXPECT_FALSE(refresh->isVisible());
    EXPECT_FALSE(refresh->isEnabled());
    EXPECT_FALSE(divider->isVisible());
    controller.handleMenuAction(refresh); // a hidden item does not act
    EXPECT_EQ(refreshes, 0);
    hidden = false;
    title = QStringLiteral("Tümünü Yenile");
    controller.menuNeedsUpdate(custom);
    EXPECT_TRUE(refresh->isVisible());
    EXPECT_TRUE(refresh->isEnabled());
    EXPECT_EQ(shown(refresh), QStringLiteral("Tümünü Yenile"));
    EXPECT_TRUE(divider->isVisible());

    // The shortcut reaches the bound action in a window of the application.
    QMainWindow window;
    controller.installMenuBar(&window);
    auto* field = new QLineEdit(&window);
    window.setCentralWidget(field);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    window.menuBar()->setFocus();
    QTest::keyClick(&window, Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(refreshes, 1);

    field->setFocus();
    EXPECT_FALSE(controller.validateMenuItem(play));
    window.menuBar()->setFocus();
    EXPECT_TRUE(controller.validateMenuItem(play));

    QAction stray(QStringLiteral("stray"));
    controller.handleMenuAction(&stray); // nothing happens
    EXPECT_TRUE(controller.validateMenuItem(&stray));
}

TEST_F(MenuTest, LanguageSubmenuMarksAndStoresTheChoice)
{
    Fixture f;
    PlimLanguage shownLanguage = PlimLanguage::de;
    QList<PlimLanguage> selected;
    f.options.customMenus.append(PlimCustomMenu(
        [] { return QStringLiteral("View"); },
        {PlimMenuElement::languageSubmenu([&] { return shownLanguage; }, [&](PlimLanguage language) {
            selected.append(language);
            PlimLanguage::setCurrent(language); // an owner that stores the language itself
        })}));
    PlimAppMenuController controller(f.options);
    QMenu* view = controller.topLevelMenus()[2];
    QMenu* languages = view->actions()[0]->menu();
    ASSERT_TRUE(languages);

    // Explicit preference: only the entry equal to the shown language is marked.
    PlimLanguage::setCurrent(PlimLanguage::en);
    controller.menuNeedsUpdate(languages);
    const int bindings = controller.bindingCount();
    QList<QAction*> items = languages->actions();
    ASSERT_EQ(items.size(), 2 + 37);
    EXPECT_FALSE(shown(items[0]).startsWith(QString::fromUtf16(plimMenuCheckPrefix)));
    EXPECT_TRUE(shown(items[0]).endsWith(QStringLiteral(" (Türkçe)")));
    EXPECT_TRUE(items[1]->isSeparator());
    int marked = 0;
    for (int i = 2; i < items.size(); ++i) {
        if (shown(items[i]).startsWith(QString::fromUtf16(plimMenuCheckPrefix))) {
            ++marked;
            EXPECT_EQ(shown(items[i]), QString::fromUtf16(plimMenuCheckPrefix) + PlimLanguage(PlimLanguage::de).displayName());
        }
    }
    EXPECT_EQ(marked, 1);

    // Reopening keeps the maps the same size.
    controller.menuNeedsUpdate(languages);
    EXPECT_EQ(controller.bindingCount(), bindings);

    // Choosing the system entry stores "system" even though onSelect stores a language.
    languages->actions()[0]->trigger();
    EXPECT_EQ(selected.last(), PlimLanguage::tr);
    EXPECT_TRUE(PlimLanguage::isFollowingSystem());
    controller.menuNeedsUpdate(languages);
    items = languages->actions();
    EXPECT_TRUE(shown(items[0]).startsWith(QString::fromUtf16(plimMenuCheckPrefix)));
    for (int i = 2; i < items.size(); ++i) {
        EXPECT_FALSE(shown(items[i]).startsWith(QString::fromUtf16(plimMenuCheckPrefix)));
    }

    // Choosing a language stores its code and hands it over once.
    QAction* german = byTitle(languages, PlimLanguage(PlimLanguage::de).displayName());
    ASSERT_TRUE(german);
    selected.clear();
    german->trigger();
    EXPECT_EQ(selected, QList<PlimLanguage>{PlimLanguage::de});
    EXPECT_EQ(PlimLanguage::storedPreferenceCode(), QStringLiteral("de"));
}

TEST_F(MenuTest, CustomMenuTitlesFixedOrFollowingTheirClosure)
{
    Fixture f;
    QString dynamicTitle = QStringLiteral("Library");
    f.options.customMenus.append(PlimCustomMenu(QStringLiteral("Fixed"), {}));
    f.options.customMenus.append(PlimCustomMenu([&] { return dynamicTitle; }, {}));
    PlimAppMenuController controller(f.options);
    QMenu* fixed = controller.topLevelMenus()[2];
    QMenu* dynamic = controller.topLevelMenus()[3];
    dynamicTitle = QStringLiteral("Kitaplık");
    controller.menuNeedsUpdate(fixed);
    controller.menuNeedsUpdate(dynamic);
    EXPECT_EQ(fixed->title(), QStringLiteral("Fixed"));
    EXPECT_EQ(dynamic->title(), QStringLiteral("Kitaplık"));
}

TEST_F(MenuTest, LauncherInstallsMenusKeepsTheDelegateAndRunsTheLoop)
{
    struct Delegate : PlimApplicationDelegate {
        int launches = 0;
        QMainWindow* window = nullptr;
        void applicationDidFinishLaunching() override
        {
            ++launches;
            window = new QMainWindow;
            window->setAttribute(Qt::WA_DeleteOnClose);
            window->show();
            QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(7); });
        }
    };
    auto delegate = std::make_shared<Delegate>();
    std::weak_ptr<Delegate> weak = delegate;
    // The launcher keeps its controller (and the controller its closures) for the rest of
    // the process, and the controller follows later language changes: the fixture the
    // closures read must outlive this test.
    static Fixture f;
    const int code = PlimAppKitLauncher::run(std::move(delegate), f.options);
    EXPECT_EQ(code, 7);
    ASSERT_FALSE(weak.expired()); // the launcher keeps it alive
    EXPECT_EQ(weak.lock()->launches, 1);
    ASSERT_TRUE(PlimAppKitLauncher::menuController());
    QMenuBar* bar = weak.lock()->window->menuBar();
    ASSERT_EQ(bar->actions().size(), 4); // File, Edit, Window, Help
    EXPECT_EQ(bar->actions().at(2)->menu(), PlimAppKitLauncher::menuController()->windowsMenu());
    weak.lock()->window->close();
}

namespace {

// What the child process below holds when it calls exit() from inside its event loop.
constexpr char exitChildVariable[] = "PLIM_EXIT_CHILD_HOLDS";

} // namespace

// Run as a process of its own by the test below: the launcher's loop with the kit's menus in
// a shown main window and one of them open (a native window of its own), and, when asked, a
// call on the blocking pool that never ends (a keyring that never answers); then exit(0)
// from inside the event loop, as a library or a platform plugin may call it.
TEST(PlimAppKitLauncherExit, DISABLED_ExitsFromInsideTheEventLoop)
{
    struct Delegate : PlimApplicationDelegate {
        bool blockedWorker = qgetenv(exitChildVariable) == "menus and a blocked worker";
        void applicationDidFinishLaunching() override
        {
            auto* window = new QMainWindow;
            window->setWindowTitle(QStringLiteral("Exit"));
            window->show();
            QMenu* file = PlimAppKitLauncher::menuController()->topLevelMenus().first();
            file->popup(window->mapToGlobal(QPoint(10, 10)));
            if (blockedWorker) {
                static auto* const never = new QSemaphore;
                PlimWorkerPools::blockingIO()->start([] { never->acquire(); });
            }
            QTimer::singleShot(0, qApp, [] {
                std::fflush(stdout);
                std::exit(0);
            });
        }
    };
    static Fixture f;
    PlimAppKitLauncher::run(std::make_shared<Delegate>(), f.options);
    ADD_FAILURE() << "the event loop ended without the exit";
}

// An exit() from inside the event loop of a process holding the kit's menus (once shown)
// ends it with the status given: its static clean-up neither destroys the menus after the
// application's machinery they use (QMenuBar's font metrics would crash) nor waits without
// end for a worker's call that never returns (as the blocking pool's destructor would).
TEST(PlimAppKitLauncherExit, AnExitFromInsideTheEventLoopEndsTheProcessCleanly)
{
    // Each row runs to its end whatever an earlier row found.
    const auto run = [](const char* holds) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(exitChildVariable), QString::fromLatin1(holds));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    { QStringLiteral("--gtest_filter=PlimAppKitLauncherExit.DISABLED_ExitsFromInsideTheEventLoop"),
                      QStringLiteral("--gtest_also_run_disabled_tests") });
        ASSERT_TRUE(child.waitForStarted(60000));
        // Generous: the blocked worker is waited for a quit's deadline (3 s) at the end.
        const bool ended = child.waitForFinished(60000);
        if (!ended) {
            child.kill();
            child.waitForFinished(10000);
        }
        const std::string output = child.readAll().toStdString();
        ASSERT_TRUE(ended) << "still running\n" << output;
        ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << "ended by a signal\n" << output;
        EXPECT_EQ(child.exitCode(), 0) << output;
    };
    for (const char* holds : { "menus", "menus and a blocked worker" }) {
        SCOPED_TRACE(holds);
        run(holds);
    }
}
