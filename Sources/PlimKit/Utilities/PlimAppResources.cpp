#include "PlimAppResources.h"

#include "PlimPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

QString programDirectory()
{
    if (QCoreApplication::instance()) {
        return QCoreApplication::applicationDirPath();
    }
    const QString target = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return target.isEmpty() ? QString() : QFileInfo(target).absolutePath();
}

} // namespace

namespace PlimAppResources {

QStringList folders()
{
    return folders(PlimPaths::defaultsApplicationName());
}

QStringList folders(const QString& applicationName)
{
    QStringList result;
    if (applicationName.isEmpty()) {
        return result;
    }
    const QString program = programDirectory();
    if (!program.isEmpty()) {
        result.append(QDir::cleanPath(program + QStringLiteral("/../share/") + applicationName.toLower()));
    }
    result.append(QStringLiteral(":/") + applicationName);
    return result;
}

QString locate(const QString& name, const QStringList& searchFolders)
{
    for (const QString& folder : searchFolders) {
        const QString path = folder + QLatin1Char('/') + name;
        if (QFileInfo(path).isFile()) {
            return path;
        }
    }
    return {};
}

} // namespace PlimAppResources
