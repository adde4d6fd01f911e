#pragma once

#include "ReadLibraryStore.h"

#include <QByteArray>
#include <QHash>
#include <QLockFile>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// File access shared by the library and annotation stores over one storage directory:
//  - whole-file reads that remember which version of a file was read and whether it decoded;
//  - the one cross-process lock file of the directory (.library.lock);
//  - atomic writes that first rename an existing file aside ("<name>.corrupt-<UTC time>",
//    with a warning in the log) when it does not decode, so no data is ever overwritten
//    unseen.
// Not thread-safe by itself: each store calls it under its own mutex.
class ReadLibraryFiles {
public:
    // Identity of one version of a file on disk.
    struct Version {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = -1;
        qint64 modifiedNanoseconds = 0;
        bool operator==(const Version& other) const = default;
    };

    struct ReadOutcome {
        ReadLibraryLoadStatus status = ReadLibraryLoadStatus::missing;
        // The file's bytes. For a large file they live in `storage` (a mapping made for
        // this read), so `bytes` must not outlive the outcome.
        QByteArray bytes;
        std::shared_ptr<char> storage;
        Version version;
        // Why the file is unreadable or damaged, for messages; empty otherwise.
        QString problem;
    };

    using Validator = std::function<bool(const QByteArray&)>;

    explicit ReadLibraryFiles(QString directory);

    const QString& directory() const { return m_directory; }
    QString path(const QString& name) const;
    bool exists(const QString& name) const;

    // Largest library file read; a larger one is reported unreadable (and never replaced).
    // No write ever produces a larger file: one that would is refused and the old file stays.
    static constexpr qint64 maxFileBytes = qint64(1) << 30;
    // The limit of this object (maxFileBytes unless lowered, e.g. by tests).
    qint64 fileSizeLimit() const { return m_maxFileBytes; }
    void setFileSizeLimit(qint64 bytes) { m_maxFileBytes = bytes; }

    // Reads the whole file. Anything but a regular file (a FIFO, a device, a folder) is
    // damaged, found without blocking. With `opening` set ('[' or '{'), a file whose first
    // byte after white space (and a byte-order mark) is anything else is damaged too, found
    // without reading the rest of it.
    ReadOutcome read(const QString& name, char opening = 0);
    // Opens `name` as read() does, only when the version there is the one this object last
    // saw decode whole (read or written), so that its records can be copied into a new file
    // without decoding them: a descriptor the caller closes, or -1.
    int openKnownDecodable(const QString& name);
    // Records whether the version returned by read() decoded, and logs one that did not.
    void noteDecoded(const QString& name, const ReadOutcome& outcome, bool decoded, const QString& error = {});
    // Records a read that found the file damaged or unreadable (for problem()).
    void noteUnloaded(const QString& name, const ReadOutcome& outcome);

    // What went wrong with `name` at its last read, or with the last failed lock or write:
    // a short text with the system's reason ("No space left on device"); empty when none.
    QString problem(const QString& name) const { return m_problems.value(name); }
    // The last failed lock's or write's (the lock's worded in the interface language of the
    // call).
    QString lastFailure() const { return m_lastFailure.text(); }
    const ReadLibraryFailure& lastFailureReason() const { return m_lastFailure; }
    // Whether the last failed write was refused because the document would have been larger
    // than fileSizeLimit() (nothing was written then, the old file stayed as it was).
    bool lastFailureWasSizeLimit() const { return m_lastFailureWasSizeLimit; }
    // The copy an earlier write set `name` aside as ("<name>.corrupt-..."), forgotten once
    // taken; empty when none was made since the last call.
    QString takeSetAsideCopy(const QString& name) { return m_setAsideCopies.take(name); }

    // Asked between two records of a streamed load: once it says so the load stops.
    using StopRequested = std::function<bool()>;

    // Reads and decodes a file holding one JSON array of records, remembering whether it
    // decoded. Empty unless `status` ends up `loaded`.
    // With `skipBodies` the records' bodies are checked but not kept (see
    // ReadJsonReader::setSkipsBodies).
    // The file is decoded as it is read, a window at a time: no copy of it is held.
    template <typename T>
    QList<T> loadList(const QString& name, ReadLibraryLoadStatus& status, bool skipBodies = false)
    {
        return *loadListUnlessStopped<T>(name, status, skipBodies, {});
    }
    // As loadList(), stopping between two records once `stopRequested` says so: then
    // nullopt, `status` is left as it was and nothing is learnt or remembered of the file.
    template <typename T>
    std::optional<QList<T>> loadListUnlessStopped(const QString& name, ReadLibraryLoadStatus& status, bool skipBodies,
                                                  const StopRequested& stopRequested)
    {
        QList<T> list;
        const bool read = visitList<T>(
            name, status, skipBodies, [&list](T&& record) { list.append(std::move(record)); }, stopRequested);
        if (!read) {
            return std::nullopt;
        }
        if (status != ReadLibraryLoadStatus::loaded) {
            return QList<T>();
        }
        return list;
    }
    // As loadList(), handing each record to `take` in file order instead of keeping a list.
    // The whole file is checked before this returns: unless `status` ends up `loaded`, the
    // records taken must be dropped. With `stopRequested`, as loadListUnlessStopped():
    // false when it stopped (drop the records taken), true otherwise.
    template <typename T>
    bool visitList(const QString& name, ReadLibraryLoadStatus& status, bool skipBodies,
                   const std::function<void(T&&)>& take, const StopRequested& stopRequested = {})
    {
        std::optional<std::expected<void, ReadDecodeError>> decoded;
        bool stopped = false;
        const ReadOutcome outcome = readStreamed(name, '[', [&](ReadJsonReader& reader) {
            reader.setSkipsBodies(skipBodies);
            decoded = ReadModelCoding::readArrayFrom<T>(reader, [&](T&& record) {
                take(std::move(record));
                if (stopRequested && stopRequested()) {
                    stopped = true;
                    reader.fail(QStringLiteral("stopped"));
                }
            });
        });
        if (stopped) {
            return false;
        }
        status = outcome.status;
        if (outcome.status != ReadLibraryLoadStatus::loaded) {
            noteUnloaded(name, outcome);
            return true;
        }
        noteDecoded(name, outcome, decoded->has_value(), *decoded ? QString() : decoded->error().message);
        if (!*decoded) {
            status = ReadLibraryLoadStatus::undecodable;
        }
        return true;
    }
    // Opens the file as read() does and hands a reader streaming its bytes to `decode`.
    // The outcome carries no bytes; it is `unreadable` when reading failed part way.
    ReadOutcome readStreamed(const QString& name, char opening, const std::function<void(ReadJsonReader&)>& decode);

