#include "ComicReaderCanvasView.h"

#include "LumiformTheme.h"
#include "PlimGlassComponents.h"
#include "PlimTypography.h"
#include "ReadStudioViewModel.h"
#include "ReaderCanvasImageLoader.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

// The row of pages inside the scroll area, painted on the dark backdrop.
class ComicPagesWidget : public QWidget {
public:
    explicit ComicPagesWidget(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("comicPages"));
    }

    struct Page {
        qint64 index = 0;
        QImage image; // null: not (yet) readable, left out of the row
    };

    void setPages(QList<Page> pages, QSizeF area, ComicLayoutMode mode)
    {
        m_pages = std::move(pages);
        m_area = area;
        m_mode = mode;
        relayout();
    }
    QList<Page>& pages() { return m_pages; }
    const QList<Page>& pages() const { return m_pages; }
    QList<QRectF> rects() const { return m_rects; }
    QList<qint64> shownIndexes() const { return m_shown; }

    void relayout()
    {
        QList<QSizeF> frames;
        m_shown.clear();
        for (const Page& page : m_pages) {
            if (page.image.isNull())
                continue;
            const QSizeF natural = QSizeF(page.image.size()) / page.image.devicePixelRatio();
            frames << ComicReaderCanvasView::pageFrame(natural, m_area, m_mode);
            m_shown << page.index;
        }
        double rowWidth = 0;
        double rowHeight = 0;
        for (const QSizeF& frame : frames) {
            rowWidth += frame.width();
            rowHeight = std::max(rowHeight, frame.height());
        }
        if (frames.size() > 1)
            rowWidth += 10 * (frames.size() - 1);
        // Pages smaller than the area are centred in it; larger ones scroll (12 inset).
        const QSizeF content(std::max(m_area.width(), rowWidth + 24), std::max(m_area.height(), rowHeight + 24));
        double x = (content.width() - rowWidth) / 2;
        m_rects.clear();
        for (const QSizeF& frame : frames) {
            m_rects << QRectF(QPointF(x, (content.height() - frame.height()) / 2), frame);
            x += frame.width() + 10;
        }
        setFixedSize(content.toSize());
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setRenderHint(QPainter::Antialiasing);
        int shown = 0;
        for (const Page& page : m_pages) {
            if (page.image.isNull())
                continue;
            const QRectF rect = m_rects.value(shown++);
            QPainterPath clip;
            clip.addRoundedRect(rect, 6, 6);
            painter.save();
            painter.setClipPath(clip);
            painter.drawImage(rect, page.image);
            painter.restore();
        }
    }

private:
    QList<Page> m_pages;
    QList<QRectF> m_rects;
    QList<qint64> m_shown;
    QSizeF m_area;
    ComicLayoutMode m_mode = ComicLayoutMode::singleFit;
};

namespace {

// The page area's backdrop.
class ComicBackdrop : public QScrollArea {
public:
    explicit ComicBackdrop(QWidget* parent)
        : QScrollArea(parent)
    {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(false);
        setAlignment(Qt::AlignCenter);
        viewport()->setAutoFillBackground(false);
        setAutoFillBackground(false);
        plimGlassScrollArea(this);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(viewport());
        painter.fillRect(viewport()->rect(), QColor(0, 0, 0, qRound(0.55 * 255)));
        QScrollArea::paintEvent(event);
    }
};

class ControlRow : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0, 0, 0, qRound(0.28 * 255)));
        painter.fillRect(QRect(0, 0, width(), 1), PlimGlassTokens::borderSubtle());
    }
};

} // namespace

