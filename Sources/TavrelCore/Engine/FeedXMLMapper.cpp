#include "FeedXMLMapper.h"

#include "ArticleExtractorEngine.h"
#include "FeedEntityBudget.h"
#include "FeedXMLContent.h"
#include "HTMLCharacterReferences.h"
#include "FeedXMLTokenizer.h"
#include "PlimTextUtils.h"
#include "XMLReaderGuard.h"

#include <QBuffer>
#include <QStringDecoder>
#include <QXmlStreamEntityResolver>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstring>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

using Tag = XMLFeedParserDelegate::Tag;

// ---------------------------------------------------------------------------
// Element names

namespace {

bool is(QStringView name, QLatin1StringView candidate)
{
    return name.compare(candidate, Qt::CaseInsensitive) == 0;
}

bool startsWithIgnoringCase(QStringView text, QLatin1StringView prefix)
{
    return text.startsWith(prefix, Qt::CaseInsensitive);
}

// The "type" of an element, trimmed.
QStringView typeOf(const QXmlStreamAttributes& attributes)
{
    return attributes.value(QLatin1StringView("type")).trimmed();
}

// Whether an Atom text construct (subtitle, summary, content) of this "type" holds text, not
// markup: "text", which a missing type means, or a text media type other than HTML
// ("text/plain").
bool isAtomText(QStringView type)
{
    if (type.isEmpty()) {
        return true;
    }
    // Most bodies are "html" or "xhtml": the first letter tells those apart.
    if ((type.front().unicode() | 0x20) != u't') {
        return false;
    }
    return is(type, QLatin1StringView("text"))
        || (startsWithIgnoringCase(type, QLatin1StringView("text/")) && !is(type, QLatin1StringView("text/html")));
}

} // namespace

Tag XMLFeedParserDelegate::tagFor(QStringView name)
{
    using L = QLatin1StringView;
    switch (name.size()) {
    case 2:
        return is(name, L("id")) ? Tag::id : Tag::other;
    case 3:
        return is(name, L("rss")) ? Tag::rss : is(name, L("url")) ? Tag::url : Tag::other;
    case 4:
        if (is(name, L("item"))) return Tag::item;
        if (is(name, L("link"))) return Tag::link;
        if (is(name, L("guid"))) return Tag::guid;
        if (is(name, L("feed"))) return Tag::feed;
        if (is(name, L("name"))) return Tag::name;
        if (is(name, L("icon"))) return Tag::icon;
        if (is(name, L("logo"))) return Tag::logo;
        return Tag::other;
    case 5:
        if (is(name, L("title"))) return Tag::title;
        if (is(name, L("entry"))) return Tag::entry;
        if (is(name, L("image"))) return Tag::image;
        return Tag::other;
    case 6:
        return is(name, L("author")) ? Tag::author : Tag::other;
    case 7:
        if (is(name, L("channel"))) return Tag::channel;
        if (is(name, L("rdf:rdf"))) return Tag::rdfRdf;
        if (is(name, L("pubdate"))) return Tag::pubDate;
        if (is(name, L("summary"))) return Tag::summary;
        if (is(name, L("content"))) return Tag::content;
        if (is(name, L("updated"))) return Tag::updated;
        if (is(name, L("dc:date"))) return Tag::dcDate;
        return Tag::other;
    case 8:
        if (is(name, L("category"))) return Tag::category;
        if (is(name, L("subtitle"))) return Tag::subtitle;
        return Tag::other;
    case 9:
        if (is(name, L("enclosure"))) return Tag::enclosure;
        if (is(name, L("published"))) return Tag::published;
        return Tag::other;
    case 10:
        return is(name, L("dc:creator")) ? Tag::dcCreator : Tag::other;
    case 11:
        if (is(name, L("description"))) return Tag::description;
        return Tag::other;
    case 13:
        return is(name, L("media:content")) ? Tag::mediaContent : Tag::other;
    case 14:
        if (is(name, L("itunes:summary"))) return Tag::itunesSummary;
        if (is(name, L("dc:description"))) return Tag::dcDescription;
        return Tag::other;
    case 15:
        if (is(name, L("content:encoded"))) return Tag::contentEncoded;
        if (is(name, L("media:thumbnail"))) return Tag::mediaThumbnail;
        if (is(name, L("itunes:subtitle"))) return Tag::itunesSubtitle;
        return Tag::other;
    case 17:
        return is(name, L("media:description")) ? Tag::mediaDescription : Tag::other;
    default:
        return Tag::other;
    }
}

bool XMLFeedParserDelegate::readsAttributes(Tag tag)
{
    switch (tag) {
    case Tag::link:
    case Tag::mediaThumbnail:
    case Tag::mediaContent:
    case Tag::enclosure:
    case Tag::category:
    case Tag::content:
    case Tag::summary:
    case Tag::title:
    case Tag::subtitle:
        return true;
    default:
        return false;
    }
}

XMLFeedParserDelegate::ContentReading XMLFeedParserDelegate::contentReading(Tag tag,
                                                                           const QXmlStreamAttributes& attributes) const
{
    switch (tag) {
    case Tag::title:
        // An HTML title keeps its markup until it is read as HTML (titleText).
        return titleReading(attributes);
    case Tag::subtitle:
        return ContentReading::plainText;
    case Tag::description:
        // An entry's summary, or the feed's description (plain text, as its title).
        return m_currentEntry ? ContentReading::markup : ContentReading::plainText;
    case Tag::contentEncoded:
        return ContentReading::markup;
    case Tag::mediaDescription:
    case Tag::itunesSummary:
    case Tag::dcDescription:
    case Tag::itunesSubtitle:
        return m_currentEntry ? ContentReading::mediaText : ContentReading::lastText;
    case Tag::summary:
    case Tag::content: {
        const QStringView type = typeOf(attributes);
        if (m_detectedFormat == FeedFormat::atom1 && isAtomText(type)) {
            return ContentReading::text;
        }
        return is(type, QLatin1StringView("xhtml")) ? ContentReading::xhtmlMarkup : ContentReading::markup;
    }
    default:
        return ContentReading::lastText;
    }
}

