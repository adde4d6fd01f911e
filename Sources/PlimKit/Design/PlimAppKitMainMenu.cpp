/*
 * Turns declarative menu elements into one shared set of QMenus, keeps their titles and states
 * current, and starts and ends the application around them. Elements become QActions whose
 * closures sit in hashes keyed by the action or menu; opening a menu, moving the focus or changing
 * the language looks them up and applies their results. Bound items go through handleMenuAction,
 * which validates before it runs them, while standard ones go to performStandard. Hash entries
 * must be dropped before their actions are deleted. The launcher keeps the controller and the
 * delegate in one static record from run() to shutDown().
 */
#include "PlimAppKitMainMenu.h"

#include "PlimAppVersion.h"
#include "PlimFeedbackPort.h"
#include "PlimHTTPClient.h"
#include "PlimLocalNotificationCenter.h"
#include "PlimQuitDeadline.h"
#include "PlimSymbol.h"
#include "PlimText.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QTimer>
#include <QWindow>

// --- model ----------------------------------------------------------------------------------

PlimMenuElement PlimMenuElement::item(std::function<QString()> title, QString keyEquivalent,
                                      Qt::KeyboardModifiers modifiers, std::function<bool()> isEnabled,
                                      std::function<bool()> isHidden, bool skipWhenEditingText,
                                      std::function<void()> action)
{
    PlimMenuElement element;
    element.kind = Kind::item;
    element.title = std::move(title);
    element.keyEquivalent = std::move(keyEquivalent);
    element.modifiers = modifiers;
    element.isEnabled = std::move(isEnabled);
    element.isHidden = std::move(isHidden);
    element.skipWhenEditingText = skipWhenEditingText;
    element.action = std::move(action);
    return element;
}

// Passes empty closures for the enabled and hidden checks; the controller tests each closure
// before calling it, so an empty one means there is no condition.
PlimMenuElement PlimMenuElement::item(std::function<QString()> title, QString keyEquivalent,
                                      std::function<void()> action, Qt::KeyboardModifiers modifiers)
{
    return item(std::move(title), std::move(keyEquivalent), modifiers, {}, {}, false, std::move(action));
}

// An empty isHidden leaves the separator visible for good: appendElements then records no hidden
// check for it.
PlimMenuElement PlimMenuElement::divider(std::function<bool()> isHidden)
{
    PlimMenuElement element;
    element.kind = Kind::divider;
    element.isHidden = std::move(isHidden);
    return element;
}

// The items closure is stored, not called. appendElements calls it for the first fill and
// menuNeedsUpdate calls it again on each opening, so it must be able to run many times and return
// a fresh list.
PlimMenuElement PlimMenuElement::submenu(std::function<QString()> title, std::function<QList<PlimMenuElement>()> items)
{
    PlimMenuElement element;
    element.kind = Kind::submenu;
    element.title = std::move(title);
    element.items = std::move(items);
    return element;
}

// Builds an ordinary submenu element from two closures. Both capture copies of the callbacks,
// since they outlive this call and run again on later refreshes.
PlimMenuElement PlimMenuElement::languageSubmenu(std::function<PlimLanguage()> current,
                                                 std::function<void(PlimLanguage)> onSelect)
{
    auto title = [current] { return plimText(QStringLiteral("Language"), QStringLiteral("Dil"), {}, current()); };
    auto items = [current, onSelect]() {
        const PlimLanguage shown = current();
        // The language the system setting resolves to is read on each build, so the entry names
        // the right language even while another one is chosen by hand.
        const PlimLanguage system = PlimLanguage::systemResolved();
        const bool following = PlimLanguage::isFollowingSystem();
        const QString check = QString::fromUtf16(plimMenuCheckPrefix);
        QList<PlimMenuElement> list;
        // The title is computed once per build and captured as plain text. That is enough because
        // the whole list is built anew when the submenu opens, which also moves the check mark.
        const QString systemTitle = (following ? check : QString())
            + plimText(QStringLiteral("System Language"), QStringLiteral("Sistem Dili"), {}, shown) + QStringLiteral(" (")
            + system.nativeName() + QStringLiteral(")");
        // The Ctrl modifier has no effect here: with an empty key, plimKeySequence returns an
        // empty sequence.
        list.append(PlimMenuElement::item([systemTitle] { return systemTitle; }, {}, Qt::ControlModifier, {}, {}, false,
                                          [onSelect] {
                                              // The system language is resolved again inside the
                                              // callback instead of reusing the value from the
                                              // build, so onSelect gets the language that holds
                                              // when the callback runs.
                                              PlimLanguage::applyFollowSystem(
                                                  [onSelect] { onSelect(PlimLanguage::systemResolved()); });
                                          }));
        list.append(PlimMenuElement::divider());
        for (const PlimLanguage language : PlimLanguage::sortedCases()) {
            // While the system is followed, the mark stays on the system entry alone. With the
            // system resolving to Turkish, the Turkish row has no mark; once Turkish is chosen by
            // hand, its row is marked and the system entry is not.
            const QString entry = ((!following && language == shown) ? check : QString()) + language.displayName();
            list.append(PlimMenuElement::item([entry] { return entry; }, {}, Qt::ControlModifier, {}, {}, false,
                                              [onSelect, language] {
                                                  // The choice is stored before onSelect runs, so a
                                                  // callback that reads the current language finds the
                                                  // new one.
                                                  PlimLanguage::setCurrent(language);
                                                  onSelect(language);
                                              }));
        }
        return list;
    };
    return submenu(title, items);
}

