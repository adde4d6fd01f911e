#include "PlimWaylandBuffers.h"

#include "PlimDisplayReach.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QOpenGLContext>

#include <atomic>
#include <cstring>

namespace {

constexpr char integrationVariable[] = "QT_WAYLAND_CLIENT_BUFFER_INTEGRATION";
// A client buffer integration no plugin offers: Qt's Wayland plugin sets up none.
constexpr char noIntegration[] = "none";

// Set while the plugin's word about the integration it did not find is expected.
std::atomic<bool> g_settling { false };
QtMessageHandler g_nextMessageHandler = nullptr;

void dropIntegrationWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (g_settling.load() && type == QtWarningMsg && context.category
        && std::strcmp(context.category, "qt.qpa.wayland") == 0
        && (message.startsWith(QLatin1String("Failed to load client buffer integration"))
            || message.startsWith(QLatin1String("Available client buffer integrations"))))
        return;
    g_nextMessageHandler(type, context, message);
}

// Once the application object exists: the plugin takes its choice now (before any window
// asks), and the choice leaves the environment.
void settle()
{
    if (!g_settling.load())
        return;
#if QT_CONFIG(opengl)
    if (QGuiApplication* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
        app && QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        QOpenGLContext::supportsThreadedOpenGL();
#endif
    qunsetenv(integrationVariable);
    g_settling.store(false);
}
Q_COREAPP_STARTUP_FUNCTION(settle)

// The interface of the compositor's server-side decorations.
constexpr char decorationInterface[] = "zxdg_decoration_manager_v1";

} // namespace

namespace PlimWaylandBuffers {

bool sharedMemoryServes(const QProcessEnvironment& environment, bool compositorDrawsTitleBars)
{
    if (environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty())
        return false;
    if (environment.contains(QString::fromLatin1(integrationVariable)))
        return false;
    const QString platform = environment.value(QStringLiteral("QT_QPA_PLATFORM"));
    if (!platform.isEmpty() && !platform.startsWith(QLatin1String("wayland")))
        return false; // another platform first: its choice
    if (platform.startsWith(QLatin1String("wayland-egl")))
        return false;
    return compositorDrawsTitleBars;
}

bool compositorDrawsTitleBars()
{
    // A socket handed over is for Qt's one connection; a name is needed to ask separately.
    if (qEnvironmentVariableIsSet("WAYLAND_SOCKET") || qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return false;
    QStringList globals;
    const PlimDisplayReach::Display display { PlimDisplayReach::System::wayland, qEnvironmentVariable("WAYLAND_DISPLAY"), true };
    return PlimDisplayReach::ask(display, PlimDisplayReach::answerDeadlineMs, &globals) == PlimDisplayReach::Answer::answered
        && drawsTitleBars(globals);
}

bool drawsTitleBars(const QStringList& compositorGlobals)
{
    return compositorGlobals.contains(QLatin1String(decorationInterface));
}

namespace {

// Tells the plugin to set up no EGL client buffers. True.
bool chooseSharedMemory()
{
    // Once per process: a second handler in front of this one would pass its messages to itself.
    if (!g_nextMessageHandler)
        g_nextMessageHandler = qInstallMessageHandler(dropIntegrationWarnings);
    g_settling.store(true);
    qputenv(integrationVariable, noIntegration);
    return true;
}

} // namespace

bool preferSharedMemory()
{
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The compositor is asked only when its answer decides.
    if (!sharedMemoryServes(environment, true) || !compositorDrawsTitleBars())
        return false;
    return chooseSharedMemory();
}

bool preferSharedMemory(const QStringList& compositorGlobals)
{
    if (!sharedMemoryServes(QProcessEnvironment::systemEnvironment(), drawsTitleBars(compositorGlobals)))
        return false;
    return chooseSharedMemory();
}

} // namespace PlimWaylandBuffers
