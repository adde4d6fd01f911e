#include "CliClipboard.h"

#include "CliX11Selection.h"

#include "PlimBinaryLocator.h"
#include "PlimDisplayReach.h"
#include "PlimProcessRunner.h"
#include "PlimText.h"
#include "PlimTextUtils.h"

#include <QCoreApplication>
#include <QList>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace CliClipboard {

namespace {

using PlimDisplayReach::Display;
using PlimDisplayReach::System;

constexpr auto readTimeout = std::chrono::seconds(5);

QString noDisplayMessage()
{
    return plimText(
        QStringLiteral("No desktop clipboard is available (no X11 or Wayland display). Pass the URL instead: tavrel save <url>"),
        QStringLiteral("Masaüstü panosuna erişilemiyor (X11 veya Wayland ekranı yok). Adresi doğrudan verin: tavrel save <url>"));
}

// Names the displays that could not be reached, in the desktop program's start's words.
QString unreachableDisplayMessage(const QList<Display>& tried)
{
    return PlimDisplayReach::unreachableMessage(
        tried,
        { QStringLiteral("No desktop clipboard is available: "), QStringLiteral("Masaüstü panosuna erişilemiyor: ") },
        { QStringLiteral(" Pass the URL instead: tavrel save <url>"), QStringLiteral(" Adresi doğrudan verin: tavrel save <url>") });
}

// Names a display that took the connection and did not answer, in the desktop program's
// start's words.
QString silentDisplayMessage(const Display& display)
{
    return PlimDisplayReach::silentMessage(
        display,
        { QStringLiteral("No desktop clipboard is available: "), QStringLiteral("Masaüstü panosuna erişilemiyor: ") },
        { QStringLiteral(" Pass the URL instead: tavrel save <url>"), QStringLiteral(" Adresi doğrudan verin: tavrel save <url>") });
}

QString emptyClipboardMessage()
{
    return plimText(
        QStringLiteral("The clipboard is empty (it holds no text). Copy a web address first, or pass it instead: tavrel save <url>"),
        QStringLiteral("Pano boş (metin içermiyor). Önce bir web adresi kopyalayın ya da adresi doğrudan verin: tavrel save <url>"));
}

QString tooMuchMessage()
{
    return plimText(
        QStringLiteral("The clipboard holds too much text to be a web address (over 1 MB). Copy a web address first, or pass it instead: tavrel save <url>"),
        QStringLiteral("Panodaki metin bir web adresi olamayacak kadar uzun (1 MB'tan fazla). Önce bir web adresi kopyalayın ya da adresi doğrudan verin: tavrel save <url>"));
}

// What wl-paste says on standard error when the clipboard holds nothing ("No selection";
// "Nothing is copied" before wl-clipboard 2.1), or nothing as text.
bool saysNothingCopied(const QByteArray& error)
{
    return error.contains("No selection") || error.contains("Nothing is copied")
        || error.contains("No suitable type of content copied");
}

// Runs `wl-paste --no-newline --type text/plain` in a process group of its own (wl-paste
// leaves the copying to a `cat` it starts), stopping the whole group when it does not
// answer in time: the clipboard's text; an empty clipboard (or one without text) is an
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
    options.ownProcessGroup = true;
    options.cancellation = std::make_shared<PlimProcessCancellation>();

    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::jthread watchdog([&, cancellation = options.cancellation] {
        std::unique_lock lock(mutex);
        if (!finished.wait_for(lock, readTimeout, [&] { return done; })) {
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
        return std::unexpected(tooMuchMessage());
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
    return result->stdoutString();
}

std::expected<QString, QString> readFromX11(const PlimDisplayReach::X11Connection& connection)
{
    const auto text = CliX11Selection::readClipboardText(connection, maxClipboardBytes, readTimeout);
    if (text) {
        return *text;
    }
    if (text.error() == CliX11Selection::Failure::tooLarge) {
        return std::unexpected(tooMuchMessage());
    }
    return std::unexpected(plimText(
        QStringLiteral("The X11 clipboard could not be read (the program holding it or the display did not answer). Pass the URL instead: tavrel save <url>"),
        QStringLiteral("X11 panosu okunamadı (panoyu tutan program ya da ekran yanıt vermedi). Adresi doğrudan verin: tavrel save <url>")));
}

// The displays WAYLAND_DISPLAY and DISPLAY name, in the order the desktop program tries
// them: its platform choice first (QT_QPA_PLATFORM), then any other named display, Wayland
// before X11.
QList<Display> namedDisplays()
{
    QList<Display> displays;
    const auto add = [&displays](const Display& display) {
        const bool known = std::ranges::any_of(displays, [&](const Display& d) { return d.system == display.system; });
        if (display.named && !known) {
            displays << display;
        }
    };
    if (const auto tried = PlimDisplayReach::displaysToTry({ QCoreApplication::applicationFilePath() })) {
        std::ranges::for_each(*tried, add);
    }
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        add({ System::wayland, qEnvironmentVariable("WAYLAND_DISPLAY"), true });
    }
    if (!qEnvironmentVariableIsEmpty("DISPLAY")) {
        add({ System::x11, qEnvironmentVariable("DISPLAY"), true });
    }
    return displays;
}

} // namespace

std::expected<QString, QString> readText()
{
    const QList<Display> displays = namedDisplays();
    if (displays.isEmpty()) {
        return std::unexpected(noDisplayMessage());
    }
    // The first display that answers is read. An X server is read on the connection that
    // found it answering: one that resets itself when its last client leaves (a bare Xvfb)
    // would reset between a check's connection and another. A display that takes the
    // connection and does not answer ends the search there, as it ends the desktop
    // program's start: it is named as not answering.
    std::optional<std::expected<QString, QString>> read;
    for (const Display& display : displays) {
        PlimDisplayReach::Answer answer = PlimDisplayReach::Answer::unreachable;
        if (display.system == System::wayland) {
            answer = PlimDisplayReach::ask(display);
            if (answer == PlimDisplayReach::Answer::answered) {
                read = readWithWlPaste();
                break;
            }
        } else if (const auto connection = PlimDisplayReach::connectX11(display.name, PlimDisplayReach::answerDeadlineMs, &answer)) {
            read = readFromX11(*connection);
            break;
        }
        if (answer == PlimDisplayReach::Answer::silent) {
            return std::unexpected(silentDisplayMessage(display));
        }
    }
    if (!read) {
        return std::unexpected(unreachableDisplayMessage(displays));
    }
    auto& text = *read;
    if (!text) {
        return text;
    }
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty()) {
        return std::unexpected(emptyClipboardMessage());
    }
    return trimmed;
}

QString noWebAddressMessage()
{
    return plimText(
        QStringLiteral("The clipboard holds no web address (its text is not an http(s) URL). Copy a web address first, or pass it instead: tavrel save <url>"),
        QStringLiteral("Panoda web adresi yok (metni bir http(s) adresi değil). Önce bir web adresi kopyalayın ya da adresi doğrudan verin: tavrel save <url>"));
}

} // namespace CliClipboard
