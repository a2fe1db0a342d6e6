// Starting a tool: when a failed start is tried again, and the line that
// says why a tool could not be started. Plain logic with the start and the
// wait passed in, no Windows headers, so all of it is unit-tested natively.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Windows system error numbers that the start decision names, with their
// values from winerror.h.
inline constexpr std::uint32_t ErrorFileNotFound = 2;                // ERROR_FILE_NOT_FOUND
inline constexpr std::uint32_t ErrorAccessDenied = 5;                // ERROR_ACCESS_DENIED
inline constexpr std::uint32_t ErrorNotEnoughMemory = 8;             // ERROR_NOT_ENOUGH_MEMORY
inline constexpr std::uint32_t ErrorOutOfMemory = 14;                // ERROR_OUTOFMEMORY
inline constexpr std::uint32_t ErrorSharingViolation = 32;           // ERROR_SHARING_VIOLATION
inline constexpr std::uint32_t ErrorBadExeFormat = 193;              // ERROR_BAD_EXE_FORMAT
inline constexpr std::uint32_t ErrorElevationRequired = 740;         // ERROR_ELEVATION_REQUIRED
inline constexpr std::uint32_t ErrorInternalError = 1359;            // ERROR_INTERNAL_ERROR
inline constexpr std::uint32_t ErrorNoSystemResources = 1450;        // ERROR_NO_SYSTEM_RESOURCES
inline constexpr std::uint32_t ErrorNonpagedSystemResources = 1451;  // ERROR_NONPAGED_SYSTEM_RESOURCES
inline constexpr std::uint32_t ErrorPagedSystemResources = 1452;     // ERROR_PAGED_SYSTEM_RESOURCES
inline constexpr std::uint32_t ErrorWorkingSetQuota = 1453;          // ERROR_WORKING_SET_QUOTA
inline constexpr std::uint32_t ErrorPagefileQuota = 1454;            // ERROR_PAGEFILE_QUOTA
inline constexpr std::uint32_t ErrorCommitmentLimit = 1455;          // ERROR_COMMITMENT_LIMIT
inline constexpr std::uint32_t ErrorNotEnoughQuota = 1816;           // ERROR_NOT_ENOUGH_QUOTA

// Whether a start that failed with this error failed for a transient reason,
// so that the same start may succeed a moment later. A failed start ran
// nothing of the tool, so trying again removes nothing twice. The reason for
// each error, retried or not, is at the definition.
bool IsTransientStartError(std::uint32_t error);

// The waits before the second and each later try, in milliseconds: five
// tries in all, 750 ms of waiting at most.
inline constexpr std::array<std::uint32_t, 4> StartRetryWaits = {50, 100, 200, 400};

// What one try, or all of them, came to: the tool started, or the system's
// error number of the (last) failed try.
struct StartOutcome {
    bool started = false;
    std::uint32_t error = 0;
};

/// Test seams: one try to start the tool, and a wait of so many milliseconds.
using StartTry = std::function<StartOutcome()>;
using StartWait = std::function<void(std::uint32_t milliseconds)>;

// Tries `start` until the tool starts, a try fails with an error that is not
// transient, or every wait of StartRetryWaits has been waited (each before the
// next try). Returns the last try's outcome.
StartOutcome StartWithRetries(const StartTry& start, const StartWait& wait);

inline constexpr std::string_view ProgramName = "kestrovan-uninstall";
inline constexpr std::string_view ToolNotFoundReason =
    "not found in the system directory, the Windows directory or PATH";

// The one line (without its line end) written to standard error when a
// tool cannot be started: "kestrovan-uninstall: cannot start WHAT: REASON",
// where WHAT is the path that was tried, or the tool's name when no path was.
std::string StartFailureLine(std::string_view what, std::string_view reason);

// "error N: MESSAGE", from the system's message text for error N as
// FormatMessage gives it (inserts not filled in): made one line (each line
// end inside becomes a blank), without the trailing line end, blanks and
// period, and with "%1" (the file name in such messages) replaced by
// `fileName`. Just "error N" when there is no text.
std::string DescribeSystemError(std::uint32_t error, std::string_view message, std::string_view fileName);
