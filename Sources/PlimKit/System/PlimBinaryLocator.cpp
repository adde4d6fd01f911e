#include "PlimBinaryLocator.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

bool isExecutableFile(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::stat(native.constData(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    return ::access(native.constData(), X_OK) == 0;
}

QString joined(const QString& directory, const QString& name)
{
    if (directory.endsWith(QLatin1Char('/'))) {
        return directory + name;
    }
    return directory + QLatin1Char('/') + name;
}

} // namespace

namespace PlimBinaryLocator {

std::optional<QString> mainBundleResourceDirectory()
{
    QString directory;
    if (QCoreApplication::instance()) {
        directory = QCoreApplication::applicationDirPath();
    } else {
        const QFileInfo self(QStringLiteral("/proc/self/exe"));
        const QString target = self.canonicalFilePath();
        if (!target.isEmpty()) {
            directory = QFileInfo(target).absolutePath();
        }
    }
    if (directory.isEmpty()) {
        return std::nullopt;
    }
    return directory;
}

QStringList systemDirectories()
{
    return {QStringLiteral("/usr/local/bin"), QStringLiteral("/usr/bin"), QStringLiteral("/bin")};
}

QStringList candidatePaths(const QString& name, const std::optional<QString>& resourceDirectory,
                           const QStringList& extraSearchDirectories)
{
    QStringList candidates;
    if (name.isEmpty()) {
        return candidates;
    }
    if (resourceDirectory && !resourceDirectory->isEmpty()) {
        candidates << joined(joined(*resourceDirectory, QStringLiteral("bin")), name);
        candidates << joined(*resourceDirectory, name);
    }
    for (const QString& directory : extraSearchDirectories) {
        if (!directory.isEmpty()) {
            candidates << joined(directory, name);
        }
    }
    for (const QString& directory : systemDirectories()) {
        candidates << joined(directory, name);
    }
    if (const char* path = std::getenv("PATH")) {
        const QStringList pieces = QString::fromLocal8Bit(path).split(QLatin1Char(':'), Qt::SkipEmptyParts);
        for (const QString& directory : pieces) {
            candidates << joined(directory, name);
        }
    }
    return candidates;
}

std::optional<QString> locate(const QString& name, const std::optional<QString>& resourceDirectory,
                              const QStringList& extraSearchDirectories)
{
    const QStringList candidates = candidatePaths(name, resourceDirectory, extraSearchDirectories);
    for (const QString& candidate : candidates) {
        if (isExecutableFile(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::optional<QString> locate(const QString& name, const QStringList& extraSearchDirectories)
{
    return locate(name, mainBundleResourceDirectory(), extraSearchDirectories);
}

} // namespace PlimBinaryLocator
