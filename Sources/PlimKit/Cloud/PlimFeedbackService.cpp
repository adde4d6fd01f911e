/*
 * Collects screenshots and sends user feedback as one multipart POST, or builds a web form address
 * that carries the same context for the browser. A constant table ties each feedback kind to its
 * wire name, symbol and titles, and both routes read it. Both also resolve the server through
 * resolvedBaseURL and refuse it through isAcceptableEndpoint. submit checks its input first, then
 * assembles fields and body, sends them through the caller's client and turns the answer into a
 * receipt or a PlimFeedbackError. No mutable state is kept between calls, but reading the
 * clipboard needs a running QGuiApplication.
 */
#include "PlimFeedbackService.h"

#include "PlimCloudText.h"
#include "PlimByteFormatter.h"
#include "PlimFileIO.h"
#include "PlimJSON.h"
#include "PlimServiceLocation.h"
#include "PlimText.h"
#include "PlimTextUtils.h"
#include "PlimURLOpener.h"

#include <QBuffer>
#include <QClipboard>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QMimeDatabase>
#include <QSysInfo>
#include <QUrlQuery>

namespace {

// raw goes to the server and is parsed back by feedbackKindFromString, so changing it changes the
// protocol. raw and symbol are read as Latin-1 and must stay ASCII; en and tr are read as UTF-8.
struct KindInfo {
    PlimFeedbackKind kind;
    const char* raw;
    const char* symbol;
    const char* en;
    const char* tr;
};

// The first row doubles as the fallback of infoOf. A new kind needs a row here and an entry in
// allFeedbackKinds, which keeps its own list.
constexpr KindInfo kindTable[] = {
    { PlimFeedbackKind::bug, "bug", "ladybug.fill", "Bug Report", "Hata Bildirimi" },
    { PlimFeedbackKind::feature, "feature", "sparkles", "Feature & Improvement", "Özellik & İyileştirme" },
    { PlimFeedbackKind::newApp, "new_app", "lightbulb.fill", "New App Idea", "Yeni Program Fikri" },
    { PlimFeedbackKind::general, "general", "bubble.left.and.bubble.right.fill", "General Feedback", "Genel Görüş" },
};

const KindInfo& infoOf(PlimFeedbackKind kind)
{
    for (const KindInfo& info : kindTable) {
        if (info.kind == kind) {
            return info;
        }
    }
    // A value without a row, such as one cast from an integer, is treated as a bug report, so
    // callers get a valid reference with static lifetime.
    return kindTable[0];
}

// Largest answer read from the feedback server.
constexpr qint64 maxAnswerBytes = 1024 * 1024;

// Text safe for a header value: control characters dropped, UTF-8.
QByteArray headerValue(const QString& text)
{
    QString clean;
    clean.reserve(text.size());
    for (const QChar ch : text) {
        // A line break in the text would end the header and let the rest be read as another one;
        // "A\r\nB" becomes "AB".
        if (ch.unicode() >= 0x20 && ch.unicode() != 0x7f) {
            clean.append(ch);
        }
    }
    return clean.toUtf8();
}


// The meaning of count and text depends on the kind: count is a limit to print, text is a file
// name, a transport description or the server's words.
PlimFeedbackError feedbackError(PlimFeedbackError::Kind kind, qint64 count = 0, const QString& text = {})
{
    return PlimFeedbackError { kind, count, text };
}

// The bytes are stored as they come, so the caller must pass non-empty PNG data. Two captures
// within the same second share a filename and differ only in id.
PlimFeedbackScreenshot pngScreenshot(const QByteArray& png)
{
    PlimFeedbackScreenshot shot;
    shot.id = PlimTextUtils::newUuid();
    shot.filename = QStringLiteral("clipboard-%1.png").arg(QDateTime::currentSecsSinceEpoch());
    shot.mimeType = QStringLiteral("image/png");
    shot.data = png;
    return shot;
}

// Gives nothing for a null image or a failed encoding, which lets the clipboard reader move on to
// its next format.
std::optional<QByteArray> encodePNG(const QImage& image)
{
    if (image.isNull()) {
        return std::nullopt;
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG") || png.isEmpty()) {
        return std::nullopt;
    }
    return png;
}

// Accepts visible ASCII except the MIME separators. The slash is itself a separator, so
// sanitizedMimeType has to exempt the one between type and subtype.
bool isTokenChar(QChar ch)
{
    const char16_t c = ch.unicode();
    if (c >= 0x7f || c <= 0x20) {
        return false;
    }
    static constexpr char16_t separators[] = u"()<>@,;:\\\"/[]?={}";
    // The loop stops at the literal's terminating zero; a zero character in the input was already
    // refused by the range check.
    for (const char16_t* s = separators; *s; ++s) {
        if (*s == c) {
            return false;
        }
    }
    return true;
}

} // namespace

