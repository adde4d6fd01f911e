/*
 * Runs the account manager against a loopback HTTP server and real files in temporary folders, so
 * the requests sent and the bytes left on disk are both checked. The fixture builds a manager with
 * a primary folder, a second ("legacy") folder and the server's address as gateway. A test usually
 * sets a canned answer for a path, calls the manager, then looks at the server's last request and
 * at the account files. Tokens live in those files under a name that includes the gateway address,
 * which is why helpers derive both from the same server. Environment variables and the stored
 * gateway default are process-wide or persistent state, so they are reset around each test.
 */
#include "PlimCreditsAccountManager.h"

#include "LoopbackHttpServer.h"
#include "PlimAppLogger.h"
#include "PlimFeedbackService.h"
#include "PlimJSON.h"
#include "PlimPaths.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives the server address without its final slash, for example "…:8080/" becomes "…:8080". The
// manager drops trailing slashes before it names the stored token, so a slash left here would make
// key() look for a different member.
QString baseOf(const LoopbackHttpServer& server)
{
    QString base = server.url(QStringLiteral("/")).toString();
    base.chop(1);
    return base;
}

// A missing file, an unopenable one and one that is not a JSON object come back alike as an empty
// object. Comparing the result with an empty object therefore does not prove that the file exists.
QJsonObject readJsonFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return PlimJSON::parseObject(file.readAll()).value_or(QJsonObject());
}

// Creates missing parent folders and replaces earlier content. A failed ASSERT here returns from
// this helper alone, so the calling test goes on; the ASSERT macros also need the function to
// return void.
void writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

// Masks off the file-type bits so the result compares directly with values such as 0600. It
// follows symbolic links. If stat fails, the zeroed struct gives 0, which matches none of the
// expected modes.
mode_t modeOf(const QString& path)
{
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

// Stores the gateway address in the persistent defaults, or removes the entry for nullopt, which
// is not the same as storing a blank text.
void setGatewayDefault(const std::optional<QString>& value)
{
    auto defaults = PlimPaths::userDefaults(PlimPaths::defaultsApplicationName());
    if (value) {
        defaults->setValue(QLatin1String(PlimCreditsAccountManager::gatewayURLDefaultsKey), *value);
    } else {
        defaults->remove(QLatin1String(PlimCreditsAccountManager::gatewayURLDefaultsKey));
    }
    // Flushes the change, so that a separate settings object opened by the manager on the same
    // store can see it.
    defaults->sync();
}

// Members are destroyed in reverse order of declaration, so the manager goes before the server it
// talks to. Keep the server declared first.
class CreditsManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Values from the shell that runs the tests would otherwise steer address and folder
        // resolution. The clearing comes before the manager is built.
        qunsetenv("KORVAHN_API_URL");
        qunsetenv("KORVAHN_ACCOUNT_DIR");
        qunsetenv("GRENLOW_ACCOUNT_DIR");
        setGatewayDefault(std::nullopt);
        folder = TestEnvironment::makeTempDirectory(QStringLiteral("account"));
        legacy = TestEnvironment::makeTempDirectory(QStringLiteral("legacy"));
        manager = std::make_unique<PlimCreditsAccountManager>(folder, legacy, baseOf(gateway));
    }
    void TearDown() override
    {
        // Repeated here because a test can stop at a failed ASSERT before its own cleanup, and the
        // next test shares the process.
        qunsetenv("KORVAHN_API_URL");
        qunsetenv("KORVAHN_ACCOUNT_DIR");
        qunsetenv("GRENLOW_ACCOUNT_DIR");
        setGatewayDefault(std::nullopt);
    }

    // The member name under which the manager stores the token: a fixed prefix, a space and the
    // gateway base without trailing slash. It has to match the manager's format exactly, or the
    // checks on file content look at the wrong member.
    QString key() const { return QStringLiteral("account-token ") + baseOf(gateway); }
    QString primary() const { return folder + QStringLiteral("/account.json"); }
    QString legacyFile() const { return legacy + QStringLiteral("/account.json"); }

    LoopbackHttpServer gateway;
    QString folder;
    QString legacy;
    std::unique_ptr<PlimCreditsAccountManager> manager;
};

} // namespace

// ---- Location, header, portal links ----

TEST_F(CreditsManagerTest, GatewayResolutionTrimsAndFallsThrough)
{
    EXPECT_EQ(PlimCreditsAccountManager::resolvedGatewayURL(QStringLiteral("  https://gw.example.test/// ")),
              QStringLiteral("https://gw.example.test"));
    qputenv("KORVAHN_API_URL", "https://env.example.test/");
    // A blank argument counts as not given, so the environment variable is used, and it loses its
    // trailing slash too.
    EXPECT_EQ(PlimCreditsAccountManager::resolvedGatewayURL(QStringLiteral("   ")), QStringLiteral("https://env.example.test"));
    qunsetenv("KORVAHN_API_URL");
    // A blank stored default is skipped in the same way, which leaves the built-in address.
    setGatewayDefault(QStringLiteral("  "));
    EXPECT_EQ(PlimCreditsAccountManager::resolvedGatewayURL(), QString::fromLatin1(PlimCreditsAccountManager::defaultGatewayURL));
    setGatewayDefault(QStringLiteral("https://defaults.example.test"));
    EXPECT_EQ(PlimCreditsAccountManager::resolvedGatewayURL(), QStringLiteral("https://defaults.example.test"));
}

TEST_F(CreditsManagerTest, AppHeaderNamesLinux)
{
    const QString header = PlimCreditsAccountManager::currentAppHeader();
    // The leading space in the suffix makes the platform a separate word after the part that holds
    // the slash.
    EXPECT_TRUE(header.endsWith(QStringLiteral(" Linux"))) << header.toStdString();
    EXPECT_TRUE(header.contains(QLatin1Char('/')));
    EXPECT_FALSE(header.contains(QStringLiteral("macOS")));
}

