#include "package_listing.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

// KESTROVAN_PORTABLE_PAIR_SEARCH builds the plain C++ search on x86-64 too,
// so that it can be tested there.
#if (defined(__SSE2__) || defined(_M_X64)) && !defined(KESTROVAN_PORTABLE_PAIR_SEARCH)
#include <emmintrin.h>
#define KESTROVAN_SSE2
#endif

namespace {

constexpr size_t npos = std::string_view::npos;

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

// No marker holds a line feed, so none straddles a record boundary: a record
// that holds a marker's first byte holds all of it. Markers are found by
// their first two bytes.
static_assert(ProviderMarker.size() >= 2 && ProviderMarker.find('\n') == npos);
static_assert(VersionMarker.size() >= 2 && VersionMarker.find('\n') == npos);
static_assert(PrinterClassMarker.size() >= 2 && PrinterClassMarker.find('\n') == npos);

// Separators and markers are looked for by byte pair, sixteen positions at a
// time: with SSE2, which every x86-64 target has, else with a plain loop.
constexpr size_t BlockSize = 16;

#ifdef KESTROVAN_SSE2
// Sixteen bytes from any address (an unaligned load).
__m128i LoadBlock(const char* bytes) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the intrinsic takes its address as a __m128i pointer
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}
#endif

// Bit i, for i < 16, is set when bytes[i] is `first` and bytes[i + 1] is
// `second`. Reads seventeen bytes.
uint32_t PairStarts(const char* bytes, char first, char second) {
#ifdef KESTROVAN_SSE2
    const __m128i firsts = _mm_cmpeq_epi8(LoadBlock(bytes), _mm_set1_epi8(first));
    const __m128i seconds = _mm_cmpeq_epi8(LoadBlock(bytes + 1), _mm_set1_epi8(second));
    // The mask has sixteen bits, one per byte, so it fits.
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_and_si128(firsts, seconds)));
#else
    uint32_t starts = 0;
    for (size_t i = 0; i < BlockSize; ++i) {
        if (bytes[i] == first && bytes[i + 1] == second) starts |= uint32_t{1} << i;
    }
    return starts;
#endif
}

// The first position in [from, to) where `first` is followed by `second`;
// npos when there is none.
size_t FindPair(std::string_view listing, size_t from, size_t to, char first, char second) {
    size_t block = from;
    for (; block < to && block + BlockSize < listing.size(); block += BlockSize) {
        const uint32_t starts = PairStarts(listing.data() + block, first, second);
        if (starts == 0) continue;
        const size_t at = block + static_cast<size_t>(std::countr_zero(starts));  // 0 to 15 here
        return at < to ? at : npos;
    }
    for (; block < to && block + 1 < listing.size(); ++block) {
        if (listing[block] == first && listing[block + 1] == second) return block;
    }
    return npos;
}

// Where the last separator that ends before `before` starts; npos when none
// does.
size_t LastSeparatorBefore(std::string_view listing, size_t before) {
    if (before < RecordSeparator.size()) return npos;
    // Separators from blockEnd on end too late or lie in blocks already
    // looked at; each block looks at the sixteen starts before blockEnd.
    size_t blockEnd = before - 1;
    for (; blockEnd >= BlockSize; blockEnd -= BlockSize) {
        const uint32_t starts = PairStarts(listing.data() + blockEnd - BlockSize, '\n', '\n');
        if (starts != 0) return blockEnd - BlockSize + static_cast<size_t>(std::bit_width(starts)) - 1;  // 1 to 16
    }
    for (size_t start = blockEnd; start-- > 0;) {
        if (listing[start] == '\n' && listing[start + 1] == '\n') return start;
    }
    return npos;
}

// Whether the marker lies whole within [start, end) of the listing.
bool HoldsMarker(std::string_view listing, size_t start, size_t end, std::string_view marker) {
    if (end - start < marker.size()) return false;
    const size_t lastStart = end - marker.size();
    for (size_t at = start; (at = FindPair(listing, at, lastStart + 1, marker[0], marker[1])) != npos; ++at) {
        if (listing.substr(at, marker.size()) == marker) return true;
    }
    return false;
}

// Where the record that holds position `at` begins. `at` is not a line feed
// and lies past the first separator, so a separator lies before it. The separator chain is local: a
// separator ends at or before the end of its run of line feeds, and runs are
// split by other bytes, so the chain enters every run of two or more line
// feeds at its first byte and steps through it two at a time. A run of k such
// bytes therefore holds k / 2 separators, and the record after it begins
// k / 2 * 2 bytes into it: just past an even run, on the last line feed of an
// odd one.
size_t RecordStart(std::string_view listing, size_t at) {
    // The last separator before `at` ends its run, since `at` is no line feed.
    const size_t runEnd = LastSeparatorBefore(listing, at) + RecordSeparator.size();
    size_t runStart = runEnd - RecordSeparator.size();
    while (runStart > 0 && listing[runStart - 1] == '\n') --runStart;
    return runStart + (runEnd - runStart) / 2 * RecordSeparator.size();
}

// Where the record that holds position `at` ends: at the first separator from
// `at` on, or, after the last one, before the listing's trailing line feed.
size_t RecordEnd(std::string_view listing, size_t at) {
    const size_t separator = FindPair(listing, at, listing.size(), '\n', '\n');
    if (separator != npos) return separator;
    return listing.back() == '\n' ? listing.size() - 1 : listing.size();
}

}  // namespace

std::vector<PackageMatch> ParsePackageListing(std::string_view listing) {
    std::vector<PackageMatch> matches;
    // The banner before the first separator is never a record.
    const size_t firstSeparator = listing.find(RecordSeparator);
    if (firstSeparator == npos) return matches;
    // Every match carries the provider, and a record never holds a
    // separator, so the listing is searched for the provider alone and only
    // the records around its occurrences are cut out and tested. Its first
    // byte, a capital letter, is rare in listing text, so the search runs at
    // memchr speed between occurrences.
    const char* const begin = listing.data();
    size_t at = firstSeparator + RecordSeparator.size();
    while (at < listing.size()) {
        const void* found = std::memchr(begin + at, ProviderMarker.front(), listing.size() - at);
        if (found == nullptr) break;
        at = static_cast<size_t>(static_cast<const char*>(found) - begin);  // memchr began at begin + at: not negative
        if (listing.substr(at, ProviderMarker.size()) != ProviderMarker) {
            ++at;
            continue;
        }
        const size_t start = RecordStart(listing, at);
        const size_t end = RecordEnd(listing, at);
        if (HoldsMarker(listing, start, end, PrinterClassMarker) && HoldsMarker(listing, start, end, VersionMarker)) {
            const std::string_view record = listing.substr(start, end - start);
            matches.push_back({record, TakePackageFileName(record)});
        }
        // One match per record, however many providers it names.
        at = end;
    }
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
