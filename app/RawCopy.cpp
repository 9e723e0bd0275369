/*
 * Saves and reloads raw copies of a camera's whole board memory. A save writes the buffers in
 * chunks through the capture library to a temporary .BIN, then the encoded header to a temporary
 * .HDC, then moves both into place. A reload is built from CheckRawCopy, RawCopyFitsBoard,
 * ApplyRawHeader and LoadRawCopy, which reads back in the same chunks. Headers are encoded and
 * decoded field by field through PutField and GetField on the packed byte struct, with one segment
 * entry appended per segment.
 */
#include "RawCopy.h"

#include "fgrabwrapper.h"
#include "globals.h"

#include <runtime/runtime.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// Widened to int64_t so int fields and size_t byte counts both print as decimal text.
std::string Num(int64_t v) {
    return std::to_string(v);
}

// Removes a file that may not exist.
void Discard(const std::string& path) {
    // The result is ignored: a missing temporary file is the normal case after an early failure.
    std::remove(path.c_str());
}

std::string TempName(const std::string& path) {
    return path + ".tmp";
}

} // namespace

TRawHeader RawHeaderOf(const TKavikII& cam, int numSegs) {
    // Copies only; Segments is a full copy of the camera's table.
    TRawHeader h;
    h.CameraNumber = cam.CameraNumber;
    h.ImageWidth = cam.ImageWidth;
    h.ImageHeight = cam.ImageHeight;
    h.TotalBuffers = cam.TotalBuffers;
    h.NumSegs = numSegs;
    h.FrameRate = cam.FrameRate;
    h.Shutter = cam.Shutter;
    h.Segments = cam.Segments;
    return h;
}

std::vector<uint8_t> EncodeRawHeader(const TRawHeader& h) {
    RawHeaderBytes b;
    PutField(b.CameraNumber, h.CameraNumber);
    PutField(b.ImageWidth, h.ImageWidth);
    PutField(b.ImageHeight, h.ImageHeight);
    PutField(b.TotalBuffers, h.TotalBuffers);
    // SegmentCount is the number of entries actually appended below, separate from the NumSegs
    // setting.
    PutField(b.SegmentCount, int(h.Segments.size()));
    PutField(b.NumSegs, h.NumSegs);
    PutField(b.FrameRate, h.FrameRate);
    PutField(b.Shutter, h.Shutter);
    // The packed struct has no padding (32 bytes by static_assert), so its bytes go out as they
    // are, followed by one encoded entry per segment in table order.
    const auto* p = reinterpret_cast<const uint8_t*>(&b);
    std::vector<uint8_t> out(p, p + sizeof b);
    for (const TMemSegment& s : h.Segments) {
        const SegmentEntryBytes e = EncodeSegmentEntry(s);
        const auto* ep = reinterpret_cast<const uint8_t*>(&e);
        out.insert(out.end(), ep, ep + sizeof e);
    }
    return out;
}

std::string DecodeRawHeader(const std::vector<uint8_t>& bytes, TRawHeader& out) {
    // Checked first so the memcpy below never reads past the vector.
    if (bytes.size() < sizeof(RawHeaderBytes))
        return "it holds " + Num(bytes.size()) + " bytes, fewer than the " +
               Num(sizeof(RawHeaderBytes)) + " of its fixed part";
    RawHeaderBytes b;
    std::memcpy(&b, bytes.data(), sizeof b);
    TRawHeader h;
    h.CameraNumber = GetField(b.CameraNumber);
    h.ImageWidth = GetField(b.ImageWidth);
    h.ImageHeight = GetField(b.ImageHeight);
    h.TotalBuffers = GetField(b.TotalBuffers);
    const int count = GetField(b.SegmentCount);
    h.NumSegs = GetField(b.NumSegs);
    h.FrameRate = GetField(b.FrameRate);
    h.Shutter = GetField(b.Shutter);
    // Checks run in field order, and each returns a reason naming the values it found.
    if (h.CameraNumber < 1 || h.CameraNumber > 4) return "it names camera " + Num(h.CameraNumber);
    if (h.ImageWidth <= 0 || h.ImageHeight <= 0 || h.TotalBuffers <= 0)
        return "it describes " + Num(h.TotalBuffers) + " buffers of " + Num(h.ImageWidth) + " x " +
               Num(h.ImageHeight);
    if (h.FrameRate <= 0 || h.Shutter <= 0)
        return "it holds frame rate " + Num(h.FrameRate) + " and shutter 1/" + Num(h.Shutter);
    // Bounding count by TotalBuffers allows at most one segment per buffer. expected is 64-bit so
    // a large count cannot wrap.
    if (count < 1 || count > h.TotalBuffers) return "it lists " + Num(count) + " memory segments";
    const uint64_t expected = sizeof(RawHeaderBytes) + uint64_t(count) * sizeof(SegmentEntryBytes);
    // The size must match exactly: trailing bytes are refused just as missing ones are.
    if (bytes.size() != expected)
        return "it holds " + Num(bytes.size()) + " bytes where " + Num(count) +
               " memory segments need " + Num(expected);
    for (int k = 0; k < count; ++k) {
        SegmentEntryBytes e;
        // Entry k is copied out from offset 32 + k x entry size.
        std::memcpy(&e, bytes.data() + sizeof b + size_t(k) * sizeof e, sizeof e);
        const TMemSegment s = DecodeSegmentEntry(e, TMemSegment{});
        const std::string where = "memory segment " + Num(k + 1);
        // Buffers are numbered from 1. Segment 1..250 of a 1000-buffer board passes; 0..250 or
        // 900..1100 does not.
        if (s.StartBuffer < 1 || s.EndBuffer > h.TotalBuffers || s.StartBuffer > s.EndBuffer)
            return where + " covers buffers " + Num(s.StartBuffer) + "-" + Num(s.EndBuffer) +
                   " of a board of " + Num(h.TotalBuffers);
        // States above 2 are refused; 2 is what a completed save writes.
        if (s.Analysed > 2) return where + " has recording state " + Num(s.Analysed);
        if (!RecordingFitsSegment(s))
            return where + " describes a recording that does not fit the segment";
        h.Segments.push_back(s);
    }
    // out is written only here, after every check has passed.
    out = std::move(h);
    return "";
}

