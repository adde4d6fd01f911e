#pragma once

// Parts of a test run by another user. Where a lock file or a folder belongs to another
// user, only a process that is not root meets its permissions (root passes every check):
// where the tests run as root, the test program starts itself again as the user "nobody"
// to play a role (a function registered by name), in folders given to that user.

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <sys/types.h>

class QProcess;

namespace OtherUser {

constexpr uid_t uid = 65534; // nobody
constexpr gid_t gid = 65534;

// Why no child can run as another user here (the tests do not run as root); nullopt
// when one can.
std::optional<QString> unavailable();

// A fresh folder every user can reach, belonging to the other user (removed at exit).
QString makeFolder();

// HOME and the XDG folders under `root` (a folder of makeFolder()).
QProcessEnvironment homeEnvironment(const QString& root);

// Makes `path` (and what is below it) belong to the other user.
bool give(const QString& path);

// Makes `process` start its program as the other user.
void startAs(QProcess& process);

// `program` where the other user can run it: itself when that user can reach it, else a
// copy in a folder of that user's (a build tree in a folder only root may enter, as a
// fresh clone in a private temporary folder is). Copied once per program.
QString reachableProgram(const QString& program);

// A role the test program can be started to play; its body's return is the program's
// exit status. Made as a static object of a test file.
struct Role {
    Role(const char* name, std::function<int()> body);
};

// In the test program's main before anything else: when it was started to play a role,
// plays it (with a Qt application of its own) and returns its exit status.
std::optional<int> playRoleIfAsked(int argc, char** argv);

struct Played {
    std::optional<int> status; // nullopt: it did not end in time (then it was killed) or crashed
    QByteArray output;         // its standard output and error
};

// Starts this test program in `process` to play `role` as this process's own user, with
// `environment` added to this process's environment: a part the test stops (kills) itself.
// Given `launcher` (a program and its first arguments, as "unshare --pid --fork"), that
// program starts it.
void startRoleAsThisUser(QProcess& process, const QString& role, const QProcessEnvironment& environment,
                         const QStringList& launcher = {});

// What the other user sees of the processes of other users.
enum class Processes {
    shown,  // what every user sees of them here
    hidden, // nothing: it has a /proc of its own, mounted with hidepid=invisible in a mount
            // namespace of its own (this machine's /proc stays as it is)
};

// The status of a role asked to play with Processes::hidden where no such /proc can be
// mounted here.
constexpr int cannotHideProcesses = 124;

// Runs this test program as the other user to play `role`, with `environment` added to
// this process's environment; waits up to `timeoutMs`.
Played play(const QString& role, const QProcessEnvironment& environment, int timeoutMs = 60000,
            Processes processes = Processes::shown);

} // namespace OtherUser
