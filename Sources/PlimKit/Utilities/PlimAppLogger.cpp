/*
 * Writes log entries as one JSON object per line to a private file per application, with a
 * redacted copy to syslog, and reads them back. PlimAppLogger::log builds an entry, redacts its
 * message, mirrors it, then under the logger's mutex checks the folder, rotates by size and
 * appends. recentEntries walks the current file backwards and is the source of exportPlainText.
 * The redaction rules, the syslog ident and the write-failure switch are shared by all loggers in
 * the process, while the file and its mutex belong to one logger. A failed file write is reported
 * on stderr and not to the caller.
 */
#include "PlimAppLogger.h"

#include "PlimDate.h"
#include "PlimFileIO.h"
#include "PlimJSON.h"
#include "PlimPaths.h"
#include "PlimTextUtils.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <set>
#include <string>

// ---------------------------------------------------------------------------------------
// Levels and entries

QString toString(PlimLogLevel level)
{
    switch (level) {
    case PlimLogLevel::debug:
        return QStringLiteral("debug");
    case PlimLogLevel::info:
        return QStringLiteral("info");
    case PlimLogLevel::warn:
        return QStringLiteral("warn");
    case PlimLogLevel::error:
        return QStringLiteral("error");
    }
    // Reached only for a value outside the cases above; the result is then a null string.
    return {};
}

// The match is exact and case-sensitive: "warn" is found, while "WARN", as plimLogLevelLabel
// writes it, gives nullopt.
template <>
std::optional<PlimLogLevel> fromString<PlimLogLevel>(const QString& rawValue)
{
    for (PlimLogLevel level : allCases<PlimLogLevel>()) {
        if (toString(level) == rawValue) {
            return level;
        }
    }
    return std::nullopt;
}

template <>
const QList<PlimLogLevel>& allCases<PlimLogLevel>()
{
    static const QList<PlimLogLevel> cases {PlimLogLevel::debug, PlimLogLevel::info, PlimLogLevel::warn,
                                            PlimLogLevel::error};
    return cases;
}

QString plimLogLevelLabel(PlimLogLevel level)
{
    return toString(level).toUpper();
}

// The keys must stay the same as those fromJson reads, or lines already on disk can no longer be
// decoded.
QJsonObject PlimLogEntry::toJson() const
{
    return QJsonObject {
        {QStringLiteral("build"), build},
        {QStringLiteral("category"), category},
        {QStringLiteral("id"), id},
        {QStringLiteral("level"), toString(level)},
        {QStringLiteral("message"), message},
        {QStringLiteral("timestamp"), timestamp},
        {QStringLiteral("version"), version},
    };
}

std::optional<PlimLogEntry> PlimLogEntry::fromJson(const QJsonObject& object)
{
    PlimJsonReader reader(object);
    PlimLogEntry entry;
    entry.id = reader.string(QStringLiteral("id"));
    entry.timestamp = reader.string(QStringLiteral("timestamp"));
    entry.level = reader.enumeration<PlimLogLevel>(QStringLiteral("level"), &fromString<PlimLogLevel>);
    entry.category = reader.string(QStringLiteral("category"));
    entry.message = reader.string(QStringLiteral("message"));
    entry.version = reader.string(QStringLiteral("version"));
    entry.build = reader.string(QStringLiteral("build"));
    // Checked once after all the reads, so an entry with a field the reader rejects is dropped
    // whole instead of being returned half filled.
    if (!reader.ok()) {
        return std::nullopt;
    }
    return entry;
}

std::optional<QByteArray> PlimLogEntry::encodedLine() const
{
    PlimJSON::WriteOptions options;
    options.escapeSlashes = true;
    auto encoded = PlimJSON::write(toJson(), options);
    if (!encoded) {
        return std::nullopt;
    }
    // recentEntries splits the file at this byte, so the object itself must stay on one line; a
    // line break inside a message is held as a JSON escape.
    encoded->append('\n');
    return std::move(*encoded);
}

// Takes the line without its line break. Text that is not a JSON object gives nullopt, which lets
// recentEntries pass over a damaged line and go on.
std::optional<PlimLogEntry> PlimLogEntry::decodeLine(QByteArrayView line)
{
    auto object = PlimJSON::parseObject(line.toByteArray());
    if (!object) {
        return std::nullopt;
    }
    return fromJson(*object);
}

// ---------------------------------------------------------------------------------------
// Redaction

