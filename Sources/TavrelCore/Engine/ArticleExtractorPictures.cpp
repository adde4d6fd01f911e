// Article extraction, pictures: which images of a web page are kept (tracking pixels and
// favicons refused, alt text a machine wrote dropped), at which address (the one a page
// shows once its scripts ran: lazy loading's real address, a srcset's candidate for the
// reader's column), and which text is their caption: a figure's figcaption, and caption or
// credit elements beside an image.

#include "ArticleExtractorEngine.h"
#include "ArticleExtractorInternal.h"
#include "HTMLScanner.h"
#include "ReadSettings.h"

#include <algorithm>
#include <cmath>

using namespace HTMLScanner;
using namespace ArticleExtractorInternal;

namespace {

constexpr QLatin1StringView trackerWords[] = {
    QLatin1StringView("pixel"), QLatin1StringView("tracker"), QLatin1StringView("1x1"),
    QLatin1StringView("favicon"),
};

// A width or height written as a whole decimal number below 3.
bool isTinyDimension(const std::optional<QString>& value)
{
    if (!value || value->isEmpty()) {
        return false;
    }
    qsizetype start = (value->front() == u'+' || value->front() == u'-') ? 1 : 0;
    if (start == value->size()) {
        return false;
    }
    for (qsizetype i = start; i < value->size(); ++i) {
        if (value->at(i) < u'0' || value->at(i) > u'9') {
            return false;
        }
    }
    bool ok = false;
    const qint64 number = value->toLongLong(&ok);
    return ok && number < 3;
}

bool isLikelyTrackerImage(const QString& source, QStringView attributes)
{
    const QString lower = source.toLower();
    for (const QLatin1StringView word : trackerWords) {
        if (lower.contains(word)) {
            return true;
        }
    }
    return isTinyDimension(ArticleExtractorEngine::extractAttribute(QStringLiteral("width"), attributes))
        || isTinyDimension(ArticleExtractorEngine::extractAttribute(QStringLiteral("height"), attributes));
}

// ---- Addresses of web pictures

// The white space of a srcset (ASCII white space, as browsers read it).
bool isSrcsetSpace(QChar c)
{
    const char16_t u = c.unicode();
    return u == u' ' || u == u'\t' || u == u'\n' || u == u'\f' || u == u'\r';
}

bool isDataAddress(QStringView address)
{
    qsizetype start = 0;
    while (start < address.size() && isSpace(address[start].unicode())) {
        ++start;
    }
    return address.sliced(start).startsWith(QLatin1StringView("data:"), Qt::CaseInsensitive);
}

// An address worth loading: not empty, and no data: address (a placeholder, or a picture
// written into the page, which is never stored).
bool isUsableAddress(std::optional<QStringView> address)
{
    return address && std::any_of(address->begin(), address->end(), [](QChar c) { return !isSpace(c.unicode()); })
        && !isDataAddress(*address);
}

// An address that names a stand-in lazy loading shows until the real picture comes.
bool namesPlaceholder(QStringView address)
{
    static constexpr QLatin1StringView words[] = {
        QLatin1StringView("placeholder"), QLatin1StringView("lazy"),  QLatin1StringView("1x1"),
        QLatin1StringView("blank"),       QLatin1StringView("spacer"), QLatin1StringView("transparent"),
    };
    // One look at each character of the path: most start no word.
    for (qsizetype at = 0; at < address.size() && address[at] != u'?' && address[at] != u'#'; ++at) {
        const char16_t first = fold(address[at].unicode());
        if (first != u'p' && first != u'l' && first != u'1' && first != u'b' && first != u's' && first != u't') {
            continue;
        }
        for (const QLatin1StringView word : words) {
            if (char16_t(word[0].unicode()) == first && at + word.size() <= address.size()
                && address.sliced(at, word.size()).compare(word, Qt::CaseInsensitive) == 0) {
                return true;
            }
        }
    }
    return false;
}

struct SrcsetCandidate {
    QStringView url;
    qint64 width = 0;    // a "w" descriptor; 0 when none
    double density = 1;  // an "x" descriptor (1 when neither is given)
};

// Reads a descriptor's number: a valid non-negative integer, or a valid floating-point
// number with `fraction`.
std::optional<double> descriptorNumber(QStringView text, bool fraction)
{
    if (text.isEmpty()) {
        return std::nullopt;
    }
    for (const QChar c : text) {
        const bool digit = c >= u'0' && c <= u'9';
        if (!digit && !(fraction && (c == u'.' || c == u'e' || c == u'E' || c == u'-' || c == u'+'))) {
            return std::nullopt;
        }
    }
    bool ok = false;
    const double value = fraction ? text.toDouble(&ok) : double(text.toLongLong(&ok));
    return ok && std::isfinite(value) ? std::optional(value) : std::nullopt;
}

// The candidates of a srcset, read as browsers read it: an address runs to white space
// (commas inside it are part of it; trailing ones end the candidate), then descriptors up
// to a comma outside parentheses. A candidate with a wrong or doubled descriptor is dropped.
std::vector<SrcsetCandidate> srcsetCandidates(QStringView text)
{
    std::vector<SrcsetCandidate> candidates;
    const qsizetype size = text.size();
    qsizetype at = 0;
    while (true) {
        while (at < size && (isSrcsetSpace(text[at]) || text[at] == u',')) {
            ++at;
        }
        if (at >= size) {
            break;
        }
        const qsizetype urlStart = at;
        while (at < size && !isSrcsetSpace(text[at])) {
            ++at;
        }
        QStringView url = text.sliced(urlStart, at - urlStart);
        std::vector<QStringView> descriptors;
        if (url.endsWith(u',')) {
            while (url.endsWith(u',')) {
                url.chop(1);
            }
        } else {
            enum class State { inDescriptor, inParentheses, afterDescriptor } state = State::inDescriptor;
            while (at < size && isSrcsetSpace(text[at])) {
                ++at;
            }
            qsizetype current = -1; // where the current descriptor began
            const auto finish = [&](qsizetype end) {
                if (current >= 0 && end > current) {
                    descriptors.push_back(text.sliced(current, end - current));
                }
                current = -1;
            };
            for (bool done = false; !done;) {
                if (at >= size) {
                    finish(size);
                    break;
                }
                const QChar c = text[at];
                switch (state) {
                case State::inDescriptor:
                    if (isSrcsetSpace(c)) {
                        finish(at);
                        state = State::afterDescriptor;
                    } else if (c == u',') {
                        finish(at);
                        done = true;
                    } else {
                        if (current < 0) {
                            current = at;
                        }
                        if (c == u'(') {
                            state = State::inParentheses;
                        }
                    }
                    ++at;
                    break;
                case State::inParentheses:
                    if (c == u')') {
                        state = State::inDescriptor;
                    }
                    ++at;
                    break;
                case State::afterDescriptor:
                    if (isSrcsetSpace(c)) {
                        ++at;
                    } else {
                        state = State::inDescriptor; // read the character again
                    }
                    break;
                }
            }
        }
        if (url.isEmpty()) {
            continue;
        }
        SrcsetCandidate candidate { url };
        bool hasWidth = false;
        bool hasDensity = false;
        bool hasHeight = false;
        bool wrong = false;
        for (const QStringView descriptor : descriptors) {
            const QChar last = descriptor.back();
            const QStringView number = descriptor.chopped(1);
            if (last == u'w' && !hasWidth && !hasDensity) {
                const auto width = descriptorNumber(number, false);
                wrong = !width || *width <= 0;
                candidate.width = width ? qint64(*width) : 0;
                hasWidth = true;
            } else if (last == u'x' && !hasWidth && !hasDensity && !hasHeight) {
                const auto density = descriptorNumber(number, true);
                wrong = !density || *density < 0;
                candidate.density = density.value_or(1);
                hasDensity = true;
            } else if (last == u'h' && !hasHeight && !hasDensity) {
                const auto height = descriptorNumber(number, false);
                wrong = !height || *height <= 0;
                hasHeight = true;
            } else {
                wrong = true;
            }
            if (wrong) {
                break;
            }
        }
        if (!wrong && !(hasHeight && !hasWidth)) {
            candidates.push_back(candidate);
        }
    }
    return candidates;
}

// The width of the reader's text column, which a picture fills.
double readerColumnWidth()
{
    static const double width = ReaderTypographySettings().columnMaxWidth;
    return width;
}

// The candidate of a srcset for the reader: the one whose width is nearest the column's
// (the wider of two as near), or without widths the one of the highest density. Data
// addresses are never candidates.
std::optional<QStringView> srcsetChoice(std::optional<QStringView> srcset)
{
    if (!srcset) {
        return std::nullopt;
    }
    const double column = readerColumnWidth();
    const std::vector<SrcsetCandidate> candidates = srcsetCandidates(*srcset);
    const SrcsetCandidate* best = nullptr;
    for (const SrcsetCandidate& candidate : candidates) {
        if (isDataAddress(candidate.url)) {
            continue;
        }
        if (!best) {
            best = &candidate;
            continue;
        }
        if ((candidate.width > 0) != (best->width > 0)) {
            if (candidate.width > 0) {
                best = &candidate; // widths say more than densities
            }
        } else if (candidate.width > 0) {
            const double distance = std::abs(double(candidate.width) - column);
            const double bestDistance = std::abs(double(best->width) - column);
            if (distance < bestDistance || (distance == bestDistance && candidate.width > best->width)) {
                best = &candidate;
            }
        } else if (candidate.density > best->density) {
            best = &candidate;
        }
    }
    return best ? std::optional(best->url) : std::nullopt;
}

// The attributes of an <img> or <source> that name its picture, as written (the first of a
// name counts, as in a browser).
struct PictureAttributes {
    std::optional<QStringView> src;
    std::optional<QStringView> dataSrc;
    std::optional<QStringView> dataLazySrc;
    std::optional<QStringView> dataOriginal;
    std::optional<QStringView> srcset;
    std::optional<QStringView> dataSrcset;
    std::optional<QStringView> dataLazySrcset;
    std::optional<QStringView> type;
};

PictureAttributes pictureAttributesOf(QStringView attributes)
{
    PictureAttributes found;
    forEachAttribute(attributes, [&](QStringView name, QStringView value, bool hasValue) {
        if (!hasValue) {
            return true;
        }
        const auto is = [&](QLatin1StringView wanted) { return name.compare(wanted, Qt::CaseInsensitive) == 0; };
        std::optional<QStringView>* slot = nullptr;
        switch (name.size()) {
        case 3:
            slot = is(QLatin1StringView("src")) ? &found.src : nullptr;
            break;
        case 4:
            slot = is(QLatin1StringView("type")) ? &found.type : nullptr;
            break;
        case 6:
            slot = is(QLatin1StringView("srcset")) ? &found.srcset : nullptr;
            break;
        case 8:
            slot = is(QLatin1StringView("data-src")) ? &found.dataSrc : nullptr;
            break;
        case 11:
            slot = is(QLatin1StringView("data-srcset")) ? &found.dataSrcset : nullptr;
            break;
        case 13:
            slot = is(QLatin1StringView("data-lazy-src")) ? &found.dataLazySrc
                : is(QLatin1StringView("data-original"))  ? &found.dataOriginal
                                                          : nullptr;
            break;
        case 16:
            slot = is(QLatin1StringView("data-lazy-srcset")) ? &found.dataLazySrcset : nullptr;
            break;
        default:
            break;
        }
        if (slot && !*slot) {
            *slot = value;
        }
        return true;
    });
    return found;
}

// The address a web picture shows once the page's scripts ran, as written (not yet
// resolved), and whether it is only a stand-in: the real address lazy loading keeps in
// data-src, data-lazy-src or data-original, else a candidate of its data-srcset or
// data-lazy-srcset, else src unless it names a placeholder, else a candidate of srcset,
// else a placeholder's src. A data: address is never one.
struct WebPictureSource {
    QStringView address;
    bool placeholder = false;
};

std::optional<WebPictureSource> webPictureSource(const PictureAttributes& picture)
{
    for (const std::optional<QStringView>& lazy : { picture.dataSrc, picture.dataLazySrc, picture.dataOriginal }) {
        if (isUsableAddress(lazy)) {
            return WebPictureSource { *lazy };
        }
    }
    for (const std::optional<QStringView>& lazySet : { picture.dataSrcset, picture.dataLazySrcset }) {
        if (const auto choice = srcsetChoice(lazySet)) {
            return WebPictureSource { *choice };
        }
    }
    const bool usableSrc = isUsableAddress(picture.src);
    if (usableSrc && !namesPlaceholder(*picture.src)) {
        return WebPictureSource { *picture.src };
    }
    if (const auto choice = srcsetChoice(picture.srcset)) {
        return WebPictureSource { *choice };
    }
    if (usableSrc) {
        return WebPictureSource { *picture.src, true };
    }
    return std::nullopt;
}

// Whether a <source> of a <picture> offers a type the reader draws (or names none).
bool isDrawableSourceType(std::optional<QStringView> type)
{
    static constexpr QLatin1StringView drawable[] = {
        QLatin1StringView("image/jpeg"), QLatin1StringView("image/jpg"), QLatin1StringView("image/png"),
        QLatin1StringView("image/gif"),  QLatin1StringView("image/webp"),
    };
    if (!type || type->trimmed().isEmpty()) {
        return true;
    }
    return std::any_of(std::begin(drawable), std::end(drawable),
                       [&](QLatin1StringView name) { return type->trimmed().compare(name, Qt::CaseInsensitive) == 0; });
}

// An <img> tag naming `address` (as written in an attribute, so quoted again), with the
// attributes of the tag it stands for.
QString imageTagFor(QStringView address, QStringView attributes)
{
    QString tag = QStringLiteral("<img src=\"");
    for (const QChar c : address) {
        if (c == u'"') {
            tag += QLatin1StringView("&quot;");
        } else {
            tag += c;
        }
    }
    tag += u'"';
    if (!attributes.isEmpty()) {
        tag += u' ';
        tag += attributes;
    }
    tag += u'>';
    return tag;
}

// Alt text that is no caption for a reader: a file name or address (what a publishing tool
// fills in by itself), or the TeX source of a formula drawn as a picture.
bool isMachineAltText(const QString& alt, const QString& source)
{
    static constexpr QLatin1StringView pictureSuffixes[] = {
        QLatin1StringView(".jpg"), QLatin1StringView(".jpeg"), QLatin1StringView(".png"), QLatin1StringView(".gif"),
        QLatin1StringView(".webp"), QLatin1StringView(".svg"), QLatin1StringView(".bmp"), QLatin1StringView(".tif"),
        QLatin1StringView(".tiff"), QLatin1StringView(".avif"), QLatin1StringView(".heic"),
    };
    const bool oneToken = std::none_of(alt.begin(), alt.end(), [](QChar c) { return isSpace(c.unicode()); });
    if (oneToken) {
        for (const QLatin1StringView suffix : pictureSuffixes) {
            if (alt.endsWith(suffix, Qt::CaseInsensitive) && alt.size() > suffix.size()) {
                return true;
            }
        }
        if (alt.startsWith(QLatin1StringView("http://"), Qt::CaseInsensitive)
            || alt.startsWith(QLatin1StringView("https://"), Qt::CaseInsensitive)) {
            return true;
        }
    }
    // The last part of the image's own address ("IMG_2041" for ".../IMG_2041.JPG?w=800").
    QStringView path(source);
    path = path.first(std::min({ path.size(), path.indexOf(u'?') < 0 ? path.size() : path.indexOf(u'?'),
                                 path.indexOf(u'#') < 0 ? path.size() : path.indexOf(u'#') }));
    const QStringView fileName = path.sliced(path.lastIndexOf(u'/') + 1);
    const qsizetype dot = fileName.lastIndexOf(u'.');
    const QStringView stem = dot > 0 ? fileName.first(dot) : fileName;
    const bool stemLooksMade = std::any_of(stem.begin(), stem.end(), [](QChar c) {
        return c.isDigit() || c == u'-' || c == u'_';
    });
    if (!stem.isEmpty()
        && (alt.compare(fileName, Qt::CaseInsensitive) == 0 || (stemLooksMade && alt.compare(stem, Qt::CaseInsensitive) == 0))) {
        return true;
    }
    // TeX: a control word ("\frac", "\displaystyle") beside braces, '^' or '_'.
    bool controlWord = false;
    bool texMark = false;
    for (qsizetype i = 0; i < alt.size(); ++i) {
        const char16_t c = alt[i].unicode();
        if (c == u'\\' && i + 1 < alt.size() && alt[i + 1].isLetter()) {
            controlWord = true;
        } else if (c == u'{' || c == u'}' || c == u'^' || c == u'_') {
            texMark = true;
        }
    }
    return controlWord && texMark;
}

// Whether a part of a class or id name names a picture's caption or credit: it ends in
// "caption" or "credit" ("wp-caption-text", "image-credit", "photoCaption").
bool namesCaption(QStringView part)
{
    static constexpr QLatin1StringView endings[] = {
        QLatin1StringView("caption"), QLatin1StringView("captions"), QLatin1StringView("credit"), QLatin1StringView("credits"),
    };
    return std::any_of(std::begin(endings), std::end(endings),
                       [&](QLatin1StringView ending) { return part.endsWith(ending, Qt::CaseInsensitive); });
}

} // namespace

