// Stand-in for pnputil over one of two driver stores:
//   - a listing file (STANDIN_PNPUTIL_STORE), in the utility's own layout
//     with CR LF line ends;
//   - a folder of published INF files (STANDIN_PNPUTIL_INF_FOLDER, such as
//     C:\windows\inf), whose oem<N>.inf files are the packages; it takes the
//     place of the listing file when it is set.
//   -e       writes the listing to standard output: the listing file byte
//            for byte, or one rendered from the folder's INF files (in
//            pieces with STANDIN_PNPUTIL_CUTS, see standin.h)
//   -d NAME  removes the listing file's block whose published name line ends
//            in NAME, or the folder's file NAME with its .pnf beside it; and
//            writes one line of its own. STANDIN_PNPUTIL_NO_EFFECT=1 leaves
//            either store as it is.
//   /delete-driver NAME
//            the same deletion, with the real tool's exit codes: 0;
//            ERROR_SUCCESS_REBOOT_REQUIRED (3010) when
//            STANDIN_PNPUTIL_RESTART=1; 3010 too for a package named in
//            STANDIN_PNPUTIL_PENDING, which stays in the store until the
//            restart; and for a package named in STANDIN_PNPUTIL_IN_USE,
//            which stays (no /force), SetupAPI's ERROR_INF_IN_USE_BY_DEVICES
//            (0xE000023D).
// The folder's listing is the Chinese one (code page 936) unless
// STANDIN_PNPUTIL_LISTING=english, which gives the English one, as pnputil
// prints in the system's language.
// Every call records its arguments.
#include "standin.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <utility>

#include "listing_fixture.h"

namespace {

// pnputil's exit codes for /delete-driver. Microsoft's "PnPUtil return
// values" lists 0 and 3010 and leaves the rest to the system error codes; a
// package that devices use is refused by SetupAPI with
// ERROR_INF_IN_USE_BY_DEVICES, the code taken here (not run on Windows).
constexpr unsigned long ErrorSuccessRebootRequired = 3010;
constexpr unsigned long ErrorInfInUseByDevices = 0xE000023D;

std::optional<std::string> ReadBytes(const std::wstring& path) {
    std::ifstream file(path.c_str(), std::ios::binary);
    if (!file) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::wstring& path, const std::string& text) {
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

// ---------------------------------------------------------------------------
// The INF folder.

std::wstring AsciiLower(std::wstring text) {
    for (wchar_t& c : text)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return text;
}

// The digits of "oem<digits>.inf" (any case), or nothing for another name.
std::optional<std::wstring> PublishedNumber(const std::wstring& name) {
    const std::wstring lower = AsciiLower(name);
    constexpr std::wstring_view prefix = L"oem";
    constexpr std::wstring_view suffix = L".inf";
    if (lower.size() <= prefix.size() + suffix.size()) return std::nullopt;
    if (lower.compare(0, prefix.size(), prefix) != 0 ||
        lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;
    std::wstring digits = lower.substr(prefix.size(), lower.size() - prefix.size() - suffix.size());
    if (!std::all_of(digits.begin(), digits.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; }))
        return std::nullopt;
    return digits;
}

std::wstring InFolder(const std::wstring& folder, const std::wstring& name) {
    return !folder.empty() && folder.back() == L'\\' ? folder + name : folder + L'\\' + name;
}

// The folder's oem<N>.inf files, lower-cased as pnputil names them, in
// ascending order of N (compared as numbers of any length).
std::vector<std::wstring> PublishedInfs(const std::wstring& folder) {
    std::vector<std::pair<std::wstring, std::wstring>> found;  // digits without leading zeros, name
    WIN32_FIND_DATAW entry;
    // Every name, filtered here: a pattern such as "*.inf" would also match
    // names whose short (8.3) form ends in .INF.
    const HANDLE search = FindFirstFileW(InFolder(folder, L"*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "stand-in error: cannot list the INF folder (error %lu)\n", GetLastError());
        return {};
    }
    do {
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
        const std::optional<std::wstring> digits = PublishedNumber(entry.cFileName);
        if (!digits) continue;
        const size_t significant = std::min(digits->find_first_not_of(L'0'), digits->size() - 1);
        found.emplace_back(digits->substr(significant), AsciiLower(entry.cFileName));
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        if (a.first.size() != b.first.size()) return a.first.size() < b.first.size();
        return a.first != b.first ? a.first < b.first : a.second < b.second;
    });
    std::vector<std::wstring> names;
    for (auto& [digits, name] : found) names.push_back(std::move(name));
    return names;
}

std::wstring Decode(unsigned codePage, const char* bytes, size_t size) {
    if (size == 0) return {};
    const int length = MultiByteToWideChar(codePage, 0, bytes, static_cast<int>(size), nullptr, 0);
    std::wstring text(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(codePage, 0, bytes, static_cast<int>(size), text.data(), length);
    return text;
}

// By byte order mark: UTF-16LE (FF FE), UTF-8 (EF BB BF); without one, the
// ANSI code page, as Windows reads an INF file.
std::wstring DecodeInf(const std::string& bytes) {
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
        std::wstring text((bytes.size() - 2) / 2, L'\0');
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[2 + 2 * i]) |
                                           static_cast<unsigned char>(bytes[3 + 2 * i]) << 8);
        return text;
    }
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        return Decode(CP_UTF8, bytes.data() + 3, bytes.size() - 3);
    return Decode(CP_ACP, bytes.data(), bytes.size());
}

