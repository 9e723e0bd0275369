/*
 * Holds the arithmetic behind memory segmentation and the reading and writing of Segments.bin,
 * with no widgets or board calls. PlanSegments turns the settings into a segment count and length,
 * and MakeSegments lays those out as 1-based buffer ranges. The trigger helpers derive delays and
 * software-trigger targets; after a recording, AnalyseSegment finds each segment's trigger buffer
 * and its frame range counted from the trigger. The file side packs each camera's head and segment
 * entries as little-endian 32-bit fields. On reading, the bytes are accepted only when their size,
 * camera numbers, buffer ranges and recordings agree with the segments laid out now.
 */
#include "SegmentMath.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

const char* const SegmentsFileName = "Segments.bin";

// ---- Dividing the memory --------------------------------------------------------------------

SegmentLayout PlanSegments(int totalBuffers, int numSegs, const std::string& customLen,
                           bool customUnits, int frameRate) {
    // A fixed count splits the memory evenly and drops the remainder: 1000 buffers in 4 segments
    // gives Length 250. A custom length must parse whole; trailing text, an empty string or a
    // non-positive value leaves len at 0.
    SegmentLayout l;
    if (numSegs != 0) {
        l.Count = numSegs;
        l.Length = totalBuffers / numSegs;
    } else {
        long long len = 0;
        char* end = nullptr;
        errno = 0;
        if (customUnits) {
            // Seconds are multiplied by the frame rate and truncated: "2.5" at 100 fps gives 250
            // frames. The 2e9 bound keeps the product inside int.
            const double seconds = std::strtod(customLen.c_str(), &end);
            if (end != customLen.c_str() && *end == 0 && std::isfinite(seconds) && seconds > 0 &&
                seconds * frameRate < 2e9)
                len = static_cast<long long>(seconds * frameRate);
        } else {
            // errno was cleared above, so ERANGE from strtoll rejects a number too large to hold.
            const long long frames = std::strtoll(customLen.c_str(), &end, 10);
            if (end != customLen.c_str() && *end == 0 && errno == 0) len = frames;
        }
        // A length that is no positive number can make no segment, like one too long.
        l.Length = len > 0 && len <= totalBuffers ? static_cast<int>(len) : 0;
        // As many whole segments as fit: 1000 buffers with a custom length of 300 gives 3
        // segments, and the last 100 buffers go unused.
        l.Count = l.Length > 0 ? totalBuffers / l.Length : 0;
    }
    // Any plan that yields nothing, including a fixed count above totalBuffers (Length 0), becomes
    // one segment over all buffers; FellBack is set only when the length was custom.
    if (l.Count <= 0 || l.Length <= 0) {
        l.Length = totalBuffers;
        l.Count = 1;
        l.FellBack = numSegs == 0;
    }
    return l;
}

std::vector<TMemSegment> MakeSegments(const SegmentLayout& layout) {
    std::vector<TMemSegment> v(static_cast<size_t>(layout.Count));
    for (int k = 0; k < layout.Count; ++k) {
        TMemSegment& s = v[static_cast<size_t>(k)];
        // Buffers are 1-based and contiguous: with Length 250, k = 1 covers 251-500, and its
        // trigger buffer starts at 252, the segment's second buffer.
        s.StartBuffer = layout.Length * k + 1;
        s.EndBuffer = layout.Length * k + layout.Length;
        s.TriggerBuffer = layout.Length * k + 2;
    }
    return v;
}

std::string NoSegmentsMessage(const std::string& rowCaption) {
    return rowCaption + ". Not enough memory to create" +
           " any segments with the current memory segmentation settings, changing to 1 segment.";
}

// ---- Arming and analysis --------------------------------------------------------------------

int PostTriggerCount(int position, int bufferCount, int customOffset) {
    // Frames kept after the trigger: with 250 buffers, Start gives 249, Center 125 and End 0; any
    // other position uses the custom offset.
    switch (position) {
    case TriggerStart: return bufferCount - 1;
    case TriggerCenter: return bufferCount / 2;
    case TriggerEnd: return 0;
    default: return customOffset;
    }
}

