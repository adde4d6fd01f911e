// Blocks of a book chapter: everything the chapter shows, once, in document order.
//
// A web page is cut down to its article; a chapter is all text. So this walk drops only
// what never shows (the head, scripts, styles, templates, hidden elements, an SVG's
// graphics) and turns the rest into blocks: every block-level tag ends the running text,
// whose kind comes from the innermost heading, preformatted text, quotation or list item
// around it (a paragraph otherwise). Element ends come from the balanced ends of an
// ElementIndex, so the walk is one pass over the tags, linear in the chapter.

#include "ArticleExtractorEngine.h"
#include "ArticleExtractorInternal.h"
#include "HTMLScanner.h"
#include "PlimTextUtils.h"

#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

using namespace HTMLScanner;
using namespace ArticleExtractorInternal;

namespace {

// What a tag does in the walk, by its lower-case name.
enum class Role : std::uint8_t {
    inlineElement, // vanishes from the text (b, i, span, a, ...)
    block,         // ends the running text where it opens and closes
    heading,       // block; its text becomes a heading
    preformatted,  // block; its text becomes a code block, lines and indentation kept
    quotation,     // block; its text becomes a quote
    listItem,      // block; its text becomes a list item
    lineBreak,     // <br>
    image,         // <img>
    cell,          // <td>, <th>: cells of a row are joined by a space
    svg,           // an inline SVG picture: graphics, <image> and <text>
    neverShown,    // template contents, MathML annotations: skipped whole
    head,          // the document head: skipped
    svgNeverShown, // inside SVG: <desc>, <metadata>
    svgText,       // inside SVG: <text>
    svgImage,      // inside SVG: <image>
    foreignObject, // inside SVG: HTML again
};

struct TagRole {
    Role role = Role::inlineElement;
    qint64 level = 0; // heading level
};

TagRole roleOfName(const std::string& name)
{
    static const std::unordered_map<std::string, TagRole> roles = [] {
        std::unordered_map<std::string, TagRole> map;
        for (const char* block :
             { "address", "article", "aside", "audio", "body", "canvas", "caption", "center", "dd", "details", "dialog",
               "dir", "div", "dl", "dt", "fieldset", "figcaption", "figure", "footer", "form", "header", "hgroup", "hr",
               "html", "iframe", "legend", "main", "menu", "nav", "noscript", "object", "ol", "optgroup", "option", "p",
               "search", "section", "select", "summary", "table", "tbody", "textarea", "tfoot", "thead", "tr", "ul",
               "video" }) {
            map[block] = { Role::block, 0 };
        }
        for (int level = 1; level <= 6; ++level) {
            map["h" + std::to_string(level)] = { Role::heading, std::min(level, 4) };
        }
        map["pre"] = { Role::preformatted, 0 };
        map["listing"] = { Role::preformatted, 0 };
        map["blockquote"] = { Role::quotation, 0 };
        map["li"] = { Role::listItem, 0 };
        map["br"] = { Role::lineBreak, 0 };
        map["img"] = { Role::image, 0 };
        map["td"] = { Role::cell, 0 };
        map["th"] = { Role::cell, 0 };
        map["svg"] = { Role::svg, 0 };
        map["template"] = { Role::neverShown, 0 };
        map["annotation"] = { Role::neverShown, 0 };
        map["annotation-xml"] = { Role::neverShown, 0 };
        map["head"] = { Role::head, 0 };
        map["desc"] = { Role::svgNeverShown, 0 };
        map["metadata"] = { Role::svgNeverShown, 0 };
        map["text"] = { Role::svgText, 0 };
        map["image"] = { Role::svgImage, 0 };
        map["foreignobject"] = { Role::foreignObject, 0 };
        // Of an EPUB 2 switch, reading systems show one branch: the fallback, as here.
        map["epub:case"] = { Role::neverShown, 0 };
        return map;
    }();
    auto found = roles.find(name);
    if (found == roles.end()) {
        // A namespace prefix ("svg:image", "xhtml:p") names the same element.
        const std::size_t colon = name.rfind(':');
        if (colon != std::string::npos) {
            found = roles.find(name.substr(colon + 1));
        }
    }
    return found == roles.end() ? TagRole {} : found->second;
}

bool endsRunningText(Role role)
{
    switch (role) {
    case Role::block:
    case Role::heading:
    case Role::preformatted:
    case Role::quotation:
    case Role::listItem:
    case Role::svg:
        return true;
    default:
        return false;
    }
}

using Kind = ReadingContentBlock::Kind;

class ChapterWalk {
public:
    ChapterWalk(QStringView text, const QUrl& baseURL, const ArticleExtractorEngine::ImageURLFilter& keepImage)
        : m_text(text)
        , m_index(text)
        , m_baseURL(baseURL)
        , m_keepImage(keepImage)
    {
    }

