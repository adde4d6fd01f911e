/*
 * Turns a UTF-8 XML document held in memory into a stream of start, end, text and finish tokens,
 * or gives up on it for good. The constructor checks the bytes of the whole document and reads the
 * XML declaration; each call of next() then looks at the byte under the cursor m_at and hands over
 * to the reader for a start tag, end tag, text or CDATA. Names and attribute values are kept as
 * offsets into the document until they are needed. A stack of open element names pairs the tags
 * and tells content from what surrounds the root. The early byte check lets the decoding helpers
 * assume complete sequences.
 */
#include "FeedXMLTokenizer.h"

#include "XMLReaderGuard.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// ASCII only, and without ':', so that readName() can count the colons itself.
bool isNameStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool isNameChar(char c)
{
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Needed for characters written as numbers: "&#0;" or "&#xD800;" is plain ASCII in the document,
// so the byte check in isXmlUtf8() cannot catch it.
bool isXmlCharacter(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
        || (c >= 0x10000 && c <= 0x10FFFF);
}

// Writes one or two units with no bounds check, so the caller must have sized the buffer. U+1F600
// becomes the pair D83D DE00.
char16_t* putCodePoint(char16_t* out, char32_t c)
{
    if (c < 0x10000) {
        *out++ = char16_t(c);
    } else {
        *out++ = QChar::highSurrogate(c);
        *out++ = QChar::lowSurrogate(c);
    }
    return out;
}

// Decodes the UTF-8 sequence at `p` (already known to be valid) and returns the byte after it.
const char* decodeSequence(const char* p, char16_t*& out)
{
    // The cast matters where char is signed: a byte such as 0xC3 would otherwise widen to a huge
    // value.
    const auto b = [&](int i) { return char32_t(static_cast<unsigned char>(p[i])); };
    const char32_t lead = b(0);
    // ASCII bytes must not come here, as they would be taken for the lead of a two-byte sequence.
    // C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    if (lead < 0xE0) {
        *out++ = char16_t(((lead & 0x1F) << 6) | (b(1) & 0x3F));
        return p + 2;
    }
    if (lead < 0xF0) {
        *out++ = char16_t(((lead & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F));
        return p + 3;
    }
    out = putCodePoint(out, ((lead & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F));
    return p + 4;
}

// The code point of the reference that starts at `at` ('&'), and the index after its ';'.
// False for anything but the five predefined entities and character references to
// characters XML allows.
bool readReference(QByteArrayView text, qsizetype& at, char32_t& codePoint)
{
    const qsizetype semicolon = text.indexOf(';', at + 1);
    // Leaves room for at most 11 characters between '&' and ';', so a long stretch of text after a
    // bare '&' is not taken for a name. "&#x10FFFF;" has its ';' 9 places after the '&'. A number
    // padded with many zeros is refused too.
    if (semicolon < 0 || semicolon - at > 12) {
        return false;
    }
    const QByteArrayView body = text.sliced(at + 1, semicolon - at - 1);
    if (body.startsWith('#')) {
        // XML takes a lower-case 'x' only; in "&#X41;" the 'X' is then read as a decimal digit and
        // refused.
        const bool hex = body.size() > 1 && body[1] == 'x';
        const QByteArrayView digits = body.sliced(hex ? 2 : 1);
        if (digits.isEmpty()) {
            return false;
        }
        char32_t value = 0;
        for (const char c : digits) {
            int digit = -1;
            if (c >= '0' && c <= '9') {
                digit = c - '0';
            } else if (hex && c >= 'a' && c <= 'f') {
                digit = c - 'a' + 10;
            } else if (hex && c >= 'A' && c <= 'F') {
                digit = c - 'A' + 10;
            }
            if (digit < 0) {
                return false;
            }
            value = value * (hex ? 16 : 10) + char32_t(digit);
            // Testing after each digit also prevents overflow: the value is at most 0x10FFFF
            // before the next step, and 16 times that plus 15 fits in 32 bits.
            if (value > 0x10FFFF) {
                return false;
            }
        }
        if (!isXmlCharacter(value)) {
            return false;
        }
        codePoint = value;
    } else if (body == "lt") {
        codePoint = '<';
    } else if (body == "gt") {
        codePoint = '>';
    } else if (body == "amp") {
        codePoint = '&';
    } else if (body == "quot") {
        codePoint = '"';
    } else if (body == "apos") {
        codePoint = '\'';
    } else {
        return false;
    }
    // The index moves only on success; after a false result it still points at the '&'.
    at = semicolon + 1;
    return true;
}

enum class Run : std::uint8_t { text, cdata };

// Decodes text[from, to) (valid UTF-8) into `out`: line ends normalised, and for a run of
// text references resolved. False for a reference it does not take or "]]>" in text.
template <Run kind>
bool decodeRun(QByteArrayView text, qsizetype from, qsizetype to, QString& out)
{
    // References keep to this bound as well: the shortest one that needs two units, such as
    // "&#65536;", takes eight bytes. The writes below are unchecked and depend on it.
    out.resize(to - from); // UTF-16 never needs more units than UTF-8 has bytes
    char16_t* const begin = reinterpret_cast<char16_t*>(out.data());
    char16_t* o = begin;
    const char* const base = text.data();
    const char* p = base + from;
    const char* const end = base + to;
    while (p < end) {
#ifdef __SSE2__
        const __m128i zero = _mm_setzero_si128();
        const __m128i carriageReturn = _mm_set1_epi8('\r');
        const __m128i ampersand = _mm_set1_epi8('&');
        const __m128i bracket = _mm_set1_epi8(']');
        // Blocks are loaded only while 16 bytes of the run are left. The output has had at most
        // one unit per byte read, so the 16 units written for a block fit too.
        while (end - p >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            __m128i special = _mm_cmpeq_epi8(bytes, carriageReturn);
            if constexpr (kind == Run::text) {
                special = _mm_or_si128(special, _mm_or_si128(_mm_cmpeq_epi8(bytes, ampersand),
                                                             _mm_cmpeq_epi8(bytes, bracket)));
            }
            // The first movemask collects the top bit of each byte, which marks everything outside
            // ASCII; the second adds the characters that need a closer look. Zero means all 16
            // bytes can be copied as they are.
            const unsigned mask = unsigned(_mm_movemask_epi8(bytes) | _mm_movemask_epi8(special));
            if (mask == 0) {
                // Interleaving with zero bytes widens each ASCII byte to a UTF-16 unit, 0x41
                // becoming 0x0041: the low eight bytes here, the high eight below.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(bytes, zero));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(bytes, zero));
                p += 16;
                o += 16;
                continue;
            }
            // The lowest set bit is the first byte needing care, so its index counts the plain
            // bytes before it: 4 for a block starting "Tom &amp;". The mask is not zero here,
            // which the builtin requires. The code below handles that one byte, then the outer
            // loop tries whole blocks again.
            const int plain = __builtin_ctz(mask);
            for (int i = 0; i < plain; ++i) {
                *o++ = static_cast<unsigned char>(p[i]);
            }
            p += plain;
            break;
        }
        // The blocks may have used up the run exactly, and *p would then lie outside it.
        if (p >= end) {
            break;
        }
#endif
        const char c = *p;
        if (static_cast<unsigned char>(c) >= 0x80) {
            p = decodeSequence(p, o);
        } else if (c == '\r') {
            *o++ = u'\n';
            p += (p + 1 < end && p[1] == '\n') ? 2 : 1;
        } else if (kind == Run::text && c == '&') {
            qsizetype at = p - base;
            char32_t codePoint = 0;
            // The view stops at the end of the run, so a ';' beyond the next '<' cannot complete a
            // reference.
            if (!readReference(text.first(to), at, codePoint)) {
                return false;
            }
            // Written straight out, so a carriage return given as "&#13;" stays one; only literal
            // ones become line feeds.
            o = putCodePoint(o, codePoint);
            // A ']' that does not begin "]]>" falls through and is copied like any other
            // character.
            p = base + at;
        } else if (kind == Run::text && c == ']' && end - p >= 3 && p[1] == ']' && p[2] == '>') {
            return false;
        } else {
            *o++ = static_cast<unsigned char>(c);
            ++p;
        }
    }
    out.resize(o - begin);
    return true;
}

} // namespace

// Control characters below 0x20 other than tab, line feed and carriage return fail as well. Empty
// input passes.
bool FeedXMLTokenizer::isXmlUtf8(QByteArrayView bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = p + bytes.size();
    while (p < end) {
        // Eight bytes at a time while they are printable ASCII.
        while (end - p >= 8) {
            std::uint64_t word;
            // Copying avoids an unaligned read; the order of the bytes within the word makes no
            // difference to the test.
            std::memcpy(&word, p, 8);
            constexpr std::uint64_t ones = 0x0101010101010101ULL;
            constexpr std::uint64_t highs = 0x8080808080808080ULL;
            // The top bit of a byte ends up set if the byte is 0x80 or more, or below 0x20. For
            // 0x0A, 0x0A - 0x20 wraps to 0xEA, whose top bit is set; for 'A', 0x41 - 0x20 = 0x21
            // leaves it clear. A tab or line end also stops the word loop, and the byte-wise code
            // below then accepts it.
            if (((word | ((word - ones * 0x20) & ~word)) & highs) != 0) {
                break;
            }
            p += 8;
        }
        if (p >= end) {
            break;
        }
        const unsigned char c = *p;
        const auto continuation = [&](std::ptrdiff_t i, unsigned char low = 0x80, unsigned char high = 0xBF) {
            // The length test comes first, so a sequence cut off by the end of the input fails
            // without being read past.
            return end - p > i && p[i] >= low && p[i] <= high;
        };
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                return false;
            }
            ++p;
        } else if (c >= 0xC2 && c <= 0xDF) {
            if (!continuation(1)) {
                return false;
            }
            p += 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            // After E0 a second byte under A0 would be an overlong form of something below U+0800;
            // after ED one over 9F would be a surrogate, ED A0 80 being U+D800.
            const unsigned char low = c == 0xE0 ? 0xA0 : 0x80;
            const unsigned char high = c == 0xED ? 0x9F : 0xBF;
            if (!continuation(1, low, high) || !continuation(2)) {
                return false;
            }
            if (c == 0xEF && p[1] == 0xBF && p[2] >= 0xBE) { // U+FFFE, U+FFFF
                return false;
            }
            p += 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            // After F0 a second byte under 90 would encode something below U+10000; after F4 one
            // over 8F would pass U+10FFFF.
            const unsigned char low = c == 0xF0 ? 0x90 : 0x80;
            const unsigned char high = c == 0xF4 ? 0x8F : 0xBF;
            if (!continuation(1, low, high) || !continuation(2) || !continuation(3)) {
                return false;
            }
            p += 4;
        } else {
            return false;
        }
    }
    return true;
}

