/*
 * Draws a sidebar's folders and their feeds as one widget, with a flat list of rows in place of a
 * child widget for each. setSections() builds the rows and two indexes into them, layoutRows()
 * gives each row its top and height, and painting and hit testing then find rows by binary search
 * on those positions. Selection, hover, press and keyboard focus are row numbers, so they have to
 * be reset or found again whenever the rows are replaced. User input ends in signals; the selected
 * row changes only through setSelection() and setSections().
 */
#include "ReadSidebarFeedList.h"

#include "PlimTypography.h"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <utility>

namespace {

// Space between a folder's rows, and between two folder sections.
constexpr int rowSpacing = 2;
constexpr int sectionSpacing = 8;

} // namespace

ReadSidebarFeedList::ReadSidebarFeedList(const QColor& accent, QWidget* parent)
    : QWidget(parent)
    , m_accent(accent)
{
    setObjectName(QStringLiteral("sidebarFolderList"));
    setFocusPolicy(Qt::TabFocus);
    // Hover needs move events while no button is held, which Qt sends only with tracking on.
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover, true);
    // With a fixed vertical policy the layout takes the height from sizeHint(), so a change of
    // m_height has to be announced with updateGeometry().
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_folderHeight = ReadSidebarRow::rowHeight(ReadSidebarRow::Kind::folder);
    m_feedHeight = ReadSidebarRow::rowHeight(ReadSidebarRow::Kind::feed);
}

// Replaces all rows. Their counts start at 0, so setCounts() has to follow before unread numbers
// show again.
void ReadSidebarFeedList::setSections(const QList<Section>& sections)
{
    // The selection is kept by what it names, not by position.
    std::optional<QString> selectedFolder;
    std::optional<QUuid> selectedFeed;
    // Read before m_rows is cleared, as m_selected is a position in the old rows.
    if (m_selected) {
        const Row& row = m_rows.at(*m_selected);
        if (row.kind == ReadSidebarRow::Kind::folder)
            selectedFolder = row.folder;
        else
            selectedFeed = row.feedID;
    }
    m_rows.clear();
    m_folderIndex.clear();
    m_feedIndex.clear();
    // One row per folder and one per feed: 2 folders with 3 feeds between them give 5 rows, and 5
    // - 2 = 3 entries in the feed index.
    qsizetype total = sections.size();
    for (const Section& section : sections)
        total += section.feeds.size();
    m_rows.reserve(total);
    m_folderIndex.reserve(sections.size());
    m_feedIndex.reserve(total - sections.size());
    for (const Section& section : sections) {
        m_folderIndex.insert(section.folder, int(m_rows.size()));
        m_rows.append(Row { ReadSidebarRow::Kind::folder, section.folder, {}, section.folder, 0, false, 0, 0, {} });
        for (const Section::Feed& feed : section.feeds) {
            // If a feed ID occurs in two sections, the later insert replaces the earlier one, so
            // selecting that feed marks its last row.
            m_feedIndex.insert(feed.id, int(m_rows.size()));
            m_rows.append(Row { ReadSidebarRow::Kind::feed, section.folder, feed.id, feed.title, 0, feed.warning, 0, 0, feed.statusText });
        }
    }
    m_hovered.reset();
    // With the press forgotten, a button held down during the rebuild activates nothing when it is
    // released over the new rows.
    m_pressed.reset();
    // The focus is kept by position, unlike the selection. An empty list gives 0, which is then no
    // valid row, so users of m_focused must check it against the row count.
    m_focused = std::clamp(m_focused, 0, std::max(0, int(m_rows.size()) - 1));
    // Emptied first because setSelection() returns early on an equal index, and an old number says
    // nothing about the new rows. A folder or feed that is gone leaves no selection.
    m_selected.reset();
    setSelection(selectedFolder, selectedFeed);
    layoutRows();
    update();
}

