#include "PlimLZFSE.h"

#include <QtEndian>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Byte = std::uint8_t;

// Block magics, read as little-endian 32-bit words.
constexpr std::uint32_t kMagicEnd = 0x24787662;  // "bvx$"
constexpr std::uint32_t kMagicRaw = 0x2d787662;  // "bvx-"
constexpr std::uint32_t kMagicV1 = 0x31787662;   // "bvx1"
constexpr std::uint32_t kMagicV2 = 0x32787662;   // "bvx2"
constexpr std::uint32_t kMagicLzvn = 0x6e787662; // "bvxn"

// Entropy-coded blocks: four tables of finite-state codes. Literal bytes are coded with four
// interleaved states; each match is a triple of L (literal run), M (match length) and
// D (distance) values, coded as a symbol plus extra bits.
constexpr unsigned kLiteralStates = 1024;
constexpr unsigned kLStates = 64;
constexpr unsigned kMStates = 64;
constexpr unsigned kDStates = 256;
constexpr unsigned kLiteralSymbols = 256;
constexpr unsigned kLSymbols = 20;
constexpr unsigned kMSymbols = 20;
constexpr unsigned kDSymbols = 64;
constexpr unsigned kFrequencyCount = kLSymbols + kMSymbols + kDSymbols + kLiteralSymbols;

// Per-block ceilings every writer of the format keeps to; they also bound our scratch memory.
constexpr std::uint32_t kMaxLiteralsPerBlock = 40000;
constexpr std::uint32_t kMaxMatchesPerBlock = 10000;

// The plain header holds 770 bytes of fields and is padded to a four-byte boundary.
constexpr std::size_t kV1HeaderBytes = 772;
// The packed header: magic, raw size and three 64-bit words, then the coded frequencies.
constexpr std::size_t kV2FixedHeaderBytes = 32;

// Extra bits carried by each L, M and D symbol. The base value of a symbol follows from
// those of the symbols before it: base[0] = 0, base[i] = base[i - 1] + 2^extra[i - 1].
constexpr std::array<Byte, kLSymbols> kLExtraBits = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                      0, 0, 0, 0, 0, 0, 2, 3, 5, 8 };
constexpr std::array<Byte, kMSymbols> kMExtraBits = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                      0, 0, 0, 0, 0, 0, 3, 5, 8, 11 };
constexpr std::array<Byte, kDSymbols> kDExtraBits = [] {
    std::array<Byte, kDSymbols> bits {};
    for (unsigned i = 0; i < kDSymbols; ++i)
        bits[i] = Byte(i / 4); // four symbols per bit count, 0..15
    return bits;
}();

template <std::size_t N>
constexpr std::array<std::uint32_t, N> baseValues(const std::array<Byte, N>& extraBits)
{
    std::array<std::uint32_t, N> base {};
    for (std::size_t i = 1; i < N; ++i)
        base[i] = base[i - 1] + (std::uint32_t(1) << extraBits[i - 1]);
    return base;
}
constexpr auto kLBase = baseValues(kLExtraBits);
constexpr auto kMBase = baseValues(kMExtraBits);
constexpr auto kDBase = baseValues(kDExtraBits);
static_assert(kLBase[19] == 60 && kMBase[19] == 312 && kDBase[63] == 229372);

std::uint16_t load16(const Byte* p) { return qFromLittleEndian<quint16>(p); }
std::uint32_t load32(const Byte* p) { return qFromLittleEndian<quint32>(p); }
std::uint64_t load64(const Byte* p) { return qFromLittleEndian<quint64>(p); }

// ---------------------------------------------------------------------------------------------
// Framing

struct BlockFrame {
    std::uint32_t magic = 0;
    std::size_t headerBytes = 0;  // block start to payload
    std::size_t payloadBytes = 0; // payload to the next block
    std::uint32_t rawBytes = 0;   // decoded size
};

