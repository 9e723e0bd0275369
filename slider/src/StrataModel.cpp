/*
 * Parses the text forms the control receives, maps between frames and positions in a block list,
 * and writes a shared log. ReadLong is the single number reader: it skips leading whitespace,
 * takes one sign, reads digits up to the first non-digit and saturates to int32.
 * ParseEventFrameList and ParseBlockInfo both read their numbers through it, and ParseBlockInfo
 * checks each time stamp with ValidateAbsTime and logs the first error it finds. BlockInfo lays
 * its blocks end to end, so a position is the sum of the earlier blocks' lengths plus the offset
 * into a block. Log lines go, under one mutex, to an installed sink or else to Strata.log in the
 * application directory.
 */
#include "StrataModel.h"

#include <runtime/app_dir.h>
#include <runtime/runtime.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <mutex>

namespace strata {

// Text after the digits is ignored, so "12ab" gives 12, and text with no digits gives 0.
int32_t ReadLong(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    int64_t v = 0;
    // A cap one past INT32_MAX keeps "-2147483648" exact after negation, while "99999999999" still
    // saturates to INT32_MAX.
    const int64_t cap = int64_t(std::numeric_limits<int32_t>::max()) + 1;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        v = v * 10 + (s[i] - '0');
        if (v > cap) v = cap; // keep going to the end of the digits without overflowing
    }
    if (negative) v = -v;
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// Runs of spaces separate tokens, and each token goes through ReadLong, so "5 x 7" gives {5, 0, 7}
// and a blank text gives an empty list.
std::vector<int32_t> ParseEventFrameList(std::string_view text) {
    std::vector<int32_t> frames;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ')
            ++i;
        if (i >= text.size()) break;
        size_t j = text.find(' ', i);
        if (j == std::string_view::npos) j = text.size();
        frames.push_back(ReadLong(text.substr(i, j - i)));
        i = j;
    }
    return frames;
}

namespace {

bool IsLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m) {
    // Index 0 stands for month 0, "not given", and holds 31 so any day up to 31 passes; February
    // becomes 29 in leap years.
    static const int days[] = {31, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && IsLeap(y)) return 29;
    return days[m];
}

// Always returns at least one part and keeps empty ones, so "a//b" gives {"a", "", "b"}.
std::vector<std::string_view> Split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    size_t i = 0;
    for (;;) {
        size_t j = s.find(sep, i);
        if (j == std::string_view::npos) {
            parts.push_back(s.substr(i));
            return parts;
        }
        parts.push_back(s.substr(i, j - i));
        i = j + 1;
    }
}

// Function-local statics, so the log mutex and sink exist before their first use from any thread.
std::mutex& LogMutex() {
    static std::mutex m;
    return m;
}
std::function<void(const std::string&)>& LogSink() {
    static std::function<void(const std::string&)> sink;
    return sink;
}

// Logs a time-stamp error with the source position that found it.
void LogTimeError(int line, int code, size_t block, std::string_view part) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "StrataModel.cpp(%d): AbsTime error %d in block %zu: ", line,
                  code, block);
    std::string text(buf);
    // Keep the line readable however long the offending text is.
    text.push_back('"');
    text.append(part.substr(0, 80));
    text.append(part.size() > 80 ? "...\"" : "\"");
    WriteStrataLog(text);
}

} // namespace

// Returns the first failing check's code, testing fields from month down to sub-millisecond.
int ValidateAbsTime(const AbsTime& t) {
    if (t.month < 0 || t.month > 12) return kAbsTimeBadMonth;
    // Month 0 means "not given"; the day is then only checked against the longest month.
    if (t.day < (t.month ? 1 : 0) || t.day > DaysInMonth(t.year, t.month)) return kAbsTimeBadDay;
    if (t.hour < 0 || t.hour > 23) return kAbsTimeBadHour;
    if (t.minute < 0 || t.minute > 59) return kAbsTimeBadMinute;
    if (t.second < 0 || t.second > 59) return kAbsTimeBadSecond;
    if (t.msec < 0 || t.msec > 999) return kAbsTimeBadMsec;
    if (t.subMsec < 0 || t.subMsec > 839) return kAbsTimeBadSubMsec;
    return kAbsTimeOk;
}

// True when at least one block spans one or more frames; an empty list gives false.
bool BlockInfo::Known() const {
    for (const auto& b : blocks)
        if (b.Length() > 0) return true;
    return false;
}

// An index past the end gives the total length of all blocks.
int64_t BlockInfo::StartOf(size_t index) const {
    int64_t start = 0;
    for (size_t i = 0; i < index && i < blocks.size(); ++i)
        start += blocks[i].Length();
    return start;
}

