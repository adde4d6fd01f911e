#include "LzfseTestEncoder.h"

#include <QtEndian>

#include <algorithm>
#include <array>
#include <cassert>
#include <numeric>
#include <stdexcept>

namespace LzfseTestEncoder {
namespace {

using Byte = std::uint8_t;

constexpr std::uint32_t kEndMagic = 0x24787662;
constexpr std::uint32_t kRawMagic = 0x2d787662;
constexpr std::uint32_t kLzvnMagic = 0x6e787662;
constexpr std::uint32_t kV1Magic = 0x31787662;
constexpr std::uint32_t kV2Magic = 0x32787662;

// Per-block ceilings of entropy-coded blocks.
constexpr std::size_t kMaxLiterals = 40000;
constexpr std::size_t kMaxTriples = 10000;
constexpr std::uint32_t kMaxL = 315;
constexpr std::uint32_t kMaxM = 2359;
constexpr std::uint32_t kMaxFseDistance = 262139;
constexpr std::uint32_t kMaxLzvnDistance = 65535;

// Value codes: symbol s stands for [base[s], base[s] + 2^extra[s]).
struct ValueCode {
    const std::uint32_t* base;
    const Byte* extra;
    unsigned symbols;
    unsigned states;
};
constexpr std::uint32_t kLBase[20] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 20, 28, 60 };
constexpr Byte kLExtra[20] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 5, 8 };
constexpr std::uint32_t kMBase[20] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 24, 56, 312 };
constexpr Byte kMExtra[20] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 5, 8, 11 };
constexpr std::uint32_t kDBase[64] = {
    0,     1,     2,     3,     4,     6,     8,     10,    12,    16,     20,     24,     28,
    36,    44,    52,    60,    76,    92,    108,   124,   156,   188,    220,    252,    316,
    380,   444,   508,   636,   764,   892,   1020,  1276,  1532,  1788,   2044,   2556,   3068,
    3580,  4092,  5116,  6140,  7164,  8188,  10236, 12284, 14332, 16380,  20476,  24572,  28668,
    32764, 40956, 49148, 57340, 65532, 81916, 98300, 114684, 131068, 163836, 196604, 229372
};
constexpr Byte kDExtra[64] = { 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5,
                               5, 5, 6, 6, 6, 6, 7, 7, 7, 7, 8, 8, 8, 8, 9, 9, 9, 9, 10, 10, 10, 10,
                               11, 11, 11, 11, 12, 12, 12, 12, 13, 13, 13, 13, 14, 14, 14, 14, 15, 15, 15, 15 };
constexpr ValueCode kLCode { kLBase, kLExtra, 20, 64 };
constexpr ValueCode kMCode { kMBase, kMExtra, 20, 64 };
constexpr ValueCode kDCode { kDBase, kDExtra, 64, 256 };
constexpr unsigned kLiteralStates = 1024;

void put32(QByteArray& out, std::uint32_t v)
{
    char bytes[4];
    qToLittleEndian<quint32>(v, bytes);
    out.append(bytes, 4);
}
void put16(QByteArray& out, std::uint16_t v)
{
    char bytes[2];
    qToLittleEndian<quint16>(v, bytes);
    out.append(bytes, 2);
}
void put64(QByteArray& out, std::uint64_t v)
{
    char bytes[8];
    qToLittleEndian<quint64>(v, bytes);
    out.append(bytes, 8);
}

void require(bool condition, const char* what)
{
    if (!condition)
        throw std::invalid_argument(what);
}

// Writes values least significant bit first into ascending bytes.
class BitWriter {
public:
    void push(std::uint64_t value, unsigned count)
    {
        bits_ |= value << held_;
        held_ += count;
        while (held_ >= 8) {
            out_.append(char(bits_ & 0xFF));
            bits_ >>= 8;
            held_ -= 8;
        }
    }
    // Completes the last byte; returns the number of filler bits at its top.
    unsigned finish()
    {
        if (held_ == 0)
            return 0;
        const unsigned filler = 8 - held_;
        out_.append(char(bits_ & 0xFF));
        bits_ = 0;
        held_ = 0;
        return filler;
    }
    const QByteArray& bytes() const { return out_; }

private:
    QByteArray out_;
    std::uint64_t bits_ = 0;
    unsigned held_ = 0;
};

