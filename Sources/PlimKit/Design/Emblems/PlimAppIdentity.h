#pragma once

#include <QList>
#include <QString>

#include <optional>

// Every product of the maker's suite for which the kit draws an emblem, grouped by
// artwork family in declaration order: productivity (27), media (16), system and
// network (32). The raw id of a case is its name (lower-case ASCII letters).
enum class PlimAppIdentity : int {
    // productivity family
    notara, ledgerly, plannix, taskvale, docuvio, slidemint, sheetora, mailnest, calendo, formwise, scribbo,
    mindloom, clipvault, pagecraft, signly, invoira, timetrak, focusly, habitra, contacto, journo, budgetra, quotix,
    deskpad, snipora, boardly, ideaforge,
    // media family
    pixlume, audiora, vidmora, podnest, tunevale, framely, castory, comicra, tavrel, photarc, beatloom, streamix,
    lyricon, radiona, reelcut, screenly,
    // system and network family
    diskorb, netsentry, memora, cpuvane, vaultkey, shieldon, portscout, wifilume, backupra, cleanora, procvue,
    logvane, firewarden, dnsora, packetra, syncbridge, cloudmesh, termina, sshnest, battera, thermix, fanwise,
    usbscope, bluelink, printly, driveguard, uptimer, pingora, vpnest, passkeep, updatra, bootly,

    // The former name of the photo application, kept as a synonym (not a case of its own).
    pixlens = pixlume,
};

enum class PlimEmblemFamily { productivity, media, systemNet };

namespace PlimAppIdentities {

inline constexpr int caseCount = 75;

// The raw id ("tavrel").
QString rawValue(PlimAppIdentity identity);
// Exact, case-sensitive match of a raw id.
std::optional<PlimAppIdentity> fromRawValue(const QString& rawValue);
// The 75 cases in declaration order.
const QList<PlimAppIdentity>& allCases();
PlimEmblemFamily family(PlimAppIdentity identity);

// Maps a bundle identifier, an application name or a process name to an identity: the
// last non-empty "."-separated piece (the whole name when there is none), lower-cased,
// keeping only Unicode letters, marks and numbers; then the alias names, then the raw ids.
std::optional<PlimAppIdentity> resolve(const QString& name);

// The first of the four names that resolves: bundle identifier, display name, bundle
// name, then the process name.
std::optional<PlimAppIdentity> resolveFirst(const std::optional<QString>& bundleIdentifier,
                                            const std::optional<QString>& displayName,
                                            const std::optional<QString>& bundleName, const QString& processName);

// The running process's identity, worked out anew on every call: the desktop file name
// (the application's bundle identifier, e.g. "com.korvahn.tavrel"), the application's
// display name, its name, then the process name.
std::optional<PlimAppIdentity> current();

// The name of the running process as the kernel knows it.
QString processName();

} // namespace PlimAppIdentities
