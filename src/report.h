// The report on standard output: every item is one line, and the stream is
// flushed after each line end so that the report and the output of the tools
// that share the console stay in order.
#pragma once

#include <cstdint>
#include <string_view>

// Writes the bytes as they are (NUL bytes included), then a line end.
void WriteReportLine(std::string_view line);

// Writes a tool's status as a signed decimal line.
void WriteStatusLine(std::int32_t status);