PlimCustomMenu::PlimCustomMenu(std::function<QString()> title, QList<PlimMenuElement> elements)
    : title(std::move(title)), elements(std::move(elements))
{
}

// Wraps the fixed text in a closure, so the controller can treat both kinds of title alike. Such a
// title does not follow a language change.
PlimCustomMenu::PlimCustomMenu(const QString& title, QList<PlimMenuElement> elements)
    : title([title] { return title; }), elements(std::move(elements))
{
}

// Builds Qt's portable text form and parses it. For example, "z" with Ctrl and Shift becomes
// "Ctrl+Shift+Z", and "," with Ctrl becomes "Ctrl+,".
QKeySequence plimKeySequence(const QString& keyEquivalent, Qt::KeyboardModifiers modifiers)
{
    // Without this check the text would be a bare "Ctrl+" with no key to parse.
    if (keyEquivalent.isEmpty()) {
        return {};
    }
    QString text;
    if (modifiers & Qt::ControlModifier) {
        text += QStringLiteral("Ctrl+");
    }
    if (modifiers & Qt::AltModifier) {
        text += QStringLiteral("Alt+");
    }
    if (modifiers & Qt::ShiftModifier) {
        text += QStringLiteral("Shift+");
    }
    if (modifiers & Qt::MetaModifier) {
        text += QStringLiteral("Meta+");
    }
    return QKeySequence::fromString(text + keyEquivalent.toUpper(), QKeySequence::PortableText);
}

// --- controller -----------------------------------------------------------------------------

