/*
 * Fills a scrolling list from a book's table of contents and reports the chapter of the row that
 * is chosen. The popover passes its item to the model, which offers each entry's title, chapter,
 * level and reading mark as roles; the delegate reads only those roles to measure and paint a row.
 * Measuring and painting share the same font, width and line-breaking helpers, so a change to one
 * of them has to suit both or titles no longer fit their rows. A click and the Return key end in
 * the same callback, and choosing a row changes nothing in the list itself.
 */
#include "EPUBTOCPopover.h"

#include "PlimText.h"
#include "PlimTextFit.h"

#include "LumiformTheme.h"
#include "PlimGlassComponents.h"
#include "PlimSquircle.h"
#include "PlimSymbol.h"
#include "PlimTypography.h"
#include "ReadStudioViewModel.h"
#include "ReaderControls.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Counted into the row height by sizeHint and taken off again in paint, which leaves the strip
// between two rows bare.
constexpr int kRowGap = 3;        // between two rows
constexpr int kNumberWidth = 26;  // the chapter number's frame
constexpr int kSpacing = 8;
constexpr int kBookmark = 12;

// Bold is wider than normal, so a title can need a second line just because its chapter is being
// read. Both sizeHint and paint therefore ask for the font with the row's current flag.
QFont titleFont(bool current)
{
    return plimFont(12.5, current ? QFont::Bold : QFont::Normal);
}

QColor rowAccent()
{
    return PlimProductPalettes::accentColor(PlimProductPalette::deepAmber);
}

} // namespace

// ----- model --------------------------------------------------------------------------------

void EPUBTOCModel::setItem(const ReadingItem& item)
{
    // With the same entries only the mark can have moved. A model reset would also make the view
    // forget its current row, so it is kept for a changed table.
    if (item.tableOfContents == m_entries) {
        if (item.currentChapterIndex != m_currentChapter) {
            m_currentChapter = item.currentChapterIndex;
            // All rows are announced because several entries may belong to one chapter, both the
            // one left and the one entered. An empty list has no first or last index to announce.
            if (!m_entries.isEmpty())
                emit dataChanged(index(0), index(static_cast<int>(m_entries.size()) - 1));
        }
        return;
    }
    // The view must hear of the reset before the entries change, and again once both fields are
    // set.
    beginResetModel();
    m_entries = item.tableOfContents;
    m_currentChapter = item.currentChapterIndex;
    endResetModel();
}

// The list is flat: nesting exists only as LevelRole, so a row has no children of its own.
int EPUBTOCModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_entries.size());
}

QVariant EPUBTOCModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_entries.size())
        return {};
    const EBookTOCEntry& entry = m_entries[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return entry.title;
    case ChapterIndexRole:
        return entry.chapterIndex;
    case LevelRole:
        return entry.level;
    case CurrentRole:
        // Matched by chapter, not by row: with chapter 4 being read, two entries that both point
        // into chapter 4 are both marked.
        return entry.chapterIndex == m_currentChapter;
    default:
        return {};
    }
}

// ----- delegate -----------------------------------------------------------------------------

int EPUBTOCDelegate::indentForLevel(qint64 level)
{
    // Level 2 gives 24 and level 7 stops at 36, which keeps room for the title; a negative level
    // gives 0.
    return static_cast<int>(std::clamp<qint64>(level, 0, 3) * 12);
}

QStringList EPUBTOCDelegate::titleLines(const QString& title, const QFont& font, qreal width)
{
    // A chapter's title comes from the book: the kit's fit lays out only what two lines can
    // show, each letter with its marks bounded.
    return plimWrappedLines(title, font, width, 2);
}

// What is left of a row after indent, side insets, number, bookmark and the gaps between them. A
// row of 280 at level 1 leaves 280 - 12 - 8 - 26 - 8 - 8 - 12 - 8 = 198. The bookmark's place is
// taken off in every row, marked or not.
qreal EPUBTOCDelegate::titleWidth(qreal rowWidth, qint64 level) const
{
    return rowWidth - indentForLevel(level) - 8 - kNumberWidth - kSpacing - kSpacing - kBookmark - 8;
}

