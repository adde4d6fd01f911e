#pragma once

// The studio window's left column: the six library smart views with their counts, the
// subscriptions grouped by folder with their unread counts, and the add-feed, save-page
// and import entry points. A row click assigns the view model's sidebarSelection; a
// subscription's context menu refreshes, opens its website (http(s) only), unsubscribes or
// deletes it with its articles (after a confirmation).

#include "FeedSubscription.h"
#include "ReadEnumerations.h"

#include <QColor>
#include <QHash>
#include <QMap>
#include <QList>
#include <QPointer>
#include <QWidget>

class QLabel;
class QMenu;
class QVBoxLayout;
class PlimGlassButton;
class PlimSymbolButton;
class ReadSidebarRow;
class ReadStudioViewModel;
class StudioConfirmationDialog;

class ReadSidebarView : public QWidget {
    Q_OBJECT
public:
    ReadSidebarView(ReadStudioViewModel& viewModel, const QColor& accent, QWidget* parent = nullptr);

    // The row of a smart view, a folder or a subscription (none when not listed).
    ReadSidebarRow* smartRow(SmartViewKind kind) const;
    ReadSidebarRow* folderRow(const QString& folder) const;
    ReadSidebarRow* feedRow(const QUuid& feedID) const;
    // Folder names in the order shown, and each folder's subscriptions in order.
    QStringList shownFolders() const;
    QList<QUuid> shownFeeds(const QString& folder) const;

    // The width at which every title and button shows in full (the window's column may be
    // narrower or wider).
    int idealWidth() const;

    // The context menu of a subscription's row (the caller owns it). Its actions are named
    // "refreshFeedAction", "openWebsiteAction" (only for an http(s) website),
    // "unsubscribeAction" and "deleteFeedAction".
    QMenu* buildFeedMenu(const FeedSubscription& feed, QWidget* parent = nullptr);
    // Asks before deleting a subscription with its articles; returns the open question.
    StudioConfirmationDialog* confirmDeleteFeed(const FeedSubscription& feed);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildFeeds();
    void refreshCounts();
    void refreshSelection();
    void retranslate();
    void showFeedMenu(const QUuid& feedID, const QPoint& globalPosition);

    ReadStudioViewModel& m_viewModel;
    QColor m_accent;
    QLabel* m_libraryHeader;
    QLabel* m_feedsHeader;
    PlimSymbolButton* m_addFeed;
    QLabel* m_emptyText;
    QWidget* m_folderList;
    QVBoxLayout* m_folderLayout;
    PlimGlassButton* m_feedButton;
    PlimGlassButton* m_saveButton;
    PlimGlassButton* m_importButton;
    QMap<SmartViewKind, ReadSidebarRow*> m_smartRows;
    QList<QPair<QString, ReadSidebarRow*>> m_folderRows;
    QList<QPair<QUuid, ReadSidebarRow*>> m_feedRows;
    QHash<QString, QList<QUuid>> m_feedsByFolder;
    QPointer<StudioConfirmationDialog> m_deleteQuestion;
};
