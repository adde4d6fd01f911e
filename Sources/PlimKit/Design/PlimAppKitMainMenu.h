#pragma once

#include "PlimLanguage.h"

#include <QHash>
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QMainWindow;
class QMenu;
class QMenuBar;
class QWidget;

// --- the menu model ---------------------------------------------------------------------------
//
// An application describes its menus declaratively; every title, hidden and enabled state
// is a function evaluated again whenever the menu is refreshed, so menus follow a change
// of interface language without being rebuilt. "Command" is Ctrl and "Option" is Alt.

struct PlimMenuElement {
    enum class Kind { item, divider, submenu };

    Kind kind = Kind::item;
    std::function<QString()> title;
    // One character ("," or "q"); empty for no shortcut. The modifiers apply only with a key.
    QString keyEquivalent;
    Qt::KeyboardModifiers modifiers = Qt::ControlModifier;
    std::function<bool()> isEnabled;  // empty: always enabled
    std::function<bool()> isHidden;   // empty: always shown; a hidden item is disabled too
    bool skipWhenEditingText = false; // disabled while a text field has keyboard focus
    std::function<void()> action;
    std::function<QList<PlimMenuElement>()> items; // submenu: evaluated each time it opens

    static PlimMenuElement item(std::function<QString()> title, QString keyEquivalent,
                                Qt::KeyboardModifiers modifiers, std::function<bool()> isEnabled,
                                std::function<bool()> isHidden, bool skipWhenEditingText,
                                std::function<void()> action);
    // The common short form: always enabled and shown.
    static PlimMenuElement item(std::function<QString()> title, QString keyEquivalent, std::function<void()> action,
                                Qt::KeyboardModifiers modifiers = Qt::ControlModifier);
    static PlimMenuElement divider(std::function<bool()> isHidden = {});
    static PlimMenuElement submenu(std::function<QString()> title, std::function<QList<PlimMenuElement>()> items);

    // "Language" / "Dil": the system entry ("✓ " when following the system), a divider,
    // then every interface language sorted by English name, the shown one marked "✓ ".
    static PlimMenuElement languageSubmenu(std::function<PlimLanguage()> current,
                                           std::function<void(PlimLanguage)> onSelect);
};

// The mark placed before a checked entry of the language submenu.
inline constexpr char16_t plimMenuCheckPrefix[] = u"\u2713 ";

// One top-level menu of the application, placed between Edit and Window.
struct PlimCustomMenu {
    std::function<QString()> title;
    QList<PlimMenuElement> elements;

    PlimCustomMenu(std::function<QString()> title, QList<PlimMenuElement> elements);
    PlimCustomMenu(const QString& title, QList<PlimMenuElement> elements);
};

// Replacements for the standard Edit commands; each absent unless set.
struct PlimEditMenuOverrides {
    std::function<void()> undo;
    std::function<bool()> canUndo;
    std::function<void()> redo;
    std::function<bool()> canRedo;
    std::function<void()> cut;
    std::function<void()> copy;
    std::function<void()> paste;
    std::function<void()> duplicate;
    std::function<void()> selectAll;
};

// --- the application menu controller --------------------------------------------------------

// Builds the application's whole menu as Linux desktops lay it out: File (the
// application's file items, Close Window, Hide <app>, Quit), Edit (the editing commands and the
// settings entry), the custom menus, Window and Help (feedback), from the kit's fixed
// entries and the application's elements. Bound items run the application's closures; standard items act on the focused
// widget or the active window, as the platform's own menus would. Main thread only.
class PlimAppMenuController : public QObject {
    Q_OBJECT

public:
    struct Options {
        QString appName;
        std::function<PlimLanguage()> language;
        std::function<QString()> settingsTitle;  // empty: the kit's "Settings…"
        std::function<void()> onOpenSettings;    // empty: no Settings item
        QList<PlimMenuElement> fileMenuItems;
        std::optional<PlimEditMenuOverrides> editOverrides;
        QList<PlimCustomMenu> customMenus;
        QString closeWindowKeyEquivalent = QStringLiteral("w");
        Qt::KeyboardModifiers closeWindowModifiers = Qt::ControlModifier;
        // Whether a hidden window can be brought back from the application's tray icon.
        // "Hide <app>" hides the application's windows when it can, and minimizes them
        // otherwise (also when this is empty), so that nothing is lost out of reach.
        std::function<bool()> canHideToTray;
        // Opens the web feedback page; empty: the kit's feedback port.
        std::function<void(const QString& appName, PlimLanguage language)> openFeedbackPage;
    };

    explicit PlimAppMenuController(Options options, QObject* parent = nullptr);
    ~PlimAppMenuController() override;

    // The untitled root whose entries are the top-level menus, in menu-bar order.
    QMenu* mainMenu() const { return m_mainMenu; }
    QMenu* windowsMenu() const { return m_windowsMenu; }
    // The top-level menus (File, Edit, custom..., Window, Help).
    QList<QMenu*> topLevelMenus() const;
    // Fills a window's menu bar with the shared menus (each window gets its own bar).
    void installMenuBar(QMenuBar* bar) const;
    void installMenuBar(QMainWindow* window) const;

