/*
 * Checks the memory-segment arithmetic: how buffer memory is divided into segments, how an armed
 * segment's trigger and frame numbers are worked out once the board stops, how frames map back to
 * ring buffers, and how a software trigger waits for its target. Plans from PlanSegments feed
 * MakeSegments, and the segments are armed with PostTriggerCount and SegmentTriggerDelay before
 * AnalyseSegment fills in the recorded fields. The file tests encode known segments, compare the
 * result with a hand-computed byte list, and require every refused decode or read to leave the
 * output unchanged.
 */
#include "SegmentMath.h"

#include <gtest/gtest.h>
#include <testsupport/folder.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

TEST(SegmentPlan, DividesTheMemory) {
    // Each row gives the plan's inputs, then the expected segment length, segment count and
    // whether the plan fell back. With numSegs 0 the length text decides. At 500 frames/s, "3"
    // seconds is 1500 frames, and 4096 / 1500 leaves 2 whole segments. "1000" frames gives 4
    // segments out of 4096. A length that is not a positive number, or that exceeds the memory,
    // falls back to one segment of all 4096 buffers.
    struct Case {
        int total, numSegs;
        const char* len;
        bool seconds;
        int rate;
        int length, count;
        bool fellBack;
    } cases[] = {
        {4096, 1, "10", false, 1000, 4096, 1, false},
        {4096, 4, "10", false, 1000, 1024, 4, false},
        {4096, 16, "", false, 1000, 256, 16, false},
        {4096, 0, "3", true, 500, 1500, 2, false},     // buffers 3001-4096 in no segment
        {4096, 0, "2.5", true, 1000, 2500, 1, false},  //
        {4096, 0, "1000", false, 60, 1000, 4, false},  //
        {4096, 0, "10", true, 1000, 4096, 1, true},    // 10000 frames do not fit: one segment
        {4096, 0, "abc", false, 1000, 4096, 1, true},  // no number: as if too long
        {4096, 0, "0", false, 1000, 4096, 1, true},    // no division by zero
        {4096, 0, "-5", true, 1000, 4096, 1, true},    //
    };
    // A fixed count divides the memory evenly and ignores the length text, so 4096 / 16 gives 256.
    for (const Case& c : cases) {
        const SegmentLayout l = PlanSegments(c.total, c.numSegs, c.len, c.seconds, c.rate);
        EXPECT_EQ(l.Length, c.length) << c.numSegs << " " << c.len;
        EXPECT_EQ(l.Count, c.count) << c.numSegs << " " << c.len;
        EXPECT_EQ(l.FellBack, c.fellBack) << c.numSegs << " " << c.len;
    }
}

TEST(SegmentPlan, FourSegmentsOf4096) {
    // Four segments of 4096 buffers are each 1024 long, numbered from buffer 1. Before any
    // recording, each trigger buffer sits one past its segment's start, and Analysed and
    // FirstFrame are zero.
    const auto segs = MakeSegments(PlanSegments(4096, 4, "", false, 1000));
    ASSERT_EQ(segs.size(), 4u);
    // Rows are start, end and trigger placeholder. Segment 3, for example, spans 2 * 1024 + 1 =
    // 2049 to 3 * 1024 = 3072.
    const int bounds[4][3] = {{1, 1024, 2}, {1025, 2048, 1026}, {2049, 3072, 2050}, {3073, 4096, 3074}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(segs[k].StartBuffer, bounds[k][0]);
        EXPECT_EQ(segs[k].EndBuffer, bounds[k][1]);
        EXPECT_EQ(segs[k].TriggerBuffer, bounds[k][2]);
        EXPECT_EQ(segs[k].Analysed, 0);
        EXPECT_EQ(segs[k].FirstFrame, 0);
    }
    // The fallback notice names the camera and states the switch to one segment.
    EXPECT_EQ(NoSegmentsMessage("Camera 1"),
              "Camera 1. Not enough memory to create any segments with the current memory "
              "segmentation settings, changing to 1 segment.");
}