// Reads the framing of the block at `pos` and checks that the whole block lies in the input.
const char* frameBlock(const Byte* data, std::size_t size, std::size_t pos, BlockFrame& frame)
{
    const std::size_t available = size - pos;
    if (available < 4)
        return "truncated stream: the end-of-stream marker is missing";
    const Byte* p = data + pos;
    frame.magic = load32(p);
    std::uint64_t header = 0;
    std::uint64_t payload = 0;
    switch (frame.magic) {
    case kMagicEnd:
        frame.headerBytes = 4;
        return nullptr;
    case kMagicRaw:
        header = 8;
        if (available < header)
            return "truncated block header";
        frame.rawBytes = load32(p + 4);
        payload = frame.rawBytes;
        break;
    case kMagicLzvn:
        header = 12;
        if (available < header)
            return "truncated block header";
        frame.rawBytes = load32(p + 4);
        payload = load32(p + 8);
        break;
    case kMagicV1:
        header = kV1HeaderBytes;
        if (available < header)
            return "truncated block header";
        frame.rawBytes = load32(p + 4);
        payload = load32(p + 8);
        if (payload != std::uint64_t(load32(p + 20)) + load32(p + 24))
            return "block payload size disagrees with its two parts";
        break;
    case kMagicV2: {
        if (available < kV2FixedHeaderBytes)
            return "truncated block header";
        frame.rawBytes = load32(p + 4);
        const std::uint64_t literalPayload = (load64(p + 8) >> 20) & 0xFFFFF;
        const std::uint64_t lmdPayload = (load64(p + 16) >> 40) & 0xFFFFF;
        header = load64(p + 24) & 0xFFFFFFFF;
        if (header < kV2FixedHeaderBytes)
            return "block header size is too small";
        payload = literalPayload + lmdPayload;
        break;
    }
    default:
        return "unknown block magic";
    }
    if (header + payload > available)
        return "truncated block: its payload runs past the end of the input";
    frame.headerBytes = std::size_t(header);
    frame.payloadBytes = std::size_t(payload);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Output

// Copies `length` bytes that start `distance` bytes back. When the two ranges overlap the
// copy repeats the last `distance` bytes, as the format requires.
inline void copyMatch(Byte* out, std::size_t distance, std::size_t length, const Byte* outLimit)
{
    const Byte* from = out - distance;
    if (distance >= 16 && std::size_t(outLimit - out) >= length + 16) {
        // Room to spare behind the match: copy in 16-byte steps and let the next writes
        // overwrite the excess.
        const Byte* end = out + length;
        do {
            std::memcpy(out, from, 16);
            out += 16;
            from += 16;
        } while (out < end);
        return;
    }
    if (distance >= length) {
        std::memcpy(out, from, length);
        return;
    }
    // Every pass copies a whole number of periods, so the source doubles each time.
    while (length > 0) {
        const std::size_t chunk = std::min<std::size_t>(length, std::size_t(out - from));
        std::memcpy(out, from, chunk);
        out += chunk;
        length -= chunk;
    }
}

struct Output {
    Byte* begin = nullptr; // start of the whole decoded stream: the furthest a match reaches
    Byte* limit = nullptr; // end of the whole decoded stream
};

// ---------------------------------------------------------------------------------------------
// LZVN blocks

enum class LzvnOp : Byte {
    smallDistance,    // LLMMMDDD DDDDDDDD, then L literals
    mediumDistance,   // 101LLMMM DDDDDDMM DDDDDDDD, then L literals
    largeDistance,    // LLMMM111 DDDDDDDD DDDDDDDD, then L literals
    previousDistance, // LLMMM110, then L literals
    smallLiteral,     // 1110LLLL, then L literals
    largeLiteral,     // 11100000 LLLLLLLL, then 16 + L literals
    smallMatch,       // 1111MMMM
    largeMatch,       // 11110000 MMMMMMMM (16 + M)
    nop,
    end,              // 00000110 and seven more bytes
    invalid,
};

constexpr std::array<LzvnOp, 256> kLzvnOps = [] {
    std::array<LzvnOp, 256> ops {};
    for (unsigned code = 0; code < 256; ++code) {
        LzvnOp op = LzvnOp::smallDistance;
        if (code >= 0xF0)
            op = code == 0xF0 ? LzvnOp::largeMatch : LzvnOp::smallMatch;
        else if (code >= 0xE0)
            op = code == 0xE0 ? LzvnOp::largeLiteral : LzvnOp::smallLiteral;
        else if (code >= 0xA0 && code < 0xC0)
            op = LzvnOp::mediumDistance;
        else if ((code >= 0x70 && code < 0x80) || (code >= 0xD0 && code < 0xE0))
            op = LzvnOp::invalid;
        else if ((code & 7) == 7)
            op = LzvnOp::largeDistance;
        else if ((code & 7) == 6) {
            if (code >= 0x40)
                op = LzvnOp::previousDistance;
            else if (code == 0x06)
                op = LzvnOp::end;
            else if (code == 0x0E || code == 0x16)
                op = LzvnOp::nop;
            else
                op = LzvnOp::invalid;
        }
        ops[code] = op;
    }
    return ops;
}();

// Bytes of each opcode, in the order of LzvnOp (the literals that follow not counted).
constexpr std::array<std::size_t, 11> kLzvnOpBytes = { 2, 3, 3, 1, 1, 2, 1, 2, 1, 8, 1 };
static_assert(kLzvnOpBytes.size() == std::size_t(LzvnOp::invalid) + 1);

const char* decodeLzvn(const Byte* in, std::size_t inBytes, const Output& output, Byte* out, Byte* outEnd)
{
    const Byte* const inEnd = in + inBytes;
    std::size_t previousDistance = 0; // none yet in this block
    for (;;) {
        if (in == inEnd)
            return "LZVN data ends without its end opcode";
        const unsigned code = in[0];
        const LzvnOp op = kLzvnOps[code];
        const std::size_t opBytes = kLzvnOpBytes[std::size_t(op)];
        if (std::size_t(inEnd - in) < opBytes)
            return op == LzvnOp::end ? "truncated LZVN end opcode" : "truncated LZVN opcode";
        std::size_t literals = 0;
        std::size_t match = 0;
        std::size_t distance = previousDistance;
        switch (op) {
        case LzvnOp::smallDistance:
            literals = code >> 6;
            match = ((code >> 3) & 7) + 3;
            distance = ((code & 7) << 8) | in[1];
            break;
        case LzvnOp::mediumDistance: {
            const unsigned word = load16(in + 1);
            literals = (code >> 3) & 3;
            match = (((code & 7) << 2) | (word & 3)) + 3;
            distance = word >> 2;
            break;
        }
        case LzvnOp::largeDistance:
            literals = code >> 6;
            match = ((code >> 3) & 7) + 3;
            distance = load16(in + 1);
            break;
        case LzvnOp::previousDistance:
            literals = code >> 6;
            match = ((code >> 3) & 7) + 3;
            break;
        case LzvnOp::smallLiteral:
            literals = code & 15;
            break;
        case LzvnOp::largeLiteral:
            literals = 16 + std::size_t(in[1]);
            break;
        case LzvnOp::smallMatch:
            match = code & 15;
            break;
        case LzvnOp::largeMatch:
            match = 16 + std::size_t(in[1]);
            break;
        case LzvnOp::nop:
            break;
        case LzvnOp::end:
            if (std::size_t(inEnd - in) != opBytes)
                return "LZVN data continues after its end opcode";
            if (out != outEnd)
                return "LZVN block decodes to fewer bytes than its header says";
            return nullptr;
        case LzvnOp::invalid:
            return "undefined LZVN opcode";
        }
        in += opBytes;

        if (literals > 0) {
            if (literals > std::size_t(inEnd - in))
                return "LZVN literals run past the end of the block";
            if (literals > std::size_t(outEnd - out))
                return "LZVN block decodes to more bytes than its header says";
            std::memcpy(out, in, literals);
            in += literals;
            out += literals;
        }
        if (match > 0) {
            if (distance == 0 || distance > std::size_t(out - output.begin))
                return "LZVN match distance points before the start of the output";
            if (match > std::size_t(outEnd - out))
                return "LZVN block decodes to more bytes than its header says";
            copyMatch(out, distance, match, output.limit);
            out += match;
            previousDistance = distance;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Entropy-coded blocks

// Reads a bit stream from its end towards its start. The writer emits values least
// significant bit first into ascending bytes, so the value written last is read first, and the
// top `padding` bits of the last byte are filler that must be zero.
class ReverseBitReader {
public:
    bool start(const Byte* begin, const Byte* end, unsigned padding)
    {
        begin_ = begin;
        next_ = end;
        bits_ = 0;
        held_ = 0;
        refill();
        if (padding == 0)
            return true;
        if (held_ < 8 || ((bits_ >> (held_ - padding)) & ((1u << padding) - 1)) != 0)
            return false;
        held_ -= padding;
        return true;
    }

    // Loads whole bytes until at least 56 bits are held or the stream is used up.
    void refill()
    {
        if (held_ >= 56)
            return;
        const unsigned room = (63 - held_) >> 3; // whole bytes that fit, 1..7
        if (std::size_t(next_ - begin_) >= 8) {
            // The eight bytes before `next_`; the top `room` of them are the ones we take.
            const std::uint64_t word = load64(next_ - 8);
            next_ -= room;
            bits_ = (bits_ << (8 * room)) | (word >> (64 - 8 * room));
            held_ += 8 * room;
            return;
        }
        while (held_ <= 55 && next_ > begin_) {
            bits_ = (bits_ << 8) | *--next_;
            held_ += 8;
        }
    }

    // Takes the next `count` bits (at most 63); fails when fewer are left.
    bool take(unsigned count, std::uint32_t& value)
    {
        if (count > held_)
            return false;
        held_ -= count;
        value = std::uint32_t((bits_ >> held_) & ((std::uint64_t(1) << count) - 1));
        return true;
    }

private:
    const Byte* begin_ = nullptr;
    const Byte* next_ = nullptr; // bytes in [begin_, next_) are not loaded yet
    std::uint64_t bits_ = 0;     // the low held_ bits are unread; higher bits are stale
    unsigned held_ = 0;
};

// A state that no valid table leads to: it asks for more bits than a reader ever holds, so
// decoding through it fails like running out of input.
constexpr Byte kUnreachableState = 64;

struct LiteralEntry {
    Byte bits = kUnreachableState;
    Byte symbol = 0;
    std::uint16_t next = 0; // next state = next + the bits read
};

struct ValueEntry {
    Byte bits = kUnreachableState; // state bits and extra bits, read together
    Byte extraBits = 0;            // the low part of what is read
    std::uint16_t next = 0;        // next state = next + the high part
    std::uint32_t base = 0;        // value = base + the low part
};

// Lays out the decoding states of one table: symbol s owns freq[s] consecutive states. The j-th
// state of a symbol with frequency f stands for the encoder's sub-state f + j; decoding reads
// the bits that scale it back into [states, 2 * states), less `states` giving the next state.
// `place(index, symbol, bits, next)` fills one state. Fails when the frequencies need more
// states than the table has; states left over stay unreachable.
template <typename Place>
bool layOutStates(const std::uint16_t* freq, unsigned symbols, unsigned states, Place&& place)
{
    unsigned total = 0;
    for (unsigned s = 0; s < symbols; ++s)
        total += freq[s];
    if (total > states)
        return false;
    const int stateBits = std::countr_zero(states);
    unsigned index = 0;
    for (unsigned s = 0; s < symbols; ++s) {
        const unsigned f = freq[s];
        if (f == 0)
            continue;
        const int bits = stateBits - (std::bit_width(f) - 1);
        // Sub-states below 2 * states >> bits need `bits` bits; the rest need one fewer.
        const unsigned wide = ((2 * states) >> bits) - f;
        for (unsigned j = 0; j < f; ++j, ++index) {
            if (j < wide)
                place(index, s, unsigned(bits), ((f + j) << bits) - states);
            else
                place(index, s, unsigned(bits - 1), (j - wide) << (bits - 1));
        }
    }
    return true;
}

bool buildLiteralTable(const std::uint16_t* freq, LiteralEntry* table)
{
    std::fill(table, table + kLiteralStates, LiteralEntry {});
    return layOutStates(freq, kLiteralSymbols, kLiteralStates,
                        [table](unsigned index, unsigned symbol, unsigned bits, unsigned next) {
                            table[index] = { Byte(bits), Byte(symbol), std::uint16_t(next) };
                        });
}

template <std::size_t Symbols>
bool buildValueTable(const std::uint16_t* freq, unsigned states, const std::array<Byte, Symbols>& extraBits,
                     const std::array<std::uint32_t, Symbols>& base, ValueEntry* table)
{
    std::fill(table, table + states, ValueEntry {});
    return layOutStates(freq, Symbols, states,
                        [&](unsigned index, unsigned symbol, unsigned bits, unsigned next) {
                            table[index] = { Byte(bits + extraBits[symbol]), extraBits[symbol],
                                             std::uint16_t(next), base[symbol] };
                        });
}

inline bool decodeValue(const ValueEntry* table, unsigned& state, ReverseBitReader& in, std::uint32_t& value)
{
    const ValueEntry& e = table[state];
    std::uint32_t bits = 0;
    if (!in.take(e.bits, bits))
        return false;
    value = e.base + (bits & ((1u << e.extraBits) - 1));
    state = e.next + (bits >> e.extraBits);
    return true;
}

struct FseHeader {
    std::uint32_t rawBytes = 0;
    std::uint32_t literalCount = 0;
    std::uint32_t matchCount = 0;
    std::uint32_t literalPayloadBytes = 0;
    std::uint32_t lmdPayloadBytes = 0;
    std::int32_t literalBits = 0; // minus the filler bits at the top of the last literal byte
    std::int32_t lmdBits = 0;     // the same for the match stream
    std::array<std::uint32_t, 4> literalStates {};
    std::uint32_t lState = 0;
    std::uint32_t mState = 0;
    std::uint32_t dState = 0;
    // L, M, D and literal frequencies, in that order.
    std::array<std::uint16_t, kFrequencyCount> freq {};
};

void readV1Header(const Byte* p, FseHeader& h)
{
    h.rawBytes = load32(p + 4);
    h.literalCount = load32(p + 12);
    h.matchCount = load32(p + 16);
    h.literalPayloadBytes = load32(p + 20);
    h.lmdPayloadBytes = load32(p + 24);
    h.literalBits = std::int32_t(load32(p + 28));
    for (unsigned i = 0; i < 4; ++i)
        h.literalStates[i] = load16(p + 32 + 2 * i);
    h.lmdBits = std::int32_t(load32(p + 40));
    h.lState = load16(p + 44);
    h.mState = load16(p + 46);
    h.dState = load16(p + 48);
    for (unsigned i = 0; i < kFrequencyCount; ++i)
        h.freq[i] = load16(p + 50 + 2 * i);
}

// Reads one code of the packed frequency table from the low bits of `w` (bits past the end
// of the table read as zero). Codes, least significant bit first:
//   x0 -> x (0, 1)            x01 -> 2 + x (2, 3)         xx011 -> 4 + xx (4..7)
//   xxxx0111 -> 8 + xxxx      10 bits then 1111 -> 24 + the 10 bits
inline void decodeFrequencyCode(std::uint32_t w, unsigned& length, unsigned& value)
{
    if ((w & 1) == 0) {
        length = 2;
        value = (w >> 1) & 1;
    } else if ((w & 2) == 0) {
        length = 3;
        value = 2 + ((w >> 2) & 1);
    } else if ((w & 4) == 0) {
        length = 5;
        value = 4 + ((w >> 3) & 3);
    } else if ((w & 8) == 0) {
        length = 8;
        value = 8 + ((w >> 4) & 15);
    } else {
        length = 14;
        value = 24 + ((w >> 4) & 1023);
    }
}

const char* readV2Header(const Byte* p, std::size_t headerBytes, FseHeader& h)
{
    const std::uint64_t w0 = load64(p + 8);
    const std::uint64_t w1 = load64(p + 16);
    const std::uint64_t w2 = load64(p + 24);
    h.rawBytes = load32(p + 4);
    h.literalCount = std::uint32_t(w0 & 0xFFFFF);
    h.literalPayloadBytes = std::uint32_t((w0 >> 20) & 0xFFFFF);
    h.matchCount = std::uint32_t((w0 >> 40) & 0xFFFFF);
    h.literalBits = std::int32_t((w0 >> 60) & 7) - 7;
    for (unsigned i = 0; i < 4; ++i)
        h.literalStates[i] = std::uint32_t((w1 >> (10 * i)) & 0x3FF);
    h.lmdPayloadBytes = std::uint32_t((w1 >> 40) & 0xFFFFF);
    h.lmdBits = std::int32_t((w1 >> 60) & 7) - 7;
    h.lState = std::uint32_t((w2 >> 32) & 0x3FF);
    h.mState = std::uint32_t((w2 >> 42) & 0x3FF);
    h.dState = std::uint32_t((w2 >> 52) & 0x3FF);

    const Byte* in = p + kV2FixedHeaderBytes;
    const Byte* const end = p + headerBytes;
    std::uint64_t bits = 0;
    unsigned held = 0;
    for (unsigned i = 0; i < kFrequencyCount; ++i) {
        while (held <= 56 && in < end) {
            bits |= std::uint64_t(*in++) << held;
            held += 8;
        }
        unsigned length = 0;
        unsigned value = 0;
        decodeFrequencyCode(std::uint32_t(bits & 0x3FFF), length, value);
        if (length > held)
            return "truncated frequency table";
        bits >>= length;
        held -= length;
        h.freq[i] = std::uint16_t(value);
    }
    if (in != end || held >= 8)
        return "frequency table is shorter than the block header says";
    return nullptr;
}

class FseBlockDecoder {
public:
    const char* decode(const Byte* block, const BlockFrame& frame, const Output& output, Byte* out, Byte* outEnd)
    {
        FseHeader h;
        if (frame.magic == kMagicV1) {
            readV1Header(block, h);
        } else if (const char* error = readV2Header(block, frame.headerBytes, h)) {
            return error;
        }
        if (h.literalCount > kMaxLiteralsPerBlock)
            return "block has too many literals";
        if (h.literalCount % 4 != 0)
            return "block literal count is not a multiple of four";
        if (h.matchCount > kMaxMatchesPerBlock)
            return "block has too many matches";
        if (h.literalBits < -7 || h.literalBits > 0 || h.lmdBits < -7 || h.lmdBits > 0)
            return "bit stream filler out of range";
        for (const std::uint32_t state : h.literalStates) {
            if (state >= kLiteralStates)
                return "literal state out of range";
        }
        if (h.lState >= kLStates || h.mState >= kMStates || h.dState >= kDStates)
            return "match state out of range";

        const std::uint16_t* freq = h.freq.data();
        if (!buildValueTable(freq, kLStates, kLExtraBits, kLBase, lTable_.data())
            || !buildValueTable(freq + kLSymbols, kMStates, kMExtraBits, kMBase, mTable_.data())
            || !buildValueTable(freq + kLSymbols + kMSymbols, kDStates, kDExtraBits, kDBase, dTable_.data())
            || !buildLiteralTable(freq + kLSymbols + kMSymbols + kDSymbols, literalTable_.data()))
            return "frequency table needs more states than its code has";

        const Byte* literalPayload = block + frame.headerBytes;
        const Byte* lmdPayload = literalPayload + h.literalPayloadBytes;
        if (const char* error = decodeLiterals(h, literalPayload, lmdPayload))
            return error;
        return decodeMatches(h, lmdPayload, lmdPayload + h.lmdPayloadBytes, output, out, outEnd);
    }

private:
    // Slack behind the literals lets short runs be copied in whole 16-byte steps.
    static constexpr std::size_t kLiteralSlack = 16;

    const char* decodeLiterals(const FseHeader& h, const Byte* begin, const Byte* end)
    {
        if (literals_.empty())
            literals_.assign(kMaxLiteralsPerBlock + kLiteralSlack, 0);
        ReverseBitReader in;
        if (!in.start(begin, end, unsigned(-h.literalBits)))
            return "malformed literal stream";
        std::array<unsigned, 4> state { h.literalStates[0], h.literalStates[1], h.literalStates[2],
                                        h.literalStates[3] };
        const LiteralEntry* table = literalTable_.data();
        Byte* literal = literals_.data();
        for (std::uint32_t i = 0; i < h.literalCount; i += 4) {
            in.refill(); // four codes of at most 10 bits each fit in what one refill holds
            for (unsigned k = 0; k < 4; ++k) {
                const LiteralEntry& e = table[state[k]];
                std::uint32_t bits = 0;
                if (!in.take(e.bits, bits))
                    return "literal stream ends early";
                literal[i + k] = e.symbol;
                state[k] = e.next + bits;
            }
        }
        return nullptr;
    }

    const char* decodeMatches(const FseHeader& h, const Byte* begin, const Byte* end, const Output& output,
                              Byte* out, Byte* const outEnd)
    {
        ReverseBitReader in;
        if (!in.start(begin, end, unsigned(-h.lmdBits)))
            return "malformed match stream";
        unsigned lState = h.lState;
        unsigned mState = h.mState;
        unsigned dState = h.dState;
        const Byte* literal = literals_.data();
        const Byte* const literalEnd = literal + h.literalCount;
        std::size_t distance = 0; // none yet in this block
        for (std::uint32_t i = 0; i < h.matchCount; ++i) {
            in.refill(); // L, M and D codes need at most 51 bits together
            std::uint32_t l = 0;
            std::uint32_t m = 0;
            std::uint32_t d = 0;
            if (!decodeValue(lTable_.data(), lState, in, l) || !decodeValue(mTable_.data(), mState, in, m)
                || !decodeValue(dTable_.data(), dState, in, d))
                return "match stream ends early";
            if (l > std::size_t(literalEnd - literal))
                return "match uses more literals than the block holds";
            if (std::size_t(l) + m > std::size_t(outEnd - out))
                return "block decodes to more bytes than its header says";
            if (std::size_t(output.limit - out) >= l + kLiteralSlack) {
                for (std::uint32_t done = 0; done < l; done += kLiteralSlack)
                    std::memcpy(out + done, literal + done, kLiteralSlack);
            } else {
                std::memcpy(out, literal, l);
            }
            out += l;
            literal += l;
            if (d != 0)
                distance = d; // zero repeats the previous distance
            if (m > 0) {
                if (distance == 0 || distance > std::size_t(out - output.begin))
                    return "match distance points before the start of the output";
                copyMatch(out, distance, m, output.limit);
                out += m;
            }
        }
        if (out != outEnd)
            return "block decodes to fewer bytes than its header says";
        return nullptr;
    }

    std::array<LiteralEntry, kLiteralStates> literalTable_ {};
    std::array<ValueEntry, kLStates> lTable_ {};
    std::array<ValueEntry, kMStates> mTable_ {};
    std::array<ValueEntry, kDStates> dTable_ {};
    std::vector<Byte> literals_;
};

QString failure(const char* reason, std::size_t blockOffset)
{
    return QStringLiteral("%1 (block at byte %2)").arg(QLatin1String(reason)).arg(qulonglong(blockOffset));
}

} // namespace

namespace PlimLZFSE {

std::expected<QByteArray, QString> decompress(const QByteArray& compressed, qsizetype maxOutputBytes)
{
    const auto* data = reinterpret_cast<const Byte*>(compressed.constData());
    const std::size_t size = std::size_t(compressed.size());
    const std::uint64_t limit = maxOutputBytes > 0 ? std::uint64_t(maxOutputBytes) : 0;

    // First pass: the framing of every block, and the decoded size, checked against the limit
    // before anything is allocated or written.
    std::uint64_t total = 0;
    for (std::size_t pos = 0;;) {
        BlockFrame frame;
        if (const char* error = frameBlock(data, size, pos, frame))
            return std::unexpected(failure(error, pos));
        if (frame.magic == kMagicEnd) {
            if (pos + frame.headerBytes != size)
                return std::unexpected(failure("data follows the end-of-stream marker", pos));
            break;
        }
        total += frame.rawBytes;
        if (total > limit)
            return std::unexpected(QStringLiteral("decoded data exceeds the limit of %1 bytes").arg(qulonglong(limit)));
        pos += frame.headerBytes + frame.payloadBytes;
    }

    QByteArray result;
    if (total == 0)
        return result;
    result = QByteArray(qsizetype(total), Qt::Uninitialized);
    Output output;
    output.begin = reinterpret_cast<Byte*>(result.data());
    output.limit = output.begin + total;

    // Second pass: decode each block into its own stretch of the output.
    std::unique_ptr<FseBlockDecoder> fse;
    Byte* out = output.begin;
    for (std::size_t pos = 0;;) {
        BlockFrame frame;
        frameBlock(data, size, pos, frame); // checked in the first pass
        if (frame.magic == kMagicEnd)
            break;
        const Byte* block = data + pos;
        Byte* const outEnd = out + frame.rawBytes;
        const char* error = nullptr;
        switch (frame.magic) {
        case kMagicRaw:
            if (frame.rawBytes > 0)
                std::memcpy(out, block + frame.headerBytes, frame.rawBytes);
            break;
        case kMagicLzvn:
            error = decodeLzvn(block + frame.headerBytes, frame.payloadBytes, output, out, outEnd);
            break;
        default:
            if (!fse)
                fse = std::make_unique<FseBlockDecoder>();
            error = fse->decode(block, frame, output, out, outEnd);
            break;
        }
        if (error)
            return std::unexpected(failure(error, pos));
        out = outEnd;
        pos += frame.headerBytes + frame.payloadBytes;
    }
    return result;
}

} // namespace PlimLZFSE
