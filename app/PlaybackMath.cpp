#include "PlaybackMath.h"

#include "fgrabwrapper.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

TFrameBuffer FrameToBuffer(const TMemSegment& s, int bufferCount, int frame) {
    const int unwrapped = s.TriggerBuffer + frame;
    int buffer = unwrapped;
    if (buffer > s.EndBuffer) buffer -= bufferCount;
    if (buffer < s.StartBuffer) buffer += bufferCount;
    return {unwrapped, buffer};
}

std::string FrameNumberText(int frame) {
    char text[16];
    // Widened first: the magnitude of the lowest int does not fit an int.
    std::snprintf(text, sizeof text, "%s%07lld", frame < 0 ? "-" : "",
                  std::llabs(static_cast<long long>(frame)));
    return text;
}

std::string FrameTimeText(int frame, int frameRate) {
    const double ms = frameRate != 0 ? static_cast<double>(frame) / frameRate * 1000.0 : 0.0;
    char text[48];
    std::snprintf(text, sizeof text, "%.2f", ms);
    return text;
}

std::string FileSizeText(int first, int last, int width, int height) {
    const long long frames = static_cast<long long>(last) - first + 1;
    const long long bytes = frames * width * height * 3;
    char text[32];
    std::snprintf(text, sizeof text, "%.5G", static_cast<double>(bytes) / 1024 / 1024);
    return text;
}

int PlayInterval(int rate) {
    if (rate < 1) rate = 1;
    return static_cast<int>(std::lround(1000.0 / rate));
}
