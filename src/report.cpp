#include "report.h"

#include <cstdio>
#include <string>

void WriteReportLine(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void WriteStatusLine(std::int32_t status) { WriteReportLine(std::to_string(status)); }
