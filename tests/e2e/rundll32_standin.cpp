// Stand-in for "rundll32 printui.dll,PrintUIEntry": records its arguments,
// writes one line of its own to standard output, and does what the spooler
// would: "/dl /n NAME" removes the queue's key from the printers key, and
// "/dd /m NAME" removes the driver's key.
#include "standin.h"

#include <windows.h>

#include <cstdio>

namespace {

constexpr wchar_t PrintersKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Print\\Printers\\";
constexpr wchar_t DriversKey[] =
    L"SYSTEM\\CurrentControlSet\\Control\\Print\\Environments\\Windows x64\\Drivers\\Version-3\\";

void DeleteKey(const wchar_t* parent, const std::wstring& name) {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, (std::wstring(parent) + name).c_str());
}

}  // namespace

int main() {
    const std::vector<std::wstring> arguments = standin::Arguments();
    standin::LogCall(L"rundll32", arguments);

    const bool printui = arguments.size() == 4 && arguments[0] == L"printui.dll,PrintUIEntry";
    if (printui && arguments[1] == L"/dl" && arguments[2] == L"/n") DeleteKey(PrintersKey, arguments[3]);
    if (printui && arguments[1] == L"/dd" && arguments[2] == L"/m") DeleteKey(DriversKey, arguments[3]);

    std::printf("printui stand-in: %s\n", printui ? standin::ToUtf8(arguments[1]).c_str() : "unexpected arguments");
    std::fflush(stdout);
    ExitProcess(static_cast<UINT>(standin::ExitCode(L"STANDIN_RUNDLL32_EXIT", 0)));
}
