#pragma once

// The application's screenshot gallery: each view area registers one page function in its
// own file (a static TavrelGalleryPage), which renders its views in their main states over
// a sample library. tavrel-app-gallery <output folder> [language codes...]

#include "PlimLanguage.h"

#include <QSize>
#include <QString>

#include <functional>

class QWidget;

struct TavrelGalleryContext {
    PlimLanguage language = PlimLanguage::en;
    Qt::LayoutDirection direction = Qt::LeftToRight;
    QString prefix; // "<language>_", put before every file name

    // Shows `widget` at `size` (its size hint when invalid), lets queued work and layout
    // settle, and writes <prefix><name>.png.
    void shoot(QWidget* widget, const QString& name, QSize size = {}) const;
};

class TavrelGalleryPage {
public:
    TavrelGalleryPage(const char* area, std::function<void(const TavrelGalleryContext&)> render);
    static void renderAll(const TavrelGalleryContext& context);
};
