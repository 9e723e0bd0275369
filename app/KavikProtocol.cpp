/*
 * Builds the head's command frames, parses its replies and runs the exchanges over the capture
 * library's serial calls. Query drains stale bytes, sends a read frame, waits a fixed time and
 * reads one reply into a zeroed buffer. ReadNumber and ReadText parse that reply, while Write only
 * sends.
 */
#include "KavikProtocol.h"

#include <algorithm>
#include <cstring>

#include "kavpci/kavpci.h"
#include "runtime/runtime.h"

namespace KavikProtocol {

namespace {

std::vector<uint8_t> Frame(uint8_t reg, uint8_t length, const uint8_t* data, int n) {
    std::vector<uint8_t> f;
    f.reserve(5 + n);
    f.push_back(STX);
    f.push_back(reg);
    f.push_back(length);
    // The check covers register, length and data only. For a 1-byte read of 0xA5 the length is
    // 0x81, the check is 0xA5 ^ 0x81 = 0x24, and the frame is 02 A5 81 24 03.
    uint8_t check = reg ^ length;
    for (int i = 0; i < n; ++i) {
        f.push_back(data[i]);
        check ^= data[i];
    }
    f.push_back(check);
    f.push_back(ETX);
    return f;
}

} // namespace

std::vector<uint8_t> BuildRead(uint8_t reg, int bytes) {
    if (bytes < 1) bytes = 1;
    if (bytes > TextBytes) bytes = TextBytes;
    // A read carries no data bytes, so the frame is always five bytes long.
    return Frame(reg, static_cast<uint8_t>(0x80 + bytes), nullptr, 0);
}

std::vector<uint8_t> BuildWrite(uint8_t reg, uint32_t value, int bytes) {
    if (bytes < 1) bytes = 1;
    if (bytes > 3) bytes = 3;
    uint8_t data[3];
    for (int i = 0; i < bytes; ++i)
        data[i] = static_cast<uint8_t>(value >> (8 * i));
    return Frame(reg, static_cast<uint8_t>(bytes), data, bytes);
}

uint32_t ParseNumber(const Reply& reply, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | reply.bytes[4 + i];
    return v;
}

std::string ParseText(const Reply& reply) {
    // The reply as a zero-terminated text of at most 101 characters...
    const char* text = reinterpret_cast<const char*>(reply.bytes);
    // The scan stops at 101 bytes, so the last byte of the zeroed buffer ends even a reply with no
    // terminator.
    const size_t length = strnlen(text, ReplyBuffer - 1);
    // ...of which offsets 4 to 19 are the value.
    if (length <= 4) return {};
    return std::string(text + 4, std::min<size_t>(length - 4, 16));
}

uint8_t SyncCode(int setting) {
    static const uint8_t codes[] = {0, 1, 4, 5};
    // Setting 2 maps to code 4; -1 or 4 gives 0.
    return setting >= 0 && setting < 4 ? codes[setting] : 0;
}

Reply Query(int mask, uint8_t reg, int bytes) {
    // A late reply to an earlier command must not be taken for this one's.
    uint8_t stale[ReplyBuffer];
    // Up to eight reads, ending at the first that returns nothing, empty the line before the
    // command is sent.
    for (int i = 0; i < 8 && vdr_serialRead(mask, 0, stale, ReplyBuffer) > 0; ++i) {}
    const auto frame = BuildRead(reg, bytes);
    vdr_serialWrite(mask, 0, frame.data(), static_cast<int>(frame.size()));
    rt::Sleep(ReplyWaitMs);
    Reply reply;
    // At most 26 bytes arrive, so the rest of the buffer stays zero.
    vdr_serialRead(mask, 0, reply.bytes, ReplyRead);
    return reply;
}

uint32_t ReadNumber(int mask, uint8_t reg, int bytes) {
    return ParseNumber(Query(mask, reg, bytes), bytes);
}

std::string ReadText(int mask, uint8_t reg) {
    return ParseText(Query(mask, reg, TextBytes));
}

void Write(int mask, uint8_t reg, uint32_t value, int bytes) {
    const auto frame = BuildWrite(reg, value, bytes);
    vdr_serialWrite(mask, 0, frame.data(), static_cast<int>(frame.size()));
}

} // namespace KavikProtocol
