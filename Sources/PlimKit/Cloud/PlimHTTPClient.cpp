#include "PlimHTTPClient.h"

#include "PlimText.h"
#include "PlimWorkerPools.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QThreadStorage>
#include <QTimer>

#include <atomic>
#include <map>
#include <mutex>

// ---------------------------------------------------------------------------------------
// PlimHTTPHeaders

namespace {

bool sameName(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

PlimHTTPHeaders::PlimHTTPHeaders(std::initializer_list<Field> fields)
    : m_fields(fields)
{
}

QByteArray PlimHTTPHeaders::value(QByteArrayView name) const
{
    QByteArray joined;
    bool found = false;
    for (const auto& field : m_fields) {
        if (!sameName(field.first, name)) {
            continue;
        }
        if (found) {
            joined += ", ";
        }
        joined += field.second;
        found = true;
    }
    return joined;
}

QList<QByteArray> PlimHTTPHeaders::values(QByteArrayView name) const
{
    QList<QByteArray> result;
    for (const auto& field : m_fields) {
        if (sameName(field.first, name)) {
            result.append(field.second);
        }
    }
    return result;
}

bool PlimHTTPHeaders::contains(QByteArrayView name) const
{
    for (const auto& field : m_fields) {
        if (sameName(field.first, name)) {
            return true;
        }
    }
    return false;
}

void PlimHTTPHeaders::set(const QByteArray& name, const QByteArray& value)
{
    remove(name);
    m_fields.append({ name, value });
}

void PlimHTTPHeaders::add(const QByteArray& name, const QByteArray& value)
{
    m_fields.append({ name, value });
}

void PlimHTTPHeaders::remove(QByteArrayView name)
{
    m_fields.removeIf([&](const Field& field) { return sameName(field.first, name); });
}

// ---------------------------------------------------------------------------------------
// PlimCancellationToken

struct PlimCancellationToken::State {
    std::atomic<bool> cancelled { false };
    std::mutex mutex;
    quint64 nextId = 1;
    std::map<quint64, std::function<void()>> callbacks;
};

PlimCancellationToken::PlimCancellationToken()
    : m_state(std::make_shared<State>())
{
}

void PlimCancellationToken::cancel() const
{
    // Callbacks run under the lock so that removeCallback() can promise that none is
    // running once it returns; they are required not to block.
    std::lock_guard lock(m_state->mutex);
    if (m_state->cancelled.exchange(true)) {
        return;
    }
    for (auto& [id, callback] : m_state->callbacks) {
        callback();
    }
    m_state->callbacks.clear();
}

bool PlimCancellationToken::isCancelled() const
{
    return m_state->cancelled.load();
}

quint64 PlimCancellationToken::addCallback(std::function<void()> callback) const
{
    std::unique_lock lock(m_state->mutex);
    const quint64 id = m_state->nextId++;
    if (m_state->cancelled.load()) {
        lock.unlock();
        callback();
        return id;
    }
    m_state->callbacks.emplace(id, std::move(callback));
    return id;
}

void PlimCancellationToken::removeCallback(quint64 id) const
{
    std::lock_guard lock(m_state->mutex);
    m_state->callbacks.erase(id);
}

// ---------------------------------------------------------------------------------------
// PlimHTTPResponse

QByteArray PlimHTTPResponse::mimeType() const
{
    const QByteArray contentType = headers.value("Content-Type");
    const qsizetype semicolon = contentType.indexOf(';');
    return (semicolon < 0 ? contentType : contentType.left(semicolon)).trimmed().toLower();
}

QByteArray PlimHTTPResponse::charset() const
{
    const QByteArray contentType = headers.value("Content-Type");
    const QList<QByteArray> parts = contentType.split(';');
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray part = parts[i].trimmed();
        const qsizetype equals = part.indexOf('=');
        if (equals < 0 || !sameName(part.left(equals).trimmed(), "charset")) {
            continue;
        }
        QByteArray value = part.mid(equals + 1).trimmed();
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')
            && value.back() == value.front()) {
            value = value.mid(1, value.size() - 2);
        }
        return value.trimmed();
    }
    return {};
}

// ---------------------------------------------------------------------------------------
// PlimHTTPError

