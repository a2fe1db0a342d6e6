#include "command_runner.h"

#include "command_line.h"
#include "tool_start.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// The captured listing runs to about 200 bytes per driver store package, and
// under Wine every pipe read, and every wait of the tool on a full pipe, is a
// round trip through the Wine server: the default pipe buffer with reads of
// 128 bytes cost about twice the time of this 64 KiB pair on a listing of
// 10 MB. The text-mode stream still does the line-end conversion, whatever
// the sizes, so the bytes that arrive are the same.
constexpr DWORD PipeBufferSize = 64U * 1024U;
constexpr size_t ReadChunkSize = PipeBufferSize;

struct HandleCloser {
    void operator()(HANDLE handle) const {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// For a stream we only read: a failed close loses nothing.
struct FileCloser {
    void operator()(FILE* file) const { (void)std::fclose(file); }
};

// One line on standard error, beside the report. Every report line is
// flushed as it is written, so in a log that takes both streams the line
// stands where the start failed: in the spooler stages between the tool's
// command line and its status, and in the driver store stage before both,
// as that stage writes a deletion's command line after the tool has run (a
// listing that cannot be captured shows as this line alone). Like the
// report, a line that cannot be written is let go.
void WriteStartFailure(std::string_view what, std::string_view reason) {
    const std::string line = StartFailureLine(what, reason) + '\n';
    (void)std::fwrite(line.data(), 1, line.size(), stderr);
    (void)std::fflush(stderr);
}

// The system's text for an error number in the ANSI code page, as
// FormatMessage gives it; empty when there is none. System messages are a
// line or two; one that does not fit the buffer goes without its text.
constexpr size_t SystemMessageSize = 1024;

std::string SystemMessage(DWORD error) {
    std::array<char, SystemMessageSize> buffer{};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                        buffer.data(), static_cast<DWORD>(buffer.size()), nullptr);
    return {buffer.data(), length < buffer.size() ? length : 0};
}

// ANSI code page text to UTF-16, the platform's own conversion. The text is
// a command line, a few kilobytes at most, so its size fits an int; the
// length that comes back is never negative.
std::wstring ToWide(std::string_view ansi) {
    if (ansi.empty()) return {};
    const int length = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), wide.data(), length);
    return wide;
}

// UTF-16 to the ANSI code page, for a path in the line on standard error.
std::string ToAnsi(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int length =
        WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string ansi(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), ansi.data(), length, nullptr, nullptr);
    return ansi;
}

// The buffer holds MAX_PATH or a length that the getter returned as a UINT:
// its size fits a UINT.
template <typename Getter>
std::wstring ReadDirectory(Getter get) {
    std::vector<wchar_t> buffer(MAX_PATH);
    UINT length = get(buffer.data(), static_cast<UINT>(buffer.size()));
    if (length >= buffer.size()) {
        buffer.resize(length + 1);
        length = get(buffer.data(), static_cast<UINT>(buffer.size()));
    }
    return length < buffer.size() ? std::wstring(buffer.data(), length) : std::wstring();
}

