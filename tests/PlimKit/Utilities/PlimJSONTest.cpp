/*
 * Pins down the contracts of strict helpers for JSON, UTC timestamps, whole-file writes and reads,
 * and Unicode text. Most tests run a table of cases through one loop, so a new edge case is
 * usually a new row. JSON and dates are also checked by round trip: what the writer produces has
 * to come back through the reader as the same value. The file tests work on a real file system
 * under temporary folders and use POSIX calls for modes, links and FIFOs.
 */
#include "PlimDate.h"
#include "PlimFileIO.h"
#include "PlimJSON.h"
#include "PlimTextUtils.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QTextBoundaryFinder>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

TEST(PlimJSONWrite, SortsKeysEscapesAndKeepsIntegersExact)
{
    QJsonObject object;
    // The value holds a slash, a newline and quotes, so one string exercises the optional slash
    // escape as well as the escapes JSON requires.
    object.insert(QStringLiteral("zeta"), QStringLiteral("a/b\n\"q\""));
    // This is 2^53 + 1, the first positive integer a double cannot hold; a detour through double
    // would print 9007199254740992.
    object.insert(QStringLiteral("alpha"), QJsonValue(qint64(9007199254740993LL)));
    object.insert(QStringLiteral("mid"), 0.25);
    // A whole double has to print as 3, without a fraction or exponent, as the expected text below
    // shows.
    object.insert(QStringLiteral("whole"), PlimJSON::number(3.0));
    const auto compact = PlimJSON::write(object, { .pretty = false, .escapeSlashes = true });
    ASSERT_TRUE(compact.has_value());
    EXPECT_EQ(compact->toStdString(),
              R"({"alpha":9007199254740993,"mid":0.25,"whole":3,"zeta":"a\/b\n\"q\""})");

    const auto pretty = PlimJSON::write(object, { .pretty = true, .escapeSlashes = false });
    ASSERT_TRUE(pretty.has_value());
    // Only the start is compared: keys are indented by two spaces, the colon has a space on both
    // sides, and the first member is alpha although zeta was inserted first.
    EXPECT_TRUE(pretty->startsWith("{\n  \"alpha\" : 9007199254740993,\n"));
    // What we write, we read back unchanged.
    EXPECT_EQ(PlimJSON::parseObject(*pretty).value(), object);
}

TEST(PlimJSONWrite, RefusesNonFiniteNumbers)
{
    // JSON has no spelling for NaN or the infinities, so the write has to fail as a whole and not
    // put some other value in their place.
    for (double bad : { std::nan(""), double(INFINITY), -double(INFINITY) }) {
        QJsonObject object { { QStringLiteral("progress"), bad } };
        EXPECT_FALSE(PlimJSON::write(object).has_value());
    }
}

TEST(PlimJsonReader, StrictRequiredAndOptionalKeys)
{
    // One object feeds both halves of the test: the good reads use some keys, and the failing
    // reads use the same or other keys in a way the reader must refuse.
    const auto parsed = PlimJSON::parseObject(R"({"s":"x","n":null,"i":5,"f":1.5,"big":1e300,
        "d":"2024-05-01T06:00:00Z","frac":"2024-05-01T06:00:00.5Z","u":"0b9e2c1a-5f0e-4c8e-9c3f-0a1b2c3d4e5f"})");
    ASSERT_TRUE(parsed.has_value());
    {
        PlimJsonReader r(*parsed);
        EXPECT_EQ(r.string(QStringLiteral("s")), QStringLiteral("x"));
        // A null value and an absent key both read as nullopt through the optional getter, and
        // neither is an error: ok() still holds after these reads.
        EXPECT_EQ(r.optString(QStringLiteral("n")), std::nullopt);
        EXPECT_EQ(r.optString(QStringLiteral("absent")), std::nullopt);
        EXPECT_EQ(r.int64(QStringLiteral("i")), 5);
        EXPECT_EQ(r.date(QStringLiteral("d")), QDateTime(QDate(2024, 5, 1), QTime(6, 0), Qt::UTC));
        // The input is in lower case and the expected text in upper case, so the comparison also
        // fixes the case that uuidString produces.
        EXPECT_EQ(PlimTextUtils::uuidString(r.uuid(QStringLiteral("u"))),
                  QStringLiteral("0B9E2C1A-5F0E-4C8E-9C3F-0A1B2C3D4E5F"));
        EXPECT_TRUE(r.ok()) << r.error().toStdString();
    }
    // Here key is the label printed when a case fails; the JSON key is inside the read function.
    struct Case {
        const char* key;
        std::function<void(PlimJsonReader&)> read;
    };
    // The values are well-formed JSON and fail only for the getter used: 1.5 has a fraction, 1e300
    // is far above the int64 maximum of about 9.2e18, and "frac" carries half a second. The last
    // row shows that optional forgives null and absence, but not a wrong type.
    const std::vector<Case> failing = {
        { "missing required", [](PlimJsonReader& r) { r.string(QStringLiteral("absent")); } },
        { "null required", [](PlimJsonReader& r) { r.string(QStringLiteral("n")); } },
        { "wrong type", [](PlimJsonReader& r) { r.boolean(QStringLiteral("s")); } },
        { "fraction as integer", [](PlimJsonReader& r) { r.int64(QStringLiteral("f")); } },
        { "out of int64", [](PlimJsonReader& r) { r.int64(QStringLiteral("big")); } },
        { "fractional date", [](PlimJsonReader& r) { r.date(QStringLiteral("frac")); } },
        { "optional of wrong type", [](PlimJsonReader& r) { r.optInt64(QStringLiteral("s")); } },
    };
    for (const auto& c : failing) {
        // A fresh reader for each case keeps an error from one read from counting for the next.
        PlimJsonReader r(*parsed);
        c.read(r);
        EXPECT_FALSE(r.ok()) << c.key;
    }
}