QString PlimHTTPError::errorDescription() const
{
    const QString address = url.toDisplayString();
    switch (kind) {
    case Kind::invalidURL:
        return plimText(QStringLiteral("The web address is not valid: %1").arg(address),
                        QStringLiteral("Web adresi geçerli değil: %1").arg(address));
    case Kind::unsupportedScheme:
        return plimText(
            QStringLiteral("Only http and https addresses can be fetched: %1").arg(address),
            QStringLiteral("Yalnızca http ve https adresleri alınabilir: %1").arg(address));
    case Kind::timedOut:
        return plimText(QStringLiteral("The server did not answer in time: %1").arg(address),
                        QStringLiteral("Sunucu zamanında yanıt vermedi: %1").arg(address));
    case Kind::cancelled:
        return plimText(QStringLiteral("The request was cancelled."),
                        QStringLiteral("İstek iptal edildi."));
    case Kind::tooManyRedirects:
        return plimText(
            QStringLiteral("Too many redirects (more than %1): %2").arg(limit).arg(address),
            QStringLiteral("Çok fazla yönlendirme (%1 üzeri): %2").arg(limit).arg(address));
    case Kind::bodyTooLarge: {
        const QString size = QLocale::c().formattedDataSize(limit, 0, QLocale::DataSizeTraditionalFormat);
        return plimText(
            QStringLiteral("The answer is larger than %1: %2").arg(size, address),
            QStringLiteral("Yanıt %1 sınırını aşıyor: %2").arg(size, address));
    }
    case Kind::transport:
        return plimText(QStringLiteral("Network error: %1").arg(message),
                        QStringLiteral("Ağ hatası: %1").arg(message));
    case Kind::noEventLoop:
        return plimText(QStringLiteral("Network requests need a running application."),
                        QStringLiteral("Ağ istekleri çalışan bir uygulama gerektirir."));
    }
    return {};
}

// ---------------------------------------------------------------------------------------
// PlimHTTPClient

namespace {

// One manager per thread: a call never waits for another thread's connections, and the
// manager is deleted when its thread ends.
QThreadStorage<QNetworkAccessManager*>& threadManagers()
{
    static QThreadStorage<QNetworkAccessManager*> managers;
    return managers;
}

// The application thread's manager goes while the application object does, first thing.
// Qt itself would delete it with the thread's storage only after the application object is
// gone, when events are no longer delivered: what the manager's HTTP helper thread and the
// replies of the last call (one that failed, say) had scheduled for deletion was never
// deleted then, and the program ended with that memory lost.
void releaseApplicationThreadManager()
{
    PlimHTTPClient::releaseThreadManager();
    // What the manager left for deletion on this thread (no event loop runs any more).
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Watched by every call besides its own token; raised once, when the program quits.
const PlimCancellationToken& everyCall()
{
    static const auto* token = new PlimCancellationToken; // never destroyed: workers may outlive statics
    return *token;
}

QNetworkAccessManager* threadManager()
{
    QThreadStorage<QNetworkAccessManager*>& managers = threadManagers();
    if (!managers.hasLocalData()) {
        auto* manager = new QNetworkAccessManager;
        // Redirects are followed by the client itself (limit, scheme and origin checks).
        manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        managers.setLocalData(manager);
        const QCoreApplication* application = QCoreApplication::instance();
        if (application && application->thread() == QThread::currentThread()) {
            qAddPostRoutine(releaseApplicationThreadManager);
        }
    }
    return managers.localData();
}

PlimHTTPError makeError(PlimHTTPError::Kind kind, const QUrl& url, QString message = {},
                        qint64 limit = 0)
{
    PlimHTTPError error;
    error.kind = kind;
    error.url = url;
    error.message = std::move(message);
    error.limit = limit;
    return error;
}

// The declared length of a body of which fewer bytes arrived; nothing when the answer has no
// body (HEAD, 204, 304), declares no length or is content-coded (Qt decodes it and drops the
// declared length of the coded bytes).
std::optional<qint64> shortBodyLength(const PlimHTTPResponse& response, const QByteArray& method, qint64 received)
{
    if (method == "HEAD" || response.statusCode == 204 || response.statusCode == 304) {
        return std::nullopt;
    }
    const QByteArray coding = response.headers.value("Content-Encoding").trimmed();
    if (!coding.isEmpty() && coding.compare("identity", Qt::CaseInsensitive) != 0) {
        return std::nullopt;
    }
    if (response.headers.contains("Transfer-Encoding")) {
        return std::nullopt;
    }
    bool lengthKnown = false;
    const qint64 declared = response.headers.value("Content-Length").trimmed().toLongLong(&lengthKnown);
    if (!lengthKnown || declared <= received) {
        return std::nullopt;
    }
    return declared;
}

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(a.scheme() == QLatin1String("https") ? 443 : 80)
        == b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

// Fields the transport sets itself.
bool isTransportField(QByteArrayView name)
{
    return sameName(name, "Accept-Encoding") || sameName(name, "Content-Length")
        || sameName(name, "Host") || sameName(name, "Transfer-Encoding")
        || sameName(name, "Connection");
}

// Bytes Qt may hold for a reply before we read them (compressed bytes, for a compressed body).
constexpr qint64 readBufferBytes = 64 * 1024;

enum class Outcome { running, finished, redirect, timedOut, totalTimedOut, cancelled,
                     stoppedByHandler, bodyTooLarge };

// A reply given up (cancelled, timed out, too large) is aborted while Qt's own connections
// to it are still in place: the abort is what tells the network connection, on the
// manager's thread, to close its socket, so the server sees the call end at once instead of
// a connection held until it answers. The call's own handlers are gone with its event loop.
struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const
    {
        if (reply->isRunning()) {
            reply->abort();
        }
        QObject::disconnect(reply, nullptr, nullptr, nullptr);
        delete reply;
    }
};

} // namespace