// Turkish gets its own path names at the root of the portal. German has no pages of its own here
// and lands on the English ones under /en. Trailing slashes on the base, one or three, must not
// produce a double slash in the link.
TEST_F(CreditsManagerTest, PortalLinks)
{
    EXPECT_EQ(PlimCreditsAccountManager::topUpURL(QStringLiteral("https://portal.test///"), PlimLanguage::tr)->toString(),
              QStringLiteral("https://portal.test/kredi"));
    EXPECT_EQ(PlimCreditsAccountManager::topUpURL(QStringLiteral("https://portal.test"), PlimLanguage::de)->toString(),
              QStringLiteral("https://portal.test/en/credits"));
    EXPECT_EQ(PlimCreditsAccountManager::budgetsURL(QStringLiteral("https://portal.test/"), PlimLanguage::tr)->toString(),
              QStringLiteral("https://portal.test/kullanim"));
    EXPECT_EQ(PlimCreditsAccountManager::budgetsURL(QStringLiteral("https://portal.test"), PlimLanguage::en)->toString(),
              QStringLiteral("https://portal.test/en/usage"));
}

TEST_F(CreditsManagerTest, OpenableServerAddresses)
{
    const struct {
        const char* text;
        bool openable;
    } cases[] = {
        { "https://portal.test/x", true },   { "http://127.0.0.1:8080/", true }, { "http://localhost/", true },
        { "http://[::1]:9/", true },         { "http://portal.test/", false },   { "file:///etc/passwd", false },
        { "javascript:alert(1)", false },    { "", false },                      { "portal.test", false },
        { "https://user:pw@portal.test/", false },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PlimCreditsAccountManager::openableServerURL(QString::fromLatin1(c.text)).has_value(), c.openable) << c.text;
    }
}

TEST_F(CreditsManagerTest, TokenCharacters)
{
    // The equals sign is accepted as padding at the end ("tok=="), while "=abc" and "ab=c" in the
    // next list fail.
    for (const char* good : { "abc", "A-Z_09.~+/", "tok==", "eyJhbGciOi.J9.sig" }) {
        EXPECT_TRUE(PlimCreditsAccountManager::isWellFormedToken(QString::fromLatin1(good))) << good;
    }
    // A token is sent inside a header line, so a line break in it would start a new header. The
    // last entry is one accented letter as two UTF-8 bytes, which is why this loop decodes with
    // fromUtf8.
    for (const char* bad : { "", "a b", "a\r\nX-Evil: 1", "=abc", "ab=c", "tab\there", "\xc3\xa9" }) {
        EXPECT_FALSE(PlimCreditsAccountManager::isWellFormedToken(QString::fromUtf8(bad))) << bad;
    }
}

// ---- Token file ----

