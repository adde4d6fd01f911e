#pragma once

#include "PlimJSON.h"
#include "PlimRawValue.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstring>

#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Shared pieces of the library model's JSON coding.
//
// Every record has toJson() (a QJsonObject, written by PlimJSON) and fromJson(), which
// decodes strictly and fails with a PlimJSON::ParseError. The library files are large and
// written after every change, so the stores never build a QJsonDocument for them: records
// stream themselves into a ReadJsonWriter (writeJson(), byte for byte what PlimJSON::write
// gives for toJson() with pretty printing and sorted keys) and are read back by a
// ReadJsonReader (read(), the one decoder; fromJson() runs it too).

using ReadDecodeError = PlimJSON::ParseError;

template <typename T>
using ReadDecoded = std::expected<T, ReadDecodeError>;

// A streaming JSON writer with PlimJSON's layout: two-space indent, "key" : value,
// empty containers as [] and {}. Keys must be given in sorted order by the caller.
// A non-finite number is refused: the writer remembers the failure and ok() turns false.
class ReadJsonWriter {
public:
    explicit ReadJsonWriter(bool pretty = true);

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    // Writes the key of the next member (ASCII keys only).
    void key(const char* name);

    void string(const QString& text);
    void boolean(bool value);
    void integer(qint64 value);
    void number(double value);
    void null();
    void uuid(const QUuid& value);   // upper-case canonical text
    void date(const QDateTime& value); // YYYY-MM-DDTHH:MM:SSZ
    void stringList(const QStringList& list);
    // Writes `json`, one whole value as another document holds it (e.g. a record copied
    // unchanged from the file being replaced), as the next value. The caller vouches that it
    // is valid JSON laid out for this depth.
    void rawValue(QByteArrayView json);

    // Convenience members: key + value.
    void member(const char* name, const QString& text) { key(name); string(text); }
    void member(const char* name, bool value) { key(name); boolean(value); }
    void member(const char* name, qint64 value) { key(name); integer(value); }
    void memberNumber(const char* name, double value) { key(name); number(value); }
    void memberUuid(const char* name, const QUuid& value) { key(name); uuid(value); }
    void memberDate(const char* name, const QDateTime& value) { key(name); date(value); }
    // Writes nothing when the value is absent.
    void optionalMember(const char* name, const std::optional<QString>& text)
    {
        if (text) {
            member(name, *text);
        }
    }

    bool ok() const { return m_ok; }
    // The document written so far; the writer is empty afterwards.
    QByteArray take();

    // Streams the output: whenever about `chunkBytes` are pending they are handed to `sink`
    // (which returns false on failure, after which ok() is false). flush() hands over the rest.
    using Sink = std::function<bool(const char* data, qsizetype length)>;
    void setSink(Sink sink, qsizetype chunkBytes = qsizetype(1) << 20);
    bool flush();
    // Makes room for `bytes` more output up front (a size hint, e.g. the old file's size).
    void reserve(qsizetype bytes) { ensure(bytes); }

private:
    void beforeValue();
    void newline();
    void ensure(qsizetype more)
    {
        if (m_size + more > m_capacity) {
            grow(more);
        }
    }
    void grow(qsizetype more);
    void put(char ch) { m_data[m_size++] = ch; }
    void put(const char* text, qsizetype length)
    {
        std::memcpy(m_data + m_size, text, static_cast<size_t>(length));
        m_size += length;
    }
    void appendString(const QString& text);

    // m_out is allocated ahead (its size is the capacity); m_size bytes are written.
    QByteArray m_out;
    Sink m_sink;
    char* m_data = nullptr;
    qsizetype m_size = 0;
    qsizetype m_capacity = 0;
    bool m_pretty;
    bool m_ok = true;
    bool m_afterKey = false;
    int m_depth = 0;
    // One flag per open container: has it got a first element yet?
    QList<bool> m_hasElements;
};

// A pull reader over a UTF-8 JSON document, for decoding the large library files straight
// into records without building a QJsonDocument first. It accepts what QJsonDocument
// accepts (also "\/" escapes, a byte-order mark, unescaped control characters, lone
// surrogate escapes; a later duplicate key wins) and rejects invalid UTF-8, numbers out of
// range and trailing garbage. A string whose \u escapes leave a lone UTF-16 surrogate gets
// U+FFFD in its place, as the writer stores it: text read from a library file is the same
// as the text of the feed it came from, read by this reader or any other of the program.
// The first failure is remembered with its byte offset; every read after it fails too.
class ReadJsonReader {
public:
    enum class Token { object, array, string, number, boolean, null, end, invalid };

