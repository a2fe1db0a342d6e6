// Shared by the stand-in tools that replace rundll32 (printui) and pnputil
// in the Wine test prefix. They are steered by environment variables, which
// the program under test passes on to them ("set to 1" means the value 1;
// any other value, or none, leaves the switch off):
//   STANDIN_LOG                 file to which each call appends its arguments
//   STANDIN_TALLY               file to which each call appends its tool's name,
//                               one line per start (scripts/soak.sh counts them)
//   STANDIN_RUNDLL32_EXIT       exit code of rundll32 (default 0)
//   STANDIN_RUNDLL32_NO_EFFECT  set to 1: "/dl" and "/dd" delete nothing; the
//                               call is still recorded, the stand-in still
//                               writes its line and exits with
//                               STANDIN_RUNDLL32_EXIT
//   STANDIN_RUNDLL32_END_CALLER_ON
//                               "/dl" or "/dd": a call with that switch ends
//                               its caller (the parent process, with exit
//                               code 1) and then exits with code 1 itself,
//                               having recorded the call and deleted nothing:
//                               a run cut off at that point
//   STANDIN_RUNDLL32_DIALOG_ON  "/dl" or "/dd": a call with that switch and
//                               without "/q" waits for ever on a message box
//                               that nobody closes; with "/q" it goes on
//   STANDIN_PNPUTIL_STORE       the driver store: the listing file of "-e"
//   STANDIN_PNPUTIL_INF_FOLDER  the driver store as a folder of published INF
//                               files, such as C:\windows\inf; when set, it
//                               takes the place of STANDIN_PNPUTIL_STORE:
//                               "-e" renders the listing from the folder's
//                               oem<N>.inf files (pnputil_standin.cpp says
//                               how), "-d oem<N>.inf" deletes that file and
//                               the oem<N>.pnf beside it
//   STANDIN_PNPUTIL_NO_EFFECT   set to 1: "-d" and "/delete-driver" leave the
//                               store as they are and write
//                               "pnputil stand-in: no effect on NAME"
//   STANDIN_PNPUTIL_LISTING     "english": "-e" renders the folder's listing
//                               in English, in the ANSI code page (as pnputil
//                               prints it on an English system), instead of
//                               in Chinese, code page 936
//   STANDIN_PNPUTIL_LIST_EXIT   exit code of "pnputil -e" (default 0)
//   STANDIN_PNPUTIL_DELETE_EXIT exit code of "pnputil -d" and
//                               "/delete-driver" (default 0)
//   STANDIN_PNPUTIL_RESTART     set to 1: "/delete-driver" exits with 3010
//                               (ERROR_SUCCESS_REBOOT_REQUIRED)
//   STANDIN_PNPUTIL_PENDING     published names, separated by commas:
//                               "/delete-driver" keeps such a package in the
//                               store (its deletion waits for the restart),
//                               writes "pnputil stand-in: restart pending,
//                               kept NAME" and exits with 3010
//   STANDIN_PNPUTIL_IN_USE      published names, separated by commas:
//                               "/delete-driver" keeps such a package, writes
//                               "pnputil stand-in: in use, kept NAME" and
//                               exits with 0xE000023D
//                               (ERROR_INF_IN_USE_BY_DEVICES), as the tool
//                               does without /force
//   STANDIN_PNPUTIL_STDERR      text that "pnputil -e" writes to standard error
//   STANDIN_PNPUTIL_CUTS        offsets into the listing, ascending, separated
//                               by commas (say "4096,65536"): "-e" writes the
//                               listing in pieces cut there, each with its own
//                               WriteFile and a pause of 100 ms before the next,
//                               so that the reader has taken in one piece when
//                               the next arrives and its read ends at the cut
#pragma once

#include <string>
#include <vector>

namespace standin {

// Where the spooler stand-in (spooler_standin.cpp) keeps its hold on the
// driver, under HKEY_LOCAL_MACHINE: a REG_DWORD that is not 0 while the
// spooler holds it. The rundll32 stand-in reads it.
inline constexpr wchar_t SpoolerStandInKey[] = L"SOFTWARE\\Kestrovan Test Bed\\Spooler";
inline constexpr wchar_t HoldsDriverValue[] = L"HoldsDriver";

// The arguments after argv[0], parsed by CommandLineToArgvW as printui does.
std::vector<std::wstring> Arguments();

// Appends one line to STANDIN_LOG: the current directory the tool started
// in and the record separator 0x1E, then the tool's name and its arguments,
// separated by the unit separator 0x1F; all in UTF-8.
// With STANDIN_TALLY set, also appends the tool's name to that file.
void LogCall(const wchar_t* tool, const std::vector<std::wstring>& arguments);

// The variable's value, or empty when it is unset.
std::wstring Environment(const wchar_t* name);

// The exit code that the variable names (decimal, up to 4294967295), else
// the fallback.
unsigned long ExitCode(const wchar_t* name, unsigned long fallback);

// True when the variable is set to 1.
bool Enabled(const wchar_t* name);

std::string ToUtf8(const std::wstring& text);

}  // namespace standin
