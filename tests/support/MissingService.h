#pragma once

// What a test does when a service of the machine it needs is missing (Xvfb, dbus-daemon, a
// Secret Service, Tesseract's data, a font, a locale, a helper program...).
//
// On a developer's machine the test is skipped and says what is missing. Under continuous
// integration (the CI environment variable is set and is not "false" or "0") a missing
// service is a missing install step, never a pass: the test fails with the same reason.
//
//     if (!display.start()) {
//         SKIP_MISSING_SERVICE() << "needs Xvfb";
//     }
//
// Like GTEST_SKIP it returns from the current function, so it works in a test body and in a
// fixture's SetUp (a failure there keeps the body from running). Conditions that are not a
// missing install (e.g. a check that needs root) stay plain GTEST_SKIP.

#include <gtest/gtest.h>

#include <string>

namespace MissingService {

// True when the CI environment variable is set to anything but "", "false" or "0".
bool runningInCI();

// What a failure under CI adds to the reason.
inline constexpr char ciHint[] = " (CI: install it in scripts/install-deps.sh)";

// Reports the missing service at `file`:`line` as a skip, or under CI as a fatal failure.
class Reporter {
public:
    Reporter(const char* file, int line) : m_file(file), m_line(line) { }
    // Takes the streamed reason (the assignment binds after every <<).
    void operator=(const ::testing::Message& reason) const;

private:
    const char* m_file;
    int m_line;
};

} // namespace MissingService

#define SKIP_MISSING_SERVICE() return ::MissingService::Reporter(__FILE__, __LINE__) = ::testing::Message()
