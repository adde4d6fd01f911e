/*
 * Builds the AI client's errors and words them for the user in English or Turkish. Each factory
 * sets a kind and just the fields that kind needs, storing server text as it came. Cleaning
 * happens only when a description is made: text from outside passes through shown() or
 * meaningful() before it is put into a sentence. Comparison therefore works on the stored values
 * and not on the wording.
 */
#include "PlimAIClientError.h"

#include "PlimCloudText.h"
#include "PlimGatewayLocation.h"
#include "PlimText.h"
#include "PlimTextUtils.h"

namespace {

// Text from a server as an error shows it: no control or direction-changing characters.
QString shown(const QString& text)
{
    return PlimCloudText::withoutControlCharacters(text);
}

// A payload that counts: present and not blank; made safe to show and trimmed.
std::optional<QString> meaningful(const std::optional<QString>& value)
{
    if (!value) {
        return std::nullopt;
    }
    // Control characters go first and the trimming second, so text made only of control characters
    // and spaces counts as blank, and spaces that stood behind a removed character are trimmed
    // too.
    const QString trimmed = PlimTextUtils::trimmedWhitespace(shown(*value));
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    return trimmed;
}

// Adds the server's own words in brackets: "Limit reached." with the detail " try later " becomes
// "Limit reached. (try later)". A missing or blank detail leaves the sentence unchanged, with no
// empty brackets.
QString withDetail(const QString& text, const std::optional<QString>& detail)
{
    if (const auto value = meaningful(detail)) {
        return text + QStringLiteral(" (") + *value + QLatin1Char(')');
    }
    return text;
}

} // namespace

// Both payloads may be absent or blank. They are judged only when the description is made, which
// then falls back to "This app" or leaves the detail out.
PlimAIClientError PlimAIClientError::appBudgetExceeded(std::optional<QString> app, std::optional<QString> detail)
{
    PlimAIClientError error;
    error.kind = Kind::appBudgetExceeded;
    error.app = std::move(app);
    error.detail = std::move(detail);
    return error;
}

PlimAIClientError PlimAIClientError::insufficientCredits(std::optional<QString> detail)
{
    PlimAIClientError error;
    error.kind = Kind::insufficientCredits;
    error.detail = std::move(detail);
    return error;
}

PlimAIClientError PlimAIClientError::httpError(int statusCode, QString message)
{
    PlimAIClientError error;
    error.kind = Kind::httpError;
    error.statusCode = statusCode;
    error.message = std::move(message);
    return error;
}

// For kinds without a payload. A transport error made this way would have no transportError and so
// an empty description; transport() is the one to use for it.
PlimAIClientError PlimAIClientError::of(Kind kind)
{
    PlimAIClientError error;
    error.kind = kind;
    return error;
}

PlimAIClientError PlimAIClientError::tokenEndpointMismatch(QString host)
{
    PlimAIClientError error;
    error.kind = Kind::tokenEndpointMismatch;
    // The refused host travels in `message`, the same field that holds the server's text for
    // httpError, so the meaning of `message` depends on `kind`.
    error.message = std::move(host);
    return error;
}

PlimAIClientError PlimAIClientError::transport(PlimHTTPError transportError)
{
    PlimAIClientError error;
    error.kind = Kind::transport;
    error.transportError = std::move(transportError);
    return error;
}

bool PlimAIClientError::isCancellation() const
{
    // Time-outs and other transport failures are not cancellations. The optional is tested before
    // it is dereferenced, because a transport kind alone does not prove that it is set.
    return kind == Kind::transport && transportError && transportError->kind == PlimHTTPError::Kind::cancelled;
}

bool PlimAIClientError::operator==(const PlimAIClientError& other) const
{
    // Comparing has_value() here means that past this point both errors have a transport error or
    // neither has, so the dereferences below need no further test. A new field has to be added to
    // this comparison by hand, or errors that differ only in it compare equal.
    if (kind != other.kind || app != other.app || detail != other.detail || statusCode != other.statusCode
        || message != other.message || transportError.has_value() != other.transportError.has_value()) {
        return false;
    }
    if (!transportError) {
        return true;
    }
    // The transport error is compared field by field, so a field added to PlimHTTPError must be
    // listed here as well.
    return transportError->kind == other.transportError->kind && transportError->url == other.transportError->url
        && transportError->message == other.transportError->message
        && transportError->limit == other.transportError->limit;
}

QString PlimAIClientError::errorDescription() const
{
    // The language is read at each call and not stored in the error, so the same error follows a
    // later change of language.
    return localizedDescription(PlimLanguage::current());
}

