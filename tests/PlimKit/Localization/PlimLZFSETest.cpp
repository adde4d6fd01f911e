#include "LzfseTestEncoder.h"
#include "PlimLZFSE.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

#include <gtest/gtest.h>

#include <functional>
#include <random>

using LzfseTestEncoder::Block;
using LzfseTestEncoder::Segment;
using LzfseTestEncoder::Triple;

namespace {

constexpr qsizetype kGenerousCap = 64 * 1024 * 1024;
constexpr Block kAllKinds[] = { Block::raw, Block::lzvn, Block::fseV1, Block::fseV2 };

const char* kindName(Block kind)
{
    switch (kind) {
    case Block::raw: return "raw";
    case Block::lzvn: return "lzvn";
    case Block::fseV1: return "fseV1";
    case Block::fseV2: return "fseV2";
    }
    return "?";
}

QByteArray magicOf(Block kind)
{
    switch (kind) {
    case Block::raw: return "bvx-";
    case Block::lzvn: return "bvxn";
    case Block::fseV1: return "bvx1";
    case Block::fseV2: return "bvx2";
    }
    return {};
}

// Text shaped like a language pack: a JSON object of English texts and translations, with
// the repetition real packs have.
QByteArray languagePackText(qsizetype targetSize, unsigned seed)
{
    static const char* const kWords[] = { "Open",   "the",     "file",   "Reading", "list",  "Dosyayı",
                                          "aç",     "Okuma",   "listesi", "Größe",  "Übersicht", "é",
                                          "Ayarlar", "Settings", "{0}",   "items",  "öğe",   "Löschen" };
    std::mt19937 random(seed);
    QByteArray text = "{\"code\":\"de\",\"strings\":{";
    int entry = 0;
    while (text.size() < targetSize) {
        QByteArray english;
        QByteArray translated;
        const int words = 2 + int(random() % 6);
        for (int i = 0; i < words; ++i) {
            english += kWords[random() % 18];
            english += ' ';
            translated += kWords[random() % 18];
            translated += ' ';
        }
        text += "\n  \"" + english + QByteArray::number(entry) + "\": \"" + translated
            + QByteArray::number(entry) + "\",";
        ++entry;
    }
    text += "\n  \"end\": \"son\"}}";
    return text;
}

QByteArray randomBytes(qsizetype size, unsigned seed)
{
    std::mt19937 random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& c : bytes)
        c = char(random() & 0xFF);
    return bytes;
}

// Fixed-width records whose fields change: matches at one distance repeat again and again.
QByteArray periodicRecords(int count)
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += "record:" + QByteArray::number(i % 7) + ";value=ABCDEFGH;flag=" + QByteArray::number(i % 3) + "|";
    return out;
}

struct Sample {
    const char* name;
    QByteArray data;
};

std::vector<Sample> samples()
{
    QByteArray allValues;
    for (int round = 0; round < 8; ++round)
        for (int b = 0; b < 256; ++b)
            allValues.append(char((b * (round + 1)) & 0xFF));
    return {
        { "one byte", "x" },
        { "short text", "Hello, hello, hello world! Hello world." },
        { "language pack", languagePackText(150 * 1024, 1) },
        { "random", randomBytes(70 * 1024, 2) },
        { "single byte run", QByteArray(100000, 'a') },
        { "periodic records", periodicRecords(3000) },
        { "all byte values", allValues },
    };
}

std::expected<QByteArray, QString> decode(const QByteArray& stream, qsizetype cap = kGenerousCap)
{
    return PlimLZFSE::decompress(stream, cap);
}

void expectRoundTrip(const QByteArray& data, const QByteArray& stream)
{
    const auto decoded = decode(stream);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().toStdString();
    ASSERT_EQ(decoded->size(), data.size());
    EXPECT_TRUE(*decoded == data);
}

void expectFailure(const QByteArray& stream, const QString& reasonPart, qsizetype cap = kGenerousCap)
{
    const auto decoded = decode(stream, cap);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_FALSE(decoded.error().isEmpty());
    EXPECT_TRUE(decoded.error().contains(reasonPart))
        << "reason: " << decoded.error().toStdString() << " expected to mention: " << reasonPart.toStdString();
}

