#pragma once

// Pictures of the reading surfaces (article images, covers, comic pages), loaded and
// decoded off the main thread under fixed rules:
// - feed articles and saved web pages load only over http(s) (or inline data:image/),
//   with a byte cap and a time-out;
// - books and comics load files only from inside their own book folder: the canonical
//   path (symbolic links resolved) must lie in the canonical folder, be a regular file and
//   stay under a size cap;
// - raster pictures are decoded through QImageReader with an allocation limit; bytes its
//   reader would hand to Qt's SVG module pass SVGPictureGuard and are drawn by a process
//   of their own under memory and time limits (ReaderPictureProcess), at the size shown;
// - one picture is fetched and decoded once however many sizes are asked for meanwhile,
//   and scaled for each;
// - web pictures are fetched on threads of their own and decoded on others, so fetches
//   waiting on a server never keep a picture that came from being decoded.
// Results come back on the main thread, only while the asking object lives, and are
// cached by address and size.

#include "ReaderPictureProcess.h"
#include "ReadingItem.h"

#include <QCache>
#include <QDeadlineTimer>
#include <QHash>
#include <QMetaObject>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSize>
#include <QString>
#include <QThreadPool>
#include <QUrl>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// Where one picture comes from, once the item's rules accepted its address.
struct ReaderImageSource {
    enum class Kind { network, inlineData, file };
    Kind kind = Kind::network;
    QUrl url;         // network and inline data
    QString filePath; // file: the canonical path inside the book folder

    // The cache key (address and kind).
    QString key() const;
};

namespace ReaderCanvasImages {

inline constexpr qint64 maxNetworkBytes = 16 * 1024 * 1024;
inline constexpr qint64 maxFileBytes = 64 * 1024 * 1024;
inline constexpr qint64 maxInlineBytes = 8 * 1024 * 1024;
// QImageReader's limit for one decoded picture, in megabytes.
inline constexpr int allocationLimitMB = 192;
inline constexpr std::chrono::milliseconds networkTimeout { 15'000 };
inline constexpr std::chrono::milliseconds networkTotalTimeout { 30'000 };
// Web pictures fetched at once. Fetches wait on their own threads, never on the ones that
// decode and draw: a page whose pictures hang at their server holds no picture that came.
inline constexpr int fetchesAtOnce = 6;
// Threads that read files, decode and draw.
inline constexpr int decodesAtOnce = 3;

// The source of `address` for an item of `kind` with `bookFolder`, or why it is refused.
// Addresses without a scheme are files (absolute paths, or paths relative to the folder).
std::expected<ReaderImageSource, QString> resolve(const QString& address, ReadingSourceKind kind,
                                                  const std::optional<QString>& bookFolder);

// Checks a file path against the item's book folder: inside it after resolving links, a
// regular file, at most maxFileBytes. Returns the canonical path.
std::expected<QString, QString> checkedBookFile(const QString& path, const std::optional<QString>& bookFolder);

// Reads and decodes the picture (blocking: worker threads only). A valid `fitInto` (in
// device pixels) scales the picture down to fit it while decoding, and with `enlarge` a
// smaller picture up as well (keeping its proportions either way); `cornerRadius` (device
// pixels) rounds its corners.
std::expected<QImage, QString> loadBlocking(const ReaderImageSource& source, QSize fitInto = {}, qreal cornerRadius = 0,
                                            bool enlarge = false);

// Decodes bytes with the allocation limit, scaled to fit `fitInto` when valid (down only,
// unless `enlarge`). `formatHint` (a file suffix) names the format when the bytes alone do
// not tell it. SVG (by the handler the reader picks, not by the hint) is decoded only from
// text that passed SVGPictureGuard::checkedText, by ReaderPictureProcess at the size it is
// shown (its declared size only tells its proportions); a refused picture is an error.
std::expected<QImage, QString> decode(const QByteArray& bytes, QSize fitInto, bool enlarge = false,
                                      const QByteArray& formatHint = {});

// The size a picture of `size` is shown at in `fitInto` (none: its own size): scaled down
// to fit, and with `enlarge` up to it, in its proportions.
QSize fittedSize(QSize size, QSize fitInto, bool enlarge);

// One decoded picture, from which each size asked for is scaled.
struct Decoded {
    QImage image;      // at the largest size asked for (a raster picture: at most its own)
    QSize naturalSize; // its own size (an SVG picture's: what it declares)
    bool vector = false;
};

// Decodes `bytes` once for every box in `boxes` (drawn for the largest of them).
std::expected<Decoded, QString> decodeOnce(const QByteArray& bytes, const QList<std::pair<QSize, bool>>& boxes,
                                           const QByteArray& formatHint = {}, ReaderPictureProcess::Stop* stop = nullptr);

} // namespace ReaderCanvasImages

class ReaderCanvasImageLoader : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const QImage& image)>;

    static ReaderCanvasImageLoader& shared();
    // Ends every load (queued ones do nothing, fetches are cancelled, drawing processes
    // killed) and waits for the threads until `deadline` (5 s by default): at exit. Nothing
    // of them is kept (asked for again, a picture loads afresh); their waiters hear a null
    // image from the event loop. False when a thread still runs at the deadline.
    bool stopAndWait(QDeadlineTimer deadline = QDeadlineTimer(5000));

    // Loads `source` fitted into `fitInto` device pixels; `done` runs on the main thread
    // while `context` lives (with a null image when the picture could not be had). A
    // cached picture is handed over at once. `context` is the requester: when it is
    // destroyed its waits are dropped, and every load that no other living requester waits
    // for is stopped (queued, it does nothing; its fetch is cancelled, its drawing process
    // killed). An object that moves on to other pictures (a canvas showing another page)
    // asks through a requester object per page and destroys the old one once the new page
    // has asked, so that a picture both want goes on loading.
    void load(const ReaderImageSource& source, QSize fitInto, qreal cornerRadius, QObject* context, Done done);
    // The same, with a picture smaller than `fitInto` scaled up to fit it (`enlarge`).
    void load(const ReaderImageSource& source, QSize fitInto, qreal cornerRadius, bool enlarge, QObject* context,
              Done done);

    // Loads under way, one per picture address (tests).
    int loadsUnderWay() const { return static_cast<int>(m_jobs.size()); }

    // The cached picture, if any.
    std::optional<QImage> cached(const ReaderImageSource& source, QSize fitInto, qreal cornerRadius,
                                 bool enlarge = false) const;

    // Pictures under way (tests wait for them to settle).
    int pendingCount() const { return static_cast<int>(m_waiting.size()); }
    void clearCache() { m_cache.clear(); }

    // One picture address being loaded (ReaderCanvasImageLoader.cpp).
    struct Job;

signals:
    void settled();

private:
    ReaderCanvasImageLoader();
    struct Waiter {
        QPointer<QObject> context;
        Done done;
    };
    void contextGone(QObject* context);

    // Web fetches (they wait on the network), then reading, decoding and drawing.
    QThreadPool m_fetchPool;
    QThreadPool m_pool;
    QCache<QString, QImage> m_cache;
    // The sizes asked for and who waits for them, by cache key.
    QHash<QString, QList<Waiter>> m_waiting;
    // The load under way for each picture address.
    QHash<QString, std::shared_ptr<Job>> m_jobs;
    // The contexts whose end is watched (once each, however many pictures they asked for).
    QSet<QObject*> m_requesters;
};