// Stacks the rows from the top. If a folder were 30 high and a feed 24, a folder with one feed
// would take 0 to 30 and 32 to 56, and the next folder would start at 64. Tops must keep
// ascending, as rowAt() and paintEvent() search them by halves.
void ReadSidebarFeedList::layoutRows()
{
    int y = 0;
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        Row& row = m_rows[i];
        if (row.kind == ReadSidebarRow::Kind::folder) {
            if (i > 0)
                y += sectionSpacing;
            row.height = m_folderHeight;
        } else {
            y += rowSpacing;
            row.height = m_feedHeight;
        }
        row.top = y;
        y += row.height;
    }
    if (m_height != y) {
        m_height = y;
        updateGeometry();
    }
}

// One pass sets the feed counts and sums them into their folder, relying on each folder row
// standing directly before its feeds. Only rows whose number changed are repainted.
void ReadSidebarFeedList::setCounts(const QHash<QUuid, qsizetype>& unreadByFeed)
{
    qsizetype folderTotal = 0;
    int folderRow = -1;
    // A folder's sum is known only when its last feed has been read, so it is written at the next
    // folder row or after the loop. With feeds of 3 and 4 the folder gets 7. The -1 covers the
    // first folder row, which has none before it to finish.
    const auto closeFolder = [&] {
        if (folderRow >= 0 && m_rows[folderRow].count != folderTotal) {
            m_rows[folderRow].count = folderTotal;
            updateRow(folderRow);
        }
    };
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        Row& row = m_rows[i];
        if (row.kind == ReadSidebarRow::Kind::folder) {
            closeFolder();
            folderRow = int(i);
            folderTotal = 0;
            continue;
        }
        // A feed absent from the hash counts as 0.
        const qsizetype count = unreadByFeed.value(row.feedID);
        folderTotal += count;
        if (row.count != count) {
            row.count = count;
            updateRow(int(i));
        }
    }
    closeFolder();
    updateAccessibleText();
}

// A folder takes precedence when both arguments are given; with neither, or with an unknown name,
// the selection is cleared. No signal is emitted, so the owner can call this from its own handlers
// without a loop.
void ReadSidebarFeedList::setSelection(const std::optional<QString>& folder, const std::optional<QUuid>& feedID)
{
    std::optional<int> next;
    if (folder)
        next = folderRowIndex(*folder);
    else if (feedID)
        next = feedRowIndex(*feedID);
    if (next == m_selected)
        return;
    updateRow(m_selected);
    m_selected = next;
    updateRow(m_selected);
}

std::optional<int> ReadSidebarFeedList::folderRowIndex(const QString& folder) const
{
    const auto it = m_folderIndex.constFind(folder);
    return it == m_folderIndex.cend() ? std::nullopt : std::optional<int>(*it);
}

std::optional<int> ReadSidebarFeedList::feedRowIndex(const QUuid& feedID) const
{
    const auto it = m_feedIndex.constFind(feedID);
    return it == m_feedIndex.cend() ? std::nullopt : std::optional<int>(*it);
}

QRect ReadSidebarFeedList::rowRect(int index) const
{
    if (index < 0 || index >= m_rows.size())
        return {};
    const Row& row = m_rows.at(index);
    return QRect(0, row.top, width(), row.height);
}

std::optional<int> ReadSidebarFeedList::rowAt(const QPoint& point) const
{
    // While a button is held, moves and releases arrive from outside the widget too, so the sides
    // are checked as well.
    if (point.x() < 0 || point.x() >= width() || m_rows.isEmpty())
        return std::nullopt;
    // The last row that starts at or above the point.
    const auto it = std::upper_bound(m_rows.cbegin(), m_rows.cend(), point.y(),
                                     [](int y, const Row& row) { return y < row.top; });
    // No row starts at or above the point, so it lies above the list.
    if (it == m_rows.cbegin())
        return std::nullopt;
    const auto row = std::prev(it);
    if (point.y() >= row->top + row->height)
        return std::nullopt; // the space between rows
    return int(row - m_rows.cbegin());
}

