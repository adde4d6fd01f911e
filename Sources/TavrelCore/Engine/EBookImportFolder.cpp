#include "EBookImportFolder.h"

#include "PlimAppLogger.h"
#include "PlimFileIO.h"
#include "PlimJSON.h"
#include "PlimTextUtils.h"
#include "ReadModelCoding.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QUrl>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString workingPrefix = QStringLiteral(".import-");
const QString markPrefix = QStringLiteral(".importing-");
// A mark is a few hundred bytes; anything larger is not one.
constexpr qint64 maxMarkBytes = 4096;
// A record holds one item: a book's text within its import limits comes to tens of
// megabytes of JSON.
constexpr qint64 maxRecordBytes = qint64(1) << 29;

// When the machine started (seconds since the epoch), 0 when unknown.
qint64 bootTime()
{
    static const qint64 seconds = [] {
        QFile stat(QStringLiteral("/proc/stat"));
        if (!stat.open(QIODevice::ReadOnly)) {
            return qint64(0);
        }
        for (const QByteArray& line : stat.readAll().split('\n')) {
            if (line.startsWith("btime ")) {
                return line.mid(6).trimmed().toLongLong();
            }
        }
        return qint64(0);
    }();
    return seconds;
}

// When process `pid` started, in clock ticks after the machine started (the 22nd field of
// /proc/<pid>/stat), as written there; empty when there is no such process or it cannot
// be read.
QByteArray processStartTime(qint64 pid)
{
    const QByteArray path = "/proc/" + QByteArray::number(pid) + "/stat";
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    char buffer[2048];
    qsizetype size = 0;
    while (size < qsizetype(sizeof buffer)) {
        const ssize_t count = ::read(fd, buffer + size, sizeof buffer - size_t(size));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        size += count;
    }
    ::close(fd);
    const QByteArray line(buffer, size);
    // The command name (field 2) is in parentheses and may itself hold spaces and ")".
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0) {
        return {};
    }
    const QList<QByteArray> fields = line.mid(close + 1).simplified().split(' ');
    // Fields from the 3rd on: the start time is the 22nd.
    constexpr qsizetype startField = 22 - 3;
    if (fields.size() <= startField) {
        return {};
    }
    bool isNumber = false;
    fields[startField].toULongLong(&isNumber);
    return isNumber ? fields[startField] : QByteArray();
}

// Who imports: enough to tell, later and from another process, whether that import can
// still be running.
struct Importer {
    QString machine;
    QString host;
    QString boot;
    QString pidNamespace;
    qint64 pid = 0;
    QString started;
    // Whether the importer writes a published book's record (builds before did not).
    bool recordsBooks = false;

    static const Importer& current()
    {
        static const Importer self = [] {
            Importer importer;
            importer.machine = QString::fromLatin1(QSysInfo::machineUniqueId());
            importer.host = QSysInfo::machineHostName();
            importer.boot = QString::fromLatin1(QSysInfo::bootUniqueId());
            char link[256];
            const ssize_t length = ::readlink("/proc/self/ns/pid", link, sizeof link);
            if (length > 0 && length < ssize_t(sizeof link)) {
                importer.pidNamespace = QString::fromLatin1(link, length); // "pid:[<inode>]"
            }
            importer.pid = ::getpid();
            importer.started = QString::fromLatin1(processStartTime(importer.pid));
            importer.recordsBooks = true;
            return importer;
        }();
        return self;
    }

    QByteArray toJson() const
    {
        const QJsonObject object { { QStringLiteral("machine"), machine },
                                   { QStringLiteral("host"), host },
                                   { QStringLiteral("boot"), boot },
                                   { QStringLiteral("pidNamespace"), pidNamespace },
                                   { QStringLiteral("pid"), pid },
                                   { QStringLiteral("started"), started },
                                   { QStringLiteral("bookRecord"), recordsBooks } };
        return PlimJSON::write(object).value_or(QByteArray());
    }

