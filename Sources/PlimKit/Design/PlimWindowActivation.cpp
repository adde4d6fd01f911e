#include "PlimWindowActivation.h"

#include "PlimAppIdentity.h"
#include "PlimAppLogger.h"
#include "PlimLocalNotificationCenter.h"

#include <QApplication>
#include <QDialog>
#include <QSysInfo>
#include <QTimer>
#include <QWidget>

QString PlimAppActivationDelegate::applicationName()
{
    if (!QGuiApplication::applicationDisplayName().isEmpty()) {
        return QGuiApplication::applicationDisplayName();
    }
    if (!QCoreApplication::applicationName().isEmpty()) {
        return QCoreApplication::applicationName();
    }
    return PlimAppIdentities::processName();
}

QString PlimAppActivationDelegate::launchMessage(const QString& appName, const PlimAppVersion& version)
{
    return QStringLiteral("%1 v%2 (%3) launched (Linux %4)")
        .arg(appName, version.shortVersion, version.buildNumber, QSysInfo::prettyProductName());
}

void PlimAppActivationDelegate::applicationDidFinishLaunching()
{
    const QString name = applicationName();
    PlimAppLogger::shared(name).log(PlimLogLevel::info, QStringLiteral("lifecycle"),
                                    launchMessage(name, PlimAppVersion::current()));
    QTimer::singleShot(100, qApp, [] { bringStudioWindowToFront(); });
}

bool PlimAppActivationDelegate::applicationShouldHandleReopen(bool visible)
{
    if (visible) {
        bringStudioWindowToFront();
    } else {
        PlimLocalNotificationCenter::instance().post(QString::fromLatin1(plimReopenStudioWindow));
    }
    return true;
}

bool PlimAppActivationDelegate::hasVisibleWindows()
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->isWindow() && top->isVisible() && !top->isMinimized()) {
            return true;
        }
    }
    return false;
}

QWidget* PlimAppActivationDelegate::bringStudioWindowToFront()
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = top->windowType();
        const bool canBeMain = top->isWindow() && (type == Qt::Window) && !qobject_cast<QDialog*>(top)
                               && !top->property("plimPanel").toBool() && !top->testAttribute(Qt::WA_DontShowOnScreen);
        if (!canBeMain || (top->isHidden() && !top->isMinimized())) {
            continue;
        }
        if (top->isMinimized()) {
            top->showNormal();
        }
        top->show();
        top->raise();
        top->activateWindow();
        return top;
    }
    return nullptr;
}
