// Article extraction, blocks: the web page's way through the extractor (noise removal, the
// region's column, then the blocks) and the collection of its blocks. One pass over the
// page makes headings, paragraphs, quotes, code and list items, and images with their
// captions; the text between them is read as loose text, kept when it reads like the
// article; a page without any block becomes one paragraph per run of text (the fallback).

#include "ArticleExtractorEngine.h"
#include "ArticleExtractorInternal.h"
#include "HTMLScanner.h"
#include "PlimTextUtils.h"

#include <QSet>

#include <algorithm>
#include <array>
#include <string>
#include <unordered_set>

using namespace HTMLScanner;
using namespace ArticleExtractorInternal;

namespace {

// Whether `text` has at least `count` user-perceived characters.
bool hasAtLeastCharacters(const QString& text, qsizetype count)
{
    if (text.size() < count) {
        return false;
    }
    // A prefix never holds more characters than the whole text: count a short one first.
    if (text.size() > count * 16 && PlimTextUtils::graphemeCount(text.left(count * 16)) >= count) {
        return true;
    }
    return PlimTextUtils::graphemeCount(text) >= count;
}

// The elements the block pattern knows, in the order the alternatives are tried.
enum class BlockElement { h1, h2, h3, h4, h5, h6, pre, blockquote, p, li, count };

constexpr QLatin1StringView blockNames[] = {
    QLatin1StringView("h1"), QLatin1StringView("h2"), QLatin1StringView("h3"), QLatin1StringView("h4"),
    QLatin1StringView("h5"), QLatin1StringView("h6"), QLatin1StringView("pre"), QLatin1StringView("blockquote"),
    QLatin1StringView("p"),  QLatin1StringView("li"),
};
constexpr std::size_t blockElementCount = std::size_t(BlockElement::count);

// Start positions of "</NAME>" for every block element, in text order.
std::array<std::vector<qsizetype>, blockElementCount> closingTagPositions(QStringView text)
{
    addScanWork(text.size());
    std::array<std::vector<qsizetype>, blockElementCount> positions;
    for (qsizetype at = text.indexOf(QLatin1StringView("</")); at >= 0;
         at = text.indexOf(QLatin1StringView("</"), at + 2)) {
        for (std::size_t i = 0; i < blockElementCount; ++i) {
            const qsizetype close = at + 2 + blockNames[i].size();
            if (close < text.size() && text[close] == u'>' && matchesNameAt(text, at + 2, blockNames[i])) {
                positions[i].push_back(at);
                break;
            }
        }
    }
    return positions;
}

class BlockCollector {
public:
    // `dropStoryLinks`: a saved page's paragraphs that only point to another story go.
    BlockCollector(const QUrl& baseURL, const ArticleExtractorEngine::ImageURLFilter& keepImage, bool dropStoryLinks = false)
        : m_baseURL(baseURL)
        , m_keepImage(keepImage)
        , m_dropStoryLinks(dropStoryLinks)
    {
    }

