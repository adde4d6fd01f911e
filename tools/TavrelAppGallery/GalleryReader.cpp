// The reader pane in its faces, for each kind of item, with its popovers, drawers and
// read-aloud bar.
#include "TavrelAppGallery.h"

#include "LumiformTheme.h"
#include "PlimGlassComponents.h"
#include "ReadStudioViewModel.h"
#include "ReaderPaneUIState.h"
#include "ReaderPaneView.h"
#include "StudioSampleLibrary.h"

#include <QVBoxLayout>

#include <memory>

namespace {

// The pane over the studio's ground, as the window shows it.
struct PaneHost {
    // Owns the pane as its parent; the raw pointer beside it is valid for as long as the ground
    // is. The view model is held by reference only and has to outlive the host.
    std::unique_ptr<PlimGroundBackground> ground;
    ReaderPaneView* pane = nullptr;

    explicit PaneHost(ReadStudioViewModel& viewModel)
        : ground(std::make_unique<PlimGroundBackground>(PlimProductPalette::deepAmber))
    {
        auto* layout = new QVBoxLayout(ground.get());
        layout->setContentsMargins(0, 0, 0, 0);
        pane = new ReaderPaneView(viewModel, PlimProductPalettes::accentColor(PlimProductPalette::deepAmber), ground.get());
        layout->addWidget(pane);
    }
};

const QSize kPaneSize(900, 760);

// Answers the newest AI request with a text or, through std::unexpected, an error. Requests stay
// in the list once answered, so the last one is always the one just run: the error below goes to
// the second request, not to the five bullets.
void completeAI(StudioSampleSession& session, const StudioAIPort::Result& result)
{
    auto& calls = session.fakes().ai->calls;
    // With no request recorded this does nothing; last() must not be called on an empty list.
    if (!calls.isEmpty())
        calls.last().pending.complete(result);
}

// One session and one pane serve all the shots, so each step starts from what the one before it
// left. What a group opens, it closes again before the next; a shot put in between takes on the
// state at that place.
TavrelGalleryPage page("reader", [](const TavrelGalleryContext& ctx) {
    StudioSampleSession session(true, ctx.language);
    ReadStudioViewModel& vm = session.viewModel();
    const auto& contents = session.contents();
    PaneHost host(vm);

    vm.setSelectedItemID(std::nullopt);
    ctx.shoot(host.ground.get(), QStringLiteral("reader_empty"), kPaneSize);

    vm.setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::highlightsNotebook));
    ctx.shoot(host.ground.get(), QStringLiteral("reader_notebook"), kPaneSize);
    // Back from the notebook to a list of items, so that the shots after this show the reader
    // again.
    vm.setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::inboxUnread));

    vm.selectItem(contents.feedArticleID);
    ctx.shoot(host.ground.get(), QStringLiteral("reader_feed_article"), kPaneSize);
    vm.selectItem(contents.webArticleID);
    ctx.shoot(host.ground.get(), QStringLiteral("reader_web_article"), kPaneSize);
    vm.selectItem(contents.bookID);
    vm.setEPUBChapter(contents.bookID, 1);
    ctx.shoot(host.ground.get(), QStringLiteral("reader_epub"), kPaneSize);
    vm.selectItem(contents.comicID);
    ctx.shoot(host.ground.get(), QStringLiteral("reader_comic"), kPaneSize);

    // Popovers.
    vm.selectItem(contents.feedArticleID);
    // Popovers belong to the pane's own state, not to the view model, and selecting another item
    // is not relied on to close them: each is closed by hand after its shot.
    host.pane->uiState().setShowTypographyPopover(true);
    ctx.shoot(host.ground.get(), QStringLiteral("reader_typography_popover"), kPaneSize);
    host.pane->uiState().setShowTypographyPopover(false);
    vm.selectItem(contents.bookID);
    host.pane->uiState().setShowTOCPopover(true);
    ctx.shoot(host.ground.get(), QStringLiteral("reader_contents_popover"), kPaneSize);
    host.pane->uiState().setShowTOCPopover(false);

    // AI drawer: idle, loading, answer, error.
    vm.selectItem(contents.feedArticleID);
    vm.setShowAIDrawer(true);
    ctx.shoot(host.ground.get(), QStringLiteral("reader_ai_idle"), kPaneSize);
    // The request stays pending in the fake port until completeAI answers it, so the loading state
    // holds still for the shot, with no race against a reply.
    vm.runAIFiveBullets();
    ctx.shoot(host.ground.get(), QStringLiteral("reader_ai_loading"), kPaneSize);
    completeAI(session, QStringLiteral("• Feeds are read offline, with every block kind kept.\n"
                                       "• Highlights stay with the item they were made in.\n"
                                       "• Books and comics open at the page last read.\n"
                                       "• Reading aloud follows the chosen speed and voice.\n"
                                       "• Nothing leaves the machine with a local model."));
    ctx.shoot(host.ground.get(), QStringLiteral("reader_ai_answer"), kPaneSize);
    vm.runAITLDR();
    completeAI(session, std::unexpected(QStringLiteral("Could not reach the local model at http://127.0.0.1:11434 "
                                                       "(connection refused).")));
    ctx.shoot(host.ground.get(), QStringLiteral("reader_ai_error"), kPaneSize);

    // Both drawers, then narrower than both fit.
    vm.setShowHighlightsDrawer(true);
    // The same state twice, at 1220 and then at 900 wide: only the size differs, so the second
    // shot shows how the pane deals with the lack of room.
    ctx.shoot(host.ground.get(), QStringLiteral("reader_both_drawers"), QSize(1220, 760));
    ctx.shoot(host.ground.get(), QStringLiteral("reader_both_drawers_narrow"), kPaneSize);
    vm.setShowHighlightsDrawer(false);
    vm.setShowAIDrawer(false);

    // Read-aloud bar while speaking.
    vm.selectItem(contents.feedArticleID);
    FakeSpeech* speech = session.fakes().speech;
    // In place before playback starts, so the voices are there for whatever asks for them from
    // then on.
    speech->voices = { { QStringLiteral("en-us"), QStringLiteral("English (America)"), QStringLiteral("en"), 1 },
                       { QStringLiteral("tr"), QStringLiteral("Turkish"), QStringLiteral("tr"), 2 } };
    vm.setSpeechRate(1.25);
    vm.playSelectedItemAloud();
    // The fake's fields are plain values that tell nobody when written; changed() afterwards
    // announces them together. A field set after that call would not be announced until the next
    // one.
    speech->progressValue = 0.424;
    speech->snippet = QStringLiteral("every block kind kept, from headings to code");
    speech->changed();
    ctx.shoot(host.ground.get(), QStringLiteral("reader_read_aloud"), kPaneSize);
    // No sound device: the bar says so instead of showing words that are not heard.
    speech->noAudioOutput = true;
    speech->speaking = false;
    speech->progressValue = 0;
    speech->snippet.clear();
    speech->changed();
    ctx.shoot(host.ground.get(), QStringLiteral("reader_read_aloud_no_output"), kPaneSize);
    // Undoes the state without sound and marks the speech as running again, so that the toggle
    // below pauses it rather than starting it.
    speech->noAudioOutput = false;
    speech->speaking = true;
    speech->changed();
    vm.speech().togglePlayPause();
    // The speech began with the feed article; selecting the comic now shows the bar over an item
    // other than the one being read.
    vm.selectItem(contents.comicID);
    ctx.shoot(host.ground.get(), QStringLiteral("reader_read_aloud_comic_paused"), kPaneSize);
    vm.speech().stop();
});

} // namespace