namespace {

const QString redactedValue = QStringLiteral("[REDACTED]");
const QString redactedKey = QStringLiteral("[REDACTED_KEY]");

// The assignment rule lists four groups because its value may stand in escaped, double or single
// quotes or be bare, and just one of these alternatives takes part in a match.
struct RedactionRule {
    QRegularExpression pattern;
    QString replacement;
    // The capture groups that hold the secret; the first one that matched is replaced,
    // everything else of the match (keywords, separators, quotes) stays.
    QList<int> valueGroups;
};

const std::vector<RedactionRule>& redactionRules()
{
    // A value in quotes runs to its closing quote (spaces included); a bare value ends at
    // white space, a comma, a semicolon or a quote. The quoted forms also cover JSON that
    // was itself escaped into a string (\"password\":\"...\"). An empty quoted value
    // matches too, so that nothing of its quotes is taken for a bare value.
    static const QString assignedValue = QStringLiteral(
        R"((?:\\"((?:[^"\\]|\\[^"])*)|"((?:[^"\\]|\\.)*)|'([^']*)|([^\s,;"']+)))");
    // An optional quote, with or without a backslash before it, so that a key such as "password"
    // in JSON may be closed before its colon.
    static const QString quote = QStringLiteral(R"((?:\\?["'])?)");
    // With Unicode properties, \b counts accented letters as part of a word and \s also takes in
    // spaces such as the no-break space.
    const auto options = QRegularExpression::UseUnicodePropertiesOption;
    // Never destroyed: a logger is used through the destructors of other statics.
    static const auto* rules = new std::vector<RedactionRule> {
        // Bearer tokens, base64 and URL-safe alphabets alike.
        {QRegularExpression(QStringLiteral(R"((?i)(bearer\s+)([A-Za-z0-9._~+/=\-]{8,}))"), options),
         redactedValue, {2}},
        // Authorization headers of any scheme (Basic, Digest, ...), plain or quoted.
        {QRegularExpression(QStringLiteral(R"((?i)(\bauthorization\b)") + quote
                                + QStringLiteral(R"(\s*[=:]\s*)") + quote
                                + QStringLiteral(R"()\s*(?:[A-Za-z][A-Za-z0-9\-]*\s+)?([^\s,;"'\\]+))"),
                            options),
         redactedValue, {2}},
        // OpenAI-style secret keys.
        {QRegularExpression(QStringLiteral(R"(\b(sk-[A-Za-z0-9_\-]{10,})\b)"), options), redactedKey, {1}},
        // Google API keys.
        {QRegularExpression(QStringLiteral(R"(\b(AIza[0-9A-Za-z\-_]{16,})\b)"), options), redactedKey, {1}},
        // Assignments of keys, tokens, secrets and passwords, bare or quoted (JSON).
        {QRegularExpression(QStringLiteral(R"((?i)((?:api[_\-]?key|token|secret|password))") + quote
                                + QStringLiteral(R"(\s*[=:]\s*))") + assignedValue,
                            options),
         redactedValue, {2, 3, 4, 5}},
    };
    return *rules;
}

// Copies the text between secrets unchanged and puts the marker in place of each secret. For
// "token=abc x" the value spans 6 to 9: "token=" is copied, the marker added, copied becomes 9,
// and " x" follows after the loop.
QString applyRule(const QString& text, const RedactionRule& rule)
{
    // A rule whose pattern does not compile leaves the text as it is, and the other rules still
    // run.
    if (!rule.pattern.isValid()) {
        return text;
    }
    QRegularExpressionMatchIterator it = rule.pattern.globalMatch(text);
    if (!it.hasNext()) {
        return text;
    }
    QString result;
    result.reserve(text.size());
    // An offset into the original text, not into result, whose length differs as soon as a marker
    // has been put in.
    qsizetype copied = 0;
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        for (int group : rule.valueGroups) {
            const qsizetype start = match.capturedStart(group);
            // A group that took no part has start -1. An empty value such as password="" has
            // length 0 and stays as it is, since there is nothing to hide.
            if (start >= 0 && match.capturedLength(group) > 0) {
                result.append(QStringView(text).mid(copied, start - copied));
                result.append(rule.replacement);
                copied = match.capturedEnd(group);
                break;
            }
        }
    }
    result.append(QStringView(text).mid(copied));
    return result;
}

// ---------------------------------------------------------------------------------------
// System log mirror

// syslog keeps the ident pointer it is given, so every ident lives for the whole process.
void writeToSystemLog(const QByteArray& ident, int priority, const QByteArray& line)
{
    // Never destroyed, as the idents: a logger is used through the destructors of other statics.
    static auto* mutex = new std::mutex;
    // A set keeps its elements in place when others are added, so the c_str() pointers handed to
    // openlog stay valid.
    static auto* idents = new std::set<std::string>;
    static const char* currentIdent = nullptr;
    // Held through both openlog and syslog, so that another thread cannot switch the ident in
    // between and have this line logged under its name.
    std::lock_guard lock(*mutex);
    const char* stable = idents->emplace(ident.constData(), static_cast<size_t>(ident.size())).first->c_str();
    // Comparing pointers is enough, because equal idents lead to the same set element. openlog
    // runs again only when a different logger wrote last.
    if (stable != currentIdent) {
        ::openlog(stable, LOG_PID, LOG_USER);
        currentIdent = stable;
    }
    ::syslog(priority, "%s", line.constData());
}

// Relaxed order is enough, as the flag guards no other data.
std::atomic<bool> reportsWriteFailures { true };

void reportWriteFailure(const QString& appName, const QString& description)
{
    if (!reportsWriteFailures.load(std::memory_order_relaxed)) {
        return;
    }
    // Both values are filled in by one arg call, so a "%2" inside the application name is not
    // taken for a placeholder.
    const QByteArray line = QStringLiteral("[PlimAppLogger:%1] write failed: %2\n").arg(appName, description).toUtf8();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}

QString errnoText(int error)
{
    return qt_error_string(error);
}

// The numbers of the rotated files present in `directory` (name "<base>.<n>", n >= 1 in
// plain decimal), up to `maximum`, highest first.
std::vector<std::int64_t> rotatedNumbers(const QString& directory, const QString& baseName, std::int64_t maximum)
{
    std::vector<std::int64_t> numbers;
    const QString prefix = baseName + QLatin1Char('.');
    const QStringList names = QDir(directory).entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const QString suffix = name.mid(prefix.size());
        bool ok = false;
        const qlonglong number = suffix.toLongLong(&ok);
        // The number must turn back into the same suffix, since callers rebuild the name with
        // rotatedLogFile. "02" parses as 2 but is refused, as the rebuilt name would be that of
        // another file. Numbers above maximum are left out, so neither rotation nor clear touches
        // those files.
        if (ok && number >= 1 && number <= maximum && QString::number(number) == suffix) {
            numbers.push_back(number);
        }
    }
    // rotateIfNeeded relies on this order: each file moves up into a number that has just been
    // vacated.
    std::sort(numbers.begin(), numbers.end(), std::greater<>());
    return numbers;
}

