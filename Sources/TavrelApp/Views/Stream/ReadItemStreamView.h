#pragma once

// The middle column: the listed items of the sidebar's selection with a search field, the
// three stream filters, sync and mark-all-read, and a placeholder when nothing is listed.
// One list view over one flat model (ItemStreamModel) painted by one delegate; the model
// follows the view model's listed items with row-level changes, so a star or read toggle
// repaints one row and 10,000 items stay quick.

#include <QColor>
#include <QListView>
#include <QPointer>
#include <QUuid>
#include <QWidget>

class ItemStreamDelegate;
class ItemStreamModel;
class QLabel;
class QLineEdit;
class QMenu;
#include <QMessageBox>
class QStackedWidget;
class QTimer;
class ReadStudioViewModel;
class PlimGlassButton;
class PlimPrimaryButton;
class PlimSymbolButton;
class StreamFilterPill;
class StreamSyncButton;

// The list: a click on a row's star toggles the star without selecting the row.
class ItemStreamListView : public QListView {
    Q_OBJECT
public:
    ItemStreamListView(ItemStreamDelegate* delegate, QWidget* parent = nullptr);
    // The star's clickable area of a row, in viewport coordinates (empty for no row).
    QRect starRect(const QModelIndex& index) const;

    // True while the list gives itself a current row on receiving focus (not the user's
    // choice: the list only shows the view model's selection).
    bool isTakingFocus() const { return m_takingFocus; }

signals:
    void starClicked(const QModelIndex& index);
    // Focus arrived (the view model's selection is shown again).
    void focusTaken();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    ItemStreamDelegate* m_delegate;
    QPersistentModelIndex m_starPress;
    bool m_takingFocus = false;
};

class ReadItemStreamView : public QWidget {
    Q_OBJECT
public:
    ReadItemStreamView(ReadStudioViewModel& viewModel, const QColor& accent, QWidget* parent = nullptr);
    ~ReadItemStreamView() override;

    ItemStreamModel* model() const { return m_model; }
    ItemStreamListView* listView() const { return m_list; }
    // The context menu of an item's row, as it would open (the caller owns it).
    QMenu* createContextMenu(const QUuid& itemID, QWidget* parent = nullptr);
    // Deletes an item, first asking when it takes highlights or book files with it.
    void requestDelete(const QUuid& itemID);
    // The confirmation currently asked, if any.
    QMessageBox* pendingDeleteConfirmation() const { return m_confirmation; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void buildHeader();
    void buildPlaceholder();
    void reloadItems();
    void syncSelectionFromViewModel();
    void syncSearchField();
    void syncFilters();
    void syncBusy();
    void syncFeedError();
    void retranslate();
    void updatePlaceholder();
    void chooseRow(const QModelIndex& index);
    void startSync();
    void showContextMenu(const QPoint& position);

    ReadStudioViewModel& m_viewModel;
    QColor m_accent;
    ItemStreamModel* m_model = nullptr;
    ItemStreamDelegate* m_delegate = nullptr;
    ItemStreamListView* m_list = nullptr;
    QStackedWidget* m_stack = nullptr;
    QWidget* m_searchBox = nullptr;
    QLineEdit* m_search = nullptr;
    PlimSymbolButton* m_clearSearch = nullptr;
    StreamSyncButton* m_syncButton = nullptr;
    QList<StreamFilterPill*> m_pills;
    PlimSymbolButton* m_markVisible = nullptr;
    QWidget* m_placeholder = nullptr;
    QLabel* m_placeholderTitle = nullptr;
    QLabel* m_placeholderHint = nullptr;
    QLabel* m_placeholderFeedError = nullptr;
    PlimGlassButton* m_placeholderSync = nullptr;
    PlimPrimaryButton* m_placeholderSave = nullptr;
    QTimer* m_ageTimer = nullptr;
    QPointer<QMessageBox> m_confirmation;
    bool m_applyingSelection = false;
};
