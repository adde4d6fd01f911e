// The item stream and the settings sheet over the sample library: the stream with every
// kind of item and a selected row, filtered, searched with no result, empty, its row menu;
// each tab of the settings sheet.
#include "TavrelAppGallery.h"

#include "ItemStreamModel.h"
#include "LumiformTheme.h"
#include "PlimGlassComponents.h"
#include "ReadItemStreamView.h"
#include "ReadSettingsView.h"
#include "StudioSampleLibrary.h"

#include <QBoxLayout>
#include <QMenu>

#include <memory>

namespace {

// The stream as the window shows it: over the ground background.
class StreamFrame : public PlimGroundBackground {
public:
    StreamFrame(ReadStudioViewModel& viewModel, QWidget* parent = nullptr)
        : PlimGroundBackground(PlimProductPalette::deepAmber, parent)
    {
        // The layout has no margins, so the stream fills the frame to its edges and a shot of 330
        // by 760 gives the stream that whole area.
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        stream = new ReadItemStreamView(viewModel, PlimProductPalettes::accentColor(PlimProductPalette::deepAmber), this);
        layout->addWidget(stream);
    }
    // Owned by the frame as its Qt parent; kept here so that the page can open row menus and the
    // delete question on it.
    ReadItemStreamView* stream;
};

// Constructing this static object enters the function in the page registry before main runs. The
// registry is a map keyed by the area name, so a second page named "stream" would replace this
// one.
TavrelGalleryPage page("stream", [](const TavrelGalleryContext& ctx) {
    const QSize column(330, 760);
    {
        // Declared before the frame, so it is destroyed after it: the view works on a view model
        // that belongs to this session.
        StudioSampleSession session(true, ctx.language, { .extraFeedItems = 30 });
        ReadStudioViewModel& vm = session.viewModel();
        vm.setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::allItems));
        StreamFrame frame(vm);
        vm.selectItem(session.contents().bookID);
        ctx.shoot(&frame, QStringLiteral("stream-all"), column);

        vm.setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::inboxUnread));
        vm.setStreamFilter(StreamFilterMode::starred);
        ctx.shoot(&frame, QStringLiteral("stream-starred"), column);

        // Filter and sidebar selection go back first, so that the search alone accounts for the
        // missing rows.
        vm.setStreamFilter(StreamFilterMode::all);
        vm.setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::allItems));
        vm.setSearchQuery(QStringLiteral("no such words anywhere"));
        ctx.shoot(&frame, QStringLiteral("stream-search-no-result"), column);
        vm.setSearchQuery(QString());

        // The menu is deleted here, at the end of the block and before the frame, which is
        // declared earlier.
        std::unique_ptr<QMenu> menu(frame.stream->createContextMenu(session.contents().feedArticleID));
        // Without a size, shoot falls back to adjustSize, so the menu is pictured at its own size.
        ctx.shoot(menu.get(), QStringLiteral("stream-context-menu"));
        std::unique_ptr<QMenu> bookMenu(frame.stream->createContextMenu(session.contents().bookID));
        ctx.shoot(bookMenu.get(), QStringLiteral("stream-context-menu-book"));

        frame.stream->requestDelete(session.contents().feedArticleID);
        // The question is open without blocking, since control is already back here. If none is
        // pending, the picture is skipped and the gallery goes on.
        if (QWidget* box = frame.stream->pendingDeleteConfirmation()) {
            ctx.shoot(box, QStringLiteral("stream-delete-confirmation"));
            box->close();
        }
    }
    {
        StudioSampleSession empty(false, ctx.language);
        StreamFrame frame(empty.viewModel());
        ctx.shoot(&frame, QStringLiteral("stream-empty"), column);
    }
    {
        // A new session, so nothing selected or searched above carries over into the settings
        // pictures.
        StudioSampleSession session(true, ctx.language);
        // The voices are put in place before the settings view is built, so it can find them from
        // the start.
        session.fakes().speech->voices = { { QStringLiteral("en-us"), QStringLiteral("English (America)"), QStringLiteral("en"), 1 },
                                           { QStringLiteral("tr"), QStringLiteral("Turkish"), QStringLiteral("tr"), 2 } };
        ReadSettingsView settings(session.viewModel(), PlimProductPalettes::accentColor(PlimProductPalette::deepAmber));
        const QSize sheet(760, 600);
        ctx.shoot(&settings, QStringLiteral("settings-general"), sheet);
        // One view serves all three tabs: shoot hides it after each picture and shows it again for
        // the next.
        settings.setActiveTab(ReadSettingsView::Tab::aiAndAudio);
        ctx.shoot(&settings, QStringLiteral("settings-ai-audio"), sheet);
        settings.setActiveTab(ReadSettingsView::Tab::versionLogs);
        ctx.shoot(&settings, QStringLiteral("settings-version-logs"), sheet);
    }
});

} // namespace
