#pragma once

// A view of the running application on the session bus, for end-to-end checks of the
// desktop program (started with TAVREL_AUTOMATION=1): whether the library is loaded and
// the window shown, the items' titles, the unread count, what is running, the menus and
// dialogs on screen, where a control is, the toast shown, the studio window's frame and a
// picture of it. It changes nothing but a Settings window control it is told to set, click
// or type into, as the reader does, and the control it is told to give the keyboard focus
// to, and is not offered unless asked for.

#include <QByteArray>
#include <QObject>
#include <QStringList>

class TavrelAppDelegate;

class TavrelAutomationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.korvahn.tavrel.Automation")
public:
    static constexpr char objectPath[] = "/com/korvahn/tavrel/Automation";
    static constexpr char interfaceName[] = "com.korvahn.tavrel.Automation";
    static constexpr char environmentSwitch[] = "TAVREL_AUTOMATION";

    explicit TavrelAutomationService(TavrelAppDelegate& delegate, QObject* parent = nullptr);
    // Registers on the session bus when the environment asks for it; false otherwise.
    bool registerIfRequested();

public slots:
    Q_SCRIPTABLE bool IsLoaded() const;
    Q_SCRIPTABLE bool IsWindowVisible() const;
    Q_SCRIPTABLE QStringList ItemTitles() const;
    Q_SCRIPTABLE qlonglong UnreadCount() const;
    // "saveURL <address>" or "subscribeFeed <address>" while a command waits for the
    // user's confirmation, else empty.
    Q_SCRIPTABLE QString PendingConfirmation() const;
    // The studio window as PNG bytes (empty while it is not shown).
    Q_SCRIPTABLE QByteArray GrabWindow() const;
    // Whether a sync of feeds (or a subscription) or a book import is running.
    Q_SCRIPTABLE bool IsSyncingFeeds() const;
    Q_SCRIPTABLE bool IsImportingBook() const;
    // The message the window shows in its toast ("" when none), and whether it is an error.
    Q_SCRIPTABLE QString ToastMessage() const;
    Q_SCRIPTABLE bool ToastIsError() const;
    // The titles of the menus open on screen.
    Q_SCRIPTABLE QStringList ShownMenus() const;
    // The class names of the dialogs shown ("QFileDialog", "QMessageBox").
    Q_SCRIPTABLE QStringList ShownDialogs() const;
    // "x y width height": the screen rectangle of the studio window's visible widget named
    // `name` (empty while there is none).
    Q_SCRIPTABLE QString WidgetGeometry(const QString& name) const;
    // "x y width height": the studio window's visible widget named `name` in the window's own
    // coordinates (its content's top-left corner, where the part the compositor shows
    // starts; empty while there is none). "studioContentViewport" is the part of the
    // scrolled studio that shows.
    Q_SCRIPTABLE QString WidgetInWindow(const QString& name) const;
    // Gives the keyboard focus to the studio window's control named `name`, as a shortcut
    // would (the window scrolls it into sight). False when there is no such control shown
    // or it takes no focus.
    Q_SCRIPTABLE bool FocusWidget(const QString& name);
    // "x y": the screen position of the middle of the `index`th title of the studio window's
    // menu bar (empty while the window is not shown or has no such title).
    Q_SCRIPTABLE QString MenuBarTitlePosition(int index) const;
    // "x y width height": the studio window's frame, its title bar and borders included
    // where the platform knows them (empty while the window is not shown). On Wayland the
    // position is the one the program asked for: only the compositor knows where it is.
    Q_SCRIPTABLE QString WindowFrame() const;
    // Opens the studio window's Settings and sets the control named `control` there as the
    // reader does: "languagePicker" chooses the language whose code `value` is ("tr"), a
    // check box ("startInMenuBarOnlyToggle") is turned on by "true" and off by "false",
    // another button ("providerTile_openAI", "apiKeySave") is clicked by "click", and a text
    // field ("apiKeyField") gets `value` typed over what it holds. Settings stays open. False
    // when there is no such control or value, or the control is disabled.
    Q_SCRIPTABLE bool SetSettingsControl(const QString& control, const QString& value);

private:
    TavrelAppDelegate& m_delegate;
};