TEST(PlimJSONParse, AcceptsEscapedSlashesAndBomRejectsGarbage)
{
    // The first three bytes are the UTF-8 byte order mark, which the parser has to skip. The hex
    // escape ends at the brace because that is no hex digit; a letter from a to f there would be
    // taken into it.
    const auto parsed = PlimJSON::parseObject("\xEF\xBB\xBF{\"url\":\"https:\\/\\/example.org\\/a\"}");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->value(QStringLiteral("url")).toString(), QStringLiteral("https://example.org/a"));
    EXPECT_FALSE(PlimJSON::parseObject("{\"a\":").has_value());
    // An array is valid JSON, but parseObject accepts only an object at the top level.
    EXPECT_FALSE(PlimJSON::parseObject("[1,2]").has_value());
}

TEST(PlimDate, StrictIso8601)
{
    // The 900 milliseconds show that the short form drops the fraction: rounding up would give
    // 2024-01-01T00:00:00Z.
    const QDateTime moment(QDate(2023, 12, 31), QTime(23, 59, 59, 900), Qt::UTC);
    EXPECT_EQ(PlimDate::toIso8601(moment), QStringLiteral("2023-12-31T23:59:59Z"));
    EXPECT_EQ(PlimDate::toIso8601WithMilliseconds(moment), QStringLiteral("2023-12-31T23:59:59.900Z"));
    // The reader takes a single spelling. "+00:00" names the same moment as "Z" and is still
    // refused, as are a space for the "T", a leading space, 30 February and hour 24.
    for (const char* bad : { "2023-02-30T00:00:00Z", "2023-12-31T23:59:59+00:00", "2023-12-31 23:59:59Z",
                             " 2023-12-31T23:59:59Z", "2023-12-31T24:00:00Z", "" }) {
        EXPECT_FALSE(PlimDate::fromIso8601(QString::fromLatin1(bad)).has_value()) << bad;
    }
}

