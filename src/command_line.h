// Command lines for the tools that the uninstaller runs, and the lookup of
// the tool that a command line names. Plain byte-string logic: no Windows
// headers, so all of it is unit-tested natively.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Tells whether a byte starts a two-byte character in the ANSI code page
// (code pages 932, 936, 949 and 950 have such bytes). Needed because a trail
// byte may be 0x5C, which is not a backslash there.
using LeadBytePredicate = bool (*)(unsigned char byte);

// A predicate for single-byte code pages.
bool NoLeadBytes(unsigned char byte);

inline constexpr std::string_view DeleteQueueCommandPrefix = "rundll32 printui.dll,PrintUIEntry /dl /n \"";
inline constexpr std::string_view DeleteDriverCommandPrefix = "rundll32 printui.dll,PrintUIEntry /dd /m \"";
inline constexpr std::string_view ClosingQuote = "\"";
inline constexpr std::string_view ListPackagesCommand = "pnputil -e";
inline constexpr std::string_view DeletePackageCommandPrefix = "pnputil -d ";

// Escapes text for use between a pair of double quotes so that
// CommandLineToArgvW and the C runtime's argument parser give it back
// unchanged. Their rules, inside quotes:
//   2n backslashes + quote   -> n backslashes, the quote ends the argument
//   2n+1 backslashes + quote -> n backslashes and a literal quote
//   backslashes before anything else are literal
// So a quote in the text becomes \" and every run of backslashes directly
// before a quote or before the end (the closing quote) is doubled:
//   a b      -> a b          (unchanged; most names look like this)
//   say "hi" -> say \"hi\"
//   a\b      -> a\b
//   a\"b     -> a\\\"b
//   dir\     -> dir\\        (before the closing quote)
// The second byte of a double-byte character is never taken for a backslash.
std::string EscapeQuotedArgument(std::string_view text, LeadBytePredicate isLeadByte);

// "rundll32 printui.dll,PrintUIEntry /dl /n "<name>"", name escaped as above.
std::string BuildDeleteQueueCommand(std::string_view queueName, LeadBytePredicate isLeadByte);

// "rundll32 printui.dll,PrintUIEntry /dd /m "<name>"", name escaped as above.
std::string BuildDeleteDriverCommand(std::string_view driverName, LeadBytePredicate isLeadByte);

// "pnputil -d <package>". Callers pass only well-formed published names.
std::string BuildDeletePackageCommand(std::string_view packageFileName);

// The tool that a command line names: its first blank-delimited word.
std::string_view CommandTool(std::string_view commandLine);

// The full paths at which the tool named `tool` is looked for, in order: the
// system directory, the Windows directory, then every absolute entry of
// `path` (the PATH variable, entries separated by ';', optionally quoted).
// ".exe" is appended unless the name already ends in it. Relative PATH
// entries (".", "bin", "C:tools") are skipped: the program runs elevated, and
// neither its own directory nor the current directory may supply a tool.
// A name that is empty or carries a path of its own gives no candidates.
std::vector<std::wstring> ToolCandidates(std::wstring_view tool, std::wstring_view systemDirectory,
                                         std::wstring_view windowsDirectory, std::wstring_view path);
