#include "PlimUserDefaultsState.h"

#include "PlimLockFile.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <utility>

// What is said of the changes to a settings file that were never saved: the key lists of the
// messages, the quit's report (in the log, and on standard error unless the application says
// it itself), and the last word at the process's end, which also removes the private copies
// still there.

using namespace PlimUserDefaultsLayer;

namespace PlimUserDefaultsLayer {

// "a, b, c": keys for messages.
QString keyList(const HeldChanges& held)
{
    return held.keys().join(QStringLiteral(", "));
}

} // namespace PlimUserDefaultsLayer

namespace {

// "a, b, c and N more", no more than `most` keys: for standard error, which a reader reads.
QString boundedKeyList(const HeldChanges& held, qsizetype most = 5)
{
    const QStringList keys = held.keys();
    QString list = keys.first(std::min(most, keys.size())).join(QStringLiteral(", "));
    if (keys.size() > most) {
        list += QStringLiteral(" and %1 more").arg(keys.size() - most);
    }
    return list;
}

// Whether the application says itself which settings it could not save.
std::atomic<bool> reportedByApplication { false };

} // namespace

namespace PlimUserDefaultsLayer {

// Says in the log of `appName` where there is one, and on standard error unless the
// application reports it itself, that the keys `held` of the settings at `path` were not
// saved: of those another program's later value stands over, that; of the others, naming the
// holder of its lock, or why the file could not be written. Standard error gets a few keys
// of each at most.
void reportUnsaved(const QString& path, const QString& appName, const HeldChanges& held)
{
    // The log and standard error speak English; looking up the interface language here
    // would read the settings from inside their own machinery.
    const QString lockPath = path + QStringLiteral(".lock");
    QString failureDetail;
    HeldChanges unwritten;
    HeldChanges overwritten;
    {
        QMutexLocker locker(&statesMutex());
        const DefaultsState& state = states()[path];
        if (state.failure) {
            failureDetail = state.failureDetail;
        }
        for (auto entry = held.cbegin(); entry != held.cend(); ++entry) {
            (state.overwritten.contains(entry.key()) ? overwritten : unwritten).insert(entry.key(), entry.value());
        }
    }
    const QString holder = unwritten.isEmpty() ? QString() : PlimLockFile::holderOf(lockPath).text(PlimLanguage::en);
    const auto message = [&](const QString& keys) {
        return holder.isEmpty() && !failureDetail.isEmpty()
            ? QStringLiteral("%1 could not be written (%2): settings changed were not saved: %3").arg(path, failureDetail, keys)
            : QStringLiteral("%1 is held by %2: settings changed while it was held were not saved: %3")
                  .arg(lockPath, holder.isEmpty() ? QStringLiteral("another program") : holder, keys);
    };
    const auto overwrittenMessage = [&](const QString& keys) {
        return QStringLiteral("%1 holds values another program wrote after these settings were changed here: its values stay, and the "
                              "changes made here are not saved: %2")
            .arg(path, keys);
    };
    QByteArray lines;
    if (!unwritten.isEmpty()) {
        if (!appName.isEmpty()) {
            warn(appName, message(keyList(unwritten)));
        }
        lines += message(boundedKeyList(unwritten)).toUtf8() + '\n';
    }
    if (!overwritten.isEmpty()) {
        if (!appName.isEmpty()) {
            warn(appName, overwrittenMessage(keyList(overwritten)));
        }
        lines += overwrittenMessage(boundedKeyList(overwritten)).toUtf8() + '\n';
    }
    if (reportedByApplication || lines.isEmpty()) {
        return;
    }
    std::fwrite(lines.constData(), 1, static_cast<size_t>(lines.size()), stderr);
    std::fflush(stderr);
}

} // namespace PlimUserDefaultsLayer

namespace {

// At the process's end (static destruction, or PlimPaths::endUserDefaults() for a program
// that ends without it), removes the private copies still there and says which changes were
// never saved where no quit said them, those changed after the quit's report too: in the
// log of the application that used the settings (a logger lives through the static
// destructors), and on standard error unless the application reports them itself. Once
// only: what it took is gone for a later call.
void endEveryCopy()
{
    struct Unsaid {
        QString path;
        QString appName;
        HeldChanges held;
    };
    QList<std::shared_ptr<PrivateCopy>> copies;
    QList<Unsaid> unsaid;
    {
        QMutexLocker locker(&statesMutex());
        for (auto state = states().begin(); state != states().end(); ++state) {
            if (state->copy) {
                copies << std::exchange(state->copy, nullptr);
            }
            if (state->held.isEmpty() || std::exchange(state->heldReported, true)) {
                continue;
            }
            // What the quit's report named as it stands now was said.
            HeldChanges changed;
            for (auto entry = state->held.cbegin(); entry != state->held.cend(); ++entry) {
                if (const auto said = state->reported.constFind(entry.key()); said == state->reported.cend() || *said != entry.value()) {
                    changed.insert(entry.key(), entry.value());
                }
            }
            state->reported = state->held;
            if (!changed.isEmpty()) {
                unsaid.append({ state.key(), state->appName, changed });
            }
        }
    }
    for (const Unsaid& left : unsaid) {
        reportUnsaved(left.path, left.appName, left.held);
    }
    // Also where a settings object still holds one.
    for (const std::shared_ptr<PrivateCopy>& copy : copies) {
        copy->remove();
    }
}

struct CopiesAtExit {
    ~CopiesAtExit() { endEveryCopy(); }
};

} // namespace

namespace PlimUserDefaultsLayer {

// Has the copies removed, and the changes no one said unsaved said so, at the process's end.
void registerEndOfProcess()
{
    static CopiesAtExit removedAtExit;
}

} // namespace PlimUserDefaultsLayer

namespace PlimPaths {

QStringList unsavedUserDefaults(const QString& appName)
{
    const QString path = userDefaultsPath(appName);
    QMutexLocker locker(&statesMutex());
    const auto state = states().constFind(path);
    return state == states().cend() ? QStringList() : state->held.keys();
}

QStringList userDefaultsOverwrittenByAnother(const QString& appName)
{
    const QString path = userDefaultsPath(appName);
    QMutexLocker locker(&statesMutex());
    const auto state = states().constFind(path);
    if (state == states().cend()) {
        return {};
    }
    QStringList keys;
    for (const QString& key : state->held.keys()) {
        if (state->overwritten.contains(key)) {
            keys << key;
        }
    }
    return keys;
}

void setUnsavedUserDefaultsReportedByApplication(bool reported)
{
    reportedByApplication = reported;
}

void endUserDefaults()
{
    endEveryCopy();
}

} // namespace PlimPaths
