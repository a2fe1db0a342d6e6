/*
 * Runs a program as a child process with its output captured, and prepares and inspects the
 * registry keys, environment variables and files that surround it. UninstallTest::SetUp() makes a
 * new work directory, resets both printer keys and publishes the log and store paths through
 * environment variables, which child processes inherit. A test then adds queues or drivers, runs
 * the program, and reads back the registry, the store file or the log that Calls() parses.
 * TearDown() checks that log before it restores the environment and deletes the directory. The
 * registry keys are machine-wide, so tests that run at the same time would disturb each other.
 */
#include "e2e/harness.h"

#include "tool_start.h"

#include <fstream>
#include <iterator>

namespace e2e {

namespace fs = std::filesystem;

namespace {

// Owns one Win32 handle and closes it once, which is why copying is deleted. Both null and
// INVALID_HANDLE_VALUE count as empty, because CreateFileW reports failure with the latter.
struct Handle {
    HANDLE value = nullptr;
    Handle() = default;
    explicit Handle(HANDLE h) : value(h) {}
    ~Handle() {
        if (value != nullptr && value != INVALID_HANDLE_VALUE) CloseHandle(value);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

// Binary mode keeps CR LF pairs as they are. A file that can't be opened reads as empty, so a log
// that was never created means no calls.
std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& file, std::string_view text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Joins the process id and a counter, so process 1234 gets "1234-1" and then "1234-2". The loop
// skips directories left behind by an earlier process that had the same id.
fs::path UniqueTempDirectory() {
    static unsigned counter = 0;
    const fs::path base = fs::temp_directory_path() / L"kestrovan-e2e";
    fs::path directory;
    do {
        directory = base / (std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter));
    } while (fs::exists(directory));
    fs::create_directories(directory);
    return directory;
}

// Opens the key, or creates it with any missing parents. The caller must close the result. A
// failure is recorded without stopping the test, and the returned key is then null.
HKEY CreateKey(const std::wstring& path) {
    HKEY key = nullptr;
    const LSTATUS status =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    EXPECT_EQ(status, ERROR_SUCCESS) << Utf8(path);
    return key;
}

std::wstring QueuePath(const std::wstring& name) { return std::wstring(PrintersKey) + L"\\" + name; }

}  // namespace

fs::path BuildDirectory() {
    wchar_t buffer[MAX_PATH];
    GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    return fs::path(buffer).parent_path();
}

fs::path ProgramPath() {
    const std::wstring chosen = Environment(L"KESTROVAN_UNINSTALL_EXE");
    return chosen.empty() ? BuildDirectory() / L"kestrovan-uninstall.exe" : fs::path(chosen);
}

fs::path SystemDirectory() {
    wchar_t buffer[MAX_PATH];
    GetSystemDirectoryW(buffer, MAX_PATH);
    return buffer;
}

// Order matters here: start the child, close this process's write ends, drain the pipe, then wait.
// Waiting first could deadlock, since a child that fills the pipe blocks until someone reads. A
// failed start is recorded as a test failure and returns a result with empty output and exit code
// 0.
RunResult Run(const fs::path& program, const std::wstring& arguments, const fs::path& directory,
              ErrorStream errorStream) {
    RunResult result;
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) {
        ADD_FAILURE() << "CreatePipe failed";
        return result;
    }
    Handle reader(readEnd);
    auto writer = std::make_unique<Handle>(writeEnd);
    // The pipe was created with both ends inheritable; only the write end is meant for the child.
    SetHandleInformation(reader.value, HANDLE_FLAG_INHERIT, 0);

