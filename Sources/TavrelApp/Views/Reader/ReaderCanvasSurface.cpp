#include "ReaderCanvasSurface.h"

#include "PlimGlassComponents.h"
#include "PlimSquircle.h"
#include "PlimSymbol.h"
#include "PlimText.h"
#include "PlimTextFit.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFrame>
#include <QTextImageFormat>
#include <QTextLayout>
#include <QThread>

#include <atomic>
#include <cmath>

namespace {
using Kind = ReadingContentBlock::Kind;
using Role = ReaderCanvasRecord::Role;

// How long one slice of background layout may hold the main thread.
std::atomic<qint64> g_sliceNanoseconds { 6'000'000 };
// A run of this many characters without a space is broken anywhere (breaking such a run
// at word boundaries costs time that grows with the square of its length).
constexpr int longRunCharacters = 160;

std::atomic<qint64> g_charactersLaidOut { 0 };

// The thread where pages that left the screen are deleted (a long page takes a while). The
// pages use the font machinery, so the thread ends with the application object, once it
// has deleted what it was given; the thread object itself is never destroyed, so a program
// that ends without the application's end (exit() from inside the event loop) neither
// waits for it nor deletes pages in its static clean-up.
QThread* disposalThread()
{
    static QThread* const thread = [] {
        auto* created = new QThread;
        created->setObjectName(QStringLiteral("reader-page-disposal"));
        created->start(QThread::LowPriority);
        qAddPostRoutine([] {
            disposalThread()->quit();
            disposalThread()->wait();
        });
        return created;
    }();
    return thread;
}

bool hasLongRun(const QString& text)
{
    int run = 0;
    for (const QChar c : text) {
        if (c.isSpace() || c == QChar::LineSeparator) {
            run = 0;
        } else if (++run > longRunCharacters) {
            return true;
        }
    }
    return false;
}

// What the document holds for a picture: the surface draws every picture itself.
QImage blankPicture()
{
    QImage blank(1, 1, QImage::Format_ARGB32_Premultiplied);
    blank.fill(Qt::transparent);
    return blank;
}

// The lines of the page's head: its source, its title and the line under the title.
bool isHeadLine(const ReaderCanvasRecord& record)
{
    return record.role == Role::kicker || record.role == Role::title || record.role == Role::meta;
}

// Whether a record holds pictures (inline objects of the text engine).
bool showsPictures(const ReaderCanvasRecord& record)
{
    return record.role == Role::meta || record.role == Role::cover
        || (record.role == Role::content && record.kind == Kind::image);
}

std::unique_ptr<QTextDocument> emptyDocument()
{
    auto document = std::make_unique<QTextDocument>();
    // The surface lays the page out; the document's own engine stays idle.
    document->setPageSize(QSizeF(0, 0));
    return document;
}

} // namespace

ReaderCanvasSurface::ReaderCanvasSurface(QWidget* parent)
    : QAbstractScrollArea(parent)
{
    setObjectName(QStringLiteral("readerCanvasSurface"));
    setFrameShape(QFrame::NoFrame);
    plimGlassScrollArea(this);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    viewport()->setMouseTracking(true);
    viewport()->setCursor(Qt::IBeamCursor);
    setAttribute(Qt::WA_TranslucentBackground, false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Window, Qt::transparent);
    setPalette(palette);
    verticalScrollBar()->setSingleStep(40);
    // A user's move is reported once the scroll bar has taken it: it takes its new value
    // only after actionTriggered, and what the report sets off (the item's progress stored,
    // the page built again for a new width) sets the range and with it the value, which
    // would put the old value back and lose the move.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this](int action) {
        const QScrollBar* bar = verticalScrollBar();
        m_userMove = action != QAbstractSlider::SliderNoAction && bar->sliderPosition() != bar->value();
    });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (std::exchange(m_userMove, false))
            emit userScrolled();
    });
    m_layoutTimer.setSingleShot(true);
    m_layoutTimer.setInterval(0);
    connect(&m_layoutTimer, &QTimer::timeout, this, &ReaderCanvasSurface::layoutSlice);
    clearPage();
}

ReaderCanvasSurface::~ReaderCanvasSurface() = default;

qint64 ReaderCanvasSurface::charactersLaidOut() { return g_charactersLaidOut.load(); }

void ReaderCanvasSurface::setLayoutSliceBudget(std::chrono::nanoseconds budget)
{
    g_sliceNanoseconds.store(std::max<qint64>(0, budget.count()));
}

void ReaderCanvasSurface::dispose(std::unique_ptr<QTextDocument> document, QList<ReaderCanvasRecord> records)
{
    if (!document)
        return;
    QTextDocument* released = document.release();
    released->setParent(nullptr);
    released->moveToThread(disposalThread());
    if (!records.isEmpty()) {
        // The records hold every block's text twice: they go with their page.
        QObject::connect(released, &QObject::destroyed, released, [kept = std::move(records)] { Q_UNUSED(kept); },
                         Qt::DirectConnection);
    }
    released->deleteLater();
}

