#include "PlimAIKeyStore.h"

#include "PlimPaths.h"
#include "PlimServiceLocation.h"
#include "PlimText.h"
#include "PlimTextUtils.h"
#include "PlimWorkerPools.h"

#include <QFuture>
#include <QPromise>
#include <QSettings>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

QString PlimAIKeyError::description(PlimLanguage language) const
{
    switch (kind) {
    case Kind::noHost:
        return plimText(QStringLiteral("The endpoint has no host to keep a key for."),
                        QStringLiteral("Uç noktada anahtarın saklanacağı bir sunucu yok."), {}, language);
    case Kind::insecureEndpoint:
        return plimText(QStringLiteral("Keys are only sent over https (or http to this computer)."),
                        QStringLiteral("Anahtarlar yalnızca https üzerinden (ya da bu bilgisayara http ile) gönderilir."),
                        {}, language);
    case Kind::keyring: {
        const QString detail = keyring.detail(language);
        return plimText(QStringLiteral("The key could not be saved in the keyring: %1").arg(detail),
                        QStringLiteral("Anahtar anahtarlığa kaydedilemedi: %1").arg(detail), {}, language);
    }
    }
    return {};
}

namespace PlimAIKeyStore {

namespace {

QString trimmedOrEmpty(const std::optional<QString>& key)
{
    return key ? PlimTextUtils::trimmedWhitespace(*key) : QString();
}

// User-default keys: the chosen host of a key, and the mark that per-host keys were moved.
constexpr QLatin1StringView chosenHostKeyPrefix("com.korvahn.aiKeyChosenHost.");
constexpr QLatin1StringView movedMarkKeyPrefix("com.korvahn.aiKeysMovedFromHosts.");

QString chosenHostKey(const QString& service, PlimAIProvider provider)
{
    return chosenHostKeyPrefix + service + QLatin1Char('.') + account(provider);
}

QString movedMarkKey(const QString& service)
{
    return movedMarkKeyPrefix + service;
}

std::unique_ptr<QSettings> defaults()
{
    return PlimPaths::userDefaults(PlimPaths::defaultsApplicationName());
}

// The copy of a key's host in the user defaults, for versions that read it only there.
// Best effort: the keyring item's own host is what counts, so a copy that cannot be
// written changes nothing here.
void recordChosenHost(const QString& service, PlimAIProvider provider, const std::optional<QString>& host)
{
    auto settings = defaults();
    if (host) {
        settings->setValue(chosenHostKey(service, provider), *host);
    } else {
        settings->remove(chosenHostKey(service, provider));
    }
    settings->sync();
}

// One move at a time in this process; other processes move the same items at most once
// more, which leaves the same result.
std::mutex& moveMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::optional<QString> nonEmpty(const QString& text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// The host recorded in the user defaults, where versions before hosts were kept in the
// keyring put it.
std::optional<QString> recordedHost(const QString& service, PlimAIProvider provider)
{
    return nonEmpty(defaults()->value(chosenHostKey(service, provider)).toString());
}

// The provider's key and the host it may go to, read in one step from its keyring item.
struct StoredKey {
    QString key;
    std::optional<QString> host;
};

std::optional<StoredKey> storedKey(const QString& service, PlimAIProvider provider)
{
    const auto item = PlimKeychainStore::loadItem(service, account(provider));
    const QString key = item ? PlimTextUtils::trimmedWhitespace(item->secret) : QString();
    if (key.isEmpty()) {
        return std::nullopt;
    }
    // The item's own host counts; only an item that names none (saved before hosts were
    // kept with the key) goes by the host the user defaults recorded, if any.
    return StoredKey { key, item->host ? nonEmpty(*item->host) : recordedHost(service, provider) };
}

// True when the endpoint may receive a key meant for `chosen` (the default host when none).
bool receives(const PlimAIConfig& config, const std::optional<QString>& chosen)
{
    const QString host = keyHost(config.endpointURL);
    if (host.isEmpty() || !mayCarryKey(config.endpointURL)) {
        return false;
    }
    // The key goes to the host it was saved for, and to no other, the provider's default
    // host included. Only a key from before hosts were recorded goes to the default host.
    return host == chosen.value_or(defaultHost(config.provider));
}

// The marks of the writes to the keyring, in the reader's words.
PlimWorkerPools::Writing savingKey()
{
    return PlimWorkerPools::Writing(
        QStringLiteral("The API key being saved to the keyring may not have been saved: the keyring did not answer in time."),
        QStringLiteral("Anahtarlığa kaydedilen API anahtarı kaydedilmemiş olabilir: anahtarlık zamanında yanıt vermedi."));
}

PlimWorkerPools::Writing removingKey()
{
    return PlimWorkerPools::Writing(
        QStringLiteral("The API key being removed from the keyring may still be there: the keyring did not answer in time."),
        QStringLiteral("Anahtarlıktan silinen API anahtarı hâlâ orada olabilir: anahtarlık zamanında yanıt vermedi."));
}

PlimWorkerPools::Writing movingKey()
{
    return PlimWorkerPools::Writing(
        QStringLiteral("The API key saved by an earlier version may not have been moved to its new place in the keyring: "
                       "the keyring did not answer in time."),
        QStringLiteral("Önceki bir sürümün kaydettiği API anahtarı anahtarlıktaki yeni yerine taşınmamış olabilir: "
                       "anahtarlık zamanında yanıt vermedi."));
}

// The presence checks of one service: whether one runs, and those asked for meanwhile, one
// entry per configuration with everyone waiting for its answer.
struct PresenceChecks {
    struct Waiting {
        PlimAIConfig config;
        std::vector<std::shared_ptr<QPromise<bool>>> promises;
    };
    bool running = false;
    std::deque<Waiting> waiting;
};

struct AllPresenceChecks {
    std::mutex mutex;
    std::map<QString, PresenceChecks> byService;
};

// Never destroyed: a check left running at the end of the program still ends into it.
AllPresenceChecks& presenceChecks()
{
    static auto* shared = new AllPresenceChecks;
    return *shared;
}

// Runs the service's waiting checks one after another on this worker, until none is left.
void runPresenceChecks(const QString& service)
{
    AllPresenceChecks& all = presenceChecks();
    for (;;) {
        std::optional<PresenceChecks::Waiting> next;
        {
            const std::lock_guard lock(all.mutex);
            PresenceChecks& checks = all.byService[service];
            if (checks.waiting.empty()) {
                all.byService.erase(service);
                return;
            }
            next.emplace(std::move(checks.waiting.front()));
            checks.waiting.pop_front();
        }
        const bool present = hasKeyFor(service, next->config);
        for (const auto& promise : next->promises) {
            promise->addResult(present);
            promise->finish();
        }
    }
}

std::expected<void, PlimAIKeyError> saveUnmarked(const QString& service, const PlimAIConfig& config,
                                                 const QString& trimmed, const QString& host)
{
    // An older per-host key moved later must not replace the key saved now.
    moveKeysSavedPerHost(service, config.endpointURL);
    // The host is an attribute of the key's item, written with the key in one step: a key
    // is never stored without the host it was saved for.
    const auto saved = PlimKeychainStore::save(trimmed, service, account(config.provider), nonEmpty(host));
    if (!saved) {
        return std::unexpected(PlimAIKeyError { PlimAIKeyError::Kind::keyring, saved.error() });
    }
    recordChosenHost(service, config.provider, nonEmpty(host));
    return {};
}

// What save() refuses before anything is written; the trimmed key and its host otherwise.
std::expected<std::pair<QString, QString>, PlimAIKeyError> keyToSave(const PlimAIConfig& config, const QString& key)
{
    const QString host = keyHost(config.endpointURL);
    if (config.provider == PlimAIProvider::openAI) {
        if (host.isEmpty()) {
            return std::unexpected(PlimAIKeyError { PlimAIKeyError::Kind::noHost, {} });
        }
        if (!mayCarryKey(config.endpointURL)) {
            return std::unexpected(PlimAIKeyError { PlimAIKeyError::Kind::insecureEndpoint, {} });
        }
    }
    const QString trimmed = PlimTextUtils::trimmedWhitespace(key);
    if (trimmed.isEmpty()) {
        return std::unexpected(PlimAIKeyError { PlimAIKeyError::Kind::keyring, { {}, 0, QStringLiteral("empty key") } });
    }
    return std::pair(trimmed, host);
}

void removeUnmarked(const QString& service, PlimAIProvider provider)
{
    if (provider == PlimAIProvider::openAI) {
        moveKeysSavedPerHost(service, {});
    }
    PlimKeychainStore::remove(service, account(provider));
    recordChosenHost(service, provider, std::nullopt);
}

} // namespace

bool isBookkeepingKey(const QString& key)
{
    return key.startsWith(chosenHostKeyPrefix) || key.startsWith(movedMarkKeyPrefix);
}

QString account(PlimAIProvider provider)
{
    return QStringLiteral("api-key-") + toString(provider);
}

QString keyHost(const QString& endpointURL)
{
    const QUrl url(PlimTextUtils::trimmedWhitespace(endpointURL));
    if (!url.isValid() || url.host().isEmpty()) {
        return {};
    }
    QString host = url.host().toLower();
    const QString scheme = url.scheme().toLower();
    const int defaultPort = scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1;
    const int port = url.port(defaultPort);
    if (port != defaultPort && port != -1) {
        if (host.contains(QLatin1Char(':'))) {
            host = QLatin1Char('[') + host + QLatin1Char(']');
        }
        host += QLatin1Char(':') + QString::number(port);
    }
    return host;
}

bool mayCarryKey(const QString& endpointURL)
{
    return PlimServiceLocation::isTrustedTransport(QUrl(PlimTextUtils::trimmedWhitespace(endpointURL)));
}

QString defaultHost(PlimAIProvider provider)
{
    return keyHost(PlimAIProviders::defaultEndpoint(provider));
}

std::optional<QString> chosenHost(const QString& service, PlimAIProvider provider)
{
    if (const auto item = PlimKeychainStore::loadItem(service, account(provider)); item && item->host) {
        return nonEmpty(*item->host);
    }
    return recordedHost(service, provider);
}

void moveKeysSavedPerHost(const QString& service, const QString& configuredEndpointURL)
{
    const std::lock_guard lock(moveMutex());
    if (defaults()->value(movedMarkKey(service)).toBool()) {
        return;
    }
    const auto names = PlimKeychainStore::accounts(service);
    if (!names) {
        return; // the keyring cannot be searched now: tried again on the next call
    }
    const QString prefix = QString::fromLatin1(perHostAccountPrefix);
    QStringList hosts;
    for (const QString& name : *names) {
        if (name.startsWith(prefix) && name.size() > prefix.size()) {
            hosts << name.mid(prefix.size());
        }
    }
    const QString providerAccount = account(PlimAIProvider::openAI);
    const bool providerKeyStored = !trimmedOrEmpty(PlimKeychainStore::load(service, providerAccount)).isEmpty();
    // Which per-host key becomes the provider's key: the one of the endpoint in use, else
    // OpenAI's own host, else the only one (never a guess between several). A key already
    // under the provider's account gives way only to the first two, which are newer.
    std::optional<QString> chosen;
    for (const QString& candidate : { keyHost(configuredEndpointURL), defaultHost(PlimAIProvider::openAI) }) {
        if (!candidate.isEmpty() && hosts.contains(candidate)) {
            chosen = candidate;
            break;
        }
    }
    if (!chosen && !providerKeyStored && hosts.size() == 1) {
        chosen = hosts.first();
    }
    if (chosen) {
        // From here on the keyring and the settings are written: a quit that cannot wait
        // for it says the key may not have been moved.
        const PlimWorkerPools::Writing writing = movingKey();
        const QString perHostAccount = prefix + *chosen;
        const QString key = trimmedOrEmpty(PlimKeychainStore::load(service, perHostAccount));
        if (!key.isEmpty()) {
            if (!PlimKeychainStore::save(key, service, providerAccount, *chosen)) {
                return; // nothing moved: tried again on the next call
            }
            recordChosenHost(service, PlimAIProvider::openAI, *chosen);
        }
        PlimKeychainStore::remove(service, perHostAccount);
    }
    auto settings = defaults();
    settings->setValue(movedMarkKey(service), true);
    settings->sync();
}

std::expected<void, PlimAIKeyError> save(const QString& service, const PlimAIConfig& config, const QString& key)
{
    const auto toSave = keyToSave(config, key);
    if (!toSave) {
        return std::unexpected(toSave.error());
    }
    // A quit that cannot wait for the keyring says the key may not be saved.
    const PlimWorkerPools::Writing writing = savingKey();
    return saveUnmarked(service, config, toSave->first, toSave->second);
}

std::optional<QString> load(const QString& service, PlimAIProvider provider)
{
    if (provider == PlimAIProvider::openAI) {
        moveKeysSavedPerHost(service, {});
    }
    const QString key = trimmedOrEmpty(PlimKeychainStore::load(service, account(provider)));
    return key.isEmpty() ? std::nullopt : std::optional<QString>(key);
}

void remove(const QString& service, PlimAIProvider provider)
{
    const PlimWorkerPools::Writing writing = removingKey();
    removeUnmarked(service, provider);
}

bool mayReceiveKey(const QString& service, const PlimAIConfig& config)
{
    return receives(config, chosenHost(service, config.provider));
}

bool hasKeyFor(const QString& service, const PlimAIConfig& config)
{
    if (config.provider == PlimAIProvider::openAI) {
        moveKeysSavedPerHost(service, config.endpointURL);
    }
    const auto stored = storedKey(service, config.provider);
    return stored && receives(config, stored->host);
}

std::optional<QString> keyForRequest(const QString& service, const PlimAIConfig& config)
{
    if (config.provider != PlimAIProvider::openAI) {
        return std::nullopt;
    }
    moveKeysSavedPerHost(service, config.endpointURL);
    // The key and its host come from one read of the item, so a key saved meanwhile for
    // another host is never checked against the earlier key's host.
    const auto stored = storedKey(service, config.provider);
    if (!stored || !receives(config, stored->host)) {
        return std::nullopt;
    }
    return stored->key;
}

QFuture<bool> hasKeyForInBackground(const QString& service, const PlimAIConfig& config)
{
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QFuture<bool> future = promise->future();
    AllPresenceChecks& all = presenceChecks();
    bool start = false;
    {
        const std::lock_guard lock(all.mutex);
        PresenceChecks& checks = all.byService[service];
        // A check of the same configuration not yet begun answers this one too; one that
        // runs may have read the keyring before a change, so it is not shared.
        auto same = std::find_if(checks.waiting.begin(), checks.waiting.end(),
                                 [&](const PresenceChecks::Waiting& waiting) { return waiting.config == config; });
        if (same == checks.waiting.end()) {
            checks.waiting.push_back({ config, {} });
            same = std::prev(checks.waiting.end());
        }
        same->promises.push_back(std::move(promise));
        start = !std::exchange(checks.running, true);
    }
    if (start) {
        PlimWorkerPools::blockingIO()->start([service] { runPresenceChecks(service); });
    }
    return future;
}

QFuture<std::expected<void, PlimAIKeyError>> saveInBackground(const QString& service, const PlimAIConfig& config,
                                                              const QString& key)
{
    // A key refused before anything is written is answered at once, and never marked.
    const auto toSave = keyToSave(config, key);
    if (!toSave) {
        return QtFuture::makeReadyFuture(std::expected<void, PlimAIKeyError>(std::unexpected(toSave.error())));
    }
    auto writing = std::make_shared<PlimWorkerPools::Writing>(savingKey());
    return QtConcurrent::run(PlimWorkerPools::blockingIO(), [service, config, trimmed = toSave->first, host = toSave->second, writing] {
        const auto result = saveUnmarked(service, config, trimmed, host);
        writing->end();
        return result;
    });
}

QFuture<bool> removeInBackground(const QString& service, PlimAIProvider provider)
{
    auto writing = std::make_shared<PlimWorkerPools::Writing>(removingKey());
    return QtConcurrent::run(PlimWorkerPools::blockingIO(), [service, provider, writing] {
        removeUnmarked(service, provider);
        writing->end();
        // Removal reports nothing itself: read back whether a key is still there.
        return load(service, provider).has_value();
    });
}

} // namespace PlimAIKeyStore