    // Standard error goes to a file, so a single loop can drain standard output without a second
    // pipe filling up meanwhile. With ErrorStream::IntoOutput the file is still created but stays
    // empty, and so does errorOutput.
    const fs::path errorFile = directory / L"stderr.txt";
    auto error = std::make_unique<Handle>(CreateFileW(errorFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    // Gives the child an immediate end of file on standard input, so it can't wait for the test's
    // console.
    Handle input(
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr));

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.value;
    startup.hStdOutput = writer->value;
    startup.hStdError = errorStream == ErrorStream::IntoOutput ? writer->value : error->value;
    // Only the program path is quoted here. The arguments are appended as given, so a caller must
    // quote any that contain spaces.
    std::wstring commandLine = L"\"" + program.wstring() + L"\"";
    if (!arguments.empty()) commandLine += L" " + arguments;
    // Under load, Wine fails about one start in 7,000 with ERROR_INTERNAL_ERROR
    // (the new process vanished before it registered with the Wine server):
    // the test bed tries such a start again, as the program does for its tools.
    PROCESS_INFORMATION process{};
    const StartOutcome started = StartWithRetries(
        [&] {
            // CreateProcessW may write to the command line, hence the mutable data().
            // GetLastError() has to be read before any other call can change it.
            if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               directory.c_str(), &startup, &process))
                return StartOutcome{true, 0};
            return StartOutcome{false, GetLastError()};
        },
        [](std::uint32_t milliseconds) { Sleep(milliseconds); });
    if (!started.started) {
        ADD_FAILURE() << "cannot start " << program.string() << ": error " << started.error;
        return result;
    }
    Handle processHandle(process.hProcess);
    CloseHandle(process.hThread);
    // While this process holds a write end, ReadFile can't report the end of the pipe, and the
    // loop below would hang after the child has exited.
    writer.reset();
    error.reset();

    char buffer[4096];
    DWORD count = 0;
    while (ReadFile(reader.value, buffer, sizeof buffer, &count, nullptr) && count > 0)
        result.output.append(buffer, count);
    if (WaitForSingleObject(processHandle.value, 120000) != WAIT_OBJECT_0) {
        TerminateProcess(processHandle.value, 1);
        ADD_FAILURE() << "the program did not end";
    }
    GetExitCodeProcess(processHandle.value, &result.exitCode);
    result.errorOutput = ReadAll(errorFile);
    return result;
}

// The first conversion call measures and the second fills: a single U+00E9 in UTF-8 gives size 2.
// Passing the explicit length keeps a terminator out of the result. Empty text returns early
// because the API rejects a length of 0.
std::string ToCodePage(unsigned codePage, std::wstring_view text) {
    if (text.empty()) return {};
    const int size =
        WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
    return bytes;
}

std::string Ansi(std::wstring_view text) { return ToCodePage(CP_ACP, text); }

std::string Utf8(std::wstring_view text) { return ToCodePage(CP_UTF8, text); }

// The reverse of ToCodePage(), with the same measure-then-fill steps: the UTF-8 bytes C3 A9 become
// one wide character.
std::wstring FromCodePage(unsigned codePage, std::string_view bytes) {
    if (bytes.empty()) return {};
    const int size = MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring text(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), size);
    return text;
}

std::wstring FromUtf8(std::string_view text) { return FromCodePage(CP_UTF8, text); }

// Lines({"a", "b"}) gives "a\r\nb\r\n"; an empty list gives empty text.
std::string Lines(std::initializer_list<std::string_view> lines) {
    std::string text;
    for (std::string_view line : lines) text.append(line).append("\r\n");
    return text;
}

// Removes the key itself with everything below it, including queues that no test added. The status
// is ignored, so a key that is already missing does no harm.
void DeletePrintersKey() { RegDeleteTreeW(HKEY_LOCAL_MACHINE, PrintersKey); }

// Leaves an existing but empty key, whereas DeletePrintersKey() alone leaves none, so a test can
// set up either case.
void ResetPrinters() {
    DeletePrintersKey();
    RegCloseKey(CreateKey(PrintersKey));
}

