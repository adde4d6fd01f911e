#pragma once

// The application's face in the desktop's system tray: one tray icon whose picture, badge
// and tooltip follow the unread count, read-aloud and the interface language; a left
// click opens the reading panel (a pop-up below or above the icon; on Wayland a window
// the compositor places), a right click the quick menu. Without a tray (some desktops have none) the controller keeps the same
// state and menu, so the rest of the application never needs to know.

#include <QColor>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

class QMenu;
class ReadStudioViewModel;
class MenuBarReadPopoverView;
class MenuBarReadPopup;

class MenuBarReadController : public QObject {
    Q_OBJECT
public:
    // The autosave name of the tray item (its D-Bus/StatusNotifier id).
    static constexpr char statusItemName[] = "com.korvahn.tavrel.statusitem";

    MenuBarReadController(ReadStudioViewModel& viewModel, std::function<void()> onOpenStudio, QObject* parent = nullptr);
    ~MenuBarReadController() override;

    // What the tray item shows, worked out anew by renderStatusItem().
    struct Face {
        QString symbol;        // "speaker.wave.2.fill" while reading aloud, else "book.pages.fill"
        bool isTemplate = true; // follows the panel's text colour; the speaker keeps its amber
        QString badge;         // " N" capped at 999, empty below 1
        QString toolTip;
        QIcon icon;
    };
    const Face& face() const { return m_face; }
    void renderStatusItem();

    // The panel: shown below (or above) the tray icon, else at the pointer (on Wayland,
    // where the compositor places it).
    void showPopover();
    void closePopover();
    void togglePopover();
    bool isPopoverShown() const;
    MenuBarReadPopoverView* popoverView() const { return m_view; }
    MenuBarReadPopup* popup() const { return m_popup.get(); }

    // The quick menu, filled anew from the current state and language.
    QMenu* quickMenu();

    // True while a tray icon is shown (false on desktops without a tray and after tearDown).
    bool hasTrayIcon() const;
    QSystemTrayIcon* trayIcon() const { return m_tray; }
    // Removes the tray icon, closes the panel and stops following changes.
    void tearDown();
    bool isTornDown() const { return m_tornDown; }

    // Asks the application to quit; replaced by tests.
    std::function<void()> onQuit;

    // The tray picture: the symbol with the badge drawn at its bottom trailing corner.
    static QIcon makeIcon(const QString& symbol, const QColor& color, const QString& badge, const QColor& accent);

private:
    void ensureStatusItem();
    void bindViewModel();
    void fillQuickMenu(QMenu* menu);
    void toggleAudio();

    ReadStudioViewModel& m_viewModel;
    std::function<void()> m_onOpenStudio;
    QColor m_accent;
    QPointer<QSystemTrayIcon> m_tray;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<MenuBarReadPopup> m_popup;
    MenuBarReadPopoverView* m_view = nullptr;
    QList<QMetaObject::Connection> m_connections;
    Face m_face;
    bool m_tornDown = false;
    bool m_renderQueued = false;
    bool m_warnedNoTray = false;
};
