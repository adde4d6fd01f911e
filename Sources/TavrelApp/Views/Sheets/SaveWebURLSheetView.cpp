/*
 * Takes one page address and hands it to the view model's saveWebURL through the inherited run.
 * The field can be filled from the clipboard on opening, from a pending outside request, by the
 * paste button or by typing, and each change of its text refreshes the save button through
 * updateControls. The view model's archiving state drives the same refresh, so the button also
 * follows a save that was not started here.
 */
#include "SaveWebURLSheetView.h"

#include "LumiformTheme.h"
#include "PlimGlassComponents.h"
#include "PlimTypography.h"
#include "ReadURLCommand.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

SaveWebURLSheetView::SaveWebURLSheetView(ReadStudioViewModel& viewModel, QWidget* parent)
    : StudioRequestSheet(viewModel, Kind::saveURL, QStringLiteral("globe"), 480, parent)
{
    setObjectName(QStringLiteral("SaveWebURLSheetView"));
    m_description = plimLabel(QString(), plimFont(PlimTextStyle::caption), PlimGlassTokens::textSecondary(), this);
    m_description->setObjectName(QStringLiteral("sheetDescription"));
    m_description->setWordWrap(true);
    contentLayout()->addWidget(m_description);
    contentLayout()->addWidget(confirmationNote());
    m_url = makeField(QStringLiteral("https://example.com/articles/offline-reading"), this);
    m_url->setObjectName(QStringLiteral("pageURLField"));
    // One character past the longest address: a longer one pasted here is refused on
    // saving, never saved cut.
    m_url->setMaxLength(int(ReadStudioViewModel::longestAddress) + 1);
    contentLayout()->addWidget(m_url);

    m_paste = new PlimGlassButton(QString(), false, this);
    m_paste->setObjectName(QStringLiteral("pasteClipboardButton"));
    m_save = new PlimPrimaryButton(QString(), this);
    m_save->setObjectName(QStringLiteral("saveOfflineButton"));
    addButtonRow({ m_paste }, { cancelButton(), m_save });

    connect(m_save, &QAbstractButton::clicked, this, &SaveWebURLSheetView::triggerSave);
    connect(m_paste, &QAbstractButton::clicked, this, &SaveWebURLSheetView::pasteClipboard);
    connect(m_url, &QLineEdit::textChanged, this, &SaveWebURLSheetView::updateControls);
    connect(m_url, &QLineEdit::returnPressed, this, &SaveWebURLSheetView::triggerSave);
    connect(&viewModel, &ReadStudioViewModel::isArchivingURLChanged, this, &SaveWebURLSheetView::updateControls);
    connect(&viewModel, &ReadStudioViewModel::languageChanged, this, &SaveWebURLSheetView::retranslate);

    // The order decides which address wins: a pending request is applied after the clipboard and
    // replaces what it put there. Both come after the connections, so the button's state follows
    // the text.
    prefillFromClipboard();
    applyPendingRequest();
    retranslate();
    setFocusProxy(m_url);
}

QAbstractButton* SaveWebURLSheetView::saveButton() const
{
    return m_save;
}

void SaveWebURLSheetView::triggerSave()
{
    // Return in the field saves even while the button's rule says no, but never a second
    // time while a save runs.
    if (viewModel().isArchivingURL())
        return;
    // Copied here and captured by value, so edits made while the save runs do not reach it.
    const QString url = m_url->text();
    const auto pending = pendingRequest();
    run(pending && pending->url == url.trimmed(),
        [this, url](std::function<void(bool)> done) { viewModel().saveWebURL(url, true, std::move(done)); });
}

void SaveWebURLSheetView::pasteClipboard()
{
    // Replaces the whole field, not just a selection. Unlike the prefill on opening, it takes any
    // text without checking that it is a web address; a clipboard without text leaves the field as
    // it was.
    if (const std::optional<QString> text = viewModel().clipboardText())
        m_url->setText(text->trimmed());
}

void SaveWebURLSheetView::prefillFromClipboard()
{
    // Runs without the user asking, so it is stricter than the paste button: text that is overlong
    // or does not validate as a web address leaves the field empty, with its placeholder showing.
    // The validated result serves only as a test and is not what goes into the field.
    const std::optional<QString> text = viewModel().clipboardText();
    if (!text || ReadURLCommand::isOverlongAddress(*text) || !ReadURLCommand::validatedWebURL(*text))
        return;
    // The text as the clipboard holds it (a bare host stays bare); saving normalises it.
    m_url->setText(text->trimmed());
}

void SaveWebURLSheetView::setSheetShown(bool shown)
{
    viewModel().setShowSaveURLSheet(shown);
}

bool SaveWebURLSheetView::isSheetShown() const
{
    return viewModel().showSaveURLSheet();
}

void SaveWebURLSheetView::fillIn(const StudioConfirmationRequest& request)
{
    // Overwrites an address taken from the clipboard. The textChanged this emits brings the save
    // button up to date.
    m_url->setText(request.url);
}

void SaveWebURLSheetView::retranslate()
{
    const ReadStudioViewModel& vm = viewModel();
    setTitle(vm.t(QStringLiteral("Save Web Article Offline"), QStringLiteral("Web Makalesini Çevrimdışı Kaydet")));
    retranslateCommon(QStringLiteral("Tavrel was asked from outside to save this page. Nothing is fetched until you save it."),
                      QStringLiteral("Tavrel'den dışarıdan bu sayfayı kaydetmesi istendi. Siz kaydedene kadar hiçbir şey indirilmez."));
    m_description->setText(
        vm.t(QStringLiteral("Tavrel strips ads, cookie banners, and clutter, then archives the clean article 100% offline."),
             QStringLiteral("Tavrel reklamları, çerez bildirimlerini ve kalabalığı temizler; makaleyi %100 çevrimdışı arşivler.")));
    m_paste->setText(vm.t(QStringLiteral("Paste Clipboard"), QStringLiteral("Panodan Yapıştır")));
    // The save button's wording depends on both the language and the busy state, so it is set
    // there rather than here.
    updateControls();
}

void SaveWebURLSheetView::updateControls()
{
    // Either source is enough: this sheet's own run, or archiving reported by the view model.
    const bool busy = isRunning() || viewModel().isArchivingURL();
    m_save->setText(busy ? viewModel().t(QStringLiteral("Archiving…"), QStringLiteral("Kaydediliyor…"))
                         : viewModel().t(QStringLiteral("Save Offline"), QStringLiteral("Çevrimdışı Kaydet")));
    // Governs the button alone; Return goes straight to triggerSave, which makes its own test.
    // Text of spaces only keeps the button disabled.
    m_save->setEnabled(!busy && !isClosed() && !m_url->text().trimmed().isEmpty());
}
