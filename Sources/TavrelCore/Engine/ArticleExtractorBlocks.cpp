// Article extraction, blocks: the web page's way through the extractor (noise removal, the
// region's column, then the blocks) and the collection of its blocks. One pass over the
// page makes headings, paragraphs, quotes, code and list items, and images with their
// captions; the text between them is read as loose text, kept when it reads like the
// article; a page without any block becomes one paragraph per run of text (the fallback).

#include "ArticleExtractorEngine.h"
#include "ArticleExtractorInternal.h"
#include "HTMLElements.h"
#include "HTMLScanner.h"
#include "PlimTextUtils.h"

#include <QSet>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// A part of a block element's contents: text (its lines joined by line feeds), a picture
// standing inside it, or preformatted text inside it.
struct BlockPart {
    enum class Kind { text, image, code };
    QString text;
    QStringView markup; // a picture's attribute text, or the HTML of preformatted text
    Kind kind = Kind::text;
};

// `wholeText`, when known, is the contents read as one line.
std::vector<BlockPart> readBlockContents(QStringView inner, BlockElement element, QString wholeText = {});

class BlockCollector {
public:
    // `dropStoryLinks`: a saved page's paragraphs that only point to another story go.
    BlockCollector(const QUrl& baseURL, const ArticleExtractorEngine::ImageURLFilter& keepImage, bool dropStoryLinks = false)
        : m_baseURL(baseURL)
        , m_keepImage(keepImage)
        , m_dropStoryLinks(dropStoryLinks)
    {
    }

    // A block element's contents. Pictures and preformatted text inside a paragraph, quote or
    // list item stand as pictures and code in their place, the text split around them;
    // `marker` is a list item's number. Inside a figure (`figure`), the first picture takes
    // its caption.
    void addElement(BlockElement element, QStringView innerHTML, const QString& marker = {},
                    FigureCaption* figure = nullptr)
    {
        if (element == BlockElement::pre) {
            addCode(innerHTML);
            return;
        }
        if (element != BlockElement::blockquote && element != BlockElement::p && element != BlockElement::li) {
            const QString text = plainTextOf(innerHTML);
            const qint64 level = std::min<qint64>(qint64(element) + 1, 4);
            if (!text.isEmpty() && isNewKey(QStringLiteral("h:") + text)) {
                m_blocks.append(ReadingContentBlock::heading(QUuid::createUuid(), level, text));
            }
            return;
        }
        QString wholeText;
        if (element == BlockElement::p && m_dropStoryLinks
            && (indexOfLiteral(innerHTML, QLatin1StringView("<a")) >= 0 || indexOfLiteral(innerHTML, QLatin1StringView("<A")) >= 0)) {
            wholeText = plainTextOf(innerHTML);
            if (hasFewerWordsThan(wholeText, maxStoryLinkWords) && isLinkToAnotherStory(innerHTML, m_baseURL)) {
                return;
            }
        }
        bool numbered = marker.isEmpty();
        for (BlockPart& part : readBlockContents(innerHTML, element, std::move(wholeText))) {
            if (part.kind == BlockPart::Kind::code) {
                addCode(part.markup);
                continue;
            }
            if (part.kind == BlockPart::Kind::image) {
                const bool inFigure = figure && !figure->usedByImage;
                const bool made = addImage(part.markup, inFigure ? figure->text : QString(),
                                           figure && figure->shownAsText);
                if (inFigure && made && !figure->text.isEmpty() && !figure->shownAsText) {
                    figure->usedByImage = true;
                }
                continue;
            }
            switch (element) {
            case BlockElement::blockquote:
                if (isNewKey(QStringLiteral("q:") + part.text)) {
                    m_blocks.append(ReadingContentBlock::quote(QUuid::createUuid(), part.text));
                }
                break;
            case BlockElement::li:
                if (hasAtLeastCharacters(part.text, 2)) {
                    addListItemText(numbered ? part.text : marker + part.text);
                    numbered = true;
                }
                break;
            default:
                addParagraph(part.text);
            }
        }
    }