    static std::optional<Importer> fromJson(const QByteArray& bytes)
    {
        const auto object = PlimJSON::parseObject(bytes);
        if (!object) {
            return std::nullopt;
        }
        Importer importer;
        for (auto [key, slot] : { std::pair { "machine", &importer.machine }, std::pair { "host", &importer.host },
                                  std::pair { "boot", &importer.boot }, std::pair { "pidNamespace", &importer.pidNamespace },
                                  std::pair { "started", &importer.started } }) {
            const QJsonValue value = object->value(QLatin1String(key));
            if (!value.isString()) {
                return std::nullopt;
            }
            *slot = value.toString();
        }
        const std::optional<qint64> pid = PlimJSON::exactInt64(object->value(QStringLiteral("pid")));
        if (!pid || *pid <= 0) {
            return std::nullopt;
        }
        importer.pid = *pid;
        importer.recordsBooks = object->value(QStringLiteral("bookRecord")).toBool(false);
        return importer;
    }

    enum class State { running, gone, unknown };

    // Whether this importer can still be running, as far as this process can tell. Only a
    // certain answer is "gone": another machine, another process namespace or a fact that
    // cannot be read leaves it "unknown".
    State state() const
    {
        const Importer& self = current();
        if (self.machine.isEmpty() || machine != self.machine || host != self.host) {
            return State::unknown;
        }
        if (self.boot.isEmpty() || boot.isEmpty()) {
            return State::unknown;
        }
        if (boot != self.boot) {
            return State::gone; // no process outlives the machine's restart
        }
        if (self.pidNamespace.isEmpty() || pidNamespace != self.pidNamespace) {
            return State::unknown;
        }
        const QString now = QString::fromLatin1(processStartTime(pid));
        if (!now.isEmpty() && !started.isEmpty()) {
            return now == started ? State::running : State::gone; // else the number was reused
        }
        if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH) {
            return State::gone;
        }
        return State::unknown;
    }
};

// Marks the book folder whose mark stands at `path` as this process's.
std::expected<void, PlimFileIO::FileError> writeOwnMark(const QString& path)
{
    return PlimFileIO::writeFileAtomically(path, Importer::current().toJson());
}

