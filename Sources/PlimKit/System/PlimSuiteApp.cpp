#include "PlimSuiteApp.h"

#include "PlimDesktopEntry.h"
#include "PlimDistributedCenter.h"
#include "PlimFileIO.h"
#include "PlimPaths.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QVariantMap>

#include <array>
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct AppEntry {
    const char* rawValue;
    const char* symbolName;
};

// Declaration order is the registry order other parts number positions by.
constexpr std::array<AppEntry, PlimSuiteApp::caseCount> kApps { {
    { "Sornet", "xmark.octagon.fill" },
    { "Vantic", "memorychip.fill" },
    { "Fendra", "waveform.path.ecg" },
    { "Corvel", "externaldrive.fill" },
    { "Daskin", "network" },
    { "Ebrill", "camera.viewfinder" },
    { "Zindel", "timer" },
    { "Kestrin", "checklist.checked" },
    { "Faylin", "doc.text.magnifyingglass" },
    { "Gorvath", "lock.shield.fill" },
    { "Hennet", "bolt.horizontal.circle" },
    { "Moskar", "shippingbox.fill" },
    { "Irvane", "keyboard" },
    { "Jossel", "clipboard.fill" },
    { "Karnow", "photo.on.rectangle" },
    { "Lembra", "calendar" },
    { "Morvik", "envelope.fill" },
    { "Nastra", "terminal.fill" },
    { "Obrey", "cloud.fill" },
    { "Pardun", "opticaldiscdrive.fill" },
    { "Quillan", "magnifyingglass" },
    { "Restal", "battery.100.bolt" },
    { "Sabrel", "wifi" },
    { "Tolvern", "display" },
    { "Tavrel", "book.pages.fill" },
    { "Ulvane", "paintpalette.fill" },
    { "Verrin", "archivebox.fill" },
    { "Wexley", "globe" },
    { "Lorvane", "music.note.list" },
    { "Yarrow", "mic.fill" },
    { "Gessin", "slider.horizontal.3" },
    { "Halvex", "brain.head.profile" },
    { "Zorvin", "cpu" },
    { "Adlen", "character.bubble.fill" },
    { "Belvar", "camera.aperture" },
    { "Cressa", "eye.fill" },
    { "Dunmore", "key.fill" },
    { "Elvarn", "chart.bar.fill" },
    { "Forsel", "hammer.fill" },
    { "Galvin", "printer.fill" },
    { "Harrow", "square.grid.3x3.fill" },
    { "Pellory", "server.rack" },
    { "Ismet", "rectangle.3.group" },
    { "Jorvik", "scissors" },
    { "Kellan", "bookmark.fill" },
    { "Lissom", "moon.stars.fill" },
    { "Marlo", "speaker.wave.2.fill" },
    { "Nerith", "puzzlepiece.fill" },
    { "Oskel", "hare.fill" },
} };

QString desktopEntryName(const PlimSuiteApp& app)
{
    return app.bundleIdentifier() + QStringLiteral(".desktop");
}

} // namespace

QString PlimSuiteApp::rawValue() const
{
    return QString::fromLatin1(kApps[m_case].rawValue);
}

QString PlimSuiteApp::lowercasedName() const
{
    return rawValue().toLower();
}

QString PlimSuiteApp::bundleIdentifier() const
{
    return QStringLiteral("com.korvahn.") + lowercasedName();
}

QString PlimSuiteApp::symbolName() const
{
    return QString::fromLatin1(kApps[m_case].symbolName);
}

std::optional<PlimSuiteApp> PlimSuiteApp::fromRawValue(const QString& rawValue)
{
    for (int i = 0; i < caseCount; ++i) {
        if (rawValue == QLatin1String(kApps[static_cast<size_t>(i)].rawValue)) {
            return PlimSuiteApp(static_cast<Case>(i));
        }
    }
    return std::nullopt;
}

const QList<PlimSuiteApp>& PlimSuiteApp::allCases()
{
    static const QList<PlimSuiteApp> cases = [] {
        QList<PlimSuiteApp> list;
        list.reserve(caseCount);
        for (int i = 0; i < caseCount; ++i) {
            list << PlimSuiteApp(static_cast<Case>(i));
        }
        return list;
    }();
    return cases;
}

