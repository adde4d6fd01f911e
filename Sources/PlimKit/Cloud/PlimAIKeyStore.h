#pragma once

#include "PlimAIConfig.h"
#include "PlimKeychainStore.h"
#include "PlimLanguage.h"

#include <QString>

#include <expected>
#include <optional>

// Why an API key could not be stored.
struct PlimAIKeyError {
    enum class Kind {
        noHost,           // the endpoint names no host, so the key would belong to nothing
        insecureEndpoint, // plain http to another computer: a key is never sent there
        keyring           // the keyring refused or is unreachable (`keyring` says why)
    };
    Kind kind = Kind::keyring;
    PlimKeychainError keyring;

    QString description(PlimLanguage language) const;
};

// The user's API keys of OpenAI-compatible services, one per host, in the keyring under the
// application's keyring service. A key belongs to the host of the endpoint it was saved for
// (lower-cased, with ":port" when the port is not the scheme's default), so an endpoint
// that points elsewhere (a catalog row of another vendor, an edited endpoint) never gets a
// key saved for a different host; and it is never handed out for plain http to a host other
// than this computer. Keys saved before keys were kept per host (account "api-key-openAI")
// still count for OpenAI's own host. Calls block on the keyring; any thread.
namespace PlimAIKeyStore {

// The account of the keys saved before keys were kept per host.
inline constexpr const char* legacyAccount = "api-key-openAI";
// OpenAI's public API host, which the legacy key belongs to.
inline constexpr const char* legacyHost = "api.openai.com";

// "host" or "host:port" of an endpoint; empty when it names no host.
QString keyHost(const QString& endpointURL);
// The keyring account of a host's key: "api-key-openAI@" + host.
QString account(const QString& host);
// True when a key may travel to the endpoint: https, or http to this computer.
bool mayCarryKey(const QString& endpointURL);

// Stores the trimmed key for the endpoint's host (a blank key is refused as missing: the
// caller clears with remove()).
std::expected<void, PlimAIKeyError> save(const QString& service, const QString& endpointURL, const QString& key);
// The trimmed key saved for the endpoint's host, only when the endpoint may carry it.
std::optional<QString> load(const QString& service, const QString& endpointURL);
bool hasKey(const QString& service, const QString& endpointURL);
// Deletes the host's key (and the legacy key when the host is OpenAI's).
void remove(const QString& service, const QString& endpointURL);

// The key a request with `config` sends: the saved key of its endpoint's host for the
// OpenAI-compatible provider; nothing for the other providers.
std::optional<QString> keyForRequest(const QString& service, const PlimAIConfig& config);

} // namespace PlimAIKeyStore