// Whether `name`, an entry of the books folder modified at `modifiedSecondsSinceEpoch`, is
// an unmarked working folder (left by a build that did not mark its imports) whose import
// can no longer finish: its process is gone, or it dates from before the machine started.
// Working folders of this process and of running processes are never abandoned.
bool isAbandonedWorkingFolder(const QString& name, qint64 modifiedSecondsSinceEpoch)
{
    const qsizetype dash = name.indexOf(QLatin1Char('-'), workingPrefix.size());
    bool isNumber = false;
    const qint64 pid = dash > 0 ? name.mid(workingPrefix.size(), dash - workingPrefix.size()).toLongLong(&isNumber) : 0;
    if (!isNumber || pid <= 0 || QUuid::fromString(name.mid(dash + 1)).isNull()) {
        return false;
    }
    if (pid == ::getpid()) {
        return false;
    }
    // A process of that number that started after the folder was written may be another
    // program: the folder's age tells for folders older than the machine's start.
    const qint64 booted = bootTime();
    if (booted > 0 && modifiedSecondsSinceEpoch < booted) {
        return true;
    }
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

bool removeFile(const QString& path)
{
    return ::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT;
}

// The messages name folders and files the books folder holds, which another program may
// have named: the log shows them harmless.
void warn(const QString& message)
{
    PlimAppLogger::shared(QStringLiteral("Tavrel"))
        .warn(PlimTextUtils::harmlessText(message, PlimTextUtils::shownMessageLimit), QStringLiteral("ebook"));
}

// Removes the file (a link as a link) at `path`; when it cannot, logs `problem` with the
// path (%1) and the system's reason (%2). Whether nothing is left there.
bool removeFileOrSay(const QString& path, const QString& problem)
{
    if (removeFile(path)) {
        return true;
    }
    const int error = errno;
    warn(problem.arg(path, QString::fromLocal8Bit(std::strerror(error))));
    return false;
}

// Removes the record of a stored book whose item is deleted. Whether none is left.
bool removeRecordOfDeletedBook(const QString& bookFolder)
{
    return removeFileOrSay(EBookImportFolder::recordPath(bookFolder),
                           QStringLiteral("the record %1 of a deleted book could not be removed (%2)"));
}

bool exists(const QString& path, bool* isFolder = nullptr)
{
    struct stat info {};
    const bool found = ::lstat(QFile::encodeName(path).constData(), &info) == 0;
    if (isFolder) {
        *isFolder = found && S_ISDIR(info.st_mode);
    }
    return found;
}

// `path` (a path or a file address) confined to the book folder `folder`: what lay in
// `claimed`, the folder a record names as its book's, is moved along into `folder`; a path
// that then leads anywhere outside `folder` is nullopt. Addresses of other schemes are no
// paths and stay as they are.
std::optional<QString> confinedPath(const QString& path, const QString& claimed, const QString& folder)
{
    const QUrl url(path);
    const bool isAddress = !url.scheme().isEmpty() && !QDir::isAbsolutePath(path);
    if (isAddress && !url.isLocalFile()) {
        return path;
    }
    QString local = isAddress ? url.toLocalFile() : path;
    if (!QDir::isAbsolutePath(local)) {
        return std::nullopt; // relative to wherever the program runs
    }
    // Cleaned first: no ".." climbs out after the move.
    local = QDir::cleanPath(local);
    if (!claimed.isEmpty()) {
        const QString claimedPrefix = claimed.endsWith(QLatin1Char('/')) ? claimed : claimed + QLatin1Char('/');
        if (local == claimed) {
            local = folder;
        } else if (local.startsWith(claimedPrefix)) {
            local = folder + QLatin1Char('/') + local.mid(claimedPrefix.size());
        }
    }
    if (local != folder && !local.startsWith(folder + QLatin1Char('/'))) {
        return std::nullopt;
    }
    return isAddress ? QString::fromUtf8(QUrl::fromLocalFile(local).toEncoded()) : local;
}

// Confines every path of `item`, read from the record in `folder`, to that folder: the
// book's folder is the one the record lies in, whatever the record says (the library may
// have been moved since, or the record written elsewhere), and a cover, lead image,
// picture or comic page leading out of it is dropped.
void confineToFolder(ReadingItem& item, const QString& folder)
{
    const QString claimed = item.bookDirectoryPath && QDir::isAbsolutePath(*item.bookDirectoryPath)
        ? QDir::cleanPath(*item.bookDirectoryPath)
        : QString();
    item.bookDirectoryPath = folder;
    for (std::optional<QString>* path : { &item.localCoverPath, &item.leadImageURL }) {
        if (*path) {
            *path = confinedPath(**path, claimed, folder);
        }
    }
    const auto confineBlocks = [&](QList<ReadingContentBlock>& blocks) {
        for (qsizetype b = 0; b < blocks.size(); ++b) {
            const ReadingContentBlock& block = std::as_const(blocks)[b];
            if (block.kind != ReadingContentBlock::Kind::image || block.url.isEmpty()) {
                continue;
            }
            const std::optional<QString> url = confinedPath(block.url, claimed, folder);
            if (url != block.url) {
                blocks[b].url = url.value_or(QString());
            }
        }
    };
    confineBlocks(item.blocks);
    for (qsizetype c = 0; c < item.chapters.size(); ++c) {
        confineBlocks(item.chapters[c].blocks);
    }
    item.comicPages.removeIf([&folder](const ComicPage& page) {
        const QString path = QDir::cleanPath(folder + QLatin1Char('/') + page.relativePath);
        return QDir::isAbsolutePath(page.relativePath) || !path.startsWith(folder + QLatin1Char('/'));
    });
}

} // namespace

EBookImportFolder::EBookImportFolder(const QString& booksDirectory)
    : m_id(PlimTextUtils::newUuid())
{
    const QDir books(booksDirectory);
    const QString name = PlimTextUtils::uuidString(m_id);
    m_finalPath = QDir::cleanPath(books.absoluteFilePath(name));
    m_path = QDir::cleanPath(books.absoluteFilePath(workingPrefix + QString::number(::getpid()) + QLatin1Char('-') + name));
    m_markPath = markPath(m_finalPath);
}

