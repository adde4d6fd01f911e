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
#include "ReaderCanvasSurface.h"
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
#include <utility>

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

ReaderPaneView::DrawerWidths ReaderPaneView::drawerWidths(int total, bool showHighlights, bool showAI, int columnWanted)
{
    total = std::max(0, total);
    columnWanted = std::max(columnWanted, columnMinimumWidth);
    DrawerWidths widths;
    const int dividers = int(showHighlights) + int(showAI);
    if (dividers == 0 || total <= dividers) {
        widths.column = total;
        return widths;
    }
    const int preferredSum = (showHighlights ? highlightsPreferredWidth : 0) + (showAI ? aiPreferredWidth : 0);
    const int minimumSum = (showHighlights ? highlightsMinimumWidth : 0) + (showAI ? aiMinimumWidth : 0);
    const int room = total - dividers;
    // What the drawers take: their preferred widths while the column keeps what it wants,
    // down to their minimums; then the column gives way (only until the window has grown
    // to the pane's required width), and last the drawers.
    int drawers = std::clamp(room - columnWanted, minimumSum, preferredSum);
    drawers = std::clamp(drawers, 0, room);
    widths.column = room - drawers;
    if (showHighlights && showAI) {
        // Between minimums and preferred widths, each gives in proportion to what it can;
        // below the minimums, in proportion to them.
        const int canGive = preferredSum - minimumSum;
        if (drawers >= minimumSum && canGive > 0) {
            const int extra = drawers - minimumSum;
            const int highlightsShare = highlightsPreferredWidth - highlightsMinimumWidth;
            widths.highlights = highlightsMinimumWidth + (extra * highlightsShare + canGive / 2) / canGive;
        } else {
            widths.highlights = (drawers * highlightsMinimumWidth + minimumSum / 2) / minimumSum;
        }
        widths.ai = drawers - widths.highlights;
    } else {
        (showAI ? widths.ai : widths.highlights) = drawers;
    }
    // A drawer squeezed to nothing is not shown, and its divider goes to the column.
    widths.column += int(showHighlights && widths.highlights == 0) + int(showAI && widths.ai == 0);
    return widths;
}

