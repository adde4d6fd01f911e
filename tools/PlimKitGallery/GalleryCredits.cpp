// The credits views in their main states: the sign-in block, the header pill and the wallet
// popover, over a stand-in account with fixed values.
#include "PlimKitGallery.h"

#include "FakeCreditsAccount.h"
#include "LumiformTheme.h"
#include "PlimCreditsAuthBlock.h"

#include <QVBoxLayout>

namespace {

const QColor kAccent(255, 169, 92);

PlimDeviceSignInStart sampleDeviceStart()
{
    PlimDeviceSignInStart start;
    start.deviceCode = QStringLiteral("dc");
    start.userCode = QStringLiteral("WXYZ-2345");
    start.verificationURI = QStringLiteral("https://korvahn.com/device");
    start.verificationURIComplete = QStringLiteral("https://korvahn.com/device?code=WXYZ-2345");
    return start;
}

// Several widgets one under the other, 14 apart.
QWidget* column(std::initializer_list<QWidget*> widgets)
{
    auto* host = new QWidget;
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    for (QWidget* widget : widgets) {
        layout->addWidget(widget);
    }
    return host;
}

void renderAuthBlock(PlimLanguage language, Qt::LayoutDirection direction, const QString& prefix)
{
    {
        FakeCreditsAccount idle;
        FakeCreditsAccount browser;
        browser.signingIn = true;
        auto* withToken = new PlimCreditsAuthBlock(&idle, kAccent, language, true);
        withToken->uiState().toggleManualToken();
        withToken->uiState().setManualTokenInput(QStringLiteral("kv_live_0123456789"));
        galleryShoot(column({new PlimCreditsAuthBlock(&idle, kAccent, language, true), withToken,
                             new PlimCreditsAuthBlock(&browser, kAccent, language, true)}),
                     prefix + QStringLiteral("credits_auth_signed_out_token_browser"), direction, QSize(440, 0));
    }
    {
        FakeCreditsAccount device;
        device.signingIn = true;
        device.pending = sampleDeviceStart();
        auto* copied = new PlimCreditsAuthBlock(&device, kAccent, language, false);
        copied->uiState().copyCode(device.pending->userCode);
        galleryShoot(column({new PlimCreditsAuthBlock(&device, kAccent, language, false), copied}),
                     prefix + QStringLiteral("credits_auth_device_code"), direction, QSize(440, 0));
    }
    {
        FakeCreditsAccount signedIn;
        signedIn.signedIn = true;
        auto* unfolded = new PlimCreditsAuthBlock(&signedIn, kAccent, language, true);
        unfolded->uiState().toggleReconnectOptions();
        galleryShoot(column({new PlimCreditsAuthBlock(&signedIn, kAccent, language, true), unfolded}),
                     prefix + QStringLiteral("credits_auth_signed_in_folded_unfolded"), direction, QSize(440, 0));
    }
}

const PlimGalleryPage page("credits", [](PlimLanguage language, Qt::LayoutDirection direction, const QString& prefix) {
    renderAuthBlock(language, direction, prefix);
});

} // namespace
