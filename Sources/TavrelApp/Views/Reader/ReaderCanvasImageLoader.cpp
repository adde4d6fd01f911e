#include "ReaderCanvasImageLoader.h"

#include "PlimDelivery.h"
#include "PlimFileIO.h"
#include "PlimHTTPClient.h"
#include "ReadStudioViewModel.h"
#include "SVGPictureGuard.h"

#include <QCoreApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPromise>

#include <algorithm>
#include <atomic>
#include <climits>
#include <filesystem>

QString ReaderImageSource::key() const
{
    switch (kind) {
    case Kind::file:
        return QStringLiteral("file:") + filePath;
    case Kind::inlineData:
        // Inline pictures can be long: their hash stands for them.
        return QStringLiteral("data:") + QString::number(qHash(url.toString(QUrl::FullyEncoded)), 16);
    case Kind::network:
        break;
    }
    return QStringLiteral("net:") + url.toString(QUrl::FullyEncoded);
}

namespace ReaderCanvasImages {
namespace {

bool isBookKind(ReadingSourceKind kind)
{
    return kind == ReadingSourceKind::epubBook || kind == ReadingSourceKind::cbzComic;
}

// The picture file checkedBookFile() found, read without waiting on what stands there now
// (a FIFO put in its place would hold the loader's thread) and never through a link: the
// path is already the file's own.
std::expected<QByteArray, QString> readCapped(const QString& path, qint64 cap)
{
    auto bytes = PlimFileIO::readRegularFile(path, cap);
    if (!bytes)
        return std::unexpected(bytes.error().kind == PlimFileIO::FileError::Kind::tooLarge
                                   ? QStringLiteral("file too large")
                                   : bytes.error().message);
    return std::move(*bytes);
}

std::expected<QByteArray, QString> inlineBytes(const QString& address)
{
    const qsizetype comma = address.indexOf(u',');
    if (comma < 0)
        return std::unexpected(QStringLiteral("malformed data address"));
    const QString header = address.left(comma);
    const QStringView payload = QStringView(address).mid(comma + 1);
    if (payload.size() > maxInlineBytes * 4 / 3 + 4)
        return std::unexpected(QStringLiteral("inline picture too large"));
    const QByteArray raw = payload.toLatin1();
    if (header.endsWith(QStringLiteral(";base64"), Qt::CaseInsensitive))
        return QByteArray::fromBase64(raw);
    return QByteArray::fromPercentEncoding(raw);
}

// Whether a picture of `size` is to be scaled to fit `fitInto`: when it is larger, or with
// `enlarge` when it does not reach the box's width or height.
bool needsScaling(QSize size, QSize fitInto, bool enlarge)
{
    if (!fitInto.isValid() || size.isEmpty())
        return false;
    if (size.width() > fitInto.width() || size.height() > fitInto.height())
        return true;
    return enlarge && size.width() < fitInto.width() && size.height() < fitInto.height();
}

QImage rounded(const QImage& image, qreal radius)
{
    if (radius <= 0 || image.isNull())
        return image;
    QImage out(image.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(image.size())), radius, radius);
    painter.setClipPath(path);
    painter.drawImage(0, 0, image);
    painter.end();
    return out;
}

// The largest of the boxes asked for (and whether any of them enlarges): one picture is
// decoded for all of them.
std::pair<QSize, bool> unionBox(const QList<std::pair<QSize, bool>>& boxes)
{
    QSize box;
    bool enlarge = false;
    for (const auto& [fit, grows] : boxes) {
        if (!fit.isValid() || fit.isEmpty())
            return { QSize(), enlarge || grows };
        box = box.isValid() ? box.expandedTo(fit) : fit;
        enlarge = enlarge || grows;
    }
    return { box, enlarge };
}

// Reads the raster picture `reader` is set up for with the allocation limit, scaled down
// to fit `fitInto` when valid (never up: each size is scaled from it).
std::expected<Decoded, QString> readRaster(QImageReader& reader, QSize fitInto)
{
    reader.setAutoTransform(true);
    QSize size = reader.size();
    if (size.isValid()) {
        // The same bound as the reader's own limit, checked before any allocation.
        if (qint64(size.width()) * size.height() * 4 > qint64(allocationLimitMB) * 1024 * 1024)
            return std::unexpected(QStringLiteral("picture too large to decode"));
        if (needsScaling(size, fitInto, false))
            reader.setScaledSize(size.scaled(fitInto, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    }
    QImage image = reader.read();
    if (image.isNull())
        return std::unexpected(reader.errorString());
    // A reader that could not scale while decoding (or a picture whose size the header
    // did not tell) is scaled now. A turned picture (autoTransform) shows turned.
    QSize natural = size.isValid() ? size : image.size();
    if (size.isValid() && size.width() != size.height()
        && (image.width() > image.height()) != (size.width() > size.height()))
        natural.transpose();
    if (needsScaling(image.size(), fitInto, false))
        image = image.scaled(image.size().scaled(fitInto, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)), Qt::IgnoreAspectRatio,
                             Qt::SmoothTransformation);
    return Decoded { std::move(image), natural, false };
}

// One size of a decoded picture.
QImage variant(const Decoded& decoded, QSize fitInto, bool enlarge)
{
    const QSize target = fittedSize(decoded.naturalSize, fitInto, enlarge);
    if (target.isEmpty() || decoded.image.size() == target)
        return decoded.image;
    return decoded.image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Whether `decoded` holds enough pixels for the size `fitInto` asks for: a vector picture
// drawn smaller, or a raster picture decoded smaller than its own size, is decoded again.
bool coversSize(const Decoded& decoded, QSize fitInto, bool enlarge)
{
    const QSize target = fittedSize(decoded.naturalSize, fitInto, enlarge);
    if (target.width() <= decoded.image.width() && target.height() <= decoded.image.height())
        return true;
    return !decoded.vector && decoded.image.width() >= decoded.naturalSize.width()
        && decoded.image.height() >= decoded.naturalSize.height();
}

} // namespace

std::expected<QString, QString> checkedBookFile(const QString& path, const std::optional<QString>& bookFolder)
{
    if (!bookFolder || bookFolder->isEmpty())
        return std::unexpected(QStringLiteral("the item has no book folder"));
    const QString folder = QFileInfo(*bookFolder).canonicalFilePath();
    if (folder.isEmpty())
        return std::unexpected(QStringLiteral("the book folder is missing"));
    const QString candidate = QDir::isAbsolutePath(path) ? path : QDir(folder).filePath(path);
    // Links resolved: a link inside the folder that points outside it is refused here.
    const QString canonical = QFileInfo(candidate).canonicalFilePath();
    if (canonical.isEmpty())
        return std::unexpected(QStringLiteral("no such file"));
    if (!canonical.startsWith(folder + QLatin1Char('/')))
        return std::unexpected(QStringLiteral("outside the book folder"));
    std::error_code error;
    const std::filesystem::path native(canonical.toStdString());
    if (!std::filesystem::is_regular_file(native, error))
        return std::unexpected(QStringLiteral("not a regular file"));
    const auto size = std::filesystem::file_size(native, error);
    if (error || size > static_cast<std::uintmax_t>(maxFileBytes))
        return std::unexpected(QStringLiteral("file too large"));
    return canonical;
}

std::expected<ReaderImageSource, QString> resolve(const QString& address, ReadingSourceKind kind,
                                                  const std::optional<QString>& bookFolder)
{
    const QString trimmed = address.trimmed();
    if (trimmed.isEmpty())
        return std::unexpected(QStringLiteral("no address"));
    const QUrl url(trimmed);
    const QString scheme = url.scheme().toLower();
    if (scheme == QStringLiteral("data")) {
        if (!ReadStudioViewModel::isLoadableImageAddress(trimmed))
            return std::unexpected(QStringLiteral("not an inline picture"));
        return ReaderImageSource { ReaderImageSource::Kind::inlineData, url, {} };
    }
    if (scheme == QStringLiteral("http") || scheme == QStringLiteral("https")) {
        // Books and comics show their own files only: a remote picture would tell a
        // server what is being read.
        if (isBookKind(kind) || !ReadStudioViewModel::isLoadableImageAddress(trimmed))
            return std::unexpected(QStringLiteral("network pictures are not loaded for this item"));
        return ReaderImageSource { ReaderImageSource::Kind::network, url, {} };
    }
    const bool isFile = scheme == QStringLiteral("file") || (scheme.isEmpty() && !trimmed.contains(QStringLiteral("://")));
    if (!isFile)
        return std::unexpected(QStringLiteral("unsupported address"));
    if (!isBookKind(kind))
        return std::unexpected(QStringLiteral("files are shown for books and comics only"));
    const QString path = scheme == QStringLiteral("file") ? url.toLocalFile() : trimmed;
    const auto checked = checkedBookFile(path, bookFolder);
    if (!checked)
        return std::unexpected(checked.error());
    return ReaderImageSource { ReaderImageSource::Kind::file, {}, *checked };
}

QSize fittedSize(QSize size, QSize fitInto, bool enlarge)
{
    if (needsScaling(size, fitInto, enlarge))
        return size.scaled(fitInto, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    return size;
}

std::expected<Decoded, QString> decodeOnce(const QByteArray& bytes, const QList<std::pair<QSize, bool>>& boxes,
                                           const QByteArray& formatHint, ReaderPictureProcess::Stop* stop)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The bytes decide when they can (a misnamed file still decodes); the hint helps
    // formats that do not announce themselves.
    if (!formatHint.isEmpty() && reader.format().isEmpty()) {
        buffer.seek(0);
        reader.setFormat(formatHint);
    }
    const auto [box, enlarge] = unionBox(boxes);
    // The format of the handler the reader picked, before it reads a byte: SVG text is
    // parsed by Qt's SVG module with no bound of its own, so it is checked first, and the
    // checked text (unpacked) is drawn in a process of its own, whose memory and time are
    // bounded, at the size it is shown (what it declares only tells its proportions).
    if (SVGPictureGuard::isSVGFormat(reader.format())) {
        const auto text = SVGPictureGuard::checkedText(bytes);
        if (!text)
            return std::unexpected(text.error());
        auto drawn = ReaderPictureProcess::draw(*text, box, enlarge, {}, stop);
        if (!drawn)
            return std::unexpected(drawn.error());
        return Decoded { std::move(drawn->image), drawn->declaredSize, true };
    }
    return readRaster(reader, box);
}

std::expected<QImage, QString> decode(const QByteArray& bytes, QSize fitInto, bool enlarge, const QByteArray& formatHint)
{
    const auto decoded = decodeOnce(bytes, { { fitInto, enlarge } }, formatHint);
    if (!decoded)
        return std::unexpected(decoded.error());
    return variant(*decoded, fitInto, enlarge);
}

namespace {

// The picture's bytes, from its file, its inline address or the web.
std::expected<QByteArray, QString> fetch(const ReaderImageSource& source, const std::optional<PlimCancellationToken>& cancel)
{
    switch (source.kind) {
    case ReaderImageSource::Kind::file:
        return readCapped(source.filePath, maxFileBytes);
    case ReaderImageSource::Kind::inlineData:
        return inlineBytes(source.url.toString(QUrl::FullyEncoded));
    case ReaderImageSource::Kind::network:
        break;
    }
    PlimHTTPRequest request = PlimHTTPRequest::get(source.url);
    request.timeout = networkTimeout;
    request.totalTimeout = networkTotalTimeout;
    request.maxBodyBytes = maxNetworkBytes;
    request.maxRedirects = 5;
    request.cancellation = cancel;
    const PlimHTTPResult answer = PlimHTTPClient::shared().send(request);
    if (!answer)
        return std::unexpected(answer.error().errorDescription());
    if (!answer->isSuccess())
        return std::unexpected(QStringLiteral("HTTP %1").arg(answer->statusCode));
    return answer->body;
}

QByteArray formatHint(const ReaderImageSource& source)
{
    return source.kind == ReaderImageSource::Kind::file ? QFileInfo(source.filePath).suffix().toLower().toLatin1()
                                                        : QByteArray();
}

} // namespace

std::expected<QImage, QString> loadBlocking(const ReaderImageSource& source, QSize fitInto, qreal cornerRadius,
                                            bool enlarge)
{
    const auto bytes = fetch(source, std::nullopt);
    if (!bytes)
        return std::unexpected(bytes.error());
    auto image = decode(*bytes, fitInto, enlarge, formatHint(source));
    if (!image)
        return image;
    return rounded(*image, cornerRadius);
}

} // namespace ReaderCanvasImages

// One picture address being loaded: a web picture fetched once on a fetch thread, then
// every picture decoded once on a loader thread for every size asked for while it is under
// way (sizes asked for later are added here until the thread has taken its last look at
// the list).
struct ReaderCanvasImageLoader::Job {
    struct Size {
        QString key;
        QSize fitInto;
        qreal cornerRadius = 0;
        bool enlarge = false;
    };
    std::mutex mutex;
    QList<Size> sizes;
    bool closed = false;
    // Set (under `mutex`) by the first thread that takes the job up, unless it was given
    // up before.
    bool begun = false;
    // Given up (set on the main thread, under `mutex`): nobody waits for it any more, what
    // it brings is dropped, and a thread that takes it from a queue does nothing.
    std::atomic<bool> abandoned { false };
    // A web picture's bytes (or why there are none), fetched or found among those fetched
    // before, for the decoding thread.
    std::optional<std::expected<QByteArray, QString>> bytes;
    PlimCancellationToken cancel;
    ReaderPictureProcess::Stop stop;