TEST_F(CreditsManagerTest, SaveWritesBothPrivateSortedFiles)
{
    // The members are deliberately out of alphabetical order and belong to others: an unrelated
    // name and a token for a different gateway. Both have to survive the save.
    writeFile(primary(), R"({"zz-other":"keep","account-token https://elsewhere":"t0"})");
    ASSERT_TRUE(manager->saveToken(QStringLiteral("  tok-1 \n")));
    EXPECT_EQ(manager->savedToken(), QStringLiteral("tok-1"));

    const QJsonObject stored = readJsonFile(primary());
    EXPECT_EQ(stored.value(key()).toString(), QStringLiteral("tok-1")) << key().toStdString() << " " << QJsonDocument(stored).toJson().toStdString();
    EXPECT_EQ(stored.value(QStringLiteral("zz-other")).toString(), QStringLiteral("keep"));
    EXPECT_EQ(stored.value(QStringLiteral("account-token https://elsewhere")).toString(), QStringLiteral("t0"));

    QFile file(primary());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("\n  ")) << "pretty-printed";
    // The seed text had these two the other way round, so this order can only come from the
    // rewrite.
    EXPECT_LT(text.indexOf("account-token https://elsewhere"), text.indexOf("zz-other"));
    // The seed file was created with the default permissions of the process, so the save has to
    // set the private mode itself rather than carry the old one over.
    EXPECT_EQ(modeOf(primary()), 0600u);
    EXPECT_EQ(modeOf(folder), 0700u);
    // The second copy beside it, just as private; no stray temporary file in either folder.
    EXPECT_EQ(readJsonFile(legacyFile()), QJsonObject({ { key(), QStringLiteral("tok-1") } }));
    EXPECT_EQ(modeOf(legacyFile()), 0600u);
    EXPECT_EQ(modeOf(legacy), 0700u);
    EXPECT_FALSE(manager->lastSaveMissedLegacyFile());
    // Hidden files are listed as well, since a leftover temporary file could have a name starting
    // with a dot.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1);
    EXPECT_EQ(QDir(legacy).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

// A sibling program of the suite that knows only the former location sees the sign-in,
// with the default folders as with configured ones.
TEST_F(CreditsManagerTest, SiblingReadingOnlyTheFormerFileFindsTheToken)
{
    const QString data = TestEnvironment::makeTempDirectory(QStringLiteral("data"));
    const QByteArray savedData = qgetenv("XDG_DATA_HOME");
    // Set before the manager without explicit folders is built, so that its default locations fall
    // inside the temporary folder and not in the real data of the user running the tests.
    qputenv("XDG_DATA_HOME", data.toUtf8());
    PlimCreditsAccountManager defaults(std::nullopt, std::nullopt, baseOf(gateway));
    ASSERT_TRUE(defaults.legacySeoAccountFile());
    ASSERT_TRUE(defaults.saveToken(QStringLiteral("tok-default")));
    // The absolute path is kept while the variable still points at the temporary folder; the
    // checks below use it after the variable has been put back.
    const QString former = *defaults.legacySeoAccountFile();
    EXPECT_TRUE(former.startsWith(data + QStringLiteral("/com.grenlow.grenlow/"))) << former.toStdString();
    qputenv("XDG_DATA_HOME", savedData);

    struct Case { QString file; QString token; };
    ASSERT_TRUE(manager->saveToken(QStringLiteral("tok-configured")));
    for (const Case& c : { Case { former, QStringLiteral("tok-default") }, Case { legacyFile(), QStringLiteral("tok-configured") } }) {
        // The sibling: a manager whose only file is the former one.
        const QString siblingFolder = QFileInfo(c.file).absolutePath();
        // The same gateway base is needed here, because the token is looked up by a name that
        // contains it.
        PlimCreditsAccountManager sibling(siblingFolder, std::nullopt, baseOf(gateway));
        EXPECT_EQ(sibling.savedToken(), c.token) << c.file.toStdString();
        EXPECT_EQ(modeOf(c.file), 0600u);
        EXPECT_EQ(modeOf(siblingFolder), 0700u);
    }
}

TEST_F(CreditsManagerTest, SecondFileKeepsItsMembersAndIsNeverReplacedWhenUnreadable)
{
    // Other members, text or not, survive the rewrite of the second file.
    writeFile(legacyFile(), R"({"account-token https://elsewhere":"t0","count":3})");
    ASSERT_TRUE(manager->saveToken(QStringLiteral("tok-2")));
    const QJsonObject kept = readJsonFile(legacyFile());
    EXPECT_EQ(kept.value(key()).toString(), QStringLiteral("tok-2"));
    EXPECT_EQ(kept.value(QStringLiteral("account-token https://elsewhere")).toString(), QStringLiteral("t0"));
    EXPECT_EQ(kept.value(QStringLiteral("count")).toInt(), 3);

    // A second file that cannot be read (here: far larger than any token file) stays byte
    // for byte; the token is still stored in the primary file and the miss is reported.
    QByteArray big = R"({"other":")";
    // The content remains valid JSON at a little over 2 MiB, so it is the size and not the syntax
    // that makes the manager refuse it.
    big += QByteArray(2 * 1024 * 1024, 'x');
    big += R"("})";
    writeFile(legacyFile(), big);
    // The result speaks for the primary file. A miss on the second one does not turn it into a
    // failure; callers learn of it through lastSaveMissedLegacyFile.
    ASSERT_TRUE(manager->saveToken(QStringLiteral("tok-3")));
    EXPECT_TRUE(manager->lastSaveMissedLegacyFile());
    EXPECT_EQ(readJsonFile(primary()).value(key()).toString(), QStringLiteral("tok-3"));
    QFile file(legacyFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), big);
    EXPECT_EQ(QDir(legacy).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

// A sibling program of the suite writes members of its own, of any type, into the shared
// second file. The token in it is still read, and sign-out still removes it (keeping the
// sibling's members), so nobody stays signed in after signing out.
TEST_F(CreditsManagerTest, MembersOfAnyTypeNeitherHideTheTokenNorKeepItAfterSignOut)
{
    gateway.route("/v1/logout", LoopbackResponse::json("{}"));
    // Covers the JSON types other than text, because a reader that expects a map of strings would
    // reject the whole file over one such member.
    const struct {
        const char* name;
        QJsonValue value;
    } members[] = {
        { "number", QJsonValue(3) },
        { "boolean", QJsonValue(true) },
        { "null", QJsonValue(QJsonValue::Null) },
        { "object", QJsonObject { { QStringLiteral("a"), 1 } } },
        { "array", QJsonArray { 1, QStringLiteral("x") } },
    };
    for (const auto& member : members) {
        SCOPED_TRACE(member.name);
        // Without a primary file the first read has to come from the second one.
        QFile::remove(primary());
        // The blanks around the token check that a value written by another program is trimmed
        // when read.
        QJsonObject shared { { QStringLiteral("count"), member.value }, { key(), QStringLiteral(" tok-sibling ") } };
        writeFile(legacyFile(), QJsonDocument(shared).toJson());
        EXPECT_EQ(manager->savedToken(), QStringLiteral("tok-sibling")) << "read from the second file";

        // Signed in here too; then the sibling adds its member to both files.
        ASSERT_TRUE(manager->saveToken(QStringLiteral("tok-here")));
        // Rewrites both files as read, adding the member, so the token saved above stays in place
        // next to it.
        for (const QString& file : { primary(), legacyFile() }) {
            QJsonObject object = readJsonFile(file);
            object.insert(QStringLiteral("count"), member.value);
            writeFile(file, QJsonDocument(object).toJson());
        }
        EXPECT_EQ(manager->savedToken(), QStringLiteral("tok-here"));

        manager->signOut();
        // Sign-out has to read the token before it removes it, since the logout request still
        // carries it.
        EXPECT_EQ(gateway.lastRequest()->header("Authorization"), "Bearer tok-here");
        EXPECT_EQ(manager->savedToken(), std::nullopt);
        for (const QString& file : { primary(), legacyFile() }) {
            // Comparing the whole object shows that the token's member is gone altogether and not
            // left behind with a blank value.
            EXPECT_EQ(readJsonFile(file), QJsonObject({ { QStringLiteral("count"), member.value } })) << file.toStdString();
        }
    }
}

// The second folder is a symbolic link (to a folder somewhere else): nothing is written
// through it, its target keeps its permissions, and a token there is not taken either,
// since sign-out could not remove it.
TEST_F(CreditsManagerTest, LinkedSecondFolderIsNeitherWrittenNorRead)
{
    const QString target = TestEnvironment::makeTempDirectory(QStringLiteral("link-target"));
    // A mode other than 0700 is chosen on purpose: if the manager tightened the folder through the
    // link, the check further down would see the change.
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0755), 0);
    const QString targetFile = target + QStringLiteral("/account.json");
    const QByteArray before = QStringLiteral(R"({"%1":"tok-there","other":"x"})").arg(key()).toUtf8();
    writeFile(targetFile, before);
    // The real folder has to go before a link can take its name. The manager was built while it
    // was still a real folder, so it must examine the path when it is used, not just on
    // construction.
    ASSERT_TRUE(QDir(legacy).removeRecursively());
    ASSERT_TRUE(QFile::link(target, legacy));

    EXPECT_EQ(manager->savedToken(), std::nullopt);
    ASSERT_TRUE(manager->saveToken(QStringLiteral("tok-new")));
    EXPECT_TRUE(manager->lastSaveMissedLegacyFile());
    EXPECT_EQ(manager->savedToken(), QStringLiteral("tok-new"));
    EXPECT_EQ(readJsonFile(primary()).value(key()).toString(), QStringLiteral("tok-new"));
    // With the primary token gone, a manager that read through the link would now return
    // "tok-there".
    manager->clearLocalToken();
    EXPECT_EQ(manager->savedToken(), std::nullopt);

    EXPECT_TRUE(QFileInfo(legacy).isSymLink()) << "the link stays a link";
    EXPECT_EQ(modeOf(target), 0755u) << "no chmod through the link";
    QFile file(targetFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
    EXPECT_EQ(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList { QStringLiteral("account.json") });
}

