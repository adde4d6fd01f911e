/*
 * Turns one book file into a ReadingItem and tracks that import for other threads. importBook
 * picks the importer by extension; the comic path unpacks into a working folder, collects the page
 * images there, builds the item and publishes folder and item as its last step. An optional
 * EBookImportControl runs alongside, with separate locks for progress, titles, published books and
 * failures, so a thread asking for a title does not wait for a folder being moved.
 */
#include "EBookEngine.h"

#include "EBookImportFolder.h"
#include "PlimNaturalOrder.h"
#include "PlimPaths.h"
#include "PlimTextUtils.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

const QSet<QString>& EBookEngine::supportedComicExtensions()
{
    static const QSet<QString> extensions { QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                            QStringLiteral("webp"), QStringLiteral("gif") };
    return extensions;
}

void EBookImportControl::reportProgress(double fraction)
{
    // The fraction is clamped before scaling, so an import cannot report outside its own range:
    // start 0.5, share 0.5 and fraction 0.25 give 0.625, cut down to 62 percent.
    const double overall = m_rangeStart + m_rangeShare * std::clamp(fraction, 0.0, 1.0);
    const int percent = int(std::clamp(overall, 0.0, 1.0) * 100.0);
    // Cheap exit without the lock for calls that reach no new percent. m_percent starts at -1, so
    // a first report of 0 still gets through.
    if (percent <= m_percent.load(std::memory_order_relaxed)) {
        return;
    }
    const std::lock_guard lock(m_reporting);
    // Tested again under the lock, since another thread may have stored the same or a higher
    // percent after the first test. The handler runs with the lock held, so it must not report
    // progress on this control itself.
    if (percent > m_percent.load(std::memory_order_relaxed)) {
        m_percent.store(percent, std::memory_order_relaxed);
        if (m_onProgress) {
            m_onProgress(percent / 100.0);
        }
    }
}

void EBookImportControl::noteTitle(const QString& filePath, const QString& title)
{
    const std::lock_guard lock(m_titlesMutex);
    m_titles.insert(filePath, title);
}

QString EBookImportControl::titleOf(const QString& filePath) const
{
    const std::lock_guard lock(m_titlesMutex);
    return m_titles.value(filePath);
}

std::expected<void, EBookEngineError> EBookImportControl::publishUnlessCancelled(
    const QString& filePath, const std::function<std::expected<void, EBookEngineError>()>& publish)
{
    // cancel() does not take this lock, so a cancellation arriving after the test below lets the
    // move finish. `publish` must not call wasPublished or publishUnlessCancelled on this control:
    // the mutex is not recursive.
    const std::lock_guard lock(m_publishing);
    if (isCancelled()) {
        return std::unexpected(EBookEngineError::cancelled());
    }
    auto published = publish();
    if (published) {
        m_published.insert(filePath);
    }
    return published;
}

bool EBookImportControl::wasPublished(const QString& filePath) const
{
    const std::lock_guard lock(m_publishing);
    return m_published.contains(filePath);
}

void EBookImportControl::noteFailed(const QString& filePath)
{
    const std::lock_guard lock(m_failedMutex);
    m_failed.insert(filePath);
}

bool EBookImportControl::hasFailed(const QString& filePath) const
{
    const std::lock_guard lock(m_failedMutex);
    return m_failed.contains(filePath);
}

bool EBookEngine::hasUnreadableName(const QString& filePath)
{
    if (!filePath.contains(QChar::ReplacementCharacter)) {
        return false;
    }
    // lstat looks at the link itself, so a symbolic link with a missing target still counts as
    // present. Other failures than ENOENT, such as a denied folder, give false and leave the error
    // to the import.
    struct stat info {};
    return ::lstat(QFile::encodeName(filePath).constData(), &info) != 0 && errno == ENOENT;
}

// Only an absent directory selects the default; an empty string is kept as given.
EBookEngine::EBookEngine(const std::optional<QString>& booksCacheDirectory, EBookArchiveLimits limits,
                         EBookContentLimits contentLimits)
    : m_booksCacheDirectory(booksCacheDirectory ? *booksCacheDirectory
                                                : PlimPaths::korvahnPath({ QStringLiteral("Tavrel"), QStringLiteral("Books") }))
    , m_limits(limits)
    , m_contentLimits(contentLimits)
{
}