QString toString(PlimFeedbackKind kind)
{
    return QString::fromLatin1(infoOf(kind).raw);
}

// The match is exact and case-sensitive: "new_app" is found, "New_App" gives nothing.
std::optional<PlimFeedbackKind> feedbackKindFromString(const QString& rawValue)
{
    for (const KindInfo& info : kindTable) {
        if (rawValue == QLatin1String(info.raw)) {
            return info.kind;
        }
    }
    return std::nullopt;
}

const QList<PlimFeedbackKind>& allFeedbackKinds()
{
    static const QList<PlimFeedbackKind> kinds { PlimFeedbackKind::bug, PlimFeedbackKind::feature,
                                                 PlimFeedbackKind::newApp, PlimFeedbackKind::general };
    return kinds;
}

QString feedbackKindSymbolName(PlimFeedbackKind kind)
{
    return QString::fromLatin1(infoOf(kind).symbol);
}

QString feedbackKindTitle(PlimFeedbackKind kind, std::optional<PlimLanguage> language)
{
    const KindInfo& info = infoOf(kind);
    return plimText(QString::fromUtf8(info.en), QString::fromUtf8(info.tr), {}, language);
}

QString PlimFeedbackScreenshot::formattedSize() const
{
    return PlimByteFormatter::format(data.size());
}

QString PlimFeedbackError::errorDescription() const
{
    const QString host = QString::fromLatin1(PlimFeedbackService::defaultHostName);
    switch (kind) {
    case Kind::tooManyScreenshots:
        // count is a number of screenshots here, but whole megabytes in the next case.
        return plimText(QStringLiteral("You can attach up to %1 screenshots.").arg(count),
                        QStringLiteral("En fazla %1 ekran görüntüsü ekleyebilirsiniz.").arg(count));
    case Kind::screenshotTooLarge:
        return plimText(QStringLiteral("Each screenshot must be smaller than %1 MB.").arg(count),
                        QStringLiteral("Her ekran görüntüsü en fazla %1 MB olabilir.").arg(count));
    case Kind::serverRejected:
        return text;
    case Kind::networkFailure:
        // Passing both values to one arg call replaces the markers in a single pass, so a "%1"
        // inside the transport text is left alone. Chained calls would substitute into it.
        return plimText(QStringLiteral("Could not reach %1 (%2). You can open the feedback page in your browser instead.")
                            .arg(host, text),
                        QStringLiteral("%1 adresine ulaşılamadı (%2). Dilerseniz tarayıcıdan göndermeyi deneyebilirsiniz.")
                            .arg(host, text));
    case Kind::invalidEndpoint:
        return plimText(QStringLiteral("Feedback server address could not be resolved."),
                        QStringLiteral("Geri bildirim sunucu adresi çözümlenemedi."));
    case Kind::invalidEmail:
        return plimText(QStringLiteral("Please enter a valid email address."),
                        QStringLiteral("Lütfen geçerli bir e-posta adresi girin."));
    case Kind::messageTooShort:
        // The 10 is written out here and again in submit's check; the two must change together.
        return plimText(QStringLiteral("Please write a bit more detail (at least 10 characters)."),
                        QStringLiteral("Lütfen en az 10 karakterlik kısa bir açıklama yazın."));
    case Kind::unreadableScreenshot:
        return plimText(QStringLiteral("The image %1 could not be read.").arg(text),
                        QStringLiteral("%1 görüntüsü okunamadı.").arg(text));
    }
    return {};
}

