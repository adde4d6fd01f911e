#include "PlimAIKeyStore.h"

#include "PlimPaths.h"
#include "PlimServiceLocation.h"
#include "PlimText.h"
#include "PlimTextUtils.h"

#include <QSettings>
#include <QUrl>

#include <mutex>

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
        const QString detail = keyring.message.isEmpty() ? QStringLiteral("%1 %2").arg(keyring.domain).arg(keyring.code)
                                                         : keyring.message;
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
QString chosenHostKey(const QString& service, PlimAIProvider provider)
{
    return QStringLiteral("com.korvahn.aiKeyChosenHost.%1.%2").arg(service, account(provider));
}

QString movedMarkKey(const QString& service)
{
    return QStringLiteral("com.korvahn.aiKeysMovedFromHosts.%1").arg(service);
}

std::unique_ptr<QSettings> defaults()
{
    return PlimPaths::userDefaults(PlimPaths::defaultsApplicationName());
}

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

} // namespace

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
    const QString host = defaults()->value(chosenHostKey(service, provider)).toString();
    return host.isEmpty() ? std::nullopt : std::optional<QString>(host);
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
        const QString perHostAccount = prefix + *chosen;
        const QString key = trimmedOrEmpty(PlimKeychainStore::load(service, perHostAccount));
        if (!key.isEmpty()) {
            if (!PlimKeychainStore::save(key, service, providerAccount)) {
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
    // An older per-host key moved later must not replace the key saved now.
    moveKeysSavedPerHost(service, config.endpointURL);
    const auto saved = PlimKeychainStore::save(trimmed, service, account(config.provider));
    if (!saved) {
        return std::unexpected(PlimAIKeyError { PlimAIKeyError::Kind::keyring, saved.error() });
    }
    recordChosenHost(service, config.provider, host.isEmpty() ? std::nullopt : std::optional<QString>(host));
    return {};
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
    if (provider == PlimAIProvider::openAI) {
        moveKeysSavedPerHost(service, {});
    }
    PlimKeychainStore::remove(service, account(provider));
    recordChosenHost(service, provider, std::nullopt);
}

bool mayReceiveKey(const QString& service, const PlimAIConfig& config)
{
    const QString host = keyHost(config.endpointURL);
    if (host.isEmpty() || !mayCarryKey(config.endpointURL)) {
        return false;
    }
    // The key goes to the host it was saved for, and to no other, the provider's default
    // host included. Only a key from before hosts were recorded goes to the default host.
    if (const auto chosen = chosenHost(service, config.provider)) {
        return host == *chosen;
    }
    return host == defaultHost(config.provider);
}

bool hasKeyFor(const QString& service, const PlimAIConfig& config)
{
    if (config.provider == PlimAIProvider::openAI) {
        moveKeysSavedPerHost(service, config.endpointURL);
    }
    return mayReceiveKey(service, config) && load(service, config.provider).has_value();
}

std::optional<QString> keyForRequest(const QString& service, const PlimAIConfig& config)
{
    if (config.provider != PlimAIProvider::openAI) {
        return std::nullopt;
    }
    moveKeysSavedPerHost(service, config.endpointURL);
    if (!mayReceiveKey(service, config)) {
        return std::nullopt;
    }
    return load(service, config.provider);
}

} // namespace PlimAIKeyStore