QString plimMenuText(const QString& title)
{
    // Works on a copy, because replace() changes the string in place. "Cut & Paste" becomes "Cut
    // && Paste", which Qt draws with one ampersand.
    QString text = title;
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

PlimAppMenuController::PlimAppMenuController(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options))
{
    // Must come before the first menu is built: kit() calls this closure without testing it, and
    // newMenu and addStandard evaluate their titles at once.
    if (!m_options.language) {
        m_options.language = [] { return PlimLanguage::current(); };
    }
    // Has no parent, so the destructor has to delete it. The other menus hang below it and go with
    // it.
    m_mainMenu = new QMenu();
    // Added to the main menu after the application's menus, and owned by it from now on
    // (adding a menu to another does not give it an owner).
    m_windowsMenu = newMenu([this] { return kit("Window", "Pencere"); }, nullptr);
    // Passing the current flags keeps the menu a popup window; setParent with the parent alone
    // would clear the window type and make it an embedded child widget.
    m_windowsMenu->setParent(m_mainMenu, m_windowsMenu->windowFlags());

    // The menu bar of a Linux desktop application: File (the application's file commands,
    // Close Window, Hide, Quit), Edit (the editing commands, then the settings), the
    // application's own menus, Window and Help. Hide puts the windows away (to the tray
    // where there is one); Hide Others and Show All of other desktops have no counterpart
    // here, since one application does not hide the others.
    const QString appName = m_options.appName;
    // newMenu adds a menu to the root as soon as it is created, so the order of these blocks is
    // the order of the menu bar.
    QMenu* file = newMenu([this] { return kit("File", "Dosya"); }, m_mainMenu);
    appendElements(m_options.fileMenuItems, file);
    // Avoids a leading separator when the application adds no file items of its own.
    if (!m_options.fileMenuItems.isEmpty()) {
        file->addSeparator();
    }
    addStandard(file, [this] { return kit("Close Window", "Pencereyi Kapat"); }, StandardAction::close,
                m_options.closeWindowKeyEquivalent, m_options.closeWindowModifiers);
    addStandard(file, [this, appName] {
        return plimText(QStringLiteral("Hide ") + appName, appName + QStringLiteral(" Uygulamasını Gizle"), {},
                        m_options.language());
    }, StandardAction::hide, QStringLiteral("h"), Qt::ControlModifier);
    addStandard(file, [this, appName] {
        return plimText(QStringLiteral("Quit ") + appName, appName + QStringLiteral(" Uygulamasından Çık"), {},
                        m_options.language());
    }, StandardAction::quit, QStringLiteral("q"), Qt::ControlModifier);

    QMenu* edit = newMenu([this] { return kit("Edit", "Düzen"); }, m_mainMenu);
    populateEditMenu(edit, m_options.editOverrides);
    if (m_options.onOpenSettings) {
        auto title = m_options.settingsTitle ? m_options.settingsTitle
                                             : std::function<QString()>([this] { return kit("Settings…", "Ayarlar…"); });
        edit->addSeparator();
        // Settings is a bound item, not a standard one, so its closure runs through
        // handleMenuAction like the application's own entries.
        addBound(edit, {title, {}, {}, false, m_options.onOpenSettings}, QStringLiteral(","), Qt::ControlModifier);
    }

    // The elements are expanded here for the first time. Later refreshes update the items in
    // place; only submenus are built again from their closures.
    for (const PlimCustomMenu& custom : std::as_const(m_options.customMenus)) {
        QMenu* menu = newMenu(custom.title, m_mainMenu);
        appendElements(custom.elements, menu);
    }

    addStandard(m_windowsMenu, [this] { return kit("Minimize", "Küçült"); }, StandardAction::minimize,
                QStringLiteral("m"), Qt::ControlModifier);
    addStandard(m_windowsMenu, [this] { return kit("Bring All to Front", "Tümünü Öne Getir"); },
                StandardAction::bringAllToFront, {}, {});
    // Added this late so that Window follows the custom menus and precedes Help, although it was
    // created first.
    m_mainMenu->addMenu(m_windowsMenu);

    QMenu* help = newMenu([this] { return kit("Help", "Yardım"); }, m_mainMenu);
    addBound(help,
             {[this] { return kit("Send Feedback & Ideas…", "Geri Bildirim & Fikir Gönder…"); }, {}, {}, false,
              [this] {
                  // Read when the entry is triggered, so the feedback page gets the language in
                  // use then and not the one from when the menu was built.
                  const PlimLanguage language = m_options.language();
                  if (m_options.openFeedbackPage) {
                      m_options.openFeedbackPage(m_options.appName, language);
                  } else {
                      PlimFeedbackPort::shared().openInBrowser(m_options.appName, PlimAppVersion::current(),
                                                               PlimFeedbackPort::Kind::feature, language, std::nullopt);
                  }
              }},
             {}, {});

    // A change of interface language renames every menu at once: the menu bar's titles are
    // on screen all the time, not only when a menu opens.
    PlimLocalNotificationCenter::instance().observe(QString::fromLatin1(plimLanguageDidChange), this,
                                                    [this](const QString&) { retranslate(); });

    // Shortcuts reach an item without its menu opening: keep enabled states current as the
    // focus moves, as the platform's menus validate before matching a key.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        connect(app, &QApplication::focusChanged, this, [this] { validateAll(); });
    }
    // addBound sets text and visibility but not the enabled state, so this first pass is what
    // disables items whose conditions do not hold at the start.
    validateAll();
}

PlimAppMenuController::~PlimAppMenuController()
{
    // The root menu is not a child of this QObject, so it needs an explicit delete, which also
    // destroys the menus and actions parented below it.
    delete m_mainMenu;
}

// Picks the text for the controller's language on each call. The literals are read as UTF-8
// because the Turkish ones hold letters outside ASCII.
QString PlimAppMenuController::kit(const char* en, const char* tr) const
{
    return plimText(QString::fromUtf8(en), QString::fromUtf8(tr), {}, m_options.language());
}