QSize ReadSidebarFeedList::sizeHint() const
{
    // The width is the column's; only the height is the list's own.
    return QSize(60, std::min(m_height, QWIDGETSIZE_MAX));
}

QSize ReadSidebarFeedList::minimumSizeHint() const
{
    // The same height as sizeHint(), so a layout does not squeeze the list below its rows.
    return QSize(60, std::min(m_height, QWIDGETSIZE_MAX));
}

void ReadSidebarFeedList::updateRow(std::optional<int> index)
{
    if (index && *index >= 0 && *index < m_rows.size())
        update(rowRect(*index));
}

void ReadSidebarFeedList::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QRect area = event->rect();
    // Searches by bottom edge, not by top as rowAt() does, so a row that begins above the area but
    // reaches into it is painted too. With rows at 0 to 30, 32 to 56 and from 64, an area starting
    // at 40 begins with the second row and one starting at 58 with the third.
    const auto first = std::upper_bound(m_rows.cbegin(), m_rows.cend(), area.top(),
                                        [](int y, const Row& row) { return y < row.top + row.height; });
    qsizetype painted = 0;
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    for (auto it = first; it != m_rows.cend() && it->top <= area.bottom(); ++it) {
        const int index = int(it - m_rows.cbegin());
        ReadSidebarRow::Look look;
        look.kind = it->kind;
        look.accent = m_accent;
        look.symbol = it->kind == ReadSidebarRow::Kind::folder ? QStringLiteral("folder.fill")
                                                               : QStringLiteral("dot.radiowaves.up.forward");
        look.title = it->title;
        look.count = it->count;
        look.selected = m_selected == index;
        look.warning = it->warning;
        look.hovered = m_hovered == index;
        // The pressed look goes when the pointer slides off the row and returns with it, matching
        // what a release there would do.
        look.pressed = m_pressed == index && m_hovered == index;
        look.focused = hasFocus() && m_focused == index;
        look.rightToLeft = rtl;
        ReadSidebarRow::paint(painter, QRectF(0, it->top, width(), it->height), look);
        ++painted;
    }
    m_paintedLast = painted;
    m_paintedInAll += painted;
}

void ReadSidebarFeedList::setHovered(std::optional<int> index)
{
    if (m_hovered == index)
        return;
    updateRow(m_hovered);
    m_hovered = index;
    updateRow(m_hovered);
    setCursor(index ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void ReadSidebarFeedList::mouseMoveEvent(QMouseEvent* event)
{
    setHovered(rowAt(event->position().toPoint()));
    QWidget::mouseMoveEvent(event);
}

void ReadSidebarFeedList::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_pressed = rowAt(event->position().toPoint());
    setHovered(m_pressed);
    // Needed besides setHovered(), which returns early when the pointer was already over this row
    // and would leave the pressed look unpainted.
    updateRow(m_pressed);
    event->accept();
}

void ReadSidebarFeedList::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // Cleared before activate(), whose signal handlers may replace the rows or start something
    // that takes further input.
    const std::optional<int> pressed = std::exchange(m_pressed, std::nullopt);
    updateRow(pressed);
    // A click is a press and a release on the same row.
    if (pressed && rowAt(event->position().toPoint()) == pressed)
        activate(*pressed);
    event->accept();
}

void ReadSidebarFeedList::leaveEvent(QEvent* event)
{
    setHovered(std::nullopt);
    QWidget::leaveEvent(event);
}

void ReadSidebarFeedList::contextMenuEvent(QContextMenuEvent* event)
{
    std::optional<int> index;
    QPoint global = event->globalPos();
    if (event->reason() == QContextMenuEvent::Keyboard) {
        // False for an empty list, where m_focused is 0; the event is then ignored.
        if (m_focused < m_rows.size()) {
            index = m_focused;
            global = mapToGlobal(rowRect(m_focused).center());
        }
    } else {
        index = rowAt(event->pos());
    }
    if (!index || m_rows.at(*index).kind != ReadSidebarRow::Kind::feed) {
        // Folder rows and gaps offer no menu here; ignoring the event lets the parent widget
        // handle it.
        event->ignore();
        return;
    }
    emit feedContextMenuRequested(m_rows.at(*index).feedID, global);
    event->accept();
}

