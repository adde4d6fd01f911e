#pragma once

#include <QDeadlineTimer>

#include <chrono>

// The one deadline of a program's quit. A quit saves several things in turn (the window's
// frame, settings kept while another program held their lock, the library), and each may
// wait for a lock another program holds; each step bounds its own wait, and once the quit
// has begun every such bound is also cut to what is left of the quit's deadline, so the
// steps together never take longer than the quit allows.
//
// Thread-safe; the deadline, once begun, stays for the rest of the process.
namespace PlimQuitDeadline {

// How long a quit may spend waiting for locks in all.
constexpr std::chrono::milliseconds defaultBudget { 3000 };

// How long the quit's last report to the user (what it could not save, as a desktop
// notification) may still wait for the desktop once the deadline has passed. A notification
// server that answers does so within milliseconds, also on a busy machine, so it still
// shows the report; one that never answers holds the quit this much at most beyond the
// deadline. (Standard error has the report before the notification is sent.)
constexpr std::chrono::milliseconds lastReportFloor { 300 };

// Begins the quit's deadline `budget` from now. A later call keeps the earlier deadline.
void begin(std::chrono::milliseconds budget = defaultBudget);

// Whether a quit has begun.
bool hasBegun();

// The quit's deadline; QDeadlineTimer::Forever when no quit has begun.
QDeadlineTimer deadline();

// `bound` cut to the quit's deadline: the earlier of the two (`bound` itself before a quit).
QDeadlineTimer within(QDeadlineTimer bound);

// The same for a bound of `milliseconds` from now.
QDeadlineTimer within(qint64 milliseconds);

// `milliseconds` from now cut to the quit's deadline, yet never less than `floorMilliseconds`
// from now: for a last step that has to run even after the deadline has passed.
QDeadlineTimer withinAtLeast(qint64 milliseconds, qint64 floorMilliseconds);

// For tests: forgets the quit's deadline.
void resetForTesting();

} // namespace PlimQuitDeadline
