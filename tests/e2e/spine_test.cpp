// The program's first three stages, end to end: the queue scan, the removal
// of the selected queues, then of their driver.
#include "e2e/harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const std::string DriverName = "Kestrovan RX3617LQ PCL";
const std::string DeleteDriverLine = "rundll32 printui.dll,PrintUIEntry /dd /m \"Kestrovan RX3617LQ PCL\"";

std::string DeleteQueueLine(std::string_view quotedName) {
    return "rundll32 printui.dll,PrintUIEntry /dl /n \"" + std::string(quotedName) + "\"";
}

// For the rest of the scope the printers key carries an access list that
// lets everyone read it and nothing more; the old list comes back after.
// The handle that restores it is opened first: the new list refuses
// WRITE_DAC.
class ScopedReadOnlyPrintersKey {
public:
    ScopedReadOnlyPrintersKey() {
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, PrintersKey, 0, READ_CONTROL | WRITE_DAC, &key_) != ERROR_SUCCESS) {
            ADD_FAILURE() << "cannot open the printers key to change its access list";
            return;
        }
        DWORD size = 0;
        RegGetKeySecurity(key_, DACL_SECURITY_INFORMATION, nullptr, &size);
        saved_.resize(size);
        if (size == 0 || RegGetKeySecurity(key_, DACL_SECURITY_INFORMATION, saved_.data(), &size) != ERROR_SUCCESS) {
            ADD_FAILURE() << "cannot read the printers key's access list";
            saved_.clear();
            return;
        }

        DWORD sidSize = SECURITY_MAX_SID_SIZE;
        std::vector<BYTE> everyone(sidSize);
        std::vector<BYTE> acl(1024);
        SECURITY_DESCRIPTOR descriptor{};
        const bool built =
            CreateWellKnownSid(WinWorldSid, nullptr, everyone.data(), &sidSize) &&
            InitializeAcl(reinterpret_cast<ACL*>(acl.data()), static_cast<DWORD>(acl.size()), ACL_REVISION) &&
            AddAccessAllowedAce(reinterpret_cast<ACL*>(acl.data()), ACL_REVISION, KEY_READ, everyone.data()) &&
            InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
            SetSecurityDescriptorDacl(&descriptor, TRUE, reinterpret_cast<ACL*>(acl.data()), FALSE);
        EXPECT_TRUE(built) << "error " << GetLastError();
        EXPECT_EQ(RegSetKeySecurity(key_, DACL_SECURITY_INFORMATION, &descriptor), ERROR_SUCCESS);
    }
    ~ScopedReadOnlyPrintersKey() {
        if (!saved_.empty()) {
            EXPECT_EQ(RegSetKeySecurity(key_, DACL_SECURITY_INFORMATION, saved_.data()), ERROR_SUCCESS)
                << "the printers key keeps its read-only access list";
        }
        if (key_ != nullptr) RegCloseKey(key_);
    }
    ScopedReadOnlyPrintersKey(const ScopedReadOnlyPrintersKey&) = delete;
    ScopedReadOnlyPrintersKey& operator=(const ScopedReadOnlyPrintersKey&) = delete;

private:
    HKEY key_ = nullptr;
    std::vector<BYTE> saved_;
};

LSTATUS OpenPrintersKey(REGSAM access) {
    HKEY key = nullptr;
    const LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, PrintersKey, 0, access, &key);
    if (status == ERROR_SUCCESS) RegCloseKey(key);
    return status;
}

class SpineTest : public UninstallTest {
protected:
    void SetUp() override {
        UninstallTest::SetUp();
        ASSERT_EQ(GetACP(), 1252u) << "run with LC_ALL=C";
    }
};