// Uses the first non-empty block with that number whose frames cover frame; with blocks of length
// 10 and 5, frame 103 in the second block starting at 100 maps to 13.
bool BlockInfo::FrameToPos(int32_t blockNumber, int32_t frame, int32_t* pos) const {
    int64_t start = 0;
    for (const auto& b : blocks) {
        if (!b.empty && b.number == blockNumber && b.Length() > 0 && frame >= b.first &&
            frame <= b.last) {
            int64_t p = start + (int64_t(frame) - b.first);
            // A position that does not fit in int32 is refused.
            if (p > std::numeric_limits<int32_t>::max()) return false;
            *pos = static_cast<int32_t>(p);
            return true;
        }
        start += b.Length();
    }
    return false;
}

// Blocks of length zero never match; a pos at or past the total length fails.
bool BlockInfo::PosToFrame(int32_t pos, size_t* blockIndex, int32_t* frame) const {
    if (pos < 0) return false;
    int64_t start = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
        int64_t len = blocks[i].Length();
        if (pos < start + len) {
            *blockIndex = i;
            *frame = static_cast<int32_t>(blocks[i].first + (pos - start));
            return true;
        }
        start += len;
    }
    return false;
}

bool ParseBlockInfo(int16_t type, std::string_view info, BlockInfo* out) {
    std::vector<std::string_view> parts = Split(info, '/');
    // Split always yields a first part, so this read is valid even for empty text.
    int32_t declared = ReadLong(parts[0]);
    size_t count = parts.size() - 1;
    // Only a declared count below the record count limits the records, so "1/a/b" reads one
    // record, while a negative or larger count reads all of them.
    if (declared >= 0 && size_t(declared) < count) count = size_t(declared);

    BlockInfo result;
    result.type = type;
    for (size_t i = 0; i < count; ++i) {
        std::string_view part = parts[i + 1];
        std::vector<std::string_view> fields = Split(part, ' ');
        Block b;
        // A record with fewer than five space-separated fields is kept as an empty block.
        if (fields.size() >= 5) {
            b.empty = false;
            b.number = ReadLong(fields[0]);
            std::string_view stamp = fields[1];
            // The stamp must be exactly twelve digits: two each for year, month, day, hour, minute
            // and second.
            bool digits = stamp.size() == 12;
            for (char c : stamp)
                digits = digits && c >= '0' && c <= '9';
            if (!digits) {
                LogTimeError(__LINE__, kAbsTimeBadText, i, part);
                return false;
            }
            auto two = [&](int at) { return (stamp[at] - '0') * 10 + (stamp[at + 1] - '0'); };
            int yy = two(0);
            // Two-digit years below 80 fall in the 2000s, so "79" gives 2079 and "80" gives 1980.
            b.time.year = yy < 80 ? 2000 + yy : 1900 + yy;
            b.time.month = two(2);
            b.time.day = two(4);
            b.time.hour = two(6);
            b.time.minute = two(8);
            b.time.second = two(10);
            b.time.msec = ReadLong(fields[2]);
            b.time.subMsec = ReadLong(fields[3]);
            // A nonzero code is an error; it is logged and the whole parse fails.
            if (int err = ValidateAbsTime(b.time)) {
                LogTimeError(__LINE__, err, i, part);
                return false;
            }
            std::string_view range = fields[4];
            size_t dot = range.find('.');
            b.first = ReadLong(range.substr(0, dot));
            // A range without a dot is a single frame, while "120.180" gives frames 120 through
            // 180.
            b.last = dot == std::string_view::npos ? b.first : ReadLong(range.substr(dot + 1));
        }
        result.blocks.push_back(b);
    }
    // The first and last block numbers come from the non-empty blocks in list order.
    bool any = false;
    for (const auto& b : result.blocks) {
        if (b.empty) continue;
        if (!any) result.firstBlockNumber = b.number;
        result.lastBlockNumber = b.number;
        any = true;
    }
    *out = std::move(result);
    return true;
}

void SetStrataLogSink(std::function<void(const std::string&)> sink) {
    // The sink is called while this mutex is held, so a sink must not log through WriteStrataLog
    // itself.
    std::lock_guard<std::mutex> lock(LogMutex());
    LogSink() = std::move(sink);
}

void WriteStrataLog(const std::string& message) {
    std::lock_guard<std::mutex> lock(LogMutex());
    std::string line = rt::DateTimeToStr(rt::Now()) + " : " + message;
    if (LogSink()) {
        LogSink()(line);
        return;
    }
    // With no sink installed, each line is appended to the file, which is opened anew for every
    // message.
    std::ofstream f(rt::AppDir() + "Strata.log", std::ios::app);
    if (f) f << line << "\n";
}

} // namespace strata