// Arms segment `seg` of B buffers for a trigger position, then lets the board stop with
// `lastBuffer` as its last captured buffer.
TMemSegment Record(int B, int seg, int position, int toff, int lastBuffer) {
    // Segment seg is counted from 0 and covers buffers B*seg+1 to B*seg+B, so segment 1 of length
    // 1000 is 1001-2000. The board's stop position is passed as both buffer arguments of
    // AnalyseSegment.
    TMemSegment s;
    s.StartBuffer = B * seg + 1;
    s.EndBuffer = B * seg + B;
    s.MasterDelay = PostTriggerCount(position, B, toff);
    s.TriggerDelay = SegmentTriggerDelay(s.MasterDelay, s.StartBuffer);
    AnalyseSegment(s, B, lastBuffer, lastBuffer);
    return s;
}

TEST(SegmentAnalysis, TriggerPositionsInEverySegment) {
    struct Case {
        int B, seg, position, toff, last;
        // The rows show the rules AnalyseSegment follows. LastFrame equals MasterDelay, and
        // FirstFrame is LastFrame - B + 1. The trigger buffer is the last buffer minus
        // MasterDelay, wrapped into the segment. The first buffer is the one after the last, also
        // wrapped. In row 4, 50 - 100 = -50, and adding B gives 950. In row 6, the last buffer
        // 2000 is the segment end, so the first buffer wraps to the start, 1001.
        int masterDelay, triggerDelay, trigger, first, lastFrame, firstBuffer;
    } cases[] = {
        {1000, 0, TriggerStart, 0, 1500 - 1000, 999, 999, 501, 0, 999, 501},
        {1000, 0, TriggerCenter, 0, 700, 500, 500, 200, -499, 500, 701},
        {1000, 0, TriggerEnd, 0, 700, 0, 0, 700, -999, 0, 701},
        {1000, 0, TriggerCustom, 100, 50, 100, 100, 950, -899, 100, 51}, // trigger wraps up by B
        {1000, 1, TriggerStart, 0, 1500, 999, 2000, 1501, 0, 999, 1501}, // start 1001
        {1000, 1, TriggerCenter, 0, 2000, 500, 1501, 1500, -499, 500, 1001}, // last = end: wraps
        {1000, 1, TriggerEnd, 0, 1001, 0, 1001, 1001, -999, 0, 1002},
        {999, 2, TriggerCenter, 0, 2000, 499, 2498, 2500, -499, 499, 2001}, // odd B, wraps
        {1001, 0, TriggerStart, 0, 1001, 1000, 1000, 1, 0, 1000, 1},
    };
    for (const Case& c : cases) {
        const TMemSegment s = Record(c.B, c.seg, c.position, c.toff, c.last);
        SCOPED_TRACE(testing::Message() << "B " << c.B << " segment " << c.seg + 1 << " position "
                                        << c.position);
        EXPECT_EQ(s.MasterDelay, c.masterDelay);
        EXPECT_EQ(s.TriggerDelay, c.triggerDelay);
        EXPECT_EQ(s.TriggerBuffer, c.trigger);
        EXPECT_EQ(s.FirstFrame, c.first);
        EXPECT_EQ(s.LastFrame, c.lastFrame);
        // Every recording spans exactly B frames, from the oldest to the newest.
        EXPECT_EQ(s.LastFrame - s.FirstFrame + 1, c.B);
        EXPECT_EQ(s.FirstBuffer, c.firstBuffer);
        EXPECT_EQ(s.LastBuffer, c.last);
        EXPECT_EQ(s.Analysed, 1);
        // Frame 0 maps to the trigger buffer, the newest frame to the last buffer, the oldest to
        // the first.
        EXPECT_EQ(BufferOfFrame(s, c.B, 0), s.TriggerBuffer);
        EXPECT_EQ(BufferOfFrame(s, c.B, s.LastFrame), s.LastBuffer);
        EXPECT_EQ(BufferOfFrame(s, c.B, s.FirstFrame), s.FirstBuffer);
    }
}

TEST(SegmentAnalysis, FrameToBufferWrapsInsideTheSegment) {
    // Segment 1001-2000 has its trigger at 1500. Frame -600 gives 900, below the start, so one
    // segment length is added to reach 1900. Frame 600 gives 2100, which wraps down to 1100. Frame
    // 500 lands exactly on the end, 2000, and -499 on the start, 1001, so the bounds themselves
    // are not wrapped.
    TMemSegment s;
    s.StartBuffer = 1001;
    s.EndBuffer = 2000;
    s.TriggerBuffer = 1500;
    EXPECT_EQ(BufferOfFrame(s, 1000, -600), 1900);
    EXPECT_EQ(BufferOfFrame(s, 1000, 600), 1100);
    EXPECT_EQ(BufferOfFrame(s, 1000, 500), 2000);
    EXPECT_EQ(BufferOfFrame(s, 1000, -499), 1001);
}