void openFolder(const QString& folder)
{
    // QDesktopServices needs a QGuiApplication; a process with only a core application starts
    // xdg-open instead.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    } else {
        QProcess::startDetached(QStringLiteral("xdg-open"), {folder});
    }
}

// Asks the desktop's file manager (org.freedesktop.FileManager1) to show the file selected;
// where no file manager answers, the folder is opened instead. Runs on the main thread and
// never waits for the answer.
void revealOnMainThread(const QString& path, bool selectFile)
{
    const QString folder = selectFile ? QFileInfo(path).absolutePath() : path;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!selectFile || !bus.isConnected()) {
        openFolder(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of URIs, not paths, and a startup id, which is left empty here.
    call << QStringList {QUrl::fromLocalFile(path).toString()} << QString();
    // The application is the parent, so a watcher still waiting at exit is destroyed with it. With
    // no answer in 5000 ms the call finishes as an error.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), QCoreApplication::instance());
    // The folder is captured by value, because this function has returned long before the answer
    // comes.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [folder](QDBusPendingCallWatcher* finished) {
        if (finished->isError()) {
            openFolder(folder);
        }
        // Deleted later rather than at once, since this runs inside the watcher's own signal.
        finished->deleteLater();
    });
}

// May be called from any thread: the work is queued to the application's thread and needs its
// event loop to run. True means the call was queued, not that a window was shown; without an
// application object the result is false.
bool defaultReveal(const QString& path, bool selectFile)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) {
        return false;
    }
    return QMetaObject::invokeMethod(application, [path, selectFile] { revealOnMainThread(path, selectFile); },
                                     Qt::QueuedConnection);
}

} // namespace

// Applies to every logger in the process, not to a single one.
void PlimAppLogger::setReportsWriteFailures(bool enabled)
{
    reportsWriteFailures.store(enabled, std::memory_order_relaxed);
}