// Sign-out with the second folder a link: the token left behind it is not removed (nothing
// is written through a link) but logged as a warning that names the file and never the
// token; a file behind the link that holds no token of this account gives no warning.
TEST_F(CreditsManagerTest, SignOutLogsTheTokenLeftBehindALinkedSecondFolder)
{
    struct Case {
        const char* name;
        bool holdsToken;
    };
    for (const Case& c : { Case { "token behind the link", true }, Case { "no token behind the link", false } }) {
        SCOPED_TRACE(c.name);
        const QString target = TestEnvironment::makeTempDirectory(QStringLiteral("signout-target"));
        const QString targetFile = target + QStringLiteral("/account.json");
        const QByteArray before = c.holdsToken ? QStringLiteral(R"({"%1":"tok-left-there","other":"x"})").arg(key()).toUtf8()
                                               : QByteArray(R"({"other":"x"})");
        writeFile(targetFile, before);
        // Creating a temporary folder and removing it again yields an unused path for the link. It
        // differs between the two rounds, which the log filter below relies on.
        const QString linked = TestEnvironment::makeTempDirectory(QStringLiteral("signout-legacy"));
        ASSERT_TRUE(QDir(linked).removeRecursively());
        ASSERT_TRUE(QFile::link(target, linked));
        // Shares the primary folder with the fixture but has its own linked second folder. After
        // the first round's sign-out the primary file holds no token, so the rounds do not disturb
        // each other.
        PlimCreditsAccountManager signingOut(folder, linked, baseOf(gateway));
        ASSERT_TRUE(signingOut.saveToken(QStringLiteral("tok-primary")));

        signingOut.signOut();
        EXPECT_EQ(gateway.lastRequest()->header("Authorization"), "Bearer tok-primary");
        EXPECT_EQ(signingOut.savedToken(), std::nullopt);

        const QString linkedFile = linked + QStringLiteral("/account.json");
        QStringList warnings;
        // The log is shared, so it can also hold warnings from other tests and from the previous
        // round. Matching on this round's file path is what makes the expected counts of 1 and 0
        // reliable. The logger is found by application name, which has to resolve to the one the
        // manager writes to.
        for (const PlimLogEntry& entry :
             PlimAppLogger::shared(PlimFeedbackService::resolvedCurrentAppName(QStringLiteral("Korvahn")))
                 .recentEntries(200, PlimLogLevel::warn)) {
            // Checked for each returned warning, before the filter, so a token that leaked into a
            // differently worded message is caught too.
            EXPECT_FALSE(entry.message.contains(QStringLiteral("tok-left-there"))) << entry.message.toStdString();
            if (entry.message.contains(linkedFile) && entry.message.contains(QStringLiteral("token is still in it"))) {
                EXPECT_EQ(entry.level, PlimLogLevel::warn);
                EXPECT_EQ(entry.category, QStringLiteral("account"));
                warnings << entry.message;
            }
        }
        EXPECT_EQ(warnings.size(), c.holdsToken ? 1 : 0) << warnings.join(u'\n').toStdString();

        // Nothing was written through the link.
        EXPECT_TRUE(QFileInfo(linked).isSymLink());
        QFile file(targetFile);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), before);
        EXPECT_EQ(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList { QStringLiteral("account.json") });
    }
}

TEST_F(CreditsManagerTest, BlankAndMalformedTokensAreNotStored)
{
    // Saving nothing but blanks succeeds without creating a file, whereas malformed text is
    // reported as a failure. Callers must not read true as proof that a token is now stored.
    EXPECT_TRUE(manager->saveToken(QStringLiteral(" \n\t ")));
    EXPECT_FALSE(QFileInfo::exists(primary()));
    // The line break sits between two letters, so trimming cannot remove it and the character
    // check has to reject the token.
    EXPECT_FALSE(manager->saveToken(QStringLiteral("a\r\nb")));
    EXPECT_FALSE(QFileInfo::exists(primary()));
    EXPECT_EQ(manager->savedToken(), std::nullopt);
}

TEST_F(CreditsManagerTest, FailedSaveReportsFailureAndLeavesNoCopy)
{
    // A folder where the file should be: the replacement cannot happen, and the second
    // file does not get the token alone either.
    ASSERT_TRUE(QDir().mkpath(primary()));
    EXPECT_FALSE(manager->saveToken(QStringLiteral("new")));
    // The one remaining entry is the blocking folder itself, so no temporary file from the failed
    // replacement stays behind.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList { QStringLiteral("account.json") });
    EXPECT_FALSE(QFileInfo::exists(legacyFile()));
    EXPECT_EQ(manager->savedToken(), std::nullopt);

    // A folder that cannot be created.
    writeFile(folder + QStringLiteral("/plain-file"), "x");
    PlimCreditsAccountManager blocked(folder + QStringLiteral("/plain-file/sub"), std::nullopt, baseOf(gateway));
    EXPECT_FALSE(blocked.saveToken(QStringLiteral("tok")));
}

TEST_F(CreditsManagerTest, ReadFallsThroughToLegacyAndClearRemovesBoth)
{
    // Three blanks under the right name count as no token, so the search moves on to the second
    // file instead of stopping here.
    writeFile(primary(), QStringLiteral(R"({"%1":"   "})").arg(key()).toUtf8());
    writeFile(legacyFile(), QStringLiteral(R"({"%1":"legacy-tok","other":"x"})").arg(key()).toUtf8());
    EXPECT_EQ(manager->savedToken(), QStringLiteral("legacy-tok"));

    manager->clearLocalToken();
    EXPECT_EQ(manager->savedToken(), std::nullopt);
    EXPECT_EQ(readJsonFile(legacyFile()), QJsonObject({ { QStringLiteral("other"), QStringLiteral("x") } }));
    // Holds for a file emptied of its one member and equally for a missing file, since
    // readJsonFile gives the same result for both.
    EXPECT_EQ(readJsonFile(primary()), QJsonObject());
}

