/*
 * Turns read-model values into JSON text and parses JSON text back, one value at a time, without
 * building a document tree. The writer appends to one byte buffer and, once a sink is set, hands
 * that buffer over whenever it runs full; a per-container flag decides where commas and line
 * breaks go. The reader moves a cursor over a byte window, either the whole document or a piece
 * refilled from a source, and callers pull tokens from it: open a container, loop over members or
 * elements, read or skip each value, then finish. The first error is kept and stops further
 * reading, so a loop that ends must be followed by a check of ok(). The helpers at the end of each
 * half build on these two classes for optional values, lists and required keys.
 */
#include "ReadModelCoding.h"

#include "PlimDate.h"
#include "PlimTextUtils.h"

#include <charconv>
#include <algorithm>
#include <cstring>
#include <cmath>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

constexpr char upperHex[] = "0123456789ABCDEF";
constexpr char lowerHex[] = "0123456789abcdef";

// Writes `digits` upper-case hexadecimal digits of `value` to `out`.
void writeHex(char* out, quint64 value, int digits)
{
    // Fills from the last digit backwards, so the result is zero-padded to exactly `digits`
    // places: 0x2A with 4 digits gives "002A". Higher digits that do not fit are dropped, and no
    // terminator is written.
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = upperHex[value & 0xF];
        value >>= 4;
    }
}

} // namespace

ReadJsonWriter::ReadJsonWriter(bool pretty)
    : m_pretty(pretty)
{
}

// The chunk size is a minimum for the buffer, not a limit: one string longer than the buffer still
// makes it grow. Bytes already written stay in place and go out with the first flush.
void ReadJsonWriter::setSink(Sink sink, qsizetype chunkBytes)
{
    m_sink = std::move(sink);
    if (m_capacity < chunkBytes) {
        m_out.resize(chunkBytes);
        m_data = m_out.data();
        m_capacity = chunkBytes;
    }
}

// Without a sink this only reports m_ok and leaves the buffer for take(). With one, the tail of
// the document stays in the buffer until a last flush() after the final value, because grow()
// flushes only when room runs out.
bool ReadJsonWriter::flush()
{
    if (m_sink && m_size > 0) {
        // After a failed hand-over the rest of the document is dropped, not handed on.
        if (m_ok && !m_sink(m_data, m_size)) {
            m_ok = false;
        }
        // Emptied on failure too, so that writing can go on into the same buffer without growing
        // it while the caller has yet to notice the error.
        m_size = 0;
    }
    return m_ok;
}

// Makes room for `more` bytes after m_size. Streaming tries to get by with the existing buffer by
// emptying it first; only an item larger than the whole buffer goes on to the resize.
void ReadJsonWriter::grow(qsizetype more)
{
    if (m_sink) {
        flush();
        if (m_size + more <= m_capacity) {
            return;
        }
    }
    // Doubling keeps the number of copies low over many small writes. With 4000 bytes used of 4096
    // and 200 more wanted, the candidates are 4200, 8192 and 4096, so the buffer becomes 8192
    // bytes.
    const qsizetype wanted = std::max<qsizetype>({ m_size + more, m_capacity * 2, 4096 });
    m_out.resize(wanted);
    // The resize may move the block, so m_data is fetched again here, and a pointer into the
    // buffer taken before a call that can grow it must not be used afterwards.
    m_data = m_out.data();
    m_capacity = wanted;
}

QByteArray ReadJsonWriter::take()
{
    // m_out is as long as the capacity, not the text; only its first m_size bytes have been
    // written, so the rest is cut off before it is given away.
    m_out.truncate(m_size);
    QByteArray result = std::move(m_out);
    // The buffer fields are all reset together, so the next write allocates afresh. The nesting
    // state and m_ok are left as they are.
    m_out = QByteArray();
    m_data = nullptr;
    m_size = 0;
    m_capacity = 0;
    return result;
}

void ReadJsonWriter::newline()
{
    if (!m_pretty) {
        return;
    }
    // Two spaces for each open container: at depth 3 this writes one line feed and six spaces,
    // seven bytes in all.
    const qsizetype indent = qsizetype(m_depth) * 2;
    ensure(1 + indent);
    char* out = m_data + m_size;
    *out++ = '\n';
    for (qsizetype k = 0; k < indent; ++k) {
        *out++ = ' ';
    }
    m_size += 1 + indent;
}

// Every value passes through here before its first byte. The comma and line break belong to the
// container, so a value right after key() gets neither, key() having written them already, and a
// top-level value has no container to ask.
void ReadJsonWriter::beforeValue()
{
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    // An array element (or the top-level value).
    if (!m_hasElements.isEmpty()) {
        if (m_hasElements.last()) {
            ensure(1);
            put(',');
        }
        m_hasElements.last() = true;
        newline();
    }
}

// The text is copied as it stands, neither checked nor re-indented, so the caller must pass one
// complete JSON value.
void ReadJsonWriter::rawValue(QByteArrayView json)
{
    beforeValue();
    // A piece at a time, so that a streamed document never holds more than its window.
    const qsizetype piece = m_sink ? std::max<qsizetype>(m_capacity, 4096) : json.size();
    for (qsizetype at = 0; at < json.size(); at += piece) {
        const qsizetype length = std::min(piece, json.size() - at);
        ensure(length);
        put(json.data() + at, length);
    }
}

void ReadJsonWriter::beginObject()
{
    beforeValue();
    ensure(1);
    put('{');
    // A false flag means that nothing has been written inside yet. It is pushed after
    // beforeValue(), which has to look at the flag of the surrounding container.
    m_hasElements.append(false);
    ++m_depth;
}

void ReadJsonWriter::endObject()
{
    // The depth drops before the line break, so the closing bracket lines up with the line that
    // opened the container. An empty object gets no line break and comes out as {}.
    --m_depth;
    if (m_hasElements.takeLast()) {
        newline();
    }
    ensure(1);
    put('}');
}