namespace PlimFeedbackService {

// Callers append paths that begin with a slash, so the result must not end in one. A configured
// value goes through trimmedSlashes; the built-in default does not and must already have that
// form.
QString resolvedBaseURL(const std::optional<QString>& override)
{
    return PlimServiceLocation::firstSetting(override, baseURLEnvironmentVariable, baseURLDefaultsKey)
        .transform(PlimServiceLocation::trimmedSlashes)
        .value_or(QString::fromLatin1(defaultBaseURL));
}

// An address with a user name or password in it is refused, whatever its transport.
bool isAcceptableEndpoint(const QUrl& url)
{
    return url.userInfo().isEmpty() && PlimServiceLocation::isTrustedTransport(url);
}

// The first candidate that holds a string and is not blank wins, trimmed. With a display name of "
// " and a bundle name of "Notes" the result is "Notes". An unset QVariant has another type and is
// skipped; the fallback is returned untrimmed.
QString resolvedAppName(const QVariant& displayName, const QVariant& bundleName, const QString& processName,
                        const QString& fallback)
{
    for (const QVariant& candidate : { displayName, bundleName, QVariant(processName) }) {
        if (candidate.typeId() != QMetaType::QString) {
            continue;
        }
        const QString trimmed = PlimTextUtils::trimmedWhitespace(candidate.toString());
        if (!trimmed.isEmpty()) {
            return trimmed;
        }
    }
    return fallback;
}

QString resolvedCurrentAppName(const QString& fallback)
{
    QVariant displayName;
    QVariant applicationName;
    QString processName;
    // applicationFilePath needs an application object. Without one all three candidates stay empty
    // and the fallback is used.
    if (QCoreApplication::instance()) {
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            displayName = QGuiApplication::applicationDisplayName();
        }
        applicationName = QCoreApplication::applicationName();
        processName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    }
    return resolvedAppName(displayName, applicationName, processName, fallback);
}

// Lower-cases the name and drops everything but letters, numbers and combining marks, without
// putting a separator in the gap: "Photo Box 2!" becomes "photobox2". Letters outside ASCII stay,
// and a name made of symbols alone gives an empty slug, which both the web query and the multipart
// body leave out.
QString normalizedAppSlug(const QString& appName)
{
    const QString lower = appName.toLower();
    QString slug;
    slug.reserve(lower.size());
    for (auto it = lower.cbegin(); it != lower.cend(); ++it) {
        char32_t scalar = it->unicode();
        // A character outside the 16-bit range is joined from its two halves so that it is
        // classified as a whole; the extra step then skips the second half. An unpaired half is
        // neither letter, number nor mark and drops out.
        if (it->isHighSurrogate() && it + 1 != lower.cend() && (it + 1)->isLowSurrogate()) {
            scalar = QChar::surrogateToUcs4(*it, *(it + 1));
            ++it;
        }
        const auto category = QChar::category(scalar);
        // Marks are kept because a letter may be stored decomposed, such as e followed by U+0301;
        // dropping the mark would change the letter.
        const bool keep = QChar::isLetterOrNumber(scalar) || category == QChar::Mark_NonSpacing
            || category == QChar::Mark_SpacingCombining || category == QChar::Mark_Enclosing;
        if (keep) {
            slug.append(QString::fromUcs4(&scalar, 1));
        }
    }
    return slug;
}

QString currentOSDescription()
{
    return QStringLiteral("%1 (%2)").arg(QSysInfo::prettyProductName(), QSysInfo::currentCpuArchitecture());
}

// Parameters after the first semicolon are cut, so "image/PNG; q=1" becomes "image/png". A missing
// type or subtype, more than 127 characters or a character outside the token set gives the generic
// binary type. This also keeps line breaks out of the part header.
QString sanitizedMimeType(const QString& mimeType)
{
    const QString trimmed = PlimTextUtils::trimmedWhitespace(mimeType.section(QLatin1Char(';'), 0, 0));
    const qsizetype slash = trimmed.indexOf(QLatin1Char('/'));
    const auto fallback = QStringLiteral("application/octet-stream");
    if (slash <= 0 || slash == trimmed.size() - 1 || trimmed.size() > 127) {
        return fallback;
    }
    for (qsizetype i = 0; i < trimmed.size(); ++i) {
        // Only the first slash is exempt, so "a/b/c" fails at the second one.
        if (i != slash && !isTokenChar(trimmed.at(i))) {
            return fallback;
        }
    }
    return trimmed.toLower();
}

