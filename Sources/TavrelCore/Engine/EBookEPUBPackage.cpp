#include "EBookEPUBPackage.h"

#include "ArticleExtractorEngine.h"
#include "FeedEntityBudget.h"
#include "HTMLScanner.h"
#include "PlimTextUtils.h"
#include "XMLReaderGuard.h"

#include <QStringDecoder>
#include <QXmlStreamReader>

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Text of an element as the package parsers keep it: white space cleaned, control
// characters dropped, at most `maxCharacters` long. The reader has decoded its references
// already, so what it gives is text ("&amp;lt;" is read as "&lt;" and stays so).
QString cleanedText(const QString& text, qsizetype maxCharacters = EBookEPUBPackage::maxLabelCharacters)
{
    return EBookEPUBPackage::cappedLabel(ArticleExtractorEngine::cleanWhitespace(text), maxCharacters);
}

// The text of the entity reference `reader` stands at, one the document type names but does
// not declare ("&eacute;", "&nbsp;"): as HTML defines it.
QString undeclaredEntityText(const QXmlStreamReader& reader)
{
    return ArticleExtractorEngine::decodeHTMLEntities(QLatin1Char('&') + reader.name().toString() + QLatin1Char(';'));
}

// The name after the namespace prefix, lower case: "opf:Item" -> "item".
QString localName(QStringView qualifiedName)
{
    const qsizetype colon = qualifiedName.lastIndexOf(QLatin1Char(':'));
    return qualifiedName.sliced(colon + 1).toString().toLower();
}

// Whether the name after the namespace prefix is `lowerName`, ASCII case ignored.
bool hasLocalName(QStringView qualifiedName, QLatin1StringView lowerName)
{
    // The name ends with `lowerName` (which holds no colon) right after the last colon.
    const qsizetype start = qualifiedName.size() - lowerName.size();
    return start >= 0 && (start == 0 || qualifiedName[start - 1] == QLatin1Char(':'))
        && HTMLScanner::matchesNameAt(qualifiedName, start, lowerName);
}

enum class XMLRead { wellFormed, stopped, faulty };

// Runs QXmlStreamReader over `input` (bytes, whose encoding the reader detects, or text),
// names arriving whole with their prefix and external entities never loaded, calling
// `onToken(reader, depth)` for every token (depth counts the open elements, the one just
// started included); `onToken` returns false to stop. Faulty when the guard refuses the
// document (checked as the reader will decode it), the nesting goes deeper than the guard
// allows, or the document is not well-formed before the reading stopped.
template <typename OnToken>
XMLRead readXML(const auto& input, OnToken&& onToken)
{
    if (XMLReaderGuard::check(input)) {
        return XMLRead::faulty;
    }
    QXmlStreamReader reader(input);
    reader.setNamespaceProcessing(false);
    int depth = 0;
    XMLRead result = XMLRead::wellFormed;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement && ++depth > XMLReaderGuard::maxElementDepth) {
            result = XMLRead::faulty;
            break;
        }
        if (!onToken(reader, depth)) {
            result = XMLRead::stopped;
            break;
        }
        if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
    HTMLScanner::addScanWork(reader.characterOffset());
    if (result == XMLRead::wellFormed && reader.hasError()) {
        result = XMLRead::faulty;
    }
    return result;
}

// Runs the reader over `data`: `onStart(name, reader)` for every element start and
// `onEnd(name, text)` for every element end, with local names in lower case and `text`
// the character data since the last start or end of any element (HTML's names the document
// type leaves undeclared decoded). False when the document is not well-formed.
template <typename Start, typename End>
bool readElements(const QByteArray& data, Start&& onStart, End&& onEnd)
{
    QString currentText;
    const XMLRead read = readXML(data, [&](const QXmlStreamReader& reader, int) {
        switch (reader.tokenType()) {
        case QXmlStreamReader::StartElement:
            currentText.clear();
            onStart(localName(reader.qualifiedName()), reader);
            break;
        case QXmlStreamReader::Characters:
            currentText += reader.text();
            break;
        case QXmlStreamReader::EntityReference:
            // An entity the document type names but does not declare (an NCX's &eacute;).
            currentText += undeclaredEntityText(reader);
            break;
        case QXmlStreamReader::EndElement:
            onEnd(localName(reader.qualifiedName()), currentText);
            currentText.clear();
            break;
        default:
            break;
        }
        return true;
    });
    return read == XMLRead::wellFormed;
}

