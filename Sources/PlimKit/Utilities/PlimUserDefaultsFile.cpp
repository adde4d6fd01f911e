#include "PlimPaths.h"

#include "PlimAppLogger.h"
#include "PlimFileIO.h"
#include "PlimLockFile.h"
#include "PlimQuitDeadline.h"
#include "PlimUserDefaultsSalvage.h"
#include "PlimUserDefaultsState.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QMutex>
#include <QMap>

#include <atomic>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

// The settings file's machinery behind PlimPaths::userDefaults(): the settings object it
// hands out (UserDefaultsFile), what is judged of the file before QSettings reads it and set
// aside when it is damaged, the wait for its lock, what a settings object is made on (the
// file, a private copy while another program keeps the lock, or memory), and the write of
// the kept changes into the file once it can take them. The state it shares with the other
// parts of the settings layer, and what each of them holds: PlimUserDefaultsState.h.

using namespace PlimUserDefaultsLayer;

namespace PlimUserDefaultsLayer {

QMutex& statesMutex()
{
    static auto* mutex = new QMutex; // outlives the last settings object
    return *mutex;
}

QHash<QString, DefaultsState>& states()
{
    static auto* all = new QHash<QString, DefaultsState>;
    return *all;
}

void warn(const QString& appName, const QString& warning)
{
    PlimAppLogger::shared(appName).warn(warning, QStringLiteral("settings"));
}

void warnAll(const QStringList& warnings, const QString& appName)
{
    for (const QString& warning : warnings) {
        warn(appName, warning);
    }
}

} // namespace PlimUserDefaultsLayer