std::optional<ArticleExtractorInternal::ImageReference>
ArticleExtractorInternal::imageReference(QStringView attributes, ImageTag tag, const QUrl& baseURL,
                                         const ArticleExtractorEngine::ImageURLFilter& keepImage)
{
    std::optional<QString> source;
    if (tag == ImageTag::svgImage) {
        // "href" also finds "xlink:href" (the name starts at a word boundary after the ':').
        source = ArticleExtractorEngine::extractAttribute(QStringLiteral("href"), attributes);
    } else if (tag == ImageTag::bookImage) {
        source = ArticleExtractorEngine::extractAttribute(QStringLiteral("src"), attributes);
        if (!source) {
            source = ArticleExtractorEngine::extractAttribute(QStringLiteral("data-src"), attributes);
        }
    } else if (const auto web = webPictureSource(pictureAttributesOf(attributes))) {
        source = web->address.toString();
    }
    if (!source || (tag == ImageTag::webImage && isLikelyTrackerImage(*source, attributes))) {
        return std::nullopt;
    }
    std::optional<QString> url = ArticleExtractorEngine::resolveURL(*source, baseURL);
    // Inline SVG is dropped however its address is written: scheme and media type are
    // caseless, and entities and spaces around it are gone once it is resolved. A web
    // picture never keeps a data: address at all (a lazy page's placeholder, or bytes
    // written into the page): only a book's own pictures may be written in.
    if (!url || url->startsWith(QLatin1StringView("data:image/svg"), Qt::CaseInsensitive)
        || (tag == ImageTag::webImage && isDataAddress(*url)) || !keepImage(*url)) {
        return std::nullopt;
    }
    ImageReference image { std::move(*url), std::nullopt };
    if (tag != ImageTag::svgImage) {
        if (const auto alt = ArticleExtractorEngine::extractAttribute(QStringLiteral("alt"), attributes)) {
            QString cleaned = ArticleExtractorEngine::cleanWhitespace(ArticleExtractorEngine::decodeHTMLAttribute(*alt));
            if (!cleaned.isEmpty() && !(tag == ImageTag::webImage && isMachineAltText(cleaned, *source))) {
                image.caption = std::move(cleaned);
            }
        }
    }
    return image;
}

