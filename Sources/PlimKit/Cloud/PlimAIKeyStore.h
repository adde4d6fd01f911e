#pragma once

#include "PlimAIConfig.h"
#include "PlimKeychainStore.h"
#include "PlimLanguage.h"

#include <QFuture>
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

// The user's API key of each AI provider, in the keyring under the application's keyring
// service and the account "api-key-" + the provider's raw value ("api-key-openAI"), the
// item the suite's other programs read too.
//
// Where the key of the OpenAI-compatible provider may go: only to the host of the endpoint
// that was set when the user saved the key (an address typed in the settings, or the one
// the settings showed), its chosen host. A key saved for another host never goes to the
// provider's own default host either; only a key with no chosen host recorded (saved by a
// version that kept none) goes there, and only there. A model catalog row that names
// another host never gets the key, and neither does plain http to a host other than this
// computer. The chosen host is an attribute of the key's keyring item, written with the key
// in one step and read with it, so no loss or failure of the settings file can separate
// them. An item without a host (saved by a version that kept the host only in the user
// defaults) goes by the host recorded there, else the default host. The user defaults
// keep a copy of the host for such versions; it never overrides the item's own.
//
// Earlier versions kept one item per host ("api-key-openAI@host[:port]"). The first call
// that reads or writes a key moves such an item to the provider's account once: the one
// saved for the endpoint configured now, else OpenAI's own host, else the only one there
// is, with its host as the chosen host. Items that cannot be chosen stay in the keyring as
// they are. Calls block on the keyring; any thread.
namespace PlimAIKeyStore {

// "api-key-" + the provider's raw value.
QString account(PlimAIProvider provider);

// Whether `key` of the user defaults is one this store keeps for itself (the host a key
// was chosen for, the mark that per-host keys were moved): bookkeeping, never a
// preference the reader set, so a report to the reader does not count it.
bool isBookkeepingKey(const QString& key);
// Prefix of the per-host accounts of earlier versions.
inline constexpr const char* perHostAccountPrefix = "api-key-openAI@";

// "host" or "host:port" of an endpoint (lower-cased, the port only when it is not the
// scheme's default); empty when it names no host.
QString keyHost(const QString& endpointURL);
// True when a key may travel to the endpoint at all: https, or http to this computer.
bool mayCarryKey(const QString& endpointURL);
// The host of the provider's default endpoint.
QString defaultHost(PlimAIProvider provider);
// The host the provider's key was saved for: its item's host, else (an item from before
// hosts were kept with the key) the one the user defaults recorded; nothing when neither
// names one (then only the provider's default host receives the key).
std::optional<QString> chosenHost(const QString& service, PlimAIProvider provider);

// Stores the trimmed key under the provider's account, replacing the earlier one, with the
// host of `config.endpointURL` as the item's host (the key's chosen host); the key and its
// host are stored together or not at all. For the OpenAI-compatible provider the endpoint
// must name a host a key may travel to. A blank key is refused as missing (the caller
// clears with remove()).
std::expected<void, PlimAIKeyError> save(const QString& service, const PlimAIConfig& config, const QString& key);
// The trimmed key stored for the provider, wherever it may go; nothing when none.
std::optional<QString> load(const QString& service, PlimAIProvider provider);
// Deletes the provider's key and its chosen host.
void remove(const QString& service, PlimAIProvider provider);

// True when `config`'s endpoint may receive the provider's key: a trusted transport, and
// the chosen host (the default host when no host is recorded).
bool mayReceiveKey(const QString& service, const PlimAIConfig& config);
// A stored key that a request with `config` would send.
bool hasKeyFor(const QString& service, const PlimAIConfig& config);
// The key a request with `config` sends: the OpenAI-compatible provider's stored key when
// its endpoint may receive it; nothing otherwise and for the other providers.
std::optional<QString> keyForRequest(const QString& service, const PlimAIConfig& config);

// Moves a key saved per host by an earlier version (see above), once per service; the
// calls above do it themselves. `configuredEndpointURL` is the endpoint configured now.
void moveKeysSavedPerHost(const QString& service, const QString& configuredEndpointURL);

// The calls above on PlimWorkerPools::blockingIO(), for a caller that must not block (the
// settings' AI card); the futures finish on a worker.
//
// Whether a key is saved for `config`, as hasKeyFor(). One check per service runs at a
// time, however many are asked for: a keyring that does not answer holds one worker, not
// one per check. Checks asked for meanwhile wait for it, off the pool, and then run one
// after another; those asked with the same configuration share one check.
QFuture<bool> hasKeyForInBackground(const QString& service, const PlimAIConfig& config);
// save(), marked as a write (PlimWorkerPools::Writing) from this call on, queued or running.
QFuture<std::expected<void, PlimAIKeyError>> saveInBackground(const QString& service, const PlimAIConfig& config,
                                                              const QString& key);
// remove(), marked as a write from this call on; then reads back whether a key is still
// there (true: the removal failed).
QFuture<bool> removeInBackground(const QString& service, PlimAIProvider provider);

} // namespace PlimAIKeyStore
