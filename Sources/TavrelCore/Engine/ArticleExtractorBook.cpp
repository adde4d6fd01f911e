// Blocks of a book chapter or of a feed entry's body: everything it shows, once, in
// document order.
//
// A web page is cut down to its article; a chapter is all text, and so is the body of a feed
// entry, which is the article as its author wrote it. So this walk drops only what never
// shows (the head, scripts, styles, templates, hidden elements, an SVG's graphics) and turns
// the rest into blocks: every block-level tag ends the running text, whose kind comes from
// the innermost heading, preformatted text, quotation or list item around it (a paragraph
// otherwise). Element ends come from the balanced ends of an ElementIndex, so the walk is
// one pass over the tags, linear in the text.
//
// A feed entry's body is read with a few rules of the web on top: its images are web
// images (trackers and machine-made alt text refused, each address once), a picture inside
// running text waits for the end of its paragraph, an emoji picture is its alt text, a
// caption right after a picture is that picture's caption, table cells are set apart by a
// middle dot, two line breaks in a row end a paragraph, the contents of noscript and iframe
// elements (never shown beside what they stand in for) go, and so does a sharing widget that
// holds nothing but links.

#include "ArticleExtractorEngine.h"
#include "ArticleExtractorInternal.h"
#include "HTMLElements.h"
#include "HTMLScanner.h"
#include "PlimTextUtils.h"
#include "XMLInternalSubset.h"

#include <QSet>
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
        for (const HTMLElements::Element& element : HTMLElements::elements) {
            if ((element.traits & HTMLElements::bookBlock) != 0) {
                map[std::string(element.name.data(), std::size_t(element.name.size()))] = { Role::block, 0 };
            }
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

// Which text is read: a book's chapter, or a feed entry's body (see the top of the file).
enum class Reading : std::uint8_t { bookChapter, feedEntry };

// Whether a part of a class or id name names a sharing widget: "share", "sharing",
// "social", ... ("sharedaddy", "share-buttons").
bool namesSharing(QStringView part)
{
    static constexpr QLatin1StringView names[] = {
        QLatin1StringView("share"),      QLatin1StringView("sharing"),   QLatin1StringView("sharebar"),
        QLatin1StringView("sharedaddy"), QLatin1StringView("sharethis"), QLatin1StringView("addtoany"),
        QLatin1StringView("social"),
    };
    return std::any_of(std::begin(names), std::end(names),
                       [&](QLatin1StringView name) { return part.compare(name, Qt::CaseInsensitive) == 0; });
}

// Whether a tag's class or id names a sharing widget.
bool marksSharing(QStringView attributes)
{
    return (containsIgnoringCase(attributes, QLatin1StringView("share"), QLatin1StringView("social"))
            || containsIgnoringCase(attributes, QLatin1StringView("sharing"), QLatin1StringView("addtoany")))
        && hasClassOrIdPart(attributes, namesSharing);
}

} // namespace

bool ArticleExtractorInternal::isEmojiImage(QStringView attributes)
{
    const std::optional<QString> classes = ArticleExtractorEngine::extractAttribute(QStringLiteral("class"), attributes);
    return classes
        && (classes->contains(QLatin1StringView("emoji"), Qt::CaseInsensitive)
            || classes->contains(QLatin1StringView("wp-smiley"), Qt::CaseInsensitive));
}

namespace {

class TextWalk {
public:
    TextWalk(QStringView text, const QUrl& baseURL, const ArticleExtractorEngine::ImageURLFilter& keepImage,
             Reading reading)
        : m_text(text)
        , m_index(text)
        , m_baseURL(baseURL)
        , m_keepImage(keepImage)
        , m_reading(reading)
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

    bool readsFeedEntry() const { return m_reading == Reading::feedEntry; }

private:
    // Where the walk is: ordinary HTML, the graphics of an SVG picture (whose text is not
    // shown), or an SVG <text> element.
    enum class Mode : std::uint8_t { html, svgGraphics, svgText };

    // An open element that decides the kind of the text inside it, or the mode, or whose
    // text is the caption of the image block at `captionOf`.
    struct Frame {
        qsizetype end; // one past its closing tag
        Kind kind;
        qint64 level;
        Mode mode;
        qsizetype captionOf = -1;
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
            const std::string& name = m_index.name(tag);
            known = roleOfName(name);
            // A feed entry is read where scripts run: what noscript holds stands in for
            // something the body shows already (a picture loaded later), and an iframe's
            // contents are never shown.
            if (readsFeedEntry() && (name == "noscript" || name == "iframe")) {
                known = TagRole { Role::neverShown, 0 };
            }
        }
        return *known;
    }