void ReaderCanvasSurface::adopt(ReaderCanvasBuild build, double columnWidth, std::pair<int, double> place)
{
    QTextDocument* previous = m_document;
    m_document = build.document.release();
    m_document->setParent(this);
    if (!m_document->pageSize().isNull())
        m_document->setPageSize(QSizeF(0, 0));
    // The text engine asks for the document's layout object when it meets a picture, and
    // making it announces the whole document as changed: it is made where the page was
    // built, or now, before listening.
    m_document->documentLayout();
    connect(m_document, &QTextDocument::contentsChange, this, &ReaderCanvasSurface::onContentsChange);
    // Changes noted on the previous page are not this page's (their relayout is dropped).
    m_changedBlocks.clear();
    QList<ReaderCanvasRecord> previousRecords = std::exchange(m_records, std::move(build.records));
    m_pictures.clear();
    takeSymbols();
    m_colors = build.colors;
    m_highlightColors.clear();
    m_codeOffsets.clear();
    m_hovered = -1;
    m_anchor = m_position = 0;
    m_selecting = false;
    if (previous) {
        // Let go of the previous page and delete it on a worker: a long page takes a while.
        disconnect(previous, nullptr, this, nullptr);
        dispose(std::unique_ptr<QTextDocument>(previous), std::move(previousRecords));
    }
    // The geometry estimated where the page was built is taken as it is when it fits.
    const bool prebuilt = qFuzzyCompare(build.geometryWidth, columnWidth)
        && build.geometry.size() == size_t(std::max(0, m_document->blockCount()));
    m_columnWidth = columnWidth;
    if (prebuilt)
        setGeometry(std::move(build.geometry));
    else
        resetGeometry();
    // The screen shown is laid out first; the blocks above it keep their estimated
    // heights until the background pass reaches them, so its place does not move.
    const QRectF placed = place.first >= 0 ? contentRect(place.first) : QRectF();
    {
        // The scroll bar still has the previous page's range: moving it lays nothing out.
        const QScopedValueRollback<bool> placing(m_placing, true);
        updateScrollBars();
        verticalScrollBar()->setValue(placed.isNull() ? 0 : qRound(std::max(0.0, placed.top() + place.second)));
    }
    if (!placed.isNull() && placed.top() + place.second > 0)
        keepPlaced({ m_records[place.first].firstBlock, place.second });
    ensureVisibleLaidOut();
    showChangedPage();
}

void ReaderCanvasSurface::clearPage()
{
    ReaderCanvasBuild empty;
    empty.document = emptyDocument();
    empty.colors = m_colors;
    adopt(std::move(empty), m_columnWidth);
}

void ReaderCanvasSurface::setColors(const ReaderCanvasColors& colors)
{
    m_colors = colors;
    viewport()->update();
}

void ReaderCanvasSurface::takeSymbols()
{
    for (const ReaderCanvasRecord& record : std::as_const(m_records)) {
        if (record.role != Role::meta)
            continue;
        for (QTextBlock block = m_document->findBlockByNumber(record.firstBlock);
             block.isValid() && block.blockNumber() <= record.lastBlock; block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat chars = it.fragment().charFormat();
                if (!chars.isImageFormat())
                    continue;
                const QString name = chars.toImageFormat().name();
                const QVariant resource = m_document->resource(QTextDocument::ImageResource, QUrl(name));
                if (resource.userType() != QMetaType::QImage)
                    continue;
                m_pictures.insert(name, QPixmap::fromImage(resource.value<QImage>()));
                // The surface draws it from now on; the document keeps a blank in its place.
                m_document->addResource(QTextDocument::ImageResource, QUrl(name), blankPicture());
            }
        }
    }
}

void ReaderCanvasSurface::setPicture(const QString& name, const QPixmap& pixmap)
{
    if (pixmap.isNull())
        m_pictures.remove(name);
    else
        m_pictures.insert(name, pixmap);
    viewport()->update();
}

QList<ReaderCanvasSurface::PlacedPicture> ReaderCanvasSurface::placedPictures(const QTextBlock& block) const
{
    QList<PlacedPicture> out;
    const QTextLayout* layout = block.layout();
    if (!layout || layout->lineCount() == 0)
        return out;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        const QTextCharFormat chars = fragment.charFormat();
        if (!chars.isImageFormat())
            continue;
        const QTextImageFormat image = chars.toImageFormat();
        // The text engine sizes a picture in whole pixels.
        const double width = qRound(image.width());
        const double height = qRound(image.height());
        // How far the picture reaches above its line's baseline: all of it, or (centred on
        // the text) half of it and a quarter of the font's x-height.
        double ascent = height;
        if (image.verticalAlignment() == QTextCharFormat::AlignMiddle)
            ascent = (height + QFontMetrics(image.font()).xHeight() / 2.0) / 2.0;
        // Equal pictures side by side share a fragment: one place per character.
        for (int i = 0; i < fragment.length(); ++i) {
            const int position = fragment.position() - block.position() + i;
            const QTextLine line = layout->lineForTextPosition(position);
            if (!line.isValid())
                continue;
            const double left = std::min(line.cursorToX(position), line.cursorToX(position + 1));
            out.append({ image, QRectF(left, line.y() + line.ascent() - ascent, width, height) });
        }
    }
    return out;
}

