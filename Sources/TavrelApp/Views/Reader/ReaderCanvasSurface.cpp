#include "ReaderCanvasSurface.h"

#include "PlimGlassComponents.h"
#include "PlimSquircle.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextFrame>
#include <QTextLayout>
#include <QThread>

namespace {
using Kind = ReadingContentBlock::Kind;
using Role = ReaderCanvasRecord::Role;

// The thread where pages that left the screen are deleted (a long page takes a while).
class DisposalThread : public QThread {
public:
    DisposalThread()
    {
        setObjectName(QStringLiteral("reader-page-disposal"));
        start(QThread::LowPriority);
    }
    ~DisposalThread() override
    {
        quit();
        wait();
    }
};

QThread* disposalThread()
{
    static DisposalThread thread;
    return &thread;
}
} // namespace

ReaderCanvasSurface::ReaderCanvasSurface(QWidget* parent)
    : QTextEdit(parent)
{
    setObjectName(QStringLiteral("readerCanvasSurface"));
    setReadOnly(true);
    setUndoRedoEnabled(false);
    // Selecting with the pointer; the keys scroll the page.
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setFrameShape(QFrame::NoFrame);
    plimGlassScrollArea(this);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    viewport()->setMouseTracking(true);
    setAttribute(Qt::WA_TranslucentBackground, false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Window, Qt::transparent);
    setPalette(palette);
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this](int action) {
        if (action != QAbstractSlider::SliderNoAction)
            emit userScrolled();
    });
    clearPage();
}

void ReaderCanvasSurface::adopt(ReaderCanvasBuild build)
{
    // The previous page is let go of and deleted on a worker: a long page takes a while.
    // (Only our own pages: the editor's first, built-in document is its to delete.)
    QTextDocument* previous = document();
    const bool ours = previous && previous->parent() == this;
    if (ours)
        previous->setParent(nullptr);
    build.document->setParent(this);
    QTextDocument* next = build.document.release();
    m_records = std::move(build.records);
    m_colors = build.colors;
    m_highlightColors.clear();
    m_hovered = -1;
    setDocument(next);
    if (ours && previous != next) {
        previous->moveToThread(disposalThread());
        previous->deleteLater();
    }
    updateMargins();
    viewport()->update();
}

void ReaderCanvasSurface::clearPage()
{
    ReaderCanvasBuild empty;
    empty.document = std::make_unique<QTextDocument>();
    empty.colors = m_colors;
    adopt(std::move(empty));
}

void ReaderCanvasSurface::setColors(const ReaderCanvasColors& colors)
{
    m_colors = colors;
    viewport()->update();
}

void ReaderCanvasSurface::setHighlightColors(const QHash<int, QColor>& colors)
{
    if (colors == m_highlightColors)
        return;
    m_highlightColors = colors;
    viewport()->update();
}

void ReaderCanvasSurface::setColumnWidth(double width)
{
    if (qFuzzyCompare(width, m_columnWidth))
        return;
    m_columnWidth = width;
    updateMargins();
}

void ReaderCanvasSurface::setFooterDividerY(double y)
{
    m_footerDividerY = y;
    viewport()->update();
}

void ReaderCanvasSurface::updateMargins()
{
    const int bar = verticalScrollBar()->isVisible() ? verticalScrollBar()->width() : 0;
    const int available = width() - bar;
    const int page = pageWidth(m_columnWidth);
    const int side = std::max(0, (available - page) / 2);
    setViewportMargins(side, 0, std::max(0, available - page - side), 0);
}

int ReaderCanvasSurface::pageWidth(double columnWidth)
{
    return static_cast<int>(std::ceil(columnWidth + 2 * ReaderCanvasMetrics::columnInsetX));
}

void ReaderCanvasSurface::resizeEvent(QResizeEvent* event)
{
    QTextEdit::resizeEvent(event);
    updateMargins();
}

QVariant ReaderCanvasSurface::loadResource(int type, const QUrl& name)
{
    Q_UNUSED(name);
    // Every picture of the page is registered by name; nothing is ever read from a file or
    // the network here.
    if (type == QTextDocument::ImageResource) {
        QImage blank(1, 1, QImage::Format_ARGB32_Premultiplied);
        blank.fill(Qt::transparent);
        return blank;
    }
    return QString();
}

