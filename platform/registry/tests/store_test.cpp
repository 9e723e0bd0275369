/*
 * Tests the registry text store: Parse reads exported registry text into a Hive of root keys,
 * subkeys and typed values, Serialize writes it back, and NameEquals and SplitPath handle key
 * names. The suites check each value form, the line and reason reported for damaged text, and that
 * Serialize followed by Parse keeps every value and the exact text.
 */
#include "store.h"

#include <gtest/gtest.h>

namespace reg::detail {
namespace {

TEST(StoreParse, ReadsSectionsAndEveryValueForm) {
    // Covers CRLF line ends, a blank line, a comment, the default value written as @, escaped
    // backslashes and quotes in a string, and a hex list continued onto the next line by a
    // trailing backslash.
    auto hive = Parse("Windows Registry Editor Version 5.00\r\n"
                      "\r\n"
                      "; comment\r\n"
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tellan\\KavikII]\r\n"
                      "\"FSIZE\"=dword:0000000c\r\n"
                      "\"dbpath\"=\"C:\\\\log \\\"x\\\"\"\r\n"
                      "@=\"default\"\r\n"
                      "\"bin\"=hex:01,ff,\\\r\n"
                      "  10\r\n"
                      "\"q\"=hex(b):01,00,00,00,00,00,00,00\r\n",
                      nullptr);
    ASSERT_TRUE(hive);
    // Each Find uses a different letter case from the section header, so this passes only if key
    // names match without regard to ASCII case.
    const Key* k = hive->roots[RootIndexByName("HKEY_LOCAL_MACHINE")]
                       .Find("software")
                       ->Find("TELLAN")
                       ->Find("kavikii");
    ASSERT_NE(k, nullptr);
    // dword:0000000c becomes four little-endian bytes, so the low byte 0x0c = 12 comes first.
    EXPECT_EQ(k->FindValue("fsize")->data, (std::vector<BYTE>{12, 0, 0, 0}));
    const std::string path = "C:\\log \"x\"";
    std::vector<BYTE> text(path.begin(), path.end());
    text.push_back(0);
    // REG_SZ data holds the decoded text, with doubled backslashes and backslash-quote reduced to
    // single characters, plus a terminating zero byte.
    EXPECT_EQ(k->FindValue("DBPATH")->data, text);
    EXPECT_EQ(k->FindValue("")->type, REG_SZ);
    // The continuation joins 01,ff from one line with 10 from the next into three bytes.
    EXPECT_EQ(k->FindValue("bin")->data, (std::vector<BYTE>{1, 0xff, 0x10}));
    // hex(b) names type 11, which is REG_QWORD.
    EXPECT_EQ(k->FindValue("q")->type, REG_QWORD);
}

// One damaged input: its text, the 1-based line the error must name, and a word the reason must
// contain.
struct Damage {
    const char* text;
    int line;
    const char* reason; // a word the reason must contain
};

class StoreDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(StoreDamage, NamesLineAndFault) {
    ParseError err;
    EXPECT_FALSE(Parse(GetParam().text, &err));
    EXPECT_EQ(err.line, GetParam().line);
    EXPECT_NE(err.reason.find(GetParam().reason), std::string::npos) << err.reason;
}

#define HDR "Windows Registry Editor Version 5.00\n"
// A bad continuation line reports that later line (4), while a continuation that runs into the end
// of the text reports the line holding the backslash (3).
INSTANTIATE_TEST_SUITE_P(
    Cases, StoreDamage,
    ::testing::Values(Damage{"", 1, "header"}, Damage{"REGEDIT4\n", 1, "header"},
                      Damage{HDR "[HKEY_LOCAL_MACHINE\\A\n", 2, "']'"},
                      Damage{HDR "[HKEY_NOWHERE\\A]\n", 2, "root"},
                      Damage{HDR "\"a\"=dword:1\n", 2, "outside"},
                      Damage{HDR "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=\"x\\n\"\n", 3, "escape"},
                      Damage{HDR "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=\"x\n", 3, "quote"},
                      Damage{HDR "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=dword:123456789\n", 3, "dword"},
                      Damage{HDR "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=dword:xyz\n", 3, "dword"},
                      Damage{HDR "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=hex:01,0g\n", 3, "hex"},
                      Damage{HDR "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=hex:01,,02\n", 3, "hex"},
                      Damage{HDR "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=hex(zz):01\n", 3, "hex"},
                      Damage{HDR "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=hex:01,\\\n  02,0x3\n", 4, "hex"},
                      Damage{HDR "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=hex:01,\\\n", 3, "continuation"},
                      Damage{HDR "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=\"x\" junk\n", 3, "after"},
                      Damage{HDR "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=\n", 3, "data"},
                      Damage{HDR "[HKEY_LOCAL_MACHINE\\A]\nplain\n", 3, "neither"},
                      Damage{HDR "[HKEY_LOCAL_MACHINE\\A\\\\B]\n", 2, "key name"}));

TEST(StoreSerialize, RoundTripsValuesThatNeedHexForm) {
    Hive hive;
    // Names are stored in mixed case and later looked up in other cases, so the original spelling
    // must survive the round trip.
    Key& k = hive.roots[0].Add("CLSID").Add("{0A-b}");
    const std::vector<BYTE> cases[] = {
        {'a', '\n', 'b', 0}, // line break: not a one-line text
        {'a', 'b'},          // no terminator
        {'a', 0, 'b', 0},    // embedded terminator
        {0xff, 0xfe, 0},     // not UTF-8
        {},                  // empty
    };
    int i = 0;
    for (const auto& data : cases)
        k.SetValue("v" + std::to_string(i++), REG_SZ, data);
    k.SetValue("short dword", REG_DWORD, {1, 2});
    std::vector<BYTE> big(300);
    for (size_t j = 0; j < big.size(); ++j)
        big[j] = BYTE(j);
    k.SetValue("big", REG_BINARY, big);
    // 0x12345 is no standard type, so the raw type number must survive as written.
    k.SetValue("odd type", 0x12345, {9});

    const std::string text = Serialize(hive);
    ParseError err;
    auto back = Parse(text, &err);
    ASSERT_TRUE(back) << err.line << ": " << err.reason << "\n" << text;
    // A second Serialize of the parsed hive must give identical text, so the output is stable
    // across passes.
    EXPECT_EQ(Serialize(*back), text);
    const Key* b = back->roots[0].Find("clsid")->Find("{0a-B}");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->name, "{0A-b}");
    ASSERT_EQ(b->values.size(), k.values.size());
    // Values are compared by index, so Parse must keep them in the order they were written.
    for (size_t j = 0; j < k.values.size(); ++j) {
        EXPECT_EQ(b->values[j].name, k.values[j].name);
        EXPECT_EQ(b->values[j].type, k.values[j].type) << k.values[j].name;
        EXPECT_EQ(b->values[j].data, k.values[j].data) << k.values[j].name;
    }
}

TEST(StoreNames, FoldOnlyAsciiLetters) {
    // \xc3\xa9 is é in UTF-8; only the ASCII letters differ in case here, so the names match.
    EXPECT_TRUE(NameEquals("Kavik\xc3\xa9", "KAVIK\xc3\xa9"));
    EXPECT_FALSE(NameEquals("\xc3\xa9", "\xc3\x89")); // é and É stay distinct
    std::vector<std::string> parts;
    EXPECT_TRUE(SplitPath("\\SOFTWARE\\Tellan\\KavikII\\", &parts));
    EXPECT_EQ(parts, (std::vector<std::string>{"SOFTWARE", "Tellan", "KavikII"}));
    // A line break inside a path makes SplitPath fail.
    EXPECT_FALSE(SplitPath("A\\B\nC", &parts));
}

} // namespace
} // namespace reg::detail