    // The names of the copies `name` was set aside as ("<name>.corrupt-..."), whatever they
    // are (files, links, FIFOs), sorted; nullopt when the directory cannot be listed.
    std::optional<QStringList> setAsideCopies(const QString& name) const;
    // Opens `name` as read() does (without blocking; anything but a regular file is
    // `undecodable`, a file past fileSizeLimit() `unreadable`) and hands its bytes to `take`
    // a piece at a time, in order, without keeping them; `take` returns false to stop, and
    // a file not read to its end is `unreadable`. Remembers nothing about the file.
    ReadOutcome readPieces(const QString& name, const std::function<bool(QByteArrayView)>& take);
    // Reads up to `capacity` bytes of the open file `fd` from `offset` into `data` (by
    // pread(): the descriptor's position stays), stopping early only at end of file;
    // `filled` tells how many came. False on an error (errno tells it).
    static bool readFully(int fd, qint64 offset, char* data, qsizetype capacity, qsizetype& filled);

    // How lock() waits for a lock another program holds (a fresh ReadLibraryLockWaits of
    // this object unless given: up to 60 s).
    void setLockWaits(std::shared_ptr<ReadLibraryLockWaits> waits) { m_lockWaits = std::move(waits); }

    // Creates the directory and takes the cross-process lock (waiting up to the lock waits'
    // longest wait, or `timeoutMilliseconds`, for ever when negative, and never past their
    // end of every wait); nullptr when either fails. Whatever stands at the lock's path that
    // can never be a lock (see PlimLockFile: a FIFO, a file past a few KB, a first line that
    // is no process id) is set aside first, with a warning; a lock another program holds is
    // waited for, and taken within a quarter of a second of its release.
    std::unique_ptr<QLockFile> lock();
    std::unique_ptr<QLockFile> lock(int timeoutMilliseconds);

    // Replaces the file atomically. Caller holds lock(). An existing file that this object
    // has not seen decode (`isDecodable` decides) is renamed aside first.
    bool write(const QString& name, const QByteArray& bytes, const Validator& isDecodable);
    // As write(), but the document is produced straight into the file through a
    // streaming writer (no copy of the whole document in memory). `produce` returns false
    // to abandon the write; the old file then stays as it was.
    bool writeStreamed(const QString& name, const std::function<bool(ReadJsonWriter&)>& produce,
                       const Validator& isDecodable);

    // Writes a small file atomically without the lock and without checks (the marker).
    bool writeSimple(const QString& name, const QByteArray& bytes);

private:
    // The checks of read() up to the first byte: an open descriptor, or -1 with the
    // outcome filled in (missing, unreadable or damaged).
    int openForReading(const QString& name, char opening, ReadOutcome& outcome);
    bool setAside(const QString& name, const QString& reason);
    // Sets aside what stands at the lock's paths that can never be a lock; false (with the
    // reason noted) when something must go and cannot.
    bool clearLockPath();
    // Sets an existing file aside when it does not decode; false when it must not be replaced.
    bool prepareReplace(const QString& name, const Validator& isDecodable);
    void noteWritten(const QString& name);
    static std::optional<Version> versionOf(const QString& path);

    struct Known {
        Version version;
        bool decodable = false;
    };

    bool fail(const QString& reason);
    // A failure the system gave as `error` (errno), told apart for the reader where the
    // folder refused it (ReadLibraryFailure::ofSystem).
    bool fail(const QString& reason, int error);
    // Fails a write whose document would pass fileSizeLimit().
    bool failTooLarge(const QString& name);
    // Creates the directory (with parents); false with the reason noted.
    bool makeDirectory();

    QString m_directory;
    QHash<QString, Known> m_known;
    QHash<QString, QString> m_problems;
    ReadLibraryFailure m_lastFailure;
    bool m_lastFailureWasSizeLimit = false;
    QHash<QString, QString> m_setAsideCopies;
    qint64 m_maxFileBytes = maxFileBytes;
    std::shared_ptr<ReadLibraryLockWaits> m_lockWaits = std::make_shared<ReadLibraryLockWaits>();
};
