// The pnputil listing parser: records cut at empty lines and matched by the
// class line, the provider and the version as bytes, the package name rule
// and which names are published ones, in tables of listings, plus a record
// found wherever its bounds fall in the listing.
#include "package_listing.h"

#include "listing_fixture.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using listing::Package;
using namespace std::string_literals;
using namespace std::string_view_literals;

// A block as it stands in a record: its last line feed belongs to the
// separator that closes it.
std::string Record(const Package& package) {
    std::string block = listing::Block(package);
    block.pop_back();
    return block;
}

// Lines joined by line feeds, none after the last: a record built by hand.
std::string Lines(std::initializer_list<std::string_view> lines) {
    std::string text;
    for (std::string_view line : lines) {
        if (!text.empty()) text += '\n';
        text += line;
    }
    return text;
}

std::string Cat(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (std::string_view part : parts) text += part;
    return text;
}

std::string BannerThen(std::string_view rest) { return Cat({listing::Banner, "\n\n", rest}); }

std::string PublishedNameLine(std::string_view name) { return Cat({listing::PublishedNameLabel, name}); }
std::string ProviderLine(std::string_view provider = listing::ProductProvider) {
    return Cat({listing::ProviderLabel, provider});
}
std::string VersionLine(std::string_view version = listing::ProductVersion) {
    return Cat({listing::VersionLabel, version});
}

const Package Product{};
const std::string ProductRecord = Record(Product);
const std::string ProductName = "oem12.inf";

using Match = std::pair<std::string, std::optional<std::string>>;

struct ListingCase {
    std::string name;
    std::string listing;
    std::vector<Match> matches;
};

void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.name; }

class ParsePackageListingTest : public testing::TestWithParam<ListingCase> {};

TEST_P(ParsePackageListingTest, GivesTheMatchingRecordsAndTheirNames) {
    const ListingCase& c = GetParam();
    const std::vector<PackageMatch> matches = ParsePackageListing(c.listing);

    std::vector<Match> actual;
    for (const PackageMatch& match : matches) {
        actual.emplace_back(std::string(match.record), match.packageFileName);
        // Views into the listing, not copies.
        EXPECT_GE(match.record.data(), c.listing.data());
        EXPECT_LE(match.record.data() + match.record.size(), c.listing.data() + c.listing.size());
    }
    EXPECT_EQ(actual, c.matches);
}

std::string CaseName(const testing::TestParamInfo<ListingCase>& info) { return info.param.name; }

// How the listing falls apart into records: banner, separators, the last block.
std::vector<ListingCase> SplittingCases() {
    const std::string decoy = Record(listing::OtherProvider("oem3.inf"));
    return {
        {"OneBlockClosedByEmptyLine", listing::Listing(std::vector{Product}), {{ProductRecord, ProductName}}},
        {"DecoysAround",
         listing::Listing(
             std::vector{listing::OtherProvider("oem1.inf"), Package{"oem2.inf"}, listing::EnglishClass("oem3.inf")}),
         {{Record(Package{"oem2.inf"}), "oem2.inf"}}},
        {"LastBlockWithoutEmptyLine",
         listing::Listing(std::vector{listing::OtherProvider("oem1.inf")}) + listing::Block(Product),
         {{ProductRecord, ProductName}}},
        {"LastBlockWithoutLineFeed", BannerThen(ProductRecord), {{ProductRecord, ProductName}}},
        {"OnlyLineFeedAfterBanner", BannerThen("\n"), {}},
        {"NoEmptyLineAfterBanner", Cat({listing::Banner, "\n", listing::Block(Product)}), {}},
        {"EmptyBanner", Cat({"\n\n", listing::Block(Product), "\n"}), {{ProductRecord, ProductName}}},
        {"BannerCarryingAllMarkers", Cat({ProductRecord, "\n\n", decoy, "\n\n"}), {}},
        {"MarkersSpreadOverTwoRecords",
         listing::Listing(std::vector{listing::OtherClass("oem1.inf"), listing::OtherProvider("oem2.inf")}),
         {}},
        {"ThreeLineFeedsInARow",
         BannerThen(Cat({"\n", listing::Block(Product), "\n"})),
         {{"\n" + ProductRecord, ProductName}}},
        {"FourLineFeedsGiveAnEmptyRecord",
         BannerThen(Cat({"\n\n", listing::Block(Product), "\n"})),
         {{ProductRecord, ProductName}}},
        {"FiveLineFeedsInARow",
         BannerThen(Cat({"\n\n\n", listing::Block(Product), "\n"})),
         {{"\n" + ProductRecord, ProductName}}},
        {"CarriageReturnLineFeedLineEnds", listing::Listing(std::vector{Product}, "\r\n"), {}},
        {"Empty", "", {}},
        {"OneLineFeed", "\n", {}},
        {"OnlySeparator", "\n\n", {}},
    };
}

