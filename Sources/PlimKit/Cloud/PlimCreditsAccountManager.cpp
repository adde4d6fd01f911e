#include "PlimCreditsAccountManager.h"

#include "PlimAppVersion.h"
#include "PlimFeedbackService.h"
#include "PlimFileIO.h"
#include "PlimJSON.h"
#include "PlimPaths.h"
#include "PlimServiceLocation.h"
#include "PlimTextUtils.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>

namespace {

// Largest token file read (it holds a few short tokens).
constexpr qint64 maxAccountFileBytes = 1024 * 1024;


// The token file as a map of texts; nothing when it is missing, unreadable, not a JSON
// object, or holds a member that is not a text.
std::optional<QJsonObject> readStringMap(const QString& path)
{
    const auto bytes = PlimFileIO::readFile(path, maxAccountFileBytes);
    if (!bytes) {
        return std::nullopt;
    }
    const auto object = PlimJSON::parseObject(*bytes);
    if (!object) {
        return std::nullopt;
    }
    for (auto it = object->begin(); it != object->end(); ++it) {
        if (!it.value().isString()) {
            return std::nullopt;
        }
    }
    return *object;
}

bool persistPrivateMap(const QJsonObject& map, const QString& path)
{
    const auto bytes = PlimJSON::write(map, PlimJSON::WriteOptions { .pretty = true });
    if (!bytes) {
        return false;
    }
    return PlimFileIO::writePrivateFileAtomically(path, *bytes).has_value();
}

QString accountFileIn(const QString& folder)
{
    return QDir(folder).filePath(QStringLiteral("account.json"));
}

} // namespace

// ---- Construction ----

PlimCreditsAccountManager::PlimCreditsAccountManager(std::optional<QString> accountDirectory,
                                                     std::optional<QString> legacySeoDirectory,
                                                     std::optional<QString> gatewayURLOverride,
                                                     const PlimHTTPClient* client)
    : m_gatewayURLOverride(std::move(gatewayURLOverride))
    , m_client(client)
{
    if (accountDirectory) {
        m_primaryAccountFile = accountFileIn(*accountDirectory);
        if (legacySeoDirectory) {
            m_legacySeoAccountFile = accountFileIn(*legacySeoDirectory);
        }
        return;
    }
    // KORVAHN_ACCOUNT_DIR alone counts when it is set at all; otherwise GRENLOW_ACCOUNT_DIR.
    const char* variable = qEnvironmentVariableIsSet("KORVAHN_ACCOUNT_DIR") ? "KORVAHN_ACCOUNT_DIR"
        : qEnvironmentVariableIsSet("GRENLOW_ACCOUNT_DIR")                  ? "GRENLOW_ACCOUNT_DIR"
                                                                            : nullptr;
    if (variable) {
        const QString value = qEnvironmentVariable(variable);
        if (!PlimTextUtils::trimmedWhitespace(value).isEmpty()) {
            m_primaryAccountFile = accountFileIn(value);
            return;
        }
    }
    const QString support = PlimPaths::applicationSupportDirectory();
    m_primaryAccountFile = PlimPaths::korvahnPath({ QStringLiteral("account.json") });
    m_legacySeoAccountFile = QDir(support).filePath(QStringLiteral("com.grenlow.grenlow/account.json"));
}

const std::shared_ptr<PlimCreditsAccountManager>& PlimCreditsAccountManager::shared()
{
    static const std::shared_ptr<PlimCreditsAccountManager> manager = std::make_shared<PlimCreditsAccountManager>();
    return manager;
}

const PlimHTTPClient& PlimCreditsAccountManager::client() const
{
    return m_client ? *m_client : PlimHTTPClient::shared();
}

// ---- Location, header, portal pages ----

QString PlimCreditsAccountManager::resolvedGatewayURL(const std::optional<QString>& override)
{
    return PlimGatewayLocation::resolvedGatewayURL(override);
}

QString PlimCreditsAccountManager::currentAppHeader()
{
    const QString name = PlimFeedbackService::resolvedCurrentAppName(QStringLiteral("Korvahn"));
    const QString version = PlimAppVersion::current(QStringLiteral("1.0.0"), QStringLiteral("100")).shortVersion;
    return name + QLatin1Char('/') + version + QStringLiteral(" Linux");
}

