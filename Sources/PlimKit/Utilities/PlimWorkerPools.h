#pragma once

class QThreadPool;

// Thread pools for work that waits on something outside the process: an HTTP request, an
// AI answer, the keyring. Such work never runs on QThreadPool::globalInstance(): Qt's own
// threaded work (image scaling and the like) shares that pool, so a handful of requests
// waiting on a slow server would stall the window.
namespace PlimWorkerPools {

// Blocking network and keyring calls. Its threads end after 30 s without work; the
// application's shutdown waits for the calls still running (cancel them first).
QThreadPool* blockingIO();

// Long local work that reads and writes many files (a book import): two at most at once,
// so that it never holds the threads the window's own work needs. Waited for like the
// blocking calls (ask the work to stop first).
QThreadPool* longWork();

// Waits for the work still running in these pools: for the end of a program, before its
// application object goes (the application's destructor waits too, as a last resort), so
// that no worker runs on into the program's static clean-up.
void waitForAll();

} // namespace PlimWorkerPools
