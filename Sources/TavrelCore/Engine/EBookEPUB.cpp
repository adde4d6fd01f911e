// EPUB branch of the book engine: package document, chapters, table of contents, cover.

#include "ArticleExtractorEngine.h"
#include "EBookEPUBPackage.h"
#include "EBookEngine.h"
#include "EBookImportFolder.h"
#include "HTMLScanner.h"
#include "PlimFileIO.h"
#include "PlimTextCodec.h"
#include "PlimTextUtils.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace EBookEPUBPackage;

constexpr qint64 wordsPerMinute = 220;
// Largest package document, chapter, NCX or navigation document read.
constexpr qint64 maxDocumentBytes = 32 * 1024 * 1024;
constexpr qint64 maxNavigationBytes = 4 * 1024 * 1024;

// The book folder: every file the import reads must lie strictly inside it, reached
// without any symbolic link.
class BookFolder {
public:
    explicit BookFolder(const QString& path)
        : m_root(QDir::cleanPath(path))
        , m_canonicalRoot(QFileInfo(path).canonicalFilePath())
    {
    }

    const QString& root() const { return m_root; }

    // `base` + "/" + `relative`, with "." and ".." resolved by their text.
    static QString joined(const QString& base, const QString& relative)
    {
        return QDir::cleanPath(base + QLatin1Char('/') + relative);
    }

    bool containsPath(const QString& cleanPath) const { return cleanPath.startsWith(m_root + QLatin1Char('/')); }

    // A path inside the folder as the book names it (relative to the folder).
    QString inBook(const QString& cleanPath) const
    {
        return containsPath(cleanPath) ? cleanPath.mid(m_root.size() + 1) : cleanPath;
    }

    // The error for a file of the book that passes `limit` (its size, or what its XML reader
    // is given).
    EBookEngineError limitMet(EBookEngineError::Limit limit, qint64 value, const QString& cleanPath) const
    {
        return EBookEngineError::bookTooLarge(limit, value, inBook(cleanPath));
    }

    // A regular file inside the folder (no link anywhere on its way). The unpacking made
    // sure that nothing but regular files and folders stands below the root, so a path
    // inside it by its text reaches no link as long as the file itself is none; that costs
    // one lstat instead of resolving every component.
    bool holdsRegularFile(const QString& cleanPath) const
    {
        if (!containsPath(cleanPath) || m_canonicalRoot.isEmpty()) {
            return false;
        }
        struct stat info;
        return ::lstat(QFile::encodeName(cleanPath).constData(), &info) == 0 && S_ISREG(info.st_mode);
    }

    // The bytes of a regular file inside the folder; absent when it is outside, a link,
    // missing, unreadable or larger than `maxBytes` (then `tooLarge` is set, when given).
    std::optional<QByteArray> read(const QString& cleanPath, qint64 maxBytes, QString* error = nullptr,
                                   bool* tooLarge = nullptr) const
    {
        const auto fail = [&](const QString& message) -> std::optional<QByteArray> {
            if (error) {
                *error = message;
            }
            return std::nullopt;
        };
        if (!holdsRegularFile(cleanPath)) {
            return std::nullopt;
        }
        // Read straight into a buffer of the file's size (chapters are read by the
        // thousand), without waiting on what stands there and never through a link.
        auto data = PlimFileIO::readRegularFile(cleanPath, maxBytes);
        if (!data) {
            if (data.error().kind == PlimFileIO::FileError::Kind::tooLarge) {
                if (tooLarge) {
                    *tooLarge = true;
                }
                return fail(QStringLiteral("file too large: ") + cleanPath);
            }
            if (data.error().kind == PlimFileIO::FileError::Kind::notRegular) {
                return fail(QStringLiteral("cannot read ") + cleanPath);
            }
            return fail(QStringLiteral("cannot read ") + cleanPath + QStringLiteral(": ") + data.error().message);
        }
        return std::move(*data);
    }

    // Whether a resolved image address is a file inside the folder.
    bool holdsImageURL(const QString& url) const
    {
        const QUrl parsed(url);
        if (!parsed.isLocalFile()) {
            return false;
        }
        return holdsRegularFile(QDir::cleanPath(parsed.toLocalFile()));
    }

private:
    QString m_root;
    QString m_canonicalRoot;
};

