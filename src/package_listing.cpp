#include "package_listing.h"

#include <algorithm>

namespace {

constexpr size_t npos = std::string_view::npos;

bool Contains(std::string_view text, std::string_view marker) { return text.find(marker) != npos; }

bool CarriesAllMarkers(std::string_view record) {
    return Contains(record, ProviderMarker) && Contains(record, VersionMarker) && Contains(record, PrinterClassMarker);
}

// From the first "oem" to the first "inf" + line feed, with "inf" put back;
// when that line feed comes before the "oem", from the "oem" to the end of
// the record. Only a well-formed published name survives, so that text
// spanning several lines never reaches a command line.
std::optional<std::string> TakePackageFileName(std::string_view record) {
    const size_t start = record.find(PublishedNameStart);
    const size_t end = record.find(PublishedNameEnd);
    if (start == npos || end == npos) return std::nullopt;
    std::string name(end > start ? record.substr(start, end - start) : record.substr(start));
    name += PublishedNameSuffix;
    if (!IsPublishedPackageName(name)) return std::nullopt;
    return name;
}

void AddIfMatching(std::string_view record, std::vector<PackageMatch>& matches) {
    if (CarriesAllMarkers(record)) matches.push_back({record, TakePackageFileName(record)});
}

}  // namespace

// Each separator is searched for from just past the previous one, so a run of
// line feeds yields empty records, and a record that begins with a line feed
// when the run is odd.
std::vector<PackageMatch> ParsePackageListing(std::string_view listing) {
    std::vector<PackageMatch> matches;
    size_t separator = listing.find(RecordSeparator);
    if (separator == npos) return matches;
    size_t start = separator + RecordSeparator.size();
    while ((separator = listing.find(RecordSeparator, start)) != npos) {
        AddIfMatching(listing.substr(start, separator - start), matches);
        start = separator + RecordSeparator.size();
    }
    std::string_view tail = listing.substr(start);
    if (!tail.empty() && tail.back() == '\n') tail.remove_suffix(1);
    AddIfMatching(tail, matches);
    return matches;
}

PackageList PackageNames(const std::vector<PackageMatch>& matches) {
    PackageList names;
    for (const PackageMatch& match : matches) {
        if (match.packageFileName) names.push_back(*match.packageFileName);
    }
    return names;
}

bool IsPublishedPackageName(std::string_view name) {
    constexpr std::string_view prefix = "oem";
    constexpr std::string_view suffix = ".inf";
    if (name.size() <= prefix.size() + suffix.size()) return false;
    if (name.substr(0, prefix.size()) != prefix || name.substr(name.size() - suffix.size()) != suffix) return false;
    const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}