ComicReaderCanvasView::ComicReaderCanvasView(ReadStudioViewModel& viewModel, const QColor& accent, QWidget* parent)
    : QWidget(parent)
    , m_viewModel(viewModel)
    , m_accent(accent)
{
    setObjectName(QStringLiteral("ComicReaderCanvasView"));
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_scroll = new ComicBackdrop(this);
    m_scroll->setObjectName(QStringLiteral("comicPageArea"));
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_pages = new ComicPagesWidget(m_scroll);
    m_scroll->setWidget(m_pages);
    m_pages->setAutoFillBackground(false);
    layout->addWidget(m_scroll, 1);

    auto* controls = new ControlRow(this);
    controls->setObjectName(QStringLiteral("comicControls"));
    auto* row = new QHBoxLayout(controls);
    row->setContentsMargins(16, 11, 16, 10);
    row->setSpacing(12);
    m_previous = new PlimGlassButton(QString(), false, controls);
    m_previous->setObjectName(QStringLiteral("comicPreviousButton"));
    m_previous->setSymbol(QStringLiteral("chevron.left"));
    m_slider = new QSlider(Qt::Horizontal, controls);
    m_slider->setObjectName(QStringLiteral("comicPageSlider"));
    // The slider takes no keyboard focus: the arrow keys belong to the page buttons.
    m_slider->setFocusPolicy(Qt::NoFocus);
    m_slider->setSingleStep(1);
    m_slider->setPageStep(1);
    QPalette sliderPalette = m_slider->palette();
    sliderPalette.setColor(QPalette::Highlight, m_accent);
    m_slider->setPalette(sliderPalette);
    m_counter = plimLabel(QString(), plimFont(12, QFont::DemiBold, true), PlimGlassTokens::textPrimary(), controls);
    m_counter->setObjectName(QStringLiteral("comicPageCounter"));
    m_counter->setFixedWidth(72);
    m_counter->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_next = new PlimPrimaryButton(QString(), controls);
    m_next->setObjectName(QStringLiteral("comicNextButton"));
    m_next->setSymbol(QStringLiteral("chevron.right"));
    row->addWidget(m_previous);
    row->addWidget(m_slider, 1);
    row->addWidget(m_counter);
    row->addWidget(m_next);
    layout->addWidget(controls);

    connect(m_previous, &QAbstractButton::clicked, this, [this] { step(-1); });
    connect(m_next, &QAbstractButton::clicked, this, [this] { step(1); });
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        if (!m_itemID.isNull())
            m_viewModel.setComicPage(m_itemID, value);
    });
    auto* left = new QShortcut(QKeySequence(Qt::Key_Left), this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(left, &QShortcut::activated, this, [this] {
        if (m_previous->isEnabled())
            m_previous->click();
    });
    auto* right = new QShortcut(QKeySequence(Qt::Key_Right), this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(right, &QShortcut::activated, this, [this] {
        if (m_next->isEnabled())
            m_next->click();
    });

    m_resizeTimer.setSingleShot(true);
    m_resizeTimer.setInterval(80);
    connect(&m_resizeTimer, &QTimer::timeout, this, &ComicReaderCanvasView::requestPages);

    connect(&m_viewModel, &ReadStudioViewModel::selectedItemIDChanged, this, &ComicReaderCanvasView::refresh);
    connect(&m_viewModel, &ReadStudioViewModel::itemsChanged, this, &ComicReaderCanvasView::refresh);
    connect(&m_viewModel, &ReadStudioViewModel::settingsChanged, this, &ComicReaderCanvasView::refresh);
    connect(&m_viewModel, &ReadStudioViewModel::languageChanged, this, &ComicReaderCanvasView::updateControls);
    refresh();
}

QSizeF ComicReaderCanvasView::pageBox(const QSizeF& area, ComicLayoutMode mode)
{
    const double w = area.width();
    const double h = area.height();
    switch (mode) {
    case ComicLayoutMode::singleFit:
        return { std::max(w - 32, 200.0), std::max(h - 28, 200.0) };
    case ComicLayoutMode::singleWidth:
        return { std::max(w - 40, 300.0), std::numeric_limits<double>::infinity() };
    case ComicLayoutMode::twoPageSpread:
        return { std::max((w - 48) * 0.5, 180.0), std::max(h - 28, 200.0) };
    }
    return { w, h };
}

QSizeF ComicReaderCanvasView::pageFrame(const QSizeF& imageSize, const QSizeF& area, ComicLayoutMode mode)
{
    const QSizeF box = pageBox(area, mode);
    if (imageSize.isEmpty())
        return {};
    if (mode == ComicLayoutMode::singleWidth)
        return { box.width(), box.width() * imageSize.height() / imageSize.width() };
    const double scale = std::min(box.width() / imageSize.width(), box.height() / imageSize.height());
    return { imageSize.width() * scale, imageSize.height() * scale };
}

QList<qint64> ComicReaderCanvasView::shownPages() const { return m_pages->shownIndexes(); }
QList<QRectF> ComicReaderCanvasView::pageRects() const { return m_pages->rects(); }
QSize ComicReaderCanvasView::pageAreaSize() const { return m_scroll->size(); }

void ComicReaderCanvasView::refresh()
{
    const std::optional<ReadingItem> item = m_viewModel.selectedItem();
    if (!item || item->kind != ReadingSourceKind::cbzComic) {
        if (!m_itemID.isNull()) {
            m_itemID = QUuid();
            m_pageCount = 0;
            m_index = 0;
            ++m_generation;
            m_pageRequests.reset();
            m_requestKey.clear();
            m_pages->setPages({}, QSizeF(m_scroll->size()), m_mode);
        }
        updateControls();
        return;
    }
    m_itemID = item->id;
    m_pageCount = item->comicPages.size();
    m_index = std::clamp<qint64>(item->currentPageIndex, 0, std::max<qint64>(m_pageCount - 1, 0));
    m_mode = m_viewModel.settings().comicLayoutMode;
    updateControls();
    requestPages();
}

void ComicReaderCanvasView::requestPages()
{
    const std::optional<ReadingItem> item = m_viewModel.selectedItem();
    if (!item || item->id != m_itemID)
        return;
    QList<qint64> wanted;
    if (m_pageCount > 0) {
        wanted << m_index;
        if (m_mode == ComicLayoutMode::twoPageSpread && m_index + 1 < m_pageCount)
            wanted << m_index + 1;
    }
    const QSizeF area(m_scroll->size());
    const QString key = QStringLiteral("%1|%2|%3|%4x%5")
                            .arg(m_itemID.toString())
                            .arg(wanted.isEmpty() ? -1 : wanted.first())
                            .arg(int(m_mode))
                            .arg(area.width())
                            .arg(area.height());
    if (key == m_requestKey)
        return;
    m_requestKey = key;
    const quint64 generation = ++m_generation;
    // Pictures already shown stay (rescaled) until their new size arrives.
    QList<ComicPagesWidget::Page> pages;
    for (qint64 index : wanted) {
        ComicPagesWidget::Page page { index, {} };
        for (const ComicPagesWidget::Page& old : m_pages->pages())
            if (old.index == index)
                page.image = old.image;
        pages << page;
    }
    m_pages->setPages(pages, area, m_mode);
    const qreal ratio = devicePixelRatioF();
    const QSizeF box = pageBox(area, m_mode);
    const QSize fit(qRound(box.width() * ratio),
                    std::isfinite(box.height()) ? qRound(box.height() * ratio) : 32 * 1024);
    m_loading = 0;
    // The pages left let go of their pictures once these have asked for theirs: a page
    // still shown (at another size) goes on loading, every other load is stopped.
    std::unique_ptr<QObject> left = std::exchange(m_pageRequests, std::make_unique<QObject>());
    for (qint64 index : wanted) {
        const std::optional<QUrl> url = item->resolvedComicPageURL(index);
        auto source = url ? ReaderCanvasImages::resolve(url->toString(QUrl::FullyEncoded), item->kind, item->bookDirectoryPath)
                          : std::unexpected(QStringLiteral("no page"));
        if (!source) {
            for (ComicPagesWidget::Page& page : m_pages->pages())
                if (page.index == index)
                    page.image = QImage();
            continue;
        }
        ++m_loading;
        ReaderCanvasImageLoader::shared().load(*source, fit, 0, m_pageRequests.get(), [this, generation, index, ratio](const QImage& loaded) {
            if (generation != m_generation)
                return;
            --m_loading;
            QImage image = loaded;
            if (!image.isNull())
                image.setDevicePixelRatio(ratio);
            for (ComicPagesWidget::Page& page : m_pages->pages())
                if (page.index == index)
                    page.image = image;
            m_pages->relayout();
            if (m_loading == 0)
                emit pagesShown();
        });
    }
    left.reset();
    m_pages->relayout();
    if (m_loading == 0)
        emit pagesShown();
}

void ComicReaderCanvasView::step(int delta)
{
    const std::optional<ReadingItem> item = m_viewModel.selectedItem();
    if (!item || item->kind != ReadingSourceKind::cbzComic || item->comicPages.isEmpty())
        return;
    // A stored index out of range is brought into range first, so the step always moves.
    const qint64 clamped = std::clamp<qint64>(item->currentPageIndex, 0, item->comicPages.size() - 1);
    if (clamped != item->currentPageIndex)
        m_viewModel.setComicPage(item->id, clamped);
    m_viewModel.stepComicPage(delta);
}

void ComicReaderCanvasView::updateControls()
{
    m_previous->setText(m_viewModel.t(QStringLiteral("Prev"), QStringLiteral("Önceki")));
    m_next->setText(m_viewModel.t(QStringLiteral("Next"), QStringLiteral("Sonraki")));
    m_previous->setEnabled(m_index >= 1);
    m_next->setEnabled(m_pageCount > 0 && m_index < m_pageCount - 1);
    {
        const QSignalBlocker blocker(m_slider);
        m_slider->setRange(0, static_cast<int>(std::max<qint64>(m_pageCount - 1, 0)));
        m_slider->setValue(static_cast<int>(m_index));
    }
    m_slider->setEnabled(m_pageCount > 1);
    m_counter->setText(QString::number(m_pageCount > 0 ? m_index + 1 : 0) + QStringLiteral(" / ") + QString::number(m_pageCount));
}

void ComicReaderCanvasView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_itemID.isNull())
        return;
    // Rescale what is shown at once; decode at the new size when resizing pauses.
    m_pages->setPages(m_pages->pages(), QSizeF(m_scroll->size()), m_mode);
    m_resizeTimer.start();
}
