// The probe that finds why a write of the settings failed leaves nothing another program or
// a person could meet: it never gives a file a name in the settings folder, not even for the
// moment it lives, and where the file system reserves room it writes no byte to take it.
// Each failing write is watched as it happens: the folder's new names through inotify, the
// bytes this process wrote through /proc/self/io.
#include "PlimPaths.h"
#include "ProcessIo.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <optional>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// XDG_CONFIG_HOME in a fresh folder while it lives, its settings folder a tmpfs of `size`
// and 32 inodes (mounted() is false where this process may not mount one).
class SettingsOnTmpfs {
public:
    explicit SettingsOnTmpfs(const char* size)
    {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_root));
        const QByteArray options = QByteArray("mode=0700,nr_inodes=32,size=") + size;
        m_mounted = QDir().mkpath(folder()) && ::mount("tmpfs", native().constData(), "tmpfs", 0, options.constData()) == 0;
    }
    ~SettingsOnTmpfs()
    {
        if (m_mounted)
            ::umount2(native().constData(), MNT_DETACH);
        qputenv("XDG_CONFIG_HOME", m_saved);
    }
    bool mounted() const { return m_mounted; }
    QString folder() const { return m_root + QStringLiteral("/Korvahn"); }

    // Fills it, then frees `bytes` and `inodes` files again.
    void fillLeaving(qint64 bytes, int inodes)
    {
        const QByteArray filler = QFile::encodeName(folder() + QStringLiteral("/filler"));
        const int file = ::open(filler.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        const QByteArray block(4096, 'x');
        while (file >= 0 && ::write(file, block.constData(), size_t(block.size())) > 0) {
        }
        ::close(file);
        int made = 0;
        while (true) {
            const int empty = ::open(QFile::encodeName(folder() + QStringLiteral("/inode-%1").arg(made)).constData(),
                                     O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
            if (empty < 0)
                break;
            ::close(empty);
            ++made;
        }
        struct stat seen {};
        ASSERT_EQ(::stat(filler.constData(), &seen), 0);
        ASSERT_EQ(::truncate(filler.constData(), std::max<qint64>(0, qint64(seen.st_size) - bytes)), 0);
        for (int number = 0; number < std::min(inodes, made); ++number)
            QFile::remove(folder() + QStringLiteral("/inode-%1").arg(number));
    }

private:
    QByteArray native() const { return QFile::encodeName(folder()); }
    QByteArray m_saved = qgetenv("XDG_CONFIG_HOME");
    QString m_root = TestEnvironment::makeTempDirectory(QStringLiteral("config"));
    bool m_mounted = false;
};

// The names made in `folder` (created, or moved in) from its construction on.
class NamesMadeIn {
public:
    explicit NamesMadeIn(const QString& folder) : m_inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        m_watching = m_inotify >= 0 && ::inotify_add_watch(m_inotify, QFile::encodeName(folder).constData(), IN_CREATE | IN_MOVED_TO) >= 0;
    }
    ~NamesMadeIn()
    {
        if (m_inotify >= 0)
            ::close(m_inotify);
    }
    bool watching() const { return m_watching; }
    // Every name made so far, in order; false where events were lost.
    bool take(QStringList& names)
    {
        alignas(inotify_event) char buffer[64 * 1024];
        for (ssize_t got; (got = ::read(m_inotify, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (event->mask & IN_Q_OVERFLOW)
                    return false;
                if (event->len > 0)
                    names << QFile::decodeName(event->name);
                at += sizeof(inotify_event) + event->len;
            }
        }
        return errno == EAGAIN;
    }

private:
    int m_inotify;
    bool m_watching = false;
};

// The bytes this process has handed to write() and its kind so far, all threads together.
std::optional<qint64> bytesWritten()
{
    return ProcessIo::bytesWritten(ProcessIo::Of::thisProcess);
}

// A settings file name one character too long for QSettings' lock beside it (".lock" takes the
// name past the 255 bytes a folder entry may have): QSettings refuses the write before it makes
// or writes anything, and the probe, which needs no name, finds no reason.
QString appNameTooLongForALock()
{
    return QString(255 - int(std::strlen(".conf")) - int(std::strlen(".lock")) + 1, u'n');
}

// Failing writes of the settings make no name in the settings folder: the probe run after
// each has none. The names the folder gets are the settings file's own lock, for the writes
// that get as far as taking it.
TEST(PlimUserDefaultsProbe, AFailingWriteMakesNoNamedFileInTheSettingsFolder)
{
    struct Case {
        const char* what;
        bool tooLongForALock;
        PlimPaths::UserDefaultsFailure failure;
    };
    const QList<Case> cases {
        { "its disk with room for a block, not for the file", false, PlimPaths::UserDefaultsFailure::full },
        { "a name too long for the settings' lock", true, PlimPaths::UserDefaultsFailure::unknown },
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SettingsOnTmpfs home("256k");
        if (!home.mounted()) {
            std::cout << "not checked: " << c.what << " (no tmpfs can be mounted here)" << std::endl;
            continue;
        }
        const QString app = c.tooLongForALock ? appNameTooLongForALock() : QStringLiteral("Probe Name Check %1").arg(++number);
        const QString name = app + QStringLiteral(".conf");
        if (!c.tooLongForALock) {
            // A file of 48 KiB where the disk keeps 16 KiB free.
            QByteArray before = "[General]\ncom.korvahn.theme=light\n";
            for (int line = 0; line < 48; ++line)
                before += "com.korvahn.padding" + QByteArray::number(line) + '=' + QByteArray(1000, 'x') + '\n';
            QFile file(home.folder() + QLatin1Char('/') + name);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(before) == before.size());
            file.close();
            home.fillLeaving(16 * 1024, 4);
        }
        NamesMadeIn made(home.folder());
        ASSERT_TRUE(made.watching());

        constexpr int writes = 6;
        for (int write = 0; write < writes; ++write) {
            const auto defaults = PlimPaths::userDefaults(app);
            defaults->setValue(QStringLiteral("com.korvahn.theme"), QStringLiteral("theme %1").arg(write));
            defaults->sync();
            ASSERT_NE(defaults->status(), QSettings::NoError) << "the write itself fails";
        }
        ASSERT_EQ(PlimPaths::userDefaultsFailure(app), std::optional(c.failure)) << "the probe ran";
        QStringList names;
        ASSERT_TRUE(made.take(names)) << "inotify lost events";
        names.removeAll(name + QStringLiteral(".lock"));
        EXPECT_TRUE(names.isEmpty()) << names.join(u' ').toStdString();
    }
}

