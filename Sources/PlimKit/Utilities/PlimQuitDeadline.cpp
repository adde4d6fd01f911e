/*
 * Keeps one process-wide quit deadline in an atomic, so threads can read it without a lock. Until
 * begin() stores it, deadline() is forever and within() leaves waits as they are; afterwards
 * within() shortens them to the quit's end.
 */
#include "PlimQuitDeadline.h"

#include <atomic>

namespace {

// QDeadlineTimer's clock (steady) in milliseconds; 0 while no quit has begun.
std::atomic<qint64> quitDeadlineMs { 0 };

} // namespace

namespace PlimQuitDeadline {

void begin(std::chrono::milliseconds budget)
{
    // An absolute time, so later waits share what is left of the budget; a time of 0 is stored as
    // 1, since 0 means no quit.
    const qint64 at = QDeadlineTimer(budget).deadline();
    qint64 expected = 0;
    // The first quit's deadline stays: a second request never extends (nor shortens) it.
    quitDeadlineMs.compare_exchange_strong(expected, at == 0 ? 1 : at);
}

bool hasBegun()
{
    return quitDeadlineMs.load() != 0;
}

QDeadlineTimer deadline()
{
    const qint64 at = quitDeadlineMs.load();
    if (at == 0)
        return QDeadlineTimer(QDeadlineTimer::Forever);
    QDeadlineTimer timer;
    timer.setDeadline(at);
    return timer;
}

QDeadlineTimer within(QDeadlineTimer bound)
{
    const QDeadlineTimer quit = deadline();
    if (quit.isForever())
        return bound;
    if (bound.isForever())
        return quit;
    return quit.deadline() < bound.deadline() ? quit : bound;
}

QDeadlineTimer within(qint64 milliseconds)
{
    return within(QDeadlineTimer(milliseconds));
}

// The floor wins over the quit: with 500 ms left, (2000, 1000) gives 1000 ms, past the quit's
// deadline.
QDeadlineTimer withinAtLeast(qint64 milliseconds, qint64 floorMilliseconds)
{
    const QDeadlineTimer bound = within(milliseconds);
    const QDeadlineTimer floor(floorMilliseconds);
    return bound.deadline() < floor.deadline() ? floor : bound;
}

void resetForTesting()
{
    quitDeadlineMs.store(0);
}

} // namespace PlimQuitDeadline
