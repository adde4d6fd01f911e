/*
 * Builds the extraction failures, words them for the user and compares them. Each factory fixes
 * the kind and fills only the detail that belongs to it, leaving the others at zero, absent or
 * empty. errorDescription and operator== rely on that: the first picks its wording by kind, the
 * second compares transport errors only for the transport kind.
 */
#include "ArticleExtractionError.h"

#include "PlimText.h"

ArticleExtractionError::ArticleExtractionError(Kind kind, qint64 statusCode,
                                               std::optional<PlimHTTPError> transport)
    : m_kind(kind), m_statusCode(statusCode), m_transport(std::move(transport))
{
}

ArticleExtractionError ArticleExtractionError::httpStatus(qint64 code)
{
    return ArticleExtractionError(Kind::httpStatus, code, std::nullopt);
}

ArticleExtractionError ArticleExtractionError::invalidURL()
{
    return ArticleExtractionError(Kind::invalidURL, 0, std::nullopt);
}

ArticleExtractionError ArticleExtractionError::emptyDocument()
{
    return ArticleExtractionError(Kind::emptyDocument, 0, std::nullopt);
}

ArticleExtractionError ArticleExtractionError::transport(const PlimHTTPError& error)
{
    return ArticleExtractionError(Kind::transport, 0, error);
}

ArticleExtractionError ArticleExtractionError::notText(const QByteArray& mediaType)
{
    ArticleExtractionError error(Kind::notText, 0, std::nullopt);
    // The constructor takes no media type, so it is set afterwards; an empty one is kept and
    // selects the binary data wording in errorDescription.
    error.m_mediaType = mediaType;
    return error;
}

QString ArticleExtractionError::errorDescription() const
{
    switch (m_kind) {
    case Kind::httpStatus:
        // The number is filled into both languages before plimText gets them, so a 404 reads
        // "Server returned HTTP 404." in the English text.
        return plimText(QStringLiteral("Server returned HTTP %1.").arg(m_statusCode),
                        QStringLiteral("Sunucu HTTP %1 yanıtı döndürdü.").arg(m_statusCode));
    case Kind::invalidURL:
        return plimText(QStringLiteral("Please enter a valid http(s) URL."),
                        QStringLiteral("Lütfen geçerli bir http(s) adresi girin."));
    case Kind::emptyDocument:
        return plimText(QStringLiteral("Could not extract readable text from this page."),
                        QStringLiteral("Bu sayfadan okunabilir metin çıkarılamadı."));
    case Kind::transport:
        // The client's own description is passed on unchanged. The factory always stores an error
        // for this kind; the empty string covers an absent one.
        return m_transport ? m_transport->errorDescription() : QString();
    case Kind::notText:
        if (!m_mediaType.isEmpty()) {
            const QString type = QString::fromLatin1(m_mediaType);
            return plimText(QStringLiteral("This address does not lead to a text page (%1); it cannot be saved as an article.").arg(type),
                            QStringLiteral("Bu adres bir metin sayfasına götürmüyor (%1); makale olarak kaydedilemez.").arg(type));
        }
        return plimText(QStringLiteral("This page holds binary data, not text; it cannot be saved as an article."),
                        QStringLiteral("Bu sayfa metin değil, ikili veri içeriyor; makale olarak kaydedilemez."));
    }
    // Reached only when no case matches. The switch has no default, so a compiler can warn when a
    // new kind is left out.
    return {};
}

bool ArticleExtractionError::operator==(const ArticleExtractionError& other) const
{
    if (m_kind != other.m_kind || m_statusCode != other.m_statusCode || m_mediaType != other.m_mediaType) {
        return false;
    }
    // The other kinds hold no transport error, so kind, status and media type have settled the
    // result.
    if (m_kind != Kind::transport) {
        return true;
    }
    // Presence is compared first, so the other error is read only when both exist. Two errors are
    // equal when kind, address and message all match.
    return m_transport.has_value() == other.m_transport.has_value()
        && (!m_transport
            || (m_transport->kind == other.m_transport->kind && m_transport->url == other.m_transport->url
                && m_transport->message == other.m_transport->message));
}