QString attribute(const QXmlStreamReader& reader, QLatin1StringView name)
{
    return reader.attributes().value(name).toString();
}

// Whether the words of an epub:type value (any prefix, any letter case) include "toc".
bool namesTableOfContents(QStringView attributeName, QStringView value)
{
    const qsizetype colon = attributeName.lastIndexOf(QLatin1Char(':'));
    if (colon < 0 || attributeName.sliced(colon + 1).compare(QLatin1StringView("type"), Qt::CaseInsensitive) != 0) {
        return false;
    }
    for (const QStringView word : value.tokenize(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (word.trimmed().compare(QLatin1StringView("toc"), Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

// Collects the links of one nav element.
class NavLinks {
public:
    explicit NavLinks(const QString& navBaseHref)
    {
        const qsizetype slash = navBaseHref.lastIndexOf(QLatin1Char('/'));
        m_folder = slash > 0 ? navBaseHref.left(slash) : QString();
    }

    // `label` is the link's text, entities already decoded. Entries of a navigation
    // document form a flat list: every one is at the top level, however its lists nest.
    void add(const QString& href, const QString& label)
    {
        const QString title = EBookEPUBPackage::cappedLabel(ArticleExtractorEngine::cleanWhitespace(label));
        if (title.isEmpty() || href.isEmpty() || href.size() > EBookEPUBPackage::maxHrefCharacters) {
            return;
        }
        m_entries.append(RawTOCEntry { title, m_folder.isEmpty() ? href : m_folder + QLatin1Char('/') + href,
                                       0 });
    }

    QList<RawTOCEntry> take() { return std::move(m_entries); }

private:
    QString m_folder;
    QList<RawTOCEntry> m_entries;
};

// The navigation document read as XML; absent when it is not well-formed (or refused by the
// guard) before its table of contents was read whole.
std::optional<QList<RawTOCEntry>> readNavXML(const QString& html, const QString& navBaseHref)
{
    struct Capture {
        explicit Capture(const QString& base) : links(base) { }

        NavLinks links;
        int depth = 0;     // element depth of the nav element
        int linkDepth = 0; // element depth of the open link's a element, 0 when none
        QString href;
        QString label;
    };
    std::optional<Capture> first; // the first nav element
    std::optional<Capture> toc;   // the first nav element that is the table of contents
    Capture* open = nullptr;      // the one being read

    const XMLRead read = readXML(html, [&](const QXmlStreamReader& reader, int depth) {
        switch (reader.tokenType()) {
        case QXmlStreamReader::StartElement: {
            const QStringView name = reader.qualifiedName();
            if (!open) {
                if (!hasLocalName(name, QLatin1StringView("nav"))) {
                    break;
                }
                bool isToc = false;
                for (const QXmlStreamAttribute& attribute : reader.attributes()) {
                    isToc = isToc || namesTableOfContents(attribute.qualifiedName(), attribute.value());
                }
                if (isToc && !toc) {
                    toc.emplace(navBaseHref);
                    open = &*toc;
                } else if (!first) {
                    first.emplace(navBaseHref);
                    open = &*first;
                } else {
                    break;
                }
                open->depth = depth;
                break;
            }
            if (open->linkDepth > 0) {
                if (hasLocalName(name, QLatin1StringView("br"))) {
                    open->label += QLatin1Char(' ');
                }
            } else if (hasLocalName(name, QLatin1StringView("a"))) {
                const QString href = reader.attributes().value(QLatin1StringView("href")).toString();
                if (!href.isEmpty()) {
                    open->linkDepth = depth;
                    open->href = href;
                    open->label.clear();
                }
            }
            break;
        }
        case QXmlStreamReader::Characters:
            if (open && open->linkDepth > 0) {
                open->label += reader.text();
            }
            break;
        case QXmlStreamReader::EntityReference:
            // An entity the document type names but does not declare (&nbsp; and friends).
            if (open && open->linkDepth > 0) {
                open->label += undeclaredEntityText(reader);
            }
            break;
        case QXmlStreamReader::EndElement: {
            if (!open) {
                break;
            }
            if (depth == open->linkDepth) {
                open->links.add(open->href, open->label);
                open->linkDepth = 0;
            }
            if (depth == open->depth) {
                const bool wasToc = toc && open == &*toc;
                open = nullptr;
                if (wasToc) {
                    return false; // the table of contents is read; nothing later matters
                }
            }
            break;
        }
        default:
            break;
        }
        return true;
    });
    if (read == XMLRead::faulty) {
        return std::nullopt;
    }
    if (toc) {
        return toc->links.take();
    }
    if (first) {
        return first->links.take();
    }
    return QList<RawTOCEntry> {};
}

// Index of the first `lowerNeedle` (ASCII, lower case) at or after `from`, ASCII case
// ignored; -1 when none. Counted as work.
qsizetype indexOfIgnoringCase(QStringView text, qsizetype from, QLatin1StringView lowerNeedle)
{
    qsizetype at = from;
    while (true) {
        at = HTMLScanner::indexOfChar(text, lowerNeedle.front().unicode(), at);
        if (at < 0) {
            HTMLScanner::addScanWork(text.size() - from);
            return -1;
        }
        if (HTMLScanner::matchesNameAt(text, at, lowerNeedle)) {
            HTMLScanner::addScanWork(at - from + lowerNeedle.size());
            return at;
        }
        ++at;
    }
}

// Whether the tag's name after any prefix is `lowerName`, ASCII case ignored.
bool tagHasLocalName(QStringView text, const HTMLScanner::TagMatch& tag, QLatin1StringView lowerName)
{
    const qsizetype nameStart = tag.start + (tag.kind == HTMLScanner::TagKind::close ? 2 : 1);
    return hasLocalName(text.sliced(nameStart, tag.nameEnd - nameStart), lowerName);
}

QStringView tagAttributes(QStringView text, const HTMLScanner::TagMatch& tag)
{
    qsizetype end = tag.end - 1;
    if (tag.kind == HTMLScanner::TagKind::selfClosing) {
        --end;
    }
    return end > tag.nameEnd ? text.sliced(tag.nameEnd, end - tag.nameEnd) : QStringView();
}

// The navigation document read by a tolerant scan of its tags, for documents that are not
// well-formed XML. Every search moves forward, so the text is looked at a bounded number
// of times.
QList<RawTOCEntry> scanNavHTML(const QString& html, const QString& navBaseHref)
{
    const QStringView text(html);
    HTMLScanner::NextCharFinder nextGreater(text, u'>');

    // The first nav tag, and the first that names the table of contents.
    std::optional<qsizetype> firstBody;
    std::optional<qsizetype> tocBody;
    for (qsizetype at = HTMLScanner::nextTagOpen(text, 0); at != HTMLScanner::npos && !tocBody;
         at = HTMLScanner::nextTagOpen(text, at + 1)) {
        const auto tag = HTMLScanner::anyTagAt(text, at, nextGreater);
        if (!tag || tag->kind == HTMLScanner::TagKind::close || !tagHasLocalName(text, *tag, QLatin1StringView("nav"))) {
            continue;
        }
        bool isToc = false;
        HTMLScanner::forEachAttribute(tagAttributes(text, *tag), [&](QStringView name, QStringView value, bool) {
            isToc = namesTableOfContents(name, ArticleExtractorEngine::decodeHTMLAttribute(value.toString()));
            return !isToc;
        });
        if (isToc) {
            tocBody = tag->end;
        } else if (!firstBody) {
            firstBody = tag->end;
        }
        at = tag->end - 1;
    }
    // The body runs to the first "</nav>" after the tag; a nav that never closes has none.
    qsizetype bodyStart = -1;
    qsizetype bodyEnd = -1;
    for (const std::optional<qsizetype>& start : { tocBody, firstBody }) {
        if (start) {
            bodyEnd = indexOfIgnoringCase(text, *start, QLatin1StringView("</nav>"));
            if (bodyEnd >= 0) {
                bodyStart = *start;
                break;
            }
        }
    }
    if (bodyStart < 0) {
        return {};
    }

    const QStringView body = text.sliced(bodyStart, bodyEnd - bodyStart);
    HTMLScanner::NextCharFinder bodyGreater(body, u'>');
    NavLinks links(navBaseHref);
    for (qsizetype at = HTMLScanner::nextTagOpen(body, 0); at != HTMLScanner::npos;
         at = HTMLScanner::nextTagOpen(body, at)) {
        const auto tag = HTMLScanner::anyTagAt(body, at, bodyGreater);
        if (!tag) {
            ++at;
            continue;
        }
        at = tag->end;
        if (tag->kind != HTMLScanner::TagKind::open || !tagHasLocalName(body, *tag, QLatin1StringView("a"))) {
            continue;
        }
        std::optional<QString> href;
        HTMLScanner::forEachAttribute(tagAttributes(body, *tag), [&](QStringView attributeName, QStringView value, bool) {
            if (attributeName.compare(QLatin1StringView("href"), Qt::CaseInsensitive) == 0) {
                href = ArticleExtractorEngine::decodeHTMLAttribute(value.toString());
                return false;
            }
            return true;
        });
        if (!href || href->isEmpty()) {
            continue;
        }
        // The label runs to the first "</a>"; when there is none, no later link closes either.
        const qsizetype close = indexOfIgnoringCase(body, tag->end, QLatin1StringView("</a>"));
        if (close < 0) {
            break;
        }
        const QString label = ArticleExtractorEngine::stripHTMLTags(body.sliced(tag->end, close - tag->end).toString(), false);
        links.add(*href, ArticleExtractorEngine::decodeHTMLEntities(label));
        at = close + 4;
    }
    return links.take();
}

// Text of an SVG page: each text element is one paragraph.
class SVGPageReader {
public:
    SVGPageReader(const QUrl& baseURL, const std::function<bool(const QString&)>& keepImage)
        : m_baseURL(baseURL), m_keepImage(keepImage)
    {
    }

    void onToken(const QXmlStreamReader& reader, int depth)
    {
        switch (reader.tokenType()) {
        case QXmlStreamReader::StartElement: {
            const QStringView name = reader.qualifiedName();
            if (m_textDepth > 0) {
                // A piece placed on a line of its own starts a new word.
                if (hasLocalName(name, QLatin1StringView("tspan")) && placesOnNewLine(reader.attributes())) {
                    m_text += QLatin1Char(' ');
                }
            } else if (hasLocalName(name, QLatin1StringView("text"))) {
                m_textDepth = depth;
                m_text.clear();
            } else if (hasLocalName(name, QLatin1StringView("image"))) {
                addImage(reader.attributes());
            }
            break;
        }
        case QXmlStreamReader::Characters:
            if (m_textDepth > 0) {
                m_text += reader.text();
            }
            break;
        case QXmlStreamReader::EntityReference:
            if (m_textDepth > 0) {
                m_text += undeclaredEntityText(reader);
            }
            break;
        case QXmlStreamReader::EndElement:
            if (m_textDepth > 0 && depth == m_textDepth) {
                finishText();
            }
            break;
        default:
            break;
        }
    }

    QList<ReadingContentBlock> take()
    {
        finishText();
        return std::move(m_blocks);
    }

private:
    static bool placesOnNewLine(const QXmlStreamAttributes& attributes)
    {
        for (const QXmlStreamAttribute& attribute : attributes) {
            const QStringView name = attribute.qualifiedName();
            if (name == QLatin1StringView("x") || name == QLatin1StringView("y") || name == QLatin1StringView("dy")) {
                return true;
            }
        }
        return false;
    }

    void finishText()
    {
        if (m_textDepth == 0) {
            return;
        }
        m_textDepth = 0;
        const QString text = PlimTextUtils::replacingLoneSurrogates(ArticleExtractorEngine::cleanWhitespace(m_text));
        if (!text.isEmpty()) {
            m_blocks.append(ReadingContentBlock::paragraph(PlimTextUtils::newUuid(), text));
        }
        m_text.clear();
    }

    void addImage(const QXmlStreamAttributes& attributes)
    {
        QString source;
        for (const QXmlStreamAttribute& attribute : attributes) {
            if (hasLocalName(attribute.qualifiedName(), QLatin1StringView("href"))) {
                source = PlimTextUtils::trimmedWhitespace(attribute.value().toString());
                break;
            }
        }
        if (source.isEmpty()) {
            return;
        }
        const QUrl reference(source, QUrl::TolerantMode);
        if (!reference.isValid()) {
            return;
        }
        const QString url = QString::fromUtf8(m_baseURL.resolved(reference).toEncoded());
        if (m_keepImage(url)) {
            m_blocks.append(ReadingContentBlock::image(PlimTextUtils::newUuid(), url, std::nullopt));
        }
    }

    QUrl m_baseURL;
    const std::function<bool(const QString&)>& m_keepImage;
    QList<ReadingContentBlock> m_blocks;
    int m_textDepth = 0; // element depth of the open text element, 0 when none
    QString m_text;
};

} // namespace

QList<OPFManifestItem> ParsedOPF::orderedManifest() const
{
    QList<OPFManifestItem> items;
    for (const QString& id : manifestOrder) {
        const auto found = manifest.constFind(id);
        if (found != manifest.constEnd()) {
            items.append(*found);
        }
    }
    return items;
}

namespace EBookEPUBPackage {

std::optional<QString> parseContainerRootfile(const QByteArray& data)
{
    std::optional<QString> package; // the first rootfile that is a package document
    std::optional<QString> last;    // the last rootfile of any kind
    const bool wellFormed = readElements(
        data,
        [&](const QString& name, const QXmlStreamReader& reader) {
            const QString path = attribute(reader, QLatin1StringView("full-path"));
            if (name != QStringLiteral("rootfile") || path.isEmpty()) {
                return;
            }
            last = path;
            const QString mediaType = attribute(reader, QLatin1StringView("media-type")).trimmed();
            if (!package && mediaType.compare(packageMediaType, Qt::CaseInsensitive) == 0) {
                package = path;
            }
        },
        [](const QString&, const QString&) { });
    if (!wellFormed) {
        return std::nullopt;
    }
    return package ? package : last;
}

std::optional<std::pair<EBookEngineError::Limit, qint64>> xmlLimitMet(const QByteArray& data)
{
    using Limit = EBookEngineError::Limit;
    if (const auto problem = XMLReaderGuard::check(data)) {
        switch (problem->kind) {
        case XMLReaderGuard::Problem::Kind::entityExpansion:
            return std::pair { Limit::entityExpansion, FeedEntityBudget::maxExpandedCharacters };
        case XMLReaderGuard::Problem::Kind::markupDeclarations:
            return std::pair { Limit::markupDeclarations, qint64(0) };
        case XMLReaderGuard::Problem::Kind::attributesPerTag:
            return std::pair { Limit::attributesPerTag, qint64(XMLReaderGuard::maxAttributesPerTag) };
        }
    }
    QXmlStreamReader reader(data);
    reader.setNamespaceProcessing(false);
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement && ++depth > XMLReaderGuard::maxElementDepth) {
            return std::pair { Limit::elementDepth, qint64(XMLReaderGuard::maxElementDepth) };
        }
        if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
    HTMLScanner::addScanWork(reader.characterOffset());
    return std::nullopt;
}

std::optional<ParsedOPF> parseOPF(const QByteArray& data)
{
    ParsedOPF opf;
    const auto onStart = [&](const QString& name, const QXmlStreamReader& reader) {
        if (name == QStringLiteral("meta")) {
            const QString content = attribute(reader, QLatin1StringView("content"));
            if (attribute(reader, QLatin1StringView("name")).toLower() == QStringLiteral("cover") && !content.isEmpty()) {
                opf.coverMetaID = content;
            }
        } else if (name == QStringLiteral("item")) {
            const QXmlStreamAttributes attributes = reader.attributes();
            if (attributes.hasAttribute(QStringLiteral("id")) && attributes.hasAttribute(QStringLiteral("href"))) {
                OPFManifestItem item { attribute(reader, QLatin1StringView("id")),
                                       attribute(reader, QLatin1StringView("href")),
                                       attribute(reader, QLatin1StringView("media-type")),
                                       attribute(reader, QLatin1StringView("properties")) };
                if (!opf.manifest.contains(item.id)) {
                    opf.manifestOrder.append(item.id);
                }
                opf.manifest.insert(item.id, item);
            }
        } else if (name == QStringLiteral("spine")) {
            const QString toc = attribute(reader, QLatin1StringView("toc"));
            if (!toc.isEmpty()) {
                opf.spineTOCID = toc;
            }
        } else if (name == QStringLiteral("itemref")) {
            const QString idref = attribute(reader, QLatin1StringView("idref"));
            if (!idref.isEmpty()) {
                const bool linear = attribute(reader, QLatin1StringView("linear")).toLower() != QStringLiteral("no");
                opf.spineItemRefs.append(OPFSpineRef { idref, linear });
            }
        }
    };
    const auto onEnd = [&](const QString& name, const QString& currentText) {
        const QString text = cleanedText(currentText, name == QStringLiteral("description")
                                                          ? EBookEPUBPackage::maxDescriptionCharacters
                                                          : EBookEPUBPackage::maxLabelCharacters);
        if (text.isEmpty()) {
            return;
        }
        if (name == QStringLiteral("title") && opf.title.isEmpty()) {
            opf.title = text;
        } else if (name == QStringLiteral("creator") && !opf.author) {
            opf.author = text;
        } else if (name == QStringLiteral("description") && !opf.description) {
            // Packages often hold the publisher's blurb as escaped HTML: one that plainly holds
            // HTML elements is read as HTML (its own references decoded then), else as text.
            if (ArticleExtractorEngine::htmlElementsIn(currentText) != ArticleExtractorEngine::HTMLElementsInText::none) {
                const QString plain = EBookEPUBPackage::cappedLabel(ArticleExtractorEngine::plainTextOfHTML(currentText),
                                                                    EBookEPUBPackage::maxDescriptionCharacters);
                if (!plain.isEmpty()) {
                    opf.description = plain;
                }
            } else {
                opf.description = text;
            }
        }
    };
    if (!readElements(data, onStart, onEnd)) {
        return std::nullopt;
    }
    return opf;
}

QList<RawTOCEntry> parseNCX(const QByteArray& data)
{
    QList<RawTOCEntry> entries;
    qint64 navDepth = 0;
    QString currentTitle;
    bool insideNavLabel = false;
    const auto onStart = [&](const QString& name, const QXmlStreamReader& reader) {
        if (name.endsWith(QStringLiteral("navpoint"))) {
            ++navDepth;
            currentTitle.clear();
        } else if (name.endsWith(QStringLiteral("navlabel"))) {
            insideNavLabel = true;
        } else if (name.endsWith(QStringLiteral("content"))) {
            // Every content element counts, so page-list targets are taken in too.
            const QString source = attribute(reader, QLatin1StringView("src"));
            if (!source.isEmpty() && source.size() <= EBookEPUBPackage::maxHrefCharacters) {
                entries.append(RawTOCEntry { currentTitle.isEmpty() ? source : currentTitle, source,
                                             std::max<qint64>(navDepth - 1, 0) });
            }
        }
    };
    const auto onEnd = [&](const QString& name, const QString& currentText) {
        if (name.endsWith(QStringLiteral("text")) && insideNavLabel) {
            const QString text = cleanedText(currentText);
            if (!text.isEmpty()) {
                currentTitle = text;
            }
        } else if (name.endsWith(QStringLiteral("navlabel"))) {
            insideNavLabel = false;
        } else if (name.endsWith(QStringLiteral("navpoint"))) {
            navDepth = std::max<qint64>(navDepth - 1, 0);
        }
    };
    if (!readElements(data, onStart, onEnd)) {
        return {};
    }
    return entries;
}

QList<RawTOCEntry> parseEPUB3NavHTML(const QString& html, const QString& navBaseHref)
{
    if (auto entries = readNavXML(html, navBaseHref)) {
        return *entries;
    }
    return scanNavHTML(html, navBaseHref);
}

QList<RawTOCEntry> parseEPUB3NavDocument(const QByteArray& data, const QString& navBaseHref)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString html = utf8.decode(data);
    if (utf8.hasError()) {
        return {};
    }
    return parseEPUB3NavHTML(html, navBaseHref);
}

QList<ReadingContentBlock> parseSVGPage(const QByteArray& data, const QUrl& baseURL,
                                        const std::function<bool(const QString&)>& keepImage)
{
    SVGPageReader page(baseURL, keepImage);
    readXML(data, [&](const QXmlStreamReader& reader, int depth) {
        page.onToken(reader, depth);
        return true;
    });
    return page.take();
}

QString withoutControlCharacters(const QString& text)
{
    const auto isDropped = [](char16_t u) {
        return (u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') || char16_t(u - 0x7F) <= char16_t(0x9F - 0x7F);
    };
    const char16_t* const source = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype size = text.size();
    qsizetype first = 0;
#if defined(__SSE2__)
    // Whole chapters pass through here and almost never hold such a character: eight at a
    // time are compared, and the exact place is looked for only in a group that has one.
    const __m128i zero = _mm_setzero_si128();
    for (; first + 8 <= size; first += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + first));
        // u <= 0x1F, and 0x7F <= u <= 0x9F (u - 0x7F <= 0x20, wrapping), compared unsigned.
        const __m128i control = _mm_cmpeq_epi16(_mm_subs_epu16(v, _mm_set1_epi16(0x1F)), zero);
        const __m128i kept = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16(u'\t')),
                                                       _mm_cmpeq_epi16(v, _mm_set1_epi16(u'\n'))),
                                          _mm_cmpeq_epi16(v, _mm_set1_epi16(u'\r')));
        const __m128i c1 = _mm_cmpeq_epi16(
            _mm_subs_epu16(_mm_sub_epi16(v, _mm_set1_epi16(0x7F)), _mm_set1_epi16(0x9F - 0x7F)), zero);
        if (_mm_movemask_epi8(_mm_or_si128(_mm_andnot_si128(kept, control), c1)) != 0) {
            break;
        }
    }
