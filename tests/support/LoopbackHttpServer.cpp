#include "LoopbackHttpServer.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

struct LoopbackHttpServer::State {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::map<QByteArray, Handler> routes;
    Handler defaultHandler;
    QList<LoopbackRequest> requests;
    int inFlight = 0;
    int maxInFlight = 0;
    int connections = 0;
    bool gateOpen = false;
    int heldCount = 0;

    // Server thread only.
    QThread thread;
    QObject* anchor = nullptr; // lives on the server thread; parent of everything there
    QTcpServer* server = nullptr;
    quint16 port = 0;
    std::vector<std::function<void()>> held;
};

namespace {

QByteArray reasonFor(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

quint32 crc32(const QByteArray& data)
{
    static const auto table = [] {
        std::array<quint32, 256> values {};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            values[i] = c;
        }
        return values;
    }();
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data) {
        crc = table[(crc ^ static_cast<quint8>(byte)) & 0xFF] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFu;
}

void appendLittleEndian32(QByteArray& out, quint32 value)
{
    for (int i = 0; i < 4; ++i) {
        out.append(char((value >> (8 * i)) & 0xFF));
    }
}

// One accepted connection; lives on the server thread as a child of its socket.
class Connection : public QObject {
public:
    Connection(QTcpSocket* socket, LoopbackHttpServer::State* state, int id)
        : QObject(socket), m_socket(socket), m_state(state), m_id(id)
    {
        connect(socket, &QTcpSocket::readyRead, this, [this] {
            m_buffer += m_socket->readAll();
            parseNext();
        });
        connect(socket, &QTcpSocket::disconnected, this, [this] {
            m_closed = true;
            finishExchange();
            m_socket->deleteLater();
        });
    }

private:
    void parseNext()
    {
        if (m_busy || m_closed) {
            return;
        }
        const qsizetype headerEnd = m_buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0) {
            if (m_buffer.size() > 1024 * 1024) {
                m_socket->abort();
            }
            return;
        }
        LoopbackRequest request;
        const QList<QByteArray> lines = m_buffer.left(headerEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        const qsizetype question = request.target.indexOf('?');
        request.path = question < 0 ? request.target : request.target.left(question);
        request.query = question < 0 ? QByteArray() : request.target.mid(question + 1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0) {
                request.headers.add(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
            }
        }
        qsizetype consumed = headerEnd + 4;
        if (request.headers.value("Transfer-Encoding").toLower().contains("chunked")) {
            QByteArray body;
            qsizetype position = consumed;
            for (;;) {
                const qsizetype lineEnd = m_buffer.indexOf("\r\n", position);
                if (lineEnd < 0) {
                    return; // wait for more
                }
                bool ok = false;
                const qsizetype size = m_buffer.mid(position, lineEnd - position).split(';').value(0)
                                           .trimmed().toLongLong(&ok, 16);
                if (!ok) {
                    m_socket->abort();
                    return;
                }
                if (m_buffer.size() < lineEnd + 2 + size + 2) {
                    return;
                }
                body += m_buffer.mid(lineEnd + 2, size);
                position = lineEnd + 2 + size + 2;
                if (size == 0) {
                    break;
                }
            }
            request.body = body;
            consumed = position;
        } else {
            const qsizetype length = request.headers.value("Content-Length").trimmed().toLongLong();
            if (m_buffer.size() < consumed + length) {
                return;
            }
            request.body = m_buffer.mid(consumed, length);
            consumed += length;
        }
        m_buffer.remove(0, consumed);
        request.connectionId = m_id;

        m_busy = true;
        m_counted = true;
        m_closeAfter = request.header("Connection").toLower() == "close";
        m_head = request.method == "HEAD";
        LoopbackHttpServer::Handler handler;
        {
            std::lock_guard lock(m_state->mutex);
            m_state->requests.append(request);
            ++m_state->inFlight;
            m_state->maxInFlight = std::max(m_state->maxInFlight, m_state->inFlight);
            auto found = m_state->routes.find(request.target);
            if (found == m_state->routes.end()) {
                found = m_state->routes.find(request.path);
            }
            if (found != m_state->routes.end()) {
                handler = found->second;
            } else {
                handler = m_state->defaultHandler;
            }
        }
        m_state->changed.notify_all();

        LoopbackResponse response = handler ? handler(request) : LoopbackResponse::status(404, "not found");
        auto afterDelay = [self = QPointer<Connection>(this), response] {
            if (!self || self->m_closed) {
                return;
            }
            if (response.hold) {
                std::unique_lock lock(self->m_state->mutex);
                if (!self->m_state->gateOpen) {
                    ++self->m_state->heldCount;
                    self->m_state->held.push_back([self, response] {
                        if (self && !self->m_closed) {
                            self->send(response);
                        }
                    });
                    lock.unlock();
                    self->m_state->changed.notify_all();
                    return;
                }
            }
            self->send(response);
        };
        if (response.delayBeforeHeaders.count() > 0) {
            QTimer::singleShot(response.delayBeforeHeaders, this, afterDelay);
        } else {
            afterDelay();
        }
    }

