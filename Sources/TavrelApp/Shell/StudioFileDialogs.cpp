#include "StudioFileDialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QScreen>
#include <QStandardPaths>
#include <QTreeView>

#include <algorithm>

namespace {

QWidget* dialogParent()
{
    if (QWidget* window = QApplication::activeWindow())
        return window;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->windowType() == Qt::Window)
            return top;
    return nullptr;
}

} // namespace

void StudioFileDialogs::fitToWindow(QFileDialog& dialog, QWidget* window)
{
    QSize size(760, 500);
    if (window)
        size = size.expandedTo(window->size() * 3 / 4);
    QScreen* screen = window && window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (screen)
        size = size.boundedTo(screen->availableSize() * 9 / 10);
    dialog.resize(size);
    // Qt's own dialog (no desktop portal or platform dialog) starts with a narrow name
    // column that cuts most names short.
    if (auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        const int listWidth = std::max(details->viewport()->width(), size.width() - 220);
        details->header()->resizeSection(0, std::max(details->header()->sectionSize(0), listWidth / 2));
    }
}

QStringList StudioFileDialogs::chooseFilesToOpen(const OpenRequest& request)
{
    QFileDialog dialog(dialogParent(), request.prompt,
                       QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    if (!request.nameFilters.isEmpty())
        dialog.setNameFilters(request.nameFilters);
    if (!request.prompt.isEmpty())
        dialog.setLabelText(QFileDialog::Accept, request.prompt);
    fitToWindow(dialog, dialog.parentWidget());
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

QString StudioFileDialogs::chooseFileToSave(const SaveRequest& request)
{
    QFileDialog dialog(dialogParent());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!request.nameFilters.isEmpty())
        dialog.setNameFilters(request.nameFilters);
    dialog.setDirectory(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    dialog.selectFile(request.defaultFileName);
    fitToWindow(dialog, dialog.parentWidget());
    if (dialog.exec() != QDialog::Accepted)
        return {};
    const QStringList chosen = dialog.selectedFiles();
    return chosen.isEmpty() ? QString() : chosen.first();
}
