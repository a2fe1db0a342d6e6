// Stages 2 and 3: removing the selected queues, then their drivers, from the
// print spooler through printui's PrintUIEntry run by rundll32.
#pragma once

#include "printer_scan.h"

// For each queue in list order: writes the deletion command line, runs it,
// writes its status. The command line goes out before the tool runs, so the
// tool's own output stands between the line and its status.
void DeletePrinterQueues(const PrinterQueueList& queues);

// The same for the driver in the set, if any (it holds at most one).
void DeletePrinterDrivers(const FoundDriverSet& drivers);