    void send(const LoopbackResponse& response)
    {
        if (response.dropConnection) {
            m_socket->abort();
            m_closed = true;
            finishExchange();
            m_socket->deleteLater();
            return;
        }
        const bool chunked = !response.chunks.isEmpty();
        const bool noBody = m_head || response.statusCode == 204 || response.statusCode == 304
            || (response.statusCode >= 100 && response.statusCode < 200);
        QByteArray body = response.body;
        PlimHTTPHeaders headers = response.headers;
        if (!chunked && response.gzip) {
            body = LoopbackHttpServer::gzip(body);
            headers.set("Content-Encoding", "gzip");
        } else if (!chunked && response.deflate) {
            body = LoopbackHttpServer::zlibDeflate(body);
            headers.set("Content-Encoding", "deflate");
        }
        headers.remove("Content-Length");
        headers.remove("Transfer-Encoding");
        if (chunked) {
            headers.set("Transfer-Encoding", "chunked");
        } else if (!(response.statusCode == 204 || response.statusCode == 304)) {
            headers.set("Content-Length", QByteArray::number(body.size()));
        }
        m_closeAfter = m_closeAfter || response.closeConnection || response.truncateAfter.has_value();
        if (m_closeAfter) {
            headers.set("Connection", "close");
        }

        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.statusCode) + ' '
            + (response.reason.isEmpty() ? reasonFor(response.statusCode) : response.reason) + "\r\n";
        for (const auto& field : headers.fields()) {
            head += field.first + ": " + field.second + "\r\n";
        }
        head += "\r\n";
        m_socket->write(head);

        if (noBody) {
            completeExchange();
            return;
        }
        if (!chunked) {
            if (response.truncateAfter) {
                m_socket->write(body.left(*response.truncateAfter));
            } else {
                m_socket->write(body);
            }
            completeExchange();
            return;
        }
        sendChunk(response, 0);
    }

    void sendChunk(const LoopbackResponse& response, qsizetype index)
    {
        if (m_closed) {
            return;
        }
        if (index >= response.chunks.size()) {
            m_socket->write("0\r\n\r\n");
            completeExchange();
            return;
        }
        const QByteArray& chunk = response.chunks[index];
        if (!chunk.isEmpty()) {
            m_socket->write(QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n");
            m_socket->flush();
        }
        auto next = [self = QPointer<Connection>(this), response, index] {
            if (self) {
                self->sendChunk(response, index + 1);
            }
        };
        if (response.delayBetweenChunks.count() > 0 && index + 1 < response.chunks.size()) {
            QTimer::singleShot(response.delayBetweenChunks, this, next);
        } else {
            next();
        }
    }

    void completeExchange()
    {
        m_socket->flush();
        finishExchange();
        m_busy = false;
        if (m_closeAfter) {
            m_closed = true;
            m_socket->disconnectFromHost();
            return;
        }
        if (!m_buffer.isEmpty()) {
            parseNext();
        }
    }

    void finishExchange()
    {
        if (!m_counted) {
            return;
        }
        m_counted = false;
        {
            std::lock_guard lock(m_state->mutex);
            --m_state->inFlight;
        }
        m_state->changed.notify_all();
    }

    QTcpSocket* m_socket;
    LoopbackHttpServer::State* m_state;
    int m_id;
    QByteArray m_buffer;
    bool m_busy = false;
    bool m_counted = false;
    bool m_closed = false;
    bool m_closeAfter = false;
    bool m_head = false;
};

} // namespace

// ---------------------------------------------------------------------------------------

LoopbackResponse LoopbackResponse::text(const QByteArray& body, const QByteArray& contentType)
{
    LoopbackResponse response;
    response.body = body;
    response.headers.set("Content-Type", contentType);
    return response;
}

LoopbackResponse LoopbackResponse::html(const QByteArray& body, const QByteArray& contentType)
{
    return text(body, contentType);
}

LoopbackResponse LoopbackResponse::json(const QByteArray& body)
{
    return text(body, "application/json");
}

LoopbackResponse LoopbackResponse::status(int code, const QByteArray& body)
{
    LoopbackResponse response = text(body);
    response.statusCode = code;
    return response;
}

LoopbackResponse LoopbackResponse::redirect(const QUrl& location, int code)
{
    return redirect(location.toEncoded(), code);
}

LoopbackResponse LoopbackResponse::redirect(const QByteArray& location, int code)
{
    LoopbackResponse response;
    response.statusCode = code;
    response.headers.set("Location", location);
    return response;
}

// ---------------------------------------------------------------------------------------