FeedXMLTokenizer::FeedXMLTokenizer(QByteArrayView document)
    : m_document(document)
    , m_bytes(document.data())
{
    m_open.reserve(16);
    // A failure here shows only as the first token from next(). An empty document gets through and
    // is declined there, for want of a root element.
    if (!isXmlUtf8(document) || !readDeclaration()) {
        m_declined = true;
    }
}

FeedXMLTokenizer::Token FeedXMLTokenizer::decline()
{
    // The flag is what makes the refusal final: next() tests it before anything else.
    m_declined = true;
    return Token::declined;
}

bool FeedXMLTokenizer::skipBlanks()
{
    const qsizetype start = m_at;
    while (m_at < m_document.size() && isBlank(m_bytes[m_at])) {
        ++m_at;
    }
    // Tells callers whether there was any white space, for the places where XML demands a
    // separator.
    return m_at > start;
}

bool FeedXMLTokenizer::readName(Span& name)
{
    const qsizetype start = m_at;
    const qsizetype size = m_document.size();
    bool colon = false;
    // Runs once for a plain name and twice for one like "atom:link". "a:" fails for lack of a
    // local part, and "a:b:c" stops at its second colon, which the check after the loop refuses.
    // After a false result the cursor may have moved, so callers must decline rather than retry.
    while (true) {
        if (m_at >= size || !isNameStart(m_bytes[m_at])) {
            return false;
        }
        ++m_at;
        while (m_at < size && isNameChar(m_bytes[m_at])) {
            ++m_at;
        }
        if (colon || m_at >= size || m_bytes[m_at] != ':') {
            break;
        }
        colon = true; // at most one: a prefix and a local part
        ++m_at;
    }
    // A name runs into a character it may not hold (say a letter outside ASCII): left to
    // the reader.
    if (m_at < size && !isBlank(m_bytes[m_at]) && m_bytes[m_at] != '>' && m_bytes[m_at] != '/'
        && m_bytes[m_at] != '=' && m_bytes[m_at] != '?') {
        return false;
    }
    name = { start, m_at - start };
    return true;
}