void ReadJsonWriter::beginArray()
{
    beforeValue();
    ensure(1);
    put('[');
    m_hasElements.append(false);
    ++m_depth;
}

void ReadJsonWriter::endArray()
{
    --m_depth;
    if (m_hasElements.takeLast()) {
        newline();
    }
    ensure(1);
    put(']');
}

// Needs an open object, since the flag of the innermost container is read without a check. The
// name is copied without escaping, so it must hold nothing that JSON requires to be escaped, and
// it must be UTF-8.
void ReadJsonWriter::key(const char* name)
{
    const qsizetype length = static_cast<qsizetype>(std::strlen(name));
    if (m_hasElements.last()) {
        ensure(1);
        put(',');
    }
    m_hasElements.last() = true;
    newline();
    // Covers the opening quote, the name and at most four bytes after it, which is the pretty form
    // `" : `.
    ensure(length + 6);
    put('"');
    put(name, length);
    if (m_pretty) {
        put("\" : ", 4);
    } else {
        put("\":", 2);
    }
    // Tells beforeValue() that the next value completes this member; without it the value would
    // get a comma of its own.
    m_afterKey = true;
}

// A JSON string literal, UTF-16 converted to UTF-8 on the way (no temporary).
void ReadJsonWriter::appendString(const QString& text)
{
    const char16_t* data = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype size = text.size();
    // Worst case: every unit becomes a six-byte escape.
    ensure(size * 6 + 2);
    char* out = m_data + m_size;
    *out++ = '"';
    qsizetype i = 0;
    while (i < size) {
#ifdef __SSE2__
        // Eight plain ASCII units (no quote, backslash or control character) at a time.
        while (size - i >= 8) {
            const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
            // Signed compares: units of 0x8000 and above are negative, so "< 0x20" catches them.
            const __m128i special = _mm_or_si128(
                _mm_or_si128(_mm_cmpgt_epi16(units, _mm_set1_epi16(0x7E)), _mm_cmplt_epi16(units, _mm_set1_epi16(0x20))),
                _mm_or_si128(_mm_cmpeq_epi16(units, _mm_set1_epi16('"')), _mm_cmpeq_epi16(units, _mm_set1_epi16('\\'))));
            // One special unit among the eight sends the loop to the scalar code for a single
            // character, after which the fast path is tried again from the next position. Unit
            // 0x7F also stops here, though the scalar code then copies it unchanged.
            if (_mm_movemask_epi8(special) != 0) {
                break;
            }
            // Packing narrows each 16-bit unit to a byte. All eight lie between 0x20 and 0x7E at
            // this point, so nothing saturates, and only the low eight bytes are stored.
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(units, units));
            out += 8;
            i += 8;
        }
        if (i >= size) {
            break;
        }
#endif
        const char16_t ch = data[i];
        if (ch < 0x80) {
            if (ch >= 0x20 && ch != u'"' && ch != u'\\') {
                *out++ = static_cast<char>(ch);
                ++i;
                continue;
            }
            *out++ = '\\';
            switch (ch) {
            case u'"': *out++ = '"'; break;
            case u'\\': *out++ = '\\'; break;
            case u'\n': *out++ = 'n'; break;
            case u'\r': *out++ = 'r'; break;
            case u'\t': *out++ = 't'; break;
            case u'\b': *out++ = 'b'; break;
            case u'\f': *out++ = 'f'; break;
            default:
                *out++ = 'u';
                *out++ = '0';
                *out++ = '0';
                *out++ = lowerHex[ch >> 4];
                *out++ = lowerHex[ch & 0xF];
            }
            ++i;
            continue;
        }
        char32_t code = ch;
        // A high and a low surrogate are joined into one code point and consumed together. For
        // example D83D DE00 gives U+1F600, written below as the four bytes F0 9F 98 80.
        if (QChar::isHighSurrogate(ch) && i + 1 < size && QChar::isLowSurrogate(data[i + 1])) {
            code = QChar::surrogateToUcs4(ch, data[i + 1]);
            i += 2;
        } else {
            if (QChar::isSurrogate(ch)) {
                code = 0xFFFD; // a lone surrogate cannot be written as UTF-8
            }
            ++i;
        }
        if (code < 0x800) {
            *out++ = static_cast<char>(0xC0 | (code >> 6));
            *out++ = static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            *out++ = static_cast<char>(0xE0 | (code >> 12));
            *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (code & 0x3F));
        } else {
            *out++ = static_cast<char>(0xF0 | (code >> 18));
            *out++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    *out++ = '"';
    m_size = out - m_data;
}

void ReadJsonWriter::string(const QString& text)
{
    beforeValue();
    appendString(text);
}

void ReadJsonWriter::boolean(bool value)
{
    beforeValue();
    ensure(5);
    if (value) {
        put("true", 4);
    } else {
        put("false", 5);
    }
}

void ReadJsonWriter::integer(qint64 value)
{
    beforeValue();
    // The longest qint64, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
    // room and its error code need not be looked at.
    ensure(24);
    const auto result = std::to_chars(m_data + m_size, m_data + m_size + 24, value);
    m_size = result.ptr - m_data;
}

void ReadJsonWriter::number(double value)
{
    beforeValue();
    ensure(64);
    // JSON has no form for infinity or NaN. A 0 keeps the text well-formed, while m_ok reports the
    // loss; with a sink, that also stops later hand-overs, because flush() passes bytes on only
    // while m_ok holds.
    if (!std::isfinite(value)) {
        m_ok = false;
        put('0');
        return;
    }
    char* const begin = m_data + m_size;
    // Whole numbers below 2^53 in size go out as plain integers, so 3.0 is written as 3 and 1e15
    // as 1000000000000000 rather than in exponent form. Negative zero becomes 0. The size test
    // also keeps the cast to qint64 in range.
    if (value == std::trunc(value) && std::fabs(value) < 9007199254740992.0) {
        m_size = std::to_chars(begin, begin + 64, static_cast<qint64>(value)).ptr - m_data;
        return;
    }
    // to_chars without a precision gives the shortest text that reads back as the same double, so
    // 0.1 is written as 0.1.
    m_size = std::to_chars(begin, begin + 64, value).ptr - m_data;
}