// Where the file system reserves room (a tmpfs does), the probe takes the room a failing
// write needed without writing it: the bytes this process writes during the failing write
// are not near the size of the change. QSettings refuses that write before it writes (a name
// too long for its lock), and the probe finds the folder has room.
TEST(PlimUserDefaultsProbe, TheProbeReservesItsRoomWithoutWritingIt)
{
    SettingsOnTmpfs home("64m");
    if (!home.mounted()) {
        std::cout << "not checked: no tmpfs can be mounted here" << std::endl;
        return;
    }
    const QString app = appNameTooLongForALock();
    const qint64 changed = 768 * 1024;
    ASSERT_TRUE(bytesWritten().has_value()) << "no /proc/self/io";
    qint64 written = 0;
    {
        const auto defaults = PlimPaths::userDefaults(app);
        defaults->setValue(QStringLiteral("com.korvahn.notes"), QString(changed, u'n'));
        const qint64 before = *bytesWritten();
        defaults->sync();
        ASSERT_NE(defaults->status(), QSettings::NoError) << "the write itself fails";
        // Probed as the settings go.
        written -= before;
    }
    written += *bytesWritten();
    ASSERT_EQ(PlimPaths::userDefaultsFailure(app), std::optional(PlimPaths::UserDefaultsFailure::unknown))
        << "the probe took its room";
    EXPECT_LT(written, changed / 4) << "bytes written while the write failed and was probed";
}

} // namespace