void FeedXMLTokenizer::setName(Span name)
{
    // Overwrites the buffer behind name(), so a view taken earlier is good only until the next tag
    // is read. Widening byte by byte is enough since readName() lets only ASCII through.
    m_name.resize(name.length);
    char16_t* out = reinterpret_cast<char16_t*>(m_name.data());
    for (qsizetype i = 0; i < name.length; ++i) {
        out[i] = static_cast<unsigned char>(m_bytes[name.start + i]);
    }
}

// <?xml version="1.0" [encoding="..."] [standalone="yes|no"] ?>, when the document starts
// with one.
bool FeedXMLTokenizer::readDeclaration()
{
    // The sixth byte tells a declaration from an instruction whose target merely starts the same
    // way: "<?xml-stylesheet" is left for skipMisc(), with the cursor still at 0.
    if (!m_document.startsWith("<?xml") || m_document.size() < 6 || !(isBlank(m_bytes[5]) || m_bytes[5] == '?')) {
        return true;
    }
    m_at = 5;
    const auto pseudoAttribute = [&](QByteArrayView key, auto&& valueIsGood) {
        if (!m_document.sliced(m_at).startsWith(key)) {
            return false;
        }
        m_at += key.size();
        skipBlanks();
        if (m_at >= m_document.size() || m_bytes[m_at] != '=') {
            return false;
        }
        ++m_at;
        skipBlanks();
        if (m_at >= m_document.size() || (m_bytes[m_at] != '"' && m_bytes[m_at] != '\'')) {
            return false;
        }
        // Looks for the same quote character that opened the value, so the other kind may occur
        // inside.
        const qsizetype close = m_document.indexOf(m_bytes[m_at], m_at + 1);
        if (close < 0 || !valueIsGood(m_document.sliced(m_at + 1, close - m_at - 1))) {
            return false;
        }
        m_at = close + 1;
        return true;
    };
    const auto isEncodingName = [](QByteArrayView value) {
        if (value.isEmpty() || !((value[0] >= 'a' && value[0] <= 'z') || (value[0] >= 'A' && value[0] <= 'Z'))) {
            return false;
        }
        for (const char c : value) {
            if (!isNameChar(c) || c == ':') {
                return false;
            }
        }
        return true;
    };
    if (!skipBlanks() || !pseudoAttribute("version", [](QByteArrayView v) { return v == "1.0"; })) {
        return false;
    }
    // Carries the separator rule forward: without white space neither optional part is tried, and
    // the "?>" test then fails. The same test refuses "standalone" placed before "encoding".
    bool blank = skipBlanks();
    if (blank && m_document.sliced(m_at).startsWith("encoding")) {
        if (!pseudoAttribute("encoding", isEncodingName)) {
            return false;
        }
        blank = skipBlanks();
    }
    if (blank && m_document.sliced(m_at).startsWith("standalone")) {
        if (!pseudoAttribute("standalone", [](QByteArrayView v) { return v == "yes" || v == "no"; })) {
            return false;
        }
        skipBlanks();
    }
    if (!m_document.sliced(m_at).startsWith("?>")) {
        return false;
    }
    m_at += 2;
    return true;
}

