#include "command_line.h"

#include <algorithm>
#include <cwctype>

bool NoLeadBytes(unsigned char /*byte*/) { return false; }

std::string EscapeQuotedArgument(std::string_view text, LeadBytePredicate isLeadByte) {
    // Room for a few escapes; most names need none.
    constexpr size_t escapeRoom = 8;
    std::string escaped;
    escaped.reserve(text.size() + escapeRoom);
    size_t backslashes = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (isLeadByte(byte) && i + 1 < text.size()) {
            escaped += text[i];
            escaped += text[++i];
            backslashes = 0;
            continue;
        }
        if (byte == '\\') {
            ++backslashes;
        } else if (byte == '"') {
            escaped.append(backslashes + 1, '\\');
            backslashes = 0;
        } else {
            backslashes = 0;
        }
        escaped += text[i];
    }
    escaped.append(backslashes, '\\');
    return escaped;
}

namespace {

std::string Quoted(std::string_view prefix, std::string_view name, LeadBytePredicate isLeadByte) {
    std::string line(prefix);
    line += EscapeQuotedArgument(name, isLeadByte);
    line += ClosingQuote;
    return line;
}

bool IsAbsoluteDirectory(std::wstring_view entry) {
    if (entry.size() >= 2 && entry[0] == L'\\' && entry[1] == L'\\') return true;  // \\server\share
    // <cwctype> takes characters as wint_t, which holds every UTF-16 unit.
    return entry.size() >= 3 && std::iswalpha(static_cast<wint_t>(entry[0])) != 0 && entry[1] == L':' &&
           (entry[2] == L'\\' || entry[2] == L'/');
}

std::wstring JoinPath(std::wstring_view directory, std::wstring_view file) {
    std::wstring joined(directory);
    if (!joined.empty() && joined.back() != L'\\' && joined.back() != L'/') joined += L'\\';
    joined += file;
    return joined;
}

bool EndsWithExe(std::wstring_view name) {
    if (name.size() < 4) return false;
    constexpr std::wstring_view extension = L".exe";
    const std::wstring_view tail = name.substr(name.size() - extension.size());
    return std::equal(tail.begin(), tail.end(), extension.begin(), extension.end(), [](wchar_t a, wchar_t b) {
        return std::towlower(static_cast<wint_t>(a)) == static_cast<wint_t>(b);
    });
}

}  // namespace

std::string BuildDeleteQueueCommand(std::string_view queueName, LeadBytePredicate isLeadByte) {
    return Quoted(DeleteQueueCommandPrefix, queueName, isLeadByte);
}

std::string BuildDeleteDriverCommand(std::string_view driverName, LeadBytePredicate isLeadByte) {
    return Quoted(DeleteDriverCommandPrefix, driverName, isLeadByte);
}

std::string BuildDeletePackageCommand(std::string_view packageFileName) {
    std::string line(DeletePackageCommandPrefix);
    line += packageFileName;
    return line;
}

std::string_view CommandTool(std::string_view commandLine) { return commandLine.substr(0, commandLine.find(' ')); }

std::vector<std::wstring> ToolCandidates(std::wstring_view tool, std::wstring_view systemDirectory,
                                         std::wstring_view windowsDirectory, std::wstring_view path) {
    std::vector<std::wstring> candidates;
    if (tool.empty() || tool == L"." || tool == L".." || tool.find_first_of(L"\\/:") != std::wstring_view::npos)
        return candidates;
    std::wstring file(tool);
    if (!EndsWithExe(file)) file += L".exe";

    if (!systemDirectory.empty()) candidates.push_back(JoinPath(systemDirectory, file));
    if (!windowsDirectory.empty()) candidates.push_back(JoinPath(windowsDirectory, file));
    while (!path.empty()) {
        const size_t end = path.find(L';');
        std::wstring_view entry = path.substr(0, end);
        path = end == std::wstring_view::npos ? std::wstring_view() : path.substr(end + 1);
        if (entry.size() >= 2 && entry.front() == L'"' && entry.back() == L'"')
            entry = entry.substr(1, entry.size() - 2);
        if (IsAbsoluteDirectory(entry)) candidates.push_back(JoinPath(entry, file));
    }
    return candidates;
}
