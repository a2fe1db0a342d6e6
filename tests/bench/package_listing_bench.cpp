// Time of one parse of the listing: a driver store of 5,000 packages, the
// size of the end-to-end benchmark's, and one ten times that.
#include "package_listing.h"

#include "listing_fixture.h"

#include <benchmark/benchmark.h>

#include <array>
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

}  // namespace

BENCHMARK(BM_ParsePackageListing)->Arg(5'000)->Arg(50'000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
