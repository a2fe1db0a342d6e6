// The listing parser in its plainest form: walk the separator chain from the
// banner on and test every record for the three markers. Test code only; the
// fuzzer holds ParsePackageListing to exactly these records and names.
#pragma once

#include "package_listing.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reference {

inline bool Contains(std::string_view text, std::string_view marker) {
    return text.find(marker) != std::string_view::npos;
}

inline bool CarriesAllMarkers(std::string_view record) {
    return Contains(record, ProviderMarker) && Contains(record, VersionMarker) && Contains(record, PrinterClassMarker);
}

// From the first "oem" to the first "inf" + line feed, with "inf" put back;
// when that line feed comes before the "oem", from the "oem" to the end of
// the record. Kept only when well formed.
inline std::optional<std::string> TakePackageFileName(std::string_view record) {
    const size_t start = record.find(PublishedNameStart);
    const size_t end = record.find(PublishedNameEnd);
    if (start == std::string_view::npos || end == std::string_view::npos) return std::nullopt;
    std::string name(end > start ? record.substr(start, end - start) : record.substr(start));
    name += PublishedNameSuffix;
    if (!IsPublishedPackageName(name)) return std::nullopt;
    return name;
}

inline void AddIfMatching(std::string_view record, std::vector<PackageMatch>& matches) {
    if (CarriesAllMarkers(record)) matches.push_back({record, TakePackageFileName(record)});
}

// Separators are found by plain search from just past the previous one, so a
// run of line feeds yields empty records or records that begin with a line
// feed; the banner before the first separator is skipped. The text after the
// last separator, less one trailing line feed, is a record when not empty.
inline std::vector<PackageMatch> ParsePackageListing(std::string_view listing) {
    std::vector<PackageMatch> matches;
    size_t separator = listing.find(RecordSeparator);
    if (separator == std::string_view::npos) return matches;
    size_t start = separator + RecordSeparator.size();
    while ((separator = listing.find(RecordSeparator, start)) != std::string_view::npos) {
        AddIfMatching(listing.substr(start, separator - start), matches);
        start = separator + RecordSeparator.size();
    }
    std::string_view tail = listing.substr(start);
    if (!tail.empty() && tail.back() == '\n') tail.remove_suffix(1);
    if (!tail.empty()) AddIfMatching(tail, matches);
    return matches;
}

}  // namespace reference