// Type and bytes are written as given, and size counts bytes, so a test can store a driver value
// that isn't a well-formed string.
void AddQueueValue(const std::wstring& name, DWORD type, const void* data, DWORD size) {
    HKEY key = CreateKey(QueuePath(name));
    EXPECT_EQ(RegSetValueExW(key, L"Printer Driver", 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
}

void AddQueue(const std::wstring& name, const std::wstring& driver) {
    // The size includes the terminator: a driver named "ABC" takes (3 + 1) * 2 = 8 bytes.
    AddQueueValue(name, REG_SZ, driver.c_str(), static_cast<DWORD>((driver.size() + 1) * sizeof(wchar_t)));
}

// The queue key exists and holds a Port value, but has no "Printer Driver" value.
void AddQueueWithoutDriver(const std::wstring& name) {
    HKEY key = CreateKey(QueuePath(name));
    const wchar_t port[] = L"LPT1:";
    RegSetValueExW(key, L"Port", 0, REG_SZ, reinterpret_cast<const BYTE*>(port), sizeof port);
    RegCloseKey(key);
}

// A missing key and a key without subkeys both give an empty list.
std::vector<std::wstring> Queues() {
    std::vector<std::wstring> names;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, PrintersKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        // Set anew in each round, because RegEnumKeyExW takes the buffer's capacity here and
        // overwrites it with the name's length. 256 fits the longest key name, 255 characters,
        // plus its terminator.
        DWORD length = 256;
        if (RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, length);
    }
    RegCloseKey(key);
    return names;
}

// The bare key is enough for DriverExists(), which only tries to open it.
void AddDriver(const std::wstring& name) {
    HKEY key = CreateKey(std::wstring(DriversKey) + L"\\" + name);
    RegCloseKey(key);
}

bool DriverExists(const std::wstring& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(DriversKey) + L"\\" + name).c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

std::wstring Environment(const wchar_t* name) {
    wchar_t buffer[32768];
    const DWORD length = GetEnvironmentVariableW(name, buffer, 32768);
    // Zero means unset or set to nothing, and both come back as empty. When the buffer is too
    // small, the call returns the size it needs, which the upper bound rejects.
    return length > 0 && length < 32768 ? std::wstring(buffer, length) : std::wstring();
}

// The initializers save the old value before the body replaces it. hadOld_ is computed from old_,
// so old_ must stay declared before it. A variable that was set but empty counts as unset.
ScopedEnvironment::ScopedEnvironment(const wchar_t* name, const std::wstring& value)
    : name_(name), old_(Environment(name)), hadOld_(!old_.empty()) {
    SetEnvironmentVariableW(name, value.c_str());
}

// Passing null removes the variable instead of leaving it empty.
ScopedEnvironment::~ScopedEnvironment() { SetEnvironmentVariableW(name_.c_str(), hadOld_ ? old_.c_str() : nullptr); }

// hidden_ starts from file_, not from the parameter, which has already been moved from. The suffix
// keeps the file in its own directory, so "a.exe" becomes "a.exe.hidden-by-test".
ScopedHiddenFile::ScopedHiddenFile(fs::path file) : file_(std::move(file)), hidden_(file_) {
    hidden_ += L".hidden-by-test";
    if (!MoveFileExW(file_.c_str(), hidden_.c_str(), MOVEFILE_REPLACE_EXISTING))
        ADD_FAILURE() << "cannot move " << file_.string();
}

// Replaces whatever the test put at the original path in the meantime.
ScopedHiddenFile::~ScopedHiddenFile() { MoveFileExW(hidden_.c_str(), file_.c_str(), MOVEFILE_REPLACE_EXISTING); }

// Starts each test with no queues, one driver and a store holding just a heading. The log file
// isn't created here. The registry isn't restored afterwards; the next SetUp() resets it.
void UninstallTest::SetUp() {
    work_ = UniqueTempDirectory();
    storeFile_ = work_ / L"driver-store.txt";
    logFile_ = work_ / L"calls.log";
    WriteStore("PnP test store\r\n\r\n");
    ResetPrinters();
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, DriversKey);
    AddDriver(TargetDriver);
    environment_.push_back(std::make_unique<ScopedEnvironment>(L"STANDIN_LOG", logFile_.wstring()));
    environment_.push_back(std::make_unique<ScopedEnvironment>(L"STANDIN_PNPUTIL_STORE", storeFile_.wstring()));
}

