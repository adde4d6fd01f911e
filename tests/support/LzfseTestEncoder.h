#pragma once

#include <QByteArray>

#include <cstdint>
#include <vector>

// A small LZFSE encoder for tests and benchmarks, so the decoder can be checked on real
// round trips. It writes every block kind: stored ("bvx-"), LZVN ("bvxn") and entropy-coded
// with a plain ("bvx1") or packed ("bvx2") header. Its greedy parser does not compress well,
// but it produces literal runs, matches (overlapping ones too), matches that repeat the
// previous distance and matches that reach into earlier blocks, so every decoder path runs.
namespace LzfseTestEncoder {

enum class Block { raw, lzvn, fseV1, fseV2 };

struct Segment {
    Block kind;
    qsizetype length;
};

// Encodes `data` as one block per segment, in order, then the end-of-stream marker. The
// lengths must add up to data.size(). An entropy-coded segment becomes several blocks when it
// holds more literals or matches than one block may. A segment of length 0 becomes an empty
// block of its kind.
QByteArray encode(const QByteArray& data, const std::vector<Segment>& segments);

// The whole of `data` as blocks of one kind; empty data gives the end-of-stream marker alone.
QByteArray encode(const QByteArray& data, Block kind);

// One step of an entropy-coded block: `literals` bytes from the literal list, then
// `matchLength` bytes copied from `distance` bytes back (0 repeats the previous distance).
struct Triple {
    std::uint32_t literals = 0;
    std::uint32_t matchLength = 0;
    std::uint32_t distance = 0;
};

// Builders for hand-made blocks, including ones a sound encoder would never write. The sizes
// and counts in the header are written as given; values must fit the format's codes
// (literals <= 315, matchLength <= 2359, distance <= 262139 per triple).
QByteArray fseBlock(Block version, std::uint32_t rawBytes, const QByteArray& literals,
                    const std::vector<Triple>& triples);
QByteArray lzvnBlock(std::uint32_t rawBytes, const QByteArray& payload);
QByteArray rawBlock(const QByteArray& bytes);
QByteArray endOfStream();

} // namespace LzfseTestEncoder
