// Process entry of tavrel-cli (installed as `tavrel` too).
#include "CliSignals.h"
#include "TavrelCLI.h"

#include "PlimAppLogger.h"
#include "PlimDistributedCenter.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

// The tool prints only its own results: Qt's diagnostics (a missing runtime folder, a
// network warning) would mix into the output that scripts read. Only critical and fatal
// messages get through.
void quietQtMessages(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtCriticalMsg && type != QtFatalMsg) {
        return;
    }
    const QByteArray line = message.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
}

} // namespace

int main(int argc, char** argv)
{
    // Before any thread exists: SIGINT, SIGTERM, SIGHUP and SIGQUIT end what the tool
    // started, then the tool (CliSignals).
    CliSignals::install();

    QStringList arguments;
    arguments.reserve(argc > 1 ? argc - 1 : 0);
    for (int i = 1; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }

    // Under a file-size limit (ulimit -f) a write past it would kill the tool with SIGXFSZ
    // before it could say anything; ignored, the write fails with EFBIG and the command
    // reports it on its "Error:" line like any other failed write.
    std::signal(SIGXFSZ, SIG_IGN);

    qInstallMessageHandler(quietQtMessages);
    // A failure is reported once, as the command's own "Error:" line; the log's own write
    // failures (a full disk, a read-only home) add nothing to standard error.
    PlimAppLogger::setReportsWriteFailures(false);

    // Qt never sees the user's arguments (a URL or title must not be read as a Qt option).
    int qtArgc = 1;
    char* qtArgv[] = { argv[0], nullptr };
    // Never a QGuiApplication: the clipboard is read without Qt's display plugins
    // (CliClipboard), so no command opens a display through Qt.
    QCoreApplication application(qtArgc, qtArgv);
    QCoreApplication::setApplicationName(QStringLiteral("tavrel-cli"));

    const int status = TavrelCLI::main(arguments);
    CliSignals::holdIfEnding();
    // A data-changed notice the session bus still holds (it took the connection and stopped
    // answering) holds Qt's D-Bus thread, which Qt's clean-up at exit would wait for. The
    // command is done: its output is written and its library lock released, so the tool
    // ends without that clean-up.
    if (PlimDistributedCenter::defaultCenter().hasPostHeldByBus()) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
