/*
 * Holds the process-wide feedback port and builds the address of the feedback web page. The port
 * sits behind a mutex, starts as the service-backed one and can be replaced through setShared().
 * The static helpers pass kinds and error texts on from the feedback service's own definitions, so
 * both use the same wording. webPage() joins the resolved base, a path for the language and a
 * query, and gives an empty URL when the address is not acceptable.
 */
#include "PlimFeedbackPort.h"

#include "PlimFeedbackService.h"
#include "PlimFeedbackServicePort.h"
#include "PlimPaths.h"
#include "PlimServiceLocation.h"

#include <QSysInfo>
#include <QUrlQuery>

#include <mutex>

namespace {

std::mutex& portMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<PlimFeedbackPort>& installedPort()
{
    // Made on first use, so the default port does not depend on the initialisation order of other
    // globals. Callers hold portMutex() while they touch the reference.
    static std::shared_ptr<PlimFeedbackPort> port = std::make_shared<PlimFeedbackServicePort>();
    return port;
}

} // namespace

PlimFeedbackPort& PlimFeedbackPort::shared()
{
    // The lock covers the lookup alone; calls on the returned port run outside it.
    std::lock_guard lock(portMutex());
    return *installedPort();
}

void PlimFeedbackPort::setShared(std::shared_ptr<PlimFeedbackPort> port)
{
    std::lock_guard lock(portMutex());
    // Null puts a new default port in place, so the pointer that shared() dereferences is never
    // empty.
    installedPort() = port ? std::move(port) : std::make_shared<PlimFeedbackServicePort>();
}

const QList<PlimFeedbackPort::Kind>& PlimFeedbackPort::allKinds()
{
    return allFeedbackKinds();
}

QString PlimFeedbackPort::rawValue(Kind kind)
{
    return toString(kind);
}

QString PlimFeedbackPort::title(Kind kind, PlimLanguage language)
{
    return feedbackKindTitle(kind, language);
}

QString PlimFeedbackPort::symbolName(Kind kind)
{
    return feedbackKindSymbolName(kind);
}

QString PlimFeedbackPort::tooManyScreenshotsText(int limit)
{
    // The error is built only for its description and is not thrown or reported.
    return PlimFeedbackError{PlimFeedbackError::Kind::tooManyScreenshots, limit, {}}.errorDescription();
}

QString PlimFeedbackPort::screenshotTooLargeText(int megabytes)
{
    return PlimFeedbackError{PlimFeedbackError::Kind::screenshotTooLarge, megabytes, {}}.errorDescription();
}

namespace PlimFeedbackAddress {

namespace {

QString trimSlashes(const QString& text)
{
    return PlimServiceLocation::trimmedSlashes(text.trimmed());
}

} // namespace

// The first candidate with something left after trimming wins: the argument, then the environment,
// then the stored setting, then the built-in address. An argument of only spaces counts as not
// given. Without slashes at its end the base can be joined to a path that starts with one.
QString resolveBase(const std::optional<QString>& baseURL)
{
    QStringList candidates;
    if (baseURL) {
        candidates << *baseURL;
    }
    candidates << qEnvironmentVariable("KORVAHN_FEEDBACK_BASE_URL");
    candidates << PlimPaths::userDefaults()->value(QStringLiteral("com.korvahn.feedbackBaseURL")).toString();
    for (const QString& candidate : std::as_const(candidates)) {
        const QString trimmed = trimSlashes(candidate);
        if (!trimmed.isEmpty()) {
            return trimmed;
        }
    }
    return QString::fromLatin1(builtInBaseURL);
}

bool isAcceptable(const QUrl& url)
{
    return PlimFeedbackService::isAcceptableEndpoint(url);
}

QString slug(const QString& appName)
{
    // Spaces and punctuation are dropped, not replaced: "My App 2" becomes "myapp2". A name
    // without a letter or digit gives an empty slug, and webPage() then leaves the app out of the
    // query.
    QString result;
    for (const QChar c : appName.toLower()) {
        if (c.isLetterOrNumber()) {
            result.append(c);
        }
    }
    return result;
}

QString systemDescription()
{
    return QStringLiteral("Linux %1 (%2)").arg(QSysInfo::kernelVersion(), QSysInfo::currentCpuArchitecture());
}

QUrl webPage(const QString& appName, const PlimAppVersion& version, PlimFeedbackPort::Kind kind,
             PlimLanguage language, const std::optional<QString>& baseURL)
{
    const QString path = language == PlimLanguage::tr ? QStringLiteral("/tr/geri-bildirim")
                                                       : QStringLiteral("/%1/feedback").arg(language.rawValue());
    // Strict parsing makes a malformed base an invalid URL instead of a silently corrected one,
    // and the check runs on the joined address before the query is added.
    QUrl url(resolveBase(baseURL) + path, QUrl::StrictMode);
    if (!isAcceptable(url)) {
        return {};
    }
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("type"), PlimFeedbackPort::rawValue(kind));
    query.addQueryItem(QStringLiteral("source"), QStringLiteral("desktop_app"));
    query.addQueryItem(QStringLiteral("os"), systemDescription());
    const QString appSlug = slug(appName);
    if (!appSlug.isEmpty()) {
        query.addQueryItem(QStringLiteral("app"), appSlug);
    }
    if (!version.shortVersion.isEmpty()) {
        query.addQueryItem(QStringLiteral("version"), version.shortVersion);
    }
    url.setQuery(query);
    return url;
}

} // namespace PlimFeedbackAddress
