#pragma once

// The compact reading panel of the tray item: the unread count, saving the address on the
// clipboard, resuming the last-read item, read-aloud with play/pause, stop and progress,
// and syncing, opening the studio and quitting. It keeps no state of its own: every
// redraw reads the view model (and its read-aloud service), and every button calls them.

#include <QColor>
#include <QString>
#include <QElapsedTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;
class ReadStudioViewModel;
class MenuBarPopoverButton;
class MenuBarProgressBar;
class MenuBarDot;
class MenuBarSymbolView;

// What the panel shows, worked out from the view model (one value per redraw).
struct MenuBarPopoverState {
    qsizetype unreadCount = 0;
    QString unreadText;       // "<n> unread"
    bool unreadIsZero = true;
    bool isArchiving = false;
    QString saveTitle;
    bool isSyncing = false;
    QString syncTitle;
    bool hasResume = false;
    QString resumeCaption;
    QString resumeSymbol;
    QString resumeTitle;
    QString resumeMeta;       // "<source> · <reading time>"
    std::optional<int> resumePercent; // only when progress > 0
    double resumeProgress = 0;
    bool isSpeaking = false;  // also while paused
    bool isPaused = false;
    bool speakingActive = false; // speaking and not paused
    QString audioTitle;
    QString audioLine;
    QString audioSymbol;      // speaker.wave.2.fill while active, else speaker.wave.1
    QString playSymbol;       // play.fill or pause.fill
    bool showStop = false;
    double audioProgress = 0;
    QString openTitle;
    QString quitTitle;

    static MenuBarPopoverState from(const ReadStudioViewModel& viewModel);
    // "1×", "0.75×", "1.25×": at most two decimals, no trailing zeros.
    static QString formatRate(double rate);
};

class MenuBarReadPopoverView : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelWidth = 332;

    MenuBarReadPopoverView(ReadStudioViewModel& viewModel, std::function<void()> onOpenStudio, const QColor& accent,
                           QWidget* parent = nullptr);

    // Asks the application to quit; replaced by tests.
    std::function<void()> onQuit;

    const MenuBarPopoverState& state() const { return m_state; }
    // Reads the view model again and redraws.
    void refresh();

protected:
    void changeEvent(QEvent* event) override;

private:
    void build();
    void togglePlayPause();

    ReadStudioViewModel& m_viewModel;
    std::function<void()> m_onOpenStudio;
    QColor m_accent;
    MenuBarPopoverState m_state;
    bool m_refreshQueued = false;

    MenuBarDot* m_dot = nullptr;
    QLabel* m_unread = nullptr;
    MenuBarPopoverButton* m_save = nullptr;
    QAbstractButton* m_resume = nullptr;
    MenuBarSymbolView* m_resumeSymbol = nullptr;
    QLabel* m_resumeCaption = nullptr;
    QLabel* m_resumePercent = nullptr;
    QLabel* m_resumeTitle = nullptr;
    QLabel* m_resumeMeta = nullptr;
    MenuBarProgressBar* m_resumeBar = nullptr;
    MenuBarSymbolView* m_audioIcon = nullptr;
    QLabel* m_audioTitle = nullptr;
    QLabel* m_audioLine = nullptr;
    MenuBarPopoverButton* m_play = nullptr;
    MenuBarPopoverButton* m_stop = nullptr;
    MenuBarProgressBar* m_audioBar = nullptr;
    MenuBarPopoverButton* m_sync = nullptr;
    MenuBarPopoverButton* m_open = nullptr;
    MenuBarPopoverButton* m_quit = nullptr;
};

// The frame the panel is shown in: a pop-up window that closes on a click outside it,
// painted as a dark glass card. On Wayland it is a frameless window of its own, which
// the compositor places: a pop-up there needs a parent window and the grab of a click
// in it, and a click on the tray is the tray's. That window closes, as the pop-up does,
// when another window takes the keyboard from it and on Escape.
class MenuBarReadPopup : public QWidget {
    Q_OBJECT
public:
    MenuBarReadPopup(MenuBarReadPopoverView* view, QWidget* parent = nullptr);
    MenuBarReadPopoverView* view() const { return m_view; }
    // The window flags the panel takes on the running platform.
    static Qt::WindowFlags windowFlagsForPlatform();
    // Whether the window of its own closed a moment ago (0.5 s) as another window took
    // the keyboard: a click on the tray that closes it that way is not one to open it again.
    bool closedByLeavingJustNow() const;

signals:
    void closed();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    MenuBarReadPopoverView* m_view;
    QElapsedTimer m_leftAt;
};