std::string RawHeaderPath(const std::string& binPath) {
    // Example: "run1.BIN" becomes "run1.HDC"; a path shorter than four characters is replaced
    // whole, giving ".HDC".
    const size_t keep = binPath.size() >= 4 ? binPath.size() - 4 : 0;
    return binPath.substr(0, keep) + ".HDC";
}

std::string ReadRawHeaderFile(const std::string& path, TRawHeader& out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return "its recovery header " + path + " cannot be read";
    // A header is small: reading a little past the largest sane one is enough to refuse it.
    std::vector<uint8_t> bytes;
    char buf[4096];
    // read fails on the last partial chunk, but gcount still counts its bytes, so they are
    // appended before the loop ends.
    while (f.read(buf, sizeof buf) || f.gcount() > 0) {
        bytes.insert(bytes.end(), buf, buf + f.gcount());
        // Reading stops past 16 MiB, and the bytes read so far are decoded.
        if (bytes.size() > (1u << 24)) break;
    }
    const std::string reason = DecodeRawHeader(bytes, out);
    return reason.empty() ? "" : "its recovery header " + path + " is damaged: " + reason;
}

int ApplyRawHeader(const TRawHeader& h, const std::array<TKavikII*, 4>& cameras) {
    // A number outside 1..4 or an empty slot in the array gives a null camera, and the header's
    // number is returned.
    TKavikII* cam = h.CameraNumber >= 1 && h.CameraNumber <= 4 ? cameras[h.CameraNumber - 1]
                                                                 : nullptr;
    if (!cam || !cam->Connected) return h.CameraNumber;
    cam->CameraNumber = h.CameraNumber;
    cam->ImageWidth = h.ImageWidth;
    cam->ImageHeight = h.ImageHeight;
    cam->TotalBuffers = h.TotalBuffers;
    // The segment-count setting is global, not per camera.
    Settings.NumSegs = h.NumSegs;
    cam->FrameRate = h.FrameRate;
    cam->Shutter = h.Shutter;
    cam->Segments = h.Segments;
    // Buffers per segment, as the segments were built.
    if (!h.Segments.empty())
        cam->BufferCount = h.Segments.front().EndBuffer - h.Segments.front().StartBuffer + 1;
    return -1;
}

int RawSaveBuffersPerCall(int width, int height) {
    // Counts width x height bytes a frame, and the floor of 1 keeps a zero size from dividing by
    // zero. Example: 640 x 480 is 307200 bytes, and 64 MiB / 307200 gives 218 buffers a call.
    const int64_t frame = std::max<int64_t>(1, int64_t(width) * height);
    return int(std::clamp<int64_t>(RawSaveBytesPerCall / frame, 1, 1 << 20));
}