void ReadSidebarFeedList::activate(int index)
{
    if (index < 0 || index >= m_rows.size())
        return;
    // Done before the signals, so a handler already finds the keyboard focus on the activated row.
    // The selection is left to whoever handles the signal.
    setFocusedRow(index);
    // Copied: the handler may replace the rows.
    const Row row = m_rows.at(index);
    if (row.kind == ReadSidebarRow::Kind::folder)
        emit folderActivated(row.folder);
    else
        emit feedActivated(row.feedID);
}

void ReadSidebarFeedList::setFocusedRow(int index)
{
    if (m_rows.isEmpty())
        return;
    // Callers may pass positions beyond either end: Page Down from row 5 of 12 asks for 15 and
    // gets 11, Page Up from 3 asks for -7 and gets 0.
    index = std::clamp(index, 0, int(m_rows.size()) - 1);
    if (index == m_focused)
        return;
    updateRow(m_focused);
    m_focused = index;
    updateRow(m_focused);
    updateAccessibleText();
    // Without keyboard focus the row changes quietly, so activating a row by mouse does not scroll
    // the list.
    if (hasFocus())
        emit ensureVisibleRequested(rowRect(m_focused));
}

void ReadSidebarFeedList::keyPressEvent(QKeyEvent* event)
{
    if (m_rows.isEmpty()) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Up: setFocusedRow(m_focused - 1); break;
    case Qt::Key_Down: setFocusedRow(m_focused + 1); break;
    case Qt::Key_Home: setFocusedRow(0); break;
    case Qt::Key_End: setFocusedRow(int(m_rows.size()) - 1); break;
    case Qt::Key_PageUp: setFocusedRow(m_focused - 10); break;
    case Qt::Key_PageDown: setFocusedRow(m_focused + 10); break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space: activate(m_focused); break;
    // Returns before accept(), so keys the list has no use for can go on to the parent.
    default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
}

void ReadSidebarFeedList::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    // Tabbing in starts at the selected row; other ways of gaining focus keep the last focused
    // one. Assigned directly because setFocusedRow() would ask for the row to be made visible a
    // second time.
    if (m_selected && (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason))
        m_focused = *m_selected;
    updateRow(m_focused);
    updateAccessibleText();
    emit ensureVisibleRequested(rowRect(m_focused));
}

void ReadSidebarFeedList::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    // hasFocus() is part of the painted look, so the row must be drawn again without its focus
    // mark.
    updateRow(m_focused);
}

void ReadSidebarFeedList::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LayoutDirectionChange || event->type() == QEvent::FontChange)
        update();
    QWidget::changeEvent(event);
}

bool ReadSidebarFeedList::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (const auto index = rowAt(help->pos())) {
            const Row& row = m_rows.at(*index);
            const QString text = row.statusText.isEmpty() ? row.title : row.title + u'\n' + row.statusText;
            // Given the row's rectangle, Qt hides the tip once the pointer leaves that row.
            QToolTip::showText(help->globalPos(), plimToolTip(text), this, rowRect(*index));
        } else {
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
    return QWidget::event(event);
}

void ReadSidebarFeedList::updateAccessibleText()
{
    // The list is one control for assistive technology: it names the focused row.
    if (m_focused >= m_rows.size()) {
        setAccessibleName(QString());
        return;
    }
    const Row& row = m_rows.at(m_focused);
    const QString badge = ReadSidebarRow::badgeText(row.count);
    setAccessibleName(badge.isEmpty() ? row.title : row.title + QStringLiteral(", ") + badge);
}
