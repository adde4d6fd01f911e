#pragma once

#include <QString>

#include <cstdint>
#include <expected>

// Short display texts for byte counts, rates and durations, in decimal units
// (1 KB = 1,000 bytes), with a point as the decimal separator whatever the locale.
// Stateless; callable from any thread.
namespace PlimByteFormatter {

// "999 B", "1.5 KB", "1.0 MB", "1.50 GB", "2.00 TB"; a negative count is 0.
QString format(std::int64_t bytes);

// "12 B/s", "1.2 MB/s", "3.40 GB/s"; a negative or non-finite rate is 0 B/s.
QString formatRate(double bytesPerSecond);

// "05:07" below an hour, "27:46:40" from an hour on; negative or NaN gives 00:00, a
// value beyond the 64-bit range saturates.
QString formatDuration(double seconds);

// Percent saved from `original` to `optimized` (negative when it grew); 0 when
// `original` is not positive.
double savingsPercent(std::int64_t original, std::int64_t optimized);

// The text as one quoted CSV field: double quotes doubled, and a single quote put in
// front when it begins with a character that starts a spreadsheet formula
// (= + - @ tab carriage-return), judged on its first code point.
QString csvSafeField(const QString& field);

} // namespace PlimByteFormatter

// A file error of the checksum functions.
struct PlimChecksumError {
    enum class Kind { invalidArgument, attributesFailed, openFailed, readFailed, seekFailed };

    Kind kind = Kind::openFailed;
    QString path;
    int systemError = 0; // errno, when the system reported one

    bool operator==(const PlimChecksumError&) const = default;
    QString errorDescription() const;
};

// SHA-256 digests of files as 64 lower-case hexadecimal characters.
namespace PlimChecksum {

// The digest of the whole file, read `chunkSize` bytes at a time (at least 1).
std::expected<QString, PlimChecksumError> sha256(const QString& path, std::int64_t chunkSize = 1024 * 1024);

// A cheap fingerprint of a large file: the digest of its size (8 bytes, little-endian),
// its first `sampleBytes` bytes and, when the file is larger than that, its last
// `sampleBytes` bytes. `sampleBytes` must be at least 1.
std::expected<QString, PlimChecksumError> partialFingerprint(const QString& path, std::int64_t sampleBytes);

} // namespace PlimChecksum