EBookImportFolder::~EBookImportFolder()
{
    // The mark goes last: until the working folder is gone it tells whose folder it is.
    if (!m_published && PlimFileIO::removeTreeWithoutFollowingLinks(m_path) && m_marked) {
        removeFile(m_markPath);
    }
}

std::expected<void, EBookEngineError> EBookImportFolder::mark()
{
    if (auto written = writeOwnMark(m_markPath); !written) {
        return std::unexpected(EBookEngineError::fileSystem(written.error().message));
    }
    m_marked = true;
    return {};
}

std::expected<void, EBookEngineError> EBookImportFolder::publish(ReadingItem& item)
{
    const QString pathPrefix = m_path + QLatin1Char('/');
    const QString finalPathPrefix = m_finalPath + QLatin1Char('/');
    const auto movePath = [&](QString& path) {
        if (path == m_path) {
            path = m_finalPath;
        } else if (path.startsWith(pathPrefix)) {
            path = finalPathPrefix + path.mid(pathPrefix.size());
        }
    };
    const QString urlPrefix = QString::fromUtf8(QUrl::fromLocalFile(pathPrefix).toEncoded());
    const QString finalURLPrefix = QString::fromUtf8(QUrl::fromLocalFile(finalPathPrefix).toEncoded());
    const auto moveURL = [&](QString& url) {
        if (url.startsWith(urlPrefix)) {
            url = finalURLPrefix + url.mid(urlPrefix.size());
        }
    };
    for (std::optional<QString>* path : { &item.bookDirectoryPath, &item.localCoverPath, &item.leadImageURL }) {
        if (*path) {
            movePath(**path);
            moveURL(**path);
        }
    }
    // Looked through without writing, so that only chapters with pictures are copied.
    for (qsizetype c = 0; c < item.chapters.size(); ++c) {
        for (qsizetype b = 0; b < std::as_const(item.chapters)[c].blocks.size(); ++b) {
            const ReadingContentBlock& block = std::as_const(item.chapters)[c].blocks[b];
            if (block.kind == ReadingContentBlock::Kind::image && block.url.startsWith(urlPrefix)) {
                moveURL(item.chapters[c].blocks[b].url);
            }
        }
    }

    // The record goes in before the folder is renamed into place, so that a published
    // folder always holds it; a record that cannot be written fails the import (the
    // working folder is removed as for any failure). It is streamed, without indentation:
    // a book's text is megabytes.
    const QString record = m_path + QLatin1Char('/') + QLatin1String(recordFileName);
    const auto written = PlimFileIO::writeStreamAtomically(record, [&item](const PlimFileIO::PieceWriter& write) {
        ReadJsonWriter writer(false);
        writer.setSink(write);
        return ReadModelCoding::writeArray(writer, QList<ReadingItem> { item }) && writer.flush();
    });
    if (!written) {
        return std::unexpected(EBookEngineError::fileSystem(QStringLiteral("cannot write ") + record + QStringLiteral(": ")
                                                            + written.error().message));
    }
    if (::rename(QFile::encodeName(m_path).constData(), QFile::encodeName(m_finalPath).constData()) != 0) {
        return std::unexpected(EBookEngineError::fileSystem(QStringLiteral("cannot move ") + m_path + QStringLiteral(" to ")
                                                            + m_finalPath + QStringLiteral(": ")
                                                            + QString::fromLocal8Bit(std::strerror(errno))));
    }
    m_published = true;
    return {};
}

QString EBookImportFolder::markPath(const QString& bookFolder)
{
    const QFileInfo folder(QDir::cleanPath(bookFolder));
    return folder.path() + QLatin1Char('/') + markPrefix + folder.fileName();
}

QString EBookImportFolder::recordPath(const QString& bookFolder)
{
    return QDir::cleanPath(bookFolder) + QLatin1Char('/') + QLatin1String(recordFileName);
}

