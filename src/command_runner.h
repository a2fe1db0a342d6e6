// Running the tools. Windows only; the command lines themselves are built by
// command_line.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Starts the tool that the command line names (see ToolCandidates for where
// it is looked for), hands it the command line unchanged, without a command
// interpreter, and waits for it to end. The child runs in the system
// directory and shares the console and the standard handles. Returns the child's exit code as a signed 32-bit value,
// or -1 when the tool is not found or cannot be started.
//
// A start that fails for a transient reason is tried again a few times, well
// under a second in all (see IsTransientStartError); when the tool cannot be
// started after all, one line on standard error says which tool, the
// system's error number and its message (StartFailureLine). The same holds
// for ReadCommandOutput.
std::int32_t RunCommandLine(std::string_view commandLine);

// Like RunCommandLine, but with the child's standard output on a pipe, read
// through a text-mode C runtime stream: CR LF pairs arrive as LF, a lone CR
// stays, and a byte 1A ends the input. Every other byte is kept, NUL bytes
// included. Standard input and standard error stay shared. Waits for the
// child; its exit code is not looked at. Returns nothing when the tool is
// not found or cannot be started. When the pipe cannot be read through the
// C runtime once the tool runs, one line on standard error says so, as for a
// pipe that cannot be made, and the output is empty.
std::optional<std::string> ReadCommandOutput(std::string_view commandLine);

// Whether the byte starts a double-byte character in the ANSI code page.
bool IsAnsiLeadByte(unsigned char byte);
