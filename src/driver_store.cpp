#include "driver_store.h"

#include "command_line.h"
#include "command_runner.h"
#include "package_listing.h"
#include "report.h"

#include <optional>
#include <string>

void CleanDriverStore() {
    const std::optional<std::string> listing = ReadCommandOutput(ListPackagesCommand);
    if (!listing) return;

    const std::vector<PackageMatch> matches = ParsePackageListing(*listing);
    for (const PackageMatch& match : matches) {
        if (match.packageFileName) WriteReportLine(*match.packageFileName);
        WriteReportLine(match.record);
    }
    for (const std::string& package : PackageNames(matches)) {
        const std::string commandLine = BuildDeletePackageCommand(package);
        const std::int32_t status = RunCommandLine(commandLine);
        WriteReportLine(commandLine);
        WriteStatusLine(status);
    }
}
