#include "CliClipboard.h"

#include "PlimBinaryLocator.h"
#include "PlimDisplayReach.h"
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

QString emptyClipboardMessage()
{
    return plimText(
        QStringLiteral("The clipboard is empty (it holds no text). Copy a web address first, or pass it instead: tavrel save <url>"),
        QStringLiteral("Pano boş (metin içermiyor). Önce bir web adresi kopyalayın ya da adresi doğrudan verin: tavrel save <url>"));
}

bool isHeadlessPlatform(const QString& name)
{
    return name == QLatin1String("offscreen") || name == QLatin1String("minimal");
}

// What wl-paste says on standard error when the clipboard holds nothing ("No selection";
// "Nothing is copied" before wl-clipboard 2.1), or nothing as text.
bool saysNothingCopied(const QByteArray& error)
{
    return error.contains("No selection") || error.contains("Nothing is copied")
        || error.contains("No suitable type of content copied");
}

// Runs `wl-paste --no-newline --type text/plain`, stopping it when it does not answer in
// time: the clipboard's text, trimmed; an empty clipboard (or one without text) is an
// empty text.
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

    if (!result && result.error().kind == PlimProcessError::Kind::outputLimitExceeded) {
        // Text this long cannot be a web address worth saving.
        return QString();
    }
    if (result && !result->succeeded() && saysNothingCopied(result->stderrData)) {
        return QString();
    }
    if (!result || !result->succeeded()) {
        // Its own words (on standard error) are not shown: they come from another program.
        return std::unexpected(plimText(
            QStringLiteral("The Wayland clipboard could not be read (wl-paste failed or did not answer). Pass the URL instead: tavrel save <url>"),
            QStringLiteral("Wayland panosu okunamadı (wl-paste başarısız oldu ya da yanıt vermedi). Adresi doğrudan verin: tavrel save <url>")));
    }
    return result->stdoutString().trimmed();
}

// The clipboard's text, or emptyClipboardMessage() when it has none.
std::expected<QString, QString> nonEmpty(std::expected<QString, QString> text)
{
    if (text && text->isEmpty()) {
        return std::unexpected(emptyClipboardMessage());
    }
    return text;
}

} // namespace

bool displayAvailable()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

bool readsThroughWlPaste()
{
    // Asked before the application object is made and again when reading: one answer.
    static const bool answer = [] {
        if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
            return false;
        }
        const QString chosen = qEnvironmentVariable("QT_QPA_PLATFORM").trimmed();
        const QString first = chosen.section(QLatin1Char(';'), 0, 0).section(QLatin1Char(':'), 0, 0).trimmed();
        if (!chosen.isEmpty() && !first.startsWith(QLatin1String("wayland"))) {
            return false;
        }
        return PlimDisplayReach::reachable({ PlimDisplayReach::System::wayland, qEnvironmentVariable("WAYLAND_DISPLAY"), true });
    }();
    return answer;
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
    if (readsThroughWlPaste()) {
        return nonEmpty(readWithWlPaste());
    }
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        return std::unexpected(noDisplayMessage());
    }
    if (isHeadlessPlatform(QGuiApplication::platformName())) {
        // Qt could not reach the display (or has no plugin for it).
        if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
            return nonEmpty(readWithWlPaste());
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
    return nonEmpty(text.trimmed());
}

} // namespace CliClipboard
