// The driver names that the scan collects are kept in byte-wise order with
// bytes compared as unsigned values, so names with bytes of 0x80 and above
// sort after ASCII ones whatever the signedness of char.
#include "printer_scan.h"

#include <gtest/gtest.h>

namespace {

TEST(FoundDriverSetTest, OrdersByUnsignedBytesWithoutDuplicates) {
    FoundDriverSet drivers;
    for (const char* name : {"\xB4\xF2 driver", "Zeta", "Alpha", "alpha", "Alpha", "Alph", "\x7F", "\x80", ""})
        drivers.insert(name);
    const std::vector<std::string> expected = {"", "Alph", "Alpha", "Zeta", "alpha", "\x7F", "\x80", "\xB4\xF2 driver"};
    EXPECT_EQ(std::vector<std::string>(drivers.begin(), drivers.end()), expected);
}

}  // namespace
