#include "DecimalCommaLocales.h"
#include "MissingService.h"
#include "PlimByteFormatter.h"
#include "TestEnvironment.h"

#include <QCryptographicHash>
#include <QFile>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

QString writeFile(const QString& name, const QByteArray& content)
{
    const QString path = TestEnvironment::makeTempDirectory() + QLatin1Char('/') + name;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    return path;
}

QString sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QByteArray littleEndian64(std::int64_t value)
{
    QByteArray bytes(8, '\0');
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFF);
    }
    return bytes;
}

QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131 + 7) % 251);
    }
    return bytes;
}

} // namespace

TEST(PlimByteFormatterTest, FormatTable)
{
    const struct {
        std::int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {-5, "0 B"},
        {std::numeric_limits<std::int64_t>::min(), "0 B"},
        {999, "999 B"},
        {1000, "1.0 KB"},
        {1536, "1.5 KB"},
        {999'999, "1000.0 KB"},
        {1'000'000, "1.0 MB"},
        {1'500'000'000, "1.50 GB"},
        {2'000'000'000'000, "2.00 TB"},
        {std::numeric_limits<std::int64_t>::max(), "9223372.04 TB"},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(PlimByteFormatter::format(testCase.bytes), QString::fromLatin1(testCase.text)) << testCase.bytes;
    }
}

TEST(PlimByteFormatterTest, DecimalPointWhateverTheLocale)
{
    // A locale with a decimal comma must not leak into the texts.
    const int ran = DecimalCommaLocales::forEach([](const char* locale) {
        SCOPED_TRACE(locale);
        EXPECT_EQ(PlimByteFormatter::format(1536), QStringLiteral("1.5 KB"));
        EXPECT_EQ(PlimByteFormatter::format(1'500'000'000), QStringLiteral("1.50 GB"));
        EXPECT_EQ(PlimByteFormatter::formatRate(1'234'567), QStringLiteral("1.2 MB/s"));
        EXPECT_EQ(PlimByteFormatter::formatRate(3'400'000'000), QStringLiteral("3.40 GB/s"));
    });
    if (ran == 0) {
        SKIP_MISSING_SERVICE() << "no locale with a decimal comma is installed (de_DE.UTF-8, tr_TR.UTF-8)";
    }
}

TEST(PlimByteFormatterTest, FormatRateTable)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const struct {
        double rate;
        const char* text;
    } cases[] = {
        {-1, "0 B/s"},
        {nan, "0 B/s"},
        {-infinity, "0 B/s"},
        // Beyond the 64-bit range the rate saturates, as durations do.
        {infinity, "9223372036.85 GB/s"},
        {1e300, "9223372036.85 GB/s"},
        {9.3e18, "9223372036.85 GB/s"},
        {9.2e18, "9200000000.00 GB/s"},
        {0, "0 B/s"},
        {12.4, "12 B/s"},
        {12.5, "13 B/s"},
        {999.5, "1000 B/s"},
        {1000, "1.0 KB/s"},
        {1'234'567, "1.2 MB/s"},
        {3'400'000'000, "3.40 GB/s"},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(PlimByteFormatter::formatRate(testCase.rate), QString::fromLatin1(testCase.text)) << testCase.rate;
    }
}

TEST(PlimByteFormatterTest, FormatDurationTable)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "00:00"},
        {59.5, "01:00"},
        {307, "05:07"},
        {3599, "59:59"},
        {3599.4, "59:59"},
        {3600, "1:00:00"},
        {100'000, "27:46:40"},
        {-10, "00:00"},
        {-0.4, "00:00"},
        {nan, "00:00"},
        {-infinity, "00:00"},
        // Beyond the 64-bit range the count saturates instead of overflowing.
        {infinity, "2562047788015215:30:07"},
        {1e300, "2562047788015215:30:07"},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(PlimByteFormatter::formatDuration(testCase.seconds), QString::fromLatin1(testCase.text)) << testCase.seconds;
    }
}

TEST(PlimByteFormatterTest, SavingsPercent)
{
    EXPECT_DOUBLE_EQ(PlimByteFormatter::savingsPercent(200, 50), 75.0);
    EXPECT_DOUBLE_EQ(PlimByteFormatter::savingsPercent(0, 50), 0.0);
    EXPECT_DOUBLE_EQ(PlimByteFormatter::savingsPercent(-10, 50), 0.0);
    EXPECT_DOUBLE_EQ(PlimByteFormatter::savingsPercent(100, 150), -50.0);
    EXPECT_DOUBLE_EQ(PlimByteFormatter::savingsPercent(100, 0), 100.0);
    // The difference does not fit in 64 bits: still a finite, sensible figure.
    const double huge = PlimByteFormatter::savingsPercent(std::numeric_limits<std::int64_t>::max(),
                                                          std::numeric_limits<std::int64_t>::min());
    EXPECT_TRUE(std::isfinite(huge));
    EXPECT_NEAR(huge, 200.0, 1e-9);
}

TEST(PlimByteFormatterTest, CsvSafeField)
{
    const struct {
        QString field;
        QString expected;
    } cases[] = {
        {QString(), QStringLiteral("\"\"")},
        {QStringLiteral("plain"), QStringLiteral("\"plain\"")},
        {QStringLiteral("=SUM(A1)"), QStringLiteral("\"'=SUM(A1)\"")},
        {QStringLiteral("+1"), QStringLiteral("\"'+1\"")},
        {QStringLiteral("-1"), QStringLiteral("\"'-1\"")},
        {QStringLiteral("@cmd"), QStringLiteral("\"'@cmd\"")},
        {QStringLiteral("\tx"), QStringLiteral("\"'\tx\"")},
        {QStringLiteral("\rx"), QStringLiteral("\"'\rx\"")},
        // Judged on the first code point: a combining mark or a line feed after it
        // does not hide the formula character.
        {QStringLiteral("=\u0301cmd"), QStringLiteral("\"'=\u0301cmd\"")},
        {QStringLiteral("\r\n=cmd"), QStringLiteral("\"'\r\n=cmd\"")},
        {QStringLiteral("say \"hi\""), QStringLiteral("\"say \"\"hi\"\"\"")},
        {QStringLiteral("=\"x\""), QStringLiteral("\"'=\"\"x\"\"\"")},
        {QStringLiteral("a=b"), QStringLiteral("\"a=b\"")},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(PlimByteFormatter::csvSafeField(testCase.field), testCase.expected) << qPrintable(testCase.field);
    }
}

TEST(PlimChecksumTest, Sha256MatchesKnownDigests)
{
    const struct {
        QByteArray content;
        const char* digest;
    } cases[] = {
        {QByteArray(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {QByteArray("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {QByteArray(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& testCase : cases) {
        const QString path = writeFile(QStringLiteral("data.bin"), testCase.content);
        for (std::int64_t chunk : {std::int64_t {1}, std::int64_t {7}, std::int64_t {4096}, std::int64_t {1} << 40}) {
            if (chunk == 1 && testCase.content.size() > 100'000) {
                continue; // byte-by-byte over a megabyte is only slow, not different
            }
            const auto digest = PlimChecksum::sha256(path, chunk);
            ASSERT_TRUE(digest.has_value());
            EXPECT_EQ(*digest, QString::fromLatin1(testCase.digest)) << "chunk " << chunk;
        }
    }
}

TEST(PlimChecksumTest, Sha256Errors)
{
    const QString path = writeFile(QStringLiteral("x.bin"), "x");
    for (std::int64_t chunk : {std::int64_t {0}, std::int64_t {-1}}) {
        const auto rejected = PlimChecksum::sha256(path, chunk);
        ASSERT_FALSE(rejected.has_value());
        EXPECT_EQ(rejected.error().kind, PlimChecksumError::Kind::invalidArgument);
    }
    const auto missing = PlimChecksum::sha256(path + QStringLiteral(".missing"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, PlimChecksumError::Kind::openFailed);
    EXPECT_FALSE(missing.error().errorDescription().isEmpty());

    const auto directory = PlimChecksum::sha256(TestEnvironment::makeTempDirectory());
    ASSERT_FALSE(directory.has_value());
    EXPECT_EQ(directory.error().kind, PlimChecksumError::Kind::readFailed);
}

TEST(PlimChecksumTest, PartialFingerprint)
{
    const std::int64_t k = 16;
    const struct {
        qsizetype size;
    } cases[] = {{0}, {5}, {16}, {17}, {20}, {32}, {33}, {1000}};
    for (const auto& testCase : cases) {
        const QByteArray content = pattern(testCase.size);
        const QString path = writeFile(QStringLiteral("f.bin"), content);
        QByteArray hashed = littleEndian64(testCase.size) + content.left(k);
        if (k < testCase.size) {
            hashed += content.right(k);
        }
        const auto fingerprint = PlimChecksum::partialFingerprint(path, k);
        ASSERT_TRUE(fingerprint.has_value());
        EXPECT_EQ(*fingerprint, sha256Hex(hashed)) << "size " << testCase.size;
        EXPECT_EQ(fingerprint->size(), 64);
    }

    // Same size, head and tail: same fingerprint; the middle is never read.
    QByteArray first = pattern(1000);
    QByteArray second = first;
    second[500] = static_cast<char>(second[500] ^ 0xFF);
    EXPECT_EQ(PlimChecksum::partialFingerprint(writeFile(QStringLiteral("a.bin"), first), k),
              PlimChecksum::partialFingerprint(writeFile(QStringLiteral("b.bin"), second), k));
    EXPECT_NE(PlimChecksum::partialFingerprint(writeFile(QStringLiteral("c.bin"), first), k),
              PlimChecksum::sha256(writeFile(QStringLiteral("d.bin"), first)));

    // A sample far larger than the file reads it once.
    const QByteArray small = pattern(10);
    EXPECT_EQ(*PlimChecksum::partialFingerprint(writeFile(QStringLiteral("s.bin"), small), std::int64_t {1} << 50),
              sha256Hex(littleEndian64(10) + small));
}

TEST(PlimChecksumTest, PartialFingerprintErrors)
{
    const auto missing = PlimChecksum::partialFingerprint(TestEnvironment::makeTempDirectory() + QStringLiteral("/none"), 16);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, PlimChecksumError::Kind::attributesFailed);

    const QString path = writeFile(QStringLiteral("x.bin"), "abc");
    const auto zero = PlimChecksum::partialFingerprint(path, 0);
    ASSERT_FALSE(zero.has_value());
    EXPECT_EQ(zero.error().kind, PlimChecksumError::Kind::invalidArgument);
}

// A file that is there (its attributes read) but cannot be opened fails to open, for the
// whole-file hash and the fingerprint alike. A socket cannot be opened by anyone, root
// included; a file without permissions only by a process that honours them.
TEST(PlimChecksumTest, UnreadableFileFails)
{
    const QString folder = TestEnvironment::makeTempDirectory(QStringLiteral("unreadable"));
    const QString socketPath = folder + QStringLiteral("/s.sock");
    const int socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(socketFd, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(socketPath);
    ASSERT_LT(encoded.size(), qsizetype(sizeof address.sun_path));
    std::memcpy(address.sun_path, encoded.constData(), encoded.size());
    ASSERT_EQ(::bind(socketFd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    QStringList unreadable { socketPath };

    const QString locked = writeFile(QStringLiteral("x.bin"), "abc");
    QFile::setPermissions(locked, QFileDevice::Permissions());
    if (!QFile(locked).open(QIODevice::ReadOnly)) {
        unreadable << locked; // not when running with privileges that ignore permissions
    }
    for (const QString& path : unreadable) {
        const auto fingerprint = PlimChecksum::partialFingerprint(path, 16);
        ASSERT_FALSE(fingerprint.has_value()) << path.toStdString();
        EXPECT_EQ(fingerprint.error().kind, PlimChecksumError::Kind::openFailed) << path.toStdString();
        const auto whole = PlimChecksum::sha256(path);
        ASSERT_FALSE(whole.has_value()) << path.toStdString();
        EXPECT_EQ(whole.error().kind, PlimChecksumError::Kind::openFailed) << path.toStdString();
    }
    ::close(socketFd);
}
