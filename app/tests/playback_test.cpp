// Playback arithmetic: frame to board buffer, the read-out texts, the play interval.
#include "PlaybackMath.h"
#include "fgrabwrapper.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// FrameToBuffer adds the frame to the trigger buffer to get Unwrapped, and moves it at most once
// by the segment size B (end minus start plus one, 1000 in the first rows) when it falls outside
// start..end. For example 1500 + 600 = 2100 is above 2000, so 2100 - 1000 = 1100. In the last row
// 1 + (-1) = 0 is below 1, so 0 + 8 = 8.
TEST(PlaybackMath, FrameToBufferWrapsOnceIntoTheSegment) {
    struct Case {
        // Count equals the segment size in every row, so these rows do not tell whether the wrap
        // uses count or end minus start plus one.
        int start, end, trigger, count, frame, unwrapped, buffer;
    } cases[] = {
        {1001, 2000, 1500, 1000, -600, 900, 1900}, // below the segment: + B
        {1001, 2000, 1500, 1000, 600, 2100, 1100}, // above it: - B
        {1001, 2000, 1500, 1000, 0, 1500, 1500},   // the trigger frame
        {1001, 2000, 1500, 1000, 500, 2000, 2000}, // the last buffer is still inside
        {1001, 2000, 1500, 1000, 501, 2001, 1001},
        {1001, 2000, 1500, 1000, -499, 1001, 1001}, // the first buffer is still inside
        {1001, 2000, 1500, 1000, -500, 1000, 2000},
        {1, 8, 6, 8, -5, 1, 1}, // a segment at the start of memory
        {1, 8, 6, 8, 2, 8, 8},
        {1, 8, 1, 8, -1, 0, 8},
    };
    // Each row gets a fresh TMemSegment with only its start, end and trigger buffers set.
    for (const Case& c : cases) {
        TMemSegment s;
        s.StartBuffer = c.start;
        s.EndBuffer = c.end;
        s.TriggerBuffer = c.trigger;
        const TFrameBuffer b = FrameToBuffer(s, c.count, c.frame);
        // Trigger and frame are streamed so a failing row can be identified.
        EXPECT_EQ(b.Unwrapped, c.unwrapped) << c.trigger << " " << c.frame;
        EXPECT_EQ(b.Buffer, c.buffer) << c.trigger << " " << c.frame;
    }
}

// FrameNumberText zero-pads to seven digits and puts the minus sign before the padding.
// Eight-digit values and INT_MIN are not padded, and INT_MIN comes out in full.
TEST(PlaybackMath, ReadOutTexts) {
    struct Number {
        int frame;
        const char* text;
    } numbers[] = {{0, "0000000"},       {-3, "-0000003"},      {25, "0000025"},
                   {-25, "-0000025"},    {1234567, "1234567"},  {12345678, "12345678"},
                   {INT_MIN, "-2147483648"}};
    for (const Number& n : numbers)
        EXPECT_EQ(FrameNumberText(n.frame), n.text);

    // FrameTimeText gives milliseconds with two decimals, frame * 1000 / rate. For example 1 *
    // 1000 / 3 = 333.33 and 100000 * 1000 / 60 = 1666666.67. A rate of 0 gives "0.00" for any
    // frame.
    struct Time {
        int frame, rate;
        const char* text;
    } times[] = {{-3, 1000, "-3.00"}, {0, 500, "0.00"}, {1, 3, "333.33"}, {7, 0, "0.00"},
                 {100000, 60, "1666666.67"}};
    for (const Time& t : times)
        EXPECT_EQ(FrameTimeText(t.frame, t.rate), t.text) << t.frame << " / " << t.rate;

    // The frame count is last - first + 1, times width x height x 3 bytes, divided by 1048576. For
    // example 1 x 640 x 480 x 3 = 921600 bytes is 0.87890625, shown with 5 significant digits.
    // 100000 frames of 1280 x 1024 give 375000, shown as "3.75E+5".
    struct Size {
        int first, last, width, height;
        const char* mb;
    } sizes[] = {
        {-499, 500, 1280, 512, "1875"}, // 1000 x 1280 x 512 x 3 bytes
        {-999, 0, 1280, 512, "1875"},   // an End trigger: the range still counts 1000 frames
        {0, 0, 1280, 1024, "3.75"},
        {0, 0, 640, 480, "0.87891"}, // 5 significant digits
        {0, 99999, 1280, 1024, "3.75E+5"},
    };
    for (const Size& s : sizes)
        EXPECT_EQ(FileSizeText(s.first, s.last, s.width, s.height), s.mb) << s.first << ".." << s.last;
}

