#pragma once

// The side panel listing the selected item's highlights: a form to add one from a pasted
// or typed quote, rows to edit a note in place, recolour or delete, and Markdown copy and
// export of the item's highlights. A highlight still being written shows "Saving…"; one
// whose write failed stays listed as not saved (with Retry and Dismiss) instead of
// vanishing. The form is cleared when another item is selected. Keyboard focus in a row
// stays on that row's highlight when the rows are built afresh; when the row goes (its
// highlight deleted), it goes to the next row, else the one before, else the page.

#include "ReaderControls.h"
#include "ReadingAnnotation.h"

#include <QColor>
#include <QList>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class ReadStudioViewModel;
class ReaderCanvasColorDot;
class PlimPrimaryButton;
class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QVBoxLayout;
class QStackedWidget;

class ReaderHighlightsDrawer : public QWidget {
    Q_OBJECT
public:
    ReaderHighlightsDrawer(ReadStudioViewModel& viewModel, const QColor& accent, QWidget* parent = nullptr);

    static constexpr int drawerWidth = 300;

    // The form's state (what the user typed and chose) and the note editor's.
    QString draftQuote() const;
    QString draftNote() const;
    HighlightColor draftColor() const { return m_draftColor; }
    std::optional<QUuid> editingNoteID() const { return m_editingID; }
    // Highlights of the selected item whose write failed, newest first.
    const QList<ReadingAnnotation>& failedHighlights() const { return m_failed; }
    // Where the keyboard goes when the row that had it was the last one (the page read).
    void setFocusFallback(std::function<QWidget*()> fallback) { m_focusFallback = std::move(fallback); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitHeader();
    void rebuildList();
    void retranslate();
    void updateSaveEnabled();
    void chooseColor(HighlightColor color);
    void save();
    void paste();
    void clearDrafts();
    QWidget* annotationRow(const ReadingAnnotation& annotation, bool failed);
    QList<QWidget*> rows() const;

    static constexpr int headerSpacing = 8;

    ReadStudioViewModel& m_viewModel;
    QColor m_accent;
    QLabel* m_title = nullptr;
    QString m_titleText; // the whole title; the label shows it elided where the row is narrow
    QWidget* m_titleSymbol = nullptr;
    QHBoxLayout* m_header = nullptr;
    QWidget* m_close = nullptr;
    QWidget* m_copy = nullptr;
    QWidget* m_export = nullptr;
    QLabel* m_formTitle = nullptr;
    QWidget* m_pasteButton = nullptr;
    QPlainTextEdit* m_quote = nullptr;
    QPlainTextEdit* m_note = nullptr;
    QList<ReaderCanvasColorDot*> m_colorChoices;
    PlimPrimaryButton* m_save = nullptr;
    QStackedWidget* m_listOrEmpty = nullptr;
    QWidget* m_listContent = nullptr;
    QVBoxLayout* m_listLayout = nullptr;
    QLabel* m_emptyHint = nullptr;

    HighlightColor m_draftColor = HighlightColor::amber;
    std::optional<QUuid> m_editingID;
    QString m_editingText;
    QList<ReadingAnnotation> m_failed;
    QUuid m_itemID;
    ReaderCardFocus m_rowFocus;
    std::function<QWidget*()> m_focusFallback;
};