// Scales symbol counts to frequencies adding up to `states` (every used symbol at least 1);
// all zero when nothing is counted.
std::vector<std::uint16_t> normalize(const std::vector<std::uint32_t>& counts, unsigned states)
{
    std::vector<std::uint16_t> freq(counts.size(), 0);
    const std::uint64_t total = std::accumulate(counts.begin(), counts.end(), std::uint64_t(0));
    if (total == 0)
        return freq;
    unsigned sum = 0;
    for (std::size_t s = 0; s < counts.size(); ++s) {
        if (counts[s] == 0)
            continue;
        freq[s] = std::uint16_t(std::max<std::uint64_t>(1, counts[s] * std::uint64_t(states) / total));
        sum += freq[s];
    }
    while (sum > states) {
        auto largest = std::max_element(freq.begin(), freq.end());
        --*largest;
        --sum;
    }
    *std::max_element(freq.begin(), freq.end()) += std::uint16_t(states - sum);
    return freq;
}

// The encoding side of one finite-state table: symbol s owns the states
// [start[s], start[s] + freq[s]), and a state x of the symbol stands for sub-state
// freq[s] + (x - start[s]).
class StateEncoder {
public:
    StateEncoder(const std::vector<std::uint16_t>& freq, unsigned states)
        : freq_(freq)
        , start_(freq.size(), 0)
        , states_(states)
    {
        unsigned next = 0;
        for (std::size_t s = 0; s < freq.size(); ++s) {
            start_[s] = next;
            next += freq[s];
        }
    }

    // Moves `state` to the one that decodes to `symbol` and back to the current state;
    // returns the state bits the decoder will read, with their count.
    std::pair<std::uint32_t, unsigned> encode(unsigned& state, unsigned symbol) const
    {
        const unsigned f = freq_[symbol];
        require(f > 0, "symbol has no states");
        const unsigned full = state + states_;
        unsigned shift = 0;
        while ((full >> shift) >= 2 * f)
            ++shift;
        state = start_[symbol] + (full >> shift) - f;
        return { full & ((1u << shift) - 1), shift };
    }

private:
    std::vector<std::uint16_t> freq_;
    std::vector<unsigned> start_;
    unsigned states_;
};

unsigned symbolFor(const ValueCode& code, std::uint32_t value)
{
    unsigned s = code.symbols - 1;
    while (code.base[s] > value)
        --s;
    require(value - code.base[s] < (1u << code.extra[s]), "value too large for its code");
    return s;
}

// Frequency codes of the packed header, least significant bit first.
void pushFrequency(BitWriter& out, unsigned value)
{
    if (value < 2)
        out.push(value << 1, 2);
    else if (value < 4)
        out.push(((value - 2) << 2) | 1, 3);
    else if (value < 8)
        out.push(((value - 4) << 3) | 3, 5);
    else if (value < 24)
        out.push(((value - 8) << 4) | 7, 8);
    else
        out.push(((value - 24) << 4) | 15, 14);
}

// ---------------------------------------------------------------------------------------------
// Parsing

struct Match {
    std::size_t length = 0;
    std::size_t distance = 0;
};

// Greedy matcher over the whole input: positions of every earlier block stay reachable.
class MatchFinder {
public:
    explicit MatchFinder(const QByteArray& data)
        : data_(reinterpret_cast<const Byte*>(data.constData()))
        , size_(std::size_t(data.size()))
        , head_(std::size_t(1) << kHashBits, -1)
    {
    }

    void insert(std::size_t pos)
    {
        if (pos + 4 <= size_)
            head_[hash(pos)] = std::int64_t(pos);
    }