namespace {

using PlimUserDefaultsSalvage::junkBecause;
using PlimUserDefaultsSalvage::settingsOfText;
using PlimUserDefaultsSalvage::wholeLinesOf;

// Where a settings object lies when no private copy can be made anywhere: below a device
// file, where QSettings can never make its folder, so that a write fails at once (status
// AccessError) without touching the settings file or its lock.
constexpr QLatin1StringView unreachableFolder("/dev/null");

void clearLock(const QString& lockPath, QStringList& warnings)
{
    for (const PlimLockFile::SetAside& found : PlimLockFile::clearImpossible(lockPath)) {
        warnings << found.logLine();
    }
}

// What stands at a settings file, judged before QSettings reads it.
struct Judgement {
    // What was judged (lstat): only that very thing is set aside.
    struct stat seen {};
    // Why it is no file to read (it would hold QSettings, or be read as junk); none when fit.
    std::optional<QString> reason;
    // Whether that is its bytes (junk text): then its whole lines are `whole`, and it stays in
    // place while another program keeps the lock, to be set aside once it is free.
    bool damaged = false;
    QByteArray whole;
    // The settings of its whole lines, once it was set aside.
    std::optional<QVariantMap> setAside;
};

// Judges the settings file `path`: what QSettings would wait on or read for minutes (no
// regular file, too large), or read as junk. A file judged fit (or damaged) is read again
// only when it changed.
Judgement judge(const QString& path)
{
    Judgement judged;
    if (::lstat(QFile::encodeName(path).constData(), &judged.seen) != 0) {
        return judged;
    }
    // A link is followed, as QSettings follows it; what is set aside is the link.
    const auto file = PlimFileIO::openRegularFile(path, PlimFileIO::OpenOptions { PlimPaths::maxUserDefaultsBytes, true });
    if (!file) {
        if (file.error().kind != PlimFileIO::FileError::Kind::system) {
            judged.reason = file.error().kind == PlimFileIO::FileError::Kind::notRegular
                ? QStringLiteral("is not a regular file")
                : QStringLiteral("is larger than %1 bytes, more than settings ever are").arg(PlimPaths::maxUserDefaultsBytes);
        }
        return judged;
    }
    {
        QMutexLocker locker(&statesMutex());
        const DefaultsState& state = states()[path];
        if (state.fitKnown && PlimFileIO::sameVersion(state.fit, file->info())) {
            return judged;
        }
        if (state.damagedKnown && PlimFileIO::sameVersion(state.damaged, file->info())) {
            judged.reason = state.damagedReason;
            judged.damaged = true;
            judged.whole = state.damagedWhole;
            return judged;
        }
    }
    const auto content = PlimFileIO::readOpenedFile(*file, PlimPaths::maxUserDefaultsBytes);
    if (!content) {
        return judged;
    }
    judged.reason = junkBecause(*content);
    QMutexLocker locker(&statesMutex());
    DefaultsState& state = states()[path];
    if (!judged.reason) {
        state.fit = file->info();
        state.fitKnown = true;
        return judged;
    }
    judged.damaged = true;
    judged.whole = wholeLinesOf(*content);
    state.damaged = file->info();
    state.damagedKnown = true;
    state.damagedReason = *judged.reason;
    state.damagedWhole = judged.whole;
    return judged;
}

// Sets the settings file `path` aside as `judged` found it unfit, and says so in `warnings`;
// `judged.setAside` is then the settings of its lines that were whole text (none for a file
// that is no regular one or too large).
void setAsideJudged(const QString& path, Judgement& judged, QStringList& warnings)
{
    if (!judged.reason) {
        return;
    }
    const auto moved = PlimFileIO::setAside(path, &judged.seen);
    if (!moved) {
        warnings << QStringLiteral("%1 %2 but cannot be set aside (%3)").arg(path, *judged.reason, moved.error().message);
        return;
    }
    if (!*moved) {
        return;
    }
    judged.setAside = settingsOfText(path, judged.whole).value_or(QVariantMap());
    QString warning = QStringLiteral("%1 %2; it was set aside as %3 and new settings are used").arg(path, *judged.reason, QFileInfo(**moved).fileName());
    if (!judged.setAside->isEmpty()) {
        warning += QStringLiteral(", with the %1 settings of it that were whole").arg(judged.setAside->size());
    }
    warnings << warning;
    judged.reason.reset();
}

// Judges the settings file `path` and its lock before a settings object is made: what can
// never be a settings file to read (no regular file, too large) is set aside at once, and
// what can never be or stays a lock at its lock path, each with a warning. A damaged file is
// only judged: it is set aside once its lock is free (setAsideDamaged()).
Judgement prepare(const QString& path, const QString& appName)
{
    QStringList warnings;
    Judgement judged = judge(path);
    if (!judged.damaged) {
        setAsideJudged(path, judged, warnings);
    }
    clearLock(path + QStringLiteral(".lock"), warnings);
    warnAll(warnings, appName);
    return judged;
}

// Sets a damaged settings file aside, its lock being free: its whole lines are then written
// into the fresh file with what is written next.
void setAsideDamaged(const QString& path, Judgement& judged, const QString& appName)
{
    if (!judged.damaged) {
        return;
    }
    QStringList warnings;
    setAsideJudged(path, judged, warnings);
    warnAll(warnings, appName);
}

// How long a settings object waits for a lock another program keeps (QSettings would wait
// without end, on whichever thread writes: the main thread at the quit).
constexpr int lockWaitMilliseconds = 2000;

// Whether QSettings can take the lock at `lockPath` now, waiting for it until `deadline`
// (never past the quit's); what stays a lock is cleared at every try, as the library lock
// does.
bool lockComesFree(const QString& lockPath, QDeadlineTimer deadline, const QString& appName)
{
    const QByteArray native = QFile::encodeName(lockPath);
    bool comesFree = false;
    bool firstTry = true;
    // Takes a stale lock this user may remove, as QSettings would.
    QLockFile probe(lockPath);
    const PlimLockFile::LockWait waited = PlimLockFile::tryLockWithin(probe, PlimQuitDeadline::within(deadline), [&] {
        if (!std::exchange(firstTry, false)) {
            QStringList warnings;
            clearLock(lockPath, warnings);
            warnAll(warnings, appName);
        }
        struct stat seen {};
        if (::lstat(native.constData(), &seen) != 0) {
            comesFree = true;
            return false;
        }
        // A lock of this process is another thread's write of a moment.
        if (const auto content = PlimFileIO::readRegularFile(lockPath, PlimLockFile::maxBytes)) {
            if (const auto holder = PlimLockFile::parseHolder(*content); holder && holder->pid == QCoreApplication::applicationPid()) {
                comesFree = true;
                return false;
            }
        }
        return true;
    });
    // QSettings fails at once too where the lock cannot be made.
    return waited != PlimLockFile::LockWait::held || comesFree;
}

// The settings object userDefaults() hands out: it leaves its keys and values behind as
// the last ones used of its file, and made while another program keeps the lock (on a
// private copy or in memory), the keys it changed as keys to save. Made on the file itself,
// it writes it when it goes, and where that fails (no space, no permission), keeps the keys
// it changed as keys to save too; where it succeeds, the kept keys it showed are saved.
class UserDefaultsFile final : public QSettings {
public:
    // How an object made on the file itself takes a failed write: as changes to keep, or
    // (the object that writes the kept changes) left to its maker.
    enum class OnFailure { keep, leave };

