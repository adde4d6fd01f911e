#include "PlimBinaryLocator.h"
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>

#include <gtest/gtest.h>

namespace {

QString makeFile(const QString& directory, const QString& name, bool executable)
{
    QDir().mkpath(directory);
    const QString path = directory + QLatin1Char('/') + name;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\nexit 0\n");
    file.close();
    QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner;
    if (executable) {
        permissions |= QFile::ExeOwner;
    }
    file.setPermissions(permissions);
    return path;
}

// Sets PATH for one scope (nothing = unset) and restores it afterwards.
class ScopedPath {
public:
    explicit ScopedPath(const std::optional<QByteArray>& value)
        : m_had(qEnvironmentVariableIsSet("PATH"))
        , m_previous(qgetenv("PATH"))
    {
        if (value) {
            qputenv("PATH", *value);
        } else {
            qunsetenv("PATH");
        }
    }
    ~ScopedPath()
    {
        if (m_had) {
            qputenv("PATH", m_previous);
        } else {
            qunsetenv("PATH");
        }
    }

private:
    bool m_had;
    QByteArray m_previous;
};

QString firstSystemCandidate(const QString& name)
{
    for (const QString& directory : PlimBinaryLocator::systemDirectories()) {
        const QString path = directory + QLatin1Char('/') + name;
        if (QFileInfo(path).isExecutable() && QFileInfo(path).isFile()) {
            return path;
        }
    }
    return {};
}

} // namespace

TEST(PlimBinaryLocatorTest, CandidatesFollowTheSearchOrder)
{
    ScopedPath path(QByteArray(":/p/one::/p/two:"));
    const QStringList candidates =
        PlimBinaryLocator::candidatePaths(QStringLiteral("tool"), QStringLiteral("/res"), {QStringLiteral("/x"), QStringLiteral("/y/")});
    const QStringList expected {
        QStringLiteral("/res/bin/tool"), QStringLiteral("/res/tool"), QStringLiteral("/x/tool"),
        QStringLiteral("/y/tool"), QStringLiteral("/usr/local/bin/tool"), QStringLiteral("/usr/bin/tool"),
        QStringLiteral("/bin/tool"), QStringLiteral("/p/one/tool"), QStringLiteral("/p/two/tool"),
    };
    EXPECT_EQ(candidates, expected) << "empty PATH pieces add nothing";
}

TEST(PlimBinaryLocatorTest, MissingResourceDirectoryOrPathAddsNothing)
{
    ScopedPath path(std::nullopt);
    const QStringList candidates = PlimBinaryLocator::candidatePaths(QStringLiteral("tool"), std::nullopt, {});
    EXPECT_EQ(candidates, (QStringList {QStringLiteral("/usr/local/bin/tool"), QStringLiteral("/usr/bin/tool"),
                                        QStringLiteral("/bin/tool")}));
    EXPECT_TRUE(PlimBinaryLocator::candidatePaths(QString(), QStringLiteral("/res"), {}).isEmpty());
}

TEST(PlimBinaryLocatorTest, FirstExecutableCandidateWins)
{
    const QString root = TestEnvironment::makeTempDirectory();
    const QString resources = root + QStringLiteral("/resources");
    const QString extra = root + QStringLiteral("/extra");
    const QString pathDirectory = root + QStringLiteral("/path");
    const QString unique = QStringLiteral("plim-locator-test-tool");

    ScopedPath path((pathDirectory).toLocal8Bit());

    // Only in a PATH directory: found there.
    const QString inPath = makeFile(pathDirectory, unique, true);
    EXPECT_EQ(PlimBinaryLocator::locate(unique, std::nullopt, {}), inPath);

    // An extra directory comes first; a non-executable file there is skipped.
    makeFile(extra, unique, false);
    EXPECT_EQ(PlimBinaryLocator::locate(unique, std::nullopt, {extra}), inPath);
    const QString inExtra = makeFile(extra + QStringLiteral("2"), unique, true);
    EXPECT_EQ(PlimBinaryLocator::locate(unique, std::nullopt, {extra, extra + QStringLiteral("2")}), inExtra);

    // The resource directory comes before everything, its bin folder before itself.
    const QString inResources = makeFile(resources, unique, true);
    EXPECT_EQ(PlimBinaryLocator::locate(unique, resources, {extra + QStringLiteral("2")}), inResources);
    const QString inResourceBin = makeFile(resources + QStringLiteral("/bin"), unique, true);
    EXPECT_EQ(PlimBinaryLocator::locate(unique, resources, {}), inResourceBin);

    // A folder with the tool's name is not an executable.
    QDir().mkpath(root + QStringLiteral("/folders/") + unique);
    EXPECT_EQ(PlimBinaryLocator::locate(unique, std::nullopt, {root + QStringLiteral("/folders")}), inPath);

    // Nothing anywhere: none.
    EXPECT_FALSE(PlimBinaryLocator::locate(QStringLiteral("plim-no-such-tool"), resources, {extra}).has_value());
}

TEST(PlimBinaryLocatorTest, SystemFoldersComeBeforePathAndAfterExtraDirectories)
{
    const QString expectedSystem = firstSystemCandidate(QStringLiteral("sh"));
    ASSERT_FALSE(expectedSystem.isEmpty()) << "no sh in the system folders";
    const QString root = TestEnvironment::makeTempDirectory();
    makeFile(root + QStringLiteral("/path"), QStringLiteral("sh"), true);
    ScopedPath path((root + QStringLiteral("/path")).toLocal8Bit());
    EXPECT_EQ(PlimBinaryLocator::locate(QStringLiteral("sh"), std::nullopt, {}), expectedSystem);

    const QString extraSh = makeFile(root + QStringLiteral("/extra"), QStringLiteral("sh"), true);
    EXPECT_EQ(PlimBinaryLocator::locate(QStringLiteral("sh"), std::nullopt, {root + QStringLiteral("/extra")}), extraSh);
}

TEST(PlimBinaryLocatorTest, MainBundleResourceDirectoryIsTheProgramFolder)
{
    const auto directory = PlimBinaryLocator::mainBundleResourceDirectory();
    ASSERT_TRUE(directory.has_value());
    EXPECT_TRUE(QFileInfo(*directory).isDir());
    EXPECT_EQ(QFileInfo(*directory).canonicalFilePath(), QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath());
}