TEST_F(SpineTest, TypicalRunRemovesQueueThenDriverAndSecondRunPrintsNothing) {
    AddQueue(L"Office", TargetDriver);
    AddQueue(L"Front Desk", L"Generic Text Only");

    const RunResult first = RunUninstall();
    EXPECT_EQ(first.output, Lines({DeleteQueueLine("Office"), PrintUiDeletedQueue, "0",  //
                                   DeleteDriverLine, PrintUiDeletedDriver, "0"}));
    EXPECT_EQ(Calls(), (std::vector<Call>{PrintUiCall(L"/dl", L"Office"), PrintUiCall(L"/dd", TargetDriver),
                                          ListPackagesCall()}));
    EXPECT_EQ(Queues(), std::vector<std::wstring>{L"Front Desk"});
    EXPECT_FALSE(DriverExists(TargetDriver));

    const RunResult second = RunUninstall();
    EXPECT_EQ(second.output, "");
    EXPECT_EQ(Calls().size(), 4u) << "only the package listing runs again";
}

TEST_F(SpineTest, NoQueueUsesTheDriverLeavesSpoolerAlone) {
    AddQueue(L"Front Desk", L"Generic Text Only");
    AddQueueWithoutDriver(L"Fax");

    EXPECT_EQ(RunUninstall().output, "");
    EXPECT_EQ(Calls(), std::vector<Call>{ListPackagesCall()});
    EXPECT_EQ(Queues(), (std::vector<std::wstring>{L"Fax", L"Front Desk"}));
    EXPECT_TRUE(DriverExists(TargetDriver)) << "the driver goes only with a queue that used it";
}

// The scan only reads the printers key: an account that may read it and
// nothing more (a hardened access list, a delegated deployment account)
// still finds the product's queues.
TEST_F(SpineTest, PrintersKeyThatMayOnlyBeReadIsScanned) {
    AddQueue(L"Office", TargetDriver);
    AddQueue(L"Front Desk", L"Generic Text Only");
    RunResult result;
    {
        const ScopedReadOnlyPrintersKey readOnly;
        ASSERT_EQ(OpenPrintersKey(KEY_READ), ERROR_SUCCESS);
        ASSERT_EQ(OpenPrintersKey(KEY_ALL_ACCESS), ERROR_ACCESS_DENIED) << "the access list is not enforced";
        result = RunUninstall();
    }
    EXPECT_EQ(result.output, Lines({DeleteQueueLine("Office"), PrintUiDeletedQueue, "0",  //
                                    DeleteDriverLine, PrintUiDeletedDriver, "0"}));
    EXPECT_EQ(Calls(), (std::vector<Call>{PrintUiCall(L"/dl", L"Office"), PrintUiCall(L"/dd", TargetDriver),
                                          ListPackagesCall()}));
    EXPECT_EQ(OpenPrintersKey(KEY_ALL_ACCESS), ERROR_SUCCESS) << "the access list was not restored";
}

TEST_F(SpineTest, MissingPrintersKeyFindsNothing) {
    DeletePrintersKey();
    EXPECT_EQ(RunUninstall().output, "");
    EXPECT_TRUE(DriverExists(TargetDriver));
}

// Driver values that are not exactly the target driver, as REG_SZ.
TEST_F(SpineTest, OnlyTheExactDriverNameIsSelected) {
    const std::wstring nearMisses[] = {
        L"kestrovan rx3617lq pcl", L"KESTROVAN RX3617LQ PCL",  L"Kestrovan RX3617LQ PCL ", L" Kestrovan RX3617LQ PCL",
        L"Kestrovan RX3617LQ",     L"Kestrovan RX3617LQ PCL6", L"Kestrovan RX3617LQ  PCL", L"",
    };
    int index = 0;
    for (const std::wstring& value : nearMisses) AddQueue(L"Near miss " + std::to_wstring(index++), value);

    EXPECT_EQ(RunUninstall().output, "");
    EXPECT_EQ(Queues().size(), std::size(nearMisses));
}