bool ArticleExtractorInternal::marksCaption(QStringView attributes)
{
    return containsIgnoringCase(attributes, QLatin1StringView("caption"), QLatin1StringView("credit"))
        && hasClassOrIdPart(attributes, namesCaption);
}

FigureCaption ArticleExtractorInternal::figureCaptionOf(QStringView text, qsizetype openingEnd, qsizetype figureEnd,
                                                       NextCharFinder& nextGreater)
{
    FigureCaption figure;
    figure.figureEnd = figureEnd;
    const QStringView inside = text.sliced(openingEnd, figureEnd - openingEnd);
    addScanWork(inside.size());
    const qsizetype start = inside.indexOf(QLatin1StringView("<figcaption"), 0, Qt::CaseInsensitive);
    if (start < 0) {
        return figure;
    }
    const auto opening = matchTagAt(text, openingEnd + start, QLatin1StringView("figcaption"), false, nextGreater);
    if (!opening || opening->end > figureEnd) {
        return figure;
    }
    const qsizetype close = inside.indexOf(QLatin1StringView("</figcaption>"), opening->end - openingEnd, Qt::CaseInsensitive);
    if (close < 0) {
        return figure;
    }
    figure.captionStart = opening->start;
    figure.captionEnd = openingEnd + close + 13;
    figure.text = plainTextOf(text.sliced(opening->end, openingEnd + close - opening->end));
    return figure;
}

