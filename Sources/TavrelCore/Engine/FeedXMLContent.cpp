// The content of bodies, titles and media fields as the feed mapping takes it.

#include "FeedXMLContent.h"

#include "ArticleExtractorEngine.h"

#include <algorithm>

using ContentReading = XMLFeedParserDelegate::ContentReading;

namespace {

// Rebuilds one element's content from parser events and turns it into HTML for a body or plain
// text for a title. Child start tags, text and end tags append to one buffer in document order,
// while a count of open children tells the element's own end tag from theirs. The reading chosen
// at the start tag decides whether text is escaped as it arrives. The result is taken once, after
// the end tag that reports true. For titles, that reading also decides how the collected text is
// flattened.
bool is(QStringView name, QLatin1StringView candidate)
{
    return name.compare(candidate, Qt::CaseInsensitive) == 0;
}

// Empty text counts as whitespace, which is how an empty line ends a paragraph in htmlOfPlainText.
bool isXmlWhitespace(QStringView text)
{
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; });
}

bool isVoidElement(QStringView name)
{
    static constexpr const char* voids[]
        = { "area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr" };
    return std::any_of(std::begin(voids), std::end(voids),
                       [&](const char* candidate) { return is(name, QLatin1StringView(candidate)); });
}

QStringView localName(QStringView qualifiedName)
{
    const qsizetype colon = qualifiedName.indexOf(u':');
    return colon < 0 ? qualifiedName : qualifiedName.sliced(colon + 1);
}

void appendEscaped(QString& out, QStringView text, bool inAttribute)
{
    // Start of the text not yet copied, so unescaped runs go out in one piece: "a<b" copies "a",
    // adds the escape, sets this to 2 and leaves "b" to the final append.
    qsizetype plain = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        QLatin1StringView escape;
        switch (text[i].unicode()) {
        case u'&': escape = QLatin1StringView("&amp;"); break;
        case u'<': escape = QLatin1StringView("&lt;"); break;
        case u'>': escape = QLatin1StringView("&gt;"); break;
        case u'"':
            if (!inAttribute) {
                continue;
            }
            escape = QLatin1StringView("&quot;");
            break;
        default: continue;
        }
        out += text.sliced(plain, i - plain);
        out += escape;
        plain = i + 1;
    }
    out += text.sliced(plain);
}

// The text of a podcast's or video's field as HTML for the body. One that plainly holds HTML
// elements (ArticleExtractorEngine::htmlElementsIn), escaped or as child elements written
// back (`heldElements`), is HTML; one whose elements are all inline (a <b> among a video's
// lines) keeps its lines as plain text does. Anything else is plain text ("<tides>" and
// "3 < 5" are characters).
QString htmlOfMediaText(QString text, bool heldElements)
{
    using Elements = ArticleExtractorEngine::HTMLElementsInText;
    const Elements elements = ArticleExtractorEngine::htmlElementsIn(text);
    if (elements == Elements::breakingLines) {
        return text;
    }
    // With held elements the capture has already escaped the text, so it must pass as HTML here or
    // its escapes would be escaped again.
    const bool html = heldElements || elements == Elements::inlineOnly;
    return FeedXMLContent::htmlOfPlainText(QStringView(text).trimmed(), html);
}

} // namespace

