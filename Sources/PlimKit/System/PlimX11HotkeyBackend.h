#pragma once

#include "PlimHotkeyBackend.h"

#include <QByteArray>
#include <QObject>

#include <memory>

// Global hot keys as key grabs on the root window of an X11 display, through a connection
// of the backend's own (so it works whatever Qt platform the program runs on, and never
// disturbs Qt's own connection). A registration grabs the key of every key code the
// display maps to the descriptor's keysym, once for each state of Caps Lock and Num Lock,
// so the combination works with either lock on. A combination another program already
// grabs is refused, and so is one this backend holds already.
//
// Presses are read on the thread the backend was created on (the main thread), through
// its event loop.
class PlimX11HotkeyBackend final : public QObject, public PlimHotkeyBackend {
    Q_OBJECT

public:
    // Connects to `displayName` (":0", ...; empty means $DISPLAY). Check isConnected().
    explicit PlimX11HotkeyBackend(const QByteArray& displayName = {}, QObject* parent = nullptr);
    // Releases every grab this backend still holds and closes the connection.
    ~PlimX11HotkeyBackend() override;

    bool isConnected() const;

    bool installEventHandler(EventHandler handler) override;
    void removeEventHandler() override;
    std::optional<Reference> registerHotKey(const PlimHotkeyDescriptor& descriptor, PlimHotkeyIdentity identity) override;
    int unregisterHotKey(Reference reference) override;

private:
    void readEvents();

    struct Private;
    std::unique_ptr<Private> d;
};
