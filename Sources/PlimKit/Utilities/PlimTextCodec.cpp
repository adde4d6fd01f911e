#include "PlimTextCodec.h"

#include <QStringDecoder>
#include <QSysInfo>
#include <QtEndian>

#include <cerrno>
#include <iconv.h>

#include <array>
#include <utility>

namespace PlimTextCodec {

namespace {

// Labels browsers treat as another charset (the WHATWG encoding table), for the charsets we
// hand to iconv or decode ourselves. Labels not listed go to iconv as written.
struct Alias {
    const char* label;
    const char* name;
};

constexpr Alias aliases[] = {
    // UTF-8
    { "utf-8", "utf-8" }, { "utf8", "utf-8" }, { "unicode-1-1-utf-8", "utf-8" },
    { "unicode11utf8", "utf-8" }, { "unicode20utf8", "utf-8" }, { "x-unicode20utf8", "utf-8" },
    // UTF-16/32
    { "utf-16", "utf-16" }, { "utf16", "utf-16" }, { "utf-16le", "utf-16le" }, { "utf-16be", "utf-16be" },
    { "ucs-2", "utf-16le" }, { "unicode", "utf-16le" }, { "unicodefeff", "utf-16le" },
    { "iso-10646-ucs-2", "utf-16le" }, { "csunicode", "utf-16le" }, { "unicodefffe", "utf-16be" },
    { "utf-32", "utf-32" }, { "utf-32le", "utf-32le" }, { "utf-32be", "utf-32be" },
    // windows-1252 and the Latin-1 / ASCII labels that mean it on the web
    { "windows-1252", "windows-1252" }, { "cp1252", "windows-1252" }, { "x-cp1252", "windows-1252" },
    { "iso-8859-1", "windows-1252" }, { "iso8859-1", "windows-1252" }, { "iso88591", "windows-1252" },
    { "iso_8859-1", "windows-1252" }, { "iso_8859-1:1987", "windows-1252" }, { "iso-ir-100", "windows-1252" },
    { "latin1", "windows-1252" }, { "l1", "windows-1252" }, { "csisolatin1", "windows-1252" },
    { "cp819", "windows-1252" }, { "ibm819", "windows-1252" }, { "us-ascii", "windows-1252" },
    { "ascii", "windows-1252" }, { "ansi_x3.4-1968", "windows-1252" },
    // Turkish
    { "windows-1254", "CP1254" }, { "cp1254", "CP1254" }, { "x-cp1254", "CP1254" },
    { "iso-8859-9", "CP1254" }, { "iso8859-9", "CP1254" }, { "iso88599", "CP1254" },
    { "iso_8859-9", "CP1254" }, { "iso_8859-9:1989", "CP1254" }, { "iso-ir-148", "CP1254" },
    { "latin5", "CP1254" }, { "l5", "CP1254" }, { "csisolatin5", "CP1254" },
    // Thai
    { "windows-874", "CP874" }, { "dos-874", "CP874" }, { "tis-620", "CP874" },
    { "iso-8859-11", "CP874" }, { "iso8859-11", "CP874" }, { "iso885911", "CP874" },
    // Japanese
    { "shift_jis", "CP932" }, { "shift-jis", "CP932" }, { "sjis", "CP932" }, { "x-sjis", "CP932" },
    { "ms932", "CP932" }, { "ms_kanji", "CP932" }, { "windows-31j", "CP932" }, { "csshiftjis", "CP932" },
    { "euc-jp", "EUC-JP" }, { "x-euc-jp", "EUC-JP" }, { "cseucpkdfmtjapanese", "EUC-JP" },
    { "iso-2022-jp", "ISO-2022-JP" }, { "csiso2022jp", "ISO-2022-JP" },
    // Chinese
    { "gbk", "GB18030" }, { "x-gbk", "GB18030" }, { "gb2312", "GB18030" }, { "gb_2312", "GB18030" },
    { "gb_2312-80", "GB18030" }, { "csgb2312", "GB18030" }, { "chinese", "GB18030" },
    { "iso-ir-58", "GB18030" }, { "csiso58gb231280", "GB18030" }, { "gb18030", "GB18030" },
    { "big5", "BIG5-HKSCS" }, { "big5-hkscs", "BIG5-HKSCS" }, { "cn-big5", "BIG5-HKSCS" },
    { "csbig5", "BIG5-HKSCS" }, { "x-x-big5", "BIG5-HKSCS" },
    // Korean
    { "euc-kr", "CP949" }, { "cseuckr", "CP949" }, { "ks_c_5601-1987", "CP949" }, { "ks_c_5601-1989", "CP949" },
    { "ksc5601", "CP949" }, { "ksc_5601", "CP949" }, { "korean", "CP949" }, { "iso-ir-149", "CP949" },
    { "csksc56011987", "CP949" }, { "windows-949", "CP949" },
    // Cyrillic and Mac
    { "koi8-r", "KOI8-R" }, { "koi8_r", "KOI8-R" }, { "koi8", "KOI8-R" }, { "koi", "KOI8-R" },
    { "cskoi8r", "KOI8-R" }, { "koi8-u", "KOI8-U" }, { "koi8-ru", "KOI8-U" },
    { "macintosh", "MACINTOSH" }, { "mac", "MACINTOSH" }, { "x-mac-roman", "MACINTOSH" },
    { "csmacintosh", "MACINTOSH" },
};

// 0x80...0x9F of windows-1252; the five unassigned bytes map to their C1 controls.
constexpr std::array<char16_t, 32> windows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

std::optional<QString> decodeWithQt(QByteArrayView bytes, QStringConverter::Encoding encoding)
{
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

std::optional<QString> decodeWithIconv(QByteArrayView bytes, const QByteArray& name)
{
    const char* target = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? "UTF-16LE" : "UTF-16BE";
    iconv_t converter = iconv_open(target, name.constData());
    if (converter == iconv_t(-1)) {
        return std::nullopt;
    }
    QString text;
    text.resize(bytes.size() + 16);
    char* input = const_cast<char*>(bytes.data());
    size_t inputLeft = size_t(bytes.size());
    qsizetype written = 0;
    bool ok = true;
    while (true) {
        char* output = reinterpret_cast<char*>(text.data() + written);
        size_t outputLeft = size_t(text.size() - written) * sizeof(char16_t);
        const size_t before = outputLeft;
        const size_t result = inputLeft == 0 ? iconv(converter, nullptr, nullptr, &output, &outputLeft)
                                             : iconv(converter, &input, &inputLeft, &output, &outputLeft);
        written += qsizetype((before - outputLeft) / sizeof(char16_t));
        if (result != size_t(-1)) {
            if (inputLeft == 0) {
                // Flush any shift state (stateful charsets such as ISO-2022-JP).
                output = reinterpret_cast<char*>(text.data() + written);
                outputLeft = size_t(text.size() - written) * sizeof(char16_t);
                const size_t flushBefore = outputLeft;
                if (iconv(converter, nullptr, nullptr, &output, &outputLeft) == size_t(-1) && errno == E2BIG) {
                    text.resize(text.size() + 16);
                    continue;
                }
                written += qsizetype((flushBefore - outputLeft) / sizeof(char16_t));
                break;
            }
            continue;
        }
        if (errno == E2BIG) {
            text.resize(text.size() + std::max<qsizetype>(64, qsizetype(inputLeft) * 2));
            continue;
        }
        ok = false; // EILSEQ: invalid sequence; EINVAL: truncated sequence at the end
        break;
    }
    iconv_close(converter);
    if (!ok) {
        return std::nullopt;
    }
    text.truncate(written);
    if (text.startsWith(QChar(0xFEFF))) {
        text.remove(0, 1);
    }
    return text;
}

} // namespace

QByteArray normalizedName(QByteArrayView label)
{
    QByteArray name = label.trimmed().toByteArray();
    while (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front()) {
        name = name.mid(1, name.size() - 2).trimmed();
    }
    name = name.toLower();
    if (name.isEmpty() || name.size() > 40) {
        return {};
    }
    for (const char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
            || c == '.' || c == ':' || c == '+';
        if (!allowed) {
            return {};
        }
    }
    return name;
}

QByteArray resolvedName(QByteArrayView label)
{
    const QByteArray name = normalizedName(label);
    if (name.isEmpty()) {
        return {};
    }
    for (const Alias& alias : aliases) {
        if (name == alias.label) {
            return alias.name;
        }
    }
    const QByteArray upper = name.toUpper();
    iconv_t probe = iconv_open("UTF-8", upper.constData());
    if (probe == iconv_t(-1)) {
        return {};
    }
    iconv_close(probe);
    return upper;
}

bool isKnown(QByteArrayView label)
{
    return !resolvedName(label).isEmpty();
}

std::optional<QString> decode(QByteArrayView bytes, QByteArrayView label)
{
    const QByteArray name = resolvedName(label);
    if (name.isEmpty()) {
        return std::nullopt;
    }
    if (name == "utf-8") {
        return decodeUtf8Strict(bytes);
    }
    if (name == "windows-1252") {
        return decodeWindows1252(bytes);
    }
    static constexpr std::pair<const char*, QStringConverter::Encoding> qtEncodings[] = {
        { "utf-16", QStringConverter::Utf16 },     { "utf-16le", QStringConverter::Utf16LE },
        { "utf-16be", QStringConverter::Utf16BE }, { "utf-32", QStringConverter::Utf32 },
        { "utf-32le", QStringConverter::Utf32LE }, { "utf-32be", QStringConverter::Utf32BE },
    };
    for (const auto& [qtName, encoding] : qtEncodings) {
        if (name == qtName) {
            return decodeWithQt(bytes, encoding);
        }
    }
    return decodeWithIconv(bytes, name);
}

std::optional<QString> decodeUtf8Strict(QByteArrayView bytes)
{
    return decodeWithQt(bytes, QStringConverter::Utf8);
}

QString decodeUtf8Lossy(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    return decoder.decode(bytes);
}

QString decodeWindows1252(QByteArrayView bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        out[i] = windows1252Character(static_cast<unsigned char>(bytes[i]));
    }
    return text;
}

char16_t windows1252Character(unsigned char byte)
{
    return (byte >= 0x80 && byte <= 0x9F) ? windows1252High[byte - 0x80] : char16_t(byte);
}

QString decodeLatin1(QByteArrayView bytes)
{
    return QString::fromLatin1(bytes.data(), bytes.size());
}

QByteArray charsetFromByteOrderMark(QByteArrayView bytes)
{
    if (bytes.size() >= 3 && uchar(bytes[0]) == 0xEF && uchar(bytes[1]) == 0xBB && uchar(bytes[2]) == 0xBF) {
        return "utf-8";
    }
    if (bytes.size() >= 2 && uchar(bytes[0]) == 0xFF && uchar(bytes[1]) == 0xFE) {
        return "utf-16le";
    }
    if (bytes.size() >= 2 && uchar(bytes[0]) == 0xFE && uchar(bytes[1]) == 0xFF) {
        return "utf-16be";
    }
    return {};
}

} // namespace PlimTextCodec