std::expected<QString, EBookEngineError> locateOPFFile(const BookFolder& folder)
{
    const QString container = folder.root() + QStringLiteral("/META-INF/container.xml");
    // Why the container could not be read, when a limit says so: told when no package
    // document is found without it.
    std::optional<EBookEngineError> containerLimit;
    bool tooLarge = false;
    if (const auto data = folder.read(container, maxDocumentBytes, nullptr, &tooLarge)) {
        if (const auto rootfile = parseContainerRootfile(*data)) {
            const QString candidate = BookFolder::joined(folder.root(), *rootfile);
            if (folder.holdsRegularFile(candidate)) {
                return candidate;
            }
        } else if (const auto limit = xmlLimitMet(*data)) {
            containerLimit = folder.limitMet(limit->first, limit->second, container);
        }
    } else if (tooLarge) {
        containerLimit = folder.limitMet(EBookEngineError::Limit::documentBytes, maxDocumentBytes, container);
    }
    // Fallback: the first package document anywhere in the folder, hidden entries
    // included, never through a link.
    QDirIterator walk(folder.root(), QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        walk.next();
        const QFileInfo info = walk.fileInfo();
        if (info.isFile() && !info.isSymLink() && info.suffix().toLower() == QStringLiteral("opf")) {
            return QDir::cleanPath(info.absoluteFilePath());
        }
    }
    return std::unexpected(containerLimit ? *containerLimit : EBookEngineError::missingContainerOrOPF());
}

bool hasPropertyWord(const OPFManifestItem& item, QStringView word)
{
    const QStringList words = item.properties.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return words.contains(word.toString());
}