    UserDefaultsFile(const QString& file, QString path, std::shared_ptr<PrivateCopy> copy = nullptr, bool tracked = false,
                     QString appName = {}, OnFailure onFailure = OnFailure::keep)
        : QSettings(file, QSettings::IniFormat)
        , m_path(std::move(path))
        , m_appName(std::move(appName))
        , m_copy(std::move(copy))
        , m_tracked(tracked || m_copy)
        , m_keepsFailure(file == m_path && !m_tracked && onFailure == OnFailure::keep)
    {
        if (m_tracked || m_keepsFailure) {
            m_before = values();
        }
    }

    ~UserDefaultsFile() override
    {
        bool failed = false;
        const HeldChanges own = m_tracked || m_keepsFailure ? changesBetween(m_before, values()) : HeldChanges();
        Settled settled;
        if (m_keepsFailure) {
            settled = settleBeforeWrite(own);
            sync();
            failed = status() != QSettings::NoError;
        }
        remember(failed, own, settled);
        if (m_copy) {
            // Into the copy while its folder is sure to be there.
            sync();
        }
    }

    QVariantMap values() const
    {
        QVariantMap values;
        for (const QString& key : allKeys()) {
            values.insert(key, value(key));
        }
        return values;
    }

    // Shows `values` with `held` over them, as what it was made with.
    void seed(const QVariantMap& values, const HeldChanges& held)
    {
        for (auto entry = values.cbegin(); entry != values.cend(); ++entry) {
            setValue(entry.key(), entry.value());
        }
        apply(held);
        m_before = this->values();
        m_seeded = held;
    }

    // Leaves its values as the last used, and the keys it changed (`own`) as changes to keep
    // where they were not written (`failed`: its write of the file failed); its write having
    // succeeded, what it settled of the kept changes (`settled`) and its own changes of kept
    // keys are saved.
    void remember(bool failed, const HeldChanges& own, const Settled& settled) const
    {
        QVariantMap now = values();
        const HeldChanges changes = m_tracked || failed ? own : HeldChanges();
        bool retry = false;
        HeldChanges overwritten;
        {
            QMutexLocker locker(&statesMutex());
            DefaultsState& state = states()[m_path];
            keepChanges(state, changes, m_before);
            if (m_keepsFailure && failed) {
                // Qt keeps what this write could not put in the file, to write it next time.
                for (auto entry = own.cbegin(); entry != own.cend(); ++entry) {
                    state.leftInQtCache.insert(entry.key());
                }
                state.leftInQtCache.unite(settled.touched);
            } else if (m_keepsFailure) {
                if (settled.done) {
                    const qsizetype overwrittenBefore = state.overwritten.size();
                    takeSettled(state, settled);
                    if (state.overwritten.size() != overwrittenBefore) {
                        overwritten = settled.overwritten;
                    }
                } else if (!m_seeded.isEmpty()) {
                    HeldChanges written;
                    for (auto entry = m_seeded.cbegin(); entry != m_seeded.cend(); ++entry) {
                        written.insert(entry.key(), now.contains(entry.key()) ? HeldValue(now.value(entry.key())) : std::nullopt);
                    }
                    dropWritten(state, written);
                }
                // A kept key it changed itself is written with this program's newest choice
                // (not one another thread kept after it was made).
                const HeldChanges& known = settled.done ? settled.held : m_seeded;
                for (auto entry = own.cbegin(); entry != own.cend(); ++entry) {
                    if (const auto kept = state.held.constFind(entry.key()); kept != state.held.cend()
                        && (state.overwritten.contains(entry.key()) || (known.contains(entry.key()) && *kept == known.value(entry.key())))) {
                        state.held.erase(kept);
                        state.changedFrom.remove(entry.key());
                        state.overwritten.remove(entry.key());
                    }
                }
                if (state.held.isEmpty()) {
                    state.failure.reset();
                }
            }
            state.lastUsed = std::move(now);
            state.used = true;
            retry = !toWrite(state).isEmpty() && !std::exchange(state.retrying, true);
        }
        // Once they are kept: the log names those that are.
        if (failed && !changes.isEmpty()) {
            noteFailedWrite(m_path, m_appName, changes);
        }
        sayOverwritten(m_path, m_appName, overwritten);
        if (retry) {
            askRetry(m_path, m_appName);
        }
    }

