// How the support tells the end of the desktop program a test started: a program killed by
// a signal is told by the signal's name, never as an exit status, with a backtrace of its
// threads read from its core dump, in the check that fails (its quit's status, the on-screen
// run's account).
#include "MissingService.h"
#include "ProgramEnd.h"
#include "TavrelAppProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include <sys/personality.h>
#include <unistd.h>

namespace {

struct Ending {
    int signal;
    // The program's mappings laid out bottom-up (as under an unlimited stack size): its
    // libraries lie below its executable.
    bool bottomUp;
};

class TavrelAppEnd : public ::testing::TestWithParam<Ending> { };

std::string nameOf(const ::testing::TestParamInfo<Ending>& info)
{
    return ProgramEnd::signalName(info.param.signal).substr(3) + (info.param.bottomUp ? "LaidOutBottomUp" : "");
}

// What a backtrace of the program shows: its threads, down to the C library's start of main.
::testing::AssertionResult isBacktrace(const std::string& text)
{
    if (text.find("\nThread 1 (") == std::string::npos)
        return ::testing::AssertionFailure() << "no backtrace of the program's threads";
    if (text.find("__libc_start_main") == std::string::npos)
        return ::testing::AssertionFailure() << "the main thread's backtrace stops before the C library's start of main";
    return ::testing::AssertionSuccess();
}

void PrintTo(const Ending& ending, std::ostream* out)
{
    *out << ProgramEnd::signalName(ending.signal) << (ending.bottomUp ? ", laid out bottom-up" : "");
}

} // namespace

// A crash of the program on a screen (Xvfb): its account says which signal ended it, with the
// backtrace; and its quit, which finds it ended, reports no status but the signal.
TEST_P(TavrelAppEnd, AProgramKilledByASignalIsToldByItsNameWithABacktrace)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer catches the program's signals itself and writes no core dump";
#endif
    const int signal = GetParam().signal;
    const std::string name = ProgramEnd::signalName(signal);
    TavrelAppOnScreen onScreen;
    if (const auto missing = onScreen.start(TavrelAppOnScreen::Server::xvfb, { 1024, 768 }))
        SKIP_MISSING_SERVICE() << *missing;
    // The layout is chosen as a program is executed, from the personality it inherits.
    const int personality = ::personality(0xffffffff);
    ASSERT_NE(personality, -1);
    if (GetParam().bottomUp) {
        ASSERT_NE(::personality(static_cast<unsigned long>(personality) | ADDR_COMPAT_LAYOUT), -1);
    }
    QRect frame;
    const bool cameUp = onScreen.comesUp(&frame);
    ::personality(static_cast<unsigned long>(personality));
    ASSERT_TRUE(cameUp) << onScreen.said();
    ASSERT_EQ(::kill(static_cast<pid_t>(onScreen.app().process().processId()), signal), 0);
    ASSERT_TRUE(TavrelAppProcess::waitFor([&] { return !onScreen.running(); })) << "the program outlived " << name;

    const std::string said = onScreen.said();
    EXPECT_NE(said.find("killed by " + name), std::string::npos) << said;
    EXPECT_EQ(said.find("exit " + std::to_string(signal)), std::string::npos) << said;
    EXPECT_EQ(said.find("status " + std::to_string(signal)), std::string::npos) << said;
    EXPECT_TRUE(isBacktrace(said)) << said;

    const auto quit = onScreen.app().terminate();
    EXPECT_FALSE(quit.has_value());
    const std::string printed = ::testing::PrintToString(quit);
    EXPECT_NE(printed.find("killed by " + name), std::string::npos) << printed;
    EXPECT_TRUE(isBacktrace(printed)) << printed;
}

INSTANTIATE_TEST_SUITE_P(EachSignal, TavrelAppEnd,
                         ::testing::Values(Ending { SIGSEGV, false }, Ending { SIGABRT, false }, Ending { SIGSEGV, true }),
                         nameOf);