void put32At(QByteArray& bytes, qsizetype offset, std::uint32_t value)
{
    qToLittleEndian<quint32>(value, bytes.data() + offset);
}
void put16At(QByteArray& bytes, qsizetype offset, std::uint16_t value)
{
    qToLittleEndian<quint16>(value, bytes.data() + offset);
}
std::uint32_t get32At(const QByteArray& bytes, qsizetype offset)
{
    return qFromLittleEndian<quint32>(bytes.constData() + offset);
}
std::uint64_t get64At(const QByteArray& bytes, qsizetype offset)
{
    return qFromLittleEndian<quint64>(bytes.constData() + offset);
}

QByteArray stream(std::initializer_list<QByteArray> blocks)
{
    QByteArray out;
    for (const QByteArray& b : blocks)
        out += b;
    return out + LzfseTestEncoder::endOfStream();
}

} // namespace

// --- Round trips ------------------------------------------------------------------------------

TEST(PlimLZFSERoundTrip, EveryBlockKindOnEverySample)
{
    for (const Sample& sample : samples()) {
        for (Block kind : kAllKinds) {
            SCOPED_TRACE(std::string(sample.name) + " as " + kindName(kind));
            const QByteArray encoded = LzfseTestEncoder::encode(sample.data, kind);
            ASSERT_TRUE(encoded.startsWith(magicOf(kind)));
            expectRoundTrip(sample.data, encoded);
            if (kind != Block::raw && sample.data.size() > 10000 && QByteArray(sample.name) != "random") {
                // The encoder really used matches, so the match paths ran.
                EXPECT_LT(encoded.size(), sample.data.size() / 2);
            }
        }
    }
}

TEST(PlimLZFSERoundTrip, MixedBlocksWithMatchesAcrossBlockBoundaries)
{
    const QByteArray text = languagePackText(400 * 1024, 7);
    const qsizetype n = text.size();
    const std::vector<Segment> segments {
        { Block::raw, 5000 },     { Block::lzvn, 30000 },  { Block::fseV1, 0 },
        { Block::fseV2, 60000 },  { Block::raw, 0 },       { Block::fseV1, 45000 },
        { Block::lzvn, 0 },       { Block::lzvn, 70000 },  { Block::raw, 1234 },
        { Block::fseV2, n - 211234 },
    };
    const QByteArray encoded = LzfseTestEncoder::encode(text, segments);
    expectRoundTrip(text, encoded);

    // A block whose bytes all repeat the previous block is coded by matches into it.
    const QByteArray chunk = randomBytes(5000, 11);
    for (Block kind : { Block::lzvn, Block::fseV1, Block::fseV2 }) {
        SCOPED_TRACE(kindName(kind));
        const QByteArray twice = chunk + chunk;
        const QByteArray repeated = LzfseTestEncoder::encode(twice, { { Block::raw, 5000 }, { kind, 5000 } });
        EXPECT_LT(repeated.size(), 5000 + 1000);
        expectRoundTrip(twice, repeated);
    }
}

TEST(PlimLZFSERoundTrip, LargeEntropySegmentsSplitIntoSeveralBlocks)
{
    // More literals and more matches than one block may hold.
    const QByteArray noise = randomBytes(120 * 1024, 5);
    std::mt19937 random(6);
    QByteArray shortMatches;
    for (int i = 0; i < 40000; ++i)
        shortMatches += QByteArray::number(random() % 97) + "ab";
    for (Block kind : { Block::fseV1, Block::fseV2 }) {
        SCOPED_TRACE(kindName(kind));
        for (const QByteArray& data : { noise, shortMatches }) {
            const QByteArray encoded = LzfseTestEncoder::encode(data, kind);
            EXPECT_GE(encoded.count(magicOf(kind)), 3);
            expectRoundTrip(data, encoded);
        }
    }
}

TEST(PlimLZFSERoundTrip, HandBuiltTriplesCoverRepeatsOverlapsAndExtraBits)
{
    for (Block kind : { Block::fseV1, Block::fseV2 }) {
        SCOPED_TRACE(kindName(kind));
        // "abcd", an overlapping copy at distance 4, the same distance again (coded as 0),
        // a long literal run (extra bits) and a long run-length copy at distance 1.
        QByteArray literals = "abcd";
        const QByteArray run = randomBytes(300, 3);
        literals += run;
        literals += "Z";
        const std::vector<Triple> triples {
            { 4, 8, 4 }, { 0, 5, 0 }, { 300, 0, 0 }, { 1, 2359, 1 }, { 0, 40, 0 }, { 0, 3, 317 },
        };
        QByteArray expected = "abcdabcdabcdabcda";
        expected += run;
        expected += "Z";
        expected += QByteArray(2359 + 40, 'Z');
        expected += expected.mid(expected.size() - 317, 3);
        const QByteArray block = LzfseTestEncoder::fseBlock(kind, std::uint32_t(expected.size()), literals, triples);
        expectRoundTrip(expected, stream({ block }));
    }
}

