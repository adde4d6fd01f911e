#pragma once

// The right-hand column: the highlights notebook, an empty face or the item reader
// (toolbar, progress strip, canvas by item kind, read-aloud bar, and the highlights and AI
// drawers at the trailing edge). It owns no library data: the face and every part follow
// the view model's published state, and every action goes to the view model.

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
    // Each drawer takes its preferred width while the column keeps its minimum; when that
    // does not fit they shrink to their own minimums, and when even that does not fit only
    // the drawer opened last is laid out. No width is ever negative. A width of 0 means
    // "not shown"; each shown drawer also has a 1-point divider before it.
    struct DrawerWidths {
        int column = 0;
        int highlights = 0;
        int ai = 0;
    };
    static DrawerWidths drawerWidths(int total, bool showHighlights, bool showAI, bool aiOpenedLast);

    static constexpr int columnMinimumWidth = 360;
    static constexpr int highlightsPreferredWidth = 300;
    static constexpr int highlightsMinimumWidth = 240;
    static constexpr int aiPreferredWidth = 310;
    static constexpr int aiMinimumWidth = 250;

    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateFace();
    void updateReader();
    void updateDrawers();
    void updateAudioBar();
    void layoutReader();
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
    // Which drawer was opened last (it stays when only one fits).
    bool m_aiOpenedLast = true;
};
