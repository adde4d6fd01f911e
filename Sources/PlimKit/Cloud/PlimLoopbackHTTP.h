#pragma once

// Pieces of the browser sign-in: PKCE values and the one-shot HTTP listener on 127.0.0.1
// that receives the portal's redirect. Used by PlimCreditsAccountManager::startOneClickSignIn;
// exposed for its tests.

#include "PlimCreditsRecords.h"
#include "PlimLanguage.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <expected>
#include <mutex>
#include <optional>
#include <utility>

namespace PlimPKCECrypto {

// `byteCount` bytes from the kernel's random source (getrandom), base64url without padding.
// Nothing when the kernel gives no random bytes (there is no weaker fallback).
std::optional<QString> randomBase64URL(int byteCount);
// base64url (no padding) of the SHA-256 digest of the text's UTF-8 bytes: the S256 challenge.
QString sha256Base64URL(const QString& text);
// Compares two texts in time that depends only on their lengths.
bool constantTimeEquals(const QByteArray& a, const QByteArray& b);

} // namespace PlimPKCECrypto

// Wakes the accept loop when the sign-in is cancelled: a flag plus a self-pipe.
class PlimLoopbackCancelSignal {
public:
    PlimLoopbackCancelSignal();
    ~PlimLoopbackCancelSignal();
    PlimLoopbackCancelSignal(const PlimLoopbackCancelSignal&) = delete;
    PlimLoopbackCancelSignal& operator=(const PlimLoopbackCancelSignal&) = delete;

    void cancel();
    void close();
    bool isCancelled() const;
    int readFD() const;

private:
    mutable std::mutex m_lock;
    int m_readFD = -1;
    int m_writeFD = -1;
    bool m_cancelled = false;
};

// A valid callback: the code and the still-open browser connection (the caller writes the
// final page to it and closes it).
struct PlimLoopbackCallbackHit {
    QString code;
    int clientFD = -1;
};

namespace PlimLoopbackHTTP {

// Longest time one browser connection may take to send its request line.
inline constexpr std::chrono::seconds connectionDeadline { 5 };

// A listening IPv4 socket on 127.0.0.1 with an ephemeral port.
std::expected<std::pair<int, quint16>, PlimCreditsError> bindEphemeralLoopback();
// The request target of the first request line, read within `deadline` (at most 8192
// bytes); nothing when unreadable, not UTF-8, or the line has fewer than two parts.
std::optional<QString> readRequestTarget(int fd, std::chrono::milliseconds deadline = connectionDeadline);
// Writes everything it can; a peer that has gone away raises no signal.
void writeRawResponse(int fd, const QByteArray& response);
// A complete HTML page answer.
QByteArray pageResponse(int status, const char* reason, const QString& title, const QString& message,
                        const char* accent);
QString htmlEscaped(const QString& text);

// Serves connections until a callback with a code and the expected state arrives, the
// portal reports an error, a state differs or is missing, the deadline passes
// (max(timeoutSeconds, 1)) or the signal cancels. Blocks the calling thread.
std::expected<PlimLoopbackCallbackHit, PlimCreditsError>
blockingAcceptLoop(int listenFD, const QString& expectedState, double timeoutSeconds, PlimLoopbackCancelSignal& signal);

// The two pages written after the code exchange.
QByteArray codeRejectedPage(PlimLanguage language);
QByteArray connectedPage(PlimLanguage language);

} // namespace PlimLoopbackHTTP