TEST(PlimDate, WriterStaysInsideTheSpanItsReaderAccepts)
{
    const auto ms = [](qint64 milliseconds) { return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC); };
    const qint64 first = PlimDate::firstStorableSecond * 1000;
    // This is the start of the last storable second; the span itself runs on to last + 999, which
    // the cases below rely on.
    const qint64 last = PlimDate::lastStorableSecond * 1000;
    // Dates outside the span are moved to its nearer end, judged in UTC and not in the date's own
    // offset. Midnight of 1 January of year 1 at +1 hour is 23:00 UTC the day before, so it
    // becomes the first second; at -1 hour it is 01:00 UTC and stays. Fractions round down: -1 ms
    // lies in second -1, which is 23:59:59, while cutting towards zero would give the epoch.
    const struct {
        const char* what;
        QDateTime date;
        const char* text;
    } cases[] = {
        { "first second", QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC), "0001-01-01T00:00:00Z" },
        { "one millisecond before it", ms(first - 1), "0001-01-01T00:00:00Z" },
        { "an offset crossing into year 0", QDateTime(QDate(1, 1, 1), QTime(0, 0), QTimeZone(3600)), "0001-01-01T00:00:00Z" },
        { "an offset staying in year 1", QDateTime(QDate(1, 1, 1), QTime(0, 0), QTimeZone(-3600)), "0001-01-01T01:00:00Z" },
        { "long before", QDateTime(QDate(-4713, 1, 1), QTime(12, 0), Qt::UTC), "0001-01-01T00:00:00Z" },
        { "last second", QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC), "9999-12-31T23:59:59Z" },
        { "last millisecond", ms(last + 999), "9999-12-31T23:59:59Z" },
        { "one millisecond after it", ms(last + 1000), "9999-12-31T23:59:59Z" },
        { "an offset crossing into year 10000", QDateTime(QDate(9999, 12, 31), QTime(23, 30), QTimeZone(-3600)),
          "9999-12-31T23:59:59Z" },
        { "an offset staying in year 9999", QDateTime(QDate(9999, 12, 31), QTime(23, 30), QTimeZone(3600)),
          "9999-12-31T22:30:00Z" },
        { "five-digit year", QDateTime(QDate(20000, 6, 1), QTime(0, 0), Qt::UTC), "9999-12-31T23:59:59Z" },
        { "year 318,857", ms(Q_INT64_C(10000000000000000)), "9999-12-31T23:59:59Z" },
        { "invalid (the epoch)", QDateTime(), "1970-01-01T00:00:00Z" },
        { "before the epoch, fraction rounds down", ms(-1), "1969-12-31T23:59:59Z" },
        { "leap day of a year divisible by 400", QDateTime(QDate(2000, 2, 29), QTime(12, 0), Qt::UTC), "2000-02-29T12:00:00Z" },
        { "a leap second's neighbour", QDateTime(QDate(2016, 12, 31), QTime(23, 59, 59, 999), Qt::UTC), "2016-12-31T23:59:59Z" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString text = PlimDate::toIso8601(c.date);
        EXPECT_EQ(text, QLatin1String(c.text));
        // Twenty characters are exactly the text from the year to the "Z", with no room for a
        // terminating zero, so the length is passed explicitly when the buffer is read.
        char raw[20];
        PlimDate::writeIso8601(c.date, raw);
        EXPECT_EQ(QLatin1String(raw, 20), text);
        // Every text the writer produces reads back as the second it names.
        const auto back = PlimDate::fromIso8601(text);
        ASSERT_TRUE(back.has_value()) << text.toStdString();
        // The comparison is with the second after clamping, not with the input: "one millisecond
        // after it" has to read back as the last storable second.
        EXPECT_EQ(back->toSecsSinceEpoch(), PlimDate::storableSeconds(c.date));
        EXPECT_EQ(PlimDate::toIso8601(*back), text);
        EXPECT_TRUE(PlimDate::isStorable(*back));
        const QString withMilliseconds = PlimDate::toIso8601WithMilliseconds(c.date);
        // The first 19 characters end with the seconds, before the fraction and the "Z". Both
        // writers must agree on them, for clamped dates too.
        EXPECT_EQ(withMilliseconds.left(19), text.left(19)) << withMilliseconds.toStdString();
    }
    // The limits are exact to the millisecond on both sides. An invalid date is not storable,
    // although the writer above gives it the epoch's text.
    EXPECT_FALSE(PlimDate::isStorable(ms(first - 1)));
    EXPECT_TRUE(PlimDate::isStorable(ms(first)));
    EXPECT_TRUE(PlimDate::isStorable(ms(last + 999)));
    EXPECT_FALSE(PlimDate::isStorable(ms(last + 1000)));
    EXPECT_FALSE(PlimDate::isStorable(QDateTime()));
    // The reader: the span's ends, and what lies beyond them or is no time at all.
    EXPECT_EQ(PlimDate::parseIso8601Seconds("0001-01-01T00:00:00Z"), PlimDate::firstStorableSecond);
    EXPECT_EQ(PlimDate::parseIso8601Seconds("9999-12-31T23:59:59Z"), PlimDate::lastStorableSecond);
    // These include a year 0, a second 60, a month 0 and 29 February of a common year. "-001"
    // keeps the text at 20 characters, so a check of the length alone would let the sign through.
    for (const char* bad : { "0000-12-31T23:59:59Z", "2016-12-31T23:59:60Z", "10000-01-01T00:00:00Z", "2023-00-10T00:00:00Z",
                             "2023-02-29T00:00:00Z", "-001-01-01T00:00:00Z" }) {
        EXPECT_FALSE(PlimDate::fromIso8601(QString::fromLatin1(bad)).has_value()) << bad;
    }
    // U+0665 is the Arabic-Indic digit five, which QChar::isDigit accepts; the reader has to take
    // ASCII digits only.
    const QString otherDigit = QStringLiteral("2023-12-31T23:59:5") + QChar(0x0665) + QLatin1Char('Z');
    EXPECT_FALSE(PlimDate::fromIso8601(otherDigit).has_value());
}