QString PlimAIClientError::localizedDescription(PlimLanguage language) const
{
    const QString portal = PlimGatewayLocation::portalHostName();
    switch (kind) {
    case Kind::invalidEndpoint:
        return plimText(QStringLiteral("Invalid AI endpoint URL."), QStringLiteral("Geçersiz AI uç noktası adresi."), {},
                        language);
    case Kind::missingAPIKey:
        return plimText(QStringLiteral("API key or Korvahn credit token is required for this provider."),
                        QStringLiteral("Bu sağlayıcı için API anahtarı veya Korvahn kredi jetonu gereklidir."), {},
                        language);
    case Kind::emptyResponse:
        return plimText(QStringLiteral("Provider returned an empty response."),
                        QStringLiteral("Sağlayıcı boş yanıt döndürdü."), {}, language);
    case Kind::httpError:
        // The server's text is inserted last, so a "%1" inside it stays as it is and is not taken
        // for a placeholder. This wording is the same in both languages.
        return QStringLiteral("HTTP %1: %2").arg(statusCode).arg(shown(message));
    case Kind::insufficientCredits:
        // The host name is shared but the page differs by language: /en/credits in the English
        // text and /kredi in the Turkish one.
        return withDetail(
            plimText(QStringLiteral("Insufficient Korvahn Credits. Top up at %1/en/credits or switch to your own API key / "
                                    "local Ollama.")
                         .arg(portal),
                     QStringLiteral("Korvahn Krediniz yetersiz. %1/kredi üzerinden kredi yükleyebilir veya kendi API "
                                    "anahtarınıza / yerel Ollama'ya geçebilirsiniz.")
                         .arg(portal),
                     {}, language),
            detail);
    case Kind::appBudgetExceeded: {
        QString text;
        if (const auto name = meaningful(app)) {
            // Passing both values to one arg() call replaces the placeholders in a single pass.
            // With two chained calls, an app name containing "%2" would have the portal host
            // inserted into it.
            text = plimText(QStringLiteral("%1 reached its Korvahn credit spending limit. Increase or remove the limit from "
                                           "the Credits menu or %2/en/usage, or switch to your own API key / local Ollama.")
                                .arg(*name, portal),
                            QStringLiteral("%1 için belirlediğiniz Korvahn kredi harcama limitine ulaşıldı. Üst çubuktaki "
                                           "Kredi menüsünden veya %2/kullanim sayfasından limiti artırabilir ya da kendi "
                                           "API anahtarınıza / yerel Ollama'ya geçebilirsiniz.")
                                .arg(*name, portal),
                            {}, language);
        } else {
            text = plimText(QStringLiteral("This app reached its Korvahn credit spending limit. Increase or remove the "
                                           "limit from the Credits menu or %1/en/usage, or switch to your own API key / "
                                           "local Ollama.")
                                .arg(portal),
                            QStringLiteral("Bu uygulama için belirlediğiniz Korvahn kredi harcama limitine ulaşıldı. Üst "
                                           "çubuktaki Kredi menüsünden veya %1/kullanim sayfasından limiti artırabilir ya "
                                           "da kendi API anahtarınıza / yerel Ollama'ya geçebilirsiniz.")
                                .arg(portal),
                            {}, language);
        }
        // Shared by both branches, so the detail is added whether or not the app has a usable
        // name.
        return withDetail(text, detail);
    }
    case Kind::emptyQuestion:
        return plimText(QStringLiteral("Type a question about the text first."),
                        QStringLiteral("Önce metinle ilgili bir soru yazın."), {}, language);
    case Kind::insecureEndpoint:
        return plimText(QStringLiteral("The API key was not sent: the AI endpoint uses plain http to another computer. "
                                       "Use an https address."),
                        QStringLiteral("API anahtarı gönderilmedi: AI uç noktası başka bir bilgisayara şifresiz http ile "
                                       "bağlanıyor. Bir https adresi kullanın."),
                        {}, language);
    case Kind::tokenEndpointMismatch:
        return plimText(QStringLiteral("The Korvahn credit token is only sent to the Korvahn gateway over https, not to "
                                       "%1. Check the AI endpoint or enter an API key.")
                            .arg(shown(message)),
                        QStringLiteral("Korvahn kredi jetonu yalnızca https üzerinden Korvahn ağ geçidine gönderilir, %1 "
                                       "adresine gönderilmez. AI uç noktasını denetleyin veya bir API anahtarı girin.")
                            .arg(shown(message)),
                        {}, language);
    case Kind::transport:
        // An error of this kind without a transportError gives empty text.
        return transportError ? transportError->errorDescription() : QString();
    }
    // The switch has no default case, so a compiler can warn when a new kind has no text here.
    return {};
}