// A chapter's text. EPUB content documents are UTF-8 or UTF-16: a byte-order mark decides
// (broken sequences become U+FFFD rather than the whole chapter being read as another
// encoding); without one, valid UTF-8 is UTF-8. Otherwise the declared encoding (XML
// declaration or <meta>) holds, UTF-8 with broken sequences replaced; what declares nothing
// usable is read as windows-1252, as the older books written in it are.
QString decodeChapterText(const QByteArray& bytes)
{
    const QByteArray mark = PlimTextCodec::charsetFromByteOrderMark(bytes);
    if (mark == "utf-16le" || mark == "utf-16be") {
        QStringDecoder utf16(mark == "utf-16le" ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
        return utf16.decode(bytes);
    }
    if (mark == "utf-8") {
        return PlimTextCodec::decodeUtf8Lossy(bytes);
    }
    if (auto text = PlimTextCodec::decodeUtf8Strict(bytes)) {
        return *text;
    }
    const QByteArray declared = ArticleExtractorEngine::sniffDeclaredCharset(bytes);
    if (!declared.isEmpty()) {
        if (PlimTextCodec::resolvedName(declared) == "utf-8") {
            return PlimTextCodec::decodeUtf8Lossy(bytes);
        }
        if (auto text = PlimTextCodec::decode(bytes, declared)) {
            return *text;
        }
    }
    return PlimTextCodec::decodeWindows1252(bytes);
}

// The chapter's text without the control characters other than tab and line breaks, which
// no book shows, and with U+FFFD for any lone surrogate (a UTF-16 chapter may hold one), as
// the library stores text.
QString decodeChapter(const QByteArray& bytes)
{
    return PlimTextUtils::replacingLoneSurrogates(withoutControlCharacters(decodeChapterText(bytes)));
}

QList<RawTOCEntry> parseTOCEntries(const ParsedOPF& opf, const QString& opfBaseDir, const BookFolder& folder)
{
    const QList<OPFManifestItem> items = opf.orderedManifest();
    for (const OPFManifestItem& item : items) {
        if (!hasPropertyWord(item, u"nav")) {
            continue;
        }
        // Only the first navigation item is tried.
        const QString path = BookFolder::joined(opfBaseDir, percentDecoded(item.href));
        if (const auto data = folder.read(path, maxNavigationBytes)) {
            QList<RawTOCEntry> entries = parseEPUB3NavDocument(*data, item.href);
            if (!entries.isEmpty()) {
                return entries;
            }
        }
        break;
    }

    std::optional<OPFManifestItem> ncx;
    if (opf.spineTOCID && opf.manifest.contains(*opf.spineTOCID)) {
        ncx = opf.manifest.value(*opf.spineTOCID);
    } else {
        for (const OPFManifestItem& item : items) {
            if (item.mediaType.toLower().contains(QStringLiteral("dtbncx"))
                || item.href.toLower().endsWith(QStringLiteral(".ncx"))) {
                ncx = item;
                break;
            }
        }
    }
    if (!ncx) {
        return {};
    }
    const auto data = folder.read(BookFolder::joined(opfBaseDir, percentDecoded(ncx->href)), maxDocumentBytes);
    return data ? parseNCX(*data) : QList<RawTOCEntry> {};
}

QString lastPathComponent(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash >= 0 ? path.mid(slash + 1) : path;
}

struct ChapterBuild {
    QList<EBookChapter> chapters;
    QHash<QString, qint64> hrefMap;
};

// Titles from the raw table of contents: the first entry whose href has a chapter's key, or
// whose href's file name is the chapter's, wins. Built once, so naming every chapter takes
// time linear in the entries and chapters.
class TOCTitles {
public:
    explicit TOCTitles(const QList<RawTOCEntry>& rawTOC) : m_rawTOC(rawTOC)
    {
        for (qsizetype i = 0; i < rawTOC.size(); ++i) {
            const QString key = normalizeHref(rawTOC[i].href);
            if (!m_byKey.contains(key)) {
                m_byKey.insert(key, i);
            }
            const QString fileName = lastPathComponent(rawTOC[i].href).toLower();
            if (!m_byFileName.contains(fileName)) {
                m_byFileName.insert(fileName, i);
            }
        }
    }

    QString titleFor(const QString& chapterKey, const QString& fileKey) const
    {
        const auto byKey = m_byKey.constFind(chapterKey);
        const auto byFileName = m_byFileName.constFind(fileKey);
        qsizetype first = -1;
        if (byKey != m_byKey.constEnd()) {
            first = *byKey;
        }
        if (byFileName != m_byFileName.constEnd() && (first < 0 || *byFileName < first)) {
            first = *byFileName;
        }
        return first >= 0 ? m_rawTOC[first].title : QString();
    }

private:
    const QList<RawTOCEntry>& m_rawTOC;
    QHash<QString, qsizetype> m_byKey;
    QHash<QString, qsizetype> m_byFileName;
};

enum class SpineItemKind { document, svgPage, picture, other };

// How a spine item is read: an SVG drawing (by media type, or an ".svg" name without one),
// a picture (any other image media type), an HTML or XML document (media type holding
// "html" or "xml", or an ".xhtml" or ".html" name), or not at all.
SpineItemKind spineItemKind(const OPFManifestItem& item)
{
    const QString mediaType = item.mediaType.trimmed().toLower();
    const QString lowerHref = item.href.toLower();
    if (mediaType.startsWith(QStringLiteral("image/svg")) || (mediaType.isEmpty() && lowerHref.endsWith(QStringLiteral(".svg")))) {
        return SpineItemKind::svgPage;
    }
    if (mediaType.startsWith(QStringLiteral("image/"))) {
        return SpineItemKind::picture;
    }
    if (mediaType.contains(QStringLiteral("html")) || mediaType.contains(QStringLiteral("xml"))
        || lowerHref.endsWith(QStringLiteral(".xhtml")) || lowerHref.endsWith(QStringLiteral(".html"))) {
        return SpineItemKind::document;
    }
    return SpineItemKind::other;
}

// The blocks of one spine item at `path`; empty when it cannot be read or holds nothing
// (`tooLarge` is set when it is larger than a document read).
QList<ReadingContentBlock> spineItemBlocks(SpineItemKind kind, const QString& path, const BookFolder& folder,
                                           const ArticleExtractorEngine::ImageURLFilter& keepImage, bool* tooLarge)
{
    switch (kind) {
    case SpineItemKind::picture:
        // A page of a picture book: the picture itself, kept as chapter images are.
        if (!folder.holdsRegularFile(path)) {
            return {};
        }
        return { ReadingContentBlock::image(PlimTextUtils::newUuid(),
                                            QString::fromUtf8(QUrl::fromLocalFile(path).toEncoded()), std::nullopt) };
    case SpineItemKind::svgPage:
        if (const auto bytes = folder.read(path, maxDocumentBytes, nullptr, tooLarge)) {
            return parseSVGPage(*bytes, QUrl::fromLocalFile(path), keepImage);
        }
        return {};
    case SpineItemKind::document:
        if (const auto bytes = folder.read(path, maxDocumentBytes, nullptr, tooLarge)) {
            return ArticleExtractorEngine::extractBlocks(decodeChapter(*bytes), QUrl::fromLocalFile(path), keepImage,
                                                         ArticleExtractorEngine::ExtractionMode::book);
        }
        return {};
    case SpineItemKind::other:
        break;
    }
    return {};
}

// One document of the spine, read once however often the spine lists it.
struct SpineDocument {
    QString id;          // the first spine entry's idref
    SpineItemKind kind = SpineItemKind::other;
    QString path;        // inside the book folder
    QString decodedHref; // relative to the package document
};

// A document's blocks and what they weigh.
struct ExtractedDocument {
    QList<ReadingContentBlock> blocks;
    qint64 words = 0;
};

// The work shared by the threads that read the chapters: the next document to take, the
// totals held to the limits, and the first problem (after which no document is started).
class ChapterWork {
public:
    ChapterWork(const EBookContentLimits& limits, qint64 documents, qint64 workSoFar, EBookImportControl* control,
                double progressStart)
        : m_limits(limits)
        , m_documents(documents)
        , m_control(control)
        , m_progressStart(progressStart)
        , m_work(workSoFar)
    {
    }

    // The index of the next document to read, or -1 when all are taken or the reading stops.
    qint64 next()
    {
        if (m_failed.load(std::memory_order_relaxed)) {
            return -1;
        }
        if (m_control && m_control->isCancelled()) {
            fail(EBookEngineError::cancelled());
            return -1;
        }
        const qint64 index = m_next.fetch_add(1, std::memory_order_relaxed);
        return index < m_documents ? index : -1;
    }

    // Counts one document read: its blocks, text and the work it took.
    void finished(const ExtractedDocument& document, quint64 work)
    {
        qint64 characters = 0;
        for (const ReadingContentBlock& block : document.blocks) {
            characters += block.text.size() + block.url.size() + (block.caption ? block.caption->size() : 0);
        }
        const qint64 blocks = m_blocks.fetch_add(document.blocks.size(), std::memory_order_relaxed) + document.blocks.size();
        const qint64 text = m_characters.fetch_add(characters, std::memory_order_relaxed) + characters;
        const qint64 total = m_work.fetch_add(qint64(work), std::memory_order_relaxed) + qint64(work);
        if (blocks > m_limits.maxBlocks) {
            fail(EBookEngineError::bookTooLarge(EBookEngineError::Limit::blockCount, m_limits.maxBlocks));
        } else if (text > m_limits.maxTextCharacters) {
            fail(EBookEngineError::bookTooLarge(EBookEngineError::Limit::textCharacters, m_limits.maxTextCharacters));
        } else if (total > m_limits.maxWork) {
            fail(EBookEngineError::bookTooLarge(EBookEngineError::Limit::work, m_limits.maxWork));
        }
        const qint64 done = m_done.fetch_add(1, std::memory_order_relaxed) + 1;
        if (m_control) {
            m_control->reportProgress(m_progressStart + (1.0 - m_progressStart) * double(done) / double(m_documents));
        }
    }

    void fail(const EBookEngineError& error)
    {
        const std::lock_guard lock(m_mutex);
        if (!m_problem) {
            m_problem = error;
        }
        m_failed.store(true, std::memory_order_relaxed);
    }

    std::optional<EBookEngineError> problem() const
    {
        const std::lock_guard lock(m_mutex);
        return m_problem;
    }

    qint64 work() const { return m_work.load(std::memory_order_relaxed); }

private:
    const EBookContentLimits& m_limits;
    const qint64 m_documents;
    EBookImportControl* m_control;
    const double m_progressStart;
    std::atomic<qint64> m_next = 0;
    std::atomic<qint64> m_done = 0;
    std::atomic<qint64> m_blocks = 0;
    std::atomic<qint64> m_characters = 0;
    std::atomic<qint64> m_work;
    std::atomic_bool m_failed = false;
    mutable std::mutex m_mutex;
    std::optional<EBookEngineError> m_problem;
};

// The distinct documents of the spine in reading order: the linear entries (all entries
// when none is linear) that name a manifest item of a kind that is read, each path once.
std::expected<QList<SpineDocument>, EBookEngineError> spineDocuments(const ParsedOPF& opf, const QString& opfBaseDir,
                                                                     const EBookContentLimits& limits)
{
    QList<OPFSpineRef> spine;
    for (const OPFSpineRef& ref : opf.spineItemRefs) {
        if (ref.linear) {
            spine.append(ref);
        }
    }
    if (spine.isEmpty()) {
        spine = opf.spineItemRefs;
    }
    QList<SpineDocument> documents;
    QSet<QString> seen;
    for (const OPFSpineRef& ref : std::as_const(spine)) {
        const auto found = opf.manifest.constFind(ref.idref);
        if (found == opf.manifest.constEnd()) {
            continue;
        }
        const SpineItemKind kind = spineItemKind(*found);
        if (kind == SpineItemKind::other) {
            continue;
        }
        const QString decodedHref = percentDecoded(found->href);
        const QString path = BookFolder::joined(opfBaseDir, decodedHref);
        if (seen.contains(path)) {
            continue; // a repeated entry adds no chapter
        }
        if (documents.size() >= limits.maxChapters) {
            return std::unexpected(EBookEngineError::bookTooLarge(EBookEngineError::Limit::chapterCount, limits.maxChapters));
        }
        seen.insert(path);
        documents.append(SpineDocument { ref.idref, kind, path, decodedHref });
    }
    return documents;
}

// Threads that read chapters besides the importing one: chapter extraction is independent
// per document, so a few cores shorten a long book's import.
int chapterReaderThreads(qint64 documents)
{
    const int cores = std::max(1, QThread::idealThreadCount());
    return int(std::clamp<qint64>(std::min<qint64>(documents / 8, cores - 1), 0, 3));
}

// The chapters of the book, in spine order; each distinct document is read and extracted
// once, on a few threads, within the content limits. `workSoFar` is what reading the
// package and the contents took.
std::expected<ChapterBuild, EBookEngineError> buildChapters(const ParsedOPF& opf, const QString& opfBaseDir,
                                                            const BookFolder& folder, const QList<RawTOCEntry>& rawTOC,
                                                            const EBookContentLimits& limits, qint64 workSoFar,
                                                            EBookImportControl* control, double progressStart)
{
    const auto documents = spineDocuments(opf, opfBaseDir, limits);
    if (!documents) {
        return std::unexpected(documents.error());
    }
    // Chapter images are kept only when they are files inside the book folder.
    const ArticleExtractorEngine::ImageURLFilter keepImage = [&folder](const QString& url) {
        return folder.holdsImageURL(url);
    };
    std::vector<ExtractedDocument> extracted(std::size_t(documents->size()));
    ChapterWork work(limits, documents->size(), workSoFar, control, progressStart);
    const auto readDocuments = [&] {
        quint64 threadWork = 0;
        for (qint64 index = work.next(); index >= 0; index = work.next()) {
            const SpineDocument& document = (*documents)[index];
            const quint64 before = HTMLScanner::scanWork();
            ExtractedDocument& result = extracted[std::size_t(index)];
            bool tooLarge = false;
            result.blocks = spineItemBlocks(document.kind, document.path, folder, keepImage, &tooLarge);
            if (tooLarge) {
                // A chapter past what is read of one document: the book is refused, naming it,
                // rather than imported without it (or found to have no chapters).
                work.fail(folder.limitMet(EBookEngineError::Limit::documentBytes, maxDocumentBytes, document.path));
            }
            // Counted block by block: the same count as of the texts joined by spaces.
            for (const ReadingContentBlock& block : std::as_const(result.blocks)) {
                result.words += ArticleExtractorEngine::countWords(block.plainText());
            }
            const quint64 documentWork = HTMLScanner::scanWork() - before;
            threadWork += documentWork;
            work.finished(result, documentWork);
        }
        return threadWork;
    };
    const int helpers = chapterReaderThreads(documents->size());
    std::vector<quint64> helperWork(std::size_t(helpers), 0);
    std::vector<std::thread> threads;
    threads.reserve(std::size_t(helpers));
    for (int i = 0; i < helpers; ++i) {
        threads.emplace_back([&, i] { helperWork[std::size_t(i)] = readDocuments(); });
    }
    readDocuments();
    for (std::thread& thread : threads) {
        thread.join();
    }
    // The work of the helper threads counts as this thread's, as if it had read alone.
    for (const quint64 part : helperWork) {
        HTMLScanner::addScanWork(qsizetype(part));
    }
    if (auto problem = work.problem()) {
        return std::unexpected(*problem);
    }

    const TOCTitles tocTitles(rawTOC);
    ChapterBuild build;
    for (qsizetype i = 0; i < documents->size(); ++i) {
        const SpineDocument& document = (*documents)[i];
        ExtractedDocument& content = extracted[std::size_t(i)];
        // A chapter is any spine item with at least one block, a lone picture included.
        if (content.blocks.isEmpty()) {
            continue;
        }
        const qint64 index = build.chapters.size();
        const QString fileKey = lastPathComponent(document.path).toLower();
        const QString chapterKey = normalizeHref(document.decodedHref);
        build.hrefMap.insert(chapterKey, index);
        build.hrefMap.insert(fileKey, index);

        QString title = tocTitles.titleFor(chapterKey, fileKey);
        if (title.isEmpty()) {
            for (const ReadingContentBlock& block : std::as_const(content.blocks)) {
                if (block.kind == ReadingContentBlock::Kind::heading) {
                    title = cappedLabel(block.text);
                    break;
                }
            }
        }
        if (title.isEmpty()) {
            title = QStringLiteral("Chapter ") + QString::number(index + 1);
        }
        build.chapters.append(EBookChapter(document.id, index, title, document.decodedHref, std::move(content.blocks),
                                           content.words,
                                           ArticleExtractorEngine::estimateReadingTime(content.words, wordsPerMinute)));
    }
    return build;
}

std::expected<QList<EBookTOCEntry>, EBookEngineError> mapTableOfContents(const QList<RawTOCEntry>& rawTOC,
                                                                        const ChapterBuild& build,
                                                                        const EBookContentLimits& limits)
{
    QList<EBookTOCEntry> entries;
    for (const RawTOCEntry& raw : rawTOC) {
        if (entries.size() >= limits.maxContentsEntries) {
            return std::unexpected(
                EBookEngineError::bookTooLarge(EBookEngineError::Limit::contentsEntries, limits.maxContentsEntries));
        }
        const QString key = normalizeHref(raw.href);
        auto found = build.hrefMap.constFind(key);
        if (found == build.hrefMap.constEnd()) {
            found = build.hrefMap.constFind(lastPathComponent(key).toLower());
        }
        if (found != build.hrefMap.constEnd()) {
            entries.append(EBookTOCEntry(PlimTextUtils::newUuid(), raw.title, raw.href, *found, raw.level));
        }
    }
    if (entries.isEmpty()) {
        for (const EBookChapter& chapter : build.chapters) {
            entries.append(EBookTOCEntry(PlimTextUtils::newUuid(), chapter.title, chapter.href, chapter.index, 0));
        }
    }
    return entries;
}

std::optional<QString> resolveCoverPath(const ParsedOPF& opf, const QString& opfBaseDir, const BookFolder& folder)
{
    const QList<OPFManifestItem> items = opf.orderedManifest();
    std::optional<OPFManifestItem> candidate;
    for (const OPFManifestItem& item : items) {
        if (hasPropertyWord(item, u"cover-image")) {
            candidate = item;
            break;
        }
    }
    if (!candidate && opf.coverMetaID && opf.manifest.contains(*opf.coverMetaID)) {
        candidate = opf.manifest.value(*opf.coverMetaID);
    }
    if (!candidate) {
        for (const OPFManifestItem& item : items) {
            if (item.mediaType.toLower().startsWith(QStringLiteral("image/"))
                && item.href.toLower().contains(QStringLiteral("cover"))) {
                candidate = item;
                break;
            }
        }
    }
    if (!candidate) {
        return std::nullopt;
    }
    const QString path = BookFolder::joined(opfBaseDir, percentDecoded(candidate->href));
    if (!folder.holdsRegularFile(path)) {
        return std::nullopt;
    }
    return path;
}

} // namespace

