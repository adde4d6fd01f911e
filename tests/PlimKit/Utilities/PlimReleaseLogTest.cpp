#include "PlimAppVersion.h"
#include "PlimReleaseLog.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

using L = PlimLanguage;

const QString kTwoApps = QStringLiteral(TAVREL_TEST_DATA_DIR "/Localization/release-log-two-apps.jsonl");

QString writeLog(const QByteArray& bytes, const QString& folder = TestEnvironment::makeTempDirectory(QStringLiteral("log")))
{
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/release-log.jsonl"));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    return file.fileName();
}

QStringList summaries(const QList<PlimReleaseLogRecord>& records)
{
    QStringList list;
    for (const auto& record : records) {
        list.append(record.summary);
    }
    return list;
}

PlimReleaseLogRecord decoded(const char* json)
{
    const auto record = PlimReleaseLogRecord::fromJson(QJsonDocument::fromJson(json).object());
    EXPECT_TRUE(record.has_value()) << json;
    return record.value_or(PlimReleaseLogRecord {});
}

} // namespace

TEST(PlimReleaseLogReader, FiltersByAppIgnoringCaseNewestFirst)
{
    const auto tavrel = PlimReleaseLogReader::load(kTwoApps, QStringLiteral("tAvReL"));
    EXPECT_EQ(summaries(tavrel), (QStringList { QStringLiteral("Newest"), QStringLiteral("First fix") }));

    // Without a name: every decodable line, last line first (the "{}" line included).
    const auto all = PlimReleaseLogReader::load(kTwoApps);
    EXPECT_EQ(summaries(all), (QStringList { QString(), QStringLiteral("Newest"), QStringLiteral("Other app"),
                                             QStringLiteral("First fix") }));

    const auto none = PlimReleaseLogReader::load(kTwoApps, QStringLiteral("Gessin"));
    EXPECT_TRUE(none.isEmpty());
}

TEST(PlimReleaseLogRecord, DefaultsIdAndShortDate)
{
    const auto empty = decoded("{}");
    EXPECT_EQ(empty.toVersion, QStringLiteral("1.0.0"));
    EXPECT_EQ(empty.fromVersion, QStringLiteral("0.0.0"));
    EXPECT_EQ(empty.toBuild, 100);
    EXPECT_EQ(empty.fromBuild, 0);
    EXPECT_EQ(empty.bumpKind, QStringLiteral("patch"));
    EXPECT_EQ(empty.section, QStringLiteral("Changed"));
    EXPECT_EQ(empty.id(), QStringLiteral("--1.0.0-100"));
    // Null counts as missing.
    EXPECT_EQ(decoded(R"({"toBuild":null,"details":null,"summary_i18n":null})"), empty);

    const auto full = decoded(R"({"timestamp":"2025-03-14T09:30:00Z","app":"Tavrel","toVersion":"1.1.0","toBuild":110})");
    EXPECT_EQ(full.shortDate(), QStringLiteral("2025-03-14"));
    EXPECT_EQ(full.id(), QStringLiteral("2025-03-14T09:30:00Z-Tavrel-1.1.0-110"));
    EXPECT_EQ(decoded(R"({"timestamp":"2025"})").shortDate(), QStringLiteral("2025"));

    // Wrong types anywhere make the record undecodable.
    for (const char* bad : { R"({"toBuild":"110"})", R"({"toBuild":1.5})", R"({"toBuild":1e30})", R"({"app":7})",
                             R"({"details":"one"})", R"({"details":[1]})", R"({"summary_i18n":{"en":["x"]}})",
                             R"({"details_i18n":{"en":"x"}})", R"({"gitCommit":false})" }) {
        EXPECT_FALSE(PlimReleaseLogRecord::fromJson(QJsonDocument::fromJson(bad).object()).has_value()) << bad;
    }

    // Encoding writes all thirteen keys and reads back equal.
    PlimReleaseLogRecord record = full;
    record.details = { QStringLiteral("line") };
    record.summaryI18n.insert(QStringLiteral("tr"), QStringLiteral("özet"));
    record.detailsI18n.insert(QStringLiteral("de"), { QStringLiteral("Zeile") });
    const QJsonObject json = record.toJson();
    EXPECT_EQ(json.size(), 13);
    EXPECT_TRUE(json.contains(QStringLiteral("summary_i18n")));
    EXPECT_TRUE(json.contains(QStringLiteral("details_i18n")));
    EXPECT_EQ(PlimReleaseLogRecord::fromJson(json), record);
}

