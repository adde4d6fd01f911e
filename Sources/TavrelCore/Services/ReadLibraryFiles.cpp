#include "ReadLibraryFiles.h"

#include "PlimAppLogger.h"
#include "PlimFileFailure.h"
#include "PlimFileIO.h"
#include "PlimLockFile.h"
#include "PlimText.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What keeps the library's lock at `lockPath` from being taken, for the words that say so:
// the lock itself, unless nothing stands there, or only a lock whose holder has gone, while
// something stands at its remover's lock ("<lock>.rmlock"): then another program is
// removing the library's lock (or holds what stands where its remover's lock goes).
struct HeldLock {
    QString path;
    PlimLockFile::HolderOfLock holder;
    bool remover = false;
};

HeldLock heldLock(const QString& lockPath)
{
    PlimLockFile::HolderOfLock holder = PlimLockFile::holderOf(lockPath);
    if (!holder.present || (holder.holder && PlimLockFile::holderIsGone(*holder.holder))) {
        const QString removerPath = lockPath + QStringLiteral(".rmlock");
        PlimLockFile::HolderOfLock remover = PlimLockFile::holderOf(removerPath);
        if (remover.present) {
            return { removerPath, std::move(remover), true };
        }
    }
    return { lockPath, std::move(holder), false };
}

ReadLibraryFiles::Version versionFromStat(const struct stat& info)
{
    ReadLibraryFiles::Version version;
    version.device = static_cast<quint64>(info.st_dev);
    version.inode = static_cast<quint64>(info.st_ino);
    version.size = static_cast<qint64>(info.st_size);
    version.modifiedNanoseconds = static_cast<qint64>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
    return version;
}

// Files at least this large are read into a buffer of their own.
constexpr qsizetype largeFileBytes = qsizetype(8) << 20;

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString notRegularFile()
{
    return QStringLiteral("not a regular file");
}

bool isJsonBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Whether the first byte after white space (and a UTF-8 byte-order mark) is `opening`.
// Looks at the first 64 KiB only: no file we write begins with more white space than that,
// and a damaged file (all zeros, say) is judged without reading the rest of it.
bool startsWith(int fd, char opening, qint64 size)
{
    char head[65536];
    const auto wanted = static_cast<qsizetype>(std::min<qint64>(size, sizeof head));
    qsizetype filled = 0;
    ReadLibraryFiles::readFully(fd, 0, head, wanted, filled); // what came before an error is judged
    qsizetype at = filled >= 3 && std::memcmp(head, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
    while (at < filled && isJsonBlank(head[at])) {
        ++at;
    }
    return at < filled && head[at] == opening;
}

// "1024 MiB" for whole mebibytes, else the number of bytes.
QString sizeText(qint64 bytes)
{
    if (bytes >= (qint64(1) << 20) && bytes % (qint64(1) << 20) == 0) {
        return QStringLiteral("%1 MiB").arg(bytes >> 20);
    }
    return QStringLiteral("%1 bytes").arg(bytes);
}

void warn(const QString& message)
{
    PlimAppLogger::shared(QStringLiteral("Tavrel")).warn(message, QStringLiteral("library"));
}

} // namespace

ReadLibraryFiles::ReadLibraryFiles(QString directory)
    : m_directory(std::move(directory))
{
}

QString ReadLibraryFiles::path(const QString& name) const
{
    return m_directory + QLatin1Char('/') + name;
}

bool ReadLibraryFiles::exists(const QString& name) const
{
    struct stat info;
    return ::stat(QFile::encodeName(path(name)).constData(), &info) == 0;
}

std::optional<ReadLibraryFiles::Version> ReadLibraryFiles::versionOf(const QString& filePath)
{
    struct stat info;
    if (::stat(QFile::encodeName(filePath).constData(), &info) != 0) {
        return std::nullopt;
    }
    return versionFromStat(info);
}

