// The command lines the stages run: built from their fixed prefixes, the
// tool named by the first word, names quoted by the Windows argument rules
// (each row read back as CommandLineToArgvW reads it), and the order of the
// directories a tool is looked up in.
#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Lead bytes of code page 936 (GBK): 0x81 to 0xFE.
bool Gbk(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }

// Undoes EscapeQuotedArgument the way CommandLineToArgvW reads a quoted
// argument, on bytes, so that every row also checks the round trip.
std::string ParseQuoted(const std::string& escaped, LeadBytePredicate isLeadByte) {
    std::string text;
    size_t backslashes = 0;
    for (size_t i = 0; i < escaped.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(escaped[i]);
        if (isLeadByte(byte) && i + 1 < escaped.size()) {
            text.append(backslashes, '\\');
            backslashes = 0;
            text += escaped[i];
            text += escaped[++i];
        } else if (byte == '\\') {
            ++backslashes;
        } else if (byte == '"') {
            text.append(backslashes / 2, '\\');
            EXPECT_EQ(backslashes % 2, 1u) << "an unescaped quote would end the argument";
            backslashes = 0;
            text += '"';
        } else {
            text.append(backslashes, '\\');
            backslashes = 0;
            text += escaped[i];
        }
    }
    EXPECT_EQ(backslashes % 2, 0u) << "an odd run would escape the closing quote";
    text.append(backslashes / 2, '\\');
    return text;
}

struct QuotingCase {
    const char* name;
    std::string text;
    std::string escaped;
    LeadBytePredicate isLeadByte = NoLeadBytes;
};

class EscapeQuotedArgumentTest : public testing::TestWithParam<QuotingCase> {};