    // Settles the kept changes and what failed writes left in Qt's cache before its write
    // of the file (settleKept()), where there are any and the file can be read.
    Settled settleBeforeWrite(const HeldChanges& own)
    {
        {
            QMutexLocker locker(&statesMutex());
            const DefaultsState& state = states()[m_path];
            if (toWrite(state).isEmpty() && state.leftInQtCache.isEmpty()) {
                return {};
            }
        }
        const auto onDisk = valuesOnDisk(m_path);
        return onDisk ? settleKept(*this, m_path, own, *onDisk) : Settled();
    }

    // Writes the values of `kept` (the whole settings of the file set aside), then those this
    // process last used, that the fresh file lacks.
    void carryOver(const QVariantMap& kept)
    {
        QVariantMap lastUsed;
        {
            QMutexLocker locker(&statesMutex());
            const DefaultsState& state = states()[m_path];
            if (state.used) {
                lastUsed = state.lastUsed;
            }
        }
        for (const QVariantMap* values : std::initializer_list<const QVariantMap*> { &kept, &lastUsed }) {
            for (auto entry = values->cbegin(); entry != values->cend(); ++entry) {
                if (!contains(entry.key())) {
                    setValue(entry.key(), entry.value());
                }
            }
        }
    }

    // Sets or removes each of `held`.
    void apply(const HeldChanges& held)
    {
        for (auto entry = held.cbegin(); entry != held.cend(); ++entry) {
            if (entry.value()) {
                setValue(entry.key(), *entry.value());
            } else {
                remove(entry.key());
            }
        }
    }

private:
    QString m_path;
    QString m_appName;
    std::shared_ptr<PrivateCopy> m_copy;
    bool m_tracked = false;
    bool m_keepsFailure = false;
    QVariantMap m_before;
    HeldChanges m_seeded;
};

// Writes the changes this process keeps for the settings at `path` (made while another
// program kept the lock, while the file could not be written, or left by a killed run) into
// the file, its lock just found free, by settleKept()'s rule: merged with what other programs
// wrote there meanwhile (QSettings writes only the keys it changed), and never over a value
// another program wrote since; those stay unsaved and are logged. Drops the copy and the left
// copies once nothing is left to write. Returns whether all that could be written was.
bool saveHeld(const QString& path, const QString& appName, const std::optional<QVariantMap>& setAside)
{
    HeldChanges held;
    bool settling = false;
    {
        QMutexLocker locker(&statesMutex());
        const DefaultsState& state = states()[path];
        held = toWrite(state);
        settling = !held.isEmpty() || !state.leftInQtCache.isEmpty();
    }
    bool written = true;
    Settled settled;
    if (settling) {
        // A file set aside is written afresh from its whole lines.
        const auto onDisk = setAside ? setAside : valuesOnDisk(path);
        written = onDisk.has_value();
        if (onDisk) {
            UserDefaultsFile file(path, path, nullptr, false, appName, UserDefaultsFile::OnFailure::leave);
            if (setAside) {
                file.carryOver(*setAside);
            }
            settled = settleKept(file, path, {}, *onDisk);
            file.sync();
            written = file.status() == QSettings::NoError;
        }
    }
    if (!written) {
        noteFailedWrite(path, appName, held);
    }
    std::shared_ptr<PrivateCopy> dropped;
    bool keptInMemory = false;
    bool wasFailing = false;
    bool givenUp = false;
    bool saidUnwritten = true;
    bool retry = false;
    QStringList adopted;
    {
        QMutexLocker locker(&statesMutex());
        DefaultsState& state = states()[path];
        givenUp = state.copy || state.inMemory;
        wasFailing = state.failure.has_value();
        if (written) {
            // Not a value another thread changed meanwhile: that one is saved next time.
            takeSettled(state, settled);
            state.freeUnwrittenSaid = false;
        } else {
            state.leftInQtCache.unite(settled.touched);
            saidUnwritten = std::exchange(state.freeUnwrittenSaid, true);
        }
        if (toWrite(state).isEmpty()) {
            dropped = std::exchange(state.copy, nullptr);
            keptInMemory = std::exchange(state.inMemory, false);
            adopted = std::exchange(state.adopted, {});
            if (state.held.isEmpty()) {
                state.failure.reset();
            }
        } else {
            retry = !std::exchange(state.retrying, true);
        }
    }
    for (const QString& folder : adopted) {
        PlimFileIO::removeTreeWithoutFollowingLinks(folder);
    }
    const QString lockPath = path + QStringLiteral(".lock");
    if (!written) {
        if (givenUp && !saidUnwritten) {
            warn(appName, QStringLiteral("%1 is free again, but the settings changed while it was held could not be written: %2").arg(lockPath, keyList(held)));
        }
    } else if (!settled.written.isEmpty() && wasFailing) {
        warn(appName, QStringLiteral("%1 is written again: the settings kept since its writes failed are saved: %2").arg(path, keyList(settled.written)));
    } else if (!settled.written.isEmpty() || dropped || keptInMemory) {
        warn(appName, settled.written.isEmpty()
                          ? QStringLiteral("%1 is free again: settings are saved again").arg(lockPath)
                          : QStringLiteral("%1 is free again: the settings changed while it was held are saved: %2").arg(lockPath, keyList(settled.written)));
    }
    sayOverwritten(path, appName, settled.overwritten);
    if (retry) {
        askRetry(path, appName);
    }
    // The folder goes with the last settings object made on it.
    return written;
}

// What a settings object is made on now.
struct Target {
    QString file;
    std::shared_ptr<PrivateCopy> copy = nullptr;
    // Kept in memory: made on a file that cannot be, showing `values` with the held changes.
    bool inMemory = false;
    QVariantMap values = {};
};

// What the settings at `path` are read from and written to now: `path`, or while another
// program keeps its lock past lockWaitMilliseconds, a copy of it in a private folder for
// this process, so that no write waits, or where no copy can be made, memory. The keys
// changed meanwhile are written to the file at the first call that finds the lock free.
// The log says when the lock is given up on, and again when it is free. A damaged file
// (`judged`) is set aside once the lock is free; until then it stays, and its whole lines
// are read.
Target settingsFileNow(const QString& path, const QString& appName, Judgement& judged)
{
    const QString lockPath = path + QStringLiteral(".lock");
    bool holding = false;
    bool givenUp = false;
    std::shared_ptr<PrivateCopy> copy;
    {
        QMutexLocker locker(&statesMutex());
        const DefaultsState& state = states()[path];
        copy = state.copy;
        givenUp = copy || state.inMemory;
        holding = !toWrite(state).isEmpty() || !state.leftInQtCache.isEmpty();
    }
    // Once the lock was given up on, each call only looks again.
    if (lockComesFree(lockPath, QDeadlineTimer(givenUp ? 0 : lockWaitMilliseconds), appName)) {
        setAsideDamaged(path, judged, appName);
        if (holding || givenUp) {
            saveHeld(path, appName, judged.setAside);
        }
        return { path };
    }
    if (copy) {
        return { copy->filePath(), copy };
    }
    QByteArray text;
    if (judged.damaged) {
        text = judged.whole;
    } else if (const auto content = PlimFileIO::readRegularFile(path, PlimFileIO::OpenOptions { PlimPaths::maxUserDefaultsBytes, true })) {
        text = *content;
    }
    registerEndOfProcess();
    std::shared_ptr<PrivateCopy> made;
    bool inMemory = false;
    {
        QMutexLocker locker(&statesMutex());
        inMemory = states()[path].inMemory;
    }
    if (!inMemory) {
        made = makeCopy(path, text);
    }
    HeldChanges held;
    bool saidBefore = true;
    {
        QMutexLocker locker(&statesMutex());
        DefaultsState& state = states()[path];
        if (state.copy) {
            // Another thread made one meanwhile.
            return { state.copy->filePath(), state.copy };
        }
        if (made) {
            state.copy = made;
        } else {
            saidBefore = std::exchange(state.inMemory, true);
        }
        held = toWrite(state);
    }
    const QString holder = PlimLockFile::holderOf(lockPath).text(PlimLanguage::en);
    QString said;
    if (made) {
        if (!held.isEmpty()) {
            // The copy shows what this process changed and has not saved yet.
            UserDefaultsFile(made->filePath(), path).apply(held);
        }
        said = QStringLiteral("%1 is held by %2: settings changed while it holds them are saved once it is free").arg(lockPath, holder);
    } else if (!saidBefore) {
        said = QStringLiteral("%1 is held by %2, and no private copy of the settings can be made (in %3): settings changed while it "
                              "holds them are kept in memory and saved once it is free")
                   .arg(lockPath, holder, copyBases(path).join(QStringLiteral(", ")));
    }
    if (!said.isEmpty() && judged.damaged) {
        said += QStringLiteral("; %1 %2 and stays until then, and the %3 settings of it that are whole are used")
                    .arg(path, *judged.reason)
                    .arg(settingsOfText(path, judged.whole).value_or(QVariantMap()).size());
    }
    if (!said.isEmpty()) {
        warn(appName, said);
    }
    if (made) {
        return { made->filePath(), made };
    }
    // Each object on a file of its own (QSettings shares what objects on one file hold), read
    // from the file (judged fit) or the whole lines of a damaged one, each time anew.
    static std::atomic<int> objectsInMemory;
    Target inMemoryTarget { QStringLiteral("%1/%2/%3").arg(unreachableFolder).arg(++objectsInMemory).arg(QFileInfo(path).fileName()), nullptr, true, {} };
    if (judged.damaged) {
        inMemoryTarget.values = settingsOfText(path, judged.whole).value_or(QVariantMap());
    } else if (!judged.reason) {
        const QSettings file(path, QSettings::IniFormat);
        for (const QString& key : file.allKeys()) {
            inMemoryTarget.values.insert(key, file.value(key));
        }
    }
    return inMemoryTarget;
}

} // namespace

