#include "StudioFileDialogs.h"

#include "ReadStudioWindowController.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLocale>
#include <QScreen>
#include <QStandardPaths>
#include <QTreeView>
#include <QWindow>

#include <algorithm>
#include <iterator>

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

// The list's columns in `listWidth`: size, type and date as wide as their headings and
// contents need (the date as wide as the longest one the locale writes), each at most a
// quarter of the list, and the name column the rest, at least two fifths. Where that is
// more than the list, the type column (whose descriptions may be shortened) gives way, so
// the dates are whole and nothing reaches past the list's edge.
void fitColumns(QTreeView& details, int listWidth)
{
    QHeaderView* header = details.header();
    const QFontMetrics metrics(details.font());
    const QLocale locale = QLocale::system();
    // What the file system model writes in the size and date columns, at their widest.
    const QString samples[] = { QString(), locale.formattedDataSize(999'990'000'000), QString(),
                                locale.toString(QDateTime(QDate(2026, 12, 28), QTime(20, 58, 58)), QLocale::ShortFormat) };
    constexpr int typeColumn = 2;
    const int cellPadding = 2 * 8;
    int others = 0;
    for (int column = 1; column < header->count(); ++column) {
        if (header->isSectionHidden(column))
            continue;
        details.resizeColumnToContents(column);
        int width = header->sectionSize(column);
        if (column < int(std::size(samples)) && !samples[column].isEmpty())
            width = std::max(width, metrics.horizontalAdvance(samples[column]) + cellPadding);
        width = std::min(width, listWidth / 4);
        header->resizeSection(column, width);
        others += width;
    }
    const int name = std::max(listWidth * 2 / 5, listWidth - others);
    const int excess = name + others - listWidth;
    if (excess > 0 && typeColumn < header->count() && !header->isSectionHidden(typeColumn)) {
        const QString heading = details.model()->headerData(typeColumn, Qt::Horizontal).toString();
        const int floor = QFontMetrics(header->font()).horizontalAdvance(heading) + cellPadding;
        const int type = header->sectionSize(typeColumn);
        header->resizeSection(typeColumn, std::max(std::min(floor, type), type - excess));
    }
    header->resizeSection(0, name);
}

} // namespace

QString StudioFileDialogs::startFolder()
{
    // Qt's dialog, given a folder that does not exist, opens in its parent and types the
    // missing folder's name into the file name box: a fresh account without a Documents
    // folder would see "Documents" offered as the file to open.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir())
        return documents;
    const QString home = QDir::homePath();
    return QFileInfo(home).isDir() ? home : QDir::rootPath();
}

QMargins StudioFileDialogs::frameAround(const QWidget* window)
{
    // The window's own title bar and borders, where the platform knows them: the dialog gets
    // the same from the same window manager or plugin.
    const QWindow* handle = window ? window->windowHandle() : nullptr;
    const QMargins known = handle ? handle->frameMargins() : QMargins();
    if (!known.isNull())
        return { std::max(0, known.left()), std::max(0, known.top()), std::max(0, known.right()),
                 std::max(0, known.bottom()) };
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return ReadStudioWindowController::waylandDecorationRoom;
    return {};
}

void StudioFileDialogs::fitToWindow(QFileDialog& dialog, QWidget* window)
{
    QSize size(760, 500);
    if (window)
        size = size.expandedTo(window->size() * 3 / 4);
    QScreen* screen = window && window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        // The part of the screen a window opens in (on Wayland, whose screens have no
        // available area of their own, less room for the desktop's panels), the dialog's
        // title bar and borders inside it too.
        const QRect area = ReadStudioWindowController::openingArea(screen);
        const QMargins frame = frameAround(window);
        const QSize room = area.size().shrunkBy(frame).expandedTo(QSize(1, 1));
        size = size.boundedTo(area.size() * 9 / 10).boundedTo(room);
        // Centred on its window, moved inside that part of the screen with its frame (Qt's
        // own placement keeps only the title bar inside, not the bottom border). Where the
        // compositor places windows (Wayland), it does so.
        QRect outer(QPoint(0, 0), size.grownBy(frame));
        outer.moveCenter(window ? window->frameGeometry().center() : area.center());
        outer.moveTo(std::clamp(outer.left(), area.left(), std::max(area.left(), area.right() + 1 - outer.width())),
                     std::clamp(outer.top(), area.top(), std::max(area.top(), area.bottom() + 1 - outer.height())));
        dialog.move(outer.topLeft());
    }
    dialog.resize(size);
    // Qt's own dialog (no desktop portal or platform dialog) starts with a narrow name
    // column that cuts most names short, and a date column narrower than its dates. The
    // columns are fitted now (the list's width guessed) and again once a folder's files
    // are listed (the list's own width, the files' own texts).
    if (auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        fitColumns(*details, std::max(details->viewport()->width(), size.width() - 220));
        if (auto* files = dialog.findChild<QFileSystemModel*>()) {
            QObject::connect(files, &QFileSystemModel::directoryLoaded, details, [details] {
                if (details->isVisible())
                    fitColumns(*details, details->viewport()->width());
            });
        }
    }
}

QStringList StudioFileDialogs::chooseFilesToOpen(const OpenRequest& request)
{
    QFileDialog dialog(dialogParent(), request.prompt, startFolder());
    dialog.setObjectName(QStringLiteral("studioFileDialog"));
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
    dialog.setObjectName(QStringLiteral("studioFileDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!request.nameFilters.isEmpty())
        dialog.setNameFilters(request.nameFilters);
    dialog.setDirectory(startFolder());
    dialog.selectFile(request.defaultFileName);
    fitToWindow(dialog, dialog.parentWidget());
    if (dialog.exec() != QDialog::Accepted)
        return {};
    const QStringList chosen = dialog.selectedFiles();
    return chosen.isEmpty() ? QString() : chosen.first();
}
