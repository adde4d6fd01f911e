#include "PlimAppLogger.h"
#include "PlimPaths.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

namespace {

PlimAppLogger::VersionProvider fixedVersion(const QString& version = QStringLiteral("1.4.0"),
                                            const QString& build = QStringLiteral("57"))
{
    return [=] { return PlimAppVersion(version, build); };
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

void writeAll(const QString& path, const QByteArray& content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

mode_t modeOf(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return 0;
    }
    return info.st_mode & 07777;
}

PlimLogEntry makeEntry(PlimLogLevel level, const QString& message, const QString& timestamp = QStringLiteral("2024-05-01T06:00:00.123Z"))
{
    PlimLogEntry entry;
    entry.id = QStringLiteral("0E3C1F7A-5B2D-4E8F-9A61-2C7D4B8E1F03");
    entry.timestamp = timestamp;
    entry.level = level;
    entry.category = QStringLiteral("feeds");
    entry.message = message;
    entry.version = QStringLiteral("1.4.0");
    entry.build = QStringLiteral("57");
    return entry;
}

} // namespace

TEST(PlimAppLoggerTest, LevelsAndRawValues)
{
    EXPECT_EQ(allCases<PlimLogLevel>(),
              (QList<PlimLogLevel> {PlimLogLevel::debug, PlimLogLevel::info, PlimLogLevel::warn, PlimLogLevel::error}));
    EXPECT_LT(PlimLogLevel::debug, PlimLogLevel::info);
    EXPECT_LT(PlimLogLevel::warn, PlimLogLevel::error);
    EXPECT_EQ(plimLogLevelLabel(PlimLogLevel::warn), QStringLiteral("WARN"));
    EXPECT_EQ(fromString<PlimLogLevel>(QStringLiteral("error")), PlimLogLevel::error);
    EXPECT_FALSE(fromString<PlimLogLevel>(QStringLiteral("Error")).has_value());
    EXPECT_FALSE(fromString<PlimLogLevel>(QStringLiteral("warning")).has_value());
}

TEST(PlimAppLoggerTest, LineFormatIsCompactSortedAndEscaped)
{
    const PlimLogEntry entry = makeEntry(PlimLogLevel::warn, QStringLiteral("fetched https://a.example/feed\n\"ok\" ü"));
    const auto line = entry.encodedLine();
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(*line,
              QByteArray(R"({"build":"57","category":"feeds","id":"0E3C1F7A-5B2D-4E8F-9A61-2C7D4B8E1F03","level":"warn",)"
                         R"("message":"fetched https:\/\/a.example\/feed\n\"ok\" )")
                  + QStringLiteral("ü").toUtf8()
                  + QByteArray(R"(","timestamp":"2024-05-01T06:00:00.123Z","version":"1.4.0"})") + "\n");
    const auto decoded = PlimLogEntry::decodeLine(line->chopped(1));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, entry);
}

