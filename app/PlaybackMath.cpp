/*
 * Pure arithmetic and formatting for playback. It maps frames to ring buffers, formats the frame,
 * time and size read-outs, and works out the next frame of each timer tick. All state comes in as
 * arguments and none is kept, so callers may use these functions in any order.
 */
#include "PlaybackMath.h"

#include "RecordSettingsMath.h"
#include "fgrabwrapper.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

TFrameBuffer FrameToBuffer(const TMemSegment& s, int bufferCount, int frame) {
    // Example: TriggerBuffer 90, frame 20, segment 1..100 of 100 buffers gives unwrapped 110 and
    // buffer 10. At most one wrap is applied in either direction.
    const int unwrapped = s.TriggerBuffer + frame;
    int buffer = unwrapped;
    if (buffer > s.EndBuffer) buffer -= bufferCount;
    if (buffer < s.StartBuffer) buffer += bufferCount;
    return {unwrapped, buffer};
}

std::string FrameNumberText(int frame) {
    // 16 chars hold the longest result, "-2147483648"; -42 reads "-0000042".
    char text[16];
    // Widened first: the magnitude of the lowest int does not fit an int.
    std::snprintf(text, sizeof text, "%s%07lld", frame < 0 ? "-" : "",
                  std::llabs(static_cast<long long>(frame)));
    return text;
}

std::string FrameTimeText(int frame, int frameRate) {
    // Frame 30 at 1000 fps is 30 ms, shown as "30.00".
    const double ms = frameRate != 0 ? static_cast<double>(frame) / frameRate * 1000.0 : 0.0;
    char text[48];
    std::snprintf(text, sizeof text, "%.2f", ms);
    return text;
}

std::string FileSizeText(int first, int last, int width, int height) {
    // long long keeps frames x width x height x 3 from overflowing int. Example: 100 frames of 640
    // x 480 are 92160000 bytes, about 87.89 Mb.
    const long long frames = static_cast<long long>(last) - first + 1;
    const long long bytes = frames * width * height * 3;
    return FormatGeneral(static_cast<double>(bytes) / 1024 / 1024, 5);
}

int PlayInterval(int rate) {
    if (rate < 1) rate = 1;
    // Rate 30 gives 33 ms; a rate of 0 is taken as 1 and gives 1000.
    return static_cast<int>(std::lround(1000.0 / rate));
}

TPlayTick NextPlayFrame(int current, int step, bool backwards, bool loop, int first, int last) {
    const int f = backwards ? current - step : current + step;
    // Example: backwards from 3 by 5 with first 1 gives -2. With loop it wraps to last and keeps
    // playing; without loop it stops at 1.
    if (backwards && f < first) return {loop ? last : first, !loop};
    if (!backwards && f > last) return {loop ? first : last, !loop};
    return {f, false};
}

int ButtonMark(bool in, int current, int subBegin, int subEnd) {
    // In is capped at subEnd - 1 and out is raised to at least subBegin + 1, so the two marks
    // never meet.
    if (in) return current < subEnd ? current : subEnd - 1;
    return subBegin < current ? current : subBegin + 1;
}

TTypedMark TypedMark(bool in, const std::string& text, int begin, int end, int subBegin,
                     int subEnd) {
    // Only digits and '-' pass this filter. "1-2" passes but strtoll stops at the second '-', so
    // it falls to the conversion error. Empty text passes here and is caught below.
    if (text.find_first_not_of("0123456789-") != std::string::npos)
        return {0, "Please enter a whole number only.", true};
    char* stop = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &stop, 10);
    if (text.empty() || *stop != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return {0, "'" + text + "' is not a valid integer value", false};
    // The range is checked on the long long before it is narrowed to int.
    if (v < begin || v > end) return {0, "Frame number out of range.", true};
    int value = static_cast<int>(v);
    if (in && value >= subEnd) value = subEnd - 1;
    if (!in && value <= subBegin) value = subBegin + 1;
    return {value, "", false};
}

TFileTick NextFileFrame(int current, int step, bool backwards, bool loop, int first, int end,
                        int subBegin, int subEnd) {
    // 64-bit, so current + step cannot overflow near INT_MAX.
    int64_t f = int64_t(current) + (backwards ? -int64_t(step) : int64_t(step));
    bool stop = false;
    if (!backwards && f >= end) {
        stop = true;
        f = end;
    } else if (backwards && f <= first) {
        stop = true;
        f = first;
    }
    // With loop, the wrap at the marks comes after the clamp to the input's ends, so a looping
    // tick never stops.
    if (loop) {
        if (!backwards && f >= subEnd) f = subBegin;
        if (backwards && f <= subBegin) f = subEnd;
        return {int(f), TFileTimer::Loop};
    }
    // Example: current 95, step 10, end 100, subEnd 98. 105 is clamped to 100, then to 98, and the
    // timer stops.
    if (subEnd < f) {
        f = subEnd;
        stop = true;
    }
    return {int(f), stop ? TFileTimer::Stop : TFileTimer::Keep};
}

int FileLockStep(int step, int64_t elapsedMs, int intervalMs) {
    // This also guards both divisions. With step 2 and interval 40, elapsed 50 exceeds 20 and
    // gives round(1.25) = 1; elapsed 100 gives 2.5, rounded to even, 2.
    if (intervalMs <= 0 || step <= 0 || double(elapsedMs) <= double(intervalMs) / step) return step;
    return std::max(1, RoundHalfEven(double(elapsedMs) / intervalMs));
}
