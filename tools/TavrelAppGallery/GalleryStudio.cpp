// The studio window over the sample library (also with both drawers open, where columns
// fold away for them) and an empty one, each of its sheets (with an
// outside request waiting for confirmation), the toast and the settings sheet in a window
// smaller than the studio, scrolled, the Add Feed sheet in the smallest window, and the
// sidebar with a feed's context menu
// and the question before a feed is deleted with its articles.
#include "TavrelAppGallery.h"

#include "LumiformTheme.h"
#include "MainReadStudioView.h"
#include "PlimGlassComponents.h"
#include "PlimLockFile.h"
#include "ReadSidebarFeedList.h"
#include "ReadSidebarView.h"
#include "StudioConfirmationDialog.h"
#include "StudioSampleLibrary.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <functional>

namespace {

QColor accent()
{
    return PlimProductPalettes::accentColor(PlimProductPalette::deepAmber);
}

void shootWindow(const TavrelGalleryContext& ctx, const QString& name, bool withContents,
                 const std::function<void(StudioSampleSession&)>& prepare = {}, const QSize& size = QSize(1280, 800))
{
    StudioSampleSession session(withContents, ctx.language);
    MainReadStudioView view(session.viewModel(), accent());
    view.resize(size);
    view.show();
    if (prepare)
        prepare(session);
    ctx.shoot(&view, name, size);
}

// The studio at its least size inside a window lower and narrower than it (an 800x600
// screen less the menu bar), scrolled to its middle, as the window's content area shows it.
void shootScrolledWindow(const TavrelGalleryContext& ctx, const QString& name,
                         const std::function<void(StudioSampleSession&)>& prepare, const QSize& size = QSize(800, 570))
{
    StudioSampleSession session(true, ctx.language);
    // The window's studio ground under the slim bars and their corner, as in the window.
    PlimGroundBackground ground(PlimProductPalette::deepAmber);
    auto* column = new QVBoxLayout(&ground);
    column->setContentsMargins(0, 0, 0, 0);
    auto* scrolled = new QScrollArea;
    column->addWidget(scrolled);
    QScrollArea& area = *scrolled;
    plimGlassScrollArea(&area);
    area.setFrameShape(QFrame::NoFrame);
    area.setCornerWidget(new QWidget);
    area.setWidgetResizable(true);
    auto* view = new MainReadStudioView(session.viewModel(), accent());
    view->setBaseMinimumSize(QSize(1040, 680));
    area.setWidget(view);
    ground.resize(size);
    ground.show();
    QCoreApplication::processEvents();
    for (QScrollBar* bar : { area.horizontalScrollBar(), area.verticalScrollBar() })
        bar->setValue(bar->maximum() / 2);
    prepare(session);
    ctx.shoot(&ground, name, size);
}

// The sidebar with one feed's context menu open beside its row, as one picture.
void shootSidebarMenu(const TavrelGalleryContext& ctx)
{
    StudioSampleSession session(true, ctx.language);
    ReadStudioViewModel& vm = session.viewModel();
    // The column over the window's ground, as it sits in the window.
    PlimGroundBackground ground(PlimProductPalette::deepAmber);
    auto* layout = new QVBoxLayout(&ground);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* sidebarWidget = new ReadSidebarView(vm, accent(), &ground);
    ReadSidebarView& sidebar = *sidebarWidget;
    layout->addWidget(sidebarWidget);
    ground.setLayoutDirection(ctx.direction);
    const FeedSubscription feed = vm.feedsIn(vm.folders().first()).first();
    vm.setSidebarSelection(ReadSidebarSelection::feed(feed.id));
    ground.resize(std::clamp(sidebar.idealWidth(), 235, 280), 640);
    ground.show();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    const QPixmap column = ground.grab();
    QMenu* menu = sidebar.buildFeedMenu(feed);
    menu->setLayoutDirection(ctx.direction);
    menu->popup(QPoint(0, 0));
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    const QPixmap menuPicture = menu->grab();
    menu->hide();
    delete menu;

    const auto row = sidebar.feedRow(feed.id);
    const QPoint at(row->list->mapTo(&ground, QPoint(row->rect.right() - 70, row->rect.center().y())));
    const qreal ratio = column.devicePixelRatio();
    const QSize logical(std::max(ground.width(), at.x() + qRound(menuPicture.width() / ratio)) + 8, ground.height());
    QPixmap canvas(logical * ratio);
    canvas.setDevicePixelRatio(ratio);
    canvas.fill(plimColor(0x1A120A));
    QPainter painter(&canvas);
    painter.drawPixmap(0, 0, column);
    painter.drawPixmap(at, menuPicture);
    painter.end();
    QLabel picture;
    picture.setPixmap(canvas);
    picture.setFixedSize(logical);
    ctx.shoot(&picture, QStringLiteral("studio_sidebar_menu"), logical);

    // The question asked before a feed is deleted with its articles.
    StudioConfirmationDialog* question = sidebar.confirmDeleteFeed(feed);
    question->adjustSize();
    ctx.shoot(question, QStringLiteral("studio_delete_feed_question"));
    question->reject();
}

TavrelGalleryPage page("studio", [](const TavrelGalleryContext& ctx) {
    shootWindow(ctx, QStringLiteral("studio_window"), true, [](StudioSampleSession& session) {
        session.viewModel().selectItem(session.contents().feedArticleID);
    });
    // Both drawers beside an article: at 1,280 px the sidebar folds away for them, at
    // 1,040 px the item stream too.
    const auto bothDrawers = [](StudioSampleSession& session) {
        session.viewModel().selectItem(session.contents().feedArticleID);
        session.viewModel().setShowHighlightsDrawer(true);
        session.viewModel().setShowAIDrawer(true);
    };
    shootWindow(ctx, QStringLiteral("studio_window_both_drawers"), true, bothDrawers);
    shootWindow(ctx, QStringLiteral("studio_window_both_drawers_narrow"), true, bothDrawers, QSize(1040, 760));
    shootWindow(ctx, QStringLiteral("studio_window_empty"), false);
    // A toast fades in, and the sample session's toasts last a moment only: it is said again
    // until the fade has run to its end.
    const auto sayUntilShown = [](const std::function<void()>& say) {
        const QDeadlineTimer shown(600);
        while (!shown.hasExpired()) {
            say();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
    };
    // A save that waits for a lock another program holds.
    const auto lockWait = [sayUntilShown](StudioSampleSession& session) {
        session.viewModel().selectItem(session.contents().feedArticleID);
        // Another user's Tavrel holds the lock, described as the library describes it, in
        // the language of the picture.
        PlimLockFile::HolderOfLock holder;
        holder.present = true;
        holder.holder = PlimLockFile::Holder { 4242, QStringLiteral("Tavrel"), {}, {}, {} };
        holder.owner = QStringLiteral("root");
        const QString described = holder.text(session.viewModel().language());
        sayUntilShown([&] { session.viewModel().reportLockWait(described); });
    };
    shootWindow(ctx, QStringLiteral("studio_window_lock_wait_toast"), true, lockWait);
    shootWindow(ctx, QStringLiteral("studio_window_lock_wait_toast_narrow"), true, lockWait, QSize(1040, 760));
    // A save that failed with an error quoting a long address that carries a direction
    // override: the toast shows it harmless and cut, at its longest.
    const auto failedSave = [sayUntilShown](StudioSampleSession& session) {
        session.viewModel().selectItem(session.contents().feedArticleID);
        const QString address = QStringLiteral("https://news.example/harbour") + QChar(0x202E) + QStringLiteral("gnp.exe?ref=")
            + QString(3000, u'a');
        session.viewModel().saveWebURL(QStringLiteral("https://news.example/harbour"), false);
        auto& calls = session.fakes().articles->calls;
        if (calls.isEmpty())
            return;
        calls.last().pending.complete(std::unexpected(QStringLiteral("The page at ") + address + QStringLiteral(" answered 404")));
        QCoreApplication::processEvents();
        const QString shownToast = session.viewModel().toastMessageText();
        sayUntilShown([&] { session.viewModel().showToast(shownToast, true); });
    };
    shootWindow(ctx, QStringLiteral("studio_window_failed_save_toast_narrow"), true, failedSave, QSize(1040, 760));
    // In a window smaller than the studio, scrolled: the toast and a sheet in the part that shows.
    shootScrolledWindow(ctx, QStringLiteral("studio_window_small_failed_save_toast"), failedSave);
    shootScrolledWindow(ctx, QStringLiteral("studio_window_small_settings"), [](StudioSampleSession& session) {
        session.viewModel().setShowSettingsSheet(true);
    });
    // The smallest window's content area (a 1280x720 screen at 200 %: 640x360 logical less
    // the title bar and the menu bar): the Add Feed sheet, plain and for an outside request
    // with a long address, fits between its scroll bars.
    const QSize smallest(574, 248);
    shootScrolledWindow(ctx, QStringLiteral("studio_window_smallest_add_feed"), [](StudioSampleSession& session) {
        session.viewModel().setShowAddFeedSheet(true);
    }, smallest);
    shootScrolledWindow(ctx, QStringLiteral("studio_window_smallest_confirm_subscribe"), [](StudioSampleSession& session) {
        session.viewModel().handleURLCommand(*ReadURLCommand::parse(
            QUrl(QStringLiteral("tavrel://subscribe?url=https://outside.example/") + QString(160, u'a') + QStringLiteral("/feed.xml"))));
    }, smallest);
    shootWindow(ctx, QStringLiteral("studio_window_notebook"), true, [](StudioSampleSession& session) {
        session.viewModel().setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::highlightsNotebook));
    });
    shootWindow(ctx, QStringLiteral("studio_sheet_add_feed"), true, [](StudioSampleSession& session) {
        session.viewModel().setShowAddFeedSheet(true);
    });
    shootWindow(ctx, QStringLiteral("studio_sheet_save_url"), true, [](StudioSampleSession& session) {
        session.fakes().clipboard->value = QStringLiteral("https://journal.example/offline-reading");
        session.viewModel().setShowSaveURLSheet(true);
    });
    shootWindow(ctx, QStringLiteral("studio_sheet_save_url_busy"), true, [](StudioSampleSession& session) {
        session.fakes().clipboard->value = QStringLiteral("https://journal.example/offline-reading");
        session.viewModel().setShowSaveURLSheet(true);
        session.viewModel().saveWebURL(QStringLiteral("https://journal.example/offline-reading"), true);
    });
    shootWindow(ctx, QStringLiteral("studio_sheet_confirm_save"), true, [](StudioSampleSession& session) {
        session.viewModel().handleURLCommand(*ReadURLCommand::parse(QUrl("tavrel://save?url=https://outside.example/page")));
    });
    shootWindow(ctx, QStringLiteral("studio_sheet_confirm_subscribe"), true, [](StudioSampleSession& session) {
        session.viewModel().handleURLCommand(
            *ReadURLCommand::parse(QUrl("tavrel://subscribe?url=https://outside.example/feed.xml")));
    });
    shootWindow(ctx, QStringLiteral("studio_sheet_settings"), true, [](StudioSampleSession& session) {
        session.viewModel().setShowSettingsSheet(true);
    });
    shootSidebarMenu(ctx);
});

} // namespace