namespace {

std::optional<QUrl> portalPage(const QString& portalBase, const QString& path)
{
    const QUrl url(PlimServiceLocation::trimmedSlashes(portalBase) + path, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) {
        return std::nullopt;
    }
    return url;
}

} // namespace

std::optional<QUrl> PlimCreditsAccountManager::topUpURL(const QString& portalBase, PlimLanguage language)
{
    return portalPage(portalBase, language == PlimLanguage::tr ? QStringLiteral("/kredi") : QStringLiteral("/en/credits"));
}

std::optional<QUrl> PlimCreditsAccountManager::budgetsURL(const QString& portalBase, PlimLanguage language)
{
    return portalPage(portalBase, language == PlimLanguage::tr ? QStringLiteral("/kullanim") : QStringLiteral("/en/usage"));
}

bool PlimCreditsAccountManager::isTrustedTransport(const QUrl& url)
{
    return PlimServiceLocation::isTrustedTransport(url);
}

std::optional<QUrl> PlimCreditsAccountManager::openableServerURL(const QString& text)
{
    const QUrl url(PlimTextUtils::trimmedWhitespace(text), QUrl::StrictMode);
    if (!isTrustedTransport(url) || !url.userInfo().isEmpty()) {
        return std::nullopt;
    }
    return url;
}

bool PlimCreditsAccountManager::isWellFormedToken(const QString& token)
{
    if (token.isEmpty()) {
        return false;
    }
    qsizetype i = 0;
    for (; i < token.size(); ++i) {
        const char16_t c = token.at(i).unicode();
        const bool body = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-'
            || c == u'.' || c == u'_' || c == u'~' || c == u'+' || c == u'/';
        if (!body) {
            break;
        }
    }
    if (i == 0) {
        return false;
    }
    for (; i < token.size(); ++i) {
        if (token.at(i) != QLatin1Char('=')) {
            return false;
        }
    }
    return true;
}

// ---- Token file ----

std::optional<QString> PlimCreditsAccountManager::readTokenLocked(const QString& key) const
{
    QList<QString> files { m_primaryAccountFile };
    if (m_legacySeoAccountFile) {
        files.push_back(*m_legacySeoAccountFile);
    }
    for (const QString& file : files) {
        const auto map = readStringMap(file);
        if (!map) {
            continue;
        }
        const QString token = PlimTextUtils::trimmedWhitespace(map->value(key).toString());
        if (!token.isEmpty()) {
            return token;
        }
    }
    return std::nullopt;
}

std::optional<QString> PlimCreditsAccountManager::savedToken() const
{
    const QString key = QString::fromLatin1(tokenKeyPrefix) + gatewayURL();
    const std::lock_guard lock(m_tokenMutex);
    return readTokenLocked(key);
}

bool PlimCreditsAccountManager::saveToken(const QString& token)
{
    const QString trimmed = PlimTextUtils::trimmedWhitespace(token);
    if (trimmed.isEmpty()) {
        return true;
    }
    if (!isWellFormedToken(trimmed)) {
        return false;
    }
    const QString key = QString::fromLatin1(tokenKeyPrefix) + gatewayURL();
    const std::lock_guard lock(m_tokenMutex);
    // Only the primary file is written: the former location is never given a new copy.
    QJsonObject map = readStringMap(m_primaryAccountFile).value_or(QJsonObject());
    map.insert(key, trimmed);
    return persistPrivateMap(map, m_primaryAccountFile);
}

void PlimCreditsAccountManager::clearLocalToken()
{
    const QString key = QString::fromLatin1(tokenKeyPrefix) + gatewayURL();
    const std::lock_guard lock(m_tokenMutex);
    QList<QString> files { m_primaryAccountFile };
    if (m_legacySeoAccountFile) {
        files.push_back(*m_legacySeoAccountFile);
    }
    for (const QString& file : files) {
        auto map = readStringMap(file);
        if (!map || !map->contains(key)) {
            continue;
        }
        map->remove(key);
        persistPrivateMap(*map, file);
    }
}
