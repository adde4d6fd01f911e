#include "PlimSymbol.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPixmapCache>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>

namespace {

struct SymbolRow {
    const char* symbol;
    const char* freedesktop; // "" when no theme icon fits
};

// The theme icons are the "-symbolic" (monochrome) variants, which tint cleanly.
constexpr SymbolRow kSymbols[] = {
    {"exclamationmark.triangle.fill", "dialog-warning-symbolic"},
    {"checkmark.circle.fill", "emblem-ok-symbolic"},
    {"xmark.circle.fill", "window-close-symbolic"},
    {"tag.fill", ""},
    {"clock.arrow.circlepath", "document-open-recent-symbolic"},
    {"doc.text.magnifyingglass", "system-search-symbolic"},
    {"arrow.clockwise", "view-refresh-symbolic"},
    {"doc.on.doc", "edit-copy-symbolic"},
    {"folder", "folder-symbolic"},
    {"trash", "user-trash-symbolic"},
    {"globe", "preferences-desktop-locale-symbolic"},
    {"checkmark", "object-select-symbolic"},
    {"bubble.left.and.exclamationmark.bubble.right", ""},
    {"ladybug.fill", ""},
    {"sparkles", ""},
    {"lightbulb.fill", ""},
    {"bubble.left.and.bubble.right.fill", ""},
    {"photo.on.rectangle.angled", "insert-image-symbolic"},
    {"doc.on.clipboard", "edit-paste-symbolic"},
    {"plus.circle", "list-add-symbolic"},
    {"safari", "web-browser-symbolic"},
    {"checkmark.seal.fill", ""},
    {"chevron.up.chevron.down", ""},
    {"camera.fill", "camera-photo-symbolic"},
    {"xmark", "window-close-symbolic"},
    {"minus", "window-minimize-symbolic"},
    {"arrow.up.left.and.arrow.down.right", "window-maximize-symbolic"},
};

const SymbolRow* findRow(const QString& symbol)
{
    for (const auto& row : kSymbols) {
        if (symbol == QLatin1String(row.symbol)) {
            return &row;
        }
    }
    return nullptr;
}

bool isBlank(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) != 0) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

namespace PlimSymbol {

QString freedesktopName(const QString& symbol)
{
    const SymbolRow* row = findRow(symbol);
    return row ? QString::fromLatin1(row->freedesktop) : QString();
}

QString fallbackResource(const QString& symbol)
{
    // Applications may add symbols of their own to the same resource folder.
    const QString path = QStringLiteral(":/PlimKitUI/Symbols/%1.svg").arg(symbol);
    return findRow(symbol) || (!symbol.isEmpty() && !symbol.contains(u'/') && QFile::exists(path)) ? path : QString();
}

QStringList knownSymbols()
{
    QStringList names;
    for (const auto& row : kSymbols) {
        names.append(QString::fromLatin1(row.symbol));
    }
    return names;
}

QIcon icon(const QString& symbol)
{
    const QString themeName = freedesktopName(symbol);
    if (!themeName.isEmpty() && QIcon::hasThemeIcon(themeName)) {
        return QIcon::fromTheme(themeName);
    }
    const QString resource = fallbackResource(symbol);
    return resource.isEmpty() ? QIcon() : QIcon(resource);
}

QPixmap pixmap(const QString& symbol, qreal pointSize, const QColor& color, qreal devicePixelRatio)
{
    if (!std::isfinite(pointSize) || !std::isfinite(devicePixelRatio)) {
        return {};
    }
    pointSize = std::clamp<qreal>(pointSize, 1, 512);
    devicePixelRatio = std::clamp<qreal>(devicePixelRatio, 1, 4);
    const int pixels = std::max(1, static_cast<int>(std::lround(pointSize * devicePixelRatio)));
    const QString key = QStringLiteral("plimsymbol:%1:%2:%3").arg(symbol).arg(pixels).arg(color.rgba(), 0, 16);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) {
        return cached;
    }
    const auto render = [pixels, &color](const QIcon& source) {
        QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        source.paint(&p, QRect(0, 0, pixels, pixels));
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(image.rect(), color);
        return image;
    };
    QImage image = render(icon(symbol));
    if (isBlank(image)) {
        // Some themes list an icon they cannot draw at this size: use the kit's own.
        image = render(QIcon(fallbackResource(symbol)));
    }
    QPixmap result = QPixmap::fromImage(image);
    result.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(key, result);
    return result;
}

void paint(QPainter& painter, const QRectF& rect, const QString& symbol, const QColor& color)
{
    const qreal side = std::min(rect.width(), rect.height());
    if (side <= 0) {
        return;
    }
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QPixmap pm = pixmap(symbol, side, color, dpr);
    const QRectF target(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawPixmap(target, pm, QRectF(pm.rect()));
    painter.restore();
}

void ensureIconTheme()
{
    if (!QIcon::themeName().isEmpty() && QIcon::themeName() != QLatin1String("hicolor")) {
        return;
    }
    QStringList roots = QIcon::themeSearchPaths();
    roots += QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"),
                                       QStandardPaths::LocateDirectory);
    roots += QStringLiteral("/usr/share/icons");
    for (const char* theme : {"Adwaita", "breeze", "hicolor"}) {
        for (const QString& root : std::as_const(roots)) {
            if (QFile::exists(QDir(root).filePath(QString::fromLatin1(theme) + QStringLiteral("/index.theme")))) {
                QIcon::setThemeName(QString::fromLatin1(theme));
                return;
            }
        }
    }
}

} // namespace PlimSymbol
