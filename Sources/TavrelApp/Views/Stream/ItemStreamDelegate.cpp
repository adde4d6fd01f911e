/*
 * Lays out and paints one stream row as a rounded card, working from the ItemStreamRow behind the
 * index. The constructor fixes fonts and line heights; geometry() turns them into rectangles that
 * paint() fills and starHitRect() reuses, so the clickable area follows the drawn star. sizeHint()
 * adds up the same heights on its own, so a change of spacing in geometry() has to be repeated
 * there. A row's height depends on whether there is an excerpt, not on how many lines its texts
 * take.
 */
#include "ItemStreamDelegate.h"

#include "ItemStreamModel.h"
#include "LumiformTheme.h"
#include "PlimSquircle.h"
#include "PlimSymbol.h"
#include "PlimTextFit.h"
#include "PlimTypography.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace {

constexpr qreal padding = 10;
constexpr qreal stackSpacing = 5;
constexpr qreal starSize = 11.5;

// Where a line of a card keeps its ink: the line and a quarter of its height above and below
// it, room for the accents of ordinary writing (a Vietnamese capital's two reach an eighth of
// a line above it) that stays clear of the lines around it, which the card's spacing keeps
// farther apart. A letter of a title carrying a stack of marks would otherwise draw them over
// the card's first line, its unread dot and its source.
QRectF inkBox(const QRectF& line)
{
    return line.adjusted(0, -line.height() / 4, 0, line.height() / 4);
}

// Draws the lines downwards from the top of `rect` without looking at its height, so callers must
// pass no more lines than they reserved room for (two here). Each line's clip ends with its loop
// pass, before the next line is drawn.
void drawLines(QPainter& painter, const QStringList& lines, const QRectF& rect, qreal lineHeight)
{
    const bool rtl = painter.layoutDirection() == Qt::RightToLeft;
    qreal y = rect.top();
    for (const QString& line : lines) {
        const QRectF box(rect.left(), y, rect.width(), lineHeight);
        const PlimTextClip clip(painter, inkBox(box));
        painter.drawText(box, (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter | Qt::TextSingleLine, line);
        y += lineHeight;
    }
}

} // namespace

ItemStreamDelegate::ItemStreamDelegate(const QColor& accent, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_accent(accent)
    , m_sourceFont(plimFont(10.5, QFont::DemiBold))
    , m_dateFont(plimFont(10, QFont::Normal, true))
    , m_titleReadFont(plimFont(13, QFont::Medium))
    , m_titleUnreadFont(plimFont(13, QFont::Bold))
    , m_excerptFont(plimFont(11.5))
    , m_badgeFont(plimFont(9.5, QFont::Bold, true))
    , m_metaFont(plimFont(10.5))
    , m_progressFont(plimFont(10, QFont::DemiBold, true))
{
    m_topLineHeight = std::ceil(std::max(QFontMetricsF(m_sourceFont).height(), QFontMetricsF(m_dateFont).height()));
    // Measured on the bold unread font and used for read titles too, so marking an item read does
    // not change the row's height.
    m_titleLineHeight = std::ceil(QFontMetricsF(m_titleUnreadFont).lineSpacing());
    m_excerptLineHeight = std::ceil(QFontMetricsF(m_excerptFont).lineSpacing());
    // The 3 is the room paint() adds around the badge text; the star with 2 to spare sets a floor
    // of 13.5, rounded up to 14.
    m_metaHeight = std::ceil(std::max({ QFontMetricsF(m_badgeFont).height() + 3, QFontMetricsF(m_metaFont).height(),
                                        starSize + 2 }));
}

// Stacks the parts from the top, moving `y` on by a part's height plus 5. A row 300 wide gives a
// card of 284 (8 off either side) and content of 264 (another 10). Title and excerpt get room for
// two lines even when the text takes one.
ItemStreamDelegate::Geometry ItemStreamDelegate::geometry(const QRect& itemRect, bool hasExcerpt) const
{
    Geometry g;
    g.card = QRectF(itemRect).adjusted(horizontalInset, verticalGap, -horizontalInset, -verticalGap);
    g.content = g.card.adjusted(padding, padding, -padding, -padding);
    qreal y = g.content.top();
    g.topLine = QRectF(g.content.left(), y, g.content.width(), m_topLineHeight);
    y += m_topLineHeight + stackSpacing;
    g.title = QRectF(g.content.left(), y, g.content.width(), 2 * m_titleLineHeight);
    y += g.title.height() + stackSpacing;
    if (hasExcerpt) {
        g.excerpt = QRectF(g.content.left(), y, g.content.width(), 2 * m_excerptLineHeight);
        y += g.excerpt.height() + stackSpacing;
    }
    g.meta = QRectF(g.content.left(), y, g.content.width(), m_metaHeight);
    g.star = QRectF(g.meta.right() - starSize, g.meta.center().y() - starSize / 2, starSize, starSize);
    return g;
}

// `hasExcerpt` must match what the row is painted with, since the star lies lower when there is an
// excerpt. The 11.5 star grows to 23.5 a side before toAlignedRect() rounds outwards to whole
// pixels.
QRect ItemStreamDelegate::starHitRect(const QRect& itemRect, bool hasExcerpt) const
{
    return geometry(itemRect, hasExcerpt).star.adjusted(-6, -6, 6, 6).toAlignedRect();
}

// Must come to the same total as geometry(): the fixed parts make 36 without an excerpt (2*3 +
// 2*10 + 2*5) and 41 with one, plus the line heights.
QSize ItemStreamDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const bool hasExcerpt = !index.data(ItemStreamModel::ExcerptRole).toString().isEmpty();
    qreal height = 2 * verticalGap + 2 * padding + m_topLineHeight + stackSpacing + 2 * m_titleLineHeight
        + stackSpacing + m_metaHeight;
    if (hasExcerpt)
        height += 2 * m_excerptLineHeight + stackSpacing;
    return QSize(std::max(option.rect.width(), 200), int(std::ceil(height)));
}

void ItemStreamDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Painting needs the row record itself, so the index has to come straight from an
    // ItemStreamModel; through a proxy model the cast gives null and nothing is drawn.
    const auto* model = qobject_cast<const ItemStreamModel*>(index.model());
    if (!model)
        return;
    const ItemStreamRow& row = model->rowAt(index.row());
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    const bool hovered = option.state.testFlag(QStyle::State_MouseOver);
    const Geometry g = geometry(option.rect, !row.excerpt.isEmpty());
    // What the card shows stays inside it: a letter of a title or a source carrying a stack
    // of marks would draw over the cards around it and the filters above the list.
    const PlimTextClip clip(*painter, g.card);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setRenderHint(QPainter::TextAntialiasing, true);
    // The mask drops the alpha byte of rgb(), leaving the bare colour; the strength goes in as the
    // second argument.
    QColor fill = selected ? plimColor(m_accent.rgb() & 0xFFFFFF, 0.18) : PlimGlassTokens::surface1();
    if (hovered && !selected)
        fill = PlimGlassTokens::surface2();
    PlimSquircle::fill(*painter, g.card, 10, fill);
    PlimSquircle::innerBorder(*painter, g.card, 10,
                              selected ? plimColor(m_accent.rgb() & 0xFFFFFF, 0.65) : PlimGlassTokens::borderSubtle());
    if (option.state.testFlag(QStyle::State_HasFocus) && selected)
        PlimSquircle::innerBorder(*painter, g.card, 10, plimColor(m_accent.rgb() & 0xFFFFFF, 0.9), 1.5);

    // Top line: unread dot, kind symbol and source, age at the trailing end.
    qreal x = g.topLine.left();
    const qreal midY = g.topLine.center().y();
    if (!row.isRead) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(m_accent);
        painter->drawEllipse(QRectF(x, midY - 3.5, 7, 7));
        x += 7 + 6;
    }
    const QColor sourceColor = selected ? m_accent : PlimGlassTokens::textSecondary();
    const qreal symbolSide = 11;
    PlimSymbol::paint(*painter, QRectF(x, midY - symbolSide / 2, symbolSide, symbolSide), row.symbol, sourceColor);
    x += symbolSide + 4;
    painter->setFont(m_dateFont);
    const QFontMetricsF dateMetrics(m_dateFont);
    const qreal dateWidth = dateMetrics.horizontalAdvance(row.relativeDate);
    painter->setPen(PlimGlassTokens::textMuted());
    painter->drawText(QRectF(g.topLine.right() - dateWidth, g.topLine.top(), dateWidth, g.topLine.height()),
                      Qt::AlignRight | Qt::AlignVCenter, row.relativeDate);
    painter->setFont(m_sourceFont);
    painter->setPen(sourceColor);
    // The source takes what the date leaves: with 264 of content, a date 30 wide and an unread
    // dot, x is 28 in (7 + 6 + 11 + 4), so 264 - 30 - 8 - 28 = 198 remain. The floor of 0 covers a
    // column too narrow for both.
    const qreal sourceWidth = std::max<qreal>(0, g.topLine.right() - dateWidth - 8 - x);
    {
        const QRectF sourceBox(x, g.topLine.top(), sourceWidth, g.topLine.height());
        // The braces end this clip before the title is drawn; otherwise its band around the top
        // line would cut off the rest of the card.
        const PlimTextClip clip(*painter, inkBox(sourceBox));
        painter->drawText(sourceBox, Qt::AlignLeft | Qt::AlignVCenter,
                          plimElidedLine(row.sourceName, QFontMetricsF(m_sourceFont), sourceWidth, m_work));
    }

    // Title and excerpt, two lines each at most.
    const QFont& titleFont = row.isRead ? m_titleReadFont : m_titleUnreadFont;
    painter->setFont(titleFont);
    painter->setPen(row.isRead ? PlimGlassTokens::textSecondary() : PlimGlassTokens::textPrimary());
    const QStringList titleLines = plimWrappedLines(row.title, titleFont, g.title.width(), 2, m_work);
    drawLines(*painter, titleLines, g.title, m_titleLineHeight);
    if (!row.excerpt.isEmpty()) {
        // The excerpt follows the title directly when the title takes one line.
        QRectF excerptRect = g.excerpt;
        excerptRect.moveTop(g.title.top() + std::max<qsizetype>(1, titleLines.size()) * m_titleLineHeight + stackSpacing);
        painter->setFont(m_excerptFont);
        painter->setPen(PlimGlassTokens::textMuted());
        drawLines(*painter, plimWrappedLines(row.excerpt, m_excerptFont, excerptRect.width(), 2, m_work), excerptRect,
                  m_excerptLineHeight);
    }

    // Meta line: kind badge, reading time, progress, star.
    painter->setFont(m_badgeFont);
    const QFontMetricsF badgeMetrics(m_badgeFont);
    const QRectF badge(g.meta.left(), g.meta.center().y() - (badgeMetrics.height() + 3) / 2,
                       badgeMetrics.horizontalAdvance(row.kindLabel) + 11, badgeMetrics.height() + 3);
    painter->setPen(Qt::NoPen);
    painter->setBrush(plimColor(m_accent.rgb() & 0xFFFFFF, 0.14));
    painter->drawPath(PlimSquircle::capsule(badge));
    painter->setPen(m_accent);
    painter->drawText(badge, Qt::AlignCenter, row.kindLabel);
    painter->setFont(m_metaFont);
    painter->setPen(PlimGlassTokens::textMuted());
    // The limit for the reading time: it starts 8 left of the star, and a progress text 24 wide
    // moves it another 32 to the left.
    qreal right = g.star.left() - 8;
    if (!row.progressText.isEmpty()) {
        const QFontMetricsF progressMetrics(m_progressFont);
        const qreal w = progressMetrics.horizontalAdvance(row.progressText);
        painter->setFont(m_progressFont);
        painter->setPen(PlimGlassTokens::success());
        painter->drawText(QRectF(right - w, g.meta.top(), w, g.meta.height()), Qt::AlignRight | Qt::AlignVCenter,
                          row.progressText);
        right -= w + 8;
    }
    painter->setFont(m_metaFont);
    painter->setPen(PlimGlassTokens::textMuted());
    const qreal timeLeft = badge.right() + 8;
    // The reading time is the text that gives way on this line: it is elided into whatever lies
    // between the badge and `right`, down to a width of 0.
    painter->drawText(QRectF(timeLeft, g.meta.top(), std::max<qreal>(0, right - timeLeft), g.meta.height()),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetricsF(m_metaFont).elidedText(row.readingTime, Qt::ElideRight, std::max<qreal>(0, right - timeLeft)));
    PlimSymbol::paint(*painter, g.star, row.isStarred ? QStringLiteral("star.fill") : QStringLiteral("star"),
                      row.isStarred ? PlimGlassTokens::warning() : PlimGlassTokens::textMuted());
    painter->restore();
}