    QList<ReadingContentBlock> run()
    {
        qsizetype at = 0;
        for (const ElementIndex::Tag& tag : m_index.tags()) {
            if (tag.start < at) {
                continue; // inside a skipped element
            }
            appendText(m_text.sliced(at, tag.start - at));
            at = handle(tag);
            closeFramesEndingBy(at);
        }
        appendText(m_text.sliced(at));
        closeFramesEndingBy(m_text.size() + 1);
        flush();
        return std::move(m_blocks);
    }

private:
    // Where the walk is: ordinary HTML, the graphics of an SVG picture (whose text is not
    // shown), or an SVG <text> element.
    enum class Mode : std::uint8_t { html, svgGraphics, svgText };

    // An open element that decides the kind of the text inside it, or the mode.
    struct Frame {
        qsizetype end; // one past its closing tag
        Kind kind;
        qint64 level;
        Mode mode;
    };

    Kind kind() const { return m_frames.empty() ? Kind::paragraph : m_frames.back().kind; }
    qint64 level() const { return m_frames.empty() ? 0 : m_frames.back().level; }
    Mode mode() const { return m_frames.empty() ? Mode::html : m_frames.back().mode; }

    TagRole role(const ElementIndex::Tag& tag)
    {
        const auto group = std::size_t(tag.group);
        if (group >= m_roles.size()) {
            m_roles.resize(group + 1);
        }
        std::optional<TagRole>& known = m_roles[group];
        if (!known) {
            known = roleOfName(m_index.name(tag));
        }
        return *known;
    }

    void push(qsizetype end, Kind kind, qint64 level, Mode mode) { m_frames.push_back({ end, kind, level, mode }); }

    void closeFramesEndingBy(qsizetype position)
    {
        while (!m_frames.empty() && m_frames.back().end <= position) {
            flush();
            m_frames.pop_back();
        }
    }

    // Handles one tag; returns where the walk goes on (past the tag, or past a skipped
    // element).
    qsizetype handle(const ElementIndex::Tag& tag)
    {
        const TagRole tagRole = role(tag);
        const Role role = tagRole.role;
        const Mode currentMode = mode();
        if (tag.kind == TagKind::close) {
            handleClosingTag(tag, role, currentMode);
            return tag.end;
        }
        const bool empty = tag.kind == TagKind::selfClosing; // an XHTML empty element
        const std::string& name = m_index.name(tag);
        const QStringView attributes = m_index.attributes(tag);
        const auto elementEnd = [&]() -> std::optional<qsizetype> {
            return empty || isVoidElement(name) ? std::nullopt : m_index.elementEnd(tag);
        };

        if (isHiddenElement(name, attributes, true)) {
            if (endsRunningText(role)) {
                flush();
            }
            // Without a closing tag only the tag goes: its contents stay.
            return elementEnd().value_or(tag.end);
        }
        if (role == Role::neverShown || (role == Role::svgNeverShown && currentMode != Mode::html)) {
            return elementEnd().value_or(tag.end);
        }
        if (role == Role::head) {
            return endOfHead(tag, elementEnd());
        }

        if (currentMode == Mode::svgGraphics) {
            const auto end = elementEnd();
            switch (role) {
            case Role::svgImage:
                flush();
                addImage(attributes, ImageTag::svgImage);
                break;
            case Role::svgText:
                if (end) {
                    flush();
                    push(*end, kind(), level(), Mode::svgText);
                }
                break;
            case Role::foreignObject:
                if (end) {
                    push(*end, kind(), level(), Mode::html);
                }
                break;
            case Role::svg:
                if (end) {
                    push(*end, kind(), level(), Mode::svgGraphics);
                }
                break;
            default:
                break;
            }
            return tag.end;
        }
        if (currentMode == Mode::svgText) {
            return tag.end; // <tspan>, <a>, <textPath>: inline
        }

        if (kind() == Kind::codeBlock) {
            // Inside preformatted text blocks and breaks start lines; pictures stand apart.
            if (role == Role::lineBreak) {
                m_run += u'\n';
            } else if (endsRunningText(role)) {
                startCodeLine();
            } else if (role == Role::image) {
                flush();
                addImage(attributes, ImageTag::bookImage);
            }
            return tag.end;
        }
        switch (role) {
        case Role::lineBreak:
            lineBreak();
            break;
        case Role::image:
            flush();
            addImage(attributes, ImageTag::bookImage);
            break;
        case Role::cell:
            m_run += u' ';
            break;
        case Role::block:
            flush();
            break;
        case Role::svg:
            flush();
            if (const auto end = elementEnd()) {
                push(*end, kind(), level(), Mode::svgGraphics);
            }
            break;
        case Role::heading:
        case Role::preformatted:
        case Role::quotation:
        case Role::listItem:
            flush();
            if (const auto end = elementEnd()) {
                const Kind elementKind = role == Role::heading ? Kind::heading
                    : role == Role::preformatted              ? Kind::codeBlock
                    : role == Role::quotation                 ? Kind::quote
                                                              : Kind::listItem;
                push(*end, elementKind, tagRole.level, Mode::html);
            }
            break;
        default:
            break;
        }
        return tag.end;
    }

