#include "ReaderCanvasImageLoader.h"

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
#include <QtConcurrent/QtConcurrentRun>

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

// Reads the picture `reader` is set up for with the allocation limit, scaled to fit
// `fitInto` when valid (down only, unless `enlarge`).
std::expected<QImage, QString> read(QImageReader& reader, QSize fitInto, bool enlarge)
{
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid()) {
        // The same bound as the reader's own limit, checked before any allocation.
        if (qint64(size.width()) * size.height() * 4 > qint64(allocationLimitMB) * 1024 * 1024)
            return std::unexpected(QStringLiteral("picture too large to decode"));
        if (needsScaling(size, fitInto, enlarge))
            reader.setScaledSize(size.scaled(fitInto, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    }
    QImage image = reader.read();
    if (image.isNull())
        return std::unexpected(reader.errorString());
    // A reader that could not scale while decoding (or a picture whose size the header
    // did not tell) is scaled now.
    if (needsScaling(image.size(), fitInto, enlarge))
        image = image.scaled(image.size().scaled(fitInto, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)), Qt::IgnoreAspectRatio,
                             Qt::SmoothTransformation);
    return image;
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

std::expected<QImage, QString> decode(const QByteArray& bytes, QSize fitInto, bool enlarge, const QByteArray& formatHint)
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
    // The format of the handler the reader picked, before it reads a byte: SVG text is
    // parsed by Qt's SVG module with no bound of its own, so it is checked first and the
    // checked text (unpacked) is what the module gets.
    if (SVGPictureGuard::isSVGFormat(reader.format())) {
        const auto text = SVGPictureGuard::checkedText(bytes);
        if (!text)
            return std::unexpected(text.error());
        QBuffer checked;
        checked.setData(*text);
        checked.open(QIODevice::ReadOnly);
        QImageReader svgReader(&checked, "svg");
        return read(svgReader, fitInto, enlarge);
    }
    return read(reader, fitInto, enlarge);
}

std::expected<QImage, QString> loadBlocking(const ReaderImageSource& source, QSize fitInto, qreal cornerRadius,
                                            bool enlarge)
{
    std::expected<QByteArray, QString> bytes = std::unexpected(QString());
    switch (source.kind) {
    case ReaderImageSource::Kind::file:
        bytes = readCapped(source.filePath, maxFileBytes);
        break;
    case ReaderImageSource::Kind::inlineData:
        bytes = inlineBytes(source.url.toString(QUrl::FullyEncoded));
        break;
    case ReaderImageSource::Kind::network: {
        PlimHTTPRequest request = PlimHTTPRequest::get(source.url);
        request.timeout = networkTimeout;
        request.totalTimeout = networkTotalTimeout;
        request.maxBodyBytes = maxNetworkBytes;
        request.maxRedirects = 5;
        const PlimHTTPResult answer = PlimHTTPClient::shared().send(request);
        if (!answer)
            bytes = std::unexpected(answer.error().errorDescription());
        else if (!answer->isSuccess())
            bytes = std::unexpected(QStringLiteral("HTTP %1").arg(answer->statusCode));
        else
            bytes = answer->body;
        break;
    }
    }
    if (!bytes)
        return std::unexpected(bytes.error());
    const QByteArray hint = source.kind == ReaderImageSource::Kind::file
        ? QFileInfo(source.filePath).suffix().toLower().toLatin1()
        : QByteArray();
    auto image = decode(*bytes, fitInto, enlarge, hint);
    if (!image)
        return image;
    return rounded(*image, cornerRadius);
}

} // namespace ReaderCanvasImages

namespace {
// Loads still running when the application object goes away are waited for (briefly): they
// draw with Qt's painting machinery, which is torn down after it.
void finishLoadsAtExit()
{
    ReaderCanvasImageLoader::shared().stopAndWait();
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

void ReaderCanvasImageLoader::stopAndWait()
{
    m_pool.clear();
    m_pool.waitForDone(5000);
}

ReaderCanvasImageLoader::ReaderCanvasImageLoader()
{
    m_pool.setMaxThreadCount(3);
    m_cache.setMaxCost(96 * 1024); // kilobytes
    if (QImageReader::allocationLimit() == 0 || QImageReader::allocationLimit() > ReaderCanvasImages::allocationLimitMB)
        QImageReader::setAllocationLimit(ReaderCanvasImages::allocationLimitMB);
}

namespace {
QString cacheKey(const ReaderImageSource& source, QSize fitInto, qreal cornerRadius, bool enlarge)
{
    return source.key()
        + QStringLiteral("@%1x%2r%3%4").arg(fitInto.width()).arg(fitInto.height()).arg(cornerRadius).arg(enlarge ? QLatin1String("+") : QLatin1String());
}
} // namespace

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
    waiters.append({ context, std::move(done) });
    if (waiters.size() > 1)
        return;
    QtConcurrent::run(&m_pool, [source, fitInto, cornerRadius, enlarge] {
        return ReaderCanvasImages::loadBlocking(source, fitInto, cornerRadius, enlarge).value_or(QImage());
    }).then(this, [this, key](const QImage& image) {
        if (!image.isNull())
            m_cache.insert(key, new QImage(image), std::max<qsizetype>(1, image.sizeInBytes() / 1024));
        const QList<Waiter> waiters = m_waiting.take(key);
        for (const Waiter& waiter : waiters)
            if (waiter.context)
                waiter.done(image);
        if (m_waiting.isEmpty())
            emit settled();
    });
}