TEST(PlimFileIO, AtomicAndPrivateWrites)
{
    const QString dir = TestEnvironment::makeTempDirectory();
    // The test does not create the folders a and b, so the first write has to make them; the
    // second one replaces an existing file.
    const QString plain = dir + QStringLiteral("/a/b/plain.json");
    ASSERT_TRUE(PlimFileIO::writeFileAtomically(plain, "one").has_value());
    ASSERT_TRUE(PlimFileIO::writeFileAtomically(plain, "two").has_value());
    EXPECT_EQ(PlimFileIO::readFile(plain).value(), QByteArray("two"));
    // The file holds three bytes, so a limit of two makes the read fail instead of returning a
    // shortened content.
    EXPECT_FALSE(PlimFileIO::readFile(plain, 2).has_value());
    // Streamed in pieces: the file is what the pieces make, and a content given up (or one
    // whose piece cannot be written) replaces nothing and leaves no temporary file behind.
    ASSERT_TRUE(PlimFileIO::writeStreamAtomically(plain, [](const PlimFileIO::PieceWriter& write) {
        // The empty piece in the middle has to report success, or the && chain would stop before
        // "ree" is written.
        return write("th", 2) && write("", 0) && write("ree", 3);
    }));
    EXPECT_EQ(PlimFileIO::readFile(plain).value(), QByteArray("three"));
    const auto givenUp = PlimFileIO::writeStreamAtomically(plain, [](const PlimFileIO::PieceWriter& write) {
        // One piece is already written when the callback returns false, so this covers giving up
        // halfway and not just before the start.
        return write("fo", 2) && false;
    });
    EXPECT_FALSE(givenUp.has_value());
    EXPECT_EQ(PlimFileIO::readFile(plain).value(), QByteArray("three"));
    // Hidden files are listed too, so a leftover temporary file with a leading dot would show up.
    EXPECT_EQ(QDir(dir + QStringLiteral("/a/b")).entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral("plain.json") });

    const QString secret = dir + QStringLiteral("/private/secret.json");
    ASSERT_TRUE(PlimFileIO::writePrivateFileAtomically(secret, "token").has_value());
    struct stat fileStat {};
    ASSERT_EQ(::stat(secret.toUtf8().constData(), &fileStat), 0);
    // The mask drops the file type bits from st_mode. The file must be open to its owner alone,
    // and so must the folder created for it, where 0700 includes the right to enter.
    EXPECT_EQ(fileStat.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((dir + QStringLiteral("/private")).toUtf8().constData(), &fileStat), 0);
    EXPECT_EQ(fileStat.st_mode & 0777, 0700u);
    EXPECT_EQ(QDir(dir + QStringLiteral("/private")).entryList(QDir::Files).size(), 1);
}