// Creates a menu, records its title closure and has it refreshed just before it opens. With a null
// parent the menu is neither owned nor placed anywhere, and the caller must do both.
QMenu* PlimAppMenuController::newMenu(std::function<QString()> title, QMenu* parentMenu)
{
    auto* menu = new QMenu(parentMenu);
    if (title) {
        menu->setTitle(plimMenuText(title()));
        m_menuTitleUpdaters.insert(menu, title);
    }
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { menuNeedsUpdate(menu); });
    if (parentMenu) {
        // The constructor's parent gives ownership only; this call is what makes the menu appear
        // as an entry of its parent.
        parentMenu->addMenu(menu);
    }
    return menu;
}

// Reads the menus back from the root's actions, so their order is the order of insertion. An
// action without a menu is passed over.
QList<QMenu*> PlimAppMenuController::topLevelMenus() const
{
    QList<QMenu*> menus;
    for (QAction* action : m_mainMenu->actions()) {
        if (action->menu()) {
            menus.append(action->menu());
        }
    }
    return menus;
}

void PlimAppMenuController::installMenuBar(QMenuBar* bar) const
{
    // Emptying the bar first keeps a second install from listing the menus twice. The menus belong
    // to the root, so they survive this and can sit in several bars at once.
    bar->clear();
    for (QMenu* menu : topLevelMenus()) {
        bar->addMenu(menu);
    }
}

void PlimAppMenuController::installMenuBar(QMainWindow* window) const
{
    installMenuBar(window->menuBar());
}

QAction* PlimAppMenuController::addBound(QMenu* menu, ItemBinding binding, const QString& key,
                                         Qt::KeyboardModifiers modifiers)
{
    // The action is a child of its menu, so clearing or deleting the menu deletes it. Whoever does
    // that must first take it out of the hashes.
    auto* action = new QAction(plimMenuText(binding.title ? binding.title() : QString()), menu);
    action->setShortcut(plimKeySequence(key, modifiers));
    // Lets the shortcut work from any window of the application, not just the one that holds the
    // focus.
    action->setShortcutContext(Qt::ApplicationShortcut);
    // Stops Qt from moving entries on macOS by guessing a role from texts such as "Quit" or
    // "Settings".
    action->setMenuRole(QAction::NoRole);
    if (binding.isHidden) {
        action->setVisible(!binding.isHidden());
    }
    connect(action, &QAction::triggered, this, [this, action] { handleMenuAction(action); });
    // The binding is moved from here, so its title and isHidden have to be used above this line.
    m_itemBindings.insert(action, std::move(binding));
    menu->addAction(action);
    return action;
}

// Adds an entry with a fixed command and no binding, so validateMenuItem leaves it alone and
// reports it as enabled. The title closure must not be empty, since it is called without a test.
QAction* PlimAppMenuController::addStandard(QMenu* menu, std::function<QString()> title, StandardAction standard,
                                            const QString& key, Qt::KeyboardModifiers modifiers)
{
    auto* action = new QAction(plimMenuText(title()), menu);
    action->setShortcut(plimKeySequence(key, modifiers));
    action->setShortcutContext(Qt::ApplicationShortcut);
    action->setMenuRole(QAction::NoRole);
    connect(action, &QAction::triggered, this, [this, standard] { performStandard(standard); });
    m_titleUpdaters.insert(action, std::move(title));
    menu->addAction(action);
    return action;
}

void PlimAppMenuController::appendElements(const QList<PlimMenuElement>& elements, QMenu* menu)
{
    for (const PlimMenuElement& element : elements) {
        switch (element.kind) {
        case PlimMenuElement::Kind::item:
            // The values fill ItemBinding by position, so they must stay in the order of its
            // fields.
            addBound(menu,
                     {element.title, element.isEnabled, element.isHidden, element.skipWhenEditingText, element.action},
                     element.keyEquivalent, element.modifiers);
            break;
        case PlimMenuElement::Kind::submenu: {
            QMenu* sub = newMenu(element.title, menu);
            // Registering the builder marks the menu as dynamic: menuNeedsUpdate then replaces its
            // whole content instead of refreshing the entries one by one.
            m_dynamicSubmenuBuilders.insert(sub, element.items);
            // The submenu's entry is also registered under its own action, so refreshing the
            // parent menu renames it without rebuilding the submenu.
            m_titleUpdaters.insert(sub->menuAction(), element.title);
            // Filled right away, not on first opening, so shortcuts inside the submenu exist from
            // the start. Nested submenus are filled by the same recursion.
            appendElements(element.items ? element.items() : QList<PlimMenuElement>(), sub);
            break;
        }
        case PlimMenuElement::Kind::divider: {
            QAction* separator = menu->addSeparator();
            if (element.isHidden) {
                separator->setVisible(!element.isHidden());
                m_hiddenChecks.insert(separator, element.isHidden);
            }
            break;
        }
        }
    }
}