QRectF ReaderCanvasSurface::pictureRect(int index) const
{
    if (index < 0 || index >= m_records.size() || !showsPictures(m_records[index]))
        return {};
    const ReaderCanvasRecord& record = m_records[index];
    const double left = pageLeft() + ReaderCanvasMetrics::columnInsetX;
    for (QTextBlock block = m_document->findBlockByNumber(record.firstBlock);
         block.isValid() && block.blockNumber() <= record.lastBlock; block = block.next()) {
        if (size_t(block.blockNumber()) >= m_geometry.size() || !m_geometry[size_t(block.blockNumber())].laidOut)
            continue;
        const QList<PlacedPicture> pictures = placedPictures(block);
        if (pictures.isEmpty())
            continue;
        const QPointF origin(left + block.blockFormat().leftMargin(),
                             blockTop(block.blockNumber()) - verticalScrollBar()->value());
        return pictures.first().rect.translated(origin);
    }
    return {};
}

void ReaderCanvasSurface::paintPictures(QPainter& painter, const QTextBlock& block, const QPointF& origin)
{
    const int index = block.userState();
    const double radius = index >= 0 && index < m_records.size() && m_records[index].role == Role::cover ? 12 : 10;
    for (const PlacedPicture& picture : placedPictures(block)) {
        const QRectF rect = picture.rect.translated(origin);
        const QString name = picture.format.name();
        if (name == ReaderCanvasDocument::placeholderName()) {
            // The picture is on its way: a quiet plate holds its place.
            QColor plate = m_colors.secondary;
            plate.setAlphaF(0.10);
            PlimSquircle::fill(painter, rect, radius, plate);
            continue;
        }
        if (name == ReaderCanvasDocument::missingPictureMarkName()) {
            // The mark on the line of a picture that could not be had.
            PlimSymbol::paint(painter, rect, ReaderCanvasDocument::missingPictureSymbol(), m_colors.secondary);
            continue;
        }
        const auto found = m_pictures.constFind(name);
        if (found == m_pictures.constEnd())
            continue;
        // Drawn at its own size: it was decoded for the place it takes.
        painter.drawPixmap(QPointF(std::round(rect.left()), std::round(rect.top())), *found);
    }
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
    const auto anchor = viewAnchor();
    m_columnWidth = width;
    resetGeometry();
    restoreAnchor(anchor);
    ensureVisibleLaidOut();
    restoreAnchor(anchor);
    showChangedPage();
}

void ReaderCanvasSurface::setFooterDividerY(double y)
{
    if (qFuzzyCompare(y, m_footerDividerY))
        return;
    m_footerDividerY = y;
    viewport()->update();
}

int ReaderCanvasSurface::pageWidth(double columnWidth)
{
    return static_cast<int>(std::ceil(columnWidth + 2 * ReaderCanvasMetrics::columnInsetX));
}

double ReaderCanvasSurface::pageLeft() const
{
    return std::max(0, (viewport()->width() - pageWidth(m_columnWidth)) / 2);
}

QVariant ReaderCanvasSurface::loadResource(int type, const QUrl& name)
{
    Q_UNUSED(name);
    if (type == QTextDocument::ImageResource)
        return blankPicture();
    return QString();
}

// ---- layout

void ReaderCanvasSurface::resetGeometry()
{
    setGeometry(ReaderCanvasDocument::estimateGeometry(*m_document, m_columnWidth));
}

void ReaderCanvasSurface::setGeometry(std::vector<Geometry> geometry)
{
    m_geometry = std::move(geometry);
    const QTextFrameFormat root = m_document->rootFrame()->frameFormat();
    m_rootTop = root.topMargin();
    m_rootBottom = root.bottomMargin();
    m_nextToLayOut = 0;
    m_laidOutCount = 0;
    m_topsDirty = true;
    m_placed = { -1, 0 };
}

