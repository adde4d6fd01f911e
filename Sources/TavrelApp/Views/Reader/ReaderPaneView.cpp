#include "ReaderPaneView.h"

#include "ComicReaderCanvasView.h"
#include "HighlightsNotebookView.h"
#include "LumiformTheme.h"
#include "PlimGlassComponents.h"
#include "PlimTypography.h"
#include "ReadStudioViewModel.h"
#include "ReaderAIDrawer.h"
#include "ReaderArticleCanvasView.h"
#include "ReaderAudioTransportBar.h"
#include "ReaderControls.h"
#include "ReaderHighlightsDrawer.h"
#include "ReaderPaneUIState.h"
#include "ReaderToolbar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The drawers and the notebook wear the studio's own accent whatever the pane is given.
QColor studioAccent()
{
    return PlimProductPalettes::accentColor(PlimProductPalette::deepAmber);
}

bool isNotebookSelection(const ReadStudioViewModel& viewModel)
{
    const ReadSidebarSelection& selection = viewModel.sidebarSelection();
    return selection.kind() == ReadSidebarSelection::Kind::smart && selection.smartView() == SmartViewKind::highlightsNotebook;
}

} // namespace

// ----- ReaderProgressStrip ------------------------------------------------------------------

ReaderProgressStrip::ReaderProgressStrip(const QColor& accent, QWidget* parent) : QWidget(parent), m_accent(accent)
{
    setObjectName(QStringLiteral("readerProgressStrip"));
    setFixedHeight(3);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ReaderProgressStrip::setProgress(double progress)
{
    if (progress == m_progress)
        return;
    m_progress = progress;
    update();
}

qreal ReaderProgressStrip::fillWidth() const
{
    const double product = width() * m_progress;
    return std::isfinite(product) ? std::max(0.0, product) : 0.0;
}

void ReaderProgressStrip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), PlimGlassTokens::surface1());
    const qreal fill = fillWidth();
    if (fill <= 0)
        return;
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    painter.fillRect(QRectF(rtl ? width() - fill : 0, 0, fill, height()), m_accent);
}

// ----- ReaderPaneView -----------------------------------------------------------------------

ReaderPaneView::DrawerWidths ReaderPaneView::drawerWidths(int total, bool showHighlights, bool showAI, bool aiOpenedLast)
{
    total = std::max(0, total);
    DrawerWidths widths;
    const auto fit = [total](int preferred, int minimum, int otherPreferred, int otherMinimum, bool both,
                             int& mine, int& other) {
        const int dividers = both ? 2 : 1;
        const int room = total - columnMinimumWidth - dividers;
        const int preferredSum = preferred + (both ? otherPreferred : 0);
        const int minimumSum = minimum + (both ? otherMinimum : 0);
        if (room >= preferredSum) {
            mine = preferred;
            other = both ? otherPreferred : 0;
            return true;
        }
        if (room >= minimumSum) {
            // Shrink both towards their minimums in proportion to what each can give.
            const int give = preferredSum - room;
            const int canGive = preferredSum - minimumSum;
            const int mineGives = canGive > 0 ? (give * (preferred - minimum) + canGive / 2) / canGive : 0;
            mine = preferred - mineGives;
            other = both ? room - mine : 0;
            return true;
        }
        return false;
    };
    if (showHighlights && showAI) {
        if (fit(highlightsPreferredWidth, highlightsMinimumWidth, aiPreferredWidth, aiMinimumWidth, true,
                widths.highlights, widths.ai)) {
            widths.column = total - widths.highlights - widths.ai - 2;
            return widths;
        }
        // Not both: the one opened last stays.
        showHighlights = !aiOpenedLast;
        showAI = aiOpenedLast;
    }
    if (showHighlights || showAI) {
        const int preferred = showAI ? aiPreferredWidth : highlightsPreferredWidth;
        const int minimum = showAI ? aiMinimumWidth : highlightsMinimumWidth;
        int drawer = 0;
        int unused = 0;
        if (!fit(preferred, minimum, 0, 0, false, drawer, unused)) {
            // Narrower than the column and a drawer together: the drawer keeps its minimum
            // as long as the pane holds it, the column takes what is left.
            drawer = std::max(0, std::min(minimum, total - 1));
        }
        (showAI ? widths.ai : widths.highlights) = drawer;
        widths.column = std::max(0, total - drawer - (drawer > 0 ? 1 : 0));
        return widths;
    }
    widths.column = total;
    return widths;
}