namespace FeedXMLContent {

// "a\nb\n\nc" gives "<p>a<br>b</p><p>c</p>"; empty or blank text gives an empty string.
QString htmlOfPlainText(QStringView text, bool linesOfHTML)
{
    QString html;
    html.reserve(text.size() + text.size() / 8 + 16);
    bool inParagraph = false;
    qsizetype start = 0;
    // Equality lets a final line break yield one last empty line, which closes the paragraph;
    // without that break, start ends at size + 1.
    while (start <= text.size()) {
        qsizetype end = start;
        while (end < text.size() && text[end] != u'\n' && text[end] != u'\r') {
            ++end;
        }
        const QStringView line = text.sliced(start, end - start);
        if (isXmlWhitespace(line)) {
            if (inParagraph) {
                html += QLatin1StringView("</p>");
                inParagraph = false;
            }
        } else {
            html += inParagraph ? QLatin1StringView("<br>") : QLatin1StringView("<p>");
            inParagraph = true;
            if (linesOfHTML) {
                html += line;
            } else {
                appendEscaped(html, line, false);
            }
        }
        // One line break: CR LF, LF or CR.
        if (end < text.size() && text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n') {
            ++end;
        }
        start = end + 1;
    }
    if (inParagraph) {
        html += QLatin1StringView("</p>");
    }
    return html;
}

void ContentCapture::startChildElement(QStringView qualifiedName, const QXmlStreamAttributes& attributes)
{
    const QStringView name = localName(qualifiedName);
    if (m_depth == 0) {
        ++m_topLevelElements;
        m_wrapperIsDiv = is(name, QLatin1StringView("div"));
    }
    // The count was just raised, so 1 at depth 0 means the first direct child. Running this for a
    // later child would escape the buffer twice.
    if (m_reading == ContentReading::mediaText && m_topLevelElements == 1 && m_depth == 0) {
        QString escaped;
        escaped.reserve(m_text.size() + 16);
        appendEscaped(escaped, m_text, false);
        m_text = std::move(escaped);
    }
    m_text += QLatin1Char('<');
    m_text += name;
    for (const QXmlStreamAttribute& attribute : attributes) {
        const QStringView attributeName = attribute.qualifiedName();
        if (attributeName == QLatin1StringView("xmlns") || attributeName.startsWith(QLatin1StringView("xmlns:"))) {
            continue;
        }
        m_text += QLatin1Char(' ');
        m_text += attributeName;
        m_text += QLatin1StringView("=\"");
        appendEscaped(m_text, attribute.value(), true);
        m_text += QLatin1Char('"');
    }
    // Void elements close themselves here, and endElement skips their end tag by the same test on
    // the same local name.
    m_text += isVoidElement(name) ? QLatin1StringView("/>") : QLatin1StringView(">");
    if (m_depth == 0) {
        m_innerStart = m_text.size();
    }
    ++m_depth;
}

bool ContentCapture::endElement(QStringView qualifiedName)
{
    if (m_depth == 0) {
        // The wrapper goes only when it is the sole direct child and nothing but whitespace
        // surrounds it. For "\n<div>Hi</div>\n" the inner range is 6 to 8, leaving "Hi".
        if (m_reading == ContentReading::xhtmlMarkup && m_topLevelElements == 1 && m_wrapperIsDiv
            && !m_topLevelText && m_innerStart >= 0 && m_innerEnd >= m_innerStart) {
            m_text = m_text.mid(m_innerStart, m_innerEnd - m_innerStart);
        }
        return true;
    }
    // Plain text counts depth too, as only that tells a child's end tag from the element's own.
    --m_depth;
    if (m_reading == ContentReading::plainText) {
        return false;
    }
    const QStringView name = localName(qualifiedName);
    if (m_depth == 0) {
        // Taken before the closing tag is appended, so the inner range leaves that tag out.
        m_innerEnd = m_text.size();
    }
    if (!isVoidElement(name)) {
        m_text += QLatin1StringView("</");
        m_text += name;
        m_text += QLatin1Char('>');
    }
    return false;
}

void ContentCapture::characters(QStringView text)
{
    // Direct text may itself be HTML and passes untouched, but inside a child the parser has
    // already decoded it: a "<" there is a character and must be escaped again. Once a media field
    // has met a child, its direct text is escaped as well, matching what was escaped before it.
    const bool asWritten = m_reading == ContentReading::markup || m_reading == ContentReading::text
        || (m_reading == ContentReading::mediaText && m_topLevelElements == 0);
    if (m_reading == ContentReading::plainText || (asWritten && m_depth == 0)) {
        m_text += text;
        return;
    }
    if (m_depth == 0 && !isXmlWhitespace(text)) {
        m_topLevelText = true;
    }
    appendEscaped(m_text, text, false);
}

QString ContentCapture::take()
{
    if (m_reading == ContentReading::mediaText) {
        return htmlOfMediaText(std::move(m_text), m_topLevelElements > 0);
    }
    return std::move(m_text);
}

} // namespace FeedXMLContent

// ---------------------------------------------------------------------------
// Titles

XMLFeedParserDelegate::ContentReading XMLFeedParserDelegate::titleReading(const QXmlStreamAttributes& attributes) const
{
    // A format not yet detected also compares unequal to Atom and lands here.
    if (m_detectedFormat != FeedFormat::atom1) {
        return ContentReading::text; // HTML or text, as titleText tells
    }
    const QStringView type = attributes.value(QLatin1StringView("type")).trimmed();
    if (is(type, QLatin1StringView("html"))) {
        return ContentReading::markup;
    }
    // A missing or unknown type falls to plain text.
    return is(type, QLatin1StringView("xhtml")) ? ContentReading::xhtmlMarkup : ContentReading::plainText;
}

QString XMLFeedParserDelegate::titleText() const
{
    switch (m_titleReading) {
    case ContentReading::text:
        // RSS does not say whether a title is HTML, and titles name elements as words ("The
        // <a> tag", "Lazy <img> loading"): it is HTML only when it holds child elements or
        // plainly holds HTML ("Fish &amp; chips <b>tonight</b>"), else text.
        if (m_currentTextIsText
            && ArticleExtractorEngine::htmlElementsIn(m_currentText) == ArticleExtractorEngine::HTMLElementsInText::none) {
            // References are decoded a second time here: "&amp;amp;" in the XML arrives as "&amp;"
            // and ends as "&".
            return ArticleExtractorEngine::cleanWhitespace(ArticleExtractorEngine::decodeHTMLEntities(m_currentText));
        }
        [[fallthrough]];
    case ContentReading::markup:
        return ArticleExtractorEngine::plainTextOfInlineHTML(m_currentText);
    case ContentReading::xhtmlMarkup:
        return ArticleExtractorEngine::plainTextOfHTML(m_currentText);
    default:
        // Plain Atom titles get no second decoding, since the parser has already resolved their
        // references once.
        return ArticleExtractorEngine::cleanWhitespace(m_currentText);
    }
}
