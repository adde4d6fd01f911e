#pragma once

#include "FeedSubscription.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <expected>
#include <optional>

// One subscription read from an OPML document.
struct OPMLSubscription {
    QString title;
    QString feedURL;
    std::optional<QString> siteURL;
    QString folder; // never blank

    // Trims white space and line breaks from every text (a site URL of blanks becomes
    // empty, not absent); a folder that is then empty becomes "General".
    OPMLSubscription(const QString& title, const QString& feedURL, const std::optional<QString>& siteURL,
                     const QString& folder);

    // A new subscription for the library: a fresh id; the title, or else the feed's host,
    // or else the feed URL itself; no icon, never synchronised, not a starter feed.
    FeedSubscription toFeedSubscription() const;

    bool operator==(const OPMLSubscription& other) const = default;
};

size_t qHash(const OPMLSubscription& subscription, size_t seed = 0);

// Why an OPML document could not be read; the description is resolved in the current
// interface language each time it is read.
class OPMLCodecError {
public:
    enum class Kind { invalidXML, emptyDocument };

    static OPMLCodecError invalidXML(QString message) { return { Kind::invalidXML, std::move(message) }; }
    static OPMLCodecError emptyDocument() { return { Kind::emptyDocument, {} }; }

    Kind kind() const { return m_kind; }
    const QString& message() const { return m_message; }
    QString errorDescription() const;

    bool operator==(const OPMLCodecError& other) const = default;

private:
    OPMLCodecError(Kind kind, QString message) : m_kind(kind), m_message(std::move(message)) { }
    Kind m_kind;
    QString m_message;
};

// Reads subscription lists from OPML documents and writes the library's subscriptions as
// OPML 2.0. Pure: no files, no network; callable from any thread.
namespace OPMLCodec {

// What the application proposes when it exports all subscriptions: the file name offered in
// the save dialog and the document title written into the file.
inline constexpr const char* exportFileName = "tavrel-subscriptions.opml";
inline constexpr const char* exportDocumentTitle = "Tavrel Subscriptions";

// Every outline with a non-blank "xmlUrl" (attribute names in any letter case) is a
// subscription; the first of several with the same feed URL (compared without case) wins.
// Lone UTF-16 surrogates in the values read become U+FFFD.
// Other outlines are folders: a subscription takes the name of the innermost named folder
// around it, or "General". External entities are never loaded.
std::expected<QList<OPMLSubscription>, OPMLCodecError> parse(const QByteArray& data);
std::expected<QList<OPMLSubscription>, OPMLCodecError> parse(const QString& xmlString);

// The OPML 2.0 document for `subscriptions`: one folder outline per folder (sorted
// without regard to case in the user's locale), subscriptions sorted by title inside it.
// Our own parse() reads back every document written here.
QString exportSubscriptions(const QList<FeedSubscription>& subscriptions, const QString& documentTitle,
                            const QDateTime& createdDate);

// Escapes "&", "<", ">", the double quote and the apostrophe, writes tab, line feed and
// carriage return as character references (so attribute values keep them), writes a lone
// surrogate as U+FFFD (as the library files store it) and drops the other characters XML
// 1.0 cannot hold (other C0 controls, U+FFFE, U+FFFF).
QString escapeXML(const QString& text);

} // namespace OPMLCodec