    void addElement(BlockElement element, const QString& innerHTML)
    {
        if (element == BlockElement::pre) {
            const QString code = PlimTextUtils::trimmedWhitespace(ArticleExtractorEngine::decodeHTMLEntities(
                ArticleExtractorEngine::stripHTMLTags(innerHTML, true)));
            if (!code.isEmpty() && isNewKey(QStringLiteral("code:") + code)) {
                m_blocks.append(ReadingContentBlock::codeBlock(QUuid::createUuid(), code));
            }
            return;
        }
        const QString text = ArticleExtractorEngine::cleanWhitespace(ArticleExtractorEngine::decodeHTMLEntities(
            ArticleExtractorEngine::stripHTMLTags(innerHTML, false)));
        switch (element) {
        case BlockElement::blockquote:
            if (!text.isEmpty() && isNewKey(QStringLiteral("q:") + text)) {
                m_blocks.append(ReadingContentBlock::quote(QUuid::createUuid(), text));
            }
            break;
        case BlockElement::li:
            if (hasAtLeastCharacters(text, 2) && isNewKey(QStringLiteral("li:") + text)) {
                m_blocks.append(ReadingContentBlock::listItem(QUuid::createUuid(), text));
            }
            break;
        case BlockElement::p:
            if (m_dropStoryLinks
                && (indexOfLiteral(innerHTML, QLatin1StringView("<a")) >= 0 || indexOfLiteral(innerHTML, QLatin1StringView("<A")) >= 0)
                && hasFewerWordsThan(text, maxStoryLinkWords) && isLinkToAnotherStory(innerHTML, m_baseURL)) {
                break;
            }
            addParagraph(text);
            break;
        default: {
            const qint64 level = std::min<qint64>(qint64(element) + 1, 4);
            if (!text.isEmpty() && isNewKey(QStringLiteral("h:") + text)) {
                m_blocks.append(ReadingContentBlock::heading(QUuid::createUuid(), level, text));
            }
        }
        }
    }

    // A repeated paragraph is dropped, unless it is a refrain long enough to be meant.
    void addParagraph(const QString& text)
    {
        if (text.isEmpty() || isBoilerplateSnippet(text)) {
            return;
        }
        if (isNewKey(QStringLiteral("p:") + text) || ArticleExtractorEngine::countWords(text) >= minRefrainWords) {
            m_blocks.append(ReadingContentBlock::paragraph(QUuid::createUuid(), text));
        }
    }

    // A run of text found between the blocks, kept aside until all blocks are known. It
    // goes before the block at `insertBefore` (the blocks made so far when the run began).
    void addLooseText(QString text, qint64 words, qsizetype insertBefore)
    {
        m_looseWords += words;
        m_loose.push_back({ std::min(insertBefore, m_blocks.size()), std::move(text) });
    }

    qsizetype blockCount() const { return m_blocks.size(); }

    // The loose runs join the blocks as paragraphs, in document order, when they hold at
    // least half as many words as the blocks: then they are part of the article, not a
    // caption or a byline here and there.
    void mergeLooseText()
    {
        if (m_loose.empty()) {
            return;
        }
        qint64 blockWords = 0;
        for (const ReadingContentBlock& block : m_blocks) {
            blockWords += ArticleExtractorEngine::countWords(block.text);
            if (m_looseWords * 2 < blockWords) {
                m_loose.clear();
                return;
            }
        }
        QList<ReadingContentBlock> blocks = std::move(m_blocks);
        m_blocks = {};
        m_blocks.reserve(blocks.size() + qsizetype(m_loose.size()));
        qsizetype next = 0;
        for (LooseText& loose : m_loose) {
            while (next < loose.insertBefore) {
                m_blocks.append(std::move(blocks[next++]));
            }
            addParagraph(loose.text);
        }
        while (next < blocks.size()) {
            m_blocks.append(std::move(blocks[next++]));
        }
        m_loose.clear();
    }

    // An image; inside a figure with a caption, `figureCaption` is that caption. When the
    // caption is the image's caption its text is not shown again (`captionShownAsText`
    // false); otherwise alt text repeating it is no caption. Returns whether a block was made.
    bool addImage(QStringView attributes, const QString& figureCaption = {}, bool captionShownAsText = false)
    {
        // Only addresses the reader can load safely are kept (no file:, javascript:, ...).
        auto image = imageReference(attributes, ImageTag::webImage, m_baseURL, m_keepImage);
        if (image && !figureCaption.isEmpty()) {
            if (!captionShownAsText) {
                image->caption = figureCaption;
            } else if (image->caption && image->caption->compare(figureCaption, Qt::CaseInsensitive) == 0) {
                image->caption.reset();
            }
        }
        if (image && isNewKey(QStringLiteral("img:") + image->url)) {
            // A caption written just before the image, outside a figure, is its caption.
            bool captionedByElement = !figureCaption.isEmpty() && !captionShownAsText;
            if (!m_pendingCaption.isEmpty() && m_pendingCaptionAt == m_blocks.size()) {
                image->caption = captionedByElement ? *image->caption + u' ' + m_pendingCaption : m_pendingCaption;
                captionedByElement = true;
            }
            m_pendingCaption.clear();
            m_blocks.append(ReadingContentBlock::image(QUuid::createUuid(), image->url, std::move(image->caption)));
            m_captionableImage = m_blocks.size() - 1;
            m_imageCaptionedByElement = captionedByElement;
            return true;
        }
        return false;
    }