    // The longest match at `pos` ending by `end`, trying the previous distance first (kept
    // unless the other is clearly longer). Length 0 when none is worth taking.
    Match find(std::size_t pos, std::size_t end, std::size_t previousDistance, std::size_t maxDistance,
               std::size_t maxLength) const
    {
        Match best;
        const std::size_t limit = std::min(end - pos, maxLength);
        if (previousDistance > 0 && previousDistance <= pos) {
            const std::size_t length = extend(pos, pos - previousDistance, limit);
            if (length >= 3)
                best = { length, previousDistance };
        }
        if (pos + 4 <= size_) {
            const std::int64_t candidate = head_[hash(pos)];
            if (candidate >= 0 && pos - std::size_t(candidate) <= maxDistance) {
                const std::size_t length = extend(pos, std::size_t(candidate), limit);
                if (length >= 4 && length > best.length + 2)
                    best = { length, pos - std::size_t(candidate) };
            }
        }
        return best;
    }

private:
    static constexpr unsigned kHashBits = 16;

    std::uint32_t hash(std::size_t pos) const
    {
        const std::uint32_t word = qFromLittleEndian<quint32>(data_ + pos);
        return (word * 2654435761u) >> (32 - kHashBits);
    }

    std::size_t extend(std::size_t pos, std::size_t from, std::size_t limit) const
    {
        std::size_t length = 0;
        while (length < limit && data_[from + length] == data_[pos + length])
            ++length;
        return length;
    }

    const Byte* data_;
    std::size_t size_;
    std::vector<std::int64_t> head_;
};

struct ParsedTriple {
    std::size_t literals;
    std::size_t match;
    std::size_t distance;
};

// Splits [pos, end) into literal runs and matches; stops early once `maxTriples` or
// `maxLiterals` would be passed. Returns where it stopped.
std::size_t parse(MatchFinder& finder, std::size_t pos, std::size_t end, std::size_t maxDistance,
                  std::size_t maxLength, std::size_t maxTriples, std::size_t maxLiterals,
                  std::vector<ParsedTriple>& triples)
{
    std::size_t literalStart = pos;
    std::size_t previousDistance = 0;
    std::size_t literalCount = 0;
    while (pos < end && triples.size() + 2 < maxTriples && literalCount + (pos - literalStart) + 1 < maxLiterals) {
        const Match match = finder.find(pos, end, previousDistance, maxDistance, maxLength);
        if (match.length == 0) {
            finder.insert(pos++);
            continue;
        }
        triples.push_back({ pos - literalStart, match.length, match.distance });
        literalCount += pos - literalStart;
        for (std::size_t i = 0; i < match.length; ++i)
            finder.insert(pos + i);
        pos += match.length;
        literalStart = pos;
        previousDistance = match.distance;
    }
    if (pos > literalStart)
        triples.push_back({ pos - literalStart, 0, 0 });
    return pos;
}

// ---------------------------------------------------------------------------------------------
// LZVN

// Longest match an opcode with `literals` (0..3) embedded literals can carry.
std::size_t lzvnMaxMatch(std::size_t literals)
{
    static constexpr std::size_t kMax[4] = { 10, 8, 6, 4 };
    return kMax[literals];
}

void lzvnLiterals(QByteArray& out, const Byte* literals, std::size_t count)
{
    while (count > 0) {
        const std::size_t chunk = std::min<std::size_t>(count, 271);
        if (chunk >= 16) {
            out.append(char(0xE0));
            out.append(char(chunk - 16));
        } else {
            out.append(char(0xE0 | chunk));
        }
        out.append(reinterpret_cast<const char*>(literals), qsizetype(chunk));
        literals += chunk;
        count -= chunk;
    }
}

