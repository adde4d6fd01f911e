#include "PlimFeedbackPort.h"

#include "PlimByteFormatter.h"
#include "PlimPaths.h"
#include "PlimText.h"

#include <QBuffer>
#include <QDateTime>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHostAddress>
#include <QImage>
#include <QMimeData>
#include <QSysInfo>
#include <QUrlQuery>

#include <mutex>

namespace {

class DefaultFeedbackPort : public PlimFeedbackPort {
public:
    void submit(const Submission&, Completion done) override
    {
        done(std::unexpected(plimText(
            QStringLiteral("Sending feedback is not available in this build. You can open the feedback page in your browser instead."),
            QStringLiteral("Bu derlemede geri bildirim gönderilemiyor. Dilerseniz tarayıcıdan göndermeyi deneyebilirsiniz."))));
    }

    void openInBrowser(const QString& appName, const PlimAppVersion& version, Kind kind, PlimLanguage language,
                       const std::optional<QString>& baseURL) override
    {
        const QUrl url = PlimFeedbackAddress::webPage(appName, version, kind, language, baseURL);
        if (url.isValid() && !url.isEmpty()) {
            QDesktopServices::openUrl(url);
        }
    }

    std::optional<Screenshot> readScreenshotFromClipboard() override
    {
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            return std::nullopt;
        }
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
        if (!mime) {
            return std::nullopt;
        }
        QByteArray png = mime->data(QStringLiteral("image/png"));
        if (png.isEmpty() && mime->hasImage()) {
            const QImage image = qvariant_cast<QImage>(mime->imageData());
            QBuffer buffer(&png);
            if (image.isNull() || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) {
                png.clear();
            }
        }
        if (png.isEmpty()) {
            return std::nullopt;
        }
        return Screenshot{QUuid::createUuid(),
                          QStringLiteral("clipboard-%1.png").arg(QDateTime::currentSecsSinceEpoch()),
                          QStringLiteral("image/png"), png};
    }
};

std::mutex& portMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<PlimFeedbackPort>& installedPort()
{
    static std::shared_ptr<PlimFeedbackPort> port = std::make_shared<DefaultFeedbackPort>();
    return port;
}

} // namespace

QString PlimFeedbackPort::Screenshot::formattedSize() const
{
    return PlimByteFormatter::format(data.size());
}

PlimFeedbackPort& PlimFeedbackPort::shared()
{
    std::lock_guard lock(portMutex());
    return *installedPort();
}

void PlimFeedbackPort::setShared(std::shared_ptr<PlimFeedbackPort> port)
{
    std::lock_guard lock(portMutex());
    installedPort() = port ? std::move(port) : std::make_shared<DefaultFeedbackPort>();
}

const QList<PlimFeedbackPort::Kind>& PlimFeedbackPort::allKinds()
{
    static const QList<Kind> kinds{Kind::bug, Kind::feature, Kind::newApp, Kind::general};
    return kinds;
}

QString PlimFeedbackPort::rawValue(Kind kind)
{
    switch (kind) {
    case Kind::bug: return QStringLiteral("bug");
    case Kind::feature: return QStringLiteral("feature");
    case Kind::newApp: return QStringLiteral("new_app");
    case Kind::general: return QStringLiteral("general");
    }
    return {};
}

QString PlimFeedbackPort::title(Kind kind, PlimLanguage language)
{
    switch (kind) {
    case Kind::bug: return plimText(QStringLiteral("Bug Report"), QStringLiteral("Hata Bildirimi"), {}, language);
    case Kind::feature:
        return plimText(QStringLiteral("Feature & Improvement"), QStringLiteral("Özellik & İyileştirme"), {}, language);
    case Kind::newApp: return plimText(QStringLiteral("New App Idea"), QStringLiteral("Yeni Program Fikri"), {}, language);
    case Kind::general: return plimText(QStringLiteral("General Feedback"), QStringLiteral("Genel Görüş"), {}, language);
    }
    return {};
}

QString PlimFeedbackPort::symbolName(Kind kind)
{
    switch (kind) {
    case Kind::bug: return QStringLiteral("ladybug.fill");
    case Kind::feature: return QStringLiteral("sparkles");
    case Kind::newApp: return QStringLiteral("lightbulb.fill");
    case Kind::general: return QStringLiteral("bubble.left.and.bubble.right.fill");
    }
    return {};
}

QString PlimFeedbackPort::tooManyScreenshotsText(int limit)
{
    return plimText(QStringLiteral("You can attach up to %1 screenshots.").arg(limit),
                    QStringLiteral("En fazla %1 ekran görüntüsü ekleyebilirsiniz.").arg(limit));
}

QString PlimFeedbackPort::screenshotTooLargeText(int megabytes)
{
    return plimText(QStringLiteral("Each screenshot must be smaller than %1 MB.").arg(megabytes),
                    QStringLiteral("Her ekran görüntüsü en fazla %1 MB olabilir.").arg(megabytes));
}

namespace PlimFeedbackAddress {

namespace {

QString trimSlashes(QString text)
{
    text = text.trimmed();
    while (text.startsWith(QLatin1Char('/'))) {
        text.remove(0, 1);
    }
    while (text.endsWith(QLatin1Char('/'))) {
        text.chop(1);
    }
    return text;
}

} // namespace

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
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) {
        return true;
    }
    if (scheme != QLatin1String("http")) {
        return false;
    }
    const QString host = url.host().toLower();
    if (host == QLatin1String("localhost")) {
        return true;
    }
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QString slug(const QString& appName)
{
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