#endif
    while (first < size && !isDropped(source[first])) {
        ++first;
    }
    if (first == size) {
        return text;
    }
    QString kept(size, Qt::Uninitialized);
    char16_t* const out = reinterpret_cast<char16_t*>(kept.data());
    std::copy(source, source + first, out);
    qsizetype written = first;
    for (qsizetype i = first; i < size; ++i) {
        if (!isDropped(source[i])) {
            out[written++] = source[i];
        }
    }
    kept.truncate(written);
    return kept;
}

QString cappedLabel(const QString& text, qsizetype maxCharacters)
{
    QString kept = PlimTextUtils::replacingLoneSurrogates(withoutControlCharacters(text));
    if (kept.size() > maxCharacters) {
        qsizetype size = maxCharacters;
        if (size > 0 && kept.at(size - 1).isHighSurrogate()) {
            --size;
        }
        kept.truncate(size);
    }
    return kept;
}

QString percentDecoded(const QString& text)
{
    if (!text.contains(QLatin1Char('%'))) {
        return text;
    }
    const QByteArray utf8 = text.toUtf8();
    QByteArray bytes;
    bytes.reserve(utf8.size());
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8[i] != '%') {
            bytes.append(utf8[i]);
            continue;
        }
        const auto hexValue = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        const int high = i + 1 < utf8.size() ? hexValue(utf8[i + 1]) : -1;
        const int low = i + 2 < utf8.size() ? hexValue(utf8[i + 2]) : -1;
        if (high < 0 || low < 0) {
            return text;
        }
        bytes.append(char(high * 16 + low));
        i += 2;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString decoded = decoder.decode(bytes);
    return decoder.hasError() ? text : decoded;
}

QString normalizeHref(const QString& href)
{
    HTMLScanner::addScanWork(href.size());
    const QStringList pieces = href.split(QLatin1Char('#'), Qt::SkipEmptyParts);
    QString key = pieces.isEmpty() ? href : pieces.first();
    key = percentDecoded(key);
    qsizetype start = 0;
    qsizetype end = key.size();
    const auto trimmable = [](QChar c) { return c == QLatin1Char('.') || c == QLatin1Char('/'); };
    while (start < end && trimmable(key.at(start))) {
        ++start;
    }
    while (end > start && trimmable(key.at(end - 1))) {
        --end;
    }
    return key.mid(start, end - start).toLower();
}

} // namespace EBookEPUBPackage