TEST(PlimAppLoggerTest, WritesEntriesWithVersionAndPrivateFiles)
{
    const QString directory = TestEnvironment::makeTempDirectory() + QStringLiteral("/nested/logs");
    PlimAppLogger logger(QStringLiteral("Tavrel"), directory, 2 * 1024 * 1024, 5, fixedVersion());
    EXPECT_FALSE(QFileInfo::exists(directory)) << "construction touches no file";

    logger.info(QStringLiteral("first line\nsecond line"), QStringLiteral("lifecycle"));
    logger.warn(QStringLiteral("slow feed"), QStringLiteral("feeds"));

    EXPECT_EQ(logger.currentLogFile(), directory + QStringLiteral("/tavrel.log"));
    EXPECT_EQ(modeOf(directory), 0700u);
    EXPECT_EQ(modeOf(logger.currentLogFile()), 0600u);

    const QByteArray content = readAll(logger.currentLogFile());
    EXPECT_EQ(content.count('\n'), 2) << "one line per entry";

    const QList<PlimLogEntry> entries = logger.recentEntries(10);
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].message, QStringLiteral("slow feed"));
    EXPECT_EQ(entries[0].level, PlimLogLevel::warn);
    EXPECT_EQ(entries[1].message, QStringLiteral("first line\nsecond line"));
    EXPECT_EQ(entries[1].category, QStringLiteral("lifecycle"));
    EXPECT_EQ(entries[1].version, QStringLiteral("1.4.0"));
    EXPECT_EQ(entries[1].build, QStringLiteral("57"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(entries[1].id).hasMatch());
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$)"))
                    .match(entries[1].timestamp).hasMatch());
    EXPECT_NE(entries[0].id, entries[1].id);

    // An existing file readable by others is made private again on the next write.
    QFile::setPermissions(logger.currentLogFile(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    logger.error(QStringLiteral("again"), QStringLiteral("ai"));
    EXPECT_EQ(modeOf(logger.currentLogFile()), 0600u);
}

TEST(PlimAppLoggerTest, RecentEntriesAndExportFilterAndOrder)
{
    const QString directory = TestEnvironment::makeTempDirectory();
    PlimAppLogger logger(QStringLiteral("Reader"), directory, 1024 * 1024, 5, fixedVersion());
    EXPECT_TRUE(logger.recentEntries(10).isEmpty());
    EXPECT_EQ(logger.exportPlainText(10), QString());

    logger.debug(QStringLiteral("d1"), QStringLiteral("c"));
    logger.info(QStringLiteral("i1"), QStringLiteral("c"));
    logger.warn(QStringLiteral("w1"), QStringLiteral("feeds"));
    logger.error(QStringLiteral("e1"), QStringLiteral("c"));
    logger.debug(QStringLiteral("d2"), QStringLiteral("c"));

    const auto messages = [](const QList<PlimLogEntry>& entries) {
        QStringList list;
        for (const PlimLogEntry& entry : entries) {
            list << entry.message;
        }
        return list;
    };
    EXPECT_EQ(messages(logger.recentEntries(10)), (QStringList {"d2", "e1", "w1", "i1", "d1"}));
    EXPECT_EQ(messages(logger.recentEntries(2)), (QStringList {"d2", "e1"}));
    EXPECT_EQ(messages(logger.recentEntries(10, PlimLogLevel::warn)), (QStringList {"e1", "w1"}));
    EXPECT_EQ(messages(logger.recentEntries(1, PlimLogLevel::warn)), (QStringList {"e1"}));
    EXPECT_TRUE(logger.recentEntries(0).isEmpty());

    const QString exported = logger.exportPlainText(10, PlimLogLevel::warn);
    const QStringList lines = exported.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_FALSE(exported.endsWith(QLatin1Char('\n')));
    const QList<PlimLogEntry> warnings = logger.recentEntries(10, PlimLogLevel::warn);
    EXPECT_EQ(lines[0], QStringLiteral("[") + warnings[1].timestamp + QStringLiteral("] [WARN] [v1.4.0#57] [feeds] w1"));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("] [ERROR] [v1.4.0#57] [c] e1")));
}

TEST(PlimAppLoggerTest, UndecodableLinesAreSkipped)
{
    const QString directory = TestEnvironment::makeTempDirectory();
    PlimAppLogger logger(QStringLiteral("Tavrel"), directory, 1024 * 1024, 5, fixedVersion());
    QByteArray content;
    content += *makeEntry(PlimLogLevel::info, QStringLiteral("good one")).encodedLine();
    content += "this is not json\n";
    QByteArray badLevel = *makeEntry(PlimLogLevel::info, QStringLiteral("bad level")).encodedLine();
    badLevel.replace("\"level\":\"info\"", "\"level\":\"notice\"");
    content += badLevel;
    QByteArray missingKey = *makeEntry(PlimLogLevel::info, QStringLiteral("missing")).encodedLine();
    missingKey.replace("\"build\":\"57\",", "");
    content += missingKey;
    content += "\n\n";
    const QByteArray good2 = *makeEntry(PlimLogLevel::error, QStringLiteral("good two")).encodedLine();
    content += good2.left(good2.size() / 2) + "\n"; // truncated
    content += good2;
    writeAll(logger.currentLogFile(), content);

    const QList<PlimLogEntry> entries = logger.recentEntries(10);
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].message, QStringLiteral("good two"));
    EXPECT_EQ(entries[1].message, QStringLiteral("good one"));
}

