#pragma once

// The symbols of the menu-bar face (tray icon, popover) that the kit does not draw itself:
// small monochrome drawings, tinted like the kit's symbols. A symbol the kit knows is
// taken from the kit.

#include <QColor>
#include <QPixmap>
#include <QString>

class QPainter;
class QRectF;

namespace MenuBarSymbols {

// The symbol tinted with `color`, `pointSize` square at `devicePixelRatio` (cached).
QPixmap pixmap(const QString& symbol, qreal pointSize, const QColor& color, qreal devicePixelRatio);
// Paints the symbol into the square centred in `rect`.
void paint(QPainter& painter, const QRectF& rect, const QString& symbol, const QColor& color);
// True when the symbol can be drawn (by the kit or here).
bool isKnown(const QString& symbol);

} // namespace MenuBarSymbols
