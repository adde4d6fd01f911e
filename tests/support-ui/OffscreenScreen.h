#pragma once

// Screens of a given size for widget tests. The offscreen platform reads its screens once,
// when the application starts (by default one screen of 800 x 600), so a test that needs
// another screen runs one test of its own program again in a process whose platform is
// given a configuration file with that screen.
#include "SuiteTestHelpers.h"
#include "TestEnvironment.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QRect>
#include <QString>

namespace OffscreenScreen {

// Runs `testFilter` (usually a DISABLED_ test, which runs only when asked for) in a child
// process of this program whose screens are `screens` (each its available area too), the
// first one primary.
inline SuiteTestHelpers::ChildRun runOnScreens(const QString& testFilter, const QList<QRect>& screens)
{
    const QString folder = TestEnvironment::makeTempDirectory(QStringLiteral("screen-"));
    const QString path = folder + QStringLiteral("/screens.json");
    QJsonArray entries;
    for (const QRect& screen : screens)
        entries.append(QJsonObject { { QStringLiteral("name"), QStringLiteral("test-screen-%1").arg(entries.size()) },
                                     { QStringLiteral("x"), screen.x() },
                                     { QStringLiteral("y"), screen.y() },
                                     { QStringLiteral("width"), screen.width() },
                                     { QStringLiteral("height"), screen.height() },
                                     { QStringLiteral("logicalDpi"), 96 },
                                     { QStringLiteral("logicalBaseDpi"), 96 },
                                     { QStringLiteral("dpr"), 1 } });
    const QJsonObject configuration { { QStringLiteral("screens"), entries } };
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(configuration).toJson()) < 0)
        return {};
    file.close();
    return SuiteTestHelpers::runSelf(testFilter,
                                     { { QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + path } });
}

// The same with one screen, `screen`.
inline SuiteTestHelpers::ChildRun runOnScreen(const QString& testFilter, const QRect& screen)
{
    return runOnScreens(testFilter, { screen });
}

} // namespace OffscreenScreen
