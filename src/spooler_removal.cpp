#include "spooler_removal.h"

#include "command_line.h"
#include "command_runner.h"
#include "report.h"

namespace {

void RunAndReport(const std::string& commandLine) {
    WriteReportLine(commandLine);
    WriteStatusLine(RunCommandLine(commandLine));
}

}  // namespace

void DeletePrinterQueues(const PrinterQueueList& queues) {
    for (const std::string& queue : queues) RunAndReport(BuildDeleteQueueCommand(queue, IsAnsiLeadByte));
}

void DeletePrinterDrivers(const FoundDriverSet& drivers) {
    for (const std::string& driver : drivers) RunAndReport(BuildDeleteDriverCommand(driver, IsAnsiLeadByte));
}