    // The text of a caption or credit written outside a figure (a division or span named
    // as one): never text of the story, but the caption of the image right before it, added
    // to a caption it has from its figure or an earlier caption and replacing alt text, or
    // else of an image that comes right after it.
    void addCaption(const QString& text)
    {
        if (text.isEmpty()) {
            return;
        }
        if (m_captionableImage >= 0 && m_captionableImage == m_blocks.size() - 1) {
            std::optional<QString>& caption = m_blocks[m_captionableImage].caption;
            caption = m_imageCaptionedByElement && caption ? *caption + u' ' + text : text;
            m_imageCaptionedByElement = true;
            return;
        }
        if (m_pendingCaptionAt != m_blocks.size()) {
            m_pendingCaption.clear();
        }
        m_pendingCaption = m_pendingCaption.isEmpty() ? text : m_pendingCaption + u' ' + text;
        m_pendingCaptionAt = m_blocks.size();
    }

    QList<ReadingContentBlock> take() { return std::move(m_blocks); }
    bool isEmpty() const { return m_blocks.isEmpty(); }

private:
    bool isNewKey(const QString& key)
    {
        const qsizetype before = m_keys.size();
        m_keys.insert(key);
        return m_keys.size() != before;
    }

    struct LooseText {
        qsizetype insertBefore; // index in m_blocks
        QString text;
    };

    static constexpr qint64 minRefrainWords = 20;

    QUrl m_baseURL;
    const ArticleExtractorEngine::ImageURLFilter& m_keepImage;
    bool m_dropStoryLinks = false;
    qsizetype m_captionableImage = -1;     // the image block a caption after it belongs to
    bool m_imageCaptionedByElement = false; // its caption is a figure's or caption's, not alt text
    QString m_pendingCaption;              // a caption waiting for the image after it
    qsizetype m_pendingCaptionAt = -1;     // the block count when it was read
    QSet<QString> m_keys;
    QList<ReadingContentBlock> m_blocks;
    std::vector<LooseText> m_loose;
    qint64 m_looseWords = 0;
};

} // namespace

bool ArticleExtractorInternal::breaksLooseText(const std::string& name)
{
    static const std::unordered_set<std::string> names = {
        "address", "article", "aside", "audio", "blockquote", "body", "br", "canvas", "caption", "center",
        "dd", "details", "dialog", "dir", "div", "dl", "dt", "embed", "fieldset", "figcaption", "figure",
        "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hgroup", "hr", "html", "iframe",
        "legend", "li", "main", "menu", "nav", "noscript", "object", "ol", "option", "p", "pre", "section",
        "select", "summary", "table", "tbody", "textarea", "tfoot", "thead", "tr", "ul", "video",
    };
    return names.contains(name);
}