bool FeedXMLTokenizer::skipComment()
{
    // Starts after the four characters of "<!--", so the opening dashes cannot serve as the
    // closing ones. The first "--" found decides: "<!-- a -- b -->" is declined.
    const qsizetype dashes = m_document.indexOf("--", m_at + 4);
    // "--" may only end a comment.
    if (dashes < 0 || dashes + 2 >= m_document.size() || m_bytes[dashes + 2] != '>') {
        return false;
    }
    m_at = dashes + 3;
    return true;
}

bool FeedXMLTokenizer::skipProcessingInstruction()
{
    m_at += 2;
    Span target {};
    if (!readName(target)) {
        return false;
    }
    const QByteArrayView name = m_document.sliced(target.start, target.length);
    // "xml" in any letter case is reserved, so a declaration anywhere but at the very start is
    // declined here.
    if (name.contains(':') || name.compare("xml", Qt::CaseInsensitive) == 0) {
        return false;
    }
    if (m_document.sliced(m_at).startsWith("?>")) {
        m_at += 2;
        return true;
    }
    // readName() also stops before '>', '/' or '=', none of which may follow a target directly.
    if (!skipBlanks()) {
        return false;
    }
    const qsizetype close = m_document.indexOf("?>", m_at);
    if (close < 0) {
        return false;
    }
    m_at = close + 2;
    return true;
}

// White space, comments and processing instructions, before or after the root element.
bool FeedXMLTokenizer::skipMisc()
{
    // Stops at the first thing of another kind, or at the end of the document, and reports
    // success; next() judges what is there.
    while (true) {
        skipBlanks();
        const QByteArrayView rest = m_document.sliced(m_at);
        if (rest.startsWith("<!--")) {
            if (!skipComment()) {
                return false;
            }
        } else if (rest.startsWith("<?")) {
            if (!skipProcessingInstruction()) {
                return false;
            }
        } else {
            return true;
        }
    }
}