// The boundary and the field names are written without escaping, so they must come from code, and
// the boundary must not occur in any value or image. Fields with an empty value are left out,
// while a screenshot is written even when its data is empty. The whole body is held in memory.
QByteArray buildMultipartBody(const QString& boundary, const QList<QPair<QString, QString>>& fields,
                              const QList<PlimFeedbackScreenshot>& screenshots)
{
    const QByteArray crlf = "\r\n";
    const QByteArray dashBoundary = "--" + boundary.toUtf8();
    QByteArray body;
    for (const auto& [name, value] : fields) {
        if (value.isEmpty()) {
            continue;
        }
        body += dashBoundary + crlf;
        // The second line break makes the blank line that separates a part's headers from its
        // content.
        body += "Content-Disposition: form-data; name=\"" + name.toUtf8() + "\"" + crlf + crlf;
        body += value.toUtf8() + crlf;
    }
    for (const PlimFeedbackScreenshot& shot : screenshots) {
        QString filename = shot.filename;
        // A quote would end the filename parameter early and a line break would end the header;
        // a"b.png is sent as ab.png.
        filename.remove(QLatin1Char('"')).remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
        body += dashBoundary + crlf;
        body += "Content-Disposition: form-data; name=\"screenshots[]\"; filename=\"" + filename.toUtf8() + "\"" + crlf;
        body += "Content-Type: " + sanitizedMimeType(shot.mimeType).toUtf8() + crlf + crlf;
        body += shot.data + crlf;
    }
    // The trailing dashes mark the end of the body; without them a parser would expect another
    // part.
    body += dashBoundary + "--" + crlf;
    return body;
}

std::optional<QUrl> webFeedbackURL(const QString& appName, const PlimAppVersion& version, PlimFeedbackKind kind,
                                   PlimLanguage language, const std::optional<QString>& baseURL)
{
    const QString base = resolvedBaseURL(baseURL);
    // Turkish has its own page name; other languages share one pattern, so a raw value of "en"
    // gives "/en/feedback".
    const QString path = language == PlimLanguage::tr ? QStringLiteral("/tr/geri-bildirim")
                                                       : QStringLiteral("/%1/feedback").arg(language.rawValue());
    // Strict parsing leaves a malformed base invalid, where the tolerant mode would try to repair
    // it.
    QUrl url(base + path, QUrl::StrictMode);
    if (!isAcceptableEndpoint(url)) {
        return std::nullopt;
    }
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("type"), toString(kind));
    query.addQueryItem(QStringLiteral("source"), QStringLiteral("desktop_app"));
    query.addQueryItem(QStringLiteral("os"), currentOSDescription());
    if (const QString slug = normalizedAppSlug(appName); !slug.isEmpty()) {
        query.addQueryItem(QStringLiteral("app"), slug);
    }
    if (!version.shortVersion.isEmpty()) {
        query.addQueryItem(QStringLiteral("version"), version.shortVersion);
    }
    // Every reserved character inside a value is escaped, so a value cannot add items.
    QString encoded;
    // The values are read fully decoded so that they are encoded exactly once. An OS text ending
    // in "(x86_64)" is sent with "%28x86_64%29".
    for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (!encoded.isEmpty()) {
            encoded += QLatin1Char('&');
        }
        encoded += QString::fromLatin1(QUrl::toPercentEncoding(name)) + QLatin1Char('=')
            + QString::fromLatin1(QUrl::toPercentEncoding(value));
    }
    url.setQuery(encoded, QUrl::StrictMode);
    if (!url.isValid()) {
        return std::nullopt;
    }
    return url;
}

void openInBrowser(const QString& appName, const PlimAppVersion& version, PlimFeedbackKind kind, PlimLanguage language,
                   const std::optional<QString>& baseURL)
{
    // When no acceptable address can be built nothing opens, and the caller is not told.
    if (const auto url = webFeedbackURL(appName, version, kind, language, baseURL)) {
        PlimURLOpener::open(*url);
    }
}

// Tries PNG, then TIFF, then whatever image Qt can offer. PNG bytes are kept untouched, the other
// two are re-encoded as PNG. The size is not checked here; submit does that.
std::optional<PlimFeedbackScreenshot> readScreenshotFromPasteboard()
{
    // The clipboard belongs to QGuiApplication, so a console program gets nothing.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        return std::nullopt;
    }
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    if (!mime) {
        return std::nullopt;
    }
    if (mime->hasFormat(QStringLiteral("image/png"))) {
        const QByteArray png = mime->data(QStringLiteral("image/png"));
        if (!png.isEmpty()) {
            return pngScreenshot(png);
        }
    }
    if (mime->hasFormat(QStringLiteral("image/tiff"))) {
        // Undecodable TIFF data yields a null image, encodePNG gives nothing, and the generic
        // image below is still tried.
        if (auto png = encodePNG(QImage::fromData(mime->data(QStringLiteral("image/tiff"))))) {
            return pngScreenshot(*png);
        }
    }
    if (mime->hasImage()) {
        if (auto png = encodePNG(qvariant_cast<QImage>(mime->imageData()))) {
            return pngScreenshot(*png);
        }
    }
    return std::nullopt;
}

