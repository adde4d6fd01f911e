#pragma once

// The right-hand column: the highlights notebook, an empty face or the item reader
// (toolbar, progress strip, canvas by item kind, read-aloud bar, and the highlights and AI
// drawers at the trailing edge). It owns no library data: the face and every part follow
// the view model's published state, and every action goes to the view model.

#include "ReaderControls.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <optional>

class HighlightsNotebookView;
class QLabel;
class QStackedLayout;
class QStackedWidget;
class ReadStudioViewModel;
class ReaderAIDrawer;
class ReaderAudioTransportBar;
class ReaderDivider;
class ReaderHighlightsDrawer;
class ReaderPaneUIState;
class ReaderToolbar;
class PlimSymbolView;

// The 3-point reading progress strip: a track and an accent fill of the item's progress.
class ReaderProgressStrip : public QWidget {
    Q_OBJECT
public:
    ReaderProgressStrip(const QColor& accent, QWidget* parent = nullptr);
    void setProgress(double progress);
    double progress() const { return m_progress; }
    // Width of the fill at the current width: max(0, width x progress), 0 for no number.
    qreal fillWidth() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_accent;
    double m_progress = 0;
};

class ReaderPaneView : public QWidget {
    Q_OBJECT
public:
    ReaderPaneView(ReadStudioViewModel& viewModel, const QColor& accent, QWidget* parent = nullptr);
    ~ReaderPaneView() override;

    // `loading` while the library is still loading: the listed items have no bodies yet.
    enum class Face { notebook, empty, reader, loading };
    Face face() const { return m_face; }
    ReaderPaneUIState& uiState() const { return *m_uiState; }

    // How the item reader shares its width between the reading column and the drawers.
    // The drawers sit side by side, the highlights drawer before the AI drawer, each after
    // a 1-point divider; neither ever hides the other. Each takes its preferred width while
    // the column keeps `columnWanted` (at least its minimum); short of that they shrink
    // towards their minimums, and below that the column gives up what it has above its
    // minimum. Only a pane narrower than everything's minimums (until the window has grown
    // to the pane's requiredWidth()) squeezes the column, and then the drawers. No width
    // is ever negative. A width of 0 means "not shown".
    struct DrawerWidths {
        int column = 0;
        int highlights = 0;
        int ai = 0;
    };
    static DrawerWidths drawerWidths(int total, bool showHighlights, bool showAI, int columnWanted = columnMinimumWidth);

    // The reading column's minimum: room for an article's toolbar on one row with its
    // buttons at their most compact.
    static constexpr int columnMinimumWidth = 280;
    static constexpr int highlightsPreferredWidth = 300;
    static constexpr int highlightsMinimumWidth = 240;
    static constexpr int aiPreferredWidth = 310;
    static constexpr int aiMinimumWidth = 290;

    // The narrowest the pane can be with what it shows now: the reading column's minimum
    // and, beside it, each open drawer's minimum and divider.
    int requiredWidth() const;

    QSize minimumSizeHint() const override;

    // The widget that takes keyboard focus for reading: the current canvas's page.
    QWidget* readingFocusTarget() const;
    // Gives the keyboard focus to `target` (the page when none): at once when it can take
    // it, else the pane holds the focus (drawn nowhere) until the layout shows it again.
    void focusReading(QWidget* target = nullptr);

signals:
    // requiredWidth() changed (a drawer opened or closed, the face changed).
    void requiredWidthChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateFace();
    void updateReader();
    void updateDrawers();
    void updateAudioBar();
    void layoutReader();
    // The pane holds the keyboard focus for `target` while the layout hides it; the focus
    // goes to that control once it can take it (releaseHeldFocus).
    void holdFocusFor(QWidget* target);
    void releaseHeldFocus();
    void retranslate();

    ReadStudioViewModel& m_viewModel;
    QColor m_accent;
    ReaderPaneUIState* m_uiState;
    Face m_face = Face::empty;
    QStackedLayout* m_faces;

    QPointer<HighlightsNotebookView> m_notebook;
    QWidget* m_emptyFace;
    QLabel* m_emptyTitle;
    QLabel* m_emptyHint;
    QWidget* m_loadingFace;
    QLabel* m_loadingTitle;

    QWidget* m_readerFace;
    QWidget* m_column;
    ReaderToolbar* m_toolbar;
    ReaderProgressStrip* m_progress;
    QStackedWidget* m_canvases;
    QWidget* m_articleCanvas = nullptr;
    QWidget* m_comicCanvas = nullptr;
    ReaderDivider* m_audioDivider;
    ReaderAudioTransportBar* m_audioBar;
    ReaderDivider* m_highlightsDivider;
    QPointer<ReaderHighlightsDrawer> m_highlightsDrawer;
    ReaderDivider* m_aiDivider;
    ReaderAIDrawer* m_aiDrawer = nullptr;
    int m_requiredWidth = columnMinimumWidth;
    // Where the keyboard goes back to when a drawer or the read-aloud bar goes away.
    ReaderFocusReturn m_highlightsFocus;
    ReaderFocusReturn m_aiFocus;
    ReaderFocusReturn m_audioFocus;
    // The control the pane holds the keyboard focus for while the layout hides it.
    QPointer<QWidget> m_focusHeldFor;
};