void lzvnTriple(QByteArray& out, const Byte* literals, const ParsedTriple& t, std::size_t& previousDistance)
{
    std::size_t carried = t.literals > 3 ? t.literals % 4 : t.literals;
    if (t.match == 0)
        carried = 0;
    lzvnLiterals(out, literals, t.literals - carried);
    literals += t.literals - carried;
    std::size_t match = t.match;
    if (match == 0)
        return;
    const std::size_t d = t.distance;
    auto appendCarried = [&] { out.append(reinterpret_cast<const char*>(literals), qsizetype(carried)); };
    if (d == previousDistance) {
        if (carried > 0) {
            const std::size_t first = std::min(match, lzvnMaxMatch(carried));
            out.append(char((carried << 6) | ((first - 3) << 3) | 6));
            appendCarried();
            match -= first;
        }
    } else if (d < 16384 && (d >= 0x600 || match > lzvnMaxMatch(carried))) {
        const std::size_t first = std::min<std::size_t>(match, 34);
        out.append(char(0xA0 | (carried << 3) | ((first - 3) >> 2)));
        const std::uint32_t word = std::uint32_t((d << 2) | ((first - 3) & 3));
        out.append(char(word & 0xFF));
        out.append(char(word >> 8));
        appendCarried();
        match -= first;
    } else if (d < 0x600) {
        const std::size_t first = std::min(match, lzvnMaxMatch(carried));
        out.append(char((carried << 6) | ((first - 3) << 3) | (d >> 8)));
        out.append(char(d & 0xFF));
        appendCarried();
        match -= first;
    } else {
        const std::size_t first = std::min(match, lzvnMaxMatch(carried));
        out.append(char((carried << 6) | ((first - 3) << 3) | 7));
        out.append(char(d & 0xFF));
        out.append(char(d >> 8));
        appendCarried();
        match -= first;
    }
    previousDistance = d;
    while (match > 0) {
        const std::size_t chunk = std::min<std::size_t>(match, 271);
        if (chunk >= 16) {
            out.append(char(0xF0));
            out.append(char(chunk - 16));
        } else {
            out.append(char(0xF0 | chunk));
        }
        match -= chunk;
    }
}

QByteArray lzvnSegment(const QByteArray& data, MatchFinder& finder, std::size_t start, std::size_t length)
{
    std::vector<ParsedTriple> triples;
    const std::size_t end = start + length;
    const std::size_t stop = parse(finder, start, end, kMaxLzvnDistance, SIZE_MAX, SIZE_MAX, SIZE_MAX, triples);
    assert(stop == end);
    (void)stop;
    QByteArray payload;
    payload.append(char(0x0E)); // a no-op, so decoders meet one
    const auto* literals = reinterpret_cast<const Byte*>(data.constData()) + start;
    std::size_t previousDistance = 0;
    for (const ParsedTriple& t : triples) {
        lzvnTriple(payload, literals, t, previousDistance);
        literals += t.literals + t.match;
    }
    payload.append(char(0x06));
    payload.append(7, '\0');
    return lzvnBlock(std::uint32_t(length), payload);
}

// ---------------------------------------------------------------------------------------------
// Entropy-coded blocks

QByteArray fseSegment(Block version, const QByteArray& data, MatchFinder& finder, std::size_t start,
                      std::size_t length)
{
    QByteArray out;
    const auto* bytes = reinterpret_cast<const Byte*>(data.constData());
    const std::size_t end = start + length;
    std::size_t pos = start;
    do {
        std::vector<ParsedTriple> parsed;
        const std::size_t stop = parse(finder, pos, end, kMaxFseDistance, kMaxM, kMaxTriples - 200,
                                       kMaxLiterals - 8, parsed);
        QByteArray literals;
        std::vector<Triple> triples;
        std::size_t previousDistance = 0;
        const Byte* cursor = bytes + pos;
        for (const ParsedTriple& t : parsed) {
            literals.append(reinterpret_cast<const char*>(cursor), qsizetype(t.literals));
            cursor += t.literals + t.match;
            std::size_t run = t.literals;
            while (run > kMaxL) {
                triples.push_back({ kMaxL, 0, 0 });
                run -= kMaxL;
            }
            Triple triple { std::uint32_t(run), std::uint32_t(t.match), 0 };
            if (t.match > 0) {
                triple.distance = t.distance == previousDistance ? 0 : std::uint32_t(t.distance);
                previousDistance = t.distance;
            }
            triples.push_back(triple);
        }
        out += fseBlock(version, std::uint32_t(stop - pos), literals, triples);
        pos = stop;
    } while (pos < end);
    return out;
}

} // namespace

