#include "report.h"

#include <cstdio>
#include <string>

// A report that cannot be written does not stop the run: the stages go on
// and the exit status stays 0, so write errors are not looked at.
void WriteReportLine(std::string_view line) {
    (void)std::fwrite(line.data(), 1, line.size(), stdout);
    (void)std::fputc('\n', stdout);
    (void)std::fflush(stdout);
}

void WriteStatusLine(std::int32_t status) { WriteReportLine(std::to_string(status)); }