// ---------------------------------------------------------------------------
// The mapping

XMLFeedParserDelegate::XMLFeedParserDelegate(QUrl sourceFeedURL)
    : m_sourceFeedURL(std::move(sourceFeedURL))
{
    m_elementStack.reserve(16);
}

const QDateTime& XMLFeedParserDelegate::parseTime()
{
    if (!m_parseTime.isValid()) {
        m_parseTime = QDateTime::currentDateTimeUtc();
    }
    return m_parseTime;
}

namespace {

// The relation of an Atom link: the "rel" attribute, "alternate" when it is missing.
QStringView linkRelation(const QXmlStreamAttributes& attributes)
{
    static const QString alternate = QStringLiteral("alternate");
    if (!attributes.hasAttribute(QLatin1StringView("rel"))) {
        return alternate;
    }
    return attributes.value(QLatin1StringView("rel"));
}

// True when a path names an audio or video file by its extension.
bool looksLikeAudioOrVideo(QStringView url)
{
    qsizetype end = url.size();
    for (qsizetype i = 0; i < url.size(); ++i) {
        if (url[i] == u'?' || url[i] == u'#') {
            end = i;
            break;
        }
    }
    const QStringView path = url.first(end);
    const qsizetype dot = path.lastIndexOf(u'.');
    if (dot < 0 || path.size() - dot > 6) {
        return false;
    }
    const QStringView extension = path.sliced(dot + 1);
    static constexpr const char* media[] = { "mp4", "m4v", "mov", "webm", "mkv", "avi", "mpg", "mpeg", "ogv", "m3u8",
                                             "mp3", "m4a", "aac", "ogg", "oga", "opus", "wav", "flac" };
    return std::any_of(std::begin(media), std::end(media),
                       [&](const char* candidate) { return is(extension, QLatin1StringView(candidate)); });
}

// A media:content is a lead image when it says it is one ("medium" image, or a type
// image/...). Without either, it counts as an image unless its address names an audio or
// video file; a video or audio item never becomes the lead image.
bool isImageMedia(const QXmlStreamAttributes& attributes)
{
    const QStringView medium = attributes.value(QLatin1StringView("medium")).trimmed();
    if (!medium.isEmpty()) {
        return is(medium, QLatin1StringView("image"));
    }
    const QStringView type = attributes.value(QLatin1StringView("type")).trimmed();
    if (!type.isEmpty()) {
        return startsWithIgnoringCase(type, QLatin1StringView("image/"));
    }
    return !looksLikeAudioOrVideo(attributes.value(QLatin1StringView("url")));
}

bool codePointLess(const QString& a, const QString& b)
{
    // UTF-16 order is code-point order except that surrogates must sort above U+E000..U+FFFF.
    const auto fix = [](char16_t u) -> char16_t {
        if (u >= 0xE000) return char16_t(u - 0x800);
        if (u >= 0xD800) return char16_t(u + 0x2000);
        return u;
    };
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = a[i].unicode();
        const char16_t y = b[i].unicode();
        if (x != y) {
            return fix(x) < fix(y);
        }
    }
    return a.size() < b.size();
}

// An entry without description, summary or content takes its text from the fields that
// video channels and podcasts fill, in this order: the video's description (a channel's feed
// has nothing else), the episode's summary, the Dublin Core description of RSS 1.0, and last
// the episode's subtitle, a one-line teaser of the summary.
std::size_t mediaTextOrder(Tag tag)
{
    switch (tag) {
    case Tag::mediaDescription: return 0;
    case Tag::itunesSummary: return 1;
    case Tag::dcDescription: return 2;
    default: return 3; // Tag::itunesSubtitle
    }
}

} // namespace

void XMLFeedParserDelegate::startElement(Tag tag, const QXmlStreamAttributes& attributes)
{
    m_elementStack.push_back(tag);
    m_currentText.resize(0);
    if (tag == Tag::title) {
        m_titleReading = titleReading(attributes);
    } else if (tag == Tag::subtitle) {
        m_subtitleIsText = m_detectedFormat == FeedFormat::atom1 && isAtomText(typeOf(attributes));
    }

    if (!m_detectedFormat) {
        if (tag == Tag::rss || tag == Tag::rdfRdf || tag == Tag::channel) {
            m_detectedFormat = FeedFormat::rss2;
        } else if (tag == Tag::feed) {
            m_detectedFormat = FeedFormat::atom1;
        }
    }

    if (tag == Tag::item || tag == Tag::entry) {
        m_currentEntry.emplace();
        return;
    }
    if (m_currentEntry) {
        startEntryElement(tag, attributes);
        return;
    }
    if (tag == Tag::link && m_detectedFormat == FeedFormat::atom1) {
        const QStringView href = attributes.value(QLatin1StringView("href"));
        if (href.isEmpty()) {
            return;
        }
        const QStringView relation = linkRelation(attributes);
        if (is(relation, QLatin1StringView("alternate"))) {
            if (!m_feedSiteURL) {
                m_feedSiteURL = href.toString();
            }
        } else if (is(relation, QLatin1StringView("self"))) {
            if (!m_feedSelfURL) {
                m_feedSelfURL = href.toString();
            }
        }
    }
}