void PlimAppMenuController::populateEditMenu(QMenu* menu, const std::optional<PlimEditMenuOverrides>& overrides)
{
    // Without overrides each closure is empty, which yields the standard entries and leaves
    // Duplicate out.
    const PlimEditMenuOverrides o = overrides.value_or(PlimEditMenuOverrides{});
    struct Entry {
        const char* en;
        const char* tr;
        const char* key;
        Qt::KeyboardModifiers modifiers;
        std::optional<StandardAction> standard;
        std::function<void()> override;
        std::function<bool()> canDo;
        bool undoLike;
    };
    const Entry entries[] = {
        {"Undo", "Geri Al", "z", Qt::ControlModifier, StandardAction::undo, o.undo, o.canUndo, true},
        {"Redo", "Yinele", "z", Qt::ControlModifier | Qt::ShiftModifier, StandardAction::redo, o.redo, o.canRedo, true},
        {nullptr, nullptr, nullptr, {}, std::nullopt, {}, {}, false},
        {"Cut", "Kes", "x", Qt::ControlModifier, StandardAction::cut, o.cut, {}, false},
        {"Copy", "Kopyala", "c", Qt::ControlModifier, StandardAction::copy, o.copy, {}, false},
        {"Paste", "Yapıştır", "v", Qt::ControlModifier, StandardAction::paste, o.paste, {}, false},
        {"Duplicate", "Çoğalt", "d", Qt::ControlModifier, std::nullopt, o.duplicate, {}, false},
        {"Select All", "Tümünü Seç", "a", Qt::ControlModifier, StandardAction::selectAll, o.selectAll, {}, false},
    };
    // An entry with a null English text stands for the separator.
    for (const Entry& entry : entries) {
        if (!entry.en) {
            menu->addSeparator();
            continue;
        }
        // The pointers are copied out because the table dies with this call; the string literals
        // they point to live as long as the program, so the title closure may keep them.
        const char* en = entry.en;
        const char* tr = entry.tr;
        std::function<QString()> title = [this, en, tr] { return kit(en, tr); };
        if (!entry.override) {
            if (entry.standard) {
                addStandard(menu, title, *entry.standard, QString::fromLatin1(entry.key), entry.modifiers);
            }
            continue; // Duplicate has no standard form
        }
        ItemBinding binding;
        binding.title = title;
        // A command with no standard form, such as Duplicate, runs its override wherever the focus
        // is.
        if (!entry.standard) {
            binding.action = entry.override;
        } else {
            const StandardAction standard = *entry.standard;
            const auto overrideAction = entry.override;
            // The target is chosen when the command runs. With the focus in a line edit, Ctrl+Z
            // undoes typing there; with the focus on a canvas, the same key runs the application's
            // undo.
            binding.action = [this, standard, overrideAction] {
                if (isTextInputFocused()) {
                    performStandard(standard);
                } else {
                    overrideAction();
                }
            };
        }
        if (entry.undoLike) {
            const auto canDo = entry.canDo;
            // While text has the focus the command goes to the text widget, so canDo is not asked.
            // Elsewhere, canUndo returning false disables Undo, and an empty canUndo leaves it
            // enabled.
            binding.isEnabled = [canDo] { return isTextInputFocused() || !canDo || canDo(); };
        }
        addBound(menu, binding, QString::fromLatin1(entry.key), entry.modifiers);
    }
}

// Evaluates the conditions in a fixed order: hidden, then text focus, then isEnabled. Once one of
// them disables the item, the later closures are not called.
bool PlimAppMenuController::validateMenuItem(QAction* item)
{
    const auto it = m_itemBindings.constFind(item);
    if (it == m_itemBindings.constEnd()) {
        return true;
    }
    const ItemBinding& binding = *it;
    if (binding.title) {
        item->setText(plimMenuText(binding.title()));
    }
    bool enabled = true;
    if (binding.isHidden) {
        const bool hidden = binding.isHidden();
        item->setVisible(!hidden);
        // A hidden item is disabled as well, so its shortcut cannot run it.
        enabled = !hidden;
    } else {
        item->setVisible(true);
    }
    if (enabled && binding.skipWhenEditingText && isTextInputFocused()) {
        enabled = false;
    }
    if (enabled && binding.isEnabled) {
        enabled = binding.isEnabled();
    }
    item->setEnabled(enabled);
    return enabled;
}

