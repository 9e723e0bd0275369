// The request interface: codes, units, categories and the family-independent entries.
#include "driver_fixture.h"

using namespace vidordrv;
using namespace vidordrv::testing;

namespace {

class Requests : public DriverTest {};

TEST_F(Requests, BadCodesAndUnitsAreInvalidParameters) {
    Boot();
    Device& d = Open();
    struct Case {
        const char* what;
        uint32_t code;
        bool ok;
    };
    const Case cases[] = {
        {"unit 4", MakeRequestCode(4, kCatLastResult, 0), false},
        {"unit 15", MakeRequestCode(15, kCatLastResult, 0), false},
        {"top bits 0xF01", 0xF0100000u | (kCatLastResult << 10), false},
        {"top bits 0xE00", 0xE0000000u | (kCatLastResult << 10), false},
        {"unit 1 without a context", MakeRequestCode(1, kCatLastResult, 0), false},
        {"unit 1, category 4 index 6 without bit 9", MakeRequestCode(1, 4, 6), false},
        {"unit 0 (made by the open)", MakeRequestCode(0, kCatLastResult, 0), true},
        {"category 0 does nothing", MakeRequestCode(0, 0, 0), true},
        {"category 6 does nothing", MakeRequestCode(0, 6, 0), true},
        {"category 7 does nothing", MakeRequestCode(0, 7, 3), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t out = 0x55555555;
        Call r = d.Raw(c.code, nullptr, 0, &out, 4);
        EXPECT_EQ(r.ok, c.ok);
        if (!c.ok) {
            EXPECT_EQ(r.error, nt::ERROR_INVALID_PARAMETER);
        }
        if (c.ok && (c.code >> 10 & 7) != kCatLastResult) {
            EXPECT_EQ(r.bytes, 0u);
        }
    }
}

TEST_F(Requests, CreateAndCloseUnitFunctions) {
    Boot();
    Device& d = Open();
    // 0x486 makes unit 2 come into being without a create for it.
    EXPECT_FALSE(d.Raw(MakeRequestCode(2, kCatLastResult, 0), nullptr, 0, nullptr, 0).ok);
    EXPECT_EQ(d.CreateUnit(2), 0);
    char text[40] = {};
    EXPECT_EQ(d.Read(2, kIdxVersionText, 0, 67, text, sizeof text), 0);
    EXPECT_STREQ(text, "Vidor(R) 32 Bit Driver");
    // A second 0x486 on a live unit is an ordinary set-parameters request.
    EXPECT_EQ(d.CreateUnit(2), 0);

    // 0x587 runs the entry (close boards) and then ends the unit.
    ASSERT_EQ(d.OpenBoards(2, "-DM 1"), 0);
    uint32_t p[4] = {};
    int32_t r = 99;
    Call c = d.Raw(MakeFunctionCode(2, kFnCloseUnit), p, 0, &r, 4);
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(r, 0);
    EXPECT_FALSE(d.Raw(MakeRequestCode(2, kCatLastResult, 0), nullptr, 0, nullptr, 0).ok);
    // The board came free: unit 0 may open it now.
    EXPECT_EQ(d.OpenBoards(0, "-DM 1"), 0);
}

TEST_F(Requests, CategoryByteCounts) {
    Boot();
    Device& d = Open();
    uint8_t buf[128];
    // Category 2 answers with the whole output length whatever the entry filled.
    std::memset(buf, 0, sizeof buf);
    uint32_t p[4] = {0, 21, 0, 0};
    std::memcpy(buf, p, 16);
    Call c = d.Raw(MakeRequestCode(0, kCatReadCall, kIdxVersionText), buf, 16, buf, 100);
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(c.bytes, 100u);
    EXPECT_STREQ(reinterpret_cast<char*>(buf), "Vidor(R) 32 Bit Driver V2.20.00");

    // Category 3 with 2 bytes returns the low half of the last result.
    d.SetParams(0, 0x12345678);
    uint8_t two[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    c = d.Raw(MakeRequestCode(0, kCatLastResult, 0), nullptr, 0, two, 2);
    EXPECT_EQ(c.bytes, 2u);
    EXPECT_EQ(two[0], 0x78);
    EXPECT_EQ(two[1], 0x56);
    EXPECT_EQ(two[2], 0xEE);

    // Category 4 answers nothing; category 5 gives at most 4 bytes; category 1 too.
    c = d.Raw(MakeRequestCode(0, kCatSetParams, 0), p, 16, buf, 64);
    EXPECT_EQ(c.bytes, 0u);
    c = d.Raw(MakeRequestCode(0, kCatWriteCall, kIdxNoOperation), buf, 8, buf, 64);
    EXPECT_EQ(c.bytes, 4u);
    c = d.Raw(MakeRequestCode(0, kCatDirectCall, kDirIdentification), buf, 24, buf, 1);
    EXPECT_EQ(c.bytes, 1u);
    // Index 31 of categories 2 and 5 completes with no data.
    c = d.Raw(MakeRequestCode(0, kCatReadCall, 31), buf, 16, buf, 64);
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(c.bytes, 0u);
    c = d.Raw(MakeRequestCode(0, kCatReadCall, 0x7F), buf, 16, buf, 64);
    EXPECT_EQ(c.bytes, 0u);
    c = d.Raw(MakeRequestCode(0, kCatWriteCall, 31), buf, 16, buf, 4);
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(c.bytes, 0u);
}

TEST_F(Requests, ShortCategoryOneInputReadsAsZero) {
    // Category 1 with fewer than 24 bytes: missing arguments are zero, never stale bytes.
    Boot();
    Device& d = Open();
    ASSERT_EQ(d.OpenBoards(0, "-DM 1"), 0);
    uint32_t buf[6] = {1, 0x4000, 0xFFFFFFFF, 0, 0, 0};
    int32_t r = 0;
    // Offset argument missing (8 bytes sent): reads offset 0 of the first status block view.
    Call c = d.Raw(MakeRequestCode(0, kCatDirectCall, kDirStatusWord), buf, 8, buf, 4);
    std::memcpy(&r, buf, 4);
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(static_cast<uint32_t>(r), 252u | (68u << 16));
}

TEST_F(Requests, VersionTexts) {
    Boot();
    Device& d = Open();
    struct Case {
        uint32_t selector;
        uint32_t len;
        int32_t result;
        std::string expect;
    };
    const Case cases[] = {
        {21, 64, 0, std::string("Vidor(R) 32 Bit Driver V2.20.00") + '\0'},
        {67, 64, 0, std::string("Vidor(R) 32 Bit Driver") + '\0'},
        {71, 64, 0, std::string("Vidor(R) 32 Bit Driver V2.20.00 [04.07.10]") + '\0'},
        {21, 10, 0, "Vidor(R) 3"}, // no terminating zero
        {22, 64, -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector);
        std::vector<char> out(c.len, 'Z');
        EXPECT_EQ(d.Read(0, kIdxVersionText, 0, c.selector, out.data(), c.len), c.result);
        if (c.result == 0) {
            EXPECT_EQ(std::string(out.data(), c.expect.size()), c.expect);
        }
        if (c.len > c.expect.size() && c.result == 0) {
            EXPECT_EQ(out[c.expect.size()], 0);
        }
    }
    const uint8_t bytes[] = {1, 2, 3, 250};
    EXPECT_EQ(d.Write(0, kIdxVersionText, 0, 21, bytes, 4), 256);
}

TEST_F(Requests, IdentificationTimeBaseAndUnitState) {
    Boot();
    Device& d = Open();
    uint32_t id[5] = {9, 9, 9, 9, 9};
    EXPECT_EQ(d.Read(0, kIdxIdentification, 0, 0, id, 20), 0);
    const uint32_t expectId[5] = {0, 0x00020000, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(id, expectId, 20));
    EXPECT_EQ(d.Read(0, kIdxIdentification, 0, 0, id, 16), -1);
    EXPECT_EQ(d.Direct(0, kDirIdentification, 0), -1); // no buffer through category 1

    uint32_t tb[7] = {};
    EXPECT_EQ(d.Read(0, kIdxTimeBase, 0xAAAA, 0xBBBB, tb, 28, 0xCCCC, 0xDDDD), 0);
    EXPECT_EQ(tb[0], 0xAAAAu); // dwords 0 and 1 keep what the caller sent
    EXPECT_EQ(tb[1], 0xBBBBu);
    EXPECT_EQ(tb[4], 1u); // system time: multiplier 1, divisor 10
    EXPECT_EQ(tb[5], 10u);
    EXPECT_EQ(d.Read(0, kIdxTimeBase, 0, 0, tb, 16), -1);

    uint32_t st[10];
    std::memset(st, 0xEE, sizeof st);
    EXPECT_EQ(d.Read(0, kIdxUnitState, 0, 0, st, 40), 0);
    for (uint32_t v : st)
        EXPECT_EQ(v, 0u); // no board open anywhere
    ASSERT_EQ(d.OpenBoards(0, "-DM 1"), 0);
    EXPECT_EQ(d.Read(0, kIdxUnitState, 0, 0, st, 40), 0);
    EXPECT_EQ(st[0], 0u);
    EXPECT_EQ(st[1], 1u);
    EXPECT_EQ(st[2], 0u);  // first unit: sequence 0
    EXPECT_EQ(st[6], 1u);  // time base multiplier
    EXPECT_EQ(st[7], 10u); // and divisor
}

TEST_F(Requests, OptionStringAndBlock) {
    Boot();
    Device& d = Open();
    DriverOptions o{};
    ASSERT_EQ(d.Read(0, kIdxOptionBlock, 0, 99, &o, 40), 0);
    DriverOptions def = DefaultOptions();
    EXPECT_EQ(0, std::memcmp(&o, &def, 40));

    const std::string good = "-PO 0 -DM 1";
    EXPECT_EQ(d.Write(0, kIdxOptionString, 0, 99, good.data(), good.size()), 0);
    ASSERT_EQ(d.Read(0, kIdxOptionBlock, 0, 99, &o, 12), 0);
    EXPECT_EQ(o.PO, 0u);
    const std::string bad = "-PO 7 xyz";
    EXPECT_EQ(d.Write(0, kIdxOptionString, 0, 99, bad.data(), bad.size()), -18);
    EXPECT_EQ(d.Write(0, kIdxOptionString, 0, 5, good.data(), good.size()), -1);
    EXPECT_EQ(d.Read(0, kIdxOptionBlock, 0, 7, &o, 40), -1);
    EXPECT_EQ(d.Read(0, kIdxOptionBlock, 0, 99, &o, 39), -1);

    ASSERT_EQ(d.OpenBoards(0, ""), 0);
    EXPECT_EQ(d.Write(0, kIdxOptionString, 0, 99, good.data(), good.size()), -23);
    EXPECT_EQ(d.Write(0, kIdxOptionBlock, 0, 99, &def, 40), -23);
    ASSERT_EQ(d.Read(0, kIdxOptionBlock, 0, 99, &o, 40), 0);
    EXPECT_EQ(o.PO, 7u); // the rejected string still applied -PO 7
}

TEST_F(Requests, ErrorEntryReturnsOneThenZero) {
    Boot();
    Device& d = Open();
    // No error pending: the entry answers 0 and leaves the buffer as the caller sent it.
    ErrorRecord rec;
    std::memset(&rec, 0xAB, sizeof rec);
    Call c = d.Raw(MakeRequestCode(0, kCatReadCall, kIdxErrorRecord), &rec, 72, &rec, 72);
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(c.bytes, 72u);
    EXPECT_EQ(d.LastResult(0), 0);
    EXPECT_EQ(rec.code, 0xABABABABu);
    EXPECT_EQ(rec.severity, 0xABABABABu);

    // DM 0 records error 36; a second failure is counted, not kept.
    EXPECT_EQ(d.OpenBoards(0, "-DM 0"), -1);
    EXPECT_EQ(d.OpenBoards(0, "-DM 0x80"), -1);
    EXPECT_EQ(d.Error(0, rec), 1);
    EXPECT_EQ(rec.code, 36u);
    EXPECT_EQ(rec.severity, 4u);
    EXPECT_EQ(rec.errorCount, 1u);
    EXPECT_EQ(rec.divisor, 10u);
    EXPECT_EQ(d.Error(0, rec), 0);
    EXPECT_EQ(d.OpenBoards(0, "-DM 0x80"), -1);
    EXPECT_EQ(d.Error(0, rec), 1);
    EXPECT_EQ(rec.code, 5u);
    EXPECT_EQ(rec.errorCount, 3u);
    EXPECT_EQ(rec.boardMask, 0x80u);
}

TEST_F(Requests, EntriesBeforeOpenBoardsAreNotSupported) {
    Boot();
    Device& d = Open();
    BoardInformation info;
    EXPECT_EQ(d.Read(0, kIdxBoardInformation, 1, 0, &info, sizeof info), -11);
    EXPECT_EQ(d.Direct(0, kDirCaptureStatus, 1, 8), -11);
    EXPECT_EQ(d.Read(0, 18, 1, 0, nullptr, 0), -11);
}

} // namespace

namespace {

TEST_F(Requests, ServiceKeyOptionString) {
    struct Case {
        std::string value;
        uint32_t IM;
        uint16_t DM;
    };
    const uint32_t MiB = 1u << 20;
    const Case cases[] = {
        {"-IM 4096 -DM 3", 4 * MiB, 3},
        {"-DM 2 xyz -IM 4096", 16 * MiB, 2}, // stops at xyz, keeps what came before
        {"-DM 3 \xE2\x82\xAC", 16 * MiB, 1}, // a character above 0xFF: ignored as a whole
        {"-DM 3 " + std::string(60, ' '), 16 * MiB, 1}, // longer than 58 characters: ignored
        {"", 16 * MiB, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        SetServiceOptions(c.value);
        Boot();
        Device& d = Open();
        DriverOptions o{};
        ASSERT_EQ(d.Read(0, kIdxOptionBlock, 0, 0, &o, 40), 0);
        EXPECT_EQ(o.IM, c.IM);
        EXPECT_EQ(o.DM, c.DM);
        // A new unit starts from the driver-wide options.
        ASSERT_EQ(d.Read(0, kIdxOptionBlock, 0, 99, &o, 40), 0);
        EXPECT_EQ(o.DM, c.DM);
        Shutdown();
    }
}

} // namespace

namespace {

TEST_F(Requests, CheckValue) {
    Boot();
    Device& d = Open();
    ASSERT_EQ(d.OpenBoards(0, "-DM 1 -PO 0"), 0);
    uint32_t st[10] = {};
    ASSERT_EQ(d.Read(0, kIdxUnitState, 0, 0, st, 40), 0);
    const uint32_t seq = st[2], count0 = st[4], count1 = st[5], dw120 = st[9];
    uint32_t blk[114] = {};
    blk[4] = 0x12345678;
    blk[8] = 0x0F0F0F0F;
    blk[102] = 0xA0000001;
    blk[103] = 0x00B00002;
    blk[104] = 0x0000C003;
    const uint32_t p1 = 112;
    uint32_t x = blk[4] ^ blk[8] ^ count0 ^ count1 ^ dw120;
    uint32_t expect = x ^ (x >> 16) ^ static_cast<uint32_t>(static_cast<int32_t>(seq) >> 16) ^
                      blk[102] ^ blk[103] ^ blk[104] ^ p1;
    EXPECT_EQ(static_cast<uint32_t>(d.Write(0, kIdxCheckValue, 1, p1, blk, sizeof blk)), expect);
    EXPECT_EQ(d.Write(0, kIdxCheckValue, 1, 105, blk, sizeof blk), 0);
    EXPECT_EQ(d.Write(0, kIdxCheckValue, 1, p1, blk, 452), -1);
    // Other dwords of the block do not enter the value.
    blk[5] = 0xFFFFFFFF;
    EXPECT_EQ(static_cast<uint32_t>(d.Write(0, kIdxCheckValue, 1, p1, blk, sizeof blk)), expect);
}

} // namespace
