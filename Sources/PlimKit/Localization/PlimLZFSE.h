#pragma once

#include <QByteArray>
#include <QString>

#include <expected>

// A decoder for LZFSE streams (compressed language packs are stored in this format).
//
// A stream is a sequence of blocks, each introduced by a four-byte magic: "bvx-" (stored
// bytes), "bvxn" (LZVN), "bvx1" (LZ matches and literals with finite-state entropy coding,
// plain header) and "bvx2" (the same with a packed header), closed by "bvx$". Matches may
// reach back into the output of earlier blocks.
//
// The decoder trusts nothing in the input: every read of the input and every write of the
// output is bounded, every table index is checked, and the output size limit is enforced
// before any byte is written. Thread-safe (no shared state).
namespace PlimLZFSE {

// Decodes a whole LZFSE stream. Fails (with a short English reason) on any malformed,
// truncated or inconsistent input, and when the output would exceed maxOutputBytes.
std::expected<QByteArray, QString> decompress(const QByteArray& compressed, qsizetype maxOutputBytes);

} // namespace PlimLZFSE
