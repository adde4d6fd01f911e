#pragma once

#include <QString>

// Keeps every test away from the developer's own files: HOME and the XDG folders
// point into a temporary directory made for this test process.
namespace TestEnvironment {

// Called once by the test main before Qt starts.
void isolateHome();

// The temporary home of this process.
QString homeDirectory();

// A fresh, empty directory inside the temporary home (removed at exit).
QString makeTempDirectory(const QString& prefix = QStringLiteral("t"));

// True when a D-Bus session bus answers (the test command runs one).
bool hasSessionBus();

void cleanUp();

// True while the process `pid` runs (an ended process that no one has reaped yet does not).
bool processRuns(qint64 pid);

// The state the kernel gives the process `pid` ('R' running, 'S' sleeping, 'T' stopped by a
// signal, 'Z' ended and not yet reaped, ...); 0 when there is no such process.
char processState(qint64 pid);

} // namespace TestEnvironment
