// Stand-in for "rundll32 printui.dll,PrintUIEntry": records its arguments,
// writes one line of its own to standard output, and does what the spooler
// would: "/dl /n NAME" removes the queue's key from the printers key, and
// "/dd /m NAME" removes the driver's key. "/dd" takes printui's "/h
// <x64|x86>" (the environment: Windows x64, Windows NT x86) and "/v
// <Type 3 - User Mode|Type 2 - Kernel Mode>" (Version-3, Version-2); without
// them, like printui, it removes only the native environment's driver
// (Windows x64, Version-3), and a driver of the same name under another
// environment stays. "/q" is printui's quiet switch: where printui would
// show a message box, the stand-in goes on without one.
//
// Two things make printui show a message box that never returns here (it
// waits for a click that nobody under SYSTEM can give): the stand-in then
// blocks for ever, with its standard handles open, as printui does while
// the box is up. With "/q" it fails instead, quietly, as printui does.
//   - The spooler holds the driver (spooler_standin.cpp sets and releases
//     the hold): every "/dd" fails, with ERROR_PRINTER_DRIVER_IN_USE (3001,
//     "The specified printer driver is currently in use") as its exit
//     status. What the real rundll32 returns then is not run here; the
//     install script reads the outcome from the check, not from it.
//   - STANDIN_RUNDLL32_DIALOG_ON names "/dl" or "/dd": a call with that
//     switch and without "/q" shows the box; with "/q" it goes on.
// STANDIN_RUNDLL32_NO_EFFECT and STANDIN_RUNDLL32_END_CALLER_ON (standin.h)
// make it delete nothing.
#include "standin.h"

#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <cstdio>
#include <optional>

namespace {

constexpr wchar_t PrintersKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Print\\Printers\\";
constexpr wchar_t EnvironmentsKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Print\\Environments\\";

// What printui gives for arguments it does not take.
constexpr unsigned long ErrorInvalidParameter = 87;

void DeleteKey(const std::wstring& path) { RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str()); }

// The id of the process that started this one, or 0 when the process
// snapshot does not name it.
DWORD ParentProcessId() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    const DWORD self = GetCurrentProcessId();
    DWORD parent = 0;
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && parent == 0; more = Process32NextW(snapshot, &entry))
        if (entry.th32ProcessID == self) parent = entry.th32ParentProcessID;
    CloseHandle(snapshot);
    return parent;
}

// Ends the caller as a power loss or a time limit would, with nothing after
// this call done. The caller is waiting for this process, so its id has not
// been reused.
[[noreturn]] void EndCaller() {
    const DWORD parentId = ParentProcessId();
    const HANDLE parent = parentId == 0 ? nullptr : OpenProcess(PROCESS_TERMINATE, FALSE, parentId);
    if (parent == nullptr || !TerminateProcess(parent, 1))
        std::fprintf(stderr, "stand-in error: cannot end the caller, process %lu (error %lu)\n", parentId,
                     GetLastError());
    if (parent != nullptr) CloseHandle(parent);
    std::fflush(stderr);
    ExitProcess(1);
}

// A message box that nobody closes: the process waits for ever, its
// standard handles (and so its caller's pipes) open.
[[noreturn]] void ShowDialog() {
    for (;;) Sleep(INFINITE);
}

// One PrintUIEntry call: its operation ("/dl", "/dd" or another switch), the
// values of "/n", "/m", "/h" and "/v" (empty when not given) and "/q".
struct PrintUiCall {
    std::wstring operation;
    std::wstring name;  // "/n" or "/m", whichever the call gives
    std::wstring architecture;
    std::wstring version;
    bool quiet = false;
};

