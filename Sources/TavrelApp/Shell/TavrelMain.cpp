#include "TavrelMain.h"

#include "MenuBarReadController.h"
#include "PlimDesktopNotification.h"
#include "PlimEmblemCanvas.h"
#include "PlimGlassComponents.h"
#include "PlimSquircle.h"
#include "PlimQtTranslations.h"
#include "PlimPaths.h"
#include "PlimQuitDeadline.h"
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
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>
#include <QThread>

#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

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
           "Opens the Tavrel reading studio. When Tavrel is already running, the URLs and\n"
           "files are handed to it and this launch exits.\n"
           "  tavrel://open                      bring the studio forward\n"
           "  tavrel://save?url=ADDRESS          save a web page (after you confirm)\n"
           "  tavrel://subscribe?url=FEED        subscribe to a feed (after you confirm)\n"
           "  tavrel://item/ID                   open an item\n"
           "The command-line tool is `tavrel` (tavrel-cli).\n";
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

// SIGTERM (a session ending), SIGINT and SIGHUP (the terminal or the ssh session the
// program was started from going away) quit through the event loop, so the window's frame
// and the library's queued changes are written as on a normal quit.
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
    ::sigaction(SIGHUP, &action, nullptr);
}

namespace {

// The delegate whose quit runs when the display goes away (main's, while its event loop
// may run), and whether a quit's path has begun (it runs once).
TavrelAppDelegate* g_quittingDelegate = nullptr;
bool g_quitPathBegun = false;
QtMessageHandler g_previousMessageHandler = nullptr;

// Ends the process here, without its static clean-up: the settings' private copies go as at
// an ordinary end, and standard output and error are flushed.
[[noreturn]] void endProcess(int status)
{
    PlimPaths::endUserDefaults();
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}

// The quit's path after the event loop, also run in its place when the display goes away:
// the kit stops the HTTP calls and lets go of its menus and the delegate, the delegate of
// its windows, its view model (which writes what is queued) and its workers (within the
// quit's deadline), and what could not be saved is said. Returns `status`, unless the
// process ends here: when `endHere` is set, or when work was left behind.
int finishQuit(TavrelAppDelegate& delegate, int status, bool endHere)
{
    g_quitPathBegun = true;
    PlimAppKitLauncher::shutDown();
    delegate.releaseResources();
    // What could not be saved on the way out (the window is gone): said on standard error
    // and as a desktop notification. Other parts that could not save at the quit add their
    // lines to `unsaved` here. The notification waits for the desktop only within the quit's
    // deadline, which held locks may have used up: then for a short last moment, so that a
    // desktop that never answers holds the quit no longer than that.
    QStringList unsaved = delegate.unsavedAtQuit();
    if (!unsaved.isEmpty())
        tellUser(plimText(QStringLiteral("Tavrel could not save everything"), QStringLiteral("Tavrel her şeyi kaydedemedi")),
                 plimText(QStringLiteral("Tavrel quit without saving everything:"),
                          QStringLiteral("Tavrel her şeyi kaydetmeden kapandı:"))
                     + QLatin1Char('\n') + unsaved.join(QLatin1Char('\n')),
                 0,
                 PlimQuitDeadline::withinAtLeast(PlimDesktopNotification::defaultTimeoutMs,
                                                 PlimQuitDeadline::lastReportFloor.count()));
    // Work still running on a worker at the quit's deadline (a keyring or a server that does
    // not answer) writes nothing of the reader's, or is said unsaved above: it is left
    // behind, and the process ends here, neither waiting for it once more (in the
    // application's destructor and the pools' wait at the process's end) nor running the
    // program's static clean-up under it. A quit with nothing left running returns, and
    // main() ends the ordinary way.
    if (endHere || delegate.leftWorkBehind())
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

// On the main thread: the quit the display's loss makes, run here and now, since the
// plugin ends the process once its message is out. It never returns.
[[noreturn]] void quitAsDisplayLost(const QString& message)
{
    PlimQuitDeadline::begin();
    if (g_quittingDelegate && !g_quitPathBegun) {
        g_quittingDelegate->viewModel().logger().warn(
            QStringLiteral("The display went away (%1): quitting").arg(message), QStringLiteral("lifecycle"));
        finishQuit(*g_quittingDelegate, displayLostStatus, true);
    }
    endProcess(displayLostStatus);
}

// Passes every message on, then ends the program as a quit when it says the display went
// away. Off the main thread (the Wayland plugin's event thread), the quit is handed to the
// main thread and this thread waits there, so that its plugin's exit does not cut the quit
// short; should the main thread never take it, the process ends well after the quit's
// deadline.
void watchForDisplayLoss(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (g_previousMessageHandler)
        g_previousMessageHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    if (!saysDisplayLost(message))
        return;
    static std::atomic_flag registered = ATOMIC_FLAG_INIT;
    if (!registered.test_and_set())
        std::atexit(endAsDisplayLost);
    PlimQuitDeadline::begin();
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        quitAsDisplayLost(message);
    QMetaObject::invokeMethod(app, [message] { quitAsDisplayLost(message); }, Qt::QueuedConnection);
    QDeadlineTimer giveUp = PlimQuitDeadline::deadline();
    giveUp += 10000;
    while (!giveUp.hasExpired())
        QThread::msleep(100);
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

// The documents and links among the arguments (the options of the desktop's launchers,
// and Qt's own, already taken, are not documents). Empty with `help` set for --help.
QStringList documentArguments(const QStringList& arguments, bool* help)
{
    QStringList documents;
    for (const QString& argument : arguments.mid(1)) {
        if (argument == QStringLiteral("--help") || argument == QStringLiteral("-h"))
            *help = true;
        else if (!argument.startsWith(u'-'))
            documents << argument;
    }
    return documents;
}

// Without a display the window cannot open, but a running instance (on another display
// of the same session) can still take the links and files.
int handOverWithoutDisplay(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    bool help = false;
    const QStringList documents = documentArguments(app.arguments(), &help);
    if (help) {
        printUsage();
        return 0;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(QString::fromLatin1(applicationId))) {
        PlimSingleInstance instance(QString::fromLatin1(applicationId), bus);
        if (const std::optional<int> status = claimSingleInstance(instance, documents))
            return *status;
    }
    std::fprintf(stderr, "Tavrel needs a graphical display (none is set: DISPLAY and WAYLAND_DISPLAY are empty).\n"
                         "Start it from your desktop session, or in a virtual display:\n"
                         "  xvfb-run -a %s\n",
                 argc > 0 ? argv[0] : "Tavrel");
    return 1;
}

int main(int argc, char** argv)
{
    if (!hasDisplay(argc, argv))
        return handOverWithoutDisplay(argc, argv);
    // On Wayland, where they serve, shared-memory buffers alone (no EGL).
    PlimWaylandBuffers::preferSharedMemory();
    // Before the platform plugin connects: a display that goes away ends the program as a
    // quit, with displayLostStatus.
    g_previousMessageHandler = qInstallMessageHandler(watchForDisplayLoss);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Korvahn"));
    QCoreApplication::setApplicationName(QStringLiteral("Tavrel"));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(applicationId));
    const PlimQtTranslations qtTranslations(app);

    bool help = false;
    const QStringList arguments = documentArguments(app.arguments(), &help);
    if (help) {
        printUsage();
        return 0;
    }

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