int SegmentTriggerDelay(int masterDelay, int startBuffer) {
    // Only the first segment (start buffer 1) uses the master delay alone; later ones add their
    // start buffer, so 125 and 251 give 376.
    return startBuffer != 1 ? masterDelay + startBuffer : masterDelay;
}

int ArmDelayInterval(int bufferCount, int masterDelay, int frameRate) {
    // Milliseconds for the frames left after the master delay: (250 - 125) frames at 250 fps gives
    // 500. A frame rate of zero or less gives 0.
    if (frameRate <= 0) return 0;
    return static_cast<int>(std::lround(double(bufferCount - masterDelay) / frameRate * 1000.0));
}

int SoftwareTriggerTarget(const TMemSegment& s, int captured, int bufferCount) {
    // Trace with TriggerDelay 376, StartBuffer 251, EndBuffer 500 and bufferCount 250: captured
    // 300 gives 426; captured 450 gives 576, which wraps to 326.
    int target = s.TriggerDelay - s.StartBuffer + captured + 1;
    if (target > s.EndBuffer) target -= bufferCount;
    return target;
}

// The ring is the segment's length, at least 1 so the modulo never divides by zero; the distance
// is how far forward the target lies from the buffer captured now.
TRingFollower::TRingFollower(const TMemSegment& s, int captured, int target)
    : ring_(std::max(1, s.EndBuffer - s.StartBuffer + 1)), last_(captured),
      distance_(Advance(captured, target)) {}

int TRingFollower::Advance(int from, int to) const {
    // C++ % keeps the dividend's sign, so a negative remainder is moved into 0..ring-1: ring 250
    // from 450 to 326 gives -124, then 126 steps.
    const int d = (to - from) % ring_;
    return d < 0 ? d + ring_ : d;
}

bool TRingFollower::Reached(int captured) {
    // Each call adds the forward steps since the last captured buffer, so wrapping past EndBuffer
    // still counts onward; true once the total reaches the starting distance.
    moved_ += Advance(last_, captured);
    last_ = captured;
    return moved_ >= distance_;
}

void AnalyseSegment(TMemSegment& s, int bufferCount, int lastBuffer, int capturedAgain) {
    s.LastBuffer = lastBuffer;
    // The oldest frame sits in the buffer after the one captured again, wrapping to StartBuffer
    // past the end.
    s.FirstBuffer = capturedAgain + 1;
    if (s.FirstBuffer > s.EndBuffer) s.FirstBuffer = s.StartBuffer;
    // The trigger lies MasterDelay buffers before the last one, raised by bufferCount when that
    // falls before the segment.
    s.TriggerBuffer = s.LastBuffer - s.MasterDelay;
    if (s.TriggerBuffer < s.StartBuffer) s.TriggerBuffer += bufferCount;
    // The board stops exactly MasterDelay frames after the trigger frame, for odd and even
    // counts alike, so no correction for an even count is applied.
    s.FirstFrame = s.TriggerDelay - s.StartBuffer - bufferCount + 1;
    s.LastFrame = s.TriggerDelay - s.StartBuffer;
    // The first segment's delay omits its start buffer (125 with start 1 gives -125..124), so both
    // ends move up by one to the same -124..125.
    if (s.StartBuffer == 1) {
        ++s.FirstFrame;
        ++s.LastFrame;
    }
    s.Analysed = 1;
}

int BufferOfFrame(const TMemSegment& s, int bufferCount, int frame) {
    // Turns a frame offset from the trigger into a buffer, corrected once each way, so the frame
    // should lie within bufferCount of the trigger: trigger 300 in 251-500 with frame -124 gives
    // 176, raised to 426.
    int b = s.TriggerBuffer + frame;
    if (b > s.EndBuffer) b -= bufferCount;
    if (b < s.StartBuffer) b += bufferCount;
    return b;
}

// ---- Custom trigger dialog ------------------------------------------------------------------

