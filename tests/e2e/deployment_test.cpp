// What the administrator's guide tells deployment engines to rely on: the
// report redirected into a log file by the command interpreter, the registry
// checks that confirm the outcome afterwards, and the checks of a machine's
// prerequisites that Wine's own tools can run.
#include "e2e/harness.h"

#include "listing_fixture.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const std::wstring DriverKeyPath = L"HKLM\\" + std::wstring(DriversKey) + L"\\" + TargetDriver;
const std::wstring PrintersKeyPath = L"HKLM\\" + std::wstring(PrintersKey);

class DeploymentTest : public UninstallTest {
protected:
    // Two queues on the product's driver, one on another, and the product's
    // package among another maker's: every stage writes lines, and the
    // stand-ins write theirs in between.
    void Seed() {
        ResetPrinters();
        AddDriver(TargetDriver);
        AddQueue(L"Office", TargetDriver);
        AddQueue(L"Front Desk", L"Generic Text Only");
        AddQueue(L"Lab", TargetDriver);
        WriteStore(
            listing::Listing(std::vector<listing::Package>{listing::OtherProvider("oem7.inf"), {"oem12.inf"}}, "\r\n"));
    }

    // cmd /c ""<program>" > "<log>" 2>&1", as the guide writes it.
    RunResult RunRedirected(const fs::path& log) {
        const std::wstring line = L"/c \"\"" + ProgramPath().wstring() + L"\" > \"" + log.wstring() + L"\" 2>&1\"";
        return e2e::Run(SystemDirectory() / L"cmd.exe", line, work_);
    }

    RunResult Reg(const std::wstring& arguments) { return e2e::Run(SystemDirectory() / L"reg.exe", arguments, work_); }

    // The guide's check of the ANSI code page, which decides whether the
    // driver store stage can match: the ACP line of reg query. Wine takes the
    // code page from the locale, so it reads 1252 in the e2e run and 936 in
    // the Chinese one.
    std::string AnsiCodePageLine() {
        const RunResult acp = Reg(L"query \"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage\" /v ACP");
        EXPECT_EQ(acp.exitCode, 0u);
        const std::size_t start = acp.output.find("    ACP    REG_SZ    ");
        if (start == std::string::npos) return acp.output;
        return acp.output.substr(start, acp.output.find("\r\n", start) - start);
    }
};

TEST_F(DeploymentTest, ReportRedirectedToAFileIsTheReportOnStandardOutput) {
    Seed();
    const RunResult piped = RunUninstall();
    ASSERT_NE(piped.output.find(PrintUiDeletedDriver), std::string::npos) << "every stage must have run";

    Seed();
    const fs::path log = work_ / L"uninstall.log";
    const RunResult redirected = RunRedirected(log);
    EXPECT_EQ(redirected.exitCode, 0u);
    EXPECT_EQ(redirected.output, "") << "the command interpreter took the report to the file";
    std::ifstream file(log, std::ios::binary);
    const std::string logged{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    EXPECT_EQ(logged, piped.output);
    EXPECT_TRUE(Queues() == std::vector<std::wstring>{L"Front Desk"});
}

// reg query, built into Windows: the driver's key, and every queue's
// "Printer Driver" value. The pnputil listing is the third check; here it
// would only ask the stand-in.
TEST_F(DeploymentTest, RegistryDetectionSeesTheProductBeforeAndNothingAfter) {
    Seed();
    const std::string selectedValueLine = "    Printer Driver    REG_SZ    Kestrovan RX3617LQ PCL\r\n";
    const std::wstring queueQuery = L"query \"" + PrintersKeyPath + L"\" /s /v \"Printer Driver\"";
    const std::wstring driverQuery = L"query \"" + DriverKeyPath + L"\"";

    const RunResult queuesBefore = Reg(queueQuery);
    EXPECT_EQ(queuesBefore.exitCode, 0u);
    EXPECT_NE(queuesBefore.output.find(selectedValueLine), std::string::npos) << queuesBefore.output;
    EXPECT_EQ(Reg(driverQuery).exitCode, 0u);

    RunUninstall();

    const RunResult queuesAfter = Reg(queueQuery);
    EXPECT_EQ(queuesAfter.output.find(selectedValueLine), std::string::npos) << queuesAfter.output;
    EXPECT_NE(queuesAfter.output.find("Generic Text Only"), std::string::npos) << "the other queue stays";
    EXPECT_EQ(Reg(driverQuery).exitCode, 1u) << "reg query fails on a key that is gone";
}

TEST_F(DeploymentTest, CodePageCheckReadsTheDefaultAnsiCodePage) {
    EXPECT_EQ(AnsiCodePageLine(), "    ACP    REG_SZ    1252");
}

TEST_F(DeploymentTest, CodePageCheckReads936InAChineseLocaleCp936) {
    EXPECT_EQ(AnsiCodePageLine(), "    ACP    REG_SZ    936");
}

// sc query spooler shows the state line the guide tells to read, and it
// follows net stop and net start (on Wine's own spooler service).
TEST_F(DeploymentTest, SpoolerStateFollowsNetStopAndStart) {
    const auto state = [this] {
        const RunResult query = e2e::Run(SystemDirectory() / L"sc.exe", L"query spooler", work_);
        EXPECT_EQ(query.exitCode, 0u) << query.output;
        const std::size_t start = query.output.find("STATE");
        return start == std::string::npos ? query.output
                                          : query.output.substr(start, query.output.find("\r\n", start) - start);
    };
    const auto net = [this](const wchar_t* arguments) {
        return e2e::Run(SystemDirectory() / L"net.exe", arguments, work_);
    };
    net(L"stop spooler");  // a known state to begin with; fails when it was not running

    struct Step {
        const wchar_t* command;
        const char* state;
    };
    for (const Step& step : {Step{L"start spooler", "STATE              : 4  RUNNING"},
                             Step{L"stop spooler", "STATE              : 1  STOPPED"}}) {
        const RunResult result = net(step.command);
        EXPECT_EQ(result.exitCode, 0u) << result.output;
        EXPECT_EQ(state(), step.state) << "after net " << Utf8(step.command);
    }
}

}  // namespace
}  // namespace e2e