ReaderPaneView::ReaderPaneView(ReadStudioViewModel& viewModel, const QColor& accent, QWidget* parent)
    : QWidget(parent)
    , m_viewModel(viewModel)
    , m_accent(accent)
    , m_uiState(new ReaderPaneUIState(this))
{
    setObjectName(QStringLiteral("ReaderPaneView"));
    m_faces = new QStackedLayout(this);
    m_faces->setContentsMargins(0, 0, 0, 0);

    // Empty face.
    m_emptyFace = new QWidget(this);
    m_emptyFace->setObjectName(QStringLiteral("readerEmptyState"));
    auto* empty = new QVBoxLayout(m_emptyFace);
    empty->setContentsMargins(24, 24, 24, 24);
    empty->setSpacing(12);
    empty->addStretch(1);
    QColor symbolColor = accent;
    symbolColor.setAlphaF(symbolColor.alphaF() * 0.85f);
    empty->addWidget(new PlimSymbolView(QStringLiteral("book.pages.fill"), 40, symbolColor, m_emptyFace), 0, Qt::AlignHCenter);
    m_emptyTitle = plimLabel(QString(), plimFont(PlimTextStyle::title3, QFont::DemiBold), PlimGlassTokens::textPrimary(), m_emptyFace);
    m_emptyTitle->setObjectName(QStringLiteral("readerEmptyTitle"));
    m_emptyTitle->setAlignment(Qt::AlignHCenter);
    m_emptyTitle->setWordWrap(true);
    empty->addWidget(m_emptyTitle);
    m_emptyHint = plimLabel(QString(), plimFont(PlimTextStyle::callout), PlimGlassTokens::textSecondary(), m_emptyFace);
    m_emptyHint->setObjectName(QStringLiteral("readerEmptyHint"));
    m_emptyHint->setAlignment(Qt::AlignHCenter);
    m_emptyHint->setWordWrap(true);
    m_emptyHint->setMaximumWidth(440);
    m_emptyHint->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* hintRow = new QHBoxLayout;
    hintRow->addStretch(1);
    hintRow->addWidget(m_emptyHint, 100);
    hintRow->addStretch(1);
    empty->addLayout(hintRow);
    empty->addStretch(1);
    m_faces->addWidget(m_emptyFace);

    // Loading face: the reader never shows an item whose body has not arrived yet.
    m_loadingFace = new QWidget(this);
    m_loadingFace->setObjectName(QStringLiteral("readerLoadingState"));
    auto* loading = new QVBoxLayout(m_loadingFace);
    loading->setContentsMargins(24, 24, 24, 24);
    loading->addStretch(1);
    m_loadingTitle = plimLabel(QString(), plimFont(PlimTextStyle::callout), PlimGlassTokens::textSecondary(), m_loadingFace);
    m_loadingTitle->setObjectName(QStringLiteral("readerLoadingTitle"));
    m_loadingTitle->setAlignment(Qt::AlignHCenter);
    loading->addWidget(m_loadingTitle);
    loading->addStretch(1);
    m_faces->addWidget(m_loadingFace);

    // Item reader: the column and the drawers are placed by layoutReader().
    m_readerFace = new QWidget(this);
    m_readerFace->setObjectName(QStringLiteral("readerItemFace"));
    m_readerFace->installEventFilter(this);
    m_column = new QWidget(m_readerFace);
    m_column->setObjectName(QStringLiteral("readerColumn"));
    auto* column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_toolbar = new ReaderToolbar(m_viewModel, *m_uiState, accent, m_readerFace, m_column);
    column->addWidget(m_toolbar);
    m_progress = new ReaderProgressStrip(accent, m_column);
    column->addWidget(m_progress);
    m_canvases = new QStackedWidget(m_column);
    m_canvases->setObjectName(QStringLiteral("readerCanvases"));
    column->addWidget(m_canvases, 1);
    m_audioDivider = new ReaderDivider(Qt::Horizontal, m_column);
    m_audioDivider->setObjectName(QStringLiteral("readerAudioDivider"));
    column->addWidget(m_audioDivider);
    m_audioBar = new ReaderAudioTransportBar(m_viewModel, accent, m_column);
    column->addWidget(m_audioBar);
    m_highlightsDivider = new ReaderDivider(Qt::Vertical, m_readerFace);
    m_highlightsDivider->setObjectName(QStringLiteral("readerHighlightsDivider"));
    m_aiDivider = new ReaderDivider(Qt::Vertical, m_readerFace);
    m_aiDivider->setObjectName(QStringLiteral("readerAIDivider"));
    m_faces->addWidget(m_readerFace);

    ReadStudioViewModel* vm = &m_viewModel;
    connect(vm, &ReadStudioViewModel::sidebarSelectionChanged, this, &ReaderPaneView::updateFace);
    connect(vm, &ReadStudioViewModel::selectedItemIDChanged, this, &ReaderPaneView::updateFace);
    connect(vm, &ReadStudioViewModel::itemsChanged, this, &ReaderPaneView::updateFace);
    connect(vm, &ReadStudioViewModel::isLoadedChanged, this, &ReaderPaneView::updateFace);
    connect(vm, &ReadStudioViewModel::showHighlightsDrawerChanged, this, [this] {
        if (m_viewModel.showHighlightsDrawer())
            m_aiOpenedLast = false;
        updateDrawers();
    });
    connect(vm, &ReadStudioViewModel::showAIDrawerChanged, this, [this] {
        if (m_viewModel.showAIDrawer())
            m_aiOpenedLast = true;
        updateDrawers();
    });
    connect(vm, &ReadStudioViewModel::showAudioTransportBarChanged, this, &ReaderPaneView::updateAudioBar);
    connect(vm, &ReadStudioViewModel::speechStateChanged, this, &ReaderPaneView::updateAudioBar);
    connect(vm, &ReadStudioViewModel::languageChanged, this, &ReaderPaneView::retranslate);
    m_aiOpenedLast = !(m_viewModel.showHighlightsDrawer() && !m_viewModel.showAIDrawer());
    retranslate();
    updateFace();
}

