#include "TavrelMain.h"

#include "MenuBarReadController.h"
#include "PlimAppVersion.h"
#include "PlimDesktopNotification.h"
#include "PlimDisplayReach.h"
#include "PlimHTTPClient.h"
#include "PlimEmblemCanvas.h"
#include "PlimGlassComponents.h"
#include "PlimSquircle.h"
#include "PlimQtTranslations.h"
#include "PlimPaths.h"
#include "PlimTextUtils.h"
#include "PlimQuitDeadline.h"
#include "PlimSessionBusReach.h"
#include "PlimSingleInstance.h"
#include "PlimWaylandBuffers.h"
#include "PlimText.h"
#include "ReadStudioViewModel.h"
#include "TavrelAppDelegate.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QIcon>
#include <QLoggingCategory>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>
#include <QThread>

#include <QSocketNotifier>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <pthread.h>
#include <cstdlib>
#include <functional>
#include <optional>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace TavrelMain {

PlimAppMenuController::Options menuOptions(TavrelAppDelegate& delegate)
{
    ReadStudioViewModel* viewModel = &delegate.viewModel();
    TavrelAppDelegate* owner = &delegate;
    const auto text = [viewModel](const char* en, const char* tr) {
        return [viewModel, en, tr] { return viewModel->t(QString::fromUtf8(en), QString::fromUtf8(tr)); };
    };
    const auto openStudioThen = [owner](std::function<void()> then) {
        return [owner, then = std::move(then)] {
            owner->openStudioWindow();
            then();
        };
    };

    PlimAppMenuController::Options options;
    options.appName = QStringLiteral("Tavrel");
    options.language = [viewModel] { return viewModel->language(); };
    options.settingsTitle = text("Settings & OPML…", "Ayarlar & OPML…");
    options.onOpenSettings = openStudioThen([viewModel] { viewModel->setShowSettingsSheet(true); });

    // File: what brings something into the library.
    QList<PlimMenuElement> file;
    file << PlimMenuElement::item(text("Save Web URL Offline…", "Web Adresini Çevrimdışı Kaydet…"), QStringLiteral("l"),
                                  openStudioThen([viewModel] { viewModel->setShowSaveURLSheet(true); }));
    // Ctrl+Shift+V is also "paste as plain text" in text fields: there it stays theirs.
    file << PlimMenuElement::item(text("Save URL from Clipboard", "Panodaki Adresi Kaydet"), QStringLiteral("v"),
                                  Qt::ControlModifier | Qt::ShiftModifier, {}, {}, true,
                                  [viewModel] { viewModel->saveURLFromClipboard(); });
    file << PlimMenuElement::item(text("Add RSS / Atom / JSON Feed…", "RSS / Atom / JSON Besleme Ekle…"),
                                  QStringLiteral("n"), openStudioThen([viewModel] { viewModel->setShowAddFeedSheet(true); }));
    file << PlimMenuElement::item(text("Import EPUB / CBZ Book…", "EPUB / CBZ Kitap İçe Aktar…"), QStringLiteral("i"),
                                  openStudioThen([viewModel] { viewModel->presentBookImportPanel(); }));
    options.fileMenuItems = file;

    // View: the studio, fresh feeds and the voice reading them.
    QList<PlimMenuElement> view;
    view << PlimMenuElement::item(text("Open Tavrel Studio", "Tavrel Stüdyoyu Aç"), QStringLiteral("0"),
                                  [owner] { owner->openStudioWindow(); });
    view << PlimMenuElement::divider();
    view << PlimMenuElement::item(text("Refresh All Feeds", "Tüm Beslemeleri Yenile"), QStringLiteral("r"),
                                  [viewModel] { viewModel->refreshAllFeeds(false); });
    view << PlimMenuElement::divider();
    view << PlimMenuElement::item(
        [viewModel] {
            const StudioSpeechPort& speech = viewModel->speech();
            return speech.isSpeaking() && !speech.isPaused()
                ? viewModel->t(QStringLiteral("Pause Audio Read-Aloud"), QStringLiteral("Sesli Okumayı Duraklat"))
                : viewModel->t(QStringLiteral("Play Audio Read-Aloud"), QStringLiteral("Sesli Okumayı Başlat"));
        },
        QStringLiteral("p"),
        [viewModel] {
            StudioSpeechPort& speech = viewModel->speech();
            if (speech.isSpeaking() || speech.isPaused())
                speech.togglePlayPause();
            else
                viewModel->playSelectedItemAloud();
        },
        Qt::ControlModifier | Qt::AltModifier);
    options.customMenus << PlimCustomMenu(text("View", "Görünüm"), view);
    options.closeWindowKeyEquivalent = QStringLiteral("w");
    options.closeWindowModifiers = Qt::ControlModifier;
    // Hide puts the studio away to the tray icon, which brings it back; without one the
    // window is minimized instead.
    options.canHideToTray = [owner] {
        return owner->menuBarController() && owner->menuBarController()->hasTrayIcon();
    };
    return options;
}

