// Playback arithmetic without a window: where a frame of a recording lies in the board's
// buffers, and the texts of the play read-outs.
#pragma once

#include <cstdint>
#include <string>

struct TMemSegment;

// The board buffer of `frame` (trigger frame = 0) in segment s, a ring of bufferCount buffers:
// TriggerBuffer + frame, then one wrap into StartBuffer .. EndBuffer. Unwrapped is the sum
// before the wrap (the log shows both).
struct TFrameBuffer {
    int Unwrapped;
    int Buffer;
};
TFrameBuffer FrameToBuffer(const TMemSegment& s, int bufferCount, int frame);

// A frame number as the read-outs show it: 7 digits, zero-padded, "-" before a negative one.
std::string FrameNumberText(int frame);
// Milliseconds from the trigger, 2 decimals; "0.00" for a zero frame rate.
std::string FrameTimeText(int frame, int frameRate);
// Estimated uncompressed size in Mb (bytes / 1024 / 1024) of frames first .. last at
// width x height, 3 bytes a pixel, in 5 significant digits.
std::string FileSizeText(int first, int last, int width, int height);
// The play timer's interval for a play rate in frames per second; a rate below 1 counts as 1.
int PlayInterval(int rate);

// One play tick: the frame `step` frames on from `current`; past the marked range first .. last
// it wraps to the other end with loop, else it stops at the end it passed.
struct TPlayTick {
    int Frame;
    bool Stop;
};
TPlayTick NextPlayFrame(int current, int step, bool backwards, bool loop, int first, int last);

// A mark from its button: the slider's current frame when it leaves the range at least two
// frames long, else the frame next to the other mark.
int ButtonMark(bool in, int current, int subBegin, int subEnd);
// A typed mark within begin .. end (the slider's range): Message is empty when it is taken
// (Value, moved next to the other mark when it would reach past it), else the error shown;
// ResetEdit: the edit then reads "0000000" (the conversion error keeps it).
struct TTypedMark {
    int Value;
    std::string Message;
    bool ResetEdit;
};
TTypedMark TypedMark(bool in, const std::string& text, int begin, int end, int subBegin,
                     int subEnd);

// One tick of the file playback timer over an input of frames first .. end - 1 (end is one past
// the last), with the slider's marks subBegin .. subEnd. Forwards it stops at `end`, backwards
// at `first`; with loop it wraps at the marks and keeps running, without loop it stops at
// subEnd (backwards the marks do not stop it).
enum class TFileTimer { Keep, Stop, Loop };
struct TFileTick {
    int Frame;
    TFileTimer Timer;
};
TFileTick NextFileFrame(int current, int step, bool backwards, bool loop, int first, int end,
                        int subBegin, int subEnd);
// The file playback step after a tick that took elapsedMs with "Lock" on: when the tick took
// longer than interval / step, elapsed / interval rounded half to even, at least 1.
int FileLockStep(int step, int64_t elapsedMs, int intervalMs);