TEST(SegmentArming, ArmDelayAndSoftwareTrigger) {
    struct Delay {
        // Rows give B, the post-trigger count and the frame rate, then the expected wait in
        // milliseconds. The wait covers the B - MasterDelay frames still to record, rounded to the
        // nearest millisecond. For example, 500 frames at 3000 frames/s is 166.7 ms, which gives
        // 167, and 2048 frames at 20000 frames/s is 102.4 ms, which gives 102. A zero frame rate
        // yields 0 instead of dividing by zero.
        int B, masterDelay, rate, ms;
    } delays[] = {
        {1000, 500, 1000, 500}, {1000, 999, 1000, 1}, {1000, 0, 1000, 1000},
        {1000, 500, 3000, 167}, {4096, 2048, 20000, 102}, {1000, 0, 0, 0},
    };
    for (const Delay& d : delays)
        EXPECT_EQ(ArmDelayInterval(d.B, d.masterDelay, d.rate), d.ms) << d.B << " " << d.rate;

    TMemSegment s;
    s.StartBuffer = 1001;
    s.EndBuffer = 2000;
    s.MasterDelay = 500;
    s.TriggerDelay = SegmentTriggerDelay(500, 1001);
    // The target lies ahead of the captured buffer by a distance set by the trigger delay. It is
    // folded back into 1001-2000 when it would pass the end, so from 1600 it lands on 1101 rather
    // than 2101.
    EXPECT_EQ(SoftwareTriggerTarget(s, 1200, 1000), 1701);
    EXPECT_EQ(SoftwareTriggerTarget(s, 1600, 1000), 1101); // wraps into the segment
    s.StartBuffer = 1;
    s.EndBuffer = 1000;
    s.TriggerDelay = 500;
    // In a segment starting at 1, the target may be the end buffer itself, 1000, while one buffer
    // later it wraps to 1.
    EXPECT_EQ(SoftwareTriggerTarget(s, 500, 1000), 1000);
    EXPECT_EQ(SoftwareTriggerTarget(s, 501, 1000), 1);
}

// The software trigger's wait ends when the board has reached the target or gone past it
// between two readings, in and across the wrap of a segment that does not start at 1.
TEST(SoftwareTrigger, WaitEndsAtOrPastTheTarget) {
    TMemSegment s;
    s.StartBuffer = 1001;
    s.EndBuffer = 2000;
    struct Case {
        int captured, target;
        std::vector<int> readings;
        int reachedAt; // index of the first reading that ends the wait, -1: none does
    };
    const Case cases[] = {
        {1200, 1701, {1300, 1701}, 1},       // exactly
        {1200, 1701, {1300, 1700, 1702}, 2}, // 1701 went by unseen
        {1600, 1101, {1900, 1050, 1100}, -1},
        {1600, 1101, {1900, 1050, 1105}, 2}, // across the wrap
        {1600, 1101, {1700, 1800}, -1},
        {1200, 1200, {1200}, 0},             // nothing to wait for
    };
    // The readings follow the board forward around the segment, so a reading of 1050 after 1900
    // means the board has wrapped past 2000 to the start. Heading from 1600 toward 1101, 1050 and
    // then 1100 still fall short, while 1105 has passed the target. Without a wrap, 1700 and then
    // 1800 never reach 1101.
    for (const Case& c : cases) {
        TRingFollower f(s, c.captured, c.target);
        int reached = -1;
        // The loop stops at the first reading that ends the wait, so later readings are never fed
        // to the follower.
        for (int i = 0; i < int(c.readings.size()) && reached < 0; ++i)
            if (f.Reached(c.readings[i])) reached = i;
        EXPECT_EQ(reached, c.reachedAt) << c.captured << " -> " << c.target;
    }
}