TEST_F(CreditsManagerTest, MalformedPrimaryFile)
{
    writeFile(primary(), "not json");
    writeFile(legacyFile(), QStringLiteral(R"({"%1":"legacy"})").arg(key()).toUtf8());
    EXPECT_EQ(manager->savedToken(), QStringLiteral("legacy"));
    manager->clearLocalToken();
    QFile file(primary());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("not json")) << "an unreadable file is left alone";
    file.close();
    // Saving differs from clearing: it replaces primary content that cannot be parsed, and the new
    // file holds just the new token.
    ASSERT_TRUE(manager->saveToken(QStringLiteral("fresh")));
    EXPECT_EQ(readJsonFile(primary()), QJsonObject({ { key(), QStringLiteral("fresh") } }));
}

TEST_F(CreditsManagerTest, TokenIsKeyedByGatewayBase)
{
    ASSERT_TRUE(manager->saveToken(QStringLiteral("first")));
    // Two extra slashes are dropped before the member name is built, so this manager finds the
    // token saved by the fixture's one.
    PlimCreditsAccountManager slashed(folder, std::nullopt, baseOf(gateway) + QStringLiteral("//"));
    EXPECT_EQ(slashed.savedToken(), QStringLiteral("first"));
    // Reads the same file, but a different gateway gives a different name, so the token is not
    // offered to another server.
    PlimCreditsAccountManager other(folder, std::nullopt, QStringLiteral("https://other.example.test"));
    EXPECT_EQ(other.savedToken(), std::nullopt);
}

TEST_F(CreditsManagerTest, AccountFolderFromEnvironment)
{
    const QString envFolder = TestEnvironment::makeTempDirectory(QStringLiteral("env"));
    qputenv("KORVAHN_ACCOUNT_DIR", envFolder.toUtf8());
    // The folder is taken from the environment when no argument is given. A folder configured in
    // this way stands alone, so there is no second file to read or write.
    PlimCreditsAccountManager fromEnv;
    EXPECT_EQ(fromEnv.primaryAccountFile(), envFolder + QStringLiteral("/account.json"));
    EXPECT_FALSE(fromEnv.legacySeoAccountFile().has_value());

    // A variable that is set but blank still decides the matter: the manager goes to the default
    // folders and does not look at GRENLOW_ACCOUNT_DIR, although that one holds a usable path.
    qputenv("KORVAHN_ACCOUNT_DIR", "   ");
    qputenv("GRENLOW_ACCOUNT_DIR", envFolder.toUtf8());
    PlimCreditsAccountManager blank;
    EXPECT_EQ(blank.primaryAccountFile(), PlimPaths::korvahnPath({ QStringLiteral("account.json") }));
    EXPECT_TRUE(blank.legacySeoAccountFile()->endsWith(QStringLiteral("com.grenlow.grenlow/account.json")));

    // Once the first variable is truly unset, the second one takes effect.
    qunsetenv("KORVAHN_ACCOUNT_DIR");
    PlimCreditsAccountManager grenlow;
    EXPECT_EQ(grenlow.primaryAccountFile(), envFolder + QStringLiteral("/account.json"));
}

// ---- Gateway calls ----

