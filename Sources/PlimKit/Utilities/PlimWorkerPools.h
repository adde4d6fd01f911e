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

} // namespace PlimWorkerPools
