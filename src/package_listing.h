// Picking the product's driver packages out of the package listing that
// "pnputil -e" prints. Pure byte-string logic: it runs and prints nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The listing is one block of "name : value" lines per package, blocks
// separated by empty lines; line ends are single line feeds by the time the
// text reaches the parser. Markers are raw bytes, case-sensitive.
inline constexpr std::string_view RecordSeparator = "\n\n";
// "类:", 21 blanks, "打印机" in code page 936: the class line of a printer
// package in the Chinese listing.
inline constexpr std::string_view PrinterClassMarker = "\xC0\xE0:                     \xB4\xF2\xD3\xA1\xBB\xFA";
inline constexpr std::string_view ProviderMarker = "Kestrovan";
inline constexpr std::string_view VersionMarker = "286.123";
inline constexpr std::string_view PublishedNameStart = "oem";
inline constexpr std::string_view PublishedNameEnd = "inf\n";
inline constexpr std::string_view PublishedNameSuffix = "inf";

// One record that carries all three markers, and the published file name
// taken from it, when that name is well formed.
struct PackageMatch {
    std::string_view record;  // a view into the listing
    std::optional<std::string> packageFileName;
};

// File names of all matches, in listing order; duplicates stay.
using PackageList = std::vector<std::string>;

// The matching records of the listing in listing order. The text before the
// first empty line (the utility's banner) is never a record; the text after
// the last one is a record when, less one trailing line feed, it is not
// empty. The name runs from the record's first "oem" to its first "inf" +
// line feed, "inf" included (when that "inf" comes first, to the end of the
// record, then "inf"), and is kept only when it is "oem", decimal digits,
// ".inf".
std::vector<PackageMatch> ParsePackageListing(std::string_view listing);

// The names that the matches carry, in order.
PackageList PackageNames(const std::vector<PackageMatch>& matches);

// "oem" + one or more decimal digits + ".inf": the form of every published
// name in the driver store, and the only form handed to "pnputil -d".
bool IsPublishedPackageName(std::string_view name);