TEST_F(CreditsManagerTest, DeviceSignInStartSendsClientAndDecodes)
{
    gateway.route("/v1/device/code", LoopbackResponse::json(R"({"device_code":"dc","user_code":"UC-1","verification_uri":"https://p.test/d",)"
                                                             R"("verification_uri_complete":"https://p.test/d?c=UC-1","expires_in":600,"interval":5})"));
    const auto start = manager->startDeviceSignIn(QStringLiteral("Tavrel"));
    ASSERT_TRUE(start) << start.error().errorDescription().toStdString();
    EXPECT_EQ(start->userCode, QStringLiteral("UC-1"));
    EXPECT_EQ(start->interval, 5);
    const auto request = gateway.lastRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->header("Content-Type"), "application/json");
    // This call comes before there is a token, so it carries neither an authorization nor the app
    // header that signed-in calls send.
    EXPECT_FALSE(request->headers.contains("Authorization"));
    EXPECT_FALSE(request->headers.contains("X-Pemrin-App"));
    // The platform name is appended to the name the caller passes in.
    EXPECT_EQ(PlimJSON::parseObject(request->body)->value(QStringLiteral("client")).toString(), QStringLiteral("Tavrel Linux"));

    // Here verification_uri_complete is left out. An otherwise well-formed answer without it is a
    // decoding error, not a start with an empty address.
    gateway.route("/v1/device/code", LoopbackResponse::json(R"({"device_code":"dc","user_code":"u","verification_uri":"v","expires_in":1,"interval":1})"));
    const auto missing = manager->startDeviceSignIn(QStringLiteral("Tavrel"));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(std::holds_alternative<PlimCreditsDecodingError>(missing.error().error));
}

TEST_F(CreditsManagerTest, DevicePollAnswers)
{
    using Kind = PlimDevicePollResult::Kind;
    // The error code in the body decides the outcome, not the HTTP status: a 200 that says
    // authorization_pending is still pending, and invalid_grant is treated like expired_token. An
    // unknown code, a body that is not a JSON object, or an empty access token without an error
    // code becomes a serverError.
    const struct {
        int status;
        const char* body;
        std::optional<Kind> kind; // nullopt: serverError
    } cases[] = {
        { 400, R"({"error":"authorization_pending"})", Kind::pending },
        { 400, R"({"error":"slow_down"})", Kind::slowDown },
        { 403, R"({"error":"access_denied"})", Kind::denied },
        { 400, R"({"error":"expired_token"})", Kind::expired },
        { 400, R"({"error":"invalid_grant"})", Kind::expired },
        { 200, R"({"error":"authorization_pending","access_token":""})", Kind::pending },
        { 400, R"({"error":"mystery"})", std::nullopt },
        { 200, R"({"access_token":""})", std::nullopt },
        { 502, "Bad gateway <html>", std::nullopt },
        { 200, "[1,2]", std::nullopt },
    };
    for (const auto& c : cases) {
        gateway.route("/v1/device/token", LoopbackResponse::status(c.status, c.body).withHeader("Content-Type", "application/json"));
        const auto result = manager->pollDeviceSignIn(QStringLiteral("dc"));
        if (c.kind) {
            ASSERT_TRUE(result) << c.body << result.error().errorDescription().toStdString();
            EXPECT_EQ(result->kind, *c.kind) << c.body;
        } else {
            ASSERT_FALSE(result) << c.body;
            const auto* error = result.error().creditsError();
            ASSERT_TRUE(error) << c.body;
            EXPECT_EQ(error->kind, PlimCreditsError::Kind::serverError);
            EXPECT_EQ(error->statusCode, c.status);
            // A short body is passed on unchanged as the message, even when it is HTML or an
            // array, so the caller can show what the gateway said.
            EXPECT_EQ(error->message, QString::fromUtf8(c.body));
        }
    }
    // Checked after the whole table: none of these answers, including those with an empty
    // access_token, may leave a token behind.
    EXPECT_EQ(manager->savedToken(), std::nullopt);
    EXPECT_EQ(PlimJSON::parseObject(gateway.lastRequest()->body)->value(QStringLiteral("device_code")).toString(), QStringLiteral("dc"));
}

TEST_F(CreditsManagerTest, DevicePollApprovedStoresTrimmedToken)
{
    gateway.route("/v1/device/token", LoopbackResponse::json(R"({"access_token":"  tok-9  "})"));
    const auto result = manager->pollDeviceSignIn(QStringLiteral("dc"));
    ASSERT_TRUE(result);
    // The result carries the token as the gateway sent it, blanks included, while the stored copy
    // is trimmed. Code that compares the two has to allow for that.
    EXPECT_EQ(*result, PlimDevicePollResult::approved(QStringLiteral("  tok-9  ")));
    EXPECT_EQ(manager->savedToken(), QStringLiteral("tok-9"));
}

TEST_F(CreditsManagerTest, ApprovedTokenThatCannotBeStoredFailsTheSignIn)
{
    // In the raw string these are JSON escapes, so they become a real line break when the body is
    // decoded. Such a token is refused by saveToken, and the approved poll has to turn into a
    // failure.
    gateway.route("/v1/device/token", LoopbackResponse::json(R"({"access_token":"bad\r\nX-Injected: 1"})"));
    const auto poll = manager->pollDeviceSignIn(QStringLiteral("dc"));
    ASSERT_FALSE(poll);
    EXPECT_TRUE(poll.error().isKind(PlimCreditsError::Kind::signInFailed));

    gateway.route("/v1/connect/token", LoopbackResponse::json(R"({"access_token":"ok-token"})"));
    // Now the token is well formed but the file cannot be written, because a folder occupies its
    // name. Redeeming a code must report this too, or the user would seem signed in with nothing
    // stored.
    ASSERT_TRUE(QDir().mkpath(primary()));
    const auto redeemed = manager->redeemConnectCode(QStringLiteral("c"), QStringLiteral("v"));
    ASSERT_FALSE(redeemed);
    EXPECT_TRUE(redeemed.error().isKind(PlimCreditsError::Kind::signInFailed));
    EXPECT_FALSE(redeemed.error().errorDescription().isEmpty());
    EXPECT_EQ(manager->savedToken(), std::nullopt);
}

TEST_F(CreditsManagerTest, RedeemConnectCode)
{
    gateway.route("/v1/connect/token", LoopbackResponse::json(R"({"access_token":"conn-tok"})"));
    const auto token = manager->redeemConnectCode(QStringLiteral("the-code"), QStringLiteral("the-verifier"));
    ASSERT_TRUE(token);
    EXPECT_EQ(*token, QStringLiteral("conn-tok"));
    EXPECT_EQ(manager->savedToken(), QStringLiteral("conn-tok"));
    const QJsonObject body = *PlimJSON::parseObject(gateway.lastRequest()->body);
    EXPECT_EQ(body.value(QStringLiteral("code")).toString(), QStringLiteral("the-code"));
    EXPECT_EQ(body.value(QStringLiteral("code_verifier")).toString(), QStringLiteral("the-verifier"));

    // The third pair does contain a token, but its 400 status wins. The first two show that a
    // serverError can carry status 200 when the body has no token in it.
    for (const auto& [status, bodyText] : { std::pair { 200, "{}" }, { 200, "[]" }, { 400, R"({"access_token":"x"})" } }) {
        gateway.route("/v1/connect/token", LoopbackResponse::status(status, bodyText));
        const auto failed = manager->redeemConnectCode(QStringLiteral("c"), QStringLiteral("v"));
        ASSERT_FALSE(failed);
        ASSERT_TRUE(failed.error().isKind(PlimCreditsError::Kind::serverError)) << failed.error().errorDescription().toStdString();
        EXPECT_EQ(failed.error().creditsError()->statusCode, status);
    }
}

TEST_F(CreditsManagerTest, ProfileCallHeadersAndErrors)
{
    gateway.route("/v1/me", LoopbackResponse::json(R"({"available_micros":5000,"held_micros":700,"email":"a@b.c"})"));
    // The answer is already routed, so the zero request count below shows that the call stopped
    // for lack of a token and never reached the server.
    EXPECT_TRUE(manager->fetchProfile().error().isKind(PlimCreditsError::Kind::notSignedIn));
    EXPECT_EQ(gateway.requestCount(), 0);

    ASSERT_TRUE(manager->saveToken(QStringLiteral("tok")));
    const auto profile = manager->fetchProfile();
    ASSERT_TRUE(profile);
    // The balance is the available and the held amount together: 5000 + 700 = 5700.
    EXPECT_EQ(profile->balanceMicros, 5700);
    const auto request = gateway.lastRequest();
    EXPECT_EQ(request->method, "GET");
    EXPECT_EQ(request->header("Authorization"), "Bearer tok");
    EXPECT_EQ(request->header("X-Pemrin-App"), PlimCreditsAccountManager::currentAppHeader().toUtf8());

    // An override is used without reading the token file.
    EXPECT_TRUE(manager->fetchProfile(QStringLiteral("override-tok")));
    EXPECT_EQ(gateway.lastRequest()->header("Authorization"), "Bearer override-tok");

    gateway.route("/v1/me", LoopbackResponse::status(401, "nope"));
    EXPECT_TRUE(manager->fetchProfile().error().isKind(PlimCreditsError::Kind::unauthorized));
    EXPECT_EQ(manager->savedToken(), QStringLiteral("tok")) << "a 401 keeps the stored token";

    // The body is 2032 characters long and echoes a credential. The message kept in the error must
    // be cut to at most 513 characters and must not contain that credential, since error texts
    // tend to end up in dialogs and logs.
    const QByteArray longBody = "Authorization: Bearer sekret123 " + QByteArray(2000, 'x');
    gateway.route("/v1/me", LoopbackResponse::status(500, longBody));
    const auto failed = manager->fetchProfile();
    ASSERT_TRUE(failed.error().isKind(PlimCreditsError::Kind::serverError));
    const PlimCreditsError* error = failed.error().creditsError();
    EXPECT_EQ(error->statusCode, 500);
    EXPECT_LE(error->message.size(), 513);
    EXPECT_FALSE(error->message.contains(QStringLiteral("sekret123")));
    EXPECT_TRUE(error->errorDescription().startsWith(QStringLiteral("HTTP 500: ")));

    // The byte 0xff cannot occur in UTF-8. A body that does not decode gives an empty message
    // rather than one with replacement characters.
    gateway.route("/v1/me", LoopbackResponse::status(503, QByteArray("\xff\xfe broken")));
    EXPECT_EQ(manager->fetchProfile().error().creditsError()->message, QString());

    // A text where a number belongs fails the decoding. It is not silently read as a balance of
    // zero.
    gateway.route("/v1/me", LoopbackResponse::json(R"({"available_micros":"lots"})"));
    EXPECT_TRUE(std::holds_alternative<PlimCreditsDecodingError>(manager->fetchProfile().error().error));
}

TEST_F(CreditsManagerTest, NotSignedInComesBeforeAnInvalidAddress)
{
    PlimCreditsAccountManager broken(folder, std::nullopt, QStringLiteral("ht tp://bad host"));
    // The folder holds no token and the address is unusable, so both errors apply; the missing
    // token is reported first. Passing a token in the next call gets past that check and brings
    // out the address error.
    EXPECT_TRUE(broken.fetchProfile().error().isKind(PlimCreditsError::Kind::notSignedIn));
    EXPECT_TRUE(broken.fetchProfile(QStringLiteral("tok")).error().isKind(PlimCreditsError::Kind::invalidGatewayURL));
    // Starting a sign-in needs no token, so the address is the first thing that can fail.
    EXPECT_TRUE(broken.startDeviceSignIn(QStringLiteral("x")).error().isKind(PlimCreditsError::Kind::invalidGatewayURL));
}

TEST_F(CreditsManagerTest, PlainHttpGatewayElsewhereIsRefused)
{
    PlimCreditsAccountManager insecure(folder, std::nullopt, QStringLiteral("http://gateway.example.test"));
    // Both calls run while the list is being built, before the loop body starts. The profile call
    // is given a token, as it would otherwise stop at notSignedIn.
    for (const auto& result : { insecure.fetchProfile(QStringLiteral("tok")).error(),
                                insecure.startDeviceSignIn(QStringLiteral("x")).error() }) {
        ASSERT_TRUE(result.isKind(PlimCreditsError::Kind::insecureGatewayURL));
        EXPECT_TRUE(result.errorDescription().contains(QStringLiteral("http://gateway.example.test")));
    }
}

TEST_F(CreditsManagerTest, TokenIsNotForwardedToAnotherOrigin)
{
    // A second server on its own port is a different origin, even though the host is the same.
    LoopbackHttpServer elsewhere;
    elsewhere.route("/v1/me", LoopbackResponse::json("{}"));
    gateway.route("/v1/me", LoopbackResponse::redirect(elsewhere.url(QStringLiteral("/v1/me")), 307));
    ASSERT_TRUE(manager->saveToken(QStringLiteral("secret-tok")));
    // The redirect is followed and the empty object is accepted, so the profile's members are
    // optional. What must not travel along is the token.
    ASSERT_TRUE(manager->fetchProfile());
    ASSERT_EQ(elsewhere.requestCount(), 1);
    EXPECT_FALSE(elsewhere.lastRequest()->headers.contains("Authorization"));
    // Confirms that the first request did carry the token; without this the check above could pass
    // simply because it was never sent.
    EXPECT_EQ(gateway.lastRequest()->header("Authorization"), "Bearer secret-tok");
}

TEST_F(CreditsManagerTest, ProvidersCall)
{
    ASSERT_TRUE(manager->saveToken(QStringLiteral("tok")));
    gateway.route("/v1/ai/models", LoopbackResponse::json(
                                       R"({"credit_unit_micros":1000,"aliases":["auto"],"providers":[{"id":"p","name":"P","description":"d",)"
                                       R"("status":"ok","price_multiplier":1.5,"hold_usd":0.02,"models":["m1","m2"]}]})"));
    const auto providers = manager->fetchAvailableAIProviders();
    ASSERT_TRUE(providers);
    ASSERT_EQ(providers->providers.size(), 1);
    // The models keep the order in which the gateway lists them.
    EXPECT_EQ(providers->providers.first().models, (QList<QString> { QStringLiteral("m1"), QStringLiteral("m2") }));
    gateway.route("/v1/ai/models", LoopbackResponse::status(401));
    EXPECT_TRUE(manager->fetchAvailableAIProviders().error().isKind(PlimCreditsError::Kind::unauthorized));
}

TEST_F(CreditsManagerTest, SaveAppBudgetBodiesAndAnswers)
{
    ASSERT_TRUE(manager->saveToken(QStringLiteral("tok")));
    // A blank identifier is turned down locally with an error shaped like a 400 answer from the
    // gateway, which is why no request is counted.
    const auto blank = manager->saveAppBudget(QStringLiteral("  "), 5, 5, 5);
    ASSERT_TRUE(blank.error().isKind(PlimCreditsError::Kind::serverError));
    EXPECT_EQ(blank.error().creditsError()->statusCode, 400);
    EXPECT_EQ(blank.error().creditsError()->message, QStringLiteral("Missing app identifier."));
    EXPECT_EQ(gateway.requestCount(), 0);

    gateway.route("/v1/app-budgets", LoopbackResponse::json(R"({"app":"Tavrel","daily_limit_credits":50})"));
    // The limits are daily, monthly and low-balance threshold, in that order. A limit of 0 and a
    // missing one are both sent as null, but a missing threshold is left out of the body
    // altogether.
    auto saved = manager->saveAppBudget(QStringLiteral(" Tavrel "), 0, std::nullopt, std::nullopt);
    ASSERT_TRUE(saved);
    ASSERT_TRUE(saved->has_value());
    EXPECT_EQ((*saved)->dailyLimitCredits, 50.0);
    QJsonObject body = *PlimJSON::parseObject(gateway.lastRequest()->body);
    EXPECT_EQ(gateway.lastRequest()->method, "PUT");
    EXPECT_EQ(body.value(QStringLiteral("app")).toString(), QStringLiteral("Tavrel"));
    EXPECT_TRUE(body.value(QStringLiteral("daily_limit_credits")).isNull());
    EXPECT_TRUE(body.value(QStringLiteral("monthly_limit_credits")).isNull());
    EXPECT_FALSE(body.contains(QStringLiteral("low_balance_threshold_credits")));

    gateway.route("/v1/app-budgets", LoopbackResponse::json(R"({"budget":{"app":"Nested"}})"));
    // NaN has no JSON form and is sent as null, like a missing limit. A threshold of 0 is now
    // present as null, in contrast to the nullopt above, which kept the member out.
    saved = manager->saveAppBudget(QStringLiteral("Tavrel"), 10, std::nan(""), 0);
    // Two layers are tested: the call has succeeded, and its answer contained a budget.
    ASSERT_TRUE(saved && saved->has_value());
    EXPECT_EQ((*saved)->app, QStringLiteral("Nested"));
    body = *PlimJSON::parseObject(gateway.lastRequest()->body);
    EXPECT_EQ(body.value(QStringLiteral("daily_limit_credits")).toDouble(), 10.0);
    EXPECT_TRUE(body.value(QStringLiteral("monthly_limit_credits")).isNull());
    EXPECT_TRUE(body.contains(QStringLiteral("low_balance_threshold_credits")));
    EXPECT_TRUE(body.value(QStringLiteral("low_balance_threshold_credits")).isNull());

    // The third accepted shape. The budget may be the answer itself or sit under "budget" or
    // "app_budget".
    gateway.route("/v1/app-budgets", LoopbackResponse::json(R"({"app_budget":{"app":"Second"}})"));
    EXPECT_EQ((*manager->saveAppBudget(QStringLiteral("T"), 1, 1, 1))->app, QStringLiteral("Second"));
    // A successful answer without a budget is still a success, with an empty optional inside.
    // Callers have to check both layers before reading a field.
    gateway.route("/v1/app-budgets", LoopbackResponse::json(R"({"ok":true})"));
    saved = manager->saveAppBudget(QStringLiteral("T"), 1, 1, 1);
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->has_value());
    gateway.route("/v1/app-budgets", LoopbackResponse::status(422, "bad cap"));
    EXPECT_EQ(manager->saveAppBudget(QStringLiteral("T"), 1, 1, 1).error().creditsError()->statusCode, 422);
}