// The call, or nothing when the arguments are not a PrintUIEntry call of
// the form above: no "/n" or "/m", a value switch without its value, or a
// switch given twice.
std::optional<PrintUiCall> ParsePrintUi(const std::vector<std::wstring>& arguments) {
    if (arguments.size() < 2 || arguments[0] != L"printui.dll,PrintUIEntry") return std::nullopt;
    PrintUiCall call;
    call.operation = arguments[1];
    bool named = false, architecture = false, version = false;
    for (size_t i = 2; i < arguments.size(); ++i) {
        const std::wstring& argument = arguments[i];
        if (argument == L"/q") {
            if (call.quiet) return std::nullopt;
            call.quiet = true;
            continue;
        }
        std::wstring* value = nullptr;
        bool* seen = nullptr;
        if (argument == L"/n" || argument == L"/m") value = &call.name, seen = &named;
        if (argument == L"/h") value = &call.architecture, seen = &architecture;
        if (argument == L"/v") value = &call.version, seen = &version;
        if (value == nullptr || *seen || i + 1 == arguments.size()) return std::nullopt;
        *seen = true;
        *value = arguments[++i];
    }
    if (!named) return std::nullopt;
    return call;
}

// The driver key that "/dd" with these "/h" and "/v" values names, or
// nothing for a value printui does not take.
std::optional<std::wstring> DriverKey(const PrintUiCall& call) {
    std::wstring environment = L"Windows x64";
    if (call.architecture == L"x86")
        environment = L"Windows NT x86";
    else if (!call.architecture.empty() && call.architecture != L"x64")
        return std::nullopt;
    std::wstring version = L"Version-3";
    if (call.version == L"Type 2 - Kernel Mode")
        version = L"Version-2";
    else if (!call.version.empty() && call.version != L"Type 3 - User Mode")
        return std::nullopt;
    return std::wstring(EnvironmentsKey) + environment + L"\\Drivers\\" + version + L"\\" + call.name;
}

// True while the spooler stand-in holds the driver (spooler_standin.cpp).
bool SpoolerHoldsDriver() {
    DWORD holds = 0;
    DWORD size = sizeof holds;
    return RegGetValueW(HKEY_LOCAL_MACHINE, standin::SpoolerStandInKey, standin::HoldsDriverValue, RRF_RT_REG_DWORD,
                        nullptr, &holds, &size) == ERROR_SUCCESS &&
           holds != 0;
}

[[noreturn]] void Finish(const char* line, unsigned long exitCode) {
    std::printf("printui stand-in: %s\n", line);
    std::fflush(stdout);
    ExitProcess(static_cast<UINT>(exitCode));
}

}  // namespace

int main() {
    const std::vector<std::wstring> arguments = standin::Arguments();
    standin::LogCall(L"rundll32", arguments);

    const std::optional<PrintUiCall> call = ParsePrintUi(arguments);
    const unsigned long exitCode = standin::ExitCode(L"STANDIN_RUNDLL32_EXIT", 0);
    if (!call) Finish("unexpected arguments", exitCode);
    const std::string operation = standin::ToUtf8(call->operation);
    const bool queue = call->operation == L"/dl";
    const bool driver = call->operation == L"/dd";
    const std::optional<std::wstring> driverKey = driver ? DriverKey(*call) : std::nullopt;
    if (driver && !driverKey)
        Finish(
            ("/dd: unexpected /h or /v: " + standin::ToUtf8(call->architecture) + ", " + standin::ToUtf8(call->version))
                .c_str(),
            ErrorInvalidParameter);

    const std::wstring endCallerOn = standin::Environment(L"STANDIN_RUNDLL32_END_CALLER_ON");
    if (!endCallerOn.empty() && call->operation == endCallerOn) EndCaller();
    if (driver && SpoolerHoldsDriver()) {
        if (!call->quiet) ShowDialog();
        Finish("/dd: the driver is in use", ERROR_PRINTER_DRIVER_IN_USE);
    }
    if (!call->quiet && call->operation == standin::Environment(L"STANDIN_RUNDLL32_DIALOG_ON")) ShowDialog();
    if (!standin::Enabled(L"STANDIN_RUNDLL32_NO_EFFECT")) {
        if (queue) DeleteKey(PrintersKey + call->name);
        if (driver) DeleteKey(*driverKey);
    }
    Finish(operation.c_str(), exitCode);
}