PlimHTTPClient::PlimHTTPClient() = default;

PlimHTTPClient::PlimHTTPClient(Configuration configuration)
    : m_configuration(std::move(configuration))
{
}

PlimHTTPClient& PlimHTTPClient::shared()
{
    static PlimHTTPClient client;
    return client;
}

void PlimHTTPClient::releaseThreadManager()
{
    QThreadStorage<QNetworkAccessManager*>& managers = threadManagers();
    if (managers.hasLocalData()) {
        managers.setLocalData(nullptr); // deletes the previous manager
    }
}

std::optional<PlimHTTPError> PlimHTTPClient::validateURL(const QUrl& url)
{
    if (!url.isValid() || url.isRelative()) {
        return makeError(PlimHTTPError::Kind::invalidURL, url);
    }
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        return makeError(PlimHTTPError::Kind::unsupportedScheme, url);
    }
    if (url.host().isEmpty()) {
        return makeError(PlimHTTPError::Kind::invalidURL, url);
    }
    return std::nullopt;
}

PlimHTTPResult PlimHTTPClient::get(const QUrl& url) const
{
    return send(PlimHTTPRequest::get(url));
}

PlimHTTPResult PlimHTTPClient::get(const QUrl& url,
                                   const std::function<void(PlimHTTPRequest&)>& configure) const
{
    PlimHTTPRequest request = PlimHTTPRequest::get(url);
    if (configure) {
        configure(request);
    }
    return send(request);
}

PlimHTTPResult PlimHTTPClient::send(const PlimHTTPRequest& request) const
{
    return perform(request, nullptr, nullptr);
}

PlimHTTPResult PlimHTTPClient::stream(const PlimHTTPRequest& request, const ChunkHandler& onChunk,
                                      const HeadHandler& onHead) const
{
    return perform(request, &onChunk, onHead ? &onHead : nullptr);
}

void PlimHTTPClient::cancelAllCalls()
{
    everyCall().cancel();
}

bool PlimHTTPClient::allCallsCancelled()
{
    return everyCall().isCancelled();
}

void PlimHTTPClient::endWriting(PlimWorkerPools::Writing& writing, bool failed)
{
    if (failed && allCallsCancelled())
        writing.endReportedAsCutShort();
    else
        writing.end();
}