FeedXMLTokenizer::Token FeedXMLTokenizer::next()
{
    if (m_declined) {
        return Token::declined;
    }
    // The second half of an empty element such as "<br/>". No name is set, because m_name still
    // holds the one from the start tag.
    if (m_pendingEnd) {
        m_pendingEnd = false;
        m_open.pop_back();
        return Token::endElement;
    }
    while (true) {
        if (m_open.empty()) {
            // The prolog, or what follows the root element.
            if (!skipMisc()) {
                return decline();
            }
            // Once the root is closed, anything left after skipMisc(), such as text or a second
            // root, makes the document malformed.
            if (m_rootSeen) {
                return m_at == m_document.size() ? Token::end : decline();
            }
            if (m_at >= m_document.size() || m_bytes[m_at] != '<') {
                return decline();
            }
            // A DOCTYPE gets this far, since it begins with '<', and is declined because '!'
            // cannot start a name.
            return readStartTag();
        }
        if (m_at >= m_document.size()) {
            return decline(); // the document ends inside an element
        }
        if (m_bytes[m_at] != '<') {
            return readText();
        }
        const QByteArrayView rest = m_document.sliced(m_at);
        if (rest.size() < 2) {
            return decline();
        }
        switch (rest[1]) {
        case '/':
            return readEndTag();
        case '!':
            if (rest.startsWith("<!--")) {
                if (!skipComment()) {
                    return decline();
                }
                // Produces no token, so a comment splits the text around it: "one<!-- x -->two"
                // arrives as two runs of characters, which the caller has to join.
                continue;
            }
            if (rest.startsWith("<![CDATA[")) {
                return readCData();
            }
            return decline();
        case '?':
            if (!skipProcessingInstruction()) {
                return decline();
            }
            continue;
        default:
            return readStartTag();
        }
    }
}

FeedXMLTokenizer::Token FeedXMLTokenizer::readStartTag()
{
    if (m_open.empty() && m_rootSeen) {
        return decline();
    }
    // Tested before the push below, so the stack never grows past the limit.
    if (qsizetype(m_open.size()) >= XMLReaderGuard::maxElementDepth) {
        return decline();
    }
    ++m_at;
    Span name {};
    if (!readName(name)) {
        return decline();
    }
    m_attributes.clear();
    const qsizetype size = m_document.size();
    while (true) {
        // White space is required before each attribute but not before '>' or '/': a="1"b="2" is
        // declined.
        const bool blank = skipBlanks();
        if (m_at >= size) {
            return decline();
        }
        const char c = m_bytes[m_at];
        if (c == '>' || c == '/') {
            if (c == '/') {
                if (m_at + 1 >= size || m_bytes[m_at + 1] != '>') {
                    return decline();
                }
                ++m_at;
                m_pendingEnd = true;
            }
            ++m_at;
            break;
        }
        Span attributeName {};
        if (!blank || !readName(attributeName)) {
            return decline();
        }
        skipBlanks();
        if (m_at >= size || m_bytes[m_at] != '=') {
            return decline();
        }
        ++m_at;
        skipBlanks();
        if (m_at >= size || (m_bytes[m_at] != '"' && m_bytes[m_at] != '\'')) {
            return decline();
        }
        const qsizetype close = m_document.indexOf(m_bytes[m_at], m_at + 1);
        if (close < 0) {
            return decline();
        }
        const Span value { m_at + 1, close - m_at - 1 };
        const QByteArrayView valueBytes = m_document.sliced(value.start, value.length);
        // Only '<' is barred from a value. A '>' is harmless because the closing quote is found
        // first, as in title="a > b".
        if (valueBytes.contains('<')) {
            return decline();
        }
        // Checks the references without keeping the result, so that attributes() can decode later
        // with no way to report failure. readReference() moves the index past the ';', which
        // carries the loop forward.
        for (qsizetype at = valueBytes.indexOf('&'); at >= 0; at = valueBytes.indexOf('&', at)) {
            char32_t codePoint = 0;
            if (!readReference(valueBytes, at, codePoint)) {
                return decline();
            }
        }
        const QByteArrayView attribute = m_document.sliced(attributeName.start, attributeName.length);
        // Names are compared as written, prefix included. The limit below also bounds the cost of
        // this scan over all earlier attributes.
        for (const RawAttribute& earlier : m_attributes) {
            if (m_document.sliced(earlier.name.start, earlier.name.length) == attribute) {
                return decline();
            }
        }
        if (qsizetype(m_attributes.size()) >= XMLReaderGuard::maxAttributesPerTag) {
            return decline();
        }
        m_attributes.push_back({ attributeName, value });
        m_at = close + 1;
    }
    m_rootSeen = true;
    // Empty elements are pushed too; next() pops them when it reports the pending end.
    m_open.push_back(name);
    setName(name);
    return Token::startElement;
}

