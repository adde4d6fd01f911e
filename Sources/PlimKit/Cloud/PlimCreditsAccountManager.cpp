#include "PlimCreditsAccountManager.h"

#include "PlimAppLogger.h"
#include "PlimAppVersion.h"
#include "PlimFeedbackService.h"
#include "PlimFileIO.h"
#include "PlimJSON.h"
#include "PlimPaths.h"
#include "PlimServiceLocation.h"
#include "PlimTextUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

#include <cerrno>
#include <sys/stat.h>

namespace {

// Largest token file read (it holds a few short tokens).
constexpr qint64 maxAccountFileBytes = 1024 * 1024;


// What a token file holds, as far as a write needs to know.
struct AccountFileRead {
    enum class State {
        missing,     // no file: a new one is started
        object,      // a JSON object (members of any type; every one is kept on a rewrite)
        undecodable, // readable, but not a JSON object: replaced by the next save
        unreadable   // there, but cannot be read (not a regular file, too large, refused):
                     // never replaced, since what it holds is unknown
    };
    State state = State::missing;
    QJsonObject object;
};

AccountFileRead readAccountFile(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return { errno == ENOENT ? AccountFileRead::State::missing : AccountFileRead::State::unreadable, {} };
    }
    // A FIFO or device would block or never end; a huge file is not a token file.
    if (!S_ISREG(info.st_mode) || info.st_size > maxAccountFileBytes) {
        return { AccountFileRead::State::unreadable, {} };
    }
    const auto bytes = PlimFileIO::readFile(path, maxAccountFileBytes);
    if (!bytes) {
        return { AccountFileRead::State::unreadable, {} };
    }
    const auto object = PlimJSON::parseObject(*bytes);
    if (!object) {
        return { AccountFileRead::State::undecodable, {} };
    }
    return { AccountFileRead::State::object, *object };
}

// The token stored under `key` in the token file at `path`, trimmed; empty when the file
// holds none. Only the key's own member counts: members of other programs, of any type, do
// not hide it.
QString tokenIn(const QString& path, const QString& key)
{
    const AccountFileRead read = readAccountFile(path);
    if (read.state != AccountFileRead::State::object) {
        return {};
    }
    const QJsonValue value = read.object.value(key);
    return value.isString() ? PlimTextUtils::trimmedWhitespace(value.toString()) : QString();
}

// True when the folder holding `file` is a symbolic link. Such a folder is treated like a
// linked file: nothing is written through it, its target's permissions are not changed,
// and a token in it is not read (sign-out could not remove it).
bool folderIsLink(const QString& file)
{
    struct stat info {};
    const QByteArray folder = QFile::encodeName(QFileInfo(file).absolutePath());
    return ::lstat(folder.constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

std::expected<void, QString> persistPrivateMap(const QJsonObject& map, const QString& path)
{
    const auto bytes = PlimJSON::write(map, PlimJSON::WriteOptions { .pretty = true });
    if (!bytes) {
        return std::unexpected(QStringLiteral("the token map could not be encoded"));
    }
    const auto written = PlimFileIO::writePrivateFileAtomically(path, *bytes);
    if (!written) {
        return std::unexpected(written.error().message);
    }
    return {};
}

// Sets `key` in the token file at `path`, keeping every other member. A file that is there
// but cannot be read is left as it is (the write fails); one that is not a JSON object
// starts over with the key alone.
std::expected<void, QString> storeTokenIn(const QString& path, const QString& key, const QString& token)
{
    AccountFileRead read = readAccountFile(path);
    if (read.state == AccountFileRead::State::unreadable) {
        return std::unexpected(QStringLiteral("the file exists but cannot be read, so it is left as it is"));
    }
    read.object.insert(key, token);
    return persistPrivateMap(read.object, path);
}

void logAccountFileFailure(const QString& path, const QString& reason)
{
    PlimAppLogger::shared(PlimFeedbackService::resolvedCurrentAppName(QStringLiteral("Korvahn")))
        .warn(QStringLiteral("Account token file %1 was not written: %2").arg(path, reason), QStringLiteral("account"));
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

QList<QString> PlimCreditsAccountManager::tokenFilesLocked() const
{
    QList<QString> files { m_primaryAccountFile };
    if (m_legacySeoAccountFile && !folderIsLink(*m_legacySeoAccountFile)) {
        files.push_back(*m_legacySeoAccountFile);
    }
    return files;
}

std::optional<QString> PlimCreditsAccountManager::readTokenLocked(const QString& key) const
{
    for (const QString& file : tokenFilesLocked()) {
        const QString token = tokenIn(file, key);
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
    // The primary file first: when it cannot take the token, nothing is stored anywhere,
    // so a failed sign-in never leaves a token behind in the second file alone.
    if (const auto stored = storeTokenIn(m_primaryAccountFile, key, trimmed); !stored) {
        logAccountFileFailure(m_primaryAccountFile, stored.error());
        return false;
    }
    // The second copy, for the suite's programs that read only the former location. The
    // token is stored for this program either way; a failure here is logged.
    if (m_legacySeoAccountFile) {
        if (folderIsLink(*m_legacySeoAccountFile)) {
            logAccountFileFailure(*m_legacySeoAccountFile,
                                  QStringLiteral("its folder is a symbolic link, and nothing is written through one"));
            m_lastLegacyWriteFailed = true;
            return true;
        }
        if (const auto stored = storeTokenIn(*m_legacySeoAccountFile, key, trimmed); !stored) {
            logAccountFileFailure(*m_legacySeoAccountFile, stored.error());
            m_lastLegacyWriteFailed = true;
            return true;
        }
    }
    m_lastLegacyWriteFailed = false;
    return true;
}

void PlimCreditsAccountManager::clearLocalToken()
{
    const QString key = QString::fromLatin1(tokenKeyPrefix) + gatewayURL();
    const std::lock_guard lock(m_tokenMutex);
    for (const QString& file : tokenFilesLocked()) {
        // The key goes whatever the other members hold; a file that is not a JSON object
        // is left alone.
        AccountFileRead read = readAccountFile(file);
        if (read.state != AccountFileRead::State::object || !read.object.contains(key)) {
            continue;
        }
        read.object.remove(key);
        if (const auto written = persistPrivateMap(read.object, file); !written) {
            logAccountFileFailure(file, written.error());
        }
    }
    // A second file whose folder is a link is not written, so its token stays where it is:
    // say so, so the user can remove it by hand. Only whether the token is there is read.
    if (m_legacySeoAccountFile && folderIsLink(*m_legacySeoAccountFile)) {
        const AccountFileRead read = readAccountFile(*m_legacySeoAccountFile);
        if (read.state == AccountFileRead::State::object && read.object.contains(key)) {
            logAccountFileFailure(*m_legacySeoAccountFile,
                                  QStringLiteral("its folder is a symbolic link, and nothing is written through one, "
                                                 "so the signed-out account's token is still in it"));
        }
    }
}