// The value is read into 50 bytes, terminator included, and compared up to
// its terminator: a target name followed by a NUL and padding is selected
// while the whole value fits. The queue after the one that did not fit is
// still read.
TEST_F(SpineTest, ValueOf49BytesIsReadAndOneOf50IsPassedOver) {
    const auto padded = [](size_t total) {
        std::wstring value = TargetDriver;
        value.push_back(L'\0');
        value.append(total - value.size(), L'x');
        return value;
    };
    AddQueue(L"Fits", padded(49));
    AddQueue(L"Too long", padded(50));
    AddQueue(L"Upstairs", TargetDriver);

    EXPECT_EQ(RunUninstall().output, Lines({DeleteQueueLine("Fits"), PrintUiDeletedQueue, "0",      //
                                            DeleteQueueLine("Upstairs"), PrintUiDeletedQueue, "0",  //
                                            DeleteDriverLine, PrintUiDeletedDriver, "0"}));
    EXPECT_EQ(Queues(), std::vector<std::wstring>{L"Too long"});
}

// A queue whose value cannot be read is passed over, and the scan goes on:
// on a real machine a fax queue or another maker's long driver name often
// comes first in enumeration order.
TEST_F(SpineTest, UnreadableValuesArePassedOverAndTheScanGoesOn) {
    const std::wstring name = TargetDriver;
    const std::wstring multi = name + L'\0';
    const std::string narrow = Ansi(name);
    const DWORD number = 22;
    const std::wstring tooLong = L"Another Maker Universal Printing Language Driver v5";  // 52 bytes with its NUL
    const std::vector<std::wstring> unreadable = {L"A binary", L"A dword", L"A long name", L"A multi", L"A no value"};
    AddQueueValue(L"A multi", REG_MULTI_SZ, multi.c_str(), static_cast<DWORD>((multi.size() + 1) * sizeof(wchar_t)));
    AddQueueValue(L"A binary", REG_BINARY, narrow.c_str(), static_cast<DWORD>(narrow.size() + 1));
    AddQueueValue(L"A dword", REG_DWORD, &number, sizeof number);
    AddQueue(L"A long name", tooLong);
    AddQueueWithoutDriver(L"A no value");
    AddQueue(L"Office", TargetDriver);

    EXPECT_EQ(RunUninstall().output, Lines({DeleteQueueLine("Office"), PrintUiDeletedQueue, "0",  //
                                            DeleteDriverLine, PrintUiDeletedDriver, "0"}));
    EXPECT_EQ(Queues(), unreadable);
    EXPECT_FALSE(DriverExists(TargetDriver));
}

// RegGetValueA with RRF_RT_REG_SZ alone takes a REG_EXPAND_SZ value too, and
// expands it first: docs/program-contract.md says so.
TEST_F(SpineTest, ExpandableValueIsComparedAfterExpansion) {
    const ScopedEnvironment maker(L"KESTROVAN_TEST_MAKER", L"Kestrovan");
    const std::wstring expandable = L"%KESTROVAN_TEST_MAKER% RX3617LQ PCL";
    AddQueueValue(L"Expanded", REG_EXPAND_SZ, expandable.c_str(),
                  static_cast<DWORD>((expandable.size() + 1) * sizeof(wchar_t)));

    EXPECT_EQ(RunUninstall().output, Lines({DeleteQueueLine("Expanded"), PrintUiDeletedQueue, "0",  //
                                            DeleteDriverLine, PrintUiDeletedDriver, "0"}));
}

// Registry order (Wine enumerates case-insensitively by name); the driver is
// deleted once, after all queues.
TEST_F(SpineTest, SeveralQueuesAreRemovedInEnumerationOrderThenTheDriverOnce) {
    AddQueue(L"gamma", TargetDriver);
    AddQueue(L"Alpha", TargetDriver);
    AddQueue(L"Beta", L"Generic Text Only");
    AddQueue(L"Delta", TargetDriver);

    EXPECT_EQ(RunUninstall().output, Lines({DeleteQueueLine("Alpha"), PrintUiDeletedQueue, "0",  //
                                            DeleteQueueLine("Delta"), PrintUiDeletedQueue, "0",  //
                                            DeleteQueueLine("gamma"), PrintUiDeletedQueue, "0",  //
                                            DeleteDriverLine, PrintUiDeletedDriver, "0"}));
    EXPECT_EQ(Queues(), std::vector<std::wstring>{L"Beta"});
}