void ReadJsonWriter::null()
{
    beforeValue();
    ensure(4);
    put("null", 4);
}

void ReadJsonWriter::uuid(const QUuid& value)
{
    beforeValue();
    // 32 digits, four hyphens and two quotes. The offsets below are fixed places within these 38
    // bytes.
    ensure(38);
    char* out = m_data + m_size;
    out[0] = '"';
    writeHex(out + 1, value.data1, 8);
    out[9] = '-';
    writeHex(out + 10, value.data2, 4);
    out[14] = '-';
    writeHex(out + 15, value.data3, 4);
    out[19] = '-';
    // The first two bytes of data4 form the fourth group, high byte first: 0x80 and 0x01 give
    // 8001. The other six bytes are gathered in the same order into the twelve digits of the last
    // group.
    writeHex(out + 20, (quint64(value.data4[0]) << 8) | value.data4[1], 4);
    out[24] = '-';
    quint64 node = 0;
    for (int i = 2; i < 8; ++i) {
        node = (node << 8) | value.data4[i];
    }
    writeHex(out + 25, node, 12);
    out[37] = '"';
    m_size += 38;
}

void ReadJsonWriter::date(const QDateTime& value)
{
    // Clamped to the span the reader accepts, so a file never holds a date it cannot read.
    beforeValue();
    // Twenty characters of date text and two quotes. The text is copied without escaping.
    ensure(22);
    put('"');
    char text[20];
    PlimDate::writeIso8601(value, text);
    put(text, 20);
    put('"');
}

void ReadJsonWriter::stringList(const QStringList& list)
{
    beginArray();
    for (const QString& text : list) {
        string(text);
    }
    endArray();
}

