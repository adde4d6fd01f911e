#include "AddFeedSheetView.h"

#include "LumiformTheme.h"
#include "PlimGlassComponents.h"
#include "PlimTypography.h"
#include "ReadStudioViewModel.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace {

bool isSubscription(const std::optional<StudioConfirmationRequest>& request)
{
    return request && request->kind == StudioConfirmationRequest::Kind::subscribeFeed;
}

} // namespace

AddFeedSheetView::AddFeedSheetView(ReadStudioViewModel& viewModel, QWidget* parent)
    : StudioSheetFrame(QStringLiteral("dot.radiowaves.up.forward"), 460, parent)
    , m_viewModel(viewModel)
{
    setObjectName(QStringLiteral("AddFeedSheetView"));

    m_note = plimLabel(QString(), plimFont(PlimTextStyle::caption), PlimGlassTokens::warning(), this);
    m_note->setObjectName(QStringLiteral("confirmationNote"));
    m_note->setWordWrap(true);
    m_note->hide();
    contentLayout()->addWidget(m_note);

    m_url = makeField(QStringLiteral("https://example.com/feed.atom"), this);
    m_url->setObjectName(QStringLiteral("feedURLField"));
    m_urlCaption = addCaptionedField(QString(), m_url);
    m_folder = makeField(QStringLiteral("Tech"), this);
    m_folder->setObjectName(QStringLiteral("feedFolderField"));
    m_folder->setText(QStringLiteral("Tech"));
    m_folderCaption = addCaptionedField(QString(), m_folder);

    m_importOPML = new PlimGlassButton(QString(), false, this);
    m_importOPML->setObjectName(QStringLiteral("importOPMLButton"));
    m_cancel = new PlimGlassButton(QString(), false, this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_subscribe = new PlimPrimaryButton(QString(), this);
    m_subscribe->setObjectName(QStringLiteral("subscribeButton"));
    addButtonRow({ m_importOPML }, { m_cancel, m_subscribe });

    connect(this, &StudioSheetFrame::closeRequested, this, &AddFeedSheetView::cancel);
    connect(m_cancel, &QAbstractButton::clicked, this, &AddFeedSheetView::cancel);
    connect(m_subscribe, &QAbstractButton::clicked, this, &AddFeedSheetView::submit);
    connect(m_importOPML, &QAbstractButton::clicked, this, [this] {
        ReadStudioViewModel& viewModel = m_viewModel;
        cancel();
        viewModel.importOPMLPanel();
    });
    for (QLineEdit* field : { m_url, m_folder }) {
        connect(field, &QLineEdit::textChanged, this, &AddFeedSheetView::updateControls);
        connect(field, &QLineEdit::returnPressed, this, [this] {
            if (canSubmit())
                submit();
        });
    }
    connect(&m_viewModel, &ReadStudioViewModel::isSyncingFeedsChanged, this, &AddFeedSheetView::updateControls);
    connect(&m_viewModel, &ReadStudioViewModel::languageChanged, this, &AddFeedSheetView::retranslate);
    connect(&m_viewModel, &ReadStudioViewModel::pendingConfirmationChanged, this, &AddFeedSheetView::applyPendingRequest);
    connect(&m_viewModel, &ReadStudioViewModel::showAddFeedSheetChanged, this, [this] {
        // Closed from anywhere: whatever is still running reports to nobody.
        if (!m_viewModel.showAddFeedSheet())
            m_closed = true;
    });

    applyPendingRequest();
    retranslate();
    setFocusProxy(m_url);
}

QAbstractButton* AddFeedSheetView::subscribeButton() const
{
    return m_subscribe;
}

bool AddFeedSheetView::isConfirmingRequest() const
{
    return isSubscription(m_viewModel.pendingConfirmation());
}

bool AddFeedSheetView::canSubmit() const
{
    return !m_running && !m_closed && !m_viewModel.isSyncingFeeds() && !m_url->text().trimmed().isEmpty();
}

void AddFeedSheetView::submit()
{
    if (!canSubmit())
        return;
    m_running = true;
    updateControls();
    const QString url = m_url->text();
    const QString folder = m_folder->text();
    QPointer<AddFeedSheetView> self(this);
    auto done = [self](bool succeeded) {
        if (self && !self->m_closed)
            self->finish(succeeded);
    };
    const auto& pending = m_viewModel.pendingConfirmation();
    if (isSubscription(pending)) {
        if (pending->url == url.trimmed() && pending->folder == folder) {
            m_viewModel.confirmPendingRequest(done);
            return;
        }
        // The user changed the request: what is typed is subscribed instead.
        m_viewModel.dismissPendingRequest();
    }
    m_viewModel.addFeed(url, folder, done);
}

void AddFeedSheetView::finish(bool succeeded)
{
    m_running = false;
    if (succeeded && !isConfirmingRequest()) {
        close();
        return;
    }
    updateControls();
}

void AddFeedSheetView::cancel()
{
    if (m_closed)
        return;
    if (isConfirmingRequest())
        m_viewModel.dismissPendingRequest();
    close();
}

void AddFeedSheetView::close()
{
    m_closed = true;
    m_viewModel.setShowAddFeedSheet(false);
}

void AddFeedSheetView::applyPendingRequest()
{
    const auto& pending = m_viewModel.pendingConfirmation();
    if (isSubscription(pending) && !m_running) {
        m_url->setText(pending->url);
        m_folder->setText(pending->folder);
    }
    m_note->setVisible(isSubscription(pending));
    updateControls();
}

void AddFeedSheetView::retranslate()
{
    const ReadStudioViewModel& vm = m_viewModel;
    setTitle(vm.t(QStringLiteral("Add RSS / Atom / JSON Feed"), QStringLiteral("RSS / Atom / JSON Besleme Ekle")));
    const QString close = vm.t(QStringLiteral("Close"), QStringLiteral("Kapat"));
    closeButton()->setAccessibleName(close);
    closeButton()->setToolTip(plimToolTip(close));
    m_note->setText(vm.t(QStringLiteral("Tavrel was asked from outside to subscribe to this feed. Nothing is fetched until you subscribe."),
                         QStringLiteral("Tavrel'den dışarıdan bu beslemeye abone olması istendi. Siz abone olana kadar hiçbir şey indirilmez.")));
    m_urlCaption->setText(vm.t(QStringLiteral("Feed URL"), QStringLiteral("Besleme Adresi (URL)")));
    m_folderCaption->setText(vm.t(QStringLiteral("Folder / Category"), QStringLiteral("Klasör / Kategori")));
    m_importOPML->setText(vm.t(QStringLiteral("Import OPML…"), QStringLiteral("OPML İçe Aktar…")));
    m_cancel->setText(vm.t(QStringLiteral("Cancel"), QStringLiteral("Vazgeç")));
    updateControls();
}

void AddFeedSheetView::updateControls()
{
    const bool busy = m_running || m_viewModel.isSyncingFeeds();
    m_subscribe->setText(busy ? m_viewModel.t(QStringLiteral("Subscribing…"), QStringLiteral("Ekleniyor…"))
                              : m_viewModel.t(QStringLiteral("Subscribe"), QStringLiteral("Abone Ol")));
    m_subscribe->setEnabled(canSubmit());
}