bool EBookImportFolder::releaseMark(const QString& bookFolder)
{
    // A mark left behind is harmless for a stored book (a clean-up keeps a marked folder
    // with its record, and releases it once the items file names it), but said, so that it
    // is explained.
    if (!removeFileOrSay(markPath(bookFolder),
                         QStringLiteral("the import mark %1 could not be removed (%2); a clean-up at a later start takes it"))) {
        return false;
    }
    // The record only goes once the mark has: while a book is marked it holds its record.
    removeFileOrSay(recordPath(bookFolder), QStringLiteral("the record %1 of a stored book could not be removed (%2)"));
    return true;
}

bool EBookImportFolder::beginRemoval(const QString& bookFolder)
{
    bool isFolder = false;
    if (!exists(bookFolder, &isFolder) || !isFolder) {
        return removeRecordOfDeletedBook(bookFolder);
    }
    // The mark first: once the list without the book is written, it is what lets a later
    // start finish a removal cut short.
    bool marked = true;
    if (const auto written = writeOwnMark(markPath(bookFolder)); !written) {
        warn(QStringLiteral("the folder %1 of a deleted book could not be marked (%2); a removal cut short leaves it")
                 .arg(bookFolder, written.error().message));
        marked = false;
    }
    return removeRecordOfDeletedBook(bookFolder) && marked;
}

bool EBookImportFolder::removeBook(const QString& bookFolder)
{
    // The record first: whatever becomes of the rest, no folder that passes for a whole
    // book is left.
    bool removed = removeRecordOfDeletedBook(bookFolder);
    if (!PlimFileIO::removeTreeWithoutFollowingLinks(bookFolder)) {
        warn(QStringLiteral("the folder %1 of a deleted book could not be removed").arg(bookFolder));
        removed = false;
    }
    // The mark last and in any case: a clean-up looks only at marked folders, so without
    // it nothing left of the book is ever listed again.
    return removeFileOrSay(markPath(bookFolder), QStringLiteral("the import mark %1 of a deleted book could not be "
                                                                "removed (%2)"))
        && removed;
}

bool EBookImportFolder::discardPublished(const QString& bookFolder)
{
    // The record first: a removal cut short then leaves no folder that passes for a whole
    // book, and a later clean-up finishes it.
    if (!removeFileOrSay(recordPath(bookFolder), QStringLiteral("the record %1 of a book that was not stored could not "
                                                                "be removed (%2); the book and its import mark stay"))) {
        return false;
    }
    if (!PlimFileIO::removeTreeWithoutFollowingLinks(bookFolder)) {
        warn(QStringLiteral("the folder %1 of a book that was not stored could not be removed; its import mark stays")
                 .arg(bookFolder));
        return false;
    }
    return releaseMark(bookFolder);
}

std::optional<ReadingItem> EBookImportFolder::readRecord(const QString& bookFolder, QString* problem)
{
    const QString record = recordPath(bookFolder);
    const auto fail = [&](const QString& why) -> std::optional<ReadingItem> {
        if (problem) {
            *problem = why;
        }
        return std::nullopt;
    };
    const auto bytes = PlimFileIO::readRegularFile(record, maxRecordBytes);
    if (!bytes) {
        return fail(bytes.error().systemError == ENOENT ? QString() : bytes.error().message);
    }
    auto items = ReadModelCoding::listFromDocument<ReadingItem>(*bytes);
    if (!items) {
        return fail(QStringLiteral("it does not decode: ") + items.error().message);
    }
    if (items->size() != 1 || PlimTextUtils::uuidString(items->constFirst().id) != QFileInfo(QDir::cleanPath(bookFolder)).fileName()) {
        return fail(QStringLiteral("it holds no item of this book"));
    }
    if (problem) {
        problem->clear();
    }
    ReadingItem item = items->takeFirst();
    confineToFolder(item, QDir::cleanPath(bookFolder));
    return item;
}