std::optional<std::pair<qsizetype, qsizetype>> CaptionElements::captionAt(qsizetype at, NextCharFinder& nextGreater,
                                                                          bool byName)
{
    static constexpr QLatin1StringView names[] = {
        QLatin1StringView("div"), QLatin1StringView("span"), QLatin1StringView("small"), QLatin1StringView("figcaption"),
    };
    for (std::size_t i = 0; i < std::size(names); ++i) {
        if (byName != (i == 3)) {
            continue;
        }
        const auto opening = matchTagAt(m_text, at, names[i], false, nextGreater);
        if (!opening || opening->kind != TagKind::open) {
            continue;
        }
        if (!byName && !marksCaption(attributesOf(m_text, *opening))) {
            return std::nullopt;
        }
        if (!m_ends[i]) {
            m_ends[i].emplace(m_text, names[i]);
        }
        const auto end = m_ends[i]->balancedEnd(at);
        if (!end || !isCaptionSized(at, *end)) {
            return std::nullopt;
        }
        return std::pair { opening->end, *end };
    }
    return std::nullopt;
}

bool CaptionElements::isCaptionSized(qsizetype begin, qsizetype end)
{
    if (!m_images) {
        m_images.emplace();
        addScanWork(m_text.size());
        for (qsizetype at = m_text.indexOf(QLatin1StringView("<img"), 0, Qt::CaseInsensitive); at >= 0;
             at = m_text.indexOf(QLatin1StringView("<img"), at + 4, Qt::CaseInsensitive)) {
            m_images->push_back(at);
        }
    }
    const auto image = std::lower_bound(m_images->begin(), m_images->end(), begin);
    if (image != m_images->end() && *image < end) {
        return false;
    }
    if (!m_words) {
        m_words.emplace(m_text);
    }
    return m_words->wordsIn(begin, end) * 2 <= m_words->total();
}

