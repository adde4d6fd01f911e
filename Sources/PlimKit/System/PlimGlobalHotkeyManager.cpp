#include "PlimGlobalHotkeyManager.h"

#include "PlimX11HotkeyBackend.h"

#include <QGuiApplication>

#include <limits>

PlimGlobalHotkeyManager::PlimGlobalHotkeyManager(QObject* parent)
    : PlimGlobalHotkeyManager(sessionBackend(), parent)
{
}

PlimGlobalHotkeyManager::PlimGlobalHotkeyManager(std::unique_ptr<PlimHotkeyBackend> backend, QObject* parent)
    : QObject(parent)
    , m_backend(backend ? std::move(backend) : std::make_unique<PlimUnavailableHotkeyBackend>())
{
    // The handler refers to the manager without owning it; the destructor removes it
    // before the manager goes away. A failed installation is not an error: registrations
    // then succeed or fail on their own, and presses simply never arrive.
    m_eventHandlerInstalled = m_backend->installEventHandler(
        [this](std::optional<PlimHotkeyIdentity> identity) { return handleHotKeyEvent(identity); });
}

PlimGlobalHotkeyManager::~PlimGlobalHotkeyManager()
{
    // Release every grab and the handler while the manager is still whole; actions already
    // queued for it are dropped by Qt together with the manager (it is their context).
    unregisterAll();
    m_backend->removeEventHandler();
}

std::unique_ptr<PlimHotkeyBackend> PlimGlobalHotkeyManager::sessionBackend()
{
    // Key grabs exist only on X11. On Wayland (also with Xwayland, where a grab would only
    // see keys typed into X11 windows), offscreen or without a GUI there is nothing to grab.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr
        && QGuiApplication::platformName() == QLatin1String("xcb")) {
        auto backend = std::make_unique<PlimX11HotkeyBackend>(qgetenv("DISPLAY"));
        if (backend->isConnected()) {
            return backend;
        }
    }
    return std::make_unique<PlimUnavailableHotkeyBackend>();
}

std::optional<std::uint32_t> PlimGlobalHotkeyManager::registerHotkey(const PlimHotkeyDescriptor& descriptor, Action action)
{
    if (m_nextID > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt; // every identifier has been handed out once
    }
    const auto id = std::uint32_t(m_nextID);
    ++m_nextID; // used up even when the registration fails
    const auto reference = m_backend->registerHotKey(descriptor, PlimHotkeyIdentity { signature, id });
    if (!reference) {
        return std::nullopt;
    }
    m_hotKeyRefs.emplace(id, *reference);
    m_handlers.emplace(id, std::move(action));
    return id;
}

void PlimGlobalHotkeyManager::unregister(std::uint32_t id)
{
    if (const auto found = m_hotKeyRefs.find(id); found != m_hotKeyRefs.end()) {
        const PlimHotkeyBackend::Reference reference = found->second;
        m_hotKeyRefs.erase(found);
        m_backend->unregisterHotKey(reference);
    }
    m_handlers.erase(id);
}

void PlimGlobalHotkeyManager::unregisterAll()
{
    for (const auto& [id, reference] : m_hotKeyRefs) {
        m_backend->unregisterHotKey(reference);
    }
    m_hotKeyRefs.clear();
    m_handlers.clear();
}

int PlimGlobalHotkeyManager::handleHotKeyEvent(std::optional<PlimHotkeyIdentity> identity)
{
    if (!identity || identity->signature != signature) {
        return eventNotHandledStatus;
    }
    const std::uint32_t id = identity->id;
    QMetaObject::invokeMethod(this, [this, id] { runAction(id); }, Qt::QueuedConnection);
    return 0;
}

void PlimGlobalHotkeyManager::runAction(std::uint32_t id)
{
    // Looked up only now: an action unregistered since the press does not run.
    const auto found = m_handlers.find(id);
    if (found == m_handlers.end()) {
        return;
    }
    // A copy, so the action may unregister itself (or everything) while it runs.
    const Action action = found->second;
    if (action) {
        action();
    }
}
