/*
 * Turns OPML text into subscriptions and library subscriptions back into OPML text. Reading goes
 * from parse(), which has XMLReaderGuard check the bytes, to read(), which walks the XML tokens
 * and hands the starts and ends of outlines to an OPMLParserDelegate. The delegate finds a feed's
 * folder from a stack of the open outlines, so starts and ends must reach it in pairs and in
 * document order. Failures come back as OPMLCodecError values, with no partial list. Writing is
 * done by exportSubscriptions(), which groups by folder, sorts, and passes the values it inserts
 * through escapeXML().
 */
#include "OPMLCodec.h"

#include "PlimText.h"
#include "PlimTextUtils.h"
#include "XMLReaderGuard.h"

#include <QCollator>
#include <QHash>
#include <QLocale>
#include <QSet>
#include <QUrl>
#include <QXmlStreamReader>

#include <algorithm>
#include <vector>

// ---------------------------------------------------------------------------
// Rows

OPMLSubscription::OPMLSubscription(const QString& title, const QString& feedURL,
                                   const std::optional<QString>& siteURL, const QString& folder)
    : title(title.trimmed())
    , feedURL(feedURL.trimmed())
    , siteURL(siteURL ? std::optional<QString>(siteURL->trimmed()) : std::nullopt)
    , folder(folder.trimmed())
{
    // The bare name would mean the untrimmed parameter, and a folder of blanks would pass as a
    // name; the member is already trimmed here.
    if (this->folder.isEmpty()) {
        this->folder = FeedSubscription::defaultFolder();
    }
}

namespace {

// The host of `text` when it reads as a URL with one.
std::optional<QString> hostOf(const QString& text)
{
    const QUrl url(text);
    // An address without a scheme, such as "example.org/feed", parses as a mere path and has no
    // host, so the callers fall back to the whole text.
    if (!url.isValid() || url.host().isEmpty()) {
        return std::nullopt;
    }
    return url.host();
}

} // namespace

FeedSubscription OPMLSubscription::toFeedSubscription() const
{
    QString name = title;
    if (name.isEmpty()) {
        name = hostOf(feedURL).value_or(feedURL);
    }
    return FeedSubscription(PlimTextUtils::newUuid(), name, feedURL, siteURL, folder, std::nullopt, std::nullopt,
                            std::nullopt, false);
}

size_t qHash(const OPMLSubscription& subscription, size_t seed)
{
    // operator== tells an absent site URL from an empty one, but value_or() makes them look alike;
    // hashing has_value() as well keeps the two apart.
    return qHashMulti(seed, subscription.title, subscription.feedURL, subscription.siteURL.value_or(QString()),
                      subscription.siteURL.has_value(), subscription.folder);
}

QString OPMLCodecError::errorDescription() const
{
    switch (m_kind) {
    case Kind::invalidXML:
        return plimText(QStringLiteral("Invalid OPML file: "), QStringLiteral("Geçersiz OPML dosyası: ")) + m_message;
    case Kind::emptyDocument:
        return plimText(QStringLiteral("No feed subscriptions found in OPML document."),
                        QStringLiteral("OPML belgesinde besleme aboneliği bulunamadı."));
    }
    // Both kinds return above; this only serves a value outside the enum. Without a default label
    // the compiler can warn when a new kind is not handled.
    return {};
}

// ---------------------------------------------------------------------------
// Reading