namespace {

// Text that reads like program code, markup or serialized data rather than prose: any
// brace, a '<' before an ASCII letter, '/' or '!' (a tag; a title quoted in angle brackets,
// as Korean and Chinese texts do, "<숲의 노래>", is prose), a bracketed list, more quotation
// marks than words, or semicolons and equals signs at more than one for every eight words.
bool looksLikeCodeOrData(QStringView text, qint64 words)
{
    qint64 marks = 0;
    qint64 quotes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        switch (text[i].unicode()) {
        case u'<':
            if (i + 1 < text.size()) {
                const char16_t next = text[i + 1].unicode();
                if ((next >= u'a' && next <= u'z') || (next >= u'A' && next <= u'Z') || next == u'/' || next == u'!') {
                    return true;
                }
            }
            break;
        case u'{':
        case u'}':
            return true;
        case u';':
        case u'=':
            ++marks;
            break;
        case u'"':
            ++quotes;
            break;
        default:
            break;
        }
    }
    if (text.startsWith(u'[') && text.endsWith(u']')) {
        return true;
    }
    return quotes > words || (marks >= 2 && marks * 8 >= words);
}

// Reads the HTML that lies outside block matches into runs of text the way a reader sees
// it: block-level tags, and two line breaks in a row, end a run; one <br> starts a new line
// inside the run; table cells leave a space, so that a table row is one run; inline tags and
// images vanish without a break. Pieces of the HTML are fed in document order, so a run goes
// on across an inline image.
//
// Loose text between blocks is kept when a run reads like article text: at least five
// words, fewer than half of them inside links, and no look of code or data. In the
// fallback (no block at all) every run of at least four characters becomes a paragraph,
// and a blank line in the source text ends a run too.
class LooseTextReader {
public:
    enum class Mode { looseText, fallback };

    LooseTextReader(BlockCollector& collector, Mode mode) : m_collector(collector), m_mode(mode) { }

    void read(QStringView html)
    {
        if (html.isEmpty()) {
            return;
        }
        NextCharFinder nextGreater(html, u'>');
        qsizetype copied = 0;
        for (qsizetype at = nextTagOpen(html, 0); at >= 0;) {
            const auto tag = anyTagAt(html, at, nextGreater);
            qsizetype tagEnd = 0;
            if (tag) {
                tagEnd = tag->end;
            } else if (at + 1 < html.size() && html[at + 1] != u'>') {
                // Other markup ("<!doctype ...>", "<?xml ...?>") goes like a tag.
                const qsizetype greater = nextGreater.next(at + 1);
                if (greater == npos) {
                    break;
                }
                tagEnd = greater + 1;
            } else {
                at = nextTagOpen(html, at + 1);
                continue;
            }
            appendText(html.sliced(copied, at - copied));
            copied = tagEnd;
            if (tag) {
                handleTag(html, at, *tag);
            }
            at = nextTagOpen(html, tagEnd);
        }
        appendText(html.sliced(copied));
    }

    // Ends the current run (a block element follows).
    void endRun()
    {
        endLine();
        if (!m_lines.isEmpty()) {
            QString text = m_lines.join(QLatin1Char('\n'));
            const qint64 words = ArticleExtractorEngine::countWords(text);
            if (m_mode == Mode::fallback) {
                if (hasAtLeastCharacters(text, 4)) {
                    m_collector.addParagraph(text);
                }
            } else if (words >= minLooseWords && !looksLikeCodeOrData(text, words)
                       && ArticleExtractorEngine::countWords(m_linkText) * 2 < words) {
                m_collector.addLooseText(std::move(text), words, m_runStart);
            }
        }
        m_lines.clear();
        m_linkText.clear();
        m_afterBreak = false;
        m_runHasText = false;
    }

private:
    static constexpr qint64 minLooseWords = 5;

    void handleTag(QStringView html, qsizetype at, const TagMatch& tag)
    {
        m_name.clear();
        for (qsizetype i = at + (tag.kind == TagKind::close ? 2 : 1); i < tag.nameEnd; ++i) {
            m_name.push_back(char(fold(html[i].unicode())));
        }
        if (m_name == "a") {
            if (tag.kind == TagKind::open) {
                ++m_linkDepth;
            } else if (tag.kind == TagKind::close && m_linkDepth > 0) {
                --m_linkDepth;
            }
        } else if (m_name == "td" || m_name == "th") {
            m_line.append(u' ');
        } else if (m_name == "br") {
            lineBreak();
        } else if (breaksLooseText(m_name)) {
            endRun();
        }
    }

