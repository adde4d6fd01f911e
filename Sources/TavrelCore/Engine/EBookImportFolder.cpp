#include "EBookImportFolder.h"

#include "PlimFileIO.h"
#include "PlimTextUtils.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

const QString workingPrefix = QStringLiteral(".import-");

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

} // namespace

EBookImportFolder::EBookImportFolder(const QString& booksDirectory)
    : m_id(PlimTextUtils::newUuid())
{
    const QDir books(booksDirectory);
    const QString name = PlimTextUtils::uuidString(m_id);
    m_finalPath = QDir::cleanPath(books.absoluteFilePath(name));
    m_path = QDir::cleanPath(books.absoluteFilePath(workingPrefix + QString::number(::getpid()) + QLatin1Char('-') + name));
}

EBookImportFolder::~EBookImportFolder()
{
    if (!m_published) {
        PlimFileIO::removeTreeWithoutFollowingLinks(m_path);
    }
}

std::expected<void, EBookEngineError> EBookImportFolder::publish(ReadingItem& item)
{
    if (::rename(QFile::encodeName(m_path).constData(), QFile::encodeName(m_finalPath).constData()) != 0) {
        return std::unexpected(EBookEngineError::fileSystem(QStringLiteral("cannot move ") + m_path + QStringLiteral(" to ")
                                                            + m_finalPath + QStringLiteral(": ")
                                                            + QString::fromLocal8Bit(std::strerror(errno))));
    }
    m_published = true;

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
    return {};
}

bool EBookImportFolder::isAbandoned(const QString& name, qint64 modifiedSecondsSinceEpoch)
{
    if (!name.startsWith(workingPrefix)) {
        return false;
    }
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

bool EBookImportFolder::isPublishedName(const QString& name)
{
    const QUuid id = QUuid::fromString(name);
    return !id.isNull() && PlimTextUtils::uuidString(id) == name;
}
