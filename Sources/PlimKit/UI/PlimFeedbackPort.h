#pragma once

#include "PlimAppVersion.h"
#include "PlimFeedbackService.h"
#include "PlimLanguage.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

// What the kit's feedback views (the feedback button, the feedback sheet and the menu's
// Send Feedback item) need of the feedback service: open the web feedback page, read a
// screenshot from the clipboard and send a feedback with attachments. The views use the
// shared port: by default the one backed by the maker's feedback service
// (PlimFeedbackServicePort); tests and previews install their own with setShared.
class PlimFeedbackPort {
public:
    // The service's own kinds and attachments.
    using Kind = PlimFeedbackKind;
    using Screenshot = PlimFeedbackScreenshot;

    struct Receipt {
        QString referenceCode;
        int attachmentsCount = 0;
        QString message;
    };

    struct Submission {
        QString appName;
        PlimAppVersion version;
        Kind kind = Kind::feature;
        QString email;
        QString senderName;
        QString subject;
        QString message;
        QList<Screenshot> screenshots;
        PlimLanguage language;
        std::optional<QString> baseURL;
    };

    // The receipt, or the error's text in the current interface language.
    using Result = std::expected<Receipt, QString>;
    using Completion = std::function<void(const Result&)>;

    static constexpr int maxScreenshots = PlimFeedbackService::maxScreenshots;
    static constexpr qint64 maxScreenshotBytes = PlimFeedbackService::maxScreenshotBytes;

    virtual ~PlimFeedbackPort() = default;

    // Sends a feedback; `done` runs exactly once on the main thread when the service
    // answers (it may outlive whoever asked: callers guard their own lifetime).
    virtual void submit(const Submission& submission, Completion done) = 0;
    // Opens the web feedback page for the application in the default browser.
    virtual void openInBrowser(const QString& appName, const PlimAppVersion& version, Kind kind, PlimLanguage language,
                               const std::optional<QString>& baseURL) = 0;
    // A PNG of the image on the clipboard, or nothing.
    virtual std::optional<Screenshot> readScreenshotFromClipboard() = 0;

    // The installed port (the default port until one is installed).
    static PlimFeedbackPort& shared();
    static void setShared(std::shared_ptr<PlimFeedbackPort> port);

    // Kinds in order, their raw values ("bug", "feature", "new_app", "general"), titles
    // and symbols.
    static const QList<Kind>& allKinds();
    static QString rawValue(Kind kind);
    static QString title(Kind kind, PlimLanguage language);
    static QString symbolName(Kind kind);

    // Error texts the sheet shows itself, in the current interface language.
    static QString tooManyScreenshotsText(int limit);
    static QString screenshotTooLargeText(int megabytes);
};

// Where feedback goes, and the rule that keeps it private: the base address is taken from
// the caller, then KORVAHN_FEEDBACK_BASE_URL, then the user default
// "com.korvahn.feedbackBaseURL", then the maker's site; an address is used only when it is
// https, or http to a loopback host (a local test server): the feedback service's own rule.
namespace PlimFeedbackAddress {

inline constexpr char builtInBaseURL[] = "https://korvahn.com";

// The first non-blank candidate, white space and then "/" trimmed from both ends.
QString resolveBase(const std::optional<QString>& baseURL);
// True for https URLs with a host, and http URLs whose host is a loopback address
// (PlimFeedbackService::isAcceptableEndpoint).
bool isAcceptable(const QUrl& url);
// The web feedback page: base + "/tr/geri-bildirim" (Turkish) or "/<code>/feedback", with
// type, source, os, app (slug, when not empty) and version (when not empty). Invalid or
// unacceptable: an empty URL.
QUrl webPage(const QString& appName, const PlimAppVersion& version, PlimFeedbackPort::Kind kind,
             PlimLanguage language, const std::optional<QString>& baseURL);
// The application name lower-cased with everything but letters and digits removed.
QString slug(const QString& appName);
// "Linux <kernel> (<architecture>)".
QString systemDescription();

} // namespace PlimFeedbackAddress
