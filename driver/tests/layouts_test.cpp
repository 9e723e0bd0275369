#include "vidordrv/layouts.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace vidordrv;

TEST(RequestCode, FieldsAsTheCaptureLibraryBuildsThem) {
    struct Case {
        uint32_t code;
        bool tag;
        uint32_t unit, fn, cat, idx;
    };
    const Case cases[] = {
        {0xF0001218, true, 0, 0x486, 4, 6}, // create-unit function
        {0xF000161C, true, 0, 0x587, 5, 7}, // close-unit function
        {0xF0030000 | (2u << 10) | (9u << 2) | 3, true, 3, 0x209, 2, 9},
        {0xF0040000, true, 4, 0, 0, 0}, // unit 4: rejected by the dispatcher
        {0xE0000000 | (2u << 10), false, 0, 0x200, 2, 0},
        {0xF000E000 | (1u << 10) | (5u << 2), true, 0, 0x105, 1, 5}, // bits 13..15 ignored
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        RequestCode r{c.code};
        EXPECT_EQ(r.TagValid(), c.tag);
        EXPECT_EQ(r.Unit(), c.unit);
        EXPECT_EQ(r.Function(), c.fn);
        EXPECT_EQ(r.Category(), c.cat);
        EXPECT_EQ(r.Index(), c.idx);
    }
    EXPECT_EQ(MakeFunctionCode(0, kFnCreateUnit), 0xF0001218u);
    EXPECT_EQ(RequestCode{MakeFunctionCode(2, kFnCloseUnit)}.Function(), kFnCloseUnit);
    // Category 4 index 6 without bit 9 is a plain set-parameters request, not unit creation.
    EXPECT_NE(RequestCode{MakeRequestCode(0, 4, 6)}.Function(), kFnCreateUnit);
    // Bit 9 is not part of the index.
    EXPECT_EQ(RequestCode{MakeRequestCode(1, 2, 3) | (1u << 9)}.Index(), 3u);
    EXPECT_EQ(RequestCode{MakeRequestCode(1, 2, 3) | (1u << 9)}.Category(), 2u);
}

TEST(Layouts, DefaultOptionBytes) {
    // Hand-computed: PO 5000, XM 1, IM 16 MiB, DM 1, QU 1, QS 1, MU 1.
    const uint8_t expected[40] = {0x88, 0x13, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0,
                                  0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 0, 0, 0};
    DriverOptions o = DefaultOptions();
    EXPECT_EQ(0, std::memcmp(&o, expected, 40));
}

TEST(Layouts, ErrorCodeFromTheRecordBytes) {
    // Hand-computed: code 0x0022 at byte 48, its top bit 0x8000 at byte 52, sub-value -3 at 56.
    uint8_t bytes[72] = {};
    bytes[48] = 0x22;
    bytes[53] = 0x80;
    bytes[56] = 0xFD;
    bytes[57] = bytes[58] = bytes[59] = 0xFF;
    ErrorRecord rec;
    std::memcpy(&rec, bytes, sizeof rec);
    EXPECT_EQ(ErrorCode(rec), 0x8022u);
    EXPECT_EQ(rec.subValue, -3);
}
