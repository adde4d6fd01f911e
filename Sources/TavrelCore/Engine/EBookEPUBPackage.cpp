#include "EBookEPUBPackage.h"

#include "ArticleExtractorEngine.h"
#include "PlimTextUtils.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QXmlStreamReader>

namespace {

// Text of an element as the package parsers keep it: entities decoded, white space cleaned.
QString cleanedText(const QString& text)
{
    return ArticleExtractorEngine::cleanWhitespace(ArticleExtractorEngine::decodeHTMLEntities(text));
}

// Names arrive whole with their prefix ("dc:title"); external entities are never loaded.
class PackageXMLReader : public QXmlStreamReader {
public:
    explicit PackageXMLReader(const QByteArray& data) : QXmlStreamReader(data) { setNamespaceProcessing(false); }
};

// Runs the parser over `data`: `onStart(name, reader)` for every element start and
// `onEnd(name, text)` for every element end, with names in lower case and `text` the
// character data since the last start or end of any element. False when the document is
// not well-formed.
template <typename Start, typename End>
bool readElements(const QByteArray& data, Start&& onStart, End&& onEnd)
{
    PackageXMLReader reader(data);
    QString currentText;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            currentText.clear();
            onStart(reader.qualifiedName().toString().toLower(), reader);
            break;
        case QXmlStreamReader::Characters:
            currentText += reader.text();
            break;
        case QXmlStreamReader::EndElement:
            onEnd(reader.qualifiedName().toString().toLower(), currentText);
            currentText.clear();
            break;
        default:
            break;
        }
    }
    return !reader.hasError();
}

QString attribute(const QXmlStreamReader& reader, QLatin1StringView name)
{
    return reader.attributes().value(name).toString();
}

// ICU's "\s" (what the navigation patterns mean): tab, line feed, form feed, carriage
// return and the Unicode separators; PCRE2's own "\s" would also take U+000B and U+0085.
const QString whiteSpace = QStringLiteral("[\\t\\n\\f\\r\\p{Z}]");

QRegularExpression pattern(QString text)
{
    text.replace(QStringLiteral("\\s"), whiteSpace);
    return QRegularExpression(text, QRegularExpression::UseUnicodePropertiesOption);
}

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
    std::optional<QString> rootfile;
    const bool wellFormed = readElements(
        data,
        [&](const QString& name, const QXmlStreamReader& reader) {
            const QString path = attribute(reader, QLatin1StringView("full-path"));
            if (name.endsWith(QStringLiteral("rootfile")) && !path.isEmpty()) {
                rootfile = path; // the last one counts
            }
        },
        [](const QString&, const QString&) { });
    return wellFormed ? rootfile : std::nullopt;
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
        const QString text = cleanedText(currentText);
        if (text.isEmpty()) {
            return;
        }
        if ((name == QStringLiteral("dc:title") || name == QStringLiteral("title")) && opf.title.isEmpty()) {
            opf.title = text;
        } else if ((name == QStringLiteral("dc:creator") || name == QStringLiteral("creator")) && !opf.author) {
            opf.author = text;
        } else if ((name == QStringLiteral("dc:description") || name == QStringLiteral("description"))
                   && !opf.description) {
            opf.description = text;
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
            if (!source.isEmpty()) {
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
    static const QRegularExpression tocNav =
        pattern(QStringLiteral("(?is)<nav[^>]*epub:type\\s*=\\s*[\"']toc[\"'][^>]*>(.*?)</nav>"));
    static const QRegularExpression anyNav = pattern(QStringLiteral("(?is)<nav[^>]*>(.*?)</nav>"));
    static const QRegularExpression link =
        pattern(QStringLiteral("(?is)<a[^>]*href\\s*=\\s*[\"']([^\"']+)[\"'][^>]*>(.*?)</a>"));
    static const QRegularExpression lineBreak = pattern(QStringLiteral("(?i)<br\\s*/?>"));
    static const QRegularExpression tag = pattern(QStringLiteral("<[^>]+>"));
    static const QRegularExpression spaces = pattern(QStringLiteral("\\s+"));

    QRegularExpressionMatch navMatch = tocNav.match(html);
    if (!navMatch.hasMatch()) {
        navMatch = anyNav.match(html);
        if (!navMatch.hasMatch()) {
            return {};
        }
    }
    const QString body = navMatch.captured(1);
    const qsizetype slash = navBaseHref.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash > 0 ? navBaseHref.left(slash) : QString();

    QList<RawTOCEntry> entries;
    QRegularExpressionMatchIterator links = link.globalMatch(body);
    while (links.hasNext()) {
        const QRegularExpressionMatch match = links.next();
        QString title = match.captured(2);
        title.replace(lineBreak, QStringLiteral(" "));
        title.remove(tag);
        title = ArticleExtractorEngine::decodeHTMLEntities(title);
        title.replace(spaces, QStringLiteral(" "));
        title = PlimTextUtils::trimmedWhitespace(title);
        if (title.isEmpty()) {
            continue;
        }
        const QString href = match.captured(1);
        entries.append(RawTOCEntry { title, folder.isEmpty() ? href : folder + QLatin1Char('/') + href, 0 });
    }
    return entries;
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
