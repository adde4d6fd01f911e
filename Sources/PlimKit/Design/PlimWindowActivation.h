#pragma once

#include "PlimAppKitMainMenu.h"
#include "PlimAppVersion.h"

class QWidget;

// The local notification posted when the user reopens the application and no window is
// visible: the application then creates or shows its main window.
inline constexpr char plimReopenStudioWindow[] = "com.korvahn.reopenStudioWindow";

// A ready-made delegate for applications with one main window: logs the launch, brings
// the main window forward shortly after launching, and on a reopen (a second launch
// handed over by PlimSingleInstance) brings it forward again or asks for it to be shown.
class PlimAppActivationDelegate : public PlimApplicationDelegate {
public:
    void applicationDidFinishLaunching() override;
    bool applicationShouldHandleReopen(bool hasVisibleWindows) override;

    // The first top-level window that can be the main window (not a panel, tool, popup or
    // dialog), restored when minimised, then raised and activated. Nothing when none.
    static QWidget* bringStudioWindowToFront();
    // The launch line: "<name> v<short> (<build>) launched (Linux <pretty name>)".
    static QString launchMessage(const QString& appName, const PlimAppVersion& version);
    // The application's display name, else its name, else the process name.
    static QString applicationName();
    // True when any top-level window of the application is visible.
    static bool hasVisibleWindows();
};