    // One <br> ends a line; a second with nothing but white space since ends the run.
    void lineBreak()
    {
        if (m_afterBreak) {
            endRun();
            return;
        }
        endLine();
        m_afterBreak = true;
    }

    void endLine()
    {
        if (m_line.isEmpty()) {
            return;
        }
        QString line = ArticleExtractorEngine::cleanWhitespace(ArticleExtractorEngine::decodeHTMLEntities(m_line));
        m_line.clear();
        if (!line.isEmpty()) {
            m_lines.append(std::move(line));
        }
    }

    void appendText(QStringView part)
    {
        if (part.isEmpty()) {
            return;
        }
        if (m_mode == Mode::fallback) {
            // A blank line of the source ends the run; the text on each side goes on.
            qsizetype lineBreaks = 0;
            qsizetype pieceStart = 0;
            for (qsizetype i = 0; i < part.size(); ++i) {
                const char16_t c = part[i].unicode();
                if (isLineBreak(c)) {
                    if (!(c == u'\n' && i > 0 && part[i - 1] == u'\r')) {
                        ++lineBreaks;
                    }
                } else if (!isSpace(c)) {
                    if (lineBreaks >= 2) {
                        appendPiece(part.sliced(pieceStart, i - pieceStart));
                        endRun();
                        pieceStart = i;
                    }
                    lineBreaks = 0;
                }
            }
            appendPiece(part.sliced(pieceStart));
            return;
        }
        appendPiece(part);
    }

    void appendPiece(QStringView part)
    {
        if (std::any_of(part.begin(), part.end(), [](QChar c) { return !isSpace(c.unicode()); })) {
            m_afterBreak = false;
            if (!m_runHasText) {
                m_runHasText = true;
                m_runStart = m_collector.blockCount();
            }
        }
        m_line.append(part);
        if (m_linkDepth > 0) {
            m_linkText.append(part);
            m_linkText.append(u' ');
        }
    }

    BlockCollector& m_collector;
    Mode m_mode;
    QStringList m_lines;  // finished lines of the run, cleaned
    QString m_line;       // the line being read, as written
    QString m_linkText;
    int m_linkDepth = 0;
    bool m_afterBreak = false; // a <br> ended the last line and no text followed yet
    bool m_runHasText = false;
    qsizetype m_runStart = 0; // blocks made before the run's first text
    std::string m_name;
};

