#pragma once

// The kit's client of the maker's credits gateway: where the gateway is, which application
// is calling, the portal pages, the account token file shared by every application of the
// suite, the gateway's account calls and the browser sign-in.
//
// Every operation is blocking and may be called from any thread except the GUI thread
// (the static ones also from the GUI thread). Reads and writes of the token files are
// serialised by the manager; a network call does not hold that lock while it waits.
//
// The bearer token only travels to an https gateway, or to a plain-http gateway on this
// computer (127.0.0.0/8, ::1, localhost); any other gateway address is refused with
// `insecureGatewayURL` before anything is sent.

#include "PlimCreditsRecords.h"
#include "PlimGatewayLocation.h"
#include "PlimHTTPClient.h"
#include "PlimLanguage.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class PlimCreditsAccountManager {
public:
    static constexpr const char* defaultGatewayURL = PlimGatewayLocation::defaultGatewayURL;
    static constexpr const char* defaultPortalURL = PlimGatewayLocation::defaultPortalURL;
    static constexpr const char* gatewayURLDefaultsKey = PlimGatewayLocation::gatewayURLDefaultsKey;
    // Member name prefix of a token in the token file, followed by the gateway base URL.
    static constexpr const char* tokenKeyPrefix = "account-token ";

    // `accountDirectory`: folder of the token file; without it the environment
    // (KORVAHN_ACCOUNT_DIR, else GRENLOW_ACCOUNT_DIR) or ~/.local/share/Korvahn decides.
    // `legacySeoDirectory`: folder of the second token file, at the suite's former location:
    // read after the primary one, written alongside it and cleared on sign-out; used only
    // with `accountDirectory` (without it, the default folders come with their own). When
    // that folder is a symbolic link it is left alone: neither read, written nor cleared.
    // `client`: the HTTP client of every call (nullptr: PlimHTTPClient::shared()).
    explicit PlimCreditsAccountManager(std::optional<QString> accountDirectory = std::nullopt,
                                       std::optional<QString> legacySeoDirectory = std::nullopt,
                                       std::optional<QString> gatewayURLOverride = std::nullopt,
                                       const PlimHTTPClient* client = nullptr);

    // The process-wide manager (no account directory, no override, the shared client).
    static const std::shared_ptr<PlimCreditsAccountManager>& shared();

    // ---- Location, application header, portal pages (any thread) ----

    // Gateway base URL: override, KORVAHN_API_URL, user default, built-in; trimmed, no
    // leading or trailing "/". Not validated.
    static QString resolvedGatewayURL(const std::optional<QString>& override = std::nullopt);
    // "<application name>/<version> Linux", sent as X-Pemrin-App and as the sign-in client.
    static QString currentAppHeader();
    // The portal's top-up page ("/kredi" in Turkish, else "/en/credits").
    static std::optional<QUrl> topUpURL(const QString& portalBase, PlimLanguage language);
    // The portal's usage page ("/kullanim" in Turkish, else "/en/usage").
    static std::optional<QUrl> budgetsURL(const QString& portalBase, PlimLanguage language);
    // True when a bearer token may be sent to `url`: https, or http to this computer.
    static bool isTrustedTransport(const QUrl& url);
    // An address from the gateway (portal, device verification page) that may be opened:
    // https, or http to this computer. Nothing otherwise.
    static std::optional<QUrl> openableServerURL(const QString& text);
    // RFC 6750 token characters only (A-Z a-z 0-9 - . _ ~ + / then "=" padding), not empty.
    static bool isWellFormedToken(const QString& token);

    const QString& primaryAccountFile() const { return m_primaryAccountFile; }
    const std::optional<QString>& legacySeoAccountFile() const { return m_legacySeoAccountFile; }
    const std::optional<QString>& gatewayURLOverride() const { return m_gatewayURLOverride; }
    // The base URL every instance operation uses.
    QString gatewayURL() const { return resolvedGatewayURL(m_gatewayURLOverride); }

    // ---- Token file ----

    // The token stored for the current gateway base URL (primary file, then legacy file).
    std::optional<QString> savedToken() const;
    // Stores the trimmed token in the primary file and then in the second file when there
    // is one (each 0600 from its first byte in a 0700 folder, replaced atomically, keeping
    // the file's other members). A file that is there but cannot be read is never replaced.
    // A blank token is ignored (true). False when the token is not well formed or the
    // primary file could not be written (nothing is stored then). A second file that could
    // not be written is logged and shows in lastSaveMissedLegacyFile().
    bool saveToken(const QString& token);
    // True when the last successful saveToken() could not write the second file.
    bool lastSaveMissedLegacyFile() const { return m_lastLegacyWriteFailed.load(); }
    // Removes the current gateway's token from the token files that hold it, whatever
    // other members (of any type) they hold. A token left in a second file whose folder is
    // a symbolic link (never written through) is logged as a warning, without the token.
    void clearLocalToken();

    // ---- Gateway calls (blocking; cancellable through `cancellation`) ----

    PlimCreditsResult<PlimDeviceSignInStart> startDeviceSignIn(const QString& clientName,
                                                               std::optional<PlimCancellationToken> cancellation = {});
    // An approved answer stores the token; a token that cannot be stored fails the call
    // with signInFailed.
    PlimCreditsResult<PlimDevicePollResult> pollDeviceSignIn(const QString& deviceCode,
                                                             std::optional<PlimCancellationToken> cancellation = {});
    PlimCreditsResult<QString> redeemConnectCode(const QString& code, const QString& codeVerifier,
                                                 std::optional<PlimCancellationToken> cancellation = {});
    PlimCreditsResult<PlimCreditAccountProfile> fetchProfile(const std::optional<QString>& tokenOverride = std::nullopt,
                                                             std::optional<PlimCancellationToken> cancellation = {});
    PlimCreditsResult<std::optional<PlimAppBudgetStatus>>
    saveAppBudget(const QString& app, std::optional<double> dailyLimitCredits, std::optional<double> monthlyLimitCredits,
                  std::optional<double> lowBalanceThresholdCredits,
                  const std::optional<QString>& tokenOverride = std::nullopt,
                  std::optional<PlimCancellationToken> cancellation = {});
    PlimCreditsResult<void> deleteAppBudget(const QString& app, const std::optional<QString>& tokenOverride = std::nullopt,
                                            std::optional<PlimCancellationToken> cancellation = {});
    PlimCreditsResult<PlimGatewayAIModelsResponse>
    fetchAvailableAIProviders(const std::optional<QString>& tokenOverride = std::nullopt,
                              std::optional<PlimCancellationToken> cancellation = {});
    // Removes the local token, then tells the gateway (when a token was stored and the
    // address is trusted) with the token it held: forgetSavedToken(), then logOut(). Never
    // fails.
    void signOut();
    // Removes the current gateway's token from the token files now (clearLocalToken()) and
    // returns it when it is well formed, for logOut(). File work only: no call waits on the
    // network, so the GUI thread may call it.
    std::optional<QString> forgetSavedToken();
    // Tells the gateway that `token` is no longer used. Best effort: the answer, or none,
    // changes nothing here.
    void logOut(const QString& token);

    // ---- Browser sign-in ----

    // Opens the portal's connect page with a PKCE challenge and a loopback redirect, waits
    // (at most `timeoutSeconds`, at least 1 s) for the browser to come back with a code,
    // redeems it and returns the stored token. `onConnectURLReady` gets the connect page
    // address first; with `openBrowser` the address is handed to PlimURLOpener. With
    // `syncSharedStore` the shared credits store refreshes before this returns (never
    // call it from the GUI thread then). Cancelling `cancellation` ends the wait at once
    // with signInCancelled.
    PlimCreditsResult<QString> startOneClickSignIn(const QString& portalBase, double timeoutSeconds, bool openBrowser,
                                                   bool syncSharedStore,
                                                   std::function<void(const QUrl&)> onConnectURLReady = {},
                                                   std::optional<PlimCancellationToken> cancellation = {});

private:
    // The token files in reading order: the primary file, then the second one unless its
    // folder is a symbolic link.
    QList<QString> tokenFilesLocked() const;
    std::optional<QString> readTokenLocked(const QString& key) const;
    const PlimHTTPClient& client() const;

    QString m_primaryAccountFile;
    std::optional<QString> m_legacySeoAccountFile;
    std::optional<QString> m_gatewayURLOverride;
    const PlimHTTPClient* m_client = nullptr;
    mutable std::mutex m_tokenMutex;
    std::atomic<bool> m_lastLegacyWriteFailed { false };
};