TEST_F(CreditsManagerTest, DeleteAppBudgetEncodesOneSegment)
{
    ASSERT_TRUE(manager->saveToken(QStringLiteral("tok")));
    // Answers whatever path arrives, so the test can inspect the encoded path itself. A 204
    // without a body counts as success.
    gateway.setDefaultHandler([](const LoopbackRequest&) { return LoopbackResponse::status(204); });
    ASSERT_TRUE(manager->deleteAppBudget(QStringLiteral(" My App/ç?#x ")));
    const auto request = gateway.lastRequest();
    EXPECT_EQ(request->method, "DELETE");
    // Outer blanks are trimmed, then the name is percent-encoded as UTF-8: the space becomes %20,
    // the slash %2F, the ç %C3%A7, the question mark %3F and the hash %23. Left as they are, the
    // slash would add a path segment and the question mark would start a query.
    EXPECT_EQ(request->path, "/v1/app-budgets/My%20App%2F%C3%A7%3F%23x");
    EXPECT_EQ(request->header("Authorization"), "Bearer tok");
    gateway.setDefaultHandler([](const LoopbackRequest&) { return LoopbackResponse::status(401); });
    EXPECT_TRUE(manager->deleteAppBudget(QStringLiteral("x")).error().isKind(PlimCreditsError::Kind::unauthorized));
}