// One pass of "(?is)<(h[1-6]|pre|blockquote|p|li)(?:\s[^>]*)?>(.*?)</\1>|<img\s+([^>]*?)/?>",
// the HTML between the matches read as loose text. Inside a figure, the first image takes
// the figure's caption, and the caption is not read again as text. Captions and credits
// outside figures (see CaptionElements) are captions of the image beside them.
void collectBlocks(QStringView text, BlockCollector& collector)
{
    const auto closings = closingTagPositions(text);
    CaptionElements captions(text);
    std::array<std::size_t, blockElementCount> nextClosing {};
    NextCharFinder nextGreater(text, u'>');
    LooseTextReader loose(collector, LooseTextReader::Mode::looseText);
    std::optional<TagTokenIndex> figures;
    FigureCaption figure; // the figure around the current position, if any
    qsizetype gapStart = 0; // where the text after the last match begins

    qsizetype at = nextTagOpen(text, 0);
    while (at >= 0) {
        bool matched = false;
        const char16_t first = at + 1 < text.size() ? fold(text[at + 1].unicode()) : u'\0';
        if (first != u'h' && first != u'p' && first != u'b' && first != u'l' && first != u'i' && first != u'f'
            && first != u'd' && first != u's') {
            at = nextTagOpen(text, at + 1);
            continue;
        }
        // A caption outside a figure ("<figcaption>" standing alone included).
        const bool outsideFigure = figure.figureEnd == npos || at >= figure.figureEnd;
        if (first == u'd' || first == u's' || (first == u'f' && outsideFigure)) {
            if (const auto caption = captions.captionAt(at, nextGreater, first == u'f')) {
                loose.read(text.sliced(gapStart, at - gapStart));
                loose.endRun();
                const qsizetype closeStart = text.lastIndexOf(u'<', caption->second - 1);
                collector.addCaption(CaptionElements::textOf(text.sliced(caption->first, closeStart - caption->first)));
                gapStart = caption->second;
                at = nextTagOpen(text, gapStart);
                continue;
            }
            if (first != u'f') {
                at = nextTagOpen(text, at + 1);
                continue;
            }
        }
        if (first == u'f') {
            if (at == figure.captionStart && figure.usedByImage) {
                loose.read(text.sliced(gapStart, at - gapStart));
                loose.endRun();
                gapStart = figure.captionEnd;
                at = nextTagOpen(text, gapStart);
                continue;
            }
            if (at == figure.captionStart) {
                figure.shownAsText = true;
            } else if (figure.figureEnd == npos || at >= figure.figureEnd) {
                if (const auto opening = matchTagAt(text, at, QLatin1StringView("figure"), false, nextGreater);
                    opening && opening->kind == TagKind::open) {
                    if (!figures) {
                        figures.emplace(text, QLatin1StringView("figure"));
                    }
                    if (const auto end = figures->balancedEnd(at)) {
                        figure = figureCaptionOf(text, opening->end, *end, nextGreater);
                    }
                }
            }
            at = nextTagOpen(text, at + 1);
            continue;
        }
        for (std::size_t i = 0; i < blockElementCount && !matched; ++i) {
            if (char16_t(blockNames[i][0].unicode()) != first) {
                continue;
            }
            const auto opening = matchTagAt(text, at, blockNames[i], false, nextGreater);
            if (!opening) {
                continue;
            }
            // The first "</NAME>" after the opening tag, whatever lies between.
            const auto& positions = closings[i];
            std::size_t& cursor = nextClosing[i];
            while (cursor < positions.size() && positions[cursor] < opening->end) {
                ++cursor;
            }
            if (cursor == positions.size()) {
                continue; // never closed: this alternative fails here
            }
            const qsizetype close = positions[cursor];
            loose.read(text.sliced(gapStart, at - gapStart));
            loose.endRun();
            addScanWork(close - opening->end);
            if (BlockElement(i) == BlockElement::p && marksCaption(attributesOf(text, *opening))
                && captions.isCaptionSized(at, close)) {
                collector.addCaption(CaptionElements::textOf(text.sliced(opening->end, close - opening->end)));
            } else {
                collector.addElement(BlockElement(i), text.sliced(opening->end, close - opening->end).toString());
            }
            at = close + 2 + blockNames[i].size() + 1;
            gapStart = at;
            matched = true;
        }
        if (matched) {
            at = nextTagOpen(text, at);
            continue;
        }
        // "<img\s+([^>]*?)/?>"
        if (matchesNameAt(text, at + 1, QLatin1StringView("img")) && at + 4 < text.size()
            && isSpace(text[at + 4].unicode())) {
            qsizetype attributesStart = at + 5;
            while (attributesStart < text.size() && isSpace(text[attributesStart].unicode())) {
                ++attributesStart;
            }
            const qsizetype greater = nextGreater.next(attributesStart);
            if (greater != npos) {
                qsizetype attributesEnd = greater;
                if (attributesEnd > attributesStart && text[attributesEnd - 1] == u'/') {
                    --attributesEnd;
                }
                // An inline image does not end the run of text around it.
                loose.read(text.sliced(gapStart, at - gapStart));
                const bool inFigure = figure.figureEnd != npos && at < figure.figureEnd && !figure.usedByImage;
                const bool made = collector.addImage(text.sliced(attributesStart, attributesEnd - attributesStart),
                                                     inFigure ? figure.text : QString(), figure.shownAsText);
                if (inFigure && made && !figure.text.isEmpty() && !figure.shownAsText) {
                    figure.usedByImage = true;
                }
                gapStart = greater + 1;
                at = nextTagOpen(text, greater + 1);
                continue;
            }
        }
        at = nextTagOpen(text, at + 1);
    }
    loose.read(text.sliced(gapStart));
    loose.endRun();
}

