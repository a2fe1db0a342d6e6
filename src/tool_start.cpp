#include "tool_start.h"

bool IsTransientStartError(std::uint32_t error) {
    switch (error) {
        // Wine reports a new process that vanished before it registered with the
        // Wine server as an internal error; it happens about once in 7,000
        // starts on a busy machine, and the next start succeeds. Windows itself
        // gives it for a failure inside the system, not for anything about the
        // tool.
        case ErrorInternalError:
        // The memory for the new process (its address space, image section,
        // environment, first thread) could not be had: the machine is short of
        // memory right now, which other programs ending or the memory manager
        // trimming may change within a moment.
        case ErrorNotEnoughMemory:
        case ErrorOutOfMemory:
        case ErrorCommitmentLimit:
        // The kernel's pools or other system-wide resources ran out, which is
        // just as transient.
        case ErrorNoSystemResources:
        case ErrorNonpagedSystemResources:
        case ErrorPagedSystemResources:
            return true;
        // Not retried, because a wait does not change them:
        // - the tool is missing or is not a program (ErrorFileNotFound,
        //   ErrorBadExeFormat and the like);
        // - ErrorAccessDenied, ErrorElevationRequired: rights and policy;
        // - ErrorSharingViolation: something holds the tool's file open for
        //   writing, which on a system tool is an update or a fault, not a
        //   moment's matter;
        // - ErrorWorkingSetQuota, ErrorPagefileQuota, ErrorNotEnoughQuota: a
        //   quota of our own process or its job, whose use does not go down
        //   while we wait (every tool we started has ended before the next
        //   start);
        // - any other error: unknown, so not assumed to pass.
        default:
            return false;
    }
}

StartOutcome StartWithRetries(const StartTry& start, const StartWait& wait) {
    StartOutcome outcome = start();
    for (const std::uint32_t milliseconds : StartRetryWaits) {
        if (outcome.started || !IsTransientStartError(outcome.error)) break;
        wait(milliseconds);
        outcome = start();
    }
    return outcome;
}

std::string StartFailureLine(std::string_view what, std::string_view reason) {
    std::string line(ProgramName);
    line.append(": cannot start ").append(what).append(": ").append(reason);
    return line;
}

std::string DescribeSystemError(std::uint32_t error, std::string_view message, std::string_view fileName) {
    std::string text;
    for (size_t i = 0; i < message.size(); ++i) {
        const char byte = message[i];
        if (byte == '\r' || byte == '\n') {
            // One blank for a whole run of line ends.
            if (!text.empty() && text.back() != ' ') text += ' ';
        } else if (byte == '%' && i + 1 < message.size() && message[i + 1] == '1' &&
                   (i + 2 == message.size() || message[i + 2] < '0' || message[i + 2] > '9')) {
            text.append(fileName);
            ++i;
        } else {
            text += byte;
        }
    }
    const auto dropTrailingBlanks = [&text] {
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    };
    dropTrailingBlanks();
    if (!text.empty() && text.back() == '.') text.pop_back();
    dropTrailingBlanks();

    std::string described = "error " + std::to_string(error);
    if (!text.empty()) described.append(": ").append(text);
    return described;
}