namespace ReadModelCoding {

// Gives the same upper-case, hyphenated form that ReadJsonWriter::uuid() writes, without the
// quotes, so texts from both compare equal.
QString uuidText(const QUuid& uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

QString dateText(const QDateTime& date)
{
    return PlimDate::toIso8601(date);
}

// Replaces only values that are not finite; a finite value outside the bounds is returned
// unchanged. With bounds 0 and 10, plus infinity gives 10 and minus infinity gives 0. NaN gives 0
// as well, because fmax returns its other argument when one is NaN.
double finiteOr(double value, double lower, double upper)
{
    if (std::isfinite(value)) {
        return value;
    }
    return std::fmin(std::fmax(value, lower), upper);
}

} // namespace ReadModelCoding

// --- ReadJsonReader -------------------------------------------------------------

namespace {

bool isJsonWhitespace(char ch)
{
    return ch == ' ' || ch == '\n' || ch == '\r' || ch == '\t';
}

// Value of a hexadecimal digit, -1 for any other byte.
struct HexTable {
    signed char values[256];
    constexpr HexTable()
        : values()
    {
        // Every byte starts as -1, so a lookup needs no range check before it and a single sign
        // test after it tells whether the byte was a digit.
        for (int i = 0; i < 256; ++i) {
            values[i] = -1;
        }
        for (int i = 0; i < 10; ++i) {
            values['0' + i] = static_cast<signed char>(i);
        }
        for (int i = 0; i < 6; ++i) {
            values['a' + i] = static_cast<signed char>(10 + i);
            values['A' + i] = static_cast<signed char>(10 + i);
        }
    }
};
constexpr HexTable hexTable;

int hexValue(char ch)
{
    // The cast matters where char is signed: a byte of 0x80 or above would otherwise become a
    // negative index.
    return hexTable.values[static_cast<unsigned char>(ch)];
}

// Decodes one UTF-8 sequence starting at `p` (first byte >= 0x80); 0 when it is invalid.
int decodeUtf8(const unsigned char* p, const unsigned char* end, char32_t& code)
{
    const unsigned char lead = p[0];
    // The bounds test comes before the read, and callers ask for index 1, 2 and 3 in that order,
    // so a sequence cut off by `end` is refused without reading past it.
    const auto continuation = [&](int index) { return p + index < end && (p[index] & 0xC0) == 0x80; };
    // Leads C0 and C1 are left out because they could only encode ASCII in two bytes. C3 A9
    // decodes as (3 << 6) | 0x29 = 0xE9.
    if (lead >= 0xC2 && lead <= 0xDF) {
        if (!continuation(1)) {
            return 0;
        }
        code = (char32_t(lead & 0x1F) << 6) | (p[1] & 0x3F);
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!continuation(1) || !continuation(2)) {
            return 0;
        }
        if ((lead == 0xE0 && p[1] < 0xA0) || (lead == 0xED && p[1] > 0x9F)) {
            return 0; // overlong, or a surrogate
        }
        code = (char32_t(lead & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!continuation(1) || !continuation(2) || !continuation(3)) {
            return 0;
        }
        // After F0, a second byte below 0x90 would be an overlong form; after F4, one above 0x8F
        // would lie beyond U+10FFFF, the last code point.
        if ((lead == 0xF0 && p[1] < 0x90) || (lead == 0xF4 && p[1] > 0x8F)) {
            return 0;
        }
        code = (char32_t(lead & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6)
            | (p[3] & 0x3F);
        return 4;
    }
    return 0;
}

bool isValidUtf8(std::string_view text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
#ifdef __SSE2__
        // Plain ASCII sixteen bytes at a time, then straight to the first byte that is not.
        while (end - p >= 16) {
            const int mask = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
            if (mask != 0) {
                // The mask has one bit for each byte with its top bit set, so the lowest set bit
                // is the distance to the first non-ASCII byte: two letters followed by C3 give 2.
                p += __builtin_ctz(static_cast<unsigned>(mask));
                break;
            }
            p += 16;
        }
        if (p >= end) {
            break;
        }
#endif
        if (*p < 0x80) {
            ++p;
            continue;
        }
        // Two-byte sequences (Latin letters with marks) are the usual ones: check them here.
        if (*p >= 0xC2 && *p <= 0xDF) {
            if (end - p < 2 || (p[1] & 0xC0) != 0x80) {
                return false;
            }
            p += 2;
            continue;
        }
        char32_t code;
        const int length = decodeUtf8(p, end, code);
        if (length == 0) {
            return false;
        }
        p += length;
    }
    return true;
}

// Parses a number token as a double; accepts "1." like QJsonDocument does.
bool parseDouble(std::string_view token, double& out)
{
    auto result = std::from_chars(token.data(), token.data() + token.size(), out);
    // The whole token has to be consumed; a parse that stops early falls through to the second
    // attempt below.
    if (result.ec == std::errc() && result.ptr == token.data() + token.size()) {
        return std::isfinite(out);
    }
    if (result.ec == std::errc::result_out_of_range) {
        return false;
    }
    // A '.' without digits after it: parse again without it.
    std::string copy;
    copy.reserve(token.size());
    for (size_t i = 0; i < token.size(); ++i) {
        // Drops a dot unless a digit follows it: "1.e5" becomes "1e5", which parses as 100000,
        // while "1.5" is left alone.
        const bool dotWithoutDigit = token[i] == '.' && (i + 1 == token.size() || token[i + 1] < '0' || token[i + 1] > '9');
        if (!dotWithoutDigit) {
            copy.push_back(token[i]);
        }
    }
    result = std::from_chars(copy.data(), copy.data() + copy.size(), out);
    return result.ec == std::errc() && result.ptr == copy.data() + copy.size() && std::isfinite(out);
}

const QString invalidNumberText = QStringLiteral("invalid number");

} // namespace

ReadJsonReader::ReadJsonReader(const QByteArray& bytes)
    : m_bytes(bytes)
{
    m_begin = m_bytes.constData();
    m_cursor = m_begin;
    m_end = m_begin + m_bytes.size();
    // A UTF-8 byte order mark is stepped over but still counts in error offsets, which are
    // measured from m_begin.
    if (m_end - m_cursor >= 3 && std::memcmp(m_cursor, "\xEF\xBB\xBF", 3) == 0) {
        m_cursor += 3;
    }
}

ReadJsonReader::ReadJsonReader(Source source, qsizetype chunkBytes)
    : m_source(std::move(source))
    , m_chunkBytes(std::max<qsizetype>(chunkBytes, 1))
    , m_sourceDone(false)
{
    m_windowCapacity = m_chunkBytes;
    m_window = std::make_unique<char[]>(static_cast<size_t>(m_windowCapacity));
    m_begin = m_window.get();
    m_cursor = m_begin;
    m_end = m_begin;
    // The window starts empty, so bytes have to be fetched before the byte order mark can be
    // looked for.
    ensureAvailable(3);
    if (m_end - m_cursor >= 3 && std::memcmp(m_cursor, "\xEF\xBB\xBF", 3) == 0) {
        m_cursor += 3;
    }
}

// Slides or enlarges the window and reads more from the source. Everything from `keep`, or from
// m_pin if that lies earlier, survives; `keep`, m_cursor and m_pin are moved along with the bytes.
// Any other pointer or view into the window is stale afterwards, and this holds even when false is
// returned, since the bytes move before the source is asked.
bool ReadJsonReader::refill(const char*& keep)
{
    if (m_sourceDone) {
        return false;
    }
    const char* from = m_pin && m_pin < keep ? m_pin : keep;
    // Positions are turned into offsets from `from` while the old window still exists, and back
    // into pointers once the bytes have settled.
    const qsizetype fromOffset = from - m_begin;
    const qsizetype keepOffset = keep - from;
    const qsizetype cursorOffset = m_cursor - from;
    const qsizetype pinOffset = m_pin ? m_pin - from : -1;
    // Drop what lies before `from`, then make room for at least half a chunk more.
    const qsizetype kept = m_end - from;
    // With a chunk and a capacity of 100 and 60 bytes kept, only 40 are free, fewer than 50, so a
    // window of max(200, 160) = 200 is allocated. With 30 kept, 70 are free and the bytes just
    // slide to the front.
    if (m_windowCapacity - kept < std::max<qsizetype>(m_chunkBytes / 2, 1)) {
        const qsizetype capacity = std::max(m_windowCapacity * 2, kept + m_chunkBytes);
        auto larger = std::make_unique<char[]>(static_cast<size_t>(capacity));
        std::memcpy(larger.get(), from, static_cast<size_t>(kept));
        m_window = std::move(larger);
        m_windowCapacity = capacity;
    } else if (fromOffset > 0) {
        // Source and target can overlap within the one window, which memmove allows and memcpy
        // does not.
        std::memmove(m_window.get(), from, static_cast<size_t>(kept));
    }
    // Counts the bytes that have left the window, so that m_dropped plus an offset into the window
    // is a position in the whole document.
    m_dropped += fromOffset;
    m_begin = m_window.get();
    m_end = m_begin + kept;
    m_cursor = m_begin + cursorOffset;
    keep = m_begin + keepOffset;
    if (pinOffset >= 0) {
        m_pin = m_begin + pinOffset;
    }
    const qsizetype count = m_source(m_window.get() + kept, m_windowCapacity - kept);
    if (count > 0) {
        m_end += count;
        return true;
    }
    // Both the end (0) and a failure (negative) are final: the source is not called again. A
    // failure is recorded here at once, so the "expected ..." message that a caller may add next
    // does not replace it.
    m_sourceDone = true;
    if (count < 0 && ok()) {
        // Where reading stopped, not where the token being read began.
        m_sourceFailed = true;
        m_error = QStringLiteral("the document could not be read");
        m_errorOffset = m_dropped + (m_end - m_begin);
    }
    return false;
}

// Keeps only the first error, because later ones are mostly its consequences. An empty message is
// replaced, since an empty m_error stands for no error. The result is always false, so callers can
// return it directly.
bool ReadJsonReader::fail(const QString& message)
{
    if (m_error.isEmpty()) {
        m_error = message.isEmpty() ? QStringLiteral("invalid document") : message;
        m_errorOffset = m_dropped + (m_cursor - m_begin);
    }
    return false;
}

void ReadJsonReader::skipWhitespace()
{
    // Each round uses up the blanks in the window and then refills; it repeats because the new
    // bytes may begin with blanks too.
    while (true) {
        if (m_cursor < m_end && !isJsonWhitespace(*m_cursor)) {
            return;
        }
#ifdef __SSE2__
        // The indentation of a pretty-printed file: sixteen bytes at a time.
        while (m_end - m_cursor >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_cursor));
            const __m128i blank = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))),
                _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t'))));
            // Inverted, the mask marks the bytes that are not blank: four spaces and then a brace
            // give a lowest set bit of 4, so the cursor moves on by 4.
            const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(blank)) & 0xFFFFu;
            if (other != 0) {
                m_cursor += __builtin_ctz(other);
                return;
            }
            m_cursor += 16;
        }
