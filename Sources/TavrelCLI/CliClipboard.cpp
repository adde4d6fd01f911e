#include "CliClipboard.h"

#include "PlimBinaryLocator.h"
#include "PlimProcessRunner.h"
#include "PlimText.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace CliClipboard {

namespace {

// Clipboard text longer than this cannot be a web address worth saving.
constexpr qint64 maxClipboardBytes = 1024 * 1024;
constexpr auto wlPasteTimeout = std::chrono::seconds(5);

QString noDisplayMessage()
{
    return plimText(
        QStringLiteral("No desktop clipboard is available (no X11 or Wayland display). Pass the URL instead: tavrel save <url>"),
        QStringLiteral("Masaüstü panosuna erişilemiyor (X11 veya Wayland ekranı yok). Adresi doğrudan verin: tavrel save <url>"));
}

QString unreachableDisplayMessage()
{
    return plimText(
        QStringLiteral("No desktop clipboard is available (the display cannot be reached). Pass the URL instead: tavrel save <url>"),
        QStringLiteral("Masaüstü panosuna erişilemiyor (ekrana bağlanılamadı). Adresi doğrudan verin: tavrel save <url>"));
}

bool isHeadlessPlatform(const QString& name)
{
    return name == QLatin1String("offscreen") || name == QLatin1String("minimal");
}

// Runs `wl-paste --no-newline --type text/plain`, stopping it when it does not answer in time.
std::expected<QString, QString> readWithWlPaste()
{
    const auto executable = PlimBinaryLocator::locate(QStringLiteral("wl-paste"));
    if (!executable) {
        return std::unexpected(plimText(
            QStringLiteral("No desktop clipboard is available (on Wayland, install wl-clipboard for wl-paste). Pass the URL instead: tavrel save <url>"),
            QStringLiteral("Masaüstü panosuna erişilemiyor (Wayland için wl-paste aracını içeren wl-clipboard paketini kurun). Adresi doğrudan verin: tavrel save <url>")));
    }
    PlimProcessRunner::Options options;
    options.captureFullStdout = true;
    options.fullStdoutLimit = maxClipboardBytes;
    options.cancellation = std::make_shared<PlimProcessCancellation>();

    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::jthread watchdog([&, cancellation = options.cancellation] {
        std::unique_lock lock(mutex);
        if (!finished.wait_for(lock, wlPasteTimeout, [&] { return done; })) {
            cancellation->cancel();
        }
    });
    auto result = PlimProcessRunner::run(*executable,
                                         { QStringLiteral("--no-newline"), QStringLiteral("--type"), QStringLiteral("text/plain") },
                                         options);
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    finished.notify_all();
    watchdog.join();

    if (!result || !result->succeeded()) {
        // wl-paste also fails when the clipboard is simply empty: that is "no URL", not an error.
        return QString();
    }
    return result->stdoutString().trimmed();
}

} // namespace

bool displayAvailable()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

void preparePlatform()
{
    QStringList platforms;
    const QString chosen = qEnvironmentVariable("QT_QPA_PLATFORM").trimmed();
    if (!chosen.isEmpty()) {
        platforms = chosen.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    } else {
        if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
            platforms << QStringLiteral("wayland");
        }
        if (!qEnvironmentVariableIsEmpty("DISPLAY")) {
            platforms << QStringLiteral("xcb");
        }
    }
    if (!platforms.contains(QStringLiteral("offscreen"))) {
        platforms << QStringLiteral("offscreen");
    }
    qputenv("QT_QPA_PLATFORM", platforms.join(QLatin1Char(';')).toUtf8());
}

std::expected<QString, QString> readText()
{
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        return std::unexpected(noDisplayMessage());
    }
    if (isHeadlessPlatform(QGuiApplication::platformName())) {
        // Qt could not reach the display (or has no plugin for it).
        if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
            return readWithWlPaste();
        }
        return std::unexpected(displayAvailable() ? unreachableDisplayMessage() : noDisplayMessage());
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) {
        return std::unexpected(noDisplayMessage());
    }
    QString text = clipboard->text(QClipboard::Clipboard);
    if (text.size() > maxClipboardBytes) {
        return QString();
    }
    return text.trimmed();
}

} // namespace CliClipboard