PlimHTTPResult PlimHTTPClient::perform(const PlimHTTPRequest& request, const ChunkHandler* onChunk,
                                       const HeadHandler* onHead) const
{
    if (auto error = validateURL(request.url)) {
        return std::unexpected(*error);
    }
    if ((request.cancellation && request.cancellation->isCancelled()) || everyCall().isCancelled()) {
        return std::unexpected(makeError(PlimHTTPError::Kind::cancelled, request.url));
    }
    if (!QCoreApplication::instance()) {
        return std::unexpected(makeError(PlimHTTPError::Kind::noEventLoop, request.url));
    }

    QNetworkAccessManager* manager = threadManager();

    PlimHTTPHeaders headers;
    for (const auto& field : m_configuration.defaultHeaders.fields()) {
        if (!request.headers.contains(field.first)) {
            headers.add(field.first, field.second);
        }
    }
    for (const auto& field : request.headers.fields()) {
        headers.add(field.first, field.second);
    }
    if (!headers.contains("User-Agent") && !m_configuration.userAgent.isEmpty()) {
        headers.set("User-Agent", m_configuration.userAgent);
    }

    QUrl url = request.url;
    QByteArray method = request.method.isEmpty() ? QByteArray("GET") : request.method.toUpper();
    QByteArray body = request.body;
    int redirectCount = 0;

    QElapsedTimer total;
    total.start();

    for (;;) {
        if (request.totalTimeout && total.elapsed() >= request.totalTimeout->count()) {
            return std::unexpected(makeError(PlimHTTPError::Kind::timedOut, url));
        }

        QNetworkRequest networkRequest(url);
        networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                    QNetworkRequest::ManualRedirectPolicy);
        // Qt's own guard against compressed bodies (a ratio check past 10 MB by default)
        // fails legitimate large feeds, and fails bombs with the same error as a broken
        // stream. It is off: the decoded bytes are counted against the body cap below.
        networkRequest.setDecompressedSafetyCheckThreshold(-1);
        for (const auto& field : headers.fields()) {
            if (!isTransportField(field.first)) {
                networkRequest.setRawHeader(field.first,
                                            networkRequest.hasRawHeader(field.first)
                                                ? networkRequest.rawHeader(field.first) + ", " + field.second
                                                : field.second);
            }
        }

        QNetworkReply* started = nullptr;
        if (method == "GET" && body.isEmpty()) {
            started = manager->get(networkRequest);
        } else if (method == "HEAD") {
            started = manager->head(networkRequest); // Qt then expects no body after the head
        } else {
            started = manager->sendCustomRequest(networkRequest, method, body);
        }
        std::unique_ptr<QNetworkReply, ReplyDeleter> reply(started);
        // Qt decodes whatever compressed bytes it holds before telling us: with an unbounded
        // buffer a gzip bomb is inflated whole (a gigabyte for one megabyte) before the body
        // cap below can stop it. A small buffer keeps each step to one bounded piece.
        reply->setReadBufferSize(readBufferBytes);

        QEventLoop loop;
        QObject context; // receiver of cross-thread cancellation, lives on this thread
        Outcome outcome = Outcome::running;
        PlimHTTPResponse response;
        response.redirectCount = redirectCount;
        bool headSeen = false;
        bool isRedirect = false;
        qint64 received = 0;

        auto finish = [&](Outcome value) {
            if (outcome == Outcome::running) {
                outcome = value;
                loop.quit();
            }
        };

        QTimer idle;
        idle.setSingleShot(true);
        idle.setInterval(std::max<qint64>(1, request.timeout.count()));
        QObject::connect(&idle, &QTimer::timeout, &loop, [&] { finish(Outcome::timedOut); });

        QTimer whole;
        whole.setSingleShot(true);
        if (request.totalTimeout) {
            whole.setInterval(std::max<qint64>(1, request.totalTimeout->count() - total.elapsed()));
            QObject::connect(&whole, &QTimer::timeout, &loop, [&] { finish(Outcome::totalTimedOut); });
        }

        auto readHead = [&] {
            if (headSeen) {
                return;
            }
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (!status.isValid()) {
                return;
            }
            headSeen = true;
            response.url = url;
            response.statusCode = status.toInt();
            response.reasonPhrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
            for (const auto& pair : reply->rawHeaderPairs()) {
                response.headers.add(pair.first, pair.second);
            }
            isRedirect = request.maxRedirects > 0 && response.statusCode >= 300
                && response.statusCode < 400 && response.statusCode != 304
                && response.headers.contains("Location");
            if (isRedirect) {
                finish(Outcome::redirect);
                return;
            }
            // A HEAD answer and 204/304 declare a length but carry no body.
            const bool bodyExpected = method != "HEAD" && response.statusCode != 204 && response.statusCode != 304;
            bool lengthKnown = false;
            const qint64 declared = response.headers.value("Content-Length").trimmed().toLongLong(&lengthKnown);
            if (request.maxBodyBytes >= 0 && bodyExpected && lengthKnown && declared > request.maxBodyBytes) {
                finish(Outcome::bodyTooLarge);
                return;
            }
            if (onHead && *onHead && !(*onHead)(response)) {
                finish(Outcome::stoppedByHandler);
            }
        };

        auto readBody = [&] {
            if (outcome != Outcome::running) {
                return;
            }
            readHead();
            if (outcome != Outcome::running || !headSeen) {
                return;
            }
            const QByteArray chunk = reply->readAll();
            if (chunk.isEmpty()) {
                return;
            }
            received += chunk.size();
            if (request.maxBodyBytes >= 0 && received > request.maxBodyBytes) {
                finish(Outcome::bodyTooLarge);
                return;
            }
            if (onChunk) {
                if (*onChunk && !(*onChunk)(QByteArrayView(chunk))) {
                    finish(Outcome::stoppedByHandler);
                }
            } else {
                response.body += chunk;
            }
        };

        auto progress = [&] {
            if (outcome == Outcome::running) {
                idle.start();
            }
        };

        QNetworkReply* raw = reply.get();
        QObject::connect(raw, &QNetworkReply::metaDataChanged, &loop, [&] {
            progress();
            if (outcome == Outcome::running) {
                readHead();
            }
        });
        QObject::connect(raw, &QNetworkReply::readyRead, &loop, [&] {
            progress();
            readBody();
        });
        QObject::connect(raw, &QNetworkReply::downloadProgress, &loop, [&] { progress(); });
        QObject::connect(raw, &QNetworkReply::uploadProgress, &loop, [&] { progress(); });
        QObject::connect(raw, &QNetworkReply::finished, &loop, [&] {
            readBody();
            finish(Outcome::finished);
        });
        // TLS errors are left to Qt's verification: the reply fails with the error.

        quint64 cancelId = 0;
        const auto cancelled = [&context, &finish] {
            QMetaObject::invokeMethod(&context, [&finish] { finish(Outcome::cancelled); }, Qt::QueuedConnection);
        };
        if (request.cancellation) {
            cancelId = request.cancellation->addCallback(cancelled);
        }
        const quint64 quitId = everyCall().addCallback(cancelled);

        idle.start();
        if (request.totalTimeout) {
            whole.start();
        }
        if (!raw->isFinished()) {
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        } else {
            readBody();
            finish(Outcome::finished);
        }
        idle.stop();
        whole.stop();
        if (request.cancellation) {
            request.cancellation->removeCallback(cancelId);
        }
        everyCall().removeCallback(quitId);

        switch (outcome) {
        case Outcome::running:
        case Outcome::finished:
            break;
        case Outcome::redirect:
            break;
        case Outcome::timedOut:
        case Outcome::totalTimedOut:
            return std::unexpected(makeError(PlimHTTPError::Kind::timedOut, url));
        case Outcome::cancelled:
        case Outcome::stoppedByHandler:
            return std::unexpected(makeError(PlimHTTPError::Kind::cancelled, url));
        case Outcome::bodyTooLarge:
            return std::unexpected(
                makeError(PlimHTTPError::Kind::bodyTooLarge, url, {}, request.maxBodyBytes));
        }

        if (!isRedirect) {
            const QNetworkReply::NetworkError error = raw->error();
            // Errors from 201 up stand for HTTP statuses (content, protocol and server errors;
            // 400 and 416 come as "invalid operation"): with an error status in the head, the
            // answer is complete. On a status below 400 they are failures of the body itself (a
            // compressed body that cannot be decoded, or that decodes past the safety threshold).
            const bool statusError = response.statusCode >= 400
                && ((error >= 201 && error <= 299) || (error >= 301 && error <= 399)
                    || (error >= 401 && error <= 499));
            if (!headSeen || (error != QNetworkReply::NoError && !statusError)) {
                if (error == QNetworkReply::TimeoutError) {
                    return std::unexpected(makeError(PlimHTTPError::Kind::timedOut, url));
                }
                QString message = raw->errorString();
                if (message.isEmpty()) {
                    message = QStringLiteral("no answer");
                }
                return std::unexpected(makeError(PlimHTTPError::Kind::transport, url, message));
            }
            // When the server closes the connection in the middle of a body of declared length,
            // Qt may find the socket closed before it notices the missing bytes, and then ends
            // the reply as complete (as for a body without a length). A body Qt has not decoded
            // must be as long as it was declared.
            if (const auto declared = shortBodyLength(response, method, received)) {
                return std::unexpected(makeError(
                    PlimHTTPError::Kind::transport, url,
                    plimText(QStringLiteral("the connection closed after %1 of %2 bytes").arg(received).arg(*declared),
                             QStringLiteral("bağlantı %2 baytın %1 baytından sonra kapandı").arg(received).arg(*declared))));
            }
            return response;
        }

        // A redirect: resolve, check and go on with the new target.
        if (redirectCount >= request.maxRedirects) {
            return std::unexpected(
                makeError(PlimHTTPError::Kind::tooManyRedirects, url, {}, request.maxRedirects));
        }
        const QByteArray location = response.headers.value("Location").trimmed();
        const QUrl target = url.resolved(QUrl::fromEncoded(location));
        if (auto error = validateURL(target)) {
            return std::unexpected(*error);
        }
        const int status = response.statusCode;
        if ((status == 301 || status == 302 || status == 303) && method != "GET" && method != "HEAD") {
            if (status == 303 || method == "POST") {
                method = "GET";
                body.clear();
                headers.remove("Content-Type");
            }
        }
        if (!sameOrigin(url, target)) {
            headers.remove("Authorization");
            headers.remove("Cookie");
            headers.remove("Proxy-Authorization");
        }
        url = target;
        ++redirectCount;
    }
}
