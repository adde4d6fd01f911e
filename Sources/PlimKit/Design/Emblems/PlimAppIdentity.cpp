/*
 * Translates between enum cases, raw ids and loosely written application names, and works out
 * which identity the running process has. The enum value doubles as the index into the id table,
 * and a hash built from that table serves the reverse lookup. current() gathers up to four names,
 * resolveFirst() tries them in order, and resolve() normalises each one before consulting the
 * aliases and then the raw ids.
 */
#include "PlimAppIdentity.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QHash>

namespace {

// Entry i must be the id of the case whose value is i, so a case inserted in the enum needs its
// string at the same position here and a larger caseCount. A list shorter than caseCount still
// compiles and leaves null pointers at its end.
constexpr const char* kRawIds[PlimAppIdentities::caseCount] = {
    "notara", "ledgerly", "plannix", "taskvale", "docuvio", "slidemint", "sheetora", "mailnest", "calendo",
    "formwise", "scribbo", "mindloom", "clipvault", "pagecraft", "signly", "invoira", "timetrak", "focusly",
    "habitra", "contacto", "journo", "budgetra", "quotix", "deskpad", "snipora", "boardly", "ideaforge",
    "pixlume", "audiora", "vidmora", "podnest", "tunevale", "framely", "castory", "comicra", "tavrel", "photarc",
    "beatloom", "streamix", "lyricon", "radiona", "reelcut", "screenly",
    "diskorb", "netsentry", "memora", "cpuvane", "vaultkey", "shieldon", "portscout", "wifilume", "backupra",
    "cleanora", "procvue", "logvane", "firewarden", "dnsora", "packetra", "syncbridge", "cloudmesh", "termina",
    "sshnest", "battera", "thermix", "fanwise", "usbscope", "bluelink", "printly", "driveguard", "uptimer",
    "pingora", "vpnest", "passkeep", "updatra", "bootly",
};

// Older, shorter or longer names of four products. None names the reader.
struct Alias {
    // Compared with text that is already lower-cased and stripped of punctuation, so an entry must
    // be written "ledgerlypro", not "Ledgerly Pro".
    const char* name;
    PlimAppIdentity identity;
};
constexpr Alias kAliases[] = {
    {"ledger", PlimAppIdentity::ledgerly},
    {"ledgerlypro", PlimAppIdentity::ledgerly},
    {"pixlens", PlimAppIdentity::pixlume},
    {"netsentinel", PlimAppIdentity::netsentry},
    {"memorapro", PlimAppIdentity::memora},
};

const QHash<QString, PlimAppIdentity>& rawIndex()
{
    static const QHash<QString, PlimAppIdentity> index = [] {
        QHash<QString, PlimAppIdentity> map;
        for (int i = 0; i < PlimAppIdentities::caseCount; ++i) {
            map.insert(QString::fromLatin1(kRawIds[i]), static_cast<PlimAppIdentity>(i));
        }
        return map;
    }();
    return index;
}

} // namespace

namespace PlimAppIdentities {

QString rawValue(PlimAppIdentity identity)
{
    // A value outside 0 to 74 gives a null string. The synonym pixlens has the same value as
    // pixlume, so it yields "pixlume".
    const int index = static_cast<int>(identity);
    return (index >= 0 && index < caseCount) ? QString::fromLatin1(kRawIds[index]) : QString();
}

std::optional<PlimAppIdentity> fromRawValue(const QString& rawValue)
{
    const auto it = rawIndex().constFind(rawValue);
    return it == rawIndex().constEnd() ? std::nullopt : std::optional<PlimAppIdentity>(*it);
}

const QList<PlimAppIdentity>& allCases()
{
    static const QList<PlimAppIdentity> cases = [] {
        QList<PlimAppIdentity> list;
        for (int i = 0; i < caseCount; ++i) {
            list.append(static_cast<PlimAppIdentity>(i));
        }
        return list;
    }();
    return cases;
}

PlimEmblemFamily family(PlimAppIdentity identity)
{
    // The limits are running totals of the family sizes: 27, then 27 + 16 = 43. For example,
    // tavrel has the value 35 and is media. The artwork dispatchers subtract the same 27 and 43,
    // so these numbers must change together.
    const int index = static_cast<int>(identity);
    if (index < 27) {
        return PlimEmblemFamily::productivity;
    }
    return index < 43 ? PlimEmblemFamily::media : PlimEmblemFamily::systemNet;
}

std::optional<PlimAppIdentity> resolve(const QString& name)
{
    // A name made only of dots leaves no pieces; the whole name is then used, the filter below
    // removes every character, and the lookup finds nothing.
    const QStringList pieces = name.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    const QString last = pieces.isEmpty() ? name : pieces.last();
    const QString lowered = last.toLower();
    QString kept;
    kept.reserve(lowered.size());
    // Walks code points rather than UTF-16 units, so a letter stored as a surrogate pair is
    // classified whole. "com.example.Ledgerly-Pro" ends up as "ledgerlypro", which the alias table
    // maps to ledgerly.
    for (const char32_t scalar : lowered.toUcs4()) {
        if (QChar::isLetterOrNumber(scalar) || QChar::isMark(scalar)) {
            kept.append(QString::fromUcs4(&scalar, 1));
        }
    }
    for (const auto& alias : kAliases) {
        if (kept == QLatin1String(alias.name)) {
            return alias.identity;
        }
    }
    return fromRawValue(kept);
}

std::optional<PlimAppIdentity> resolveFirst(const std::optional<QString>& bundleIdentifier,
                                            const std::optional<QString>& displayName,
                                            const std::optional<QString>& bundleName, const QString& processName)
{
    // A name that is present but unknown does not end the search; the next one gets its turn.
    for (const auto& candidate : {bundleIdentifier, displayName, bundleName}) {
        if (candidate) {
            if (auto identity = resolve(*candidate)) {
                return identity;
            }
        }
    }
    return resolve(processName);
}

QString processName()
{
    // Linux cuts this name to 15 bytes and ends it with a newline, hence the trimming.
    QFile comm(QStringLiteral("/proc/self/comm"));
    if (comm.open(QIODevice::ReadOnly)) {
        const QString name = QString::fromUtf8(comm.readAll()).trimmed();
        if (!name.isEmpty()) {
            return name;
        }
    }
    return QCoreApplication::applicationFilePath().section(QLatin1Char('/'), -1);
}

std::optional<PlimAppIdentity> current()
{
    const auto nonEmpty = [](const QString& value) {
        return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
    };
    // Without a GUI application both stay empty, and the search starts at the application name.
    std::optional<QString> bundleIdentifier;
    std::optional<QString> displayName;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        bundleIdentifier = nonEmpty(QGuiApplication::desktopFileName());
        displayName = nonEmpty(QGuiApplication::applicationDisplayName());
        // Qt reports the application name as the display name when none was set.
        if (displayName == QCoreApplication::applicationName()) {
            displayName.reset();
        }
    }
    return resolveFirst(bundleIdentifier, displayName, nonEmpty(QCoreApplication::applicationName()), processName());
}

} // namespace PlimAppIdentities