TEST(CustomTrigger, FiguresOfTheBar) {
    // With B 1000 and trigger offset 100, the bar starts at 899, which is 1000 - 100 - 1.
    const int start = CustomTriggerStartPosition(1000, 100);
    EXPECT_EQ(start, 899);
    // At position 899 with 1 ms per frame, there are 899 frames before the trigger (0.899 s, 89.9
    // %) and 100 after (0.1 s, 10 %), so before plus after is B - 1.
    CustomTriggerFigures f = CustomTriggerAt(1000, 1.0f / 1000, start);
    EXPECT_EQ(f.Before, 899);
    EXPECT_EQ(f.After, 100);
    EXPECT_EQ(General6(f.BeforeSeconds), "0.899");
    EXPECT_EQ(General6(f.AfterSeconds), "0.1");
    EXPECT_EQ(General6(f.BeforePercent), "89.9");
    EXPECT_EQ(General6(f.AfterPercent), "10");
    f = CustomTriggerAt(1000, 1.0f / 1000, 1000); // bar at its maximum
    // Position 1000 would leave 1000 - 1000 - 1 = -1 frames after the trigger, but the figures
    // show 0.
    EXPECT_EQ(f.After, 0);
    EXPECT_EQ(General6(f.AfterPercent), "0");
    f = CustomTriggerAt(1000, 1.0f / 1000, 0);
    EXPECT_EQ(f.After, 999);
    // General6 keeps six significant digits and drops trailing zeros, so 4096 / 60 = 68.2666...
    // prints as 68.2667.
    EXPECT_EQ(General6(1.0 / 3), "0.333333");
    EXPECT_EQ(General6(4096.0 / 60), "68.2667");
    EXPECT_EQ(General6(0), "0");
}

// ---- "Segments.bin" ----------------------------------------------------------------------

std::vector<CameraSegments> OneCameraTwoSegments() {
    // Two segments of 1000 buffers cover 2000 buffers. Only the first is armed and analysed: with
    // last buffer 700 and 500 post-trigger frames, its trigger falls on buffer 200 and its frames
    // run from -499 to 500. The second segment keeps the defaults MakeSegments gave it.
    CameraSegments c;
    c.CameraNumber = 1;
    c.FrameRate = 1000;
    c.Shutter = 2000;
    c.Segments = MakeSegments(PlanSegments(2000, 2, "", false, 1000));
    TMemSegment& s = c.Segments[0];
    s.MasterDelay = 500;
    s.TriggerDelay = 500;
    AnalyseSegment(s, 1000, 700, 700);
    return {c};
}

TEST(MemorySegmentation, ItemsLengthsAndFigures) {
    // Items 0-4 give 1, 2, 4, 8 and 16 segments, and item 5 gives 0, the count that makes
    // PlanSegments work from the length text. A count with no item, such as 3, maps back to item
    // 0.
    const std::pair<int, int> items[] = {{0, 1}, {1, 2}, {2, 4}, {3, 8}, {4, 16}, {5, 0}};
    for (auto [item, numSegs] : items) {
        EXPECT_EQ(NumSegsOfItem(item), numSegs);
        EXPECT_EQ(ItemOfNumSegs(numSegs), item);
    }
    EXPECT_EQ(ItemOfNumSegs(3), 0);
    // A dot is accepted only when the length is in seconds. In frames it gets its own result,
    // separate from text that is no number at all. Two dots, trailing letters and a minus sign are
    // invalid in either unit, and empty text is accepted.
    struct Length {
        const char* text;
        bool frames;
        TRecordLengthCheck expected;
    } lengths[] = {
        {"10", true, TRecordLengthCheck::Ok},         {"2.5", false, TRecordLengthCheck::Ok},
        {".5", false, TRecordLengthCheck::Ok},        {"", true, TRecordLengthCheck::Ok},
        {"2.5", true, TRecordLengthCheck::DotInFrames}, {"1.2.3", false, TRecordLengthCheck::Invalid},
        {"1.2.3", true, TRecordLengthCheck::Invalid}, {"12a", false, TRecordLengthCheck::Invalid},
        {"-3", true, TRecordLengthCheck::Invalid},
    };
    for (const Length& l : lengths)
        EXPECT_EQ(CheckRecordLength(l.text, l.frames), l.expected) << l.text << " frames " << l.frames;
    // Times are frames divided by the frame rate, shown with three decimals: 4096 / 500 = 8.192 s,
    // 1365 / 3000 = 0.455 s and 1000 / 7 = 142.857 s. With the first argument false, every figure
    // is the placeholder of eight zeros.
    const TRecordFigures f = RecordFigures(true, 4096, 1024, 500);
    EXPECT_EQ(f.MaxTime, "8.192");
    EXPECT_EQ(f.MaxFrames, "4096");
    EXPECT_EQ(f.AvTime, "2.048");
    EXPECT_EQ(f.AvFrames, "1024");
    EXPECT_EQ(RecordFigures(true, 4096, 1365, 3000).AvTime, "0.455");
    EXPECT_EQ(RecordFigures(true, 1000, 1000, 7).MaxTime, "142.857");
    const TRecordFigures none = RecordFigures(false, 4096, 1024, 500);
    EXPECT_EQ(none.MaxTime, "00000000");
    EXPECT_EQ(none.AvFrames, "00000000");
}