namespace {

// Absent and empty are kept apart: an attribute written as "" is present, which matters both for
// the first-one-wins rule and for choosing the name.
struct OutlineAttributes {
    std::optional<QString> title;
    std::optional<QString> text;
    std::optional<QString> xmlURL;
    std::optional<QString> htmlURL;
};

// The four attributes an outline may carry, by lower-cased name. When two names collide
// after lower-casing, the first one written is used. A lone UTF-16 surrogate (a UTF-16 file
// can carry one) becomes U+FFFD, as the library files store it, so that a feed's address is
// the same in memory, in the library and in an export.
OutlineAttributes readOutline(const QXmlStreamAttributes& attributes)
{
    OutlineAttributes outline;
    for (const QXmlStreamAttribute& attribute : attributes) {
        const QStringView name = attribute.qualifiedName();
        // Stays null for an attribute of any other name, which is then skipped.
        std::optional<QString>* slot = nullptr;
        if (name.compare(QLatin1StringView("title"), Qt::CaseInsensitive) == 0) {
            slot = &outline.title;
        } else if (name.compare(QLatin1StringView("text"), Qt::CaseInsensitive) == 0) {
            slot = &outline.text;
        } else if (name.compare(QLatin1StringView("xmlurl"), Qt::CaseInsensitive) == 0) {
            slot = &outline.xmlURL;
        } else if (name.compare(QLatin1StringView("htmlurl"), Qt::CaseInsensitive) == 0) {
            slot = &outline.htmlURL;
        }
        // The test is for presence, not content: with title="" followed by TITLE="News" the empty
        // value stays.
        if (slot && !*slot) {
            *slot = PlimTextUtils::replacingLoneSurrogates(attribute.value().toString());
        }
    }
    return outline;
}

// The name of an outline: its "title", or its "text" when the title is missing or blank
// (an empty title attribute next to a real text is common in exports of other readers).
QString outlineName(const OutlineAttributes& outline)
{
    if (outline.title && !outline.title->trimmed().isEmpty()) {
        return *outline.title;
    }
    if (outline.text) {
        return *outline.text;
    }
    // Reached only when there is no "text" at all: a blank title is returned as written, a missing
    // one as an empty string.
    return outline.title.value_or(QString());
}

// Collects subscriptions while the outlines open and close. The stack holds one entry for each
// open outline, feed or folder, and an entry without a value means "look further out". With a feed
// inside a nameless folder inside "News" the stack is ["News", none], and the feed goes to "News".
class OPMLParserDelegate {
public:
    void startOutline(const QXmlStreamAttributes& attributes)
    {
        const OutlineAttributes outline = readOutline(attributes);
        const QString name = outlineName(outline);
        const QString feed = outline.xmlURL ? outline.xmlURL->trimmed() : QString();
        if (feed.isEmpty()) {
            const QString folder = name.trimmed();
            // A nameless folder is pushed too, without a value: the search for a folder passes
            // over it, and its end still has an entry to remove.
            m_folderStack.push_back(folder.isEmpty() ? std::nullopt : std::optional<QString>(folder));
            return;
        }
        // Lower case is used for the comparison only; the subscription keeps the address as
        // written.
        const QString key = feed.toLower();
        if (!m_seenFeedURLs.contains(key)) {
            m_seenFeedURLs.insert(key);
            QString folder = FeedSubscription::defaultFolder();
            // Searches from the innermost outline outwards and stops at the first one with a name;
            // the default set above stays when there is none.
            for (auto it = m_folderStack.rbegin(); it != m_folderStack.rend(); ++it) {
                if (*it) {
                    folder = **it;
                    break;
                }
            }
            QString title = name;
            if (title.isEmpty()) {
                title = hostOf(feed).value_or(feed);
            }
            const QString site = outline.htmlURL ? outline.htmlURL->trimmed() : QString();
            // A blank site address is passed as absent here, because the constructor would keep it
            // as an empty string.
            m_subscriptions.append(OPMLSubscription(title, feed, site.isEmpty() ? std::nullopt : std::optional(site),
                                                    folder));
        }
        // Runs for repeated feeds as well, since endOutline() removes an entry for every outline
        // that ends. Without it, the end of a feed in "News" would remove "News", and the next
        // feed there would land in the default folder. The entry has no value, so an outline
        // nested in a feed looks past it to the folder outside.
        m_folderStack.push_back(std::nullopt);
    }

    void endOutline()
    {
        // pop_back() on an empty vector is undefined behaviour, so an end without a start is
        // ignored.
        if (!m_folderStack.empty()) {
            m_folderStack.pop_back();
        }
    }

