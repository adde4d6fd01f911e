#pragma once

// The file panels of the studio view model as the desktop's file dialogs, modal to the
// active window.

#include "StudioPorts.h"

class StudioFileDialogs final : public StudioFileDialogPort {
public:
    QStringList chooseFilesToOpen(const OpenRequest& request) override;
    QString chooseFileToSave(const SaveRequest& request) override;
};