TEST(PlimLZFSERoundTrip, LongestDistanceReachesTheFirstByteOfTheStream)
{
    constexpr std::uint32_t kLongest = 262139;
    const QByteArray prefix = randomBytes(kLongest, 9);
    for (Block kind : { Block::fseV1, Block::fseV2 }) {
        SCOPED_TRACE(kindName(kind));
        const QByteArray exact = LzfseTestEncoder::fseBlock(kind, 4, {}, { { 0, 4, kLongest } });
        expectRoundTrip(prefix + prefix.left(4), stream({ LzfseTestEncoder::rawBlock(prefix), exact }));
        // One byte less of history: the same match reaches before the stream.
        expectFailure(stream({ LzfseTestEncoder::rawBlock(prefix.mid(1)), exact }), "distance");
    }
}

TEST(PlimLZFSERoundTrip, EmptyStreamsAndEmptyBlocks)
{
    const auto empty = decode(LzfseTestEncoder::endOfStream(), 0);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->isEmpty());

    const QByteArray emptyBlocks = LzfseTestEncoder::encode(
        {}, { { Block::raw, 0 }, { Block::lzvn, 0 }, { Block::fseV1, 0 }, { Block::fseV2, 0 } });
    for (const char* magic : { "bvx-", "bvxn", "bvx1", "bvx2" })
        EXPECT_TRUE(emptyBlocks.contains(magic)) << magic;
    const auto decoded = decode(emptyBlocks, 0);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().toStdString();
    EXPECT_TRUE(decoded->isEmpty());

    expectFailure({}, "end-of-stream marker is missing");
}

TEST(PlimLZFSERoundTrip, DecodedPackIsTheJsonThatWasStored)
{
    const QByteArray json = R"({"code":"tr","strings":{"Open":"Aç","Delete {0} items":"{0} öğeyi sil"}})";
    const auto decoded = decode(LzfseTestEncoder::encode(json, Block::fseV2));
    ASSERT_TRUE(decoded.has_value());
    const QJsonObject pack = QJsonDocument::fromJson(*decoded).object();
    EXPECT_EQ(pack.value("strings").toObject().value("Open").toString(), QStringLiteral("Aç"));
}

// --- Output limit -----------------------------------------------------------------------------

TEST(PlimLZFSELimit, ExactCapDecodesAndOneByteLessFails)
{
    const QByteArray text = languagePackText(20000, 4);
    for (Block kind : kAllKinds) {
        SCOPED_TRACE(kindName(kind));
        const QByteArray encoded = LzfseTestEncoder::encode(text, kind);
        const auto exact = decode(encoded, text.size());
        ASSERT_TRUE(exact.has_value()) << exact.error().toStdString();
        EXPECT_TRUE(*exact == text);
        expectFailure(encoded, QStringLiteral("exceeds the limit of %1 bytes").arg(text.size() - 1), text.size() - 1);
        expectFailure(encoded, "limit", 0);
        expectFailure(encoded, "limit", -5);
    }
    // The limit counts the whole stream, not each block.
    const QByteArray twoBlocks = LzfseTestEncoder::encode(text, { { Block::lzvn, 10000 }, { Block::raw, text.size() - 10000 } });
    expectFailure(twoBlocks, "limit", 15000);
    // A header claiming a huge size is refused before anything is allocated.
    QByteArray huge = LzfseTestEncoder::lzvnBlock(0xFFFFFFFFu, QByteArray("\x06\0\0\0\0\0\0\0", 8));
    expectFailure(stream({ huge, huge }), "limit", kGenerousCap);
}

// --- Malformed input --------------------------------------------------------------------------

