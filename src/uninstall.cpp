#include "uninstall.h"

#include "driver_store.h"
#include "printer_scan.h"
#include "spooler_removal.h"

int RunUninstall() {
    PrinterQueueList queues;
    FoundDriverSet drivers;
    FindTargetPrinters(queues, drivers);
    DeletePrinterQueues(queues);
    DeletePrinterDrivers(drivers);
    CleanDriverStore();
    return 0;
}

// Arguments are accepted and ignored: the product's identity is built in.
int main(int /*argc*/, char** /*argv*/) { return RunUninstall(); }