// Names reach printui exactly as stored: no command interpreter sees them,
// and quotes are escaped so that a name cannot add options of its own.
TEST_F(SpineTest, QueueNamesWithSpecialCharactersReachPrintUiUnchanged) {
    struct Case {
        std::wstring name;
        std::string commandLine;
    };
    const std::vector<Case> cases = {
        {L"Office Laser 2", DeleteQueueLine("Office Laser 2")},
        {L"R&D | 100% ^ !bang!", DeleteQueueLine("R&D | 100% ^ !bang!")},
        {L"%PATH% & echo pwned", DeleteQueueLine("%PATH% & echo pwned")},
        {L"x\" /dd /m \"Other Driver", DeleteQueueLine("x\\\" /dd /m \\\"Other Driver")},
        {L"\"quoted\"", DeleteQueueLine("\\\"quoted\\\"")},
        {L"caf\u00e9 \u00e0 Z\u00fcrich", DeleteQueueLine("caf\xE9 \xE0 Z\xFCrich")},
    };
    for (const Case& c : cases) AddQueue(c.name, TargetDriver);

    const RunResult result = RunUninstall();
    const std::vector<Call> calls = Calls();
    std::vector<std::wstring> remaining = Queues();
    EXPECT_TRUE(remaining.empty());
    for (const Case& c : cases) {
        EXPECT_NE(result.output.find(c.commandLine + "\r\n"), std::string::npos) << c.commandLine;
        EXPECT_NE(std::find(calls.begin(), calls.end(), PrintUiCall(L"/dl", c.name)), calls.end()) << Utf8(c.name);
    }
    EXPECT_EQ(std::count(calls.begin(), calls.end(), PrintUiCall(L"/dd", L"Other Driver")), 0);
    EXPECT_EQ(calls.size(), cases.size() + 2) << "every queue, the driver, the listing";
}

TEST_F(SpineTest, StatusesAreReportedAsSigned32BitIntegers) {
    struct Case {
        const wchar_t* exitCode;
        const char* reported;
    };
    for (const Case& c :
         {Case{L"1", "1"}, Case{L"1801", "1801"}, Case{L"2147483647", "2147483647"}, Case{L"2147483648", "-2147483648"},
          Case{L"3221225477", "-1073741819"}, Case{L"4294967294", "-2"}}) {
        ResetPrinters();
        AddQueue(L"Office", TargetDriver);
        ScopedEnvironment exitCode(L"STANDIN_RUNDLL32_EXIT", c.exitCode);
        EXPECT_EQ(RunUninstall().output, Lines({DeleteQueueLine("Office"), PrintUiDeletedQueue, c.reported,  //
                                                DeleteDriverLine, PrintUiDeletedDriver, c.reported}))
            << "exit code " << Utf8(c.exitCode);
    }
}

