#include "MenuBarWidgets.h"

#include "LumiformTheme.h"
#include "MenuBarSymbols.h"
#include "PlimSquircle.h"
#include "PlimTypography.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <cmath>

MenuBarPopoverButton::MenuBarPopoverButton(Look look, const QColor& accent, QWidget* parent)
    : QAbstractButton(parent), m_look(look), m_accent(accent), m_font(plimFont(11.5, QFont::Medium))
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void MenuBarPopoverButton::setSymbol(const QString& symbol)
{
    if (m_symbol == symbol)
        return;
    m_symbol = symbol;
    updateGeometry();
    update();
}

void MenuBarPopoverButton::setHint(const QString& hint)
{
    m_hint = hint;
    updateGeometry();
    update();
}

void MenuBarPopoverButton::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    updateSpinner();
    update();
}

void MenuBarPopoverButton::setControlHeight(int height)
{
    m_height = height;
    updateGeometry();
}

void MenuBarPopoverButton::setFont(const QFont& font)
{
    m_font = font;
    updateGeometry();
    update();
}

void MenuBarPopoverButton::updateSpinner()
{
    const bool run = m_busy && isVisible();
    if (run && !m_spinTimer) {
        m_spinTimer = new QTimer(this);
        m_spinTimer->setInterval(80);
        connect(m_spinTimer, &QTimer::timeout, this, [this] {
            m_spinStep = (m_spinStep + 1) % 12;
            update();
        });
    }
    if (m_spinTimer) {
        if (run)
            m_spinTimer->start();
        else
            m_spinTimer->stop();
    }
}

void MenuBarPopoverButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange)
        update();
    QAbstractButton::changeEvent(event);
}

void MenuBarPopoverButton::hideEvent(QHideEvent* event)
{
    updateSpinner();
    QAbstractButton::hideEvent(event);
}

void MenuBarPopoverButton::showEvent(QShowEvent* event)
{
    updateSpinner();
    QAbstractButton::showEvent(event);
}

QSize MenuBarPopoverButton::sizeHint() const
{
    const QFontMetricsF metrics(m_font);
    qreal width = text().isEmpty() ? 0 : metrics.horizontalAdvance(text());
    if (!m_symbol.isEmpty() || m_busy)
        width += m_symbolSize + (text().isEmpty() ? 0 : 6);
    if (!m_hint.isEmpty())
        width += 12 + QFontMetricsF(plimFont(10, QFont::Normal, true)).horizontalAdvance(m_hint);
    const qreal padding = text().isEmpty() ? 6 : 10;
    return { static_cast<int>(std::ceil(width + 2 * padding)) + 1, m_height };
}

QColor MenuBarPopoverButton::labelColor() const
{
    QColor color = m_look == Look::prominent ? plimColor(0x1A1208) : PlimGlassTokens::textPrimary();
    if (!isEnabled())
        color.setAlphaF(color.alphaF() * 0.45);
    return color;
}

void MenuBarPopoverButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = std::min<qreal>(7, shape.height() / 2);
    const QPainterPath path = PlimSquircle::roundedRect(shape, radius);
    switch (m_look) {
    case Look::prominent: {
        QColor fill = m_accent;
        if (isDown())
            fill = fill.darker(115);
        if (!isEnabled())
            fill.setAlphaF(0.55);
        p.fillPath(path, fill);
        break;
    }
    case Look::bordered:
        p.fillPath(path, isDown() ? PlimGlassTokens::surface3() : PlimGlassTokens::surface2());
        p.setPen(QPen(PlimGlassTokens::borderSubtle(), 1));
        p.drawPath(path);
        break;
    case Look::plain:
        if (isDown())
            p.fillPath(path, PlimGlassTokens::surface2());
        break;
    }
    if (hasFocus()) {
        p.setPen(QPen(m_accent, 1.5));
        p.drawPath(PlimSquircle::roundedRect(shape.adjusted(1, 1, -1, -1), std::max<qreal>(1, radius - 1)));
    }

    const QColor color = labelColor();
    const qreal padding = text().isEmpty() ? 6 : 10;
    QRectF content = QRectF(rect()).adjusted(padding, 0, -padding, 0);
    const QFontMetricsF metrics(m_font);
    // The hint gives way when the label needs the room.
    bool hasHint = !m_hint.isEmpty();
    if (hasHint) {
        const qreal need = metrics.horizontalAdvance(text()) + (m_symbol.isEmpty() && !m_busy ? 0 : m_symbolSize + 6)
            + 12 + QFontMetricsF(plimFont(10, QFont::Normal, true)).horizontalAdvance(m_hint);
        hasHint = need <= content.width();
    }
    // Without a hint the label is centred; with one it starts at the leading edge.
    qreal labelWidth = text().isEmpty() ? 0 : metrics.horizontalAdvance(text());
    const bool hasSymbol = !m_symbol.isEmpty() || m_busy;
    const qreal symbolWidth = hasSymbol ? m_symbolSize + (text().isEmpty() ? 0 : 6) : 0;
    qreal x = hasHint ? content.left() : content.center().x() - (labelWidth + symbolWidth) / 2;
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    auto place = [&](qreal left, qreal width) {
        return rtl ? QRectF(rect().width() - left - width, content.top(), width, content.height())
                   : QRectF(left, content.top(), width, content.height());
    };
    if (hasSymbol) {
        const QRectF symbolRect = place(x, m_symbolSize);
        const QRectF square(symbolRect.left(), symbolRect.center().y() - m_symbolSize / 2, m_symbolSize, m_symbolSize);
        if (m_busy) {
            p.save();
            p.translate(square.center());
            for (int i = 0; i < 12; ++i) {
                QColor tick = color;
                tick.setAlphaF(color.alphaF() * (0.2 + 0.8 * (((i + 12 - m_spinStep) % 12) / 11.0)));
                p.setPen(QPen(tick, 1.6, Qt::SolidLine, Qt::RoundCap));
                p.drawLine(QPointF(0, -m_symbolSize * 0.26), QPointF(0, -m_symbolSize * 0.46));
                p.rotate(30);
            }
            p.restore();
        } else {
            MenuBarSymbols::paint(p, square, m_symbol, color);
        }
        x += symbolWidth;
    }
    qreal hintWidth = 0;
    QFont hintFont = plimFont(10, QFont::Normal, true);
    if (hasHint)
        hintWidth = QFontMetricsF(hintFont).horizontalAdvance(m_hint) + 12;
    if (!text().isEmpty()) {
        const qreal available = content.right() - x - hintWidth;
        // Half a pixel of rounding never elides a label that was measured to fit.
        if (labelWidth > available + 1)
            labelWidth = std::max<qreal>(0, available);
        else
            labelWidth = std::max(labelWidth, available);
        p.setFont(m_font);
        p.setPen(color);
        p.drawText(place(x, labelWidth), Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft),
                   metrics.elidedText(text(), Qt::ElideRight, labelWidth));
    }
    if (hasHint) {
        QColor hintColor = color;
        hintColor.setAlphaF(hintColor.alphaF() * 0.75);
        p.setFont(hintFont);
        p.setPen(hintColor);
        p.drawText(place(content.right() - hintWidth + 12, hintWidth - 12),
                   Qt::AlignVCenter | (rtl ? Qt::AlignLeft : Qt::AlignRight), m_hint);
    }
}

MenuBarProgressBar::MenuBarProgressBar(const QColor& accent, QWidget* parent) : QWidget(parent), m_accent(accent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(4);
}

void MenuBarProgressBar::setValue(double value)
{
    if (!std::isfinite(value))
        value = 0;
    value = std::clamp(value, 0.0, 1.0);
    if (value == m_value)
        return;
    m_value = value;
    update();
}

void MenuBarProgressBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF track = QRectF(rect()).adjusted(0, 0.5, 0, -0.5);
    const qreal radius = track.height() / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(PlimGlassTokens::surface3());
    p.drawRoundedRect(track, radius, radius);
    if (m_value > 0) {
        QRectF fill = track;
        fill.setWidth(std::max(track.height(), track.width() * m_value));
        if (layoutDirection() == Qt::RightToLeft)
            fill.moveRight(track.right());
        p.setBrush(m_accent);
        p.drawRoundedRect(fill, radius, radius);
    }
}

MenuBarDot::MenuBarDot(qreal diameter, QWidget* parent) : QWidget(parent), m_diameter(diameter)
{
    const int side = static_cast<int>(std::ceil(diameter));
    setFixedSize(side, side);
}

void MenuBarDot::setColor(const QColor& color)
{
    if (m_color == color)
        return;
    m_color = color;
    update();
}

void MenuBarDot::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(m_color);
    p.drawEllipse(QRectF(0, 0, m_diameter, m_diameter));
}

MenuBarSymbolView::MenuBarSymbolView(qreal size, QWidget* parent) : QWidget(parent), m_size(size)
{
    const int side = static_cast<int>(std::ceil(size));
    setFixedSize(side, side);
}

void MenuBarSymbolView::setSymbol(const QString& symbol, const QColor& color)
{
    if (m_symbol == symbol && m_color == color)
        return;
    m_symbol = symbol;
    m_color = color;
    update();
}

void MenuBarSymbolView::paintEvent(QPaintEvent*)
{
    if (m_symbol.isEmpty())
        return;
    QPainter p(this);
    MenuBarSymbols::paint(p, QRectF(rect()), m_symbol, m_color);
}
