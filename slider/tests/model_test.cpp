/*
 * Checks the model's text parsing and block mapping. Event frame tokens are read like atol and
 * saturate at the int32 limits. Block information is checked for its fields, number span and the
 * mapping between positions and frames. Bad time stamps are logged and reject the whole text. Odd
 * text never yields known blocks. The fixture sends log lines to a vector and restores the file
 * log afterwards.
 */
#include "StrataModel.h"

#include "scripted_ui.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

using namespace strata;

namespace {

TEST(EventFrameList, TokensReadAsLongs) {
    struct Case {
        const char* text;
        std::vector<int32_t> frames;
    };
    // Non-numeric tokens become 0 rather than being skipped. Leading tabs and trailing letters are
    // ignored, and the 11-digit values saturate.
    const Case cases[] = {
        {"10 20 x", {10, 20, 0}},
        {"", {}},
        {"   ", {}},
        {"-5  7 ", {-5, 7}},
        {"12abc +3 -", {12, 3, 0}},
        {"99999999999 -99999999999", {INT32_MAX, INT32_MIN}},
        {"\t4", {4}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseEventFrameList(c.text), c.frames) << c.text;
}

class BlockInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetStrataLogSink([this](const std::string& line) { log.push_back(line); });
    }
    void TearDown() override { SetStrataLogSink(nullptr); }
    rt::testing::VirtualRuntime env;
    std::vector<std::string> log;
};

TEST_F(BlockInfoTest, ParsesBlocksAndMapsPositions) {
    BlockInfo info;
    ASSERT_TRUE(
        ParseBlockInfo(1, "3/0 261212093000 5 839 -10.9/1 991231235959 999 0 0.4/7 short", &info));
    ASSERT_EQ(info.blocks.size(), 3u);
    EXPECT_EQ(info.type, 1);
    const Block& a = info.blocks[0];
    EXPECT_FALSE(a.empty);
    EXPECT_EQ(a.time.year, 2026);
    EXPECT_EQ(a.time.month, 12);
    EXPECT_EQ(a.time.hour, 9);
    EXPECT_EQ(a.time.subMsec, 839);
    EXPECT_EQ(a.first, -10);
    EXPECT_EQ(a.last, 9);
    EXPECT_EQ(info.blocks[1].time.year, 1999);
    EXPECT_TRUE(info.blocks[2].empty);
    EXPECT_TRUE(info.Known());
    EXPECT_EQ(info.firstBlockNumber, 0);
    EXPECT_EQ(info.lastBlockNumber, 1);

    // Block 0 takes positions 0..19, block 1 positions 20..24.
    int32_t pos = -1;
    // Block 1 starts at 20, so its frame 2 is position 22. Block 0 begins at frame −10, so its
    // frame 0 is position 10.
    ASSERT_TRUE(info.FrameToPos(1, 2, &pos));
    EXPECT_EQ(pos, 22);
    ASSERT_TRUE(info.FrameToPos(0, 0, &pos));
    EXPECT_EQ(pos, 10);
    // Block 1's frames run 0..4, so frame 5 is outside it.
    EXPECT_FALSE(info.FrameToPos(1, 5, &pos));
    size_t block = 9;
    int32_t frame = 0;
    ASSERT_TRUE(info.PosToFrame(19, &block, &frame));
    EXPECT_EQ(block, 0u);
    EXPECT_EQ(frame, 9);
    ASSERT_TRUE(info.PosToFrame(20, &block, &frame));
    EXPECT_EQ(block, 1u);
    EXPECT_EQ(frame, 0);
    // 25 lies past the last position, 24.
    EXPECT_FALSE(info.PosToFrame(25, &block, &frame));
    EXPECT_FALSE(info.PosToFrame(-1, &block, &frame));
    EXPECT_TRUE(log.empty());
}

TEST_F(BlockInfoTest, InvalidTimeStampsAreLoggedAndRejected) {
    struct Case {
        const char* stamp;
        int code;
    };
    // Each stamp breaks one field: month 13, February 30, February 29 in a non-leap year, hour 24,
    // minute 60, second 60, ten digits, and a letter.
    const Case cases[] = {
        {"261312000000", kAbsTimeBadMonth},  {"260230000000", kAbsTimeBadDay},
        {"250229000000", kAbsTimeBadDay},    {"260101240000", kAbsTimeBadHour},
        {"260101006000", kAbsTimeBadMinute}, {"260101000060", kAbsTimeBadSecond},
        {"2601010000", kAbsTimeBadText},     {"26010100000x", kAbsTimeBadText},
    };
    for (const auto& c : cases) {
        BlockInfo info;
        // Preset so the test can show a rejected text leaves the output untouched.
        info.type = 5;
        log.clear();
        std::string text = std::string("1/0 ") + c.stamp + " 0 0 1.2";
        EXPECT_FALSE(ParseBlockInfo(1, text, &info)) << text;
        EXPECT_EQ(info.type, 5) << "rejected text leaves the old information";
        ASSERT_EQ(log.size(), 1u);
        EXPECT_NE(log[0].find("AbsTime error " + std::to_string(c.code)), std::string::npos)
            << log[0];
        EXPECT_NE(log[0].find("StrataModel.cpp("), std::string::npos) << log[0];
        // The line starts with the date, the time and " : ".
        EXPECT_EQ(log[0].rfind("15/01/2026 09:30:00 : ", 0), 0u) << log[0];
    }
    // Milliseconds and the sub-millisecond count have their own limits; a leap day is fine.
    BlockInfo info;
    // 1000 ms and a sub-millisecond count of 840 are rejected. 999 and 839 pass, together with a
    // leap day.
    EXPECT_FALSE(ParseBlockInfo(0, "1/0 260101000000 1000 0 1.2", &info));
    EXPECT_FALSE(ParseBlockInfo(0, "1/0 260101000000 0 840 1.2", &info));
    EXPECT_TRUE(ParseBlockInfo(0, "1/0 240229000000 999 839 1.2", &info));
}

TEST_F(BlockInfoTest, OddTextNeverBreaksTheParser) {
    const char* texts[] = {"",
                           "/",
                           "//",
                           "x/y/z",
                           "-1/0 260101000000 0 0 5.1",
                           "2/0 260101000000 0 0 99999999999.-99999999999",
                           "1/0  260101000000 0 0 1.2",
                           "1/0 260101000000 0 0"};
    // Whether or not the call succeeds, none of these yields a block with positions. The
    // overflowing frames saturate to last < first, so that block has length 0.
    for (const char* t : texts) {
        BlockInfo info;
        ParseBlockInfo(0, t, &info);
        EXPECT_FALSE(info.Known()) << t;
    }
    // The declared count limits the blocks read.
    BlockInfo info;
    // Two blocks follow, but the count of 1 stops after the first.
    ASSERT_TRUE(ParseBlockInfo(0, "1/0 260101000000 0 0 0.9/1 260101000000 0 0 0.9", &info));
    EXPECT_EQ(info.blocks.size(), 1u);
}

} // namespace
