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

#include <unistd.h>

namespace {

class TavrelAppEnd : public ::testing::TestWithParam<int> { };

std::string nameOf(const ::testing::TestParamInfo<int>& info)
{
    return ProgramEnd::signalName(info.param).substr(3);
}

// What a backtrace of the program shows: its threads, down to the C library's start of main.
::testing::AssertionResult isBacktrace(const std::string& text)
{
    if (text.find("\nThread 1 (") == std::string::npos || text.find("__libc_start_main") == std::string::npos)
        return ::testing::AssertionFailure() << "no backtrace of the program's threads";
    return ::testing::AssertionSuccess();
}

} // namespace

// A crash of the program on a screen (Xvfb): its account says which signal ended it, with the
// backtrace; and its quit, which finds it ended, reports no status but the signal.
TEST_P(TavrelAppEnd, AProgramKilledByASignalIsToldByItsNameWithABacktrace)
{
    const int signal = GetParam();
    const std::string name = ProgramEnd::signalName(signal);
    TavrelAppOnScreen onScreen;
    if (const auto missing = onScreen.start(TavrelAppOnScreen::Server::xvfb, { 1024, 768 }))
        SKIP_MISSING_SERVICE() << *missing;
    QRect frame;
    ASSERT_TRUE(onScreen.comesUp(&frame)) << onScreen.said();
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

INSTANTIATE_TEST_SUITE_P(EachSignal, TavrelAppEnd, ::testing::Values(SIGSEGV, SIGABRT), nameOf);