// -1 for a tool that is not there or is no program; the run goes on.
// A tool that cannot be started is reported as -1, and one line on standard
// error says why: the tool found nowhere, or the path tried with the
// system's error number and message. In a log that takes both streams the
// line stands between the command line and its -1.
TEST_F(SpineTest, ToolThatCannotBeStartedReportsMinusOne) {
    const fs::path rundll32 = SystemDirectory() / L"rundll32.exe";
    const std::string notFound =
        "kestrovan-uninstall: cannot start rundll32: not found in the system directory, the Windows directory or PATH";
    // Then the system's message for the error, which names the file.
    const std::string notAProgram = "kestrovan-uninstall: cannot start " + Ansi(rundll32.wstring()) + ": error 193: ";
    for (const bool garbage : {false, true}) {
        SCOPED_TRACE(garbage ? "not a program" : "missing");
        ResetPrinters();
        AddQueue(L"Office", TargetDriver);
        AddQueue(L"Lab", TargetDriver);
        ScopedHiddenFile hidden(rundll32);
        if (garbage) {
            std::ofstream(rundll32, std::ios::binary) << "this is not a program";
        }
        const RunResult result = RunUninstall();
        EXPECT_EQ(result.output,
                  Lines({DeleteQueueLine("Lab"), "-1", DeleteQueueLine("Office"), "-1", DeleteDriverLine, "-1"}));

        // The same line for each of the three starts; CR LF from the text-mode stream.
        std::string line = notFound;
        if (garbage) {
            const size_t end = result.errorOutput.find("\r\n");
            ASSERT_NE(end, std::string::npos) << result.errorOutput;
            line = result.errorOutput.substr(0, end);
            EXPECT_EQ(line.substr(0, notAProgram.size()), notAProgram);
            EXPECT_GT(line.size(), notAProgram.size()) << "the system's message is missing";
            EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
        }
        EXPECT_EQ(result.errorOutput, Lines({line, line, line}));

        EXPECT_EQ(RunUninstallIntoOneLog().output, Lines({DeleteQueueLine("Lab"), line, "-1", DeleteQueueLine("Office"),
                                                          line, "-1", DeleteDriverLine, line, "-1"}));
        if (garbage) fs::remove(rundll32);
    }
    EXPECT_EQ(Queues().size(), 2u);
}

// The printui stand-in's modes for removals that have no effect and for a
// run cut off at a removal: the detection script's tests build on them.
TEST_F(SpineTest, PrintUiStandInWithoutEffectOrEndingItsCaller) {
    struct Case {
        const wchar_t* variable;
        const wchar_t* value;
        DWORD exitCode;
        std::string output;
        std::vector<Call> calls;
        std::vector<std::wstring> queues;
    };
    const Call removeQueue = PrintUiCall(L"/dl", L"Office");
    const Call removeDriver = PrintUiCall(L"/dd", TargetDriver);
    const std::vector<Case> cases = {
        {L"STANDIN_RUNDLL32_NO_EFFECT",
         L"1",
         0,
         Lines({DeleteQueueLine("Office"), PrintUiDeletedQueue, "0", DeleteDriverLine, PrintUiDeletedDriver, "0"}),
         {removeQueue, removeDriver, ListPackagesCall()},
         {L"Office"}},
        {L"STANDIN_RUNDLL32_END_CALLER_ON", L"/dl", 1, Lines({DeleteQueueLine("Office")}), {removeQueue}, {L"Office"}},
        {L"STANDIN_RUNDLL32_END_CALLER_ON",
         L"/dd",
         1,
         Lines({DeleteQueueLine("Office"), PrintUiDeletedQueue, "0", DeleteDriverLine}),
         {removeQueue, removeDriver},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(std::wstring(c.variable) + L"=" + c.value));
        ResetPrinters();
        AddQueue(L"Office", TargetDriver);
        AddDriver(TargetDriver);
        fs::remove(logFile_);
        ScopedEnvironment mode(c.variable, c.value);

        const RunResult result = e2e::Run(ProgramPath(), L"", work_);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.output, c.output);
        EXPECT_EQ(result.errorOutput, "");
        EXPECT_EQ(Calls(), c.calls);
        EXPECT_EQ(Queues(), c.queues);
        EXPECT_TRUE(DriverExists(TargetDriver));
    }
}

TEST_F(SpineTest, ArgumentsAreIgnored) {
    AddQueue(L"Office", TargetDriver);
    const std::string expected = Lines({DeleteQueueLine("Office"), PrintUiDeletedQueue, "0",  //
                                        DeleteDriverLine, PrintUiDeletedDriver, "0"});
    EXPECT_EQ(RunUninstall(L"/dd /m \"Other\" --help -?").output, expected);
    EXPECT_TRUE(Queues().empty());
}