TEST(SegmentsFile, SeventyEightBytesForOneCameraWithTwoSegments) {
    const std::vector<uint8_t> bytes = EncodeSegments(OneCameraTwoSegments());
    // Hand-computed: camera 1, 1000 frames/s, 1/2000; segment 1 analysed (trigger 200, first
    // 701, last 700, frames -499..500); segment 2 untouched (1001-2000, placeholder 1002).
    const std::vector<uint8_t> expected = {
        0x01, 0, 0, 0, 0xE8, 0x03, 0, 0, 0xD0, 0x07, 0, 0,                 //
        0x01, 0, 0, 0, 0xE8, 0x03, 0, 0, 0xC8, 0, 0, 0, 0xF4, 0x01, 0, 0, //
        0x01, 0x0D, 0xFE, 0xFF, 0xFF, 0xF4, 0x01, 0, 0,                    //
        0xBD, 0x02, 0, 0, 0xBC, 0x02, 0, 0,                                //
        0xE9, 0x03, 0, 0, 0xD0, 0x07, 0, 0, 0xEA, 0x03, 0, 0, 0, 0, 0, 0,  //
        0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,              //
    };
    // The size is 12 bytes for the camera plus 33 for each segment: 12 + 2 * 33 = 78.
    ASSERT_EQ(bytes.size(), 78u);
    EXPECT_EQ(bytes, expected);

    // Decoding against the same cameras must restore the analysed segment and re-encode to
    // identical bytes.
    std::vector<CameraSegments> out;
    std::string reason;
    ASSERT_TRUE(DecodeSegments(bytes, OneCameraTwoSegments(), out, reason)) << reason;
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(EncodeSegments(out), bytes);
    EXPECT_EQ(out[0].Segments[0].TriggerBuffer, 200);
    EXPECT_EQ(out[0].Segments[0].FirstFrame, -499);
}

TEST(SegmentsFile, MismatchesAreRefusedWhole) {
    const std::vector<uint8_t> good = EncodeSegments(OneCameraTwoSegments());
    // Returns a copy of the good encoding with the byte at `at` replaced by v.
    auto with = [&](size_t at, uint8_t v) {
        auto b = good;
        b[at] = v;
        return b;
    };
    CameraSegments two = OneCameraTwoSegments()[0];
    two.CameraNumber = 2;
    // Each row pairs the bytes and the connected cameras with a fragment the reason must contain.
    // The size is checked against what the connected cameras need: two such cameras need 2 * 78 =
    // 156 bytes, and four segments need 12 + 4 * 33 = 144. The "bounds" row plans 2002 buffers, so
    // its first segment runs 1-1001 and no longer matches the stored 1-1000. The single-byte edits
    // set a recording state of 3, push the trigger outside 1-1000, spoil the shutter and clear the
    // frame rate.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::vector<CameraSegments> current;
        const char* reason;
    } cases[] = {
        {"short", std::vector<uint8_t>(good.begin(), good.end() - 1), OneCameraTwoSegments(),
         "it holds 77 bytes where the connected cameras' segments need 78"},
        {"long", [&] { auto b = good; b.push_back(0); return b; }(), OneCameraTwoSegments(),
         "it holds 79 bytes"},
        {"empty", {}, OneCameraTwoSegments(), "it holds 0 bytes"},
        {"other camera", good, {two}, "it holds camera 1 where camera 2 is connected"},
        {"two cameras", good, {OneCameraTwoSegments()[0], two}, "need 156"},
        {"four segments", good,
         {{1, 1000, 2000, MakeSegments(PlanSegments(4000, 4, "", false, 1000))}}, "need 144"},
        {"bounds", good,
         {{1, 1000, 2000, MakeSegments(PlanSegments(2002, 2, "", false, 1000))}},
         "camera 1 segment 1 covers buffers 1-1000 where the segmentation gives 1-1001"},
        {"state", with(12 + 16, 3), OneCameraTwoSegments(), "segment 1 has recording state 3"},
        {"trigger outside", with(12 + 9, 0x10), OneCameraTwoSegments(),
         "camera 1 segment 1 describes a recording that does not fit the segment"},
        {"shutter", with(11, 0xFF), OneCameraTwoSegments(), "has frame rate 1000 and shutter 1/-"},
        {"zero rate", [&] { auto b = with(4, 0); b[5] = 0; return b; }(), OneCameraTwoSegments(),
         "has frame rate 0"},
    };
    for (const Case& c : cases) {
        // The output starts as a camera 9 that must survive every refusal, which shows that a
        // failed decode replaces nothing.
        std::vector<CameraSegments> out = {CameraSegments{9, 9, 9, {}}};
        std::string reason;
        EXPECT_FALSE(DecodeSegments(c.bytes, c.current, out, reason)) << c.what;
        EXPECT_NE(reason.find(c.reason), std::string::npos) << c.what << ": " << reason;
        ASSERT_EQ(out.size(), 1u) << c.what;
        EXPECT_EQ(out[0].CameraNumber, 9) << c.what;
    }
}