    void handleClosingTag(const ElementIndex::Tag& tag, Role role, Mode currentMode)
    {
        switch (currentMode) {
        case Mode::svgGraphics:
            if (role == Role::svg) {
                flush();
            }
            return;
        case Mode::svgText:
            if (role == Role::svgText) {
                flush();
            }
            return;
        case Mode::html:
            break;
        }
        if (role == Role::lineBreak) { // "</br>" breaks a line, as browsers read it
            if (kind() == Kind::codeBlock) {
                m_run += u'\n';
            } else {
                lineBreak();
            }
            return;
        }
        if (!endsRunningText(role)) {
            return;
        }
        if (kind() == Kind::codeBlock && tag.end != m_frames.back().end) {
            startCodeLine(); // a block inside preformatted text ends its line
            return;
        }
        flush();
    }

    // The head runs to its closing tag, or to the body when that comes first; with neither,
    // only its tag goes (a title, script or style in it went before the walk).
    qsizetype endOfHead(const ElementIndex::Tag& tag, std::optional<qsizetype> end)
    {
        if (!m_bodyTags) {
            m_bodyTags.emplace();
            for (const ElementIndex::Tag& candidate : m_index.tags()) {
                if (candidate.kind != TagKind::close && m_index.name(candidate) == "body") {
                    m_bodyTags->push_back(candidate.start);
                }
            }
        }
        const auto body = std::lower_bound(m_bodyTags->begin(), m_bodyTags->end(), tag.end);
        qsizetype skipTo = end.value_or(npos);
        if (body != m_bodyTags->end() && (skipTo == npos || *body < skipTo)) {
            skipTo = *body;
        }
        return skipTo == npos ? tag.end : skipTo;
    }

    // Text between tags: other markup (<!DOCTYPE>, <?xml?>, "</ >") goes, entities are
    // decoded.
    void appendText(QStringView slice)
    {
        addScanWork(slice.size());
        if (slice.isEmpty() || mode() == Mode::svgGraphics) {
            return;
        }
        qsizetype copied = 0;
        const qsizetype size = slice.size();
        for (qsizetype lt = slice.indexOf(u'<'); lt >= 0 && lt + 1 < size; lt = slice.indexOf(u'<', lt + 1)) {
            const char16_t next = slice[lt + 1].unicode();
            const bool markup = next == u'!' || next == u'?'
                || (next == u'/' && !(lt + 2 < size && QChar::isLetter(slice[lt + 2].unicode())));
            if (!markup) {
                continue; // a lone '<' is text
            }
            const qsizetype greater = slice.indexOf(u'>', lt + 2);
            if (greater < 0) {
                break;
            }
            appendDecoded(slice.sliced(copied, lt - copied));
            copied = greater + 1;
            lt = greater;
        }
        appendDecoded(slice.sliced(copied));
    }

    void appendDecoded(QStringView text)
    {
        if (text.isEmpty()) {
            return;
        }
        if (!text.contains(u'&')) {
            m_run += text;
            return;
        }
        m_run += ArticleExtractorEngine::decodeHTMLEntities(text.toString());
    }

    // Preformatted text goes on on a line of its own.
    void startCodeLine()
    {
        if (!m_run.isEmpty() && !m_run.endsWith(u'\n')) {
            m_run += u'\n';
        }
    }

    // A <br>: a new line in a paragraph or quote, a space in a heading or list item.
    void lineBreak()
    {
        const Kind current = kind();
        if (current == Kind::paragraph || current == Kind::quote) {
            m_lines.append(std::move(m_run));
            m_run.clear();
        } else {
            m_run += u' ';
        }
    }