int ReadLibraryFiles::openForReading(const QString& name, char opening, ReadOutcome& outcome)
{
    // Opened without blocking (PlimFileIO's one way of opening what other programs may
    // replace): a FIFO in place of the file would otherwise stop the program (holding the
    // library lock) until some writer opens it.
    auto file = PlimFileIO::openRegularFile(path(name), PlimFileIO::OpenOptions { m_maxFileBytes, true });
    if (!file) {
        const PlimFileIO::FileError& error = file.error();
        switch (error.kind) {
        case PlimFileIO::FileError::Kind::notRegular:
            // A FIFO, a folder, or a socket or a device that cannot even be opened: damaged.
            outcome.status = ReadLibraryLoadStatus::undecodable;
            outcome.version = versionFromStat(error.found);
            outcome.problem = notRegularFile();
            return -1;
        case PlimFileIO::FileError::Kind::tooLarge:
            outcome.status = ReadLibraryLoadStatus::unreadable;
            outcome.problem = QStringLiteral("larger than %1").arg(sizeText(m_maxFileBytes));
            return -1;
        case PlimFileIO::FileError::Kind::system:
            break;
        }
        outcome.status = error.systemError == ENOENT ? ReadLibraryLoadStatus::missing : ReadLibraryLoadStatus::unreadable;
        if (outcome.status == ReadLibraryLoadStatus::missing) {
            // A dangling symlink or a vanished file both count as missing.
            struct stat info;
            if (::lstat(QFile::encodeName(path(name)).constData(), &info) == 0) {
                outcome.status = ReadLibraryLoadStatus::unreadable;
            }
        }
        if (outcome.status == ReadLibraryLoadStatus::unreadable) {
            outcome.problem = error.message;
        }
        return -1;
    }
    const struct stat& info = file->info();
    if (opening != 0 && !startsWith(file->descriptor(), opening, info.st_size)) {
        outcome.status = ReadLibraryLoadStatus::undecodable;
        outcome.version = versionFromStat(info);
        outcome.problem = QStringLiteral("does not begin with \"%1\"").arg(QLatin1Char(opening));
        return -1;
    }
    outcome.version = versionFromStat(info);
    return file->release();
}

ReadLibraryFiles::ReadOutcome ReadLibraryFiles::readStreamed(const QString& name, char opening,
                                                             const std::function<void(ReadJsonReader&)>& decode)
{
    ReadOutcome outcome;
    const int fd = openForReading(name, opening, outcome);
    if (fd < 0) {
        return outcome;
    }
    // Read as far as the file goes (it may have grown since fstat), a window at a time.
    int readError = 0;
    ReadJsonReader reader([fd, &readError](char* buffer, qsizetype capacity) -> qsizetype {
        while (true) {
            const ssize_t count = ::read(fd, buffer, static_cast<size_t>(capacity));
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count < 0) {
                readError = errno;
            }
            return static_cast<qsizetype>(count);
        }
    });
    decode(reader);
    ::close(fd);
    if (reader.sourceFailed()) {
        outcome.status = ReadLibraryLoadStatus::unreadable;
        outcome.problem = systemReason(readError);
        return outcome;
    }
    outcome.status = ReadLibraryLoadStatus::loaded;
    return outcome;
}

std::optional<QStringList> ReadLibraryFiles::setAsideCopies(const QString& name) const
{
    DIR* folder = ::opendir(QFile::encodeName(m_directory).constData());
    if (!folder) {
        return std::nullopt;
    }
    const QByteArray prefix = QFile::encodeName(name + QStringLiteral(".corrupt-"));
    QStringList copies;
    errno = 0;
    while (const dirent* entry = ::readdir(folder)) {
        if (std::strncmp(entry->d_name, prefix.constData(), size_t(prefix.size())) == 0) {
            copies << QFile::decodeName(entry->d_name);
        }
        errno = 0;
    }
    const bool listed = errno == 0;
    ::closedir(folder);
    if (!listed) {
        return std::nullopt;
    }
    copies.sort();
    return copies;
}

bool ReadLibraryFiles::readFully(int fd, qint64 offset, char* data, qsizetype capacity, qsizetype& filled)
{
    filled = 0;
    while (filled < capacity) {
        const ssize_t count = ::pread(fd, data + filled, static_cast<size_t>(capacity - filled), static_cast<off_t>(offset + filled));
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (count == 0) {
            break;
        }
        filled += count;
    }
    return true;
}