namespace PlimUserDefaultsLayer {

// Tries to write the changes kept for the settings at `path` once, without waiting for a lock
// another program keeps, as the next settings object made would (saveHeld()).
void retryKept(const QString& path, const QString& appName)
{
    {
        QMutexLocker locker(&statesMutex());
        if (toWrite(states()[path]).isEmpty()) {
            return;
        }
    }
    Judgement judged = prepare(path, appName);
    if (lockComesFree(path + QStringLiteral(".lock"), QDeadlineTimer(0), appName)) {
        setAsideDamaged(path, judged, appName);
        saveHeld(path, appName, judged.setAside);
    }
}

} // namespace PlimUserDefaultsLayer

namespace PlimPaths {

std::unique_ptr<QSettings> userDefaults(const QString& appName)
{
    const QString path = userDefaultsPath(appName);
    {
        QMutexLocker locker(&statesMutex());
        states()[path].appName = appName;
    }
    Judgement judged = prepare(path, appName);
    adoptLeftCopies(path, appName);
    const Target target = settingsFileNow(path, appName, judged);
    auto settings = std::make_unique<UserDefaultsFile>(target.file, path, target.copy, target.inMemory, appName);
    if (!target.copy) {
        HeldChanges held;
        {
            QMutexLocker locker(&statesMutex());
            held = toWrite(states()[path]);
        }
        // On the file while changes it could not take are kept: they show, and its write
        // saves them (where the file still holds what they were made over).
        if (target.inMemory || !held.isEmpty()) {
            settings->seed(target.values, held);
        }
    }
    if (judged.setAside) {
        settings->carryOver(*judged.setAside);
    }
    return settings;
}

bool saveHeldUserDefaults(const QString& appName, QDeadlineTimer deadline)
{
    const QString path = userDefaultsPath(appName);
    bool writing = false;
    {
        QMutexLocker locker(&statesMutex());
        const auto state = states().constFind(path);
        if (state == states().cend() || state->held.isEmpty()) {
            return true;
        }
        // Only changes another program's later values stand over: nothing to write.
        writing = !toWrite(*state).isEmpty() || !state->leftInQtCache.isEmpty();
    }
    if (writing) {
        Judgement judged = prepare(path, appName);
        if (lockComesFree(path + QStringLiteral(".lock"), deadline, appName)) {
            setAsideDamaged(path, judged, appName);
            saveHeld(path, appName, judged.setAside);
        }
    }
    HeldChanges unsaved;
    {
        QMutexLocker locker(&statesMutex());
        DefaultsState& state = states()[path];
        unsaved = state.held;
        state.heldReported = true;
        state.reported = state.held;
    }
    if (unsaved.isEmpty()) {
        return true;
    }
    reportUnsaved(path, appName, unsaved);
    return false;
}

} // namespace PlimPaths