#endif
        while (m_cursor < m_end && isJsonWhitespace(*m_cursor)) {
            ++m_cursor;
        }
        const char* keep = m_cursor;
        if (m_cursor < m_end || !refill(keep)) {
            return;
        }
    }
}

bool ReadJsonReader::expect(char ch, const char* what)
{
    skipWhitespace();
    if (m_cursor >= m_end || *m_cursor != ch) {
        return fail(QStringLiteral("expected %1").arg(QLatin1String(what)));
    }
    ++m_cursor;
    return true;
}

// Judges by the first byte alone and consumes nothing but whitespace, so "txx" counts as a boolean
// here and is refused only by readBool(). After an error it answers `invalid`, which makes the
// read methods fail without touching the input.
ReadJsonReader::Token ReadJsonReader::peek()
{
    if (!ok()) {
        return Token::invalid;
    }
    skipWhitespace();
    if (m_cursor >= m_end) {
        return Token::end;
    }
    switch (*m_cursor) {
    case '{': return Token::object;
    case '[': return Token::array;
    case '"': return Token::string;
    case 't':
    case 'f': return Token::boolean;
    case 'n': return Token::null;
    case '-': return Token::number;
    default:
        return (*m_cursor >= '0' && *m_cursor <= '9') ? Token::number : Token::invalid;
    }
}

bool ReadJsonReader::beginObject()
{
    if (!ok() || !expect('{', "an object")) {
        return false;
    }
    // One entry for each open container, 1 until its first item is asked for. nextMember() or
    // nextElement() removes it at the closing bracket, so a container must be read to its end
    // before its parent goes on.
    m_first.push_back(1);
    return true;
}

bool ReadJsonReader::beginArray()
{
    if (!ok() || !expect('[', "an array")) {
        return false;
    }
    m_first.push_back(1);
    return true;
}

// The first item needs no comma, each later one does. A trailing comma as in [1,] passes here, but
// the value read after it then meets the bracket and fails.
bool ReadJsonReader::separator()
{
    if (m_first.back()) {
        m_first.back() = 0;
        return true;
    }
    return expect(',', "a comma");
}

// False means either the closing brace or an error, so the caller checks ok() after its loop. On
// true the cursor stands after the colon and the value must be read or skipped before the next
// call. The key is a view into the window or m_keyScratch: use or copy it before reading on.
bool ReadJsonReader::nextMember(std::string_view& key)
{
    if (!ok() || m_first.empty()) {
        return false;
    }
    skipWhitespace();
    if (m_cursor < m_end && *m_cursor == '}') {
        ++m_cursor;
        m_first.pop_back();
        return false;
    }
    if (!separator()) {
        return false;
    }
    skipWhitespace();
    if (m_cursor >= m_end || *m_cursor != '"') {
        return fail(QStringLiteral("expected a key"));
    }
    std::string_view raw;
    bool hasEscapes = false;
    if (!scanString(raw, hasEscapes)) {
        return false;
    }
    if (hasEscapes) {
        QString decoded;
        if (!decodeStringTo(raw, true, decoded)) {
            return false;
        }
        // The decoded key lives in a member because the view handed out must outlast this method;
        // it also lies outside the window, so a refill while looking for the colon cannot disturb
        // it.
        m_keyScratch = decoded.toStdString();
        key = m_keyScratch;
    } else {
        if (!isValidUtf8(raw)) {
            return fail(QStringLiteral("invalid UTF-8 in a key"));
        }
        // The colon may lie past the window's end: keep the key's bytes in it meanwhile.
        m_pin = raw.data();
        const bool colon = expect(':', "a colon");
        // Built from m_pin rather than `raw`, because refill() updates the pin when the window
        // moves, while `raw` would still point at the old place.
        key = std::string_view(m_pin, raw.size());
        m_pin = nullptr;
        return colon;
    }
    return expect(':', "a colon");
}

// Works as nextMember() does, without a key: false is the closing bracket or an error, and true
// means that one value must follow.
bool ReadJsonReader::nextElement()
{
    if (!ok() || m_first.empty()) {
        return false;
    }
    skipWhitespace();
    if (m_cursor < m_end && *m_cursor == ']') {
        ++m_cursor;
        m_first.pop_back();
        return false;
    }
    return separator();
}