std::wstring Trim(const std::wstring& text) {
    const size_t begin = text.find_first_not_of(L" \t");
    if (begin == std::wstring::npos) return {};
    return text.substr(begin, text.find_last_not_of(L" \t") - begin + 1);
}

// The line up to its first ';' outside double quotes.
std::wstring WithoutComment(const std::wstring& line) {
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == L'"') quoted = !quoted;
        if (line[i] == L';' && !quoted) return line.substr(0, i);
    }
    return line;
}

std::wstring Unquoted(const std::wstring& value) {
    return value.size() >= 2 && value.front() == L'"' && value.back() == L'"' ? value.substr(1, value.size() - 2)
                                                                              : value;
}

using Keys = std::map<std::wstring, std::wstring>;  // lower-cased key, value

// What the listing shows of one INF: its [Version] keys and the strings they
// may name. Handled: sections and keys in any case, ';' comments outside
// double quotes, values in double quotes, %token% replaced from [Strings] or
// else from the first [Strings.<language>] that defines it, "%%" as one '%'.
// Not handled: line continuations, "" inside quoted values, keys without
// '=', #include-like directives; the first definition of a key wins.
struct InfVersion {
    Keys version;
    Keys strings;
    std::vector<Keys> languages;  // [Strings.<language>] sections in file order

    std::wstring Value(const wchar_t* key) const;
};

std::wstring InfVersion::Value(const wchar_t* key) const {
    const auto found = version.find(key);
    if (found == version.end()) return {};
    const std::wstring& value = found->second;
    std::wstring resolved;
    for (size_t at = 0; at < value.size();) {
        const size_t open = value.find(L'%', at);
        const size_t close = open == std::wstring::npos ? open : value.find(L'%', open + 1);
        if (close == std::wstring::npos) {
            resolved += value.substr(at);
            break;
        }
        resolved += value.substr(at, open - at);
        const std::wstring token = AsciiLower(value.substr(open + 1, close - open - 1));
        std::optional<std::wstring> text;
        if (token.empty()) text = L"%";
        if (!text && strings.count(token) != 0) text = strings.at(token);
        for (const Keys& language : languages)
            if (!text && language.count(token) != 0) text = language.at(token);
        resolved += text ? *text : value.substr(open, close - open + 1);
        at = close + 1;
    }
    return resolved;
}