void XMLFeedParserDelegate::startEntryElement(Tag tag, const QXmlStreamAttributes& attributes)
{
    MutableEntry& entry = *m_currentEntry;
    switch (tag) {
    case Tag::link: {
        const QStringView href = attributes.value(QLatin1StringView("href"));
        if (href.isEmpty()) {
            return;
        }
        const QStringView relation = linkRelation(attributes);
        if (is(relation, QLatin1StringView("alternate"))) {
            entry.link = href.toString();
        } else if (is(relation, QLatin1StringView("enclosure"))
                   && startsWithIgnoringCase(attributes.value(QLatin1StringView("type")), QLatin1StringView("image/"))
                   && !entry.imageURL) {
            entry.imageURL = href.toString();
        } else if (!is(relation, QLatin1StringView("self")) && !entry.fallbackLink) {
            entry.fallbackLink = href.toString();
        }
        return;
    }
    case Tag::mediaThumbnail: {
        const QStringView url = attributes.value(QLatin1StringView("url"));
        if (!url.isEmpty() && !entry.imageURL) {
            entry.imageURL = url.toString();
        }
        return;
    }
    case Tag::mediaContent: {
        const QStringView url = attributes.value(QLatin1StringView("url"));
        if (!url.isEmpty() && !entry.imageURL && isImageMedia(attributes)) {
            entry.imageURL = url.toString();
        }
        return;
    }
    case Tag::enclosure: {
        const QStringView url = attributes.value(QLatin1StringView("url"));
        if (!url.isEmpty() && !entry.imageURL
            && startsWithIgnoringCase(attributes.value(QLatin1StringView("type")), QLatin1StringView("image/"))) {
            entry.imageURL = url.toString();
        }
        return;
    }
    case Tag::category: {
        const QStringView term = attributes.value(QLatin1StringView("term")).trimmed();
        if (!term.isEmpty()) {
            entry.tags.append(term.toString());
        }
        return;
    }
    default:
        return;
    }
}

void XMLFeedParserDelegate::endElementWithText(QString text, bool isText)
{
    m_currentText = std::move(text);
    m_currentTextIsText = isText;
    endElement();
    m_currentTextIsText = false;
}

void XMLFeedParserDelegate::endElement()
{
    if (m_elementStack.empty()) {
        m_currentText.resize(0);
        return;
    }
    const Tag tag = m_elementStack.back();
    const Tag parent = m_elementStack.size() >= 2 ? m_elementStack[m_elementStack.size() - 2] : Tag::other;
    if (tag == Tag::item || tag == Tag::entry) {
        if (m_currentEntry) {
            completeEntry();
        }
    } else if (m_currentEntry) {
        endEntryElement(tag, parent);
    } else {
        endFeedElement(tag, parent);
    }
    m_elementStack.pop_back();
    m_currentText.resize(0);
}

void XMLFeedParserDelegate::endEntryElement(Tag tag, Tag parent)
{
    MutableEntry& entry = *m_currentEntry;
    switch (tag) {
    case Tag::title:
        if (entry.title.isEmpty()) {
            entry.title = text();
            entry.titleText = titleText();
        }
        return;
    case Tag::link:
        if (!entry.link) {
            if (QString value = text(); !value.isEmpty()) {
                entry.link = std::move(value);
            }
        }
        return;
    case Tag::guid:
    case Tag::id:
        if (entry.guid.isEmpty()) {
            entry.guid = text();
        }
        return;
    case Tag::description:
    case Tag::summary:
        if (entry.summaryHTML.isEmpty()) {
            entry.summaryHTML = text();
            entry.summaryIsText = m_currentTextIsText;
        }
        return;
    case Tag::contentEncoded:
    case Tag::content:
        if (QString value = text(); !value.isEmpty()) {
            entry.contentHTML = std::move(value);
            entry.contentIsText = m_currentTextIsText;
        }
        return;
    case Tag::mediaDescription:
    case Tag::itunesSummary:
    case Tag::dcDescription:
    case Tag::itunesSubtitle:
        if (QString& kept = entry.mediaTexts[mediaTextOrder(tag)]; kept.isEmpty()) {
            kept = text();
        }
        return;
    case Tag::dcCreator:
        if (QString value = text(); !value.isEmpty()) {
            entry.author = std::move(value);
        }
        return;
    case Tag::author:
        if (m_detectedFormat == FeedFormat::rss2 && !entry.author) {
            if (QString value = text(); !value.isEmpty()) {
                entry.author = std::move(value);
            }
        }
        return;
    case Tag::name:
        if (parent == Tag::author) {
            if (QString value = text(); !value.isEmpty()) {
                entry.author = std::move(value);
            }
        }
        return;
    case Tag::pubDate:
    case Tag::published:
    case Tag::dcDate:
        if (QString value = text(); !value.isEmpty()) {
            entry.dateString = std::move(value);
        }
        return;
    case Tag::updated:
        if (!entry.dateString) {
            if (QString value = text(); !value.isEmpty()) {
                entry.dateString = std::move(value);
            }
        }
        return;
    case Tag::category:
        if (QString value = text(); !value.isEmpty()) {
            entry.tags.append(std::move(value));
        }
        return;
    default:
        return;
    }
}