QString PlimAppLogger::redactSecrets(const QString& text)
{
    QString result = text;
    // Each rule works on the result of the one before, so order shows in the output.
    // "api_key=sk-abcdefghijk" first becomes "api_key=[REDACTED_KEY]", then the assignment rule
    // takes that marker as the value and leaves "api_key=[REDACTED]".
    for (const RedactionRule& rule : redactionRules()) {
        result = applyRule(result, rule);
    }
    return result;
}

// ---------------------------------------------------------------------------------------
// Logger

QString PlimAppLogger::slug(const QString& appName)
{
    // "Plim Suite" becomes "plim-suite". The result is the base of the log file name and the end
    // of the syslog ident, so changing this rule makes a logger lose sight of its existing files.
    QString slug = appName.toLower();
    slug.replace(QLatin1Char(' '), QLatin1Char('-'));
    return slug;
}

// Returns the one logger for this exact name, creating it on the first call. A versionProvider
// given on a later call for the same name is ignored. The reference stays valid when the hash
// grows, since the hash holds only pointers.
PlimAppLogger& PlimAppLogger::shared(const QString& appName, VersionProvider versionProvider)
{
    // Loggers live for the whole process (also through the destructors of other statics),
    // so the registry and its mutex, and what a logger uses to log, are never destroyed.
    static auto* mutex = new std::mutex;
    static auto* registry = new QHash<QString, PlimAppLogger*>();
    std::lock_guard lock(*mutex);
    auto it = registry->find(appName);
    if (it == registry->end()) {
        // Default folder, 2 MiB per file and five rotated files.
        it = registry->insert(appName, new PlimAppLogger(appName, std::nullopt, 2 * 1024 * 1024, 5,
                                                        std::move(versionProvider)));
    }
    return **it;
}

// The limits have floors. A size of 0 would rotate before each write to an existing file, so it
// becomes 4096, and at least one rotated file is kept because rotation moves the current file to
// ".1". The slug is taken from m_appName, as the parameter has been moved from by then.
PlimAppLogger::PlimAppLogger(QString appName, std::optional<QString> directory, std::uint64_t maxFileBytes,
                             std::int64_t maxRotatedFiles, VersionProvider versionProvider)
    : m_appName(std::move(appName))
    , m_slug(slug(m_appName))
    , m_maxFileBytes(std::max<std::uint64_t>(maxFileBytes, 4096))
    , m_maxRotatedFiles(std::max<std::int64_t>(maxRotatedFiles, 1))
    , m_versionProvider(std::move(versionProvider))
{
    m_logDirectory = directory ? *directory : PlimPaths::korvahnPath({m_appName, QStringLiteral("logs")});
    m_currentLogFile = QDir(m_logDirectory).filePath(m_slug + QStringLiteral(".log"));
    // The encoded path is kept for the POSIX calls made on each write.
    m_currentLogFileNative = QFile::encodeName(m_currentLogFile);
    m_syslogIdent = (QStringLiteral("com.korvahn.") + m_slug).toUtf8();
    // log calls the provider without a check, and calling an empty std::function throws.
    if (!m_versionProvider) {
        m_versionProvider = [] { return PlimAppVersion::current(QStringLiteral("1.0.0"), QStringLiteral("100")); };
    }
}

QString PlimAppLogger::rotatedLogFile(std::int64_t index) const
{
    return m_currentLogFile + QLatin1Char('.') + QString::number(index);
}

void PlimAppLogger::mirrorToSystemLog(PlimLogLevel level, const QString& category, const QString& message) const
{
    int priority = LOG_INFO;
    switch (level) {
    case PlimLogLevel::debug:
        priority = LOG_DEBUG;
        break;
    case PlimLogLevel::info:
        priority = LOG_INFO;
        break;
    case PlimLogLevel::warn:
    case PlimLogLevel::error:
        priority = LOG_ERR;
        break;
    }
    // setlogmask(0) returns the mask without changing it. A masked priority returns here, before
    // the text is converted and the shared mutex taken.
    if (!(LOG_MASK(priority) & ::setlogmask(0))) {
        return;
    }
    const QByteArray line = (QLatin1Char('[') + category + QStringLiteral("] ") + message).toUtf8();
    writeToSystemLog(m_syslogIdent, priority, line);
}