void paintApplicationIcon(QPainter& painter, const QRectF& rect)
{
    const qreal side = std::min(rect.width(), rect.height());
    const QRectF square(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    const QRectF plate = square.adjusted(side * 0.06, side * 0.06, -side * 0.06, -side * 0.06);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    const QPainterPath shape = PlimSquircle::roundedRect(plate, plate.width() * 0.225);
    painter.setClipPath(shape);
    PlimGroundBackground::paint(painter, plate, PlimProductPalette::deepAmber);
    painter.setClipping(false);
    PlimSquircle::innerBorder(painter, plate, plate.width() * 0.225, QColor(255, 255, 255, 46),
                              std::max<qreal>(1, side / 128));
    const int pixels = std::clamp(static_cast<int>(std::lround(plate.width() * 0.86 * painter.device()->devicePixelRatioF())),
                                  PlimEmblemRenderer::minimumPixels, PlimEmblemRenderer::maximumPixels);
    const QImage emblem = PlimEmblemRenderer::renderBitmap(PlimAppIdentity::tavrel, pixels);
    const qreal emblemSide = plate.width() * 0.86;
    painter.drawImage(QRectF(plate.center().x() - emblemSide / 2, plate.center().y() - emblemSide / 2, emblemSide, emblemSide),
                      emblem);
    painter.restore();
}

QIcon applicationIcon()
{
    QIcon icon = QIcon::fromTheme(QString::fromLatin1(applicationId));
    if (!icon.isNull())
        return icon;
    for (const int side : { 16, 24, 32, 48, 64, 128, 256 }) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paintApplicationIcon(painter, QRectF(0, 0, side, side));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

namespace {

void printUsage()
{
    QTextStream out(stdout);
    out << "Usage: Tavrel [tavrel://URL | FILE.epub | FILE.cbz | FILE.opml ...]\n"
           "       Tavrel --help | --version\n"
           "Opens the Tavrel reading studio. When Tavrel is already running, the URLs and\n"
           "files are handed to it and this launch exits.\n"
           "  tavrel://open                      bring the studio forward\n"
           "  tavrel://save?url=ADDRESS          save a web page (after you confirm)\n"
           "  tavrel://subscribe?url=FEED        subscribe to a feed (after you confirm)\n"
           "  tavrel://item/ID                   open an item\n"
           "The command-line tool is `tavrel` (tavrel-cli).\n";
}

void printVersion()
{
    QTextStream(stdout) << "Tavrel " << PlimAppVersion::current().detailedDisplay() << '\n';
}

// Says `message` on standard error and as a desktop notification (which a start from the
// desktop shows, where standard error is read by nobody) in place of `replacesId`; the
// notification's id. The notification waits for the desktop until `deadline` at most
// (forever: as long as a notification waits of itself); standard error has the message
// before that.
uint tellUser(const QString& summary, const QString& message, uint replacesId,
              QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever))
{
    std::fprintf(stderr, "%s\n", message.toUtf8().constData());
    PlimDesktopNotification notification;
    notification.appName = QStringLiteral("Tavrel");
    notification.appId = QString::fromLatin1(applicationId);
    notification.summary = summary;
    notification.body = message;
    notification.replacesId = replacesId;
    return notification.sendWithin(deadline);
}

// Claims the application's bus name or hands `documents` to the running instance. The
// exit status when this launch ends here: 0 when handed over, 1 (with a message) when the
// running instance does not answer; nothing when this launch runs on. A running instance
// that has not answered within a few seconds is said to be not answering yet, once; the
// final message takes that notice's place, and an answer after all takes it away.
// TAVREL_HANDOVER_DEADLINE_MS and TAVREL_HANDOVER_NOTICE_MS (milliseconds, for tests)
// shorten how long a later launch keeps asking a running instance that does not answer,
// and how long it waits before saying so.
std::optional<int> claimSingleInstance(PlimSingleInstance& instance, const QStringList& documents)
{
    bool valid = false;
    const int deadline = qEnvironmentVariableIntValue("TAVREL_HANDOVER_DEADLINE_MS", &valid);
    if (valid && deadline >= 0)
        instance.setHandOverTimeouts(PlimSingleInstance::defaultCallTimeoutMs, deadline);
    const int notice = qEnvironmentVariableIntValue("TAVREL_HANDOVER_NOTICE_MS", &valid);
    if (valid && notice >= 0)
        instance.setNotAnsweringNotice(notice);
    const auto summary = [] { return plimText(QStringLiteral("Tavrel is not responding"), QStringLiteral("Tavrel yanıt vermiyor")); };
    uint noticeId = 0;
    const QMetaObject::Connection noticeConnection
        = QObject::connect(&instance, &PlimSingleInstance::notAnsweringYet, &instance, [&noticeId, summary] {
              noticeId = tellUser(summary(),
                                  plimText(QStringLiteral("Tavrel is already running but is not answering yet. "
                                                          "This start keeps trying and opens no second window."),
                                           QStringLiteral("Tavrel zaten çalışıyor ancak henüz yanıt vermiyor. "
                                                          "Bu başlatma denemeyi sürdürüyor ve ikinci bir pencere açmıyor.")),
                                  0);
          });
    const PlimSingleInstance::Role role = instance.claim(documents, QDir::currentPath());
    QObject::disconnect(noticeConnection);
    // Answered after all (or gone, leaving this launch to run): the notice no longer holds.
    if (role != PlimSingleInstance::Role::unanswered)
        PlimDesktopNotification::close(noticeId);
    switch (role) {
    case PlimSingleInstance::Role::handedOver:
        return 0;
    case PlimSingleInstance::Role::unanswered:
        // A second window on the same library would race the first one's writes: this
        // launch ends instead.
        tellUser(summary(),
                 plimText(QStringLiteral("Tavrel is already running but is not responding, so this start opened no window. "
                                         "If it does not recover, quit the running Tavrel (or end its process) and start it again."),
                          QStringLiteral("Tavrel zaten çalışıyor ancak yanıt vermiyor; bu yüzden bu başlatma pencere açmadı. "
                                         "Düzelmezse çalışan Tavrel'den çıkın (ya da işlemini sonlandırın) ve yeniden başlatın.")),
                 noticeId);
        return 1;
    case PlimSingleInstance::Role::primary:
    case PlimSingleInstance::Role::standalone:
        break;
    }
    return std::nullopt;
}

} // namespace

int g_signalPipe[2] = { -1, -1 };

void forwardSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[0], &byte, 1);
}

