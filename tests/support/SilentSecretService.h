#pragma once

// A desktop keyring that owns the Secret Service's name (org.freedesktop.secrets) on a bus
// of the test's yet never answers a call: to its callers it looks like a keyring waiting
// on an unlock prompt nobody answers, or a hung one. Every call waits until its caller's
// own timeout. It counts the calls it was sent, so a test knows when a caller is waiting
// on it.

#include <QString>

#include <atomic>
#include <memory>

class SilentSecretServiceObject;

class SilentSecretService {
public:
    // Takes the name on the bus at `busAddress`.
    explicit SilentSecretService(const QString& busAddress);
    ~SilentSecretService();
    SilentSecretService(const SilentSecretService&) = delete;
    SilentSecretService& operator=(const SilentSecretService&) = delete;

    // True once it owns the name; else lastError() says why.
    bool isRunning() const { return m_running; }
    QString lastError() const { return m_error; }

    // How many calls it was sent (and left unanswered).
    int callsReceived() const;

private:
    std::shared_ptr<std::atomic<int>> m_calls;
    std::unique_ptr<SilentSecretServiceObject> m_object;
    QString m_connectionName;
    bool m_running = false;
    QString m_error;
};