// Which records match: three markers, raw bytes, anywhere in the record.
std::vector<ListingCase> MarkerCases() {
    const std::string printerClass(PrinterClassMarker);
    Package twentyBlanks;
    twentyBlanks.classLine.erase(3, 1);
    Package upperCaseProvider;
    upperCaseProvider.provider = "KESTROVAN";
    Package longerProvider;
    longerProvider.provider = "Kestrovan Europe GmbH";
    Package otherDots;
    otherDots.version = "03/14/2025 286.12.3.0";
    const std::string allOnOneLine = Cat({"Kestrovan286.123", printerClass});
    return {
        {"EnglishClassLine", listing::Listing(std::vector{listing::EnglishClass("oem12.inf")}), {}},
        {"OtherClass", listing::Listing(std::vector{listing::OtherClass("oem12.inf")}), {}},
        {"OtherVersion", listing::Listing(std::vector{listing::OtherVersion("oem12.inf")}), {}},
        {"OtherProvider", listing::Listing(std::vector{listing::OtherProvider("oem12.inf")}), {}},
        {"ClassLineWithTwentyBlanks", listing::Listing(std::vector{twentyBlanks}), {}},
        {"ProviderInOtherCase", listing::Listing(std::vector{upperCaseProvider}), {}},
        {"VersionWithOtherDots", listing::Listing(std::vector{otherDots}), {}},
        {"ProviderInsideLongerName",
         listing::Listing(std::vector{longerProvider}),
         {{Record(longerProvider), ProductName}}},
        {"AllMarkersOnOneLine", BannerThen(Cat({allOnOneLine, "\n\n"})), {{allOnOneLine, std::nullopt}}},
    };
}

// Which name a match carries.
std::vector<ListingCase> NameCases() {
    const std::string printerClass(PrinterClassMarker);
    const std::string nameLast = Lines({ProviderLine(), printerClass, VersionLine(), PublishedNameLine("oem12.inf")});
    const std::string infBeforeNameLast =
        Lines({"INF : kestrovan.inf", ProviderLine(), printerClass, VersionLine(), PublishedNameLine("oem12.inf")});
    const std::string infBeforeOemDot =
        Lines({"INF : kestrovan.inf", ProviderLine(), printerClass, VersionLine(), "Backup : oem7."});
    const std::string earlierWellFormed = Cat({"Original : oem3.inf\n", ProductRecord});
    const std::string earlierMalformed = Cat({"Setup : oemsetup.exe\n", ProductRecord});
    const std::string noOem = Record(Package{"printer12.inf"});
    const std::string noInfLineEnd = Record(Package{"oem12.sys"});
    const std::string nulAndCarriageReturn = Cat({"Remark : a\0b\rc\n"sv, ProductRecord});
    const std::string otherDecoy = Record(listing::OtherVersion("oem5.inf"));
    return {
        {"NameOnTheBlocksLastLine", BannerThen(nameLast + "\n\n"), {{nameLast, std::nullopt}}},
        {"NameOnLastLineAfterALineEndingInInf",
         BannerThen(infBeforeNameLast + "\n\n"),
         {{infBeforeNameLast, std::nullopt}}},
        {"EndBeforeStartRunsToRecordEnd", BannerThen(infBeforeOemDot + "\n\n"), {{infBeforeOemDot, "oem7.inf"}}},
        {"EarlierOemWellFormed", BannerThen(earlierWellFormed + "\n\n"), {{earlierWellFormed, "oem3.inf"}}},
        {"EarlierOemMalformed", BannerThen(earlierMalformed + "\n\n"), {{earlierMalformed, std::nullopt}}},
        {"NoOem", BannerThen(noOem + "\n\n"), {{noOem, std::nullopt}}},
        {"NoInfLineEnd", BannerThen(noInfLineEnd + "\n\n"), {{noInfLineEnd, std::nullopt}}},
        {"NulAndLoneCarriageReturnInRecord",
         BannerThen(nulAndCarriageReturn + "\n\n"),
         {{nulAndCarriageReturn, ProductName}}},
        {"TwoMatchesWithTheSameName",
         listing::Listing(std::vector{Product, Product}),
         {{ProductRecord, ProductName}, {ProductRecord, ProductName}}},
        {"TwoMatchesInListingOrder",
         listing::Listing(std::vector{Package{"oem40.inf"}, listing::OtherVersion("oem5.inf"), Package{"oem4.inf"}}),
         {{Record(Package{"oem40.inf"}), "oem40.inf"}, {Record(Package{"oem4.inf"}), "oem4.inf"}}},
    };
}