    // Moves the list out, so it is meant to be called once, after the last token.
    QList<OPMLSubscription> takeSubscriptions() { return std::move(m_subscriptions); }

private:
    QList<OPMLSubscription> m_subscriptions;
    // Lower-cased addresses of the feeds already taken.
    QSet<QString> m_seenFeedURLs;
    std::vector<std::optional<QString>> m_folderStack;
};

bool isOutline(QStringView name)
{
    return name.compare(QLatin1StringView("outline"), Qt::CaseInsensitive) == 0;
}

QString invalidXMLMessage(const QXmlStreamReader& reader)
{
    const QString error = reader.errorString();
    return error.isEmpty() ? QStringLiteral("Malformed XML")
                           : QStringLiteral("%1 (line %2, column %3)")
                                 .arg(error)
                                 .arg(reader.lineNumber())
                                 .arg(reader.columnNumber());
}

// Longest value one attribute may hold: the bound a feed puts on the text of one element,
// far above any real title or address, and within what entities may make of a document.
constexpr qsizetype maxFieldCharacters = qsizetype(8) << 20;

// Counts UTF-16 units, so a character outside the basic plane counts as two; without attributes
// the result is 0.
qsizetype longestAttribute(const QXmlStreamAttributes& attributes)
{
    qsizetype longest = 0;
    for (const QXmlStreamAttribute& attribute : attributes) {
        longest = std::max(longest, attribute.value().size());
    }
    return longest;
}

std::expected<QList<OPMLSubscription>, OPMLCodecError> read(QXmlStreamReader& reader)
{
    // No namespace processing: names arrive as written. QXmlStreamReader never loads
    // external entities; the guard has checked what its internal entities expand to, and
    // the depth and the length of a value are bounded while reading.
    reader.setNamespaceProcessing(false);
    OPMLParserDelegate delegate;
    // Counts all open elements, not just outlines, so the nesting check sees the real depth; the
    // root is checked as 1.
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            if (XMLReaderGuard::nestedTooDeep(reader, ++depth)) {
                break;
            }
            if (isOutline(reader.qualifiedName())) {
                const QXmlStreamAttributes attributes = reader.attributes();
                // Measured before startOutline() copies the values. The bound is 8 * 1048576 =
                // 8388608 units, and a value of exactly that length still passes.
                if (longestAttribute(attributes) > maxFieldCharacters) {
                    // Raising an error makes atEnd() true, so the loop stops although the break
                    // below only leaves the switch; the message then goes out through the same
                    // path as a syntax error.
                    reader.raiseError(
                        QStringLiteral("An attribute holds more than %1 characters").arg(maxFieldCharacters));
                    break;
                }
                delegate.startOutline(attributes);
            }
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            if (isOutline(reader.qualifiedName())) {
                delegate.endOutline();
            }
            break;
        // Text, comments and the like carry nothing needed here. A syntax error also arrives here
        // as an invalid token, after which atEnd() ends the loop.
        default:
            break;
        }
    }
    // Checked once after the loop: when a document breaks off halfway, the subscriptions collected
    // so far are dropped and the error is returned.
    if (reader.hasError()) {
        return std::unexpected(OPMLCodecError::invalidXML(invalidXMLMessage(reader)));
    }
    // Can be an empty list: a well-formed document without feeds is no error at this level.
    return delegate.takeSubscriptions();
}

} // namespace

namespace OPMLCodec {

std::expected<QList<OPMLSubscription>, OPMLCodecError> parse(const QByteArray& data)
{
    // Only input of zero bytes gives this error.
    if (data.isEmpty()) {
        return std::unexpected(OPMLCodecError::emptyDocument());
    }
    // Entities that expand past the budget, tags with thousands of attributes or entities
    // that hold markup would cost the reader memory or time far beyond the file's size.
    if (const auto refused = XMLReaderGuard::check(data)) {
        return std::unexpected(OPMLCodecError::invalidXML(refused->message));
    }
    // The bytes go in undecoded, so the reader works out their encoding itself.
    QXmlStreamReader reader(data);
    return read(reader);
}

std::expected<QList<OPMLSubscription>, OPMLCodecError> parse(const QString& xmlString)
{
    // UTF-8 has no form for a lone surrogate (toUtf8() would write "?"): U+FFFD, as read
    // from bytes.
    return parse(PlimTextUtils::replacingLoneSurrogates(xmlString).toUtf8());
}

// ---------------------------------------------------------------------------
// Writing

QString escapeXML(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size() + 8);
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = text[i].unicode();
        switch (c) {
        // The continue statements in this switch go on with the next character of the loop, so an
        // escaped character never reaches the tests and the plain append below.
        case u'&': escaped += QLatin1StringView("&amp;"); continue;
        case u'<': escaped += QLatin1StringView("&lt;"); continue;
        case u'>': escaped += QLatin1StringView("&gt;"); continue;
        case u'"': escaped += QLatin1StringView("&quot;"); continue;
        case u'\'': escaped += QLatin1StringView("&apos;"); continue;
        // Tab, line feed and carriage return must be caught here, since the control character test
        // below would drop them.
        case u'\t': escaped += QLatin1StringView("&#9;"); continue;
        case u'\n': escaped += QLatin1StringView("&#10;"); continue;
        case u'\r': escaped += QLatin1StringView("&#13;"); continue;
        default: break;
        }
        if (c < 0x20 || c == 0xFFFE || c == 0xFFFF) {
            continue; // not an XML character
        }
        // A proper pair is copied whole and the extra step skips its second half, which would
        // otherwise be taken for a lone surrogate on the next round.
        if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(text[i + 1].unicode())) {
            escaped += text[i];
            escaped += text[i + 1];
            ++i;
            continue;
        }
        if (QChar::isSurrogate(c)) {
            escaped += QChar(QChar::ReplacementCharacter); // lone: written as the library stores it
            continue;
        }
        escaped += text[i];
    }
    return escaped;
}

