// The yardstick of the end-to-end benchmark: starts the command lines of a
// file one after another and waits for each, and does nothing else. What the
// uninstaller takes beyond this launcher for the same command lines is its
// own work: the registry scan, the listing capture and parse, the report.
//
// Usage: bench_launcher COMMANDS   (one command line per line, in the ANSI
// code page, as the uninstaller's report shows them)
//
// Each tool is the first word of its line plus ".exe", taken from the system
// directory, and starts with the system directory as its current directory
// and with this launcher's own standard handles.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::wstring ToWide(const std::string& ansi) {
    if (ansi.empty()) return {};
    const int length = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), wide.data(), length);
    return wide;
}

// The file's lines, line ends (LF or CR LF) removed, empty lines skipped.
bool ReadLines(const char* path, std::vector<std::string>& lines) {
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    std::string text;
    char buffer[4096];
    size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, count);
    std::fclose(file);
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(std::move(line));
        begin = end + 1;
    }
    return true;
}

struct Launch {
    std::wstring application;
    std::wstring commandLine;  // writable for CreateProcessW, terminated
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> lines;
    if (argc != 2 || !ReadLines(argv[1], lines)) {
        std::fprintf(stderr, "usage: bench_launcher COMMANDS (a readable file of command lines)\n");
        return 2;
    }
    wchar_t systemDirectory[MAX_PATH];
    const UINT length = GetSystemDirectoryW(systemDirectory, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return 1;

    // Everything but starting and waiting is done before the first tool runs.
    std::vector<Launch> launches;
    for (const std::string& line : lines) {
        Launch launch;
        launch.application = std::wstring(systemDirectory) + L"\\" + ToWide(line.substr(0, line.find(' '))) + L".exe";
        launch.commandLine = ToWide(line);
        launch.commandLine.push_back(L'\0');
        launches.push_back(std::move(launch));
    }

    // The children get our standard handles themselves, so those must be
    // inheritable.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
            SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }

    for (Launch& launch : launches) {
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(launch.application.c_str(), launch.commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                            systemDirectory, &startup, &process)) {
            std::fprintf(stderr, "bench_launcher: cannot start %ls (error %lu)\n", launch.application.c_str(),
                         GetLastError());
            return 1;
        }
        WaitForSingleObject(process.hProcess, INFINITE);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    return 0;
}
