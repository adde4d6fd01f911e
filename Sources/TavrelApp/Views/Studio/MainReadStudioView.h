#pragma once

// The studio window's root view: the header bar (emblem, name, version badge and subtitle;
// the credits pill's slot and the Sync, Save URL, Import Book and settings buttons), a thin
// divider, and the columns: library sidebar, item stream (left out while the highlights
// notebook is selected) and reader pane. It presents the add-feed, save-page and settings
// sheets while the view model's flags ask for them (and the prefilled sheet of an outside
// request waiting for confirmation), shows the view model's toast at the bottom, and takes
// dropped files: EPUB and CBZ as books, OPML and XML as subscriptions.
//
// What it lays over its content (the sheets' layer, the toast) is placed in the part of the
// view its parent shows (`shownRect`: the window's scroll viewport shows only part of a view
// kept larger than the window), and placed again as the view scrolls (moves in its parent),
// resizes, or its parent resizes: in a small window they stay in sight.
//
// Its minimum size is its floor (the studio's least size, kept whatever the window's size:
// in a smaller window the view scrolls) or, when the columns need more, the columns'
// minimums side by side: the reader pane needs more while drawers are open, and the item
// stream and then the sidebar first lend it what they have above their own minimums (given
// back when the drawers close). Only when that is not enough does the minimum grow, and
// with it the window where its minimum follows the view's, as far as its screen has room:
// beyond that (or beyond the view's own width, where the window does not grow for it) the
// sidebar and then the item stream fold away. Only the drawers fold columns. The fold is
// asked again whenever the room may have changed: the drawers, a resize, another screen or
// a change of its area.

#include "PlimReleaseLog.h"

#include <QColor>
#include <QList>
#include <QPointer>
#include <QUrl>
#include <QWidget>

class QSplitter;
class QLabel;
class QHBoxLayout;
class QVariantAnimation;
class PlimGlassButton;
class PlimPrimaryButton;
class PlimToastBanner;
class ReadItemStreamView;
class ReaderPaneView;
class ReadSidebarView;
class ReadStudioViewModel;
class StudioSheetHost;

class MainReadStudioView : public QWidget {
    Q_OBJECT
public:
    MainReadStudioView(ReadStudioViewModel& viewModel, const QColor& accent, QWidget* parent = nullptr);

    // The application's built-in release history (one record), the fallback of the
    // settings sheet's version and logs view.
    static const QList<PlimReleaseLogRecord>& defaultReleaseRecords();

    // What one drop hands over: every local file is routed by its extension (compared
    // lower-cased): "epub" and "cbz" are imported as books, one import per file, "opml"
    // and "xml" as subscriptions; others are ignored. Returns whether any entry was a
    // local file (the drop is refused otherwise).
    bool handleDroppedFiles(const QList<QUrl>& urls);

    ReadSidebarView* sidebar() const { return m_sidebar; }
    ReadItemStreamView* stream() const { return m_stream; }
    ReaderPaneView* readerPane() const { return m_reader; }
    QSplitter* splitter() const { return m_splitter; }
    StudioSheetHost* sheetHost() const { return m_sheets; }
    PlimToastBanner* toast() const { return m_toast; }
    // The empty container in the header where the credits pill goes.
    QWidget* creditsPillSlot() const { return m_creditsSlot; }

    // The floor of the view's minimum size.
    void setBaseMinimumSize(const QSize& size);
    // The room the window's screen leaves for this view, as far as the window grows with the
    // view's minimum (its window's controller knows the screen's opening area and the
    // window's decoration): the columns beside open drawers fold to fit its width, or the
    // view's own where that is more. An empty size where the window does not grow for the
    // view (it takes the size its compositor gives): then the view's own width is its room.
    // Without one, the screen's available area less the window's frame around this view.
    void setScreenRoom(const QSize& room);
    // The view's minimum: the floor, or what the shown columns need, but no more than its
    // screen has room for (or the reader pane alone needs) beside folded columns.
    QSize minimumSizeHint() const override;
    // The window moved to another screen, or its screen's available area changed: the
    // minimum and the folded columns follow the room it has now.
    void fitToScreen();
    // The part of the view that shows, in its own coordinates: where it lies inside its
    // parent (a scroll viewport), its whole rectangle without one.
    QRect shownRect() const;

    // The reader pane's narrowest width without drawers.
    static constexpr int readerMinimumWidth = 460;
    // The item stream's narrowest width while no drawer is open.
    static constexpr int streamMinimumWidth = 270;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QWidget* buildHeader();
    void rebuildVersionBadge();
    void retranslate();
    void updateSyncButton();
    void fitSidebar();
    void fitColumns();
    void foldColumnsToScreen();
    int screenRoom() const;
    int roomOnScreen() const;
    int columnsNeed(bool sidebar, bool stream) const;
    void showColumns();
    bool isNotebookShown() const;
    void updateStreamColumn();
    void syncSheets();
    void presentPendingRequest();
    void updateToast();
    void placeOverlays();
    void placeToast();

    ReadStudioViewModel& m_viewModel;
    QColor m_accent;
    QWidget* m_content;
    QWidget* m_creditsSlot;
    QHBoxLayout* m_titleRow;
    QWidget* m_versionBadge = nullptr;
    QLabel* m_subtitle;
    PlimGlassButton* m_syncButton;
    PlimPrimaryButton* m_saveButton;
    PlimGlassButton* m_importButton;
    PlimGlassButton* m_settingsButton;
    QSplitter* m_splitter;
    ReadSidebarView* m_sidebar;
    ReadItemStreamView* m_stream;
    ReaderPaneView* m_reader;
    StudioSheetHost* m_sheets;
    PlimToastBanner* m_toast;
    QVariantAnimation* m_toastAnimation;
    qreal m_toastProgress = 0;
    bool m_sizesPlaced = false;
    QSize m_baseMinimum;
    QSize m_screenRoom;
    // What the item stream and the sidebar gave to the reader for its drawers.
    int m_streamLent = 0;
    int m_sidebarLent = 0;
    // Folded away while the open drawers need more room than the window's screen has.
    bool m_sidebarFolded = false;
    bool m_streamFolded = false;
};