void PlimAppMenuController::validateAll()
{
    // Loops over a copy of the keys, since the application's closures run inside the loop. An
    // action removed meanwhile is only looked up by address and not found, so it is not
    // dereferenced.
    const QList<QAction*> actions = m_itemBindings.keys();
    for (QAction* action : actions) {
        validateMenuItem(action);
    }
}

void PlimAppMenuController::retranslate()
{
    for (QMenu* menu : topLevelMenus()) {
        menuNeedsUpdate(menu);
        for (QAction* action : menu->actions()) {
            // Dynamic submenus are left to rebuild on opening; their entry in the parent was
            // already renamed by the call above. Rebuilding one here could delete the very
            // language entry whose click led to the change.
            if (QMenu* sub = action->menu(); sub && !m_dynamicSubmenuBuilders.contains(sub)) {
                menuNeedsUpdate(sub);
            }
        }
    }
}

// A dynamic submenu is emptied and filled again, while any other menu keeps its actions and has
// only their texts and states refreshed.
void PlimAppMenuController::menuNeedsUpdate(QMenu* menu)
{
    if (const auto title = m_menuTitleUpdaters.constFind(menu); title != m_menuTitleUpdaters.constEnd()) {
        menu->setTitle(plimMenuText((*title)()));
    }
    if (const auto builder = m_dynamicSubmenuBuilders.constFind(menu); builder != m_dynamicSubmenuBuilders.constEnd()) {
        // Copied out because the rebuild inserts nested submenus into the same hash, which can
        // invalidate the iterator.
        const auto build = *builder;
        // Must run before clear(): afterwards the actions are gone and cannot be listed. Stale
        // addresses would stay in the hashes and could match a new action allocated at the same
        // place.
        unregisterBindings(menu);
        menu->clear(); // deletes the entries the menu owns, nested menus included
        appendElements(build ? build() : QList<PlimMenuElement>(), menu);
        return;
    }
    for (QAction* action : menu->actions()) {
        // Bound items have their title and visibility handled by validateMenuItem; the two hashes
        // below serve standard entries, submenu entries and separators.
        if (m_itemBindings.contains(action)) {
            validateMenuItem(action);
            continue;
        }
        if (const auto title = m_titleUpdaters.constFind(action); title != m_titleUpdaters.constEnd()) {
            action->setText(plimMenuText((*title)()));
        }
        if (const auto hidden = m_hiddenChecks.constFind(action); hidden != m_hiddenChecks.constEnd()) {
            action->setVisible(!(*hidden)());
        }
    }
    // The list of open windows has no closure behind it, so it is rebuilt here each time the menu
    // is refreshed.
    if (menu == m_windowsMenu) {
        refreshWindowList();
    }
}

// Forgets everything below the menu, going down into submenus first. The menu's own title and
// builder stay registered, because the caller is about to fill it again.
void PlimAppMenuController::unregisterBindings(QMenu* menu)
{
    for (QAction* action : menu->actions()) {
        m_itemBindings.remove(action);
        m_hiddenChecks.remove(action);
        m_titleUpdaters.remove(action);
        if (QMenu* sub = action->menu()) {
            unregisterBindings(sub);
            m_menuTitleUpdaters.remove(sub);
            m_dynamicSubmenuBuilders.remove(sub);
        }
    }
}

void PlimAppMenuController::handleMenuAction(QAction* item)
{
    const auto it = m_itemBindings.constFind(item);
    if (it == m_itemBindings.constEnd()) {
        return;
    }
    // A shortcut can reach the item between two validations: check again before acting.
    if (!validateMenuItem(item)) {
        return;
    }
    // Copied out of the hash before it runs, since the action may rebuild menus and so remove the
    // binding it was stored in.
    const auto action = it->action;
    if (action) {
        action();
    }
}

