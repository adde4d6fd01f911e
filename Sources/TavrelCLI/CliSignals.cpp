#include "CliSignals.h"

#include "PlimProcessRunner.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace CliSignals {

namespace {

// The signal the tool is ending by; 0 while none has come.
std::atomic<int> endingSignal { 0 };

// SIGINT, SIGTERM, SIGHUP and SIGQUIT, less those the tool was started with ignored.
sigset_t signalsToTake()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : { SIGINT, SIGTERM, SIGHUP, SIGQUIT }) {
        struct sigaction current;
        std::memset(&current, 0, sizeof current);
        if (::sigaction(signal, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO)
            && current.sa_handler == SIG_IGN) {
            continue;
        }
        sigaddset(&set, signal);
    }
    return set;
}

// Ends what the tool started, then the tool itself by `signal`, its default action.
[[noreturn]] void endBy(int signal)
{
    endingSignal.store(signal);
    PlimProcessRunner::endAllRuns();
    struct sigaction byDefault;
    std::memset(&byDefault, 0, sizeof byDefault);
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ::sigaction(signal, &byDefault, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::_exit(128 + signal); // not reached: the default action of these signals ends the process
}

void takeSignals(sigset_t set)
{
    for (;;) {
        int signal = 0;
        if (::sigwait(&set, &signal) == 0) {
            endBy(signal);
        }
    }
}

} // namespace

void install()
{
    const sigset_t set = signalsToTake();
    if (sigisemptyset(&set)) {
        return;
    }
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // Never joined: it waits for a signal as long as the tool runs.
    std::thread(takeSignals, set).detach();
}

void holdIfEnding()
{
    if (endingSignal.load() == 0) {
        return;
    }
    for (;;) {
        ::pause();
    }
}

} // namespace CliSignals
