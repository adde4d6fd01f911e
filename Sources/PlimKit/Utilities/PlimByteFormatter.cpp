#include "PlimByteFormatter.h"

#include "PlimText.h"

#include <QCryptographicHash>
#include <QFile>

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace {

// printf's "%.Nf" in the C locale, whatever locale the process runs in.
QString fixed(double value, int decimals)
{
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const locale_t previous = cLocale ? ::uselocale(cLocale) : static_cast<locale_t>(nullptr);
    char buffer[64];
    const int length = std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    if (previous) {
        ::uselocale(previous);
    }
    if (length < 0) {
        return {};
    }
    if (static_cast<size_t>(length) < sizeof buffer) {
        return QString::fromLatin1(buffer, length);
    }
    std::vector<char> large(static_cast<size_t>(length) + 1);
    std::snprintf(large.data(), large.size(), "%.*f", decimals, value);
    return QString::fromLatin1(large.data(), length);
}

QString twoDigits(std::int64_t value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

namespace PlimByteFormatter {

QString format(std::int64_t bytes)
{
    if (bytes <= 999) {
        return QString::number(std::max<std::int64_t>(bytes, 0)) + QStringLiteral(" B");
    }
    const double value = static_cast<double>(bytes);
    if (bytes <= 999'999) {
        return fixed(value / 1e3, 1) + QStringLiteral(" KB");
    }
    if (bytes <= 999'999'999) {
        return fixed(value / 1e6, 1) + QStringLiteral(" MB");
    }
    if (bytes <= 999'999'999'999) {
        return fixed(value / 1e9, 2) + QStringLiteral(" GB");
    }
    return fixed(value / 1e12, 2) + QStringLiteral(" TB");
}

QString formatRate(double rate)
{
    if (std::isnan(rate) || rate < 0) {
        rate = 0;
    }
    // Like durations, a rate beyond the 64-bit range (+infinity included) saturates there.
    rate = std::min(rate, static_cast<double>(std::numeric_limits<std::int64_t>::max()));
    if (rate < 1e3) {
        return QString::number(static_cast<std::int64_t>(std::round(rate))) + QStringLiteral(" B/s");
    }
    if (rate < 1e6) {
        return fixed(rate / 1e3, 1) + QStringLiteral(" KB/s");
    }
    if (rate < 1e9) {
        return fixed(rate / 1e6, 1) + QStringLiteral(" MB/s");
    }
    return fixed(rate / 1e9, 2) + QStringLiteral(" GB/s");
}

QString formatDuration(double seconds)
{
    std::int64_t total = 0;
    if (std::isnan(seconds)) {
        total = 0;
    } else {
        const double rounded = std::round(seconds); // halves away from zero
        // 2^63 is the first double beyond the 64-bit range.
        if (rounded >= 9223372036854775808.0) {
            total = std::numeric_limits<std::int64_t>::max();
        } else if (rounded > 0) {
            total = static_cast<std::int64_t>(rounded);
        }
    }
    const std::int64_t hours = total / 3600;
    const std::int64_t minutes = (total % 3600) / 60;
    const std::int64_t secs = total % 60;
    if (total < 3600) {
        return twoDigits(minutes) + QLatin1Char(':') + twoDigits(secs);
    }
    return QString::number(hours) + QLatin1Char(':') + twoDigits(minutes) + QLatin1Char(':') + twoDigits(secs);
}

double savingsPercent(std::int64_t original, std::int64_t optimized)
{
    if (original <= 0) {
        return 0;
    }
    // The difference is formed exactly (it can exceed 64 bits) and rounded to a double once.
    const __int128 difference = static_cast<__int128>(original) - static_cast<__int128>(optimized);
    return static_cast<double>(difference) / static_cast<double>(original) * 100.0;
}

QString csvSafeField(const QString& field)
{
    QString result;
    result.reserve(field.size() + 3);
    result.append(QLatin1Char('"'));
    if (!field.isEmpty()) {
        // The first code point decides: "=" followed by a combining mark is still a formula.
        switch (field.front().unicode()) {
        case u'=':
        case u'+':
        case u'-':
        case u'@':
        case u'\t':
        case u'\r':
            result.append(QLatin1Char('\''));
            break;
        default:
            break;
        }
    }
    for (const QChar ch : field) {
        if (ch == QLatin1Char('"')) {
            result.append(QLatin1Char('"'));
        }
        result.append(ch);
    }
    result.append(QLatin1Char('"'));
    return result;
}

} // namespace PlimByteFormatter

// ---------------------------------------------------------------------------------------
// Checksums

QString PlimChecksumError::errorDescription() const
{
    const QString reason = systemError ? qt_error_string(systemError) : QString();
    switch (kind) {
    case Kind::invalidArgument:
        return plimText(QStringLiteral("The chunk or sample size must be at least one byte."),
                        QStringLiteral("Parça veya örnek boyutu en az bir bayt olmalıdır."));
    case Kind::attributesFailed:
        return plimText(QStringLiteral("Could not read the attributes of '%1': %2.").arg(path, reason),
                        QStringLiteral("'%1' dosyasının öznitelikleri okunamadı: %2.").arg(path, reason));
    case Kind::openFailed:
        return plimText(QStringLiteral("Could not open '%1': %2.").arg(path, reason),
                        QStringLiteral("'%1' açılamadı: %2.").arg(path, reason));
    case Kind::readFailed:
        return plimText(QStringLiteral("Could not read '%1': %2.").arg(path, reason),
                        QStringLiteral("'%1' okunamadı: %2.").arg(path, reason));
    case Kind::seekFailed:
        return plimText(QStringLiteral("Could not move within '%1': %2.").arg(path, reason),
                        QStringLiteral("'%1' içinde konum değiştirilemedi: %2.").arg(path, reason));
    }
    return {};
}

namespace {

// Largest buffer held at once; a bigger chunk size is read in several pieces, which feeds
// the same bytes to the digest in the same order.
constexpr std::int64_t maxBufferBytes = 8 * 1024 * 1024;

class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const QString& path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC))
    {
    }
    ~ReadOnlyFile()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

PlimChecksumError fileError(PlimChecksumError::Kind kind, const QString& path, int systemError)
{
    PlimChecksumError error;
    error.kind = kind;
    error.path = path;
    error.systemError = systemError;
    return error;
}

// Feeds up to `limit` bytes (until end of file) to the digest; false on a read error.
bool feed(int fd, QCryptographicHash& hash, std::int64_t limit, std::vector<char>& buffer)
{
    std::int64_t left = limit;
    while (left > 0) {
        const size_t want = static_cast<size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(buffer.size())));
        const ssize_t got = ::read(fd, buffer.data(), want);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (got == 0) {
            return true;
        }
        hash.addData(QByteArrayView(buffer.data(), got));
        left -= got;
    }
    return true;
}

} // namespace