void ReaderCanvasSurface::layoutBlock(const QTextBlock& block)
{
    const int number = block.blockNumber();
    if (number < 0 || size_t(number) >= m_geometry.size())
        return;
    Geometry& g = m_geometry[size_t(number)];
    const QTextBlockFormat format = block.blockFormat();
    const double width = std::max(1.0, m_columnWidth - format.leftMargin() - format.rightMargin());
    QTextOption option = m_document->defaultTextOption();
    const Qt::LayoutDirection direction = block.textDirection();
    option.setTextDirection(direction);
    option.setAlignment(QStyle::visualAlignment(direction, format.alignment()));
    if (format.nonBreakableLines())
        option.setWrapMode(QTextOption::NoWrap);
    else if (block.length() > longRunCharacters && hasLongRun(block.text()))
        option.setWrapMode(QTextOption::WrapAnywhere);
    QTextLayout* layout = block.layout();
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    layout->beginLayout();
    double y = 0;
    double natural = 0;
    // A first line indented by a negative amount hangs out into the margin on the side the
    // text starts from (a numbered list item's number), the other lines keep to the margin.
    const double hanging = std::min(0.0, format.textIndent());
    for (;;) {
        QTextLine line = layout->createLine();
        if (!line.isValid())
            break;
        const bool first = line.lineNumber() == 0;
        plimSetWordWrappedLineWidth(*layout, line, first ? width - hanging : width);
        double advance = std::ceil(line.height());
        switch (format.lineHeightType()) {
        case QTextBlockFormat::LineDistanceHeight:
            advance += format.lineHeight();
            break;
        case QTextBlockFormat::FixedHeight:
            advance = format.lineHeight();
            break;
        default:
            break;
        }
        line.setPosition(QPointF(first && direction != Qt::RightToLeft ? hanging : 0, y));
        y += advance;
        natural = std::max(natural, line.naturalTextWidth());
    }
    layout->endLayout();
    layout->setPosition(QPointF(0, 0));
    g.height = y;
    g.naturalWidth = natural;
    if (!g.laidOut) {
        g.laidOut = true;
        ++m_laidOutCount;
    }
    m_topsDirty = true;
    g_charactersLaidOut.fetch_add(block.length(), std::memory_order_relaxed);
}

void ReaderCanvasSurface::ensureTops() const
{
    if (!m_topsDirty)
        return;
    auto& geometry = m_geometry;
    double y = m_rootTop;
    double previousBottom = 0;
    for (size_t i = 0; i < geometry.size(); ++i) {
        Geometry& g = geometry[i];
        // Margins between blocks collapse, as in the text engine.
        y += i == 0 ? g.margins[0] : std::max(previousBottom, g.margins[0]);
        g.top = y;
        y += g.height;
        previousBottom = g.margins[1];
    }
    m_height = y + previousBottom + m_rootBottom;
    m_topsDirty = false;
}

int ReaderCanvasSurface::blockAtY(double y) const
{
    ensureTops();
    if (m_geometry.empty())
        return -1;
    // The last block whose top lies at or above y.
    auto it = std::upper_bound(m_geometry.begin(), m_geometry.end(), y,
                               [](double value, const Geometry& g) { return value < g.top; });
    if (it == m_geometry.begin())
        return 0;
    return static_cast<int>(std::distance(m_geometry.begin(), it) - 1);
}

double ReaderCanvasSurface::blockTop(int block) const
{
    ensureTops();
    return m_geometry[size_t(block)].top;
}

double ReaderCanvasSurface::blockBottom(int block) const
{
    ensureTops();
    return m_geometry[size_t(block)].top + m_geometry[size_t(block)].height;
}

std::pair<double, double> ReaderCanvasSurface::inkBand(const QTextBlock& block) const
{
    const int number = block.blockNumber();
    const QTextLayout* layout = block.layout();
    const int lines = layout->lineCount();
    // A quarter of a line's height holds what ordinary writing draws past a font's ascent
    // and descent (a Vietnamese capital's two accents reach an eighth of a line above it).
    const double above = lines > 0 ? layout->lineAt(0).height() / 4 : 0;
    const double below = lines > 0 ? layout->lineAt(lines - 1).height() / 4 : 0;
    double top = blockTop(number) - above;
    double bottom = blockBottom(number) + below;
    top = std::max(top, number > 0 ? blockBottom(number - 1) : 0.0);
    if (size_t(number) + 1 < m_geometry.size())
        bottom = std::min(bottom, blockTop(number + 1));
    return { top, bottom };
}

void ReaderCanvasSurface::ensureLaidOut(double fromY, double toY)
{
    if (m_geometry.empty())
        return;
    // Laying a block out changes the tops below it: go round until the range is stable.
    for (int round = 0; round < 8; ++round) {
        int i = std::max(0, blockAtY(fromY));
        bool changed = false;
        for (QTextBlock block = m_document->findBlockByNumber(i); block.isValid() && size_t(i) < m_geometry.size();
             block = block.next(), ++i) {
            if (m_geometry[size_t(i)].top > toY)
                break;
            if (!m_geometry[size_t(i)].laidOut) {
                layoutBlock(block);
                changed = true;
            }
        }
        if (!changed)
            break;
    }
}