std::expected<ReadingItem, EBookEngineError> EBookEngine::importBook(const QString& filePath,
                                                                     EBookImportControl* control) const
{
    // Called on the spot, so that every early return lands in `imported` and a failure is noted in
    // one place.
    const auto imported = [&]() -> std::expected<ReadingItem, EBookEngineError> {
        if (hasUnreadableName(filePath)) {
            return std::unexpected(EBookEngineError::unreadableFileName(filePath));
        }
        // The suffix is what follows the last dot: "Vol.1.CBZ" gives "cbz". A name without a dot
        // gives an empty extension and ends as unsupported.
        const QString extension = QFileInfo(filePath).suffix().toLower();
        if (extension == QStringLiteral("epub")) {
            return importEPUB(filePath, control);
        }
        if (extension == QStringLiteral("cbz")) {
            return importCBZ(filePath, control);
        }
        return std::unexpected(EBookEngineError::unsupportedFileFormat(extension));
    }();
    if (!imported && control && imported.error().kind() != EBookEngineError::Kind::cancelled) {
        control->noteFailed(filePath);
    }
    return imported;
}

void EBookEngine::removeAbandonedImports() const
{
    EBookImportFolder::removeAbandoned(m_booksCacheDirectory);
}

std::expected<ReadingItem, EBookEngineError> EBookEngine::importCBZ(const QString& filePath,
                                                                    EBookImportControl* control) const
{
    removeAbandonedImports();
    EBookImportFolder folder(m_booksCacheDirectory);
    const QUuid id = folder.id();
    // Unpacking is given the whole progress share, 1.0; the steps after it report nothing more.
    if (auto unpacked = unpackZipSafely(filePath, folder.path(), control, 1.0, [&] { return folder.mark(); }); !unpacked) {
        return std::unexpected(unpacked.error());
    }
    const QList<ComicPage> pages = collectSortedComicPages(folder.path());
    if (pages.isEmpty()) {
        return std::unexpected(EBookEngineError::noComicImagesFound());
    }
    const QFileInfo source(filePath);
    const qint64 count = pages.size();
    // Integer division after raising the count to at least 2: 7 pages give 3, and a single page
    // gives 1 rather than 0.
    ReadingItem item(id, ReadingSourceKind::cbzComic, std::nullopt, QStringLiteral("CBZ"), source.fileName(),
                     source.completeBaseName(), std::nullopt, QString::fromUtf8(QUrl::fromLocalFile(source.absoluteFilePath()).toEncoded()),
                     std::nullopt, folder.path() + QLatin1Char('/') + pages.first().relativePath,
                     QString::number(count) + QStringLiteral(" comic pages"), {}, folder.path(), {}, {}, pages,
                     QDateTime::currentDateTimeUtc(), QDateTime::currentDateTimeUtc(), std::nullopt, false, false, 0,
                     std::max<qint64>(count, 2) / 2, 0, 0, count == 1 ? 1.0 : 0.0, {});
    const auto publish = [&] { return folder.publish(item); };
    if (auto published = control ? control->publishUnlessCancelled(filePath, publish) : publish(); !published) {
        return std::unexpected(published.error());
    }
    return item;
}

QList<ComicPage> EBookEngine::collectSortedComicPages(const QString& folder)
{
    // Absolute and cleaned like each path below, so that the prefix comparison matches character
    // for character.
    const QString root = QDir::cleanPath(QDir(folder).absolutePath());
    if (!QFileInfo(root).isDir()) {
        return {};
    }
    QStringList relativePaths;
    // No hidden entries, never through a symbolic link: a link is neither followed nor listed.
    QDirIterator walk(root, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        walk.next();
        const QFileInfo info = walk.fileInfo();
        const QString path = QDir::cleanPath(info.absoluteFilePath());
        // macOS writes "._" companions beside real files: "._01.jpg" would pass the extension test
        // without being a picture.
        if (info.fileName().startsWith(QStringLiteral("._")) || info.isSymLink() || !info.isFile()) {
            continue;
        }
        if (path.split(QLatin1Char('/')).contains(QStringLiteral("__MACOSX"))) {
            continue;
        }
        if (!supportedComicExtensions().contains(info.suffix().toLower())) {
            continue;
        }
        // The slash takes the separator away too: with root "/b/x", "/b/x/ch1/02.jpg" becomes
        // "ch1/02.jpg".
        const QString prefix = root + QLatin1Char('/');
        relativePaths.append(path.startsWith(prefix) ? path.mid(prefix.size()) : path);
    }
    // The iterator promises no order, so sorting comes before numbering: a page's index is its
    // position in the sorted list, from 0.
    const QStringList ordered = sortComicPagePaths(relativePaths);
    QList<ComicPage> pages;
    pages.reserve(ordered.size());
    for (qsizetype i = 0; i < ordered.size(); ++i) {
        pages.append(ComicPage(i, ordered[i], QFileInfo(ordered[i]).fileName()));
    }
    return pages;
}

QStringList EBookEngine::sortComicPagePaths(const QStringList& paths)
{
    QStringList sorted = paths;
    PlimNaturalOrder::sort(sorted);
    return sorted;
}