void XMLFeedParserDelegate::endFeedElement(Tag tag, Tag parent)
{
    const bool inChannelOrFeed = parent == Tag::channel || parent == Tag::feed;
    switch (tag) {
    case Tag::title:
        if (inChannelOrFeed && m_feedTitle.isEmpty()) {
            m_feedTitle = titleText();
        }
        return;
    case Tag::link:
        if (parent == Tag::channel && !m_feedSiteURL) {
            if (QString value = text(); !value.isEmpty()) {
                m_feedSiteURL = std::move(value);
            }
        }
        return;
    case Tag::description:
    case Tag::subtitle:
        if (inChannelOrFeed && !m_feedDescription) {
            if (QString value = text(); !value.isEmpty()) {
                // An RSS description is HTML, whose references its reader decodes in turn; an Atom
                // subtitle of text is text, its references decoded once by the XML reader.
                const bool isText = tag == Tag::subtitle && m_subtitleIsText;
                m_feedDescription = ArticleExtractorEngine::cleanWhitespace(
                    isText ? value : ArticleExtractorEngine::decodeHTMLEntities(value));
            }
        }
        return;
    case Tag::icon:
    case Tag::logo:
        if (parent == Tag::feed && !m_feedIconURL) {
            if (QString value = text(); !value.isEmpty()) {
                m_feedIconURL = std::move(value);
            }
        }
        return;
    case Tag::url:
        if (parent == Tag::image && !m_feedIconURL) {
            if (QString value = text(); !value.isEmpty()) {
                m_feedIconURL = std::move(value);
            }
        }
        return;
    case Tag::name:
        if (parent == Tag::author && !m_feedAuthorName) {
            if (QString value = text(); !value.isEmpty()) {
                m_feedAuthorName = std::move(value);
            }
        }
        return;
    default:
        return;
    }
}

void XMLFeedParserDelegate::makeStorable(QString& text) const
{
    if (m_textMayHoldLoneSurrogates) {
        PlimTextUtils::replaceLoneSurrogates(text);
    }
}

void XMLFeedParserDelegate::makeStorable(std::optional<QString>& text) const
{
    if (text) {
        makeStorable(*text);
    }
}

void XMLFeedParserDelegate::completeEntry()
{
    MutableEntry& collected = *m_currentEntry;
    for (QString* text : { &collected.guid, &collected.title, &collected.titleText, &collected.summaryHTML, &collected.contentHTML }) {
        makeStorable(*text);
    }
    for (std::optional<QString>* text : { &collected.link, &collected.fallbackLink, &collected.author, &collected.imageURL }) {
        makeStorable(*text);
    }
    for (QString& tag : collected.tags) {
        makeStorable(tag);
    }
    ParsedFeedEntry entry;

    entry.link = collected.link ? collected.link : collected.fallbackLink;
    if (!collected.guid.isEmpty()) {
        entry.guid = std::move(collected.guid);
    } else if (entry.link) {
        entry.guid = *entry.link;
    } else {
        // Neither guid nor link: an identity from what the entry says, so that the same
        // entry keeps its guid however many entries the feed gains before it.
        const QString date = collected.dateString.value_or(QString());
        const QString image = collected.imageURL.value_or(QString());
        entry.guid = collected.title + QLatin1Char('-')
            + FeedParserEngine::contentFingerprint(
                         { collected.title, date, collected.summaryHTML, collected.contentHTML, image });
    }

    if (auto date = FeedParserEngine::parseDate(collected.dateString)) {
        entry.publishedAt = *date;
    } else {
        entry.publishedAt = parseTime();
    }

    entry.title = std::move(collected.titleText);
    if (entry.title.isEmpty()) {
        entry.title = QStringLiteral("Untitled");
    }

    // A name is text in every format: its references were decoded once, by the XML reader.
    const std::optional<QString>& author = collected.author ? collected.author : m_feedAuthorName;
    if (author) {
        QString cleaned = ArticleExtractorEngine::cleanWhitespace(*author);
        makeStorable(cleaned);
        if (!cleaned.isEmpty()) {
            entry.author = std::move(cleaned);
        }
    }

    entry.tags = std::move(collected.tags);
    if (entry.tags.size() > 1) {
        std::sort(entry.tags.begin(), entry.tags.end(), codePointLess);
        entry.tags.erase(std::unique(entry.tags.begin(), entry.tags.end()), entry.tags.end());
    }

    // An Atom body of type text is shown as written, in paragraphs; the identity above is
    // made from the text as written.
    using FeedXMLContent::htmlOfPlainText;
    entry.summaryHTML
        = collected.summaryIsText ? htmlOfPlainText(collected.summaryHTML) : std::move(collected.summaryHTML);
    entry.contentHTML
        = collected.contentIsText ? htmlOfPlainText(collected.contentHTML) : std::move(collected.contentHTML);
    // The text of the media fields (HTML already) is the body of an entry without one, and
    // otherwise stands by for a body that shows no words (a tracking picture, a script, a
    // cover picture alone).
    const auto text = std::find_if(collected.mediaTexts.cbegin(), collected.mediaTexts.cend(),
                                   [](const QString& candidate) { return !candidate.isEmpty(); });
    if (text != collected.mediaTexts.cend()) {
        QString& html = entry.summaryHTML.isEmpty() && entry.contentHTML.isEmpty() ? entry.summaryHTML
                                                                                   : entry.mediaTextHTML;
        html = *text;
        makeStorable(html);
    }
    entry.imageURL = std::move(collected.imageURL);

    m_parsedEntries.append(std::move(entry));
    m_currentEntry.reset();
}

