#pragma once

// The file panels of the studio view model as the desktop's file dialogs, modal to the
// active window.

#include "StudioPorts.h"

#include <QMargins>

class QFileDialog;
class QWidget;

class StudioFileDialogs final : public StudioFileDialogPort {
public:
    QStringList chooseFilesToOpen(const OpenRequest& request) override;
    QString chooseFileToSave(const SaveRequest& request) override;

    // The folder the dialogs open in: the user's documents folder when there is one, else
    // the home folder. Always a folder that exists, so the file name box starts empty.
    static QString startFolder();

    // Sizes a dialog for reading file names: three quarters of the window it belongs to
    // (at least 760 × 500, at most nine tenths of the part of the screen a window opens in,
    // ReadStudioWindowController::openingArea), its title bar and borders inside that part
    // too, centred on the window and moved inside that part, so the whole dialog lies on the
    // screen (where the compositor places windows, it places it); and, where Qt draws the
    // dialog itself,
    // columns that fill the list: size, type and date as wide as their texts, the name
    // column the rest (at least half of the list's width).
    static void fitToWindow(QFileDialog& dialog, QWidget* window);
    // The title bar and borders a dialog of `window` gets: the window's own where the
    // platform knows them, else on Wayland the room Qt's plugin draws, else none.
    static QMargins frameAround(const QWidget* window);
};
