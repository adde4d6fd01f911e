/*
 * Draws the small highlight controls by hand and sizes a text field to its content. The button,
 * plate and bar paint from colours they hold as members, so a colour change needs a repaint. The
 * growing field instead leaves painting to QPlainTextEdit and recomputes its fixed height in fit,
 * which runs on construction, after makeGlass and whenever the document layout reports a new size.
 */
#include "HighlightsWidgets.h"

#include "LumiformTheme.h"
#include "PlimGlassComponents.h"
#include "PlimSquircle.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QTextBlock>

HighlightsTextButton::HighlightsTextButton(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
    : QAbstractButton(parent)
    , m_color(color)
{
    setText(text);
    setFont(font);
    setCursor(Qt::PointingHandCursor);
    // Tab reaches the button but a click does not focus it, so clicking leaves the keyboard where
    // it was.
    setFocusPolicy(Qt::TabFocus);
}

QSize HighlightsTextButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    return { metrics.horizontalAdvance(text()) + 4, metrics.height() + 2 };
}

void HighlightsTextButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QColor color = m_color;
    // Disabled wins over pressed. Both scale the colour's own alpha, so a colour at 0.5 is drawn
    // at 0.2 when disabled and at 0.35 when pressed.
    if (!isEnabled())
        color.setAlphaF(color.alphaF() * 0.4);
    else if (isDown())
        color.setAlphaF(color.alphaF() * 0.7);
    painter.setPen(color);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    if (hasFocus())
        PlimSquircle::focusRing(painter, QRectF(rect()).adjusted(2, 2, -2, -2), 4, PlimGlassTokens::textPrimary());
}

HighlightsPlate::HighlightsPlate(qreal radius, QColor fill, QColor border, QWidget* parent)
    : QWidget(parent)
    , m_radius(radius)
    , m_fill(std::move(fill))
    , m_border(std::move(border))
{
}

void HighlightsPlate::setColors(const QColor& fill, const QColor& border)
{
    m_fill = fill;
    m_border = border;
    update();
}

void HighlightsPlate::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    PlimSquircle::fill(painter, QRectF(rect()), m_radius, m_fill);
    if (m_border.alpha() > 0)
        PlimSquircle::innerBorder(painter, QRectF(rect()), m_radius, m_border);
}

HighlightsColorBar::HighlightsColorBar(qreal width, QColor color, QWidget* parent)
    : QWidget(parent)
    , m_width(width)
    , m_color(std::move(color))
{
    // The layout works in whole pixels while painting uses the exact width: a bar of 2.5 takes 3
    // pixels and fills 2.5 of them.
    setFixedWidth(static_cast<int>(std::ceil(width)));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

void HighlightsColorBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    PlimSquircle::fill(painter, QRectF(0, 0, m_width, height()), 2, m_color);
}

HighlightsGrowingField::HighlightsGrowingField(int minLines, int maxLines, const QFont& font, QWidget* parent)
    : QPlainTextEdit(parent)
    , m_minLines(minLines)
    , m_maxLines(maxLines)
{
    // Kept apart from the widget's font so that makeGlass can put it back after the glass styling.
    m_font = font;
    setFont(font);
    setFrameShape(QFrame::NoFrame);
    setTabChangesFocus(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this, &HighlightsGrowingField::fit);
    fit();
}

void HighlightsGrowingField::makeGlass(qreal radius, qreal padding, const QColor& fill)
{
    plimGlassInputField(this, radius, padding, padding, fill);
    setFont(m_font);
    fit();
}

void HighlightsGrowingField::fit()
{
    int lines = 0;
    // Counts laid-out lines, so a wrapped paragraph counts once per visual line. A block with no
    // layout lines yet still counts as one.
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        lines += block.layout() && block.layout()->lineCount() > 0 ? block.layout()->lineCount() : 1;
    // With limits 1 and 4, an empty field is one line high and six lines of text get the height of
    // four; the rest scrolls with the cursor.
    lines = std::clamp(lines, m_minLines, m_maxLines);
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    const int height = lines * metrics.lineSpacing() + int(2 * document()->documentMargin()) + margins.top() + margins.bottom()
        + viewportMargins().top() + viewportMargins().bottom();
    setFixedHeight(height);
}