FeedXMLTokenizer::Token FeedXMLTokenizer::readEndTag()
{
    m_at += 2;
    Span name {};
    if (!readName(name)) {
        return decline();
    }
    skipBlanks();
    if (m_at >= m_document.size() || m_bytes[m_at] != '>') {
        return decline();
    }
    ++m_at;
    // There is an open element here, since next() calls this only while the stack is not empty.
    // The names must agree byte for byte, in letter case and prefix. Popping the root sends next()
    // back to its branch for what follows it.
    const Span open = m_open.back();
    if (m_document.sliced(open.start, open.length) != m_document.sliced(name.start, name.length)) {
        return decline();
    }
    m_open.pop_back();
    setName(name);
    return Token::endElement;
}

FeedXMLTokenizer::Token FeedXMLTokenizer::readText()
{
    // Text reaches to the next '<'. If there is none, the open element can never be closed. White
    // space between elements is reported as text too.
    const void* found = std::memchr(m_bytes + m_at, '<', std::size_t(m_document.size() - m_at));
    if (!found) {
        return decline();
    }
    const qsizetype end = static_cast<const char*>(found) - m_bytes;
    if (!decodeRun<Run::text>(m_document, m_at, end, m_text)) {
        return decline();
    }
    m_at = end;
    return Token::characters;
}

FeedXMLTokenizer::Token FeedXMLTokenizer::readCData()
{
    // Skips the nine characters of "<![CDATA[". An empty section still gives a characters token,
    // with empty text.
    const qsizetype content = m_at + 9;
    const qsizetype end = m_document.indexOf("]]>", content);
    if (end < 0) {
        return decline();
    }
    // The result can be ignored: both failures in decodeRun() apply to text runs only.
    decodeRun<Run::cdata>(m_document, content, end, m_text);
    m_at = end + 3;
    return Token::characters;
}

QXmlStreamAttributes FeedXMLTokenizer::attributes() const
{
    // Decodes afresh on every call, from offsets that the next start tag clears; ask for a
    // parent's attributes before reading on to its children.
    QXmlStreamAttributes result;
    result.reserve(qsizetype(m_attributes.size()));
    for (const RawAttribute& attribute : m_attributes) {
        QString value;
        appendAttributeValue(value, attribute.value);
        result.append(QString::fromLatin1(m_document.sliced(attribute.name.start, attribute.name.length)), value);
    }
    return result;
}

// An attribute value as XML normalises it: references resolved, each literal tab, line feed
// or carriage return (a CR LF pair counting as one) a blank.
bool FeedXMLTokenizer::appendAttributeValue(QString& out, Span value) const
{
    // Begins at the start of the document so that indexes stay document offsets, and ends with the
    // value so that a ';' past the closing quote cannot complete a reference.
    const QByteArrayView text = m_document.first(value.start + value.length);
    const qsizetype before = out.size();
    out.resize(before + value.length); // never more units than bytes
    char16_t* const begin = reinterpret_cast<char16_t*>(out.data());
    char16_t* o = begin + before;
    qsizetype at = value.start;
    const qsizetype end = value.start + value.length;
    while (at < end) {
        const char c = m_bytes[at];
        if (c == '&') {
            char32_t codePoint = 0;
            if (!readReference(text, at, codePoint)) {
                out.resize(before);
                return false;
            }
            // A character reference is kept as it is: "&#10;" gives a real line feed where a
            // literal one becomes a blank. The index has already been moved past the ';'.
            o = putCodePoint(o, codePoint);
        } else if (static_cast<unsigned char>(c) >= 0x80) {
            at = decodeSequence(m_bytes + at, o) - m_bytes;
        } else if (c == '\r' || c == '\n' || c == '\t') {
            *o++ = u' ';
            at += (c == '\r' && at + 1 < end && m_bytes[at + 1] == '\n') ? 2 : 1;
        } else {
            *o++ = static_cast<unsigned char>(c);
            ++at;
        }
    }
    // Counts from the start of the string, so whatever it held before the value is kept.
    out.resize(o - begin);
    return true;
}