namespace PlimChecksum {

std::expected<QString, PlimChecksumError> sha256(const QString& path, std::int64_t chunkSize)
{
    if (chunkSize < 1) {
        return std::unexpected(fileError(PlimChecksumError::Kind::invalidArgument, path, 0));
    }
    ReadOnlyFile file(path);
    if (file.fd() < 0) {
        return std::unexpected(fileError(PlimChecksumError::Kind::openFailed, path, errno));
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<char> buffer(static_cast<size_t>(std::min(chunkSize, maxBufferBytes)));
    if (!feed(file.fd(), hash, std::numeric_limits<std::int64_t>::max(), buffer)) {
        return std::unexpected(fileError(PlimChecksumError::Kind::readFailed, path, errno));
    }
    return QString::fromLatin1(hash.result().toHex());
}

std::expected<QString, PlimChecksumError> partialFingerprint(const QString& path, std::int64_t sampleBytes)
{
    if (sampleBytes < 1) {
        return std::unexpected(fileError(PlimChecksumError::Kind::invalidArgument, path, 0));
    }
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return std::unexpected(fileError(PlimChecksumError::Kind::attributesFailed, path, errno));
    }
    const std::int64_t size = static_cast<std::int64_t>(info.st_size);
    ReadOnlyFile file(path);
    if (file.fd() < 0) {
        return std::unexpected(fileError(PlimChecksumError::Kind::openFailed, path, errno));
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    char sizeBytes[8];
    const auto unsignedSize = static_cast<std::uint64_t>(size);
    for (int i = 0; i < 8; ++i) {
        sizeBytes[i] = static_cast<char>((unsignedSize >> (8 * i)) & 0xFF);
    }
    hash.addData(QByteArrayView(sizeBytes, 8));

    std::vector<char> buffer(static_cast<size_t>(std::min(sampleBytes, maxBufferBytes)));
    if (!feed(file.fd(), hash, sampleBytes, buffer)) {
        return std::unexpected(fileError(PlimChecksumError::Kind::readFailed, path, errno));
    }
    if (sampleBytes < size) {
        const std::int64_t offset = std::max<std::int64_t>(size - sampleBytes, 0);
        if (::lseek(file.fd(), static_cast<off_t>(offset), SEEK_SET) < 0) {
            return std::unexpected(fileError(PlimChecksumError::Kind::seekFailed, path, errno));
        }
        if (!feed(file.fd(), hash, sampleBytes, buffer)) {
            return std::unexpected(fileError(PlimChecksumError::Kind::readFailed, path, errno));
        }
    }
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace PlimChecksum
