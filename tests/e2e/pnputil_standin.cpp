// Stand-in for pnputil over a driver store kept as one listing file
// (STANDIN_PNPUTIL_STORE), in the utility's own layout with CR LF line ends.
//   -e       writes the listing to standard output, byte for byte (in
//            pieces with STANDIN_PNPUTIL_CUTS, see standin.h)
//   -d NAME  removes the block whose published name line ends in NAME and
//            writes one line of its own
// Every call records its arguments.
#include "standin.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cwchar>
#include <fstream>
#include <iterator>

namespace {

std::string ReadStore(const std::wstring& path) {
    std::ifstream file(path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteStore(const std::wstring& path, const std::string& text) {
    std::ofstream file(path.c_str(), std::ios::binary | std::ios::trunc);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Removes the block that holds " NAME\r\n", with the empty line after it.
bool RemovePackage(std::string& store, const std::string& name) {
    const size_t line = store.find(' ' + name + "\r\n");
    if (line == std::string::npos) return false;
    const size_t previous = store.rfind("\r\n\r\n", line);
    const size_t begin = previous == std::string::npos ? 0 : previous + 4;
    const size_t next = store.find("\r\n\r\n", line);
    const size_t end = next == std::string::npos ? store.size() : next + 4;
    store.erase(begin, end - begin);
    return true;
}

// STANDIN_PNPUTIL_CUTS as offsets; empty when it is unset.
std::vector<size_t> Cuts() {
    std::vector<size_t> cuts;
    const std::wstring text = standin::Environment(L"STANDIN_PNPUTIL_CUTS");
    const wchar_t* at = text.c_str();
    while (*at != L'\0') {
        wchar_t* end = nullptr;
        const unsigned long long offset = std::wcstoull(at, &end, 10);
        if (end == at) break;  // not a number
        cuts.push_back(static_cast<size_t>(offset));
        at = *end == L',' ? end + 1 : end;
    }
    return cuts;
}

// Each piece in one WriteFile (which returns once the reader has room for
// all of it), then a pause that lets the reader's read return that piece
// alone.
void WriteInPieces(const std::string& listing, const std::vector<size_t>& cuts) {
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    size_t begin = 0;
    for (size_t i = 0; i <= cuts.size() && begin < listing.size(); ++i) {
        const size_t end = i < cuts.size() && cuts[i] < listing.size() ? cuts[i] : listing.size();
        if (end <= begin) continue;
        DWORD written = 0;
        if (!WriteFile(output, listing.data() + begin, static_cast<DWORD>(end - begin), &written, nullptr) ||
            written != end - begin) {
            std::fprintf(stderr, "stand-in error: cannot write the listing (error %lu)\n", GetLastError());
            return;
        }
        begin = end;
        if (begin < listing.size()) Sleep(100);
    }
}

}  // namespace

int main() {
    const std::vector<std::wstring> arguments = standin::Arguments();
    standin::LogCall(L"pnputil", arguments);
    const std::wstring store = standin::Environment(L"STANDIN_PNPUTIL_STORE");

    if (arguments.size() == 1 && arguments[0] == L"-e") {
        const std::wstring noise = standin::Environment(L"STANDIN_PNPUTIL_STDERR");
        if (!noise.empty()) std::fprintf(stderr, "%s\n", standin::ToUtf8(noise).c_str());
        const std::string listing = ReadStore(store);
        const std::vector<size_t> cuts = Cuts();
        if (cuts.empty()) {
            _setmode(_fileno(stdout), _O_BINARY);
            std::fwrite(listing.data(), 1, listing.size(), stdout);
            std::fflush(stdout);
        } else {
            WriteInPieces(listing, cuts);
        }
        ExitProcess(static_cast<UINT>(standin::ExitCode(L"STANDIN_PNPUTIL_LIST_EXIT", 0)));
    }
    if (arguments.size() == 2 && arguments[0] == L"-d") {
        std::string listing = ReadStore(store);
        const std::string name = standin::ToUtf8(arguments[1]);
        const bool removed = RemovePackage(listing, name);
        if (removed) WriteStore(store, listing);
        std::printf("pnputil stand-in: %s %s\n", removed ? "deleted" : "no package", name.c_str());
        std::fflush(stdout);
        ExitProcess(static_cast<UINT>(standin::ExitCode(L"STANDIN_PNPUTIL_DELETE_EXIT", 0)));
    }
    std::printf("pnputil stand-in: unexpected arguments\n");
    return 87;
}