// The signals that quit the program (quitOnTerminationSignals).
constexpr int terminationSignals[] = { SIGTERM, SIGINT, SIGHUP };

// A launcher may start the program with those signals blocked in the mask it inherits
// (a mask is kept across exec): blocked, they would never reach the program. Unblocked in
// main() before any thread starts, since every thread takes its mask from the one that
// starts it.
void unblockTerminationSignals()
{
    sigset_t handled;
    sigemptyset(&handled);
    for (const int signal : terminationSignals)
        sigaddset(&handled, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &handled, nullptr);
}

// SIGTERM (a session ending), SIGINT and SIGHUP (the terminal or the ssh session the
// program was started from going away) quit through the event loop, so the window's frame
// and the library's queued changes are written as on a normal quit. A SIGHUP the program
// was started ignoring (`nohup Tavrel &`) stays ignored: whoever started it asked it to
// outlive its terminal.
void quitOnTerminationSignals(QApplication& app)
{
    // A write past a file-size limit (ulimit -f) fails with EFBIG, which the stores report,
    // instead of killing the program with SIGXFSZ in the middle of a save.
    ::signal(SIGXFSZ, SIG_IGN);
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier] {
        char byte = 0;
        [[maybe_unused]] const auto read = ::read(g_signalPipe[1], &byte, 1);
        notifier->setEnabled(false);
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    struct sigaction hangUp = {};
    if (::sigaction(SIGHUP, nullptr, &hangUp) != 0 || hangUp.sa_handler != SIG_IGN)
        ::sigaction(SIGHUP, &action, nullptr);
}