InfVersion ReadInf(const std::wstring& text) {
    InfVersion inf;
    Keys* section = nullptr;
    std::map<std::wstring, size_t> languageIndex;  // lower-cased section name, index into inf.languages
    size_t begin = 0;
    while (begin <= text.size()) {
        size_t end = text.find_first_of(L"\r\n", begin);
        if (end == std::wstring::npos) end = text.size();
        const std::wstring line = Trim(WithoutComment(text.substr(begin, end - begin)));
        begin = end + 1;
        if (!line.empty() && line.front() == L'[') {
            const size_t close = line.find(L']');
            const std::wstring name = AsciiLower(Trim(line.substr(1, close == std::wstring::npos ? close : close - 1)));
            if (name == L"version") {
                section = &inf.version;
            } else if (name == L"strings") {
                section = &inf.strings;
            } else if (name.compare(0, 8, L"strings.") == 0) {
                const auto [at, added] = languageIndex.emplace(name, inf.languages.size());
                if (added) inf.languages.emplace_back();
                section = &inf.languages[at->second];
            } else {
                section = nullptr;
            }
            continue;
        }
        const size_t equals = line.find(L'=');
        if (section == nullptr || equals == std::wstring::npos) continue;
        section->emplace(AsciiLower(Trim(line.substr(0, equals))), Unquoted(Trim(line.substr(equals + 1))));
    }
    return inf;
}

