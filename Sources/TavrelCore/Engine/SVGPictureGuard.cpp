#include "SVGPictureGuard.h"

#include "XMLReaderGuard.h"

#include <QBuffer>
#include <QImageReader>
#include <QUrl>
#include <QXmlStreamReader>

#include <archive.h>

#include <memory>
#include <optional>

namespace SVGPictureGuard {

namespace {

bool isGzip(QByteArrayView bytes)
{
    return bytes.size() >= 2 && quint8(bytes[0]) == 0x1f && quint8(bytes[1]) == 0x8b;
}

// The gzip data unpacked, stopping as soon as it passes `maxBytes`: a few kilobytes can
// unpack to gigabytes.
std::expected<QByteArray, QString> gunzip(const QByteArray& bytes, qsizetype maxBytes)
{
    const std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), &archive_read_free);
    if (!reader) {
        return std::unexpected(QStringLiteral("out of memory"));
    }
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_raw(reader.get());
    archive_entry* entry = nullptr;
    if (archive_read_open_memory(reader.get(), bytes.constData(), size_t(bytes.size())) != ARCHIVE_OK
        || archive_read_next_header(reader.get(), &entry) != ARCHIVE_OK
        || archive_filter_code(reader.get(), 0) != ARCHIVE_FILTER_GZIP) {
        return std::unexpected(QStringLiteral("the compressed picture cannot be unpacked"));
    }
    // libarchive unpacks layer after layer (gzip and the plain read make two); the module
    // unpacks once, so a second layer is no picture it would draw.
    if (archive_filter_count(reader.get()) != 2) {
        return std::unexpected(QStringLiteral("the picture is compressed twice"));
    }
    QByteArray text;
    char chunk[64 * 1024];
    for (;;) {
        const la_ssize_t read = archive_read_data(reader.get(), chunk, sizeof chunk);
        if (read < 0) {
            return std::unexpected(QStringLiteral("the compressed picture cannot be unpacked"));
        }
        if (read == 0) {
            return text;
        }
        if (text.size() + read > maxBytes) {
            return std::unexpected(QStringLiteral("the picture unpacks to more than %1 bytes").arg(maxBytes));
        }
        text.append(chunk, read);
    }
}

// The bytes of an inline address as the SVG module decodes them for an <image> (the
// percent-encoding of the whole address undone, then base64 when the media type says so),
// or nothing when it would not take the address as inline data.
std::optional<QByteArray> inlinePayload(const QString& address)
{
    const QUrl url(address);
    if (url.scheme() != QLatin1StringView("data") || !url.host().isEmpty()) {
        return std::nullopt;
    }
    const QByteArray data = QByteArray::fromPercentEncoding(url.url(QUrl::FullyEncoded | QUrl::RemoveScheme).toLatin1());
    const qsizetype comma = data.indexOf(',');
    if (comma < 0) {
        return QByteArray();
    }
    const QByteArray payload = data.mid(comma + 1);
    if (data.left(comma).trimmed().toLower().endsWith(";base64")) {
        return QByteArray::fromBase64(payload);
    }
    return payload;
}

// The bytes' format as QImageReader tells it from them alone.
QByteArray detectedFormat(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return QImageReader(&buffer).format();
}

// The name after a namespace prefix: the module reads with namespaces off, so a prefixed
// name is one it may or may not know; both are checked.
QStringView localPart(QStringView name)
{
    return name.sliced(name.lastIndexOf(u':') + 1);
}

// Why the picture an <image> refers to (`address`, as written) must not be drawn, or
// nothing. The module takes an address that starts with "data" as inline data and loads
// any other as a file (relative ones from the working folder).
std::optional<QString> referenceProblem(QStringView address)
{
    const QString trimmed = address.trimmed().toString();
    const std::optional<QByteArray> payload = trimmed.startsWith(QLatin1StringView("data")) ? inlinePayload(trimmed)
                                                                                              : std::nullopt;
    if (!payload) {
        return QStringLiteral("The picture draws a file or web address");
    }
    if (isGzip(*payload) || isSVGFormat(detectedFormat(*payload))) {
        return QStringLiteral("The picture draws an SVG picture of its own");
    }
    return std::nullopt;
}

// Why the checked text must not be drawn, read as the module reads it: its elements
// nested too deep, or an <image> (or filter image) that refers to what must not be drawn.
// The module stops reading at the first error, as this does.
std::optional<QString> structureProblem(const QByteArray& text)
{
    QXmlStreamReader reader(text);
    reader.setNamespaceProcessing(false);
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::EndElement) {
            --depth;
            continue;
        }
        if (token != QXmlStreamReader::StartElement) {
            continue;
        }
        if (XMLReaderGuard::nestedTooDeep(reader, ++depth)) {
            return reader.errorString();
        }
        const QStringView name = localPart(reader.name());
        if (name.compare(QLatin1StringView("image"), Qt::CaseInsensitive) != 0
            && name.compare(QLatin1StringView("feImage"), Qt::CaseInsensitive) != 0) {
            continue;
        }
        const QXmlStreamAttributes attributes = reader.attributes();
        for (const QXmlStreamAttribute& attribute : attributes) {
            if (localPart(attribute.qualifiedName()).compare(QLatin1StringView("href"), Qt::CaseInsensitive) != 0) {
                continue;
            }
            if (auto problem = referenceProblem(attribute.value())) {
                return problem;
            }
        }
    }
    return std::nullopt;
}

} // namespace

bool isSVGFormat(const QByteArray& format)
{
    return format.toLower().startsWith("svg");
}

std::expected<QByteArray, QString> checkedText(const QByteArray& bytes, qsizetype maxBytes)
{
    QByteArray text;
    if (isGzip(bytes)) {
        auto unpacked = gunzip(bytes, maxBytes);
        if (!unpacked) {
            return unpacked;
        }
        // The module would unpack what starts like gzip once more, past this check.
        if (isGzip(*unpacked)) {
            return std::unexpected(QStringLiteral("the picture is compressed twice"));
        }
        text = std::move(*unpacked);
    } else if (bytes.size() > maxBytes) {
        return std::unexpected(QStringLiteral("the picture is larger than %1 bytes").arg(maxBytes));
    } else {
        text = bytes;
    }
    if (const auto problem = XMLReaderGuard::check(text)) {
        return std::unexpected(problem->message);
    }
    if (const auto problem = structureProblem(text)) {
        return std::unexpected(*problem);
    }
    return text;
}

} // namespace SVGPictureGuard