namespace {

// The delegate whose quit runs when the display goes away (main's, while its event loop
// may run).
TavrelAppDelegate* g_quittingDelegate = nullptr;
QtMessageHandler g_previousMessageHandler = nullptr;

// How far the quit's path has come: running (no quit's path yet), quitting (finishQuit
// under way, on the main thread), reported (its writes and report done; what follows
// writes nothing).
enum class QuitStage { running, quitting, reported };
std::atomic<QuitStage> g_quitStage { QuitStage::running };
// Whether the display went away: the process then ends with displayLostStatus.
std::atomic<bool> g_displayLost { false };

// Ends the process here, without its static clean-up: the settings' private copies go as at
// an ordinary end, and standard output and error are flushed. With `status`, or
// displayLostStatus once the display went away. Once: a second thread that comes here
// waits for the first one's end.
[[noreturn]] void endProcess(int status)
{
    static std::atomic_flag ending = ATOMIC_FLAG_INIT;
    if (ending.test_and_set())
        for (;;)
            ::pause();
    PlimPaths::endUserDefaults();
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(g_displayLost ? displayLostStatus : status);
}

// The quit's path after the event loop, also run in its place when the display goes away:
// the kit stops the HTTP calls and lets go of its menus and the delegate, the delegate of
// its windows, its view model (which writes what is queued) and its workers (within the
// quit's deadline), and what could not be saved is said. At the display's loss
// (`displayLost`) the same writes, waits and report run with every object left in place,
// since the event loop that met the loss (a dialog's, a menu's: any nested loop) still
// uses its own, and the process ends here. Returns `status`, unless the process ends here:
// at the display's loss, or when work was left behind. `windowEndsInOrder` (at the
// display's loss): whether the window's saved state is trusted at the next start
// (TavrelAppDelegate::finishKeepingObjects).
int finishQuit(TavrelAppDelegate& delegate, int status, bool displayLost, bool windowEndsInOrder = true)
{
    g_quitStage = QuitStage::quitting;
    if (displayLost) {
        PlimHTTPClient::cancelAllCalls();
        delegate.finishKeepingObjects(windowEndsInOrder);
    } else {
        PlimAppKitLauncher::shutDown();
        delegate.releaseResources();
    }
    // What could not be saved on the way out (the window is gone): said on standard error
    // and as a desktop notification. Other parts that could not save at the quit add their
    // lines to `unsaved` here. The notification waits for the desktop only within the quit's
    // deadline, which held locks may have used up: then for a short last moment, so that a
    // desktop that never answers holds the quit no longer than that.
    QStringList unsaved = delegate.unsavedAtQuit();
    // Shown harmless and bounded (TavrelAppDelegate::shownReport), whatever the lines name.
    if (!unsaved.isEmpty())
        tellUser(plimText(QStringLiteral("Tavrel could not save everything"), QStringLiteral("Tavrel her şeyi kaydedemedi")),
                 plimText(QStringLiteral("Tavrel quit without saving everything:"),
                          QStringLiteral("Tavrel her şeyi kaydetmeden kapandı:"))
                     + QLatin1Char('\n') + TavrelAppDelegate::shownReport(unsaved).join(QLatin1Char('\n')),
                 0,
                 PlimQuitDeadline::withinAtLeast(PlimDesktopNotification::defaultTimeoutMs,
                                                 PlimQuitDeadline::lastReportFloor.count()));
    g_quitStage = QuitStage::reported;
    // Work still running on a worker at the quit's deadline (a keyring or a server that does
    // not answer) writes nothing of the reader's, or is said unsaved above: it is left
    // behind, and the process ends here, neither waiting for it once more (in the
    // application's destructor and the pools' wait at the process's end) nor running the
    // program's static clean-up under it. A quit with nothing left running returns, and
    // main() ends the ordinary way.
    if (displayLost || delegate.leftWorkBehind())
        endProcess(status);
    return status;
}

// Whether `message` is the platform plugin's word that its connection to the display broke
// (an X server that ended, an ssh link that dropped, a compositor that died). Qt's X11
// plugin says it from the event loop and then calls exit(1); its Wayland plugin, then
// exit() or _exit(), possibly on its own event thread.
bool saysDisplayLost(const QString& message)
{
    return message.startsWith(QLatin1String("The X11 connection broke"))
        || message.startsWith(QLatin1String("The Wayland connection broke"))
        || message.startsWith(QLatin1String("The Wayland connection experienced a fatal error"));
}

// A process whose display went away ends with displayLostStatus whatever ends it after
// that: registered at the loss, this runs first on any later exit() (the plugin's own, one
// met again by an event loop run during the quit), before the static clean-up.
void endAsDisplayLost()
{
    endProcess(displayLostStatus);
}

// Whether `message` (one saysDisplayLost() knows) is the Wayland plugin's word that the
// compositor ended the connection for an error rather than going away: a protocol error of
// the program's, which the state of its window (maximized, say) may have caused.
bool saysConnectionFailed(const QString& message)
{
    return message.startsWith(QLatin1String("The Wayland connection experienced a fatal error"));
}

// On the main thread: the quit the display's loss makes, run here and now, since the
// plugin ends the process once its message is out; the process ends here. Handed over from
// another thread it may come late: when a quit's path has begun meanwhile (it is the one
// that runs), it returns at once. The window's saved state is trusted at the next start
// unless the compositor ended the connection for an error.
void quitAsDisplayLost(const QString& message)
{
    PlimQuitDeadline::begin();
    if (g_quittingDelegate && g_quitStage == QuitStage::running) {
        g_quittingDelegate->viewModel().logger().warn(
            QStringLiteral("The display went away (%1): quitting").arg(message), QStringLiteral("lifecycle"));
        finishQuit(*g_quittingDelegate, displayLostStatus, true, !saysConnectionFailed(message));
    }
}

// Waits until `condition` holds or `giveUp` has passed.
void waitUntil(const std::function<bool()>& condition, QDeadlineTimer giveUp)
{
    while (!condition() && !giveUp.hasExpired())
        QThread::msleep(20);
}

// Qt's platform plugins say the display's loss as a warning of the "default" logging
// category and then end the process themselves. The reader's logging rules may silence
// those warnings (QT_LOGGING_RULES="default.warning=false" or "*.warning=false", as users
// and desktop launchers set them, qtlogging.ini): Qt then drops them before any message
// handler, and the loss would end the program through the plugin's exit without its quit.
// This filter, run after the rules (the filter before it applies them) whenever they are
// set, keeps the default category's warnings reaching the message handler and notes
// whether the rules wanted them; the handler shows only what the rules let through. Every
// other category keeps what the rules say. (The plugin's exit itself is no surer a sign:
// the Wayland plugin ends with _exit(), which runs no exit handler.)
QLoggingCategory::CategoryFilter g_previousCategoryFilter = nullptr;
std::atomic<bool> g_defaultWarningsSilenced { false };

void keepDefaultWarnings(QLoggingCategory* category)
{
    if (g_previousCategoryFilter)
        g_previousCategoryFilter(category);
    if (qstrcmp(category->categoryName(), "default") == 0) {
        g_defaultWarningsSilenced = !category->isWarningEnabled();
        category->setEnabled(QtWarningMsg, true);
    }
}

// Passes every message the reader's logging rules let through on (the display's loss is
// said once, however many of the plugin's threads meet it), then ends the program as a
// quit when it says the display went away.
//
// On the main thread the quit runs right here, from whatever event loop met the loss. Off
// it (the Wayland plugin's event threads) the quit is handed to the main thread, and this
// thread waits until the quit's path (that one, or one already under way) has written and
// reported, then ends the process, so that its plugin's exit does not cut the quit short.
// It never waits for a main thread that will not take the quit: one past its quit's report
// may be waiting for this very thread (the application object ends the plugin's threads),
// and one in its quit's path reports within the quit's deadline. Only a main thread that
// takes no event at all (held in a call) is waited for, until 10 s past the quit's
// deadline.
void watchForDisplayLoss(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const bool lost = saysDisplayLost(message);
    static std::atomic_flag lossSaid = ATOMIC_FLAG_INIT;
    const bool silenced = type == QtWarningMsg && g_defaultWarningsSilenced && context.category
        && qstrcmp(context.category, "default") == 0;
    if (!silenced && !(lost && lossSaid.test_and_set())) {
        if (g_previousMessageHandler)
            g_previousMessageHandler(type, context, message);
        else
            std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    }
    if (!lost)
        return;
    if (!g_displayLost.exchange(true))
        std::atexit(endAsDisplayLost);
    PlimQuitDeadline::begin();
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        // A quit's path under way on this thread further up the stack (an event loop run
        // during it met the loss again) cannot go on once this returns into the plugin's
        // exit: the process ends here.
        quitAsDisplayLost(message);
        endProcess(displayLostStatus);
    }
    if (g_quitStage == QuitStage::running) {
        QMetaObject::invokeMethod(app, [message] {
            quitAsDisplayLost(message);
        }, Qt::QueuedConnection);
        QDeadlineTimer notTaken = PlimQuitDeadline::deadline();
        notTaken += 10000;
        waitUntil([] { return g_quitStage != QuitStage::running; }, notTaken);
    }
    // The quit's path reports within the deadline, the desktop notification a last moment
    // after it.
    QDeadlineTimer reported = PlimQuitDeadline::deadline();
    reported += PlimQuitDeadline::lastReportFloor.count() + 1000;
    waitUntil([] { return g_quitStage == QuitStage::reported; }, reported);
    endProcess(displayLostStatus);
}

} // namespace