// Records found from the provider outward: runs of line feeds before them,
// providers in the banner, the last block, neighbouring records, and the
// listing's ends.
std::vector<ListingCase> RecordAroundProviderCases() {
    const std::string printerClass(PrinterClassMarker);
    // The previous record names the provider too, so it is cut out and passed over first.
    const std::string decoy = Record(listing::OtherVersion("oem3.inf"));
    // The record's first byte is the provider's, so its start is found on the byte before.
    const std::string providerFirst =
        Lines({listing::ProductProvider, PublishedNameLine("oem12.inf"), printerClass, VersionLine()});
    const auto afterDecoy = [&](size_t lineFeeds, std::string_view record) {
        return BannerThen(Cat({decoy, std::string(lineFeeds, '\n'), record, "\n\n"}));
    };
    const std::string twoProviders = Cat({ProviderLine(), "\n", ProductRecord});
    Package doubledCapital;
    doubledCapital.provider = "KKestrovan";
    const std::string providerOnly = Lines({ProviderLine(), printerClass, PublishedNameLine("oem1.inf")});
    const std::string versionOnly = Lines({VersionLine(), printerClass, PublishedNameLine("oem2.inf")});
    const std::string endingInProvider = Lines({"oem4.inf", printerClass, "286.123", listing::ProductProvider});
    return {
        {"TwoLineFeedsAfterDecoy", afterDecoy(2, ProductRecord), {{ProductRecord, ProductName}}},
        {"ThreeLineFeedsAfterDecoy", afterDecoy(3, ProductRecord), {{"\n" + ProductRecord, ProductName}}},
        {"FourLineFeedsAfterDecoy", afterDecoy(4, ProductRecord), {{ProductRecord, ProductName}}},
        {"FiveLineFeedsAfterDecoy", afterDecoy(5, ProductRecord), {{"\n" + ProductRecord, ProductName}}},
        {"SixLineFeedsAfterDecoy", afterDecoy(6, ProductRecord), {{ProductRecord, ProductName}}},
        {"TwoLineFeedsBeforeProvider", afterDecoy(2, providerFirst), {{providerFirst, ProductName}}},
        {"ThreeLineFeedsBeforeProvider", afterDecoy(3, providerFirst), {{"\n" + providerFirst, ProductName}}},
        {"FourLineFeedsBeforeProvider", afterDecoy(4, providerFirst), {{providerFirst, ProductName}}},
        {"FiveLineFeedsBeforeProvider", afterDecoy(5, providerFirst), {{"\n" + providerFirst, ProductName}}},
        {"ProviderInBannerOnly", Cat({"Kestrovan PnP\n\n", Record(listing::OtherProvider("oem1.inf")), "\n\n"}), {}},
        {"ProviderInBannerThenMatch",
         Cat({"Kestrovan PnP\n\n", ProductRecord, "\n\n"}),
         {{ProductRecord, ProductName}}},
        {"ProviderEndsBannerBeforeThreeLineFeeds",
         Cat({"Kestrovan\n\n\n", ProductRecord, "\n\n"}),
         {{"\n" + ProductRecord, ProductName}}},
        {"AllMarkersInBannerWithoutSeparator", Cat({"Kestrovan 286.123 ", printerClass, "\n"}), {}},
        {"ProviderRightAfterBanner", BannerThen(providerFirst + "\n\n"), {{providerFirst, ProductName}}},
        {"ProviderRightAfterEmptyBanner", Cat({"\n\n", providerFirst}), {{providerFirst, ProductName}}},
        {"ProviderAfterThreeLineFeedsAtStart",
         Cat({"\n\n\n", providerFirst, "\n"}),
         {{"\n" + providerFirst, ProductName}}},
        {"ProviderInTailOnly",
         BannerThen(Cat({ProductRecord, "\n\n", Record(listing::OtherClass("oem5.inf")), "\n"})),
         {{ProductRecord, ProductName}}},
        {"TailEndingInProvider", BannerThen(endingInProvider), {{endingInProvider, "oem4.inf"}}},
        {"TailEndingInProviderAndLineFeed", BannerThen(endingInProvider + "\n"), {{endingInProvider, "oem4.inf"}}},
        {"RecordEndingInProviderAndEmptyLine", BannerThen(endingInProvider + "\n\n"), {{endingInProvider, "oem4.inf"}}},
        {"TailEndingInCutProvider", BannerThen(endingInProvider.substr(0, endingInProvider.size() - 1)), {}},
        {"TailAfterThreeLineFeeds",
         BannerThen(Cat({decoy, "\n\n\n", ProductRecord})),
         {{"\n" + ProductRecord, ProductName}}},
        {"TwoProvidersInOneRecord", BannerThen(twoProviders + "\n\n"), {{twoProviders, ProductName}}},
        {"TwoProvidersInOneRecordThenMatch",
         BannerThen(Cat({twoProviders, "\n\n", ProductRecord, "\n\n"})),
         {{twoProviders, ProductName}, {ProductRecord, ProductName}}},
        {"ProviderAfterCapitalOfItsOwnFirstLetter",
         listing::Listing(std::vector{doubledCapital}),
         {{Record(doubledCapital), ProductName}}},
        {"ProviderThenVersionInNextRecord", BannerThen(Cat({providerOnly, "\n\n", versionOnly, "\n\n"})), {}},
        {"VersionThenProviderInNextRecord", BannerThen(Cat({versionOnly, "\n\n", providerOnly, "\n\n"})), {}},
        {"ProviderOnlyThenMatch",
         BannerThen(Cat({providerOnly, "\n\n", ProductRecord, "\n\n"})),
         {{ProductRecord, ProductName}}},
        {"ProviderCutBySeparator",
         BannerThen(Cat({"286.123 ", printerClass, "\nKestro\n\nvan 286.123 ", printerClass, "\n\n"})),
         {}},
        {"ProviderCutByLineFeed", BannerThen(Cat({"286.123 ", printerClass, "\nKestro\nvan\n\n"})), {}},
    };
}