TEST(PlimAppLoggerTest, RotatesAtTheSizeLimit)
{
    const QString directory = TestEnvironment::makeTempDirectory();
    PlimAppLogger logger(QStringLiteral("Tavrel"), directory, 100, 0, fixedVersion());
    EXPECT_EQ(logger.maxFileBytes(), 4096u);
    EXPECT_EQ(logger.maxRotatedFiles(), 1);
    EXPECT_EQ(PlimAppLogger(QStringLiteral("X"), directory, 5000, -3).maxRotatedFiles(), 1);

    PlimAppLogger rotating(QStringLiteral("Tavrel"), directory, 4096, 5, fixedVersion());
    const QString current = rotating.currentLogFile();

    // One byte below the limit: no rotation.
    writeAll(current, QByteArray(4095, 'x'));
    rotating.info(QStringLiteral("appended"), QStringLiteral("c"));
    EXPECT_FALSE(QFile::exists(rotating.rotatedLogFile(1)));
    EXPECT_TRUE(readAll(current).startsWith(QByteArray(4095, 'x')));

    // Exactly the limit: rotated before the next line.
    writeAll(current, QByteArray(4096, 'a'));
    // Rotated files 1 and 3 present, 2 missing.
    writeAll(rotating.rotatedLogFile(1), "one");
    writeAll(rotating.rotatedLogFile(3), "three");
    rotating.info(QStringLiteral("after rotation"), QStringLiteral("c"));
    EXPECT_EQ(readAll(rotating.rotatedLogFile(1)), QByteArray(4096, 'a'));
    EXPECT_EQ(readAll(rotating.rotatedLogFile(2)), QByteArray("one"));
    EXPECT_FALSE(QFile::exists(rotating.rotatedLogFile(3)));
    EXPECT_EQ(readAll(rotating.rotatedLogFile(4)), QByteArray("three"));
    ASSERT_EQ(rotating.recentEntries(5).size(), 1);
    EXPECT_EQ(rotating.recentEntries(5)[0].message, QStringLiteral("after rotation"));

    // All five rotated files present: the fifth is dropped, at most six files remain.
    for (int i = 1; i <= 5; ++i) {
        writeAll(rotating.rotatedLogFile(i), QByteArray::number(i));
    }
    writeAll(current, QByteArray(5000, 'b'));
    rotating.info(QStringLiteral("newest"), QStringLiteral("c"));
    for (int i = 2; i <= 5; ++i) {
        EXPECT_EQ(readAll(rotating.rotatedLogFile(i)), QByteArray::number(i - 1));
    }
    EXPECT_FALSE(QFile::exists(rotating.rotatedLogFile(6)));
    EXPECT_EQ(QDir(directory).entryList(QDir::Files).size(), 6);
}

TEST(PlimAppLoggerTest, RotationKeepsWritingOverManyEntries)
{
    const QString directory = TestEnvironment::makeTempDirectory();
    PlimAppLogger logger(QStringLiteral("Busy App"), directory, 4096, 2, fixedVersion());
    EXPECT_EQ(logger.currentLogFile(), directory + QStringLiteral("/busy-app.log"));
    for (int i = 0; i < 200; ++i) {
        logger.info(QStringLiteral("entry %1 with some padding to fill the file quickly").arg(i), QStringLiteral("c"));
    }
    EXPECT_TRUE(QFile::exists(logger.rotatedLogFile(1)));
    EXPECT_TRUE(QFile::exists(logger.rotatedLogFile(2)));
    EXPECT_FALSE(QFile::exists(logger.rotatedLogFile(3)));
    EXPECT_LE(QFileInfo(logger.currentLogFile()).size(), 4096 + 512);
    EXPECT_EQ(logger.recentEntries(1)[0].message, QStringLiteral("entry 199 with some padding to fill the file quickly"));
    EXPECT_EQ(modeOf(logger.rotatedLogFile(1)), 0600u);
}