// A file of exactly maxScreenshotBytes is accepted. Errors carry the file name alone, not the full
// path.
std::expected<PlimFeedbackScreenshot, PlimFeedbackError> readScreenshotFromFile(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile()) {
        return std::unexpected(feedbackError(PlimFeedbackError::Kind::unreadableScreenshot, 0, info.fileName()));
    }
    // Testing the size first refuses a large file without reading it. The error takes the limit in
    // whole megabytes, since its text prints MB.
    if (info.size() > maxScreenshotBytes) {
        return std::unexpected(feedbackError(PlimFeedbackError::Kind::screenshotTooLarge, maxScreenshotBytes / (1024 * 1024)));
    }
    const auto data = PlimFileIO::readFile(path, maxScreenshotBytes);
    if (!data) {
        // Unreadable, or it grew past the limit since it was looked at.
        if (QFileInfo(path).size() > maxScreenshotBytes) {
            return std::unexpected(feedbackError(PlimFeedbackError::Kind::screenshotTooLarge, maxScreenshotBytes / (1024 * 1024)));
        }
        return std::unexpected(feedbackError(PlimFeedbackError::Kind::unreadableScreenshot, 0, info.fileName()));
    }
    PlimFeedbackScreenshot shot;
    shot.id = PlimTextUtils::newUuid();
    shot.filename = info.fileName();
    // The type is judged from both name and content, so a missing or misleading extension does not
    // decide it alone.
    shot.mimeType = QMimeDatabase().mimeTypeForFileNameAndData(info.fileName(), *data).name();
    shot.data = *data;
    return shot;
}