std::string Cp936(const std::wstring& text) {
    if (text.empty()) return {};
    const int size =
        WideCharToMultiByte(936, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(936, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
    return bytes;
}

// "类:" and the blanks before the class name, as in the printer class line.
constexpr std::string_view ClassLineStart =
    listing::PrinterClassLine.substr(0, listing::PrinterClassLine.find_last_of(' ') + 1);

// The block of one INF: the printer class in the utility's Chinese words,
// another class by its own name; "DriverVer = date,version" as
// "date version".
listing::Package PackageOf(const std::wstring& name, const InfVersion& inf) {
    listing::Package package;
    package.publishedName = standin::ToUtf8(name);  // oem<digits>.inf: ASCII
    package.provider = Cp936(inf.Value(L"provider"));
    const std::wstring className = inf.Value(L"class");
    package.classLine = AsciiLower(className) == L"printer" ? std::string(listing::PrinterClassLine)
                                                            : std::string(ClassLineStart) + Cp936(className);
    const std::wstring driverVer = inf.Value(L"driverver");
    const size_t comma = driverVer.find(L',');
    package.version = standin::ToUtf8(comma == std::wstring::npos ? Trim(driverVer)
                                                                  : Trim(driverVer.substr(0, comma)) + L' ' +
                                                                        Trim(driverVer.substr(comma + 1)));
    return package;
}

std::string Ansi(const std::wstring& text) {
    if (text.empty()) return {};
    const int size =
        WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
    return bytes;
}

// One INF's block in the English listing, in the ANSI code page: the same
// fields under English labels, the printer class as "Printers".
std::string EnglishBlock(const std::wstring& name, const InfVersion& inf) {
    const std::wstring className = inf.Value(L"class");
    const std::wstring driverVer = inf.Value(L"driverver");
    const size_t comma = driverVer.find(L',');
    const std::wstring version = comma == std::wstring::npos
                                     ? Trim(driverVer)
                                     : Trim(driverVer.substr(0, comma)) + L' ' + Trim(driverVer.substr(comma + 1));
    std::string block;
    block += "Published name :            " + standin::ToUtf8(name) + "\r\n";
    block += "Driver package provider :   " + Ansi(inf.Value(L"provider")) + "\r\n";
    block += AsciiLower(className) == L"printer" ? std::string(listing::EnglishPrinterClassLine)
                                                 : "Class:                     " + Ansi(className);
    block += "\r\n";
    block += "Driver version and date :   " + Ansi(version) + "\r\n";
    block += "Signer name :               Test Signing Authority\r\n";
    return block;
}

// The listing of the folder's published INF files with CR LF line ends: the
// Chinese one in code page 936, or the English one. An INF that cannot be
// read has no block and says so on standard error.
std::string FolderListing(const std::wstring& folder) {
    const bool english = standin::Environment(L"STANDIN_PNPUTIL_LISTING") == L"english";
    std::vector<listing::Package> packages;
    std::string englishListing = "Microsoft PnP Utility\r\n\r\n";
    for (const std::wstring& name : PublishedInfs(folder)) {
        const std::optional<std::string> bytes = ReadBytes(InFolder(folder, name));
        if (!bytes) {
            std::fprintf(stderr, "stand-in error: cannot read %s\n", standin::ToUtf8(name).c_str());
            continue;
        }
        const InfVersion inf = ReadInf(DecodeInf(*bytes));
        if (english)
            englishListing += EnglishBlock(name, inf) + "\r\n";
        else
            packages.push_back(PackageOf(name, inf));
    }
    return english ? englishListing : listing::Listing(packages, "\r\n");
}

// True when NAME is in the variable's comma-separated list.
bool Listed(const wchar_t* variable, const std::wstring& name) {
    const std::wstring list = L"," + AsciiLower(standin::Environment(variable)) + L",";
    return list.find(L"," + AsciiLower(name) + L",") != std::wstring::npos;
}

// Deletes the folder's NAME, when it is a published INF there, and the .pnf
// file beside it. False when there was no such INF to delete.
bool DeletePublishedInf(const std::wstring& folder, const std::wstring& name) {
    if (!PublishedNumber(name)) return false;
    if (!DeleteFileW(InFolder(folder, name).c_str())) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND)
            std::fprintf(stderr, "stand-in error: cannot delete %s (error %lu)\n", standin::ToUtf8(name).c_str(),
                         error);
        return false;
    }
    const std::wstring pnf = InFolder(folder, name.substr(0, name.size() - 3) + L"pnf");
    if (!DeleteFileW(pnf.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
        std::fprintf(stderr, "stand-in error: cannot delete the .pnf beside %s (error %lu)\n",
                     standin::ToUtf8(name).c_str(), GetLastError());
    return true;
}

}  // namespace

int main() {
    const std::vector<std::wstring> arguments = standin::Arguments();
    standin::LogCall(L"pnputil", arguments);
    const std::wstring folder = standin::Environment(L"STANDIN_PNPUTIL_INF_FOLDER");
    const std::wstring store = standin::Environment(L"STANDIN_PNPUTIL_STORE");

    if (arguments.size() == 1 && arguments[0] == L"-e") {
        const std::wstring noise = standin::Environment(L"STANDIN_PNPUTIL_STDERR");
        if (!noise.empty()) std::fprintf(stderr, "%s\n", standin::ToUtf8(noise).c_str());
        const std::string listing = folder.empty() ? ReadBytes(store).value_or("") : FolderListing(folder);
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
    const bool legacyDelete = arguments.size() == 2 && arguments[0] == L"-d";
    if (legacyDelete || (arguments.size() == 2 && arguments[0] == L"/delete-driver")) {
        const std::string name = standin::ToUtf8(arguments[1]);
        const bool inUse = !legacyDelete && Listed(L"STANDIN_PNPUTIL_IN_USE", arguments[1]);
        const bool pending = !legacyDelete && !inUse && Listed(L"STANDIN_PNPUTIL_PENDING", arguments[1]);
        const char* outcome = inUse ? "in use, kept" : pending ? "restart pending, kept" : "no effect on";
        if (!inUse && !pending && !standin::Enabled(L"STANDIN_PNPUTIL_NO_EFFECT")) {
            bool removed = false;
            if (!folder.empty()) {
                removed = DeletePublishedInf(folder, arguments[1]);
            } else {
                std::string listing = ReadBytes(store).value_or("");
                removed = RemovePackage(listing, name);
                if (removed) WriteBytes(store, listing);
            }
            outcome = removed ? "deleted" : "no package";
        }
        std::printf("pnputil stand-in: %s %s\n", outcome, name.c_str());
        std::fflush(stdout);
        unsigned long exitCode = standin::ExitCode(L"STANDIN_PNPUTIL_DELETE_EXIT", 0);
        if (!legacyDelete && (pending || standin::Enabled(L"STANDIN_PNPUTIL_RESTART")))
            exitCode = ErrorSuccessRebootRequired;
        if (inUse) exitCode = ErrorInfInUseByDevices;
        ExitProcess(static_cast<UINT>(exitCode));
    }
    std::printf("pnputil stand-in: unexpected arguments\n");
    return 87;
}
