#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QRectF>
#include <QString>

class QPainter;

// The symbols the kit's views use, named as the design names them ("trash",
// "exclamationmark.triangle.fill"). Each maps to a freedesktop icon name looked up in the
// icon theme, with a monochrome SVG of the kit's own as the fallback; both are painted as
// a mask tinted with the caller's colour, so a symbol always takes the text colour of its
// place.
namespace PlimSymbol {

// The freedesktop icon name for a symbol, empty when the theme has no fitting icon.
QString freedesktopName(const QString& symbol);
// The kit's own SVG resource path for the symbol; empty for an unknown symbol.
QString fallbackResource(const QString& symbol);
// Every symbol name the kit knows.
QStringList knownSymbols();

// The icon: the theme's icon when the theme has it, else the kit's SVG.
QIcon icon(const QString& symbol);
// The symbol as a square pixmap of `pointSize` points at `devicePixelRatio`, tinted with
// `color` (cached).
QPixmap pixmap(const QString& symbol, qreal pointSize, const QColor& color, qreal devicePixelRatio);
// Paints the symbol tinted into `rect` (a square centred in it) at the painter's pixel ratio.
void paint(QPainter& painter, const QRectF& rect, const QString& symbol, const QColor& color);

// When the desktop names no icon theme (or an offscreen platform names none), picks the
// first installed of Adwaita, breeze and hicolor; fallback SVGs cover what it lacks.
void ensureIconTheme();

} // namespace PlimSymbol
