// A test program whose second test ends the way the environment variable
// KESTROVAN_RUNNER_PROBE says: "pass", "fail" (an assertion), "exit" (the
// process ends with status 0 in the middle of the run) or "crash" (an access
// violation). The ctest entries gtest_probe_* run it under Wine to show that
// ctest passes only a complete, passing run (cmake/wine-tests.cmake).
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

std::string Mode() {
    char buffer[32] = "";
    const DWORD length = GetEnvironmentVariableA("KESTROVAN_RUNNER_PROBE", buffer, sizeof buffer);
    return length > 0 && length < sizeof buffer ? std::string(buffer, length) : std::string("pass");
}

TEST(RunnerProbe, First) { EXPECT_TRUE(true); }

TEST(RunnerProbe, Second) {
    const std::string mode = Mode();
    if (mode == "exit") ExitProcess(0);
    if (mode == "crash") {
        volatile int* nowhere = nullptr;
        *nowhere = 1;  // NOLINT(clang-analyzer-core.NullDereference): the crash is the point
    }
    EXPECT_NE(mode, "fail");
}

TEST(RunnerProbe, Third) { EXPECT_TRUE(true); }

}  // namespace
