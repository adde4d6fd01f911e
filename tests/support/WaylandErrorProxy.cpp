#include "WaylandErrorProxy.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace {

// As many descriptors as libwayland sends with one message batch.
constexpr int maxDescriptors = 28;

bool addressOf(const QString& path, sockaddr_un* address)
{
    const QByteArray name = QFile::encodeName(path);
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    if (name.size() >= qsizetype(sizeof address->sun_path))
        return false;
    std::memcpy(address->sun_path, name.constData(), size_t(name.size()));
    return true;
}

void closeAll(std::vector<int>& descriptors)
{
    for (const int descriptor : descriptors)
        ::close(descriptor);
    descriptors.clear();
}

// Reads what `from` sends: its bytes appended to `bytes`, the descriptors that came with
// them to `descriptors`. False when `from` has closed its side or fails.
bool receive(int from, QByteArray& bytes, std::vector<int>& descriptors)
{
    char buffer[4096];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * maxDescriptors)];
    iovec part { buffer, sizeof buffer };
    msghdr message {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t read;
    do {
        read = ::recvmsg(from, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    } while (read < 0 && errno == EINTR);
    if (read < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK;
    if (read == 0)
        return false;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
            continue;
        const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int descriptor;
            std::memcpy(&descriptor, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
            descriptors.push_back(descriptor);
        }
    }
    bytes.append(buffer, read);
    return true;
}

// Sends `bytes` to `to` whole, `descriptors` with their first part (then closed here, the
// receiver has its own). False when `to` takes no more.
bool send(int to, const QByteArray& bytes, std::vector<int>& descriptors)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        iovec part { const_cast<char*>(bytes.constData()) + sent, size_t(bytes.size() - sent) };
        msghdr message {};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * maxDescriptors)];
        if (!descriptors.empty()) {
            const size_t count = std::min<size_t>(descriptors.size(), maxDescriptors);
            message.msg_control = control;
            message.msg_controllen = CMSG_SPACE(sizeof(int) * count);
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int) * count);
            std::memcpy(CMSG_DATA(header), descriptors.data(), sizeof(int) * count);
        }
        const ssize_t written = ::sendmsg(to, &message, MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd ready { to, POLLOUT, 0 };
                ::poll(&ready, 1, 1000);
                continue;
            }
            return false;
        }
        if (message.msg_controllen > 0) {
            const size_t count = std::min<size_t>(descriptors.size(), maxDescriptors);
            for (size_t i = 0; i < count; ++i)
                ::close(descriptors[i]);
            descriptors.erase(descriptors.begin(), descriptors.begin() + qsizetype(count));
        }
        sent += written;
    }
    return true;
}

// The length of the whole messages at the start of `bytes` (a Wayland message: the sender's
// id, then its size in the upper 16 bits of the next word).
qsizetype wholeMessages(const QByteArray& bytes)
{
    qsizetype at = 0;
    while (bytes.size() - at >= 8) {
        std::uint32_t word;
        std::memcpy(&word, bytes.constData() + at + 4, 4);
        const qsizetype size = qsizetype(word >> 16);
        if (size < 8 || bytes.size() - at < size)
            break;
        at += size;
    }
    return at;
}

// wl_display.error on the display object (id 1): code 3 ("implementation"), with `text`.
QByteArray protocolError(const QByteArray& text)
{
    const auto word = [](std::uint32_t value) { return QByteArray(reinterpret_cast<const char*>(&value), 4); };
    QByteArray string = text + '\0';
    while (string.size() % 4 != 0)
        string += '\0';
    const std::uint32_t size = 8 + 4 + 4 + 4 + std::uint32_t(string.size());
    return word(1) + word(size << 16) + word(1) + word(3) + word(std::uint32_t(text.size() + 1)) + string;
}

using Clock = std::chrono::steady_clock;

// Whole messages from the compositor, with the descriptors that came with them, held until
// `due`.
struct Held {
    Clock::time_point due;
    QByteArray bytes;
    std::vector<int> descriptors;
};

struct Link {
    int client = -1;
    int upstream = -1;
    QByteArray toClient;
    std::vector<int> descriptorsToClient;
    std::deque<Held> held;
    bool ended = false;
};

} // namespace

WaylandErrorProxy::~WaylandErrorProxy()
{
    if (m_thread.joinable()) {
        const char quit = 'q';
        [[maybe_unused]] const auto written = ::write(m_wake[1], &quit, 1);
        m_thread.join();
    }
    for (const int descriptor : { m_listener, m_wake[0], m_wake[1] })
        if (descriptor >= 0)
            ::close(descriptor);
}