CustomTriggerFigures CustomTriggerAt(int totalFrames, float framePeriod, int position) {
    CustomTriggerFigures f;
    // Position counts frames before the trigger; After leaves out the trigger frame and is clamped
    // at 0: 250 frames at position 100 gives 149 after, 40% and 59.6%. With no frames the
    // percentages stay as constructed.
    f.Before = position;
    f.After = std::max(0, totalFrames - position - 1);
    f.BeforeSeconds = f.Before * double(framePeriod);
    f.AfterSeconds = f.After * double(framePeriod);
    if (totalFrames != 0) {
        f.BeforePercent = double(f.Before) / totalFrames * 100.0;
        f.AfterPercent = double(f.After) / totalFrames * 100.0;
    }
    return f;
}

int CustomTriggerStartPosition(int totalFrames, int customOffset) {
    // Inverse of After above: 250 frames with offset 149 gives position 100.
    return totalFrames - 1 - customOffset;
}

std::string General6(double value) {
    char b[64];
    // %.6G keeps six significant digits: 4.0 prints as 4 and 1234567 as 1.23457E+06.
    std::snprintf(b, sizeof b, "%.6G", value);
    return b;
}

// ---- Memory segmentation dialog -------------------------------------------------------------

const char* const RecordLengthMessage = "Please enter a whole/decimal number only.";
const char* const MinimumFramesMessage = "The Minimum number of frames is 10.";
const char* const SetWithoutCameraMessage =
    "No cameras are currently connected, but the settings inputted will take affect once connected.";

namespace {
constexpr int SegmentCounts[] = {1, 2, 4, 8, 16, 0};
}

int NumSegsOfItem(int item) {
    // Maps a combo item to a segment count, 0 meaning custom; an index outside the six items falls
    // back to one segment.
    return item >= 0 && item < 6 ? SegmentCounts[item] : 1;
}

int ItemOfNumSegs(int numSegs) {
    // Inverse mapping; a count not in the list selects item 0, one segment.
    for (int i = 0; i < 6; ++i)
        if (SegmentCounts[i] == numSegs) return i;
    return 0;
}

TRecordLengthCheck CheckRecordLength(const std::string& text, bool frames) {
    // Only digits and at most one dot pass, so an empty string is Ok and a sign is Invalid; "2.5"
    // is Ok in seconds but DotInFrames in frames.
    int dots = 0;
    for (char c : text) {
        if (c == '.') ++dots;
        else if (c < '0' || c > '9') return TRecordLengthCheck::Invalid;
    }
    if (dots > 1) return TRecordLengthCheck::Invalid;
    return dots == 1 && frames ? TRecordLengthCheck::DotInFrames : TRecordLengthCheck::Ok;
}

TRecordFigures RecordFigures(bool camera, int totalBuffers, int bufferCount, int frameRate) {
    if (!camera) return {"00000000", "00000000", "00000000", "00000000"};
    // Times divide buffer counts by the frame rate, which is guarded to 1: 1000 buffers at 250 fps
    // shows 4. The Available pair uses one segment's buffer count.
    const double rate = frameRate > 0 ? frameRate : 1;
    return {General6(totalBuffers / rate), std::to_string(totalBuffers), General6(bufferCount / rate),
            std::to_string(bufferCount)};
}

// ---- "Segments.bin" -------------------------------------------------------------------------

void PutField(uint8_t (&dst)[4], int v) {
    // Stored little-endian whatever the host order; a negative value is kept as its 32-bit
    // two's-complement pattern.
    const auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        dst[i] = static_cast<uint8_t>(u >> (8 * i));
}

int GetField(const uint8_t (&src)[4]) {
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i)
        u |= uint32_t(src[i]) << (8 * i);
    return static_cast<int>(u);
}

namespace {

size_t RecordSize(size_t segments) {
    // A camera's record is its head followed by one entry per segment; no count is stored, so the
    // reader takes the count from the segments laid out now.
    return sizeof(CameraRecordHeadBytes) + segments * sizeof(SegmentEntryBytes);
}

} // namespace

SegmentEntryBytes EncodeSegmentEntry(const TMemSegment& s) {
    SegmentEntryBytes e;
    PutField(e.StartBuffer, s.StartBuffer);
    PutField(e.EndBuffer, s.EndBuffer);
    PutField(e.TriggerBuffer, s.TriggerBuffer);
    PutField(e.TriggerDelay, s.TriggerDelay);
    // Analysed takes one byte; MasterDelay is not written.
    e.Analysed = static_cast<uint8_t>(s.Analysed);
    PutField(e.FirstFrame, s.FirstFrame);
    PutField(e.LastFrame, s.LastFrame);
    PutField(e.FirstBuffer, s.FirstBuffer);
    PutField(e.LastBuffer, s.LastBuffer);
    return e;
}