bool hasDisplay(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (QByteArray(argv[i]) == "-platform")
            return true;
    for (const char* variable : { "QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY" })
        if (!qEnvironmentVariableIsEmpty(variable))
            return true;
    return false;
}

// What the arguments ask of the program: its usage, its version, or a start with the
// documents and links among them (the options of the desktop's launchers, and Qt's own,
// are not documents; nor are the values of Qt's -platform and -display).
struct Request {
    bool help = false;
    bool version = false;
    QStringList documents;
};

Request requestOf(const QStringList& arguments)
{
    Request request;
    bool optionValue = false;
    for (const QString& argument : arguments.mid(1)) {
        if (std::exchange(optionValue, false))
            continue;
        if (argument == QStringLiteral("--help") || argument == QStringLiteral("-h"))
            request.help = true;
        else if (argument == QStringLiteral("--version"))
            request.version = true;
        else if (!argument.startsWith(u'-'))
            request.documents << argument;
        else
            optionValue = QStringList { QStringLiteral("-platform"), QStringLiteral("--platform"), QStringLiteral("-display"),
                                        QStringLiteral("--display") }
                              .contains(argument);
    }
    return request;
}

// The sentence a start says when none of the displays it would open its window on can be
// reached: the ones the environment names (the first of each kind), each with its variable.
QString unreachableDisplayMessage(const QList<PlimDisplayReach::Display>& tried)
{
    return PlimDisplayReach::unreachableMessage(
        tried, { QStringLiteral("Tavrel cannot start: "), QStringLiteral("Tavrel başlatılamıyor: ") });
}

