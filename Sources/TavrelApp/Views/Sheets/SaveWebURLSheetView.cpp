#include "SaveWebURLSheetView.h"

#include "LumiformTheme.h"
#include "PlimGlassComponents.h"
#include "PlimTypography.h"
#include "ReadStudioViewModel.h"
#include "ReadURLCommand.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace {

bool isSave(const std::optional<StudioConfirmationRequest>& request)
{
    return request && request->kind == StudioConfirmationRequest::Kind::saveURL;
}

} // namespace

SaveWebURLSheetView::SaveWebURLSheetView(ReadStudioViewModel& viewModel, QWidget* parent)
    : StudioSheetFrame(QStringLiteral("globe"), 480, parent)
    , m_viewModel(viewModel)
{
    setObjectName(QStringLiteral("SaveWebURLSheetView"));

    m_description = plimLabel(QString(), plimFont(PlimTextStyle::caption), PlimGlassTokens::textSecondary(), this);
    m_description->setObjectName(QStringLiteral("sheetDescription"));
    m_description->setWordWrap(true);
    contentLayout()->addWidget(m_description);

    m_note = plimLabel(QString(), plimFont(PlimTextStyle::caption), PlimGlassTokens::warning(), this);
    m_note->setObjectName(QStringLiteral("confirmationNote"));
    m_note->setWordWrap(true);
    m_note->hide();
    contentLayout()->addWidget(m_note);

    m_url = makeField(QStringLiteral("https://example.com/articles/offline-reading"), this);
    m_url->setObjectName(QStringLiteral("pageURLField"));
    contentLayout()->addWidget(m_url);

    m_paste = new PlimGlassButton(QString(), false, this);
    m_paste->setObjectName(QStringLiteral("pasteClipboardButton"));
    m_cancel = new PlimGlassButton(QString(), false, this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_save = new PlimPrimaryButton(QString(), this);
    m_save->setObjectName(QStringLiteral("saveOfflineButton"));
    addButtonRow({ m_paste }, { m_cancel, m_save });

    connect(this, &StudioSheetFrame::closeRequested, this, &SaveWebURLSheetView::cancel);
    connect(m_cancel, &QAbstractButton::clicked, this, &SaveWebURLSheetView::cancel);
    connect(m_save, &QAbstractButton::clicked, this, &SaveWebURLSheetView::triggerSave);
    connect(m_paste, &QAbstractButton::clicked, this, &SaveWebURLSheetView::pasteClipboard);
    connect(m_url, &QLineEdit::textChanged, this, &SaveWebURLSheetView::updateControls);
    connect(m_url, &QLineEdit::returnPressed, this, &SaveWebURLSheetView::triggerSave);
    connect(&m_viewModel, &ReadStudioViewModel::isArchivingURLChanged, this, &SaveWebURLSheetView::updateControls);
    connect(&m_viewModel, &ReadStudioViewModel::languageChanged, this, &SaveWebURLSheetView::retranslate);
    connect(&m_viewModel, &ReadStudioViewModel::pendingConfirmationChanged, this, &SaveWebURLSheetView::applyPendingRequest);
    connect(&m_viewModel, &ReadStudioViewModel::showSaveURLSheetChanged, this, [this] {
        if (!m_viewModel.showSaveURLSheet())
            m_closed = true;
    });

    prefillFromClipboard();
    applyPendingRequest();
    retranslate();
    setFocusProxy(m_url);
}

QAbstractButton* SaveWebURLSheetView::saveButton() const
{
    return m_save;
}

bool SaveWebURLSheetView::isConfirmingRequest() const
{
    return isSave(m_viewModel.pendingConfirmation());
}

void SaveWebURLSheetView::triggerSave()
{
    // Return in the field saves even while the button's rule says no, but never a second
    // time while a save runs.
    if (m_running || m_closed || m_viewModel.isArchivingURL())
        return;
    m_running = true;
    updateControls();
    const QString url = m_url->text();
    QPointer<SaveWebURLSheetView> self(this);
    auto done = [self](bool succeeded) {
        if (self && !self->m_closed)
            self->finish(succeeded);
    };
    const auto& pending = m_viewModel.pendingConfirmation();
    if (isSave(pending)) {
        if (pending->url == url.trimmed()) {
            m_viewModel.confirmPendingRequest(done);
            return;
        }
        m_viewModel.dismissPendingRequest();
    }
    m_viewModel.saveWebURL(url, true, done);
}

void SaveWebURLSheetView::finish(bool succeeded)
{
    m_running = false;
    if (succeeded && !isConfirmingRequest()) {
        close();
        return;
    }
    updateControls();
}

void SaveWebURLSheetView::pasteClipboard()
{
    const std::optional<QString> text = m_viewModel.clipboardText();
    if (!text)
        return;
    m_url->setText(text->trimmed());
}

void SaveWebURLSheetView::cancel()
{
    if (m_closed)
        return;
    if (isConfirmingRequest())
        m_viewModel.dismissPendingRequest();
    close();
}

void SaveWebURLSheetView::close()
{
    m_closed = true;
    m_viewModel.setShowSaveURLSheet(false);
}

void SaveWebURLSheetView::prefillFromClipboard()
{
    const std::optional<QString> text = m_viewModel.clipboardText();
    if (!text || !ReadURLCommand::validatedWebURL(*text))
        return;
    // The text as the clipboard holds it (a bare host stays bare); saving normalises it.
    m_url->setText(text->trimmed());
}

void SaveWebURLSheetView::applyPendingRequest()
{
    const auto& pending = m_viewModel.pendingConfirmation();
    if (isSave(pending) && !m_running)
        m_url->setText(pending->url);
    m_note->setVisible(isSave(pending));
    updateControls();
}

void SaveWebURLSheetView::retranslate()
{
    const ReadStudioViewModel& vm = m_viewModel;
    setTitle(vm.t(QStringLiteral("Save Web Article Offline"), QStringLiteral("Web Makalesini Çevrimdışı Kaydet")));
    const QString close = vm.t(QStringLiteral("Close"), QStringLiteral("Kapat"));
    closeButton()->setAccessibleName(close);
    closeButton()->setToolTip(plimToolTip(close));
    m_description->setText(
        vm.t(QStringLiteral("Tavrel strips ads, cookie banners, and clutter, then archives the clean article 100% offline."),
             QStringLiteral("Tavrel reklamları, çerez bildirimlerini ve kalabalığı temizler; makaleyi %100 çevrimdışı arşivler.")));
    m_note->setText(vm.t(QStringLiteral("Tavrel was asked from outside to save this page. Nothing is fetched until you save it."),
                         QStringLiteral("Tavrel'den dışarıdan bu sayfayı kaydetmesi istendi. Siz kaydedene kadar hiçbir şey indirilmez.")));
    m_paste->setText(vm.t(QStringLiteral("Paste Clipboard"), QStringLiteral("Panodan Yapıştır")));
    m_cancel->setText(vm.t(QStringLiteral("Cancel"), QStringLiteral("Vazgeç")));
    updateControls();
}

void SaveWebURLSheetView::updateControls()
{
    const bool busy = m_running || m_viewModel.isArchivingURL();
    m_save->setText(busy ? m_viewModel.t(QStringLiteral("Archiving…"), QStringLiteral("Kaydediliyor…"))
                         : m_viewModel.t(QStringLiteral("Save Offline"), QStringLiteral("Çevrimdışı Kaydet")));
    m_save->setEnabled(!busy && !m_closed && !m_url->text().trimmed().isEmpty());
}
