// Article extraction, pictures: which images of a web page are kept (tracking pixels and
// favicons refused, alt text a machine wrote dropped) and which text is their caption: a
// figure's figcaption, and caption or credit elements beside an image.

#include "ArticleExtractorEngine.h"
#include "ArticleExtractorInternal.h"
#include "HTMLScanner.h"

#include <algorithm>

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
    } else {
        source = ArticleExtractorEngine::extractAttribute(QStringLiteral("src"), attributes);
        if (!source) {
            source = ArticleExtractorEngine::extractAttribute(QStringLiteral("data-src"), attributes);
        }
    }
    if (!source || (tag == ImageTag::webImage && isLikelyTrackerImage(*source, attributes))) {
        return std::nullopt;
    }
    std::optional<QString> url = ArticleExtractorEngine::resolveURL(*source, baseURL);
    // Inline SVG is dropped however its address is written: scheme and media type are
    // caseless, and entities and spaces around it are gone once it is resolved.
    if (!url || url->startsWith(QLatin1StringView("data:image/svg"), Qt::CaseInsensitive) || !keepImage(*url)) {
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
    figure.text = ArticleExtractorEngine::cleanWhitespace(ArticleExtractorEngine::decodeHTMLEntities(
        ArticleExtractorEngine::stripHTMLTags(text.sliced(opening->end, openingEnd + close - opening->end).toString(), false)));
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
