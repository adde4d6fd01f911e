/*
 * Takes a feed address and a folder and passes them to the view model's addFeed through the
 * inherited run, which supplies the completion callback. Edits in either field, changes of the
 * syncing state and language changes lead to updateControls, which words the Subscribe button and
 * enables it by canSubmit, the same test that submit makes before it starts. The constructor
 * creates and connects the widgets first and applies a pending outside request and the texts last,
 * because those steps write into the widgets.
 */
#include "AddFeedSheetView.h"

#include "PlimGlassComponents.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

AddFeedSheetView::AddFeedSheetView(ReadStudioViewModel& viewModel, QWidget* parent)
    : StudioRequestSheet(viewModel, Kind::subscribeFeed, QStringLiteral("dot.radiowaves.up.forward"), 460, parent)
{
    setObjectName(QStringLiteral("AddFeedSheetView"));
    contentLayout()->addWidget(confirmationNote());
    m_url = makeField(QStringLiteral("https://example.com/feed.atom"), this);
    m_url->setObjectName(QStringLiteral("feedURLField"));
    // One character past the longest address: a longer one pasted here is refused on
    // subscribing, never subscribed cut.
    m_url->setMaxLength(int(ReadStudioViewModel::longestAddress) + 1);
    m_urlCaption = addCaptionedField(QString(), m_url);
    m_folder = makeField(QStringLiteral("Tech"), this);
    m_folder->setObjectName(QStringLiteral("feedFolderField"));
    // This is real text, not just the placeholder above: a user who leaves the field alone
    // subscribes into "Tech".
    m_folder->setText(QStringLiteral("Tech"));
    m_folderCaption = addCaptionedField(QString(), m_folder);

    m_importOPML = new PlimGlassButton(QString(), false, this);
    m_importOPML->setObjectName(QStringLiteral("importOPMLButton"));
    m_subscribe = new PlimPrimaryButton(QString(), this);
    m_subscribe->setObjectName(QStringLiteral("subscribeButton"));
    addButtonRow({ m_importOPML }, { cancelButton(), m_subscribe });

    connect(m_subscribe, &QAbstractButton::clicked, this, &AddFeedSheetView::submit);
    connect(m_importOPML, &QAbstractButton::clicked, this, [this] {
        // The view model is fetched before cancel, so the import that follows needs nothing from
        // the sheet once it has been cancelled.
        ReadStudioViewModel& vm = this->viewModel();
        cancel();
        vm.importOPMLPanel();
    });
    for (QLineEdit* field : { m_url, m_folder }) {
        connect(field, &QLineEdit::textChanged, this, &AddFeedSheetView::updateControls);
        connect(field, &QLineEdit::returnPressed, this, &AddFeedSheetView::submit);
    }
    connect(&viewModel, &ReadStudioViewModel::isSyncingFeedsChanged, this, &AddFeedSheetView::updateControls);
    connect(&viewModel, &ReadStudioViewModel::languageChanged, this, &AddFeedSheetView::retranslate);

    // Needs the buttons to exist already: text put into a field emits textChanged, and
    // updateControls then uses m_subscribe.
    applyPendingRequest();
    retranslate();
    setFocusProxy(m_url);
}

QAbstractButton* AddFeedSheetView::subscribeButton() const
{
    return m_subscribe;
}

bool AddFeedSheetView::canSubmit() const
{
    // An address of spaces alone counts as empty. The folder is not tested, so an empty one does
    // not block subscribing.
    return !isRunning() && !isClosed() && !viewModel().isSyncingFeeds() && !m_url->text().trimmed().isEmpty();
}

void AddFeedSheetView::submit()
{
    // Return in a field arrives here whatever the button's state, so disabling the button would
    // not be enough to stop a second run.
    if (!canSubmit())
        return;
    const QString url = m_url->text();
    const QString folder = m_folder->text();
    const auto pending = pendingRequest();
    const bool confirms = pending && pending->url == url.trimmed() && pending->folder == folder;
    run(confirms, [this, url, folder](std::function<void(bool)> done) { viewModel().addFeed(url, folder, std::move(done)); });
}

void AddFeedSheetView::setSheetShown(bool shown)
{
    viewModel().setShowAddFeedSheet(shown);
}

bool AddFeedSheetView::isSheetShown() const
{
    return viewModel().showAddFeedSheet();
}

void AddFeedSheetView::fillIn(const StudioConfirmationRequest& request)
{
    // Replaces the default folder too, even with an empty one. Left untouched, the fields then
    // match the request in submit.
    m_url->setText(request.url);
    m_folder->setText(request.folder);
}

void AddFeedSheetView::retranslate()
{
    const ReadStudioViewModel& vm = viewModel();
    setTitle(vm.t(QStringLiteral("Add RSS / Atom / JSON Feed"), QStringLiteral("RSS / Atom / JSON Besleme Ekle")));
    retranslateCommon(
        QStringLiteral("Tavrel was asked from outside to subscribe to this feed. Nothing is fetched until you subscribe."),
        QStringLiteral("Tavrel'den dışarıdan bu beslemeye abone olması istendi. Siz abone olana kadar hiçbir şey indirilmez."));
    m_urlCaption->setText(vm.t(QStringLiteral("Feed URL"), QStringLiteral("Besleme Adresi (URL)")));
    m_folderCaption->setText(vm.t(QStringLiteral("Folder / Category"), QStringLiteral("Klasör / Kategori")));
    m_importOPML->setText(vm.t(QStringLiteral("Import OPML…"), QStringLiteral("OPML İçe Aktar…")));
    updateControls();
}

void AddFeedSheetView::updateControls()
{
    const bool busy = isRunning() || viewModel().isSyncingFeeds();
    // The busy wording also appears while a sync started elsewhere runs. With nothing running and
    // an empty address, the button reads "Subscribe" but stays disabled.
    m_subscribe->setText(busy ? viewModel().t(QStringLiteral("Subscribing…"), QStringLiteral("Ekleniyor…"))
                              : viewModel().t(QStringLiteral("Subscribe"), QStringLiteral("Abone Ol")));
    m_subscribe->setEnabled(canSubmit());
}