    void push(qsizetype end, Kind kind, qint64 level, Mode mode, qsizetype captionOf = -1)
    {
        m_frames.push_back({ end, kind, level, mode, captionOf });
    }

    void closeFramesEndingBy(qsizetype position)
    {
        while (!m_frames.empty() && m_frames.back().end <= position) {
            flush();
            if (m_frames.back().kind == Kind::listItem) {
                m_listMarker.clear();
            }
            m_frames.pop_back();
        }
    }

    // An ol or ul: the items inside it, up to its end, are its items (numbered when ordered).
    void openList(bool ordered, QStringView attributes, qsizetype contentStart, std::optional<qsizetype> end)
    {
        closeListsEndingBy(contentStart);
        m_lists.push_back({ end.value_or(m_text.size() + 1),
                            ordered ? std::optional<ListNumbering>(std::in_place, attributes, m_listItems, contentStart)
                                    : std::nullopt });
    }

    void closeListsEndingBy(qsizetype position)
    {
        while (!m_lists.empty() && m_lists.back().end <= position) {
            m_lists.pop_back();
        }
    }

    // The number of the list item opening at `start`, written before its first text ("3. ");
    // empty outside an ordered list.
    QString itemMarker(qsizetype start, QStringView attributes)
    {
        closeListsEndingBy(start);
        if (m_lists.empty() || !m_lists.back().numbering) {
            return {};
        }
        return m_lists.back().numbering->nextMarker(attributes);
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
        if (readsFeedEntry() && currentMode == Mode::html && !isVoidElement(name) && !empty) {
            if (marksSharing(attributes)) {
                if (const auto end = elementEnd(); end && isOnlyLinks(tag.start, *end)) {
                    if (endsRunningText(role)) {
                        flush();
                    }
                    return *end;
                }
            }
            // A caption right after a picture (an inline one only where no text runs).
            if (startsCaption(name, attributes) && (endsRunningText(role) || !m_runHasText)) {
                if (const auto end = elementEnd(); end && !holdsImage(tag.end, *end)) {
                    flush();
                    if (!m_blocks.isEmpty() && m_blocks.back().kind == Kind::image) {
                        push(*end, kind(), level(), Mode::html, m_blocks.size() - 1);
                        return tag.end;
                    }
                }
            }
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
                image(attributes);
            }
            return tag.end;
        }
        switch (role) {
        case Role::lineBreak:
            lineBreak();
            break;
        case Role::image:
            image(attributes);
            break;
        case Role::cell:
            if (!readsFeedEntry()) {
                m_run += u' ';
            } else if (m_runHasText) {
                m_cellSeparatorPending = true; // written once the cell shows text
            }
            break;
        case Role::block:
            flush();
            if (name == "ol" || name == "ul") {
                openList(name == "ol", attributes, tag.end, elementEnd());
            }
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
                if (role == Role::listItem) {
                    m_listMarker = itemMarker(tag.start, attributes);
                }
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
        if (readsFeedEntry() && std::any_of(text.begin(), text.end(), [](QChar c) { return !isSpace(c.unicode()); })) {
            if (m_cellSeparatorPending) {
                m_run += QStringLiteral(" \u00B7 ");
                m_cellSeparatorPending = false;
            }
            m_runHasText = true;
            m_afterBreak = false;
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

    // A <br>: a new line in a paragraph or quote, a space in a heading or list item. In a
    // feed entry two in a row (white space between them aside) end the paragraph, as a
    // reader sees an empty line.
    void lineBreak()
    {
        const Kind current = kind();
        if (current == Kind::paragraph || current == Kind::quote) {
            if (m_afterBreak) {
                flush();
                return;
            }
            m_lines.append(std::move(m_run));
            m_run.clear();
            m_afterBreak = readsFeedEntry();
        } else {
            m_run += u' ';
        }
    }

    // Turns the running text into one block of the current kind (nothing when it is blank),
    // followed by the pictures that stood inside it.
    void flush()
    {
        m_runHasText = false;
        m_afterBreak = false;
        m_cellSeparatorPending = false;
        flushText();
        for (ReadingContentBlock& picture : m_picturesInText) {
            m_blocks.append(std::move(picture));
        }
        m_picturesInText.clear();
    }

    void flushText()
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

    // A block of `kind` holding `text`; nothing when the text is empty. Inside a caption
    // element right after a picture, the text is the picture's caption instead: it replaces
    // the alt text, and further text of the caption joins it.
    void appendBlock(Kind current, QString&& text)
    {
        if (text.isEmpty()) {
            return;
        }
        if (!m_frames.empty() && m_frames.back().captionOf >= 0 && m_frames.back().captionOf == m_blocks.size() - 1) {
            const qsizetype picture = m_frames.back().captionOf;
            std::optional<QString>& caption = m_blocks[picture].caption;
            text = ArticleExtractorEngine::cleanWhitespace(text);
            caption = m_captionedPicture == picture && caption ? *caption + u' ' + text : text;
            m_captionedPicture = picture;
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
            if (!m_listMarker.isEmpty()) {
                text.prepend(m_listMarker);
                m_listMarker.clear();
            }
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

    // An <img>. A chapter's picture stands where it is. A feed entry's is a web image, kept
    // once; inside running text it waits for the end of the block, so that a paragraph is
    // not cut in two; an emoji drawn as a picture is its alt text.
    void image(QStringView attributes)
    {
        if (!readsFeedEntry()) {
            flush();
            addImage(attributes, ImageTag::bookImage);
            return;
        }
        if (isEmojiImage(attributes)) {
            if (const auto alt = ArticleExtractorEngine::extractAttribute(QStringLiteral("alt"), attributes)) {
                appendDecoded(*alt);
            }
            return;
        }
        auto image = imageReference(attributes, ImageTag::webImage, m_baseURL, m_keepImage);
        if (!image || m_pictureURLs.contains(image->url)) {
            return;
        }
        m_pictureURLs.insert(image->url);
        ReadingContentBlock block = ReadingContentBlock::image(QUuid::createUuid(), image->url, std::move(image->caption));
        if (m_runHasText) {
            m_picturesInText.append(std::move(block));
        } else {
            m_blocks.append(std::move(block));
        }
    }

    // A caption element of a feed entry: a figcaption, or a division, paragraph, span or
    // small print whose class or id names a caption or credit ("wp-caption-text").
    static bool startsCaption(const std::string& name, QStringView attributes)
    {
        return name == "figcaption"
            || ((name == "div" || name == "p" || name == "span" || name == "small") && marksCaption(attributes));
    }

    // Whether [begin, end) holds an <img> tag (a wrapper of a picture and its caption is
    // looked into, not taken as a caption).
    bool holdsImage(qsizetype begin, qsizetype end)
    {
        if (!m_imageTags) {
            m_imageTags.emplace();
            for (const ElementIndex::Tag& tag : m_index.tags()) {
                if (tag.kind != TagKind::close && m_index.name(tag) == "img") {
                    m_imageTags->push_back(tag.start);
                }
            }
        }
        const auto image = std::lower_bound(m_imageTags->begin(), m_imageTags->end(), begin);
        return image != m_imageTags->end() && *image < end;
    }

    // Whether [begin, end) holds at least one link and at most three words outside links
    // (a label such as "Share this:").
    bool isOnlyLinks(qsizetype begin, qsizetype end)
    {
        if (!m_words) {
            m_words.emplace(m_text);
            // The outermost links, in text order, with the running count of their words.
            qsizetype linkedUntil = 0;
            qsizetype linkWords = 0;
            for (const ElementIndex::Tag& tag : m_index.tags()) {
                if (tag.kind != TagKind::open || tag.start < linkedUntil || m_index.name(tag) != "a") {
                    continue;
                }
                if (const auto linkEnd = m_index.elementEnd(tag)) {
                    linkWords += m_words->wordsIn(tag.start, *linkEnd);
                    m_links.push_back({ tag.start, *linkEnd, linkWords });
                    linkedUntil = *linkEnd;
                }
            }
        }
        // The links that start inside the range (the widget is an element: they end in it).
        const auto first = std::lower_bound(m_links.begin(), m_links.end(), begin,
                                            [](const Link& link, qsizetype position) { return link.start < position; });
        if (first != m_links.begin() && std::prev(first)->end > begin) {
            return true; // the widget stands inside a link
        }
        const auto last = std::lower_bound(first, m_links.end(), end,
                                           [](const Link& link, qsizetype position) { return link.start < position; });
        if (first == last) {
            return false;
        }
        const qsizetype before = first == m_links.begin() ? 0 : std::prev(first)->wordsThrough;
        const qsizetype linked = std::prev(last)->wordsThrough - before;
        return m_words->wordsIn(begin, end) - linked <= 3;
    }

    struct Link {
        qsizetype start;
        qsizetype end;
        qsizetype wordsThrough; // words of this link and of those before it
    };

    QStringView m_text;
    const ElementIndex m_index;
    QUrl m_baseURL;
    const ArticleExtractorEngine::ImageURLFilter& m_keepImage;
    Reading m_reading;
    std::vector<std::optional<TagRole>> m_roles; // by tag group, once looked up
    std::vector<Frame> m_frames;
    std::optional<std::vector<qsizetype>> m_bodyTags;
    struct List {
        qsizetype end; // one past its closing tag
        std::optional<ListNumbering> numbering; // an ordered list's
    };
    std::vector<List> m_lists;   // the lists around the walk, innermost last
    ListItemCounts m_listItems { m_text };
    QString m_listMarker;        // the open list item's number, until its first text
    QStringList m_lines; // finished lines of the running text
    QString m_run;       // the running text's current line
    QList<ReadingContentBlock> m_blocks;
    // Feed entries only.
    bool m_runHasText = false;           // the running text shows something
    bool m_afterBreak = false;           // a <br> ended the last line and no text came since
    bool m_cellSeparatorPending = false; // a table cell began after another cell's text
    QList<ReadingContentBlock> m_picturesInText; // pictures waiting for the end of the block
    QSet<QString> m_pictureURLs;
    qsizetype m_captionedPicture = -1; // the picture whose caption came from a caption element
    std::optional<std::vector<qsizetype>> m_imageTags; // where the <img> tags start
    std::optional<WordIndex> m_words;
    std::vector<Link> m_links;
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

// A feed entry's body, free of comments and raw-text elements, read by the text walk once
// its CDATA sections are text (and, unless that was done already, its lazy pictures shown).
QList<ReadingContentBlock> walkFeedEntry(QString& html, const QUrl& baseURL,
                                         const ArticleExtractorEngine::ImageURLFilter& keepImage, bool revealPictures)
{
    unwrapCDATASections(html);
    if (revealPictures) {
        revealLazyPictures(html);
    }
    return TextWalk(html, baseURL, keepImage, Reading::feedEntry).run();
}

} // namespace

QList<ReadingContentBlock> ArticleExtractorInternal::extractBookBlocks(const QString& html, const QUrl& baseURL,
                                                                       const ArticleExtractorEngine::ImageURLFilter& keepImage)
{
    // A chapter is XML: the internal subset of its DOCTYPE is no text, and the entities it
    // declares stand for their text wherever they are used (markup included, which is then
    // read like the rest).
    QString cleaned = XMLInternalSubset::resolve(html);
    removeComments(cleaned);
    // Raw-text and title contents hold no elements: cut them out before tags are indexed,
    // so that markup written inside a script never counts as a tag.
    removeRawTextElements(cleaned, { QLatin1StringView("script"), QLatin1StringView("style"), QLatin1StringView("title") });
    unwrapCDATASections(cleaned);
    return TextWalk(cleaned, baseURL, keepImage, Reading::bookChapter).run();
}

QList<ReadingContentBlock> ArticleExtractorInternal::extractFeedEntryBlocks(
    const QString& html, const QUrl& baseURL, const ArticleExtractorEngine::ImageURLFilter& keepImage)
{
    QString cleaned = html;
    removeComments(cleaned);
    // An entry's body is HTML: a "<script/>" runs on to its closing tag, as a browser reads it.
    removeRawTextElements(cleaned, { QLatin1StringView("script"), QLatin1StringView("style"), QLatin1StringView("title") },
                          SelfClosingRawText::opens);
    return walkFeedEntry(cleaned, baseURL, keepImage, true);
}

QList<ReadingContentBlock> ArticleExtractorInternal::extractCleanedFeedEntryBlocks(
    QString html, const QUrl& baseURL, const ArticleExtractorEngine::ImageURLFilter& keepImage)
{
    return walkFeedEntry(html, baseURL, keepImage, false);
}
