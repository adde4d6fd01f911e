// The suite's folders are written by every program of the suite (and anything else running
// as the user): whatever stands where a command slot, a status file or a desktop entry is
// expected, its reader answers at once. A FIFO there must never hold the reading thread
// (the main thread, for a command delivery) until some program writes to it.
#include "NonRegularFiles.h"
#include "PlimDate.h"
#include "PlimDesktopEntry.h"
#include "PlimSuiteCommandBus.h"
#include "PlimSuiteTelemetryBus.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

TEST(PlimSuiteFileReaders, WhatIsNoRegularFileIsRefusedWithoutWaiting)
{
    struct Reader {
        const char* what;
        // Where the reader looks under the folder `base`.
        std::function<QString(const QString& base)> path;
        // Reads it; true when it found something.
        std::function<bool(const QString& base)> read;
    };
    const PlimSuiteApp app = PlimSuiteApp::vantic;
    const QList<Reader> readers {
        { "a command slot, looked at",
          [app](const QString& base) { return PlimSuiteCommandBus(base).commandFilePath(app); },
          [app](const QString& base) {
              return PlimSuiteCommandBus(base).peekPendingCommand(app, PlimDate::nowUtcSeconds(), 60).has_value();
          } },
        { "a command slot, taken",
          [app](const QString& base) { return PlimSuiteCommandBus(base).commandFilePath(app); },
          [app](const QString& base) {
              return PlimSuiteCommandBus(base).consumePendingCommand(app, PlimDate::nowUtcSeconds(), 60).has_value();
          } },
        { "a status file",
          [app](const QString& base) { return base + QLatin1Char('/') + PlimSuiteTelemetryBus::statusFileName(app).value(); },
          [](const QString& base) {
              return PlimSuiteTelemetryBus(base).readVanticStatus(PlimDate::nowUtcSeconds(), 60).has_value();
          } },
        { "a desktop entry",
          [](const QString& base) { return base + QStringLiteral("/tavrel.desktop"); },
          [](const QString& base) {
              return PlimDesktopEntry::readMainGroup(base + QStringLiteral("/tavrel.desktop")).has_value();
          } },
    };
    for (const Reader& reader : readers) {
        for (const NonRegularFiles::Kind kind : NonRegularFiles::allKinds()) {
            SCOPED_TRACE(std::string(reader.what) + " that is " + NonRegularFiles::nameOf(kind));
            const QString base = TestEnvironment::makeTempDirectory();
            const QString path = reader.path(base);
            ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
            ASSERT_TRUE(NonRegularFiles::make(kind, path));
            bool found = true;
            EXPECT_TRUE(NonRegularFiles::returnsWithin([&] { found = reader.read(base); }, QFileInfo(path).absolutePath(),
                                                       std::chrono::seconds(20)))
                << "the reader waited for a writer";
            EXPECT_FALSE(found);
        }
    }
}

} // namespace
