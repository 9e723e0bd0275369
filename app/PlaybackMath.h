// Playback arithmetic without a window: where a frame of a recording lies in the board's
// buffers, and the texts of the play read-outs.
#pragma once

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