bool WaylandErrorProxy::start(const QString& compositorSocket, int lateByMs)
{
    m_compositorSocket = compositorSocket;
    m_lateByMs = std::max(0, lateByMs);
    if (!m_folder.isValid()) {
        m_lastError = QStringLiteral("no temporary folder for the socket");
        return false;
    }
    ::chmod(QFile::encodeName(m_folder.path()).constData(), 0700);
    m_socketPath = m_folder.filePath(QStringLiteral("wayland-proxy"));
    sockaddr_un address;
    if (!addressOf(m_socketPath, &address)) {
        m_lastError = QStringLiteral("the socket's path is too long: ") + m_socketPath;
        return false;
    }
    m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(m_listener, 16) != 0 || ::pipe2(m_wake, O_CLOEXEC) != 0) {
        m_lastError = QStringLiteral("the socket cannot be made: ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    m_thread = std::thread([this] { run(); });
    return true;
}

bool WaylandErrorProxy::endClientsForAProtocolError()
{
    m_ended = -1;
    const char end = 'e';
    if (::write(m_wake[1], &end, 1) != 1)
        return false;
    const QDeadlineTimer deadline(30000);
    while (m_ended < 0 && !deadline.hasExpired())
        QThread::msleep(10);
    if (m_ended <= 0)
        m_lastError = QStringLiteral("no client was connected");
    return m_ended > 0;
}

void WaylandErrorProxy::run()
{
    std::vector<std::unique_ptr<Link>> links;
    const auto dropUpstream = [](Link& link) {
        if (link.upstream >= 0)
            ::close(link.upstream);
        link.upstream = -1;
        link.toClient.clear();
        closeAll(link.descriptorsToClient);
        for (Held& held : link.held)
            closeAll(held.descriptors);
        link.held.clear();
    };
    const auto endLink = [&](Link& link) {
        dropUpstream(link);
        ::close(link.client);
        link.client = -1;
        link.ended = true;
    };
    // Passes on what is held for the client until `until` (all of it when none); false when
    // the client takes no more. Descriptors beyond what one message batch carries go with
    // the bytes that follow.
    const auto passHeld = [](Link& link, std::optional<Clock::time_point> until) {
        while (!link.held.empty() && (!until || link.held.front().due <= *until)) {
            Held& next = link.held.front();
            if (!send(link.client, next.bytes, next.descriptors))
                return false;
            std::vector<int>& later = link.held.size() > 1 ? link.held[1].descriptors : link.descriptorsToClient;
            later.insert(later.begin(), next.descriptors.begin(), next.descriptors.end());
            link.held.pop_front();
        }
        return true;
    };
    for (;;) {
        // Woken for the first message held that falls due.
        int timeout = -1;
        const Clock::time_point now = Clock::now();
        for (const auto& link : links)
            if (!link->ended && !link->held.empty()) {
                const auto due = std::chrono::ceil<std::chrono::milliseconds>(link->held.front().due - now).count();
                const int wait = int(std::max<std::int64_t>(0, due));
                timeout = timeout < 0 ? wait : std::min(timeout, wait);
            }
        std::vector<pollfd> watched { { m_wake[0], POLLIN, 0 }, { m_listener, POLLIN, 0 } };
        std::vector<std::pair<Link*, bool>> owners; // (link, whether the upstream side)
        for (const auto& link : links) {
            if (link->ended)
                continue;
            watched.push_back({ link->client, POLLIN, 0 });
            owners.emplace_back(link.get(), false);
            if (link->upstream >= 0) {
                watched.push_back({ link->upstream, POLLIN, 0 });
                owners.emplace_back(link.get(), true);
            }
        }
        if (::poll(watched.data(), nfds_t(watched.size()), timeout) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (watched[0].revents) {
            char command = 0;
            if (::read(m_wake[0], &command, 1) != 1 || command == 'q')
                break;
            // What a compositor does to a client it ends for a protocol error, after the
            // last whole message: the error, then nothing more.
            int ended = 0;
            const QByteArray error = protocolError("the client's surface does not match its configured state");
            for (const auto& link : links) {
                if (link->ended)
                    continue;
                std::vector<int> none;
                if (send(link->client, error, none))
                    ++ended;
                dropUpstream(*link);
                link->ended = true;
            }
            m_ended = ended;
            continue;
        }
        if (watched[1].revents & POLLIN) {
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                sockaddr_un address;
                const int upstream = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (upstream >= 0 && addressOf(m_compositorSocket, &address)
                    && ::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                    auto link = std::make_unique<Link>();
                    link->client = client;
                    link->upstream = upstream;
                    links.push_back(std::move(link));
                } else {
                    if (upstream >= 0)
                        ::close(upstream);
                    ::close(client);
                }
            }
        }
        for (size_t i = 2; i < watched.size(); ++i) {
            if (!watched[i].revents)
                continue;
            Link& link = *owners[i - 2].first;
            if (link.ended || link.client < 0)
                continue;
            if (owners[i - 2].second) {
                if (link.upstream < 0)
                    continue;
                // From the compositor: passed on in whole messages (the descriptors with
                // the first bytes that follow them), so that the stream stays at a
                // message's end between two reads; held first where they come late.
                if (!receive(link.upstream, link.toClient, link.descriptorsToClient)) {
                    // The compositor closed the connection: what it sent before goes on,
                    // then the client's side closes too.
                    passHeld(link, std::nullopt);
                    endLink(link);
                    continue;
                }
                const qsizetype whole = wholeMessages(link.toClient);
                if (whole > 0) {
                    link.held.push_back({ Clock::now() + std::chrono::milliseconds(m_lateByMs), link.toClient.first(whole),
                                          std::move(link.descriptorsToClient) });
                    link.descriptorsToClient.clear();
                    link.toClient.remove(0, whole);
                    if (m_lateByMs == 0 && !passHeld(link, std::nullopt)) {
                        endLink(link);
                        continue;
                    }
                }
            } else {
                QByteArray bytes;
                std::vector<int> descriptors;
                if (!receive(link.client, bytes, descriptors) || link.upstream < 0 || !send(link.upstream, bytes, descriptors)) {
                    // The client went: so does its connection to the compositor.
                    closeAll(descriptors);
                    endLink(link);
                }
            }
        }
        // What has fallen due goes on to its client.
        const Clock::time_point passed = Clock::now();
        for (const auto& link : links)
            if (!link->ended && link->client >= 0 && !passHeld(*link, passed))
                endLink(*link);
        std::erase_if(links, [](const std::unique_ptr<Link>& link) { return link->ended && link->client < 0; });
    }
    for (const auto& link : links) {
        dropUpstream(*link);
        if (link->client >= 0)
            ::close(link->client);
    }
}
