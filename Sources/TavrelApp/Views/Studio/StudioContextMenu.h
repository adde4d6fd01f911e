#pragma once

// The studio's context menus (sidebar feeds, stream items): dark, to sit on the dark window.

#include <QMenu>
#include <QString>

inline void studioStyleContextMenu(QMenu* menu)
{
    menu->setStyleSheet(QStringLiteral(
        "QMenu { background: #2b1e14; color: rgba(255,255,255,0.92); border: 1px solid rgba(255,255,255,0.18); padding: 4px; }"
        "QMenu::item { padding: 5px 22px 5px 14px; border-radius: 5px; }"
        "QMenu::item:selected { background: rgba(255,169,92,0.32); }"
        "QMenu::item:disabled { color: rgba(255,255,255,0.40); }"
        "QMenu::separator { height: 1px; background: rgba(255,255,255,0.14); margin: 4px 8px; }"));
}