TEST(PlimLZFSEMalformed, EveryTruncationOfASmallStreamFails)
{
    const QByteArray text = "{\"strings\":{\"Open the file\":\"Dosyayı aç\",\"Open the folder\":\"Klasörü aç\","
                            "\"Open the file again\":\"Dosyayı yeniden aç\"}}";
    std::vector<QByteArray> streams;
    for (Block kind : kAllKinds)
        streams.push_back(LzfseTestEncoder::encode(text, kind));
    streams.push_back(LzfseTestEncoder::encode(
        text, { { Block::raw, 20 }, { Block::lzvn, 40 }, { Block::fseV1, 30 }, { Block::fseV2, text.size() - 90 } }));
    for (const QByteArray& full : streams) {
        SCOPED_TRACE(full.left(4).toStdString());
        ASSERT_TRUE(decode(full).has_value());
        for (qsizetype length = 0; length < full.size(); ++length) {
            const auto decoded = decode(full.left(length));
            ASSERT_FALSE(decoded.has_value()) << "prefix of " << length << " bytes decoded";
            EXPECT_FALSE(decoded.error().isEmpty());
        }
    }
}

namespace {

// A valid small entropy-coded block whose literal stream ends in filler bits.
QByteArray fseBlockWithLiteralFiller(Block kind, int& filler)
{
    for (int extra = 0; extra < 64; ++extra) {
        const QByteArray literals = "abcdefgh" + QByteArray(extra, 'q');
        const QByteArray block = LzfseTestEncoder::fseBlock(kind, std::uint32_t(literals.size()), literals,
                                                            { { std::uint32_t(literals.size()), 0, 0 } });
        filler = kind == Block::fseV1 ? -std::int32_t(get32At(block, 28)) : 7 - int(get64At(block, 8) >> 60);
        if (filler > 0)
            return block;
    }
    return {};
}

qsizetype literalPayloadEnd(const QByteArray& block)
{
    if (block.startsWith("bvx1"))
        return 772 + get32At(block, 20);
    return qsizetype(get64At(block, 24) & 0xFFFFFFFF) + qsizetype((get64At(block, 8) >> 20) & 0xFFFFF);
}

} // namespace

