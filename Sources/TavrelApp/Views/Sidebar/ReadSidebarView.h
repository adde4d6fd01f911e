#pragma once

// The studio window's left column: the six library smart views with their counts, the
// subscriptions grouped by folder with their unread counts, and the add-feed, save-page
// and import entry points. A row click assigns the view model's sidebarSelection; a
// subscription's context menu refreshes, opens its website (http(s) only), unsubscribes or
// deletes it with its articles (after a confirmation).
//
// The smart views are row widgets; the folders and subscriptions are one painted list
// (ReadSidebarFeedList) whose rows are records, so a library of any size builds no widget
// per subscription and a change of the subscriptions re-sorts records, not widgets.

#include "FeedSubscription.h"
#include "ReadEnumerations.h"
#include "ReadSidebarRow.h"

#include <QCollator>
#include <QColor>
#include <QMap>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <unordered_map>

class QLabel;
class QMenu;
class PlimGlassButton;
class PlimSymbolButton;
class PlimVerticalScrollArea;
class ReadSidebarFeedList;
class ReadStudioViewModel;
class StudioConfirmationDialog;

class ReadSidebarView : public QWidget {
    Q_OBJECT
public:
    // A folder's or a subscription's row as the list shows it.
    struct ListedRow {
        ReadSidebarFeedList* list = nullptr;
        int index = 0;
        QRect rect; // in the list's coordinates

        QString title() const;
        qsizetype count() const;
        QString badgeText() const;
        bool isSelectedRow() const;
        bool hasWarning() const;
    };

    ReadSidebarView(ReadStudioViewModel& viewModel, const QColor& accent, QWidget* parent = nullptr);

    // The row of a smart view, a folder or a subscription (none when not listed).
    ReadSidebarRow* smartRow(SmartViewKind kind) const;
    std::optional<ListedRow> folderRow(const QString& folder) const;
    std::optional<ListedRow> feedRow(const QUuid& feedID) const;
    // The painted list of folders and subscriptions.
    ReadSidebarFeedList* feedList() const { return m_feedList; }
    // Folder names in the order shown, and each folder's subscriptions in order.
    QStringList shownFolders() const;
    QList<QUuid> shownFeeds(const QString& folder) const;

    // The width at which the sidebar's own texts show in full: every smart view's title with
    // a badge of up to `badgeRoomCount`'s digits beside it, the section headers and the
    // buttons. It changes with the language only; the names and counts of the library do
    // not widen the column (long names are cut short, a badge takes room from its title).
    int idealWidth() const;
    // The count whose badge the smart views' titles leave room for.
    static constexpr qsizetype badgeRoomCount = 999;

    // The context menu of a subscription's row (the caller owns it). Its actions are named
    // "refreshFeedAction", "openWebsiteAction" (only for an http(s) website),
    // "unsubscribeAction" and "deleteFeedAction".
    QMenu* buildFeedMenu(const FeedSubscription& feed, QWidget* parent = nullptr);
    // Asks before deleting a subscription with its articles; returns the open question.
    StudioConfirmationDialog* confirmDeleteFeed(const FeedSubscription& feed);

signals:
    // idealWidth() may have changed: the language, and with it the sidebar's texts, changed.
    void idealWidthChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildFeeds();
    void refreshCounts();
    void refreshSelection();
    void retranslate();
    void showFeedMenu(const QUuid& feedID, const QPoint& globalPosition);
    const QCollatorSortKey& sortKey(const QString& text);

    ReadStudioViewModel& m_viewModel;
    QColor m_accent;
    QLabel* m_libraryHeader;
    QLabel* m_feedsHeader;
    PlimSymbolButton* m_addFeed;
    QLabel* m_emptyText;
    PlimVerticalScrollArea* m_scroll;
    ReadSidebarFeedList* m_feedList;
    PlimGlassButton* m_feedButton;
    PlimGlassButton* m_saveButton;
    PlimGlassButton* m_importButton;
    QMap<SmartViewKind, ReadSidebarRow*> m_smartRows;
    QPointer<StudioConfirmationDialog> m_deleteQuestion;
    // Collation keys of lower-cased folder names and titles, kept between rebuilds so that
    // a sync that changes little sorts a large library quickly.
    QCollator m_collator;
    std::unordered_map<QString, QCollatorSortKey> m_sortKeys;
};
