// Feeds arbitrary bytes to the listing parser and checks what must hold for
// every input: records lie inside the listing and carry all three markers,
// only well-formed published names come out, and the matches are exactly
// those of the plain walk along the separator chain, down to the byte.
#include "package_listing.h"

#include "../reference_listing_parser.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

void Require(bool condition) {
    if (!condition) __builtin_trap();
}

bool Contains(std::string_view text, std::string_view marker) { return text.find(marker) != std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so that a read one byte past the end is caught.
    const std::unique_ptr<char[]> buffer(new char[size]);
    if (size != 0) std::memcpy(buffer.get(), data, size);
    const std::string_view listing(buffer.get(), size);

    const std::vector<PackageMatch> matches = ParsePackageListing(listing);
    size_t named = 0;
    for (const PackageMatch& match : matches) {
        const auto begin = reinterpret_cast<std::uintptr_t>(match.record.data());
        const auto listingBegin = reinterpret_cast<std::uintptr_t>(listing.data());
        Require(begin >= listingBegin && begin - listingBegin + match.record.size() <= size);
        Require(Contains(match.record, PrinterClassMarker));
        Require(Contains(match.record, ProviderMarker));
        Require(Contains(match.record, VersionMarker));
        // Records are cut at every empty line, so none holds or ends in one.
        Require(!Contains(match.record, RecordSeparator));
        Require(match.record.empty() || match.record.back() != '\n');
        if (match.packageFileName) {
            const std::string& name = *match.packageFileName;
            Require(IsPublishedPackageName(name));
            // Everything before the appended "inf" is the record's text from its first "oem".
            const std::string_view taken(name.data(), name.size() - PublishedNameSuffix.size());
            Require(match.record.substr(match.record.find(PublishedNameStart)).starts_with(taken));
            ++named;
        }
    }
    Require(PackageNames(matches).size() == named);

    // The same records, as views of the same bytes, with the same names.
    const std::vector<PackageMatch> expected = reference::ParsePackageListing(listing);
    Require(matches.size() == expected.size());
    for (size_t i = 0; i < matches.size(); ++i) {
        Require(matches[i].record.data() == expected[i].record.data());
        Require(matches[i].record.size() == expected[i].record.size());
        Require(matches[i].packageFileName == expected[i].packageFileName);
    }
    return 0;
}