QByteArray rawBlock(const QByteArray& bytes)
{
    QByteArray out;
    put32(out, kRawMagic);
    put32(out, std::uint32_t(bytes.size()));
    return out + bytes;
}

QByteArray lzvnBlock(std::uint32_t rawBytes, const QByteArray& payload)
{
    QByteArray out;
    put32(out, kLzvnMagic);
    put32(out, rawBytes);
    put32(out, std::uint32_t(payload.size()));
    return out + payload;
}

QByteArray endOfStream()
{
    QByteArray out;
    put32(out, kEndMagic);
    return out;
}

QByteArray fseBlock(Block version, std::uint32_t rawBytes, const QByteArray& literalBytes,
                    const std::vector<Triple>& triples)
{
    require(version == Block::fseV1 || version == Block::fseV2, "not an entropy-coded block kind");
    // Literals are coded four at a time: pad with zeros.
    QByteArray literals = literalBytes;
    while (literals.size() % 4 != 0)
        literals.append('\0');
    const auto* lit = reinterpret_cast<const Byte*>(literals.constData());
    const std::size_t literalCount = std::size_t(literals.size());

    // Symbols and their frequencies.
    std::vector<std::uint32_t> literalCounts(256, 0);
    for (std::size_t i = 0; i < literalCount; ++i)
        ++literalCounts[lit[i]];
    std::vector<std::uint32_t> lCounts(20, 0), mCounts(20, 0), dCounts(64, 0);
    for (const Triple& t : triples) {
        require(t.literals <= kMaxL && t.matchLength <= kMaxM && t.distance <= kMaxFseDistance,
                "triple out of range");
        ++lCounts[symbolFor(kLCode, t.literals)];
        ++mCounts[symbolFor(kMCode, t.matchLength)];
        ++dCounts[symbolFor(kDCode, t.distance)];
    }
    const auto literalFreq = normalize(literalCounts, kLiteralStates);
    const auto lFreq = normalize(lCounts, kLCode.states);
    const auto mFreq = normalize(mCounts, kMCode.states);
    const auto dFreq = normalize(dCounts, kDCode.states);

    // The decoder reads both streams from their ends, so the last value is written first.
    // Eight zero bytes in front keep a decoder that refills eagerly inside the payload.
    BitWriter literalStream;
    literalStream.push(0, 32);
    literalStream.push(0, 32);
    const StateEncoder literalEncoder(literalFreq, kLiteralStates);
    std::array<unsigned, 4> literalStates {};
    for (std::size_t i = literalCount; i-- > 0;) {
        const auto [bits, count] = literalEncoder.encode(literalStates[i % 4], lit[i]);
        literalStream.push(bits, count);
    }
    const unsigned literalFiller = literalStream.finish();

    BitWriter lmdStream;
    lmdStream.push(0, 32);
    lmdStream.push(0, 32);
    const StateEncoder lEncoder(lFreq, kLCode.states), mEncoder(mFreq, kMCode.states),
        dEncoder(dFreq, kDCode.states);
    unsigned lState = 0, mState = 0, dState = 0;
    auto pushValue = [&](const StateEncoder& encoder, const ValueCode& code, unsigned& state, std::uint32_t value) {
        const unsigned symbol = symbolFor(code, value);
        const auto [bits, count] = encoder.encode(state, symbol);
        const unsigned extra = code.extra[symbol];
        lmdStream.push((std::uint64_t(bits) << extra) | (value - code.base[symbol]), count + extra);
    };
    for (std::size_t i = triples.size(); i-- > 0;) {
        pushValue(dEncoder, kDCode, dState, triples[i].distance);
        pushValue(mEncoder, kMCode, mState, triples[i].matchLength);
        pushValue(lEncoder, kLCode, lState, triples[i].literals);
    }
    const unsigned lmdFiller = lmdStream.finish();

    const QByteArray& literalPayload = literalStream.bytes();
    const QByteArray& lmdPayload = lmdStream.bytes();
    QByteArray out;
    if (version == Block::fseV1) {
        put32(out, kV1Magic);
        put32(out, rawBytes);
        put32(out, std::uint32_t(literalPayload.size() + lmdPayload.size()));
        put32(out, std::uint32_t(literalCount));
        put32(out, std::uint32_t(triples.size()));
        put32(out, std::uint32_t(literalPayload.size()));
        put32(out, std::uint32_t(lmdPayload.size()));
        put32(out, std::uint32_t(-std::int32_t(literalFiller)));
        for (unsigned state : literalStates)
            put16(out, std::uint16_t(state));
        put32(out, std::uint32_t(-std::int32_t(lmdFiller)));
        put16(out, std::uint16_t(lState));
        put16(out, std::uint16_t(mState));
        put16(out, std::uint16_t(dState));
        for (const auto* table : { &lFreq, &mFreq, &dFreq, &literalFreq })
            for (std::uint16_t f : *table)
                put16(out, f);
        put16(out, 0); // padding to a four-byte boundary
    } else {
        require(literalCount < (1u << 20) && triples.size() < (1u << 20)
                    && literalPayload.size() < (1 << 20) && lmdPayload.size() < (1 << 20),
                "block too large for the packed header");
        BitWriter table;
        for (const auto* freq : { &lFreq, &mFreq, &dFreq, &literalFreq })
            for (std::uint16_t f : *freq)
                pushFrequency(table, f);
        table.finish();
        const std::uint64_t w0 = std::uint64_t(literalCount) | (std::uint64_t(literalPayload.size()) << 20)
            | (std::uint64_t(triples.size()) << 40) | (std::uint64_t(7 - literalFiller) << 60);
        const std::uint64_t w1 = std::uint64_t(literalStates[0]) | (std::uint64_t(literalStates[1]) << 10)
            | (std::uint64_t(literalStates[2]) << 20) | (std::uint64_t(literalStates[3]) << 30)
            | (std::uint64_t(lmdPayload.size()) << 40) | (std::uint64_t(7 - lmdFiller) << 60);
        const std::uint64_t w2 = std::uint64_t(32 + table.bytes().size()) | (std::uint64_t(lState) << 32)
            | (std::uint64_t(mState) << 42) | (std::uint64_t(dState) << 52);
        put32(out, kV2Magic);
        put32(out, rawBytes);
        put64(out, w0);
        put64(out, w1);
        put64(out, w2);
        out += table.bytes();
    }
    return out + literalPayload + lmdPayload;
}

QByteArray encode(const QByteArray& data, const std::vector<Segment>& segments)
{
    qsizetype covered = 0;
    for (const Segment& s : segments) {
        require(s.length >= 0, "negative segment length");
        covered += s.length;
    }
    require(covered == data.size(), "segments do not cover the data");

    MatchFinder finder(data);
    QByteArray out;
    std::size_t pos = 0;
    for (const Segment& s : segments) {
        const std::size_t length = std::size_t(s.length);
        switch (s.kind) {
        case Block::raw:
            out += rawBlock(data.mid(qsizetype(pos), s.length));
            for (std::size_t i = 0; i < length; ++i)
                finder.insert(pos + i);
            break;
        case Block::lzvn:
            out += lzvnSegment(data, finder, pos, length);
            break;
        case Block::fseV1:
        case Block::fseV2:
            out += fseSegment(s.kind, data, finder, pos, length);
            break;
        }
        pos += length;
    }
    return out + endOfStream();
}

QByteArray encode(const QByteArray& data, Block kind)
{
    if (data.isEmpty())
        return endOfStream();
    return encode(data, std::vector<Segment> { { kind, data.size() } });
}

} // namespace LzfseTestEncoder