// Checks run in the order email, message, number of screenshots, their sizes, endpoint. The first
// failure is returned and nothing has been sent by then.
std::expected<PlimFeedbackReceipt, PlimFeedbackError>
submit(const QString& appName, const PlimAppVersion& version, PlimFeedbackKind kind, const QString& email,
       const QString& senderName, const QString& subject, const QString& message,
       const QList<PlimFeedbackScreenshot>& screenshots, PlimLanguage language, const std::optional<QString>& baseURL,
       const PlimHTTPClient& client, std::optional<PlimCancellationToken> cancellation)
{
    using Kind = PlimFeedbackError::Kind;
    const QString trimmedEmail = PlimTextUtils::trimmedWhitespace(email);
    if (!trimmedEmail.contains(QLatin1Char('@')) || !trimmedEmail.contains(QLatin1Char('.'))
        || PlimTextUtils::graphemeCount(trimmedEmail) < 5) {
        return std::unexpected(feedbackError(Kind::invalidEmail));
    }
    const QString trimmedMessage = PlimTextUtils::trimmedWhitespace(message);
    // Counted in graphemes after trimming, so padding does not help and an emoji built from
    // several code units counts once.
    if (PlimTextUtils::graphemeCount(trimmedMessage) < 10) {
        return std::unexpected(feedbackError(Kind::messageTooShort));
    }
    if (screenshots.size() > maxScreenshots) {
        return std::unexpected(feedbackError(Kind::tooManyScreenshots, maxScreenshots));
    }
    // Sizes are checked again because clipboard images arrive here without a limit applied.
    for (const PlimFeedbackScreenshot& shot : screenshots) {
        if (shot.data.size() > maxScreenshotBytes) {
            return std::unexpected(feedbackError(Kind::screenshotTooLarge, maxScreenshotBytes / (1024 * 1024)));
        }
    }
    const QUrl endpoint(resolvedBaseURL(baseURL) + QStringLiteral("/api/v1/feedback"), QUrl::StrictMode);
    // validateURL reports a problem by returning a value, so a set result means refusal.
    if (!isAcceptableEndpoint(endpoint) || PlimHTTPClient::validateURL(endpoint)) {
        return std::unexpected(feedbackError(Kind::invalidEndpoint));
    }

    // A new UUID for each request makes it practically impossible for the boundary to occur in the
    // content.
    const QString boundary = QStringLiteral("PlimFeedback-") + PlimTextUtils::uuidString(PlimTextUtils::newUuid());
    QString finalSubject = PlimTextUtils::trimmedWhitespace(subject);
    // A subject under 3 characters is replaced: the app "Notes" with a bug report in English gives
    // "Notes — Bug Report".
    if (PlimTextUtils::graphemeCount(finalSubject) < 3) {
        finalSubject = appName + QStringLiteral(" \u2014 ") + feedbackKindTitle(kind, language);
    }
    // Empty values such as a missing sender name are dropped later by buildMultipartBody. A new
    // app idea carries the fixed slug "new_app", while program_name still names the running
    // program.
    const QList<QPair<QString, QString>> fields {
        { QStringLiteral("type"), toString(kind) },
        { QStringLiteral("program_slug"), kind == PlimFeedbackKind::newApp ? QStringLiteral("new_app") : normalizedAppSlug(appName) },
        { QStringLiteral("program_name"), appName },
        { QStringLiteral("email"), trimmedEmail },
        { QStringLiteral("sender_name"), PlimTextUtils::trimmedWhitespace(senderName) },
        { QStringLiteral("subject"), finalSubject },
        { QStringLiteral("message"), trimmedMessage },
        { QStringLiteral("app_version"), version.shortVersion },
        { QStringLiteral("os_info"), currentOSDescription() },
        { QStringLiteral("locale"), language.rawValue() },
        { QStringLiteral("source"), QStringLiteral("desktop_app") },
    };

    PlimHTTPRequest request;
    request.method = "POST";
    request.url = endpoint;
    request.timeout = std::chrono::seconds(25);
    request.totalTimeout = std::chrono::seconds(25);
    // This limits the answer, not the upload.
    request.maxBodyBytes = maxAnswerBytes;
    request.cancellation = cancellation;
    // The boundary here must be the same string that buildMultipartBody receives, or the server
    // cannot split the body.
    request.headers.set("Content-Type", "multipart/form-data; boundary=" + boundary.toUtf8());
    request.headers.set("Accept", "application/json");
    request.headers.set("User-Agent", headerValue(QStringLiteral("Korvahn/") + appName + QStringLiteral(" PlimKit")));
    request.body = buildMultipartBody(boundary, fields, screenshots);

    const PlimHTTPResult result = client.send(request);
    if (!result) {
        return std::unexpected(feedbackError(Kind::networkFailure, 0, result.error().errorDescription()));
    }
    const PlimHTTPResponse& response = *result;
    // Parsed before the status is looked at because both outcomes read it; a body that is not a
    // JSON object leaves it empty.
    const auto object = PlimJSON::parseObject(response.body);
    if (response.isSuccess()) {
        PlimFeedbackReceipt receipt;
        // A success status alone makes a receipt. These defaults stand when the body is unreadable
        // or a key is missing or of the wrong type, so a numeric "message" keeps the thank-you
        // text.
        receipt.referenceCode = QStringLiteral("PLIM-FB-OK");
        receipt.attachmentsCount = screenshots.size();
        receipt.message = plimText(QStringLiteral("Thank you! Your feedback has been received."),
                                   QStringLiteral("Teşekkürler! Geri bildiriminiz bize ulaştı."), {}, language);
        if (object) {
            if (const QJsonValue code = object->value(QStringLiteral("reference_code")); code.isString()) {
                receipt.referenceCode = code.toString();
            }
            if (const auto count = PlimJSON::exactInt64(object->value(QStringLiteral("attachments_count")))) {
                receipt.attachmentsCount = *count;
            }
            if (const QJsonValue text = object->value(QStringLiteral("message")); text.isString()) {
                receipt.message = PlimCloudText::shortenedServerText(text.toString());
            }
        }
        return receipt;
    }
    if (object) {
        const QJsonValue text = object->value(QStringLiteral("message"));
        if (text.isString() && !text.toString().isEmpty()) {
            return std::unexpected(feedbackError(Kind::serverRejected, 0, PlimCloudText::shortenedServerText(text.toString())));
        }
    }
    // Without a usable message from the server the status stands in for it, for example "HTTP
    // 503".
    return std::unexpected(feedbackError(Kind::serverRejected, 0, QStringLiteral("HTTP %1").arg(response.statusCode)));
}

} // namespace PlimFeedbackService
