#pragma once

// How the tool ends on SIGINT (a terminal's Ctrl+C), SIGTERM, SIGHUP and SIGQUIT (a
// terminal's Ctrl+\): every process it started ends first (PlimProcessRunner::endAllRuns:
// each child's whole process group, SIGTERM, then SIGKILL), then the tool ends by that same
// signal, so that its parent sees the usual status (a shell's 130, 143, 129 and 131). Once such a signal has come the command
// says nothing more: no "Error:" line or record for a run it cut short.
//
// The signals are never caught by a handler: they are blocked in every thread and taken by
// one thread of the tool's own with sigwait, which then does the ending in plain code.
namespace CliSignals {

// Blocks the four signals in the calling thread, and so in every thread started after it,
// and starts the thread that takes them. A signal ignored when the tool started (nohup, a
// background job of a shell without job control) stays ignored. Call first in main, before
// any other thread exists.
void install();

// Returns at once unless one of the signals has come; then never returns, while the tool's
// children are ended and the tool ends by that signal. The tool's output and its exit pass
// through here.
void holdIfEnding();

} // namespace CliSignals