TEST(PlimLZFSEMalformed, CorruptionTable)
{
    const QByteArray ab = "abcd";
    const QByteArray v1 = LzfseTestEncoder::encode(periodicRecords(40), Block::fseV1);
    const QByteArray v2 = LzfseTestEncoder::encode(periodicRecords(40), Block::fseV2);
    const QByteArray eos("\x06\0\0\0\0\0\0\0", 8);
    auto lzvn = [&](std::uint32_t rawBytes, const QByteArray& ops) {
        return stream({ LzfseTestEncoder::lzvnBlock(rawBytes, ops) });
    };
    auto patched = [](QByteArray bytes, const std::function<void(QByteArray&)>& change) {
        change(bytes);
        return bytes;
    };
    auto fse = [&](Block kind, std::uint32_t rawBytes, const QByteArray& literals, std::vector<Triple> triples) {
        return stream({ LzfseTestEncoder::fseBlock(kind, rawBytes, literals, triples) });
    };

    struct Case {
        const char* name;
        QByteArray input;
        const char* reason;
    };
    const std::vector<Case> cases {
        { "not lzfse at all", "hello world, this is plain text", "unknown block magic" },
        { "unknown block version", patched(v2, [](QByteArray& b) { b[3] = '3'; }), "unknown block magic" },
        { "magic in the wrong case", patched(v2, [](QByteArray& b) { b[0] = 'B'; }), "unknown block magic" },
        { "end marker cut short", v2.left(v2.size() - 1), "end-of-stream marker is missing" },
        { "data after the end marker", v2 + "x", "data follows the end-of-stream marker" },
        { "raw block longer than the input", patched(stream({ LzfseTestEncoder::rawBlock("abc") }),
                                                     [](QByteArray& b) { put32At(b, 4, 1000); }),
          "runs past the end of the input" },
        { "raw size overflow", patched(stream({ LzfseTestEncoder::rawBlock("abc") }),
                                       [](QByteArray& b) { put32At(b, 4, 0xFFFFFFFF); }),
          "runs past the end of the input" },
        { "lzvn undefined opcode", lzvn(1, QByteArray("\x1E", 1) + eos), "undefined LZVN opcode" },
        { "lzvn undefined opcode 0x70", lzvn(1, QByteArray("\x70", 1) + eos), "undefined LZVN opcode" },
        { "lzvn match before the output", lzvn(3, QByteArray("\x00\x01", 2) + eos), "distance points before" },
        { "lzvn zero distance", lzvn(4, QByteArray("\x40\x00x", 3) + eos), "distance points before" },
        { "lzvn previous distance at block start", lzvn(4, QByteArray("\x46x", 2) + eos), "distance points before" },
        { "lzvn match-only op without a distance", lzvn(3, QByteArray("\xE1x\xF3", 3) + eos), "distance points before" },
        { "lzvn without end opcode", lzvn(3, QByteArray("\xE3xyz", 4)), "ends without its end opcode" },
        { "lzvn end opcode cut short", lzvn(3, QByteArray("\xE3xyz\x06\0\0", 7)), "truncated LZVN end opcode" },
        { "lzvn bytes after the end opcode", lzvn(3, QByteArray("\xE3xyz", 4) + eos + "!"), "continues after" },
        { "lzvn literals past the payload", lzvn(5, QByteArray("\xE5xy", 3)), "literals run past" },
        { "lzvn raw size too small", lzvn(2, QByteArray("\xE3xyz", 4) + eos), "more bytes than its header" },
        { "lzvn raw size too large", lzvn(4, QByteArray("\xE3xyz", 4) + eos), "fewer bytes than its header" },
        { "lzvn large match past the block", lzvn(5, QByteArray("\xE2xy\x0F\x02\x00\xF0\x05", 8) + eos),
          "more bytes than its header" },
        { "lzvn opcode cut short", lzvn(3, QByteArray("\xE3xyz\xA0\x01", 6)), "truncated LZVN opcode" },
        { "v1 filler out of range", patched(v1, [](QByteArray& b) { put32At(b, 28, 1); }), "filler out of range" },
        { "v1 filler too deep", patched(v1, [](QByteArray& b) { put32At(b, 40, std::uint32_t(-8)); }),
          "filler out of range" },
        { "v1 literal state out of range", patched(v1, [](QByteArray& b) { put16At(b, 34, 1024); }),
          "literal state out of range" },
        { "v1 L state out of range", patched(v1, [](QByteArray& b) { put16At(b, 44, 64); }),
          "match state out of range" },
        { "v1 D state out of range", patched(v1, [](QByteArray& b) { put16At(b, 48, 256); }),
          "match state out of range" },
        { "v1 frequencies over the state count",
          patched(v1, [](QByteArray& b) { put16At(b, 50, std::uint16_t(qFromLittleEndian<quint16>(b.constData() + 50) + 64)); }),
          "needs more states" },
        { "v1 literal frequencies over the state count", patched(v1, [](QByteArray& b) { put16At(b, 258 + 2 * 'z', 1024); }),
          "needs more states" },
        { "v1 literal count not a multiple of four", patched(v1, [](QByteArray& b) { put32At(b, 12, get32At(b, 12) + 1); }),
          "multiple of four" },
        { "v1 too many literals", patched(v1, [](QByteArray& b) { put32At(b, 12, 40004); }), "too many literals" },
        { "v1 too many matches", patched(v1, [](QByteArray& b) { put32At(b, 16, 10001); }), "too many matches" },
        { "v1 payload size disagrees", patched(v1, [](QByteArray& b) { put32At(b, 8, get32At(b, 8) - 1); }),
          "disagrees with its two parts" },
        { "v1 header cut short", stream({ v1.left(600) }), "truncated block header" },
        { "v2 header size below its fixed part", patched(v2, [](QByteArray& b) { put32At(b, 24, 31); }),
          "header size is too small" },
        { "v2 frequency table with a spare byte",
          patched(v2,
                  [](QByteArray& b) {
                      const qsizetype headerSize = get32At(b, 24);
                      b.insert(headerSize, '\0');
                      put32At(b, 24, std::uint32_t(headerSize + 1));
                  }),
          "frequency table is shorter" },
        { "v2 frequency table cut short",
          patched(v2,
                  [](QByteArray& b) {
                      const qsizetype headerSize = get32At(b, 24);
                      b.remove(headerSize - 1, 1);
                      put32At(b, 24, std::uint32_t(headerSize - 1));
                  }),
          "frequency table" },
        { "v2 frequency table all ones",
          patched(v2, [](QByteArray& b) { b.replace(32, 8, QByteArray(8, '\xFF')); }), "" },
        { "fse distance beyond the output", fse(Block::fseV2, 5, "ab", { { 2, 3, 3 } }), "distance points before" },
        { "fse repeat distance at block start", fse(Block::fseV1, 5, "ab", { { 2, 3, 0 } }), "distance points before" },
        { "fse more literals than stored", fse(Block::fseV2, 8, ab, { { 8, 0, 0 } }), "more literals than the block holds" },
        { "fse raw size too large", fse(Block::fseV1, 5, ab, { { 4, 0, 0 } }), "fewer bytes than its header" },
        { "fse raw size too small", fse(Block::fseV2, 3, ab, { { 4, 0, 0 } }), "more bytes than its header" },
        { "fse match stream too short",
          patched(fse(Block::fseV1, 4, ab, { { 4, 0, 0 } }), [](QByteArray& b) { put32At(b, 16, 3000); }),
          "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.input.isEmpty());
        expectFailure(c.input, QLatin1String(c.reason));
    }

    // Filler bits at the top of a stream must be zero.
    for (Block kind : { Block::fseV1, Block::fseV2 }) {
        SCOPED_TRACE(kindName(kind));
        int filler = 0;
        QByteArray block = fseBlockWithLiteralFiller(kind, filler);
        ASSERT_GT(filler, 0);
        ASSERT_TRUE(decode(stream({ block })).has_value());
        const qsizetype last = literalPayloadEnd(block) - 1;
        block[last] = char(block[last] | 0x80);
        expectFailure(stream({ block }), "malformed literal stream");
    }
}

// Random damage to valid streams must only ever give data or an error: the sanitizer build
// turns any out-of-bounds access or undefined behaviour into a failure.
TEST(PlimLZFSEMalformed, RandomMutationsNeverCrash)
{
    const QByteArray text = languagePackText(3000, 21) + periodicRecords(30) + randomBytes(300, 22);
    std::vector<QByteArray> bases;
    for (Block kind : kAllKinds)
        bases.push_back(LzfseTestEncoder::encode(text, kind));
    const qsizetype third = text.size() / 3;
    bases.push_back(LzfseTestEncoder::encode(
        text, { { Block::fseV2, third }, { Block::lzvn, third }, { Block::fseV1, text.size() - 2 * third } }));

    std::mt19937 random(0x1f2e3d4c);
    constexpr int kRoundsPerBase = 2500;
    constexpr qsizetype kCap = 256 * 1024;
    int decodedCount = 0;
    int failedCount = 0;
    for (const QByteArray& base : bases) {
        for (int round = 0; round < kRoundsPerBase; ++round) {
            QByteArray damaged = base;
            // Every other round keeps the byte layout, so the damage reaches past the framing
            // into the block decoders.
            static constexpr int kInPlace[] = { 0, 1, 5, 6 };
            const bool inPlace = round % 2 == 0;
            const int mutations = 1 + int(random() % 4);
            for (int m = 0; m < mutations && !damaged.isEmpty(); ++m) {
                const qsizetype at = qsizetype(random() % std::uint32_t(damaged.size()));
                switch (inPlace ? kInPlace[random() % 4] : int(random() % 7)) {
                case 0: damaged[at] = char(damaged[at] ^ (1 << (random() % 8))); break;
                case 1: damaged[at] = char(random() & 0xFF); break;
                case 2: damaged.insert(at, char(random() & 0xFF)); break;
                case 3: damaged.remove(at, 1 + qsizetype(random() % 16)); break;
                case 4: damaged.truncate(at); break;
                case 5: {
                    // A header-like field set to a boundary value.
                    static const std::uint32_t kValues[] = { 0, 1, 3, 4, 7, 8, 0xFF, 0x3FF, 0x400, 0xFFFF,
                                                             0x10000, 0xFFFFF, 0x7FFFFFFF, 0xFFFFFFFF };
                    if (at + 4 <= damaged.size())
                        put32At(damaged, at, kValues[random() % std::size(kValues)]);
                    break;
                }
                default: {
                    const qsizetype from = qsizetype(random() % std::uint32_t(damaged.size()));
                    const qsizetype n = std::min<qsizetype>({ 8, damaged.size() - at, damaged.size() - from });
                    damaged.replace(at, n, damaged.mid(from, n));
                    break;
                }
                }
            }
            const auto decoded = PlimLZFSE::decompress(damaged, kCap);
            if (decoded.has_value()) {
                ++decodedCount;
                ASSERT_LE(decoded->size(), kCap);
            } else {
                ++failedCount;
                ASSERT_FALSE(decoded.error().isEmpty());
            }
        }
    }
    // Both outcomes occur: damage to stored bytes decodes, most other damage is caught.
    EXPECT_GT(decodedCount, 0);
    EXPECT_GT(failedCount, decodedCount);
}