// One paragraph per run of text (see LooseTextReader) of at least 4 characters that is not
// boilerplate: what a reader sees as a paragraph, not each line of the source.
void collectFallbackLines(QStringView cleanedHTML, BlockCollector& collector)
{
    LooseTextReader runs(collector, LooseTextReader::Mode::fallback);
    runs.read(cleanedHTML);
    runs.endRun();
}

// Rules of web extraction beyond those of every web page and feed entry.
struct WebRules {
    bool savedPage = false; // teaser card lists and paragraphs that only link to another story go
    bool wholeBody = false; // the region is the page's body: keep only its column of prose
};

QList<ReadingContentBlock> extractWebBlocks(const QString& html, const QUrl& baseURL,
                                            const ArticleExtractorEngine::ImageURLFilter& keepImage, WebRules rules)
{
    // One working copy, cleaned in place stage by stage.
    QString cleaned = html;
    removeComments(cleaned);
    // A whole document's <title> names the page; it is never part of the text. Script and
    // style end at the first closing tag of their name, whatever their strings hold.
    removeRawTextElements(cleaned, { QLatin1StringView("title"), QLatin1StringView("script"), QLatin1StringView("style") },
                          SelfClosingRawText::opens);
    revealLazyPictures(cleaned);
    removeNoiseTags(cleaned);
    removeHiddenElements(cleaned);
    removeNoiseContainers(cleaned);
    removeLinkLists(cleaned);
    if (rules.savedPage) {
        removeTeaserCardLists(cleaned, baseURL);
    }
    const QStringView content = rules.wholeBody ? proseColumn(cleaned) : QStringView(cleaned);
    BlockCollector collector(baseURL, keepImage, rules.savedPage);
    collectBlocks(content, collector);
    if (collector.isEmpty()) {
        collectFallbackLines(content, collector);
    } else {
        collector.mergeLooseText();
    }
    return collector.take();
}

// Images a web page may keep: addresses the reader can load safely.
const ArticleExtractorEngine::ImageURLFilter& webImages()
{
    static const ArticleExtractorEngine::ImageURLFilter filter = [](const QString& url) {
        return ArticleExtractorEngine::isAllowedImageURL(url);
    };
    return filter;
}

} // namespace

ArticleExtractorInternal::PageContent ArticleExtractorInternal::extractPageContent(const QString& page, const QUrl& sourceURL)
{
    const PrimaryRegion region = primaryRegion(page);
    PageContent content;
    content.region = region.textIn(page);
    content.blocks = extractWebBlocks(content.region, sourceURL, webImages(), { true, region.wholeBody });
    return content;
}

QList<ReadingContentBlock> ArticleExtractorEngine::extractBlocks(const QString& html, const QUrl& baseURL,
                                                                 ExtractionMode mode)
{
    return extractBlocks(html, baseURL, webImages(), mode);
}

QList<ReadingContentBlock> ArticleExtractorEngine::extractBlocks(const QString& html, const QUrl& baseURL,
                                                                 const ImageURLFilter& keepImage, ExtractionMode mode)
{
    switch (mode) {
    case ExtractionMode::book:
        return extractBookBlocks(html, baseURL, keepImage);
    case ExtractionMode::feedEntry:
        return extractFeedEntryBlocks(html, baseURL, keepImage);
    case ExtractionMode::webPage:
        break;
    }
    return extractWebBlocks(html, baseURL, keepImage, {});
}