int ReaderPaneView::requiredWidth() const
{
    int width = columnMinimumWidth;
    if (m_face == Face::reader) {
        if (m_viewModel.showHighlightsDrawer())
            width += 1 + highlightsMinimumWidth;
        if (m_viewModel.showAIDrawer())
            width += 1 + aiMinimumWidth;
    }
    return width;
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
    connect(m_toolbar, &ReaderToolbar::oneRowWidthChanged, this, &ReaderPaneView::layoutReader);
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

    // A closing drawer gives the keyboard back to where it was in the reader (the toolbar's
    // button that opened it), else to the page; never up to the header or the columns
    // beside, where a drawer opened and closed with the mouse would leave a focus ring on
    // the control the keyboard last reached (the header's credits pill).
    m_highlightsFocus.setHome(this);
    m_aiFocus.setHome(this);

    ReadStudioViewModel* vm = &m_viewModel;
    connect(vm, &ReadStudioViewModel::sidebarSelectionChanged, this, &ReaderPaneView::updateFace);
    connect(vm, &ReadStudioViewModel::selectedItemIDChanged, this, &ReaderPaneView::updateFace);
    connect(vm, &ReadStudioViewModel::itemsChanged, this, &ReaderPaneView::updateFace);
    connect(vm, &ReadStudioViewModel::isLoadedChanged, this, &ReaderPaneView::updateFace);
    connect(vm, &ReadStudioViewModel::showHighlightsDrawerChanged, this, &ReaderPaneView::updateDrawers);
    connect(vm, &ReadStudioViewModel::showAIDrawerChanged, this, &ReaderPaneView::updateDrawers);
    connect(vm, &ReadStudioViewModel::showAudioTransportBarChanged, this, &ReaderPaneView::updateAudioBar);
    connect(vm, &ReadStudioViewModel::speechStateChanged, this, &ReaderPaneView::updateAudioBar);
    connect(vm, &ReadStudioViewModel::languageChanged, this, &ReaderPaneView::retranslate);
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

QWidget* ReaderPaneView::readingFocusTarget() const
{
    QWidget* canvas = m_canvases->currentWidget();
    if (auto* article = qobject_cast<ReaderArticleCanvasView*>(canvas))
        return article->surface();
    return canvas;
}

void ReaderPaneView::focusReading(QWidget* target)
{
    if (!target)
        target = readingFocusTarget();
    if (readerCanTakeFocusNow(target)) {
        m_focusHeldFor = nullptr;
        target->setFocus(Qt::OtherFocusReason);
        return;
    }
    holdFocusFor(target);
}

void ReaderPaneView::holdFocusFor(QWidget* target)
{
    // The pane takes no focus by itself and draws no focus ring; it may still hold it.
    m_focusHeldFor = target;
    setFocus(Qt::OtherFocusReason);
}

void ReaderPaneView::releaseHeldFocus()
{
    if (!m_focusHeldFor)
        return;
    // Moved elsewhere meanwhile (a click, Tab): it stays there.
    if (window()->focusWidget() != this) {
        m_focusHeldFor = nullptr;
        return;
    }
    if (readerCanTakeFocusNow(m_focusHeldFor))
        std::exchange(m_focusHeldFor, nullptr)->setFocus(Qt::OtherFocusReason);
}

void ReaderPaneView::updateAudioBar()
{
    const StudioSpeechPort& speech = m_viewModel.speech();
    const bool shown = m_viewModel.showAudioTransportBar() || speech.isSpeaking() || speech.isPaused();
    // Stopped (by its button, or the speech ended): focus in the bar does not jump away.
    m_audioFocus.follow(m_audioBar, shown, readingFocusTarget());
    m_audioDivider->setVisible(shown);
    m_audioBar->setVisible(shown);
}

void ReaderPaneView::updateDrawers()
{
    const bool reader = m_face == Face::reader;
    const bool wantHighlights = reader && m_viewModel.showHighlightsDrawer();
    const bool wantAI = reader && m_viewModel.showAIDrawer();
    // A fresh highlights drawer (and its drafts) each time it opens.
    if (wantHighlights && !m_highlightsDrawer) {
        m_highlightsDrawer = new ReaderHighlightsDrawer(m_viewModel, studioAccent(), m_readerFace);
        // The last row deleted from the keyboard leaves it on the page.
        m_highlightsDrawer->setFocusFallback([this] { return readingFocusTarget(); });
    }
    if (wantAI && !m_aiDrawer)
        m_aiDrawer = new ReaderAIDrawer(m_viewModel, studioAccent(), m_readerFace);
    // Before a closing drawer is hidden: the keyboard focus in it goes back.
    m_highlightsFocus.follow(m_highlightsDrawer, wantHighlights, readingFocusTarget());
    m_aiFocus.follow(m_aiDrawer, wantAI, readingFocusTarget());
    if (!wantHighlights && m_highlightsDrawer && !m_viewModel.showHighlightsDrawer()) {
        m_highlightsDrawer->hide();
        m_highlightsDrawer->deleteLater();
        m_highlightsDrawer = nullptr;
    }
    layoutReader();
    const int required = requiredWidth();
    if (required != m_requiredWidth) {
        m_requiredWidth = required;
        updateGeometry();
        emit requiredWidthChanged();
    }
}

void ReaderPaneView::layoutReader()
{
    const bool reader = m_face == Face::reader;
    // The column keeps room for its toolbar on one row, while the drawers can give it.
    const DrawerWidths widths = drawerWidths(m_readerFace->width(), reader && m_viewModel.showHighlightsDrawer(),
                                             reader && m_viewModel.showAIDrawer(), m_toolbar->oneRowWidth());
    const int height = m_readerFace->height();
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const int total = m_readerFace->width();
    // Left to right: column, divider, highlights drawer, divider, AI drawer (mirrored for
    // right-to-left languages).
    int x = 0;
    // Until the studio has given the pane the width its drawers need (at once, or once the
    // window has grown, which the window system answers later), the column or a drawer may
    // be squeezed to nothing. Hidden with the keyboard focus, it would hand the focus down
    // the window's tab order, to a control the user never reached (a drawer's button, then
    // drawn with its focus ring): the pane holds it meanwhile, and gives it back to the
    // same control once that is shown again.
    QWidget* focus = window()->focusWidget();
    const auto place = [&](QWidget* widget, int width) {
        if (!widget)
            return;
        if (width <= 0 && focus && widget->isVisible() && (widget == focus || widget->isAncestorOf(focus))) {
            holdFocusFor(focus);
            focus = nullptr;
        }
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
    releaseHeldFocus();
}

QSize ReaderPaneView::minimumSizeHint() const
{
    return { requiredWidth(), 300 };
}

bool ReaderPaneView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_readerFace && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutDirectionChange))
        layoutReader();
    return QWidget::eventFilter(watched, event);
}
