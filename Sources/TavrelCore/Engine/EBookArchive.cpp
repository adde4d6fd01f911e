// Safe unpacking of ZIP archives (EPUB and CBZ files) with libarchive.

#include "EBookEngine.h"
#include "PlimFileIO.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchiveHandle = std::unique_ptr<archive, ArchiveCloser>;

QString archiveErrorText(archive* a, const QString& fallback)
{
    const char* text = archive_error_string(a);
    return text && *text ? QString::fromUtf8(text) : fallback;
}

QString systemError(const QString& what, const QString& path)
{
    return what + QStringLiteral(" ") + path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) { }
    ~FileDescriptor()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// An archive being read: the open file (closed after the reader) and its size.
struct OpenZip {
    std::unique_ptr<FileDescriptor> file;
    ArchiveHandle handle;
    qint64 fileBytes = 0;
};

// Opens the archive for reading. Only a regular file is read: a pipe would block the
// import (and the program's exit) until some writer appeared, a device could be endless.
// The file is opened without waiting and checked before the reader sees it.
std::expected<OpenZip, EBookEngineError> openZip(const QString& archivePath)
{
    OpenZip zip;
    auto opened = PlimFileIO::openRegularFile(archivePath, PlimFileIO::OpenOptions { -1, true });
    if (!opened) {
        if (opened.error().kind == PlimFileIO::FileError::Kind::notRegular) {
            return std::unexpected(EBookEngineError::extractionFailed(archivePath + QStringLiteral(" is not a regular file")));
        }
        return std::unexpected(EBookEngineError::extractionFailed(QStringLiteral("cannot open ") + archivePath
                                                                  + QStringLiteral(": ") + opened.error().message));
    }
    const struct stat info = opened->info();
    zip.file = std::make_unique<FileDescriptor>(opened->release());
    const int fd = zip.file->get();
    zip.fileBytes = qint64(info.st_size);
    zip.handle.reset(archive_read_new());
    if (!zip.handle) {
        return std::unexpected(EBookEngineError::extractionFailed(QStringLiteral("out of memory")));
    }
    archive_read_support_format_zip(zip.handle.get());
    if (archive_read_open_fd(zip.handle.get(), fd, 64 * 1024) != ARCHIVE_OK) {
        return std::unexpected(
            EBookEngineError::extractionFailed(archiveErrorText(zip.handle.get(), QStringLiteral("not a ZIP archive"))));
    }
    return zip;
}

// The unpacked bytes of one pass over an archive. Bytes actually produced are held to the
// size and ratio limits as they come, whatever the archive declared, and tell the progress.
class UnpackBudget {
public:
    UnpackBudget(const EBookArchiveLimits& limits, qint64 archiveBytes, EBookImportControl* control = nullptr,
                 qint64 expectedBytes = 0, double progressShare = 1.0)
        : m_limits(limits)
        , m_archiveBytes(std::max<qint64>(1, archiveBytes))
        , m_control(control)
        , m_expectedBytes(expectedBytes)
        , m_progressShare(progressShare)
    {
    }

    qint64 totalBytes() const { return m_totalBytes; }

    // Counts a size the archive declares; the ratio is judged once all are summed.
    std::optional<EBookEngineError> addDeclared(qint64 bytes)
    {
        if (bytes > m_limits.maxTotalBytes - m_totalBytes) {
            return EBookEngineError::archiveTooLarge(EBookEngineError::Limit::totalSize, m_limits.maxTotalBytes);
        }
        m_totalBytes += bytes;
        return std::nullopt;
    }

    // Counts `bytes` more produced; the limit they pass, if any, or a cancelled import.
    std::optional<EBookEngineError> addProduced(qint64 bytes)
    {
        if (auto problem = addDeclared(bytes)) {
            return problem;
        }
        if (exceedsRatio()) {
            return EBookEngineError::archiveTooLarge(EBookEngineError::Limit::compressionRatio,
                                                     m_limits.maxCompressionRatio);
        }
        if (m_control) {
            if (m_control->isCancelled()) {
                return EBookEngineError::cancelled();
            }
            if (m_expectedBytes > 0) {
                m_control->reportProgress(m_progressShare * double(m_totalBytes) / double(m_expectedBytes));
            }
        }
        return std::nullopt;
    }

    bool exceedsRatio() const
    {
        return m_totalBytes > m_limits.ratioCheckedFromBytes && m_totalBytes / m_archiveBytes > m_limits.maxCompressionRatio;
    }

private:
    const EBookArchiveLimits& m_limits;
    qint64 m_archiveBytes;
    EBookImportControl* m_control;
    qint64 m_expectedBytes;
    double m_progressShare;
    qint64 m_totalBytes = 0;
};

// The entry's name as the archive spells it: UTF-8 when the archive says so (or the
// bytes are valid UTF-8), else Latin-1, so every byte is kept.
QString entryName(archive_entry* entry)
{
    if (const char* utf8 = archive_entry_pathname_utf8(entry)) {
        return QString::fromUtf8(utf8);
    }
    const char* raw = archive_entry_pathname(entry);
    if (!raw) {
        return {};
    }
    const QByteArray bytes(raw);
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    return decoder.hasError() ? QString::fromLatin1(bytes) : text;
}