    // Whether the calling thread goes on with the job: not once it was given up.
    bool proceed()
    {
        std::lock_guard lock(mutex);
        if (abandoned)
            return false;
        begun = true;
        return true;
    }

    // Gives up `jobs`: every one is marked first, so that none is taken up any more, and
    // only then are the fetches and drawings of those already begun stopped, so that a
    // thread one of them frees never starts another of them. A job still queued is only
    // marked: the thread that takes it does nothing with it.
    static void abandon(const QList<std::shared_ptr<Job>>& jobs)
    {
        QList<std::shared_ptr<Job>> begun;
        for (const std::shared_ptr<Job>& job : jobs) {
            std::lock_guard lock(job->mutex);
            job->abandoned = true;
            if (job->begun)
                begun << job;
        }
        for (const std::shared_ptr<Job>& job : std::as_const(begun)) {
            job->cancel.cancel();
            job->stop.cancel();
        }
    }
};

namespace {

// Fetched bytes of web pictures, so that a page laid out again at another width (or a
// picture asked for at another size after it came) does not fetch them again.
struct FetchedBytes {
    std::mutex mutex;
    QCache<QString, QByteArray> cache { 32 * 1024 }; // kilobytes
};

FetchedBytes& fetchedBytes()
{
    static FetchedBytes* bytes = new FetchedBytes;
    return *bytes;
}

// The bytes of a web picture fetched before, if they are still kept.
std::optional<QByteArray> rememberedBytes(const ReaderImageSource& source)
{
    if (source.kind != ReaderImageSource::Kind::network)
        return std::nullopt;
    std::lock_guard lock(fetchedBytes().mutex);
    if (const QByteArray* bytes = fetchedBytes().cache.object(source.key()))
        return *bytes;
    return std::nullopt;
}

std::expected<QByteArray, QString> fetchOnce(const ReaderImageSource& source, const PlimCancellationToken& cancel)
{
    if (auto remembered = rememberedBytes(source))
        return std::move(*remembered);
    auto bytes = ReaderCanvasImages::fetch(source, cancel);
    if (bytes && source.kind == ReaderImageSource::Kind::network && bytes->size() <= ReaderCanvasImages::maxNetworkBytes) {
        std::lock_guard lock(fetchedBytes().mutex);
        fetchedBytes().cache.insert(source.key(), new QByteArray(*bytes), std::max<qsizetype>(1, bytes->size() / 1024));
    }
    return bytes;
}

// The fetch thread's part of a web picture's job: its bytes, left on the job for the
// loader thread that decodes them.
void fetchJob(const ReaderImageSource& source, ReaderCanvasImageLoader::Job& job)
{
    // A job given up before its thread took it (its page left) makes no request.
    if (!job.proceed())
        return;
    auto bytes = fetchOnce(source, job.cancel);
    std::lock_guard lock(job.mutex);
    job.bytes = std::move(bytes);
}

using Results = QList<std::pair<QString, QImage>>;

// The loader thread's part of a job: read the file (or take the bytes fetched), decode for
// the sizes asked for so far, scale each, and look again for sizes added meanwhile
// (decoding again only for one larger than what was decoded). It never waits on the
// network: a web picture's bytes are on the job when it runs.
Results runJob(const ReaderImageSource& source, ReaderCanvasImageLoader::Job& job)
{
    using Size = ReaderCanvasImageLoader::Job::Size;
    Results results;
    const auto takeNew = [&] {
        std::lock_guard lock(job.mutex);
        QList<Size> fresh = job.sizes.mid(results.size());
        if (fresh.isEmpty())
            job.closed = true;
        return fresh;
    };
    // A job given up before its thread took it (its page left) costs nothing: no file is
    // read, nothing decoded or drawn.
    if (!job.proceed())
        return results;
    std::optional<std::expected<QByteArray, QString>> fetched;
    {
        std::lock_guard lock(job.mutex);
        fetched.swap(job.bytes);
    }
    if (!fetched) {
        if (source.kind == ReaderImageSource::Kind::network)
            fetched = std::unexpected(QStringLiteral("not fetched"));
        else
            fetched = ReaderCanvasImages::fetch(source, job.cancel);
    }
    const std::expected<QByteArray, QString>& bytes = *fetched;
    std::optional<ReaderCanvasImages::Decoded> decoded;
    bool failed = !bytes;
    for (QList<Size> fresh = takeNew(); !fresh.isEmpty(); fresh = takeNew()) {
        if (!failed && !job.stop.isCancelled()) {
            const bool covered = decoded && std::ranges::all_of(fresh, [&](const Size& size) {
                return ReaderCanvasImages::coversSize(*decoded, size.fitInto, size.enlarge);
            });
            if (!covered) {
                QList<std::pair<QSize, bool>> boxes;
                {
                    std::lock_guard lock(job.mutex);
                    for (const Size& size : std::as_const(job.sizes))
                        boxes.append({ size.fitInto, size.enlarge });
                }
                auto again = ReaderCanvasImages::decodeOnce(*bytes, boxes, ReaderCanvasImages::formatHint(source), &job.stop);
                failed = !again;
                if (again)
                    decoded = std::move(*again);
                else
                    decoded.reset();
            }
        }
        for (const Size& size : fresh) {
            QImage image;
            if (decoded && !failed)
                image = ReaderCanvasImages::rounded(ReaderCanvasImages::variant(*decoded, size.fitInto, size.enlarge),
                                                    size.cornerRadius);
            results.append({ size.key, image });
        }
    }
    return results;
}

// Loads still running when the application object goes away are stopped and waited for
// (briefly): they draw with Qt's painting machinery, which is torn down after it.
void finishLoadsAtExit()
{
    ReaderCanvasImageLoader::shared().stopAndWait();
}

QString cacheKey(const ReaderImageSource& source, QSize fitInto, qreal cornerRadius, bool enlarge)
{
    return source.key()
        + QStringLiteral("@%1x%2r%3%4").arg(fitInto.width()).arg(fitInto.height()).arg(cornerRadius).arg(enlarge ? QLatin1String("+") : QLatin1String());
}

} // namespace

ReaderCanvasImageLoader& ReaderCanvasImageLoader::shared()
{
    static ReaderCanvasImageLoader* loader = [] {
        auto* created = new ReaderCanvasImageLoader;
        qAddPostRoutine(finishLoadsAtExit);
        return created;
    }();
    return *loader;
}

bool ReaderCanvasImageLoader::stopAndWait(QDeadlineTimer deadline)
{
    // Drawing processes are killed and fetches cancelled: a slow picture holds nobody up.
    // Every load under way ends here and leaves no trace, so a picture asked for again loads
    // afresh; whoever waited for one hears (from the event loop) that it could not be had.
    ReaderPictureProcess::stopAll();
    QList<Waiter> told;
    Job::abandon(m_jobs.values());
    for (const std::shared_ptr<Job>& job : std::as_const(m_jobs)) {
        std::lock_guard lock(job->mutex);
        job->closed = true;
        for (const Job::Size& size : std::as_const(job->sizes))
            told += m_waiting.take(size.key);
    }
    m_jobs.clear();
    if (!told.isEmpty())
        QMetaObject::invokeMethod(this, [told] {
            for (const Waiter& waiter : told)
                if (waiter.context)
                    waiter.done(QImage());
        }, Qt::QueuedConnection);
    // Jobs still queued end as soon as a thread takes them (they are given up); a fetch
    // that ends hands its job to a loader thread, which ends it as well.
    const auto left = [&deadline] { return int(std::min<qint64>(deadline.remainingTime(), INT_MAX)); }; // -1: for ever
    const bool fetchesEnded = m_fetchPool.waitForDone(left());
    const bool drawingsEnded = m_pool.waitForDone(left());
    ReaderPictureProcess::resume();
    if (m_waiting.isEmpty())
        emit settled();
    return fetchesEnded && drawingsEnded;
}

ReaderCanvasImageLoader::ReaderCanvasImageLoader()
{
    m_fetchPool.setMaxThreadCount(ReaderCanvasImages::fetchesAtOnce);
    m_pool.setMaxThreadCount(ReaderCanvasImages::decodesAtOnce);
    m_cache.setMaxCost(96 * 1024); // kilobytes
    if (QImageReader::allocationLimit() == 0 || QImageReader::allocationLimit() > ReaderCanvasImages::allocationLimitMB)
        QImageReader::setAllocationLimit(ReaderCanvasImages::allocationLimitMB);
}

std::optional<QImage> ReaderCanvasImageLoader::cached(const ReaderImageSource& source, QSize fitInto,
                                                      qreal cornerRadius, bool enlarge) const
{
    if (const QImage* image = m_cache.object(cacheKey(source, fitInto, cornerRadius, enlarge)))
        return *image;
    return std::nullopt;
}

void ReaderCanvasImageLoader::load(const ReaderImageSource& source, QSize fitInto, qreal cornerRadius,
                                   QObject* context, Done done)
{
    load(source, fitInto, cornerRadius, false, context, std::move(done));
}

void ReaderCanvasImageLoader::load(const ReaderImageSource& source, QSize fitInto, qreal cornerRadius, bool enlarge,
                                   QObject* context, Done done)
{
    const QString key = cacheKey(source, fitInto, cornerRadius, enlarge);
    if (const QImage* image = m_cache.object(key)) {
        done(*image);
        return;
    }
    QList<Waiter>& waiters = m_waiting[key];
    if (context && !m_requesters.contains(context)) {
        m_requesters.insert(context);
        connect(context, &QObject::destroyed, this, [this, context] {
            m_requesters.remove(context);
            contextGone(context);
        });
    }
    waiters.append({ context, std::move(done) });
    if (waiters.size() > 1)
        return; // this size is under way
    const QString sourceKey = source.key();
    const Job::Size size { key, fitInto, cornerRadius, enlarge };
    if (const std::shared_ptr<Job> running = m_jobs.value(sourceKey)) {
        std::lock_guard lock(running->mutex);
        if (!running->closed) {
            running->sizes.append(size);
            return;
        }
    }
    auto job = std::make_shared<Job>();
    job->sizes.append(size);
    m_jobs.insert(sourceKey, job);
    // A web picture fetched before (the page laid out at another width) goes straight to
    // decoding; one to be fetched waits for its answer on a fetch thread.
    if (auto remembered = rememberedBytes(source))
        job->bytes = std::move(*remembered);
    // The job's results come through a promise the decoding thread keeps, and a fetch thread
    // starts that decoding itself once it has the bytes: no continuation of Qt's is attached
    // to a future a worker may be finishing (see PlimDelivery.h).
    auto decoded = std::make_shared<QPromise<Results>>();
    decoded->start();
    QFuture<Results> loaded = decoded->future();
    const auto decodeJob = [source, job, decoded] {
        decoded->addResult(runJob(source, *job));
        decoded->finish();
    };
    if (source.kind == ReaderImageSource::Kind::network && !job->bytes)
        m_fetchPool.start([source, job, decodeJob, decodePool = &m_pool] {
            fetchJob(source, *job);
            decodePool->start(decodeJob);
        });
    else
        m_pool.start(decodeJob);
    PlimDelivery::then(std::move(loaded), this, [this, sourceKey, job](const Results& results) {
        if (m_jobs.value(sourceKey) == job)
            m_jobs.remove(sourceKey);
        if (job->abandoned)
            return;
        for (const auto& [key, image] : results) {
            if (!image.isNull())
                m_cache.insert(key, new QImage(image), std::max<qsizetype>(1, image.sizeInBytes() / 1024));
            const QList<Waiter> waiters = m_waiting.take(key);
            for (const Waiter& waiter : waiters)
                if (waiter.context)
                    waiter.done(image);
        }
        if (m_waiting.isEmpty())
            emit settled();
    });
}

void ReaderCanvasImageLoader::contextGone(QObject* context)
{
    // A load nobody waits for any more is stopped: its drawing process killed, its fetch
    // cancelled, and the sizes it was loading forgotten (asked for again, they load anew).
    const auto gone = [context](const Waiter& waiter) { return !waiter.context || waiter.context.data() == context; };
    QList<std::shared_ptr<Job>> unwanted;
    for (auto it = m_jobs.begin(); it != m_jobs.end();) {
        const std::shared_ptr<Job> job = *it;
        QStringList keys;
        {
            std::lock_guard lock(job->mutex);
            for (const Job::Size& size : std::as_const(job->sizes))
                keys << size.key;
        }
        const bool wanted = std::ranges::any_of(keys, [&](const QString& key) {
            const auto waiting = m_waiting.constFind(key);
            return waiting != m_waiting.constEnd() && !std::ranges::all_of(*waiting, gone);
        });
        if (wanted) {
            ++it;
            continue;
        }
        unwanted << job;
        for (const QString& key : std::as_const(keys))
            m_waiting.remove(key);
        it = m_jobs.erase(it);
    }
    Job::abandon(unwanted);
    if (m_waiting.isEmpty())
        emit settled();
}