ReaderPaneView::~ReaderPaneView() = default;

void ReaderPaneView::retranslate()
{
    m_emptyTitle->setText(m_viewModel.t(QStringLiteral("Select an Article, E-Book, or Comic"),
                                        QStringLiteral("Bir Makale, E-Kitap veya Çizgi Roman Seçin")));
    m_emptyHint->setText(m_viewModel.t(
        QStringLiteral("Drop an EPUB or CBZ file anywhere on this window, save a web URL offline, or refresh your RSS feeds."),
        QStringLiteral("Bu pencereye bir EPUB veya CBZ dosyası sürükleyip bırakın, bir web adresini çevrimdışı kaydedin "
                       "veya RSS beslemelerinizi yenileyin.")));
    m_loadingTitle->setText(m_viewModel.t(QStringLiteral("Loading the library…"), QStringLiteral("Kütüphane yükleniyor…")));
}

void ReaderPaneView::updateFace()
{
    Face face = Face::reader;
    if (!m_viewModel.isLoaded())
        face = Face::loading;
    else if (isNotebookSelection(m_viewModel))
        face = Face::notebook;
    else if (!m_viewModel.selectedItem())
        face = Face::empty;

    if (face == Face::notebook && !m_notebook) {
        // A fresh notebook (and its state) each time the notebook is shown.
        m_notebook = new HighlightsNotebookView(m_viewModel, studioAccent(), this);
        m_faces->addWidget(m_notebook);
    }
    m_face = face;
    switch (face) {
    case Face::notebook:
        m_faces->setCurrentWidget(m_notebook);
        break;
    case Face::empty:
        m_faces->setCurrentWidget(m_emptyFace);
        break;
    case Face::loading:
        m_faces->setCurrentWidget(m_loadingFace);
        break;
    case Face::reader:
        m_faces->setCurrentWidget(m_readerFace);
        break;
    }
    if (face != Face::notebook && m_notebook) {
        m_faces->removeWidget(m_notebook);
        m_notebook->hide();
        m_notebook->deleteLater();
        m_notebook = nullptr;
    }
    if (face == Face::reader)
        updateReader();
    updateDrawers();
}