TMemSegment DecodeSegmentEntry(const SegmentEntryBytes& e, const TMemSegment& base) {
    // Fields the file does not hold, such as MasterDelay, come from base.
    TMemSegment s = base;
    s.StartBuffer = GetField(e.StartBuffer);
    s.EndBuffer = GetField(e.EndBuffer);
    s.TriggerBuffer = GetField(e.TriggerBuffer);
    s.TriggerDelay = GetField(e.TriggerDelay);
    s.Analysed = e.Analysed;
    s.FirstFrame = GetField(e.FirstFrame);
    s.LastFrame = GetField(e.LastFrame);
    s.FirstBuffer = GetField(e.FirstBuffer);
    s.LastBuffer = GetField(e.LastBuffer);
    return s;
}

bool RecordingFitsSegment(const TMemSegment& s) {
    // A segment with no recording has nothing to check. Otherwise the three buffers must lie
    // inside the segment, and the frame range must hold frame 0 and span exactly the segment's
    // length, computed in 64 bits so values read from a file cannot overflow.
    if (s.Analysed == 0) return true;
    auto inside = [&](int b) { return b >= s.StartBuffer && b <= s.EndBuffer; };
    return inside(s.TriggerBuffer) && inside(s.FirstBuffer) && inside(s.LastBuffer) &&
           s.FirstFrame <= 0 && s.LastFrame >= 0 &&
           int64_t(s.LastFrame) - s.FirstFrame == int64_t(s.EndBuffer) - s.StartBuffer;
}

std::vector<uint8_t> EncodeSegments(const std::vector<CameraSegments>& cameras) {
    std::vector<uint8_t> out;
    // Cameras are written in the order given, each head followed by its entries.
    for (const CameraSegments& c : cameras) {
        CameraRecordHeadBytes h;
        PutField(h.CameraNumber, c.CameraNumber);
        PutField(h.FrameRate, c.FrameRate);
        PutField(h.Shutter, c.Shutter);
        const auto* hp = reinterpret_cast<const uint8_t*>(&h);
        out.insert(out.end(), hp, hp + sizeof h);
        for (const TMemSegment& s : c.Segments) {
            const SegmentEntryBytes e = EncodeSegmentEntry(s);
            const auto* ep = reinterpret_cast<const uint8_t*>(&e);
            out.insert(out.end(), ep, ep + sizeof e);
        }
    }
    return out;
}

