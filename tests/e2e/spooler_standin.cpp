// Stand-in for the Print Spooler service, and for a service that depends on
// it: a real service program, which tests/detection/wine/make-prefix.sh
// registers in the prefix as the Spooler service (in place of Wine's
// spoolsv.exe) and, started with the argument "dependent", as the service
// KestrovanTestDependent, which depends on Spooler.
//
// The spooler's hold on the driver: a test that wants the spooler to hold
// the driver, as a real spooler often does for a while after the driver's
// last queue went, sets the REG_DWORD standin::HoldsDriverValue under
// HKLM\<standin::SpoolerStandInKey> to 1 while the Spooler runs. While it is
// set, the rundll32 stand-in fails every "printui /dd" (and without "/q"
// waits on a message box for ever). The Spooler clears it when it stops and
// when it starts, so a restart releases the hold, as it does on Windows;
// clearing it at the start too releases a hold left by a spooler that was
// ended without being stopped (wineserver -k).
//
// Windows does not stop the Spooler while a service that depends on it
// runs (ERROR_DEPENDENT_SERVICES_RUNNING); Wine's service control manager
// does not check. So the stand-in checks: the dependent sets the REG_DWORD
// "Running" under its key below while it runs, and the Spooler refuses to
// stop while that is set. A script that restarts the Spooler must stop the
// dependent first, and then bring it back.
//
// Each start of either service adds 1 to the REG_DWORD "Starts" under
// HKLM\SOFTWARE\Kestrovan Test Bed\<service name>, so that a test can tell
// a restarted service from one that kept running.
#include "standin.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

const wchar_t* serviceName = L"Spooler";
bool spooler = true;
SERVICE_STATUS_HANDLE statusHandle = nullptr;
HANDLE stopEvent = nullptr;

void SetState(DWORD state) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    status.dwWaitHint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : 3000;
    SetServiceStatus(statusHandle, &status);
}

void ReleaseHold() { RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, standin::SpoolerStandInKey, standin::HoldsDriverValue); }

constexpr wchar_t DependentName[] = L"KestrovanTestDependent";

std::wstring StateKey(const wchar_t* name) { return std::wstring(L"SOFTWARE\\Kestrovan Test Bed\\") + name; }

bool DependentRunning() {
    DWORD running = 0;
    DWORD size = sizeof running;
    return RegGetValueW(HKEY_LOCAL_MACHINE, StateKey(DependentName).c_str(), L"Running", RRF_RT_REG_DWORD, nullptr,
                        &running, &size) == ERROR_SUCCESS &&
           running != 0;
}

void SetRunning(bool running) {
    const std::wstring key = StateKey(serviceName);
    const DWORD one = 1;
    if (running)
        RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"Running", REG_DWORD, &one, sizeof one);
    else
        RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"Running");
}

void CountStart() {
    const std::wstring key = StateKey(serviceName);
    DWORD starts = 0;
    DWORD size = sizeof starts;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"Starts", RRF_RT_REG_DWORD, nullptr, &starts, &size) !=
        ERROR_SUCCESS)
        starts = 0;
    ++starts;
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"Starts", REG_DWORD, &starts, sizeof starts);
}

DWORD WINAPI Control(DWORD control, DWORD, void*, void*) {
    if (control == SERVICE_CONTROL_STOP && spooler && DependentRunning()) return ERROR_DEPENDENT_SERVICES_RUNNING;
    if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
        SetState(SERVICE_STOP_PENDING);
        SetEvent(stopEvent);
    }
    return NO_ERROR;
}

void WINAPI ServiceMain(DWORD, wchar_t**) {
    statusHandle = RegisterServiceCtrlHandlerExW(serviceName, Control, nullptr);
    if (statusHandle == nullptr) return;
    stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (spooler) ReleaseHold();
    CountStart();
    if (!spooler) SetRunning(true);
    SetState(SERVICE_RUNNING);
    WaitForSingleObject(stopEvent, INFINITE);
    if (spooler) ReleaseHold();
    if (!spooler) SetRunning(false);
    SetState(SERVICE_STOPPED);
}

}  // namespace

int main() {
    const std::vector<std::wstring> arguments = standin::Arguments();
    if (arguments.size() == 1 && arguments[0] == L"dependent") {
        serviceName = DependentName;
        spooler = false;
    } else if (!arguments.empty()) {
        std::fprintf(stderr, "usage: spooler_standin.exe [dependent] (run by the service control manager)\n");
        return 87;
    }
    wchar_t name[64];
    wcscpy_s(name, serviceName);
    const SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) {
        std::fprintf(stderr, "spooler stand-in: not started as a service (error %lu)\n", GetLastError());
        return 1;
    }
    return 0;
}