// The version, the redaction and the syslog copy are done before m_mutex is taken, so the provider
// runs outside the lock. It is asked again for each entry, and must not log through this logger,
// or the calls would never end.
void PlimAppLogger::log(PlimLogLevel level, const QString& category, const QString& message)
{
    const PlimAppVersion version = m_versionProvider();
    PlimLogEntry entry;
    entry.id = PlimTextUtils::uuidString(PlimTextUtils::newUuid());
    entry.timestamp = PlimDate::toIso8601WithMilliseconds(QDateTime::currentDateTimeUtc());
    entry.level = level;
    entry.category = category;
    entry.message = redactSecrets(message);
    entry.version = version.shortVersion;
    entry.build = version.buildNumber;

    // Comes before any file work, so the entry still goes to the system log when the folder or the
    // file cannot be written. It is given the redacted text, not the caller's message.
    mirrorToSystemLog(level, category, entry.message);

    // Covers the size check, rotation and append as one step; otherwise two threads could both see
    // a full file and rotate twice.
    std::lock_guard lock(m_mutex);
    // The folder is made (private) on the first write and whenever the current file is
    // missing, since the folder may have been deleted meanwhile.
    struct stat current {};
    const bool fileExists = ::stat(m_currentLogFileNative.constData(), &current) == 0;
    // In the usual case, file present and folder checked before, this costs only the stat call.
    if (!fileExists || !m_directoryReady) {
        if (!PlimFileIO::ensurePrivateDirectory(m_logDirectory)) {
            reportWriteFailure(m_appName,
                               QStringLiteral("cannot create folder %1: %2").arg(m_logDirectory, errnoText(errno)));
            return;
        }
        m_directoryReady = true;
    }
    // The size comes from the stat above; a missing file has nothing to rotate.
    if (fileExists) {
        rotateIfNeeded(static_cast<std::uint64_t>(current.st_size));
    }
    const std::optional<QByteArray> line = entry.encodedLine();
    if (!line) {
        reportWriteFailure(m_appName, QStringLiteral("the entry could not be encoded"));
        return;
    }
    QString failure;
    if (!append(*line, failure)) {
        reportWriteFailure(m_appName, failure);
    }
}

// Opens the file anew for each entry, so after a rotation or clear the next write simply creates a
// fresh one. On failure it returns false with the reason in failure; part of the line may already
// be on disk.
bool PlimAppLogger::append(const QByteArray& line, QString& failure)
{
    const int fd = ::open(m_currentLogFileNative.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
        failure = errnoText(errno);
        return false;
    }
    // A file left readable by others (an older build, a copy) is made private again.
    struct stat info {};
    // 077 selects the group and other bits: mode 0644 gives 044 and is reset, 0600 gives 0 and is
    // left alone.
    if (::fstat(fd, &info) == 0 && (info.st_mode & 077) != 0) {
        ::fchmod(fd, 0600);
    }
    const char* cursor = line.constData();
    qsizetype left = line.size();
    // write may take only part of the data. If 100 of 300 bytes are written, the cursor moves on
    // by 100 and the loop goes on with 200.
    while (left > 0) {
        const ssize_t written = ::write(fd, cursor, static_cast<size_t>(left));
        if (written < 0) {
            // A signal interrupted the call before anything was written, so the same bytes are
            // tried again.
            if (errno == EINTR) {
                continue;
            }
            // Read before the close below, which may change errno.
            failure = errnoText(errno);
            ::close(fd);
            return false;
        }
        cursor += written;
        left -= written;
    }
    ::close(fd);
    return true;
}

void PlimAppLogger::rotateIfNeeded(std::uint64_t currentSize)
{
    // Tested before the new line is added, so a file just under the limit still takes one more
    // entry and may end slightly above it.
    if (currentSize < m_maxFileBytes) {
        return;
    }
    const QString baseName = m_slug + QStringLiteral(".log");
    // Only the rotated files that exist are touched, so a large count costs nothing.
    const std::vector<std::int64_t> present = rotatedNumbers(m_logDirectory, baseName, m_maxRotatedFiles);
    // With a maximum of 5 and files 1, 2 and 5 present, 5 is deleted, 2 becomes 3, 1 becomes 2,
    // and the current file then becomes 1. Going upwards instead, renaming 1 to 2 would overwrite
    // the old 2.
    for (std::int64_t number : present) {
        if (number == m_maxRotatedFiles) {
            QFile::remove(rotatedLogFile(number));
        } else {
            ::rename(QFile::encodeName(rotatedLogFile(number)).constData(),
                     QFile::encodeName(rotatedLogFile(number + 1)).constData());
        }
    }
    ::rename(m_currentLogFileNative.constData(), QFile::encodeName(rotatedLogFile(1)).constData());
}

