/*
 * Runs the local half of a browser sign-in: random and hashed text values, a loopback listener,
 * and the wait for the redirect that carries the code. The socket is bound first and then passed,
 * with the expected state, to the accept loop, which handles one connection at a time and keeps
 * waiting after stray requests. The cancel signal pairs a flag with a pipe under one mutex, so
 * another thread can wake the blocked poll. On success the browser connection stays open, so the
 * connected or rejected page can still be written to it afterwards.
 */
#include "PlimLoopbackHTTP.h"

#include "PlimText.h"
#include "PlimTextUtils.h"

#include <QCryptographicHash>
#include <QHash>
#include <QStringDecoder>
#include <QUrl>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace PlimPKCECrypto {

namespace {

// The URL-safe alphabet and the dropped "=" let the value stand in a query without
// percent-encoding: the single byte 0xFF gives "_w", not "/w==".
QString base64URL(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace

// A count of zero or less gives an empty string, not nothing, so callers that need randomness must
// ask for a positive count. 32 bytes give 43 characters.
std::optional<QString> randomBase64URL(int byteCount)
{
    if (byteCount <= 0) {
        return QString();
    }
    QByteArray bytes(byteCount, '\0');
    qsizetype filled = 0;
    // getrandom may be interrupted or deliver fewer bytes than asked, so the loop continues at
    // `filled` until the buffer is full; otherwise the tail would remain zero bytes.
    while (filled < bytes.size()) {
        const ssize_t got = ::getrandom(bytes.data() + filled, static_cast<size_t>(bytes.size() - filled), 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        filled += got;
    }
    return base64URL(bytes);
}

QString sha256Base64URL(const QString& text)
{
    return base64URL(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256));
}

bool constantTimeEquals(const QByteArray& a, const QByteArray& b)
{
    // Differing lengths set bits here that nothing later clears. This matters because the index
    // into b wraps: "aa" against "a" matches at both positions, but 2 ^ 1 = 3 still makes the
    // result false.
    unsigned difference = static_cast<unsigned>(a.size() ^ b.size());
    // Differences are gathered with OR and the loop has no early exit, so the running time doesn't
    // tell how many leading bytes matched. An empty b is read as zeros, which avoids a modulo by
    // zero.
    for (qsizetype i = 0; i < a.size(); ++i) {
        const unsigned char other = b.isEmpty() ? 0 : static_cast<unsigned char>(b.at(i % b.size()));
        difference |= static_cast<unsigned char>(a.at(i)) ^ other;
    }
    return difference == 0;
}

} // namespace PlimPKCECrypto

// ---- Cancel signal ----

PlimLoopbackCancelSignal::PlimLoopbackCancelSignal()
{
    // If the pipe can't be made, both descriptors stay -1 and the signal works through its flag
    // alone.
    int fds[2] = { -1, -1 };
    // Non-blocking, so that cancel() can't hang on a full pipe while it holds the lock.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        m_readFD = fds[0];
        m_writeFD = fds[1];
    }
}

PlimLoopbackCancelSignal::~PlimLoopbackCancelSignal()
{
    close();
}

void PlimLoopbackCancelSignal::cancel()
{
    // The lock spans the write, so close() can't release the descriptor in between and let the
    // number be reused for something else.
    const std::lock_guard lock(m_lock);
    m_cancelled = true;
    // After close() just the flag is set. The result of the write is ignored: if the pipe is full
    // it is already readable, which is all the poll needs.
    if (m_writeFD >= 0) {
        const char one = 1;
        (void)!::write(m_writeFD, &one, 1);
    }
}

// May be called more than once, as the destructor calls it again: a descriptor set to -1 is
// skipped. The cancelled flag keeps its value.
void PlimLoopbackCancelSignal::close()
{
    const std::lock_guard lock(m_lock);
    if (m_readFD >= 0) {
        ::close(m_readFD);
        m_readFD = -1;
    }
    if (m_writeFD >= 0) {
        ::close(m_writeFD);
        m_writeFD = -1;
    }
}