TRawSaveResult SaveRawCopy(TKavikII& cam, int numSegs, const std::string& binPath,
                           const TRawSaveHooks& hooks, std::string& error) {
    const std::string hdcPath = RawHeaderPath(binPath);
    const std::string binTemp = TempName(binPath), hdcTemp = TempName(hdcPath);
    auto drop = [&] {
        Discard(binTemp);
        Discard(hdcTemp);
    };
    const int total = cam.TotalBuffers;
    const int step = RawSaveBuffersPerCall(cam.ImageWidth, cam.ImageHeight);
    if (hooks.Progress) hooks.Progress(0, total);
    // Chunks cover 1..total inclusive: with step 218 and 1000 buffers the calls are 1-218,
    // 219-436, 437-654, 655-872 and 873-1000.
    for (int i = 1; i <= total; i += step) {
        const int last = std::min(total, i + step - 1);
        if (vdr_saveRawBuffers(cam.UnitMask(), binTemp.c_str(), i, last, 0, i, 0, 0) != 0) {
            error = "Cannot write " + binPath + ": " + vdr_lastErrorText();
            drop();
            return TRawSaveResult::Failed;
        }
        if (hooks.Progress) hooks.Progress(last, total);
        // Messages run between calls so a Cancel click can set the flag that is read just after.
        rt::ProcessMessages();
        if (hooks.Cancelled && hooks.Cancelled()) {
            drop();
            return TRawSaveResult::Cancelled;
        }
    }
    // The header is written as it will read once the copy is complete.
    std::vector<TMemSegment> saved = cam.Segments;
    // The states change on a copy; the camera keeps its own unless the save completes.
    for (TMemSegment& s : saved)
        s.Analysed = 2;
    TRawHeader h = RawHeaderOf(cam, numSegs);
    h.Segments = saved;
    // Not synced on its own: a header the disk lost is refused whole at a reload, and the
    // copy itself is synced by the library.
    error = WriteFileDurably(hdcTemp, EncodeRawHeader(h), false);
    if (!error.empty()) {
        drop();
        return TRawSaveResult::Failed;
    }
    // The old header goes first: an old header never stands beside a new copy.
    auto replace = [&](const std::string& temp, const std::string& path) {
        if (std::rename(temp.c_str(), path.c_str()) == 0) return true;
        error = "Cannot replace " + path + ": " + std::strerror(errno);
        return false;
    };
    // Steps in order: remove the old .HDC (already missing is fine), rename the .BIN temporary
    // over the .BIN, then rename the .HDC temporary. A failure stops the rest. A new .BIN left
    // without its header fails the header read at reload.
    if ((std::remove(hdcPath.c_str()) != 0 && errno != ENOENT) || !replace(binTemp, binPath) ||
        !replace(hdcTemp, hdcPath)) {
        // Only a failed remove leaves error empty here, and errno still holds its cause.
        if (error.empty()) error = "Cannot replace " + hdcPath + ": " + std::strerror(errno);
        drop();
        return TRawSaveResult::Failed;
    }
    // Only a completed save marks the camera's segments as saved.
    cam.Segments = saved;
    return TRawSaveResult::Complete;
}

std::string CheckRawCopy(const std::string& binPath, TRawHeader& header) {
    TRawHeader h;
    // The header is read first, so a .BIN whose .HDC is missing or damaged is refused before the
    // library opens it.
    std::string reason = ReadRawHeaderFile(RawHeaderPath(binPath), h);
    if (!reason.empty()) return reason;
    int width = 0, height = 0, positions = 0;
    if (vdr_rawFileInfo(binPath.c_str(), &width, &height, &positions) != 0)
        return std::string("it cannot be used: ") + vdr_lastErrorText();
    if (width != h.ImageWidth || height != h.ImageHeight)
        return "it holds frames of " + Num(width) + " x " + Num(height) + " where its header says " +
               Num(h.ImageWidth) + " x " + Num(h.ImageHeight);
    // One position per board buffer; a partial .BIN holds fewer.
    if (positions != h.TotalBuffers)
        return "it holds " + Num(positions) + " buffers where its header says " +
               Num(h.TotalBuffers);
    // header is written only when every check has passed.
    header = std::move(h);
    return "";
}

std::string RawCopyFitsBoard(const TRawHeader& header, const TKavikII& cam) {
    // Compares the board as the library now reports it, and the camera's buffer count, with the
    // header.
    const int width = vdr_imageXdim(), height = vdr_imageYdim(), buffers = vdr_imageZdim();
    if (width != header.ImageWidth || height != header.ImageHeight || buffers != header.TotalBuffers ||
        cam.TotalBuffers != header.TotalBuffers)
        return "it holds " + Num(header.TotalBuffers) + " buffers of " + Num(header.ImageWidth) +
               " x " + Num(header.ImageHeight) + " where the board of camera " +
               Num(cam.CameraNumber) + " has " + Num(buffers) + " of " + Num(width) + " x " +
               Num(height);
    return "";
}

bool LoadRawCopy(const TKavikII& cam, const std::string& binPath,
                 const std::function<void(int position, int maximum)>& progress,
                 std::string& error) {
    const int total = cam.TotalBuffers;
    const int step = RawSaveBuffersPerCall(cam.ImageWidth, cam.ImageHeight);
    if (progress) progress(0, total);
    // Same chunks as the save, so a copy is read back call for call; there is no cancel here.
    for (int i = 1; i <= total; i += step) {
        const int last = std::min(total, i + step - 1);
        if (vdr_loadRawBuffers(cam.UnitMask(), binPath.c_str(), i, last, 0, i, 0, 0) != 0) {
            error = "Cannot read " + binPath + ": " + vdr_lastErrorText();
            return false;
        }
        if (progress) progress(last, total);
        rt::ProcessMessages();
    }
    return true;
}