std::pair<int, double> ReaderCanvasSurface::viewAnchor() const
{
    const int value = verticalScrollBar()->value();
    if (value <= 0 || m_geometry.empty())
        return { -1, 0 };
    // The exact place, while the view is still there.
    if (isShownAt(m_placed, value))
        return m_placed;
    const int block = blockAtY(value);
    return { block, value - blockTop(block) };
}

void ReaderCanvasSurface::restoreAnchor(const std::pair<int, double>& anchor)
{
    if (anchor.first < 0 || size_t(anchor.first) >= m_geometry.size())
        return;
    const int value = qRound(blockTop(anchor.first) + anchor.second);
    QScrollBar* bar = verticalScrollBar();
    if (value != bar->value()) {
        if (value > bar->maximum())
            updateScrollBars();
        bar->setValue(value);
    }
    keepPlaced(anchor);
}

bool ReaderCanvasSurface::isShownAt(const std::pair<int, double>& anchor, int value) const
{
    return anchor.first >= 0 && size_t(anchor.first) < m_geometry.size()
        && qRound(blockTop(anchor.first) + anchor.second) == value;
}

void ReaderCanvasSurface::keepPlaced(const std::pair<int, double>& anchor)
{
    // A place the scroll bar could not reach (past the end) is not where the view is.
    m_placed = isShownAt(anchor, verticalScrollBar()->value()) ? anchor : std::pair<int, double>(-1, 0);
}

void ReaderCanvasSurface::scheduleLayout()
{
    if (size_t(m_laidOutCount) < m_geometry.size())
        m_layoutTimer.start();
    else
        m_layoutTimer.stop();
}

void ReaderCanvasSurface::layoutSlice()
{
    QElapsedTimer clock;
    clock.start();
    const qint64 budget = g_sliceNanoseconds.load(std::memory_order_relaxed);
    const auto anchor = viewAnchor();
    const double oldHeight = documentHeight();
    QTextBlock block = m_document->findBlockByNumber(m_nextToLayOut);
    while (block.isValid() && size_t(m_nextToLayOut) < m_geometry.size()) {
        if (!m_geometry[size_t(m_nextToLayOut)].laidOut)
            layoutBlock(block);
        ++m_nextToLayOut;
        block = block.next();
        if (clock.nsecsElapsed() >= budget)
            break;
    }
    {
        // The blocks in view were laid out before they were painted and stay where they
        // are: only the scroll bar moves, the view is not painted again.
        const QScopedValueRollback<bool> placing(m_placing, true);
        restoreAnchor(anchor);
    }
    updateScrollBars();
    if (!qFuzzyCompare(oldHeight, documentHeight()) || isLaidOutToEnd())
        emit layoutChanged();
    scheduleLayout();
}

void ReaderCanvasSurface::updateScrollBars()
{
    ensureTops();
    QScrollBar* bar = verticalScrollBar();
    const int view = viewport()->height();
    const double maximum = std::ceil(m_height) - view;
    bar->setRange(0, static_cast<int>(std::clamp(maximum, 0.0, double(std::numeric_limits<int>::max() / 2))));
    bar->setPageStep(std::max(1, view));
}

void ReaderCanvasSurface::onContentsChange(int from, int removed, int added)
{
    Q_UNUSED(removed);
    // The document announces a change before its layout object has seen it, and that
    // clears the changed blocks' lines (a picture arriving or failing): they are laid out
    // again once it has, as is a change announced from inside the text engine. The blocks
    // are noted by number now: a position is stale as soon as a later change (another
    // picture arriving before this one is laid out) moves the text after it, and a stale
    // position lays out the wrong block and leaves the changed one at its old height.
    const QTextBlock first = m_document->findBlock(from);
    QTextBlock last = m_document->findBlock(from + std::max(added, 0));
    if (!last.isValid())
        last = m_document->lastBlock();
    if (!first.isValid())
        return;
    const bool queued = !m_changedBlocks.empty();
    m_changedBlocks.emplace_back(first.blockNumber(), std::max(first.blockNumber(), last.blockNumber()));
    if (queued)
        return;
    QMetaObject::invokeMethod(this, [this, document = QPointer<QTextDocument>(m_document)] {
        if (document && document == m_document)
            relayoutChanged();
    }, Qt::QueuedConnection);
}

void ReaderCanvasSurface::relayoutChanged()
{
    const std::vector<std::pair<int, int>> changed = std::exchange(m_changedBlocks, {});
    if (changed.empty())
        return;
    const auto anchor = viewAnchor();
    if (static_cast<size_t>(m_document->blockCount()) != m_geometry.size()) {
        // Blocks came or went: every block is estimated again.
        resetGeometry();
    } else {
        // A changed block is laid out again at once (pictures arriving or failing).
        for (const auto& [first, last] : changed) {
            for (QTextBlock block = m_document->findBlockByNumber(first); block.isValid() && block.blockNumber() <= last;
                 block = block.next())
                layoutBlock(block);
        }
    }
    restoreAnchor(anchor);
    ensureVisibleLaidOut();
    showChangedPage();
}