QString exportSubscriptions(const QList<FeedSubscription>& subscriptions, const QString& documentTitle,
                            const QDateTime& createdDate)
{
    // The C locale keeps day and month names in English whatever the user's language. The
    // conversion to UTC must come first because "GMT" is literal text: 15:00 at two hours ahead is
    // written as 13:00:00 GMT.
    const QString date = QLocale::c().toString(createdDate.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));

    // Folder key -> subscriptions in input order.
    QList<QString> keys;
    // Holds pointers into the caller's list, which stays unchanged during the call. A hash has no
    // order of its own, so `keys` remembers the order in which folders first appear.
    QHash<QString, QList<const FeedSubscription*>> groups;
    for (const FeedSubscription& subscription : subscriptions) {
        // Trimming makes " News " and "News" one folder; names that differ in case stay separate.
        QString key = subscription.folder.trimmed();
        if (key.isEmpty()) {
            key = FeedSubscription::defaultFolder();
        }
        auto it = groups.find(key);
        if (it == groups.end()) {
            keys.append(key);
            it = groups.insert(key, {});
        }
        it->append(&subscription);
    }

    QCollator collator { QLocale() };
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    const auto before = [&collator](const QString& a, const QString& b) { return collator.compare(a, b) < 0; };
    // Stable, so "News" and "news", equal to this comparison, keep the order of first appearance
    // and the output does not vary between runs.
    std::stable_sort(keys.begin(), keys.end(), before);

    QStringList lines;
    // One line for each subscription, two for each folder, and seven opening plus two closing
    // lines: 3 subscriptions in 2 folders give 3 + 4 + 9 = 16.
    lines.reserve(subscriptions.size() + 2 * keys.size() + 9);
    lines << QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") << QStringLiteral("<opml version=\"2.0\">")
          << QStringLiteral("  <head>")
          << QStringLiteral("    <title>%1</title>").arg(escapeXML(documentTitle))
          << QStringLiteral("    <dateCreated>%1</dateCreated>").arg(escapeXML(date)) << QStringLiteral("  </head>")
          << QStringLiteral("  <body>");
    for (const QString& key : std::as_const(keys)) {
        QList<const FeedSubscription*> members = groups.value(key);
        std::stable_sort(members.begin(), members.end(),
                         [&](const FeedSubscription* a, const FeedSubscription* b) { return before(a->title, b->title); });
        const QString folder = escapeXML(key);
        lines << QStringLiteral("    <outline text=\"%1\" title=\"%1\">").arg(folder);
        for (const FeedSubscription* subscription : std::as_const(members)) {
            const QString title = escapeXML(subscription->title);
            // Both values go into one arg() call, which replaces in a single pass. With chained
            // calls, a title containing "%2" would have the address put into it.
            QString line = QStringLiteral("      <outline type=\"rss\" text=\"%1\" title=\"%1\" xmlUrl=\"%2\"")
                               .arg(title, escapeXML(subscription->feedURL));
            // An absent and an empty site address are both left out, and both read back as absent.
            if (subscription->siteURL && !subscription->siteURL->isEmpty()) {
                line += QStringLiteral(" htmlUrl=\"%1\"").arg(escapeXML(*subscription->siteURL));
            }
            line += QLatin1StringView(" />");
            lines << line;
        }
        lines << QStringLiteral("    </outline>");
    }
    lines << QStringLiteral("  </body>") << QStringLiteral("</opml>");
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

} // namespace OPMLCodec