QString CaptionElements::textOf(QStringView inner)
{
    return ArticleExtractorEngine::cleanWhitespace(ArticleExtractorEngine::decodeHTMLEntities(
        ArticleExtractorEngine::stripHTMLTags(inner.toString(), true)));
}

void ArticleExtractorInternal::revealLazyPictures(QString& html)
{
    const QStringView text(html);
    NextCharFinder nextGreater(text, u'>');
    struct Replacement {
        qsizetype begin;
        qsizetype end;
        QString text;
    };
    std::vector<Replacement> replacements;
    // The last picture met (an <img>, or a <picture> element): where it begins and ends (-1
    // once a noscript was paired with it), and whether it shows a real picture (asked of an
    // <img> only when a noscript follows). A <noscript> holding an <img> right after it is
    // its copy for readers without scripts: the real picture when it shows only a stand-in,
    // else the same picture again (often at another size), never shown beside it.
    qsizetype pictureBegin = -1;
    qsizetype pictureEnd = -1;
    bool pictureShows = false;
    std::optional<TagMatch> lastImage; // the last picture's tag when it is an <img>
    // The first closing tag of a name at or after a place (neither element nests); once
    // none is found, none is looked for again, so the pass stays linear.
    struct ClosingTags {
        QLatin1StringView name;
        qsizetype from = -1;
        qsizetype found = -1;
        bool exhausted = false;
    };
    ClosingTags pictureEnds { QLatin1StringView("</picture") };
    ClosingTags noscriptEnds { QLatin1StringView("</noscript") };
    const auto endOfElement = [&](qsizetype from, ClosingTags& ends) -> qsizetype {
        if (ends.exhausted) {
            return -1;
        }
        if (ends.from < 0 || from < ends.from || ends.found < from) {
            ends.found = text.indexOf(ends.name, from, Qt::CaseInsensitive);
            addScanWork((ends.found < 0 ? text.size() : ends.found) - from);
            ends.from = from;
            ends.exhausted = ends.found < 0;
        }
        return ends.found;
    };
    for (qsizetype at = nextTagOpen(text, 0); at >= 0 && at + 1 < text.size();) {
        const char16_t first = fold(text[at + 1].unicode());
        if (first == u'i') {
            if (at + 2 < text.size() && fold(text[at + 2].unicode()) == u'm') {
                if (const auto tag = matchTagAt(text, at, QLatin1StringView("img"), false, nextGreater)) {
                    // Whether it shows only a stand-in is asked when a noscript follows.
                    lastImage = tag;
                    pictureBegin = at;
                    pictureEnd = tag->end;
                    at = nextTagOpen(text, tag->end);
                    continue;
                }
            }
        } else if (first == u'p' && at + 2 < text.size() && fold(text[at + 2].unicode()) == u'i') {
            const auto tag = matchTagAt(text, at, QLatin1StringView("picture"), false, nextGreater);
            const qsizetype close = tag && tag->kind == TagKind::open ? endOfElement(tag->end, pictureEnds) : -1;
            if (close >= 0) {
                // Its first drawable <source> with addresses, and its <img>.
                std::optional<QStringView> sourceChoice;
                std::optional<TagMatch> image;
                std::optional<WebPictureSource> imageSource;
                NextCharFinder innerGreater(text, u'>');
                for (qsizetype inner = nextTagOpen(text, tag->end); inner >= 0 && inner < close;
                     inner = nextTagOpen(text, inner + 1)) {
                    const char16_t innerFirst = fold(text[inner + 1].unicode());
                    if (innerFirst == u's' && !sourceChoice) {
                        if (const auto source = matchTagAt(text, inner, QLatin1StringView("source"), false, innerGreater)) {
                            const PictureAttributes attributes = pictureAttributesOf(attributesOf(text, *source));
                            if (isDrawableSourceType(attributes.type)) {
                                sourceChoice = srcsetChoice(attributes.dataSrcset);
                                if (!sourceChoice) {
                                    sourceChoice = srcsetChoice(attributes.srcset);
                                }
                            }
                        }
                    } else if (innerFirst == u'i' && !image) {
                        image = matchTagAt(text, inner, QLatin1StringView("img"), false, innerGreater);
                        if (image) {
                            imageSource = webPictureSource(pictureAttributesOf(attributesOf(text, *image)));
                        }
                    }
                }
                const bool imageShows = imageSource && !imageSource->placeholder;
                if (!imageShows && sourceChoice) {
                    // The picture as an <img> of its source's address, with the attributes of
                    // its own <img> (its alt text, size and class).
                    if (image) {
                        replacements.push_back({ image->start, image->end, imageTagFor(*sourceChoice, attributesOf(text, *image)) });
                    } else {
                        replacements.push_back({ close, close, imageTagFor(*sourceChoice, {}) });
                    }
                }
                const qsizetype closeEnd = nextGreater.next(close);
                const qsizetype end = closeEnd == npos ? text.size() : closeEnd + 1;
                lastImage.reset();
                pictureBegin = at;
                pictureEnd = end;
                pictureShows = imageShows || sourceChoice;
                at = nextTagOpen(text, end);
                continue;
            }
        } else if (first == u'n' && pictureEnd >= 0 && at + 2 < text.size() && fold(text[at + 2].unicode()) == u'o') {
            const auto tag = matchTagAt(text, at, QLatin1StringView("noscript"), false, nextGreater);
            const bool rightAfter = tag && tag->kind == TagKind::open
                && std::all_of(text.begin() + pictureEnd, text.begin() + at, [](QChar c) { return isSpace(c.unicode()); });
            const qsizetype close = rightAfter ? endOfElement(tag->end, noscriptEnds) : -1;
            if (close >= 0) {
                const QStringView inner = text.sliced(tag->end, close - tag->end);
                if (inner.contains(QLatin1StringView("<img"), Qt::CaseInsensitive)) {
                    if (lastImage) {
                        const auto source = webPictureSource(pictureAttributesOf(attributesOf(text, *lastImage)));
                        pictureShows = source && !source->placeholder;
                    }
                    // One picture, not two: the stand-in goes for what the noscript holds, or
                    // the noscript goes when the picture shows already.
                    const qsizetype closeEnd = nextGreater.next(close);
                    const qsizetype end = closeEnd == npos ? text.size() : closeEnd + 1;
                    if (pictureShows) {
                        replacements.push_back({ at, end, QString() });
                    } else {
                        replacements.push_back({ pictureBegin, end, inner.toString() });
                    }
                    pictureEnd = -1;
                    at = nextTagOpen(text, end);
                    continue;
                }
            }
        }
        at = nextTagOpen(text, at + 1);
    }
    if (replacements.empty()) {
        return;
    }
    QString result;
    result.reserve(html.size());
    qsizetype copied = 0;
    for (const Replacement& replacement : replacements) {
        result += text.sliced(copied, replacement.begin - copied);
        result += replacement.text;
        copied = replacement.end;
    }
    result += text.sliced(copied);
    html = std::move(result);
}
