// Raw copies of the whole board memory: every board buffer of a camera in a ".BIN" that the
// capture library writes, and beside it the ".HDC" recovery header (camera, picture size,
// timing, segment table) with which a later run puts the recording back into the board.
#pragma once

#include "SegmentMath.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TKavikII;

// ---- The recovery header (".HDC") -----------------------------------------------------------

// The fixed part; one SegmentEntryBytes per segment follows. Little-endian, no magic.
#pragma pack(push, 1)
struct RawHeaderBytes {
    uint8_t CameraNumber[4];
    uint8_t ImageWidth[4];
    uint8_t ImageHeight[4];
    uint8_t TotalBuffers[4];
    uint8_t SegmentCount[4]; // segments in use: the entries that follow
    uint8_t NumSegs[4];      // the setting
    uint8_t FrameRate[4];
    uint8_t Shutter[4];
};
#pragma pack(pop)
static_assert(sizeof(RawHeaderBytes) == 32);
static_assert(offsetof(RawHeaderBytes, ImageWidth) == 4);
static_assert(offsetof(RawHeaderBytes, TotalBuffers) == 12);
static_assert(offsetof(RawHeaderBytes, SegmentCount) == 16);
static_assert(offsetof(RawHeaderBytes, NumSegs) == 20);
static_assert(offsetof(RawHeaderBytes, FrameRate) == 24);
static_assert(offsetof(RawHeaderBytes, Shutter) == 28);

struct TRawHeader {
    int CameraNumber = 0;
    int ImageWidth = 0, ImageHeight = 0;
    int TotalBuffers = 0;
    int NumSegs = 0;
    int FrameRate = 0, Shutter = 0;
    std::vector<TMemSegment> Segments;
};

// The header of camera `cam` as it is now, with the setting NumSegs.
TRawHeader RawHeaderOf(const TKavikII& cam, int numSegs);
std::vector<uint8_t> EncodeRawHeader(const TRawHeader& h);
// "" when the bytes are one whole header that can describe a board (camera 1-4, positive sizes
// and timing, at least one segment, every segment inside buffers 1 .. TotalBuffers and every
// recording inside its segment); else the reason, and `out` is left as it was.
std::string DecodeRawHeader(const std::vector<uint8_t>& bytes, TRawHeader& out);
// The ".BIN" path with its last four characters replaced by ".HDC".
std::string RawHeaderPath(const std::string& binPath);
// Reads and decodes the header file; "" or the reason.
std::string ReadRawHeaderFile(const std::string& path, TRawHeader& out);

// The header read: when camera h.CameraNumber (1-4) exists in `cameras` and is connected it
// takes the header's number, size, buffer counts (of the board and, from the first segment, of
// a segment), timing and segments, the setting NumSegs takes
// the header's, and the result is -1; otherwise the result is the header's camera number and
// nothing changes.
int ApplyRawHeader(const TRawHeader& h, const std::array<TKavikII*, 4>& cameras);

// ---- Save -----------------------------------------------------------------------------------

// The library makes every save call durable on its own; calls of this many bytes keep that
// cost small beside the writing itself.
inline constexpr int64_t RawSaveBytesPerCall = int64_t(64) << 20;
// Buffers of width x height per save call (at least 1).
int RawSaveBuffersPerCall(int width, int height);

struct TRawSaveHooks {
    // Buffers written after each call, out of the number of board buffers (0 first).
    std::function<void(int position, int maximum)> Progress;
    // The camera's cancel flag, read after each buffer once messages have run.
    std::function<bool()> Cancelled;
};

enum class TRawSaveResult { Complete, Cancelled, Failed };

// Saves every board buffer of `cam` (1 .. TotalBuffers, RawSaveBuffersPerCall in each library
// call, progress and messages let run after each call) to `binPath`, and its recovery header to RawHeaderPath(binPath) with the
// setting `numSegs`. Both are written under temporary names and renamed over the real ones only
// when both are complete (the old header goes first), so no cancel, failure or crash leaves a
// pair that looks whole but is not. Complete: every segment becomes Analysed 2. Cancelled or
// Failed: nothing new is left on disk, files that were there stay, Analysed is unchanged;
// `error` tells why a save failed. Nothing is shown.
TRawSaveResult SaveRawCopy(TKavikII& cam, int numSegs, const std::string& binPath,
                           const TRawSaveHooks& hooks, std::string& error);

// ---- Reload ---------------------------------------------------------------------------------

// Reads the ".BIN"'s recovery header and checks that the ".BIN" is whole and holds what the
// header says (frame size, one position per board buffer). "" or the reason to refuse.
std::string CheckRawCopy(const std::string& binPath, TRawHeader& header);
// "" when the board as camera `cam` now has it (picture size, buffer count) is the one the
// header describes; else the reason to refuse.
std::string RawCopyFitsBoard(const TRawHeader& header, const TKavikII& cam);
// Loads buffers 1 .. TotalBuffers of `cam` from the ".BIN", RawSaveBuffersPerCall in each
// library call, progress after each call. False with `error` set when the library refused a buffer.
bool LoadRawCopy(const TKavikII& cam, const std::string& binPath,
                 const std::function<void(int position, int maximum)>& progress,
                 std::string& error);
