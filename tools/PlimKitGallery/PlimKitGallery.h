#pragma once

// Pages of the kit's gallery. Each area of views may register its page in a file of its own
// (a static PlimGalleryPage); main.cpp renders the registered pages after its own, for every
// language.

#include "PlimLanguage.h"

#include <QSize>
#include <QString>

#include <functional>

class QWidget;

// Hosts `component` on a ground-backed stage with room around it and writes <name>.png. A
// size with height 0 means that width and as tall as the content wants.
void galleryShoot(QWidget* component, const QString& name, Qt::LayoutDirection direction, QSize size = {});

class PlimGalleryPage {
public:
    using Render = std::function<void(PlimLanguage language, Qt::LayoutDirection direction, const QString& prefix)>;
    PlimGalleryPage(const char* area, Render render);
    static void renderAll(PlimLanguage language, Qt::LayoutDirection direction, const QString& prefix);
};