// The program runs elevated: a rundll32.exe next to it, in the current
// directory or in a relative PATH entry must never run, even when the real
// one is missing.
TEST_F(SpineTest, PlantedRundll32IsNeverRun) {
    const fs::path programDirectory = work_ / L"program";
    const fs::path relativePathDirectory = work_ / L"bin";
    fs::create_directories(programDirectory);
    fs::create_directories(relativePathDirectory);
    const fs::path program = programDirectory / L"kestrovan-uninstall.exe";
    fs::copy_file(ProgramPath(), program);
    for (const fs::path& directory : {work_, programDirectory, relativePathDirectory})
        fs::copy_file(BuildDirectory() / L"planted_tool.exe", directory / L"rundll32.exe");

    ScopedEnvironment relativePath(L"PATH", L".;bin;program;" + Environment(L"PATH"));

    AddQueue(L"Office", TargetDriver);
    EXPECT_EQ(RunProgramAt(program).output, Lines({DeleteQueueLine("Office"), PrintUiDeletedQueue, "0",  //
                                                   DeleteDriverLine, PrintUiDeletedDriver, "0"}));

    AddQueue(L"Lab", TargetDriver);
    ScopedHiddenFile hidden(SystemDirectory() / L"rundll32.exe");
    EXPECT_EQ(RunProgramAt(program).output, Lines({DeleteQueueLine("Lab"), "-1", DeleteDriverLine, "-1"}));
    for (const Call& call : Calls()) EXPECT_NE(call.front(), L"PLANTED");
}

// With ANSI code page 936 a queue name arrives as double-byte text. Its
// second bytes may be 0x5C, which must not be taken for a backslash when the
// name is escaped; a long name must not be cut off by the enumeration.
class SpineCp936Test : public UninstallTest {
protected:
    void SetUp() override {
        UninstallTest::SetUp();
        ASSERT_EQ(GetACP(), 936u) << "run with LC_ALL=zh_CN.UTF-8";
    }
};

TEST_F(SpineCp936Test, ChineseQueueNamesReachPrintUiUnchanged) {
    const std::wstring trailBackslash = FromCodePage(936, "\x81\x5C");  // second byte 0x5C
    ASSERT_EQ(trailBackslash.size(), 1u);
    std::wstring longName;
    for (int i = 0; i < 200; ++i) longName += L"\u6253\u5370\u673a"[i % 3];  // 400 bytes in code page 936
    const std::vector<std::wstring> names = {
        L"\u529e\u516c\u5ba4\u6253\u5370\u673a",  // 办公室打印机
        L"\u6253\u5370 " + trailBackslash,        // ends in byte 0x5C
        trailBackslash + L"\"x",                  // 0x5C just before a quote
        longName,
    };
    for (const std::wstring& name : names) AddQueue(name, TargetDriver);

    const RunResult result = RunUninstall();
    const std::vector<Call> calls = Calls();
    for (const std::wstring& name : names) {
        std::string quoted = Ansi(name);
        // Count-and-byte insert: GCC 12 at -O3 reports a false -Wrestrict
        // overlap for the insert of a C string here.
        if (size_t quote = quoted.find('"'); quote != std::string::npos) quoted.insert(quote, 1, '\\');
        EXPECT_NE(result.output.find(DeleteQueueLine(quoted) + "\r\n"), std::string::npos) << Utf8(name);
        EXPECT_NE(std::find(calls.begin(), calls.end(), PrintUiCall(L"/dl", name)), calls.end()) << Utf8(name);
    }
    EXPECT_TRUE(Queues().empty());
    EXPECT_FALSE(DriverExists(TargetDriver));
}

}  // namespace
}  // namespace e2e
