#pragma once

// A read-only view of the running application on the session bus, for end-to-end checks
// of the desktop program (started with TAVREL_AUTOMATION=1): whether the library is
// loaded and the window shown, the items' titles, the unread count, and a picture of the
// studio window. It changes nothing and is not offered unless asked for.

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

private:
    TavrelAppDelegate& m_delegate;
};