void ReaderPaneView::updateReader()
{
    const auto item = m_viewModel.selectedItem();
    if (!item)
        return;
    m_progress->setProgress(item->readingProgress);
    if (item->kind == ReadingSourceKind::cbzComic) {
        if (!m_comicCanvas) {
            m_comicCanvas = new ComicReaderCanvasView(m_viewModel, studioAccent(), m_canvases);
            m_canvases->addWidget(m_comicCanvas);
        }
        m_canvases->setCurrentWidget(m_comicCanvas);
    } else {
        if (!m_articleCanvas) {
            m_articleCanvas = new ReaderArticleCanvasView(m_viewModel, m_accent, m_canvases);
            m_canvases->addWidget(m_articleCanvas);
        }
        m_canvases->setCurrentWidget(m_articleCanvas);
    }
    updateAudioBar();
}

void ReaderPaneView::updateAudioBar()
{
    const StudioSpeechPort& speech = m_viewModel.speech();
    const bool shown = m_viewModel.showAudioTransportBar() || speech.isSpeaking() || speech.isPaused();
    m_audioDivider->setVisible(shown);
    m_audioBar->setVisible(shown);
}

void ReaderPaneView::updateDrawers()
{
    const bool reader = m_face == Face::reader;
    const bool wantHighlights = reader && m_viewModel.showHighlightsDrawer();
    const bool wantAI = reader && m_viewModel.showAIDrawer();
    if (wantHighlights && !m_highlightsDrawer) {
        // A fresh drawer (and its drafts) each time it opens.
        m_highlightsDrawer = new ReaderHighlightsDrawer(m_viewModel, studioAccent(), m_readerFace);
    } else if (!wantHighlights && m_highlightsDrawer && !m_viewModel.showHighlightsDrawer()) {
        m_highlightsDrawer->hide();
        m_highlightsDrawer->deleteLater();
        m_highlightsDrawer = nullptr;
    }
    if (wantAI && !m_aiDrawer)
        m_aiDrawer = new ReaderAIDrawer(m_viewModel, studioAccent(), m_readerFace);
    layoutReader();
}

void ReaderPaneView::layoutReader()
{
    const bool reader = m_face == Face::reader;
    const DrawerWidths widths = drawerWidths(m_readerFace->width(), reader && m_viewModel.showHighlightsDrawer(),
                                             reader && m_viewModel.showAIDrawer(), m_aiOpenedLast);
    const int height = m_readerFace->height();
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const int total = m_readerFace->width();
    // Left to right: column, divider, highlights drawer, divider, AI drawer (mirrored for
    // right-to-left languages).
    int x = 0;
    const auto place = [&](QWidget* widget, int width) {
        if (!widget)
            return;
        widget->setVisible(width > 0);
        if (width <= 0)
            return;
        widget->setGeometry(rtl ? total - x - width : x, 0, width, height);
        x += width;
    };
    place(m_column, widths.column);
    place(m_highlightsDivider, widths.highlights > 0 ? 1 : 0);
    place(m_highlightsDrawer, widths.highlights);
    place(m_aiDivider, widths.ai > 0 ? 1 : 0);
    place(m_aiDrawer, widths.ai);
    if (widths.column <= 0)
        m_column->setVisible(false);
}

QSize ReaderPaneView::minimumSizeHint() const
{
    return { columnMinimumWidth, 300 };
}

bool ReaderPaneView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_readerFace && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutDirectionChange))
        layoutReader();
    return QWidget::eventFilter(watched, event);
}
