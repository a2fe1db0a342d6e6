// Tool starts: which start errors are transient, the tries and waits after
// them (and none after a lasting error), and the one line that says why a
// tool could not be started.
#include "tool_start.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace {

// A start that fails `failures` times with `error`, then starts the tool.
struct StartRetryCase {
    const char* name;
    std::uint32_t error;
    int failures;
    bool started;                      // what StartWithRetries gives back
    std::vector<std::uint32_t> waits;  // in milliseconds, in order
    friend void PrintTo(const StartRetryCase& c, std::ostream* os) { *os << c.name; }
};

class StartWithRetriesTest : public testing::TestWithParam<StartRetryCase> {};

TEST_P(StartWithRetriesTest, TriesAgainOnlyAfterTransientErrorsAndWithinTheBound) {
    const StartRetryCase& c = GetParam();
    int tries = 0;
    std::vector<std::uint32_t> waits;
    const StartOutcome outcome = StartWithRetries(
        [&] {
            ++tries;
            return tries > c.failures ? StartOutcome{true, 0} : StartOutcome{false, c.error};
        },
        [&](std::uint32_t milliseconds) { waits.push_back(milliseconds); });

    EXPECT_EQ(outcome.started, c.started);
    if (!c.started) EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(waits, c.waits);
    // A wait comes before every try but the first.
    EXPECT_EQ(static_cast<size_t>(tries), waits.size() + 1);
    EXPECT_LE(std::accumulate(waits.begin(), waits.end(), 0U), 750U);
}

const std::vector<std::uint32_t> AllWaits = {50, 100, 200, 400};

INSTANTIATE_TEST_SUITE_P(
    Table, StartWithRetriesTest,
    testing::Values(StartRetryCase{"StartsAtOnce", ErrorInternalError, 0, true, {}},
                    StartRetryCase{"TransientErrorOnceThenStarts", ErrorInternalError, 1, true, {50}},
                    StartRetryCase{"TransientErrorOnLastTryButOne", ErrorInternalError, 4, true, AllWaits},
                    StartRetryCase{"TransientErrorEveryTime", ErrorInternalError, 1000, false, AllWaits},
                    StartRetryCase{"OutOfMemoryEveryTime", ErrorNotEnoughMemory, 1000, false, AllWaits},
                    StartRetryCase{"CommitmentLimitTwice", ErrorCommitmentLimit, 2, true, {50, 100}},
                    StartRetryCase{"NotFound", ErrorFileNotFound, 1000, false, {}},
                    StartRetryCase{"NotAProgram", ErrorBadExeFormat, 1000, false, {}},
                    StartRetryCase{"AccessDenied", ErrorAccessDenied, 1000, false, {}},
                    StartRetryCase{"NoErrorNumber", 0, 1000, false, {}}),
    [](const testing::TestParamInfo<StartRetryCase>& info) { return info.param.name; });

// A transient error followed by a lasting one stops at the lasting one.
TEST(StartWithRetries, LastingErrorAfterTransientOneEndsTheTries) {
    const std::vector<std::uint32_t> errors = {ErrorInternalError, ErrorBadExeFormat, ErrorInternalError};
    size_t tries = 0;
    int waits = 0;
    const StartOutcome outcome = StartWithRetries(
        [&] {
            return StartOutcome{false, errors.at(tries++)};
        },
        [&](std::uint32_t /*milliseconds*/) { ++waits; });
    EXPECT_FALSE(outcome.started);
    EXPECT_EQ(outcome.error, ErrorBadExeFormat);
    EXPECT_EQ(tries, 2u);
    EXPECT_EQ(waits, 1);
}

TEST(IsTransientStartError, SortsTheErrors) {
    for (const std::uint32_t error : {ErrorInternalError, ErrorNotEnoughMemory, ErrorOutOfMemory, ErrorCommitmentLimit,
                                      ErrorNoSystemResources, ErrorNonpagedSystemResources, ErrorPagedSystemResources})
        EXPECT_TRUE(IsTransientStartError(error)) << error;
    for (const std::uint32_t error :
         {0U, ErrorFileNotFound, ErrorAccessDenied, ErrorSharingViolation, ErrorBadExeFormat, ErrorElevationRequired,
          ErrorWorkingSetQuota, ErrorPagefileQuota, ErrorNotEnoughQuota, 3U /* path not found */})
        EXPECT_FALSE(IsTransientStartError(error)) << error;
}

struct DescribeCase {
    const char* name;
    std::uint32_t error;
    std::string message;
    std::string described;
    friend void PrintTo(const DescribeCase& c, std::ostream* os) { *os << c.name; }
};

class DescribeSystemErrorTest : public testing::TestWithParam<DescribeCase> {};

TEST_P(DescribeSystemErrorTest, MakesOneLine) {
    const DescribeCase& c = GetParam();
    EXPECT_EQ(DescribeSystemError(c.error, c.message, "C:\\w\\tool.exe"), c.described);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DescribeSystemErrorTest,
    testing::Values(DescribeCase{"TrailingLineEndAndPeriod", 2, "The system cannot find the file specified.\r\n",
                                 "error 2: The system cannot find the file specified"},
                    DescribeCase{"NoPeriod", 1359, "Internal error\r\n", "error 1359: Internal error"},
                    DescribeCase{"BlankBeforeLineEnd", 8, "Not enough memory. \r\n", "error 8: Not enough memory"},
                    DescribeCase{"OnlyOnePeriodGoes", 5, "Access denied...\r\n", "error 5: Access denied.."},
                    DescribeCase{"LineEndsInside", 1, "First line.\r\nSecond line.\r\n\r\n",
                                 "error 1: First line. Second line"},
                    DescribeCase{"FileNameInserted", 193, "%1 is not a valid Win32 application.\r\n",
                                 "error 193: C:\\w\\tool.exe is not a valid Win32 application"},
                    DescribeCase{"OtherInsertsKept", 9, "%1 and %2, %10.", "error 9: C:\\w\\tool.exe and %2, %10"},
                    DescribeCase{"NoText", 4294967295U, "", "error 4294967295"},
                    DescribeCase{"OnlyLineEndAndPeriod", 7, " .\r\n", "error 7"}),
    [](const testing::TestParamInfo<DescribeCase>& info) { return info.param.name; });

}  // namespace