LoopbackHttpServer::LoopbackHttpServer()
    : m_state(std::make_shared<State>())
{
    State* state = m_state.get();
    state->anchor = new QObject;
    state->anchor->moveToThread(&state->thread);
    state->thread.setObjectName(QStringLiteral("LoopbackHttpServer"));
    state->thread.start();
    QMetaObject::invokeMethod(state->anchor, [state] {
        state->server = new QTcpServer(state->anchor);
        state->server->setMaxPendingConnections(1000);
        if (!state->server->listen(QHostAddress::LocalHost, 0)) {
            std::fprintf(stderr, "LoopbackHttpServer: cannot listen: %s\n",
                         qPrintable(state->server->errorString()));
            std::abort();
        }
        state->port = state->server->serverPort();
        QObject::connect(state->server, &QTcpServer::newConnection, state->server, [state] {
            while (QTcpSocket* socket = state->server->nextPendingConnection()) {
                int id = 0;
                {
                    std::lock_guard lock(state->mutex);
                    id = ++state->connections;
                }
                new Connection(socket, state, id);
            }
        });
    }, Qt::BlockingQueuedConnection);
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    State* state = m_state.get();
    QMetaObject::invokeMethod(state->anchor, [state] {
        {
            std::lock_guard lock(state->mutex);
            state->held.clear();
        }
        delete state->anchor; // the server, its sockets and their timers
        state->anchor = nullptr;
        state->server = nullptr;
    }, Qt::BlockingQueuedConnection);
    state->thread.quit();
    state->thread.wait();
}

quint16 LoopbackHttpServer::port() const
{
    return m_state->port;
}

QUrl LoopbackHttpServer::url(const QString& path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2")
                    .arg(m_state->port)
                    .arg(path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path));
}

void LoopbackHttpServer::route(const QByteArray& path, const LoopbackResponse& response)
{
    route(path, [response](const LoopbackRequest&) { return response; });
}

void LoopbackHttpServer::route(const QByteArray& path, Handler handler)
{
    std::lock_guard lock(m_state->mutex);
    m_state->routes[path] = std::move(handler);
}

void LoopbackHttpServer::setDefaultHandler(Handler handler)
{
    std::lock_guard lock(m_state->mutex);
    m_state->defaultHandler = std::move(handler);
}

QList<LoopbackRequest> LoopbackHttpServer::requests() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->requests;
}

int LoopbackHttpServer::requestCount() const
{
    std::lock_guard lock(m_state->mutex);
    return int(m_state->requests.size());
}

int LoopbackHttpServer::requestCount(const QByteArray& path) const
{
    std::lock_guard lock(m_state->mutex);
    return int(std::count_if(m_state->requests.cbegin(), m_state->requests.cend(),
                             [&](const LoopbackRequest& r) { return r.path == path || r.target == path; }));
}

std::optional<LoopbackRequest> LoopbackHttpServer::lastRequest() const
{
    std::lock_guard lock(m_state->mutex);
    if (m_state->requests.isEmpty()) {
        return std::nullopt;
    }
    return m_state->requests.last();
}

void LoopbackHttpServer::clearRequests()
{
    std::lock_guard lock(m_state->mutex);
    m_state->requests.clear();
}

int LoopbackHttpServer::inFlight() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->inFlight;
}

int LoopbackHttpServer::maxInFlight() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->maxInFlight;
}

int LoopbackHttpServer::connectionCount() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->connections;
}

bool LoopbackHttpServer::waitForRequests(int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_state->mutex);
    return m_state->changed.wait_for(lock, timeout, [&] { return m_state->requests.size() >= count; });
}

bool LoopbackHttpServer::waitForInFlight(int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_state->mutex);
    return m_state->changed.wait_for(lock, timeout, [&] { return m_state->inFlight >= count; });
}

void LoopbackHttpServer::releaseHeld()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->gateOpen = true;
    }
    State* state = m_state.get();
    QMetaObject::invokeMethod(state->anchor, [state] {
        std::vector<std::function<void()>> held;
        {
            std::lock_guard lock(state->mutex);
            held.swap(state->held);
            state->heldCount = 0;
        }
        for (auto& send : held) {
            send();
        }
    }, Qt::QueuedConnection);
}

void LoopbackHttpServer::holdAgain()
{
    std::lock_guard lock(m_state->mutex);
    m_state->gateOpen = false;
}

int LoopbackHttpServer::heldCount() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->heldCount;
}

QByteArray LoopbackHttpServer::zlibDeflate(const QByteArray& data)
{
    return qCompress(data, 6).mid(4); // drop Qt's length prefix: a plain zlib stream remains
}

QByteArray LoopbackHttpServer::gzip(const QByteArray& data)
{
    // zlib stream = 2-byte header + raw deflate + 4-byte Adler-32; gzip wraps the raw deflate.
    const QByteArray zlib = zlibDeflate(data);
    const QByteArray deflate = zlib.mid(2, zlib.size() - 6);
    QByteArray out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    out += deflate;
    appendLittleEndian32(out, crc32(data));
    appendLittleEndian32(out, quint32(data.size()));
    return out;
}