    explicit ReadJsonReader(const QByteArray& bytes);

    // Reads the document from `source` piece by piece instead of from one buffer: only a
    // window of about `chunkBytes` (more while one token is larger) is held at a time, so a
    // large file is decoded without a copy of it in memory. `source` fills up to `capacity`
    // bytes and returns how many it gave, 0 at the end, or -1 when reading failed (the
    // reader then fails and sourceFailed() is true). Everything else works as over a buffer,
    // also the error offsets, which count from the start of the document.
    using Source = std::function<qsizetype(char* buffer, qsizetype capacity)>;
    explicit ReadJsonReader(Source source, qsizetype chunkBytes = qsizetype(256) << 10);
    // Whether the reader stopped because its source failed (not because of the document).
    bool sourceFailed() const { return m_sourceFailed; }

    // Checks the document without keeping any text: readString() validates its string and
    // leaves the output empty. For telling whether a file decodes, without the memory.
    void setValidateOnly(bool validateOnly) { m_validateOnly = validateOnly; }
    bool validatesOnly() const { return m_validateOnly; }
    // Records that hold a body (an item's blocks, chapters, contents and comic pages) check
    // it as strictly as ever but keep none of it: for listings, which need only the fields
    // of each record and whether the whole document decodes.
    void setSkipsBodies(bool skipsBodies) { m_skipsBodies = skipsBodies; }
    bool skipsBodies() const { return m_skipsBodies; }
    // Whether skipValue() takes only numbers a double holds (as QJsonDocument does, the
    // default) or any number the JSON grammar allows: a reader of documents from outside
    // has no reason to refuse one for a value it never reads (1e999999999, 1e-400).
    void setChecksSkippedNumbers(bool checks) { m_checksSkippedNumbers = checks; }

    bool ok() const { return m_error.isEmpty(); }
    const QString& error() const { return m_error; }
    // Byte offset of the first failure.
    qsizetype errorOffset() const { return m_errorOffset; }
    // Records the first failure and where it happened; always returns false.
    bool fail(const QString& message);

    // Kind of the next value, after white space.
    Token peek();

    bool beginObject();
    // The next member's key, or false at the closing brace (consumed) or on an error.
    // The key is valid until the next read.
    bool nextMember(std::string_view& key);
    bool beginArray();
    // True when another element follows, false at the closing bracket (consumed) or on an error.
    bool nextElement();

    // Consumes a null and returns true; leaves anything else and returns false.
    bool consumeNull();
    bool readString(QString& out);
    // As readString(), also when validating only (for values the decoder must look at).
    bool readStringValue(QString& out);
    bool readBool(bool& out);
    // An integral number that fits in 64 bits ("2", "2.0" and "2e0" all give 2).
    bool readInt64(qint64& out);
    bool readDouble(double& out);
    // A number exactly as the document writes it (valid until the next read), for values
    // whose digits matter more than their double, such as a numeric identifier.
    bool readNumberText(std::string_view& out);
    // A canonical 8-4-4-4-12 UUID text, either letter case.
    bool readUuid(QUuid& out);
    // Exactly YYYY-MM-DDTHH:MM:SSZ, a valid UTC date and time.
    bool readDate(QDateTime& out);
    bool skipValue();
    // Only white space may follow the top-level value.
    bool finish();

private:
    // Streaming: moves the bytes from `keep` on to the front of the window and reads more
    // after them. Pointers into the window (the cursor, the pinned key and `keep`) move
    // with the bytes. False at the end of the source (or when it failed).
    bool refill(const char*& keep);
    // Makes at least `count` bytes available at the cursor when the source has them.
    void ensureAvailable(qsizetype count)
    {
        const char* keep = m_cursor;
        while (m_end - m_cursor < count && refill(keep)) {
            keep = m_cursor;
        }
    }
    void skipWhitespace();
    bool expect(char ch, const char* what);
    bool scanString(std::string_view& raw, bool& hasEscapes);
    bool decodeStringTo(std::string_view raw, bool hasEscapes, QString& out);
    bool scanNumber(std::string_view& token);
    bool skipValue(int depth);
    bool separator();