void ReaderCanvasSurface::ensureVisibleLaidOut()
{
    const double top = verticalScrollBar()->value();
    ensureLaidOut(top, top + viewport()->height());
}

void ReaderCanvasSurface::showChangedPage()
{
    updateScrollBars();
    scheduleLayout();
    viewport()->update();
    emit layoutChanged();
}

double ReaderCanvasSurface::documentHeight() const
{
    ensureTops();
    return m_height;
}

bool ReaderCanvasSurface::isLaidOutToEnd() const
{
    return !m_geometry.empty() && size_t(m_laidOutCount) == m_geometry.size();
}

// ---- geometry of records

QRectF ReaderCanvasSurface::contentRect(int index) const
{
    if (index < 0 || index >= m_records.size())
        return {};
    const ReaderCanvasRecord& record = m_records[index];
    if (record.firstBlock < 0 || size_t(record.lastBlock) >= m_geometry.size() || record.lastBlock < record.firstBlock)
        return {};
    const double y0 = blockTop(record.firstBlock);
    const double y1 = blockBottom(record.lastBlock);
    return QRectF(ReaderCanvasMetrics::columnInsetX, y0, m_columnWidth, std::max(0.0, y1 - y0));
}

QRectF ReaderCanvasSurface::recordRect(int index) const
{
    return contentRect(index).translated(pageLeft(), -verticalScrollBar()->value());
}

int ReaderCanvasSurface::recordAt(const QPoint& point) const
{
    if (m_geometry.empty())
        return -1;
    const QPointF pagePoint(point.x() - pageLeft(), point.y() + verticalScrollBar()->value());
    const int block = blockAtY(pagePoint.y());
    // The block above the point and the one below it (the point may lie in the gap).
    for (int candidate : { block, block + 1 }) {
        if (candidate < 0 || size_t(candidate) >= m_geometry.size())
            continue;
        const int index = m_document->findBlockByNumber(candidate).userState();
        if (index < 0 || index >= m_records.size())
            continue;
        // The record's painted area, with the plate's margins around the text.
        if (contentRect(index).adjusted(-10, -8, 10, 8).contains(pagePoint))
            return index;
    }
    return -1;
}

std::pair<int, double> ReaderCanvasSurface::firstVisibleRecord() const
{
    const double top = verticalScrollBar()->value();
    const int block = blockAtY(top);
    if (block < 0)
        return { -1, 0 };
    const int index = m_document->findBlockByNumber(block).userState();
    if (index < 0 || index >= m_records.size())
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
    const double target = rect.top() + offset;
    ensureLaidOut(target, target + viewport()->height());
    updateScrollBars();
    verticalScrollBar()->setValue(qRound(contentRect(record).top() + offset));
}

double ReaderCanvasSurface::codeOverflow(int record) const
{
    if (record < 0 || record >= m_records.size() || m_records[record].kind != Kind::codeBlock
        || m_records[record].role != Role::content)
        return 0;
    double overflow = 0;
    const ReaderCanvasRecord& r = m_records[record];
    for (int b = r.firstBlock; b <= r.lastBlock && size_t(b) < m_geometry.size(); ++b) {
        const QTextBlockFormat format = m_document->findBlockByNumber(b).blockFormat();
        const double width = m_columnWidth - format.leftMargin() - format.rightMargin();
        overflow = std::max(overflow, m_geometry[size_t(b)].naturalWidth - width);
    }
    return std::max(0.0, std::ceil(overflow));
}

void ReaderCanvasSurface::scrollCodeBlock(int record, double dx)
{
    const double overflow = codeOverflow(record);
    const double next = std::clamp(codeOffset(record) + dx, 0.0, overflow);
    if (qFuzzyCompare(next + 1, codeOffset(record) + 1))
        return;
    m_codeOffsets.insert(record, next);
    viewport()->update();
}

// ---- selection

int ReaderCanvasSurface::positionAt(const QPointF& point)
{
    if (m_geometry.empty())
        return 0;
    const QPointF pagePoint(point.x() - pageLeft(), point.y() + verticalScrollBar()->value());
    int number = blockAtY(pagePoint.y());
    // In the gap under a block: its end.
    QTextBlock block = m_document->findBlockByNumber(number);
    if (!m_geometry[size_t(number)].laidOut)
        layoutBlock(block);
    const QTextLayout* layout = block.layout();
    const QTextBlockFormat format = block.blockFormat();
    const int record = block.userState();
    const double x = pagePoint.x() - ReaderCanvasMetrics::columnInsetX - format.leftMargin() + codeOffset(record);
    const double y = pagePoint.y() - blockTop(number);
    if (layout->lineCount() == 0)
        return block.position();
    if (y < 0)
        return block.position();
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        const bool lastLine = i == layout->lineCount() - 1;
        if (y < line.y() + line.height() || lastLine) {
            if (lastLine && y > blockBottom(number) - blockTop(number))
                return block.position() + block.length() - 1;
            return block.position() + line.xToCursor(x);
        }
    }
    return block.position() + block.length() - 1;
}