std::wstring ReadPathVariable() {
    const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (size == 0) return {};
    std::wstring path(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(L"PATH", path.data(), size);
    path.resize(length < size ? length : 0);
    return path;
}

// The full path of the tool that the command line names, or empty.
std::wstring FindTool(std::string_view commandLine, const std::wstring& systemDirectory) {
    const std::wstring tool = ToWide(CommandTool(commandLine));
    const std::wstring windowsDirectory = ReadDirectory(GetSystemWindowsDirectoryW);
    for (const std::wstring& candidate : ToolCandidates(tool, systemDirectory, windowsDirectory, ReadPathVariable())) {
        const DWORD attributes = GetFileAttributesW(candidate.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return candidate;
    }
    return {};
}

// An inheritable duplicate of one of our standard handles, for the child.
UniqueHandle InheritableCopy(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return {};
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return {};
    return UniqueHandle(copy);
}

// Starts the command line's tool with the given standard output (already
// inheritable) and our own standard input and error. Returns the process
// handle, or null when the tool is not found or cannot be started; then it
// has written one line on standard error that says why. A start that fails
// for a transient reason is tried again (StartWithRetries).
//
// The tool runs in the system directory, not in our current directory: a
// DLL that a tool loads and that is missing from the system directory is
// looked for in the current directory, and an elevated prompt's current
// directory may be a downloads folder. The command lines hold no relative
// paths, so nothing else depends on it.
UniqueHandle StartTool(std::string_view commandLine, HANDLE standardOutput) {
    const std::string_view tool = CommandTool(commandLine);
    const std::wstring systemDirectory = ReadDirectory(GetSystemDirectoryW);
    if (systemDirectory.empty()) {
        const DWORD error = GetLastError();
        WriteStartFailure(
            tool, "cannot read the system directory: " + DescribeSystemError(error, SystemMessage(error), tool));
        return {};
    }
    const std::wstring application = FindTool(commandLine, systemDirectory);
    if (application.empty()) {
        WriteStartFailure(tool, ToolNotFoundReason);
        return {};
    }

    // CreateProcessW may write into the command line buffer, so every try
    // gets it afresh.
    const std::wstring wideCommandLine = ToWide(commandLine);

    const UniqueHandle input = InheritableCopy(GetStdHandle(STD_INPUT_HANDLE));
    const UniqueHandle error = InheritableCopy(GetStdHandle(STD_ERROR_HANDLE));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.get();
    startup.hStdOutput = standardOutput;
    startup.hStdError = error.get();

    PROCESS_INFORMATION process{};
    const StartOutcome outcome = StartWithRetries(
        [&] {
            std::wstring arguments = wideCommandLine;
            arguments.push_back(L'\0');
            if (CreateProcessW(application.c_str(), arguments.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               systemDirectory.c_str(), &startup, &process))
                return StartOutcome{true, 0};
            return StartOutcome{false, GetLastError()};
        },
        [](std::uint32_t milliseconds) { Sleep(milliseconds); });
    if (!outcome.started) {
        const std::string path = ToAnsi(application);
        WriteStartFailure(path, DescribeSystemError(outcome.error, SystemMessage(outcome.error), path));
        return {};
    }
    CloseHandle(process.hThread);
    return UniqueHandle(process.hProcess);
}

// The capture cannot be set up: said like a start that failed.
std::nullopt_t NoPipeForOutput(std::string_view commandLine) {
    const DWORD error = GetLastError();
    const std::string_view tool = CommandTool(commandLine);
    WriteStartFailure(tool,
                      "cannot make a pipe for its output: " + DescribeSystemError(error, SystemMessage(error), tool));
    return std::nullopt;
}

// The pipe cannot be read through the C runtime once the tool runs: said as a
// pipe that cannot be made is, with the C runtime's error number. The
// tool's output is lost, so the listing is empty.
void NoStreamForOutput(std::string_view commandLine, std::string_view call) {
    const int error = errno;
    WriteStartFailure(CommandTool(commandLine),
                      "cannot read its output: " + std::string(call) + " failed, errno " + std::to_string(error));
}

}  // namespace

std::int32_t RunCommandLine(std::string_view commandLine) {
    UniqueHandle output = InheritableCopy(GetStdHandle(STD_OUTPUT_HANDLE));
    const UniqueHandle process = StartTool(commandLine, output.get());
    output.reset();
    if (!process) return -1;
    DWORD exitCode = 0;
    if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0 || !GetExitCodeProcess(process.get(), &exitCode))
        return -1;
    // The report shows exit codes as signed 32-bit values (0xC0000005 as
    // -1073741819): the same bits, read as signed.
    return static_cast<std::int32_t>(exitCode);
}

std::optional<std::string> ReadCommandOutput(std::string_view commandLine) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inheritable, PipeBufferSize)) return NoPipeForOutput(commandLine);
    UniqueHandle reader(readEnd);
    UniqueHandle writer(writeEnd);
    // Only the write end goes to the child: it has no use for ours, which
    // would otherwise leak into the tool and into whatever it starts.
    if (!SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0)) return NoPipeForOutput(commandLine);

    const UniqueHandle process = StartTool(commandLine, writer.get());
    writer.reset();  // the child holds the only write end now
    if (!process) return std::nullopt;

    std::string output;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the C runtime takes the HANDLE as an intptr_t
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(reader.get()), _O_RDONLY | _O_TEXT);
    if (descriptor == -1) {
        NoStreamForOutput(commandLine, "_open_osfhandle");
    } else {
        (void)reader.release();  // owned by the descriptor from here on
        if (FILE* opened = _fdopen(descriptor, "r")) {
            const std::unique_ptr<FILE, FileCloser> stream(opened);
            std::vector<char> buffer(ReadChunkSize);
            size_t count = 0;
            while ((count = std::fread(buffer.data(), 1, buffer.size(), stream.get())) > 0)
                output.append(buffer.data(), count);
        } else {
            NoStreamForOutput(commandLine, "_fdopen");
            _close(descriptor);
        }
    }
    // Closing our end first lets a child that still writes fail instead of
    // blocking while we wait for it.
    reader.reset();
    WaitForSingleObject(process.get(), INFINITE);
    return output;
}

bool IsAnsiLeadByte(unsigned char byte) { return IsDBCSLeadByte(byte) != FALSE; }
