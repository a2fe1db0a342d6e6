// Throughput of the listing parser over driver stores of growing size,
// beside a bare memchr pass over the same bytes as the yardstick.
#include "package_listing.h"

#include "listing_fixture.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Mostly other makers' packages, some of the maker's own that differ in
// class or version, and one product package in every 500 blocks.
std::string RealisticListing(size_t blocks) {
    static constexpr std::array<std::string_view, 4> otherProviders = {"Contoso Imaging", "Fabrikam Print Systems",
                                                                       "Northwind Traders", "Litware Devices"};
    std::vector<listing::Package> packages;
    packages.reserve(blocks);
    for (size_t i = 0; i < blocks; ++i) {
        std::string name = "oem" + std::to_string(i + 1) + ".inf";
        if (i % 500 == 250) {
            packages.push_back(listing::Package{std::move(name)});
        } else if (i % 10 == 3) {
            packages.push_back(listing::OtherClass(std::move(name)));
        } else if (i % 10 == 7) {
            packages.push_back(listing::OtherVersion(std::move(name)));
        } else {
            listing::Package other = listing::OtherProvider(std::move(name));
            other.provider = otherProviders[i % otherProviders.size()];
            if (i % 3 == 0) other.classLine = listing::ImagingClassLine;
            packages.push_back(std::move(other));
        }
    }
    return listing::Listing(packages);
}

void BM_ParsePackageListing(benchmark::State& state) {
    const std::string text = RealisticListing(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        std::vector<PackageMatch> matches = ParsePackageListing(text);
        benchmark::DoNotOptimize(matches.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.counters["matches"] = static_cast<double>(ParsePackageListing(text).size());
}

// One memchr call per line: the cheapest pass that still looks at every byte.
void BM_MemchrLineFeeds(benchmark::State& state) {
    const std::string text = RealisticListing(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        size_t lineFeeds = 0;
        const char* at = text.data();
        const char* const end = text.data() + text.size();
        while (const void* found = std::memchr(at, '\n', static_cast<size_t>(end - at))) {
            ++lineFeeds;
            at = static_cast<const char*>(found) + 1;
        }
        benchmark::DoNotOptimize(lineFeeds);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// One memchr call over the whole listing for a byte that never occurs in it:
// the plain pass over the same bytes, and the fastest any scan can hope for.
void BM_MemchrPass(benchmark::State& state) {
    const std::string text = RealisticListing(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        const void* found = std::memchr(text.data(), '\x01', text.size());
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

}  // namespace

BENCHMARK(BM_ParsePackageListing)->Arg(1'000)->Arg(10'000)->Arg(100'000);
BENCHMARK(BM_MemchrLineFeeds)->Arg(1'000)->Arg(10'000)->Arg(100'000);
BENCHMARK(BM_MemchrPass)->Arg(1'000)->Arg(10'000)->Arg(100'000);

BENCHMARK_MAIN();