void ReaderCanvasSurface::setSelection(int anchor, int position)
{
    const int last = std::max(0, m_document->characterCount() - 1);
    anchor = std::clamp(anchor, 0, last);
    position = std::clamp(position, 0, last);
    if (anchor == m_anchor && position == m_position)
        return;
    m_anchor = anchor;
    m_position = position;
    viewport()->update();
}

QString ReaderCanvasSurface::selectedText() const
{
    if (!hasSelection())
        return {};
    QTextCursor cursor(m_document);
    cursor.setPosition(m_anchor);
    cursor.setPosition(m_position, QTextCursor::KeepAnchor);
    QString text = cursor.selectedText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    text.remove(QChar::ObjectReplacementCharacter);
    return text;
}

void ReaderCanvasSurface::selectAll()
{
    setSelection(0, std::max(0, m_document->characterCount() - 1));
}

void ReaderCanvasSurface::copy() const
{
    if (hasSelection())
        QApplication::clipboard()->setText(selectedText());
}

// ---- events

void ReaderCanvasSurface::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    ensureVisibleLaidOut();
    updateScrollBars();
    emit layoutChanged(); // the page may have moved sideways
}

void ReaderCanvasSurface::scrollContentsBy(int, int)
{
    if (m_placing)
        return;
    ensureVisibleLaidOut();
    viewport()->update();
}

void ReaderCanvasSurface::keyPressEvent(QKeyEvent* event)
{
    if (event == QKeySequence::Copy) {
        copy();
        event->accept();
        return;
    }
    if (event == QKeySequence::SelectAll) {
        selectAll();
        event->accept();
        return;
    }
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
    QAbstractScrollArea::keyPressEvent(event);
}

void ReaderCanvasSurface::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    const int position = positionAt(event->position());
    setSelection(event->modifiers() & Qt::ShiftModifier ? m_anchor : position, position);
    m_selecting = true;
    event->accept();
}

void ReaderCanvasSurface::mouseMoveEvent(QMouseEvent* event)
{
    if (m_selecting && (event->buttons() & Qt::LeftButton)) {
        QPointF point = event->position();
        // Dragging past the edges scrolls.
        QScrollBar* bar = verticalScrollBar();
        if (point.y() < 0)
            bar->setValue(bar->value() - 20);
        else if (point.y() > viewport()->height())
            bar->setValue(bar->value() + 20);
        setSelection(m_anchor, positionAt(point));
    }
    const int record = recordAt(event->position().toPoint());
    if (record != m_hovered) {
        m_hovered = record;
        emit hoveredRecordChanged(record);
    }
}

void ReaderCanvasSurface::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_selecting) {
        m_selecting = false;
        QClipboard* clipboard = QApplication::clipboard();
        if (hasSelection() && clipboard->supportsSelection())
            clipboard->setText(selectedText(), QClipboard::Selection);
        event->accept();
        return;
    }
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void ReaderCanvasSurface::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    QTextCursor cursor(m_document);
    cursor.setPosition(positionAt(event->position()));
    cursor.select(QTextCursor::WordUnderCursor);
    setSelection(cursor.anchor(), cursor.position());
    m_selecting = false;
    event->accept();
}

void ReaderCanvasSurface::wheelEvent(QWheelEvent* event)
{
    const QPoint angle = event->angleDelta();
    const bool sideways = angle.x() != 0 || (event->modifiers() & Qt::ShiftModifier);
    if (sideways) {
        const int record = recordAt(event->position().toPoint());
        if (codeOverflow(record) > 0) {
            const int steps = angle.x() != 0 ? angle.x() : angle.y();
            const QPoint pixels = event->pixelDelta();
            const double dx = !pixels.isNull() ? -(pixels.x() != 0 ? pixels.x() : pixels.y()) : -steps / 120.0 * 48;
            scrollCodeBlock(record, dx);
            event->accept();
            return;
        }
    }
    QAbstractScrollArea::wheelEvent(event);
}

void ReaderCanvasSurface::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    QAction* copyAction = menu.addAction(plimText(QStringLiteral("Copy"), QStringLiteral("Kopyala"), {}, m_language));
    copyAction->setEnabled(hasSelection());
    connect(copyAction, &QAction::triggered, this, [this] { copy(); });
    QAction* all = menu.addAction(plimText(QStringLiteral("Select All"), QStringLiteral("Tümünü Seç"), {}, m_language));
    connect(all, &QAction::triggered, this, &ReaderCanvasSurface::selectAll);
    menu.exec(event->globalPos());
}

