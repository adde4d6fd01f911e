#pragma once

// Client of the maker's feedback service: a bug report, feature wish, new-application idea
// or general feedback sent as one multipart POST, or the feedback web page opened in the
// browser with the context filled in. Also the application's display name, its slug and
// the operating-system description shared with the account services.

#include "PlimAppVersion.h"
#include "PlimHTTPClient.h"
#include "PlimLanguage.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QVariant>

#include <expected>
#include <optional>

enum class PlimFeedbackKind { bug, feature, newApp, general };

QString toString(PlimFeedbackKind kind); // "bug", "feature", "new_app", "general"
std::optional<PlimFeedbackKind> feedbackKindFromString(const QString& rawValue);
const QList<PlimFeedbackKind>& allFeedbackKinds();
// Icon name of the kind ("ladybug.fill", ...).
QString feedbackKindSymbolName(PlimFeedbackKind kind);
// "Bug Report", ... in `language`.
QString feedbackKindTitle(PlimFeedbackKind kind, std::optional<PlimLanguage> language = std::nullopt);

struct PlimFeedbackScreenshot {
    QUuid id;
    QString filename;
    QString mimeType;
    QByteArray data;

    // Size of the data as a short text ("1.2 MB").
    QString formattedSize() const;
    bool operator==(const PlimFeedbackScreenshot&) const = default;
};

struct PlimFeedbackReceipt {
    QString referenceCode;
    qint64 attachmentsCount = 0;
    QString message;
    bool operator==(const PlimFeedbackReceipt&) const = default;
};

struct PlimFeedbackError {
    enum class Kind {
        tooManyScreenshots, // count
        screenshotTooLarge, // count (MB)
        serverRejected,     // text
        networkFailure,     // text
        invalidEndpoint,
        invalidEmail,
        messageTooShort,
        unreadableScreenshot, // text: the file name
    };
    Kind kind = Kind::serverRejected;
    qint64 count = 0;
    QString text;

    // Resolved in the current interface language when read.
    QString errorDescription() const;
    bool operator==(const PlimFeedbackError&) const = default;
};

namespace PlimFeedbackService {

// Built-in base address of the maker's web site (https origin, no path, no trailing "/").
inline constexpr const char* defaultBaseURL = "https://korvahn.com";
// Host named in the network-failure text.
inline constexpr const char* defaultHostName = "korvahn.com";
inline constexpr const char* baseURLDefaultsKey = "com.korvahn.feedbackBaseURL";
inline constexpr const char* baseURLEnvironmentVariable = "KORVAHN_FEEDBACK_BASE_URL";
inline constexpr int maxScreenshots = 5;
inline constexpr qint64 maxScreenshotBytes = 5 * 1024 * 1024;

// Validates and sends one report (blocking; never on the GUI thread). Validation errors come
// before any network traffic, in this order: e-mail, message, screenshot count, screenshot
// size, endpoint (invalidEndpoint also for an address isAcceptableEndpoint refuses).
std::expected<PlimFeedbackReceipt, PlimFeedbackError>
submit(const QString& appName, const PlimAppVersion& version, PlimFeedbackKind kind, const QString& email,
       const QString& senderName, const QString& subject, const QString& message,
       const QList<PlimFeedbackScreenshot>& screenshots, PlimLanguage language,
       const std::optional<QString>& baseURL = std::nullopt, const PlimHTTPClient& client = PlimHTTPClient::shared(),
       std::optional<PlimCancellationToken> cancellation = std::nullopt);

// The feedback web page for this context, or nothing (also when the address is not
// acceptable).
std::optional<QUrl> webFeedbackURL(const QString& appName, const PlimAppVersion& version, PlimFeedbackKind kind,
                                   PlimLanguage language, const std::optional<QString>& baseURL = std::nullopt);
// Opens webFeedbackURL in the default browser (through PlimURLOpener); nothing when none.
void openInBrowser(const QString& appName, const PlimAppVersion& version, PlimFeedbackKind kind, PlimLanguage language,
                   const std::optional<QString>& baseURL = std::nullopt);

// An image from the clipboard as PNG, or nothing. GUI thread only.
std::optional<PlimFeedbackScreenshot> readScreenshotFromPasteboard();
// A screenshot from an image file: the size is checked (screenshotTooLarge) before a byte
// is read; the MIME type comes from the file's content.
std::expected<PlimFeedbackScreenshot, PlimFeedbackError> readScreenshotFromFile(const QString& path);

// Override, KORVAHN_FEEDBACK_BASE_URL, user default com.korvahn.feedbackBaseURL, built-in.
QString resolvedBaseURL(const std::optional<QString>& override = std::nullopt);
// Feedback (the report and the web page) goes only to https addresses with a host and no
// user part, or over http to a loopback host (a local test server).
bool isAcceptableEndpoint(const QUrl& url);
// The application's display name, else its name, else the process name (each trimmed, blank
// ones skipped); otherwise `fallback` unchanged.
QString resolvedCurrentAppName(const QString& fallback = QStringLiteral("Korvahn"));
// The same rule over given candidate values (a non-text value is skipped).
QString resolvedAppName(const QVariant& displayName, const QVariant& bundleName, const QString& processName,
                        const QString& fallback);
// Lower-cased, letters, marks and digits only.
QString normalizedAppSlug(const QString& appName);
// The system's name and version with the processor architecture,
// e.g. "Debian GNU/Linux 12 (bookworm) (x86_64)".
QString currentOSDescription();
// The multipart/form-data body: non-empty fields in order, then the screenshots, then the
// closing boundary. A screenshot's MIME type is reduced to a safe media type first.
QByteArray buildMultipartBody(const QString& boundary, const QList<QPair<QString, QString>>& fields,
                              const QList<PlimFeedbackScreenshot>& screenshots);
// A media type safe for a header ("type/subtype" of token characters), else
// "application/octet-stream".
QString sanitizedMimeType(const QString& mimeType);

} // namespace PlimFeedbackService