    // Turns the running text into one block of the current kind (nothing when it is blank).
    void flush()
    {
        if (m_run.isEmpty() && m_lines.isEmpty()) {
            return;
        }
        const Kind current = kind();
        QString text;
        if (current != Kind::codeBlock && m_lines.isEmpty()) {
            // One line, the usual paragraph: cleaned into a text of its own, so that the
            // running line keeps its buffer for the next block.
            text = ArticleExtractorEngine::cleanWhitespace(m_run);
            if (text.constData() == m_run.constData()) {
                text = QString(text.constData(), text.size());
            }
            m_run.truncate(0);
            appendBlock(current, std::move(text));
            return;
        }
        m_lines.append(std::move(m_run));
        if (current == Kind::codeBlock) {
            text = PlimTextUtils::trimmedWhitespace(m_lines.join(u'\n'));
        } else {
            // Lines cleaned of extra white space; blank lines at the ends dropped and runs of
            // blank lines inside (a stanza break) kept as one.
            bool blankPending = false;
            for (const QString& line : std::as_const(m_lines)) {
                const QString cleaned = ArticleExtractorEngine::cleanWhitespace(line);
                if (cleaned.isEmpty()) {
                    blankPending = !text.isEmpty();
                    continue;
                }
                if (!text.isEmpty()) {
                    text += blankPending ? QStringLiteral("\n\n") : QStringLiteral("\n");
                }
                text += cleaned;
                blankPending = false;
            }
        }
        m_run.clear();
        m_lines.clear();
        appendBlock(current, std::move(text));
    }

    // A block of `kind` holding `text`; nothing when the text is empty.
    void appendBlock(Kind current, QString&& text)
    {
        if (text.isEmpty()) {
            return;
        }
        switch (current) {
        case Kind::heading:
            m_blocks.append(ReadingContentBlock::heading(QUuid::createUuid(), std::clamp<qint64>(level(), 1, 4), text));
            break;
        case Kind::codeBlock:
            m_blocks.append(ReadingContentBlock::codeBlock(QUuid::createUuid(), text));
            break;
        case Kind::quote:
            m_blocks.append(ReadingContentBlock::quote(QUuid::createUuid(), text));
            break;
        case Kind::listItem:
            m_blocks.append(ReadingContentBlock::listItem(QUuid::createUuid(), text));
            break;
        case Kind::paragraph:
        case Kind::image:
            m_blocks.append(ReadingContentBlock::paragraph(QUuid::createUuid(), text));
            break;
        }
    }

    void addImage(QStringView attributes, ImageTag tag)
    {
        if (auto image = imageReference(attributes, tag, m_baseURL, m_keepImage)) {
            m_blocks.append(ReadingContentBlock::image(QUuid::createUuid(), image->url, std::move(image->caption)));
        }
    }

    QStringView m_text;
    const ElementIndex m_index;
    QUrl m_baseURL;
    const ArticleExtractorEngine::ImageURLFilter& m_keepImage;
    std::vector<std::optional<TagRole>> m_roles; // by tag group, once looked up
    std::vector<Frame> m_frames;
    std::optional<std::vector<qsizetype>> m_bodyTags;
    QStringList m_lines; // finished lines of the running text
    QString m_run;       // the running text's current line
    QList<ReadingContentBlock> m_blocks;
};

// The text of each "<![CDATA[ ... ]]>" section (XHTML) written out as escaped text, so that
// what it holds is read as text and never as tags. An unclosed section stays as it is.
void unwrapCDATASections(QString& html)
{
    static constexpr QLatin1StringView opening("<![CDATA[");
    static constexpr QLatin1StringView closing("]]>");
    qsizetype at = html.indexOf(opening);
    addScanWork(at < 0 ? html.size() : at);
    if (at < 0) {
        return;
    }
    const QString source = html;
    const QStringView text(source);
    QString result;
    result.reserve(text.size());
    qsizetype copied = 0;
    while (at >= 0) {
        const qsizetype close = text.indexOf(closing, at + opening.size());
        addScanWork((close < 0 ? text.size() : close) - at);
        if (close < 0) {
            break;
        }
        result += text.sliced(copied, at - copied);
        for (const QChar c : text.sliced(at + opening.size(), close - at - opening.size())) {
            if (c == u'&') {
                result += QLatin1StringView("&amp;");
            } else if (c == u'<') {
                result += QLatin1StringView("&lt;");
            } else {
                result += c;
            }
        }
        copied = close + closing.size();
        at = text.indexOf(opening, copied);
    }
    result += text.sliced(copied);
    html = std::move(result);
}

} // namespace

QList<ReadingContentBlock> ArticleExtractorInternal::extractBookBlocks(const QString& html, const QUrl& baseURL,
                                                                       const ArticleExtractorEngine::ImageURLFilter& keepImage)
{
    QString cleaned = html;
    removeComments(cleaned);
    // Raw-text and title contents hold no elements: cut them out before tags are indexed,
    // so that markup written inside a script never counts as a tag.
    removeRawTextElements(cleaned, { QLatin1StringView("script"), QLatin1StringView("style"), QLatin1StringView("title") });
    unwrapCDATASections(cleaned);
    return ChapterWalk(cleaned, baseURL, keepImage).run();
}
