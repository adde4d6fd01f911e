#include "WebBodyCheck.h"

#include <algorithm>

namespace WebBodyCheck {

namespace {

constexpr qsizetype sniffedBytes = 4096;

bool isTextMediaType(const QByteArray& mimeType)
{
    return mimeType.isEmpty() || mimeType.startsWith("text/") || mimeType == "application/xhtml+xml"
        || mimeType == "application/xml" || mimeType.endsWith("+xml") || mimeType == "application/octet-stream"
        || mimeType == "binary/octet-stream" || mimeType == "application/unknown" || mimeType == "unknown/unknown";
}

bool isWideText(QByteArrayView body, const QByteArray& charset)
{
    const QByteArray name = charset.trimmed().toLower();
    if (name.startsWith("utf-16") || name.startsWith("utf-32") || name.startsWith("utf16") || name.startsWith("utf32")
        || name == "ucs-2" || name == "unicode") {
        return true;
    }
    return body.startsWith("\xFF\xFE") || body.startsWith("\xFE\xFF") || body.startsWith(QByteArrayView("\0\0\xFE\xFF", 4));
}

bool isBinaryByte(unsigned char byte)
{
    return byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\f' && byte != '\r' && byte != 0x1B;
}

} // namespace

std::optional<QByteArray> nonTextKind(QByteArrayView body, const QByteArray& mimeType, const QByteArray& charset)
{
    if (!isTextMediaType(mimeType)) {
        return mimeType;
    }
    if (isWideText(body, charset)) {
        return std::nullopt;
    }
    const QByteArrayView head = body.first(std::min(body.size(), sniffedBytes));
    qsizetype binary = 0;
    for (const char c : head) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0) {
            return QByteArray();
        }
        if (isBinaryByte(byte)) {
            ++binary;
        }
    }
    // A few stray controls in a short page are slips, not binary data.
    if (binary > 4 && binary * 100 > head.size()) {
        return QByteArray();
    }
    return std::nullopt;
}

} // namespace WebBodyCheck
