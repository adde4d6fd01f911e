#include "MenuBarSymbols.h"

#include "PlimSymbol.h"

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>

namespace {

// 24-unit drawings; everything black, tinted when painted.
const QHash<QString, QByteArray>& drawings()
{
    static const QHash<QString, QByteArray> table = {
        { QStringLiteral("book.pages.fill"),
          R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M2 5.2c3.3-1.3 6.6-1.1 9.2.9v13.4c-2.6-1.7-5.9-1.9-9.2-.7z M22 5.2c-3.3-1.3-6.6-1.1-9.2.9v13.4c2.6-1.7 5.9-1.9 9.2-.7z" fill="#000"/></svg>)" },
        { QStringLiteral("speaker.wave.2.fill"),
          R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M3 9h3.6L11.5 4.6v14.8L6.6 15H3z" fill="#000"/><path d="M14.6 8.8a4.5 4.5 0 0 1 0 6.4 M17.4 6a8.5 8.5 0 0 1 0 12" fill="none" stroke="#000" stroke-width="2" stroke-linecap="round"/></svg>)" },
        { QStringLiteral("speaker.wave.1"),
          R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M4 9.6h3.2L11.4 6v12l-4.2-3.6H4z" fill="none" stroke="#000" stroke-width="1.8" stroke-linejoin="round"/><path d="M15 9a4.3 4.3 0 0 1 0 6" fill="none" stroke="#000" stroke-width="1.8" stroke-linecap="round"/></svg>)" },
        { QStringLiteral("link.badge.plus"),
          R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><g fill="none" stroke="#000" stroke-width="2" stroke-linecap="round"><path d="M9.5 14.5l5-5"/><path d="M11 6.5l1.6-1.6a3.6 3.6 0 0 1 5.1 5.1L16.1 11.6"/><path d="M8 12.4L6.4 14a3.6 3.6 0 0 0 5.1 5.1l1.6-1.6"/><path d="M19 15v6 M16 18h6"/></g></svg>)" },
        { QStringLiteral("play.fill"),
          R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M7 4.5v15l12-7.5z" fill="#000" stroke="#000" stroke-width="1.5" stroke-linejoin="round"/></svg>)" },
        { QStringLiteral("pause.fill"),
          R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><rect x="6" y="4.5" width="4" height="15" rx="1.2" fill="#000"/><rect x="14" y="4.5" width="4" height="15" rx="1.2" fill="#000"/></svg>)" },
        { QStringLiteral("stop.fill"),
          R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><rect x="5.5" y="5.5" width="13" height="13" rx="2.5" fill="#000"/></svg>)" },
        { QStringLiteral("book.closed.fill"),
          R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M6.5 3h12v15h-11a1.5 1.5 0 0 0 0 3h11v1h-11A3 3 0 0 1 4 19V5.5A2.5 2.5 0 0 1 6.5 3z" fill="#000"/></svg>)" },
        { QStringLiteral("photo.stack.fill"),
          R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M6 3.5h13a1.5 1.5 0 0 1 1.5 1.5v11" fill="none" stroke="#000" stroke-width="1.8" stroke-linecap="round"/><path d="M4.5 7h12a1.5 1.5 0 0 1 1.5 1.5v10A1.5 1.5 0 0 1 16.5 20h-12A1.5 1.5 0 0 1 3 18.5v-10A1.5 1.5 0 0 1 4.5 7z M5 18h11l-3.6-5-2.6 3.2-1.8-2z" fill="#000" fill-rule="evenodd"/></svg>)" },
        { QStringLiteral("dot.radiowaves.up.forward"),
          R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><circle cx="6" cy="18" r="2.6" fill="#000"/><g fill="none" stroke="#000" stroke-width="2.2" stroke-linecap="round"><path d="M5 11a8 8 0 0 1 8 8"/><path d="M5 5a14 14 0 0 1 14 14"/></g></svg>)" },
    };
    return table;
}

} // namespace

namespace MenuBarSymbols {

bool isKnown(const QString& symbol)
{
    return PlimSymbol::knownSymbols().contains(symbol) || drawings().contains(symbol);
}

QPixmap pixmap(const QString& symbol, qreal pointSize, const QColor& color, qreal devicePixelRatio)
{
    if (!drawings().contains(symbol))
        return PlimSymbol::pixmap(symbol, pointSize, color, devicePixelRatio);
    if (!std::isfinite(pointSize) || !std::isfinite(devicePixelRatio))
        return {};
    pointSize = std::clamp<qreal>(pointSize, 1, 512);
    devicePixelRatio = std::clamp<qreal>(devicePixelRatio, 1, 4);
    const int pixels = std::max(1, static_cast<int>(std::lround(pointSize * devicePixelRatio)));
    const QString key = QStringLiteral("menubarsymbol:%1:%2:%3").arg(symbol).arg(pixels).arg(color.rgba(), 0, 16);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached))
        return cached;
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing, true);
        QSvgRenderer renderer(drawings().value(symbol));
        renderer.render(&p, QRectF(0, 0, pixels, pixels));
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(image.rect(), color);
    }
    QPixmap result = QPixmap::fromImage(image);
    result.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(key, result);
    return result;
}

void paint(QPainter& painter, const QRectF& rect, const QString& symbol, const QColor& color)
{
    const qreal side = std::min(rect.width(), rect.height());
    if (side <= 0)
        return;
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QPixmap pm = pixmap(symbol, side, color, dpr);
    const QRectF target(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawPixmap(target, pm, QRectF(pm.rect()));
    painter.restore();
}

} // namespace MenuBarSymbols
