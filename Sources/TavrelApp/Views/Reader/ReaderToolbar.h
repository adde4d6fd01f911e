#pragma once

// The row of controls at the top of the item reader, built for the selected item's kind:
// comic layout modes; or the EPUB contents and chapter stepper; or the reader-theme
// swatches; then typography, and at the trailing end star, read state, read aloud,
// highlights, AI and the source page. When the row does not fit it gives way step by step
// (the buttons' texts, then their side padding and the gaps, then the theme swatches that
// the typography popover also offers); only when even that does not fit does the trailing
// group move to a second row. Every control shows the view model (or the pane's state) and acts
// through it.

#include "ReadEnumerations.h"
#include "ReadingItem.h"

#include <QAbstractButton>
#include <QColor>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

class QGridLayout;
class QHBoxLayout;
class QLabel;
class ReadStudioViewModel;
class ReaderPaneUIState;
class ReaderPopover;
class ReaderToolButton;
class EPUBTOCPopover;

// A reader-theme swatch: the theme's background in a circle, ringed in the accent when it
// is the theme in use.
class ReaderThemeSwatch : public QAbstractButton {
    Q_OBJECT
public:
    ReaderThemeSwatch(ReaderTheme theme, const QColor& accent, QWidget* parent = nullptr);
    ReaderTheme theme() const { return m_theme; }
    bool isCurrent() const { return m_current; }
    void setCurrent(bool current);
    QSize sizeHint() const override { return {20, 20}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ReaderTheme m_theme;
    QColor m_accent;
    bool m_current = false;
};

class ReaderToolbar : public QWidget {
    Q_OBJECT
public:
    // Popovers float over `popoverHost`.
    ReaderToolbar(ReadStudioViewModel& viewModel, ReaderPaneUIState& uiState, const QColor& accent,
                  QWidget* popoverHost, QWidget* parent = nullptr);

    // The chapter the book shows: the stored index clamped into its chapters.
    static qint64 clampedChapterIndex(const ReadingItem& item);
    // Whether the item has a web page the source button opens.
    static bool hasSourcePage(const ReadingItem& item);
    // The chapter counter, e.g. "3/12".
    static QString chapterCounterText(const ReadingItem& item);

    bool isTwoRows() const { return m_twoRows; }
    // How much the row gave up to fit its width: 0 nothing, 1 the buttons' texts (they
    // stay as tooltips), 2 also the buttons' side padding and half the gaps, 3 also the
    // theme swatches.
    int compactness() const { return m_compactness; }
    static constexpr int maximumCompactness = 3;
    // The width the controls of the item shown need on one row at their most compact.
    int oneRowWidth() const { return m_oneRowWidth; }
    ReaderPopover* typographyPopover() const { return m_typographyPopover; }
    ReaderPopover* tocPopover() const { return m_tocPopover; }

    QSize minimumSizeHint() const override;

signals:
    void oneRowWidthChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void sync();
    void syncSpeech();
    void syncPopovers();
    void arrangeRows();
    void applyCompactness(int level);
    int rowWidth() const;

    ReadStudioViewModel& m_viewModel;
    ReaderPaneUIState& m_uiState;
    QColor m_accent;
    QWidget* m_popoverHost;
    std::optional<ReadingItem> m_item;

    QGridLayout* m_grid;
    QWidget* m_leading;
    QWidget* m_trailing;
    bool m_twoRows = false;
    int m_compactness = 0;
    int m_oneRowWidth = 0;
    QString m_contentsLabel;

    // Every button of the row (their padding follows the compactness).
    QList<ReaderToolButton*> m_buttons;
    QList<ReaderToolButton*> m_layoutButtons;
    ReaderToolButton* m_contents;
    QWidget* m_stepper;
    ReaderToolButton* m_previous;
    QLabel* m_counter;
    ReaderToolButton* m_next;
    QWidget* m_swatchRow;
    QList<ReaderThemeSwatch*> m_swatches;
    ReaderToolButton* m_typography;
    ReaderToolButton* m_star;
    ReaderToolButton* m_readState;
    ReaderToolButton* m_readAloud;
    ReaderToolButton* m_highlights;
    ReaderToolButton* m_ai;
    ReaderToolButton* m_source;

    QPointer<ReaderPopover> m_typographyPopover;
    QPointer<ReaderPopover> m_tocPopover;
    QPointer<EPUBTOCPopover> m_tocContent;
    bool m_placingPopovers = false;
};