ReadLibraryFiles::ReadOutcome ReadLibraryFiles::readPieces(const QString& name,
                                                           const std::function<bool(QByteArrayView)>& take)
{
    ReadOutcome outcome;
    const int fd = openForReading(name, 0, outcome);
    if (fd < 0) {
        return outcome;
    }
    QByteArray piece(qsizetype(1) << 20, Qt::Uninitialized);
    qint64 total = 0;
    while (true) {
        qsizetype filled = 0;
        if (!readFully(fd, total, piece.data(), piece.size(), filled)) {
            outcome.problem = systemReason(errno);
            break;
        }
        total += filled;
        if (total > m_maxFileBytes) { // grown since it was opened
            outcome.problem = QStringLiteral("larger than %1").arg(sizeText(m_maxFileBytes));
            break;
        }
        if (filled > 0 && !take(QByteArrayView(piece.constData(), filled))) {
            outcome.problem = QStringLiteral("not read to its end");
            break;
        }
        if (filled < piece.size()) {
            outcome.status = ReadLibraryLoadStatus::loaded; // end of file
            break;
        }
    }
    ::close(fd);
    if (outcome.status != ReadLibraryLoadStatus::loaded) {
        outcome.status = ReadLibraryLoadStatus::unreadable;
    }
    return outcome;
}

ReadLibraryFiles::ReadOutcome ReadLibraryFiles::read(const QString& name, char opening)
{
    ReadOutcome outcome;
    const int fd = openForReading(name, opening, outcome);
    if (fd < 0) {
        return outcome;
    }
    const auto size = static_cast<qsizetype>(outcome.version.size);
    bool read = false;
    if (size >= largeFileBytes) {
        // A large library file: read it into a buffer of its own, backed by huge pages
        // where the system offers them, so reading does not fault page by page.
        const size_t length = static_cast<size_t>(size) + 1;
        void* mapping = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping != MAP_FAILED) {
            ::madvise(mapping, length, MADV_HUGEPAGE);
            outcome.storage = std::shared_ptr<char>(static_cast<char*>(mapping),
                                                    [length](char* data) { ::munmap(data, length); });
            qsizetype filled = 0;
            // One byte more than expected tells whether the file grew since fstat.
            if (readFully(fd, 0, outcome.storage.get(), size + 1, filled) && filled == size) {
                outcome.bytes = QByteArray::fromRawData(outcome.storage.get(), size);
                read = true;
            } else {
                outcome.storage.reset();
            }
        }
    }
    if (!read) {
        QByteArray bytes;
        bytes.resize(size);
        qsizetype filled = 0;
        while (true) {
            if (filled == bytes.size()) {
                // The file may have grown since fstat: keep reading until end of file.
                bytes.resize(filled + 65536);
            }
            qsizetype chunk = 0;
            if (!readFully(fd, filled, bytes.data() + filled, bytes.size() - filled, chunk)) {
                outcome.problem = systemReason(errno);
                ::close(fd);
                outcome.status = ReadLibraryLoadStatus::unreadable;
                return outcome;
            }
            filled += chunk;
            if (filled < bytes.size()) {
                break; // end of file
            }
        }
        bytes.truncate(filled);
        outcome.bytes = std::move(bytes);
        read = true;
    }
    ::close(fd);
    outcome.status = ReadLibraryLoadStatus::loaded;
    return outcome;
}

