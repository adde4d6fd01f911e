// Starts the built desktop program many times over on an X server (Xvfb, 1920x1080) under a
// real window manager, and quits it (SIGTERM, as at a logout) once it has loaded its library
// and shows its window. Every other start is a first start in a fresh home; the one after it
// starts again in that home, from what the first saved. Counts the starts that came up and
// quit in order, and names every other one: ended by a signal (a crash), by an exit code
// (66: a ThreadSanitizer report, in that build), or never up. For faults of a start too rare
// for the timed suite; scripts/start-loop.sh runs it beside a processor load.
//
//   tavrel-start-loop [--manager openbox|metacity|xfwm4|fluxbox|icewm] [--starts N] [--keep DIR]
//
// --keep DIR writes what each start that did not end in order said (standard output and
// error) to DIR/start-<n>.txt. The decorated frame each first start's window settles at (the
// same for a second) is counted too, and the frames are listed at the end with how many first
// starts came up at each: on a quiet machine and a loaded one alike, one frame. Exits 0 when
// every start came up and quit in order.

#include "TavrelAppProcess.h"
#include "TestEnvironment.h"
#include "VirtualDisplay.h"
#include "X11WindowManager.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRect>
#include <QStringList>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <tuple>

namespace {

struct Options {
    X11WindowManager::Kind manager = X11WindowManager::Kind::openbox;
    int starts = 100;
    QString keep;
};

std::optional<X11WindowManager::Kind> managerNamed(const QString& name)
{
    using Kind = X11WindowManager::Kind;
    for (const Kind kind : { Kind::openbox, Kind::metacity, Kind::xfwm4, Kind::fluxbox, Kind::icewm })
        if (name == QLatin1String(X11WindowManager::programOf(kind)))
            return kind;
    return std::nullopt;
}

std::optional<Options> parse(const QStringList& arguments)
{
    Options options;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        const QString value = i + 1 < arguments.size() ? arguments[i + 1] : QString();
        if (argument == QLatin1String("--manager")) {
            const auto kind = managerNamed(value);
            if (!kind)
                return std::nullopt;
            options.manager = *kind;
        } else if (argument == QLatin1String("--starts")) {
            bool ok = false;
            options.starts = value.toInt(&ok);
            if (!ok || options.starts < 1)
                return std::nullopt;
        } else if (argument == QLatin1String("--keep")) {
            if (value.isEmpty())
                return std::nullopt;
            options.keep = value;
        } else {
            return std::nullopt;
        }
        ++i;
    }
    return options;
}

enum class Outcome { quitInOrder, endedBySignal, endedWithCode, neverUp, quitNotInOrder };

struct Start {
    Outcome outcome = Outcome::quitInOrder;
    int code = 0; // the signal or the exit code
    qint64 upMs = 0;
};


bool running(TavrelAppProcess& app)
{
    return app.process().state() == QProcess::Running;
}

// The decorated frame the window keeps for a second (polled every 100 ms), within 60 s.
QRect settledFrame(TavrelAppProcess& app)
{
    QRect before;
    int same = 0;
    TavrelAppProcess::waitFor([&] {
        if (!running(app))
            return true;
        const QRect now = app.windowFrame();
        same = now.isValid() && now == before ? same + 1 : 0;
        before = now;
        QThread::msleep(100);
        return same >= 10;
    }, 60000);
    return same >= 10 ? before : QRect();
}

// How a program that ended by itself ended.
Start ended(TavrelAppProcess& app)
{
    if (app.process().exitStatus() == QProcess::CrashExit)
        return { Outcome::endedBySignal, app.process().exitCode() };
    return { Outcome::endedWithCode, app.process().exitCode() };
}

// Starts the program once and quits it once up; `frame` is where its window settled then
// (none where it did not).
Start startOnce(TavrelAppProcess& app, QRect* frame)
{
    QElapsedTimer clock;
    clock.start();
    if (!app.start())
        return { Outcome::neverUp, -1 };
    // Up once the library is loaded and the window shown, or ended before.
    const bool up = TavrelAppProcess::waitFor([&] {
        return !running(app)
            || (app.call(QStringLiteral("IsLoaded")).toBool() && app.call(QStringLiteral("IsWindowVisible")).toBool());
    }, 180000);
    if (!running(app))
        return ended(app);
    if (!up)
        return { Outcome::neverUp, 0 };
    const qint64 upMs = clock.elapsed();
    *frame = settledFrame(app);
    app.process().terminate();
    if (!TavrelAppProcess::waitFor([&] { return !running(app); }, 60000))
        return { Outcome::quitNotInOrder, -1, upMs };
    Start start = app.process().exitStatus() == QProcess::NormalExit && app.process().exitCode() == 0
        ? Start { Outcome::quitInOrder, 0 }
        : ended(app);
    if (start.outcome == Outcome::endedWithCode)
        start.outcome = Outcome::quitNotInOrder;
    start.upMs = upMs;
    return start;
}