std::optional<ParsedFeed> XMLFeedParserDelegate::buildResult()
{
    if (!m_detectedFormat) {
        return std::nullopt;
    }
    ParsedFeed feed;
    feed.format = *m_detectedFormat;
    makeStorable(m_feedTitle);
    for (std::optional<QString>* text : { &m_feedSiteURL, &m_feedSelfURL, &m_feedDescription, &m_feedIconURL }) {
        makeStorable(*text);
    }
    if (!m_feedTitle.isEmpty()) {
        feed.title = m_feedTitle;
    } else if (!m_sourceFeedURL.host().isEmpty()) {
        feed.title = m_sourceFeedURL.host();
    } else {
        feed.title = QStringLiteral("RSS Feed");
    }
    feed.siteURL = m_feedSiteURL;
    if (m_feedSelfURL) {
        feed.feedURL = m_feedSelfURL;
    } else if (!m_sourceFeedURL.isEmpty()) {
        feed.feedURL = m_sourceFeedURL.toString(QUrl::FullyEncoded);
    }
    feed.description = m_feedDescription;
    feed.iconURL = m_feedIconURL;
    feed.entries = std::move(m_parsedEntries);
    return feed;
}

// ---------------------------------------------------------------------------
// Reading the document

namespace {

// HTML named character references that feeds use without declaring them (&nbsp; in a
// title would otherwise make the whole document unreadable), answered from the one list of
// HTML's names. The five XML entities never reach the resolver. The reader reads what a
// resolver answers as markup, so the two HTML names for markup characters ("&LT;",
// "&AMP;") are answered as character references to them.
class HtmlEntityResolver final : public QXmlStreamEntityResolver {
public:
    QString resolveUndeclaredEntity(const QString& name) override
    {
        const auto characters = HTMLCharacterReferences::named(name);
        if (!characters) {
            return {};
        }
        if (characters->first == U'<' || characters->first == U'&') {
            return QStringLiteral("&#%1;").arg(quint32(characters->first));
        }
        QString text;
        HTMLCharacterReferences::append(text, *characters);
        return text;
    }
};

// QXmlStreamReader gathers the text of a CDATA section one character at a time, which makes
// the large <content:encoded><![CDATA[...]]> bodies that many feeds carry about half of the
// whole reading time. Their text needs no parsing: in a UTF-8 document without a DOCTYPE
// each section goes to the reader as a placeholder of as many lines ("x" and its line
// feeds), and its text is decoded here, as the reader would (line ends normalised), when
// the reader reports that section. Sections are matched in document order. A section that
// is not valid text for XML, or any disagreement between this scan and the reader, makes
// the caller read the document again as it came.
class CDataSections {
public:
    // The document with the content of every CDATA section set aside, or nothing when there
    // is no section or the document has a DOCTYPE (whose declarations may hold markup).
    static std::optional<std::pair<QByteArray, CDataSections>> extract(const QByteArray& bytes)
    {
        const QByteArrayView text(bytes);
        CDataSections sections;
        sections.m_source = bytes;
        QByteArray placeheld;
        qsizetype copied = 0;
        qsizetype at = 0;
        while (at < text.size()) {
            const void* found = std::memchr(text.data() + at, '<', std::size_t(text.size() - at));
            if (!found) {
                break;
            }
            at = static_cast<const char*>(found) - text.data();
            const QByteArrayView rest = text.sliced(at);
            if (rest.startsWith("<![CDATA[")) {
                const qsizetype content = at + 9;
                const qsizetype end = text.indexOf("]]>", content);
                if (end < 0) {
                    break; // never closed: the reader reports it
                }
                if (placeheld.isEmpty()) {
                    placeheld.reserve(bytes.size() / 2);
                }
                placeheld.append(text.sliced(copied, content - copied));
                placeheld.append('x');
                placeheld.append(QByteArray(lineCount(text.sliced(content, end - content)), '\n'));
                sections.m_ranges.push_back({ content, end - content });
                copied = end;
                at = end + 3;
            } else if (rest.startsWith("<!--")) {
                const qsizetype end = text.indexOf("-->", at + 4);
                if (end < 0) {
                    break;
                }
                at = end + 3;
            } else if (rest.startsWith("<?")) {
                const qsizetype end = text.indexOf("?>", at + 2);
                if (end < 0) {
                    break;
                }
                at = end + 2;
            } else if (rest.startsWith("<!DOCTYPE")) {
                return std::nullopt;
            } else {
                ++at;
            }
        }
        if (sections.m_ranges.empty()) {
            return std::nullopt;
        }
        placeheld.append(text.sliced(copied));
        return std::pair { std::move(placeheld), std::move(sections) };
    }

    // The text of the section the reader reports now; nothing when there is none left or
    // its bytes are not text XML allows.
    std::optional<QString> next()
    {
        if (m_next >= m_ranges.size()) {
            return std::nullopt;
        }
        const auto [start, length] = m_ranges[m_next++];
        // A section may begin with U+FEFF: it is text, not a byte-order mark, and stays.
        QStringDecoder decoder(QStringDecoder::Utf8,
                               QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        QString text = decoder.decode(QByteArrayView(m_source).sliced(start, length));
        if (decoder.hasError()) {
            return std::nullopt;
        }
        for (const QChar c : std::as_const(text)) {
            if (c.unicode() == 0xFFFE || c.unicode() == 0xFFFF) {
                return std::nullopt;
            }
        }
        if (text.contains(u'\r')) {
            text.replace(QLatin1StringView("\r\n"), QLatin1StringView("\n"));
            text.replace(u'\r', u'\n');
        }
        return text;
    }

    bool allTaken() const { return m_next == m_ranges.size(); }

private:
    // Lines the text ends as the reader counts them: "\r\n", "\r" and "\n" each end one.
    static qsizetype lineCount(QByteArrayView text)
    {
        qsizetype lines = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
                ++lines;
            }
        }
        return lines;
    }