// The sentence a start says when a display took its connection and did not answer within
// PlimDisplayReach::answerDeadlineMs (a stopped X server or compositor).
QString silentDisplayMessage(const PlimDisplayReach::Display& display)
{
    return PlimDisplayReach::silentMessage(
        display, { QStringLiteral("Tavrel cannot start: "), QStringLiteral("Tavrel başlatılamıyor: ") });
}

// The sentence a start says when the session bus takes its connection and does not answer
// within PlimSessionBusReach::answerDeadlineMs (a stopped dbus-daemon); nothing when it
// answers or is not there. Such a start ends: it cannot tell whether Tavrel already runs
// in the session (a second window would race the first one's writes to the library), and
// Qt's D-Bus would hold the program at its first use of the bus.
std::optional<QString> silentBusMessage()
{
    const PlimSessionBusReach::Reach bus = PlimSessionBusReach::askSessionBus();
    if (bus.answer != PlimSessionBusReach::Answer::silent)
        return std::nullopt;
    return plimText(QStringLiteral("Tavrel cannot start: the session bus \"%1\" does not answer (is its dbus-daemon stopped?)."),
                    QStringLiteral("Tavrel başlatılamıyor: \"%1\" oturum veri yolu yanıt vermiyor "
                                   "(dbus-daemon durdurulmuş mu?)."))
        .arg(PlimTextUtils::harmlessText(bus.address));
}