std::expected<ReadingItem, EBookEngineError> EBookEngine::importEPUB(const QString& filePath,
                                                                     EBookImportControl* control) const
{
    // Unpacking takes about a third of an import of a book with many chapters.
    constexpr double unpackShare = 0.3;
    const quint64 workAtStart = HTMLScanner::scanWork();
    const auto cancelled = [control] { return control && control->isCancelled(); };

    removeAbandonedImports();
    EBookImportFolder importFolder(m_booksCacheDirectory);
    const QUuid id = importFolder.id();
    if (auto unpacked = unpackZipSafely(filePath, importFolder.path(), control, unpackShare,
                                        [&] { return importFolder.mark(); });
        !unpacked) {
        return std::unexpected(unpacked.error());
    }
    const BookFolder folder(importFolder.path());

    const auto opfPath = locateOPFFile(folder);
    if (!opfPath) {
        return std::unexpected(opfPath.error());
    }
    QString readError;
    bool opfTooLarge = false;
    const auto opfData = folder.read(*opfPath, maxDocumentBytes, &readError, &opfTooLarge);
    if (!opfData) {
        if (opfTooLarge) {
            return std::unexpected(folder.limitMet(EBookEngineError::Limit::documentBytes, maxDocumentBytes, *opfPath));
        }
        return std::unexpected(EBookEngineError::fileSystem(readError));
    }
    const auto opf = parseOPF(*opfData);
    if (!opf) {
        // Refused for a limit of what its reader is given (an entity bomb, say), or simply
        // not well-formed.
        if (const auto limit = xmlLimitMet(*opfData)) {
            return std::unexpected(folder.limitMet(limit->first, limit->second, *opfPath));
        }
        return std::unexpected(EBookEngineError::missingContainerOrOPF());
    }
    if (control && !opf->title.isEmpty()) {
        control->noteTitle(filePath, opf->title);
    }
    const QString opfBaseDir = QFileInfo(*opfPath).path();
    if (cancelled()) {
        return std::unexpected(EBookEngineError::cancelled());
    }

    const QList<RawTOCEntry> rawTOC = parseTOCEntries(*opf, opfBaseDir, folder);
    if (cancelled()) {
        return std::unexpected(EBookEngineError::cancelled());
    }
    auto built = buildChapters(*opf, opfBaseDir, folder, rawTOC, m_contentLimits,
                               qint64(HTMLScanner::scanWork() - workAtStart), control, unpackShare);
    if (!built) {
        return std::unexpected(built.error());
    }
    ChapterBuild& build = *built;
    if (build.chapters.isEmpty()) {
        return std::unexpected(EBookEngineError::emptyEBook());
    }
    const auto tableOfContents = mapTableOfContents(rawTOC, build, m_contentLimits);
    if (!tableOfContents) {
        return std::unexpected(tableOfContents.error());
    }
    const std::optional<QString> cover = resolveCoverPath(*opf, opfBaseDir, folder);

    const QFileInfo source(filePath);
    QString excerpt;
    if (opf->description) {
        excerpt = *opf->description;
    } else {
        for (const ReadingContentBlock& block : build.chapters.first().blocks) {
            if (block.kind == ReadingContentBlock::Kind::paragraph) {
                excerpt = PlimTextUtils::graphemePrefix(block.plainText(), 240);
                break;
            }
        }
    }
    qint64 words = 0;
    for (const EBookChapter& chapter : build.chapters) {
        words += chapter.wordCount;
    }
    ReadingItem item(id, ReadingSourceKind::epubBook, std::nullopt, QStringLiteral("EPUB"), source.fileName(),
                     opf->title.isEmpty() ? source.completeBaseName() : opf->title, opf->author,
                     QString::fromUtf8(QUrl::fromLocalFile(source.absoluteFilePath()).toEncoded()), std::nullopt, cover, excerpt, {},
                     folder.root(), build.chapters, *tableOfContents, {}, QDateTime::currentDateTimeUtc(),
                     QDateTime::currentDateTimeUtc(), std::nullopt, false, false, words,
                     ArticleExtractorEngine::estimateReadingTime(words, wordsPerMinute), 0, 0,
                     build.chapters.size() == 1 ? 1.0 : 0.0, {});
    // The item holds the only reference to its chapters, so moving the picture addresses
    // into the published folder copies no chapter.
    build.chapters = {};
    const auto publish = [&] { return importFolder.publish(item); };
    if (auto published = control ? control->publishUnlessCancelled(filePath, publish) : publish(); !published) {
        return std::unexpected(published.error());
    }
    return item;
}