int ReadLibraryFiles::openKnownDecodable(const QString& name)
{
    ReadOutcome outcome;
    const int fd = openForReading(name, '[', outcome);
    if (fd < 0) {
        return -1;
    }
    const auto known = m_known.constFind(name);
    if (known == m_known.constEnd() || !known->decodable || known->version != outcome.version) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void ReadLibraryFiles::noteUnloaded(const QString& name, const ReadOutcome& outcome)
{
    if (outcome.status == ReadLibraryLoadStatus::undecodable) {
        // Damaged before decoding even began (not a regular file, wrong first byte).
        ReadOutcome damaged = outcome;
        damaged.status = ReadLibraryLoadStatus::loaded;
        noteDecoded(name, damaged, false, outcome.problem);
    } else if (outcome.status == ReadLibraryLoadStatus::unreadable) {
        m_problems.insert(name, outcome.problem);
    } else {
        m_problems.remove(name);
    }
}

void ReadLibraryFiles::noteDecoded(const QString& name, const ReadOutcome& outcome, bool decoded, const QString& error)
{
    if (outcome.status != ReadLibraryLoadStatus::loaded) {
        return;
    }
    m_known.insert(name, Known { outcome.version, decoded });
    if (decoded) {
        m_problems.remove(name);
    } else {
        m_problems.insert(name, error);
        warn(QStringLiteral("%1 cannot be decoded (%2); it is set aside before it is next written")
                 .arg(path(name), error));
    }
}

bool ReadLibraryFiles::fail(const QString& reason)
{
    m_lastFailure = reason;
    m_lastFailureWasSizeLimit = false;
    return false;
}

bool ReadLibraryFiles::fail(const QString& reason, int error)
{
    fail(reason);
    m_lastFailure = ReadLibraryFailure::ofSystem(reason, error, m_directory);
    return false;
}

bool ReadLibraryFiles::failTooLarge(const QString& name)
{
    fail(QStringLiteral("%1: the change would make the file larger than %2, more than the library can read back, so it was not made")
             .arg(path(name), sizeText(m_maxFileBytes)));
    m_lastFailureWasSizeLimit = true;
    warn(m_lastFailure.text());
    return false;
}

bool ReadLibraryFiles::makeDirectory()
{
    // Made one level at a time, so that a failure names the system's reason.
    const QString absolute = QDir::cleanPath(QDir().absoluteFilePath(m_directory));
    qsizetype next = 1;
    while (next >= 0) {
        next = absolute.indexOf(QLatin1Char('/'), next + 1);
        const QString level = next < 0 ? absolute : absolute.left(next);
        const QByteArray native = QFile::encodeName(level);
        struct stat info;
        if (::stat(native.constData(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) {
                return fail(QStringLiteral("%1: %2").arg(level, systemReason(ENOTDIR)), ENOTDIR);
            }
            continue;
        }
        if (::mkdir(native.constData(), 0777) != 0 && errno != EEXIST) {
            const int error = errno;
            return fail(QStringLiteral("%1: %2").arg(level, systemReason(error)), error);
        }
    }
    return true;
}

bool ReadLibraryFiles::clearLockPath()
{
    const QString lockPath = path(QString::fromLatin1(ReadLibraryStore::lockFileName));
    bool cleared = true;
    // Judged with the library lock's stale time: none (a lock file's age never makes it stale).
    for (const PlimLockFile::SetAside& found : PlimLockFile::clearImpossible(lockPath, 0)) {
        if (found.copy.isEmpty()) {
            warn(found.logLine());
            if (cleared) {
                fail(QStringLiteral("%1 cannot be set aside: %2").arg(found.path, found.error));
            }
            cleared = false;
        } else {
            warn(found.logLine() + QStringLiteral(" and the lock is taken without it"));
        }
    }
    return cleared;
}

ReadLibraryFailure ReadLibraryFailure::ofSystem(QString text, int error, const QString& folder)
{
    ReadLibraryFailure failure(std::move(text));
    failure.m_folder = QDir::cleanPath(QDir().absoluteFilePath(folder));
    switch (PlimFileFailure::ofError(error)) {
    case PlimFileFailure::Kind::full:
        failure.m_kind = Kind::diskFull;
        break;
    case PlimFileFailure::Kind::notWritable:
        // Only where the folder itself refuses to be written: a file in it that cannot be
        // replaced (another user's lock file) is no matter of the folder's.
        if (::access(QFile::encodeName(failure.m_folder).constData(), W_OK) != 0 && errno != ENOENT) {
            failure.m_kind = Kind::folderNotWritable;
        }
        break;
    case PlimFileFailure::Kind::other:
        break;
    }
    return failure;
}

QString ReadLibraryFailure::readerText(std::optional<PlimLanguage> language, bool nameFolder) const
{
    const auto named = [&](const QString& reason) {
        return nameFolder ? QStringLiteral("%1 (%2)").arg(reason, m_folder) : reason;
    };
    switch (m_kind) {
    case Kind::folderNotWritable:
        return named(plimText(QStringLiteral("the library folder cannot be written"),
                              QStringLiteral("kütüphane klasörüne yazılamıyor"), {}, language));
    case Kind::diskFull:
        return named(plimText(QStringLiteral("the disk of the library folder is full"),
                              QStringLiteral("kütüphane klasörünün bulunduğu disk dolu"), {}, language));
    case Kind::other:
        break;
    }
    return text(language);
}

void ReadLibraryLockWaits::endEveryWaitBy(QDeadlineTimer deadline)
{
    const qint64 end = deadline.deadlineNSecs();
    qint64 current = m_endNanoseconds.load();
    while (end < current && !m_endNanoseconds.compare_exchange_weak(current, end)) {
    }
}

QDeadlineTimer ReadLibraryLockWaits::endOfEveryWait() const
{
    const qint64 end = m_endNanoseconds.load();
    if (end == std::numeric_limits<qint64>::max()) {
        return QDeadlineTimer(QDeadlineTimer::Forever);
    }
    QDeadlineTimer deadline;
    deadline.setPreciseDeadline(end / 1000000000, end % 1000000000);
    return deadline;
}

std::unique_ptr<QLockFile> ReadLibraryFiles::lock()
{
    return lock(int(std::min<qint64>(m_lockWaits->longestWait().count(), std::numeric_limits<int>::max())));
}

std::unique_ptr<QLockFile> ReadLibraryFiles::lock(int timeoutMilliseconds)
{
    m_lastFailure = {};
    if (!makeDirectory()) {
        return nullptr;
    }
    auto lockFile = std::make_unique<QLockFile>(path(QString::fromLatin1(ReadLibraryStore::lockFileName)));
    // Only a holder that no longer runs makes the lock stale, never its age: a slow save
    // must not lose its lock to another writer.
    lockFile->setStaleLockTime(0);
    QDeadlineTimer deadline(timeoutMilliseconds);
    if (const QDeadlineTimer end = m_lockWaits->endOfEveryWait(); end.deadlineNSecs() < deadline.deadlineNSecs()) {
        deadline = end;
    }
    // Before every try whatever has come to stand at the lock's path that can never be a
    // lock is set aside. The first try is always made; later ones stop once every wait is
    // to end (a quit begun meanwhile), and a long wait is told once.
    bool cleared = true;
    bool first = true;
    bool told = false;
    QElapsedTimer waited;
    waited.start();
    const auto beforeEachTry = [&] {
        if (!std::exchange(first, false)) {
            if (m_lockWaits->endOfEveryWait().hasExpired()) {
                return false;
            }
            if (!told && m_lockWaits->notice() && waited.elapsed() >= m_lockWaits->noticeAfter().count()) {
                told = true;
                m_lockWaits->notice()(heldLock(lockFile->fileName()).holder.text());
            }
        }
        return cleared = clearLockPath();
    };
    const PlimLockFile::LockWait outcome = PlimLockFile::tryLockWithin(*lockFile, deadline, beforeEachTry);
    if (outcome == PlimLockFile::LockWait::taken) {
        return lockFile;
    }
    if (!cleared) {
        return nullptr;
    }
    const int error = errno;
    if (outcome == PlimLockFile::LockWait::failed) {
        fail(QStringLiteral("%1: %2").arg(lockFile->fileName(), systemReason(error)), error);
    } else {
        // Who holds it is learnt now; the sentence is worded when read, for whoever reads it.
        const HeldLock held = heldLock(lockFile->fileName());
        if (held.remover) {
            m_lastFailure = ReadLibraryFailure([held](std::optional<PlimLanguage> language) {
                // What cannot be read as a lock's lines names no more than "a program".
                const QString who = held.holder.holder || !held.holder.owner.isEmpty() ? held.holder.text(language) : QString();
                return who.isEmpty()
                    ? plimText(QStringLiteral("the library's lock is being removed by another program (%1)"),
                               QStringLiteral("kütüphanenin kilidi başka bir program tarafından kaldırılıyor (%1)"), {}, language)
                          .arg(held.path)
                    : plimText(QStringLiteral("the library's lock is being removed by another program (%1, held by %2)"),
                               QStringLiteral("kütüphanenin kilidi başka bir program tarafından kaldırılıyor (%1, %2 tarafından tutuluyor)"),
                               {}, language)
                          .arg(held.path, who);
            });
        } else {
            m_lastFailure = ReadLibraryFailure([holder = held.holder](std::optional<PlimLanguage> language) {
                const QString who = holder.text(language);
                return who.isEmpty() ? plimText(QStringLiteral("the library is locked by another program"),
                                                QStringLiteral("kütüphane başka bir program tarafından kilitlenmiş"), {}, language)
                                     : plimText(QStringLiteral("the library is locked by another program (%1)"),
                                                QStringLiteral("kütüphane başka bir program tarafından kilitlenmiş (%1)"), {}, language)
                                           .arg(who);
            });
        }
        m_lastFailureWasSizeLimit = false;
    }
    warn(QStringLiteral("cannot lock the library in %1 (%2)").arg(m_directory, m_lastFailure.text(PlimLanguage::en)));
    return nullptr;
}

bool ReadLibraryFiles::setAside(const QString& name, const QString& reason)
{
    const auto moved = PlimFileIO::setAside(path(name));
    if (!moved) {
        fail(QStringLiteral("%1 cannot be set aside: %2").arg(path(name), moved.error().message));
        warn(QStringLiteral("%1 %2 but cannot be set aside (%3); it is kept and not overwritten")
                 .arg(path(name), reason, moved.error().message));
        return false;
    }
    m_known.remove(name);
    if (*moved) {
        warn(QStringLiteral("%1 %2; it was set aside as %3 and a new file is written in its place")
                 .arg(path(name), reason, QFileInfo(**moved).fileName()));
        m_setAsideCopies.insert(name, **moved);
    }
    return true;
}

bool ReadLibraryFiles::prepareReplace(const QString& name, const Validator& isDecodable)
{
    const auto current = versionOf(path(name));
    if (!current) {
        return true;
    }
    const auto known = m_known.constFind(name);
    bool decodable;
    if (known != m_known.constEnd() && known->version == *current) {
        decodable = known->decodable;
    } else {
        // Written by someone else since we last looked: check it before replacing it.
        const ReadOutcome outcome = read(name);
        decodable = outcome.status == ReadLibraryLoadStatus::loaded && isDecodable(outcome.bytes);
    }
    return decodable || setAside(name, QStringLiteral("cannot be decoded"));
}

void ReadLibraryFiles::noteWritten(const QString& name)
{
    if (const auto written = versionOf(path(name))) {
        m_known.insert(name, Known { *written, true });
    } else {
        m_known.remove(name);
    }
}

bool ReadLibraryFiles::write(const QString& name, const QByteArray& bytes, const Validator& isDecodable)
{
    if (bytes.size() > m_maxFileBytes) {
        return failTooLarge(name);
    }
    if (!prepareReplace(name, isDecodable)) {
        return false;
    }
    if (const auto written = PlimFileIO::writeFileAtomically(path(name), bytes); !written) {
        return fail(QStringLiteral("%1: %2").arg(path(name), written.error().message), written.error().systemError);
    }
    noteWritten(name);
    return true;
}

bool ReadLibraryFiles::writeStreamed(const QString& name, const std::function<bool(ReadJsonWriter&)>& produce,
                                     const Validator& isDecodable)
{
    if (!makeDirectory() || !prepareReplace(name, isDecodable)) {
        return false;
    }
    QSaveFile file(path(name));
    // The system's reason for a failure: Qt's own text is often only "Unknown error".
    const auto reason = [&file](int error) {
        return error != 0 ? systemReason(error) : file.errorString();
    };
    errno = 0;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        const int error = errno;
        return fail(QStringLiteral("%1: %2").arg(path(name), reason(error)), error);
    }
    ReadJsonWriter writer(true);
    QString writeError;
    int writeErrno = 0;
    // The reader refuses files past the limit: a document that grows beyond it is abandoned
    // before it can replace a file that still reads.
    qint64 total = 0;
    bool tooLarge = false;
    writer.setSink([&file, &writeError, &writeErrno, &reason, &total, &tooLarge, this](const char* data, qsizetype length) {
        total += length;
        if (total > m_maxFileBytes) {
            tooLarge = true;
            return false;
        }
        errno = 0;
        if (file.write(data, length) == length) {
            return true;
        }
        writeErrno = errno;
        writeError = reason(writeErrno);
        return false;
    });
    if (!produce(writer) || !writer.flush()) {
        file.cancelWriting();
        if (tooLarge) {
            return failTooLarge(name);
        }
        return fail(writeError.isEmpty() ? QStringLiteral("%1: the data cannot be written as JSON").arg(path(name))
                                         : QStringLiteral("%1: %2").arg(path(name), writeError),
                    writeErrno);
    }
    errno = 0;
    if (!file.commit()) {
        const int error = errno;
        return fail(QStringLiteral("%1: %2").arg(path(name), reason(error)), error);
    }
    noteWritten(name);
    return true;
}

bool ReadLibraryFiles::writeSimple(const QString& name, const QByteArray& bytes)
{
    QDir().mkpath(m_directory);
    return PlimFileIO::writeFileAtomically(path(name), bytes).has_value();
}