bool PlimLoopbackCancelSignal::isCancelled() const
{
    const std::lock_guard lock(m_lock);
    return m_cancelled;
}

// Gives the bare number, or -1 without a pipe. It doesn't keep the pipe open, so the number is
// good only until close().
int PlimLoopbackCancelSignal::readFD() const
{
    const std::lock_guard lock(m_lock);
    return m_readFD;
}

namespace PlimLoopbackHTTP {

namespace {

using Clock = std::chrono::steady_clock;

PlimCreditsError failure(const QString& en, const QString& tr)
{
    return PlimCreditsError::signInFailed(plimText(en, tr));
}

void closeFD(int fd)
{
    if (fd >= 0) {
        ::close(fd);
    }
}

// Texts of one browser page in both languages, as UTF-8 literals so that the pages can be
// constexpr. The accent is a CSS colour.
struct Page {
    const char* titleEn;
    const char* titleTr;
    const char* messageEn;
    const char* messageTr;
    const char* accent;
};

// The defaults suit the error pages; a success page must pass its own status and reason.
QByteArray page(const Page& p, PlimLanguage language, int status = 400, const char* reason = "Bad Request")
{
    return pageResponse(status, reason, plimText(QString::fromUtf8(p.titleEn), QString::fromUtf8(p.titleTr), {}, language),
                        plimText(QString::fromUtf8(p.messageEn), QString::fromUtf8(p.messageTr), {}, language), p.accent);
}

constexpr Page invalidRequestPage { "Invalid request", "Geçersiz istek", "You can close this tab and try again.",
                                    "Bu sekmeyi kapatıp yeniden deneyebilirsiniz.", "#ff647c" };
constexpr Page missingCodePage { "Missing authorization code", "Yetkilendirme kodu eksik",
                                 "You can close this tab and try connecting again.",
                                 "Bu sekmeyi kapatıp yeniden bağlanmayı deneyebilirsiniz.", "#ffb84d" };
constexpr Page stateMismatchPage { "Connection verification failed", "Bağlantı doğrulanamadı",
                                   "Security state mismatch. Please close this tab and try again.",
                                   "Güvenlik durumu uyuşmadı. Bu sekmeyi kapatıp yeniden deneyebilirsiniz.", "#ff647c" };
constexpr Page codeRejected { "Connection code expired or invalid", "Bağlantı kodu geçersiz veya süresi doldu",
                              "Please return to your Korvahn app and click Connect again.",
                              "Lütfen Korvahn uygulamanıza dönüp yeniden Bağlan düğmesine tıklayın.", "#ff647c" };
constexpr Page connected { "✓ Korvahn Account Connected", "✓ Korvahn Hesabı Bağlandı",
                           "Your shared credits are ready across all Korvahn apps. You can close this browser tab.",
                           "Ortak kredileriniz tüm Korvahn uygulamalarında kullanıma hazır. Bu tarayıcı sekmesini kapatabilirsiniz.",
                           "#3ee6a8" };

// Query items with a value ("name" alone is skipped), percent-decoded; the last one wins.
QHash<QString, QString> queryItems(const QString& query)
{
    // Splitting comes before decoding, so an encoded separator stays inside its value:
    // "code=a%26b" gives "a&b". Only the first "=" divides, so "code=a=b" gives "a=b", and
    // "state=" is kept with an empty value.
    QHash<QString, QString> items;
    for (const QString& part : query.split(QLatin1Char('&'))) {
        const qsizetype equals = part.indexOf(QLatin1Char('='));
        if (equals < 0) {
            continue;
        }
        items.insert(QUrl::fromPercentEncoding(part.left(equals).toUtf8()),
                     QUrl::fromPercentEncoding(part.mid(equals + 1).toUtf8()));
    }
    return items;
}

// Accepted connections are blocking, so these limits stop a browser that no longer reads from
// holding up the accept loop without end: a send that makes no progress for five seconds fails.
void setSocketTimeouts(int fd)
{
    timeval five { 5, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &five, sizeof five);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &five, sizeof five);
}

// Whole milliseconds are rounded down, so 0.4 ms would become 0 and make poll spin; the lower
// bound turns it into 100. A wait can therefore overrun the deadline by up to about 100 ms. Longer
// waits are cut into slices of at most 60 seconds.
int pollMilliseconds(std::chrono::nanoseconds remaining)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(remaining).count();
    return static_cast<int>(std::clamp<long long>(ms, 100, 60'000));
}

} // namespace

// On success the caller owns the descriptor and must close it; each failure after the socket is
// opened closes it here.
std::expected<std::pair<int, quint16>, PlimCreditsError> bindEphemeralLoopback()
{
    // Non-blocking because a connection may vanish between poll and accept; accept then returns at
    // once instead of blocking past the deadline or a cancel.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return std::unexpected(failure(QStringLiteral("Could not open local loopback socket."),
                                       QStringLiteral("Yerel bağlantı soketi açılamadı.")));
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    // Port 0 lets the kernel pick a free port, which is why getsockname has to read the real one
    // back after the bind.
    address.sin_port = 0;
    // Binding to the loopback address keeps the port unreachable from other machines.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return std::unexpected(failure(QStringLiteral("Could not bind loopback callback port."),
                                       QStringLiteral("Yerel geri çağrı portu bağlanamadı.")));
    }
    if (::listen(fd, 8) != 0) {
        ::close(fd);
        return std::unexpected(failure(QStringLiteral("Could not listen on loopback callback port."),
                                       QStringLiteral("Yerel geri çağrı portu dinlenemedi.")));
    }
    sockaddr_in bound {};
    socklen_t length = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0 || ntohs(bound.sin_port) == 0) {
        ::close(fd);
        return std::unexpected(failure(QStringLiteral("Could not determine assigned loopback port."),
                                       QStringLiteral("Atanan yerel port okunamadı.")));
    }
    return std::pair<int, quint16>(fd, ntohs(bound.sin_port));
}

