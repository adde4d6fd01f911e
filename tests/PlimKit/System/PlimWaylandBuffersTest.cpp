// When the desktop program leaves out Qt's EGL client buffers on Wayland: only beside a
// compositor that draws the title bars (Qt 6.4 draws its own only with those buffers), on
// Qt's generic Wayland platform, and never over a choice the environment made already. On
// weston, which draws no title bars, the compositor is asked and says so. Weston 10 offers
// no server-side decorations, so the choice itself is made beside a Wayland server of the
// test's own that answers a registry as a compositor offering them does; one that takes the
// connection and never answers is given up on at the deadline.
#include "MissingService.h"
#include "PlimWaylandBuffers.h"
#include "SilentSocket.h"
#include "WaylandCompositor.h"

#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

// A Wayland server on a socket of its own answering what a client asks first, in the wire
// protocol: wl_display.get_registry with one wl_registry.global event per interface
// given, wl_display.sync with wl_callback.done. It serves one client at a time, on a
// thread of its own, until the object goes away.
class RegistryServer {
public:
    explicit RegistryServer(QStringList interfaces) : m_interfaces(std::move(interfaces))
    {
        if (!m_folder.isValid())
            return;
        m_path = m_folder.filePath(QStringLiteral("wayland-test"));
        const QByteArray encoded = QFile::encodeName(m_path);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        if (static_cast<size_t>(encoded.size()) >= sizeof(address.sun_path))
            return;
        std::memcpy(address.sun_path, encoded.constData(), static_cast<size_t>(encoded.size()));
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || ::listen(m_fd, 4) != 0)
            return;
        m_thread = std::thread([this] { serve(); });
    }
    ~RegistryServer()
    {
        ::shutdown(m_fd, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_fd);
    }
    bool isListening() const { return m_thread.joinable(); }
    QString path() const { return m_path; }

private:
    static void put(QByteArray& message, quint32 word) { message.append(reinterpret_cast<const char*>(&word), 4); }

    static QByteArray event(quint32 object, quint16 opcode, const QByteArray& arguments)
    {
        QByteArray message;
        put(message, object);
        put(message, static_cast<quint32>((8 + arguments.size()) << 16) | opcode);
        return message + arguments;
    }

    void serve()
    {
        for (;;) {
            const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            answer(client);
            ::close(client);
        }
    }

    void answer(int client)
    {
        QByteArray received;
        char buffer[4096];
        for (;;) {
            const ssize_t read = ::recv(client, buffer, sizeof(buffer), 0);
            if (read <= 0)
                return;
            received.append(buffer, read);
            while (received.size() >= 8) {
                quint32 header[2];
                std::memcpy(header, received.constData(), 8);
                const quint32 size = header[1] >> 16;
                if (size < 8 || static_cast<quint32>(received.size()) < size)
                    break;
                quint32 newId = 0;
                if (size >= 12)
                    std::memcpy(&newId, received.constData() + 8, 4);
                const quint32 opcode = header[1] & 0xFFFF;
                received.remove(0, size);
                if (header[0] != 1 || newId == 0)
                    continue;
                QByteArray reply;
                if (opcode == 1) { // get_registry
                    quint32 name = 1;
                    for (const QString& interface : m_interfaces) {
                        QByteArray arguments;
                        put(arguments, name++);
                        const QByteArray text = interface.toLatin1();
                        put(arguments, static_cast<quint32>(text.size() + 1));
                        arguments += text;
                        arguments.append(4 - text.size() % 4, '\0');
                        put(arguments, 1);
                        reply += event(newId, 0, arguments);
                    }
                } else if (opcode == 0) { // sync
                    QByteArray serial;
                    put(serial, 1);
                    reply += event(newId, 0, serial);
                }
                ::send(client, reply.constData(), static_cast<size_t>(reply.size()), MSG_NOSIGNAL);
            }
        }
    }

    QStringList m_interfaces;
    QTemporaryDir m_folder;
    QString m_path;
    int m_fd = -1;
    std::thread m_thread;
};

// Sets (or, with an empty value, removes) environment variables while the object lives.
class Variables {
public:
    explicit Variables(const QList<std::pair<const char*, QByteArray>>& values)
    {
        for (const auto& [name, value] : values) {
            m_before.append({ name, qEnvironmentVariableIsSet(name), qgetenv(name) });
            value.isEmpty() ? qunsetenv(name) : qputenv(name, value);
        }
    }
    ~Variables()
    {
        for (const Before& before : m_before)
            before.set ? qputenv(before.name, before.value) : qunsetenv(before.name);
    }

private:
    struct Before {
        const char* name;
        bool set;
        QByteArray value;
    };
    QList<Before> m_before;
};

std::atomic<int> g_integrationWarnings { 0 };

void countIntegrationWarnings(QtMsgType, const QMessageLogContext&, const QString& message)
{
    if (message.contains(QLatin1String("client buffer integration")))
        ++g_integrationWarnings;
}

} // namespace

