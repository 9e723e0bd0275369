/*
 * Tests the driver's option-string parser, which fills a DriverOptions record from text such as
 * "-DM 3 -PO 0". Parse always starts from DefaultOptions and applies ParseOptionString over the
 * given length. Keys named before a failing spot stay applied, and later ones are skipped. The
 * table checks key case, number bases, truncation and error positions. The other tests check that
 * each key lands in its own field, that the parse stops at the given length, and how 16-bit text
 * is narrowed.
 */
#include "options.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace vidordrv;

namespace {

// One table row: the expected success, where the parse stops (checked only on failure) and five
// fields after the parse.
struct OptionCase {
    const char* text;
    bool ok;
    size_t errorPos;
    uint32_t IM, DM, PO, X3, WT;
};

// r is optional; the returned options hold whatever the parse applied, even when it failed.
DriverOptions Parse(const std::string& s, OptionParse* r = nullptr) {
    DriverOptions o = DefaultOptions();
    OptionParse p = ParseOptionString(s.data(), s.size(), o);
    if (r) *r = p;
    return o;
}

// IM is held in bytes and its text value is in KiB: 4096 becomes 4096 x 1024 = 4 MiB.
constexpr uint32_t kDefIM = 16u << 20;

} // namespace

// The positions are offsets into the text: in "-PO 2000 xyz -DM 3" the parse stops at 9, the 'x',
// after PO was already set to 2000; in "-DM 2 -ZZ 1" it stops at 6, so DM stays 2.
TEST(OptionString, Table) {
    const OptionCase cases[] = {
        // text                      ok    pos  IM             DM      PO     X3  WT
        {"-im 4096 -dm 3", true, 0, 4u << 20, 3, 5000, 0, 0},
        {"-IM 0x1000 -DM 3", true, 0, 4u << 20, 3, 5000, 0, 0},
        {"-IM 0X1000", true, 0, 4u << 20, 1, 5000, 0, 0},
        {"-PO 2000 xyz -DM 3", false, 9, kDefIM, 1, 2000, 0, 0},
        {"-ZZ 1 -DM 3", false, 0, kDefIM, 1, 5000, 0, 0},
        {"-DM 2 -ZZ 1", false, 6, kDefIM, 2, 5000, 0, 0},
        {"", true, 0, kDefIM, 1, 5000, 0, 0},
        {"   \t ", true, 0, kDefIM, 1, 5000, 0, 0},
        {"-dm 3\n-im 1", true, 0, kDefIM, 3, 5000, 0, 0}, // line feed ends the string
        {"-dm 3\r-im 1", true, 0, kDefIM, 3, 5000, 0, 0}, // carriage return too
        {"-IM 0o10", true, 0, 8u * 1024, 1, 5000, 0, 0},  // octal
        {"-IM 010", true, 0, 10u * 1024, 1, 5000, 0, 0},  // leading zero is still decimal
        {"-WT 0b101", true, 0, kDefIM, 1, 5000, 0, 5},    // binary
        {"-WT 0b102", false, 0, kDefIM, 1, 5000, 0, 0},   // digit outside the base
        {"-PO 12a", false, 0, kDefIM, 1, 5000, 0, 0},
        {"-PO 1.9", true, 0, kDefIM, 1, 1, 0, 0}, // fraction truncated
        {"-PO -1", true, 0, kDefIM, 1, 0xFFFFFFFF, 0, 0},
        {"-PO +7", true, 0, kDefIM, 1, 7, 0, 0},
        {"-PO", false, 0, kDefIM, 1, 5000, 0, 0},             // no number
        {"-DM 0x12345", true, 0, kDefIM, 0x2345, 5000, 0, 0}, // truncated to 16 bits
        {"-WT 0x1FF", true, 0, kDefIM, 1, 5000, 0, 0xFF},
        {"-ZQA 5", true, 0, kDefIM, 1, 5000, 5, 0},
        {"-zqb 6 -x3 7", true, 0, kDefIM, 1, 5000, 7, 0},
        {"-IM=2048", false, 0, kDefIM, 1, 5000, 0, 0}, // "=2048" is skipped with the key
        {"-IM:x 2048", true, 0, 2u << 20, 1, 5000, 0, 0},
        {"-IM    2048", true, 0, 2u << 20, 1, 5000, 0, 0},
        {"- IM 1", false, 0, kDefIM, 1, 5000, 0, 0}, // minus must be followed by a key
        {"IM 1", false, 0, kDefIM, 1, 5000, 0, 0},
        {"-XIM 1", false, 0, kDefIM, 1, 5000, 0, 0}, // packed key differs
        {"-IM 0x", true, 0, 0, 1, 5000, 0, 0},       // the leading zero is the digit
        {"-IM x", false, 0, kDefIM, 1, 5000, 0, 0},  // a base letter alone is no number
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        OptionParse r;
        DriverOptions o = Parse(c.text, &r);
        EXPECT_EQ(r.ok, c.ok);
        // errorPos is compared only for failing rows; on success its value is not checked.
        if (!c.ok) {
            EXPECT_EQ(r.errorPos, c.errorPos);
        }
        // Fields are compared on failure too, which fixes which keys before the error stay
        // applied.
        EXPECT_EQ(o.IM, c.IM);
        EXPECT_EQ(o.DM, c.DM);
        EXPECT_EQ(o.PO, c.PO);
        EXPECT_EQ(o.X3, c.X3);
        EXPECT_EQ(o.WT, c.WT);
    }
}

