#pragma once

// How the whole content of a feed's bodies, titles and media fields reaches the mapping
// (XMLFeedParserDelegate::ContentReading), and the HTML the mapping makes of text. Shared by
// the mapping and by the two ways of reading a document (FeedXMLMapper.cpp); not part of
// the parser's interface.

#include "FeedXMLMapper.h"

#include <QString>
#include <QStringView>
#include <QXmlStreamAttributes>

namespace FeedXMLContent {

// Plain text as HTML for the body: characters escaped, a paragraph for each run of lines
// between blank lines, and within one a line break where the text breaks a line (a video's
// description lists its links and chapters a line each). With `linesOfHTML` the lines are
// HTML already and are taken as they are.
QString htmlOfPlainText(QStringView text, bool linesOfHTML = false);

// The whole content of a body or title element, fed the elements and text from just after
// its start tag until its own end tag; both ways of reading a document drive it.
//
// markup: the element's text is HTML as written (escaped HTML or CDATA, the usual way), and
// child elements the feed puts straight into it (an <em> in a description, raw <p>s) are
// written back as HTML in place, their text and attribute values escaped, void elements as
// such. xhtmlMarkup (an Atom construct of type "xhtml"): every text is XHTML text and is
// escaped, and the wrapping <div>, which the Atom format says is not part of the content, is
// dropped. plainText (titles): all the text, that of child elements included, without tags.
// mediaText: its own text as written until a child element comes, which makes the whole
// HTML: the text so far is escaped then, and the rest read as markup reads it; at its end,
// htmlOfMediaText.
// text (an Atom construct of type "text"): the text as written, which the mapping makes HTML
// (isText); child elements, which such a construct cannot hold, make it markup as above.
class ContentCapture {
public:
    using ContentReading = XMLFeedParserDelegate::ContentReading;

    explicit ContentCapture(ContentReading reading)
        : m_reading(reading)
    {
    }

    template <class AttributesOf>
    void startElement(QStringView qualifiedName, AttributesOf&& attributesOf)
    {
        if (m_reading == ContentReading::plainText) {
            ++m_depth;
            return;
        }
        startChildElement(qualifiedName, attributesOf());
    }

    // True when this end tag closes the element whose content is captured.
    bool endElement(QStringView qualifiedName);
    void characters(QStringView text);

    qsizetype size() const { return m_text.size(); }
    // Whether the content is text as written: that of a text reading that met no element.
    bool isText() const { return m_reading == ContentReading::text && m_topLevelElements == 0; }
    // What the element gets as its text, once its end tag has been fed.
    QString take();

private:
    void startChildElement(QStringView qualifiedName, const QXmlStreamAttributes& attributes);

    QString m_text;
    ContentReading m_reading;
    int m_depth = 0;
    int m_topLevelElements = 0;
    bool m_topLevelText = false;
    bool m_wrapperIsDiv = false;
    qsizetype m_innerStart = -1;
    qsizetype m_innerEnd = -1;
};

} // namespace FeedXMLContent