// Expects the cursor on the opening quote. `raw` gets the bytes between the quotes, still escaped
// and not yet checked as UTF-8, and is valid until the window next moves. The cursor ends up after
// the closing quote.
bool ReadJsonReader::scanString(std::string_view& raw, bool& hasEscapes)
{
    // At the opening quote: find the closing quote in one pass, stepping over escapes.
    ++m_cursor;
    const char* start = m_cursor;
    const char* p = start;
    hasEscapes = false;
    // Streaming: the string continues past the window's end; read more, keeping it whole.
    // The window may have moved even when nothing more came: `p` follows it either way.
    const auto more = [&] {
        // Keeping the distance already scanned lets the search go on where it stopped, so a long
        // string is not searched again from its start after each refill.
        const qsizetype scanned = p - start;
        const bool read = refill(start);
        p = start + scanned;
        return read;
    };
    while (true) {
#ifdef __SSE2__
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        while (m_end - p >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const int mask = _mm_movemask_epi8(
                _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)));
            if (mask != 0) {
                p += __builtin_ctz(static_cast<unsigned>(mask));
                break;
            }
            p += 16;
        }
#endif
        while (p < m_end && *p != '"' && *p != '\\') {
            ++p;
        }
        if (p >= m_end) {
            if (more()) {
                continue;
            }
            m_cursor = m_end;
            return fail(QStringLiteral("unterminated string"));
        }
        if (*p == '"') {
            raw = std::string_view(start, static_cast<size_t>(p - start));
            m_cursor = p + 1;
            return true;
        }
        hasEscapes = true;
        if (m_end - p < 2 && more()) {
            continue; // the escaped character came in: look at the backslash again
        }
        p += 2; // the backslash and the character it escapes
        if (p > m_end) {
            m_cursor = m_end;
            return fail(QStringLiteral("unterminated string"));
        }
    }
}

// Turns the raw bytes of scanString() into UTF-16, checking escapes and UTF-8 on the way. By then
// the cursor is past the closing quote, so that is the position an error reports. On failure `out`
// holds unfinished text.
bool ReadJsonReader::decodeStringTo(std::string_view raw, bool hasEscapes, QString& out)
{
    if (raw.empty()) {
        out = QString();
        return true;
    }
    // One unit for each byte is always enough: UTF-8 sequences of one to three bytes give one
    // unit, four bytes give two, and escapes of two or six bytes give one. The writes through
    // `dst` therefore need no bounds checks.
    out = QString(static_cast<qsizetype>(raw.size()), Qt::Uninitialized);
    char16_t* const base = reinterpret_cast<char16_t*>(out.data());
    char16_t* dst = base;
    const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
    const auto* const end = p + raw.size();
    bool surrogateEscaped = false; // a \u escape gave a surrogate (UTF-8 gives none)
    while (p < end) {
        if (!hasEscapes) {
#ifdef __SSE2__
            // Plain ASCII sixteen bytes at a time.
            while (end - p >= 16) {
                const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                if (_mm_movemask_epi8(bytes) != 0) {
                    break;
                }
                const __m128i zero = _mm_setzero_si128();
                // Interleaving with zero bytes widens sixteen ASCII bytes to sixteen units, stored
                // in two halves of eight.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi8(bytes, zero));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 8), _mm_unpackhi_epi8(bytes, zero));
                dst += 16;
                p += 16;
            }
#endif
            while (p < end && *p < 0x80) {
                *dst++ = *p++;
            }
            if (p >= end) {
                break;
            }
        }
        const unsigned char byte = *p;
        if (byte < 0x80) {
            if (byte != '\\' || !hasEscapes) {
                *dst++ = byte;
                ++p;
                continue;
            }
            if (p + 1 >= end) {
                return fail(QStringLiteral("invalid escape"));
            }
            const char escape = static_cast<char>(p[1]);
            p += 2;
            switch (escape) {
            case '"': *dst++ = u'"'; break;
            case '\\': *dst++ = u'\\'; break;
            case '/': *dst++ = u'/'; break;
            case 'b': *dst++ = u'\b'; break;
            case 'f': *dst++ = u'\f'; break;
            case 'n': *dst++ = u'\n'; break;
            case 'r': *dst++ = u'\r'; break;
            case 't': *dst++ = u'\t'; break;
            case 'u': {
                if (end - p < 4) {
                    return fail(QStringLiteral("invalid escape"));
                }
                int value = 0;
                for (int k = 0; k < 4; ++k) {
                    const int digit = hexValue(static_cast<char>(p[k]));
                    if (digit < 0) {
                        return fail(QStringLiteral("invalid escape"));
                    }
                    value = value * 16 + digit;
                }
                p += 4;
                *dst++ = static_cast<char16_t>(value);
                surrogateEscaped = surrogateEscaped || QChar::isSurrogate(char16_t(value));
                break;
            }
            default:
                return fail(QStringLiteral("invalid escape"));
            }
            continue;
        }
        char32_t code;
        const int length = decodeUtf8(p, end, code);
        if (length == 0) {
            return fail(QStringLiteral("invalid UTF-8 string"));
        }
        p += length;
        if (code >= 0x10000) {
            *dst++ = QChar::highSurrogate(code);
            *dst++ = QChar::lowSurrogate(code);
        } else {
            *dst++ = static_cast<char16_t>(code);
        }
    }
    const qsizetype length = dst - base;
    out.truncate(length);
    if (surrogateEscaped) {
        PlimTextUtils::replaceLoneSurrogates(out);
    }
    // Letters of two or three bytes and escapes make fewer UTF-16 units than bytes: give
    // back the room they leave (a block shrinks in place), so a decoded Cyrillic, Greek or
    // CJK text does not hold twice or three times its size.
    if (static_cast<qsizetype>(raw.size()) - length >= 8) {
        out.squeeze();
    }
    return true;
}

// In validate-only mode a string without escapes is checked as UTF-8 and `out` is left untouched.
// One with escapes is decoded all the same, because decoding is what checks them.
bool ReadJsonReader::readString(QString& out)
{
    if (peek() != Token::string) {
        return fail(QStringLiteral("expected a string"));
    }
    std::string_view raw;
    bool hasEscapes = false;
    if (!scanString(raw, hasEscapes)) {
        return false;
    }
    if (m_validateOnly && !hasEscapes) {
        return isValidUtf8(raw) || fail(QStringLiteral("invalid UTF-8 string"));
    }
    return decodeStringTo(raw, hasEscapes, out);
}

