#pragma once

#include "PlimHTTPClient.h"

#include <QString>

#include <optional>

// Why a web article (or a feed) could not be fetched or read.
//
//   httpStatus     the server answered with a status outside 200...299 (`statusCode`)
//   invalidURL     the address is not an http(s) URL; nothing was requested
//   emptyDocument  the page holds no readable text
//   notText        the body is not text (an image, a PDF, undecoded compressed bytes);
//                  `mediaType` names the Content-Type when that said so
//   transport      the request itself failed (no connection, time-out, TLS, size cap,
//                  cancellation); `transportError` holds the client's error unchanged
//
// The description is resolved in the current interface language each time it is read.
class ArticleExtractionError {
public:
    enum class Kind { httpStatus, invalidURL, emptyDocument, transport, notText };

    static ArticleExtractionError httpStatus(qint64 code);
    static ArticleExtractionError invalidURL();
    static ArticleExtractionError emptyDocument();
    static ArticleExtractionError transport(const PlimHTTPError& error);
    static ArticleExtractionError notText(const QByteArray& mediaType);

    Kind kind() const { return m_kind; }
    // The HTTP status for httpStatus, 0 otherwise.
    qint64 statusCode() const { return m_statusCode; }
    // The client's error for transport.
    const std::optional<PlimHTTPError>& transportError() const { return m_transport; }
    // The media type for notText when the Content-Type named one; empty otherwise.
    const QByteArray& mediaType() const { return m_mediaType; }

    QString errorDescription() const;

    bool operator==(const ArticleExtractionError& other) const;

private:
    ArticleExtractionError(Kind kind, qint64 statusCode, std::optional<PlimHTTPError> transport);

    Kind m_kind;
    qint64 m_statusCode = 0;
    std::optional<PlimHTTPError> m_transport;
    QByteArray m_mediaType;
};