double ReaderCanvasSurface::documentHeight() const
{
    return document()->documentLayout()->documentSize().height();
}

bool ReaderCanvasSurface::isLaidOutToEnd() const
{
    const QTextBlock last = document()->lastBlock();
    return last.isValid() && last.layout() && last.layout()->lineCount() > 0;
}

QRectF ReaderCanvasSurface::contentRect(int index) const
{
    if (index < 0 || index >= m_records.size())
        return {};
    const ReaderCanvasRecord& record = m_records[index];
    QAbstractTextDocumentLayout* layout = document()->documentLayout();
    const QTextBlock first = document()->findBlockByNumber(record.firstBlock);
    const QTextBlock last = document()->findBlockByNumber(record.lastBlock);
    if (!first.isValid() || !last.isValid())
        return {};
    const QRectF top = layout->blockBoundingRect(first);
    const QRectF bottom = layout->blockBoundingRect(last);
    // The layout's rectangles hold the lines only (the margins lie between them).
    const double y0 = top.top();
    const double y1 = bottom.bottom();
    return QRectF(ReaderCanvasMetrics::columnInsetX, y0, m_columnWidth, std::max(0.0, y1 - y0));
}

QRectF ReaderCanvasSurface::recordRect(int index) const
{
    return contentRect(index).translated(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
}

int ReaderCanvasSurface::recordAt(const QPoint& point) const
{
    const QPointF documentPoint(point.x() + horizontalScrollBar()->value(), point.y() + verticalScrollBar()->value());
    const int position = document()->documentLayout()->hitTest(documentPoint, Qt::FuzzyHit);
    if (position < 0)
        return -1;
    const QTextBlock block = document()->findBlock(position);
    const int index = block.isValid() ? block.userState() : -1;
    if (index < 0 || index >= m_records.size())
        return -1;
    // The record's painted area, with the plate's margins around the text.
    if (!contentRect(index).adjusted(-10, -8, 10, 8).contains(documentPoint))
        return -1;
    return index;
}

std::pair<int, double> ReaderCanvasSurface::firstVisibleRecord() const
{
    const double top = verticalScrollBar()->value();
    const int position = document()->documentLayout()->hitTest(QPointF(ReaderCanvasMetrics::columnInsetX + 1, top), Qt::FuzzyHit);
    const QTextBlock block = document()->findBlock(std::max(0, position));
    const int index = block.isValid() ? block.userState() : -1;
    if (index < 0)
        return { -1, 0 };
    return { index, top - contentRect(index).top() };
}

void ReaderCanvasSurface::scrollToRecord(int record, double offset)
{
    const QRectF rect = contentRect(record);
    if (rect.isNull()) {
        verticalScrollBar()->setValue(0);
        return;
    }
    verticalScrollBar()->setValue(qRound(rect.top() + offset));
}

void ReaderCanvasSurface::keyPressEvent(QKeyEvent* event)
{
    QScrollBar* bar = verticalScrollBar();
    const auto act = [&](QAbstractSlider::SliderAction action) {
        bar->triggerAction(action);
        event->accept();
    };
    const bool plain = event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier;
    switch (event->key()) {
    case Qt::Key_Down:
        if (plain)
            return act(QAbstractSlider::SliderSingleStepAdd);
        break;
    case Qt::Key_Up:
        if (plain)
            return act(QAbstractSlider::SliderSingleStepSub);
        break;
    case Qt::Key_PageDown:
        return act(QAbstractSlider::SliderPageStepAdd);
    case Qt::Key_PageUp:
        return act(QAbstractSlider::SliderPageStepSub);
    case Qt::Key_Space:
        return act(event->modifiers() & Qt::ShiftModifier ? QAbstractSlider::SliderPageStepSub
                                                          : QAbstractSlider::SliderPageStepAdd);
    case Qt::Key_Home:
        if (plain || event->modifiers() == Qt::ControlModifier)
            return act(QAbstractSlider::SliderToMinimum);
        break;
    case Qt::Key_End:
        if (plain || event->modifiers() == Qt::ControlModifier)
            return act(QAbstractSlider::SliderToMaximum);
        break;
    default:
        break;
    }
    // Copy and select-all.
    QTextEdit::keyPressEvent(event);
}

void ReaderCanvasSurface::mouseMoveEvent(QMouseEvent* event)
{
    QTextEdit::mouseMoveEvent(event);
    const int record = recordAt(event->position().toPoint());
    if (record != m_hovered) {
        m_hovered = record;
        emit hoveredRecordChanged(record);
    }
}

bool ReaderCanvasSurface::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::Leave && m_hovered != -1) {
        m_hovered = -1;
        emit hoveredRecordChanged(-1);
    }
    return QTextEdit::viewportEvent(event);
}