QSize EPUBTOCDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const bool current = index.data(EPUBTOCModel::CurrentRole).toBool();
    const QFont font = titleFont(current);
    // The line count depends on the width, so when the option carries no rectangle the view's own
    // width stands in.
    qreal rowWidth = option.rect.width();
    if (rowWidth <= 0 && option.widget)
        rowWidth = option.widget->width();
    // An empty title still counts as one line, so its row keeps the normal height.
    const int lines = std::max<int>(1, static_cast<int>(titleLines(index.data().toString(), font,
                                                                     titleWidth(rowWidth, index.data(EPUBTOCModel::LevelRole).toLongLong()))
                                                            .size()));
    // The two 6s are the top and bottom insets that paint uses. With a line spacing of 15, one
    // line gives 6 + 16 + 6 + 3 = 31 and two lines give 6 + 30 + 6 + 3 = 45.
    const qreal height = 6 + std::max<qreal>(QFontMetricsF(font).lineSpacing() * lines, 16) + 6 + kRowGap;
    return QSize(static_cast<int>(rowWidth), static_cast<int>(std::ceil(height)));
}

void EPUBTOCDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The view uses one painter for many rows, so the font, pen and render hint set here must not
    // reach the next one.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    const bool current = index.data(EPUBTOCModel::CurrentRole).toBool();
    const qint64 level = index.data(EPUBTOCModel::LevelRole).toLongLong();
    const bool rtl = option.direction == Qt::RightToLeft;
    const QRectF row = QRectF(option.rect).adjusted(0, 0, 0, -kRowGap);
    // The indent moves the leading edge of the whole plate, not just the text, so the tint shows
    // the nesting too; right to left it comes off the right.
    const QRectF body = rtl ? row.adjusted(0, 0, -indentForLevel(level), 0) : row.adjusted(indentForLevel(level), 0, 0, 0);
    // The mark of the chapter being read wins over the hover tint.
    if (current) {
        QColor tint = rowAccent();
        tint.setAlphaF(0.18f);
        PlimSquircle::fill(*painter, body, 7, tint);
    } else if (option.state & QStyle::State_MouseOver) {
        PlimSquircle::fill(*painter, body, 7, PlimGlassTokens::surface1());
    }
    const QRectF content = body.adjusted(8, 6, -8, -6);

    // Places a column by its distance from the reading side. In a content area from 0 to 100,
    // offset 34 and width 60 give 34 to 94 left to right, and 6 to 66 right to left.
    const auto place = [&](qreal offset, qreal width) {
        return rtl ? QRectF(content.right() - offset - width, content.top(), width, content.height())
                   : QRectF(content.left() + offset, content.top(), width, content.height());
    };
    const QFont numberFont = plimFont(PlimTextStyle::caption, QFont::Normal, true);
    painter->setFont(numberFont);
    painter->setPen(PlimGlassTokens::textSecondary());
    // Chapter indexes start at 0, so index 0 reads "1.". The number is the chapter's, not the
    // row's: entries within one chapter repeat it.
    const QString number = QString::number(index.data(EPUBTOCModel::ChapterIndexRole).toLongLong() + 1) + u'.';
    painter->drawText(place(0, kNumberWidth), Qt::AlignVCenter | (rtl ? Qt::AlignLeft : Qt::AlignRight), number);

    const QFont font = titleFont(current);
    const qreal textWidth = titleWidth(option.rect.width(), level);
    const QStringList lines = titleLines(index.data().toString(), font, textWidth);
    painter->setFont(font);
    painter->setPen(PlimGlassTokens::textPrimary());
    const qreal lineHeight = QFontMetricsF(font).lineSpacing();
    // Centres the block of lines: two lines of 15 around a centre of 20 start at 5, the second at
    // 20.
    const qreal blockTop = content.center().y() - lineHeight * lines.size() / 2;
    const QRectF textColumn = place(kNumberWidth + kSpacing, textWidth);
    // A title starts on its own reading side: an Arabic or Hebrew title sits at the right of
    // its column, as in the chapter itself, whatever the language of the interface.
    const Qt::Alignment side = index.data().toString().isRightToLeft() ? Qt::AlignRight : Qt::AlignLeft;
    // A chapter's title stays in its row, over the rows around it otherwise where a letter
    // carries a stack of marks.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // AlignAbsolute keeps the side chosen from the title; Qt would otherwise swap left and
        // right in a right-to-left layout.
        const QRectF lineRect(textColumn.left(), blockTop + i * lineHeight, textWidth, lineHeight);
        const PlimTextClip clip(*painter, body);
        painter->drawText(lineRect, Qt::AlignVCenter | Qt::AlignAbsolute | side | Qt::TextSingleLine, lines[i]);
    }
    if (current) {
        const QRectF mark = rtl ? QRectF(content.left(), content.center().y() - kBookmark / 2.0, kBookmark, kBookmark)
                                : QRectF(content.right() - kBookmark, content.center().y() - kBookmark / 2.0, kBookmark, kBookmark);
        PlimSymbol::paint(*painter, mark, QStringLiteral("bookmark.fill"), rowAccent());
    }
    painter->restore();
}

