#include "PlimFeedbackServicePort.h"

#include "PlimFeedbackService.h"
#include "PlimHTTPClient.h"
#include "PlimWorkerPools.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

namespace {

using ServiceResult = std::expected<PlimFeedbackReceipt, PlimFeedbackError>;

// The service's answer as the port reports it; the error's text is read here, on the main
// thread, in the interface language of the moment.
PlimFeedbackPort::Result portResult(const ServiceResult& result)
{
    if (!result) {
        return std::unexpected(result.error().errorDescription());
    }
    return PlimFeedbackPort::Receipt{result->referenceCode, static_cast<int>(result->attachmentsCount),
                                     result->message};
}

} // namespace

void PlimFeedbackServicePort::submit(const Submission& submission, Completion done)
{
    const auto send = [submission] {
        return PlimFeedbackService::submit(submission.appName, submission.version, submission.kind,
                                           submission.email, submission.senderName, submission.subject,
                                           submission.message, submission.screenshots, submission.language, submission.baseURL);
    };
    if (!QCoreApplication::instance()) {
        done(portResult(send())); // no event loop, so no interface to keep responsive
        return;
    }
    // Marked as a write from now on, also while it waits for a worker: a quit that cannot
    // wait for it says the feedback may not have been sent.
    auto writing = std::make_shared<PlimWorkerPools::Writing>(
        QStringLiteral("The feedback being sent may not have been sent: the server did not answer in time."),
        QStringLiteral("Gönderilen geri bildirim gönderilmemiş olabilir: sunucu zamanında yanıt vermedi."));
    // The answer is posted to the main thread; once the application is going, it is dropped.
    (void)QtConcurrent::run(PlimWorkerPools::blockingIO(), [send, writing, done = std::move(done)] {
        ServiceResult result = send();
        // Feedback the quit stopped on its way is said unsent, as feedback still waiting is.
        PlimHTTPClient::endWriting(*writing, !result);
        if (QCoreApplication* application = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                application, [done, result = std::move(result)] { done(portResult(result)); }, Qt::QueuedConnection);
        }
    });
}

void PlimFeedbackServicePort::openInBrowser(const QString& appName, const PlimAppVersion& version, Kind kind,
                                            PlimLanguage language, const std::optional<QString>& baseURL)
{
    PlimFeedbackService::openInBrowser(appName, version, kind, language, baseURL);
}

std::optional<PlimFeedbackPort::Screenshot> PlimFeedbackServicePort::readScreenshotFromClipboard()
{
    return PlimFeedbackService::readScreenshotFromPasteboard();
}
