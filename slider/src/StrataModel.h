// The parts of the frame slider's model that do not need a window: the event frame list,
// recording blocks with their time stamps, the block/position mapping, and the module's
// diagnostic log.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace strata {

// Reads a token as a 32-bit long the way the platform's atol does (leading blanks, sign,
// digits up to the first other character; nothing numeric gives 0), saturating at the range.
int32_t ReadLong(std::string_view token);

// Space-separated decimal numbers; each token is read with ReadLong.
std::vector<int32_t> ParseEventFrameList(std::string_view text);

// A block's time stamp: date and time of day, milliseconds and a sub-millisecond count.
struct AbsTime {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0;
    int msec = 0, subMsec = 0;
};

enum AbsTimeError {
    kAbsTimeOk = 0,
    kAbsTimeBadText = 1, // not 12 digits
    kAbsTimeBadMonth = 2,
    kAbsTimeBadDay = 3,
    kAbsTimeBadHour = 4,
    kAbsTimeBadMinute = 5,
    kAbsTimeBadSecond = 6,
    kAbsTimeBadMsec = 7,
    kAbsTimeBadSubMsec = 8,
};
int ValidateAbsTime(const AbsTime& t);

struct Block {
    bool empty = true; // fewer than five fields
    int32_t number = 0;
    AbsTime time;
    int32_t first = 0, last = 0;
    // Track positions the block takes (none for an empty block or last below first).
    int64_t Length() const { return empty || last < first ? 0 : int64_t(last) - first + 1; }
};

struct BlockInfo {
    int16_t type = 0;
    std::vector<Block> blocks;
    int32_t firstBlockNumber = 0, lastBlockNumber = 0;

    // At least one block with positions.
    bool Known() const;
    // Track position of a frame of a block (by block number); false when not inside it.
    bool FrameToPos(int32_t blockNumber, int32_t frame, int32_t* pos) const;
    // Block index and frame of a track position; false when no block holds it.
    bool PosToFrame(int32_t pos, size_t* blockIndex, int32_t* frame) const;
    // First position of block i.
    int64_t StartOf(size_t index) const;
};

// Parses "count/block/block..." where a block is "number YYMMDDhhmmss ms subms first.last".
// An invalid time stamp is logged with its source position and error code and rejects the
// whole text (false, *out untouched).
bool ParseBlockInfo(int16_t type, std::string_view info, BlockInfo* out);

// The module's diagnostic log: "<date> <time> : <message>" lines in AppDir's "Strata.log".
void WriteStrataLog(const std::string& message);
// Replaces where log lines go (tests, fuzzing); nullptr restores the file.
void SetStrataLogSink(std::function<void(const std::string&)> sink);

} // namespace strata
