// Test helpers for AVI files: what ffprobe reports about a file, and 24-bit pictures that
// carry their frame number in blocks large enough to survive lossy codecs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vfwtest {

// A fresh folder under /tmp, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string File(const std::string& name) const;
    std::string operator/(const std::string& name) const { return File(name); }
    const std::string& Path() const { return path_; }
    // The names in the folder, sorted.
    std::vector<std::string> Names() const;

private:
    std::string path_;
};

struct Probe {
    bool ok = false;
    std::string codec; // ffprobe's codec name, e.g. "rawvideo", "mjpeg"
    int width = 0;
    int height = 0;
    std::string rate; // r_frame_rate, e.g. "25/1"
    int64_t frames = -1; // decoded frames, or packets when counted by packets
    std::string output; // everything ffprobe printed, for failure messages
};

// Runs ffprobe on the first video stream. countPackets reads packets only (fast on large files).
Probe RunProbe(const std::string& path, bool countPackets = false);
// The pixel format ffprobe names for the first video stream, e.g. "yuvj444p".
std::string ProbePixelFormat(const std::string& path);
// Every frame as the ffmpeg program decodes it into pixFmt ("rgb24", "bgr24"): rows top first,
// frame after frame; empty when it cannot run.
std::string FfmpegFrames(const std::string& path, const std::string& pixFmt);

// A width x height picture as 24-bit BGR rows, top row first, 3 * width bytes each: a pattern
// that differs in every pixel and frame, with the number n (0..65535) drawn in the top band.
std::vector<uint8_t> NumberedPicture(int width, int height, int n);
// The number drawn by NumberedPicture, read from BGR rows top first with the given stride.
int ReadPictureNumber(const uint8_t* rows, int width, int height, int64_t stride);

// The same picture as the bits of a bottom-up 24-bit DIB (rows padded to 4 bytes).
std::vector<uint8_t> NumberedDib(int width, int height, int n);
int ReadDibNumber(const uint8_t* bits, int width, int height);

} // namespace vfwtest
