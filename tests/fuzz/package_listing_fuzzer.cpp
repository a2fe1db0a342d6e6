// Feeds arbitrary bytes to the listing parser, under AddressSanitizer and
// UndefinedBehaviorSanitizer, and checks what must hold for every input:
// each match is a record cut out between separators and carries all three
// markers, only well-formed published names come out, taken by the name
// rule, and no match is lost when a product record is added after the
// listing.
#include "package_listing.h"

#include "../listing_fixture.h"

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

// An exact-size copy of the bytes, so that a read one byte past the end is
// caught.
struct Buffer {
    explicit Buffer(std::string_view bytes) : data(new char[bytes.size()]), size(bytes.size()) {
        if (size != 0) std::memcpy(data.get(), bytes.data(), size);
    }
    std::string_view View() const { return {data.get(), size}; }
    std::unique_ptr<char[]> data;
    size_t size;
};

// Where the record starts in the listing; the record must be a view into it.
size_t OffsetIn(std::string_view listing, std::string_view record) {
    const auto begin = reinterpret_cast<std::uintptr_t>(record.data());
    const auto listingBegin = reinterpret_cast<std::uintptr_t>(listing.data());
    Require(begin >= listingBegin && begin - listingBegin + record.size() <= listing.size());
    return begin - listingBegin;
}

// The properties of one parse; returns where each match starts.
std::vector<size_t> CheckMatches(std::string_view listing, const std::vector<PackageMatch>& matches) {
    std::vector<size_t> offsets;
    size_t named = 0;
    size_t notBefore = 0;
    for (const PackageMatch& match : matches) {
        const std::string_view record = match.record;
        const size_t start = OffsetIn(listing, record);
        const size_t end = start + record.size();
        // In listing order, none overlapping, the banner never one of them.
        Require(start >= notBefore + RecordSeparator.size());
        notBefore = end;
        // A separator right before; right after, another one, or the end of
        // the listing less one trailing line feed.
        Require(listing.substr(start - RecordSeparator.size(), RecordSeparator.size()) == RecordSeparator);
        const std::string_view after = listing.substr(end);
        Require(after.starts_with(RecordSeparator) || after.empty() || after == "\n");
        // Records are cut at every separator, so none holds or ends in one.
        Require(!Contains(record, RecordSeparator));
        Require(record.empty() || record.back() != '\n');
        Require(Contains(record, PrinterClassMarker));
        Require(Contains(record, ProviderMarker));
        Require(Contains(record, VersionMarker));
        if (match.packageFileName) {
            const std::string& name = *match.packageFileName;
            Require(IsPublishedPackageName(name));
            // The name less the appended "inf" is the record's text from its
            // first "oem" on, ended by "inf" + line feed or by the record's end.
            const std::string_view taken(name.data(), name.size() - PublishedNameSuffix.size());
            const std::string_view fromName = record.substr(record.find(PublishedNameStart));
            Require(fromName.starts_with(taken));
            const std::string_view rest = fromName.substr(taken.size());
            Require(rest.starts_with(PublishedNameEnd) || rest.empty());
            ++named;
        }
        offsets.push_back(start);
    }
    Require(PackageNames(matches).size() == named);
    return offsets;
}

// The product's block, less its last line feed.
const std::string& ProductRecord() {
    static const std::string record = [] {
        std::string block = listing::Block(listing::Package{});
        block.pop_back();
        return block;
    }();
    return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): libFuzzer hands over bytes
    const Buffer input(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::string_view listing = input.View();
    const std::vector<PackageMatch> matches = ParsePackageListing(listing);
    const std::vector<size_t> offsets = CheckMatches(listing, matches);

    // A separator and the product's record after the listing leave the
    // listing's matches as they were and add that record, whole or after
    // the line feed that ends the listing.
    const Buffer extendedInput(std::string(listing) + std::string(RecordSeparator) + ProductRecord());
    const std::string_view extended = extendedInput.View();
    const std::vector<PackageMatch> extendedMatches = ParsePackageListing(extended);
    const std::vector<size_t> extendedOffsets = CheckMatches(extended, extendedMatches);
    Require(extendedMatches.size() == matches.size() + 1);
    for (size_t i = 0; i < matches.size(); ++i) {
        Require(extendedOffsets[i] == offsets[i]);
        Require(extendedMatches[i].record.size() == matches[i].record.size());
        Require(extendedMatches[i].packageFileName == matches[i].packageFileName);
    }
    const std::string_view added = extendedMatches.back().record;
    Require(added == ProductRecord() || added == "\n" + ProductRecord());
    Require(extendedMatches.back().packageFileName == listing::Package{}.publishedName);
    return 0;
}
