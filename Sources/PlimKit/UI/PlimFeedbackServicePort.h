#pragma once

#include "PlimFeedbackPort.h"

// The feedback port backed by the maker's feedback service (PlimFeedbackService): the port
// installed by default, so every feedback view sends through the real service. The
// service's blocking submit runs on a worker thread; its answer is handed to the main
// thread, where the completion runs (callers guard their own lifetime, as the sheet does).
class PlimFeedbackServicePort : public PlimFeedbackPort {
public:
    void submit(const Submission& submission, Completion done) override;
    void openInBrowser(const QString& appName, const PlimAppVersion& version, Kind kind, PlimLanguage language,
                       const std::optional<QString>& baseURL) override;
    std::optional<Screenshot> readScreenshotFromClipboard() override;
};
