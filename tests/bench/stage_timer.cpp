// Where the uninstaller's own time goes, stage by stage, timed inside one
// process with the program's own code: the registry scan, the capture of the
// "pnputil -e" listing, and the parse. The capture is timed beside the same
// tool run with its output sent straight to our standard output (a file in
// scripts/bench.sh), which is what the launcher pays for it; the difference is
// the pipe read. Every figure is the best of five; nothing is deleted, so the
// seeded machine state stays as it is.
//
// Prints one line on standard error (standard output receives the listing).
#include "command_line.h"
#include "command_runner.h"
#include "package_listing.h"
#include "printer_scan.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

namespace {

constexpr int Repetitions = 5;

double Seconds() {
    LARGE_INTEGER frequency;
    LARGE_INTEGER counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The best time of the step, in milliseconds.
template <typename Step>
double BestOf(Step step) {
    double best = 1e300;
    for (int i = 0; i < Repetitions; ++i) {
        const double start = Seconds();
        step();
        best = std::min(best, (Seconds() - start) * 1e3);
    }
    return best;
}

}  // namespace

int main() {
    size_t queues = 0;
    const double scan = BestOf([&] {
        PrinterQueueList selected;
        FoundDriverSet drivers;
        FindTargetPrinters(selected, drivers);
        queues = selected.size();
    });

    std::string listing;
    const double capture = BestOf([&] { listing = ReadCommandOutput(ListPackagesCommand).value_or(std::string()); });
    const double toolAlone = BestOf([] { RunCommandLine(ListPackagesCommand); });

    size_t matches = 0;
    const double parse = BestOf([&] { matches = ParsePackageListing(listing).size(); });

    std::fprintf(stderr,
                 "scan %.1f ms (%zu selected); listing capture %.1f ms (%zu bytes), the tool alone %.1f ms, "
                 "capture beyond that %.1f ms; parse %.2f ms (%zu matches)\n",
                 scan, queues, capture, listing.size(), toolAlone, capture - toolAlone, parse, matches);
    return 0;
}
