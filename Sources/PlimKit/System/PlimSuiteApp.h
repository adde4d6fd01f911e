#pragma once

#include <QHashFunctions>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <sys/types.h>

// The maker's desktop applications that make up the suite. Every suite command names its
// sender and target by a PlimSuiteApp, every live tile its publisher; file and
// notification names are derived from the raw value in lower case.
//
// On Linux an application is
//   - installed when a desktop entry "com.korvahn.<lower>.desktop" lies in one of the XDG
//     application folders ($XDG_DATA_HOME/applications, then each of $XDG_DATA_DIRS);
//   - running when its bundle identifier is owned as a name on the session bus (every
//     suite application claims it at start-up), or else when a process of the same user
//     runs an executable of that name.
class PlimSuiteApp {
public:
    enum Case : unsigned char {
        sornet, vantic, fendra, corvel, daskin, ebrill, zindel, kestrin, faylin, gorvath,
        hennet, moskar, irvane, jossel, karnow, lembra, morvik, nastra, obrey, pardun,
        quillan, restal, sabrel, tolvern, tavrel, ulvane, verrin, wexley, lorvane, yarrow,
        gessin, halvex, zorvin, adlen, belvar, cressa, dunmore, elvarn, forsel, galvin,
        harrow, pellory, ismet, jorvik, kellan, lissom, marlo, nerith, oskel
    };
    static constexpr int caseCount = 49;

    constexpr PlimSuiteApp(Case value = tavrel) : m_case(value) { }
    constexpr Case value() const { return m_case; }
    constexpr operator Case() const { return m_case; }

    // The display name ("Tavrel"), also the name the running application shows.
    QString rawValue() const;
    QString id() const { return rawValue(); }
    // rawValue() in lower case ("tavrel"): file and notification names use it.
    QString lowercasedName() const;
    // "com.korvahn." + lowercasedName(); also the application's D-Bus name and desktop-entry name.
    QString bundleIdentifier() const;
    // Name of the glyph that stands for the application in the kit's views and live tiles.
    QString symbolName() const;

    // Exact, case-sensitive match against the 49 raw values.
    static std::optional<PlimSuiteApp> fromRawValue(const QString& rawValue);
    // The 49 applications in declaration order.
    static const QList<PlimSuiteApp>& allCases();

    // JSON form: a string holding the raw value. Decoding accepts only the exact raw values.
    QJsonValue toJson() const { return QJsonValue(rawValue()); }
    static std::optional<PlimSuiteApp> fromJson(const QJsonValue& value);

    // --- The real machine (fresh snapshot on every call; any thread) ---

    // The application folders searched for desktop entries, in order.
    static QStringList applicationDirectories();
    // Path of the first desktop entry found for the application, or nothing.
    std::optional<QString> installedURL() const;
    bool isInstalled() const { return installedURL().has_value(); }
    bool isRunning() const;
    // A process of this user running an executable named like the application (compared
    // without regard to case; a name that merely contains the raw value does not match).
    // `procRoot` is the process information folder.
    std::optional<pid_t> runningProcessID(const QString& procRoot = QStringLiteral("/proc")) const;
    // Brings a running instance to the front (activation request over the session bus) and
    // returns true; otherwise starts the installed application from its desktop entry and
    // returns true; false when it is neither running nor installed. The outcome of the
    // activation or the start itself is not awaited.
    bool launch() const;
    // Starts the installed application from its desktop entry (a new instance, not
    // awaited). False when it is not installed or its program could not be started.
    bool startInstalled() const;

    // The program and arguments of a desktop entry's Exec key, field codes removed.
    // Empty when the entry has no usable Exec line.
    static QStringList desktopEntryCommand(const QString& desktopFilePath);

    // --- Command-line tool of the application (see PlimSuiteCLIBridge) ---

    // Candidate file names of the application's tool, in the order they are tried.
    QStringList cliBinaryNames() const;
    // Path of the tool, or nothing.
    std::optional<QString> cliExecutableURL(const QStringList& extraSearchDirectories = {}) const;
    // cliExecutableURL() with no extra folders found a tool (asks the file system every time).
    bool isCLIAvailable() const { return cliExecutableURL().has_value(); }

private:
    Case m_case;
};

inline size_t qHash(PlimSuiteApp app, size_t seed = 0) noexcept
{
    return qHash(static_cast<unsigned>(app.value()), seed);
}

template <>
struct std::hash<PlimSuiteApp> {
    size_t operator()(PlimSuiteApp app) const noexcept { return std::hash<unsigned>()(app.value()); }
};