QString describe(const Start& start)
{
    switch (start.outcome) {
    case Outcome::quitInOrder:
        return QStringLiteral("came up in %1 ms and quit in order").arg(start.upMs);
    case Outcome::endedBySignal:
        return QStringLiteral("ended by signal %1 (%2)").arg(start.code).arg(QString::fromLocal8Bit(strsignal(start.code)));
    case Outcome::endedWithCode:
        return QStringLiteral("ended before its window came up, exit code %1").arg(start.code);
    case Outcome::neverUp:
        return QStringLiteral("did not come up");
    case Outcome::quitNotInOrder:
        return QStringLiteral("came up, then did not quit in order (exit code %1)").arg(start.code);
    }
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    TestEnvironment::isolateHome();
    QCoreApplication application(argc, argv);
    const auto options = parse(QCoreApplication::arguments());
    if (!options) {
        std::fprintf(stderr, "usage: tavrel-start-loop [--manager openbox|metacity|xfwm4|fluxbox|icewm] [--starts N] "
                             "[--keep DIR]\n");
        return 2;
    }
    if (!options->keep.isEmpty() && !QDir().mkpath(options->keep)) {
        std::fprintf(stderr, "tavrel-start-loop: cannot make %s\n", qPrintable(options->keep));
        return 2;
    }
    VirtualDisplay display;
    PrivateSessionBus bus;
    X11WindowManager manager;
    if (const auto missing = startDisplayAndBus(display, bus, QSize(1920, 1080))) {
        std::fprintf(stderr, "tavrel-start-loop: %s\n", missing->c_str());
        return 2;
    }
    if (!manager.start(display.display(), options->manager)) {
        std::fprintf(stderr, "tavrel-start-loop: %s\n", qPrintable(manager.lastError()));
        return 2;
    }
    const char* managerName = X11WindowManager::programOf(options->manager);
    std::map<Outcome, int> counts;
    std::map<std::tuple<int, int, int, int>, int> firstFrames;
    qint64 slowestUpMs = 0;
    std::unique_ptr<TavrelAppProcess> app;
    bool again = false; // the start to come is the second in its home
    for (int n = 1; n <= options->starts; ++n) {
        if (!again)
            app = std::make_unique<TavrelAppProcess>(bus, display.display());
        QRect frame;
        const Start start = startOnce(*app, &frame);
        ++counts[start.outcome];
        slowestUpMs = std::max(slowestUpMs, start.upMs);
        const QByteArray said = app->process().readAll();
        if (!again && start.outcome == Outcome::quitInOrder)
            ++firstFrames[{ frame.x(), frame.y(), frame.width(), frame.height() }];
        if (start.outcome == Outcome::quitInOrder) {
            again = !again;
        } else {
            std::printf("start %d (%s, %s): %s\n", n, managerName, again ? "again" : "first",
                        qPrintable(describe(start)));
            if (!options->keep.isEmpty()) {
                QFile file(QStringLiteral("%1/start-%2.txt").arg(options->keep).arg(n));
                if (file.open(QIODevice::WriteOnly))
                    file.write(said);
            }
            app.reset(); // ends what still runs; the next start is a first one
            again = false;
        }
        std::fflush(stdout);
    }
    std::printf("%s: %d starts: %d came up and quit in order (slowest up in %lld ms), %d ended by a signal, "
                "%d ended with an exit code before coming up, %d did not come up, %d did not quit in order\n",
                managerName, options->starts, counts[Outcome::quitInOrder], static_cast<long long>(slowestUpMs),
                counts[Outcome::endedBySignal], counts[Outcome::endedWithCode], counts[Outcome::neverUp],
                counts[Outcome::quitNotInOrder]);
    for (const auto& [frame, count] : firstFrames) {
        const auto [x, y, width, height] = frame;
        if (width > 0)
            std::printf("%s: %d first starts came up with their frame at %d,%d %dx%d\n", managerName, count, x, y,
                        width, height);
        else
            std::printf("%s: %d first starts did not settle within 60 s\n", managerName, count);
    }
    return counts[Outcome::quitInOrder] == options->starts ? 0 : 1;
}