// "a\b//./c" -> "a/b/c": the path below the target folder; empty for the folder itself.
QString relativeEntryPath(const QString& name)
{
    QString slashed = name;
    slashed.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QStringList parts;
    for (const QString& part : slashed.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part != QStringLiteral(".")) {
            parts.append(part);
        }
    }
    return parts.join(QLatin1Char('/'));
}

// Checks one entry header; shared by the survey and the unpacking pass.
std::optional<EBookEngineError> checkEntry(archive_entry* entry, const QString& name)
{
    if (EBookEngine::isUnsafeEntryName(name)) {
        return EBookEngineError::unsafeArchivePath(name);
    }
    const auto type = archive_entry_filetype(entry);
    // Only plain files and folders: a link (symbolic or hard), device, pipe or socket
    // could make a later read or write reach outside the folder.
    if ((type != AE_IFREG && type != AE_IFDIR) || archive_entry_hardlink(entry) != nullptr) {
        return EBookEngineError::unsafeArchivePath(name);
    }
    if (archive_entry_is_encrypted(entry)) {
        return EBookEngineError::extractionFailed(QStringLiteral("encrypted entry ") + name);
    }
    return std::nullopt;
}

// Reads every entry header of the archive in order, checking names, kinds and the entry
// count, and hands each accepted entry to `visit` (which may read its data). The first
// problem ends the walk.
template <typename Visit>
std::optional<EBookEngineError> forEachCheckedEntry(const OpenZip& zip, const EBookArchiveLimits& limits, Visit&& visit)
{
    archive* a = zip.handle.get();
    qint64 entries = 0;
    archive_entry* entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(a, &entry);
        if (status == ARCHIVE_EOF) {
            return std::nullopt;
        }
        if (status < ARCHIVE_WARN) {
            return EBookEngineError::extractionFailed(archiveErrorText(a, QStringLiteral("damaged archive")));
        }
        if (++entries > limits.maxEntries) {
            return EBookEngineError::archiveTooLarge(EBookEngineError::Limit::entryCount, limits.maxEntries);
        }
        const QString name = entryName(entry);
        if (auto problem = checkEntry(entry, name)) {
            return problem;
        }
        if (auto problem = visit(a, entry, name)) {
            return problem;
        }
    }
}

bool writeAll(int fd, const char* data, std::size_t size, qint64 offset)
{
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, data, size, offset);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= std::size_t(written);
        offset += written;
    }
    return true;
}

// Reads one regular entry's data, counting every byte against the limits, and writes it
// at its offsets to `fd` (named `path`) when one is given. The size of the entry's data,
// or the problem.
std::expected<qint64, EBookEngineError> readEntryData(archive* a, archive_entry* entry, UnpackBudget& budget,
                                                      int fd = -1, const QString& path = {})
{
    const bool sizeKnown = archive_entry_size_is_set(entry);
    const qint64 declared = sizeKnown ? archive_entry_size(entry) : -1;
    qint64 entryBytes = 0;
    for (;;) {
        const void* buffer = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int status = archive_read_data_block(a, &buffer, &size, &offset);
        if (status == ARCHIVE_EOF) {
            return entryBytes;
        }
        if (status < ARCHIVE_OK) {
            return std::unexpected(EBookEngineError::extractionFailed(
                archiveErrorText(a, QStringLiteral("damaged entry ") + entryName(entry))));
        }
        const qint64 end = qint64(offset) + qint64(size);
        // The directory promised a size: data beyond it is a lie (a bomb in disguise).
        if (sizeKnown && end > declared) {
            return std::unexpected(EBookEngineError::extractionFailed(
                QStringLiteral("entry ") + entryName(entry) + QStringLiteral(" holds more data than the archive declares")));
        }
        if (end > entryBytes) {
            if (auto problem = budget.addProduced(end - entryBytes)) {
                return std::unexpected(*problem);
            }
            entryBytes = end;
        }
        if (fd >= 0 && size > 0 && !writeAll(fd, static_cast<const char*>(buffer), size, offset)) {
            return std::unexpected(EBookEngineError::fileSystem(systemError(QStringLiteral("cannot write"), path)));
        }
    }
}

// Writes one regular entry's data to `path`, counting every byte against the limits.
std::optional<EBookEngineError> writeEntryData(archive* a, archive_entry* entry, const QString& path,
                                               UnpackBudget& budget)
{
    const QByteArray native = QFile::encodeName(path);
    // O_NOFOLLOW: never write through a link, whatever stands at the path.
    FileDescriptor fd(::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.get() < 0) {
        return EBookEngineError::fileSystem(systemError(QStringLiteral("cannot create"), path));
    }
    const auto entryBytes = readEntryData(a, entry, budget, fd.get(), path);
    if (!entryBytes) {
        return entryBytes.error();
    }
    if (*entryBytes > 0 && ::ftruncate(fd.get(), *entryBytes) != 0) {
        return EBookEngineError::fileSystem(systemError(QStringLiteral("cannot write"), path));
    }
    return std::nullopt;
}