// The size keys IM, MB, MH and IA are scaled by 1024 and every other key is stored as given.
TEST(OptionString, EveryKeyReachesItsField) {
    DriverOptions o = Parse("-PO 1 -XM 2 -XU 3 -BI 4 -WD 5 -WT 6 -X1 7 -X2 8 -X3 9 -IM 10 -MB 11 "
                            "-MH 12 -IA 13 -QP 14 -DM 15 -MO 16 -QU 17 -QS 18 -MU 19");
    EXPECT_EQ(o.PO, 1u);
    EXPECT_EQ(o.XM, 2);
    EXPECT_EQ(o.XU, 3);
    EXPECT_EQ(o.BI, 4);
    EXPECT_EQ(o.WD, 5);
    EXPECT_EQ(o.WT, 6);
    EXPECT_EQ(o.X1, 7);
    EXPECT_EQ(o.X2, 8);
    EXPECT_EQ(o.X3, 9);
    EXPECT_EQ(o.IM, 10u * 1024);
    EXPECT_EQ(o.MB, 11u * 1024);
    EXPECT_EQ(o.MH, 12u * 1024);
    EXPECT_EQ(o.IA, 13u * 1024);
    EXPECT_EQ(o.QP, 14);
    EXPECT_EQ(o.DM, 15);
    EXPECT_EQ(o.MO, 16);
    EXPECT_EQ(o.QU, 17);
    EXPECT_EQ(o.QS, 18);
    EXPECT_EQ(o.MU, 19);
    // The three reserved bytes must stay zero whatever keys are set.
    EXPECT_EQ(0, std::memcmp(o.reserved, "\0\0\0", 3));
}

TEST(OptionString, StopsAtTheGivenLengthWithoutTerminator) {
    // A request buffer is not zero-terminated; the parse must not look past its length.
    const char text[] = {'-', 'D', 'M', ' ', '3', '7'};
    DriverOptions o = DefaultOptions();
    // A length of 5 excludes the trailing '7', so DM must be 3 and not 37.
    OptionParse r = ParseOptionString(text, 5, o);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(o.DM, 3);
}

TEST(OptionString, NarrowingRejectsWideCharacters) {
    const uint16_t good[] = {'-', 'D', 'M', ' ', '2', 0};
    // 0x141 does not fit in 8 bits, so narrowing must refuse this text.
    const uint16_t bad[] = {'-', 'D', 'M', 0x141, '2', 0};
    char out[6];
    // The count of 6 includes the terminator, so out ends up zero-terminated as "-DM 2".
    EXPECT_TRUE(NarrowOptionText(good, 6, out));
    EXPECT_STREQ(out, "-DM 2");
    EXPECT_FALSE(NarrowOptionText(bad, 6, out));
}