// Takes the second word of the first line: "GET /cb?code=1 HTTP/1.1" gives "/cb?code=1". The
// method isn't checked, and the descriptor is left open for the caller.
std::optional<QString> readRequestTarget(int fd, std::chrono::milliseconds deadline)
{
    constexpr qsizetype capacity = 8192;
    // One end time covers all reads together, so a client sending a byte at a time can't renew its
    // allowance.
    const auto end = Clock::now() + deadline;
    QByteArray data;
    char buffer[capacity];
    while (data.size() < capacity) {
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (remaining <= 0) {
            return std::nullopt; // the client took too long: drop it
        }
        pollfd entry { fd, POLLIN, 0 };
        const int ready = ::poll(&entry, 1, static_cast<int>(remaining));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return std::nullopt;
        }
        // Asking only for the room left keeps the data within the capacity.
        const ssize_t got = ::read(fd, buffer, static_cast<size_t>(capacity - data.size()));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // The peer closed or the read failed; whatever has arrived is still parsed below.
        if (got <= 0) {
            break;
        }
        data.append(buffer, got);
        if (data.contains("\r\n")) {
            QStringDecoder probe(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
            (void)probe(data);
            if (!probe.hasError()) {
                break;
            }
        }
    }
    // Everything read so far is decoded, not just the first line, so an invalid byte in a header
    // that came along also rejects the request.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString text = decoder(data);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    const qsizetype lineEnd = text.indexOf(QStringLiteral("\r\n"));
    const QString line = lineEnd < 0 ? text : text.left(lineEnd);
    const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() < 2) {
        return std::nullopt;
    }
    return parts.at(1);
}

