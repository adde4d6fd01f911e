#include "PlimAIKeyStore.h"

#include "PlimServiceLocation.h"
#include "PlimText.h"
#include "PlimTextUtils.h"

#include <QUrl>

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

} // namespace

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

QString account(const QString& host)
{
    return QString::fromLatin1(legacyAccount) + QLatin1Char('@') + host;
}

bool mayCarryKey(const QString& endpointURL)
{
    return PlimServiceLocation::isTrustedTransport(QUrl(PlimTextUtils::trimmedWhitespace(endpointURL)));
}

std::expected<void, PlimAIKeyError> save(const QString& service, const QString& endpointURL, const QString& key)
{
    const QString host = keyHost(endpointURL);
    if (host.isEmpty()) {
        return std::unexpected(PlimAIKeyError { PlimAIKeyError::Kind::noHost, {} });
    }
    if (!mayCarryKey(endpointURL)) {
        return std::unexpected(PlimAIKeyError { PlimAIKeyError::Kind::insecureEndpoint, {} });
    }
    const QString trimmed = PlimTextUtils::trimmedWhitespace(key);
    if (trimmed.isEmpty()) {
        return std::unexpected(PlimAIKeyError { PlimAIKeyError::Kind::keyring, { {}, 0, QStringLiteral("empty key") } });
    }
    const auto saved = PlimKeychainStore::save(trimmed, service, account(host));
    if (!saved) {
        return std::unexpected(PlimAIKeyError { PlimAIKeyError::Kind::keyring, saved.error() });
    }
    return {};
}

std::optional<QString> load(const QString& service, const QString& endpointURL)
{
    const QString host = keyHost(endpointURL);
    if (host.isEmpty() || !mayCarryKey(endpointURL)) {
        return std::nullopt;
    }
    QString key = trimmedOrEmpty(PlimKeychainStore::load(service, account(host)));
    if (key.isEmpty() && host == QLatin1String(legacyHost)) {
        key = trimmedOrEmpty(PlimKeychainStore::load(service, QString::fromLatin1(legacyAccount)));
    }
    return key.isEmpty() ? std::nullopt : std::optional<QString>(key);
}

bool hasKey(const QString& service, const QString& endpointURL)
{
    return load(service, endpointURL).has_value();
}

void remove(const QString& service, const QString& endpointURL)
{
    const QString host = keyHost(endpointURL);
    if (host.isEmpty()) {
        return;
    }
    PlimKeychainStore::remove(service, account(host));
    if (host == QLatin1String(legacyHost)) {
        PlimKeychainStore::remove(service, QString::fromLatin1(legacyAccount));
    }
}

std::optional<QString> keyForRequest(const QString& service, const PlimAIConfig& config)
{
    if (config.provider != PlimAIProvider::openAI) {
        return std::nullopt;
    }
    return load(service, config.endpointURL);
}

} // namespace PlimAIKeyStore