// Without a display the window cannot open, but a running instance (on another display
// of the same session) can still take the links and files. `failure`: why the displays
// this start would have used cannot serve (none reachable, one not answering); nothing
// when none is set.
int handOverWithoutDisplay(int argc, char** argv, const std::optional<QString>& failure = std::nullopt)
{
    QCoreApplication app(argc, argv);
    const QStringList documents = requestOf(app.arguments()).documents;
    if (const std::optional<QString> silentBus = silentBusMessage()) {
        std::fprintf(stderr, "%s\n", silentBus->toUtf8().constData());
    } else {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(QString::fromLatin1(applicationId))) {
            PlimSingleInstance instance(QString::fromLatin1(applicationId), bus);
            if (const std::optional<int> status = claimSingleInstance(instance, documents))
                return *status;
        }
    }
    if (failure) {
        std::fprintf(stderr, "%s\n", failure->toUtf8().constData());
        return 1;
    }
    std::fprintf(stderr, "Tavrel needs a graphical display (none is set: DISPLAY and WAYLAND_DISPLAY are empty).\n"
                         "Start it from your desktop session, or in a virtual display:\n"
                         "  xvfb-run -a %s\n",
                 argc > 0 ? argv[0] : "Tavrel");
    return 1;
}

QtMessageHandler g_handlerAfterStart = nullptr;