class SegmentsFileOnDisk : public testing::Test {
protected:
    // Reads the whole file as bytes; a missing file gives an empty vector.
    std::vector<uint8_t> Bytes() const {
        std::ifstream f(path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), {}};
    }
    testsupport::TestFolder folder_{"segfile", false};
    // path_ is built from folder_, so folder_ must stay declared first to be initialised first.
    const std::string path_ = (folder_ / SegmentsFileName).string();
};

TEST_F(SegmentsFileOnDisk, WritesThroughATemporaryAndReadsBack) {
    // An empty string means success. The bytes on disk must equal the encoding, with no temporary
    // file left beside them.
    ASSERT_EQ(WriteSegmentsFile(path_, OneCameraTwoSegments()), "");
    EXPECT_EQ(Bytes(), EncodeSegments(OneCameraTwoSegments()));
    EXPECT_FALSE(std::filesystem::exists(path_ + ".tmp"));
    std::vector<CameraSegments> out;
    EXPECT_EQ(ReadSegmentsFile(path_, OneCameraTwoSegments(), out), "");
    EXPECT_EQ(EncodeSegments(out), Bytes());
}

TEST_F(SegmentsFileOnDisk, AFailedWriteKeepsTheOldFile) {
    ASSERT_EQ(WriteSegmentsFile(path_, OneCameraTwoSegments()), "");
    const auto before = Bytes();
    // The temporary name is taken by a folder: the write cannot even start.
    std::filesystem::create_directory(path_ + ".tmp");
    auto changed = OneCameraTwoSegments();
    changed[0].FrameRate = 500;
    // The failed write names the target path, and the earlier bytes stay in place.
    const std::string error = WriteSegmentsFile(path_, changed);
    EXPECT_NE(error.find("Cannot write " + path_), std::string::npos) << error;
    EXPECT_EQ(Bytes(), before);
}

TEST_F(SegmentsFileOnDisk, AMismatchedOrMissingFileChangesNothing) {
    std::vector<CameraSegments> out = {CameraSegments{9, 9, 9, {}}};
    // With no file yet, the read fails and names the path. The mismatch case then checks the whole
    // message. After both failures, out still holds the camera 9 it started with.
    std::string error = ReadSegmentsFile(path_, OneCameraTwoSegments(), out);
    EXPECT_NE(error.find("Cannot read " + path_), std::string::npos) << error;
    ASSERT_EQ(WriteSegmentsFile(path_, OneCameraTwoSegments()), "");
    CameraSegments two = OneCameraTwoSegments()[0];
    two.CameraNumber = 2;
    error = ReadSegmentsFile(path_, {two}, out);
    EXPECT_EQ(error, path_ + " does not match the connected cameras or their memory segments (it "
                             "holds camera 1 where camera 2 is connected). Nothing was loaded "
                             "from it.");
    EXPECT_EQ(out[0].CameraNumber, 9);
}

} // namespace
