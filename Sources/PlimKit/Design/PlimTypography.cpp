#include "PlimTypography.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace {

qreal logicalDpi()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    return (std::isfinite(dpi) && dpi > 0) ? dpi : 96.0;
}

} // namespace

QFont plimFont(qreal points, QFont::Weight weight, bool monospaced, bool rounded)
{
    QFont font = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QGuiApplication::font();
    if (rounded && !monospaced) {
        font.setStyleHint(QFont::SansSerif);
    }
    font.setPointSizeF(std::max<qreal>(1.0, points) * 72.0 / logicalDpi());
    font.setWeight(weight);
    font.setKerning(true);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

qreal plimTextStylePoints(PlimTextStyle style)
{
    switch (style) {
    case PlimTextStyle::caption2: return 10;
    case PlimTextStyle::caption: return 10.5;
    case PlimTextStyle::footnote: return 10.5;
    case PlimTextStyle::subheadline: return 11;
    case PlimTextStyle::callout: return 12;
    case PlimTextStyle::body: return 13;
    case PlimTextStyle::headline: return 13;
    case PlimTextStyle::title3: return 15;
    }
    return 13;
}

QFont plimFont(PlimTextStyle style, std::optional<QFont::Weight> weight, bool monospaced)
{
    const QFont::Weight fallback = style == PlimTextStyle::headline ? QFont::DemiBold : QFont::Normal;
    return plimFont(plimTextStylePoints(style), weight.value_or(fallback), monospaced);
}

void plimMakePlainLabel(QLabel* label, const QColor& color)
{
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(label->textInteractionFlags() & ~Qt::LinksAccessibleByMouse);
    label->setOpenExternalLinks(false);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    label->setPalette(palette);
}

QLabel* plimLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(parent);
    plimMakePlainLabel(label, color);
    label->setFont(font);
    label->setText(text);
    return label;
}

QString plimToolTip(const QString& text)
{
    return text.isEmpty() ? QString() : Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}