// Returns the newest entries first, and reads only the current file: right after a rotation the
// result may be short although older entries exist in the rotated files.
QList<PlimLogEntry> PlimAppLogger::recentEntries(std::int64_t limit, PlimLogLevel minimumLevel) const
{
    QList<PlimLogEntry> entries;
    if (limit <= 0) {
        return entries;
    }
    QByteArray content;
    {
        // Held only while the bytes are read; decoding below works on the copy and does not hold
        // up threads that log.
        std::lock_guard lock(m_mutex);
        QFile file(m_currentLogFile);
        if (!file.open(QIODevice::ReadOnly)) {
            return entries;
        }
        // The current file is rotated near maxFileBytes; should something else have grown
        // it far beyond that, only its newest part is read.
        // (The limit is clamped before doubling, so a huge limit cannot wrap around.)
        const std::uint64_t limit = std::min<std::uint64_t>(m_maxFileBytes, 128ULL * 1024 * 1024);
        // Twice the clamped file limit, but at least 8 MiB. The 2 MiB default gives 4 MiB and so
        // is raised to 8; the largest possible cap is 256 MiB.
        const qint64 cap = static_cast<qint64>(std::max<std::uint64_t>(limit * 2, 8 * 1024 * 1024));
        const qint64 size = file.size();
        if (size > cap) {
            file.seek(size - cap);
            content = file.read(cap);
            // Reading from the middle most likely starts inside a line, so everything up to the
            // first line break is dropped; with no break at all nothing usable is left.
            const qsizetype firstBreak = content.indexOf('\n');
            content.remove(0, firstBreak < 0 ? content.size() : firstBreak + 1);
        } else {
            content = file.readAll();
        }
    }
    // Walks from the end, one line at a time. For "A\nB\n" end starts at 4 and finds an empty
    // piece, then end 3 gives "B" and end 1 gives "A". The end > 0 test also keeps end - 1 from
    // becoming -1, which lastIndexOf takes as the last position.
    qsizetype end = content.size();
    while (end > 0) {
        const qsizetype lineBreak = content.lastIndexOf('\n', end - 1);
        const qsizetype start = lineBreak + 1;
        if (end > start) {
            const std::optional<PlimLogEntry> entry =
                PlimLogEntry::decodeLine(QByteArrayView(content.constData() + start, end - start));
            // Damaged lines and those below the minimum level are skipped and do not count towards
            // the limit.
            if (entry && entry->level >= minimumLevel) {
                entries.append(*entry);
                if (entries.size() >= limit) {
                    break;
                }
            }
        }
        if (lineBreak < 0) {
            break;
        }
        end = lineBreak;
    }
    return entries;
}

QString PlimAppLogger::exportPlainText(std::int64_t limit, PlimLogLevel minimumLevel) const
{
    const QList<PlimLogEntry> entries = recentEntries(limit, minimumLevel);
    QStringList lines;
    lines.reserve(entries.size());
    // Entries arrive newest first and are turned round here, so the text reads from oldest to
    // newest. A line looks like "[time] [WARN] [v1.0.0#100] [category] message"; a message with
    // line breaks spreads over several lines.
    for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
        lines.append(QLatin1Char('[') + it->timestamp + QStringLiteral("] [") + plimLogLevelLabel(it->level)
                     + QStringLiteral("] [v") + it->version + QLatin1Char('#') + it->build + QStringLiteral("] [")
                     + it->category + QStringLiteral("] ") + it->message);
    }
    return lines.join(QLatin1Char('\n'));
}

// Takes the same mutex as log, so no entry is written halfway through. The next log call finds the
// file missing, checks the folder again and starts a new file.
void PlimAppLogger::clear()
{
    std::lock_guard lock(m_mutex);
    QFile::remove(m_currentLogFile);
    for (std::int64_t number : rotatedNumbers(m_logDirectory, m_slug + QStringLiteral(".log"), m_maxRotatedFiles)) {
        QFile::remove(rotatedLogFile(number));
    }
}

bool PlimAppLogger::revealInFinder() const
{
    return revealInFinder(defaultReveal);
}

// The reveal function gets a path and whether to select it as a file; its result is passed on
// unchanged.
bool PlimAppLogger::revealInFinder(const std::function<bool(const QString&, bool)>& reveal) const
{
    // Made first, so that there is a folder to open even before anything was logged.
    PlimFileIO::ensurePrivateDirectory(m_logDirectory);
    if (QFileInfo::exists(m_currentLogFile)) {
        return reveal(m_currentLogFile, true);
    }
    return reveal(m_logDirectory, false);
}