std::optional<PlimSuiteApp> PlimSuiteApp::fromJson(const QJsonValue& value)
{
    if (!value.isString()) {
        return std::nullopt;
    }
    return fromRawValue(value.toString());
}

QStringList PlimSuiteApp::applicationDirectories()
{
    QStringList folders { PlimPaths::applicationSupportDirectory() + QStringLiteral("/applications") };
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS").trimmed();
    if (dataDirs.isEmpty()) {
        dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    }
    for (const QString& dir : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(dir)) {
            folders << QDir::cleanPath(dir) + QStringLiteral("/applications");
        }
    }
    return folders;
}

std::optional<QString> PlimSuiteApp::installedURL() const
{
    const QString name = desktopEntryName(*this);
    for (const QString& folder : applicationDirectories()) {
        const QString candidate = folder + QLatin1Char('/') + name;
        if (QFileInfo::exists(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::optional<pid_t> PlimSuiteApp::runningProcessID(const QString& procRoot) const
{
    const QByteArray root = QFile::encodeName(procRoot);
    DIR* dir = ::opendir(root.constData());
    if (!dir) {
        return std::nullopt;
    }
    const uid_t me = ::getuid();
    const QString wanted = rawValue();
    std::optional<pid_t> found;
    while (dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] < '1' || name[0] > '9') {
            continue;
        }
        bool numeric = true;
        for (const char* p = name; *p; ++p) {
            numeric = numeric && *p >= '0' && *p <= '9';
        }
        if (!numeric) {
            continue;
        }
        // Only processes of this user: a same-named program of somebody else is not ours.
        struct stat info {};
        const QByteArray processDir = root + '/' + name;
        if (::stat(processDir.constData(), &info) != 0 || info.st_uid != me) {
            continue;
        }
        const QString executable = PlimFileIO::programOfProcess(QByteArray(name).toLongLong(), procRoot);
        if (!executable.isEmpty() && executable.compare(wanted, Qt::CaseInsensitive) == 0) {
            found = static_cast<pid_t>(QByteArray(name).toLongLong());
            break;
        }
    }
    ::closedir(dir);
    return found;
}

bool PlimSuiteApp::isRunning() const
{
    if (PlimDistributedCenter::defaultCenter().isNameOwned(bundleIdentifier())) {
        return true;
    }
    return runningProcessID().has_value();
}

QStringList PlimSuiteApp::desktopEntryCommand(const QString& desktopFilePath)
{
    const auto keys = PlimDesktopEntry::readMainGroup(desktopFilePath);
    if (!keys || !keys->contains(QStringLiteral("Exec"))) {
        return {};
    }
    return PlimDesktopEntry::splitExec(keys->value(QStringLiteral("Exec")));
}

bool PlimSuiteApp::launch() const
{
    const QString busName = bundleIdentifier();
    if (PlimDistributedCenter::defaultCenter().isNameOwned(busName)) {
        // The freedesktop application interface: the object path is the bus name with
        // dots turned into slashes. The request is sent without waiting for an answer.
        QString objectPath = QLatin1Char('/') + busName;
        objectPath.replace(QLatin1Char('.'), QLatin1Char('/'));
        QDBusMessage activate = QDBusMessage::createMethodCall(busName, objectPath,
                                                               QStringLiteral("org.freedesktop.Application"),
                                                               QStringLiteral("Activate"));
        activate << QVariantMap();
        activate.setAutoStartService(false);
        QDBusConnection::sessionBus().send(activate);
        return true;
    }
    if (runningProcessID()) {
        // Running without a bus name: nothing to activate through, but it is running.
        return true;
    }
    if (!isInstalled()) {
        return false;
    }
    // Whether the program really starts is not part of the answer: it was asked to.
    startInstalled();
    return true;
}

bool PlimSuiteApp::startInstalled() const
{
    const auto entry = installedURL();
    if (!entry) {
        return false;
    }
    QStringList command = desktopEntryCommand(*entry);
    if (command.isEmpty()) {
        return false;
    }
    const QString program = command.takeFirst();
    return QProcess::startDetached(program, command);
}
