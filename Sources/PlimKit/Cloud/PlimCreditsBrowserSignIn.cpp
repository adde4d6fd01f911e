// The browser sign-in of PlimCreditsAccountManager: PKCE, the portal's connect page and the
// one-shot loopback listener that receives its redirect.
#include "PlimCreditsAccountManager.h"

#include "PlimCreditsAccountStore.h"
#include "PlimServiceLocation.h"
#include "PlimLoopbackHTTP.h"
#include "PlimText.h"
#include "PlimURLOpener.h"

#include <QUrl>

#include <unistd.h>

namespace {

// Closes a descriptor when the attempt ends, whatever way it ends.
class ScopedFD {
public:
    // The default of -1 stands for "owns nothing", which the destructor skips. Descriptor 0 is a
    // valid one and would be closed.
    explicit ScopedFD(int fd = -1) : m_fd(fd) { }
    ~ScopedFD()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    // A copy would close the same number twice, and the second close could hit a descriptor that
    // another thread has opened in between.
    ScopedFD(const ScopedFD&) = delete;
    ScopedFD& operator=(const ScopedFD&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};


QString queryValue(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

} // namespace

// Blocks the calling thread until the redirect arrives, the time runs out or the attempt is
// cancelled, and then for the code exchange as well. On success the token is already saved,
// because redeemConnectCode stores it before returning it.
PlimCreditsResult<QString> PlimCreditsAccountManager::startOneClickSignIn(const QString& portalBase, double timeoutSeconds,
                                                                          bool openBrowser, bool syncSharedStore,
                                                                          std::function<void(const QUrl&)> onConnectURLReady,
                                                                          std::optional<PlimCancellationToken> cancellation)
{
    const auto verifier = PlimPKCECrypto::randomBase64URL(32);
    const auto state = PlimPKCECrypto::randomBase64URL(16);
    if (!verifier || !state) {
        return std::unexpected(PlimCreditsError::signInFailed(
            plimText(QStringLiteral("This computer could not provide secure random numbers for the sign-in."),
                     QStringLiteral("Bu bilgisayar oturum açma için güvenli rastgele sayı üretemedi."))));
    }
    // Only this digest goes into the URL. The verifier stays in memory until redeemConnectCode
    // sends it, so the code from the redirect is of no use without it.
    const QString challenge = PlimPKCECrypto::sha256Base64URL(*verifier);

    // Bound before the URL is built, because the port chosen here becomes part of redirect_uri.
    const auto bound = PlimLoopbackHTTP::bindEphemeralLoopback();
    if (!bound) {
        return std::unexpected(bound.error());
    }
    const ScopedFD listener(bound->first);
    // Shared with the cancel callback, which holds its own reference, so the signal outlives this
    // function if a callback still has it.
    const auto signal = std::make_shared<PlimLoopbackCancelSignal>();

    QUrl connectURL(PlimServiceLocation::trimmedSlashes(portalBase) + QStringLiteral("/baglan"), QUrl::StrictMode);
    if (!connectURL.isValid() || PlimHTTPClient::validateURL(connectURL)) {
        return std::unexpected(PlimCreditsError::invalidGatewayURL());
    }
    const QString query = QStringLiteral("redirect_uri=") + queryValue(QStringLiteral("http://127.0.0.1:%1").arg(bound->second))
        + QStringLiteral("&code_challenge=") + queryValue(challenge) + QStringLiteral("&code_challenge_method=S256")
        + QStringLiteral("&state=") + queryValue(*state) + QStringLiteral("&client=") + queryValue(currentAppHeader());
    connectURL.setQuery(query, QUrl::StrictMode);
    if (!connectURL.isValid()) {
        return std::unexpected(PlimCreditsError::invalidGatewayURL());
    }

    // Registered before the URL is handed out, so a cancel made from onConnectURLReady already
    // reaches the signal.
    std::optional<quint64> cancelRegistration;
    if (cancellation) {
        cancelRegistration = cancellation->addCallback([signal] { signal->cancel(); });
    }
    if (onConnectURLReady) {
        onConnectURLReady(connectURL);
    }
    if (openBrowser) {
        PlimURLOpener::open(connectURL);
    }
    auto hit = PlimLoopbackHTTP::blockingAcceptLoop(listener.get(), *state, timeoutSeconds, *signal);
    if (cancelRegistration) {
        cancellation->removeCallback(*cancelRegistration);
    }
    signal->close();
    if (!hit) {
        return std::unexpected(hit.error());
    }
    // The browser's connection stays open during the code exchange, so the page it gets tells the
    // real outcome.
    const ScopedFD browser(hit->clientFD);
    const PlimLanguage language = PlimLanguage::current();
    auto token = redeemConnectCode(hit->code, *verifier, cancellation);
    if (!token) {
        PlimLoopbackHTTP::writeRawResponse(browser.get(), PlimLoopbackHTTP::codeRejectedPage(language));
        return std::unexpected(token.error());
    }
    PlimLoopbackHTTP::writeRawResponse(browser.get(), PlimLoopbackHTTP::connectedPage(language));
    if (syncSharedStore) {
        PlimCreditsAccountStore::refreshSharedAndWait();
    }
    return token;
}