// A line edit or text editor counts even when read-only, and a spin box only when it can be
// edited. The Edit overrides and skipWhenEditingText both rely on this answer.
bool PlimAppMenuController::isTextInputFocused()
{
    QWidget* focus = QApplication::focusWidget();
    if (!focus) {
        return false;
    }
    if (qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) || qobject_cast<QPlainTextEdit*>(focus)) {
        return true;
    }
    if (auto* combo = qobject_cast<QComboBox*>(focus)) {
        return combo->isEditable();
    }
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(focus)) {
        return !spin->isReadOnly();
    }
    return false;
}

void PlimAppMenuController::performStandard(StandardAction action)
{
    QWidget* focus = QApplication::focusWidget();
    // The focused widget takes the command when it has a slot or invokable method of that
    // name (text fields, the reader's page); any other widget has nothing to edit, and the
    // command does nothing there.
    const auto send = [focus](const char* slot) {
        // The lookup needs the full signature, such as "undo()", while invokeMethod takes the bare
        // name. Checking first skips a widget without the method instead of making a failing call.
        if (focus && focus->metaObject()->indexOfMethod(QByteArray(slot) + "()") >= 0) {
            QMetaObject::invokeMethod(focus, slot);
        }
    };
    // Null when no window of the application is active; Minimize and Close Window then do nothing.
    QWidget* window = QApplication::activeWindow();
    switch (action) {
    case StandardAction::undo: send("undo"); break;
    case StandardAction::redo: send("redo"); break;
    case StandardAction::cut: send("cut"); break;
    case StandardAction::copy: send("copy"); break;
    case StandardAction::paste: send("paste"); break;
    case StandardAction::selectAll: send("selectAll"); break;
    case StandardAction::quit:
        // The quit begins here: the windows save what they keep as they close, within
        // the quit's deadline.
        PlimQuitDeadline::begin();
        QApplication::closeAllWindows();
        QCoreApplication::quit();
        break;
    case StandardAction::hide: {
        // Every window of the application that is on screen: hidden when the tray brings
        // them back, else minimized (a hidden window without a tray would be out of reach).
        const bool toTray = m_options.canHideToTray && m_options.canHideToTray();
        const QWidgetList tops = QApplication::topLevelWidgets();
        for (QWidget* top : tops) {
            // Windows already hidden are skipped because showMinimized() would bring them back to
            // the taskbar. Popups and tooltips are passing surfaces, not windows to put away.
            if (!top->isVisible() || top->windowType() == Qt::Popup || top->windowType() == Qt::ToolTip) {
                continue;
            }
            if (toTray) {
                top->hide();
            } else {
                top->showMinimized();
            }
        }
        break;
    }
    case StandardAction::minimize:
        if (window) {
            window->showMinimized();
        }
        break;
    case StandardAction::close:
        if (window) {
            window->close();
        }
        break;
    case StandardAction::bringAllToFront:
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->isVisible() && top->isWindow()) {
                top->raise();
            }
        }
        // Raising changes the stacking but not the focus, so the window that was active before the
        // loop is activated again and ends up in front.
        if (window) {
            window->activateWindow();
        }
        break;
    }
}

// Replaces the window entries at the end of the Window menu with one for each visible titled
// window, checking the active one.
void PlimAppMenuController::refreshWindowList()
{
    for (QAction* action : std::as_const(m_windowListActions)) {
        // Taken out of the menu at once but deleted from the event loop, so an action still
        // delivering its signal is not destroyed under it.
        m_windowsMenu->removeAction(action);
        action->deleteLater();
    }
    m_windowListActions.clear();
    QList<QWidget*> windows;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        // Qt::Popup is 0x9 and Qt::Window is 0x1, so the mask leaves bit 0x8. That bit is set in
        // popups, tool windows (0xb), tooltips (0xd) and splash screens (0xf), but not in dialogs
        // (0x3), which stay listed.
        if (top->isVisible() && top->isWindow() && !top->windowTitle().isEmpty()
            && !(top->windowFlags() & (Qt::Popup & ~Qt::Window)) && top->windowType() != Qt::ToolTip
            && top->windowType() != Qt::Popup) {
            windows.append(top);
        }
    }
    if (windows.isEmpty()) {
        return;
    }
    // The separator is kept in the same list as the entries, so the next refresh removes it too
    // and separators do not pile up.
    m_windowListActions.append(m_windowsMenu->addSeparator());
    for (QWidget* top : std::as_const(windows)) {
        auto* action = new QAction(plimMenuText(top->windowTitle()), m_windowsMenu);
        action->setCheckable(true);
        action->setChecked(top == QApplication::activeWindow());
        // The window may be destroyed while its entry still exists; the guarded pointer then turns
        // null and the click does nothing.
        const QPointer<QWidget> target(top);
        connect(action, &QAction::triggered, this, [target] {
            if (target) {
                if (target->isMinimized()) {
                    target->showNormal();
                }
                target->raise();
                target->activateWindow();
            }
        });
        m_windowsMenu->addAction(action);
        m_windowListActions.append(action);
    }
}