TEST_F(CreditsManagerTest, SignOut)
{
    manager->signOut();
    EXPECT_EQ(gateway.requestCount(), 0) << "nothing sent without a token";

    ASSERT_TRUE(manager->saveToken(QStringLiteral("tok")));
    // The gateway fails the logout on purpose. The request is still made with the token, but its
    // outcome must not keep the local token in place.
    gateway.route("/v1/logout", LoopbackResponse::status(500));
    manager->signOut();
    EXPECT_EQ(gateway.lastRequest()->path, "/v1/logout");
    EXPECT_EQ(gateway.lastRequest()->header("Authorization"), "Bearer tok");
    EXPECT_EQ(manager->savedToken(), std::nullopt);

    // Unreachable gateway: the local token still goes.
    PlimCreditsAccountManager offline(folder, std::nullopt, QStringLiteral("http://127.0.0.1:1"));
    // Saved under this manager's own gateway name in the shared primary file, so there is a token
    // to remove when the logout request fails.
    ASSERT_TRUE(offline.saveToken(QStringLiteral("tok2")));
    offline.signOut();
    EXPECT_EQ(offline.savedToken(), std::nullopt);
}

TEST_F(CreditsManagerTest, TransportErrorsPassThrough)
{
    ASSERT_TRUE(manager->saveToken(QStringLiteral("tok")));
    PlimCancellationToken token;
    // Cancelled before the call begins, so the outcome does not depend on timing. The saved token
    // above is needed to get past the signed-in check.
    token.cancel();
    const auto cancelled = manager->fetchProfile(std::nullopt, token);
    ASSERT_FALSE(cancelled);
    // Cancellation arrives as a transport error and is not translated into one of the manager's
    // own error kinds, so callers can tell it apart from a gateway failure.
    ASSERT_TRUE(cancelled.error().transportError());
    EXPECT_TRUE(cancelled.error().isCancellation());
}