// For strings whose text is needed even while validating. The mode is put back whether or not the
// read succeeds.
bool ReadJsonReader::readStringValue(QString& out)
{
    const bool validateOnly = m_validateOnly;
    m_validateOnly = false;
    const bool read = readString(out);
    m_validateOnly = validateOnly;
    return read;
}

// False has two meanings: another kind of value comes next and is still there to read, or a broken
// literal such as "nul" has set the error. Callers may simply go on to read the value, since that
// read fails once an error is set.
bool ReadJsonReader::consumeNull()
{
    if (peek() != Token::null) {
        return false;
    }
    ensureAvailable(4);
    if (m_end - m_cursor < 4 || std::memcmp(m_cursor, "null", 4) != 0) {
        return fail(QStringLiteral("invalid literal"));
    }
    m_cursor += 4;
    return true;
}

bool ReadJsonReader::readBool(bool& out)
{
    if (peek() != Token::boolean) {
        return fail(QStringLiteral("expected true or false"));
    }
    ensureAvailable(5);
    // The lengths are tested separately because a document may end right after `true`, with fewer
    // than the five bytes asked for.
    if (m_end - m_cursor >= 4 && std::memcmp(m_cursor, "true", 4) == 0) {
        m_cursor += 4;
        out = true;
        return true;
    }
    if (m_end - m_cursor >= 5 && std::memcmp(m_cursor, "false", 5) == 0) {
        m_cursor += 5;
        out = false;
        return true;
    }
    return fail(QStringLiteral("invalid literal"));
}

// Checks the grammar of a number without converting it and returns its text as a view into the
// window, valid until more is read.
bool ReadJsonReader::scanNumber(std::string_view& token)
{
    // Streaming: have the whole run of number characters in the window first.
    while (true) {
        const char* q = m_cursor;
        while (q < m_end && ((*q >= '0' && *q <= '9') || *q == '-' || *q == '+' || *q == '.' || *q == 'e' || *q == 'E')) {
            ++q;
        }
        const char* keep = m_cursor;
        if (q < m_end || !refill(keep)) {
            break;
        }
    }
    // Taken only after the loop above, since a refill may have moved the window together with
    // m_cursor.
    const char* start = m_cursor;
    const auto digits = [&] {
        const char* before = m_cursor;
        while (m_cursor < m_end && *m_cursor >= '0' && *m_cursor <= '9') {
            ++m_cursor;
        }
        return m_cursor > before;
    };
    if (m_cursor < m_end && *m_cursor == '-') {
        ++m_cursor;
    }
    if (m_cursor < m_end && *m_cursor == '0') {
        // After a leading zero no more digits are taken: 012 yields the token 0, and the 12 left
        // behind fails as soon as the next comma, bracket or end is expected.
        ++m_cursor; // no leading zeros
    } else if (!digits()) {
        return fail(invalidNumberText);
    }
    if (m_cursor < m_end && *m_cursor == '.') {
        ++m_cursor;
        // The result is ignored on purpose of the lenient form: "1." and "1.e5" pass, and
        // parseDouble() copes with them.
        digits();
    }
    if (m_cursor < m_end && (*m_cursor == 'e' || *m_cursor == 'E')) {
        ++m_cursor;
        if (m_cursor < m_end && (*m_cursor == '+' || *m_cursor == '-')) {
            ++m_cursor;
        }
        if (!digits()) {
            return fail(invalidNumberText);
        }
    }
    token = std::string_view(start, static_cast<size_t>(m_cursor - start));
    return true;
}

bool ReadJsonReader::readNumberText(std::string_view& out)
{
    if (peek() != Token::number) {
        return fail(QStringLiteral("expected a number"));
    }
    return scanNumber(out);
}

// Accepts any spelling of a whole number: 1000, 1e3 and 1000.0 all give 1000, while 1.5 is
// refused. Plain digits are converted directly as an integer, which keeps all 64 bits; only tokens
// with a dot or an exponent go through a double.
bool ReadJsonReader::readInt64(qint64& out)
{
    if (peek() != Token::number) {
        return fail(QStringLiteral("expected an integer"));
    }
    std::string_view token;
    if (!scanNumber(token)) {
        return false;
    }
    if (token.find_first_of(".eE") == std::string_view::npos) {
        const auto result = std::from_chars(token.data(), token.data() + token.size(), out);
        if (result.ec == std::errc() && result.ptr == token.data() + token.size()) {
            return true;
        }
        return fail(QStringLiteral("integer out of range"));
    }
    double value;
    if (!parseDouble(token, value)) {
        return fail(invalidNumberText);
    }
    // 2^63 is exactly representable; anything at or above it does not fit.
    if (value != std::trunc(value) || value < -9223372036854775808.0 || value >= 9223372036854775808.0) {
        return fail(QStringLiteral("expected an integer"));
    }
    out = static_cast<qint64>(value);
    return true;
}

bool ReadJsonReader::readDouble(double& out)
{
    if (peek() != Token::number) {
        return fail(QStringLiteral("expected a number"));
    }
    std::string_view token;
    if (!scanNumber(token)) {
        return false;
    }
    if (!parseDouble(token, out)) {
        return fail(invalidNumberText);
    }
    return true;
}