// Only regular files are read, never through a link, and nothing makes the reader wait: a
// FIFO is refused at once instead of holding open() until some program writes to it.
TEST(PlimFileIO, RegularFileReadsRefuseEverythingElseWithoutWaiting)
{
    const QString dir = TestEnvironment::makeTempDirectory();
    const QString file = dir + QStringLiteral("/mark.json");
    ASSERT_TRUE(PlimFileIO::writeFileAtomically(file, "{\"pid\":1}").has_value());
    const QString fifo = dir + QStringLiteral("/fifo");
    // Nothing has this FIFO open for writing, so an ordinary blocking open for reading would hang
    // here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString linkToFile = dir + QStringLiteral("/link-to-file");
    const QString linkToFifo = dir + QStringLiteral("/link-to-fifo");
    ASSERT_EQ(::symlink(QFile::encodeName(file).constData(), QFile::encodeName(linkToFile).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(fifo).constData(), QFile::encodeName(linkToFifo).constData()), 0);
    // The content is 9 bytes long, so limits of 10 and 8 fall on either side of it. A refusal by
    // the reader's own rules has a message and systemError 0; a failed system call gives its
    // errno, and an empty problem means that the message is not compared.
    const struct {
        const char* what;
        QString path;
        qint64 maxBytes;
        std::optional<QByteArray> bytes;
        QString problem;
        int systemError;
    } cases[] = {
        { "a regular file", file, 10, QByteArray("{\"pid\":1}"), {}, 0 },
        { "a file past the limit", file, 8, std::nullopt, QStringLiteral("larger than 8 bytes"), 0 },
        { "a FIFO", fifo, 10, std::nullopt, QStringLiteral("not a regular file"), 0 },
        { "a link to a regular file", linkToFile, 10, std::nullopt, QStringLiteral("not a regular file"), 0 },
        { "a link to a FIFO", linkToFifo, 10, std::nullopt, QStringLiteral("not a regular file"), 0 },
        { "a folder", dir, 10, std::nullopt, QStringLiteral("not a regular file"), 0 },
        { "nothing", dir + QStringLiteral("/missing"), 10, std::nullopt, {}, ENOENT },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The read runs on another thread so that this one can time the wait and report a hang.
        auto reading = std::async(std::launch::async, [&] { return PlimFileIO::readRegularFile(c.path, c.maxBytes); });
        if (reading.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            // Opening the write end releases a reader stuck in open(), and closing it again gives
            // that reader the end of the file. Without this, get() below would wait forever.
            // O_NONBLOCK keeps this open from waiting in turn.
            ADD_FAILURE() << "the read waited for a writer";
            ::close(::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK));
        }
        const auto read = reading.get();
        EXPECT_EQ(read.has_value(), c.bytes.has_value());
        if (c.bytes && read) {
            EXPECT_EQ(*read, *c.bytes);
        }
        if (!read) {
            if (!c.problem.isEmpty()) {
                EXPECT_EQ(read.error().message, c.problem);
            }
            EXPECT_EQ(read.error().systemError, c.systemError);
        }
    }
}

TEST(PlimTextUtils, GraphemesAndTrimming)
{
    // Three clusters in seven UTF-16 units: a flag of two regional indicators (four units), an e
    // with a combining accent (two) and an x.
    const QString flagAndAccent = QStringLiteral("\U0001F1F9\U0001F1F7e\u0301x");
    EXPECT_EQ(PlimTextUtils::graphemeCount(flagAndAccent), 3);
    EXPECT_EQ(PlimTextUtils::graphemePrefix(flagAndAccent, 2), QStringLiteral("\U0001F1F9\U0001F1F7e\u0301"));
    EXPECT_EQ(PlimTextUtils::graphemeSuffix(flagAndAccent, 1), QStringLiteral("x"));
    // The trimmed ends hold a no-break space, a line separator and a next-line control besides the
    // plain space and newline; the space between a and b stays.
    EXPECT_EQ(PlimTextUtils::trimmedWhitespace(QStringLiteral("\u00A0\u2028 a b\u0085\n")), QStringLiteral("a b"));
}