void writeRawResponse(int fd, const QByteArray& response)
{
    qsizetype sent = 0;
    // send may take only part of the data, so the loop goes on from `sent`. A timeout or a lost
    // peer ends it quietly, since the caller has no use for a half-delivered page.
    while (sent < response.size()) {
        const ssize_t written = ::send(fd, response.constData() + sent, static_cast<size_t>(response.size() - sent), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        sent += written;
    }
}

QString htmlEscaped(const QString& text)
{
    QString escaped = text;
    // The ampersand must go first: replaced later, it would turn the "&lt;" made from "<" into
    // "&amp;lt;".
    escaped.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    escaped.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    escaped.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    escaped.replace(QLatin1Char('"'), QStringLiteral("&quot;"));
    return escaped;
}

// Title and message are escaped here, so callers pass plain text; escaping beforehand would show
// the entities. The accent goes into the style attribute unchanged and must be a plain colour
// value.
QByteArray pageResponse(int status, const char* reason, const QString& title, const QString& message, const char* accent)
{
    const QString escapedTitle = htmlEscaped(title);
    const QStringList lines {
        QStringLiteral("<!doctype html>"),
        QStringLiteral("<html lang=\"en\">"),
        QStringLiteral("<head><meta charset=\"utf-8\"><title>") + escapedTitle + QStringLiteral("</title></head>"),
        QStringLiteral("<body style=\"font-family:-apple-system,BlinkMacSystemFont,system-ui,sans-serif;background:#0d0e1a;"
                       "color:#f8fafc;padding:48px;text-align:center;line-height:1.5\">"),
        QStringLiteral("<div style=\"max-width:460px;margin:0 auto;padding:28px;border-radius:16px;background:rgba(255,255,255,0.06);"
                       "border:1px solid rgba(255,255,255,0.14)\">"),
        QStringLiteral("<h2 style=\"color:") + QLatin1String(accent) + QStringLiteral(";margin:0 0 12px 0\">") + escapedTitle
            + QStringLiteral("</h2>"),
        QStringLiteral("<p style=\"color:rgba(255,255,255,0.78);margin:0\">") + htmlEscaped(message) + QStringLiteral("</p>"),
        QStringLiteral("</div>"),
        QStringLiteral("</body>"),
        QStringLiteral("</html>"),
    };
    const QByteArray body = lines.join(QLatin1Char('\n')).toUtf8();
    // The length is counted on the UTF-8 body, not on the QString: "✓" is one character but three
    // bytes, and a count that is too small would cut off the page.
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason
        + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\nConnection: close\r\n\r\n" + body;
}

QByteArray codeRejectedPage(PlimLanguage language)
{
    return page(codeRejected, language);
}

QByteArray connectedPage(PlimLanguage language)
{
    return page(connected, language, 200, "OK");
}

std::expected<PlimLoopbackCallbackHit, PlimCreditsError>
blockingAcceptLoop(int listenFD, const QString& expectedState, double timeoutSeconds, PlimLoopbackCancelSignal& signal)
{
    // NaN and infinity become one second, 0.2 becomes 1 and 100000 becomes 86400. The finite check
    // comes first because clamp can't put NaN in order.
    const double seconds = std::isfinite(timeoutSeconds) ? std::clamp(timeoutSeconds, 1.0, 86'400.0) : 1.0;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    const PlimLanguage language = PlimLanguage::current();
    const QByteArray expected = expectedState.toUtf8();

    // A cancel made before the wait began ends it without serving a connection.
    if (signal.isCancelled()) {
        return std::unexpected(PlimCreditsError::signInCancelled());
    }
    while (true) {
        const auto remaining = deadline - Clock::now();
        if (remaining <= Clock::duration::zero()) {
            return std::unexpected(PlimCreditsError::signInTimedOut());
        }
        pollfd entries[2] { { listenFD, POLLIN, 0 }, { -1, POLLIN, 0 } };
        nfds_t count = 1;
        // Without a pipe only the listener is polled, and a cancel is noticed when poll next
        // returns, at most 60 seconds later.
        if (const int pipeFD = signal.readFD(); pipeFD >= 0) {
            entries[1].fd = pipeFD;
            count = 2;
        }
        const int ready = ::poll(entries, count, pollMilliseconds(remaining));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(PlimCreditsError::signInFailed(QStringLiteral("Loopback poll error (%1).").arg(errno)));
        }
        // Checked before the listener, so a cancel wins over a connection that arrives together
        // with it. The pipe byte is not read, so the signal stays raised.
        if (signal.isCancelled() || (count == 2 && (entries[1].revents & (POLLIN | POLLERR | POLLHUP)))) {
            return std::unexpected(PlimCreditsError::signInCancelled());
        }
        // Either the slice ran out or nothing can be accepted; the top of the loop decides whether
        // time is left.
        if (ready == 0 || !(entries[0].revents & POLLIN)) {
            continue;
        }
        const int client = ::accept4(listenFD, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            // These concern an interrupted call or one connection that is already gone, not the
            // listener, so the wait goes on.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) {
                continue;
            }
            return std::unexpected(PlimCreditsError::signInFailed(QStringLiteral("Loopback accept error (%1).").arg(errno)));
        }
        setSocketTimeouts(client);

        const auto target = readRequestTarget(client);
        if (!target) {
            closeFD(client);
            continue;
        }
        // The request carries just path and query, so a host is put in front for QUrl to parse.
        // The leading slash is checked too, since a target such as ":80/x" would otherwise merge
        // with the host into a valid URL.
        const QUrl url(QStringLiteral("http://127.0.0.1") + *target, QUrl::StrictMode);
        if (!url.isValid() || !target->startsWith(QLatin1Char('/'))) {
            writeRawResponse(client, page(invalidRequestPage, language));
            closeFD(client);
            continue;
        }
        const QString path = url.path(QUrl::FullyEncoded);
        // Browsers may request these on their own; they get an empty answer and don't count as a
        // callback. Any other path is treated as one, whatever its name.
        if (path == QLatin1String("/favicon.ico") || path == QLatin1String("/robots.txt")) {
            writeRawResponse(client, "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
            closeFD(client);
            continue;
        }

        const QHash<QString, QString> items = queryItems(url.query(QUrl::FullyEncoded));
        const QString portalError = items.value(QStringLiteral("error"));
        if (!portalError.isEmpty()) {
            // The description is preferred as the readable text:
            // "error=denied&error_description=No" reports "No", while "error=denied" alone reports
            // "denied". The same text goes to the browser and to the caller.
            const QString message = items.contains(QStringLiteral("error_description"))
                ? items.value(QStringLiteral("error_description"))
                : portalError;
            writeRawResponse(client, pageResponse(400, "Bad Request",
                                                  plimText(QStringLiteral("Connection declined"),
                                                           QStringLiteral("Bağlantı reddedildi"), {}, language),
                                                  message, "#ff647c"));
            closeFD(client);
            return std::unexpected(PlimCreditsError::signInFailed(message));
        }
        const QString code = PlimTextUtils::trimmedWhitespace(items.value(QStringLiteral("code")));
        const QString state = PlimTextUtils::trimmedWhitespace(items.value(QStringLiteral("state")));
        // A request without a code doesn't end the sign-in, so the real redirect can still follow.
        // A wrong state further down does end it.
        if (code.isEmpty()) {
            writeRawResponse(client, page(missingCodePage, language));
            closeFD(client);
            continue;
        }
        // The state must come back unchanged: a callback without it could have been made up
        // by any page or program on this computer.
        if (state.isEmpty() || !PlimPKCECrypto::constantTimeEquals(state.toUtf8(), expected)) {
            writeRawResponse(client, page(stateMismatchPage, language));
            closeFD(client);
            return std::unexpected(failure(QStringLiteral("OAuth state mismatch during loopback sign-in."),
                                           QStringLiteral("Geri çağrı güvenlik doğrulaması başarısız oldu.")));
        }
        // The one exit that leaves the client open: ownership passes to the caller with the code.
        // The listener stays open on every exit and remains the caller's to close.
        return PlimLoopbackCallbackHit { code, client };
    }
}

} // namespace PlimLoopbackHTTP