    // Preformatted text, its lines and indentation kept.
    void addCode(QStringView innerHTML)
    {
        const QString code = PlimTextUtils::trimmedWhitespace(
            ArticleExtractorEngine::decodeHTMLEntities(ArticleExtractorEngine::stripHTMLTags(innerHTML.toString(), true)));
        if (!code.isEmpty() && isNewKey(QStringLiteral("code:") + code)) {
            m_blocks.append(ReadingContentBlock::codeBlock(QUuid::createUuid(), code));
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

    // The text of a list item, also of one that is not in an item element of its own (the
    // rest of an item after the list inside it).
    void addListItemText(const QString& text)
    {
        if (hasAtLeastCharacters(text, 2) && isNewKey(QStringLiteral("li:") + text)) {
            m_blocks.append(ReadingContentBlock::listItem(QUuid::createUuid(), text));
        }
    }

    // The blocks of a table, definition list or text element (see textElementNames), read
    // as a feed entry's body: a paragraph per row or term and per definition, every word of
    // the element kept.
    void addWalkedBlocks(QStringView html)
    {
        for (ReadingContentBlock& block : extractCleanedFeedEntryBlocks(html.toString(), m_baseURL, m_keepImage)) {
            if (block.kind == ReadingContentBlock::Kind::paragraph) {
                addParagraph(block.text);
            } else if (block.kind != ReadingContentBlock::Kind::image || isNewKey(QStringLiteral("img:") + block.url)) {
                m_blocks.append(std::move(block));
            }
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

namespace {

// The lower-case name of the tag `tag` read at the start of (ASCII; others kept as they are).
void readTagName(QStringView text, const TagMatch& tag, std::string& name)
{
    name.clear();
    for (qsizetype i = tag.start + (tag.kind == TagKind::close ? 2 : 1); i < tag.nameEnd; ++i) {
        name.push_back(char(fold(text[i].unicode())));
    }
}

bool isListName(const std::string& name)
{
    return name == "ol" || name == "ul";
}

// A whole decimal number attribute ("7", " -2 "), absent when there is none, it is no number
// or it lies a billion or more away from zero (so that counting on from it never overflows).
std::optional<qint64> numberAttribute(const QString& name, QStringView attributes)
{
    const std::optional<QString> value = ArticleExtractorEngine::extractAttribute(name, attributes);
    if (!value) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 number = value->trimmed().toLongLong(&ok);
    constexpr qint64 bound = 1'000'000'000;
    return ok && number > -bound && number < bound ? std::optional<qint64>(number) : std::nullopt;
}

// Whether a tag's attribute text names the attribute `lowerName` (with or without a value).
bool hasAttribute(QStringView attributes, QLatin1StringView lowerName)
{
    bool found = false;
    forEachAttribute(attributes, [&](QStringView name, QStringView, bool) {
        found = name.compare(lowerName, Qt::CaseInsensitive) == 0;
        return !found;
    });
    return found;
}

// Calls `visit(tag)` for each tag from `from` on, in text order, with the tag's lower-case
// name in `name`, until `visit` returns false.
template <typename Visit>
void forEachTagFrom(QStringView text, qsizetype from, std::string& name, Visit&& visit)
{
    NextCharFinder nextGreater(text, u'>');
    for (qsizetype at = nextTagOpen(text, from); at >= 0;) {
        const auto tag = anyTagAt(text, at, nextGreater);
        if (!tag) {
            at = nextTagOpen(text, at + 1);
            continue;
        }
        readTagName(text, *tag, name);
        if (!visit(*tag)) {
            return;
        }
        at = nextTagOpen(text, tag->end);
    }
}

// `number` in lower-case Roman numerals (1 to 3999).
QString romanNumeral(qint64 number)
{
    static constexpr std::pair<int, const char*> parts[] = {
        { 1000, "m" }, { 900, "cm" }, { 500, "d" }, { 400, "cd" }, { 100, "c" }, { 90, "xc" }, { 50, "l" },
        { 40, "xl" },  { 10, "x" },   { 9, "ix" },  { 5, "v" },    { 4, "iv" },  { 1, "i" },
    };
    QString result;
    for (const auto& [value, letters] : parts) {
        while (number >= value) {
            result += QLatin1StringView(letters);
            number -= value;
        }
    }
    return result;
}

// `number` in letters: a to z, then aa, ab, ...
QString alphabeticNumeral(qint64 number)
{
    QString result;
    while (number > 0) {
        --number;
        result.prepend(QChar(u'a' + char16_t(number % 26)));
        number /= 26;
    }
    return result;
}

} // namespace

qint64 ArticleExtractorInternal::ListItemCounts::itemsOf(qsizetype contentStart)
{
    if (!m_counted) {
        m_counted = true;
        std::string name;
        std::vector<std::size_t> open; // the lists around the walk, innermost last
        forEachTagFrom(m_text, 0, name, [&](const TagMatch& tag) {
            if (isListName(name)) {
                if (tag.kind == TagKind::open) {
                    open.push_back(m_counts.size());
                    m_counts.emplace_back(tag.end, 0);
                } else if (tag.kind == TagKind::close && !open.empty()) {
                    open.pop_back();
                }
            } else if (name == "li" && tag.kind != TagKind::close && !open.empty()) {
                ++m_counts[open.back()].second;
            }
            return true;
        });
    }
    const auto found = std::lower_bound(m_counts.begin(), m_counts.end(), contentStart,
                                        [](const auto& count, qsizetype start) { return count.first < start; });
    return found != m_counts.end() && found->first == contentStart ? found->second : 0;
}

ArticleExtractorInternal::ListNumbering::ListNumbering(QStringView attributes, ListItemCounts& counts, qsizetype contentStart)
{
    if (const auto type = ArticleExtractorEngine::extractAttribute(QStringLiteral("type"), attributes);
        type && type->size() == 1 && QStringLiteral("aAiI").contains(type->front())) {
        m_type = type->front().unicode();
    }
    const bool reversed = hasAttribute(attributes, QLatin1StringView("reversed"));
    m_step = reversed ? -1 : 1;
    if (const auto start = numberAttribute(QStringLiteral("start"), attributes)) {
        m_next = *start;
    } else if (reversed) {
        m_next = counts.itemsOf(contentStart);
    }
}

QString ArticleExtractorInternal::ListNumbering::nextMarker(QStringView itemAttributes)
{
    if (const auto value = numberAttribute(QStringLiteral("value"), itemAttributes)) {
        m_next = *value;
    }
    const qint64 number = m_next;
    m_next += m_step;
    QString numeral;
    if ((m_type == u'a' || m_type == u'A') && number > 0) {
        numeral = alphabeticNumeral(number);
    } else if ((m_type == u'i' || m_type == u'I') && number > 0 && number < 4000) {
        numeral = romanNumeral(number);
    } else {
        numeral = QString::number(number);
    }
    if (m_type == u'A' || m_type == u'I') {
        numeral = numeral.toUpper();
    }
    return numeral + QStringLiteral(". ");
}

bool ArticleExtractorInternal::breaksLooseText(const std::string& name)
{
    return (HTMLElements::traitsOf(name) & HTMLElements::looseTextBreak) != 0;
}

namespace {

// Whether a picture inside running text is declared as small as an icon (under 32 pixels
// wide or high): a sign or glyph of the text, not a picture of its own.
bool isIconSized(QStringView attributes)
{
    for (const QString& name : { QStringLiteral("width"), QStringLiteral("height") }) {
        if (const auto size = numberAttribute(name, attributes); size && *size < 32) {
            return true;
        }
    }
    return false;
}

// The contents of a paragraph, quote or list item read whole, as one line (`wholeText` when
// known): nothing inside breaks the text.
std::vector<BlockPart> wholeAsOneLine(QStringView inner, QString wholeText)
{
    QString text = wholeText.isNull() ? plainTextOf(inner) : std::move(wholeText);
    if (text.isEmpty()) {
        return {};
    }
    return { { std::move(text), {}, BlockPart::Kind::text } };
}

// Reads the contents of a paragraph, quote or list item as a reader sees them: a <br> starts
// a new line (a space in a list item) and two in a row leave a blank line; a block inside
// (a paragraph or list inside a quote, a division inside a list item) starts a new line, or
// in a paragraph a paragraph of its own; an item of an ordered list inside starts with its
// number; a picture stands between the text before and after it, unless it is an emoji
// (its alt text is the text) or as small as an icon (it goes, as it always did), and so
// does preformatted text, its lines kept. The text of each line is read as the whole
// element's was: tags gone, references decoded, white space collapsed.
class BlockContentsReader {
public:
    BlockContentsReader(QStringView inner, BlockElement element, QString wholeText)
        : m_inner(inner)
        , m_element(element)
        , m_wholeText(std::move(wholeText))
    {
    }

    std::vector<BlockPart> read()
    {
        NextCharFinder nextGreater(m_inner, u'>');
        qsizetype copied = 0;
        for (qsizetype at = nextTagOpen(m_inner, 0); at >= 0;) {
            if (!mayBreakAt(at)) {
                at = nextTagOpen(m_inner, at + 1);
                continue;
            }
            const auto tag = anyTagAt(m_inner, at, nextGreater);
            if (!tag) {
                at = nextTagOpen(m_inner, at + 1);
                continue;
            }
            readTagName(m_inner, *tag, m_name);
            m_raw.append(m_inner.sliced(copied, at - copied));
            copied = handleTag(*tag);
            at = nextTagOpen(m_inner, copied);
        }
        if (copied == 0) {
            // Nothing inside breaks the text.
            return wholeAsOneLine(m_inner, std::move(m_wholeText));
        }
        m_raw.append(m_inner.sliced(copied));
        endPart();
        return std::move(m_parts);
    }

private:
    // Whether the tag written at `at` breaks the text (a <br>, a picture, a block, a list
    // item), judged by its name alone: inline tags are passed over without being read.
    bool mayBreakAt(qsizetype at)
    {
        qsizetype nameStart = at + 1;
        if (nameStart < m_inner.size() && m_inner[nameStart] == u'/') {
            ++nameStart;
        }
        m_name.clear();
        qsizetype end = nameStart;
        for (; end < m_inner.size() && end - nameStart <= 10; ++end) {
            const char16_t c = fold(m_inner[end].unicode());
            if (!((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'))) {
                break;
            }
            m_name.push_back(char(c));
        }
        if (m_name.size() == 1) {
            return m_name[0] == 'p';
        }
        const std::string_view name = m_name;
        return !name.empty() && (name == "br" || name == "img" || name == "li" || breaksLooseText(m_name));
    }

    // Reads one tag; returns where the contents go on (past the tag, or past the element it
    // opens when that is read whole).
    qsizetype handleTag(const TagMatch& tag)
    {
        const QStringView attributes = attributesOf(m_inner, tag);
        const std::string_view name = m_name; // compared inline, name by name
        if (name == "pre" && tag.kind == TagKind::open) {
            // Preformatted text runs to its first closing tag (it holds no other).
            const qsizetype close = preClosingAfter(tag.end);
            const qsizetype closeEnd = close == npos ? npos : indexOfChar(m_inner, u'>', close);
            if (closeEnd != npos) {
                endPart();
                m_parts.push_back({ {}, m_inner.sliced(tag.end, close - tag.end), BlockPart::Kind::code });
                return closeEnd + 1;
            }
        }
        if (name == "br") {
            if (m_element == BlockElement::li) {
                m_raw.append(u' ');
            } else {
                endLine(true);
            }
        } else if (name == "img") {
            if (tag.kind == TagKind::close) {
                return tag.end;
            }
            if (isEmojiImage(attributes)) {
                if (const auto alt = ArticleExtractorEngine::extractAttribute(QStringLiteral("alt"), attributes)) {
                    m_raw.append(*alt);
                }
            } else if (!isIconSized(attributes)) {
                endPart();
                m_parts.push_back({ {}, attributes, BlockPart::Kind::image });
            }
        } else if (m_element == BlockElement::p) {
            endPart();
        } else {
            endLine(false);
            if (name == "ol" || name == "ul") {
                if (tag.kind == TagKind::open) {
                    m_lists.push_back(name == "ol" ? std::optional<ListNumbering>(std::in_place, attributes, m_counts, tag.end)
                                                     : std::nullopt);
                } else if (tag.kind == TagKind::close && !m_lists.empty()) {
                    m_lists.pop_back();
                }
            } else if (name == "li" && tag.kind == TagKind::open && !m_lists.empty() && m_lists.back()) {
                m_marker = m_lists.back()->nextMarker(attributes);
            }
        }
        return tag.end;
    }

    // The first "</pre" at or after `from`; once none is found none is looked for again, so
    // that many unclosed ones cost one search.
    qsizetype preClosingAfter(qsizetype from)
    {
        if (m_preClosing < from && !m_preClosingExhausted) {
            m_preClosing = m_inner.indexOf(QLatin1StringView("</pre"), from, Qt::CaseInsensitive);
            addScanWork((m_preClosing < 0 ? m_inner.size() : m_preClosing) - from);
            m_preClosingExhausted = m_preClosing < 0;
        }
        return m_preClosing < from ? npos : m_preClosing;
    }

    // Ends the line; one a <br> ends blank is a blank line between two that are not.
    void endLine(bool byBreak)
    {
        QString line = plainTextOf(m_raw);
        m_raw.clear();
        if (line.isEmpty()) {
            m_blankPending = byBreak && !m_lines.isEmpty();
            return;
        }
        if (!m_marker.isEmpty()) {
            line.prepend(m_marker);
            m_marker.clear();
        }
        if (m_blankPending) {
            m_lines.append(QString());
            m_blankPending = false;
        }
        m_lines.append(std::move(line));
    }

    void endPart()
    {
        endLine(false);
        if (!m_lines.isEmpty()) {
            m_parts.push_back({ m_lines.join(u'\n'), {}, BlockPart::Kind::text });
        }
        m_lines.clear();
        m_blankPending = false;
    }

    QStringView m_inner;
    BlockElement m_element;
    QString m_wholeText;
    std::vector<BlockPart> m_parts;
    QStringList m_lines; // finished lines of the current part
    QString m_raw;       // the HTML of the current line
    QString m_marker;    // the number of the list item whose text comes next
    bool m_blankPending = false;
    qsizetype m_preClosing = npos; // the last "</pre" found
    bool m_preClosingExhausted = false;
    std::vector<std::optional<ListNumbering>> m_lists; // lists open inside, numbered when ordered
    ListItemCounts m_counts { m_inner };
    std::string m_name;
};

std::vector<BlockPart> readBlockContents(QStringView inner, BlockElement element, QString wholeText)
{
    if (indexOfChar(inner, u'<', 0) < 0) {
        return wholeAsOneLine(inner, std::move(wholeText));
    }
    return BlockContentsReader(inner, element, std::move(wholeText)).read();
}

// "ol" or "ul" when a list's tag name (in any case) may begin at `nameStart`, else empty;
// the tag itself is still to be matched.
QLatin1StringView listNameAt(QStringView text, qsizetype nameStart)
{
    if (nameStart + 1 >= text.size() || fold(text[nameStart + 1].unicode()) != u'l') {
        return {};
    }
    const char16_t first = fold(text[nameStart].unicode());
    return first == u'o' ? QLatin1StringView("ol") : first == u'u' ? QLatin1StringView("ul") : QLatin1StringView();
}

// Whether "<ol" or "<OL" is written in a text: one look at each '<'.
bool writesOrderedList(QStringView text)
{
    const qsizetype last = text.size() - 3;
    for (qsizetype at = indexOfChar(text, u'<', 0); at >= 0 && at <= last; at = indexOfChar(text, u'<', at + 1)) {
        const char16_t name = text[at + 1].unicode();
        const char16_t next = text[at + 2].unicode();
        if ((name == u'o' && next == u'l') || (name == u'O' && next == u'L')) {
            return true;
        }
    }
    return false;
}

// The ordered and unordered lists of a text, for the numbers of their items as the pass
// meets them in text order: the innermost list around an item numbers it.
class ListScopes {
public:
    explicit ListScopes(QStringView text) : m_text(text) { }

    // The marker of the list item whose opening tag is `item` ("3. "); empty outside an
    // ordered list.
    QString markerOf(const TagMatch& item)
    {
        if (!m_built) {
            build();
        }
        while (m_next < m_lists.size() && m_lists[m_next].start < item.start) {
            closeBefore(m_lists[m_next].start);
            m_open.push_back(m_next++);
        }
        closeBefore(item.start);
        if (m_open.empty()) {
            return {};
        }
        List& list = m_lists[m_open.back()];
        if (!list.ordered) {
            return {};
        }
        if (!list.numbering) {
            list.numbering.emplace(list.attributes, m_counts, list.contentStart);
        }
        return list.numbering->nextMarker(attributesOf(m_text, item));
    }

private:
    struct List {
        qsizetype start;
        qsizetype contentStart;
        qsizetype end;
        QStringView attributes;
        bool ordered;
        std::optional<ListNumbering> numbering;
    };

    void closeBefore(qsizetype position)
    {
        while (!m_open.empty() && m_lists[m_open.back()].end <= position) {
            m_open.pop_back();
        }
    }

    // Every list's extent; none is looked for in a text without an ordered list.
    void build()
    {
        m_built = true;
        addScanWork(m_text.size());
        if (!writesOrderedList(m_text)) {
            return;
        }
        NextCharFinder nextGreater(m_text, u'>');
        std::vector<std::size_t> open;
        for (qsizetype at = nextTagOpen(m_text, 0); at >= 0; at = nextTagOpen(m_text, at + 1)) {
            const qsizetype nameStart = at + 1 < m_text.size() && m_text[at + 1] == u'/' ? at + 2 : at + 1;
            const QLatin1StringView name = listNameAt(m_text, nameStart);
            if (name.isEmpty()) {
                continue;
            }
            const auto tag = matchTagAt(m_text, at, name, true, nextGreater);
            if (!tag) {
                continue;
            }
            if (tag->kind == TagKind::open) {
                open.push_back(m_lists.size());
                m_lists.push_back({ at, tag->end, m_text.size(), attributesOf(m_text, *tag), name[0] == 'o', std::nullopt });
            } else if (tag->kind == TagKind::close && !open.empty()) {
                m_lists[open.back()].end = tag->end;
                open.pop_back();
            }
        }
    }

    QStringView m_text;
    bool m_built = false;
    std::vector<List> m_lists; // in text order of their opening tags
    std::size_t m_next = 0;    // the first list the pass has not entered
    std::vector<std::size_t> m_open;
    ListItemCounts m_counts { m_text };
};

// Which tables of a text hold data to be read row by row (a timetable, a price list):
// header cells or at least two rows of two cells or more of their own, and nothing of a
// page's layout inside (headings, sections, figures, quotes, preformatted text, more
// paragraphs than rows, or a table inside holding any of these). A table inside a cell of
// such a table is part of its data, read in that cell's place. Other tables are read as the
// blocks they hold. Every table is judged in one pass over the tags, the first time one is
// asked about, so that asking about every table (nested ones too) stays linear.
class DataTables {
public:
    explicit DataTables(QStringView text) : m_text(text) { }

    // Whether the table whose opening tag starts at `start` holds data. Tables are asked
    // about in text order.
    bool holdsData(qsizetype start)
    {
        if (!m_judged) {
            judgeFrom(start);
        }
        const auto found = std::lower_bound(m_tables.begin(), m_tables.end(), start,
                                            [](const auto& table, qsizetype position) { return table.first < position; });
        return found != m_tables.end() && found->first == start && found->second;
    }

private:
    // What a table holds of its own, tables inside it aside (they are judged on their own).
    struct Contents {
        std::size_t index; // in m_tables
        qint64 rows = 0;
        qint64 rowsOfCells = 0;
        qint64 cells = 0;
        qint64 cellsInRow = 0;
        qint64 paragraphs = 0;
        bool header = false;
        bool layout = false;
    };

    void judgeFrom(qsizetype from)
    {
        m_judged = true;
        addScanWork(m_text.size() - from);
        std::string tagName;
        std::vector<Contents> open; // the tables around the walk, innermost last
        const auto close = [&] {
            Contents table = open.back();
            open.pop_back();
            table.rowsOfCells += table.cellsInRow >= 2 ? 1 : 0;
            m_tables[table.index].second = !table.layout && table.cells >= 2 && table.paragraphs <= table.rows
                && (table.header || table.rowsOfCells >= 2);
            if (!open.empty()) {
                open.back().layout = open.back().layout || table.layout || table.paragraphs > table.rows;
            }
        };
        forEachTagFrom(m_text, from, tagName, [&](const TagMatch& tag) {
            const std::string_view name = tagName;
            if (name == "table") {
                if (tag.kind == TagKind::open) {
                    open.push_back({ m_tables.size() });
                    m_tables.emplace_back(tag.start, false);
                } else if (tag.kind == TagKind::close && !open.empty()) {
                    close();
                } else if (!open.empty()) {
                    open.back().layout = true; // "<table/>": no table of data
                }
                return true;
            }
            if (open.empty() || tag.kind == TagKind::close) {
                return true;
            }
            Contents& table = open.back();
            if (name == "tr") {
                table.rowsOfCells += table.cellsInRow >= 2 ? 1 : 0;
                table.cellsInRow = 0;
                ++table.rows;
            } else if (name == "td" || name == "th") {
                table.header = table.header || name == "th";
                ++table.cellsInRow;
                ++table.cells;
            } else if (name == "p") {
                ++table.paragraphs;
            } else if (name == "article" || name == "section" || name == "main" || name == "figure" || name == "blockquote"
                       || name == "pre" || (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6')) {
                table.layout = true;
            }
            return true;
        });
        while (!open.empty()) {
            close();
        }
    }

    QStringView m_text;
    bool m_judged = false;
    std::vector<std::pair<qsizetype, bool>> m_tables; // by opening tag start, in text order
};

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
                handleTag(html, *tag);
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
        m_itemTail = false;
    }

private:
    static constexpr qint64 minLooseWords = 5;

    void handleTag(QStringView html, const TagMatch& tag)
    {
        readTagName(html, tag, m_name);
        const std::string_view name = m_name; // compared inline, name by name
        if (name == "a") {
            if (tag.kind == TagKind::open) {
                ++m_linkDepth;
            } else if (tag.kind == TagKind::close && m_linkDepth > 0) {
                --m_linkDepth;
            }
        } else if (name == "td" || name == "th") {
            m_line.append(u' ');
        } else if (name == "br") {
            lineBreak();
        } else if (name == "li" && tag.kind == TagKind::close && m_itemTail && m_mode == Mode::looseText) {
            // The rest of a list item after the list inside it: an item of its own.
            endLine();
            if (!m_lines.isEmpty()) {
                m_collector.addListItemText(m_lines.join(QLatin1Char('\n')));
            }
            m_lines.clear();
            m_linkText.clear();
            endRun();
        } else if (breaksLooseText(m_name)) {
            endRun();
            m_itemTail = tag.kind == TagKind::close && (name == "ul" || name == "ol");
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
    bool m_itemTail = false;   // the run began right after a list's end, inside its item
    bool m_runHasText = false;
    qsizetype m_runStart = 0; // blocks made before the run's first text
    std::string m_name;
};

// Where the first list (ol or ul) inside a list item's contents opens, npos when none.
qsizetype nestedListStart(QStringView inner)
{
    NextCharFinder innerGreater(inner, u'>');
    for (qsizetype at = indexOfChar(inner, u'<', 0); at >= 0 && at + 2 < inner.size(); at = indexOfChar(inner, u'<', at + 1)) {
        const QLatin1StringView name = listNameAt(inner, at + 1);
        if (!name.isEmpty() && matchTagAt(inner, at, name, false, innerGreater)) {
            return at;
        }
    }
    return npos;
}

// Elements that are text by their kind, whatever the loose text rules say of their words: a
// contact address (its lines kept), and a disclosure or a group of a form with its label.
constexpr QLatin1StringView textElementNames[] = {
    QLatin1StringView("address"),
    QLatin1StringView("details"),
    QLatin1StringView("fieldset"),
};

// Which of textElementNames a tag at `at` whose name begins with `first` (folded) may
// open, by the first three letters of its name (its tag is still to be matched); the count
// of names when none.
std::size_t textElementAt(QStringView text, qsizetype at, char16_t first)
{
    std::size_t which = 0;
    while (which < std::size(textElementNames) && char16_t(textElementNames[which][0].unicode()) != first) {
        ++which;
    }
    return which < std::size(textElementNames) && matchesNameAt(text, at + 2, textElementNames[which].sliced(1, 2))
        ? which
        : std::size(textElementNames);
}

// One pass of "(?is)<(h[1-6]|pre|blockquote|p|li)(?:\s[^>]*)?>(.*?)</\1>|<img\s+([^>]*?)/?>",
// the HTML between the matches read as loose text. Data tables, definition lists and text
// elements (see textElementNames) are read whole, as a feed entry's body. Inside a figure,
// the first image takes the figure's caption, and the caption is not read again as text; a
// caption no image took is a paragraph. Captions and credits outside figures (see
// CaptionElements) are captions of the image beside them.
void collectBlocks(QStringView text, BlockCollector& collector)
{
    const auto closings = closingTagPositions(text);
    CaptionElements captions(text);
    std::array<std::size_t, blockElementCount> nextClosing {};
    NextCharFinder nextGreater(text, u'>');
    LooseTextReader loose(collector, LooseTextReader::Mode::looseText);
    std::optional<TagTokenIndex> figures;
    std::optional<TagTokenIndex> tables;
    std::optional<TagTokenIndex> definitionLists;
    DataTables dataTables(text);
    std::array<std::optional<TagTokenIndex>, std::size(textElementNames)> textElements;
    ListScopes lists(text);
    FigureCaption figure; // the figure around the current position, if any
    qsizetype gapStart = 0; // where the text after the last match begins
    // Reads the element [begin, end) whole, as a feed entry's body, after the loose text
    // before it; returns where the pass goes on.
    const auto readWhole = [&](qsizetype begin, qsizetype end) {
        loose.read(text.sliced(gapStart, begin - gapStart));
        loose.endRun();
        collector.addWalkedBlocks(text.sliced(begin, end - begin));
        gapStart = end;
        return nextTagOpen(text, gapStart);
    };

    qsizetype at = nextTagOpen(text, 0);
    while (at >= 0) {
        bool matched = false;
        const char16_t first = at + 1 < text.size() ? fold(text[at + 1].unicode()) : u'\0';
        if (first != u'h' && first != u'p' && first != u'b' && first != u'l' && first != u'i' && first != u'f'
            && first != u'd' && first != u's' && first != u't' && first != u'a') {
            at = nextTagOpen(text, at + 1);
            continue;
        }
        // An element that is text by its kind: every word of it, as a feed entry's body.
        if (const std::size_t which = textElementAt(text, at, first); which < textElements.size()) {
            const QLatin1StringView name = textElementNames[which];
            const auto opening = matchTagAt(text, at, name, false, nextGreater);
            if (opening && opening->kind == TagKind::open) {
                if (!textElements[which]) {
                    textElements[which].emplace(text, name);
                }
                if (const auto end = textElements[which]->balancedEnd(at)) {
                    at = readWhole(at, *end);
                    continue;
                }
            }
        }
        if (first == u'a') {
            at = nextTagOpen(text, at + 1);
            continue;
        }
        // A data table or a definition list: a paragraph per row, term and definition.
        if (first == u't' || first == u'd') {
            const bool table = first == u't';
            std::optional<TagTokenIndex>& index = table ? tables : definitionLists;
            const QLatin1StringView name = table ? QLatin1StringView("table") : QLatin1StringView("dl");
            if (const auto opening = matchTagAt(text, at, name, false, nextGreater); opening && opening->kind == TagKind::open) {
                if (!index) {
                    index.emplace(text, name);
                }
                const auto end = index->balancedEnd(at);
                if (end && (!table || dataTables.holdsData(at))) {
                    at = readWhole(at, *end);
                    continue;
                }
            }
            if (table) {
                at = nextTagOpen(text, at + 1);
                continue;
            }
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
                // No picture took the caption (it comes first, or the figure holds a quote,
                // code or a table): it is text, read as a paragraph is.
                figure.shownAsText = true;
                if (const auto opening = matchTagAt(text, at, QLatin1StringView("figcaption"), false, nextGreater)) {
                    loose.read(text.sliced(gapStart, at - gapStart));
                    loose.endRun();
                    const qsizetype closeStart = text.lastIndexOf(u'<', figure.captionEnd - 1);
                    addScanWork(closeStart - opening->end);
                    collector.addElement(BlockElement::p, text.sliced(opening->end, closeStart - opening->end));
                    gapStart = figure.captionEnd;
                    at = nextTagOpen(text, gapStart);
                    continue;
                }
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
            qsizetype next = close + 2 + blockNames[i].size() + 1;
            if (BlockElement(i) == BlockElement::p && marksCaption(attributesOf(text, *opening))
                && captions.isCaptionSized(at, close)) {
                addScanWork(close - opening->end);
                collector.addCaption(CaptionElements::textOf(text.sliced(opening->end, close - opening->end)));
            } else if (BlockElement(i) == BlockElement::li) {
                // A list inside the item follows it: its items are read after the item's own text.
                const qsizetype nested = nestedListStart(text.sliced(opening->end, close - opening->end));
                const qsizetype end = nested == npos ? close : opening->end + nested;
                addScanWork(end - opening->end);
                collector.addElement(BlockElement::li, text.sliced(opening->end, end - opening->end), lists.markerOf(*opening));
                if (nested != npos) {
                    next = end;
                }
            } else {
                addScanWork(close - opening->end);
                const bool inFigure = figure.figureEnd != npos && at < figure.figureEnd;
                collector.addElement(BlockElement(i), text.sliced(opening->end, close - opening->end), {},
                                     inFigure ? &figure : nullptr);
            }
            at = next;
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