INSTANTIATE_TEST_SUITE_P(Splitting, ParsePackageListingTest, testing::ValuesIn(SplittingCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Markers, ParsePackageListingTest, testing::ValuesIn(MarkerCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Names, ParsePackageListingTest, testing::ValuesIn(NameCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(RecordsAroundProviders, ParsePackageListingTest,
                         testing::ValuesIn(RecordAroundProviderCases()), CaseName);

// Lines of every length from 0 to 40 before and after the provider, so that
// the separators around it, and the listing's ends, fall at every distance
// from it up to 40 bytes.
TEST(ParsePackageListingOffsetsTest, FindsTheRecordWhereverItsBoundsFall) {
    const std::string decoy = Record(listing::OtherVersion("oem3.inf"));
    for (size_t length = 0; length <= 40; ++length) {
        const std::string padded = Cat({"Pad : ", std::string(length, 'x'), "\n", ProductRecord});
        const std::string trailed = Cat({ProductRecord, "\nTrail : ", std::string(length, 'y')});
        const std::vector<std::pair<std::string, std::string>> cases = {
            {BannerThen(Cat({decoy, "\n\n", padded, "\n\n", decoy, "\n\n"})), padded},
            {BannerThen(Cat({decoy, "\n\n", trailed, "\n\n", decoy, "\n\n"})), trailed},
            {BannerThen(Cat({decoy, "\n\n\n", padded, "\n\n\n", decoy})), "\n" + padded},
            {Cat({"\n\n", padded}), padded},
            {Cat({"\n\n", trailed}), trailed},
            {Cat({"\n\n", trailed, "\n"}), trailed},
            {Cat({"\n\n\n", trailed, "\n\n"}), "\n" + trailed},
        };
        for (const auto& [text, record] : cases) {
            SCOPED_TRACE(testing::PrintToString(text));
            std::vector<Match> actual;
            for (const PackageMatch& match : ParsePackageListing(text)) {
                actual.emplace_back(std::string(match.record), match.packageFileName);
            }
            EXPECT_EQ(actual, (std::vector<Match>{{record, ProductName}}));
        }
    }
}

TEST(PackageNamesTest, KeepsNamesInOrderWithDuplicatesAndSkipsNamelessMatches) {
    const std::string nameless = Lines({ProviderLine(), std::string(PrinterClassMarker), VersionLine(), "oem9.inf"});
    const std::string text =
        BannerThen(Cat({Record(Package{"oem8.inf"}), "\n\n", nameless, "\n\n", Record(Package{"oem1.inf"}), "\n\n",
                        Record(Package{"oem8.inf"}), "\n\n"}));
    EXPECT_EQ(PackageNames(ParsePackageListing(text)), (PackageList{"oem8.inf", "oem1.inf", "oem8.inf"}));
}

TEST(IsPublishedPackageNameTest, AcceptsOnlyOemDigitsDotInf) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"oem0.inf", true},
        {"oem12.inf", true},
        {"oem18446744073709551616.inf", true},
        {"oem.inf", false},
        {"OEM1.inf", false},
        {"oem1.INF", false},
        {"oem1.inf\n", false},
        {"oem1a.inf", false},
        {"oem-1.inf", false},
        {"oem1.inf x", false},
        {" oem1.inf", false},
        {"xoem1.inf", false},
        {"oem1inf", false},
        {"oem1.infinf", false},
        {"oem1.in", false},
        {"oem1\0.inf"s, false},
        {"oem\xA3\xB1.inf", false},  // full-width 1 in code page 936
        {"", false},
    };
    for (const auto& [name, valid] : cases) {
        EXPECT_EQ(IsPublishedPackageName(name), valid) << testing::PrintToString(name);
    }
}

}  // namespace
