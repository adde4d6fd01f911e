#include "PlimJSON.h"

#include "PlimDate.h"

#include <QJsonDocument>
#include <QVariant>

#include <charconv>
#include <cmath>
#include <limits>

namespace PlimJSON {

namespace {

void appendIndent(QByteArray& out, int depth)
{
    out.append('\n');
    out.append(QByteArray(depth * 2, ' '));
}

void appendDouble(QByteArray& out, double value)
{
    if (value == std::trunc(value) && std::fabs(value) < 9007199254740992.0) {
        out.append(QByteArray::number(static_cast<qint64>(value)));
        return;
    }
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, static_cast<qsizetype>(result.ptr - buffer));
}

bool writeValue(QByteArray& out, const QJsonValue& value, const WriteOptions& options, int depth, QString& error)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        out.append("null");
        return true;
    case QJsonValue::Bool:
        out.append(value.toBool() ? "true" : "false");
        return true;
    case QJsonValue::Double: {
        const QVariant variant = value.toVariant();
        if (variant.typeId() == QMetaType::LongLong) {
            out.append(QByteArray::number(variant.toLongLong()));
            return true;
        }
        const double number = value.toDouble();
        if (!std::isfinite(number)) {
            error = QStringLiteral("a number is not finite");
            return false;
        }
        appendDouble(out, number);
        return true;
    }
    case QJsonValue::String:
        appendString(out, value.toString(), options.escapeSlashes);
        return true;
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        if (array.isEmpty()) {
            out.append("[]");
            return true;
        }
        out.append('[');
        bool first = true;
        for (const QJsonValue& element : array) {
            if (!first) {
                out.append(',');
            }
            first = false;
            if (options.pretty) {
                appendIndent(out, depth + 1);
            }
            if (!writeValue(out, element, options, depth + 1, error)) {
                return false;
            }
        }
        if (options.pretty) {
            appendIndent(out, depth);
        }
        out.append(']');
        return true;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        if (object.isEmpty()) {
            out.append("{}");
            return true;
        }
        out.append('{');
        bool first = true;
        // QJsonObject iterates its keys in sorted order.
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!first) {
                out.append(',');
            }
            first = false;
            if (options.pretty) {
                appendIndent(out, depth + 1);
            }
            appendString(out, it.key(), options.escapeSlashes);
            out.append(options.pretty ? " : " : ":");
            if (!writeValue(out, it.value(), options, depth + 1, error)) {
                return false;
            }
        }
        if (options.pretty) {
            appendIndent(out, depth);
        }
        out.append('}');
        return true;
    }
    }
    return true;
}

} // namespace

void appendString(QByteArray& out, const QString& text, bool escapeSlashes)
{
    static const char hex[] = "0123456789abcdef";
    out.append('"');
    const QByteArray utf8 = text.toUtf8();
    for (const char ch : utf8) {
        const auto byte = static_cast<unsigned char>(ch);
        switch (byte) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '/':
            out.append(escapeSlashes ? "\\/" : "/");
            break;
        default:
            if (byte < 0x20) {
                out.append("\\u00");
                out.append(hex[byte >> 4]);
                out.append(hex[byte & 0xF]);
            } else {
                out.append(ch);
            }
        }
    }
    out.append('"');
}

std::expected<QByteArray, EncodingError> write(const QJsonValue& value, WriteOptions options)
{
    QByteArray out;
    QString error;
    if (!writeValue(out, value, options, 0, error)) {
        return std::unexpected(EncodingError { error });
    }
    return out;
}

std::expected<QByteArray, EncodingError> write(const QJsonObject& object, WriteOptions options)
{
    return write(QJsonValue(object), options);
}

std::expected<QByteArray, EncodingError> write(const QJsonArray& array, WriteOptions options)
{
    return write(QJsonValue(array), options);
}

std::expected<QJsonValue, ParseError> parse(const QByteArray& bytes)
{
    QByteArray data = bytes;
    if (data.startsWith("\xEF\xBB\xBF")) {
        data.remove(0, 3);
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError) {
        return std::unexpected(ParseError { QStringLiteral("%1 at offset %2").arg(error.errorString()).arg(error.offset) });
    }
    if (document.isArray()) {
        return QJsonValue(document.array());
    }
    return QJsonValue(document.object());
}

std::expected<QJsonObject, ParseError> parseObject(const QByteArray& bytes)
{
    auto value = parse(bytes);
    if (!value) {
        return std::unexpected(value.error());
    }
    if (!value->isObject()) {
        return std::unexpected(ParseError { QStringLiteral("the document is not a JSON object") });
    }
    return value->toObject();
}

std::expected<QJsonArray, ParseError> parseArray(const QByteArray& bytes)
{
    auto value = parse(bytes);
    if (!value) {
        return std::unexpected(value.error());
    }
    if (!value->isArray()) {
        return std::unexpected(ParseError { QStringLiteral("the document is not a JSON array") });
    }
    return value->toArray();
}

std::optional<qint64> exactInt64(const QJsonValue& value)
{
    if (!value.isDouble()) {
        return std::nullopt;
    }
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong) {
        return variant.toLongLong();
    }
    const double number = value.toDouble();
    // 2^63 is exactly representable; anything at or above it does not fit.
    if (!std::isfinite(number) || number != std::trunc(number) || number < -9223372036854775808.0
        || number >= 9223372036854775808.0) {
        return std::nullopt;
    }
    return static_cast<qint64>(number);
}

