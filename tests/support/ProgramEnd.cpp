#include "ProgramEnd.h"

#include "SuiteTestHelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>

#include <elf.h>
#include <sys/resource.h>
#include <unistd.h>

namespace ProgramEnd {

namespace {

// Where the kernel sends core dumps (/proc/sys/kernel/core_pattern).
struct CoreRule {
    bool piped = false;
    QString pattern; // the pattern, or the handler's command line without its '|'
    bool appendsPid = false;
};

CoreRule coreRule()
{
    CoreRule rule;
    QFile file(QStringLiteral("/proc/sys/kernel/core_pattern"));
    if (file.open(QIODevice::ReadOnly))
        rule.pattern = QString::fromLocal8Bit(file.readAll()).trimmed();
    if (rule.pattern.startsWith(u'|')) {
        rule.piped = true;
        rule.pattern = rule.pattern.mid(1).trimmed();
        return rule;
    }
    if (rule.pattern.isEmpty())
        rule.pattern = QStringLiteral("core");
    QFile usesPid(QStringLiteral("/proc/sys/kernel/core_uses_pid"));
    rule.appendsPid = usesPid.open(QIODevice::ReadOnly) && usesPid.readAll().trimmed() == "1"
        && !rule.pattern.contains(QLatin1String("%p"));
    return rule;
}

// The file name pattern `rule` gives the core of `pid` killed by `signal`, as a wildcard
// (what the test support cannot know, as the thread that crashed or the time, is '*').
QString coreWildcard(const CoreRule& rule, qint64 pid, int signal)
{
    QString out;
    for (qsizetype i = 0; i < rule.pattern.size(); ++i) {
        const QChar c = rule.pattern.at(i);
        if (c != u'%' || i + 1 == rule.pattern.size()) {
            out += c == u'*' || c == u'?' || c == u'[' ? QStringLiteral("?") : QString(c);
            continue;
        }
        switch (rule.pattern.at(++i).unicode()) {
        case '%':
            out += u'%';
            break;
        case 'p':
        case 'P':
            out += QString::number(pid);
            break;
        case 's':
            out += QString::number(signal);
            break;
        case 'h': {
            char host[256] = {};
            ::gethostname(host, sizeof host - 1);
            out += QString::fromLocal8Bit(host);
            break;
        }
        default:
            out += u'*';
            break;
        }
    }
    if (rule.appendsPid)
        out += u'.' + QString::number(pid);
    return out;
}

} // namespace

std::string signalName(int signal)
{
    if (const char* name = ::sigabbrev_np(signal))
        return std::string("SIG") + name;
    return "signal " + std::to_string(signal);
}

bool dumpsCore(int signal)
{
    switch (signal) {
    case SIGQUIT:
    case SIGILL:
    case SIGTRAP:
    case SIGABRT:
    case SIGBUS:
    case SIGFPE:
    case SIGSEGV:
    case SIGXCPU:
    case SIGXFSZ:
    case SIGSYS:
        return true;
    default:
        return false;
    }
}

struct Ending::State {
    Kind kind = Kind::notStarted;
    int code = 0;
    QString program;
    qint64 pid = 0;
    QString workingFolder;
    QString error;  // why it did not start
    QString core;   // its core dump, once found
    QString noCore; // why there is none
    bool coreLimitZero = false;
    std::shared_ptr<QTemporaryDir> folder; // keeps the core dumps written in it
    std::optional<std::string> backtrace;
};

namespace {

// The executable of the process whose core dump is `core`: the file its NT_FILE note maps
// at the program's entry point (AT_ENTRY in its NT_AUXV note). Not the file mapped lowest:
// where the kernel lays mappings out bottom-up (an unlimited stack size among the reasons),
// every library lies below the executable. Empty when the core does not tell (not a 64-bit
// ELF core, no such notes).
QString executableOf(const QString& core)
{
    QFile file(core);
    Elf64_Ehdr header {};
    if (!file.open(QIODevice::ReadOnly) || file.read(reinterpret_cast<char*>(&header), sizeof header) != sizeof header
        || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64
        || header.e_type != ET_CORE || header.e_phentsize != sizeof(Elf64_Phdr))
        return {};
    std::optional<quint64> entry;
    QByteArray mappings; // the NT_FILE note's description
    for (int i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment {};
        if (!file.seek(qint64(header.e_phoff + i * sizeof segment))
            || file.read(reinterpret_cast<char*>(&segment), sizeof segment) != sizeof segment)
            return {};
        if (segment.p_type != PT_NOTE || segment.p_filesz > 64 * 1024 * 1024 || !file.seek(qint64(segment.p_offset)))
            continue;
        const QByteArray notes = file.read(qint64(segment.p_filesz));
        const auto aligned = [](quint64 size) { return (size + 3) & ~quint64(3); };
        for (quint64 at = 0; at + sizeof(Elf64_Nhdr) <= quint64(notes.size());) {
            Elf64_Nhdr note {};
            std::memcpy(&note, notes.constData() + at, sizeof note);
            const quint64 descAt = at + sizeof note + aligned(note.n_namesz);
            const quint64 next = descAt + aligned(note.n_descsz);
            if (next > quint64(notes.size()))
                break;
            const char* desc = notes.constData() + descAt;
            if (note.n_type == NT_FILE && mappings.isEmpty()) {
                mappings = QByteArray(desc, qsizetype(note.n_descsz));
            } else if (note.n_type == NT_AUXV && !entry) {
                // Pairs of a type and a value, AT_NULL last.
                for (quint64 pair = 0; pair + 16 <= note.n_descsz; pair += 16) {
                    quint64 type = 0;
                    std::memcpy(&type, desc + pair, 8);
                    if (type == AT_NULL)
                        break;
                    if (type == AT_ENTRY) {
                        quint64 value = 0;
                        std::memcpy(&value, desc + pair + 8, 8);
                        entry = value;
                        break;
                    }
                }
            }
            at = next;
        }
    }
    // A count and a page size, then a start, an end and an offset for each mapping, then
    // their file names, each ended by a NUL.
    if (!entry || mappings.size() < 16)
        return {};
    const char* desc = mappings.constData();
    quint64 count = 0;
    std::memcpy(&count, desc, 8);
    if (count == 0 || count > quint64(mappings.size() - 16) / 24)
        return {};
    const char* name = desc + 16 + count * 24;
    const char* end = desc + mappings.size();
    for (quint64 m = 0; m < count && name < end; ++m) {
        quint64 start = 0;
        quint64 stop = 0;
        std::memcpy(&start, desc + 16 + m * 24, 8);
        std::memcpy(&stop, desc + 16 + m * 24 + 8, 8);
        const std::size_t length = ::strnlen(name, std::size_t(end - name));
        if (start <= *entry && *entry < stop)
            return QFile::decodeName(QByteArray(name, qsizetype(length)));
        name += length + 1;
    }
    return {};
}

// The backtrace of every thread of `program` in `core`, or why there is none. The core
// names its executable, which may be another than the program started (a shell that
// executed the program in its place).
std::string backtraceOf(const QString& started, const QString& core)
{
    const QString mapped = executableOf(core);
    const QString program = !mapped.isEmpty() && QFileInfo(mapped).isFile() ? mapped : started;
    const QString gdb = QStandardPaths::findExecutable(QStringLiteral("gdb"));
    if (gdb.isEmpty())
        return "(no backtrace: gdb is not installed (scripts/install-deps.sh installs it); the core dump is "
            + core.toStdString() + ")";
    QProcess reader;
    reader.setProcessChannelMode(QProcess::MergedChannels);
    reader.setStandardInputFile(QProcess::nullDevice());
    SuiteTestHelpers::diesWithThisProcess(reader);
    // No debug information is fetched from the network (debuginfod), none of the user's
    // gdb settings are read. Thread 1 (the one that took the signal) comes first, so that a
    // text cut at its end still holds it. Each thread's frames go on past `main` to the C
    // library's start: gdb stops at `main` by default where the program has no debug
    // information (the optimised build CI makes).
    reader.start(gdb, { QStringLiteral("-nx"), QStringLiteral("-batch"), QStringLiteral("-iex"),
                        QStringLiteral("set debuginfod enabled off"), QStringLiteral("-ex"), QStringLiteral("set pagination off"),
                        QStringLiteral("-ex"), QStringLiteral("set backtrace past-main on"),
                        QStringLiteral("-ex"), QStringLiteral("thread apply all -ascending bt"), program, core });
    // Generous: gdb reads the program's whole debug information, on a loaded machine too.
    if (!reader.waitForFinished(300000)) {
        reader.kill();
        reader.waitForFinished(5000);
        return "(no backtrace: gdb did not finish reading " + core.toStdString() + ")";
    }
    QStringList kept;
    for (const QString& line : QString::fromLocal8Bit(reader.readAll()).split(u'\n')) {
        if (line.startsWith(QLatin1String("[New LWP")) || line.startsWith(QLatin1String("[Thread debugging"))
            || line.startsWith(QLatin1String("Using host libthread_db")) || line.startsWith(QLatin1String("warning: Can't open file"))
            || line.startsWith(QLatin1String("warning: Section `.reg-xstate/")))
            continue;
        kept << line;
    }
    std::string text = kept.join(u'\n').trimmed().toStdString();
    constexpr std::size_t longest = 60000;
    if (text.size() > longest)
        text = text.substr(0, longest) + "\n[... the rest of the backtrace left out]";
    return text;
}

// Finds the core dump `state`'s process left (killed by a signal that dumps core), and keeps
// it under a name of its own.
void findCore(Ending::State& state)
{
    const CoreRule rule = coreRule();
    if (rule.piped) {
        const QString handler = rule.pattern.section(u' ', 0, 0);
        const QString coredumpctl = QStandardPaths::findExecutable(QStringLiteral("coredumpctl"));
        if (handler.endsWith(QLatin1String("systemd-coredump")) && QFileInfo(handler).isExecutable() && !coredumpctl.isEmpty()
            && state.folder) {
            const QString kept = state.folder->filePath(QStringLiteral("kept-core-%1").arg(state.pid));
            QProcess dump;
            dump.setProcessChannelMode(QProcess::MergedChannels);
            SuiteTestHelpers::diesWithThisProcess(dump);
            dump.start(coredumpctl, { QStringLiteral("--no-pager"), QStringLiteral("dump"), QStringLiteral("--output"), kept,
                                      QString::number(state.pid) });
            if (dump.waitForFinished(120000) && QFileInfo(kept).size() > 0) {
                state.core = kept;
                return;
            }
            state.noCore = QStringLiteral("this system hands core dumps to systemd-coredump, and coredumpctl did not give this one: ")
                + QString::fromLocal8Bit(dump.readAll()).trimmed();
            return;
        }
        state.noCore = QStringLiteral("this system hands core dumps to the program '%1'%2, which keeps them where the test "
                                      "support cannot read them back")
                           .arg(rule.pattern, QFileInfo(handler).isExecutable() ? QString() : QStringLiteral(" (not installed here)"));
        return;
    }
    if (state.coreLimitZero) {
        state.noCore = QStringLiteral("core dumps are off for the tests (RLIMIT_CORE's hard limit is 0)");
        return;
    }
    const QString wildcard = coreWildcard(rule, state.pid, state.code);
    const QFileInfo where(QDir(state.workingFolder), wildcard);
    const QDir folder = where.absoluteDir();
    const QStringList found = folder.entryList({ where.fileName() }, QDir::Files | QDir::System, QDir::Time);
    if (found.isEmpty()) {
        state.noCore = QStringLiteral("no core dump in %1 (the kernel's core_pattern is '%2')").arg(folder.path(), rule.pattern);
        return;
    }
    state.core = folder.filePath(found.first());
    // A later start in the same folder writes the same name: the dump is kept apart.
    if (state.folder && folder.path() == QDir(state.folder->path()).path()) {
        const QString kept = state.folder->filePath(QStringLiteral("kept-core-%1").arg(state.pid));
        if (QFile::rename(state.core, kept))
            state.core = kept;
    }
}

} // namespace

Ending::Kind Ending::kind() const
{
    return m_state ? m_state->kind : Kind::notStarted;
}

int Ending::code() const
{
    return m_state ? m_state->code : 0;
}

std::string Ending::summary() const
{
    const std::string name = m_state ? QFileInfo(m_state->program).fileName().toStdString() : std::string("the program");
    switch (kind()) {
    case Kind::notStarted:
        return "not started";
    case Kind::failedToStart:
        return name + " did not start: " + m_state->error.toStdString();
    case Kind::running:
        return name + " (pid " + std::to_string(m_state->pid) + ") still running";
    case Kind::exited:
        return name + " (pid " + std::to_string(m_state->pid) + ") exited with status " + std::to_string(code());
    case Kind::killed:
        return name + " (pid " + std::to_string(m_state->pid) + ") killed by " + signalName(code());
    }
    return {};
}

std::string Ending::describe() const
{
    std::string text = summary();
    if (kind() != Kind::killed || !dumpsCore(code()))
        return text;
    if (m_state->core.isEmpty())
        return text + " (no backtrace: " + m_state->noCore.toStdString() + ")";
    if (!m_state->backtrace)
        m_state->backtrace = backtraceOf(m_state->program, m_state->core);
    return text + "; the backtrace of its core dump:\n" + *m_state->backtrace;
}

void PrintTo(const Ending& ending, std::ostream* out)
{
    *out << ending.describe();
}

ExitStatus::ExitStatus(Ending ending)
    : std::optional<int>(ending.exited() ? std::optional<int>(ending.code()) : std::nullopt)
    , m_ending(std::move(ending))
{
}

void PrintTo(const ExitStatus& status, std::ostream* out)
{
    *out << status.ending().describe();
}

Watch::Watch()
    : m_folder(std::make_shared<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tavrel-program-XXXXXX")))
    , m_context(std::make_unique<QObject>())
{
    // A program run as another user writes its core dump here too.
    QFile::setPermissions(m_folder->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                                | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
}

Watch::~Watch() = default;

void Watch::start(QProcess& process, const QString& program, const QStringList& arguments)
{
    m_last = std::make_shared<Ending::State>();
    m_last->program = program;
    m_last->folder = m_folder;
    rlimit core {};
    m_last->coreLimitZero = ::getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_max == 0;
    const QString ownFolder = process.workingDirectory();
    m_last->workingFolder = ownFolder.isEmpty() ? m_folder->path() : ownFolder;
    if (ownFolder.isEmpty()) {
        // What an earlier start left under the kernel's name is not this start's.
        QDir folder(m_folder->path());
        for (const QString& name : folder.entryList(QDir::Files | QDir::System))
            if (!name.startsWith(QLatin1String("kept-core-")))
                folder.remove(name);
        process.setWorkingDirectory(m_folder->path());
    }
    const std::function<void()> before = process.childProcessModifier();
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([before, parent] {
        if (before)
            before();
        rlimit limit {};
        if (::getrlimit(RLIMIT_CORE, &limit) == 0) {
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_CORE, &limit);
        }
        SuiteTestHelpers::diesWithParent(parent);
    });
    process.start(program, arguments);
    process.setChildProcessModifier(before);
    process.setWorkingDirectory(ownFolder);
    m_last->pid = process.processId();
    if (m_watched != &process) {
        m_watched = &process;
        QObject::connect(&process, &QProcess::finished, m_context.get(), [this, &process](int code, QProcess::ExitStatus status) {
            if (status != QProcess::CrashExit || !dumpsCore(code))
                return;
            const std::string text = ending(process).describe();
            std::fprintf(stderr, "[test support] %s\n", text.c_str());
            std::fflush(stderr);
        });
    }
}

void Watch::settle(const QProcess& process)
{
    Ending::State& state = *m_last;
    if (state.kind == Ending::Kind::exited || state.kind == Ending::Kind::killed || state.kind == Ending::Kind::failedToStart)
        return;
    if (process.state() != QProcess::NotRunning) {
        state.kind = Ending::Kind::running;
        return;
    }
    if (process.error() == QProcess::FailedToStart) {
        state.kind = Ending::Kind::failedToStart;
        state.error = process.errorString();
        return;
    }
    state.code = process.exitCode();
    if (process.exitStatus() == QProcess::NormalExit) {
        state.kind = Ending::Kind::exited;
        return;
    }
    state.kind = Ending::Kind::killed;
    if (dumpsCore(state.code))
        findCore(state);
}

Ending Watch::ending(const QProcess& process)
{
    Ending ending;
    if (!m_last || m_watched != &process)
        return ending;
    settle(process);
    ending.m_state = m_last;
    return ending;
}

} // namespace ProgramEnd