bool ReadJsonReader::readUuid(QUuid& out)
{
    if (peek() != Token::string) {
        return fail(QStringLiteral("expected a UUID"));
    }
    std::string_view raw;
    bool hasEscapes = false;
    if (!scanString(raw, hasEscapes)) {
        return false;
    }
    // Declared outside the block below, because `raw` may point into it for the rest of the
    // method.
    std::string decoded;
    if (hasEscapes) {
        QString text;
        if (!decodeStringTo(raw, true, text)) {
            return false;
        }
        decoded = text.toStdString();
        raw = decoded;
    }
    if (raw.size() != 36) {
        return fail(QStringLiteral("invalid UUID"));
    }
    quint8 bytes[16];
    int count = 0;
    // Takes two digits at a time. The groups have 8, 4, 4, 4 and 12 digits, all even, so a pair
    // never straddles a hyphen and i + 1 stays below 36. The 32 digits fill exactly the 16 bytes,
    // and both letter cases are accepted.
    for (size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (raw[i] != '-') {
                return fail(QStringLiteral("invalid UUID"));
            }
            ++i;
            continue;
        }
        const int high = hexValue(raw[i]);
        const int low = hexValue(raw[i + 1]);
        if (high < 0 || low < 0) {
            return fail(QStringLiteral("invalid UUID"));
        }
        bytes[count++] = static_cast<quint8>(high * 16 + low);
        i += 2;
    }
    out = QUuid::fromRfc4122(QByteArrayView(reinterpret_cast<const char*>(bytes), 16));
    return true;
}

bool ReadJsonReader::readDate(QDateTime& out)
{
    if (peek() != Token::string) {
        return fail(QStringLiteral("expected a date"));
    }
    std::string_view raw;
    bool hasEscapes = false;
    if (!scanString(raw, hasEscapes)) {
        return false;
    }
    // A date containing any escape is refused rather than decoded; the writer's date() produces
    // none. The result is in whole seconds and is given as UTC.
    const auto seconds = hasEscapes ? std::nullopt : PlimDate::parseIso8601Seconds(raw);
    if (!seconds) {
        return fail(QStringLiteral("invalid date"));
    }
    out = QDateTime::fromSecsSinceEpoch(*seconds, Qt::UTC);
    return true;
}

bool ReadJsonReader::skipValue()
{
    return skipValue(0);
}

bool ReadJsonReader::skipValue(int depth)
{
    // Limits the recursion so that deeply nested input cannot exhaust the call stack. The
    // outermost value has depth 0, so a value inside more than 512 containers is refused.
    if (depth > 512) {
        return fail(QStringLiteral("too deeply nested"));
    }
    switch (peek()) {
    case Token::object: {
        if (!beginObject()) {
            return false;
        }
        std::string_view key;
        while (nextMember(key)) {
            if (!skipValue(depth + 1)) {
                return false;
            }
        }
        // The loop ends both at the closing brace and on an error, and only ok() tells them apart.
        return ok();
    }
    case Token::array:
        if (!beginArray()) {
            return false;
        }
        while (nextElement()) {
            if (!skipValue(depth + 1)) {
                return false;
            }
        }
        return ok();
    case Token::string: {
        std::string_view raw;
        bool hasEscapes = false;
        if (!scanString(raw, hasEscapes)) {
            return false;
        }
        // Skipped strings go through the same checks as strings that are read, so a bad escape or
        // bad UTF-8 is an error even in a value nobody uses.
        if (hasEscapes) {
            QString ignored;
            return decodeStringTo(raw, true, ignored);
        }
        return isValidUtf8(raw) || fail(QStringLiteral("invalid UTF-8 string"));
    }
    case Token::number: {
        // The scan alone accepts 1e999, which is well-formed but too large for a double; with the
        // flag set the number is also converted, and such a value fails.
        if (!m_checksSkippedNumbers) {
            std::string_view ignored;
            return scanNumber(ignored);
        }
        double ignored;
        return readDouble(ignored);
    }
    case Token::boolean: {
        bool ignored;
        return readBool(ignored);
    }
    case Token::null:
        return consumeNull();
    case Token::end:
        return fail(QStringLiteral("unexpected end of document"));
    case Token::invalid:
        break;
    }
    return fail(QStringLiteral("invalid value"));
}

// Call this after the root value: anything but whitespace behind it is an error.
bool ReadJsonReader::finish()
{
    if (!ok()) {
        return false;
    }
    skipWhitespace();
    if (m_cursor != m_end) {
        return fail(QStringLiteral("garbage at the end of the document"));
    }
    return true;
}

// Bit i of `seen` belongs to the i-th name, so the list must follow the order in which the caller
// numbered its keys and may hold at most 64 names. With bits 0 and 2 set and names a, b, c, the
// error names b; only the first missing key is reported.
bool ReadRequiredKeys::check(ReadJsonReader& reader, const char* record, std::initializer_list<const char*> names) const
{
    int index = 0;
    for (const char* name : names) {
        if (!(seen & (quint64(1) << index))) {
            return reader.fail(QStringLiteral("missing key %1.%2").arg(QLatin1String(record), QLatin1String(name)));
        }
        ++index;
    }
    return true;
}

namespace ReadModelCoding {

// Appends to what `list` already holds. If an element fails, the ones read before it stay in the
// list.
bool readStringList(ReadJsonReader& reader, QStringList& list)
{
    if (!reader.beginArray()) {
        return false;
    }
    while (reader.nextElement()) {
        QString text;
        if (!reader.readString(text)) {
            return false;
        }
        list.append(std::move(text));
    }
    return reader.ok();
}

bool readOptionalString(ReadJsonReader& reader, std::optional<QString>& out)
{
    if (reader.consumeNull()) {
        out.reset();
        return true;
    }
    // The string is read straight into the optional, so after a failure `out` holds a value that
    // must not be used. The date and UUID versions below read into a local and leave `out`
    // unchanged when they fail.
    out.emplace();
    return reader.readString(*out);
}

bool readOptionalDate(ReadJsonReader& reader, std::optional<QDateTime>& out)
{
    if (reader.consumeNull()) {
        out.reset();
        return true;
    }
    QDateTime date;
    if (!reader.readDate(date)) {
        return false;
    }
    out = date;
    return true;
}

bool readOptionalUuid(ReadJsonReader& reader, std::optional<QUuid>& out)
{
    if (reader.consumeNull()) {
        out.reset();
        return true;
    }
    QUuid uuid;
    if (!reader.readUuid(uuid)) {
        return false;
    }
    out = uuid;
    return true;
}

} // namespace ReadModelCoding
