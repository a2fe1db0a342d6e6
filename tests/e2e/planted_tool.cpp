// A program planted where a tool must never be taken from (the current
// directory, the program's own directory, a relative PATH entry). If it ever
// runs, it says so on standard output and in the stand-in log.
#include "standin.h"

#include <cstdio>

int main() {
    standin::LogCall(L"PLANTED", standin::Arguments());
    std::printf("PLANTED TOOL RAN\n");
    return 77;
}