    QByteArray m_source;
    std::vector<std::pair<qsizetype, qsizetype>> m_ranges; // offset and length of each content
    std::size_t m_next = 0;
};

// The text of the Characters token the reader has just reported: its own, or the content of
// the set-aside CDATA section it stands for. False when the sections disagree with the
// reader (an error has then been raised on it).
bool tokenText(QXmlStreamReader& reader, CDataSections* sections, QString& storage, QStringView& text)
{
    if (!sections || !reader.isCDATA()) {
        text = reader.text();
        return true;
    }
    auto section = sections->next();
    if (!section) {
        reader.raiseError(QStringLiteral("CDATA sections out of step"));
        return false;
    }
    storage = std::move(*section);
    text = storage;
    return true;
}

using ContentReading = XMLFeedParserDelegate::ContentReading;

// Starts an element in the mapping, reading its attributes only when the mapping uses them;
// returns how its content is to be read.
template <class AttributesOf>
ContentReading startMappedElement(XMLFeedParserDelegate& delegate, Tag tag, AttributesOf&& attributesOf)
{
    if (!XMLFeedParserDelegate::readsAttributes(tag)) {
        static const QXmlStreamAttributes noAttributes;
        delegate.startElement(tag, noAttributes);
        return delegate.contentReading(tag, noAttributes);
    }
    const QXmlStreamAttributes attributes = attributesOf();
    delegate.startElement(tag, attributes);
    return delegate.contentReading(tag, attributes);
}

bool isAsciiBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// C0 control characters other than tab, line feed and carriage return are not allowed in
// XML; feeds that carry one (a stray form feed in a post) would fail as a whole. Each one
// becomes a blank. Only for byte-oriented encodings (never UTF-16/32).
bool isControlCharacter(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 && u != '\t' && u != '\n' && u != '\r';
}

// The first C0 control character other than tab, line feed and carriage return, or `end`.
const char* findControlCharacter(const char* p, const char* end)
{
#ifdef __SSE2__
    const __m128i lastControl = _mm_set1_epi8(0x1F);
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i lineFeed = _mm_set1_epi8('\n');
    const __m128i carriageReturn = _mm_set1_epi8('\r');
    while (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Unsigned bytes below 0x20: min(byte, 0x1F) == byte.
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, lastControl), bytes);
        const __m128i allowed = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, tab), _mm_cmpeq_epi8(bytes, lineFeed)),
                                             _mm_cmpeq_epi8(bytes, carriageReturn));
        const int mask = _mm_movemask_epi8(_mm_andnot_si128(allowed, control));
        if (mask != 0) {
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        }
        p += 16;
    }
#endif
    return std::find_if(p, end, isControlCharacter);
}

QByteArray withoutControlCharacters(QByteArray data)
{
    const char* begin = data.constData();
    const char* end = begin + data.size();
    const char* hit = findControlCharacter(begin, end);
    if (hit == end) {
        return data;
    }
    for (char* p = data.data() + (hit - begin); p != data.data() + data.size(); ++p) {
        const auto u = static_cast<unsigned char>(*p);
        if (u < 0x20 && u != '\t' && u != '\n' && u != '\r') {
            *p = ' ';
        }
    }
    return data;
}

bool isWideEncoding(const QByteArray& data)
{
    if (data.startsWith("\xFE\xFF") || data.startsWith("\xFF\xFE")) {
        return true;
    }
    const qsizetype n = std::min<qsizetype>(data.size(), 4);
    return std::find(data.constData(), data.constData() + n, '\0') != data.constData() + n;
}

// The encoding named by the XML declaration at the start of `data`, lower-cased; empty when
// there is none.
QByteArray declaredEncoding(const QByteArray& data)
{
    if (!data.startsWith("<?xml")) {
        return {};
    }
    const qsizetype close = data.indexOf("?>");
    const QByteArray declaration = data.left(close < 0 ? std::min<qsizetype>(data.size(), 200) : close);
    const qsizetype key = declaration.indexOf("encoding");
    if (key < 0) {
        return {};
    }
    qsizetype pos = key + 8;
    while (pos < declaration.size() && (isAsciiBlank(declaration[pos]) || declaration[pos] == '=')) {
        ++pos;
    }
    if (pos >= declaration.size() || (declaration[pos] != '"' && declaration[pos] != '\'')) {
        return {};
    }
    const char quote = declaration[pos];
    const qsizetype valueEnd = declaration.indexOf(quote, pos + 1);
    return valueEnd < 0 ? QByteArray() : declaration.mid(pos + 1, valueEnd - pos - 1).toLower();
}

struct PreparedDocument {
    QByteArray bytes;          // without a byte-order mark
    bool utf8ByMark = false;   // a UTF-8 byte-order mark came first: UTF-8 whatever is declared
    bool wide = false;         // UTF-16 or UTF-32
};

PreparedDocument prepareDocument(const QByteArray& data)
{
    PreparedDocument document;
    if (isWideEncoding(data)) {
        document.bytes = data;
        document.wide = true;
        return document;
    }
    qsizetype start = 0;
    const bool hasBom = data.startsWith("\xEF\xBB\xBF");
    if (hasBom) {
        start = 3;
    }
    qsizetype afterBlanks = start;
    while (afterBlanks < data.size() && isAsciiBlank(data[afterBlanks])) {
        ++afterBlanks;
    }
    // Blank lines before the XML declaration are a common server-side slip that XML itself
    // forbids; they are dropped.
    if (afterBlanks > start && QByteArrayView(data).sliced(afterBlanks).startsWith("<?xml")) {
        start = afterBlanks;
    }
    QByteArray bytes = start > 0 ? data.sliced(start) : data;
    // ISO-2022 encodings switch character sets with the escape character: leave them alone.
    if (!declaredEncoding(bytes).startsWith("iso-2022")) {
        bytes = withoutControlCharacters(std::move(bytes));
    }
    document.bytes = std::move(bytes);
    document.utf8ByMark = hasBom;
    return document;
}