void UninstallTest::TearDown() {
    // Every tool starts in the system directory, never in the program's
    // current directory (the test's work directory), whatever the test did.
    const fs::path system = SystemDirectory();
    // The log lies in the work directory, so this check must come before remove_all. The
    // comparison ignores case, as Windows paths do. A record without a directory yields an empty
    // string and fails here.
    for (const std::wstring& directory : CallDirectories())
        EXPECT_TRUE(lstrcmpiW(fs::path(directory).lexically_normal().c_str(), system.lexically_normal().c_str()) == 0)
            << "a tool started in " << Utf8(directory) << ", not in " << Utf8(system.wstring());
    environment_.clear();
    // With an error code, a file that can't be deleted doesn't throw out of TearDown().
    std::error_code ignored;
    fs::remove_all(work_, ignored);
}

RunResult UninstallTest::RunProgramAt(const fs::path& program, const std::wstring& arguments, ErrorStream errorStream) {
    // The qualifier is needed because testing::Test has a member named Run, which would hide the
    // free function.
    RunResult result = e2e::Run(program, arguments, work_, errorStream);
    EXPECT_EQ(result.exitCode, 0u);
    // Both streams are searched, since with ErrorStream::IntoOutput the error text arrives in
    // output.
    EXPECT_EQ(result.errorOutput.find("stand-in error"), std::string::npos) << result.errorOutput;
    EXPECT_EQ(result.output.find("stand-in error"), std::string::npos) << result.output;
    return result;
}

RunResult UninstallTest::RunUninstall(const std::wstring& arguments) { return RunProgramAt(ProgramPath(), arguments); }

// Each log line is a directory, \x1E, then the fields separated by \x1F. For "C:\s", \x1E,
// "pnputil", \x1F, "-e" and a newline, end is 15, the first field starts at 5 and the second at
// 13, giving {"pnputil", "-e"}. Empty fields are kept, so an empty argument still shows up.
std::vector<Call> UninstallTest::Calls() const {
    std::vector<Call> calls;
    const std::string log = ReadAll(logFile_);
    size_t begin = 0;
    while (begin < log.size()) {
        size_t end = log.find('\n', begin);
        if (end == std::string::npos) end = log.size();
        Call call;
        const size_t directoryEnd = log.find('\x1E', begin);
        // The search can run past this line into a later record, or return npos, the largest
        // size_t. Either way the comparison with end fails and the fields start at begin.
        size_t field = directoryEnd < end ? directoryEnd + 1 : begin;
        while (true) {
            const size_t next = log.find('\x1F', field);
            const size_t stop = next == std::string::npos || next > end ? end : next;
            call.push_back(FromUtf8(std::string_view(log).substr(field, stop - field)));
            if (stop == end) break;
            field = stop + 1;
        }
        calls.push_back(std::move(call));
        begin = end + 1;
    }
    return calls;
}

// Adds one entry per log line, empty when the line names no directory, so entry i belongs to
// Calls()[i].
std::vector<std::wstring> UninstallTest::CallDirectories() const {
    std::vector<std::wstring> directories;
    const std::string log = ReadAll(logFile_);
    for (size_t begin = 0; begin < log.size();) {
        size_t end = log.find('\n', begin);
        if (end == std::string::npos) end = log.size();
        const size_t directoryEnd = log.find('\x1E', begin);
        directories.push_back(directoryEnd < end ? FromUtf8(std::string_view(log).substr(begin, directoryEnd - begin))
                                                 : L"");
        begin = end + 1;
    }
    return directories;
}

// Replaces the whole store. Bytes are written untranslated, so the listing must bring its own CR
// LF.
void UninstallTest::WriteStore(std::string_view listing) const { WriteAll(storeFile_, listing); }

std::string UninstallTest::ReadStore() const { return ReadAll(storeFile_); }

// Builds the value to compare with an entry of Calls(), which leaves out the directory. "/dl"
// takes the name after "/n" and any other operation after "/m": "/dd" with "X" ends in "/dd",
// "/m", "X".
Call PrintUiCall(const wchar_t* operation, const std::wstring& name) {
    const bool queue = std::wstring_view(operation) == L"/dl";
    return {L"rundll32", L"printui.dll,PrintUIEntry", operation, queue ? L"/n" : L"/m", name};
}

Call ListPackagesCall() { return {L"pnputil", L"-e"}; }

}  // namespace e2e