// While the application object starts: Qt ends the process with abort() when none of its
// platform plugins starts (a display reached that refuses the plugin after all, a plugin
// that cannot load, such as Qt's Wayland plugin where it is not installed). Such a start
// fails with status 1 and says so instead; every other message goes on as before.
void failStartWithoutPlatform(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtFatalMsg
        || !message.startsWith(QLatin1String("This application failed to start because no Qt platform plugin could be initialized"))) {
        if (g_handlerAfterStart)
            g_handlerAfterStart(type, context, message);
        return;
    }
    std::fprintf(stderr, "%s\n",
                 plimText(QStringLiteral("Tavrel cannot start: no Qt platform plugin could open the display "
                                         "(on Wayland, Qt's Wayland plugin is needed)."),
                          QStringLiteral("Tavrel başlatılamıyor: hiçbir Qt platform eklentisi ekranı açamadı "
                                         "(Wayland'de Qt'nin Wayland eklentisi gerekir)."))
                     .toUtf8()
                     .constData());
    std::fflush(stderr);
    ::_exit(1);
}

int main(int argc, char** argv)
{
    unblockTerminationSignals();
    QStringList commandLine;
    for (int i = 0; i < argc; ++i)
        commandLine << QString::fromLocal8Bit(argv[i]);
    // Answered before any display or bus is touched.
    const Request request = requestOf(commandLine);
    if (request.help || request.version) {
        request.help ? printUsage() : printVersion();
        return 0;
    }
    if (!hasDisplay(argc, argv))
        return handOverWithoutDisplay(argc, argv);
    // A display named but not there (a compositor or an X server that is not running, a
    // variable left from another session), or not answering (stopped): the start fails as
    // the one without a display.
    PlimDisplayReach::Check display(commandLine);
    if (display.outcome() == PlimDisplayReach::Check::Outcome::unreachable)
        return handOverWithoutDisplay(argc, argv, unreachableDisplayMessage(display.tried()));
    if (display.outcome() == PlimDisplayReach::Check::Outcome::silent)
        return handOverWithoutDisplay(argc, argv, silentDisplayMessage(*display.silentDisplay()));
    if (const std::optional<QString> silentBus = silentBusMessage()) {
        std::fprintf(stderr, "%s\n", silentBus->toUtf8().constData());
        return 1;
    }
    // On Wayland, where they serve, shared-memory buffers alone (no EGL); the check asked
    // the compositor Qt connects to already.
    if (display.outcome() == PlimDisplayReach::Check::Outcome::reached)
        PlimWaylandBuffers::preferSharedMemory(display.waylandGlobals());
    else
        PlimWaylandBuffers::preferSharedMemory();
    // Before the platform plugin connects: a display that goes away ends the program as a
    // quit, with displayLostStatus, whatever the reader's logging rules.
    g_previousMessageHandler = qInstallMessageHandler(watchForDisplayLoss);
    g_previousCategoryFilter = QLoggingCategory::installFilter(keepDefaultWarnings);
    g_handlerAfterStart = qInstallMessageHandler(failStartWithoutPlatform);
    QApplication app(argc, argv);
    // Qt's plugin has its own connection now: the check's may go without the X server
    // resetting in between.
    display.release();
    qInstallMessageHandler(g_handlerAfterStart);
    QCoreApplication::setOrganizationName(QStringLiteral("Korvahn"));
    QCoreApplication::setApplicationName(QStringLiteral("Tavrel"));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(applicationId));
    const PlimQtTranslations qtTranslations(app);

    const QStringList arguments = requestOf(app.arguments()).documents;

    PlimSingleInstance instance(QString::fromLatin1(applicationId));
    if (const std::optional<int> status = claimSingleInstance(instance, arguments))
        return *status;

    QApplication::setWindowIcon(applicationIcon());
    quitOnTerminationSignals(app);
    auto delegate = std::make_shared<TavrelAppDelegate>();
    delegate->attachSingleInstance(instance);
    delegate->setLaunchURLs(PlimSingleInstance::argumentsAsUrls(arguments, QDir::currentPath()));
    g_quittingDelegate = delegate.get();
    const int status = PlimAppKitLauncher::run(delegate, menuOptions(*delegate));
    return finishQuit(*delegate, status, false);
}

} // namespace TavrelMain