TEST_P(EscapeQuotedArgumentTest, EscapesAndRoundTrips) {
    const QuotingCase& c = GetParam();
    const std::string escaped = EscapeQuotedArgument(c.text, c.isLeadByte);
    EXPECT_EQ(escaped, c.escaped);
    EXPECT_EQ(ParseQuoted(escaped, c.isLeadByte), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EscapeQuotedArgumentTest,
    testing::Values(QuotingCase{"plain", "Office", "Office"}, QuotingCase{"empty", "", ""},
                    QuotingCase{"blanks", "Office Laser 2", "Office Laser 2"},
                    QuotingCase{"interpreter_characters", "R&D | 100% ^ !x! <a> (b)", "R&D | 100% ^ !x! <a> (b)"},
                    QuotingCase{"quote", "say \"hi\"", "say \\\"hi\\\""},
                    QuotingCase{"injected_option", "x\" /dd /m \"Other", "x\\\" /dd /m \\\"Other"},
                    QuotingCase{"backslash_inside", "a\\b\\\\c", "a\\b\\\\c"},
                    QuotingCase{"backslash_before_quote", "a\\\"b", "a\\\\\\\"b"},
                    QuotingCase{"two_backslashes_before_quote", "a\\\\\"b", "a\\\\\\\\\\\"b"},
                    QuotingCase{"trailing_backslash", "dir\\", "dir\\\\"},
                    QuotingCase{"trailing_backslashes", "dir\\\\", "dir\\\\\\\\"},
                    QuotingCase{"only_quote", "\"", "\\\""},
                    QuotingCase{"latin1_bytes", "caf\xE9 Z\xFCrich", "caf\xE9 Z\xFCrich"},
                    QuotingCase{"utf8_bytes", "\xE6\x89\x93\xE5\x8D\xB0", "\xE6\x89\x93\xE5\x8D\xB0"},
                    // In code page 936, 0x81 0x5C is one character, not a backslash.
                    QuotingCase{"dbcs_trail_backslash_at_end", "\xB4\xF2\x81\x5C", "\xB4\xF2\x81\x5C", Gbk},
                    QuotingCase{"dbcs_trail_backslash_before_quote", "\x81\x5C\"x", "\x81\x5C\\\"x", Gbk},
                    QuotingCase{"dbcs_then_real_backslash", "\x81\x5C\\", "\x81\x5C\\\\", Gbk},
                    QuotingCase{"dbcs_lead_byte_at_end", "ab\x81", "ab\x81", Gbk},
                    // The same bytes in a single-byte code page: 0x5C is a backslash.
                    QuotingCase{"sbcs_backslash_at_end", "\xB4\xF2\x81\x5C", "\xB4\xF2\x81\x5C\x5C"}),
    [](const testing::TestParamInfo<QuotingCase>& info) { return std::string(info.param.name); });

TEST(CommandLinesTest, AreBuiltFromTheFixedPrefixes) {
    EXPECT_EQ(BuildDeleteQueueCommand("Office", NoLeadBytes), "rundll32 printui.dll,PrintUIEntry /dl /n \"Office\"");
    EXPECT_EQ(BuildDeleteQueueCommand("a\"b\\", NoLeadBytes),
              "rundll32 printui.dll,PrintUIEntry /dl /n \"a\\\"b\\\\\"");
    EXPECT_EQ(BuildDeleteDriverCommand("Kestrovan RX3617LQ PCL", NoLeadBytes),
              "rundll32 printui.dll,PrintUIEntry /dd /m \"Kestrovan RX3617LQ PCL\"");
    EXPECT_EQ(BuildDeletePackageCommand("oem12.inf"), "pnputil -d oem12.inf");
    EXPECT_EQ(DeleteQueueCommandPrefix.size(), 42u);
    EXPECT_EQ(DeleteDriverCommandPrefix.size(), 42u);
}

TEST(CommandToolTest, IsTheFirstBlankDelimitedWord) {
    EXPECT_EQ(CommandTool("rundll32 printui.dll,PrintUIEntry /dl /n \"x\""), "rundll32");
    EXPECT_EQ(CommandTool(ListPackagesCommand), "pnputil");
    EXPECT_EQ(CommandTool("pnputil"), "pnputil");
    EXPECT_EQ(CommandTool(""), "");
}

struct LookupCase {
    const char* name;
    std::wstring tool;
    std::wstring path;
    std::vector<std::wstring> candidates;
};

class ToolCandidatesTest : public testing::TestWithParam<LookupCase> {};

TEST_P(ToolCandidatesTest, SystemThenWindowsThenAbsolutePathEntries) {
    const LookupCase& c = GetParam();
    EXPECT_EQ(ToolCandidates(c.tool, L"C:\\Windows\\system32", L"C:\\Windows", c.path), c.candidates);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ToolCandidatesTest,
    testing::Values(
        LookupCase{"no_path", L"pnputil", L"", {L"C:\\Windows\\system32\\pnputil.exe", L"C:\\Windows\\pnputil.exe"}},
        LookupCase{"absolute_entries_in_order",
                   L"rundll32",
                   L"D:\\tools;\\\\server\\share\\bin;E:/mixed/",
                   {L"C:\\Windows\\system32\\rundll32.exe", L"C:\\Windows\\rundll32.exe", L"D:\\tools\\rundll32.exe",
                    L"\\\\server\\share\\bin\\rundll32.exe", L"E:/mixed/rundll32.exe"}},
        LookupCase{"relative_and_empty_entries_skipped",
                   L"pnputil",
                   L".;;bin;..\\x;C:tools;\\rooted;D:\\ok\\",
                   {L"C:\\Windows\\system32\\pnputil.exe", L"C:\\Windows\\pnputil.exe", L"D:\\ok\\pnputil.exe"}},
        LookupCase{
            "quoted_entry",
            L"pnputil",
            L"\"D:\\Program Files\\x\"",
            {L"C:\\Windows\\system32\\pnputil.exe", L"C:\\Windows\\pnputil.exe", L"D:\\Program Files\\x\\pnputil.exe"}},
        LookupCase{"exe_not_appended_twice",
                   L"pnputil.EXE",
                   L"",
                   {L"C:\\Windows\\system32\\pnputil.EXE", L"C:\\Windows\\pnputil.EXE"}},
        LookupCase{"path_in_name_refused", L"..\\pnputil", L"D:\\tools", {}},
        LookupCase{"drive_in_name_refused", L"C:pnputil", L"D:\\tools", {}},
        LookupCase{"slash_in_name_refused", L"x/pnputil", L"D:\\tools", {}},
        LookupCase{"empty_name_refused", L"", L"D:\\tools", {}}),
    [](const testing::TestParamInfo<LookupCase>& info) { return std::string(info.param.name); });

}  // namespace
