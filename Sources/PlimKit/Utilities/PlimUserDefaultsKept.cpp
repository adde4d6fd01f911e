#include "PlimUserDefaultsState.h"

#include "PlimUserDefaultsSalvage.h"

#include <utility>

// The changes this process keeps to write into a settings file (made while another program
// kept its lock, while the file could not be written, or left by a killed run): how they are
// told, kept and dropped, and the one rule that settles them against the file as it stands
// when a write comes: a change is written only where the file still holds the value it was
// made over; where another program wrote the key since, that program's value stays, and the
// log says so.

using namespace PlimUserDefaultsLayer;

namespace PlimUserDefaultsLayer {

using PlimUserDefaultsSalvage::junkBecause;
using PlimUserDefaultsSalvage::settingsOfText;
using PlimUserDefaultsSalvage::wholeLinesOf;

// The keys set or removed between `before` and `now`, with their values in `now`.
HeldChanges changesBetween(const QVariantMap& before, const QVariantMap& now)
{
    HeldChanges changes;
    for (auto entry = before.cbegin(); entry != before.cend(); ++entry) {
        if (!now.contains(entry.key())) {
            changes.insert(entry.key(), std::nullopt);
        }
    }
    for (auto entry = now.cbegin(); entry != now.cend(); ++entry) {
        if (const auto was = before.constFind(entry.key()); was == before.cend() || *was != entry.value()) {
            changes.insert(entry.key(), entry.value());
        }
    }
    return changes;
}

// Keeps `changes`, made on a settings object made with `before`, as changes to save: a
// key changed back to what the file held before its first change is none any more.
void keepChanges(DefaultsState& state, const HeldChanges& changes, const QVariantMap& before)
{
    for (auto entry = changes.cbegin(); entry != changes.cend(); ++entry) {
        const QString& key = entry.key();
        // A new change of a key whose earlier one lost to another program's is this
        // program's latest choice, made over that program's value (its base now).
        state.overwritten.remove(key);
        if (!state.held.contains(key)) {
            state.changedFrom.insert(key, before.contains(key) ? HeldValue(before.value(key)) : std::nullopt);
            state.held.insert(key, entry.value());
        } else if (const auto from = state.changedFrom.constFind(key); from != state.changedFrom.cend() && *from == entry.value()) {
            state.held.remove(key);
            state.changedFrom.erase(from);
        } else {
            state.held.insert(key, entry.value());
        }
    }
    if (!changes.isEmpty()) {
        state.heldReported = false;
    }
}

// Drops the kept changes that `written` (the keys and values a write just put in the file)
// holds, as they stand now.
void dropWritten(DefaultsState& state, const HeldChanges& written)
{
    for (auto entry = written.cbegin(); entry != written.cend(); ++entry) {
        if (const auto now = state.held.constFind(entry.key()); now != state.held.cend() && *now == entry.value()) {
            state.held.erase(now);
            state.changedFrom.remove(entry.key());
            state.overwritten.remove(entry.key());
        }
    }
}

// The kept changes a write may put in the file: those of `held` that no later value of
// another program's stands over.
HeldChanges toWrite(const DefaultsState& state)
{
    HeldChanges changes = state.held;
    for (const QString& key : state.overwritten) {
        changes.remove(key);
    }
    return changes;
}

// Takes what a write that succeeded settled (`settled`) into `state`: the changes written
// are saved, those another program's value stands over stay unsaved and are written no
// more (unless changed again since, by another thread), and Qt's cache holds nothing pending.
void takeSettled(DefaultsState& state, const Settled& settled)
{
    dropWritten(state, settled.written);
    for (auto entry = settled.overwritten.cbegin(); entry != settled.overwritten.cend(); ++entry) {
        if (const auto now = state.held.constFind(entry.key()); now != state.held.cend() && *now == settled.held.value(entry.key())) {
            state.overwritten.insert(entry.key());
            state.changedFrom.insert(entry.key(), entry.value());
        }
    }
    state.leftInQtCache.clear();
}

// The keys and values the settings file `path` holds now, read around Qt's per-file cache
// (which may hold the values of a failed write) through a private file in the first folder of
// copyBases() that takes one; empty where there is no file, nullopt where it cannot be read.
std::optional<QVariantMap> valuesOnDisk(const QString& path)
{
    if (!QFileInfo::exists(path)) {
        return QVariantMap();
    }
    const auto content = PlimFileIO::readRegularFile(path, PlimFileIO::OpenOptions { PlimPaths::maxUserDefaultsBytes, true });
    if (!content) {
        return std::nullopt;
    }
    const QByteArray text = junkBecause(*content) ? wholeLinesOf(*content) : *content;
    const QString name = QFileInfo(path).fileName();
    for (const QString& base : copyBases(path)) {
        if (auto values = settingsOfText(base + QLatin1Char('/') + name, text)) {
            return values;
        }
    }
    return std::nullopt;
}

namespace {

// Whether `one` and `other` stand the same in the settings file, where a value read back
// may be of another type than the one set: QSettings writes a list of one string as that
// string and an empty list as no value, and reads them back so.
bool sameInFile(const HeldValue& one, const HeldValue& other)
{
    if (!one || !other) {
        return !one && !other;
    }
    const auto isList = [](const QVariant& value) { return value.metaType().id() == QMetaType::QStringList; };
    return *one == *other || ((isList(*one) || isList(*other)) && one->toStringList() == other->toStringList());
}

} // namespace

// Puts into `file`, an object on the settings file `path` about to write it, the values the
// kept changes and the keys failed writes left in Qt's cache are to leave in the file, by one
// rule: a kept change is written only where the file (`onDisk`, as it stands now) still holds
// the value this program started from (or this change); where another program wrote the key
// since, its value stays. A key set back, or one only in Qt's cache, keeps the file's value. The keys the object
// changed itself (`own`) are its newer choices and are written as they stand.
Settled settleKept(QSettings& file, const QString& path, const HeldChanges& own, const QVariantMap& onDisk)
{
    Settled settled;
    settled.done = true;
    HeldChanges changedFrom;
    QSet<QString> keys;
    {
        QMutexLocker locker(&statesMutex());
        const DefaultsState& state = states()[path];
        settled.held = state.held;
        changedFrom = state.changedFrom;
        keys = state.leftInQtCache;
        for (const QString& key : toWrite(state).keys()) {
            keys.insert(key);
        }
        for (const QString& key : state.overwritten) {
            settled.held.remove(key);
        }
    }
    for (const QString& key : std::as_const(keys)) {
        if (own.contains(key)) {
            continue;
        }
        const HeldValue found = onDisk.contains(key) ? HeldValue(onDisk.value(key)) : std::nullopt;
        HeldValue value = found;
        if (const auto kept = settled.held.constFind(key); kept != settled.held.cend()) {
            // Where the file holds this very change already, it is saved.
            if (const auto base = changedFrom.constFind(key); base == changedFrom.cend() || sameInFile(*base, found) || sameInFile(*kept, found)) {
                value = *kept;
                settled.written.insert(key, value);
            } else {
                settled.overwritten.insert(key, found);
            }
        }
        if (value) {
            file.setValue(key, *value);
        } else {
            file.remove(key);
        }
        settled.touched.insert(key);
    }
    return settled;
}

// Says in the log of `appName` that another program wrote the keys `overwritten` since this program
// changed them, so its values stay and this program's changes are not saved.
void sayOverwritten(const QString& path, const QString& appName, const HeldChanges& overwritten)
{
    if (!overwritten.isEmpty() && !appName.isEmpty()) {
        warn(appName, QStringLiteral("%1 was changed by another program since these settings were changed here: its values stay, and "
                                     "the changes made here are not saved: %2")
                          .arg(path, keyList(overwritten)));
    }
}

} // namespace PlimUserDefaultsLayer