TEST(PlimAppLoggerTest, ClearRemovesEveryFileButKeepsTheFolder)
{
    const QString directory = TestEnvironment::makeTempDirectory();
    PlimAppLogger logger(QStringLiteral("Tavrel"), directory, 4096, 5, fixedVersion());
    logger.info(QStringLiteral("x"), QStringLiteral("c"));
    writeAll(logger.rotatedLogFile(1), "1");
    writeAll(logger.rotatedLogFile(4), "4");
    writeAll(directory + QStringLiteral("/other.txt"), "keep");
    logger.clear();
    EXPECT_FALSE(QFile::exists(logger.currentLogFile()));
    EXPECT_FALSE(QFile::exists(logger.rotatedLogFile(1)));
    EXPECT_FALSE(QFile::exists(logger.rotatedLogFile(4)));
    EXPECT_TRUE(QFile::exists(directory + QStringLiteral("/other.txt")));
    EXPECT_TRUE(QFileInfo(directory).isDir());
    logger.clear(); // nothing left: still fine
    logger.info(QStringLiteral("fresh"), QStringLiteral("c"));
    EXPECT_EQ(logger.recentEntries(10).size(), 1);
}

TEST(PlimAppLoggerTest, WriteFailureIsReportedOnStandardError)
{
    const QString root = TestEnvironment::makeTempDirectory();
    writeAll(root + QStringLiteral("/blocked"), "a file where the folder should be");
    PlimAppLogger logger(QStringLiteral("Tavrel"), root + QStringLiteral("/blocked/logs"), 4096, 5, fixedVersion());
    testing::internal::CaptureStderr();
    logger.error(QStringLiteral("lost"), QStringLiteral("c"));
    const std::string output = testing::internal::GetCapturedStderr();
    EXPECT_EQ(QString::fromStdString(output).count(QStringLiteral("\n")), 1);
    EXPECT_TRUE(QString::fromStdString(output).startsWith(QStringLiteral("[PlimAppLogger:Tavrel] write failed: ")));
    EXPECT_EQ(readAll(root + QStringLiteral("/blocked")), QByteArray("a file where the folder should be"));
    EXPECT_TRUE(logger.recentEntries(10).isEmpty());
}

TEST(PlimAppLoggerTest, SharedRegistryAndDefaultFolder)
{
    PlimAppLogger& first = PlimAppLogger::shared(QStringLiteral("Registry Test"), fixedVersion(QStringLiteral("9.9.9")));
    PlimAppLogger& again = PlimAppLogger::shared(QStringLiteral("Registry Test"), fixedVersion(QStringLiteral("0.0.1")));
    PlimAppLogger& otherCase = PlimAppLogger::shared(QStringLiteral("registry test"));
    EXPECT_EQ(&first, &again);
    EXPECT_NE(&first, &otherCase);
    EXPECT_EQ(first.maxFileBytes(), 2u * 1024 * 1024);
    EXPECT_EQ(first.maxRotatedFiles(), 5);
    EXPECT_EQ(first.logDirectory(), PlimPaths::korvahnPath({QStringLiteral("Registry Test"), QStringLiteral("logs")}));
    EXPECT_EQ(first.currentLogFile(), first.logDirectory() + QStringLiteral("/registry-test.log"));

    again.info(QStringLiteral("hello"), QStringLiteral("c"));
    ASSERT_EQ(first.recentEntries(1).size(), 1);
    EXPECT_EQ(first.recentEntries(1)[0].version, QStringLiteral("9.9.9")) << "the first provider stays";

    // Without a provider, entries carry the build's version.
    otherCase.info(QStringLiteral("x"), QStringLiteral("c"));
    const PlimAppVersion version = PlimAppVersion::current();
    EXPECT_EQ(otherCase.recentEntries(1)[0].version, version.shortVersion);
    EXPECT_EQ(otherCase.recentEntries(1)[0].build, version.buildNumber);
}

