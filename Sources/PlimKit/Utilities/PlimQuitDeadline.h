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

// For tests: forgets the quit's deadline.
void resetForTesting();

} // namespace PlimQuitDeadline