TEST(PlimWaylandBuffers, SharedMemoryServesOnlyWhereTheCompositorDrawsTheTitleBarAndNothingChoseOtherwise)
{
    struct Case {
        const char* what;
        QList<std::pair<QString, QString>> variables;
        bool compositorDrawsTitleBars;
        bool serves;
    };
    const QString display = QStringLiteral("WAYLAND_DISPLAY");
    const QString platform = QStringLiteral("QT_QPA_PLATFORM");
    const QString integration = QStringLiteral("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION");
    const QList<Case> cases {
        { "a compositor that draws title bars", { { display, QStringLiteral("wayland-0") } }, true, true },
        { "Qt's Wayland platform named", { { display, QStringLiteral("wayland-0") }, { platform, QStringLiteral("wayland") } }, true, true },
        { "a compositor that draws none (Qt draws them with EGL)", { { display, QStringLiteral("wayland-0") } }, false, false },
        { "no Wayland display", {}, true, false },
        { "X11 chosen", { { display, QStringLiteral("wayland-0") }, { platform, QStringLiteral("xcb") } }, true, false },
        { "Qt's EGL platform chosen", { { display, QStringLiteral("wayland-0") }, { platform, QStringLiteral("wayland-egl") } }, true, false },
        { "a client buffer integration chosen", { { display, QStringLiteral("wayland-0") }, { integration, QStringLiteral("wayland-egl") } }, true, false },
    };
    for (const Case& c : cases) {
        QProcessEnvironment environment;
        for (const auto& [name, value] : c.variables)
            environment.insert(name, value);
        EXPECT_EQ(PlimWaylandBuffers::sharedMemoryServes(environment, c.compositorDrawsTitleBars), c.serves) << c.what;
    }
}

TEST(PlimWaylandBuffers, WestonIsAskedAndDrawsNoTitleBars)
{
    WaylandCompositor compositor;
    if (!compositor.start()) {
        SKIP_MISSING_SERVICE() << compositor.lastError().toStdString();
    }
    const QByteArray before = qgetenv("WAYLAND_DISPLAY");
    qputenv("WAYLAND_DISPLAY", compositor.socketPath().toUtf8());
    EXPECT_FALSE(PlimWaylandBuffers::compositorDrawsTitleBars());
    qunsetenv("WAYLAND_DISPLAY");
    EXPECT_FALSE(PlimWaylandBuffers::compositorDrawsTitleBars()) << "no display to ask";
    if (!before.isEmpty())
        qputenv("WAYLAND_DISPLAY", before);
}

TEST(PlimWaylandBuffers, ACompositorThatDrawsTheTitleBarsGetsSharedMemoryAloneAndOneThatDoesNotAnswerDoesNot)
{
    const QStringList shell { QStringLiteral("wl_compositor"), QStringLiteral("wl_shm"), QStringLiteral("xdg_wm_base") };
    RegistryServer decorating(shell + QStringList { QStringLiteral("zxdg_decoration_manager_v1") });
    RegistryServer plain(shell);
    ASSERT_TRUE(decorating.isListening() && plain.isListening());
    QTemporaryDir folder;
    const QString silentPath = folder.filePath(QStringLiteral("wayland-silent"));
    const SilentSocket silent(silentPath);
    ASSERT_TRUE(silent.isListening());
    const char* integration = "QT_WAYLAND_CLIENT_BUFFER_INTEGRATION";
    const Variables unchosen({ { "QT_QPA_PLATFORM", {} }, { "WAYLAND_SOCKET", {} }, { integration, {} } });

    // Where the compositor does not draw them, or does not answer: Qt's defaults stay.
    for (const QString& path : { plain.path(), silentPath }) {
        SCOPED_TRACE(path.toStdString());
        const Variables display({ { "WAYLAND_DISPLAY", QFile::encodeName(path) } });
        EXPECT_FALSE(PlimWaylandBuffers::compositorDrawsTitleBars());
        EXPECT_FALSE(PlimWaylandBuffers::preferSharedMemory());
        EXPECT_FALSE(qEnvironmentVariableIsSet(integration));
    }

    const QtMessageHandler before = qInstallMessageHandler(countIntegrationWarnings);
    {
        const Variables display({ { "WAYLAND_DISPLAY", QFile::encodeName(decorating.path()) } });
        EXPECT_TRUE(PlimWaylandBuffers::compositorDrawsTitleBars());
        EXPECT_TRUE(PlimWaylandBuffers::preferSharedMemory());
        EXPECT_EQ(qgetenv(integration), QByteArray("none")) << "the plugin is told to set up no EGL client buffers";
        // The plugin's two lines about the integration it did not find stay off standard
        // error until the application object has made it take the choice.
        const QLoggingCategory wayland("qt.qpa.wayland");
        qCWarning(wayland) << "Failed to load client buffer integration: none";
        qCWarning(wayland) << "Available client buffer integrations: (\"wayland-egl\")";
        EXPECT_EQ(g_integrationWarnings, 0);
        qunsetenv(integration);
        // The same answer where the start's display check asked the compositor already.
        EXPECT_TRUE(PlimWaylandBuffers::preferSharedMemory(shell + QStringList { QStringLiteral("zxdg_decoration_manager_v1") }));
        EXPECT_EQ(qgetenv(integration), QByteArray("none"));
        qunsetenv(integration);
        EXPECT_FALSE(PlimWaylandBuffers::preferSharedMemory(shell));
        EXPECT_FALSE(qEnvironmentVariableIsSet(integration));
    }
    qInstallMessageHandler(before);
}
