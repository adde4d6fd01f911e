// The tray panel in its states and the application's menus.
#include "TavrelAppGallery.h"

#include "MenuBarReadController.h"
#include "MenuBarReadPopoverView.h"
#include "PlimAppKitMainMenu.h"
#include "StudioSampleLibrary.h"
#include "TavrelAppDelegate.h"
#include "TavrelMain.h"

#include <QMenu>

namespace {

// Makes a new controller for each shot, so the panel is built from the session as it stands at the
// call. The popup is reached through the controller and has to be shot before this returns. The
// callback does nothing here.
void shootPanel(const TavrelGalleryContext& ctx, StudioSampleSession& session, const QString& name)
{
    MenuBarReadController controller(session.viewModel(), [] { });
    controller.popoverView()->refresh();
    ctx.shoot(controller.popup(), name);
}

void shootMenu(const TavrelGalleryContext& ctx, QMenu* menu, const QString& name)
{
    // Qt sends this signal when a menu is about to open, which does not happen here. Sent by hand,
    // it lets entries that are brought up to date on it change first; only then is the size right
    // to take.
    emit menu->aboutToShow();
    menu->adjustSize();
    ctx.shoot(menu, name, menu->sizeHint());
}

TavrelGalleryPage page("shell", [](const TavrelGalleryContext& ctx) {
    {
        // An empty library: no resume card, read-aloud idle.
        StudioSampleSession session(false, ctx.language);
        shootPanel(ctx, session, QStringLiteral("tray_panel_idle"));
    }
    {
        // Last read, an item whose title runs past the card's two lines.
        StudioSampleSession session(true, ctx.language);
        // A copy of a sample item under a new id, guid and address, so that it is not the same
        // item as the one it was copied from. Where nothing is added, the shot is left out.
        ReadingItem item = session.contents().items.first();
        item.id = QUuid::createUuid();
        item.guid = item.url = QStringLiteral("https://harbour.example/long-title");
        item.title = QStringLiteral("The Harbour Lanterns: How a Small Port Town Kept Its Lights Burning Through "
                                    "the Longest Winter of the Century, and What It Cost the Merchants");
        if (session.addItems({ item })) {
            session.viewModel().selectItem(item.id);
            shootPanel(ctx, session, QStringLiteral("tray_panel_long_title"));
        }
    }
    {
        // A book opened before, 42 % read.
        StudioSampleSession session(true, ctx.language);
        ReadStudioViewModel& viewModel = session.viewModel();
        viewModel.selectItem(session.contents().bookID);
        viewModel.setEPUBChapter(session.contents().bookID, 1);
        shootPanel(ctx, session, QStringLiteral("tray_panel_last_read"));

        // Reading the feed article aloud, and a save and a sync under way.
        FakeSpeech* speech = session.fakes().speech;
        // The book stays selected while the speech names the feed article, so the panel has an
        // item last read and another being read aloud.
        speech->speaking = true;
        speech->itemID = session.contents().feedArticleID;
        // Nothing may be listening yet, and calling an empty std::function throws.
        if (speech->changeCallback)
            speech->changeCallback();
        shootPanel(ctx, session, QStringLiteral("tray_panel_reading_aloud"));
        speech->paused = true;
        if (speech->changeCallback)
            speech->changeCallback();
        // The clipboard is filled before the save that reads it. The save and the refresh are only
        // started, and the shot follows without waiting for either, while both can still be under
        // way.
        session.fakes().clipboard->value = QStringLiteral("https://example.org/a-long-read");
        viewModel.saveURLFromClipboard();
        viewModel.refreshAllFeeds(false);
        shootPanel(ctx, session, QStringLiteral("tray_panel_paused_busy"));

        // The tray's quick menu while reading aloud (paused: "Play").
        MenuBarReadController controller(viewModel, [] { });
        shootMenu(ctx, controller.quickMenu(), QStringLiteral("tray_quick_menu"));

        // The application's menus.
        TavrelAppDelegate delegate(viewModel);
        // Built from the delegate's options and declared after it, so the menus are gone before
        // the delegate is.
        PlimAppMenuController menus(TavrelMain::menuOptions(delegate));
        const QList<QMenu*> topLevel = menus.topLevelMenus();
        for (int i = 0; i < topLevel.size(); ++i) {
            QMenu* menu = topLevel[i];
            // Brings the menu up to date before its title is read and its size taken.
            menus.menuNeedsUpdate(menu);
            const QString title = menu->title().toLower().remove(u'&');
            // A menu titled "&File" at index 0 would give menu_0_file: lower case, without the
            // mnemonic mark, at most twelve characters of the title. The index keeps the names
            // apart where two titles begin alike.
            shootMenu(ctx, menu, QStringLiteral("menu_") + QString::number(i) + u'_' + title.left(12));
        }
    }
});

} // namespace

// TAVREL_EXPORT_ICONS=<folder> also writes the application icon (the emblem) as the
// hicolor theme's SVG and PNG sizes, the files installed under share/icons.
#include <QDir>
#include <QPainter>
#include <QSvgGenerator>

namespace {

// Writes files rather than taking shots, and only when the variable is set and not empty. The icon
// is the same in every language, so the English run alone writes it.
TavrelGalleryPage icons("shell-icons", [](const TavrelGalleryContext& ctx) {
    const QString folder = qEnvironmentVariable("TAVREL_EXPORT_ICONS");
    if (folder.isEmpty() || ctx.language != PlimLanguage::en)
        return;
    const QString name = QStringLiteral("com.korvahn.tavrel");
    // Neither the SVG generator nor QImage::save makes missing folders, so each folder is made
    // before its file is written.
    QDir().mkpath(folder + QStringLiteral("/scalable/apps"));
    QSvgGenerator svg;
    svg.setFileName(folder + QStringLiteral("/scalable/apps/") + name + QStringLiteral(".svg"));
    svg.setSize(QSize(256, 256));
    // The view box equals the size, so one unit of the drawing is one pixel at 256.
    svg.setViewBox(QRect(0, 0, 256, 256));
    svg.setTitle(QStringLiteral("Tavrel"));
    {
        // The inner scope ends the painter, and with it the SVG document; below, it releases the
        // image before that is saved.
        QPainter painter(&svg);
        TavrelMain::paintApplicationIcon(painter, QRectF(0, 0, 256, 256));
    }
    // Each size is painted anew from the emblem, not scaled down from a larger picture.
    for (const int side : { 16, 22, 24, 32, 48, 64, 128, 256, 512 }) {
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels; without this they would show wherever the emblem
        // does not cover them.
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            TavrelMain::paintApplicationIcon(painter, QRectF(0, 0, side, side));
        }
        // arg replaces both places marked %1, so 16 gives /16x16/apps.
        const QString dir = folder + QStringLiteral("/%1x%1/apps").arg(side);
        QDir().mkpath(dir);
        image.save(dir + u'/' + name + QStringLiteral(".png"));
    }
});

} // namespace