// Pass 1: every header checked and the sizes summed against the limits (the entries that
// declare none are unpacked and counted); nothing is written. The total the archive
// unpacks to, or the problem.
std::expected<qint64, EBookEngineError> surveyArchive(const QString& archivePath, const EBookArchiveLimits& limits,
                                                      EBookImportControl* control)
{
    auto zip = openZip(archivePath);
    if (!zip) {
        return std::unexpected(zip.error());
    }
    UnpackBudget budget(limits, zip->fileBytes);
    auto problem = forEachCheckedEntry(
        *zip, limits, [&](archive* a, archive_entry* entry, const QString&) -> std::optional<EBookEngineError> {
            if (control && control->isCancelled()) {
                return EBookEngineError::cancelled();
            }
            if (archive_entry_filetype(entry) != AE_IFREG) {
                return std::nullopt;
            }
            if (!archive_entry_size_is_set(entry)) {
                // An archive read as a stream, without its central directory: only unpacking
                // the entry tells its size.
                const auto counted = readEntryData(a, entry, budget);
                return counted ? std::nullopt : std::optional(counted.error());
            }
            return budget.addDeclared(std::max<qint64>(0, archive_entry_size(entry)));
        });
    if (problem) {
        return std::unexpected(*problem);
    }
    if (budget.exceedsRatio()) {
        return std::unexpected(
            EBookEngineError::archiveTooLarge(EBookEngineError::Limit::compressionRatio, limits.maxCompressionRatio));
    }
    return budget.totalBytes();
}

bool makeFolder(const QString& path)
{
    return QDir().mkpath(path);
}

// The first entry below `folder` that is neither a regular file nor a folder.
thread_local QString firstOddEntry;
int findOddEntry(const char* path, const struct stat* info, int typeFlag, struct FTW*)
{
    if (typeFlag == FTW_SL || typeFlag == FTW_SLN || (typeFlag == FTW_F && !S_ISREG(info->st_mode))) {
        firstOddEntry = QFile::decodeName(path);
        return 1;
    }
    return 0;
}

} // namespace

bool EBookEngine::isUnsafeEntryName(const QString& entryName)
{
    QString name = entryName;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (name.startsWith(QLatin1Char('/'))) {
        return true;
    }
    // "C:" or "C:/x": a drive letter would name another volume on a system that has them.
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':') && name.at(0).unicode() < 128 && name.at(0).isLetter()) {
        return true;
    }
    const QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts.contains(QStringLiteral(".."));
}

std::expected<void, EBookEngineError> EBookEngine::unpackZipSafely(const QString& archivePath,
                                                                   const QString& targetFolder, EBookImportControl* control,
                                                                   double progressShare,
                                                                   const BeforeWriting& beforeWriting) const
{
    const auto surveyed = surveyArchive(archivePath, m_limits, control);
    if (!surveyed) {
        return std::unexpected(surveyed.error());
    }
    if (beforeWriting) {
        if (auto ready = beforeWriting(); !ready) {
            return std::unexpected(ready.error());
        }
    }
    // Pass 2: unpack, checking every header again (the file may have changed since) and
    // counting the bytes actually produced.
    auto zip = openZip(archivePath);
    if (!zip) {
        return std::unexpected(zip.error());
    }
    if (!makeFolder(targetFolder)) {
        return std::unexpected(EBookEngineError::fileSystem(systemError(QStringLiteral("cannot create"), targetFolder)));
    }
    const QString root = QDir::cleanPath(targetFolder);
    UnpackBudget budget(m_limits, zip->fileBytes, control, *surveyed, progressShare);
    auto problem = forEachCheckedEntry(
        *zip, m_limits,
        [&](archive* a, archive_entry* entry, const QString& name) -> std::optional<EBookEngineError> {
            const QString relative = relativeEntryPath(name);
            if (relative.isEmpty()) {
                return std::nullopt;
            }
            const QString path = root + QLatin1Char('/') + relative;
            const bool isFolder = archive_entry_filetype(entry) == AE_IFDIR;
            const QString folder = isFolder ? path : QFileInfo(path).path();
            if (!makeFolder(folder)) {
                return EBookEngineError::fileSystem(systemError(QStringLiteral("cannot create"), folder));
            }
            return isFolder ? std::nullopt : writeEntryData(a, entry, path, budget);
        });
    if (problem) {
        return std::unexpected(*problem);
    }

    // Nothing but plain files and folders may stand in the folder now.
    firstOddEntry.clear();
    if (::nftw(QFile::encodeName(root).constData(), findOddEntry, 16, FTW_PHYS) != 0 && !firstOddEntry.isEmpty()) {
        return std::unexpected(EBookEngineError::unsafeArchivePath(firstOddEntry.mid(root.size() + 1)));
    }
    return {};
}