    const char* m_begin;
    const char* m_cursor;
    const char* m_end;
    QByteArray m_bytes;
    // Streaming only: the source, the window's storage, the bytes dropped before its start,
    // and a key that must stay in the window while its colon is read.
    Source m_source;
    std::unique_ptr<char[]> m_window;
    qsizetype m_windowCapacity = 0;
    qsizetype m_chunkBytes = 0;
    qsizetype m_dropped = 0;
    const char* m_pin = nullptr;
    bool m_sourceDone = true;
    bool m_sourceFailed = false;
    std::string m_keyScratch;
    // One flag per open container: still before its first element?
    std::string m_first;
    QString m_error;
    qsizetype m_errorOffset = 0;
    bool m_validateOnly = false;
    bool m_skipsBodies = false;
    bool m_checksSkippedNumbers = true;
};

// Decoding helpers for records read with ReadJsonReader: a record remembers which required
// keys it has seen and reports the first one missing.
struct ReadRequiredKeys {
    quint64 seen = 0;
    void mark(int index) { seen |= quint64(1) << index; }
    // Fails the reader with the first name whose bit is missing; names in bit order.
    bool check(ReadJsonReader& reader, const char* record, std::initializer_list<const char*> names) const;
};

namespace ReadModelCoding {

// Reads one record object member by member. `readMember(key, required)` reads the value of a
// key it knows (marking the required ones) and returns whether that worked, or std::nullopt
// for a key it does not know, whose value is then skipped. Gives the marks of the required
// keys seen, or nothing when the value is no object or any member failed.
template <typename ReadMember>
std::optional<ReadRequiredKeys> readObject(ReadJsonReader& reader, const char* notAnObject, ReadMember&& readMember)
{
    if (reader.peek() != ReadJsonReader::Token::object) {
        reader.fail(QString::fromLatin1(notAnObject));
        return std::nullopt;
    }
    reader.beginObject();
    ReadRequiredKeys required;
    std::string_view key;
    while (reader.nextMember(key)) {
        const std::optional<bool> read = readMember(key, required);
        if (read ? !*read : !reader.skipValue()) {
            return std::nullopt;
        }
    }
    if (!reader.ok()) {
        return std::nullopt;
    }
    return required;
}

// Decodes one record of type T from a QJsonValue through T::read (ReadJsonReader).
template <typename T>
ReadDecoded<T> fromJsonValue(const QJsonValue& value)
{
    const auto bytes = PlimJSON::write(QJsonArray { value });
    if (!bytes) {
        return std::unexpected(ReadDecodeError { bytes.error().message });
    }
    ReadJsonReader reader(*bytes);
    T record;
    if (!reader.beginArray() || !reader.nextElement() || !T::read(reader, record)) {
        return std::unexpected(ReadDecodeError { reader.error() });
    }
    return record;
}

// Decodes a whole document that is one JSON array of records of type T from `reader`
// (over a buffer or streaming), handing each record to `take` in document order. Fails
// with the first error and its byte offset; records taken before it must then be dropped.
template <typename T, typename Take>
std::expected<void, ReadDecodeError> readArrayFrom(ReadJsonReader& reader, Take&& take)
{
    if (reader.beginArray()) {
        while (reader.nextElement()) {
            T record;
            if (!T::read(reader, record)) {
                break;
            }
            take(std::move(record));
        }
    }
    if (!reader.ok() || !reader.finish()) {
        return std::unexpected(
            ReadDecodeError { QStringLiteral("%1 (byte %2)").arg(reader.error()).arg(reader.errorOffset()) });
    }
    return {};
}

// As readArrayFrom(), into a list. With `validateOnly` the records are checked and dropped:
// the list comes back empty.
template <typename T>
ReadDecoded<QList<T>> listFromReader(ReadJsonReader& reader, bool validateOnly = false, bool skipBodies = false)
{
    reader.setValidateOnly(validateOnly);
    reader.setSkipsBodies(skipBodies);
    QList<T> list;
    const auto read = readArrayFrom<T>(reader, [&](T&& record) {
        if (!validateOnly) {
            list.append(std::move(record));
        }
    });
    if (!read) {
        return std::unexpected(read.error());
    }
    return list;
}

template <typename T>
ReadDecoded<QList<T>> listFromDocument(const QByteArray& bytes, bool validateOnly = false, bool skipBodies = false)
{
    ReadJsonReader reader(bytes);
    return listFromReader<T>(reader, validateOnly, skipBodies);
}

// Writes a list of records as one JSON array with their writeJson().
template <typename T>
bool writeArray(ReadJsonWriter& writer, const QList<T>& list)
{
    writer.beginArray();
    for (const T& element : list) {
        element.writeJson(writer);
    }
    writer.endArray();
    return writer.ok();
}

// The bytes of a list document as the library files hold it (pretty-printed, keys sorted).
template <typename T>
std::optional<QByteArray> encodeArray(const QList<T>& list)
{
    ReadJsonWriter writer(true);
    if (!writeArray(writer, list)) {
        return std::nullopt;
    }
    return writer.take();
}

// A member whose value is a list of records.
template <typename T>
void writeMember(ReadJsonWriter& writer, const char* key, const QList<T>& list)
{
    writer.key(key);
    writeArray(writer, list);
}

// Reads an array of records of type T, appending them to `list` (left as it was when the
// array fails). The records are gathered in a list kept for the next array of the thread
// and then moved into `list` at exactly the size needed: a stored list is never regrown
// while reading and keeps no spare capacity.
template <typename T>
bool readList(ReadJsonReader& reader, QList<T>& list)
{
    if (!reader.beginArray()) {
        return false;
    }
    thread_local QList<T> kept;
    thread_local bool keptInUse = false;
    QList<T> nested; // for a record that holds a list of its own kind
    const bool usesKept = !keptInUse;
    QList<T>& gathered = usesKept ? kept : nested;
    keptInUse = true;
    bool read = true;
    while (read && reader.nextElement()) {
        T record;
        read = T::read(reader, record);
        if (read) {
            gathered.append(std::move(record));
        }
    }
    read = read && reader.ok();
    if (read) {
        list.reserve(list.size() + gathered.size());
        for (T& record : gathered) {
            list.append(std::move(record));
        }
    }
    gathered.clear(); // keeps the capacity for the next array
    if (usesKept) {
        keptInUse = false;
        // A very long list (a large book) does not keep its memory for the thread's life.
        if (kept.capacity() > 4096) {
            kept = QList<T>();
        }
    }
    return read;
}

// Reads an array of records of type T, checking each as read() does and keeping none.
template <typename T>
bool validateList(ReadJsonReader& reader)
{
    const bool validateOnly = reader.validatesOnly();
    reader.setValidateOnly(true);
    bool valid = reader.beginArray();
    while (valid && reader.nextElement()) {
        T record;
        valid = T::read(reader, record);
    }
    reader.setValidateOnly(validateOnly);
    return valid && reader.ok();
}

// A list of records that is a body (see ReadJsonReader::setSkipsBodies): read into
// `list`, or only checked when the reader skips bodies.
template <typename T>
bool readBodyList(ReadJsonReader& reader, QList<T>& list)
{
    return reader.skipsBodies() ? validateList<T>(reader) : readList(reader, list);
}

bool readStringList(ReadJsonReader& reader, QStringList& list);
// Optional values: null leaves them absent.
bool readOptionalString(ReadJsonReader& reader, std::optional<QString>& out);
bool readOptionalDate(ReadJsonReader& reader, std::optional<QDateTime>& out);
bool readOptionalUuid(ReadJsonReader& reader, std::optional<QUuid>& out);

// An enumeration by its raw value (case-sensitive); `what` names it in the error.
template <typename E>
bool readEnumeration(ReadJsonReader& reader, E& out, const char* what)
{
    QString raw;
    if (!reader.readStringValue(raw)) {
        return false;
    }
    const auto value = fromString<E>(raw);
    if (!value) {
        return reader.fail(QStringLiteral("unknown %1 \"%2\"").arg(QLatin1String(what), raw));
    }
    out = *value;
    return true;
}

// Canonical upper-case UUID text.
QString uuidText(const QUuid& uuid);

// "YYYY-MM-DDTHH:MM:SSZ" in UTC, fractions of a second dropped (PlimDate::toIso8601). A date
// outside years 1 to 9999 is clamped to that span and an invalid one (which no constructor
// makes) is written as the epoch, so a date can never make a file undecodable.
QString dateText(const QDateTime& date);

// Encodes a list of records with toJson().
template <typename T>
QJsonArray toJsonArray(const QList<T>& list)
{
    QJsonArray array;
    for (const T& element : list) {
        array.append(element.toJson());
    }
    return array;
}

// A non-finite number can never be written as JSON; records replace one by the value
// their clamping rule gives (NaN and -inf the lower bound, +inf the upper bound).
double finiteOr(double value, double lower, double upper);

} // namespace ReadModelCoding