bool ReaderCanvasSurface::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::Leave && m_hovered != -1) {
        m_hovered = -1;
        emit hoveredRecordChanged(-1);
    }
    return QAbstractScrollArea::viewportEvent(event);
}

// ---- painting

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
        // A numbered item shows its number, written in its text, in place of the bullet.
        if (record.numbered) {
            break;
        }
        const QTextBlock block = m_document->findBlockByNumber(record.firstBlock);
        if (block.layout() && block.layout()->lineCount() > 0) {
            const QTextLine line = block.layout()->lineAt(0);
            const QFontMetricsF metrics(block.charFormat().font());
            const double baseline = content.top() + line.y() + line.ascent();
            const double centerY = baseline - metrics.xHeight() / 2;
            painter.setPen(Qt::NoPen);
            painter.setBrush(m_colors.accent);
            // On the side the item's text starts from.
            const double x = block.textDirection() == Qt::RightToLeft ? content.right() - 2.75 : content.left() + 2.75;
            painter.drawEllipse(QPointF(x, centerY), 2.75, 2.75);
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
    if (m_geometry.empty())
        return;
    const double scroll = verticalScrollBar()->value();
    const double viewTop = scroll + event->rect().top();
    const double viewBottom = scroll + event->rect().bottom() + 1;
    const double before = documentHeight();
    ensureLaidOut(viewTop, viewBottom);
    if (!qFuzzyCompare(before, documentHeight()))
        QMetaObject::invokeMethod(this, &ReaderCanvasSurface::updateScrollBars, Qt::QueuedConnection);

    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipRect(event->rect());
    const double left = pageLeft();
    const QPointF offset(left, -scroll);
    int first = std::max(0, blockAtY(viewTop));
    // Start one block earlier: a plate reaches a little above its text.
    if (first > 0)
        --first;
    const QTextBlock firstBlock = m_document->findBlockByNumber(first);

    // Plates, bars and bullets under the text.
    int lastPainted = -1;
    int i = first;
    for (QTextBlock block = firstBlock; block.isValid() && size_t(i) < m_geometry.size(); block = block.next(), ++i) {
        if (m_geometry[size_t(i)].top > viewBottom + 12)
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
        painter.fillRect(QRectF(left + ReaderCanvasMetrics::columnInsetX, m_footerDividerY - scroll, m_columnWidth, 1), line);
    }

    // The text, each block drawn where it lies in the view.
    const int selectionStart = std::min(m_anchor, m_position);
    const int selectionEnd = std::max(m_anchor, m_position);
    QColor selectionColor = m_colors.accent;
    selectionColor.setAlphaF(m_colors.isLight ? 0.30 : 0.40);
    i = first;
    for (QTextBlock block = firstBlock; block.isValid() && size_t(i) < m_geometry.size(); block = block.next(), ++i) {
        const Geometry& g = m_geometry[size_t(i)];
        if (g.top > viewBottom)
            break;
        if (g.top + g.height < viewTop || !g.laidOut)
            continue;
        QTextLayout* layout = block.layout();
        const QTextBlockFormat format = block.blockFormat();
        const int record = block.userState();
        QList<QTextLayout::FormatRange> selections;
        if (selectionStart < selectionEnd) {
            const int start = std::max(selectionStart, block.position());
            const int end = std::min(selectionEnd, block.position() + block.length());
            if (start < end) {
                QTextLayout::FormatRange range;
                range.start = start - block.position();
                range.length = end - start;
                range.format.setBackground(selectionColor);
                selections << range;
            }
        }
        const double x = left + ReaderCanvasMetrics::columnInsetX + format.leftMargin();
        const QPointF at(x - codeOffset(record), g.top - scroll);
        // Pictures under the text engine's own drawing, so a selection tints them.
        if (record >= 0 && record < m_records.size() && showsPictures(m_records[record]))
            paintPictures(painter, block, at);
        if (format.nonBreakableLines()) {
            // Code keeps its lines inside its plate and scrolls sideways.
            painter.save();
            const double right = left + ReaderCanvasMetrics::columnInsetX + m_columnWidth - format.rightMargin();
            painter.setClipRect(QRectF(x, at.y() - 12, right - x, g.height + 24) & QRectF(event->rect()));
            layout->draw(&painter, at, selections);
            painter.restore();
        } else if (record >= 0 && record < m_records.size() && isHeadLine(m_records[record])) {
            // A letter of a feed's or an author's name carrying a stack of marks would draw
            // over the heading, the other lines and the toolbar's edge.
            const auto [top, bottom] = inkBand(block);
            const PlimTextClip clip(painter, QRectF(0, top - scroll, viewport()->width(), bottom - top));
            layout->draw(&painter, at, selections, QRectF(event->rect()));
        } else {
            layout->draw(&painter, at, selections, QRectF(event->rect()));
        }
    }
}