bool isUtf8Name(const QByteArray& encoding)
{
    return encoding.isEmpty() || encoding == "utf-8" || encoding == "utf8";
}

bool isValidUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(bytes);
    Q_UNUSED(decoded);
    return !decoder.hasError();
}

struct ReadOutcome {
    std::optional<ParsedFeed> feed;
    bool failed = false;
    bool refused = false; // by the guard, before the reader saw it: final
    QString message;
};

// Longest text of one element, and the most text one document may hand over beyond its
// own size: far above any real feed, bounds on what entities can make of it.
constexpr qsizetype maxFieldCharacters = qsizetype(8) << 20;

// The mapping as both ways of reading drive it: elements and text go to the delegate, except
// inside a body or title, whose whole content a ContentCapture gathers first. Each call is
// false when one element's text grows past maxFieldCharacters (the caller then fails or
// declines the document); a capture is checked on what it has written after each piece, so
// that both ways fail alike however the text comes in pieces.
class DocumentMapping {
public:
    explicit DocumentMapping(const QUrl& sourceFeedURL)
        : m_delegate(sourceFeedURL)
    {
    }

    XMLFeedParserDelegate& delegate() { return m_delegate; }

    template <class AttributesOf>
    bool startElement(QStringView name, AttributesOf&& attributesOf)
    {
        if (m_capture) {
            m_capture->startElement(name, attributesOf);
            return m_capture->size() <= maxFieldCharacters;
        }
        const ContentReading reading
            = startMappedElement(m_delegate, XMLFeedParserDelegate::tagFor(name), attributesOf);
        if (reading != ContentReading::lastText) {
            m_capture.emplace(reading);
        }
        return true;
    }

    bool characters(QStringView text)
    {
        if (m_capture) {
            m_capture->characters(text);
            return m_capture->size() <= maxFieldCharacters;
        }
        if (m_delegate.currentTextSize() + text.size() > maxFieldCharacters) {
            return false;
        }
        m_delegate.characters(text);
        return true;
    }

    bool endElement(QStringView name)
    {
        if (!m_capture) {
            m_delegate.endElement();
            return true;
        }
        if (m_capture->endElement(name)) {
            const bool isText = m_capture->isText();
            m_delegate.endElementWithText(m_capture->take(), isText);
            m_capture.reset();
            return true;
        }
        return m_capture->size() <= maxFieldCharacters;
    }

private:
    XMLFeedParserDelegate m_delegate;
    std::optional<FeedXMLContent::ContentCapture> m_capture; // the body or title being read whole
};

ReadOutcome readDocument(QXmlStreamReader& reader, const QUrl& sourceFeedURL, qint64 documentSize,
                         CDataSections* sections = nullptr)
{
    reader.setNamespaceProcessing(false);
    HtmlEntityResolver resolver;
    reader.setEntityResolver(&resolver);

    DocumentMapping mapping(sourceFeedURL);
    mapping.delegate().setTextMayHoldLoneSurrogates();
    const qint64 maxTotalCharacters = documentSize + FeedEntityBudget::maxExpandedCharacters;
    qint64 totalCharacters = 0;
    int depth = 0;
    const auto fieldTooLarge = [&] {
        reader.raiseError(QStringLiteral("An element holds more than %1 characters").arg(maxFieldCharacters));
    };
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            if (!XMLReaderGuard::nestedTooDeep(reader, ++depth)
                && !mapping.startElement(reader.qualifiedName(), [&] { return reader.attributes(); })) {
                fieldTooLarge();
            }
            break;
        case QXmlStreamReader::Characters: {
            QString storage;
            QStringView text;
            if (!tokenText(reader, sections, storage, text)) {
                break;
            }
            totalCharacters += text.size();
            if (!mapping.characters(text)) {
                fieldTooLarge();
            } else if (totalCharacters > maxTotalCharacters) {
                reader.raiseError(QStringLiteral("The document expands to more than %1 characters").arg(maxTotalCharacters));
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            --depth;
            if (!mapping.endElement(reader.qualifiedName())) {
                fieldTooLarge();
            }
            break;
        default:
            break;
        }
    }
    reader.setEntityResolver(nullptr);
    ReadOutcome outcome;
    if (!reader.hasError() && sections && !sections->allTaken()) {
        reader.raiseError(QStringLiteral("CDATA sections out of step"));
    }
    if (reader.hasError()) {
        outcome.failed = true;
        const QString error = reader.errorString();
        outcome.message = error.isEmpty()
            ? QStringLiteral("Malformed XML")
            : QStringLiteral("%1 (line %2, column %3)").arg(error).arg(reader.lineNumber()).arg(reader.columnNumber());
        return outcome;
    }
    outcome.feed = mapping.delegate().buildResult();
    return outcome;
}