QStringList EBookImportFolder::removeAbandoned(const QString& booksDirectory, const StoredFolderNames& storedFolderNames,
                                               const std::function<bool()>& stopRequested, QList<ReadingItem>* unlisted)
{
    const auto stopped = [&stopRequested] { return stopRequested && stopRequested(); };
    const QDir books(booksDirectory);
    if (!books.exists()) {
        return {};
    }
    const QString root = QDir::cleanPath(books.absolutePath()) + QLatin1Char('/');
    const QStringList names = books.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);

    // The marks first, so that a working folder is judged by its mark where it has one.
    QSet<QString> marked;
    QList<std::pair<QString, Importer>> abandoned; // book folder name, its importer (gone)
    for (const QString& name : names) {
        if (!name.startsWith(markPrefix)) {
            continue;
        }
        const QString id = name.mid(markPrefix.size());
        if (!isPublishedName(id)) {
            continue;
        }
        marked.insert(id);
        // Only a regular file is a mark, and it is read without waiting on what stands
        // there: a FIFO in its place would otherwise hold the clean-up (and whoever waits
        // for it) in open() until some program writes to it.
        const auto bytes = PlimFileIO::readRegularFile(root + name, maxMarkBytes);
        if (!bytes) {
            if (bytes.error().systemError != ENOENT) { // else released meanwhile
                warn(QStringLiteral("the import mark %1 cannot be read (%2); it and its book are left alone")
                         .arg(root + name, bytes.error().message));
            }
            continue;
        }
        const auto importer = Importer::fromJson(*bytes);
        if (importer && importer->state() == Importer::State::gone) {
            abandoned.append({ id, *importer });
        }
    }
    for (const QString& name : names) {
        if (stopped()) {
            return {};
        }
        if (!name.startsWith(workingPrefix) || marked.contains(name.section(QLatin1Char('-'), 2))) {
            continue;
        }
        if (isAbandonedWorkingFolder(name, QFileInfo(root + name).lastModified().toSecsSinceEpoch())) {
            PlimFileIO::removeTreeWithoutFollowingLinks(root + name);
        }
    }

    // What the library holds is read only now, after the importers were found gone: one
    // that is gone stores nothing more, so an item it stored is in what is read here.
    std::optional<StoredFolders> stored;
    const auto library = [&]() -> const StoredFolders& {
        if (!stored) {
            stored = storedFolderNames ? storedFolderNames() : StoredFolders();
        }
        return *stored;
    };
    QStringList removed;
    for (const auto& [id, importer] : std::as_const(abandoned)) {
        if (stopped()) {
            break;
        }
        const QString working = root + workingPrefix + QString::number(importer.pid) + QLatin1Char('-') + id;
        if (!PlimFileIO::removeTreeWithoutFollowingLinks(working)) {
            continue;
        }
        const QString book = root + id;
        bool isFolder = false;
        if (exists(book, &isFolder)) {
            if (!isFolder) {
                continue; // no folder of an import: left
            }
            if (library().listed.contains(id)) {
                releaseMark(book); // the library's
                continue;
            }
            // A whole book is never removed, whatever the list says: it is listed again.
            QString problem;
            if (auto item = readRecord(book, &problem)) {
                if (unlisted && library().listable) {
                    unlisted->append(std::move(*item));
                }
                continue;
            }
            if (!problem.isEmpty()) {
                warn(QStringLiteral("the record of the book %1 cannot be read (%2); it and its import mark are left alone")
                         .arg(book, problem));
                continue;
            }
            if (library().setAside.contains(id)) {
                removeFile(root + markPrefix + id); // the library's, though only a damaged copy says so
                continue;
            }
            // Without its record: a book its importer was discarding, or one of a build that
            // wrote no records, which may be whole and stays.
            if (!importer.recordsBooks || !library().whole) {
                continue;
            }
            if (stopped() || !PlimFileIO::removeTreeWithoutFollowingLinks(book)) {
                continue;
            }
            removed << id;
        }
        removeFile(root + markPrefix + id);
    }
    return removed;
}

bool EBookImportFolder::isPublishedName(const QString& name)
{
    const QUuid id = QUuid::fromString(name);
    return !id.isNull() && PlimTextUtils::uuidString(id) == name;
}
