#pragma once

// The application's delegate: it owns the view model (and through it the library), and
// when launching has finished it creates the studio window controller and the tray
// controller, wires the view model's requests to open the window, routes commands from
// outside to their confirmation sheet, and opens the studio window unless the user asked
// to start in the tray only. It routes the URLs and files handed to the application (on
// the command line or by a second launch over D-Bus), and keeps the application running
// when the window closes.

#include "PlimAppKitMainMenu.h"
#include "PlimLanguage.h"
#include "PlimPaths.h"
#include "StudioPorts.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <functional>

#include <memory>
#include <optional>

class MenuBarReadController;
class PlimSingleInstance;
class ReadStudioViewModel;
class ReadStudioWindowController;
class TavrelAutomationService;

class TavrelAppDelegate : public QObject, public PlimApplicationDelegate {
    Q_OBJECT
public:
    // The real services over the user's library (default folders).
    TavrelAppDelegate();
    // The real or given services over the library in `libraryDirectory` (the default
    // folders when none).
    TavrelAppDelegate(const std::optional<QString>& libraryDirectory, StudioServices services);
    // A view model someone else owns (tests).
    explicit TavrelAppDelegate(ReadStudioViewModel& viewModel);
    ~TavrelAppDelegate() override;

    ReadStudioViewModel& viewModel() const { return *m_viewModel; }
    ReadStudioWindowController* studioWindowController() const { return m_studioWindowController.get(); }
    MenuBarReadController* menuBarController() const { return m_menuBarController.get(); }

    // Shows the studio window (nothing before launching has finished).
    void openStudioWindow();
    // Routes URLs and files: tavrel:// commands to the view model, EPUB and CBZ files
    // into one import, OPML files imported one by one; anything else is ignored.
    void openURLs(const QList<QUrl>& urls);
    // Follows a second launch's hand-over.
    void attachSingleInstance(PlimSingleInstance& instance);

    void applicationDidFinishLaunching() override;
    bool applicationShouldHandleReopen(bool hasVisibleWindows) override;
    // Begins the quit's deadline (PlimQuitDeadline), stops the view model's work, saves the
    // window frame and the settings kept while their lock was held (each waiting for a lock
    // no longer than the quit's deadline), and removes the tray item. The window's use ends
    // in order (ReadStudioWindowController::endUseInOrder) unless finishKeepingObjects() was
    // told otherwise: then its frame is saved and its in-use mark stays.
    void applicationWillTerminate();
    bool hasLaunched() const { return m_launched; }
    // Destroys the windows, the tray item and the owned view model while the application
    // object still exists (the view model writing what is queued first), and waits for the
    // workers still running (cancelled imports, requests, picture loads) to end.
    void releaseResources();
    // The same quit's writes, waits and report lines (unsavedAtQuit(), leftWorkBehind())
    // with every object left in place: the windows, the menus, the view model (its work
    // finished). For a quit run from inside whatever event loop met the display's loss (a
    // dialog's, a menu's), whose objects that loop still uses; the process ends right after.
    // `windowEndsInOrder`: the display went away (its server or compositor ended), and the
    // window's saved frame, "maximized" included, is trusted at the next start; false when
    // the compositor ended the connection for a protocol error, which that state may have
    // caused: its in-use mark then stays.
    void finishKeepingObjects(bool windowEndsInOrder);
    // What could not be saved on the way out, one line each: the owned view model's
    // (ReadStudioViewModel::finishForQuit: the library's, then the articles and books it
    // dropped), then the settings still not saved because another program holds their lock
    // or their file could not be written, then the marked writes still running at the quit's
    // deadline; empty before releaseResources().
    const QStringList& unsavedAtQuit() const { return m_unsavedAtQuit; }
    // The longest report standard error and the desktop notification show, and its longest line.
    static constexpr qsizetype maxReportLines = 12;
    static constexpr qsizetype reportLineLimit = 1000;
    // The quit's report `lines` as standard error and the desktop notification show them:
    // each made harmless and cut to reportLineLimit (PlimTextUtils::harmlessText: whatever
    // a line holds, a name from outside never reaches the terminal or the desktop raw), and
    // of more than maxReportLines lines the first maxReportLines - 1, then "and N more" in
    // `language` (the interface language when none).
    static QStringList shownReport(const QStringList& lines, std::optional<PlimLanguage> language = std::nullopt);
    // The line of that report about the settings file at `path`, in `language`, for its
    // unsaved `keys` (PlimPaths::unsavedUserDefaults): the preferences named as the Settings
    // window names them, the window's frame in words, the others the reader set counted
    // (the AI key store's bookkeeping is not: PlimAIKeyStore::isBookkeepingKey); and why:
    // the program holding the file (`holder`, when one does), else the reason `failure`
    // gives, with the file, which the reader has to see to. Empty when no key the reader set
    // is unsaved.
    static QString unsavedSettingsFileLine(const QStringList& keys, const QString& path, const QString& holder,
                                       std::optional<PlimPaths::UserDefaultsFailure> failure, PlimLanguage language);
    // The line naming the preferences `keys` that another program wrote into the settings
    // file at `path` after the reader changed them here: that program's values stay, the
    // reader's changes are not saved. Empty when no key the reader set is among them.
    static QString overwrittenSettingsLine(const QStringList& keys, const QString& path, PlimLanguage language);
    // Whether releaseResources() left work running on a worker at the quit's deadline (a
    // keyring or a server that does not answer, an import slow to stop): the program then has
    // to end without its static clean-up, which that work still uses. A write of the
    // reader's or a book import among it is named in unsavedAtQuit().
    bool leftWorkBehind() const { return m_leftWorkBehind; }

    // URLs received before launching finished are routed once it has.
    void setLaunchURLs(const QList<QUrl>& urls) { m_launchURLs = urls; }

    // Ends the application (after the window closed with no tray to come back through);
    // replaced by tests.
    std::function<void()> onQuit;
    // Leaves the studio window out of the taskbar when the setting asks and a tray item
    // is there to bring it back.
    void applyTaskbarPresence();

protected:
    // Begins the quit's deadline when the application is asked to quit.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void routePendingConfirmation();
    void studioWindowClosed();
    // The view model's last writes (then destroyed with `releaseViewModel`) and the wait
    // for the workers, noting what was not saved and what was left behind.
    void finishWork(bool releaseViewModel);

    std::unique_ptr<ReadStudioViewModel> m_ownedViewModel;
    ReadStudioViewModel* m_viewModel = nullptr;
    std::unique_ptr<MenuBarReadController> m_menuBarController;
    std::unique_ptr<ReadStudioWindowController> m_studioWindowController;
    std::unique_ptr<TavrelAutomationService> m_automation;
    QList<QUrl> m_launchURLs;
    QStringList m_unsavedAtQuit;
    bool m_launched = false;
    bool m_terminated = false;
    bool m_leftWorkBehind = false;
    // Whether the quit ends the window's use in order (finishKeepingObjects).
    bool m_windowEndsInOrder = true;
};