bool DecodeSegments(const std::vector<uint8_t>& bytes, const std::vector<CameraSegments>& current,
                    std::vector<CameraSegments>& out, std::string& reason) {
    size_t expected = 0;
    for (const CameraSegments& c : current)
        expected += RecordSize(c.Segments.size());
    // The size must match exactly, so a file written under another segmentation or camera set is
    // refused before any field is read.
    if (bytes.size() != expected) {
        reason = "it holds " + std::to_string(bytes.size()) + " bytes where the connected cameras' " +
                 "segments need " + std::to_string(expected);
        return false;
    }
    std::vector<CameraSegments> read;
    size_t at = 0;
    // Cameras must appear in the file in the same order as in current.
    for (const CameraSegments& c : current) {
        CameraRecordHeadBytes h;
        std::memcpy(&h, bytes.data() + at, sizeof h);
        at += sizeof h;
        CameraSegments r;
        r.CameraNumber = GetField(h.CameraNumber);
        r.FrameRate = GetField(h.FrameRate);
        r.Shutter = GetField(h.Shutter);
        if (r.CameraNumber != c.CameraNumber) {
            reason = "it holds camera " + std::to_string(r.CameraNumber) + " where camera " +
                     std::to_string(c.CameraNumber) + " is connected";
            return false;
        }
        if (r.FrameRate <= 0 || r.Shutter <= 0) {
            reason = "camera " + std::to_string(r.CameraNumber) + " has frame rate " +
                     std::to_string(r.FrameRate) + " and shutter 1/" + std::to_string(r.Shutter);
            return false;
        }
        for (size_t k = 0; k < c.Segments.size(); ++k) {
            SegmentEntryBytes e;
            std::memcpy(&e, bytes.data() + at, sizeof e);
            at += sizeof e;
            // The base keeps MasterDelay, which the file does not hold.
            const TMemSegment s = DecodeSegmentEntry(e, c.Segments[k]);
            const std::string where =
                "camera " + std::to_string(c.CameraNumber) + " segment " + std::to_string(k + 1);
            const TMemSegment& now = c.Segments[k];
            if (s.StartBuffer != now.StartBuffer || s.EndBuffer != now.EndBuffer) {
                reason = where + " covers buffers " + std::to_string(s.StartBuffer) + "-" +
                         std::to_string(s.EndBuffer) + " where the segmentation gives " +
                         std::to_string(now.StartBuffer) + "-" + std::to_string(now.EndBuffer);
                return false;
            }
            // States 0 to 2 pass; RecordingFitsSegment then treats every non-zero state as a
            // recording.
            if (s.Analysed > 2) {
                reason = where + " has recording state " + std::to_string(s.Analysed);
                return false;
            }
            if (!RecordingFitsSegment(s)) {
                reason = where + " describes a recording that does not fit the segment";
                return false;
            }
            r.Segments.push_back(s);
        }
        read.push_back(std::move(r));
    }
    // out changes only after every camera and segment has passed.
    out = std::move(read);
    return true;
}

std::string WriteFileDurably(const std::string& path, const std::vector<uint8_t>& bytes,
                             bool sync) {
    auto fail = [&] {
        // The message is built before unlink so its errno text belongs to the failed call; the
        // partial file is then removed.
        const std::string text = "Cannot write " + path + ": " + std::strerror(errno);
        ::unlink(path.c_str());
        return text;
    };
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // A failed open leaves no file to remove.
    if (fd < 0) return "Cannot write " + path + ": " + std::strerror(errno);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno, so ENOSPC gives the message a reason.
            if (n == 0) errno = ENOSPC;
            ::close(fd);
            return fail();
        }
        done += size_t(n);
    }
    // fsync runs only when asked; close is checked as well, since it can still report a failed
    // write.
    if (sync && ::fsync(fd) != 0) {
        ::close(fd);
        return fail();
    }
    if (::close(fd) != 0) return fail();
    // An empty string means success, which is what WriteSegmentsFile tests for.
    return "";
}

std::string WriteSegmentsFile(const std::string& path, const std::vector<CameraSegments>& cameras) {
    const std::string temp = path + ".tmp";
    // The data goes to a temporary file first and is renamed over the target, so the old file
    // stays in place until the new one is fully written.
    const std::string error = WriteFileDurably(temp, EncodeSegments(cameras));
    if (!error.empty()) return error;
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const std::string text = "Cannot replace " + path + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return text;
    }
    return "";
}

std::string ReadSegmentsFile(const std::string& path, const std::vector<CameraSegments>& current,
                             std::vector<CameraSegments>& out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return "Cannot read " + path + ": " + std::strerror(errno);
    std::vector<uint8_t> bytes;
    uint8_t buf[4096];
    size_t n;
    // One byte more than the cameras need already tells a mismatch; stop reading there.
    size_t cap = 1;
    for (const CameraSegments& c : current)
        cap += RecordSize(c.Segments.size());
    // fread runs before the size test, so the chunk read after the cap is reached is dropped. An
    // oversize file still ends at least cap bytes long and fails the size check; an empty file
    // fails unless no cameras are given.
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && bytes.size() < cap)
        bytes.insert(bytes.end(), buf, buf + n);
    const bool error = std::ferror(f) != 0;
    std::fclose(f);
    if (error) return "Cannot read " + path;
    std::string reason;
    // On a mismatch DecodeSegments leaves out as it was.
    if (!DecodeSegments(bytes, current, out, reason))
        return path + " does not match the connected cameras or their memory segments (" +
               reason + "). Nothing was loaded from it.";
    return "";
}