TEST(PlimAppLoggerTest, ConcurrentWritersNeverInterleave)
{
    const QString directory = TestEnvironment::makeTempDirectory();
    PlimAppLogger logger(QStringLiteral("Tavrel"), directory, 64 * 1024, 50, fixedVersion());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&logger, t] {
            for (int i = 0; i < 100; ++i) {
                logger.info(QStringLiteral("thread %1 entry %2").arg(t).arg(i), QStringLiteral("c"));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    qsizetype total = logger.recentEntries(1000).size();
    for (int i = 1; QFile::exists(logger.rotatedLogFile(i)); ++i) {
        const QByteArray content = readAll(logger.rotatedLogFile(i));
        for (const QByteArray& line : content.split('\n')) {
            if (!line.isEmpty()) {
                EXPECT_TRUE(PlimLogEntry::decodeLine(line).has_value()) << line.constData();
                ++total;
            }
        }
    }
    EXPECT_EQ(total, 400);
}

TEST(PlimAppLoggerTest, RevealChoosesTheFileOrTheFolder)
{
    const QString directory = TestEnvironment::makeTempDirectory() + QStringLiteral("/reveal/logs");
    PlimAppLogger logger(QStringLiteral("Tavrel"), directory, 4096, 5, fixedVersion());
    QString revealed;
    bool selected = true;
    const auto recorder = [&](const QString& path, bool selectFile) {
        revealed = path;
        selected = selectFile;
        return true;
    };
    EXPECT_TRUE(logger.revealInFinder(recorder));
    EXPECT_TRUE(QFileInfo(directory).isDir()) << "the folder is created first";
    EXPECT_EQ(modeOf(directory), 0700u);
    EXPECT_EQ(revealed, directory);
    EXPECT_FALSE(selected);

    logger.info(QStringLiteral("x"), QStringLiteral("c"));
    EXPECT_TRUE(logger.revealInFinder(recorder));
    EXPECT_EQ(revealed, logger.currentLogFile());
    EXPECT_TRUE(selected);
}

TEST(PlimAppLoggerTest, CategoryIsNeverRedacted)
{
    const QString directory = TestEnvironment::makeTempDirectory();
    PlimAppLogger logger(QStringLiteral("Tavrel"), directory, 4096, 5, fixedVersion());
    logger.warn(QStringLiteral("token=abcdef"), QStringLiteral("token=abcdef"));
    const QList<PlimLogEntry> entries = logger.recentEntries(1);
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].category, QStringLiteral("token=abcdef"));
    EXPECT_EQ(entries[0].message, QStringLiteral("token=[REDACTED]"));
}

