/*
 * Helpers that turn account data into texts, colours and amounts for the credits views, and the
 * disclosure row those views open and close. The helpers keep no state between calls. The row has
 * an expanded flag that a click does not change by itself: its owner listens to clicked() and
 * calls setExpanded(), which picks the chevron again from the flag and the layout direction.
 */
#include "PlimCreditsViewParts.h"

#include "LumiformTheme.h"
#include "PlimGlassComponents.h"
#include "PlimText.h"
#include "PlimTypography.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

QString plimCreditsText(const char* en, const char* tr, PlimLanguage language)
{
    return plimText(QString::fromUtf8(en), QString::fromUtf8(tr), {}, language);
}

QColor plimCreditsWithAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(alpha);
    return color;
}

QColor plimCreditsHealthColor(PlimCreditsHealthStatus health)
{
    switch (health) {
    case PlimCreditsHealthStatus::healthy:
        return PlimGlassTokens::success();
    case PlimCreditsHealthStatus::warning:
        return PlimGlassTokens::warning();
    case PlimCreditsHealthStatus::critical:
        return PlimGlassTokens::danger();
    case PlimCreditsHealthStatus::disconnected:
        break;
    }
    return PlimGlassTokens::textMuted();
}

double plimCreditsFromMicros(qint64 micros, qint64 creditUnitMicros)
{
    // The divisor is held at 1 or more, so a zero or negative unit can neither divide by zero nor
    // flip the sign. With a unit of 5,000, 12,500,000 micros give 2,500 credits.
    return static_cast<double>(micros) / static_cast<double>(creditUnitMicros > 1 ? creditUnitMicros : 1);
}

void plimCreditsPinLabelColor(QLabel* label, const QColor& color)
{
    plimMakePlainLabel(label, color);
    // HexArgb writes the alpha into the style sheet too; the plain colour name would drop it and
    // show a translucent colour as opaque.
    label->setStyleSheet(QStringLiteral("color: %1;").arg(color.name(QColor::HexArgb)));
}

PlimCreditsDisclosureRow::PlimCreditsDisclosureRow(const QFont& titleFont, const QColor& titleColor, QWidget* parent)
    : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    m_chevron = new PlimSymbolView(QStringLiteral("chevron.right"), 10, PlimGlassTokens::textSecondary(), this);
    m_chevron->setObjectName(QStringLiteral("chevron"));
    m_title = plimLabel({}, titleFont, titleColor, this);
    plimCreditsPinLabelColor(m_title, titleColor);
    m_trailing = plimLabel({}, plimFont(11, QFont::Medium), PlimGlassTokens::textSecondary(), this);
    plimCreditsPinLabelColor(m_trailing, PlimGlassTokens::textSecondary());
    // Hidden until setTrailingText() gets a non-empty text, so an unused trailing word takes no
    // room in the row.
    m_trailing->hide();
    row->addWidget(m_chevron);
    row->addWidget(m_title);
    row->addStretch(1);
    row->addWidget(m_trailing);
    updateChevron();
}

void PlimCreditsDisclosureRow::setExpanded(bool expanded)
{
    m_expanded = expanded;
    updateChevron();
}

QString PlimCreditsDisclosureRow::chevronSymbol() const
{
    if (m_expanded) {
        return QStringLiteral("chevron.down");
    }
    return layoutDirection() == Qt::RightToLeft ? QStringLiteral("chevron.left") : QStringLiteral("chevron.right");
}

void PlimCreditsDisclosureRow::setTitle(const QString& title)
{
    m_title->setText(title);
}

void PlimCreditsDisclosureRow::setTrailingText(const QString& text)
{
    m_trailing->setText(text);
    m_trailing->setVisible(!text.isEmpty());
}

void PlimCreditsDisclosureRow::updateChevron()
{
    m_chevron->setSymbol(chevronSymbol(), PlimGlassTokens::textSecondary());
}

// QAbstractButton leaves paintEvent() pure virtual, so the class needs this body to be
// instantiated at all.
void PlimCreditsDisclosureRow::paintEvent(QPaintEvent*)
{
    // The face is the row of widgets laid into the button.
}

void PlimCreditsDisclosureRow::changeEvent(QEvent* event)
{
    QAbstractButton::changeEvent(event);
    // A closed row's arrow depends on the direction and has to be picked again when that flips; an
    // open row gets chevron.down either way.
    if (event->type() == QEvent::LayoutDirectionChange) {
        updateChevron();
    }
}
