#pragma once

#include "FeedParserEngine.h"

#include <QDateTime>
#include <QString>
#include <QUrl>
#include <QXmlStreamAttributes>

#include <array>

#include <cstdint>
#include <optional>
#include <vector>

// The state of one RSS 2.0 / RSS 1.0 / Atom 1.0 parse. The driver in
// FeedParserEngine::parseXMLFeed runs FeedXMLTokenizer, or a QXmlStreamReader for the
// documents the tokenizer declines (both without namespace processing, so names arrive with
// their prefix, "content:encoded"), and feeds this object element starts, character data and
// element ends; buildResult() then gives the feed. The content of bodies and titles is read
// whole by the driver (see contentReading) and handed over with endElementWithText. One
// object serves exactly one document.
class XMLFeedParserDelegate {
public:
    // The element names the mapping knows, matched without regard to case.
    enum class Tag : std::uint8_t {
        other, rss, rdfRdf, channel, feed, item, entry, link, mediaThumbnail, mediaContent, enclosure,
        category, title, guid, id, description, summary, contentEncoded, content, dcCreator, author, name,
        pubDate, published, dcDate, updated, subtitle, icon, logo, url, image,
        // The text of an entry that has no body of its own (see MediaText).
        mediaDescription, itunesSummary, dcDescription, itunesSubtitle
    };
    static Tag tagFor(QStringView elementName);
    // Elements whose attributes the mapping reads at their start.
    static bool readsAttributes(Tag tag);

    // How the content of an element reaches the mapping. Bodies and titles are read whole,
    // child elements included, since feeds put inline markup (an <em>, raw <p>s) straight
    // into a description or summary; every other element keeps its own text, the text that
    // follows its last child, and its child elements are mapped in turn.
    enum class ContentReading : std::uint8_t {
        lastText,    // the text that follows its last child element
        plainText,   // titles: all of its text, child elements' included, without tags
        markup,      // bodies: its text as written (escaped HTML), child elements written back as HTML
        xhtmlMarkup, // Atom type="xhtml" bodies: XHTML, every text escaped, the wrapper div dropped
        mediaText,   // an entry's podcast or video text: HTML when it plainly holds HTML elements
                     // (escaped, or as child elements), else plain text; handed over as HTML
        text,        // Atom bodies of type "text", and RSS titles: text as written; read as markup if
                     // it holds elements
    };
    // How the content of the element just started (with these attributes) is read.
    ContentReading contentReading(Tag tag, const QXmlStreamAttributes& attributes) const;

    explicit XMLFeedParserDelegate(QUrl sourceFeedURL);

    // The text handed over may hold lone UTF-16 surrogates (the reader passes those of a
    // UTF-16 document through): each becomes U+FFFD, as the library files store it, so that
    // an entry's guid is the stored one and the entry is known again at the next sync. The
    // tokenizer's text never holds one (strict UTF-8, no references to surrogates).
    void setTextMayHoldLoneSurrogates() { m_textMayHoldLoneSurrogates = true; }

    void startElement(Tag tag, const QXmlStreamAttributes& attributes);
    void characters(QStringView text) { m_currentText.append(text); }
    qsizetype currentTextSize() const { return m_currentText.size(); }
    // Ends the innermost open element with the text collected since its last child.
    void endElement();
    // Ends the innermost open element with `text` as its content, read whole as its
    // contentReading says; `isText` when that content is text as written (ContentReading::text
    // without elements in it), not HTML.
    void endElementWithText(QString text, bool isText = false);

    bool hasOpenEntry() const { return m_currentEntry.has_value(); }
    std::optional<ParsedFeed> buildResult();

private:
    struct MutableEntry {
        QString guid;
        QString title;     // as written (an entry named by neither guid nor link is known by it)
        QString titleText; // as shown (titleText())
        std::optional<QString> link;
        std::optional<QString> fallbackLink;
        std::optional<QString> author;
        std::optional<QString> dateString;
        QString summaryHTML;
        QString contentHTML;
        bool summaryIsText = false; // summaryHTML is text as written, made HTML when the entry is complete
        bool contentIsText = false; // the same for contentHTML
        std::optional<QString> imageURL;
        QStringList tags;
        // The first text of each kind of MediaText, in the order they are taken, as HTML.
        std::array<QString, 4> mediaTexts;
    };

    void startEntryElement(Tag tag, const QXmlStreamAttributes& attributes);
    void endEntryElement(Tag tag, Tag parent);
    void endFeedElement(Tag tag, Tag parent);
    void completeEntry();
    void makeStorable(QString& text) const;
    void makeStorable(std::optional<QString>& text) const;
    QString text() const { return m_currentText.trimmed(); }
    // How the title with these attributes is read: Atom titles of type "html" hold HTML
    // (markup), those of type "xhtml" XHTML, and an Atom title is text by default; RSS, which
    // does not say, has its titles read as written (text), HTML or not.
    ContentReading titleReading(const QXmlStreamAttributes& attributes) const;
    // The text of the title that just ended, as shown: an HTML title without the tags of its
    // inline elements (ArticleExtractorEngine::plainTextOfInlineHTML), an XHTML one without
    // its tags (all of them are elements), a text title as it is. An RSS title is HTML when
    // it holds child elements or plainly holds HTML (ArticleExtractorEngine::htmlElementsIn),
    // else text, its references decoded once.
    QString titleText() const;
    const QDateTime& parseTime();

    QUrl m_sourceFeedURL;
    std::optional<FeedFormat> m_detectedFormat;
    std::vector<Tag> m_elementStack;
    QString m_currentText;
    QString m_feedTitle;
    std::optional<QString> m_feedSiteURL;
    std::optional<QString> m_feedSelfURL;
    std::optional<QString> m_feedDescription;
    std::optional<QString> m_feedIconURL;
    std::optional<QString> m_feedAuthorName;
    std::optional<MutableEntry> m_currentEntry;
    QList<ParsedFeedEntry> m_parsedEntries;
    QDateTime m_parseTime;
    bool m_textMayHoldLoneSurrogates = false;
    ContentReading m_titleReading = ContentReading::plainText; // of the title element read last
    bool m_subtitleIsText = false; // of the subtitle element read last: an Atom text construct of text
    bool m_currentTextIsText = false; // the content being ended is text as written (endElementWithText)
};

namespace FeedParserEngine {

// The two ways parseXMLFeed reads a document, each on its own, so that they can be compared:
// FeedXMLTokenizer (nothing when it declines the document, which parseXMLFeed then hands to
// the reader) and QXmlStreamReader alone.
std::optional<std::expected<ParsedFeed, FeedParseError>> parseXMLFeedWithTokenizer(const QByteArray& data,
                                                                                    const QUrl& sourceFeedURL = QUrl());
std::expected<ParsedFeed, FeedParseError> parseXMLFeedWithReader(const QByteArray& data,
                                                                 const QUrl& sourceFeedURL = QUrl());

} // namespace FeedParserEngine
