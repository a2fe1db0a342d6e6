// Shared by the stand-in tools that replace rundll32 (printui) and pnputil
// in the Wine test prefix. They are steered by environment variables, which
// the program under test passes on to them:
//   STANDIN_LOG                 file to which each call appends its arguments
//   STANDIN_TALLY               file to which each call appends its tool's name,
//                               one line per start (scripts/soak.sh counts them)
//   STANDIN_RUNDLL32_EXIT       exit code of rundll32 (default 0)
//   STANDIN_PNPUTIL_STORE       the driver store: the listing file of "-e"
//   STANDIN_PNPUTIL_LIST_EXIT   exit code of "pnputil -e" (default 0)
//   STANDIN_PNPUTIL_DELETE_EXIT exit code of "pnputil -d" (default 0)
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

std::string ToUtf8(const std::wstring& text);

}  // namespace standin