TEST(PlimReleaseLogRecord, LocalizedSummaryAndDetailsFallBack)
{
    auto record = decoded(R"({"summary":"plain","details":["plain line"],
        "summary_i18n":{"pt-BR":"brasil","en":"english","pt-PT":"","zh-Hans":"简体"},
        "details_i18n":{"tr":[],"en":["english line"],"zh-Hans":["简体 line"]}})");
    EXPECT_EQ(record.localizedSummary(L::ptPT), QStringLiteral("brasil"));
    EXPECT_EQ(record.localizedSummary(L::ptBR), QStringLiteral("brasil"));
    EXPECT_EQ(record.localizedSummary(L::zhHant), QStringLiteral("简体"));
    EXPECT_EQ(record.localizedSummary(L::de), QStringLiteral("english"));
    EXPECT_EQ(record.localizedDetails(L::tr), QStringList { QStringLiteral("english line") });
    EXPECT_EQ(record.localizedDetails(L::zhHant), QStringList { QStringLiteral("简体 line") });
    // pt-BR is not a fallback for other languages.
    EXPECT_EQ(record.localizedDetails(L::ptPT), QStringList { QStringLiteral("english line") });

    record.summaryI18n = { { QStringLiteral("tr"), QStringLiteral("türkçe") } };
    record.detailsI18n.clear();
    EXPECT_EQ(record.localizedSummary(L::de), QStringLiteral("plain"));
    EXPECT_EQ(record.localizedDetails(L::de), QStringList { QStringLiteral("plain line") });
    record.summary.clear();
    EXPECT_EQ(record.localizedSummary(L::de), QString());
}

TEST(PlimReleaseLogReader, UnreadableFilesGiveNothing)
{
    EXPECT_TRUE(PlimReleaseLogReader::load(QStringLiteral("/nonexistent/release-log.jsonl")).isEmpty());
    EXPECT_TRUE(PlimReleaseLogReader::load(writeLog(QByteArray())).isEmpty());
    // Not UTF-8: the whole file is refused.
    EXPECT_TRUE(PlimReleaseLogReader::load(writeLog("{\"summary\":\"caf\xe9\"}\n{}\n")).isEmpty());
    // Line ends written as CR LF still decode.
    EXPECT_EQ(PlimReleaseLogReader::load(writeLog("{\"summary\":\"a\"}\r\n{\"summary\":\"b\"}\r\n")).size(), 2);
}

TEST(PlimReleaseLogReader, BundledLogIsFoundInTheShareFolderThenTheResources)
{
    const QString empty = TestEnvironment::makeTempDirectory(QStringLiteral("noshare"));
    EXPECT_TRUE(PlimReleaseLogReader::loadBundled(std::nullopt, { empty }).isEmpty());

    // The log shipped with Tavrel: every line decodes, all of them Tavrel's, newest first.
    const auto shipped = PlimReleaseLogReader::loadBundled(QStringLiteral("tavrel"), { empty, QStringLiteral(":/Tavrel") });
    ASSERT_GE(shipped.size(), 5);
    QFile resource(QStringLiteral(":/Tavrel/release-log.jsonl"));
    ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
    EXPECT_EQ(shipped.size(), resource.readAll().count('\n'));
    for (qsizetype i = 0; i < shipped.size(); ++i) {
        const auto& record = shipped.at(i);
        EXPECT_EQ(record.app, QStringLiteral("Tavrel"));
        // Versions never go down, and the newest entry is the version this build carries.
        const auto version = PlimSemVer::tryParse(record.toVersion);
        ASSERT_TRUE(version.has_value()) << record.toVersion.toStdString();
        if (i == 0) {
            EXPECT_EQ(record.toVersion, PlimAppVersion::current().shortVersion);
        } else {
            EXPECT_LE(*version, *PlimSemVer::tryParse(shipped.at(i - 1).toVersion));
        }
        EXPECT_FALSE(record.localizedSummary(L::en).isEmpty());
        EXPECT_FALSE(record.localizedSummary(L::tr).isEmpty());
        EXPECT_NE(record.localizedSummary(L::tr), record.localizedSummary(L::en));
        EXPECT_FALSE(record.localizedDetails(L::tr).isEmpty());
        if (i > 0) {
            EXPECT_LT(record.timestamp, shipped.at(i - 1).timestamp);
        }
    }

    // A share folder earlier in the list wins over the resources.
    const QString share = TestEnvironment::makeTempDirectory(QStringLiteral("share"));
    writeLog("{\"app\":\"Tavrel\",\"summary\":\"from share\"}\n", share);
    const auto fromShare = PlimReleaseLogReader::loadBundled(QStringLiteral("Tavrel"), { share, QStringLiteral(":/Tavrel") });
    EXPECT_EQ(summaries(fromShare), QStringList { QStringLiteral("from share") });
}