    // Refreshes a bound item (title, hidden, enabled) and returns whether it is enabled.
    // Items without a binding are enabled.
    bool validateMenuItem(QAction* item);
    // Refreshes a menu about to open; rebuilds a submenu built from a submenu element.
    void menuNeedsUpdate(QMenu* menu);
    // Runs the binding of the item; nothing for an item without binding.
    void handleMenuAction(QAction* item);
    // Refreshes the title of every menu of the menu bar and of every entry in them; runs
    // by itself whenever the interface language is set.
    void retranslate();

    // True when the focused widget takes text (a line edit, a text editor, an editable
    // combo or spin box).
    static bool isTextInputFocused();

    // Sizes of the maps (tests check that reopening a submenu does not grow them).
    int bindingCount() const { return static_cast<int>(m_itemBindings.size()); }
    int hiddenCheckCount() const { return static_cast<int>(m_hiddenChecks.size()); }
    int titleUpdaterCount() const { return static_cast<int>(m_titleUpdaters.size()); }
    int menuTitleUpdaterCount() const { return static_cast<int>(m_menuTitleUpdaters.size()); }
    int dynamicSubmenuCount() const { return static_cast<int>(m_dynamicSubmenuBuilders.size()); }

private:
    struct ItemBinding {
        std::function<QString()> title;
        std::function<bool()> isEnabled;
        std::function<bool()> isHidden;
        bool skipWhenEditingText = false;
        std::function<void()> action;
    };
    enum class StandardAction { undo, redo, cut, copy, paste, selectAll, quit, hide, minimize, close, bringAllToFront };

    QString kit(const char* en, const char* tr) const;
    QMenu* newMenu(std::function<QString()> title, QMenu* parentMenu);
    void appendElements(const QList<PlimMenuElement>& elements, QMenu* menu);
    void populateEditMenu(QMenu* menu, const std::optional<PlimEditMenuOverrides>& overrides);
    void unregisterBindings(QMenu* menu);
    QAction* addBound(QMenu* menu, ItemBinding binding, const QString& key, Qt::KeyboardModifiers modifiers);
    QAction* addStandard(QMenu* menu, std::function<QString()> title, StandardAction action, const QString& key,
                         Qt::KeyboardModifiers modifiers);
    void performStandard(StandardAction action);
    void refreshWindowList();
    void validateAll();

    Options m_options;
    QMenu* m_mainMenu = nullptr;
    QMenu* m_windowsMenu = nullptr;
    QHash<QAction*, ItemBinding> m_itemBindings;
    QHash<QAction*, std::function<bool()>> m_hiddenChecks;
    QHash<QAction*, std::function<QString()>> m_titleUpdaters;
    QHash<QMenu*, std::function<QString()>> m_menuTitleUpdaters;
    QHash<QMenu*, std::function<QList<PlimMenuElement>()>> m_dynamicSubmenuBuilders;
    QList<QAction*> m_windowListActions;
};

// A title as a menu shows it: "&" stands for itself, never for a keyboard mnemonic.
QString plimMenuText(const QString& title);

// The shortcut of a key equivalent with its modifiers ("Ctrl+,"); empty for no key.
QKeySequence plimKeySequence(const QString& keyEquivalent, Qt::KeyboardModifiers modifiers);

// --- application delegate and launcher ---------------------------------------------------------

// What an application built on the kit is told about its life.
class PlimApplicationDelegate {
public:
    virtual ~PlimApplicationDelegate() = default;
    // Called once from inside the event loop, after the menus are installed.
    virtual void applicationDidFinishLaunching() { }
    // The user started the application again (a second launch, a click on its launcher).
    // Returns true when the event was handled.
    virtual bool applicationShouldHandleReopen(bool hasVisibleWindows) { (void)hasVisibleWindows; return true; }
};

// Starts an application with the kit's menu: picks an icon theme when the desktop names
// none, keeps the delegate and the menu controller alive until shutDown(), installs the
// menus in every main window as it is shown, tells the delegate that launching finished
// and runs the event loop. Needs a QApplication; returns the event loop's exit code.
namespace PlimAppKitLauncher {

int run(std::shared_ptr<PlimApplicationDelegate> delegate, PlimAppMenuController::Options options);

// Ends what run() kept, for the end of `main`, before the application object goes: every
// HTTP call still in flight stops (its worker ends now, not at its timeout), the menu
// controller is destroyed (a menu once shown has a native window, which needs the
// application), and the delegate is let go (destroyed unless the caller holds it). A
// program that ends without it (exit() from inside the event loop) destroys neither: they
// are never destroyed after the application object.
void shutDown();

// The controller and delegate kept by run() (none before it, nor after shutDown()).
PlimAppMenuController* menuController();
PlimApplicationDelegate* delegate();

} // namespace PlimAppKitLauncher
