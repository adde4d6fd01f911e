#pragma once

#include "PlimHTTPClient.h"
#include "PlimLanguage.h"

#include <QString>

#include <optional>

// Why a chat request failed. Texts are resolved when read, in the language asked for.
struct PlimAIClientError {
    enum class Kind {
        appBudgetExceeded,   // 402 naming app_budget_exceeded (`app`, `detail`)
        insufficientCredits, // any other 402 (`detail`)
        httpError,           // any other status outside 200-299 (`statusCode`, `message`)
        invalidEndpoint,     // the configured endpoint is not a URL
        missingAPIKey,       // no usable key (and, for the gateway, no saved token)
        emptyResponse,       // a 2xx answer without readable text
        emptyQuestion,       // a question that is blank after trimming; nothing was sent
        insecureEndpoint,    // a key would travel over plain http to a host that is not this machine
        tokenEndpointMismatch, // the saved gateway token would go to a host that is not the gateway (`message`: the host)
        transport            // the HTTP client's error, unchanged (`transportError`)
    };

    Kind kind = Kind::emptyResponse;
    std::optional<QString> app;
    std::optional<QString> detail;
    int statusCode = 0;
    QString message;
    std::optional<PlimHTTPError> transportError;

    static PlimAIClientError appBudgetExceeded(std::optional<QString> app, std::optional<QString> detail);
    static PlimAIClientError insufficientCredits(std::optional<QString> detail);
    static PlimAIClientError httpError(int statusCode, QString message);
    static PlimAIClientError of(Kind kind);
    static PlimAIClientError tokenEndpointMismatch(QString host);
    static PlimAIClientError transport(PlimHTTPError error);

    // The text shown to the user, in `language`.
    QString localizedDescription(PlimLanguage language) const;
    // The same in the current interface language.
    QString errorDescription() const;

    // True for a transport error that reports a cancelled call.
    bool isCancellation() const;

    bool operator==(const PlimAIClientError& other) const;
};