// The prefix of a long text is found on a growing start of it: the clusters must be those of
// the whole text, also where one runs past the first start looked at or a pair of surrogates
// stands at its edge.
TEST(PlimTextUtils, GraphemePrefixOfALongTextIsThatOfTheWholeText)
{
    // The reference answer walks the whole text with Qt's own finder. toNextBoundary returns -1
    // once it is past the end, which means the text has fewer clusters than asked for, and the
    // whole text is the prefix.
    const auto wholeTextPrefix = [](const QString& text, qsizetype count) {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        qsizetype position = 0;
        for (qsizetype seen = 0; seen < count && (position = finder.toNextBoundary()) != -1; ++seen) {
        }
        return position == -1 ? text : text.left(position);
    };
    // The tail is 29 units repeated 2000 times, or 58,000 units, so the other counts stop inside
    // each text while 1,000,000 runs past its end.
    const QString tail = QStringLiteral(" and the rest of a long title").repeated(2000);
    // Four emoji held together by three zero-width joiners: 11 units that must count as one
    // cluster.
    const QString family = QStringLiteral("\U0001F469\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
    // A wrong cut shows differently in each text. The first cluster of the first one is 501 units
    // long, and in the row of flags the pairing depends on counting indicators from the start.
    const QString texts[] = {
        QStringLiteral("a") + QString(QChar(0x0301)).repeated(500) + tail, // one cluster past any first start
        QStringLiteral("x").repeated(19) + QStringLiteral("\U0001F44B\U0001F3FD") + tail, // modifier at the edge
        family.repeated(40) + tail,                                          // emoji joined across the edge
        QStringLiteral("\U0001F1F9\U0001F1F7").repeated(60) + tail,         // flag pairs counted from the start
        QStringLiteral("\u05E9\u05B8\u05DC\u05D5\u05B9\u05DD ").repeated(300) + tail, // marks in other scripts
        tail,
    };
    for (const QString& text : texts) {
        for (const qsizetype count : { 1, 3, 5, 40, 240, 5000, 1000000 }) {
            EXPECT_EQ(PlimTextUtils::graphemePrefix(text, count), wholeTextPrefix(text, count))
                << "count " << count << ", text starting " << qPrintable(text.left(12));
        }
    }
}

TEST(PlimTextUtils, LoneSurrogatesBecomeReplacementCharacters)
{
    // Together these two units encode U+1F600; alone, neither is a character.
    const QChar high(char16_t(0xD83D));
    const QChar low(char16_t(0xDE00));
    const QChar fffd(QChar::ReplacementCharacter);
    struct Case {
        QString input;
        QString expected;
    };
    // Replacement is one unit for one unit, so the length never changes. In high, high, low the
    // first high is alone because another high follows it, and the second pairs with the low.
    const Case cases[] = {
        {QStringLiteral("plain"), QStringLiteral("plain")},
        {QString(high) + low, QString(high) + low},                              // a pair stays
        {QStringLiteral("x") + high, QStringLiteral("x") + fffd},                // high at the end
        {QString(low) + QStringLiteral("x"), QString(fffd) + QStringLiteral("x")}, // low first
        {QString(low) + high, QString(fffd) + fffd},                             // reversed pair
        {QString(high) + high + low, QString(fffd) + high + low},                // high before a pair
        {QString(high) + low + low, QString(high) + low + fffd},                 // low after a pair
    };
    for (const Case& c : cases) {
        // Input and expected text differ exactly when a lone surrogate is present, so their
        // comparison serves as the expected answer here and for the in-place call's return value.
        EXPECT_EQ(PlimTextUtils::hasLoneSurrogate(c.input), c.input != c.expected) << c.input.toStdU16String().size();
        EXPECT_EQ(PlimTextUtils::replacingLoneSurrogates(c.input), c.expected);
        QString inPlace = c.input;
        EXPECT_EQ(PlimTextUtils::replaceLoneSurrogates(inPlace), c.input != c.expected);
        EXPECT_EQ(inPlace, c.expected);
    }
}

// Of a file's set-aside copies, the few newest stay: the copy just made is one of them even
// when the copies before it are named later (the clock was set back since), and the older
// ones go.
TEST(PlimFileIO, TheCopyJustSetAsideStaysWhateverTheTimesInTheNames)
{
    const QString dir = TestEnvironment::makeTempDirectory();
    const QString path = dir + QStringLiteral("/x.lock");
    // The dates in 2099 make these names sort after the copy made below, so an order by name alone
    // would call the new copy the oldest and remove it first.
    const QStringList later { QStringLiteral("x.lock.corrupt-20990101T000000Z"), QStringLiteral("x.lock.corrupt-20990102T000000Z"),
                              QStringLiteral("x.lock.corrupt-20990103T000000Z"), QStringLiteral("x.lock.corrupt-20990104T000000Z") };
    for (const QString& name : later)
        ASSERT_TRUE(PlimFileIO::writeFileAtomically(dir + QLatin1Char('/') + name, "garbage\n").has_value());
    ASSERT_TRUE(PlimFileIO::writeFileAtomically(path, "garbage\n").has_value());

    const auto moved = PlimFileIO::setAside(path);
    // Two levels are checked: the outer value says that the call succeeded, the inner one that it
    // gave the path of a copy.
    ASSERT_TRUE(moved.has_value() && moved->has_value());
    // Five copies exist and three may stay: the new one takes one place, and the two latest names,
    // 0103 and 0104, take the others.
    const QStringList removed = PlimFileIO::removeOlderSetAsideCopies(path, 3);
    EXPECT_FALSE(removed.contains(**moved)) << removed.join(u' ').toStdString();
    EXPECT_TRUE(QFileInfo::exists(**moved));
    // The list covers the whole folder, so it also shows that x.lock itself was moved away and not
    // merely copied. Both lists are sorted because only the set of names matters.
    QStringList left = QDir(dir).entryList(QDir::Files);
    left.sort();
    QStringList expected { later[2], later[3], QFileInfo(**moved).fileName() };
    expected.sort();
    EXPECT_EQ(left, expected);
}
