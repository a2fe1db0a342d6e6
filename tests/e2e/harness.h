// Test bed for running the real kestrovan-uninstall.exe under Wine: the
// registry the scan reads, the stand-in tools' log and driver store, and a
// runner that captures the program's standard output byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

inline constexpr wchar_t PrintersKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Print\\Printers";
inline constexpr wchar_t DriversKey[] =
    L"SYSTEM\\CurrentControlSet\\Control\\Print\\Environments\\Windows x64\\Drivers\\Version-3";
inline constexpr wchar_t TargetDriver[] = L"Kestrovan RX3617LQ PCL";

// What one run of a program left: its standard output and error, exit code.
struct RunResult {
    std::string output;
    std::string errorOutput;
    DWORD exitCode = 0;
};

// The directory of the test programs and of kestrovan-uninstall.exe.
std::filesystem::path BuildDirectory();
std::filesystem::path SystemDirectory();

// The program under test: the file named by KESTROVAN_UNINSTALL_EXE when that
// is set (the signed copy of a release, say), else the build's
// kestrovan-uninstall.exe.
std::filesystem::path ProgramPath();

// Where a run's standard error goes: to RunResult::errorOutput, or into the
// same pipe as standard output, as a log made with `2>&1` takes both.
enum class ErrorStream { Separate, IntoOutput };

// Runs `program` with the command line tail `arguments` in `directory` and
// waits (at most two minutes) for it.
RunResult Run(const std::filesystem::path& program, const std::wstring& arguments,
              const std::filesystem::path& directory, ErrorStream errorStream = ErrorStream::Separate);

// Text conversions. Ansi() uses the process's ANSI code page, as the
// program under test does.
std::string ToCodePage(unsigned codePage, std::wstring_view text);
std::string Ansi(std::wstring_view text);
std::string Utf8(std::wstring_view text);
std::wstring FromUtf8(std::string_view text);
std::wstring FromCodePage(unsigned codePage, std::string_view bytes);

// Report lines as they reach a pipe from a text-mode stream: each line ends
// in CR LF.
std::string Lines(std::initializer_list<std::string_view> lines);

// Registry of the printer queues and drivers.
void ResetPrinters();
void DeletePrintersKey();
void AddQueue(const std::wstring& name, const std::wstring& driver);
void AddQueueValue(const std::wstring& name, DWORD type, const void* data, DWORD size);
void AddQueueWithoutDriver(const std::wstring& name);
std::vector<std::wstring> Queues();
void AddDriver(const std::wstring& name);
bool DriverExists(const std::wstring& name);

// The variable's value, or empty when it is unset.
std::wstring Environment(const wchar_t* name);

// Sets an environment variable for the rest of the scope (children inherit
// it); restores the old value after.
class ScopedEnvironment {
public:
    ScopedEnvironment(const wchar_t* name, const std::wstring& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::wstring name_;
    std::wstring old_;
    bool hadOld_ = false;
};

// Moves a file out of the way for the rest of the scope.
class ScopedHiddenFile {
public:
    explicit ScopedHiddenFile(std::filesystem::path file);
    ~ScopedHiddenFile();
    ScopedHiddenFile(const ScopedHiddenFile&) = delete;
    ScopedHiddenFile& operator=(const ScopedHiddenFile&) = delete;

private:
    std::filesystem::path file_;
    std::filesystem::path hidden_;
};

// One recorded call of a stand-in (or planted) tool: its name, then its
// arguments as CommandLineToArgvW gave them.
using Call = std::vector<std::wstring>;

// Fresh registry, log, driver store and working directory for every test.
class UninstallTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the program under test (ProgramPath) in the working directory,
    // and checks that it exits with status 0.
    RunResult RunUninstall(const std::wstring& arguments = L"");
    RunResult RunProgramAt(const std::filesystem::path& program, const std::wstring& arguments = L"",
                           ErrorStream errorStream = ErrorStream::Separate);
    // Both streams in one, in the order written: RunResult::output.
    RunResult RunUninstallIntoOneLog() { return RunProgramAt(ProgramPath(), L"", ErrorStream::IntoOutput); }

    std::vector<Call> Calls() const;
    // The current directory that each recorded call started in.
    std::vector<std::wstring> CallDirectories() const;
    void WriteStore(std::string_view listing) const;  // the stand-in driver store
    std::string ReadStore() const;

    std::filesystem::path work_;       // the program's current directory
    std::filesystem::path storeFile_;  // the stand-in driver store
    std::filesystem::path logFile_;    // the stand-ins' call log

private:
    std::vector<std::unique_ptr<ScopedEnvironment>> environment_;
};

// The stand-ins' own lines, which appear between the report's lines.
inline constexpr std::string_view PrintUiDeletedQueue = "printui stand-in: /dl";
inline constexpr std::string_view PrintUiDeletedDriver = "printui stand-in: /dd";

// A printui call as the stand-in records it.
Call PrintUiCall(const wchar_t* operation, const std::wstring& name);
Call ListPackagesCall();

}  // namespace e2e