TEST(PlimAppLoggerTest, RedactionTable)
{
    const QString openAiKey = QStringLiteral("sk-") + QStringLiteral("abcDEF1234567890");
    const QString googleKey = QStringLiteral("AIza") + QStringLiteral("SyA1234567890abcdefXYZ");
    struct Case {
        QString input;
        QString expected;
    };
    const Case cases[] = {
        // Bearer tokens: the word and the space stay.
        {QStringLiteral("Authorization: Bearer abcdefgh"), QStringLiteral("Authorization: Bearer [REDACTED]")},
        {QStringLiteral("bearer   abc.DEF-123_xyz"), QStringLiteral("bearer   [REDACTED]")},
        {QStringLiteral("BEARER abcdefg"), QStringLiteral("BEARER abcdefg")}, // 7 characters: left alone
        {QStringLiteral("bearer dGVzdDp0b2tlbg+/== next"), QStringLiteral("bearer [REDACTED] next")},
        // Basic and other schemes of Authorization headers.
        {QStringLiteral("Authorization: Basic dXNlcjpwYXNz"), QStringLiteral("Authorization: Basic [REDACTED]")},
        {QStringLiteral("authorization=Basic dXNlcjpwYXNz, next"), QStringLiteral("authorization=Basic [REDACTED], next")},
        {QStringLiteral(R"({"Authorization": "Basic dXNlcjpwYXNz"})"), QStringLiteral(R"({"Authorization": "Basic [REDACTED]"})")},
        // Secret keys as whole words.
        {QStringLiteral("key ") + openAiKey + QStringLiteral(" used"), QStringLiteral("key [REDACTED_KEY] used")},
        {QStringLiteral("key sk-abc123456"), QStringLiteral("key sk-abc123456")}, // too short
        {QStringLiteral("google ") + googleKey, QStringLiteral("google [REDACTED_KEY]")},
        {QStringLiteral("google AIzaShort123"), QStringLiteral("google AIzaShort123")},
        // Assignments, any case, the value up to white space, comma, semicolon or quote.
        {QStringLiteral("password=hunter2 next"), QStringLiteral("password=[REDACTED] next")},
        {QStringLiteral("API_KEY : abc;rest"), QStringLiteral("API_KEY : [REDACTED];rest")},
        {QStringLiteral("apikey=1,api-key=2"), QStringLiteral("apikey=[REDACTED],api-key=[REDACTED]")},
        {QStringLiteral("Secret: s3cr3t"), QStringLiteral("Secret: [REDACTED]")},
        {QStringLiteral("access_token=abc.def"), QStringLiteral("access_token=[REDACTED]")},
        // Quoted JSON forms: the quotes stay, the whole quoted value goes.
        {QStringLiteral(R"({"api_key": "abc def", "x": 1})"), QStringLiteral(R"({"api_key": "[REDACTED]", "x": 1})")},
        {QStringLiteral(R"({"access_token":"eyJhbGciOi.J9"})"), QStringLiteral(R"({"access_token":"[REDACTED]"})")},
        {QStringLiteral(R"(password: "hunter 2")"), QStringLiteral(R"(password: "[REDACTED]")")},
        {QStringLiteral(R"(secret='a b')"), QStringLiteral(R"(secret='[REDACTED]')")},
        {QStringLiteral(R"({"password":"a\"b"})"), QStringLiteral(R"({"password":"[REDACTED]"})")},
        {QStringLiteral(R"(body={\"token\":\"abc\"})"), QStringLiteral(R"(body={\"token\":\"[REDACTED]\"})")},
        {QStringLiteral(R"(password: "unterminated)"), QStringLiteral(R"(password: "[REDACTED])")},
        // Empty quoted values have nothing to hide and are left exactly as they are.
        {QStringLiteral(R"({"password": "", "x": 1})"), QStringLiteral(R"({"password": "", "x": 1})")},
        {QStringLiteral(R"(body={\"password\":\"\"})"), QStringLiteral(R"(body={\"password\":\"\"})")},
        {QStringLiteral(R"(secret='')"), QStringLiteral(R"(secret='')")},
        // A key inside an assignment is replaced twice, ending as [REDACTED].
        {QStringLiteral("api_key=") + openAiKey, QStringLiteral("api_key=[REDACTED]")},
        // Plain text stays as it is.
        {QStringLiteral("fetched 12 items in 3 s"), QStringLiteral("fetched 12 items in 3 s")},
        {QStringLiteral("the token expired"), QStringLiteral("the token expired")},
    };
    for (const Case& testCase : cases) {
        EXPECT_EQ(PlimAppLogger::redactSecrets(testCase.input), testCase.expected) << qPrintable(testCase.input);
    }
}
