#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <expected>
#include <functional>
#include <optional>

// The kit's one way of reading and writing JSON.
//
// Writing: keys sorted (byte order of their UTF-16 text, as QJsonObject keeps them),
// compact or pretty-printed (two-space indent, "key" : value), "/" optionally written
// as "\/", integers written exactly, and a non-finite number refused as an encoding
// failure instead of silently becoming null.
//
// Reading: QJsonDocument (accepts "\/"), plus PlimJsonReader for strict decoding of
// records: required keys, exact types, enumerations by raw value, integral int64,
// whole-second UTC dates.
namespace PlimJSON {

struct WriteOptions {
    bool pretty = false;
    bool escapeSlashes = false;
};

struct EncodingError {
    QString message;
};

// Encodes a value; fails when it holds NaN or an infinity.
std::expected<QByteArray, EncodingError> write(const QJsonValue& value, WriteOptions options = {});
std::expected<QByteArray, EncodingError> write(const QJsonObject& object, WriteOptions options = {});
std::expected<QByteArray, EncodingError> write(const QJsonArray& array, WriteOptions options = {});

// Writes a string literal with JSON escaping (quotes included).
void appendString(QByteArray& out, const QString& text, bool escapeSlashes);

struct ParseError {
    QString message;
};

// Parses a whole document (object or array at the top). A UTF-8 byte-order mark is skipped.
std::expected<QJsonValue, ParseError> parse(const QByteArray& bytes);
std::expected<QJsonObject, ParseError> parseObject(const QByteArray& bytes);
std::expected<QJsonArray, ParseError> parseArray(const QByteArray& bytes);

// Exact integer view of a JSON number: present only when the number is integral and
// fits in 64 bits.
std::optional<qint64> exactInt64(const QJsonValue& value);

// A JSON value for a double that is integral and exact becomes an integer so it is
// written without a fraction.
QJsonValue number(double value);

} // namespace PlimJSON

// Strict decoding of one JSON object. The first failure is remembered (with the path of
// the offending key) and every later read returns a default value, so a decoder can read
// all its fields and check ok() once at the end.
class PlimJsonReader {
public:
    explicit PlimJsonReader(const QJsonObject& object, QString path = {});

    bool ok() const { return m_error.isEmpty(); }
    const QString& error() const { return m_error; }
    void fail(const QString& message);
    // Takes over the first failure of a nested reader.
    void absorb(const PlimJsonReader& nested);

    bool has(const QString& key) const; // present and not null
    const QJsonObject& object() const { return m_object; }
    QString pathFor(const QString& key) const;

    // Required values: a missing, null or mistyped key fails the reader.
    QString string(const QString& key);
    bool boolean(const QString& key);
    qint64 int64(const QString& key);
    int int32(const QString& key);
    double number(const QString& key);
    QDateTime date(const QString& key);
    QUuid uuid(const QString& key);
    QJsonArray array(const QString& key);
    QJsonObject objectValue(const QString& key);

    // Optional values: missing or null gives nullopt; a wrong type still fails.
    std::optional<QString> optString(const QString& key);
    std::optional<bool> optBoolean(const QString& key);
    std::optional<qint64> optInt64(const QString& key);
    std::optional<int> optInt32(const QString& key);
    std::optional<double> optNumber(const QString& key);
    std::optional<QDateTime> optDate(const QString& key);
    std::optional<QUuid> optUuid(const QString& key);
    std::optional<QJsonArray> optArray(const QString& key);
    std::optional<QJsonObject> optObjectValue(const QString& key);

    // Enumerations by raw value: `fromString` gives nullopt for an unknown value.
    template <typename E>
    E enumeration(const QString& key, const std::function<std::optional<E>(const QString&)>& fromString, E fallback = E {})
    {
        const QString raw = string(key);
        if (!ok()) {
            return fallback;
        }
        if (auto value = fromString(raw)) {
            return *value;
        }
        fail(QStringLiteral("unknown value \"%1\" for %2").arg(raw, pathFor(key)));
        return fallback;
    }

    template <typename E>
    std::optional<E> optEnumeration(const QString& key, const std::function<std::optional<E>(const QString&)>& fromString)
    {
        const auto raw = optString(key);
        if (!raw || !ok()) {
            return std::nullopt;
        }
        if (auto value = fromString(*raw)) {
            return value;
        }
        fail(QStringLiteral("unknown value \"%1\" for %2").arg(*raw, pathFor(key)));
        return std::nullopt;
    }

private:
    QJsonValue required(const QString& key);
    QJsonObject m_object;
    QString m_path;
    QString m_error;
};