QJsonValue number(double value)
{
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9007199254740992.0) {
        return QJsonValue(static_cast<qint64>(value));
    }
    return QJsonValue(value);
}

} // namespace PlimJSON

// ---------------------------------------------------------------------------

PlimJsonReader::PlimJsonReader(const QJsonObject& object, QString path)
    : m_object(object)
    , m_path(std::move(path))
{
}

void PlimJsonReader::fail(const QString& message)
{
    if (m_error.isEmpty()) {
        m_error = message;
    }
}

void PlimJsonReader::absorb(const PlimJsonReader& nested)
{
    if (!nested.ok()) {
        fail(nested.error());
    }
}

bool PlimJsonReader::has(const QString& key) const
{
    const auto it = m_object.constFind(key);
    return it != m_object.constEnd() && !it->isNull() && !it->isUndefined();
}

QString PlimJsonReader::pathFor(const QString& key) const
{
    return m_path.isEmpty() ? key : m_path + QLatin1Char('.') + key;
}

QJsonValue PlimJsonReader::required(const QString& key)
{
    if (!ok()) {
        return {};
    }
    const auto it = m_object.constFind(key);
    if (it == m_object.constEnd() || it->isNull() || it->isUndefined()) {
        fail(QStringLiteral("missing key %1").arg(pathFor(key)));
        return {};
    }
    return *it;
}

QString PlimJsonReader::string(const QString& key)
{
    const QJsonValue value = required(key);
    if (!ok()) {
        return {};
    }
    if (!value.isString()) {
        fail(QStringLiteral("%1 is not a string").arg(pathFor(key)));
        return {};
    }
    return value.toString();
}

bool PlimJsonReader::boolean(const QString& key)
{
    const QJsonValue value = required(key);
    if (!ok()) {
        return false;
    }
    if (!value.isBool()) {
        fail(QStringLiteral("%1 is not a Boolean").arg(pathFor(key)));
        return false;
    }
    return value.toBool();
}

qint64 PlimJsonReader::int64(const QString& key)
{
    const QJsonValue value = required(key);
    if (!ok()) {
        return 0;
    }
    const auto exact = PlimJSON::exactInt64(value);
    if (!exact) {
        fail(QStringLiteral("%1 is not an integer").arg(pathFor(key)));
        return 0;
    }
    return *exact;
}

int PlimJsonReader::int32(const QString& key)
{
    const qint64 value = int64(key);
    if (!ok()) {
        return 0;
    }
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
        fail(QStringLiteral("%1 is out of range").arg(pathFor(key)));
        return 0;
    }
    return static_cast<int>(value);
}

double PlimJsonReader::number(const QString& key)
{
    const QJsonValue value = required(key);
    if (!ok()) {
        return 0;
    }
    if (!value.isDouble()) {
        fail(QStringLiteral("%1 is not a number").arg(pathFor(key)));
        return 0;
    }
    return value.toDouble();
}

QDateTime PlimJsonReader::date(const QString& key)
{
    const QString text = string(key);
    if (!ok()) {
        return {};
    }
    const auto parsed = PlimDate::fromIso8601(text);
    if (!parsed) {
        fail(QStringLiteral("%1 is not an ISO 8601 date").arg(pathFor(key)));
        return {};
    }
    return *parsed;
}

QUuid PlimJsonReader::uuid(const QString& key)
{
    const QString text = string(key);
    if (!ok()) {
        return {};
    }
    const QUuid parsed = QUuid::fromString(text);
    if (parsed.isNull() || text.size() != 36) {
        fail(QStringLiteral("%1 is not a UUID").arg(pathFor(key)));
        return {};
    }
    return parsed;
}

QJsonArray PlimJsonReader::array(const QString& key)
{
    const QJsonValue value = required(key);
    if (!ok()) {
        return {};
    }
    if (!value.isArray()) {
        fail(QStringLiteral("%1 is not an array").arg(pathFor(key)));
        return {};
    }
    return value.toArray();
}

QJsonObject PlimJsonReader::objectValue(const QString& key)
{
    const QJsonValue value = required(key);
    if (!ok()) {
        return {};
    }
    if (!value.isObject()) {
        fail(QStringLiteral("%1 is not an object").arg(pathFor(key)));
        return {};
    }
    return value.toObject();
}

#define PLIM_OPTIONAL(Type, name, requiredName)                                                                        \
    std::optional<Type> PlimJsonReader::name(const QString& key)                                                       \
    {                                                                                                                  \
        if (!ok() || !has(key)) {                                                                                      \
            return std::nullopt;                                                                                       \
        }                                                                                                              \
        Type value = requiredName(key);                                                                                \
        if (!ok()) {                                                                                                   \
            return std::nullopt;                                                                                       \
        }                                                                                                              \
        return value;                                                                                                  \
    }

PLIM_OPTIONAL(QString, optString, string)
PLIM_OPTIONAL(bool, optBoolean, boolean)
PLIM_OPTIONAL(qint64, optInt64, int64)
PLIM_OPTIONAL(int, optInt32, int32)
PLIM_OPTIONAL(double, optNumber, number)
PLIM_OPTIONAL(QDateTime, optDate, date)
PLIM_OPTIONAL(QUuid, optUuid, uuid)
PLIM_OPTIONAL(QJsonArray, optArray, array)
PLIM_OPTIONAL(QJsonObject, optObjectValue, objectValue)

#undef PLIM_OPTIONAL
