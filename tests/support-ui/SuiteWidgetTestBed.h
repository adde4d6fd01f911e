#pragma once

// A test bed for the suite widgets: a D-Bus session bus of the test program's own (so no
// other test program running beside it can own or ring a sibling's name), sibling tools
// made installed by desktop entries, running by owning their bus names, or reachable by a
// command-line stub, and a command bus over a temporary folder.
#include "PlimDistributedCenter.h"
#include "PlimLanguage.h"
#include "PlimSuiteApp.h"
#include "PlimSuiteCommandBus.h"
#include "SuiteTestHelpers.h"
#include "TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <memory>

namespace SuiteWidgetTestBed {

// Installed with AddGlobalTestEnvironment: starts a private session bus and points the
// program at it before anything connects to a bus.
class PrivateSessionBus : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_bus = std::make_unique<SuiteTestHelpers::PrivateBus>();
        ASSERT_TRUE(m_bus->isRunning()) << "dbus-daemon is needed for the suite widget tests";
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus->address().toUtf8());
        // The program connects on its first use of the bus, which must come after this: a
        // connection made earlier would be to the bus every test program shares.
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "the private session bus does not answer";
        const QString check = QStringLiteral("suite-widget-test-bed-check");
        const bool ours = QDBusConnection::connectToBus(m_bus->address(), check)
                              .interface()
                              ->isServiceRegistered(QDBusConnection::sessionBus().baseService())
                              .value();
        QDBusConnection::disconnectFromBus(check);
        ASSERT_TRUE(ours) << "the program was connected to another session bus before the test bed's own started";
        // No application of the machine counts as installed.
        qputenv("XDG_DATA_DIRS", QFile::encodeName(TestEnvironment::makeTempDirectory(QStringLiteral("share"))));
    }
    void TearDown() override { m_bus.reset(); }
    const QString& address() const { return m_bus->address(); }

private:
    std::unique_ptr<SuiteTestHelpers::PrivateBus> m_bus;
};

inline QString entryPath(PlimSuiteApp app)
{
    return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications/") + app.bundleIdentifier()
           + QStringLiteral(".desktop");
}

inline QString toolPath(PlimSuiteApp app)
{
    return TestEnvironment::homeDirectory() + QStringLiteral("/.local/bin/") + app.lowercasedName()
           + QStringLiteral("-cli");
}

// Sibling state for one test; everything is undone when it goes.
class Siblings {
public:
    ~Siblings()
    {
        for (const PlimSuiteApp app : m_running) {
            QDBusConnection::sessionBus().unregisterService(app.bundleIdentifier());
        }
        for (const PlimSuiteApp app : PlimSuiteApp::allCases()) {
            QFile::remove(entryPath(app));
            QFile::remove(toolPath(app));
        }
    }
    // A desktop entry whose program is `exec`.
    void install(PlimSuiteApp app, const QByteArray& exec = "/bin/true")
    {
        QDir().mkpath(QFileInfo(entryPath(app)).absolutePath());
        QFile entry(entryPath(app));
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly | QIODevice::Truncate));
        entry.write("[Desktop Entry]\nType=Application\nName=" + app.rawValue().toUtf8() + "\nExec=" + exec + "\n");
    }
    // Owns the application's bus name.
    void run(PlimSuiteApp app)
    {
        ASSERT_TRUE(QDBusConnection::sessionBus().registerService(app.bundleIdentifier()));
        m_running.append(app);
    }
    // A command-line tool that prints `json` and exits with `status`.
    void tool(PlimSuiteApp app, const QByteArray& json, int status = 0)
    {
        QDir().mkpath(QFileInfo(toolPath(app)).absolutePath());
        SuiteTestHelpers::writeScript(toolPath(app), "echo '" + json + "'\nexit " + QByteArray::number(status) + "\n");
    }

private:
    QList<PlimSuiteApp> m_running;
};

// Counts the command notifications of one application.
class Rings {
public:
    explicit Rings(PlimSuiteApp app)
    {
        m_observer = PlimDistributedCenter::defaultCenter().addObserver(PlimSuiteCommandBus::notificationName(app),
                                                                        [this](auto&&, auto&&) { ++count; });
    }
    ~Rings() { PlimDistributedCenter::defaultCenter().removeObserver(m_observer); }
    int count = 0;

private:
    PlimDistributedObserver m_observer;
};

// The kit's interface language while one lives (the bus writes its summaries in it, as a
// host's widgets are drawn in it).
class InterfaceLanguage {
public:
    explicit InterfaceLanguage(PlimLanguage language) : m_previous(PlimLanguage::current())
    {
        PlimLanguage::setCurrent(language);
    }
    ~InterfaceLanguage() { PlimLanguage::setCurrent(m_previous); }

private:
    PlimLanguage m_previous;
};

// The kind of the command waiting in `app`'s slot, or an empty text.
inline QString pendingKind(const PlimSuiteCommandBus& bus, PlimSuiteApp app)
{
    QFile file(bus.commandFilePath(app));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("kind")).toString();
}

// A bus whose command folder cannot be made (a file stands in its place).
inline std::unique_ptr<PlimSuiteCommandBus> blockedBus()
{
    auto bus = std::make_unique<PlimSuiteCommandBus>(TestEnvironment::makeTempDirectory());
    QFile blocker(bus->commandsDirectory());
    blocker.open(QIODevice::WriteOnly);
    blocker.write("a file where the folder should be");
    return bus;
}

} // namespace SuiteWidgetTestBed