// The interval is 1000 / rate milliseconds, rounded: 1000 / 30 = 33.3 gives 33, and 1000 / 7 =
// 142.9 gives 143. A rate of zero or less gives 1000. A rate of 2000 gives 0.5, which comes out as
// 1.
TEST(PlaybackMath, PlayIntervalFromTheRate) {
    struct Case {
        int rate, ms;
    } cases[] = {{0, 1000}, {-4, 1000}, {1, 1000}, {5, 200}, {30, 33}, {7, 143}, {2000, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(PlayInterval(c.rate), c.ms) << c.rate;
}

// Forwards, the step is added. Landing exactly on the mark-out does not stop (9 to 10). Going past
// it clamps to the mark-out and stops (8 + 3 to 10), unless looping, which jumps to the mark-in.
// Backwards mirrors this at the mark-in.
TEST(PlaybackMath, PlayTicksStopOrWrapAtTheMarks) {
    struct Case {
        int current, step;
        bool backwards, loop;
        int frame;
        bool stop;
    } cases[] = {
        {0, 1, false, false, 1, false}, {9, 1, false, false, 10, false}, // marks -5 .. 10
        {10, 1, false, false, 10, true}, {10, 1, false, true, -5, false},
        {8, 3, false, false, 10, true},  {-4, 1, true, false, -5, false},
        {-5, 1, true, false, -5, true},  {-5, 2, true, true, 10, false},
    };
    for (const Case& c : cases) {
        // The marks are fixed at -5 and 10 for every row.
        const TPlayTick t = NextPlayFrame(c.current, c.step, c.backwards, c.loop, -5, 10);
        EXPECT_EQ(t.Frame, c.frame) << c.current << " " << c.step << " " << c.backwards;
        EXPECT_EQ(t.Stop, c.stop) << c.current << " " << c.step << " " << c.backwards;
    }
}

// A mark-in set on the current mark-out lands one frame before it (10 becomes 9). A mark-out set
// on the mark-in lands one after it (-5 becomes -4). Other frames are taken as given.
TEST(PlaybackMath, MarksFromTheButtonAndFromTypedValues) {
    // Marks -5 .. 10 in the range -20 .. 20.
    EXPECT_EQ(ButtonMark(true, 3, -5, 10), 3);
    EXPECT_EQ(ButtonMark(true, 10, -5, 10), 9);
    EXPECT_EQ(ButtonMark(false, 3, -5, 10), 3);
    EXPECT_EQ(ButtonMark(false, -5, -5, 10), -4);

    // Non-integer text and values outside -20..20 return a fixed message and ResetEdit. Text such
    // as "5-3", a lone "-" or a number beyond int returns the "'…' is not a valid integer value"
    // message without a reset. Typed marks that meet the other mark move by one frame, as with the
    // button.
    struct Case {
        bool in;
        const char* text;
        int value;
        const char* message;
        bool reset;
    } cases[] = {
        {true, "-12", -12, "", false},
        {true, "10", 9, "", false}, // equal to the mark out: one before it
        {false, "-5", -4, "", false},
        {false, "20", 20, "", false},
        {true, "5x", 0, "Please enter a whole number only.", true},
        {true, "1.5", 0, "Please enter a whole number only.", true},
        {true, "21", 0, "Frame number out of range.", true},
        {false, "-21", 0, "Frame number out of range.", true},
        {true, "5-3", 0, "'5-3' is not a valid integer value", false},
        {true, "-", 0, "'-' is not a valid integer value", false},
        {true, "99999999999", 0, "'99999999999' is not a valid integer value", false},
    };
    for (const Case& c : cases) {
        // The range is -20..20 and the marks are -5..10.
        const TTypedMark m = TypedMark(c.in, c.text, -20, 20, -5, 10);
        EXPECT_EQ(m.Message, c.message) << c.text;
        EXPECT_EQ(m.ResetEdit, c.reset) << c.text;
        // Value is only checked when there is no message, since a failed parse leaves it
        // unspecified here.
        if (m.Message.empty()) {
            EXPECT_EQ(m.Value, c.value) << c.text;
        }
    }
}

// The file playback timer: forwards it stops one past the last frame, then at the mark-out
// unless looping; backwards only the first frame stops it; looping wraps at the marks.
TEST(PlaybackMath, FileTicksStopAtTheEndsAndWrapAtTheMarks) {
    using T = TFileTimer;
    // End is one past the last frame: first 0 and end 100 cover frames 0..99, so a forward step
    // from 99 stops at 99.
    struct Case {
        const char* what;
        int current, step;
        bool backwards, loop;
        int first, end, subBegin, subEnd;
        int frame;
        TFileTimer timer;
    } cases[] = {
        {"runs on", 10, 1, false, false, 0, 100, 0, 99, 11, T::Keep},
        {"100 frames, marks 0..99: stops at 99", 99, 1, false, false, 0, 100, 0, 99, 99, T::Stop},
        {"a big step past the end", 97, 5, false, false, 0, 100, 0, 99, 99, T::Stop},
        {"mark-out 50 stops it", 50, 1, false, false, 0, 100, 0, 50, 50, T::Stop},
        {"looping wraps to the mark-in", 50, 1, false, true, 0, 100, 10, 50, 10, T::Loop},
        {"looping below the mark-out", 30, 1, false, true, 0, 100, 10, 50, 31, T::Loop},
        {"backwards: marks do not stop it", 10, 1, true, false, 0, 100, 20, 50, 9, T::Keep},
        {"backwards: stops at the first frame", 1, 1, true, false, 0, 100, 20, 50, 0, T::Stop},
        {"backwards from the end, negative first", -8, 3, true, false, -10, 5, -10, 4, -10, T::Stop},
        {"backwards looping wraps to the mark-out", 21, 1, true, true, 0, 100, 20, 50, 50, T::Loop},
    };
    for (const Case& c : cases) {
        // A big step that overshoots is clamped: 97 + 5 stops at 99. Backwards from -8 by 3
        // reaches -11, which is clamped to the first frame, -10.
        const TFileTick t = NextFileFrame(c.current, c.step, c.backwards, c.loop, c.first, c.end,
                                          c.subBegin, c.subEnd);
        EXPECT_EQ(t.Frame, c.frame) << c.what;
        EXPECT_EQ(t.Timer, c.timer) << c.what;
    }
}

// With "Lock", a tick slower than interval / step sets the step from the measure.
TEST(PlaybackMath, FileLockStepFollowsTheTimeAFetchTook) {
    // The step changes only when elapsed exceeds interval / step. It then becomes elapsed /
    // interval rounded half to even, at least 1. For example 500 / 200 = 2.5 gives 2, 700 / 200 =
    // 3.5 gives 4, and 101 / 200 = 0.505 gives 1. Step 3 with 60 ms is under 200 / 3 = 66.7, so it
    // is kept.
    struct Case {
        int step;
        int64_t elapsed;
        int interval, result;
    } cases[] = {
        {1, 450, 200, 2},  // 2.25
        {1, 500, 200, 2},  // 2.5: halves to even
        {1, 700, 200, 4},  // 3.5
        {1, 200, 200, 1},  // not longer than the interval
        {2, 101, 200, 1},  // longer than 200 / 2, rounds to 1
        {3, 60, 200, 3},   // fast enough: unchanged
        {2, 0, 200, 2},
        {1, -5, 200, 1},   // a clock that went back changes nothing
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileLockStep(c.step, c.elapsed, c.interval), c.result)
            << c.step << " " << c.elapsed << " " << c.interval;
}

} // namespace