// The document read by FeedXMLTokenizer; nothing when the tokenizer declines it, or when it
// meets something that the reader must report (an element holding too much text).
std::optional<ReadOutcome> readWithTokenizer(QByteArrayView bytes, const QUrl& sourceFeedURL)
{
    FeedXMLTokenizer tokenizer(bytes);
    DocumentMapping mapping(sourceFeedURL);
    // Without a DOCTYPE no text is longer than the document, so the reader's bound on the
    // whole document's text cannot be reached here; the bound on one element's can, and the
    // reader is left to report it.
    while (true) {
        switch (tokenizer.next()) {
        case FeedXMLTokenizer::Token::startElement:
            if (!mapping.startElement(tokenizer.name(), [&] { return tokenizer.attributes(); })) {
                return std::nullopt;
            }
            break;
        case FeedXMLTokenizer::Token::characters:
            if (!mapping.characters(tokenizer.text())) {
                return std::nullopt;
            }
            break;
        case FeedXMLTokenizer::Token::endElement:
            if (!mapping.endElement(tokenizer.name())) {
                return std::nullopt;
            }
            break;
        case FeedXMLTokenizer::Token::end: {
            ReadOutcome outcome;
            outcome.feed = mapping.delegate().buildResult();
            return outcome;
        }
        case FeedXMLTokenizer::Token::declined:
            return std::nullopt;
        }
    }
}

std::expected<ParsedFeed, FeedParseError> toResult(ReadOutcome outcome)
{
    if (outcome.failed) {
        return std::unexpected(FeedParseError::xmlParseFailed(outcome.message));
    }
    if (!outcome.feed) {
        return std::unexpected(FeedParseError::unsupportedFormat());
    }
    return std::move(*outcome.feed);
}

// Whether the tokenizer may read the prepared document: one that declares UTF-8 or no
// encoding at all (with or without a byte-order mark).
bool tokenizerMayRead(const PreparedDocument& document)
{
    if (document.wide) {
        return false;
    }
    return isUtf8Name(declaredEncoding(document.bytes));
}

// The outcome of a document the guard refuses.
ReadOutcome refusal(const XMLReaderGuard::Problem& problem)
{
    ReadOutcome outcome;
    outcome.failed = true;
    outcome.refused = true;
    outcome.message = problem.message;
    return outcome;
}

// What the reader is given must first pass the guard that every reader of outside XML
// passes (attributes per tag, attribute-list declarations, entities holding markup or
// expanding past their budget): the reader compares the attributes of a tag pairwise, and
// one tag of a hundred thousand attributes would hold a sync for minutes. Each input is
// checked as the reader will decode it, whatever encoding it declares. The tokenizer
// declines all of these, so only documents on their way to the reader are checked.
ReadOutcome readText(const QString& text, const QUrl& sourceFeedURL, qint64 documentSize)
{
    if (const auto refused = XMLReaderGuard::check(text)) {
        return refusal(*refused);
    }
    QXmlStreamReader reader(text);
    return readDocument(reader, sourceFeedURL, documentSize);
}

ReadOutcome readWithReader(PreparedDocument& document, const QUrl& sourceFeedURL, qint64 documentSize)
{
    ReadOutcome outcome;
    if (document.utf8ByMark) {
        // The byte-order mark says UTF-8 whatever the declaration claims.
        return readText(QString::fromUtf8(document.bytes), sourceFeedURL, documentSize);
    }
    // Read through a device: the reader then decodes in small blocks, which is about
    // twice as fast on large documents as handing it the whole array.
    const auto readBytes = [&](QByteArray& bytes, CDataSections* sections) {
        if (const auto refused = XMLReaderGuard::check(bytes)) {
            outcome = refusal(*refused);
            return;
        }
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QXmlStreamReader reader(&buffer);
        outcome = readDocument(reader, sourceFeedURL, documentSize, sections);
    };
    auto extracted = isUtf8Name(declaredEncoding(document.bytes)) ? CDataSections::extract(document.bytes)
                                                                    : std::nullopt;
    if (extracted) {
        readBytes(extracted->first, &extracted->second);
    }
    // Without CDATA sections to set aside, or when that reading failed (which then may
    // only be reported as the document itself reads), the document as it came.
    if (!extracted || (outcome.failed && !outcome.refused)) {
        extracted.reset();
        readBytes(document.bytes, nullptr);
    }
    // A document that claims UTF-8 but carries a stray byte of another encoding is read
    // again with the broken sequences replaced, rather than lost as a whole.
    if (outcome.failed && !outcome.refused && isUtf8Name(declaredEncoding(document.bytes))
        && !isValidUtf8(document.bytes)) {
        outcome = readText(QString::fromUtf8(document.bytes), sourceFeedURL, documentSize);
    }
    return outcome;
}

} // namespace

namespace FeedParserEngine {

std::expected<ParsedFeed, FeedParseError> parseXMLFeed(const QByteArray& data, const QUrl& sourceFeedURL)
{
    PreparedDocument document = prepareDocument(data);
    if (tokenizerMayRead(document)) {
        if (auto outcome = readWithTokenizer(document.bytes, sourceFeedURL)) {
            return toResult(std::move(*outcome));
        }
    }
    return toResult(readWithReader(document, sourceFeedURL, data.size()));
}

std::optional<std::expected<ParsedFeed, FeedParseError>> parseXMLFeedWithTokenizer(const QByteArray& data,
                                                                                    const QUrl& sourceFeedURL)
{
    if (FeedEntityBudget::check(data)) {
        return std::nullopt;
    }
    const PreparedDocument document = prepareDocument(data);
    if (!tokenizerMayRead(document)) {
        return std::nullopt;
    }
    auto outcome = readWithTokenizer(document.bytes, sourceFeedURL);
    if (!outcome) {
        return std::nullopt;
    }
    return toResult(std::move(*outcome));
}

std::expected<ParsedFeed, FeedParseError> parseXMLFeedWithReader(const QByteArray& data, const QUrl& sourceFeedURL)
{
    PreparedDocument document = prepareDocument(data);
    return toResult(readWithReader(document, sourceFeedURL, data.size()));
}

} // namespace FeedParserEngine