// ----- popover ------------------------------------------------------------------------------

EPUBTOCPopover::EPUBTOCPopover(ReadStudioViewModel& viewModel, const ReadingItem& item,
                               std::function<void(qint64)> onSelectChapter, QWidget* parent)
    : QWidget(parent), m_viewModel(viewModel), m_onSelectChapter(std::move(onSelectChapter))
{
    setObjectName(QStringLiteral("EPUBTOCPopover"));
    setFixedSize(320, 380);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    header->addWidget(new PlimSymbolView(QStringLiteral("list.bullet.indent"), 14, PlimGlassTokens::textPrimary(), this));
    m_title = plimLabel(QString(), plimFont(PlimTextStyle::headline), PlimGlassTokens::textPrimary(), this);
    header->addWidget(m_title);
    header->addStretch(1);
    m_count = plimLabel(QString(), plimFont(PlimTextStyle::caption), PlimGlassTokens::textSecondary(), this);
    m_count->setObjectName(QStringLiteral("tocChapterCount"));
    header->addWidget(m_count);
    column->addLayout(header);
    column->addWidget(new ReaderDivider(Qt::Horizontal, this));

    m_model = new EPUBTOCModel(this);
    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("tocList"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new EPUBTOCDelegate(m_list));
    // Measuring a row means wrapping its title, so the rows are laid out 60 at a time with events
    // handled in between.
    m_list->setLayoutMode(QListView::Batched);
    m_list->setBatchSize(60);
    // Row heights follow the width, so the rows must be laid out again when it changes.
    m_list->setResizeMode(QListView::Adjust);
    // The keyboard still works without a selection, since Qt keeps the current index apart from
    // it; eventFilter relies on that index.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setMouseTracking(true);
    m_list->setCursor(Qt::PointingHandCursor);
    plimGlassScrollArea(m_list);
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid() && m_onSelectChapter)
            m_onSelectChapter(index.data(EPUBTOCModel::ChapterIndexRole).toLongLong());
    });
    // Key events go to the list, which holds the focus, so the filter sits there and not on its
    // viewport.
    m_list->installEventFilter(this);
    column->addWidget(m_list, 1);

    connect(&m_viewModel, &ReadStudioViewModel::languageChanged, this, &EPUBTOCPopover::retranslate);
    // Comes last: it needs the model and both labels, and it fills in the texts created empty
    // above.
    setItem(item);
}

bool EPUBTOCPopover::eventFilter(QObject* watched, QEvent* event)
{
    // Return on the focused row chooses it, like a click.
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        const QModelIndex current = m_list->currentIndex();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && current.isValid() && m_onSelectChapter) {
            m_onSelectChapter(current.data(EPUBTOCModel::ChapterIndexRole).toLongLong());
            // Consumed here, so the list does not act on the key as well; other keys pass on and
            // the arrows still move the current row.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void EPUBTOCPopover::setItem(const ReadingItem& item)
{
    // The model keeps only entries and the current chapter, so the item is held here for the count
    // that retranslate writes again after a language change.
    m_item = item;
    m_model->setItem(item);
    retranslate();
}

void EPUBTOCPopover::retranslate()
{
    m_title->setText(m_viewModel.t(QStringLiteral("Table of Contents"), QStringLiteral("İçindekiler")));
    // Counts the book's chapters, not the rows: 12 chapters under 30 entries read as 12. Only
    // exactly 1 takes the singular, so 0 is plural.
    const qsizetype chapters = m_item.chapters.size();
    m_count->setText(QString::number(chapters) + u' '
                     + plimCountedText(chapters == 1 ? QStringLiteral("chapter") : QStringLiteral("chapters"),
                                       QStringLiteral("chapters"), QStringLiteral("bölüm"), {}, m_viewModel.language()));
}