void ReaderCanvasSurface::paintRecord(QPainter& painter, int index, const QPointF& offset)
{
    const ReaderCanvasRecord& record = m_records[index];
    const QRectF content = contentRect(index).translated(offset);
    if (record.role == Role::divider) {
        QColor line = m_colors.secondary;
        line.setAlphaF(0.25);
        painter.fillRect(QRectF(content.left(), content.center().y() - 0.5, content.width(), 1), line);
        return;
    }
    if (record.role != Role::content)
        return;
    switch (record.kind) {
    case Kind::quote: {
        QColor plate = m_colors.accent;
        plate.setAlphaF(0.08);
        PlimSquircle::fill(painter, content.adjusted(0, -6, 0, 6), 8, plate);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_colors.accent);
        painter.drawPath(PlimSquircle::roundedRect(QRectF(content.left() + 12, content.top(), 3.5, content.height()), 2));
        break;
    }
    case Kind::codeBlock:
        PlimSquircle::fill(painter, content.adjusted(0, -12, 0, 12), 10,
                           QColor(0, 0, 0, qRound((m_colors.isLight ? 0.06 : 0.38) * 255)));
        break;
    case Kind::listItem: {
        const QTextBlock block = document()->findBlockByNumber(record.firstBlock);
        if (block.layout() && block.layout()->lineCount() > 0) {
            const QTextLine line = block.layout()->lineAt(0);
            const QFontMetricsF metrics(block.charFormat().font());
            const double baseline = content.top() + line.y() + line.ascent();
            const double centerY = baseline - metrics.xHeight() / 2;
            painter.setPen(Qt::NoPen);
            painter.setBrush(m_colors.accent);
            painter.drawEllipse(QPointF(content.left() + 2.75, centerY), 2.75, 2.75);
        }
        break;
    }
    default:
        break;
    }
    const auto highlight = m_highlightColors.constFind(index);
    if (highlight == m_highlightColors.constEnd())
        return;
    QColor plate = *highlight;
    plate.setAlphaF(m_colors.isLight ? 0.24 : 0.16);
    const QRectF area = content.adjusted(-10, -6, 10, 6);
    PlimSquircle::fill(painter, area, 8, plate);
    painter.setPen(Qt::NoPen);
    painter.setBrush(*highlight);
    painter.drawPath(PlimSquircle::roundedRect(QRectF(area.left(), area.top(), 3.5, area.height()), 2));
}

void ReaderCanvasSurface::paintEvent(QPaintEvent* event)
{
    {
        QPainter painter(viewport());
        painter.setRenderHint(QPainter::Antialiasing);
        const QPointF offset(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
        const double top = verticalScrollBar()->value();
        const double bottom = top + viewport()->height();
        QAbstractTextDocumentLayout* layout = document()->documentLayout();
        const int position = layout->hitTest(QPointF(ReaderCanvasMetrics::columnInsetX + 1, top), Qt::FuzzyHit);
        QTextBlock block = document()->findBlock(std::max(0, position));
        // Start one block earlier: a plate reaches a little above its text.
        if (block.isValid() && block.previous().isValid())
            block = block.previous();
        int lastPainted = -1;
        for (; block.isValid(); block = block.next()) {
            const QRectF rect = layout->blockBoundingRect(block);
            if (rect.top() > bottom + 12)
                break;
            const int index = block.userState();
            if (index < 0 || index >= m_records.size() || index == lastPainted)
                continue;
            lastPainted = index;
            paintRecord(painter, index, offset);
        }
        if (m_footerDividerY >= 0) {
            QColor line = m_colors.secondary;
            line.setAlphaF(0.25);
            painter.fillRect(QRectF(ReaderCanvasMetrics::columnInsetX, m_footerDividerY + offset.y(), m_columnWidth, 1), line);
        }
    }
    QTextEdit::paintEvent(event);
}