// --- launcher -------------------------------------------------------------------------------

namespace {

// What run() keeps until shutDown(): the delegate (with the windows and the state it owns)
// and the menu controller (with menus that, once shown, have native windows). They need the
// application object, so nothing may destroy them after it: not the program's static
// clean-up, which an exit() from inside the event loop runs while the application object
// stays on main's stack, half its machinery (the font cache the menu bar measures with)
// already gone. This storage is never destroyed: shutDown() lets go of them while the
// application still serves them, and a program that ends without it (exit(), or _exit
// after a quit) leaves them to the process's end, running no destructor at all.
struct Kept {
    // Shared with the caller of run(), so resetting it destroys the delegate only when no one else
    // holds it.
    std::shared_ptr<PlimApplicationDelegate> delegate;
    std::unique_ptr<PlimAppMenuController> menuController;
    // Clears itself when the application object deletes the installer, which is how run() knows
    // that a new one is needed.
    QPointer<QObject> menuBarInstaller;
};

Kept& kept()
{
    // Created on first use. Only the pointer is static, so leaving the program destroys nothing
    // behind it.
    static auto* const state = new Kept;
    return *state;
}

// Gives every main window the kit's menu bar when it is first shown.
class MenuBarInstaller : public QObject {
public:
    using QObject::QObject;

protected:
    // Installed on the application, so it sees the events of all its objects. It returns false
    // throughout, letting each event go on to its receiver.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The controller is missing after shutDown(), when a window may still be shown.
        if (event->type() == QEvent::Show && kept().menuController) {
            if (auto* window = qobject_cast<QMainWindow*>(watched);
                window && !window->property("plimMenuInstalled").toBool()) {
                // Marks the window so that later shows, such as a return from the tray, do not
                // clear and refill its bar.
                window->setProperty("plimMenuInstalled", true);
                kept().menuController->installMenuBar(window);
            }
        }
        return false;
    }
};

} // namespace

namespace PlimAppKitLauncher {

int run(std::shared_ptr<PlimApplicationDelegate> delegate, PlimAppMenuController::Options options)
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) {
        qFatal("PlimAppKitLauncher::run needs a QApplication");
    }
    PlimSymbol::ensureIconTheme();
    Kept& state = kept();
    // The delegate and the controller are stored before the event loop starts, because the event
    // filter and the launch timer both read them from here.
    state.delegate = std::move(delegate);
    state.menuController = std::make_unique<PlimAppMenuController>(std::move(options));
    // The installer is the application's (a later application object gets one of its own).
    if (!state.menuBarInstaller) {
        auto* installer = new MenuBarInstaller(app);
        app->installEventFilter(installer);
        state.menuBarInstaller = installer;
    }
    // Windows created before run() may already be on screen and send no further Show event, so
    // they get their bar here. The mark keeps the filter from doing it again.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<QMainWindow*>(top)) {
            window->setProperty("plimMenuInstalled", true);
            state.menuController->installMenuBar(window);
        }
    }
    // A zero timer fires once the event loop is running, so the delegate starts its work inside
    // the loop. It is checked again then, as it may have been let go meanwhile.
    QTimer::singleShot(0, app, [] {
        if (kept().delegate) {
            kept().delegate->applicationDidFinishLaunching();
        }
    });
    return QApplication::exec();
}

void shutDown()
{
    PlimHTTPClient::cancelAllCalls();
    // The menus go before the delegate because their closures may refer to state that the delegate
    // owns.
    kept().menuController.reset();
    kept().delegate.reset();
}

// The pointer is borrowed and must not be deleted or kept past shutDown().
PlimAppMenuController* menuController()
{
    return kept().menuController.get();
}

PlimApplicationDelegate* delegate()
{
    return kept().delegate.get();
}

} // namespace PlimAppKitLauncher
